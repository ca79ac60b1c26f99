#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "BBDLinePair.h"
#include "ChannelPolicies.h"
#include "FastMath.h"
#include "LoopNormTables.h"
#include "ORVEXChannelChain.h"
#include "ParameterLaws.h"
#include "QualityVariants.h"
#include "SampleRateDesigns.h"
#include "StereoFollowerSolve.h"

/** The delay engine: parameter control, ramps, feedback routing, mid/side focus,
    the dark-dry crossfade and the dry/wet mix around four channel chains
    (delay left and right, dark-dry left and right).

    The processor hands the parameters over once per block; every continuous value
    then ramps per sample, a full scale in 10 ms. Preparation happens on the host's
    preparation thread, everything else on the audio thread, never both at once.
*/
template <typename Policy>
class TavrinEngineT
{
public:
    using DelayChain = ORVEXDelayChain;
    using DarkDryChain = ORVEXDarkDryChain;
    using Taps = OutputPotNetwork::Taps;

    TavrinEngineT() = default;
    TavrinEngineT (const TavrinEngineT&) = delete;
    TavrinEngineT& operator= (const TavrinEngineT&) = delete;

    /** Designs the four chains for sample rate fs and clears their states. The designs
        that depend on nothing but the rate are made once (again only when the rate
        changed) and each chain takes a copy of them. */
    void prepareChains (double fs)
    {
        designs.prepare (fs);
        forEachChain ([this, fs] (auto& chain) { chain.prepare (fs, designs); });
    }

    /** Takes one block's parameter values; clamps, sets ramp targets, the delay time and the pots. */
    void setParameters (float newELevel, float newIntensity, float newRepeatRate, float newDryMix,
                        bool newDarkDry, float newMsFocus, bool newPingPong, bool newHq) noexcept
    {
        eLevel = clamp01 (newELevel);
        intensity = clamp01 (newIntensity);
        repeatRate = clamp01 (newRepeatRate);
        darkDry = newDarkDry;
        msFocus = clamp (newMsFocus, -1.0f, 1.0f);
        pingPong = newPingPong;
        hq = newHq;

        forEachChain ([this] (auto& chain) { switchQuality (chain); });

        eLevelTarget = eLevel;
        dryMixTarget = clamp01 (newDryMix);
        darkDryMixTarget = darkDry ? 1.0f : 0.0f;
        msFocusTarget = msFocus;
        repeatGainTarget = repeatGainForIntensity (intensity);

        setDelayTime (delaySecondsForRate (repeatRate));

        const double potA = intensity;
        const double potB = eLevel;
        forEachChain ([potA, potB] (auto& chain)
        {
            auto& pot = chain.outputPot;
            if (potA != pot.potA || potB != pot.potB)
            {
                pot.potA = potA;
                pot.potB = potB;
                pot.model = std::decay_t<decltype (pot)>::design (pot.sampleRate, potA, potB, pot.seriesOhms);
            }

            // Pot A also sets the compressor's gain network: 22 kΩ plus the two halves of a 50 kΩ pot in parallel.
            chain.compressor.network.potOhms = 50000.0 * potA * (1.0 - potA) + 22000.0;
            chain.compressor.network.updateCoefficients();
        });

        if (snapOnNextParameters)
        {
            snapGains();
            snapOnNextParameters = false;
        }
    }

    /** Selects the tone (0 CLEAR, 1 WARM, 2 DARK, 3 BRIGHT) of all four lines; out-of-range indexes are clamped. */
    void setBbdRoutIndex (int index) noexcept
    {
        const int32_t r = index < 0 ? 0 : (index > 3 ? 3 : index);
        if (r == routIndex)
            return;

        routIndex = r;
        forEachChain ([r] (auto& chain)
        {
            if (chain.line.toneIndex != r)
            {
                chain.line.toneIndex = r;
                chain.line.applyTone (true);
            }
        });

        loopNormTarget = loopnorm::gainAt (hq, routIndex, delayTime);
    }

