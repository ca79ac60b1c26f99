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

            for (size_t i = 0; i < (size_t) N; ++i)
            {
                if (i == j)
                    continue;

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
        Complex sum;

        for (size_t i = 0; i < (size_t) N; ++i)
            sum += weights[i] * v[i];

        return sum;
    }

    /** |a − b| relative to the larger of |b| and a floor. */
    inline double relativeError (Complex a, Complex b, double floor = 1e-300)
    {
        return std::abs (a - b) / std::max (std::abs (b), floor);
    }
}
