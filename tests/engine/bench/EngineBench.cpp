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
#include "TavrinEngine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <memory>
#include <vector>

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

/** How much of one core the engine takes to process stereo audio in real time. */
static void benchmarkProcessing()
{
    using Engine = TavrinEngineT<ORVEXShippedPolicy>;

    struct Case { const char* label; double fs; bool hq; bool darkDry; float delay; };
    const Case cases[] = {
        { "stereo Normal, 48 kHz, 76 ms", 48000.0, false, false, 0.0762f },
        { "stereo HQ, 48 kHz, 76 ms", 48000.0, true, false, 0.0762f },
        { "stereo HQ, 48 kHz, 1 ms", 48000.0, true, false, 0.001f },
        { "stereo HQ + dark-dry, 48 kHz", 48000.0, true, true, 0.0762f },
        { "stereo HQ, 96 kHz, 76 ms", 96000.0, true, false, 0.0762f },
    };

    for (const auto& c : cases)
    {
        auto engine = std::make_unique<Engine>();
        engine->delayL.prepare (c.fs);
        engine->delayR.prepare (c.fs);
        engine->darkDryL.prepare (c.fs);
        engine->darkDryR.prepare (c.fs);
        engine->rampStep = engine->darkDryStep = engine->msFocusStep = 1.0f / static_cast<float> (c.fs * 0.01);
        engine->setParameters (0.5f, 0.5f, 0.5f, 1.0f, c.darkDry, 0.0f, false, c.hq);
        engine->setDelayTime (c.delay);
        engine->reset();

        const int block = 512;
        const int blocks = static_cast<int> (c.fs * 4.0) / block;
        std::vector<float> left (block), right (block);
        double phase = 0.0;

        const auto start = Clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i, phase += 0.0571)
                left[static_cast<size_t> (i)] = right[static_cast<size_t> (i)] = 0.25f * static_cast<float> (std::sin (phase));
            engine->processStereo (left.data(), right.data(), block);
        }
        const double seconds = millisecondsSince (start) / 1000.0;
        const double audioSeconds = blocks * block / c.fs;
        std::printf ("%-34s %.2f %% of one core (%.1f ns per stereo sample)\n", c.label,
                     100.0 * seconds / audioSeconds, 1e9 * seconds / (blocks * block));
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

    benchmarkProcessing();

    // Memory: the engine is held by value inside the processor; on the heap it has the
    // two delay lines' bucket rings and the exponential step tables.
    std::printf ("%-34s %.1f KiB (+ %.1f KiB of bucket rings, + the exponential tables)\n", "engine object (held by value)",
                 sizeof (TavrinEngineT<ORVEXShippedPolicy>) / 1024.0, 2.0 * 16384 * sizeof (float) / 1024.0);
    return 0;
}