    /** Sets the delay time of all four lines, limited to [0.001, 1.6] s, and the loop-normalisation gain. */
    void setDelayTime (float seconds) noexcept
    {
        const float d = ParameterLaws::clampDelaySeconds (seconds);
        delayTime = d;

        forEachChain ([d] (auto& chain)
        {
            const double target = d;
            chain.line.targetDelaySeconds = target < 0.001 ? 0.001 : (target > 1.6f ? static_cast<double> (1.6f) : target);
        });

        loopNormTarget = loopnorm::gainAt (hq, routIndex, d);
    }

    /** Clears every run-time state and makes the next parameter hand-over immediate. */
    void reset() noexcept
    {
        forEachChain ([] (auto& chain) { chain.reset(); });

        feedbackL = feedbackR = 0.0f;

        darkDryMixCurrent = darkDryMixTarget;
        msFocusCurrent = msFocusTarget;
        snapGains();

        snapGainsAtBlockStart = true;
        snapOnNextParameters = true;
    }

    /** Processes count samples of one channel in place through the left chains. */
    void processMono (float* samples, int count) noexcept
    {
        if (beginBlock())
            processMonoBlock<bbdq::HQ> (samples, count);
        else
            processMonoBlock<bbdq::Normal> (samples, count);
    }

    /** Processes count sample pairs in place through all four chains. */
    void processStereo (float* left, float* right, int count) noexcept
    {
        if (beginBlock())
            processStereoBlock<bbdq::HQ> (left, right, count);
        else
            processStereoBlock<bbdq::Normal> (left, right, count);
    }

    //==============================================================================
    // Parameter block: the values last handed over, and the ramped values used per sample.
    float eLevel = 0.5f;
    float intensity = 0.0f;
    float repeatRate = 0.5f;
    bool darkDry = false;
    float msFocus = 0.0f;
    bool pingPong = false;
    bool hq = true;
    float eLevelTarget = 0.5f;
    float dryMixTarget = 1.0f;
    float repeatGainTarget = 0.0f;
    float eLevelCurrent = 0.5f;
    float dryMixCurrent = 1.0f;
    float repeatGainCurrent = 0.0f;
    float rampStep = 1.0f;
    float inputGainTarget = 1.0f;
    float inputGainCurrent = 1.0f;
    float lastInputRefDbu = ParameterLaws::kInputRefDefaultDbu;
    int32_t routIndex = 1;
    float loopNormTarget = 1.0f;
    float loopNormCurrent = 1.0f;
    bool snapGainsAtBlockStart = true;
    bool snapOnNextParameters = true;
    float delayTime = ParameterLaws::kDefaultDelaySeconds;
    float darkDryMixCurrent = 0.0f;
    float darkDryMixTarget = 0.0f;
    float darkDryStep = 1.0f;
    float msFocusCurrent = 0.0f;
    float msFocusTarget = 0.0f;
    float msFocusStep = 1.0f;
    float feedbackL = 0.0f;
    float feedbackR = 0.0f;

    DelayChain delayL;
    DelayChain delayR;
    DarkDryChain darkDryL;
    DarkDryChain darkDryR;

    /** The designs of the rate the chains were last prepared for; never runs audio. */
    SampleRateDesigns designs;

private:
    /** Limits v to [lo, hi]; NaN gives lo, so a value that is not a number cannot reach a ramp or a pot. */
    static float clamp (float v, float lo, float hi) noexcept { return v >= lo ? (v <= hi ? v : hi) : lo; }
    static float clamp01 (float v) noexcept { return clamp (v, 0.0f, 1.0f); }

    /** Lands the five gains that share rampStep on their targets. */
    void snapGains() noexcept
    {
        eLevelCurrent = eLevelTarget;
        dryMixCurrent = dryMixTarget;
        repeatGainCurrent = repeatGainTarget;
        loopNormCurrent = loopNormTarget;
        inputGainCurrent = inputGainTarget;
    }

