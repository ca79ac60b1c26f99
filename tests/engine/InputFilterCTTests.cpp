/*
 * Tests the continuous-time input filter and the injection that accounts for its follower's
 * nonlinearity, both designed from one stamped network of four nodes. The stamped values are
 * checked first, and the other tests then use that network as a reference, by solving it at chosen
 * frequencies or taking its step response. The filter and the injection must arrive at the same
 * poles, since one line input drives both. Both classes follow one pattern: prepare designs for a
 * sample rate and clears the running state, and an unusable rate installs a silent fallback.
 * Changing the time scale afterwards updates the injection's step terms but leaves its tables
 * alone.
 */
#include "CircuitTestHelpers.h"
#include "InputFilterCT.h"
#include "InputFollowerInjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

using circuittest::Complex;

namespace
{
    constexpr double kTwoPi = 6.283185307179586;

    // Starts from an empty network and adds the filter's elements, so each test has its own
    // reference that does not pass through prepare.
    InputFilterCT::Network stamped()
    {
        InputFilterCT::Network network;
        InputFilterCT::stampNetwork (network);
        return network;
    }

    /** Σ r/(s − p) over the real pole and both poles of the pair. */
    Complex modalSum (double realPole, double realResidue, Complex pairPole, Complex pairResidue, Complex s)
    {
        return realResidue / (s - realPole) + pairResidue / (s - pairPole) + std::conj (pairResidue) / (s - std::conj (pairPole));
    }

    const double kRates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0 };
}

TEST (InputFilterCT, StampedNetwork)
{
    const auto n = stamped();

    // There are four nodes but only three independent capacitors, since the 82 nF one floats
    // between nodes 1 and 3. That gives three poles: a real one and a pair.
    EXPECT_EQ (n.maxDegree, 3);
    EXPECT_EQ (n.source, (InputFilterCT::Network::Vector { 1e-4, 0, 0, 0 }));
    EXPECT_EQ (n.G[0][0], 2e-4);
    EXPECT_EQ (n.G[0][1], -1e-4);
    EXPECT_EQ (n.G[1][0], -1e-4);
    EXPECT_EQ (n.G[1][1], 2e-4);
    EXPECT_EQ (n.G[1][2], -1e-4);
    EXPECT_EQ (n.G[2][1], -1e-4);
    EXPECT_EQ (n.G[2][2], 0.00013043285243853045);
    EXPECT_EQ (n.G[2][3], -3.043285243853043e-5);
    // The matrix is not symmetric because the follower has gain: node 2 draws only the base
    // current, while node 3 receives the full emitter current, about 301 times as much.
    EXPECT_EQ (n.G[3][2], -0.009160288583997658);
    EXPECT_EQ (n.G[3][3], 0.009270288583997657);
    EXPECT_EQ (n.C[0][0], 6.8e-9);
    EXPECT_EQ (n.C[1][1], 8.2e-8);
    EXPECT_EQ (n.C[3][3], 8.2e-8);
    EXPECT_EQ (n.C[1][3], -8.2e-8);
    EXPECT_EQ (n.C[3][1], -8.2e-8);
    EXPECT_EQ (n.C[2][2], 3.3e-10);

    // The follower's values follow from its bias current with β = 300 and Vt = 0.026 V.
    const double gm = InputFilterCT::kFollowerBiasCurrent / 0.026;
    EXPECT_NEAR (gm / 300.0, 3.043285243853043e-5, 1e-18);
    EXPECT_NEAR (gm + gm / 300.0, 0.009160288583997658, 1e-17);
}

