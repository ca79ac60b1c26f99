#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "NE571Comp.h"

namespace
{
    constexpr double kFs = 48000.0;

    NE571Comp preparedCompressor (double fs = kFs)
    {
        NE571Comp c;
        c.prepare (fs);
        return c;
    }

    /** RMS in dB of the compressor's output for a 1 kHz sine, over the last 100 ms of a second. */
    template <typename Quality>
    double settledLevelDb (double amplitude)
    {
        auto c = preparedCompressor();
        double sum = 0.0;
        const int n = static_cast<int> (kFs);
        const int tail = static_cast<int> (kFs / 10);
        for (int i = 0; i < n; ++i)
        {
            const auto x = static_cast<float> (amplitude * std::sin (2.0 * 3.141592653589793 * 1000.0 * i / kFs));
            const float y = c.processSample<Quality, ORVEXShippedPolicy> (x, 0.0f);
            if (i >= n - tail)
                sum += static_cast<double> (y) * y;
        }
        return 10.0 * std::log10 (sum / tail);
    }
}

TEST (NE571Comp, DetectorTimeConstant)
{
    EXPECT_EQ (NE571Comp::detectorCoefficient (48000.0), 0.009425000287592411f);

    auto c = preparedCompressor();
    EXPECT_EQ (c.envelopeCoeff, 0.009425000287592411f);
    EXPECT_EQ (c.network.potOhms, 34500.0);
    EXPECT_DOUBLE_EQ (c.network.gPot, 1.0 / 34500.0);
    EXPECT_DOUBLE_EQ (c.network.gC4, 1e-7 * 2.0 * kFs);
}

TEST (NE571Comp, NormalGainAfterResetAndFeedbackInput)
{
    struct Case { float in; float fb; bool delayPath; float out; };
    const Case cases[] = {
        { 0.001f, 0.0f, true, 1.3954f },       // gain 0.6977 / 0.0005 below the knee
        { 0.0005f, 0.0005f, true, 1.3954f },   // the delay path sums the feedback
        { 0.0005f, 0.0005f, false, 0.6977f },  // the dark-dry path ignores it
        { 1.0f, 0.0f, true, 2.5f },            // far into the soft limit
        { -1.0f, 0.0f, true, -2.5f },
    };
    for (auto k : cases)
    {
        auto c = preparedCompressor();
        const float y = k.delayPath ? c.processSample<bbdq::Normal, ORVEXShippedPolicy> (k.in, k.fb)
                                    : c.processSample<bbdq::Normal, ORVEXDarkDryPolicy> (k.in, k.fb);
        EXPECT_NEAR (y, k.out, 1e-4f) << k.in;
    }
}

TEST (NE571Comp, CompressesTwoToOneInBothQualities)
{
    // 12 dB more input gives about 6 dB more output once the detector has settled.
    for (double amplitude : { 0.002, 0.008 })
    {
        const double normal = settledLevelDb<bbdq::Normal> (4.0 * amplitude) - settledLevelDb<bbdq::Normal> (amplitude);
        const double hq = settledLevelDb<bbdq::HQ> (4.0 * amplitude) - settledLevelDb<bbdq::HQ> (amplitude);
        EXPECT_NEAR (normal, 6.0, 0.6) << amplitude;
        EXPECT_NEAR (hq, 6.0, 0.6) << amplitude;
    }

    // The two qualities model the same circuit: their levels agree.
    EXPECT_NEAR (settledLevelDb<bbdq::HQ> (0.008), settledLevelDb<bbdq::Normal> (0.008), 1.0);
}

TEST (NE571Comp, HqOutputIsSlewAndLevelLimited)
{
    for (double fs : { 44100.0, 48000.0 })
    {
        auto c = preparedCompressor (fs);
        const double maxStep = 500000.0 / fs;   // about 11.3 at 44.1 kHz
        for (int i = 0; i < 2000; ++i)
        {
            const float x = (i / 100) % 2 == 0 ? 20.0f : -20.0f;
            const double out = c.network.state[5];
            c.processSample<bbdq::HQ, ORVEXShippedPolicy> (x, 0.0f);
            const double now = c.network.state[5];
            EXPECT_LE (std::abs (now - out), maxStep * (1.0 + 1e-12));
            EXPECT_LE (std::abs (c.lastOutput), 2.5f);
            ASSERT_TRUE (std::isfinite (now));
        }
    }
}

TEST (NE571Comp, DarkDryPathIgnoresFeedbackInHq)
{
    auto a = preparedCompressor();
    auto b = preparedCompressor();
    for (int i = 0; i < 500; ++i)
    {
        const float x = 0.1f * std::sin (0.02f * static_cast<float> (i));
        const float withoutFeedback = a.processSample<bbdq::HQ, ORVEXDarkDryPolicy> (x, 0.0f);
        const float withFeedback = b.processSample<bbdq::HQ, ORVEXDarkDryPolicy> (x, 0.7f);
        EXPECT_EQ (withoutFeedback, withFeedback);
    }
}
