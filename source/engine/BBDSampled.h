#pragma once

#include "BBDBucketNoise.h"
#include "BBDBucketRing.h"
#include "BBDChipLoss.h"
#include "BBDInputC15.h"
#include "BBDOutputNetworkSet.h"
#include "BbdRout.h"
#include "ClockHalf.h"
#include "ComplexArithmetic.h"
#include "CouplingRC.h"
#include "FastMath.h"
#include "InputFilterCT.h"
#include "InputFollowerInjection.h"
#include "ModalExp.h"
#include "QualityVariants.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <type_traits>

class BBDLinePair;

/**
    The bucket-brigade line of one channel, clocked at its own rate.

    The clock follows the delay: 2048 ticks per delay in the middle range and a fixed
    rate at both ends (102400 Hz for short delays, 6830 Hz for long ones), where the
    line uses only part of its stages or stretches its delay in ticks. Audio enters
    once per sample as an impulse into the continuous-time input network; inside each
    sample runClocks executes every tick that falls into it, in time order: the input
    network's voltage at the tick instant (input filter plus its follower's injected
    current), in HQ the bucket input's coupling, saturation, the per-clock loss, the
    bucket ring, interpolated read-out, saturation, line gain and bucket noise, and
    hands the value to the running output network as its new held input. At the end
    of the sample it prepares the output followers' solve.

    The line also chooses its output network from the tone and, for BRIGHT, from the
    clock rate (applyTone).

    Ring is BBDBucketRing or BBDNoBucketDelay, Noise is BBDBucketNoise or BBDNoNoise,
    Input is BBDInputC15. The ring and noise fields (ring, writeIndex, noiseSeed,
    noiseState, …) are members of the line through its bases.

    What the clock plan and the tone write is held by each unit as one value, its
    plan (the line's own, the input filter's, its follower's, the output networks',
    the noise's scale and the coupling's companion), and the run states apart from
    it, so that a line planning exactly as another can take its plan whole
    (BBDLinePair, which steps the two lines of a stereo pair side by side).
*/
template <typename Ring, typename Noise, typename Input>
class BBDSampledT : public Ring, public Noise
{
public:
    using Complex = std::complex<double>;

    /** Ticks per delay in the middle range: the chip's stage count. */
    static constexpr double kStages = 2048.0;

    /** The fastest clock (Hz). */
    static constexpr double kFastestClockHz = 102400.0;

    /** The slowest clock (Hz). */
    static constexpr double kSlowestClockHz = 6830.0;

    /** The shortest and longest delays the line plans (s). */
    static constexpr double kShortestDelay = 0.001;
    static constexpr double kLongestDelay = (double) 1.6f;

    /** Saturation drive of the bucket input and output at full stage use. */
    static constexpr float kDrive = 0.665f;

    /** The ticks at and above which all stages count as in use. */
    static constexpr double kFullStageTicks = 2047.997952;

    /** The longest stretch, in scaled time, over which the follower currents are held
        (s): the BRIGHT tone's largest time scale at 22.05 kHz. Beyond about 118 µs the
        held-current solve of the output followers turns unstable (the input follower's
        beyond about 240 µs), so at lower host rates the time scale is limited to it. */
    static constexpr double kLongestScaledSample = 2.6 / 22050.0;

    //==============================================================================
    /** The terms that the line's clock plan and tone write into the line itself. Held
        as one value, so that a line planning exactly as another takes them whole. */
    struct Plan
    {
        /** The delay in clock ticks. */
        double delayTicks = 2048.0;

        /** Current clock rate (Hz); 0 makes the next applyPlan recompute everything. */
        double clockHz = 0.0;

        /** 1/clockHz (s). */
        double clockPeriod = 1.0 / kFastestClockHz;

        /** Time scale last applied to the input filter, its injection and the running network. */
        double timeScale = 1.0;

        /** Fraction of the stages in use, 0.05 … 1. */
        double stageFraction = 1.0;

        /** Loss filter coefficient. */
        float lossAlpha = 1.0f;

