#pragma once

#include <type_traits>

#include "BBDBucketNoise.h"
#include "BBDBucketRing.h"
#include "BBDLinePair.h"
#include "BBDSampled.h"
#include "ChannelPolicies.h"
#include "CouplingRC.h"
#include "DeEmphasisShelf.h"
#include "FastMath.h"
#include "InputFollowerQ1.h"
#include "InputStageLight.h"
#include "NE571Comp.h"
#include "NE571Exp.h"
#include "OutputPotNetwork.h"
#include "QualityVariants.h"
#include "SampleRateDesigns.h"
#include "StereoFollowerSolve.h"

/** One channel of the modelled circuit: input buffer, compressor, bucket-brigade line
    with its output networks, expander, output pot network, de-emphasis and output
    coupling. The engine holds four: the two delay paths and the two dark-dry paths,
    whose line has no bucket delay and no noise and which take no feedback.

    The engine drives the per-sample steps in lockstep for left and right; the
    stages a chain runs on its own are here.
*/
template <typename Line, typename Policy>
struct ORVEXChannelChain
{
    /** The chain's bucket-brigade line type. */
    using LineType = Line;

    /** Designs every stage for a sample rate and clears every state. A rate that is
        not positive and finite leaves the line as it was. */
    void prepare (double fs)
    {
        inputFollower.prepare (fs);
        line.prepare (fs);
        deEmphasis.prepare (fs);
        prepareOwnStages (fs);
    }

    /** The same preparation, with the stages that depend on nothing but the rate
        copied from designs made for fs (see SampleRateDesigns). Designs made for
        another rate are not used: the chain then designs everything itself. */
    void prepare (double fs, const SampleRateDesigns& designs)
    {
        if (! (fs > 0.0 && fs == designs.sampleRate))
        {
            prepare (fs);
            return;
        }

        inputFollower = designs.inputFollower;
        line.prepare (fs, designs.line);
        deEmphasis = designs.deEmphasis;
        prepareOwnStages (fs);
    }

    /** Clears every run-time state; coefficients and the clock plan's design stay. */
    void reset() noexcept
    {
        inputFollower.reset();
        compressor.reset();
        line.reset();
        expander.reset();
        outputPot.reset();
        deEmphasis.reset();
        outputCoupling.reset();
        inputLight.reset();
        pendingWetTap = 0.0f;
    }

    /** Clears the states that only the quality being entered uses, and carries the
        de-emphasis memory across into that quality's form. */
    void enterQuality (bool hq) noexcept
    {
        if (hq)
        {
            inputFollower.reset();
            compressor.network.reset();
            line.lineCoupling.reset();
            expander.inputCoupling.reset();
            outputCoupling.reset();
            deEmphasis.enterHighQuality();
        }
        else
        {
            inputLight.reset();
            deEmphasis.enterLightQuality();
        }
    }

    /** The Normal input stage: fixed sections, then the soft limit. */
    float inputStageLight (float x) noexcept
    {
        return softLimit<bbdq::Normal> (static_cast<float> (inputLight.process (static_cast<double> (x))), 3.5f);
    }

    /** The HQ input stage's output once its current is solved, then the soft limit. */
    float finishInputFollower() noexcept
    {
        return softLimit<bbdq::HQ> (static_cast<float> (inputFollower.finish()), 3.5f);
    }

    /** The HQ input stages of a stereo pair as a two-lane solve that the engine steps
        beside other, independent solves: construct with the pair's inputs (the
        followers predict), call step kSteps times, then finish for the stages'
        outputs, each the bits of the stage run alone. */
    class StereoInputStages
    {
    public:
        /** Newton steps of the input stages' solve. */
        static constexpr int kSteps = 3;

        StereoInputStages (ORVEXChannelChain& left, ORVEXChannelChain& right, float inL, float inR) noexcept
            : leftChain (left), rightChain (right), solve (predicted (left, right, inL, inR))
        {
        }

        /** One Newton step of both stages. */
        ORVEX_ALWAYS_INLINE void step() noexcept { solve.step(); }

        /** The stages' outputs, after the last step. */
        void finish (float& outL, float& outR) noexcept
        {
            solve.store (leftChain.inputFollower, rightChain.inputFollower);
            outL = leftChain.finishInputFollower();
            outR = rightChain.finishInputFollower();
        }

    private:
        static InputFollowerQ1::StereoSolve predicted (ORVEXChannelChain& left, ORVEXChannelChain& right,
                                                       float inL, float inR) noexcept
        {
            left.inputFollower.predict (static_cast<double> (inL));
            right.inputFollower.predict (static_cast<double> (inR));
            return InputFollowerQ1::StereoSolve (left.inputFollower, right.inputFollower);
        }

        ORVEXChannelChain& leftChain;
        ORVEXChannelChain& rightChain;
        InputFollowerQ1::StereoSolve solve;
    };

    /** Stage entry: the compressor, the delay glide with its clock plan, and the
        compressor's output kicked into the line's input network. */
    template <typename Quality>
    void stageBegin (float in, float fb) noexcept
    {
        const float u = compressor.template processSample<Quality, Policy> (in, fb);
        line.advanceDelayGlide();
        line.kickInput (static_cast<double> (u));
    }

    /** Newton steps of the line's input follower solve: two in Normal, three in HQ. */
    template <typename Quality>
    static constexpr int lineInputSteps() noexcept
    {
        return std::is_same_v<Quality, bbdq::HQ> ? 3 : 2;
    }

