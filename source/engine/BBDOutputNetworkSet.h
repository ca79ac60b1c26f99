#pragma once

#include "BbdRout.h"
#include "EmitterFollowerBias.h"
#include "OutputFilterCT.h"
#include "OutputFollowerInjection.h"
#include "OutputNetworkMap.h"

#include <array>

/**
    The output networks of one bucket-brigade line: every variant designed, exactly
    one of them running.

    Each network is a linear filter (OutputFilterCT) plus its followers' injected
    currents (OutputFollowerInjection). Switching to another network carries the
    circuit over through its five capacitor voltages: the old network's modes and
    its injection's modes give the voltages at the present instant, and the new
    network's inverse map turns them into its own modes. The held line sample and
    the follower currents carry over unchanged. Networks that are not running keep
    their states untouched; a switch rebuilds them, so stale states are never read.
*/
class BBDOutputNetworkSet
{
public:
    /** Number of BRIGHT steps. */
    static constexpr int kBrightSteps = 13;

    /** Delays (s, single precision) whose clock rates 2048/d bound the BRIGHT steps,
        from the fastest clock to the slowest. */
    static constexpr float kBrightStepDelays[kBrightSteps - 1] = { 0.1485f, 0.159f, 0.1735f, 0.1865f, 0.1985f, 0.211f,
                                                                  0.2225f, 0.235f, 0.245f, 0.2625f, 0.2765f, 0.29f };

    //==============================================================================
    /** Network i, designed for BbdRout::kNetworkOhms[i]. */
    std::array<OutputFilterCT, BbdRout::kNetworkCount> filters;

    /** The follower injections of the same networks. */
    std::array<OutputFollowerInjection, BbdRout::kNetworkCount> injections;

    /** The running network. */
    int activeIndex = 1;

    /** What the line's clock plan records in the set: the clock period the running
        network takes when the set moves to another. */
    struct Plan
    {
        /** The line's clock period (s). */
        double clockPeriod = 0.0;

        /** A clock period has been recorded. */
        bool clockPeriodKnown = false;
    };

    /** What the clock plan last recorded. */
    Plan plan;

    //==============================================================================
    /** The clock-rate threshold 2048/d of BRIGHT step boundary k (Hz). */
    static constexpr double brightThreshold (int k) noexcept
    {
        return 2048.0 / (double) kBrightStepDelays[k];
    }

    /** The BRIGHT step 0 … 12 of a clock rate (Hz): 0 at and above the fastest
        threshold (and for a rate that is not positive), one more for each threshold
        the rate lies below. */
    static int brightStep (double clockHz) noexcept
    {
        if (! (clockHz > 0.0) || clockHz >= brightThreshold (0))
            return 0;

        int step = 0;

        for (int k = 0; k < kBrightSteps - 1; ++k)
            if (clockHz < brightThreshold (k))
                ++step;

        return step;
    }

    //==============================================================================
    /** Designs every network for sample rate fs and starts on network 1 at time
        scale 1. holdMax (s) is the longest a line sample is held before the next
        tick. A network whose filter cannot be designed gets a silent injection. */
    void prepare (double sampleRate, double holdMax)
    {
        for (size_t i = 0; i < filters.size(); ++i)
        {
            const auto bias = EmitterFollowerBias::forNetworkOhms (BbdRout::kNetworkOhms[i]);

            if (filters[i].prepare (sampleRate, holdMax, bias))
                injections[i].prepare (sampleRate, bias);
            else
                injections[i].prepareFallback (sampleRate);
        }

        activeIndex = 1;
    }

    /** Returns every network to rest (modes, held inputs, projections, currents). */
    void reset() noexcept
    {
        for (auto& filter : filters)
            filter.reset();

        for (auto& injection : injections)
            injection.reset();
    }

    /** The running network's linear filter. */
    OutputFilterCT& activeFilter() noexcept { return filters[(size_t) activeIndex]; }

    /** The running network's linear filter. */
    const OutputFilterCT& activeFilter() const noexcept { return filters[(size_t) activeIndex]; }

    /** The running network's follower injection. */
    OutputFollowerInjection& activeInjection() noexcept { return injections[(size_t) activeIndex]; }

    /** The running network's follower injection. */
    const OutputFollowerInjection& activeInjection() const noexcept { return injections[(size_t) activeIndex]; }

    /** The five capacitor voltages of the running network at the present instant:
        its filter's projected modes plus its injection's modes. A map that could not
        be inverted at design time contributes nothing. */
    OutputNetworkMap::Row capacitorVoltages() const noexcept
    {
        const auto& filter = activeFilter();
        const auto& injection = activeInjection();
        OutputNetworkMap::Row voltages {};

        if (filter.map.valid)
            voltages = filter.map.toVoltages (filter.projectedModes());

        if (injection.map.valid)
        {
            const auto injected = injection.map.toVoltages (injection.modalCoordinates());

            for (size_t i = 0; i < voltages.size(); ++i)
                voltages[i] += injected[i];
        }

        return voltages;
    }

    /** Switches to network index, carrying the capacitor voltages, the held line
        sample and the follower currents over. Returns true when the network changed;
        an index that is the running one or out of range changes nothing. */
    bool moveTo (int index) noexcept
    {
        if (index == activeIndex || index < 0 || index >= BbdRout::kNetworkCount)
            return false;

        const auto voltages = capacitorVoltages();
        const auto& oldFilter = activeFilter();
        const auto& oldInjection = activeInjection();

        auto& newFilter = filters[(size_t) index];
        auto& newInjection = injections[(size_t) index];

        // A network without an invertible map cannot take the voltages: it starts at rest.
        newFilter.heldInput = oldFilter.heldInput;
        newFilter.setModes (newFilter.map.valid ? newFilter.map.toModes (voltages) : OutputNetworkMap::Row {});

        newInjection.modeReal = 0.0;
        newInjection.freeReal = 0.0;
        newInjection.modePair = {};
        newInjection.freePair = {};
        newInjection.injectionCurrent = oldInjection.injectionCurrent;

        activeIndex = index;

        if (plan.clockPeriodKnown)
            newFilter.setClockPeriod (plan.clockPeriod);

        return true;
    }

    /** Applies a time scale to the running network (filter and followers). */
    void setTimeScale (double scale) noexcept
    {
        activeFilter().setTimeScale (scale);
        activeInjection().setTimeScale (scale);
    }

    /** Takes what the clock plan and the tone wrote into `planned`, a set of the same
        designs running the same network after planning exactly as this one: the
        recorded clock period and the running network's filter and follower terms.
        The networks' states stay this set's own. */
    void takePlan (const BBDOutputNetworkSet& planned) noexcept
    {
        plan = planned.plan;
        activeFilter().plan = planned.activeFilter().plan;
        activeInjection().plan = planned.activeInjection().plan;
    }

    /** Records the line's clock period P and caches the running network's
        one-period exponentials for it; without cacheTerms the running network only
        takes P (its time scale is about to change, which caches them anyway). */
    void setClockPeriod (double period, bool cacheTerms = true) noexcept
    {
        plan.clockPeriod = period;
        plan.clockPeriodKnown = true;

        if (cacheTerms)
            activeFilter().setClockPeriod (period);
        else
            activeFilter().plan.clockPeriod = period;
    }
};
