#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestHelpers.h"

// Samples that no real signal holds (an upstream fault): the engine must not keep them.
namespace
{
    using Engine = TavrinEngineT<ORVEXShippedPolicy>;
    constexpr double kFs = 48000.0;
    constexpr float kDelay = 0.1f;

    struct Settings
    {
        bool stereo;
        float intensity;
        bool hq;
        bool darkDry;
    };

    /** An engine prepared as the processor prepares it, at the highest input reference. */
    std::unique_ptr<Engine> makeEngine (const Settings& s)
    {
        auto e = enginetest::makeEngine (kFs);
        e->inputGainTarget = static_cast<float> (std::pow (10.0, inputOffsetDb (ParameterLaws::kInputRefMaxDbu) / 20.0));
        e->setParameters (1.0f, s.intensity, 0.5f, 0.5f, s.darkDry, 0.0f, false, s.hq);
        e->setDelayTime (kDelay);
        e->reset();
        return e;
    }

    /** Runs a sine pair (the right one an octave up) through the engine in 256-sample
        blocks, with `bad` in the left channel at sample `at`; left then right output. */
    std::vector<std::vector<float>> run (const Settings& s, size_t length, size_t at, float bad)
    {
        std::vector<float> l (length), r (length);
        for (size_t i = 0; i < length; ++i)
        {
            const double t = static_cast<double> (i) / kFs;
            l[i] = 0.1f * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 440.0 * t));
            r[i] = 0.1f * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 880.0 * t));
        }
        l[at] = bad;

        auto e = makeEngine (s);
        for (size_t i = 0; i < length; i += 256)
        {
            const int n = static_cast<int> (std::min<size_t> (256, length - i));
            if (s.stereo)
                e->processStereo (l.data() + i, r.data() + i, n);
            else
                e->processMono (l.data() + i, n);
        }

        if (! s.stereo)
            return { l };
        return { l, r };
    }
}

TEST (EngineHostileInput, OneBadSampleLeavesNoTrace)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Bad { const char* name; float value; };
    const Bad bads[] = { { "NaN", std::numeric_limits<float>::quiet_NaN() }, { "+Inf", inf },
                         { "-Inf", -inf }, { "3e38", 3.0e38f } };   // 3e38 overflows the input gain

    const size_t at = static_cast<size_t> (0.05 * kFs);
    const size_t echo = at + static_cast<size_t> (kDelay * kFs);
    const size_t compareFrom = echo + static_cast<size_t> (kFs);   // one second after the echo
    const size_t length = compareFrom + static_cast<size_t> (0.1 * kFs);

    for (bool stereo : { false, true })
        for (bool hq : { false, true })
        {
            // The dark-dry chains take the input as well: half of the settings run them.
            const bool darkDry = stereo != hq;

            for (float intensity : { 0.0f, 0.9f })
            {
                const Settings s { stereo, intensity, hq, darkDry };
                const auto clean = run (s, length, at, 0.0f);

                for (const auto& bad : bads)
                {
                    const auto out = run (s, length, at, bad.value);
                    const std::string where = std::string (bad.name) + (stereo ? " stereo" : " mono") + (hq ? " HQ" : " Normal")
                                              + " repeats " + std::to_string (intensity) + (darkDry ? " dark-dry" : "");

                    for (size_t c = 0; c < out.size(); ++c)
                    {
                        size_t firstNonFinite = length;
                        for (size_t i = at + 1; i < length && firstNonFinite == length; ++i)
                            if (! std::isfinite (out[c][i]))
                                firstNonFinite = i;
                        EXPECT_EQ (firstNonFinite, length) << where << ", channel " << c;

                        // A sample that is not a number or infinite is taken as silence.
                        if (! std::isfinite (bad.value))
                            EXPECT_TRUE (out[c] == clean[c]) << where << ", channel " << c;

                        if (intensity != 0.0f)
                            continue;

                        float worst = 0.0f;
                        for (size_t i = compareFrom; i < length; ++i)
                        {
                            const float difference = std::abs (out[c][i] - clean[c][i]);
                            if (! (difference <= worst))
                                worst = difference;   // a NaN difference sticks
                        }
                        EXPECT_LE (worst, 1e-3f) << where << ", channel " << c;
                    }
                }
            }
        }
}

