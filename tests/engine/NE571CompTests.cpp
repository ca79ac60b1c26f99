#include <algorithm>
#include <array>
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

namespace
{
    /** The HQ compressor network solved directly from its nodal equations.

        Input x through 10 µF (C1) to node A, A through 20 kΩ to the summing node S; the
        op-amp output through 10 µF (C2) to node B, B to ground through 1.5e-4 S, and the
        gain cell feeding c·vB into S; a T from S through 10 kΩ to node C and on through
        10 kΩ to the output, C to ground through 10 µF (C3); the pot from S to node D, D to
        ground through 0.1 µF (C4); 30 kΩ from S to ground; the feedback sample enters S as
        the current fb·5e-5. Each capacitor is its trapezoidal companion, a conductance
        2C/T in parallel with its history current. The op-amp has a 1 MHz gain-bandwidth: its
        closed-loop step follows the ideal output (S held at 0 V) with the pole
        2π·1 MHz·(feedback conductance / total conductance at S). */
    struct DirectCompressorNetwork
    {
        DirectCompressorNetwork (double fs, double potOhms)
            : t (1.0 / fs), sampleRate (fs), gPot (1.0 / potOhms),
              gC { 2.0 * 1e-5 * fs, 2.0 * 1e-5 * fs, 2.0 * 1e-5 * fs, 2.0 * 1e-7 * fs }
        {
        }

        /** Node voltages A, B, C, D and the fifth unknown (vS, or the output when S is held at 0 V). */
        std::array<double, 5> solveNodes (double x, double fb, double c, bool holdS, double out) const
        {
            // Unknowns: vA, vB, vC, vD, then vS (holdS false) or out (holdS true).
            std::array<std::array<double, 6>, 5> a {};
            const size_t last = 4;

            // KCL at A: C1 from x, 20 kΩ to S.
            a[0][0] = -(gC[0] + 5e-5);
            a[0][5] = -gC[0] * x + history[0];
            // KCL at B: C2 from the output, 1.5e-4 S to ground.
            a[1][1] = -(gC[1] + 1.5e-4);
            a[1][5] = history[1];
            // KCL at C: 10 kΩ to S, 10 kΩ to the output, C3 to ground.
            a[2][2] = -(gC[2] + 2e-4);
            a[2][5] = -history[2];
            // KCL at D: the pot to S, C4 to ground.
            a[3][3] = -(gC[3] + gPot);
            a[3][5] = -history[3];
            // KCL at S: the branches, the gain cell, 30 kΩ, the feedback current.
            a[4][0] = 5e-5;
            a[4][1] = c;
            a[4][2] = 1e-4;
            a[4][3] = gPot;
            a[4][5] = -5e-5 * fb;

            if (holdS)
            {
                // The output is unknown: its terms move into the matrix.
                a[1][last] = gC[1];
                a[2][last] = 1e-4;
            }
            else
            {
                a[1][5] -= gC[1] * out;
                a[2][5] -= 1e-4 * out;
                a[0][last] = 5e-5;
                a[2][last] += 1e-4;
                a[3][last] = gPot;
                a[4][last] = -(5e-5 + 1e-4 + gPot + 1.0 / 30000.0);
            }

            for (size_t j = 0; j < 5; ++j)
            {
                size_t pivot = j;
                for (size_t i = j + 1; i < 5; ++i)
                    if (std::abs (a[i][j]) > std::abs (a[pivot][j]))
                        pivot = i;
                std::swap (a[j], a[pivot]);

                for (size_t i = 0; i < 5; ++i)
                    if (i != j)
                    {
                        const double f = a[i][j] / a[j][j];
                        for (size_t m = j; m < 6; ++m)
                            a[i][m] -= f * a[j][m];
                    }
            }

            std::array<double, 5> v {};
            for (size_t i = 0; i < 5; ++i)
                v[i] = a[i][5] / a[i][i];
            return v;
        }