        /** Gain applied to every bucket output (linear). */
        float lineGain = 1.0f;

        /** Saturation drive of the bucket input. */
        float inputDrive = kDrive;

        /** Saturation drive of the bucket output. */
        float outputDrive = kDrive;
    };

    //==============================================================================
    /** The input network, from the line input to the bucket input, in continuous time. */
    InputFilterCT inputFilter;

    /** The input follower's non-linearity, injected into the same network. */
    InputFollowerInjection inputInjection;

    /** The bucket input's coupling capacitor; HQ only, stepped once per tick. */
    CouplingRC lineCoupling = makeLineCoupling();

    /** The output networks and the running one. */
    BBDOutputNetworkSet networks;

    /** The tone 0 … 3 applyTone works with. */
    int toneIndex = 1;

    /** What the clock plan and the tone last wrote into the line. */
    Plan plan;

    /** The read delay (ticks) at the start of the current sample. */
    double ticksAtSampleStart = 2048.0;

    /** Change of the read delay within the sample (ticks per second). */
    double ticksSlope = 0.0;

    /** State of the per-clock loss filter. */
    float lossState = 0.0f;

    /** Host sample rate (Hz). */
    double sampleRate = 48000.0;

    /** 1/sampleRate (s). */
    double samplePeriod = 1.0 / 48000.0;

    /** From the start of the next sample to the next tick (s). */
    double timeToNextTick = 0.0;

    /** From the instant the running network's state refers to, to the next tick (s). */
    double holdTime = 0.0;

    /** The most ticks one sample executes; a further tick waits for the next sample. */
    int maxTicksPerSample = 4;

    /** The largest time scale the host rate allows (see kLongestScaledSample); no
        limit from 22.05 kHz up. */
    double maxTimeScale = 2.6;

    /** The delay the glide moves towards (s). */
    double targetDelaySeconds = 0.02;

    /** The current, glided delay (s). */
    double delaySeconds = 0.0;

    /** One-pole glide coefficient per sample. */
    double glideCoeff = 1.0;

    /** The next sample jumps the delay to its target. */
    bool snapPending = true;

    //==============================================================================
    /** The most ticks a sample at rate fs may execute. */
    static int tickLimitFor (double sampleRate) noexcept
    {
        return (int) std::trunc (std::min (kFastestClockHz / sampleRate, 1e6)) + 2;
    }

    /** Designs the line for sample rate fs and leaves it reset on network 1, tone 1,
        time scale 1; allocates the ring and the exponential tables. A rate that is
        not positive and finite leaves the line exactly as it was (returns false). */
    bool prepare (double newSampleRate)
    {
        if (! (newSampleRate > 0.0 && std::isfinite (newSampleRate)))
            return false;

        // Without a designed filter the injection must still be silent and finite.
        if (inputFilter.prepare (newSampleRate))
            inputInjection.prepare (newSampleRate);
        else
            inputInjection.prepareFallback (newSampleRate);

        networks.prepare (newSampleRate, 1.0 / newSampleRate + 1.0 / kSlowestClockHz);
        startAtRate (newSampleRate);
        return true;
    }

    /** The same preparation, with the designs of the input network and the output
        networks copied from `designed`, a line of any kind prepared at the same rate
        that has not run since: the copies are what the line's own design would give,
        and they share its exponential tables. */
    template <typename DesignedLine>
    bool prepare (double newSampleRate, const DesignedLine& designed)
    {
        if (! (newSampleRate > 0.0 && std::isfinite (newSampleRate)))
            return false;

        inputFilter = designed.inputFilter;
        inputInjection = designed.inputInjection;
        networks = designed.networks;
        startAtRate (newSampleRate);
        return true;
    }