    /** The largest level that enters the circuit, after the input gain. The input stage
        limits everything above 3.5 and the input gain is at most +10 dB, so only a host
        sample beyond about 3000 (+70 dBFS) meets this ceiling: far above any real signal,
        and far below the float range, so that a huge finite sample (or one that the input
        gain takes to infinity) cannot carry an infinity into the circuit's states. */
    static constexpr float kInputCeiling = 1.0e4f;

    /** A host sample as the engine takes it: one that is not finite (an upstream fault)
        counts as silence, so that it cannot stay in the circuit's states for good. */
    static float finiteOrSilence (float sample) noexcept { return std::isfinite (sample) ? sample : 0.0f; }

    /** What enters the circuit from a finite sample times the input gain. */
    static float circuitInput (float amplified) noexcept { return clamp (amplified, -kInputCeiling, kInputCeiling); }

    /** Moves a ramped value towards its target by at most step. */
    static void ramp (float& current, float target, float step) noexcept
    {
        const float d = target - current;
        current += d < -step ? -step : (step < d ? step : d);
    }

    template <typename Function>
    void forEachChain (Function&& f)
    {
        f (delayL);
        f (delayR);
        f (darkDryL);
        f (darkDryR);
    }

    template <typename Chain>
    void switchQuality (Chain& chain) noexcept
    {
        if (chain.lightQuality == ! hq)
            return;

        chain.lightQuality = ! hq;

        const double seriesOhms = hq ? 322.1628789417516 : 500.0;
        auto& pot = chain.outputPot;
        if (seriesOhms != pot.seriesOhms)
        {
            pot.seriesOhms = seriesOhms;
            pot.model = std::decay_t<decltype (pot)>::design (pot.sampleRate, pot.potA, pot.potB, seriesOhms);
        }

        chain.enterQuality (hq);
    }

    /** Snaps the input and loop gains after a reset; returns the quality for the whole block. */
    bool beginBlock() noexcept
    {
        if (snapGainsAtBlockStart)
        {
            inputGainCurrent = inputGainTarget;
            loopNormCurrent = loopNormTarget;
            snapGainsAtBlockStart = false;
        }
        return hq;
    }

    void rampGains() noexcept
    {
        ramp (eLevelCurrent, eLevelTarget, rampStep);
        ramp (dryMixCurrent, dryMixTarget, rampStep);
        ramp (repeatGainCurrent, repeatGainTarget, rampStep);
        ramp (loopNormCurrent, loopNormTarget, rampStep);
        ramp (inputGainCurrent, inputGainTarget, rampStep);
    }

    /** A chain's input stage of the quality, its stage entry, its line input solve and
        its clock ticks: everything of a sample up to the output follower solve. */
    template <typename Quality, typename Chain>
    static void runUpToOutputFollowers (Chain& chain, float input, float feedback) noexcept
    {
        float x;
        if constexpr (std::is_same_v<Quality, bbdq::HQ>)
        {
            chain.inputFollower.predict (static_cast<double> (input));
            chain.inputFollower.solve ([] (double v) { return fastexp::exp (v); });
            x = chain.finishInputFollower();
        }
        else
        {
            x = chain.inputStageLight (input);
        }

        chain.template stageBegin<Quality> (x, feedback);
        chain.template solveLineInput<Quality>();
        chain.line.template runClocks<Quality>();
    }

    /** The input stages of both chains of a stereo pair, the HQ follower solve with the
        two chains as its two lanes; xL and xR receive the stages' outputs. */
    template <typename Quality, typename Chain>
    static void pairInputStage (Chain& left, Chain& right, float inL, float inR, float& xL, float& xR) noexcept
    {
        if constexpr (std::is_same_v<Quality, bbdq::HQ>)
        {
            left.inputFollower.predict (static_cast<double> (inL));
            right.inputFollower.predict (static_cast<double> (inR));
            InputFollowerQ1::solveStereo (left.inputFollower, right.inputFollower);
            xL = left.finishInputFollower();
            xR = right.finishInputFollower();
        }
        else
        {
            xL = left.inputStageLight (inL);
            xR = right.inputStageLight (inR);
        }
    }