        /** One sample; returns the output and notes whether the slew or the level limit acted. */
        double process (double x, double fb, double c)
        {
            const double u = solveNodes (x, fb, c, true, 0.0)[4];

            // Conductances seen by S with the output fixed: the total, and the output's share
            // (from the node equations' response to a unit change of vS and of the output).
            const auto current = [&] (double vS, double out)
            {
                const auto v = solveNodesAt (x, vS, out);
                return 5e-5 * (v[0] - vS) + c * v[1] + 1e-4 * (v[2] - vS) + gPot * (v[3] - vS) - vS / 30000.0 + 5e-5 * fb;
            };
            const double base = current (0.0, 0.0);
            const double total = -(current (1.0, 0.0) - base);
            const double feedback = current (0.0, 1.0) - base;

            const double s = 6.283185307179586e6 * t * feedback / total;
            const double e = s > 36.8 ? 0.0 : std::exp (-s);
            const double k = (1.0 + e) * (s * sampleRate) / std::hypot (s * sampleRate, 3.141592653589793 * sampleRate);
            double delta = e * previousOut + 0.5 * (1.0 - e + k) * u + 0.5 * (1.0 - e - k) * previousIdeal - previousOut;

            const double maxDelta = 500000.0 * t;
            slewed |= std::abs (delta) > maxDelta;
            delta = std::min (std::max (delta, -maxDelta), maxDelta);
            double out = previousOut + delta;

            const float h = -(float) out;
            const float l = softLimit<bbdq::HQ> (h, 2.5f);
            if (l != h)
            {
                out = -(double) l;
                limited = true;
            }

            previousOut = out;
            previousIdeal = u;

            const auto v = solveNodes (x, fb, c, false, out);
            history[0] = 2.0 * gC[0] * (x - v[0]) - history[0];
            history[1] = 2.0 * gC[1] * (out - v[1]) - history[1];
            history[2] = 2.0 * gC[2] * v[2] - history[2];
            history[3] = 2.0 * gC[3] * v[3] - history[3];
            nodes = { v[1], v[4], v[0], v[2], v[3], out };
            return out;
        }

        /** Node voltages A, B, C, D with S and the output both given. */
        std::array<double, 4> solveNodesAt (double x, double vS, double out) const
        {
            return { (gC[0] * x - history[0] + 5e-5 * vS) / (gC[0] + 5e-5),
                     (gC[1] * out - history[1]) / (gC[1] + 1.5e-4),
                     (1e-4 * vS + 1e-4 * out + history[2]) / (gC[2] + 2e-4),
                     (gPot * vS + history[3]) / (gC[3] + gPot) };
        }

        double t, sampleRate, gPot;
        std::array<double, 4> gC;
        std::array<double, 4> history {};
        double previousOut = 0.0, previousIdeal = 0.0;
        std::array<double, 6> nodes {};   // vB, vS, vA, vC, vD, out
        bool slewed = false, limited = false;
    };
}

TEST (NE571Comp, HqNetworkIsTheDirectSolveOfItsCircuit)
{
    for (double fs : { 44100.0, 96000.0 })
    {
        NE571CompNetwork network;
        network.prepare (fs);
        network.potOhms = 30000.0;
        network.updateCoefficients();
        DirectCompressorNetwork direct (fs, 30000.0);

        double worst = 0.0;
        for (int n = 0; n < 600; ++n)
        {
            // A tone with a burst loud enough for the slew and level limits, feedback, and a
            // gain-cell conductance sweeping the detector's range.
            const double x = (n > 200 && n < 260 ? 3.0 : 0.3) * std::sin (0.07 * n) + (n % 97 == 5 ? 0.8 : 0.0);
            const double fb = 0.2 * std::sin (0.013 * n + 1.0);
            const double c = 3.6e-8 * std::pow (5000.0, 0.5 + 0.5 * std::sin (0.01 * n));

            const double out = network.process<true> (x, fb, c, [] (float h) { return softLimit<bbdq::HQ> (h, 2.5f); });
            const double expected = direct.process (x, fb, c);

            for (size_t i = 0; i < 6; ++i)
                worst = std::max (worst, std::abs (network.state[i] - direct.nodes[i]) / (1.0 + std::abs (direct.nodes[i])));
            ASSERT_NEAR (out, expected, 1e-9 * (1.0 + std::abs (expected))) << fs << " Hz, sample " << n;
        }

        EXPECT_LT (worst, 1e-9) << fs;
        EXPECT_TRUE (direct.slewed) << fs;
        EXPECT_TRUE (direct.limited) << fs;
    }
}