    /** Returns the line to silence with the clock plan invalid: ring, noise
        generator, loss state, input network, output networks, followers and coupling
        cleared; the next sample ticks at its start and snaps the delay. Delay
        values, the active network, the tone and every designed value stay. */
    void reset() noexcept
    {
        Ring::clearRing();
        Noise::resetNoise();
        lossState = 0.0f;

        inputFilter.tickReal = 0.0;
        inputFilter.tickPair = {};
        inputFilter.startReal = 0.0;
        inputFilter.startPair = {};

        networks.reset();

        auto& injection = inputInjection;
        injection.startReal = 0.0;
        injection.freeReal = 0.0;
        injection.startPair = {};
        injection.freePair = {};
        injection.tickTargetReal = 0.0;
        injection.tickReal = 0.0;
        injection.tickTargetPair = {};
        injection.tickPair = {};
        injection.injectionCurrent = 0.0;
        injection.predictedVbe = 0.0;
        injection.inputPathReal = 0.0;
        injection.inputPathPair = {};

        lineCoupling.reset();

        plan.clockHz = 0.0;
        timeToNextTick = 0.0;
        holdTime = 0.0;
        snapPending = true;
    }

    //==============================================================================
    /** The sample's delay glide (first step of the chain's stage entry): snaps to the
        target after a reset, otherwise glides towards it and lands on it within a
        hundredth of a sample; re-plans the clock when the delay moved and sets the
        read delay's ramp across the sample. */
    void advanceDelayGlide() noexcept
    {
        advanceDelayGlide (nullptr);
    }

    /** True when this line and other hold the same delay, glide, clock plan, tone and
        designs, so that their next glide step plans exactly alike. */
    bool glidesAlikeWith (const BBDSampledT& other) const noexcept
    {
        return snapPending == other.snapPending && delaySeconds == other.delaySeconds
               && targetDelaySeconds == other.targetDelaySeconds && glideCoeff == other.glideCoeff
               && sampleRate == other.sampleRate && plan.delayTicks == other.plan.delayTicks && plan.clockHz == other.plan.clockHz
               && plan.timeScale == other.plan.timeScale && plan.stageFraction == other.plan.stageFraction && toneIndex == other.toneIndex
               && networks.activeIndex == other.networks.activeIndex
               && networks.plan.clockPeriodKnown == other.networks.plan.clockPeriodKnown
               && sameTable (inputFilter.realTable, other.inputFilter.realTable)
               && sameTable (inputInjection.realTable, other.inputInjection.realTable)
               && sameTable (networks.activeFilter().realTable, other.networks.activeFilter().realTable);
    }

    /** The glide step, taking the clock plan from `planned` (a line that glided alike
        and has just planned) when it is not null. */
    void advanceDelayGlide (const BBDSampledT* planned) noexcept
    {
        ticksAtSampleStart = plan.delayTicks;

        if (snapPending)
        {
            delaySeconds = targetDelaySeconds;
            planOrTake (planned);
            ticksAtSampleStart = plan.delayTicks;
            snapPending = false;
        }
        else if (targetDelaySeconds != delaySeconds)
        {
            // A delay that is not a number would never glide back: restart from the target.
            if (! std::isfinite (delaySeconds))
                delaySeconds = targetDelaySeconds;

            delaySeconds += (targetDelaySeconds - delaySeconds) * glideCoeff;

            if (std::abs (targetDelaySeconds - delaySeconds) * sampleRate < 0.009999999776482582)
                delaySeconds = targetDelaySeconds;

            planOrTake (planned);
        }

        ticksSlope = (plan.delayTicks - ticksAtSampleStart) * sampleRate;
    }

    /** Enters one input sample u (the compressor output) into the input network as an
        impulse of area u·T at the sample start, and predicts the input follower's
        base-emitter voltage at the sample end before its current is solved. */
    void kickInput (double u) noexcept
    {
        using complexarithmetic::product;
        using complexarithmetic::realOfProduct;

        auto& filter = inputFilter;
        filter.startReal += filter.plan.sampleKickReal * u;
        filter.startPair += filter.plan.sampleKickPair * u;

        auto& injection = inputInjection;
        const auto& state = injection.plan.state;
        injection.inputPathReal = injection.inputPathReal * injection.plan.inputPathStepReal + u * injection.plan.inputPathGainReal;
        injection.inputPathPair = product (injection.inputPathPair, injection.plan.inputPathStepPair) + u * injection.plan.inputPathGainPair;
        injection.freeReal = state.realExp * injection.startReal;
        injection.freePair = product (state.pairExp[0], injection.startPair);
        injection.predictedVbe = injection.inputPathOutReal * injection.inputPathReal
                                 + 2.0 * realOfProduct (injection.inputPathOutPair, injection.inputPathPair)
                                 + state.realOut[0] * injection.freeReal
                                 + 2.0 * realOfProduct (state.pairOut[0][0], injection.freePair);
    }

