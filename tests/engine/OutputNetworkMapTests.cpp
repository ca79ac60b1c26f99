/*
 * Tests how finish builds the inverse of the 5 × 5 matrix between modes and capacitor voltages,
 * and that it refuses a matrix it cannot invert. toModes and toVoltages have to undo one another,
 * and a refused matrix must clear valid without touching the inverse.
 */
#include "OutputNetworkMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    OutputNetworkMap::Matrix wellConditioned()
    {
        // Entries of very different sizes, as the capacitor residues have, and a
        // zero on the diagonal so that pivoting matters.
        return { { { 0.0, 2.0, -1.0, 0.5, 3.0 },
                   { 1e3, -4.0, 0.25, 7.0, -2.0 },
                   { -3.0, 1e-3, 5.0, -1.5, 0.75 },
                   { 2.5, 6.0, -0.5, 1e-2, 4.0 },
                   { 0.125, -1.0, 9.0, 2.0, -6.0 } } };
    }
}

TEST (OutputNetworkMap, InverseUndoesForward)
{
    OutputNetworkMap map;
    map.forward = wellConditioned();
    map.finish();
    ASSERT_TRUE (map.valid);

    for (size_t i = 0; i < 5; ++i)
    {
        for (size_t j = 0; j < 5; ++j)
        {
            // Forward times inverse is formed by hand, so a fault in toModes or toVoltages cannot
            // hide one in the inversion.
            double product = 0.0;

            for (size_t k = 0; k < 5; ++k)
                product += map.forward[i][k] * map.inverse[k][j];

            EXPECT_NEAR (product, i == j ? 1.0 : 0.0, 1e-12) << i << ", " << j;
        }
    }

    const OutputNetworkMap::Row voltages { 0.1, -0.2, 0.3, 0.05, -0.4 };
    const auto back = map.toVoltages (map.toModes (voltages));

    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR (back[i], voltages[i], 1e-13);
}

TEST (OutputNetworkMap, SingularOrNonFiniteMatricesLeaveTheInverseAlone)
{
    struct Case { const char* name; size_t row, column; double value; bool wholeColumn; };

    const Case cases[] = {
        { "zero column", 0, 3, 0.0, true },
        { "NaN entry", 2, 1, std::numeric_limits<double>::quiet_NaN(), false },
        { "infinite entry", 4, 4, std::numeric_limits<double>::infinity(), false },
    };

    for (const auto& c : cases)
    {
        OutputNetworkMap map;
        map.forward = wellConditioned();

        // A full column of zeros makes the matrix singular; a single bad number is enough for the
        // other two cases.
        if (c.wholeColumn)
            for (auto& row : map.forward)
                row[c.column] = c.value;
        else
            map.forward[c.row][c.column] = c.value;

        // 42 would be overwritten by an elimination that stored its work before failing, and valid
        // starts true, so finish has to clear the flag itself.
        for (auto& row : map.inverse)
            row.fill (42.0);

        map.valid = true;
        map.finish();

        EXPECT_FALSE (map.valid) << c.name;

        for (const auto& row : map.inverse)
            for (const auto value : row)
                EXPECT_EQ (value, 42.0) << c.name;
    }
}
