// Times the circuit designs that a prepare runs: per chain the line's input filter
// and its follower injection, then the 14 output networks with their bias solve and
// follower injections, for four chains as the engine prepares them.

#include "BbdRout.h"
#include "EmitterFollowerBias.h"
#include "InputFilterCT.h"
#include "InputFollowerInjection.h"
#include "OutputFilterCT.h"
#include "OutputFollowerInjection.h"
#include "OutputNetworkDesign.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>

namespace
{
    using Clock = std::chrono::steady_clock;

    struct ChainStages
    {
        InputFilterCT inputFilter;
        InputFollowerInjection inputInjection;
        std::array<OutputFilterCT, BbdRout::kNetworkCount> filters;
        std::array<OutputFollowerInjection, BbdRout::kNetworkCount> injections;

        int prepare (double fs)
        {
            int designed = 0;

            if (inputFilter.prepare (fs))
                inputInjection.prepare (fs);

            const double holdMax = 1.0 / fs + 0.00014641288433382137;

            for (int i = 0; i < BbdRout::kNetworkCount; ++i)
            {
                const auto bias = EmitterFollowerBias::forNetworkOhms (BbdRout::kNetworkOhms[i]);

                if (filters[(size_t) i].prepare (fs, holdMax, bias))
                    designed += injections[(size_t) i].prepare (fs, bias) ? 1 : 0;
            }

            return designed;
        }
    };

    double millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    /** Four chains prepared one after the other; returns the time of each. */
    std::array<double, 4> prepareEngine (std::array<ChainStages, 4>& chains, double fs, int& designed)
    {
        std::array<double, 4> times {};
        designed = 0;

        for (size_t c = 0; c < chains.size(); ++c)
        {
            const auto start = Clock::now();
            designed += chains[c].prepare (fs);
            times[c] = millisecondsSince (start);
        }

        return times;
    }

    void print (const char* label, const std::array<double, 4>& times, int designed)
    {
        double total = 0.0;

        for (const auto t : times)
            total += t;

        std::printf ("%-34s chains %7.3f %7.3f %7.3f %7.3f ms   total %8.3f ms   (%d of 56 networks designed)\n",
                     label, times[0], times[1], times[2], times[3], total, designed);
    }
}

int main()
{
    auto chains = std::make_unique<std::array<ChainStages, 4>>();
    int designed = 0;

    struct Step { const char* label; double fs; };
    const Step steps[] = { { "first prepare at 48 kHz (cold)", 48000.0 },
                           { "second prepare at 48 kHz", 48000.0 },
                           { "prepare at 96 kHz", 96000.0 },
                           { "prepare at 44.1 kHz", 44100.0 } };

    for (const auto& step : steps)
    {
        const auto times = prepareEngine (*chains, step.fs, designed);
        print (step.label, times, designed);
    }

    // What one chain's designs cost without the shared store of network designs.
    double best = 1e300;

    for (int run = 0; run < 5; ++run)
    {
        const auto start = Clock::now();
        InputFilterCT filter;
        InputFollowerInjection injection;
        filter.prepare (48000.0);
        injection.prepare (48000.0);

        for (int i = 0; i < BbdRout::kNetworkCount; ++i)
        {
            const auto design = OutputNetworkDesign::compute (EmitterFollowerBias::forNetworkOhms (BbdRout::kNetworkOhms[i]));

            if (! design.accepted)
                std::printf ("network %d not accepted\n", i);
        }

        best = std::min (best, millisecondsSince (start));
    }

    std::printf ("%-34s %.3f ms per chain (best of 5), %.3f ms for four chains\n",
                 "unshared designs of one chain", best, 4.0 * best);
    return 0;
}