    /** Both chains of a stereo pair in lockstep from their input stages' outputs xL, xR
        up to their output follower solve, their glides done before: the compressors
        and input kicks, the line input solve and the clock ticks, each solve with the
        two chains as its two lanes. */
    template <typename Quality, typename Chain>
    static void runPairUpToOutputFollowers (Chain& left, Chain& right, float xL, float fbL, float xR, float fbR) noexcept
    {
        Chain::template compressAndKickStereo<Quality> (left, right, xL, fbL, xR, fbR);
        InputFollowerInjection::solveStereo (left.line.inputInjection, right.line.inputInjection,
                                             Chain::template lineInputSteps<Quality>());
        BBDLinePair::runClocks<Quality> (left.line, right.line);
    }

    /** A pair's output follower solve; in HQ, when `next` is set, with the pair's
        input stages of the next sample (inputs nextL, nextR) solved side by side with
        it, pass for step: the input stages see only the input, so their solve does not
        wait on this one and the two chains of dependent steps overlap. Their outputs
        go to aheadL, aheadR. */
    template <typename Quality, typename Chain>
    static void solveOutputFollowersBesideNextInputStages (Chain& left, Chain& right, bool next, float nextL, float nextR,
                                                           float& aheadL, float& aheadR) noexcept
    {
        if constexpr (std::is_same_v<Quality, bbdq::HQ>)
        {
            if (next)
            {
                StereoFollowerSolve::Lanes output (left.line.outputFollowers(), right.line.outputFollowers());
                typename Chain::StereoInputStages stages (left, right, nextL, nextR);
                static_assert (StereoFollowerSolve::passes<Quality>() == Chain::StereoInputStages::kSteps,
                               "one input step per output pass");

                for (int pass = 0; pass < Chain::StereoInputStages::kSteps; ++pass)
                {
                    output.pass();
                    stages.step();
                }

                output.store (left.line.outputFollowers(), right.line.outputFollowers());
                stages.finish (aheadL, aheadR);
                return;
            }
        }

        StereoFollowerSolve::q34<Quality> (left.line.outputFollowers(), right.line.outputFollowers());
    }

