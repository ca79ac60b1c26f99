/*
 * Runs the engine one sample at a time beside a hand-written reference built from copies of its
 * stage objects, and requires identical floats in both qualities, at two sample rates, for mono,
 * stereo and ping-pong. ComposedChain holds one channel's stages, and ComposedEngine joins two
 * delay chains and two dark chains with feedback, crossfeed, mid/side and mixing. The reference
 * must be copied after the settings are applied and before the first sample, since from then on
 * both sides carry their own state. Because equality is exact, the order of operations and each
 * float/double cast are part of what is checked.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestHelpers.h"

// Each quality's wiring: a sample of the engine equals its stages composed by hand, in
// the circuit's order, from copies of the chains' own stage objects, to the bit.
namespace
{
    using namespace enginetest;

    // Any type other than bbdq::HQ counts as Normal in the branches that use this flag.
    template <typename Quality>
    constexpr bool isHq = std::is_same_v<Quality, bbdq::HQ>;

    /** One channel composed from copies of a chain's stages, taken while they are reset. */
    template <typename Chain, bool WithFeedback>
    struct ComposedChain
    {
        using Line = std::decay_t<decltype (std::declval<Chain>().line)>;

        // Copies the stages by value, so stepping this object advances its own state beside the
        // chain's. The line sits behind a unique_ptr, which also makes the composed chain
        // non-copyable. The pending value is taken over too, because the first output sample
        // already uses it.
        explicit ComposedChain (const Chain& c)
            : inputLight (c.inputLight), inputFollower (c.inputFollower), compressor (c.compressor),
              line (std::make_unique<Line> (c.line)), expanderEnvelope (c.expander.envelope),
              expanderCoeff (c.expander.envelopeCoeff), expanderCoupling (c.expander.inputCoupling),
              outputPot (c.outputPot), deEmphasis (c.deEmphasis), outputCoupling (c.outputCoupling),
              pending (c.pendingWetTap)
        {
        }

        /** Input stage and its soft limit (3.5). */
        template <typename Quality>
        float inputStage (float x)
        {
            if constexpr (isHq<Quality>)
            {
                inputFollower.predict ((double) x);
                inputFollower.solve ([] (double v) { return fastexp::exp (v); });
                return softLimit<bbdq::HQ> ((float) inputFollower.finish(), 3.5f);
            }
            else
            {
                return softLimit<bbdq::Normal> ((float) inputLight.process ((double) x), 3.5f);
            }
        }

        /** Compressor: Normal closed-form gain on its own output's level; HQ the network
            with the detector on the gain cell's node. */
        template <typename Quality>
        float compress (float in, float fb)
        {
            auto& c = compressor;
            if constexpr (isHq<Quality>)
            {
                // The detector reads the node as the previous sample left it, because the network
                // is only processed two lines down. Moving this below process would make the gain
                // depend on the current sample.
                c.envelope = c.envelope + (std::abs ((float) c.network.state[0]) - c.envelope) * c.envelopeCoeff;
                const double gain = (double) (c.envelope + 5e-4f) / 13954.000473022461;
                const double out = c.network.template process<WithFeedback> (in, fb, gain, [] (float h) { return softLimit<bbdq::HQ> (h, 2.5f); });
                // The network's result is stored with its sign flipped, while Normal stores its
                // limited product directly.
                c.lastOutput = -(float) out;
            }
            else
            {
                // Feeding back the previous output keeps the gain closed-form, with nothing to
                // solve within the sample. The 5e-4 keeps the division below finite at silence:
                // with an envelope of 0 the gain is 0.6977 / 0.0005, about 1395, and with 0.6972
                // it is 1.
                c.envelope = c.envelope + (std::abs (c.lastOutput) - c.envelope) * c.envelopeCoeff;
                c.lastOutput = softLimit<bbdq::Normal> (0.6977f / (c.envelope + 5e-4f) * (WithFeedback ? in + fb : in), 2.5f);
            }
            return c.lastOutput;
        }

        /** Everything up to the output follower solve: input stage, compressor, the delay
            glide, the input kick, the line input solve (2 or 3 steps) and the clock ticks. */
        template <typename Quality>
        void upToOutputFollowers (float x, float fb)
        {
            // Stops short of the output followers because their solve takes both channels at once:
            // the caller must bring left and right to this point before calling q34, and only then
            // call finishPeriod on each.
            const float u = compress<Quality> (inputStage<Quality> (x), fb);
            line->advanceDelayGlide();
            line->kickInput ((double) u);
            line->inputInjection.solve (isHq<Quality> ? 3 : 2, [] (double v) { return fastexp::exp (v); });
            line->template runClocks<Quality>();
        }

        /** Expander: in HQ its input coupling first; detector, gain, soft limit (2.5). */
        template <typename Quality>
        float expand (double y)
        {
            // The narrowing to float before the coupling is deliberate: passing y on in full
            // double precision could change the last bits of the result.
            const float x = isHq<Quality> ? (float) expanderCoupling.process ((double) (float) y) : (float) y;
            // Unlike the compressor, the expander updates its envelope from the current sample
            // before using it. Its gain is the reciprocal of Normal's compressor gain for the same
            // envelope, so 0.6972 gives 1 here as well.
            expanderEnvelope += (std::abs (x) - expanderEnvelope) * expanderCoeff;
            return softLimit<Quality> ((expanderEnvelope + 0.0005f) / 0.6977f * x, 2.5f);
        }

        /** De-emphasis of a wet tap: Normal the single-precision shelf; HQ the double shelf
            with its section, then the output coupling. */
        template <typename Quality>
        float deEmphasise (float p)
        {
            if constexpr (isHq<Quality>)
                return (float) outputCoupling.process ((double) (float) deEmphasis.process ((double) p));
            else
                return deEmphasis.processLight (p);
        }

        // Both input stages are copied whatever the quality, but only one is ever stepped:
        // inputLight in Normal, inputFollower in HQ. The two coupling stages are likewise stepped
        // in HQ only.
        InputStageLight inputLight;
        InputFollowerQ1 inputFollower;
        NE571Comp compressor;
        std::unique_ptr<Line> line;
        float expanderEnvelope, expanderCoeff;
        CouplingRC expanderCoupling;
        OutputPotNetwork outputPot;
        DeEmphasisShelf deEmphasis;
        CouplingRC outputCoupling;
        // One-sample hold on the way to the output. In a delay path it keeps the raw wet tap,
        // which is de-emphasised a sample later; in a dark path it keeps the value already
        // de-emphasised.
        float pending;
    };

    using DelayPath = ComposedChain<ORVEXDelayChain, true>;
    using DarkPath = ComposedChain<ORVEXDarkDryChain, false>;

    /** The engine's mixing around the composed chains, every ramp settled on its target. */
    struct ComposedEngine
    {
        // Targets are read once and used as constants, so the comparison holds only if the
        // engine's own ramps have already arrived. Feedback is not copied but starts at zero,
        // which requires an engine whose feedback is zero too.
        explicit ComposedEngine (const Engine& e)
            : delayL (e.delayL), delayR (e.delayR), darkL (e.darkDryL), darkR (e.darkDryR),
              g (e.loopNormTarget * e.repeatGainTarget), inputGain (e.inputGainTarget), m (e.msFocusTarget),
              d (e.darkDryMixTarget), dry (e.dryMixTarget), wetLevel (e.eLevelTarget), pingPong (e.pingPong)
        {
        }

        template <typename Quality>
        void stereoSample (float& l, float& r)
        {
            // Undoes the input gain on the wet and dark outputs: a gain of 2 gives v = 0.5. The
            // plain dry signal never passes the gain and so is not scaled.
            const float v = 1.0f / inputGain;
            // Ping-pong sends the sum into the left line alone. With l = 0.2, r = 0.1 and a gain
            // of 2, inL is 0.6 and inR is 0, so the right line is fed only by the crossed
            // feedback.
            const float inL = pingPong ? (l + r) * inputGain : l * inputGain;
            const float inR = pingPong ? 0.0f : r * inputGain;

            // Both channels consume the feedback stored by the previous sample; the new values are
            // written only after both expanders have run.
            delayL.upToOutputFollowers<Quality> (inL, feedbackL);
            delayR.upToOutputFollowers<Quality> (inR, feedbackR);
            StereoFollowerSolve::q34<Quality> (delayL.line->outputFollowers(), delayR.line->outputFollowers());
            const auto tapsL = delayL.outputPot.step ((double) delayL.expand<Quality> (delayL.line->outputFollowers().finishPeriod()));
            const auto tapsR = delayR.outputPot.step ((double) delayR.expand<Quality> (delayR.line->outputFollowers().finishPeriod()));

            if (pingPong)
            {
                // Crossed: each line's tap feeds the other line on the next sample.
                feedbackL = g * tapsR.feedback;
                feedbackR = g * tapsL.feedback;
            }
            else
            {
                // Crossfeed share between the channels: 0.15 for m at or below 0, falling to 0.06
                // at m = 0.6 and to 0 at m = 1.
                const float t = (1.0f - std::max (0.0f, m)) * 0.15f;
                feedbackL = g * ((1.0f - t) * tapsL.feedback + t * tapsR.feedback);
                feedbackR = g * (t * tapsL.feedback + (1.0f - t) * tapsR.feedback);
            }

            // De-emphasises the tap held from the previous sample, then stores this sample's tap,
            // so the wet signal leaves one sample late. Swapping the two steps would remove that
            // delay.
            float wL = delayL.deEmphasise<Quality> (delayL.pending) * v;
            float wR = delayR.deEmphasise<Quality> (delayR.pending) * v;
            delayL.pending = tapsL.wet;
            delayR.pending = tapsR.wet;

            // Skipped at exactly zero, because a round trip through the rounded constant c need
            // not return the same floats.
            if (m != 0.0f)
            {
                constexpr float c = 0.70710677f;
                // Positive m lowers the mid and negative m the side: m = 0.6 scales mid by 0.4 and
                // leaves side at 1, m = -0.4 leaves mid at 1 and scales side by 0.6.
                const float mid = (1.0f - std::max (0.0f, m)) * ((wL + wR) * c);
                const float side = (1.0f + std::min (0.0f, m)) * ((wL - wR) * c);
                wL = (mid + side) * c;
                wR = (mid - side) * c;
            }

            float darkOutL = 0.0f, darkOutR = 0.0f;
            // The dark chains take the unsummed l and r even in ping-pong. They are built without
            // feedback, so the 0.0f is ignored.
            darkL.upToOutputFollowers<Quality> (l * inputGain, 0.0f);
            darkR.upToOutputFollowers<Quality> (r * inputGain, 0.0f);
            StereoFollowerSolve::q34<Quality> (darkL.line->outputFollowers(), darkR.line->outputFollowers());
            darkStep<Quality> (darkL, darkOutL);
            darkStep<Quality> (darkR, darkOutR);

            // l and r are overwritten only here, since the dark chains above still need the dry
            // input.
            l = (l * (1.0f - d) + d * (darkOutL * v)) * dry + wL * wetLevel;
            r = (r * (1.0f - d) + d * (darkOutR * v)) * dry + wR * wetLevel;
        }

        template <typename Quality>
        void monoSample (float& s)
        {
            const float v = 1.0f / inputGain;
            delayL.upToOutputFollowers<Quality> (s * inputGain, feedbackL);
            auto& followers = delayL.line->outputFollowers();
            // With a single channel, the pair solve receives the same followers for both
            // arguments.
            StereoFollowerSolve::q34<Quality> (followers, followers);
            const auto taps = delayL.outputPot.step ((double) delayL.expand<Quality> (followers.finishPeriod()));
            feedbackL = g * taps.feedback;

            const float wet = delayL.deEmphasise<Quality> (delayL.pending);
            delayL.pending = taps.wet;

            float dark = 0.0f;
            darkL.upToOutputFollowers<Quality> (s * inputGain, 0.0f);
            auto& darkFollowers = darkL.line->outputFollowers();
            StereoFollowerSolve::q34<Quality> (darkFollowers, darkFollowers);
            darkStep<Quality> (darkL, dark);

            s = (s * (1.0f - d) + d * (dark * v)) * dry + (wet * v) * wetLevel;
        }

        /** The dark-dry output: this sample's wet value de-emphasised and kept, the previous one given. */
        template <typename Quality>
        static void darkStep (DarkPath& path, float& out)
        {
            const float wet = path.outputPot.stepWet ((double) path.expand<Quality> (path.line->outputFollowers().finishPeriod()));
            out = path.pending;
            path.pending = path.deEmphasise<Quality> (wet);
        }

        DelayPath delayL, delayR;
        DarkPath darkL, darkR;
        float g, inputGain, m, d, dry, wetLevel;
        bool pingPong;
        float feedbackL = 0.0f, feedbackR = 0.0f;
    };
}