TEST (InputFilterCT, PolesResiduesAndStepTermsAtEveryRate)
{
    const auto network = stamped();

    for (const double fs : kRates)
    {
        InputFilterCT filter;
        // Nonzero running state is planted before prepare, so the zeros checked at the end of the
        // loop show that prepare clears it.
        filter.tickReal = 3.0;
        filter.startPair = { 1.0, 2.0 };
        ASSERT_TRUE (filter.prepare (fs)) << fs;

        EXPECT_TRUE (filter.form.valid);
        EXPECT_EQ (filter.form.count, 2);
        // The poles are those of the analogue circuit in rad/s, so they have to come out the same
        // at each sample rate. Only the step terms and tables depend on fs.
        EXPECT_NEAR (filter.realPole, -24260.0, 1.0) << fs;
        EXPECT_NEAR (filter.pairPole.real(), -8074.0, 1.0) << fs;
        EXPECT_NEAR (filter.pairPole.imag(), 12509.0, 1.0) << fs;

        for (const double hz : { 0.0, 500.0, 3000.0, 15000.0 })
        {
            const Complex s (0.0, kTwoPi * hz);
            const auto expected = circuittest::combine<4> (InputFilterCT::kOutput,
                                                           circuittest::solveNodes (network, network.source, s));
            // The sum over the modes has to equal a direct solution of the node equations. This
            // checks poles and residues together, including the DC gain at 0 Hz.
            EXPECT_LT (circuittest::relativeError (modalSum (filter.realPole, filter.realRes, filter.pairPole, filter.pairRes, s), expected), 1e-10)
                << fs << " Hz rate, at " << hz << " Hz";
        }

        const double T = 1.0 / fs;
        EXPECT_EQ (filter.samplePeriod, T);
        EXPECT_EQ (filter.plan.timeScale, 1.0);
        // A sample enters as an impulse of weight T and the state then decays by exp (p · T). At
        // 48 kHz the real pole decays by exp (−24260 / 48000) ≈ 0.603 per sample.
        EXPECT_EQ (filter.plan.sampleKickReal, T * filter.realRes);
        EXPECT_EQ (filter.plan.sampleKickPair, T * filter.pairRes);
        EXPECT_NEAR (filter.plan.sampleStepReal, std::exp (filter.realPole * T), 1e-15);
        EXPECT_LT (std::abs (filter.plan.sampleStepPair - std::exp (filter.pairPole * T)), 1e-15);

        // The range is a fixed 2.6 sample periods, so the number of entries does not change with
        // the rate: ceil (2.6) + 2 = 5.
        EXPECT_EQ (filter.realTable.coarseExp.size(), 5u) << "ceil(2.6) + 2 entries";
        EXPECT_EQ (filter.pairTable.coarseExp.size(), 5u);
        EXPECT_EQ (filter.realTable.range, 2.6 * T);
        EXPECT_EQ (filter.pairTable.pole, filter.pairPole);

        EXPECT_EQ (filter.tickReal, 0.0);
        EXPECT_EQ (filter.startPair, Complex());
    }
}

