#pragma once

#include <array>
#include <cmath>
#include <complex>

/**
    A rational transfer function N(s)/D(s) with real coefficients in ascending
    powers of s, up to s^8.

    Transfers built by NodalNetwork are normalised so that den[0] is 1; transfers of
    one network and one source share their denominator exactly.
*/
class RationalTransfer
{
public:
    /** The highest power of s a transfer can hold. */
    static constexpr int kMaxDegree = 8;

    using Coefficients = std::array<double, kMaxDegree + 1>;

    //==============================================================================
    /** Numerator coefficients of s^0 … s^8; entries above numDegree are 0. */
    Coefficients num {};

    /** Denominator coefficients of s^0 … s^8; entries above denDegree are 0. */
    Coefficients den {};

    /** Degree of the numerator. */
    int numDegree = 0;

    /** Degree of the denominator. */
    int denDegree = 0;

    //==============================================================================
    /** Returns N(s)/D(s), both evaluated by Horner's rule. */
    std::complex<double> evaluate (std::complex<double> s) const noexcept
    {
        return horner (num, numDegree, s) / horner (den, denDegree, s);
    }

    /** True when every coefficient up to both degrees is a finite number. */
    bool isFinite() const noexcept
    {
        for (int k = 0; k <= clampDegree (numDegree); ++k)
            if (! std::isfinite (num[(size_t) k]))
                return false;

        for (int k = 0; k <= clampDegree (denDegree); ++k)
            if (! std::isfinite (den[(size_t) k]))
                return false;

        return true;
    }

    //==============================================================================
    /** A degree limited to what the coefficient arrays hold (−1 means no terms). */
    static constexpr int clampDegree (int degree) noexcept
    {
        return degree < -1 ? -1 : (degree > kMaxDegree ? kMaxDegree : degree);
    }

    /** Σ c[k]·s^k for k = 0 … degree, from the top down; 0 for a negative degree. */
    static std::complex<double> horner (const Coefficients& c, int degree, std::complex<double> s) noexcept
    {
        degree = clampDegree (degree);

        if (degree < 0)
            return {};

        std::complex<double> sum (c[(size_t) degree], 0.0);

        for (int k = degree - 1; k >= 0; --k)
            sum = sum * s + c[(size_t) k];

        return sum;
    }

    /** The derivative Σ k·c[k]·s^(k−1), from the top down to k = 1; 0 below degree 1. */
    static std::complex<double> hornerDerivative (const Coefficients& c, int degree, std::complex<double> s) noexcept
    {
        degree = clampDegree (degree);

        if (degree < 1)
            return {};

        std::complex<double> sum ((double) degree * c[(size_t) degree], 0.0);

        for (int k = degree - 1; k >= 1; --k)
            sum = sum * s + (double) k * c[(size_t) k];

        return sum;
    }
};
