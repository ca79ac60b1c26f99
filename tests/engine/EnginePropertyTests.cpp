#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestHelpers.h"

// Relations between renders that the engine's mixing around its chains must keep:
// input-gain normalisation, mid/side focus, ping-pong routing, mono against stereo,
// and the ramps and snaps of every smoothed value.
namespace
{
    using namespace enginetest;

    constexpr double kFs = 48000.0;
    constexpr int kLength = 2000;

    /** Two engines at 48 kHz, prepared once and put through the same settings history. */
    class EngineProperty : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            engines[0] = makeEngine (kFs);
            engines[1] = makeEngine (kFs);
        }

        static void TearDownTestSuite()
        {
            engines[0].reset();
            engines[1].reset();
        }

        static std::unique_ptr<Engine> engines[2];
        Engine* const a = engines[0].get();
        Engine* const b = engines[1].get();
    };

    std::unique_ptr<Engine> EngineProperty::engines[2];

    /** Index of the first sample where got differs from expected by more than tolerance, or -1. */
    int firstMismatch (const std::vector<float>& got, const std::vector<float>& expected, double tolerance)
    {
        for (size_t i = 0; i < got.size(); ++i)
        {
            const double d = std::abs ((double) got[i] - (double) expected[i]);
            if (! (d <= tolerance))
                return (int) i;
        }
        return -1;
    }

    double peak (const std::vector<float>& x)
    {
        double p = 0.0;
        for (float v : x)
            p = std::max (p, (double) std::abs (v));
        return p;
    }

    std::string describe (bool stereo, bool hq)
    {
        return std::string (stereo ? "stereo" : "mono") + (hq ? " HQ" : " Normal");
    }
}

TEST_F (EngineProperty, InputGainOnlySetsTheDriveOfTheCircuit)
{
    // Input gain 1 fed G·x gives G times the output of input gain G fed x: the wet and the
    // dark-dry signals are divided by the input gain on their way out.
    for (bool stereo : { false, true })
        for (bool hq : { false, true })
            for (bool darkDry : { false, true })
                for (float g : { 0.5f, 2.0f })
                {
                    Settings s;
                    s.hq = hq;
                    s.intensity = 0.6f;
                    s.msFocus = stereo ? -0.3f : 0.0f;
                    s.darkDry = darkDry;
                    s.eLevel = darkDry ? 0.0f : 1.0f;
                    s.dryMix = darkDry ? 1.0f : 0.0f;

                    auto l = testSignal (kLength, 11), r = testSignal (kLength, 12);
                    auto gl = l, gr = r;
                    for (size_t i = 0; i < l.size(); ++i)
                    {
                        gl[i] = g * l[i];
                        gr[i] = g * r[i];
                    }

                    apply (*a, s);
                    render (*a, stereo, gl, gr);
                    s.inputGain = g;
                    apply (*b, s);
                    render (*b, stereo, l, r);

                    for (auto* x : { &l, &r })
                        for (auto& v : *x)
                            v *= g;

                    const auto what = describe (stereo, hq) + (darkDry ? " dark-dry" : " wet") + " G " + std::to_string (g);
                    EXPECT_GT (peak (gl), 0.01) << what;
                    EXPECT_EQ (firstMismatch (gl, l, 0.0), -1) << what;
                    if (stereo)
                        EXPECT_EQ (firstMismatch (gr, r, 0.0), -1) << what;
                }
}

