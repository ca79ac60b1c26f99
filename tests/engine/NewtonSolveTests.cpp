/*
 * Checks the Newton solves of the transistor followers bit for bit against scalar references. Each
 * solve test writes a predicted vbe and a start current into a prepared stage, runs its solve, and
 * runs the reference with the same coefficients and step count. The reference records in Branches
 * which limits it met, so a table entry that no longer reaches its intended part fails. Each solve
 * test also requires that one step fewer changes some result, since otherwise a wrong count would
 * go unseen. Comparisons are exact, so regrouping a floating-point expression can break them.
 */
#include "BBDSampled.h"
#include "InputFollowerQ1.h"
#include "StereoFollowerSolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

// The three transistor-follower Newton solves of a sample, each against a plain
// re-implementation of its iteration: the input buffer's current, the line input
// follower's current, and the two output followers' currents of both lines.
namespace
{
    // Exponent above which the law follows its tangent. At the 1/Vt of 38.4615 asserted further
    // down this is 0.35 V: 0.35 · 38.4615 = 13.4615.
    constexpr double kTangentStart = 13.461538461538462;

    /** The solves' exponential written out from its definition: 2^(i/32) from the maths
        library's exp, a degree-6 polynomial of the reduced argument, an exact power of two. */
    double referenceExp (double x)
    {
        static const auto table = []
        {
            std::array<double, 32> t {};
            for (int i = 0; i < 32; ++i)
                t[(size_t) i] = std::exp (i * 0.6931471805599453 / 32.0);
            return t;
        }();

        // The clamp keeps the result finite and above zero; e^700 is about 1e304, near the top of
        // a double's range.
        const double xc = std::min (std::max (x, -700.0), 700.0);
        // k counts steps of ln 2/32. For x = 1, 46.17 rounds to 46, so the table index is 46 & 31
        // = 14 and the power of two 46 >> 5 = 1: 2^(14/32) · 2 · e^0.0036 = 2.7183. For x = -1, k
        // = -46 gives index 18 and power -2, which is again 2^(-46/32).
        const auto k = (int32_t) std::rint (xc * 46.16624130844683);
        // k·ln 2/32 is removed in three parts so that the cancellation against xc leaves an
        // accurate remainder. The first constant lies slightly above ln 2/32, hence the two small
        // corrections are added back. |r| stays within about 0.0108.
        const double r = ((xc - k * 0.021660849452018738) + k * 5.952044412893542e-11) + k * 2.7447448226266455e-18;
        const double r2 = r * r;
        // Taylor terms of e^r up to r^6/720. The pairing of the terms decides the rounding, so it
        // has to stay as it is for the exact comparisons.
        const double p = (r + 1.0) + r2 * ((r * 0.16666666666666666 + 0.5)
                                           + r2 * ((r * 0.008333333333333333 + 0.041666666666666664) + r2 * 0.001388888888888889));
        return std::scalbn (table[(size_t) (k & 31)] * p, k >> 5);
    }

    /** Which parts of the iteration a solve went through. */
    struct Branches
    {
        // The solves set these flags and do not clear them, so they describe all steps together,
        // not just the last one.
        bool tangent = false, derivativeFloor = false, exponentFloor = false, determinantFloor = false;

        bool any() const { return tangent || derivativeFloor || exponentFloor || determinantFloor; }
    };

    /** The part of the iteration an operating point is there to exercise. */
    enum class Exercises { plainLaw, cutOff, tangent, derivativeFloor, exponentFloor, determinantFloor };

    /** An ordinary point stays on the plain law, a cut-off one below the tangent (its
        later steps may run deep enough to reach the exponential's floor); the others
        reach their part. */
    void expectExercised (const Branches& seen, Exercises what, const char* name)
    {
        switch (what)
        {
            case Exercises::plainLaw:         EXPECT_FALSE (seen.any()) << name; break;
            case Exercises::cutOff:           EXPECT_FALSE (seen.tangent || seen.derivativeFloor) << name; break;
            case Exercises::tangent:          EXPECT_TRUE (seen.tangent) << name; break;
            case Exercises::derivativeFloor:  EXPECT_TRUE (seen.derivativeFloor) << name; break;
            case Exercises::exponentFloor:    EXPECT_TRUE (seen.exponentFloor) << name; break;
            case Exercises::determinantFloor: EXPECT_TRUE (seen.determinantFloor) << name; break;
        }
    }