    /** The delay pair from its input stages' outputs (xL, xR) to its solved output
        followers, when both lines' output halves may run ahead (outputCanRunAhead,
        after the glides): the output half of the clocking reads only buckets written
        in earlier samples, so it and the output follower solve do not wait on this
        sample's compressors, input kicks and line input solve. The solves that do not
        depend on each other run side by side, pass for step: the delay pair's output
        followers and line input; withDarkDry, the dark-dry pair's line input (from its
        input stages' outputs dL, dR); in HQ, when `next` is set and not withDarkDry,
        the delay pair's input stages of the next sample (with the dark-dry pair they
        go beside its output follower solve instead, which has less beside it: see
        solveDarkDryFollowersBesideNextInputStages). The input halves of the clocking
        follow, then the dark-dry pair's whole clocking; its output follower solve is
        left to the caller. Each chain computes what it computes alone. */
    template <typename Quality>
    void runDelayPairWithOutputAhead (float xL, float fbL, float xR, float fbR, bool next, float nextL, float nextR,
                                      float& aheadL, float& aheadR, bool withDarkDry, float dL, float dR,
                                      double& lineOutputL, double& lineOutputR) noexcept
    {
        constexpr bool isHQ = std::is_same_v<Quality, bbdq::HQ>;
        auto& left = delayL;
        auto& right = delayR;

        const bool schedulesMatch = left.line.clockScheduleMatches (right.line);
        BBDLinePair::runClocks<Quality, ClockHalf::output> (left.line, right.line, schedulesMatch);
        BBDLinePair::prepareOutputFollowers (left.line, right.line, schedulesMatch);
        DelayChain::template compressAndKickStereo<Quality> (left, right, xL, fbL, xR, fbR, schedulesMatch);

        if (withDarkDry)
            DarkDryChain::template compressAndKickStereo<Quality> (darkDryL, darkDryR, dL, 0.0f, dR, 0.0f);

        constexpr int passes = StereoFollowerSolve::passes<Quality>();
        static_assert (DelayChain::template lineInputSteps<Quality>() == passes, "one line input step per output pass");
        static_assert (DarkDryChain::template lineInputSteps<Quality>() == passes, "one line input step per output pass");
        static_assert (! isHQ || passes == DelayChain::StereoInputStages::kSteps, "one input stage step per output pass");

        StereoFollowerSolve::Lanes output (left.line.outputFollowers(), right.line.outputFollowers());
        InputFollowerInjection::StereoLanes lineInput (left.line.inputInjection, right.line.inputInjection);
        InputFollowerInjection::StereoLanes darkLineInput (darkDryL.line.inputInjection, darkDryR.line.inputInjection);

        // Every pass steps each solve once; alsoStep steps what joins them.
        const auto solvePasses = [&] (auto&& alsoStep)
        {
            for (int pass = 0; pass < passes; ++pass)
            {
                output.pass();
                lineInput.step();

                if (withDarkDry)
                    darkLineInput.step();

                alsoStep();
            }
        };

        // With the dark-dry pair, the delay pair's next input stages run beside the
        // dark-dry pair's output follower solve instead, which has less beside it.
        if (isHQ && next && ! withDarkDry)
        {
            typename DelayChain::StereoInputStages stages (left, right, nextL, nextR);
            solvePasses ([&stages] { stages.step(); });
            stages.finish (aheadL, aheadR);
        }
        else
        {
            solvePasses ([] {});
        }

        output.store (left.line.outputFollowers(), right.line.outputFollowers());
        lineInput.store (left.line.inputInjection, right.line.inputInjection);

        finishDelayLines (schedulesMatch, lineOutputL, lineOutputR);

        BBDLinePair::runClocks<Quality, ClockHalf::input> (left.line, right.line, schedulesMatch);

        if (withDarkDry)
        {
            darkLineInput.store (darkDryL.line.inputInjection, darkDryR.line.inputInjection);
            BBDLinePair::runClocks<Quality> (darkDryL.line, darkDryR.line);
        }
    }

    /** The delay lines' outputs once their followers are solved (finishPeriod); lines
        of one design and time scale (asLanes) as two lanes. */
    void finishDelayLines (bool asLanes, double& outputL, double& outputR) noexcept
    {
        auto& left = delayL.line.outputFollowers();
        auto& right = delayR.line.outputFollowers();

        if (asLanes)
        {
            twolanes::split (OutputFollowerInjection::finishPeriod (left, right), outputL, outputR);
        }
        else
        {
            outputL = left.finishPeriod();
            outputR = right.finishPeriod();
        }
    }

