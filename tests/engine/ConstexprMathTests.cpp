/*
 * Checks constexprmath::ln against std::log from the smallest subnormal to the largest finite
 * double and outside its domain, and proves by static_assert that it can run during compilation.
 */
#include "ConstexprMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

static_assert (constexprmath::ln (1.0) == 0.0, "ln runs at compile time");
static_assert (constexprmath::ln (8.0) > 2.07 && constexprmath::ln (8.0) < 2.08, "ln runs at compile time");

TEST (ConstexprMathLn, MatchesTheLibraryOverTheWholePositiveRange)
{
    const double cases[] = { 4.9406564584124654e-324, 2.2250738585072014e-308, 1e-300, 1e-20, 2.777588773031346e-14,
                             1e-3, 0.5, 0.74999999999999989, 0.75, 0.9, 0.999999, 1.000001, 1.1, 1.4999999999999998, 1.5,
                             2.0, 2.718281828459045, 10.0, 1.3837e10, 1e20, 1e300,
                             std::numeric_limits<double>::max() };

    for (const double x : cases)
    {
        const double expected = std::log (x);
        // Absolute while |ln x| is below 1, relative beyond: ln(1e300) is about 690.8, which
        // allows 2.8e-13.
        const double tolerance = 4e-16 * std::max (1.0, std::abs (expected));
        EXPECT_NEAR (constexprmath::ln (x), expected, tolerance) << "x = " << x;
    }
}

TEST (ConstexprMathLn, OneAndAHalfIsLnTwoPlusLnThreeQuarters)
{
    // 1.5 = 2 · 0.75, so exact equality pins which side of the reduction boundary 1.5 falls on.
    EXPECT_EQ (constexprmath::ln (1.5), 0.6931471805599453 + constexprmath::ln (0.75));
}

TEST (ConstexprMathLn, ArgumentsOutsideTheDomainGiveWhatStdLogGives)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    const double cases[] = { 0.0, -0.0, -1.0, -1e-300, -inf, inf, nan };

    for (const double x : cases)
    {
        const double expected = std::log (x);
        const double actual = constexprmath::ln (x);

        // NaN compares unequal even to itself, so EXPECT_EQ would fail on matching NaNs.
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (actual)) << "x = " << x;
        else
            EXPECT_EQ (actual, expected) << "x = " << x;
    }
}