    //==============================================================================
    /** Plans the clock from delaySeconds: the clock rate, the delay in ticks, the
        fraction of stages in use and what follows from them (clock-period
        exponentials, coupling step, noise level, BRIGHT network, loss, gain, drives).
        Only delayTicks changes when neither the clock nor the stage fraction does.
        A delay that is not a number leaves the plan as it was; others are limited to
        the range the ring holds. */
    void applyPlan() noexcept
    {
        if (std::isnan (delaySeconds))
            return;

        const double delay = std::min (std::max (delaySeconds, kShortestDelay), kLongestDelay);
        const double c = kStages / delay;
        double clock = c;

        if (c > kFastestClockHz)
        {
            clock = kFastestClockHz;
            plan.delayTicks = delay * kFastestClockHz;
        }
        else if (c < kSlowestClockHz)
        {
            clock = kSlowestClockHz;
            plan.delayTicks = delay * kSlowestClockHz;
        }
        else
        {
            plan.delayTicks = kStages;
        }

        const double d = plan.delayTicks >= kFullStageTicks ? 1.0 : std::max (0.05, plan.delayTicks * 0.00048828125);
        const bool clockChanged = clock != plan.clockHz;

        if (clockChanged)
            planClock (clock);

        if (! clockChanged && d == plan.stageFraction)
            return;

        if (d != plan.stageFraction)
            Noise::setNoiseStageFraction (d);

        plan.stageFraction = d;
        planLossAndGain();
    }

    /** Selects the tone's output network (for BRIGHT the step of the clock rate) and
        time scale. force re-applies the time scale to the running network even when
        the network stays. */
    void applyTone (bool force) noexcept
    {
        const int t = std::min (std::max (toneIndex, 0), 3);
        const int network = BbdRout::kCapScaled[t] ? BbdRout::kBrightStepNetwork[BBDOutputNetworkSet::brightStep (plan.clockHz)]
                                                   : BbdRout::kNetworkOf[t];

        const bool changed = networks.moveTo (network);

        // The new network's state refers to the present instant, the next sample's start.
        if (changed)
            holdTime = timeToNextTick;

        const double scale = toneTimeScale();

        if (force || changed)
            networks.setTimeScale (scale);

        if (scale != plan.timeScale)
        {
            plan.timeScale = scale;
            scaleInputNetwork (scale);

            if (! force && ! changed)
                networks.setTimeScale (scale);
        }
    }

    //==============================================================================
    /** Advances the line over one audio sample: every tick due in it, then the
        preparation of the output followers' solve for the sample end. The chain has
        kicked the input, glided the delay and solved the input follower's current
        before; afterwards it solves the output followers (StereoFollowerSolve::q34)
        and calls finishPeriod on the running network's injection.

        With half set to input or output it runs that half only (see ClockHalf); the
        output half must come first, only when outputCanRunAhead, and leaves
        prepareOutputFollowers to the caller. */
    template <typename Quality, ClockHalf half = ClockHalf::both>
    void runClocks() noexcept
    {
        constexpr bool runsInput = half != ClockHalf::output;
        constexpr bool runsOutput = half != ClockHalf::input;
        const double period = samplePeriod;
        const double firstTick = timeToNextTick;

        if (firstTick > period)
        {
            passSampleWithoutTick<half> (firstTick);
        }
        else
        {
            double tau = firstTick;

            if constexpr (runsInput)
                beginInputTicks (firstTickLookups (tau));

            double next = 0.0;

            for (int n = 1;; ++n)
            {
                tick<Quality, half> (n, tau);
                next = tau + plan.clockPeriod;

                if (next > period)
                    break;

                if (n >= maxTicksPerSample)
                {
                    // The tick that does not fit runs at the start of the next sample.
                    if constexpr (runsOutput)
                        holdTime = period - tau;

                    next = period;
                    break;
                }

                if constexpr (runsInput)
                    stepInputTicks();

                tau = next;
            }

            if constexpr (runsOutput)
                networks.activeFilter().setHoldTime (period - tau);

            if constexpr (runsInput)
                timeToNextTick = next - period;
        }

        if constexpr (runsInput)
            endInputSample();

        if constexpr (half == ClockHalf::both)
            prepareOutputFollowers();
    }

