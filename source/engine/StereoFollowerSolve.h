#pragma once

#include "FastMath.h"
#include "OutputFollowerInjection.h"
#include "QualityVariants.h"
#include "TwoLanes.h"

#include <cmath>
#include <type_traits>

/**
    The per-sample Newton solve of the output followers' injected currents, for the
    left and the right line at once as two lanes of the same arithmetic.

    Each follower carries the part of its exponential collector current that the
    linear network does not: i = Ic·(e^z − 1 − z) with z = vbe/Vt, where vbe is the
    predicted base-emitter voltage plus the currents' own one-sample response
    (vbeHost). Above z = 0.35 V/Vt the exponential is continued along its tangent so
    that an overdriven follower cannot overflow. The coefficients come from the left
    line for both lanes (both lines are designed alike); a mono line passes its own
    injection twice.
*/
struct StereoFollowerSolve
{
    /** z above which the exponential law continues along its tangent (0.35 V/0.026 V). */
    static constexpr double kTangentStart = 13.461538461538462;

    /** The smallest magnitude the Jacobian's determinant is given. */
    static constexpr double kMinDeterminant = 1e-6;

    /** Newton passes of a quality: two for Normal, three for HQ. */
    template <typename Quality>
    static constexpr int passes() noexcept
    {
        return std::is_same<Quality, bbdq::HQ>::value ? 3 : 2;
    }

    /** Solves the Q3 and Q4 currents of both lines' active output networks, starting
        from the last sample's solution, and stores them in each injectionCurrent.
        The two lines are the two lanes of one computation. */
    template <typename Quality>
    static void q34 (OutputFollowerInjection& left, OutputFollowerInjection& right) noexcept
    {
        Lanes lanes (left, right);

        for (int pass = 0; pass < passes<Quality>(); ++pass)
            lanes.pass();

        lanes.store (left, right);
    }

    /** The two lanes' Newton solve one pass at a time, so that a caller can run the
        passes side by side with another, independent solve and the two chains of
        dependent steps overlap. Construct, call pass passes<Quality>() times, store. */
    struct Lanes
    {
        double ic3, a3, ic4, a4, h00, h01, h10, h11;
        double slope3, slope4, k11, k12, k21, k22, knee3, knee4;
        twolanes::Double2 x1, x2, p1, p2;

        Lanes (const OutputFollowerInjection& left, const OutputFollowerInjection& right) noexcept
        {
            using twolanes::Double2;

            ic3 = left.biasCurrentQ3; a3 = left.invVtQ3;
            ic4 = left.biasCurrentQ4; a4 = left.invVtQ4;
            h00 = left.plan.vbeHost[0][0]; h01 = left.plan.vbeHost[0][1];
            h10 = left.plan.vbeHost[1][0]; h11 = left.plan.vbeHost[1][1];

            // The coefficients of e in the Jacobian and the tangent, each product formed
            // left to right as the per-lane expressions below would form it.
            slope3 = ic3 * a3; slope4 = ic4 * a4;
            k11 = h00 * ic3 * a3; k12 = h01 * ic3 * a3;
            k21 = h10 * ic4 * a4; k22 = h11 * ic4 * a4;
            knee3 = kTangentStart / a3; knee4 = kTangentStart / a4;

            x1 = Double2::of (left.injectionCurrent[0], right.injectionCurrent[0]);
            x2 = Double2::of (left.injectionCurrent[1], right.injectionCurrent[1]);
            p1 = Double2::of (left.predictedVbe[0], right.predictedVbe[0]);
            p2 = Double2::of (left.predictedVbe[1], right.predictedVbe[1]);
        }

        /** One Newton pass of both lanes. */
        ORVEX_ALWAYS_INLINE void pass() noexcept
        {
            using twolanes::Double2;

            const Double2 limit = Double2::all (kTangentStart);
            const Double2 lowest = Double2::all (-700.0);
            const Double2 minDet = Double2::all (kMinDeterminant);

            const Double2 vbe3 = (p1 + h00 * x1) + h01 * x2;
            const Double2 vbe4 = (p2 + h10 * x1) + h11 * x2;
            const Double2 z3 = a3 * vbe3, z4 = a4 * vbe4;

            const Double2 e3 = fastexp::exp (twolanes::limit (z3, lowest, limit)) - 1.0;
            const Double2 e4 = fastexp::exp (twolanes::limit (z4, lowest, limit)) - 1.0;

            // Ic·(e − z) below the tangent's start, the tangent continued above it (formed
            // only when a lane needs it).
            const auto below3 = twolanes::lessEqual (z3, limit);
            const auto below4 = twolanes::lessEqual (z4, limit);
            Double2 f3 = ic3 * (e3 - z3);
            Double2 f4 = ic4 * (e4 - z4);

            if (! twolanes::allOf (below3))
                f3 = twolanes::select (below3, f3, (slope3 * e3) * (vbe3 - knee3) + ic3 * (e3 - kTangentStart));

            if (! twolanes::allOf (below4))
                f4 = twolanes::select (below4, f4, (slope4 * e4) * (vbe4 - knee4) + ic4 * (e4 - kTangentStart));

            const Double2 j11 = 1.0 - k11 * e3;
            const Double2 j12 = -(k12 * e3);
            const Double2 j21 = -(k21 * e4);
            const Double2 j22 = 1.0 - k22 * e4;

            Double2 det = j11 * j22 - j12 * j21;
            const auto tiny = twolanes::lessThan (twolanes::abs (det), minDet);

            if (twolanes::anyOf (tiny))
                det = twolanes::select (tiny, twolanes::copySign (minDet, det), det);

            const Double2 r1 = x1 - f3;
            const Double2 r2 = x2 - f4;
            x1 = x1 - (j22 * r1 - j12 * r2) / det;
            x2 = x2 - (j11 * r2 - j21 * r1) / det;
        }

        /** Hands the solved currents to the two lines. */
        void store (OutputFollowerInjection& left, OutputFollowerInjection& right) const noexcept
        {
            left.injectionCurrent = { x1.left(), x2.left() };
            right.injectionCurrent = { x1.right(), x2.right() };
        }
    };
};
