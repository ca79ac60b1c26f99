/*
 * Provides two numerical references for a NodalNetwork that bypass its own transfer functions. In
 * the frequency domain, solveNodes eliminates the full complex system at one s and combine reads
 * an output from the node voltages; in the time domain, stepResponse integrates the same G and C.
 * The functions keep no state. The matrices must be non-singular, since a zero pivot is not
 * checked for.
 */
#pragma once

#include "NodalNetwork.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

/** Test helpers: an independent nodal solve to check transfers against. */
namespace circuittest
{
    using Complex = std::complex<double>;

    /** Node voltages of (G + sC)·v = b, by plain Gaussian elimination. */
    template <int N>
    std::array<Complex, (size_t) N> solveNodes (const NodalNetwork<N>& network,
                                                const typename NodalNetwork<N>::Vector& b, Complex s)
    {
        // The right-hand side is stored as column N, so row swaps and eliminations carry it along
        // without a separate permutation.
        std::array<std::array<Complex, (size_t) N + 1>, (size_t) N> a {};

        for (size_t i = 0; i < (size_t) N; ++i)
        {
            for (size_t j = 0; j < (size_t) N; ++j)
                a[i][j] = network.G[i][j] + s * network.C[i][j];

            a[i][(size_t) N] = b[i];
        }

        for (size_t j = 0; j < (size_t) N; ++j)
        {
            size_t pivot = j;

            for (size_t i = j + 1; i < (size_t) N; ++i)
                if (std::abs (a[i][j]) > std::abs (a[pivot][j]))
                    pivot = i;

            std::swap (a[j], a[pivot]);

            // Clears the column above the pivot as well as below it. The matrix ends up diagonal,
            // which is why each voltage later needs just one division.
            for (size_t i = 0; i < (size_t) N; ++i)
            {
                if (i == j)
                    continue;

                // Taken before the inner loop, whose first pass overwrites a[i][j].
                const auto f = a[i][j] / a[j][j];

                for (size_t m = j; m <= (size_t) N; ++m)
                    a[i][m] -= f * a[j][m];
            }
        }

        std::array<Complex, (size_t) N> v {};

        for (size_t i = 0; i < (size_t) N; ++i)
            v[i] = a[i][(size_t) N] / a[i][i];

        return v;
    }

    /** Σ weights[i]·v[i]. */
    template <int N>
    Complex combine (const typename NodalNetwork<N>::Vector& weights, const std::array<Complex, (size_t) N>& v)
    {
        // N cannot be deduced from either parameter, so callers must spell it out, as in
        // combine<7> (...).
        Complex sum;

        for (size_t i = 0; i < (size_t) N; ++i)
            sum += weights[i] * v[i];

        return sum;
    }

    /** Σ weights[i]·v[i] of the network's response at time h to a unit source b
        switched on at 0 from rest: backward Euler over `steps` and `steps`/2
        substeps, extrapolated (Richardson) to second order. */
    template <int N>
    double stepResponse (const NodalNetwork<N>& network, const typename NodalNetwork<N>::Vector& b,
                         const typename NodalNetwork<N>::Vector& weights, double h, int steps)
    {
        const auto run = [&] (int count)
        {
            const double dt = h / (double) count;

            // (C/dt + G)·v_next = C/dt·v + b: factorise once (LU with row pivoting).
            std::array<std::array<double, (size_t) N>, (size_t) N> lu {};
            // Remembers which original row each factorised row came from, because the right-hand
            // side is rebuilt in original numbering at every substep.
            std::array<size_t, (size_t) N> order {};

            for (size_t i = 0; i < (size_t) N; ++i)
            {
                order[i] = i;

                for (size_t j = 0; j < (size_t) N; ++j)
                    lu[i][j] = network.C[i][j] / dt + network.G[i][j];
            }

            for (size_t j = 0; j < (size_t) N; ++j)
            {
                size_t pivot = j;

                for (size_t i = j + 1; i < (size_t) N; ++i)
                    if (std::abs (lu[i][j]) > std::abs (lu[pivot][j]))
                        pivot = i;

                std::swap (lu[j], lu[pivot]);
                std::swap (order[j], order[pivot]);

                for (size_t i = j + 1; i < (size_t) N; ++i)
                {
                    // The multiplier is kept in the entry it eliminates, so L (with an implied
                    // unit diagonal) and U share one array.
                    lu[i][j] /= lu[j][j];

                    for (size_t m = j + 1; m < (size_t) N; ++m)
                        lu[i][m] -= lu[i][j] * lu[j][m];
                }
            }

            std::array<double, (size_t) N> v {};

            for (int n = 0; n < count; ++n)
            {
                std::array<double, (size_t) N> rhs {};

                for (size_t i = 0; i < (size_t) N; ++i)
                {
                    const size_t row = order[i];
                    double sum = b[row];

                    for (size_t j = 0; j < (size_t) N; ++j)
                        sum += network.C[row][j] / dt * v[j];

                    rhs[i] = sum;
                }

                // Forward substitution through L, with no division because its diagonal is one.
                for (size_t i = 0; i < (size_t) N; ++i)
                    for (size_t j = 0; j < i; ++j)
                        rhs[i] -= lu[i][j] * rhs[j];

                // Testing before decrementing lets the unsigned index run from N - 1 down to 0
                // without wrapping.
                for (size_t i = (size_t) N; i-- > 0;)
                {
                    for (size_t j = i + 1; j < (size_t) N; ++j)
                        rhs[i] -= lu[i][j] * rhs[j];

                    rhs[i] /= lu[i][i];
                }

                v = rhs;
            }

            double sum = 0.0;

            for (size_t i = 0; i < (size_t) N; ++i)
                sum += weights[i] * v[i];

            return sum;
        };

        // Backward Euler's error is proportional to dt: if run (steps) is off by e, half the steps
        // are off by about 2e, and 2·(x + e) - (x + 2e) = x. This needs an even step count of at
        // least 2.
        return 2.0 * run (steps) - run (steps / 2);
    }

    /** |a − b| relative to the larger of |b| and a floor. */
    inline double relativeError (Complex a, Complex b, double floor = 1e-300)
    {
        // With b = 0 the default floor turns a difference of 1e-15 into 1e285, so pass a larger
        // floor where the reference can vanish.
        return std::abs (a - b) / std::max (std::abs (b), floor);
    }
}