    /** One follower: Newton steps on u − Ic·(e^f − 1 − f) = 0, f = (self·u + predicted)/Vt,
        the exponential continued along its tangent above the limit. */
    double referenceFollowerSolve (double ic, double invVt, double self, double predicted, double u, int steps, Branches& seen)
    {
        for (int step = 0; step < steps; ++step)
        {
            // The current acts back on its own vbe through self, which is why it has to be
            // iterated.
            const double vbe = self * u + predicted;
            const double f = invVt * vbe;
            // Past the limit e stays at its value there, about 7.0e5; the tangent and the
            // derivative below both rely on this frozen slope.
            const double e = referenceExp (std::min (f, kTangentStart)) - 1.0;
            double h;

            if (f <= kTangentStart)
            {
                h = ic * (e - f);
            }
            else
            {
                // Volts above the limit times the slope ic·invVt·e, plus the law's value at the
                // limit. At the limit itself the first term is zero and both branches agree, so
                // value and slope are continuous.
                h = (vbe - kTangentStart / invVt) * (ic * invVt * e) + (e - kTangentStart) * ic;
                seen.tangent = true;
            }

            // Derivative of u − h(u): h rises by ic·invVt·e per volt and vbe by self per ampere.
            // It also holds on the tangent, where e is constant.
            const double derivative = 1.0 - ic * invVt * e * self;
            seen.derivativeFloor |= derivative < 0.001;
            seen.exponentFloor |= f < -700.0;
            // The floor limits a step to 1000 times the residual, and a zero or negative
            // derivative can neither divide by zero nor turn the step round.
            u -= (u - h) / std::max (derivative, 0.001);
        }

        return u;
    }

    /** One lane of the output followers' joint solve, with the coefficients of `c`. */
    void referenceOutputSolve (const OutputFollowerInjection& c, double p1, double p2, double& x1, double& x2,
                               int passes, Branches& seen)
    {
        const auto clampExponent = [] (double z) { return std::min (std::max (z, -700.0), kTangentStart); };
        // The same two-branch law as in the single solve, but with the products grouped
        // differently. That can change the last bit, so the two should not be merged.
        const auto law = [&seen] (double ic, double a, double vbe, double z, double e)
        {
            if (z <= kTangentStart)
                return ic * (e - z);
            seen.tangent = true;
            return ic * a * e * (vbe - kTangentStart / a) + ic * (e - kTangentStart);
        };

        const double ic3 = c.biasCurrentQ3, a3 = c.invVtQ3, ic4 = c.biasCurrentQ4, a4 = c.invVtQ4;
        const auto& h = c.plan.vbeHost;

        for (int pass = 0; pass < passes; ++pass)
        {
            // Each current acts on both voltages through the off-diagonal entries, so the two
            // equations have to be solved together.
            const double vbe3 = p1 + h[0][0] * x1 + h[0][1] * x2;
            const double vbe4 = p2 + h[1][0] * x1 + h[1][1] * x2;
            const double z3 = a3 * vbe3, z4 = a4 * vbe4;
            seen.exponentFloor |= z3 < -700.0 || z4 < -700.0;
            const double e3 = referenceExp (clampExponent (z3)) - 1.0;
            const double e4 = referenceExp (clampExponent (z4)) - 1.0;
            const double f3 = law (ic3, a3, vbe3, z3, e3);
            const double f4 = law (ic4, a4, vbe4, z4, e4);

            // The Jacobian of x − f(x): the identity minus each law's slope ic·a·e times its row
            // of the host matrix.
            const double j11 = 1.0 - h[0][0] * ic3 * a3 * e3, j12 = -h[0][1] * ic3 * a3 * e3;
            const double j21 = -h[1][0] * ic4 * a4 * e4, j22 = 1.0 - h[1][1] * ic4 * a4 * e4;
            double det = j11 * j22 - j12 * j21;

            if (std::abs (det) < 1e-6)
            {
                // The floor keeps the determinant's sign. signbit also catches −0.0, which is not
                // less than zero and would otherwise become +1e-6.
                det = det < 0.0 || std::signbit (det) ? -1e-6 : 1e-6;
                seen.determinantFloor = true;
            }

            // Both residuals are taken before either current moves, so x1 and x2 advance together.
            // The two updates multiply by the inverse of the 2×2 Jacobian, its adjugate over det.
            const double r1 = x1 - f3, r2 = x2 - f4;
            x1 -= (j22 * r1 - j12 * r2) / det;
            x2 -= (j11 * r2 - j21 * r1) / det;
        }
    }

    /** An operating point of a single follower: predicted vbe (V), the current the solve
        starts from (A), and optionally its self response with the sign turned, which
        drives the Newton derivative below its floor. */
    struct FollowerPoint
    {
        const char* name;
        double predicted, start;
        bool turnSelf;
        Exercises exercises;
    };

