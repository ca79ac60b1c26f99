#pragma once

#include "FastMath.h"
#include "OutputFollowerInjection.h"
#include "QualityVariants.h"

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
        from the last sample's solution, and stores them in each injectionCurrent. */
    template <typename Quality>
    static void q34 (OutputFollowerInjection& left, OutputFollowerInjection& right) noexcept
    {
        const double ic3 = left.biasCurrentQ3, a3 = left.invVtQ3;
        const double ic4 = left.biasCurrentQ4, a4 = left.invVtQ4;
        const double h00 = left.vbeHost[0][0], h01 = left.vbeHost[0][1];
        const double h10 = left.vbeHost[1][0], h11 = left.vbeHost[1][1];

        double x1[2] = { left.injectionCurrent[0], right.injectionCurrent[0] };
        double x2[2] = { left.injectionCurrent[1], right.injectionCurrent[1] };
        const double p1[2] = { left.predictedVbe[0], right.predictedVbe[0] };
        const double p2[2] = { left.predictedVbe[1], right.predictedVbe[1] };

        for (int pass = 0; pass < passes<Quality>(); ++pass)
        {
            for (int lane = 0; lane < 2; ++lane)
            {
                const double vbe3 = p1[lane] + h00 * x1[lane] + h01 * x2[lane];
                const double vbe4 = p2[lane] + h10 * x1[lane] + h11 * x2[lane];
                const double z3 = a3 * vbe3, z4 = a4 * vbe4;

                const double e3 = fastexp::exp (limitExponent (z3)) - 1.0;
                const double e4 = fastexp::exp (limitExponent (z4)) - 1.0;

                const double f3 = injectedCurrent (ic3, a3, vbe3, z3, e3);
                const double f4 = injectedCurrent (ic4, a4, vbe4, z4, e4);

                const double j11 = 1.0 - h00 * ic3 * a3 * e3;
                const double j12 = -h01 * ic3 * a3 * e3;
                const double j21 = -h10 * ic4 * a4 * e4;
                const double j22 = 1.0 - h11 * ic4 * a4 * e4;

                double det = j11 * j22 - j12 * j21;

                if (std::abs (det) < kMinDeterminant)
                    det = std::copysign (kMinDeterminant, det);

                const double r1 = x1[lane] - f3;
                const double r2 = x2[lane] - f4;
                x1[lane] -= (j22 * r1 - j12 * r2) / det;
                x2[lane] -= (j11 * r2 - j21 * r1) / det;
            }
        }

        left.injectionCurrent = { x1[0], x2[0] };
        right.injectionCurrent = { x1[1], x2[1] };
    }

private:
    static double limitExponent (double z) noexcept
    {
        return z < -700.0 ? -700.0 : (z > kTangentStart ? kTangentStart : z);
    }

    /** The injected current of one follower: Ic·(e^z − 1 − z), continued along the
        tangent above kTangentStart (e is e^min(z, limit) − 1). */
    static double injectedCurrent (double ic, double a, double vbe, double z, double e) noexcept
    {
        if (z <= kTangentStart)
            return ic * (e - z);

        return ic * a * e * (vbe - kTangentStart / a) + ic * (e - kTangentStart);
    }
};
