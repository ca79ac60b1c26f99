#pragma once

#include "BBDSampled.h"
#include "ClockHalf.h"
#include "ComplexArithmetic.h"
#include "OutputFilterCT.h"
#include "OutputFollowerInjection.h"
#include "TwoLanes.h"

/**
    The left and the right BBDSampledT line of a stereo pair, stepped side by side.

    Lines prepared, reset and driven alike plan the same clocks and tick at the same
    instants; the pair then forms a clock plan once and hands it to the right line,
    takes each table lookup once, and runs the arithmetic of both lines as the two
    lanes of one computation. Whenever the lines differ, each runs alone. Either way
    every line computes, bit for bit, what it computes on its own.
*/
class BBDLinePair
{
public:
    /** advanceDelayGlide of the left and the right line. Two lines that glide alike
        (glidesAlikeWith) plan the same clock, so the right one takes the left one's
        plan instead of forming it again, unless the left one switched its output
        network, which the right one then does with its own circuit state. */
    template <typename Line>
    static void advanceDelayGlides (Line& left, Line& right) noexcept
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

    /** kickInput of the left and the right line (inputs uL, uR) when their schedules
        match (clockScheduleMatches: one design and time scale of the input network and
        its follower), as the two lanes of one computation with the left line's
        coefficients; each lane gives the bits of kickInput. */
    template <typename Line>
    static void kickInputs (Line& left, Line& right, double uL, double uR) noexcept
    {
        using twolanes::Complex2;
        using twolanes::Double2;

        const Double2 u = Double2::of (uL, uR);
        const auto& filter = left.inputFilter;
        const auto& injection = left.inputInjection;
        const auto& state = injection.plan.state;
        auto& rightFilter = right.inputFilter;
        auto& rightInjection = right.inputInjection;

        const Double2 startReal = Double2::of (filter.startReal, rightFilter.startReal) + filter.plan.sampleKickReal * u;
        const Complex2 startPair = Complex2::of (filter.startPair, rightFilter.startPair) + filter.plan.sampleKickPair * u;

        const Double2 pathReal = Double2::of (injection.inputPathReal, rightInjection.inputPathReal) * injection.plan.inputPathStepReal
                                 + u * injection.plan.inputPathGainReal;
        const Complex2 pathPair = twolanes::product (injection.plan.inputPathStepPair,
                                                     Complex2::of (injection.inputPathPair, rightInjection.inputPathPair))
                                  + injection.plan.inputPathGainPair * u;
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

    /** runClocks of the left and the right line in lockstep (see the other form). */
    template <typename Quality, typename Line>
    static void runClocks (Line& left, Line& right) noexcept
    {
        runClocks<Quality, ClockHalf::both> (left, right, left.clockScheduleMatches (right));
    }

    /** One half (or both) of runClocks of the left and the right line. schedulesMatch
        is clockScheduleMatches taken before the sample's first half ran: then the two
        lines tick side by side in one loop, with one set of table lookups and, after
        the output half, their followers' solve prepared as two lanes. Otherwise each
        line runs alone. Either way each line computes what runClocks computes. */
    template <typename Quality, ClockHalf half, typename Line>
    static void runClocks (Line& left, Line& right, bool schedulesMatch) noexcept
    {
        if (! schedulesMatch)
        {
            left.template runClocks<Quality, half>();
            right.template runClocks<Quality, half>();
            return;
        }

        constexpr bool runsInput = half != ClockHalf::output;
        constexpr bool runsOutput = half != ClockHalf::input;
        const double period = left.samplePeriod;
        const double firstTick = left.timeToNextTick;

        if (firstTick > period)
        {
            left.template passSampleWithoutTick<half> (firstTick);
            right.template passSampleWithoutTick<half> (firstTick);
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
                left.template tick<Quality, half> (n, tau);
                right.template tick<Quality, half> (n, tau);
                next = tau + left.plan.clockPeriod;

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
            prepareOutputFollowers (left, right, true);
    }

    /** prepareOutputFollowers of the left and the right line after their output halves;
        lines whose schedules matched (clockScheduleMatches: one design, one time scale)
        as the two lanes of one computation. */
    template <typename Line>
    static void prepareOutputFollowers (Line& left, Line& right, bool schedulesMatch) noexcept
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
};