    /** True when this line's next sample ticks at the same instants as other's, with
        the same time scales and exponential tables, so that both take the same table
        lookups and the same designs (so also the same coefficients). Left and right
        lines agree whenever they were prepared, reset and driven alike; mono
        processing, which runs one of them alone, breaks it. */
    ORVEX_ALWAYS_INLINE bool clockScheduleMatches (const BBDSampledT& other) const noexcept
    {
        const auto& filter = networks.activeFilter();
        const auto& otherFilter = other.networks.activeFilter();

        return timeToNextTick == other.timeToNextTick && samplePeriod == other.samplePeriod
               && plan.clockPeriod == other.plan.clockPeriod && maxTicksPerSample == other.maxTicksPerSample
               && inputFilter.plan.timeScale == other.inputFilter.plan.timeScale
               && sameTable (inputFilter.realTable, other.inputFilter.realTable)
               && sameTable (inputFilter.pairTable, other.inputFilter.pairTable)
               && inputInjection.plan.state.timeScale == other.inputInjection.plan.state.timeScale
               && sameTable (inputInjection.realTable, other.inputInjection.realTable)
               && sameTable (inputInjection.pairTable, other.inputInjection.pairTable)
               && filter.plan.timeScale == otherFilter.plan.timeScale
               && sameTable (filter.realTable, otherFilter.realTable)
               && sameTable (filter.pairTables[0], otherFilter.pairTables[0])
               && sameTable (filter.pairTables[1], otherFilter.pairTables[1]);
    }

    /** True when, after this sample's glide, every read-out of the sample's ticks
        stays clear of the buckets those ticks write (and of those the ring reuses),
        so that the output half of runClocks may run before the input half with the
        same results. Holds from the shortest delay (about 100 ticks) up at every
        usual host rate; never for a line without a bucket delay. */
    bool outputCanRunAhead() const noexcept
    {
        if constexpr (Ring::kDelays)
        {
            // The read delay moves from ticksAtSampleStart to delayTicks across the sample.
            const double nearest = std::min (ticksAtSampleStart, plan.delayTicks);
            const double farthest = std::max (ticksAtSampleStart, plan.delayTicks);
            const double ticks = (double) maxTicksPerSample;

            return nearest >= ticks + 4.0 && farthest + ticks + 4.0 <= (double) Ring::ringSize;
        }
        else
        {
            return false;
        }
    }

    /** Prepares the output followers' solve for the end of the sample from the running
        network: the last step of runClocks, which its output half leaves to the caller. */
    void prepareOutputFollowers() noexcept
    {
        networks.activeInjection().preparePeriod (networks.activeFilter().heldFollowerOutputs());
    }

    /** The running network's follower injection: the operand of the output follower
        solve, whose finishPeriod gives the line's output sample. */
    OutputFollowerInjection& outputFollowers() noexcept
    {
        return networks.activeInjection();
    }

private:
    // A stereo pair steps the pieces of a sample's clocking of both its lines side by side.
    friend class BBDLinePair;

    /** The decay of the input network and of its follower's injection from the
        sample's start to its first tick, tau. */
    struct FirstTickLookups
    {
        double inputReal;
        Complex inputPair;
        double injectionReal;
        Complex injectionPair;
    };