TEST (ChannelChainWiring, EachQualityIsItsStagesInOrder)
{
    constexpr int kSamples = 600;

    // At 44.1 kHz the delay lines run the output half of their clocking ahead of the
    // input half; at 1 kHz a 1 ms delay is shorter than a sample's ticks, so they
    // cannot, and the engine clocks them tick by tick.
    for (const double fs : { 44100.0, 1000.0 })
    {
        auto e = makeEngine (fs);

        struct Case { const char* name; bool stereo, pingPong; int tone; float focus; };
        const Case cases[] = {
            { "mono", false, false, 2, 0.0f },
            { "stereo", true, false, 3, -0.4f },
            { "stereo ping-pong", true, true, 0, 0.6f },
        };

        // Six runs share one engine per rate, so settings are applied and handed over afresh
        // before each reference is copied.
        for (bool hq : { false, true })
            for (const auto& c : cases)
            {
                Settings s;
                s.hq = hq;
                s.eLevel = 0.8f;
                s.intensity = 0.85f;
                s.dryMix = 0.5f;
                s.darkDry = true;
                s.msFocus = c.focus;
                s.pingPong = c.pingPong;
                s.tone = c.tone;
                s.delay = 0.001f;
                s.inputGain = 2.0f;
                apply (*e, s);
                handOver (*e, s);

                ComposedEngine composed (*e);
                const auto l = testSignal (kSamples, 51, 0.5f), r = testSignal (kSamples, 52, 0.5f);
                const std::string what = std::string (hq ? "HQ " : "Normal ") + c.name + " at " + std::to_string ((int) fs) + " Hz";
                int mismatches = 0;
                double largest = 0.0;

                // Stops after three mismatches: once the states differ, later samples would mostly
                // repeat the same failure.
                for (int i = 0; i < kSamples && mismatches < 3; ++i)
                {
                    float el = l[(size_t) i], er = r[(size_t) i], xl = el, xr = er;

                    if (c.stereo)
                    {
                        // Blocks of one sample let the internal state be compared after every
                        // step, not just the output.
                        e->processStereo (&el, &er, 1);
                        hq ? composed.stereoSample<bbdq::HQ> (xl, xr) : composed.stereoSample<bbdq::Normal> (xl, xr);
                    }
                    else
                    {
                        e->processMono (&el, 1);
                        hq ? composed.monoSample<bbdq::HQ> (xl) : composed.monoSample<bbdq::Normal> (xl);
                    }

                    // A NaN compares unequal to itself and so counts as a mismatch. In mono, er
                    // and xr both keep the untouched input, and the right feedback is left out
                    // because monoSample never updates it.
                    const bool same = el == xl && er == xr && e->feedbackL == composed.feedbackL
                                   && (! c.stereo || e->feedbackR == composed.feedbackR)
                                   && e->delayL.pendingWetTap == composed.delayL.pending
                                   && e->darkDryL.pendingWetTap == composed.darkL.pending;
                    if (! same)
                    {
                        ++mismatches;
                        ADD_FAILURE() << what << ", sample " << i << ": engine " << el << ", " << er << " fb " << e->feedbackL
                                      << "; composed " << xl << ", " << xr << " fb " << composed.feedbackL;
                    }
                    largest = std::max (largest, (double) std::abs (el));
                }

                // Two silent signals would also match, so the run must show audible output and,
                // below, a feedback loop that really carries signal.
                EXPECT_GT (largest, 0.1) << what;
                EXPECT_GT (std::abs (composed.feedbackL), 1e-4f) << what;
            }
    }
}
