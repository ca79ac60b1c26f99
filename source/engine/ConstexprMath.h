#pragma once

#include <limits>

/**
    Small self-contained maths functions that can run at compile time.
*/
namespace constexprmath
{
    /** Natural logarithm.

        The argument is brought into [0.75, 1.5) by halving or doubling, and the
        logarithm of the rest comes from the series 2·atanh(y) with
        y = (x − 1)/(x + 1), summed over the odd powers up to y^41.

        Arguments outside the positive finite range give what std::log gives:
        NaN for NaN and negative values, −infinity for zero (either sign) and
        +infinity for +infinity; the function always ends.
    */
    constexpr double ln (double x) noexcept
    {
        if (x != x)
            return x;

        if (x < 0.0)
            return std::numeric_limits<double>::quiet_NaN();

        if (x == 0.0)
            return -std::numeric_limits<double>::infinity();

        if (x > std::numeric_limits<double>::max())
            return x;

        int k = 0;

        while (x >= 1.5)
        {
            x = x * 0.5;
            ++k;
        }

        while (x < 0.75)
        {
            x = x + x;
            --k;
        }

        const double y = (x - 1.0) / (x + 1.0);
        const double ySquared = y * y;
        double power = y;
        double sum = 0.0;

        for (int j = 1; j <= 41; j += 2)
        {
            sum = sum + power / (double) j;
            power = power * ySquared;
        }

        return (double) k * 0.6931471805599453 + 2.0 * sum;
    }
}
