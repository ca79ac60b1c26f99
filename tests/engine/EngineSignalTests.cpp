/*
 * Feeds short sine bursts through a complete engine and judges it only by the samples that come
 * out, using level and first-crossing measurements. The engine overwrites the buffers it is given,
 * so a test that needs its input afterwards copies it first. Each engine is built and reset inside
 * its test, so no state passes between tests. Sample positions in the checks follow from the 48
 * kHz rate: a delay of 0.1 s puts the echo at sample 4800.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestHelpers.h"

// The whole engine measured as a listener would: echo times, levels, noise, stability.
namespace
{
    using Engine = TavrinEngineT<ORVEXShippedPolicy>;
    constexpr double kFs = 48000.0;
    constexpr int kBurst = 960;   // 20 ms

    // The defaults give one echo and no dry signal, so whatever is measured at the output came
    // through the delay line.
    struct Settings
    {
        bool hq = true;
        float delay = 0.1f;
        float intensity = 0.0f;
        int tone = 1;
        bool darkDry = false;
        float dryMix = 0.0f;
        float eLevel = 1.0f;
    };

    /** An engine prepared as the processor prepares it, settled on the settings. */
    std::unique_ptr<Engine> makeEngine (const Settings& s)
    {
        auto e = enginetest::makeEngine (kFs);
        e->setBbdRoutIndex (s.tone);
        e->setParameters (s.eLevel, s.intensity, 0.5f, s.dryMix, s.darkDry, 0.0f, false, s.hq);
        // Must follow setParameters, which also sets the delay time from its repeat rate. The
        // reset comes last so the first block starts at these values instead of ramping to them.
        e->setDelayTime (s.delay);
        e->reset();
        return e;
    }

    // Adds to what the buffer holds and stops at its end. At 1 kHz the burst is 20 whole cycles of
    // 48 samples.
    void addBurst (std::vector<float>& x, size_t start, float amplitude, double hz = 1000.0)
    {
        for (size_t i = 0; i < kBurst && start + i < x.size(); ++i)
            x[start + i] += amplitude * static_cast<float> (std::sin (2.0 * 3.141592653589793 * hz * static_cast<double> (i) / kFs));
    }

    // Mean power in dB. The sum is divided by the requested length even when the window passes the
    // buffer's end, and the tiny offset turns pure silence into -300 dB instead of minus infinity.
    double levelDb (const std::vector<float>& x, size_t start, size_t length)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + length && i < x.size(); ++i)
            sum += static_cast<double> (x[i]) * x[i];
        return 10.0 * std::log10 (sum / static_cast<double> (length) + 1e-30);
    }

    // Returns -1 when no sample exceeds the threshold.
    int onset (const std::vector<float>& x, float threshold)
    {
        for (size_t i = 0; i < x.size(); ++i)
            if (std::abs (x[i]) > threshold)
                return static_cast<int> (i);
        return -1;
    }
}

TEST (EngineSignal, EchoArrivesAtTheDelayInBothQualities)
{
    for (bool hq : { false, true })
        for (float delay : { 0.002f, 0.03f, 0.25f, 1.6f })
        {
            Settings s;
            s.hq = hq;
            s.delay = delay;
            auto e = makeEngine (s);

            const size_t n = static_cast<size_t> ((delay + 0.05) * kFs);
            std::vector<float> l (n, 0.0f), r (n, 0.0f);
            addBurst (l, 0, 0.1f);
            addBurst (r, 0, 0.1f);
            e->processStereo (l.data(), r.data(), static_cast<int> (n));

            // The burst's first sample above 0.02 comes 0.2 ms in; allow the circuit's
            // own group delay on top of that.
            const double arrival = onset (l, 0.02f) / kFs;
            // For a delay of 0.03 s, sample 1440, this accepts a first crossing from sample 1421
            // to 1478.
            EXPECT_NEAR (arrival, delay + 0.0002, 0.0006) << "hq " << hq << " delay " << delay;
            EXPECT_NEAR (levelDb (l, static_cast<size_t> (delay * kFs) + 100, 700), levelDb (r, static_cast<size_t> (delay * kFs) + 100, 700), 0.5);
        }
}

