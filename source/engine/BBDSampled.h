#pragma once

#include "BBDBucketNoise.h"
#include "BBDBucketRing.h"
#include "BBDChipLoss.h"
#include "BBDOutputNetworkSet.h"
#include "BbdRout.h"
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

/** The bucket input of the line: coupling capacitor C15 into the chip's input load. */
struct BBDInputC15
{
    /** Series resistance in front of the capacitor (Ω). */
    static constexpr double kSeriesOhms = 0.0;

    /** The bucket input's load behind the capacitor (Ω). */
    static constexpr double kLoadOhms = 100209.19853003725;

    /** The coupling capacitor (F). */
    static constexpr double kCapFarads = 1e-6;
};

/** Which part of a sample's clocking BBDSampledT::runClocks executes: all of it, tick
    by tick; the input half (the input network at each tick, coupling, saturation,
    loss, ring writes); or the output half (ring reads, saturation, gain, noise, the
    output network and the preparation of its followers' solve). Within a sample the
    output half does not depend on the input half while the reads stay clear of the
    sample's writes, so the engine can run it first, beside the input side's work. */
enum class ClockHalf
{
    both,
    input,
    output
};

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

    /** Time scale last applied to the input filter, its injection and the running network. */
    double timeScale = 1.0;

    /** The delay in clock ticks. */
    double delayTicks = 2048.0;

    /** The read delay (ticks) at the start of the current sample. */
    double ticksAtSampleStart = 2048.0;

    /** Change of the read delay within the sample (ticks per second). */
    double ticksSlope = 0.0;

    /** State of the per-clock loss filter. */
    float lossState = 0.0f;

    /** Loss filter coefficient. */
    float lossAlpha = 1.0f;

    /** Gain applied to every bucket output (linear). */
    float lineGain = 1.0f;

    /** Fraction of the stages in use, 0.05 … 1. */
    double stageFraction = 1.0;

    /** Saturation drive of the bucket input. */
    float inputDrive = kDrive;

    /** Saturation drive of the bucket output. */
    float outputDrive = kDrive;

    /** Host sample rate (Hz). */
    double sampleRate = 48000.0;

    /** 1/sampleRate (s). */
    double samplePeriod = 1.0 / 48000.0;

    /** Current clock rate (Hz); 0 makes the next applyPlan recompute everything. */
    double clockHz = 0.0;

    /** 1/clockHz (s). */
    double clockPeriod = 1.0 / kFastestClockHz;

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

        clockHz = 0.0;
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

    /** advanceDelayGlide of the left and the right line. Two lines that glide alike
        (glidesAlikeWith) plan the same clock, so the right one takes the left one's
        plan instead of forming it again, unless the left one switched its output
        network, which the right one then does with its own circuit state. */
    static void advanceDelayGlidesInLockstep (BBDSampledT& left, BBDSampledT& right) noexcept
    {
        // A steady left line plans nothing, so there is nothing to share.
        if (! left.snapPending && left.targetDelaySeconds == left.delaySeconds)
        {
            left.advanceDelayGlide();
            right.advanceDelayGlide();
            return;
        }

        const bool alike = left.glidesAlikeWith (right);
        const int network = left.networks.activeIndex;
        left.advanceDelayGlide();
        right.advanceDelayGlide (alike && left.networks.activeIndex == network ? &left : nullptr);
    }

    /** True when this line and other hold the same delay, glide, clock plan, tone and
        designs, so that their next glide step plans exactly alike. */
    bool glidesAlikeWith (const BBDSampledT& other) const noexcept
    {
        return snapPending == other.snapPending && delaySeconds == other.delaySeconds
               && targetDelaySeconds == other.targetDelaySeconds && glideCoeff == other.glideCoeff
               && sampleRate == other.sampleRate && delayTicks == other.delayTicks && clockHz == other.clockHz
               && timeScale == other.timeScale && stageFraction == other.stageFraction && toneIndex == other.toneIndex
               && networks.activeIndex == other.networks.activeIndex
               && networks.clockPeriodKnown == other.networks.clockPeriodKnown
               && sameTable (inputFilter.realTable, other.inputFilter.realTable)
               && sameTable (inputInjection.realTable, other.inputInjection.realTable)
               && sameTable (networks.activeFilter().realTable, other.networks.activeFilter().realTable);
    }

    /** The glide step, taking the clock plan from `planned` (a line that glided alike
        and has just planned) when it is not null. */
    void advanceDelayGlide (const BBDSampledT* planned) noexcept
    {
        ticksAtSampleStart = delayTicks;

        if (snapPending)
        {
            delaySeconds = targetDelaySeconds;
            planOrTake (planned);
            ticksAtSampleStart = delayTicks;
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

        ticksSlope = (delayTicks - ticksAtSampleStart) * sampleRate;
    }

    /** Enters one input sample u (the compressor output) into the input network as an
        impulse of area u·T at the sample start, and predicts the input follower's
        base-emitter voltage at the sample end before its current is solved. */
    void kickInput (double u) noexcept
    {
        using complexarithmetic::product;
        using complexarithmetic::realOfProduct;

        auto& filter = inputFilter;
        filter.startReal += filter.sampleKickReal * u;
        filter.startPair += filter.sampleKickPair * u;

        auto& injection = inputInjection;
        const auto& state = injection.state;
        injection.inputPathReal = injection.inputPathReal * injection.inputPathStepReal + u * injection.inputPathGainReal;
        injection.inputPathPair = product (injection.inputPathPair, injection.inputPathStepPair) + u * injection.inputPathGainPair;
        injection.freeReal = state.realExp * injection.startReal;
        injection.freePair = product (state.pairExp[0], injection.startPair);
        injection.predictedVbe = injection.inputPathOutReal * injection.inputPathReal
                                 + 2.0 * realOfProduct (injection.inputPathOutPair, injection.inputPathPair)
                                 + state.realOut[0] * injection.freeReal
                                 + 2.0 * realOfProduct (state.pairOut[0][0], injection.freePair);
    }

    /** kickInput of the left and the right line (inputs uL, uR) when their schedules
        match (clockScheduleMatches: one design and time scale of the input network and
        its follower), as the two lanes of one computation with the left line's
        coefficients; each lane gives the bits of kickInput. */
    static void kickInputs (BBDSampledT& left, BBDSampledT& right, double uL, double uR) noexcept
    {
        using twolanes::Complex2;
        using twolanes::Double2;

        const Double2 u = Double2::of (uL, uR);
        const auto& filter = left.inputFilter;
        const auto& injection = left.inputInjection;
        const auto& state = injection.state;
        auto& rightFilter = right.inputFilter;
        auto& rightInjection = right.inputInjection;

        const Double2 startReal = Double2::of (filter.startReal, rightFilter.startReal) + filter.sampleKickReal * u;
        const Complex2 startPair = Complex2::of (filter.startPair, rightFilter.startPair) + filter.sampleKickPair * u;

        const Double2 pathReal = Double2::of (injection.inputPathReal, rightInjection.inputPathReal) * injection.inputPathStepReal
                                 + u * injection.inputPathGainReal;
        const Complex2 pathPair = twolanes::product (injection.inputPathStepPair,
                                                     Complex2::of (injection.inputPathPair, rightInjection.inputPathPair))
                                  + injection.inputPathGainPair * u;
        const Double2 freeReal = state.realExp * Double2::of (injection.startReal, rightInjection.startReal);
        const Complex2 freePair = twolanes::product (state.pairExp[0], Complex2::of (injection.startPair, rightInjection.startPair));
        const Double2 predicted = injection.inputPathOutReal * pathReal
                                  + 2.0 * twolanes::realOfProduct (injection.inputPathOutPair, pathPair)
                                  + state.realOut[0] * freeReal + 2.0 * twolanes::realOfProduct (state.pairOut[0][0], freePair);

        twolanes::split (startReal, left.inputFilter.startReal, rightFilter.startReal);
        twolanes::split (startPair, left.inputFilter.startPair, rightFilter.startPair);
        twolanes::split (pathReal, left.inputInjection.inputPathReal, rightInjection.inputPathReal);
        twolanes::split (pathPair, left.inputInjection.inputPathPair, rightInjection.inputPathPair);
        twolanes::split (freeReal, left.inputInjection.freeReal, rightInjection.freeReal);
        twolanes::split (freePair, left.inputInjection.freePair, rightInjection.freePair);
        twolanes::split (predicted, left.inputInjection.predictedVbe, rightInjection.predictedVbe);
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
            delayTicks = delay * kFastestClockHz;
        }
        else if (c < kSlowestClockHz)
        {
            clock = kSlowestClockHz;
            delayTicks = delay * kSlowestClockHz;
        }
        else
        {
            delayTicks = kStages;
        }

        const double d = delayTicks >= kFullStageTicks ? 1.0 : std::max (0.05, delayTicks * 0.00048828125);
        const bool clockChanged = clock != clockHz;

        if (clockChanged)
            planClock (clock);

        if (! clockChanged && d == stageFraction)
            return;

        if (d != stageFraction)
            Noise::setNoiseStageFraction (d);

        stageFraction = d;
        planLossAndGain();
    }

    /** Selects the tone's output network (for BRIGHT the step of the clock rate) and
        time scale. force re-applies the time scale to the running network even when
        the network stays. */
    void applyTone (bool force) noexcept
    {
        const int t = std::min (std::max (toneIndex, 0), 3);
        const int network = BbdRout::kCapScaled[t] ? BbdRout::kBrightStepNetwork[BBDOutputNetworkSet::brightStep (clockHz)]
                                                   : BbdRout::kNetworkOf[t];

        const bool changed = networks.moveTo (network);

        // The new network's state refers to the present instant, the next sample's start.
        if (changed)
            holdTime = timeToNextTick;

        const double scale = toneTimeScale();

        if (force || changed)
            networks.setTimeScale (scale);

        if (scale != timeScale)
        {
            timeScale = scale;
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
                next = tau + clockPeriod;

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
               && clockPeriod == other.clockPeriod && maxTicksPerSample == other.maxTicksPerSample
               && inputFilter.timeScale == other.inputFilter.timeScale
               && sameTable (inputFilter.realTable, other.inputFilter.realTable)
               && sameTable (inputFilter.pairTable, other.inputFilter.pairTable)
               && inputInjection.state.timeScale == other.inputInjection.state.timeScale
               && sameTable (inputInjection.realTable, other.inputInjection.realTable)
               && sameTable (inputInjection.pairTable, other.inputInjection.pairTable)
               && filter.timeScale == otherFilter.timeScale
               && sameTable (filter.realTable, otherFilter.realTable)
               && sameTable (filter.pairTables[0], otherFilter.pairTables[0])
               && sameTable (filter.pairTables[1], otherFilter.pairTables[1]);
    }

    /** runClocks of the left and the right line in lockstep (see the other form). */
    template <typename Quality>
    static void runClocksInLockstep (BBDSampledT& left, BBDSampledT& right) noexcept
    {
        runClocksInLockstep<Quality, ClockHalf::both> (left, right, left.clockScheduleMatches (right));
    }

    /** One half (or both) of runClocks of the left and the right line. schedulesMatch
        is clockScheduleMatches taken before the sample's first half ran: then the two
        lines tick side by side in one loop, with one set of table lookups and, after
        the output half, their followers' solve prepared as two lanes. Otherwise each
        line runs alone. Either way each line computes what runClocks computes. */
    template <typename Quality, ClockHalf half>
    static void runClocksInLockstep (BBDSampledT& left, BBDSampledT& right, bool schedulesMatch) noexcept
    {
        if (! schedulesMatch)
        {
            left.runClocks<Quality, half>();
            right.runClocks<Quality, half>();
            return;
        }

        constexpr bool runsInput = half != ClockHalf::output;
        constexpr bool runsOutput = half != ClockHalf::input;
        const double period = left.samplePeriod;
        const double firstTick = left.timeToNextTick;

        if (firstTick > period)
        {
            left.passSampleWithoutTick<half> (firstTick);
            right.passSampleWithoutTick<half> (firstTick);
        }
        else
        {
            double tau = firstTick;

            if constexpr (runsInput)
            {
                const auto first = left.firstTickLookups (tau);
                left.beginInputTicks (first);
                right.beginInputTicks (first);
            }

            double next = 0.0;

            for (int n = 1;; ++n)
            {
                left.tick<Quality, half> (n, tau);
                right.tick<Quality, half> (n, tau);
                next = tau + left.clockPeriod;

                if (next > period)
                    break;

                if (n >= left.maxTicksPerSample)
                {
                    if constexpr (runsOutput)
                    {
                        left.holdTime = period - tau;
                        right.holdTime = period - tau;
                    }

                    next = period;
                    break;
                }

                if constexpr (runsInput)
                {
                    left.stepInputTicks();
                    right.stepInputTicks();
                }

                tau = next;
            }

            if constexpr (runsOutput)
            {
                const auto hold = left.networks.activeFilter().holdExpm1 (period - tau);
                left.networks.activeFilter().setHold (hold);
                right.networks.activeFilter().setHold (hold);
            }

            if constexpr (runsInput)
            {
                left.timeToNextTick = next - period;
                right.timeToNextTick = next - period;
            }
        }

        if constexpr (runsInput)
        {
            left.endInputSample();
            right.endInputSample();
        }

        if constexpr (half == ClockHalf::both)
            prepareOutputFollowersInLockstep (left, right, true);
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
            const double nearest = std::min (ticksAtSampleStart, delayTicks);
            const double farthest = std::max (ticksAtSampleStart, delayTicks);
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

    /** prepareOutputFollowers of the left and the right line after their output halves;
        lines whose schedules matched (clockScheduleMatches: one design, one time scale)
        as the two lanes of one computation. */
    static void prepareOutputFollowersInLockstep (BBDSampledT& left, BBDSampledT& right, bool schedulesMatch) noexcept
    {
        if (schedulesMatch)
        {
            OutputFollowerInjection::preparePeriod (
                left.networks.activeInjection(), right.networks.activeInjection(),
                OutputFilterCT::heldFollowerOutputs (left.networks.activeFilter(), right.networks.activeFilter()));
        }
        else
        {
            left.prepareOutputFollowers();
            right.prepareOutputFollowers();
        }
    }

    /** The running network's follower injection: the operand of the output follower
        solve, whose finishPeriod gives the line's output sample. */
    OutputFollowerInjection& outputFollowers() noexcept
    {
        return networks.activeInjection();
    }

private:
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
        const double xf = inputFilter.timeScale * tau;
        const double xi = inputInjection.state.timeScale * tau;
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
        const auto& state = injection.state;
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
            if (holdTime != clockPeriod)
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
            const auto& state = injection.state;

            double u = input.tickReal + 2.0 * input.tickPair.real()
                       + 2.0 * realOfProduct (state.pairOut[0][1], injection.tickPair)
                       + state.realOut[1] * injection.tickReal + state.direct[1][0] * injection.injectionCurrent;

            if constexpr (std::is_same<Quality, bbdq::HQ>::value)
                u = lineCoupling.process (u);

            const float s = saturate<Quality> (inputDrive * (float) u) / inputDrive;
            lossState = lossState + lossAlpha * (s - lossState);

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
            const float b = lineGain * (saturate<Quality> (outputDrive * y) / outputDrive) + Noise::nextNoise();
            filter.holdInput ((double) b);
            holdTime = clockPeriod;
        }
    }

    /** Moves the input network's tick values on by one clock period. */
    void stepInputTicks() noexcept
    {
        using complexarithmetic::product;

        auto& input = inputFilter;
        auto& injection = inputInjection;
        input.tickReal *= input.clockStepReal;
        input.tickPair = product (input.tickPair, input.clockStepPair);
        injection.tickReal += (injection.tickReal - injection.tickTargetReal) * injection.clockExpm1Real;
        injection.tickPair += product (injection.tickPair - injection.tickTargetPair, injection.clockExpm1Pair);
    }

    /** The input network's and its follower's states at the start of the next sample. */
    void endInputSample() noexcept
    {
        using complexarithmetic::product;

        auto& input = inputFilter;
        auto& injection = inputInjection;
        const auto& state = injection.state;
        const double v = injection.injectionCurrent;

        input.startReal *= input.sampleStepReal;
        input.startPair = product (input.startPair, input.sampleStepPair);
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
        timeScale = 1.0;

        lineCoupling.setComponents (Input::kSeriesOhms, Input::kLoadOhms, Input::kCapFarads);
        reset();
    }

    static CouplingRC makeLineCoupling() noexcept
    {
        CouplingRC coupling;
        coupling.step = 1.0 / kFastestClockHz;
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

    /** Copies everything applyPlan writes, other than a network switch, from a line
        that planned the same delay from the same state: the clock and the ticks, the
        per-period and time-scale terms of the input network, its follower and the
        running output network, the coupling step, the noise level, loss, gain and
        drives. Run states stay the line's own. */
    void takePlan (const BBDSampledT& planned) noexcept
    {
        delayTicks = planned.delayTicks;
        clockHz = planned.clockHz;
        clockPeriod = planned.clockPeriod;
        timeScale = planned.timeScale;
        stageFraction = planned.stageFraction;
        lossAlpha = planned.lossAlpha;
        lineGain = planned.lineGain;
        inputDrive = planned.inputDrive;
        outputDrive = planned.outputDrive;
        Noise::takeNoiseLevel (planned);

        auto& filter = inputFilter;
        const auto& plannedFilter = planned.inputFilter;
        filter.timeScale = plannedFilter.timeScale;
        filter.clockPeriod = plannedFilter.clockPeriod;
        filter.sampleKickReal = plannedFilter.sampleKickReal;
        filter.sampleKickPair = plannedFilter.sampleKickPair;
        filter.sampleStepReal = plannedFilter.sampleStepReal;
        filter.sampleStepPair = plannedFilter.sampleStepPair;
        filter.clockStepReal = plannedFilter.clockStepReal;
        filter.clockStepPair = plannedFilter.clockStepPair;

        auto& injection = inputInjection;
        const auto& plannedInjection = planned.inputInjection;
        injection.state = plannedInjection.state;
        injection.clockExpm1Real = plannedInjection.clockExpm1Real;
        injection.clockExpm1Pair = plannedInjection.clockExpm1Pair;
        injection.inputPathStepReal = plannedInjection.inputPathStepReal;
        injection.inputPathGainReal = plannedInjection.inputPathGainReal;
        injection.inputPathStepPair = plannedInjection.inputPathStepPair;
        injection.inputPathGainPair = plannedInjection.inputPathGainPair;

        networks.clockPeriod = planned.networks.clockPeriod;
        networks.clockPeriodKnown = planned.networks.clockPeriodKnown;
        auto& network = networks.activeFilter();
        const auto& plannedNetwork = planned.networks.activeFilter();
        network.timeScale = plannedNetwork.timeScale;
        network.clockPeriod = plannedNetwork.clockPeriod;
        network.stepExpm1Real = plannedNetwork.stepExpm1Real;
        network.stepExpm1Pair = plannedNetwork.stepExpm1Pair;
        network.clockExpm1Real = plannedNetwork.clockExpm1Real;
        network.clockExpm1Pair = plannedNetwork.clockExpm1Pair;

        auto& followers = networks.activeInjection();
        const auto& plannedFollowers = planned.networks.activeInjection();
        followers.state = plannedFollowers.state;
        followers.vbeHost = plannedFollowers.vbeHost;
        followers.clockExpm1Real = plannedFollowers.clockExpm1Real;
        followers.clockExpm1Pair = plannedFollowers.clockExpm1Pair;

        lineCoupling.step = planned.lineCoupling.step;
        lineCoupling.capConductance = planned.lineCoupling.capConductance;
        lineCoupling.currentGain = planned.lineCoupling.currentGain;
    }

    /** The time scale of the tone at the current clock: BRIGHT's clock/6830 within
        [1.2, 2.6] once a clock is planned, 1 for the other tones; below 22.05 kHz at most
        maxTimeScale. */
    double toneTimeScale() const noexcept
    {
        const int t = std::min (std::max (toneIndex, 0), 3);

        double scale = 1.0;

        if (BbdRout::kCapScaled[t] && clockHz > 0.0)
            scale = std::min (std::max (clockHz / kSlowestClockHz, 1.2), 2.6);

        // Below 22.05 kHz a sample is too long for the followers' held currents at
        // this scale: the circuit runs as slow as the solve stays stable (every tone
        // at 8 kHz, BRIGHT at its higher clocks up to 22.05 kHz).
        return std::min (scale, maxTimeScale);
    }

    /** The clock-dependent part of the plan, for a new clock rate. */
    void planClock (double clock) noexcept
    {
        clockHz = clock;
        clockPeriod = 1.0 / clock;
        const double period = clockPeriod;

        // When the new clock moves the time scale (BRIGHT gliding), applyTone below
        // recomputes every per-period exponential for the new scale; they are formed
        // here only when the scale stays.
        const bool scaleStays = toneTimeScale() == timeScale;

        auto& filter = inputFilter;
        filter.clockPeriod = period;

        if (scaleStays)
        {
            const double xf = filter.timeScale * period;
            filter.clockStepReal = std::exp (filter.realPole * xf);
            filter.clockStepPair = modalexp::exp (filter.pairPole, xf);
        }

        auto& injection = inputInjection;
        injection.state.clockPeriod = period;

        if (scaleStays)
        {
            const double xi = injection.state.timeScale * period;
            injection.clockExpm1Real = std::expm1 (injection.state.realPole * xi);
            injection.clockExpm1Pair = modalexp::expm1 (injection.state.pairPoles[0], xi);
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
        const double f = clockHz;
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

        lossAlpha = (float) (1.0 - std::exp (-twoPi * cutoff));
        lineGain = (float) std::pow (10.0, gainDb / 20.0);

        const double d = stageFraction;

        if (d < 1.0)
        {
            const double u = d <= 0.05 ? 0.0 : 20.0 * std::log (d / 0.05) / std::log (20.0);
            const int i = std::min ((int) std::trunc (u), 19);
            const double w = u - (double) i;
            lossAlpha = (float) ((1.0 - w) * (double) BBDChipLoss::kShortAlpha[i] + w * (double) BBDChipLoss::kShortAlpha[i + 1]);
        }

        inputDrive = (float) std::sqrt (d) * kDrive;
        outputDrive = inputDrive;
    }

    /** The input filter's and its injection's terms for time scale k. */
    void scaleInputNetwork (double k) noexcept
    {
        auto& filter = inputFilter;
        filter.timeScale = k;

        const double h = filter.samplePeriod * k;
        const double u = filter.clockPeriod * k;
        filter.sampleKickReal = h * filter.realRes;
        filter.sampleKickPair = h * filter.pairRes;
        filter.sampleStepReal = std::exp (filter.realPole * h);
        filter.sampleStepPair = modalexp::exp (filter.pairPole, h);
        filter.clockStepReal = std::exp (filter.realPole * u);
        filter.clockStepPair = modalexp::exp (filter.pairPole, u);

        inputInjection.setTimeScale (k);
    }
};