    // From a start current of 0 the first exponent is predicted/Vt alone. At 1/Vt = 38.4615, 0.349
    // V gives 13.42 and 0.352 V gives 13.54, either side of the limit at 13.46, while −30 V gives
    // −1154, below the floor of −700.
    const FollowerPoint followerPoints[] = {
        { "ordinary", 0.02, 0.0, false, Exercises::plainLaw },
        { "ordinary, from the last current", -0.05, 2e-5, false, Exercises::plainLaw },
        { "just below the exponent limit", 0.349, 0.0, false, Exercises::plainLaw },
        { "just above it", 0.352, 0.0, false, Exercises::tangent },
        { "far above it", 2.0, 1e-4, false, Exercises::tangent },
        { "deep cut-off", -2.0, 0.0, false, Exercises::cutOff },
        { "beyond the exponential's range", -30.0, 0.0, false, Exercises::exponentFloor },
        { "derivative floor", 0.03, 0.0, true, Exercises::derivativeFloor },
    };
}

TEST (NewtonSolve, ExponentialIsItsTableAndPolynomial)
{
    // −800 and 1000 lie outside the clamp. 0.011 is just past half a table step (0.0108), so it
    // rounds up to k = 1 and leaves r close to its most negative value.
    for (double x : { -800.0, -700.0, -37.2, -1.0, -1e-9, 0.0, 0.011, 0.5, 1.0, 7.25, 13.461538461538462, 700.0, 1000.0 })
        EXPECT_EQ (fastexp::exp (x), referenceExp (x)) << x;

    EXPECT_EQ (referenceExp (0.0), 1.0);
    EXPECT_EQ (referenceExp (1000.0), referenceExp (700.0));
}

TEST (NewtonSolve, InputBufferTakesThreeSteps)
{
    for (double fs : { 44100.0, 96000.0 })
    {
        InputFollowerQ1 stage;
        stage.prepare (fs);
        bool countMatters = false;

        for (const auto& p : followerPoints)
        {
            // One copy per point, so that neither a turned sign nor a solved current carries over
            // to the next.
            InputFollowerQ1 q = stage;
            if (p.turnSelf)
                q.vbeFromInjection = -q.vbeFromInjection;

            q.predictedVbe = p.predicted;
            q.injection = p.start;
            q.solve ([] (double v) { return fastexp::exp (v); });

            Branches seen, ignored;
            // The coefficients are read from q, turned sign included, so this compares the
            // iteration and not the design values.
            const double expected = referenceFollowerSolve (q.biasCurrent, q.invVt, q.vbeFromInjection, p.predicted, p.start, 3, seen);
            EXPECT_EQ (q.injection, expected) << p.name << " at " << fs;
            expectExercised (seen, p.exercises, p.name);
            // A point that has converged after two steps can return the same bits after three, so
            // at least one has to be still moving.
            countMatters |= expected != referenceFollowerSolve (q.biasCurrent, q.invVt, q.vbeFromInjection, p.predicted, p.start, 2, ignored);
            // Two equal infinities would pass the comparison above, hence this separate check.
            ASSERT_TRUE (std::isfinite (q.injection)) << p.name;
        }

        EXPECT_TRUE (countMatters) << "some point must still move in its third step";
    }
}

TEST (NewtonSolve, LineInputFollowerTakesTheStepsItIsGiven)
{
    auto line = std::make_unique<BBDSampledT<BBDNoBucketDelay, BBDNoNoise, BBDInputC15>>();
    line->prepare (48000.0);
    const auto& designed = line->inputInjection;
    // Pinning the design values keeps the point table meaningful for this stage: a different 1/Vt
    // would move 0.349 V and 0.352 V relative to the limit.
    EXPECT_EQ (designed.biasCurrent, 0.00023737624902053734);
    EXPECT_EQ (designed.invVt, 38.46153846153846);

    for (int steps : { 2, 3 })
    {
        bool countMatters = false;

        for (const auto& p : followerPoints)
        {
            auto injection = designed;
            // host[0][0] is the injected current's effect on its own vbe, the value handed to the
            // reference as self.
            if (p.turnSelf)
                injection.plan.state.host[0][0] = -injection.plan.state.host[0][0];

            injection.predictedVbe = p.predicted;
            injection.injectionCurrent = p.start;
            injection.solve (steps, [] (double v) { return fastexp::exp (v); });

            const double self = injection.plan.state.host[0][0];
            Branches seen, ignored;
            const double expected = referenceFollowerSolve (injection.biasCurrent, injection.invVt, self, p.predicted, p.start, steps, seen);
            EXPECT_EQ (injection.injectionCurrent, expected) << p.name << ", " << steps << " steps";
            expectExercised (seen, p.exercises, p.name);
            countMatters |= expected != referenceFollowerSolve (injection.biasCurrent, injection.invVt, self, p.predicted, p.start, steps - 1, ignored);
        }

        EXPECT_TRUE (countMatters) << steps;
    }
}