TEST (EngineHostileInput, ParametersThatAreNotNumbersTakeTheirLowestValue)
{
    auto e = makeEngine ({ true, 0.5f, true, false });
    const float nan = std::numeric_limits<float>::quiet_NaN();

    e->setParameters (nan, nan, nan, nan, true, nan, false, true);
    EXPECT_EQ (e->eLevel, 0.0f);
    EXPECT_EQ (e->intensity, 0.0f);
    EXPECT_EQ (e->repeatRate, 0.0f);
    EXPECT_EQ (e->dryMixTarget, 0.0f);
    EXPECT_EQ (e->msFocusTarget, -1.0f);
    EXPECT_EQ (e->delayTime, 1.6f);

    std::vector<float> l (4800, 0.25f), r (4800, -0.25f);
    e->processStereo (l.data(), r.data(), static_cast<int> (l.size()));
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << i;
}

// Found by the engine script fuzzer: below 22.05 kHz a sample is longer than the held-current
// solve of the line's followers allows at the time scale in force (BRIGHT scales time by up to
// 2.6 with its clock), and the follower currents ran away within a second, from an ordinary
// signal, until the output became NaN. BRIGHT at 8 and 16 kHz, at 11.025 kHz at the clocks that
// scale time by 1.6 to 2.2, and the other tones at 8 kHz with a short delay in HQ all did.
TEST (EngineHostileInput, LowSampleRatesStayFinite)
{
    struct Case
    {
        double fs;
        int tone;
        float repeatRate;
    };

    const Case cases[] = {
        { 8000.0, 3, 0.5f },  { 16000.0, 3, 0.5f }, { 11025.0, 3, 0.4f },
        { 8000.0, 0, 1.0f },  { 8000.0, 1, 1.0f },
    };

    for (const auto& c : cases)
        for (bool hq : { false, true })
            for (bool darkDry : { false, true })
            {
                auto e = std::make_unique<Engine>();
                e->delayL.prepare (c.fs);
                e->delayR.prepare (c.fs);
                e->darkDryL.prepare (c.fs);
                e->darkDryR.prepare (c.fs);
                e->rampStep = e->darkDryStep = e->msFocusStep = 1.0f / static_cast<float> (c.fs * 0.01);
                e->setBbdRoutIndex (c.tone);
                e->setParameters (0.9f, 0.5f, c.repeatRate, 0.5f, darkDry, 0.0f, false, hq);
                e->reset();

                std::vector<float> l (static_cast<size_t> (c.fs)), r (l.size());
                uint32_t noise = 12345u;
                for (size_t i = 0; i < l.size(); ++i)
                {
                    noise = noise * 1664525u + 1013904223u;
                    l[i] = r[i] = static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
                }
                e->processStereo (l.data(), r.data(), static_cast<int> (l.size()));

                size_t firstNonFinite = l.size();
                float peak = 0.0f;
                for (size_t i = 0; i < l.size() && firstNonFinite == l.size(); ++i)
                {
                    if (! std::isfinite (l[i]) || ! std::isfinite (r[i]))
                        firstNonFinite = i;
                    else
                        peak = std::max (peak, std::max (std::abs (l[i]), std::abs (r[i])));
                }

                const auto where = ::testing::Message() << c.fs << " Hz, tone " << c.tone << ", rate " << c.repeatRate
                                                        << (hq ? " HQ" : " Normal") << (darkDry ? " dark-dry" : "");
                EXPECT_EQ (firstNonFinite, l.size()) << where;
                // A full-scale input at REPEATS 0.5 stays within a few times full scale.
                EXPECT_LT (peak, 8.0f) << where;
            }
}