    /** The dark-dry pair's output follower solve in HQ beside the next sample's input
        stages of the delay pair (inputs nextL, nextR, outputs aheadL, aheadR) and, when
        nextDark is set, of the dark-dry pair (nextDryL, nextDryR to darkAheadL,
        darkAheadR), pass for step. */
    template <typename Quality>
    void solveDarkDryFollowersBesideNextInputStages (float nextL, float nextR, float& aheadL, float& aheadR, bool nextDark,
                                                     float nextDryL, float nextDryR, float& darkAheadL, float& darkAheadR) noexcept
    {
        if constexpr (std::is_same_v<Quality, bbdq::HQ>)
        {
            StereoFollowerSolve::Lanes output (darkDryL.line.outputFollowers(), darkDryR.line.outputFollowers());
            DelayChain::StereoInputStages delayStages (delayL, delayR, nextL, nextR);
            static_assert (StereoFollowerSolve::passes<Quality>() == DelayChain::StereoInputStages::kSteps,
                           "one input step per output pass");

            if (nextDark)
            {
                DarkDryChain::StereoInputStages darkStages (darkDryL, darkDryR, nextDryL, nextDryR);

                for (int pass = 0; pass < DelayChain::StereoInputStages::kSteps; ++pass)
                {
                    output.pass();
                    delayStages.step();
                    darkStages.step();
                }

                darkStages.finish (darkAheadL, darkAheadR);
            }
            else
            {
                for (int pass = 0; pass < DelayChain::StereoInputStages::kSteps; ++pass)
                {
                    output.pass();
                    delayStages.step();
                }
            }

            output.store (darkDryL.line.outputFollowers(), darkDryR.line.outputFollowers());
            delayStages.finish (aheadL, aheadR);
        }
        else
        {
            StereoFollowerSolve::q34<Quality> (darkDryL.line.outputFollowers(), darkDryR.line.outputFollowers());
        }
    }

    /** runPairUpToOutputFollowers of the delay pair and of the dark-dry pair in one,
        phase by phase, from their input stages' outputs (xL, xR and dL, dR). Within a
        sample the two pairs do not depend on each other, so each solve of one pair
        stands next to the same solve of the other: the processor overlaps the two
        chains of dependent steps instead of waiting on one and then on the other.
        Each pair computes exactly what it computes alone. */
    template <typename Quality>
    void runBothPairsUpToOutputFollowers (float xL, float fbL, float xR, float fbR, float dL, float dR) noexcept
    {
        DelayChain::template compressAndKickStereo<Quality> (delayL, delayR, xL, fbL, xR, fbR);
        DarkDryChain::template compressAndKickStereo<Quality> (darkDryL, darkDryR, dL, 0.0f, dR, 0.0f);
        InputFollowerInjection::solveStereo (delayL.line.inputInjection, delayR.line.inputInjection,
                                             DelayChain::template lineInputSteps<Quality>());
        InputFollowerInjection::solveStereo (darkDryL.line.inputInjection, darkDryR.line.inputInjection,
                                             DarkDryChain::template lineInputSteps<Quality>());
        BBDLinePair::runClocks<Quality> (delayL.line, delayR.line);
        BBDLinePair::runClocks<Quality> (darkDryL.line, darkDryR.line);
    }

    /** The delay pair's input of a sample (l, r) at input gain g: left and right, or
        in ping-pong their sum into the left line and nothing into the right one. */
    float delayInput (float l, float r, float g, bool leftLine) const noexcept
    {
        if (pingPong)
            return leftLine ? circuitInput ((l + r) * g) : 0.0f;

        return circuitInput (leftLine ? l * g : r * g);
    }

    /** One line on its own: its follower solve takes its own injection for both lanes. */
    template <typename Quality, typename Chain>
    static void solveOutputFollowersAlone (Chain& chain) noexcept
    {
        auto& followers = chain.line.outputFollowers();
        StereoFollowerSolve::q34<Quality> (followers, followers);
    }

    template <typename Quality, typename Chain>
    static float wetFromPendingTap (Chain& chain, float newTap, float inverseGain) noexcept
    {
        const float previousTap = chain.pendingWetTap;
        chain.pendingWetTap = newTap;
        return chain.template wetOutput<Quality> (previousTap) * inverseGain;
    }

