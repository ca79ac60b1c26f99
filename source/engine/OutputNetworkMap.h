#pragma once

#include <array>
#include <cmath>

/**
    The map from an output network's five modal coordinates (real mode, Re and Im
    of pair 0, Re and Im of pair 1) to its five capacitor voltages, and its inverse.

    It carries the circuit's state across a switch between networks: the old
    network's modes give the capacitor voltages, and the new network's inverse
    map turns them into its own modes.
*/
class OutputNetworkMap
{
public:
    static constexpr int kSize = 5;

    using Row = std::array<double, kSize>;
    using Matrix = std::array<Row, kSize>;

    //==============================================================================
    /** Row i gives capacitor voltage i from the five modal coordinates. */
    Matrix forward {};

    /** The inverse of forward, written by finish. */
    Matrix inverse {};

    /** finish found forward invertible. */
    bool valid = false;

    //==============================================================================
    /** Inverts forward by Gauss–Jordan elimination with partial pivoting (the lowest
        row wins a tie).

        A pivot that is zero or not finite, or an inverse that is not finite, marks
        the map invalid and leaves inverse as it was.
    */
    void finish() noexcept
    {
        std::array<std::array<double, 2 * kSize>, kSize> m {};

        for (size_t i = 0; i < (size_t) kSize; ++i)
        {
            for (size_t j = 0; j < (size_t) kSize; ++j)
                m[i][j] = forward[i][j];

            m[i][(size_t) kSize + i] = 1.0;
        }

        for (size_t i = 0; i < (size_t) kSize; ++i)
        {
            size_t pivotRow = i;

            for (size_t r = i + 1; r < (size_t) kSize; ++r)
                if (std::abs (m[r][i]) > std::abs (m[pivotRow][i]))
                    pivotRow = r;

            const double pivot = m[pivotRow][i];

            if (pivot == 0.0 || ! std::isfinite (pivot))
            {
                valid = false;
                return;
            }

            std::swap (m[i], m[pivotRow]);

            for (auto& value : m[i])
                value = value / pivot;

            for (size_t r = 0; r < (size_t) kSize; ++r)
            {
                if (r == i)
                    continue;

                const double factor = m[r][i];

                for (size_t c = 0; c < (size_t) (2 * kSize); ++c)
                    m[r][c] -= factor * m[i][c];
            }
        }

        Matrix result {};

        for (size_t i = 0; i < (size_t) kSize; ++i)
        {
            for (size_t j = 0; j < (size_t) kSize; ++j)
            {
                result[i][j] = m[i][(size_t) kSize + j];

                if (! std::isfinite (result[i][j]))
                {
                    valid = false;
                    return;
                }
            }
        }

        inverse = result;
        valid = true;
    }

    /** The capacitor voltages of the modal coordinates x (forward · x). */
    Row toVoltages (const Row& modes) const noexcept
    {
        return apply (forward, modes);
    }

    /** The modal coordinates of the capacitor voltages v (inverse · v). */
    Row toModes (const Row& voltages) const noexcept
    {
        return apply (inverse, voltages);
    }

private:
    static Row apply (const Matrix& matrix, const Row& x) noexcept
    {
        Row y {};

        for (size_t i = 0; i < (size_t) kSize; ++i)
        {
            double sum = 0.0;

            for (size_t j = 0; j < (size_t) kSize; ++j)
                sum += matrix[i][j] * x[j];

            y[i] = sum;
        }

        return y;
    }
};