    FirstTickLookups firstTickLookups (double tau) const noexcept
    {
        const double xf = inputFilter.plan.timeScale * tau;
        const double xi = inputInjection.plan.state.timeScale * tau;
        return { inputFilter.realTable.expm1 (xf), inputFilter.pairTable.expm1 (xf),
                 inputInjection.realTable.expm1 (xi), inputInjection.pairTable.expm1 (xi) };
    }

    /** The input network's and its follower's values at the sample's first tick, and
        the targets the follower's current drives its modes towards. */
    void beginInputTicks (const FirstTickLookups& first) noexcept
    {
        using complexarithmetic::product;
        using complexarithmetic::quotient;

        auto& input = inputFilter;
        auto& injection = inputInjection;
        const auto& state = injection.plan.state;
        const double v = injection.injectionCurrent;

        input.tickReal = input.startReal + input.startReal * first.inputReal;
        input.tickPair = input.startPair + product (input.startPair, first.inputPair);

        injection.tickTargetReal = -state.realIn[0] * v / state.realPole;
        injection.tickTargetPair = quotient (-(state.pairIn[0][0] * v), state.pairPoles[0]);
        injection.tickReal = injection.startReal + (injection.startReal - injection.tickTargetReal) * first.injectionReal;
        injection.tickPair = injection.startPair + product (injection.startPair - injection.tickTargetPair, first.injectionPair);
    }

    /** The n-th tick of the sample, at tau, or the half of it that `half` names. */
    template <typename Quality, ClockHalf half>
    ORVEX_ALWAYS_INLINE void tick (int n, double tau) noexcept
    {
        using complexarithmetic::realOfProduct;

        constexpr bool runsInput = half != ClockHalf::output;
        constexpr bool runsOutput = half != ClockHalf::input;
        auto& filter = networks.activeFilter();

        if constexpr (runsOutput)
        {
            if (holdTime != plan.clockPeriod)
                filter.advance (holdTime);
            else
                filter.stepClockPeriod();
        }

        const double readDelay = ticksAtSampleStart + ticksSlope * tau;
        float y = 0.0f;

        if constexpr (runsInput)
        {
            const auto& input = inputFilter;
            const auto& injection = inputInjection;
            const auto& state = injection.plan.state;

            double u = input.tickReal + 2.0 * input.tickPair.real()
                       + 2.0 * realOfProduct (state.pairOut[0][1], injection.tickPair)
                       + state.realOut[1] * injection.tickReal + state.direct[1][0] * injection.injectionCurrent;

            if constexpr (std::is_same<Quality, bbdq::HQ>::value)
                u = lineCoupling.process (u);

            const float s = saturate<Quality> (plan.inputDrive * (float) u) / plan.inputDrive;
            lossState = lossState + plan.lossAlpha * (s - lossState);

            if constexpr (runsOutput)
                y = Ring::writeAndRead (lossState, readDelay);
            else
                Ring::write (lossState);
        }
        else
        {
            // Read before this sample's ticks write: the bucket the n-th of them reads
            // (see outputCanRunAhead).
            y = Ring::readAhead (n, readDelay);
        }

        if constexpr (runsOutput)
        {
            const float b = plan.lineGain * (saturate<Quality> (plan.outputDrive * y) / plan.outputDrive) + Noise::nextNoise();
            filter.holdInput ((double) b);
            holdTime = plan.clockPeriod;
        }
    }

    /** Moves the input network's tick values on by one clock period. */
    void stepInputTicks() noexcept
    {
        using complexarithmetic::product;

        auto& input = inputFilter;
        auto& injection = inputInjection;
        input.tickReal *= input.plan.clockStepReal;
        input.tickPair = product (input.tickPair, input.plan.clockStepPair);
        injection.tickReal += (injection.tickReal - injection.tickTargetReal) * injection.plan.clockExpm1Real;
        injection.tickPair += product (injection.tickPair - injection.tickTargetPair, injection.plan.clockExpm1Pair);
    }