    template <typename Quality>
    void processStereoBlock (float* left, float* right, int count) noexcept
    {
        // The outputs of the pairs' input stages when they ran ahead, in the previous
        // sample (see solveOutputFollowersBesideNextInputStages).
        float aheadL = 0.0f, aheadR = 0.0f, darkAheadL = 0.0f, darkAheadR = 0.0f;
        bool haveAhead = false, haveDarkAhead = false;

        for (int i = 0; i < count; ++i)
        {
            float l = finiteOrSilence (left[i]);
            float r = finiteOrSilence (right[i]);

            ramp (msFocusCurrent, msFocusTarget, msFocusStep);
            rampGains();

            const float g = loopNormCurrent * repeatGainCurrent;
            const float inputGain = inputGainCurrent;
            const float v = 1.0f / inputGain;

            // The dark-dry mix ramps first: whether the dark-dry pair runs this sample
            // decides whether it runs alongside the delay pair.
            ramp (darkDryMixCurrent, darkDryMixTarget, darkDryStep);
            const bool runDarkDry = darkDryMixTarget != 0.0f || darkDryMixCurrent != 0.0f;

            float xL, xR;
            if (haveAhead)
            {
                xL = aheadL;
                xR = aheadR;
            }
            else
            {
                pairInputStage<Quality> (delayL, delayR, delayInput (l, r, inputGain, true),
                                         delayInput (l, r, inputGain, false), xL, xR);
            }

            float dL = 0.0f, dR = 0.0f;
            if (runDarkDry)
            {
                if (haveDarkAhead)
                {
                    dL = darkAheadL;
                    dR = darkAheadR;
                }
                else
                {
                    pairInputStage<Quality> (darkDryL, darkDryR, circuitInput (l * inputGain), circuitInput (r * inputGain), dL, dR);
                }
            }

            // In HQ the next sample's input stages run ahead, beside this sample's output
            // follower solves, with the input gain and the dark-dry mix ramped as the next
            // sample will ramp them.
            const bool next = std::is_same_v<Quality, bbdq::HQ> && i + 1 < count;
            float nextL = 0.0f, nextR = 0.0f, nextDryL = 0.0f, nextDryR = 0.0f;
            bool nextDarkDry = false;
            if (next)
            {
                float nextGain = inputGainCurrent;
                ramp (nextGain, inputGainTarget, rampStep);
                const float nl = finiteOrSilence (left[i + 1]);
                const float nr = finiteOrSilence (right[i + 1]);
                nextL = delayInput (nl, nr, nextGain, true);
                nextR = delayInput (nl, nr, nextGain, false);
                nextDryL = circuitInput (nl * nextGain);
                nextDryR = circuitInput (nr * nextGain);

                float nextMix = darkDryMixCurrent;
                ramp (nextMix, darkDryMixTarget, darkDryStep);
                nextDarkDry = runDarkDry && (darkDryMixTarget != 0.0f || nextMix != 0.0f);
            }

            BBDLinePair::advanceDelayGlides (delayL.line, delayR.line);

            if (runDarkDry)
                BBDLinePair::advanceDelayGlides (darkDryL.line, darkDryR.line);

            float darkL = 0.0f, darkR = 0.0f;
            double lineOutputL = 0.0, lineOutputR = 0.0;
            const bool delayAhead = delayL.line.outputCanRunAhead() && delayR.line.outputCanRunAhead();
            if (delayAhead)
            {
                runDelayPairWithOutputAhead<Quality> (xL, feedbackL, xR, feedbackR, next, nextL, nextR, aheadL, aheadR,
                                                      runDarkDry, dL, dR, lineOutputL, lineOutputR);
            }
            else
            {
                if (runDarkDry)
                    runBothPairsUpToOutputFollowers<Quality> (xL, feedbackL, xR, feedbackR, dL, dR);
                else
                    runPairUpToOutputFollowers<Quality> (delayL, delayR, xL, feedbackL, xR, feedbackR);

                solveOutputFollowersBesideNextInputStages<Quality> (delayL, delayR, next, nextL, nextR, aheadL, aheadR);
                finishDelayLines (false, lineOutputL, lineOutputR);
            }

            haveAhead = next;

            if (runDarkDry && delayAhead && next)
                solveDarkDryFollowersBesideNextInputStages<Quality> (nextL, nextR, aheadL, aheadR, nextDarkDry, nextDryL,
                                                                     nextDryR, darkAheadL, darkAheadR);
            else if (runDarkDry)
                solveOutputFollowersBesideNextInputStages<Quality> (darkDryL, darkDryR, nextDarkDry, nextDryL, nextDryR,
                                                                    darkAheadL, darkAheadR);
            haveDarkAhead = nextDarkDry;

            Taps tapsL, tapsR;
            DelayChain::template tapsForLineOutputsStereo<Quality> (delayL, delayR, lineOutputL, lineOutputR, tapsL, tapsR);

            if (runDarkDry)
            {
                darkL = darkDryL.template finishDarkDry<Quality>();
                darkR = darkDryR.template finishDarkDry<Quality>();
            }

            if (pingPong)
            {
                feedbackL = g * tapsR.feedback;
                feedbackR = g * tapsL.feedback;
            }
            else
            {
                const float t = (1.0f - (msFocusCurrent > 0.0f ? msFocusCurrent : 0.0f)) * 0.15f;
                feedbackL = g * ((1.0f - t) * tapsL.feedback + t * tapsR.feedback);
                feedbackR = g * (t * tapsL.feedback + (1.0f - t) * tapsR.feedback);
            }

            float wetL = wetFromPendingTap<Quality> (delayL, tapsL.wet, v);
            float wetR = wetFromPendingTap<Quality> (delayR, tapsR.wet, v);

            const float m = msFocusCurrent;
            if (m != 0.0f)
            {
                constexpr float invSqrt2 = 0.70710677f;
                const float mid = (wetL + wetR) * invSqrt2;
                const float side = (wetL - wetR) * invSqrt2;
                const float focusedMid = (1.0f - (m > 0.0f ? m : 0.0f)) * mid;
                const float focusedSide = (1.0f + (m < 0.0f ? m : 0.0f)) * side;
                wetL = (focusedMid + focusedSide) * invSqrt2;
                wetR = (focusedMid - focusedSide) * invSqrt2;
            }

            if (runDarkDry)
            {
                const float d = darkDryMixCurrent;
                if (d != 0.0f)
                {
                    l = l * (1.0f - d) + d * (darkL * v);
                    r = r * (1.0f - d) + d * (darkR * v);
                }
            }

            left[i] = l * dryMixCurrent + wetL * eLevelCurrent;
            right[i] = r * dryMixCurrent + wetR * eLevelCurrent;
        }
    }

    template <typename Quality>
    void processMonoBlock (float* samples, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            float s = finiteOrSilence (samples[i]);

            rampGains();
            const float inputGain = inputGainCurrent;
            const float v = 1.0f / inputGain;

            runUpToOutputFollowers<Quality> (delayL, circuitInput (s * inputGain), feedbackL);
            solveOutputFollowersAlone<Quality> (delayL);
            const Taps taps = delayL.template finishTaps<Quality>();
            feedbackL = (loopNormCurrent * repeatGainCurrent) * taps.feedback;

            const float wet = wetFromPendingTap<Quality> (delayL, taps.wet, 1.0f);

            ramp (darkDryMixCurrent, darkDryMixTarget, darkDryStep);
            ramp (msFocusCurrent, msFocusTarget, msFocusStep);

            if (darkDryMixTarget != 0.0f || darkDryMixCurrent != 0.0f)
            {
                const float dark = darkDryL.template darkDryStep<Quality> (circuitInput (s * inputGain));
                const float d = darkDryMixCurrent;
                if (d != 0.0f)
                    s = s * (1.0f - d) + d * (dark * v);
            }

            samples[i] = s * dryMixCurrent + (wet * v) * eLevelCurrent;
        }
    }
};