TEST (InputFilterCT, UnusableRatesFallBack)
{
    for (const double fs : { 0.0, -48000.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        InputFilterCT filter;
        // A good design at 96 kHz goes in first, so the failed call has to overwrite it; leftovers
        // from the earlier rate would show in the checks below.
        ASSERT_TRUE (filter.prepare (96000.0));
        EXPECT_FALSE (filter.prepare (fs)) << fs;

        EXPECT_EQ (filter.realPole, -1.0);
        EXPECT_EQ (filter.realRes, 0.0);
        EXPECT_EQ (filter.pairPole, Complex (-1.0, 1.0));
        EXPECT_EQ (filter.pairRes, Complex());
        EXPECT_EQ (filter.plan.sampleKickReal, 0.0);
        EXPECT_EQ (filter.samplePeriod, 1.0 / 48000.0) << "tables for 48 kHz, not the earlier rate";
        // The tables have to be rebuilt for the fallback pole as well, or they would still
        // describe the pole of the earlier design.
        EXPECT_EQ (filter.realTable.pole, -1.0);
        EXPECT_EQ (filter.pairTable.step, 1.0 / 48000.0);
    }
}

//==============================================================================
TEST (InputFollowerInjection, DesignAtEveryRate)
{
    const auto network = stamped();

    for (const double fs : kRates)
    {
        InputFilterCT filter;
        ASSERT_TRUE (filter.prepare (fs));

        InputFollowerInjection injection;
        // These stand for the state of an earlier run, which prepare has to clear.
        injection.injectionCurrent = 1e-3;
        injection.inputPathReal = 2.0;
        ASSERT_TRUE (injection.prepare (fs)) << fs;

        EXPECT_TRUE (injection.modes.valid);
        EXPECT_TRUE (injection.plan.state.valid);
        // Exact equality is intended: the signal path and the injection must use identical poles,
        // and even rounding differences between two designs would show here.
        EXPECT_EQ (injection.plan.state.realPole, filter.realPole);
        EXPECT_EQ (injection.plan.state.pairPoles[0], filter.pairPole);
        EXPECT_EQ (injection.inputPathPoleReal, filter.realPole);
        EXPECT_EQ (injection.inputPathPolePair, filter.pairPole);
        EXPECT_EQ (injection.plan.state.timeScale, 1.0);
        EXPECT_EQ (injection.samplePeriod, 1.0 / fs);
        EXPECT_EQ (injection.biasCurrent, 0.00023737624902053734);
        EXPECT_EQ (injection.invVt, 38.46153846153846);
        EXPECT_EQ (injection.injectionCurrent, 0.0);
        EXPECT_EQ (injection.inputPathReal, 0.0);
        EXPECT_EQ (injection.realTable.coarseExp.size(), 5u);
        EXPECT_EQ (injection.pairTable.pole, filter.pairPole);

        // Both injected paths pass the current straight through the follower.
        EXPECT_NE (injection.plan.state.direct[InputFollowerInjection::vbeOutput][0], 0.0);
        EXPECT_NE (injection.plan.state.direct[InputFollowerInjection::lineInputOutput][0], 0.0);

        // The input path predicts vbe from the line input.
        for (const double hz : { 0.0, 1000.0, 12000.0 })
        {
            const Complex s (0.0, kTwoPi * hz);
            const auto expected = circuittest::combine<4> (InputFilterCT::kVbe, circuittest::solveNodes (network, network.source, s));
            const auto actual = modalSum (injection.inputPathPoleReal, injection.inputPathOutReal,
                                          injection.inputPathPolePair, injection.inputPathOutPair, s);
            // The floor of 1e-3 keeps the tolerance from dropping below 1e-13 where the expected
            // voltage is very small.
            EXPECT_LT (std::abs (actual - expected), 1e-10 * std::max (std::abs (expected), 1e-3)) << hz << " Hz";
        }
    }
}

TEST (InputFollowerInjection, HostTermsMatchTheCircuitsStepResponse)
{
    const auto network = stamped();
    // The order has to match the rows of host, with the base-emitter voltage first and the filter
    // output second.
    const InputFilterCT::Weights outputs[2] = { InputFilterCT::kVbe, InputFilterCT::kOutput };

    InputFollowerInjection injection;
    ASSERT_TRUE (injection.prepare (48000.0));

    for (const double scale : { 1.0, 2.6 })
    {
        injection.setTimeScale (scale);
        EXPECT_EQ (injection.plan.state.timeScale, scale);

        for (size_t o = 0; o < 2; ++o)
        {
            // The reference comes from the network's matrices and not from the modes, so it also
            // covers the factorisation. The length of the step is 20.8 µs at scale 1 and 54.2 µs
            // at 2.6.
            const double expected = circuittest::stepResponse (network, InputFilterCT::kInjection, outputs[o], scale / 48000.0, 4000);
            EXPECT_NEAR (injection.plan.state.host[o][0], expected, 2e-5 * std::max (std::abs (expected), 1.0))
                << "output " << o << ", time scale " << scale;
        }
    }
}

TEST (InputFollowerInjection, TimeScaleTerms)
{
    InputFollowerInjection injection;
    ASSERT_TRUE (injection.prepare (48000.0));

    // The terms are copied before setTimeScale runs, because it writes to the same fields.
    const auto afterPrepare = std::make_tuple (injection.plan.inputPathStepReal, injection.plan.inputPathGainReal,
                                               injection.plan.inputPathStepPair, injection.plan.inputPathGainPair);
    injection.setTimeScale (1.0);
    EXPECT_TRUE (afterPrepare == std::make_tuple (injection.plan.inputPathStepReal, injection.plan.inputPathGainReal,
                                                  injection.plan.inputPathStepPair, injection.plan.inputPathGainPair))
        << "time scale 1 reproduces the prepared terms";
    // The clock terms are exp (p · x) − 1 with x = time scale · clock period, so a period of zero
    // gives exactly zero.
    EXPECT_EQ (injection.plan.clockExpm1Real, 0.0) << "no clock period yet";
    EXPECT_EQ (injection.plan.clockExpm1Pair, Complex());

    struct Case { double scale, clockPeriod; };
    const Case cases[] = { { 2.6, 0.0 }, { 1.2, 1.0 / 6830.0 }, { 1.8741, 1.0 / 12800.0 } };

    for (const auto& c : cases)
    {
        // The clock period is set before the call, because setTimeScale combines it with the scale
        // when it computes the clock terms.
        injection.plan.state.clockPeriod = c.clockPeriod;
        injection.setTimeScale (c.scale);

        // For the second case x = 1.2 / 6830 ≈ 175.7 µs, so the real clock term is about exp
        // (−4.262) − 1 = −0.9859.
        const double h = c.scale / 48000.0, x = c.scale * c.clockPeriod;
        const double a = injection.inputPathPoleReal;
        const auto p = injection.inputPathPolePair;

        EXPECT_NEAR (injection.plan.inputPathStepReal, std::exp (a * h), 1e-15);
        // The gain is the integral of the decay over h, the response to an input held for that
        // time. At scale 2.6 the decay is exp (−1.314) ≈ 0.2687 and the gain about 0.7313 / 24260
        // = 3.014e-5 s.
        EXPECT_NEAR (injection.plan.inputPathGainReal, std::expm1 (a * h) / a, 1e-15 * h);
        EXPECT_LT (std::abs (injection.plan.inputPathStepPair - std::exp (p * h)), 1e-15);
        // std::expm1 takes real arguments only, so the complex reference subtracts 1 from the
        // exponential and loses some digits. The tolerance is wider than for the real gain for
        // that reason.
        EXPECT_LT (std::abs (injection.plan.inputPathGainPair - (std::exp (p * h) - 1.0) / p), 1e-12 * h);

        EXPECT_NEAR (injection.plan.clockExpm1Real, std::expm1 (injection.plan.state.realPole * x), 1e-15);
        EXPECT_LT (std::abs (injection.plan.clockExpm1Pair - (std::exp (injection.plan.state.pairPoles[0] * x) - 1.0)), 1e-15);
        EXPECT_EQ (injection.realTable.step, 1.0 / 48000.0) << "the tables cover 2.6 sample periods as they are";
    }
}

TEST (InputFollowerInjection, FailuresLeaveASilentInjection)
{
    struct Case { const char* name; bool useFallback; double fs, tableRate; };
    // A rate that prepare rejects falls back to tables for 48 kHz, while prepareFallback called
    // with a usable rate keeps that rate.
    const Case cases[] = {
        { "NaN rate", false, std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { "zero rate", false, 0.0, 48000.0 },
        { "fallback for a failed filter", true, 96000.0, 96000.0 },
    };

    for (const auto& c : cases)
    {
        InputFollowerInjection injection;
        // The rate of 44.1 kHz matches none of the expected table rates, so a sample period or
        // table left over from this design cannot pass for the fallback.
        ASSERT_TRUE (injection.prepare (44100.0));

        if (c.useFallback)
            injection.prepareFallback (c.fs);
        else
            EXPECT_FALSE (injection.prepare (c.fs)) << c.name;

        EXPECT_FALSE (injection.plan.state.valid) << c.name;
        EXPECT_EQ (injection.plan.state.realPole, -1.0) << c.name;
        EXPECT_EQ (injection.plan.state.pairPoles[0], Complex (-1.0, 1.0)) << c.name;
        EXPECT_EQ (injection.plan.state.host[0][0], 0.0) << c.name;
        EXPECT_EQ (injection.plan.state.host[1][0], 0.0) << c.name;
        EXPECT_EQ (injection.inputPathPoleReal, -1.0) << c.name;
        EXPECT_EQ (injection.inputPathOutReal, 0.0) << c.name;
        EXPECT_EQ (injection.inputPathOutPair, Complex()) << c.name;
        EXPECT_EQ (injection.samplePeriod, 1.0 / c.tableRate) << c.name;
        EXPECT_EQ (injection.realTable.pole, -1.0) << c.name;
        EXPECT_EQ (injection.pairTable.step, 1.0 / c.tableRate) << c.name;
        // The gains divide by the pole, so the fallback needs nonzero poles to keep them finite
        // even though nothing reaches an output.
        EXPECT_TRUE (std::isfinite (injection.plan.inputPathGainReal) && std::isfinite (std::abs (injection.plan.inputPathGainPair))) << c.name;
    }
}

TEST (InputFollowerInjection, StereoSolveLanesMatchTheSingleLineSolve)
{
    InputFollowerInjection prepared;
    ASSERT_TRUE (prepared.prepare (48000.0));

    // Predictions below, near and far above the tangent's start (13.46 Vt), with warm starts.
    struct Case { double vbeLeft, vbeRight, startLeft, startRight; };
    // With Vt = 0.026 V the tangent starts at 13.46 · 0.026 = 0.35 V. So 0.349 V lies just below
    // it, 0.36 V just above, and 2 V and −3 V far out on either side.
    const Case cases[] = { { 0.001, -0.002, 0.0, 0.0 }, { 0.3, -0.4, 1e-5, -2e-6 },
                           { 0.36, 2.0, 3e-4, 0.0 }, { -3.0, 0.349, 0.0, 5e-4 } };

    for (const auto& c : cases)
    {
        for (int steps : { 2, 3 })
        {
            auto left = prepared, right = prepared;
            left.predictedVbe = c.vbeLeft;
            right.predictedVbe = c.vbeRight;
            // injectionCurrent is both the starting value of the solve and its result, so it has
            // to be set again for each case and step count.
            left.injectionCurrent = c.startLeft;
            right.injectionCurrent = c.startRight;
            // The copies are taken after the inputs are set and before the stereo solve, which
            // overwrites the currents in left and right.
            auto aloneLeft = left, aloneRight = right;

            InputFollowerInjection::solveStereo (left, right, steps);
            // The scalar fast exponential is passed in because the lanes reproduce it bit for bit.
            // With std::exp the results could differ in the last digits and the exact comparison
            // would fail.
            aloneLeft.solve (steps, [] (double v) { return fastexp::exp (v); });
            aloneRight.solve (steps, [] (double v) { return fastexp::exp (v); });

            EXPECT_EQ (left.injectionCurrent, aloneLeft.injectionCurrent) << c.vbeLeft << " steps " << steps;
            EXPECT_EQ (right.injectionCurrent, aloneRight.injectionCurrent) << c.vbeRight << " steps " << steps;
            // Two equal infinities would pass the comparisons above, so finiteness is checked
            // separately.
            EXPECT_TRUE (std::isfinite (left.injectionCurrent) && std::isfinite (right.injectionCurrent));
        }
    }
}