TEST (NewtonSolve, OutputFollowersOfBothLinesTakeTheirQualitysPasses)
{
    auto line = std::make_unique<BBDSampledT<BBDNoBucketDelay, BBDNoNoise, BBDInputC15>>();
    line->prepare (48000.0);
    const OutputFollowerInjection designed = line->outputFollowers();

    // Predicted vbe of Q3 and Q4 (V) and the currents the solve starts from (A).
    struct Point
    {
        const char* name;
        double p1, p2, x1, x2;
        bool singular;
        Exercises exercises;
    };

    const Point points[] = {
        { "ordinary", 0.02, -0.01, 0.0, 0.0, false, Exercises::plainLaw },
        { "ordinary, from the last currents", -0.03, 0.04, 1e-5, -2e-6, false, Exercises::plainLaw },
        { "just below the exponent limit", 0.3498, 0.3496, 0.0, 0.0, false, Exercises::plainLaw },
        { "above it", 0.5, 0.6, 0.0, 0.0, false, Exercises::tangent },
        { "deep cut-off", -2.0, -1.5, 0.0, 0.0, false, Exercises::cutOff },
        { "beyond the exponential's range", -30.0, 0.01, 0.0, 0.0, false, Exercises::exponentFloor },
        { "singular Jacobian", 0.05, 0.02, 0.0, 0.0, true, Exercises::determinantFloor },
    };

    const auto coefficientsFor = [&designed] (const Point& p)
    {
        OutputFollowerInjection c = designed;

        // Q3's self response chosen so that the first pass's Jacobian has no inverse.
        if (p.singular)
        {
            // Without cross terms det = j11·j22. As x1 starts at 0, vbe3 equals p1 and j11 = 1 −
            // h[0][0]·ic3·a3·e3 vanishes up to rounding. Later passes start from a moved x1 and
            // need not be singular.
            c.plan.vbeHost[0][1] = c.plan.vbeHost[1][0] = 0.0;
            c.plan.vbeHost[0][0] = 1.0 / (c.biasCurrentQ3 * c.invVtQ3 * (referenceExp (c.invVtQ3 * p.p1) - 1.0));
        }
        return c;
    };

    const int count = (int) std::size (points);

    for (int passes : { 2, 3 })
    {
        bool countMatters = false;

        for (int i = 0; i < count; ++i)
        {
            // The left lane at one point, the right lane at another: lanes are independent.
            const Point& pl = points[i];
            const Point& pr = points[(i + 1) % count];
            // Both lanes take the left point's coefficients and differ only in voltages and
            // currents. When the singular point is in the right lane it therefore runs with
            // ordinary coefficients, so the flags in other say nothing about pr.exercises.
            OutputFollowerInjection left = coefficientsFor (pl), right = coefficientsFor (pl);
            left.predictedVbe = { pl.p1, pl.p2 };
            left.injectionCurrent = { pl.x1, pl.x2 };
            right.predictedVbe = { pr.p1, pr.p2 };
            right.injectionCurrent = { pr.x1, pr.x2 };

            // The quality tag fixes the pass count: 2 for Normal, 3 for HQ.
            if (passes == 2)
                StereoFollowerSolve::q34<bbdq::Normal> (left, right);
            else
                StereoFollowerSolve::q34<bbdq::HQ> (left, right);

            const OutputFollowerInjection c = coefficientsFor (pl);
            double x1 = pl.x1, x2 = pl.x2, y1 = pr.x1, y2 = pr.x2;
            Branches seen, other;
            referenceOutputSolve (c, pl.p1, pl.p2, x1, x2, passes, seen);
            referenceOutputSolve (c, pr.p1, pr.p2, y1, y2, passes, other);

            EXPECT_EQ (left.injectionCurrent[0], x1) << pl.name << ", " << passes << " passes";
            EXPECT_EQ (left.injectionCurrent[1], x2) << pl.name << ", " << passes << " passes";
            EXPECT_EQ (right.injectionCurrent[0], y1) << pr.name << " in the right lane, " << passes << " passes";
            EXPECT_EQ (right.injectionCurrent[1], y2) << pr.name << " in the right lane, " << passes << " passes";
            expectExercised (seen, pl.exercises, pl.name);

            double z1 = pl.x1, z2 = pl.x2;
            Branches ignored;
            referenceOutputSolve (c, pl.p1, pl.p2, z1, z2, passes - 1, ignored);
            // Looks at Q3's current in the left lane only, which each point occupies once per pass
            // count.
            countMatters |= z1 != x1;
        }

        EXPECT_TRUE (countMatters) << passes;
    }
}