TEST (EngineSignal, WetLevelAndNoiseFloor)
{
    for (bool hq : { false, true })
    {
        Settings s;
        s.hq = hq;
        auto e = makeEngine (s);
        const size_t n = static_cast<size_t> (0.6 * kFs);
        std::vector<float> l (n, 0.0f), r (n, 0.0f);
        addBurst (l, 0, 0.1f);
        e->processStereo (l.data(), r.data(), static_cast<int> (n));

        // A 1 kHz echo at full LEVEL comes back within a few dB of the input.
        const double input = 20.0 * std::log10 (0.1 / std::sqrt (2.0));
        // The window, samples 5000 to 5600, lies inside the echo at 4800 to 5760, clear of its
        // edges. The input is about -23 dB.
        EXPECT_NEAR (levelDb (l, 4800 + 200, 600), input, 6.0) << hq;

        // With nothing going in, the line's hiss stays far below the signal.
        EXPECT_LT (levelDb (l, n - 9600, 9600), -95.0) << hq;
        EXPECT_LT (levelDb (r, n - 9600, 9600), -95.0) << hq;
    }
}

TEST (EngineSignal, RepeatsDecayBelowUnityAndStayBoundedAtFull)
{
    Settings s;
    s.delay = 0.05f;
    s.intensity = 0.6f;
    auto e = makeEngine (s);
    const size_t n = static_cast<size_t> (0.5 * kFs);
    std::vector<float> l (n, 0.0f), r (n, 0.0f);
    addBurst (l, 0, 0.1f);
    addBurst (r, 0, 0.1f);
    e->processStereo (l.data(), r.data(), static_cast<int> (n));

    double previous = 0.0;
    for (int echo = 1; echo <= 5; ++echo)
    {
        // Echoes start 2400 samples apart and last 960, so each window holds a single repeat: 2600
        // to 3200 for the first.
        const double level = levelDb (l, static_cast<size_t> (echo * 2400 + 200), 600);
        if (echo > 1)
        {
            EXPECT_LT (level, previous) << "echo " << echo;
            EXPECT_GT (level, previous - 12.0) << "echo " << echo;
        }
        previous = level;
    }

    // Full repeats build up but the circuit's limits keep every sample finite and bounded.
    s.intensity = 1.0f;
    auto runaway = makeEngine (s);
    // Two seconds is 40 trips round the 50 ms loop.
    std::vector<float> a (static_cast<size_t> (2.0 * kFs), 0.0f), b = a;
    addBurst (a, 0, 0.5f);
    runaway->processStereo (a.data(), b.data(), static_cast<int> (a.size()));
    for (float x : a)
    {
        ASSERT_TRUE (std::isfinite (x));
        ASSERT_LT (std::abs (x), 10.0f);
    }
}

TEST (EngineSignal, DarkDryFiltersTheDrySignalWithoutDelay)
{
    for (bool hq : { false, true })
    {
        Settings s;
        s.hq = hq;
        s.darkDry = true;
        s.dryMix = 1.0f;
        s.eLevel = 0.0f;
        auto e = makeEngine (s);

        std::vector<float> l (9600, 0.0f);
        addBurst (l, 0, 0.1f);
        auto r = l;
        // Kept because processing replaces the burst in l.
        const auto dry = l;
        e->processStereo (l.data(), r.data(), 9600);

        // The burst is there at once, at about its level, but no longer the same samples.
        EXPECT_NEAR (levelDb (l, 200, 700), levelDb (dry, 200, 700), 4.0) << hq;
        EXPECT_LT (onset (l, 0.02f), 48) << hq;
        EXPECT_LT (levelDb (l, 4800, 4800), -60.0) << hq;   // no echo, only the circuit's slow settling
        double difference = 0.0;
        for (size_t i = 0; i < 960; ++i)
            difference = std::max (difference, static_cast<double> (std::abs (l[i] - dry[i])));
        EXPECT_GT (difference, 1e-3) << hq;
    }
}

TEST (EngineSignal, SwitchingQualityAndToneMidStreamStaysFinite)
{
    Settings s;
    s.intensity = 0.7f;
    s.delay = 0.02f;
    auto e = makeEngine (s);
    std::vector<float> l (480), r (480);
    for (int block = 0; block < 60; ++block)
    {
        // The phase runs on across blocks, so the input itself never jumps at a switch.
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = 0.3f * std::sin (0.05f * static_cast<float> (block * 480 + static_cast<int> (i)));
        // The cycles of 4, 3, 5 and 2 blocks realign only after 60, so no combination of switches
        // repeats, while the repeat rate climbs from 0.30 to 0.89. Without a reset, each block
        // inherits the state left by the previous settings.
        e->setBbdRoutIndex (block % 4);
        e->setParameters (0.8f, 0.7f, 0.3f + 0.01f * static_cast<float> (block), 0.5f, block % 3 == 0, 0.2f,
                          block % 5 == 0, block % 2 == 0);
        e->processStereo (l.data(), r.data(), 480);
        for (size_t i = 0; i < l.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << block;
            ASSERT_LT (std::abs (l[i]), 10.0f);
        }
    }
}
