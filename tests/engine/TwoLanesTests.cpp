/*
 * Checks lane by lane that the two-lane double operations treat NaN, bounds and signed zero as the
 * scalar ones do.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "TwoLanes.h"

TEST (TwoLanes, ComparisonsAndLimitsKeepTheScalarNaNRules)
{
    using twolanes::Double2;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN comes first on the left and second on the right, so swapped operands would fail in both
    // lanes.
    const auto a = Double2::of (nan, 1.0), b = Double2::of (2.0, nan);

    // std::min and std::max return their first argument when either is NaN.
    EXPECT_TRUE (std::isnan (twolanes::minOf (a, b).left()));
    EXPECT_EQ (twolanes::minOf (a, b).right(), 1.0);
    EXPECT_TRUE (std::isnan (twolanes::maxOf (a, b).left()));
    EXPECT_EQ (twolanes::maxOf (a, b).right(), 1.0);

    // NaN must pass through the limits, while -5.0 rises to -1.0.
    const auto limited = twolanes::limit (Double2::of (nan, -5.0), Double2::all (-1.0), Double2::all (1.0));
    EXPECT_TRUE (std::isnan (limited.left()));
    EXPECT_EQ (limited.right(), -1.0);
    EXPECT_EQ (twolanes::limit (Double2::of (3.0, 0.25), Double2::all (-1.0), Double2::all (1.0)).left(), 1.0);

    // 1.0 <= 1.0 picks 7.0, which a strict less-than would miss.
    const auto chosen = twolanes::select (twolanes::lessEqual (Double2::of (1.0, 2.0), Double2::all (1.0)),
                                          Double2::all (7.0), Double2::all (9.0));
    EXPECT_EQ (chosen.left(), 7.0);
    EXPECT_EQ (chosen.right(), 9.0);
    // -0.0 equals 0.0 in a comparison, so only its sign bit can give -1e-6.
    EXPECT_EQ (twolanes::copySign (Double2::all (1e-6), Double2::of (-0.0, 0.0)).left(), -1e-6);
    EXPECT_EQ (twolanes::copySign (Double2::all (1e-6), Double2::of (-0.0, 0.0)).right(), 1e-6);
}