TEST_F (EngineProperty, MidSideFocusScalesMidAndSide)
{
    // Without repeats the focus changes nothing before the wet pair, so each focused
    // output follows from the unfocused one: mid × (1 − max(0, m)), side × (1 + min(0, m)).
    for (bool hq : { false, true })
    {
        Settings s;
        s.hq = hq;
        const auto l = testSignal (kLength, 21), r = testSignal (kLength, 22);
        auto wl = l, wr = r;
        apply (*a, s);
        render (*a, true, wl, wr);
        ASSERT_GT (peak (wl), 0.01);

        for (float m : { -1.0f, -0.5f, 0.25f, 0.5f, 1.0f })
        {
            s.msFocus = m;
            apply (*b, s);
            auto fl = l, fr = r;
            render (*b, true, fl, fr);

            std::vector<float> el (l.size()), er (r.size());
            for (size_t i = 0; i < l.size(); ++i)
            {
                constexpr float c = 0.70710677f;
                const float mid = (wl[i] + wr[i]) * c, side = (wl[i] - wr[i]) * c;
                const float fm = (1.0f - std::max (0.0f, m)) * mid, fs = (1.0f + std::min (0.0f, m)) * side;
                el[i] = (fm + fs) * c;
                er[i] = (fm - fs) * c;
            }

            EXPECT_EQ (firstMismatch (fl, el, 0.0), -1) << "focus " << m << (hq ? " HQ" : " Normal");
            EXPECT_EQ (firstMismatch (fr, er, 0.0), -1) << "focus " << m << (hq ? " HQ" : " Normal");
        }
    }
}

TEST_F (EngineProperty, PingPongFeedsTheSumIntoTheLeftLineAndLeavesDarkDryAlone)
{
    for (bool hq : { false, true })
    {
        const auto l = testSignal (kLength, 31), r = testSignal (kLength, 32);

        // Wet only: (L, R) sounds as (L + R, 0).
        Settings s;
        s.hq = hq;
        s.pingPong = true;
        s.intensity = 0.7f;
        s.msFocus = 0.4f;
        auto al = l, ar = r;
        apply (*a, s);
        render (*a, true, al, ar);

        std::vector<float> bl (l.size()), br (l.size(), 0.0f);
        for (size_t i = 0; i < l.size(); ++i)
            bl[i] = l[i] + r[i];
        apply (*b, s);
        render (*b, true, bl, br);

        EXPECT_GT (peak (ar), 0.01) << hq;
        EXPECT_EQ (firstMismatch (al, bl, 0.0), -1) << hq;
        EXPECT_EQ (firstMismatch (ar, br, 0.0), -1) << hq;

        // Dark-dry only: each dark-dry chain keeps its own side, with or without ping-pong.
        s.eLevel = 0.0f;
        s.dryMix = 1.0f;
        s.darkDry = true;
        al = l, ar = r;
        apply (*a, s);
        render (*a, true, al, ar);
        s.pingPong = false;
        bl = l, br = r;
        apply (*b, s);
        render (*b, true, bl, br);

        EXPECT_EQ (firstMismatch (al, bl, 0.0), -1) << hq;
        EXPECT_EQ (firstMismatch (ar, br, 0.0), -1) << hq;
    }
}

TEST_F (EngineProperty, MonoIsTheLeftChannelOfStereoFedTheSameOnBothSides)
{
    // Fed the same on both sides, with the right line making the left line's bucket
    // noise, the stereo lines are the mono line twice. The stereo loop then feeds each
    // line 85 % of its own tap and 15 % of the other's, which is the mono loop's own tap
    // up to rounding, and a focus at or below 0 leaves equal sides as they are, again up
    // to rounding. Through the loop's compander such a rounding difference grows by
    // orders of magnitude within a few hundred samples, so with repeats the engines are
    // compared sample by sample from the same feedback: before each sample both stereo
    // lines and the mono line take the stereo left line's feedback. Without repeats and
    // focus the whole renders agree exactly.
    struct Case { float intensity, msFocus; bool darkDry; double tolerance; };
    const Case cases[] = {
        { 0.0f, 0.0f, false, 0.0 },
        { 0.0f, 0.0f, true, 0.0 },
        { 0.8f, 0.0f, false, 1e-6 },
        { 0.8f, -0.5f, true, 1e-6 },
        { 1.0f, -1.0f, true, 1e-6 },
    };

    for (bool hq : { false, true })
        for (const auto& c : cases)
        {
            Settings s;
            s.hq = hq;
            s.intensity = c.intensity;
            s.msFocus = c.msFocus;
            s.darkDry = c.darkDry;
            s.dryMix = 0.5f;
            s.eLevel = 0.8f;
            apply (*a, s);
            apply (*b, s);

            // Equal lines: the right line makes the left line's bucket noise (in both
            // engines, which stay twins for the other cases).
            for (auto* e : { a, b })
                e->delayR.line.noiseSeed = e->delayR.line.noiseState = e->delayL.line.noiseSeed;

            const auto x = testSignal (kLength, 41);
            double worstOutput = 0.0, worstFeedback = 0.0, largestFeedback = 0.0;

            for (float v : x)
            {
                const bool resynchronise = c.tolerance > 0.0;
                if (resynchronise)
                    a->feedbackR = b->feedbackL = a->feedbackL;

                float l = v, r = v, m = v;
                a->processStereo (&l, &r, 1);
                b->processMono (&m, 1);

                worstOutput = std::max (worstOutput, (double) std::abs (m - l));
                worstFeedback = std::max (worstFeedback, (double) std::abs (b->feedbackL - a->feedbackL)
                                                           / std::max (1e-3, (double) std::abs (a->feedbackL)));
                largestFeedback = std::max (largestFeedback, (double) std::abs (a->feedbackL));
            }

            const auto what = std::string (hq ? "HQ" : "Normal") + " repeats " + std::to_string (c.intensity)
                            + " focus " + std::to_string (c.msFocus) + (c.darkDry ? " dark-dry" : "");
            EXPECT_LE (worstOutput, c.tolerance) << what;
            EXPECT_LE (worstFeedback, c.tolerance) << what;
            EXPECT_GT (largestFeedback, c.intensity > 0.0f ? 0.1 : -1.0) << what;
        }
}