    /** The input network's and its follower's states at the start of the next sample. */
    void endInputSample() noexcept
    {
        using complexarithmetic::product;

        auto& input = inputFilter;
        auto& injection = inputInjection;
        const auto& state = injection.plan.state;
        const double v = injection.injectionCurrent;

        input.startReal *= input.plan.sampleStepReal;
        input.startPair = product (input.startPair, input.plan.sampleStepPair);
        injection.startReal = injection.freeReal + state.realIn[0] * v * state.realStepGain;
        injection.startPair = injection.freePair + product (state.pairIn[0][0] * v, state.pairStepGain[0]);
    }

    /** A sample in which no tick falls (the next one is firstTick away): the running
        network's projection lengthens, the next tick comes a sample closer. */
    template <ClockHalf half>
    void passSampleWithoutTick (double firstTick) noexcept
    {
        if constexpr (half != ClockHalf::input)
            networks.activeFilter().extendHoldBySample();

        if constexpr (half != ClockHalf::output)
            timeToNextTick = firstTick - samplePeriod;
    }

    /** The part of a preparation that follows the designs: the rate, the tick limit,
        the ring, the glide, the start on network 1, tone 1 and time scale 1, and a reset. */
    void startAtRate (double newSampleRate)
    {
        sampleRate = newSampleRate;
        samplePeriod = 1.0 / newSampleRate;
        maxTicksPerSample = tickLimitFor (newSampleRate);
        maxTimeScale = newSampleRate >= 22050.0 ? 2.6 : kLongestScaledSample * newSampleRate;
        Ring::prepareRing();
        glideCoeff = 1.0 - std::exp (-1.0 / ((double) 0.03f * newSampleRate));

        toneIndex = 1;
        plan.timeScale = 1.0;

        lineCoupling.setComponents (Input::kSeriesOhms, Input::kLoadOhms, Input::kCapFarads);
        reset();
    }

    static CouplingRC makeLineCoupling() noexcept
    {
        CouplingRC coupling;
        coupling.companion.step = 1.0 / kFastestClockHz;
        coupling.setComponents (Input::kSeriesOhms, Input::kLoadOhms, Input::kCapFarads);
        return coupling;
    }

    template <typename Value>
    static bool sameTable (const PoleExpTable<Value>& a, const PoleExpTable<Value>& b) noexcept
    {
        // Copies of one prepared table share its entries (the lines of an engine copy
        // one design); tables prepared apart count as different, which only costs the
        // sharing of their lookups. A table's runs of entries lie in one block, so its
        // first run tells.
        return a.fineExpm1.begin() == b.fineExpm1.begin();
    }

    template <typename Quality>
    static float saturate (float x) noexcept
    {
        if constexpr (std::is_same<Quality, bbdq::HQ>::value)
            return std::tanh (x);
        else
            return padeTanh (x);
    }

    void planOrTake (const BBDSampledT* planned) noexcept
    {
        if (planned != nullptr)
            takePlan (*planned);
        else
            applyPlan();
    }

    /** Takes everything applyPlan writes, other than a network switch, from a line
        that planned the same delay from the same state: each unit's plan whole (the
        line's own terms, the noise scale, the input network, its follower, the
        running output network with its followers, and the coupling step). Run
        states stay the line's own. */
    void takePlan (const BBDSampledT& planned) noexcept
    {
        plan = planned.plan;
        Noise::takeNoiseScale (planned);
        inputFilter.plan = planned.inputFilter.plan;
        inputInjection.plan = planned.inputInjection.plan;
        networks.takePlan (planned.networks);
        lineCoupling.companion = planned.lineCoupling.companion;
    }

    /** The time scale of the tone at the current clock: BRIGHT's clock/6830 within
        [1.2, 2.6] once a clock is planned, 1 for the other tones; below 22.05 kHz at most
        maxTimeScale. */
    double toneTimeScale() const noexcept
    {
        const int t = std::min (std::max (toneIndex, 0), 3);

        double scale = 1.0;

        if (BbdRout::kCapScaled[t] && plan.clockHz > 0.0)
            scale = std::min (std::max (plan.clockHz / kSlowestClockHz, 1.2), 2.6);

        // Below 22.05 kHz a sample is too long for the followers' held currents at
        // this scale: the circuit runs as slow as the solve stays stable (every tone
        // at 8 kHz, BRIGHT at its higher clocks up to 22.05 kHz).
        return std::min (scale, maxTimeScale);
    }