    /** stageBegin of the left and the right chain in lockstep, their lines' glides
        done before (BBDLinePair::advanceDelayGlides): both compressors and
        both input kicks, as two lanes when the lines' schedules match (see
        BBDLinePair::kickInputs). */
    template <typename Quality>
    static void compressAndKickStereo (ORVEXChannelChain& left, ORVEXChannelChain& right,
                                       float inL, float fbL, float inR, float fbR, bool schedulesMatch = false) noexcept
    {
        const float uL = left.compressor.template processSample<Quality, Policy> (inL, fbL);
        const float uR = right.compressor.template processSample<Quality, Policy> (inR, fbR);

        if (schedulesMatch)
        {
            BBDLinePair::kickInputs (left.line, right.line, static_cast<double> (uL), static_cast<double> (uR));
        }
        else
        {
            left.line.kickInput (static_cast<double> (uL));
            right.line.kickInput (static_cast<double> (uR));
        }
    }

    /** Solves the line's input follower current for this sample. */
    template <typename Quality>
    void solveLineInput() noexcept
    {
        line.inputInjection.solve (lineInputSteps<Quality>(), [] (double v) { return fastexp::exp (v); });
    }

    /** After the output followers are solved: the line's output through the expander
        and the pot network, giving the wet and feedback taps. */
    template <typename Quality>
    OutputPotNetwork::Taps finishTaps() noexcept
    {
        return tapsForLineOutput<Quality> (line.outputFollowers().finishPeriod());
    }

    /** The taps for the line's output y of the sample (finishPeriod done): the expander
        and the pot network. */
    template <typename Quality>
    OutputPotNetwork::Taps tapsForLineOutput (double y) noexcept
    {
        return outputPot.step (static_cast<double> (expander.template process<Quality> (y)));
    }

    /** tapsForLineOutput of the left and the right chain (line outputs yL, yR); pot
        networks that share their model as two lanes. */
    template <typename Quality>
    static void tapsForLineOutputsStereo (ORVEXChannelChain& left, ORVEXChannelChain& right, double yL, double yR,
                                          OutputPotNetwork::Taps& tapsL, OutputPotNetwork::Taps& tapsR) noexcept
    {
        const auto xL = static_cast<double> (left.expander.template process<Quality> (yL));
        const auto xR = static_cast<double> (right.expander.template process<Quality> (yR));

        if (left.outputPot.sharesModelWith (right.outputPot))
        {
            OutputPotNetwork::stepStereo (left.outputPot, right.outputPot, xL, xR, tapsL, tapsR);
        }
        else
        {
            tapsL = left.outputPot.step (xL);
            tapsR = right.outputPot.step (xR);
        }
    }

    /** The wet output for a tap: de-emphasis, and in HQ the output coupling. */
    template <typename Quality>
    float wetOutput (float tap) noexcept
    {
        if constexpr (std::is_same_v<Quality, bbdq::HQ>)
        {
            const auto o = static_cast<float> (deEmphasis.process (static_cast<double> (tap)));
            return static_cast<float> (outputCoupling.process (static_cast<double> (o)));
        }
        else
        {
            return deEmphasis.processLight (tap);
        }
    }

    /** After the output followers of a dark-dry chain are solved: its wet value for
        this sample is kept, and the one of the previous call is returned. */
    template <typename Quality>
    float finishDarkDry() noexcept
    {
        const double y = line.outputFollowers().finishPeriod();
        const float wet = outputPot.stepWet (static_cast<double> (expander.template process<Quality> (y)));
        const float previous = pendingWetTap;
        pendingWetTap = wetOutput<Quality> (wet);
        return previous;
    }

    /** One sample of a dark-dry chain on its own, x being the input times the input
        gain: the whole circuit without feedback. Returns the output of the previous
        call (0 after a reset) and keeps this one for the next. */
    template <typename Quality>
    float darkDryStep (float x) noexcept
    {
        float in;
        if constexpr (std::is_same_v<Quality, bbdq::HQ>)
        {
            inputFollower.predict (static_cast<double> (x));
            inputFollower.solve ([] (double v) { return fastexp::exp (v); });
            in = finishInputFollower();
        }
        else
        {
            in = inputStageLight (x);
        }

        stageBegin<Quality> (in, 0.0f);
        solveLineInput<Quality>();
        line.template runClocks<Quality>();

        auto& followers = line.outputFollowers();
        StereoFollowerSolve::q34<Quality> (followers, followers);
        return finishDarkDry<Quality>();
    }

    InputFollowerQ1 inputFollower;
    NE571Comp compressor;
    Line line;
    NE571Exp expander;
    OutputPotNetwork outputPot;
    DeEmphasisShelf deEmphasis;
    CouplingRC outputCoupling;
    InputStageLight inputLight;
    bool lightQuality = false;
    float pendingWetTap = 0.0f;

private:
    /** The stages each chain designs for itself, being cheap or following the chain's
        own settings (pot network, quality), and the de-emphasis states. */
    void prepareOwnStages (double fs)
    {
        compressor.prepare (fs);
        expander.prepare (fs);
        outputPot.prepare (fs, lightQuality ? OutputPotNetwork::kNormalSeriesOhms : OutputPotNetwork::kHQSeriesOhms);
        deEmphasis.reset();
        inputLight.prepare (fs);
        outputCoupling.setComponents (470.0, 100000.0, 1e-6);
        outputCoupling.setStep (1.0 / fs);
        outputCoupling.reset();
        pendingWetTap = 0.0f;
    }
};

/** The delay path: bucket ring and bucket noise. */
using ORVEXDelayChain = ORVEXChannelChain<BBDSampledT<BBDBucketRing, BBDBucketNoise, BBDInputC15>, ORVEXShippedPolicy>;

/** The dark-dry path: the same circuit without bucket delay and noise. */
using ORVEXDarkDryChain = ORVEXChannelChain<BBDSampledT<BBDNoBucketDelay, BBDNoNoise, BBDInputC15>, ORVEXDarkDryPolicy>;