TEST (EngineRamps, EverySmoothedValueMovesAFullScaleInTenMilliseconds)
{
    // From the settled state of a first block, one hand-over changes every target at
    // once; each current value then moves by one step per sample (1/480 at 48 kHz,
    // 1/441 at 44.1 kHz) and lands exactly on its target.
    enum Value { eLevel, dryMix, repeatGain, loopNorm, inputGain, darkDryMix, msFocus };
    const char* names[] = { "eLevel", "dryMix", "repeatGain", "loopNorm", "inputGain", "darkDryMix", "msFocus" };

    // The hand-over moves the loop gain from WARM's to DARK's, about 0.082: 40 steps at 48 kHz.
    const float warm = loopnorm::gainAt (true, 1, 0.1f), dark = loopnorm::gainAt (true, 2, 0.1f);
    ASSERT_GT ((dark - warm) * 480.0f, 39.0f);
    ASSERT_LT ((dark - warm) * 480.0f, 40.0f);

    struct Row { double fs; Value value; int samples; float expected; double tolerance; };
    const Row rows[] = {
        { 48000.0, eLevel, 1, 1.0f / 480.0f, 0.0 },
        { 48000.0, eLevel, 240, 0.5f, 5e-5 },
        { 48000.0, eLevel, 479, 479.0f / 480.0f, 5e-5 },
        { 48000.0, eLevel, 481, 1.0f, 0.0 },
        { 44100.0, eLevel, 440, 440.0f / 441.0f, 5e-5 },
        { 44100.0, eLevel, 442, 1.0f, 0.0 },
        { 48000.0, dryMix, 240, 0.5f, 5e-5 },
        { 48000.0, dryMix, 481, 0.0f, 0.0 },
        { 44100.0, dryMix, 442, 0.0f, 0.0 },
        { 48000.0, repeatGain, 480, 1.0f, 5e-5 },
        { 48000.0, repeatGain, 719, 719.0f / 480.0f, 5e-5 },
        { 48000.0, repeatGain, 721, 1.5f, 0.0 },
        { 44100.0, repeatGain, 661, 661.0f / 441.0f, 5e-5 },
        { 44100.0, repeatGain, 663, 1.5f, 0.0 },
        { 48000.0, loopNorm, 1, warm + 1.0f / 480.0f, 1e-7 },
        { 48000.0, loopNorm, 20, warm + 20.0f / 480.0f, 1e-6 },
        { 48000.0, loopNorm, 41, dark, 0.0 },
        { 44100.0, loopNorm, 20, warm + 20.0f / 441.0f, 1e-6 },
        { 44100.0, loopNorm, 38, dark, 0.0 },
        { 48000.0, inputGain, 1, 1.0f + 1.0f / 480.0f, 0.0 },
        { 48000.0, inputGain, 240, 1.5f, 5e-5 },
        { 48000.0, inputGain, 479, 1.0f + 479.0f / 480.0f, 5e-5 },
        { 48000.0, inputGain, 481, 2.0f, 0.0 },
        { 44100.0, inputGain, 220, 1.0f + 220.0f / 441.0f, 5e-5 },
        { 44100.0, inputGain, 442, 2.0f, 0.0 },
        { 48000.0, darkDryMix, 1, 1.0f / 480.0f, 0.0 },
        { 48000.0, darkDryMix, 479, 479.0f / 480.0f, 5e-5 },
        { 48000.0, darkDryMix, 481, 1.0f, 0.0 },
        { 44100.0, darkDryMix, 442, 1.0f, 0.0 },
        { 48000.0, msFocus, 240, -0.5f, 5e-5 },
        { 48000.0, msFocus, 481, -1.0f, 0.0 },
        { 44100.0, msFocus, 220, -220.0f / 441.0f, 5e-5 },
        { 44100.0, msFocus, 442, -1.0f, 0.0 },
    };

    for (double fs : { 44100.0, 48000.0 })
    {
        auto e = makeEngine (fs);
        std::vector<Row> table;
        for (const auto& row : rows)
            if (row.fs == fs)
                table.push_back (row);
        std::sort (table.begin(), table.end(), [] (const Row& x, const Row& y) { return x.samples < y.samples; });

        for (bool stereo : { false, true })
        {
            Settings s;
            s.eLevel = 0.0f;
            s.dryMix = 1.0f;
            s.delay = 0.1f;
            apply (*e, s);
            handOver (*e, s);   // the first block's hand-over lands at once

            const auto advance = [&] (int n)
            {
                std::vector<float> l ((size_t) n, 0.0f), r ((size_t) n, 0.0f);
                render (*e, stereo, l, r, 7);
            };
            advance (64);

            Settings changed = s;
            changed.tone = 2;
            changed.inputGain = 2.0f;
            changed.eLevel = 1.0f;
            changed.intensity = 1.0f;
            changed.dryMix = 0.0f;
            changed.darkDry = true;
            changed.msFocus = -1.0f;
            handOver (*e, changed);

            int done = 0;
            for (const auto& row : table)
            {
                if (row.samples > done)
                    advance (row.samples - done);
                done = row.samples;

                const float values[] = { e->eLevelCurrent, e->dryMixCurrent, e->repeatGainCurrent, e->loopNormCurrent,
                                         e->inputGainCurrent, e->darkDryMixCurrent, e->msFocusCurrent };
                EXPECT_NEAR (values[row.value], row.expected, row.tolerance)
                    << names[row.value] << " after " << row.samples << " samples at " << fs << (stereo ? " stereo" : " mono");
            }
        }
    }
}

TEST (EngineRamps, FirstBlockAfterResetTakesInputAndLoopGainsAtOnce)
{
    for (bool stereo : { false, true })
    {
        auto e = makeEngine (48000.0);
        Settings s;
        s.delay = 0.1f;
        apply (*e, s);

        // Set between the reset and the first block, without a hand-over: taken at once.
        e->inputGainTarget = 3.0f;
        e->setBbdRoutIndex (2);
        std::vector<float> l (1, 0.1f), r (1, 0.1f);
        render (*e, stereo, l, r);
        EXPECT_EQ (e->inputGainCurrent, 3.0f);
        EXPECT_EQ (e->loopNormCurrent, loopnorm::gainAt (true, 2, 0.1f));

        // From then on, block by block, they ramp.
        e->inputGainTarget = 1.0f;
        e->setBbdRoutIndex (0);
        render (*e, stereo, l, r);
        EXPECT_EQ (e->inputGainCurrent, 3.0f - e->rampStep);
        EXPECT_EQ (e->loopNormCurrent, loopnorm::gainAt (true, 2, 0.1f) - e->rampStep);
    }
}