    /** The clock-dependent part of the plan, for a new clock rate. */
    void planClock (double clock) noexcept
    {
        plan.clockHz = clock;
        plan.clockPeriod = 1.0 / clock;
        const double period = plan.clockPeriod;

        // When the new clock moves the time scale (BRIGHT gliding), applyTone below
        // recomputes every per-period exponential for the new scale; they are formed
        // here only when the scale stays.
        const bool scaleStays = toneTimeScale() == plan.timeScale;

        auto& filter = inputFilter;
        filter.plan.clockPeriod = period;

        if (scaleStays)
        {
            const double xf = filter.plan.timeScale * period;
            filter.plan.clockStepReal = std::exp (filter.realPole * xf);
            filter.plan.clockStepPair = modalexp::exp (filter.pairPole, xf);
        }

        auto& injection = inputInjection;
        injection.plan.state.clockPeriod = period;

        if (scaleStays)
        {
            const double xi = injection.plan.state.timeScale * period;
            injection.plan.clockExpm1Real = std::expm1 (injection.plan.state.realPole * xi);
            injection.plan.clockExpm1Pair = modalexp::expm1 (injection.plan.state.pairPoles[0], xi);
        }

        networks.setClockPeriod (period, scaleStays);
        lineCoupling.setStep (period);
        Noise::setNoiseClock (clock);
        applyTone (false);
    }

    /** Loss filter, line gain and drives from the clock rate and stage fraction. */
    void planLossAndGain() noexcept
    {
        constexpr double twoPi = 6.283185307179586;
        const double f = plan.clockHz;
        double gainDb = 0.88, cutoff = 0.179;

        if (f <= 10000.0)
        {
        }
        else if (f <= 40000.0)
        {
            gainDb = 0.88 - 0.11 * std::log (f / 10000.0) / std::log (4.0);
        }
        else if (f < 100000.0)
        {
            const double logRatio = std::log (f / 40000.0);
            gainDb = 0.77 - 0.34 * logRatio / std::log (2.5);
            cutoff = 0.179 - 0.016 * logRatio / std::log (2.5);
        }
        else
        {
            gainDb = 0.43;
            cutoff = 0.163;
        }

        plan.lossAlpha = (float) (1.0 - std::exp (-twoPi * cutoff));
        plan.lineGain = (float) std::pow (10.0, gainDb / 20.0);

        const double d = plan.stageFraction;

        if (d < 1.0)
        {
            const double u = d <= 0.05 ? 0.0 : 20.0 * std::log (d / 0.05) / std::log (20.0);
            const int i = std::min ((int) std::trunc (u), 19);
            const double w = u - (double) i;
            plan.lossAlpha = (float) ((1.0 - w) * (double) BBDChipLoss::kShortAlpha[i] + w * (double) BBDChipLoss::kShortAlpha[i + 1]);
        }

        plan.inputDrive = (float) std::sqrt (d) * kDrive;
        plan.outputDrive = plan.inputDrive;
    }

    /** The input filter's and its injection's terms for time scale k. */
    void scaleInputNetwork (double k) noexcept
    {
        auto& filter = inputFilter;
        filter.plan.timeScale = k;

        const double h = filter.samplePeriod * k;
        const double u = filter.plan.clockPeriod * k;
        filter.plan.sampleKickReal = h * filter.realRes;
        filter.plan.sampleKickPair = h * filter.pairRes;
        filter.plan.sampleStepReal = std::exp (filter.realPole * h);
        filter.plan.sampleStepPair = modalexp::exp (filter.pairPole, h);
        filter.plan.clockStepReal = std::exp (filter.realPole * u);
        filter.plan.clockStepPair = modalexp::exp (filter.pairPole, u);

        inputInjection.setTimeScale (k);
    }
};
