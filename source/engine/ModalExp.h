#pragma once

#include <cmath>
#include <complex>

/**
    Exponentials of a complex mode p = σ + iω over a time t, given the products
    σ·t and ω·t as the caller formed them.

    exp(p·t) − 1 is taken as (expm1(σt)·cos ωt − 2·sin²(ωt/2), e^(σt)·sin ωt): both
    parts stay accurate when p·t is small, where exp(p·t) − 1 would cancel.
*/
namespace modalexp
{
    /** exp(p·t) − 1 of a complex mode, from σ·t and ω·t. */
    inline std::complex<double> expm1 (double sigmaT, double omegaT) noexcept
    {
        const double halfSine = std::sin (0.5 * omegaT);
        return { std::expm1 (sigmaT) * std::cos (omegaT) - 2.0 * halfSine * halfSine,
                 std::exp (sigmaT) * std::sin (omegaT) };
    }

    /** exp(p·t) of a complex mode, from σ·t and ω·t. */
    inline std::complex<double> exp (double sigmaT, double omegaT) noexcept
    {
        const double magnitude = std::exp (sigmaT);
        return { magnitude * std::cos (omegaT), magnitude * std::sin (omegaT) };
    }

    /** exp(p·t) − 1 with σ·t and ω·t formed as p's parts times t. */
    inline std::complex<double> expm1 (std::complex<double> pole, double t) noexcept
    {
        return expm1 (pole.real() * t, pole.imag() * t);
    }

    /** exp(p·t) with σ·t and ω·t formed as p's parts times t. */
    inline std::complex<double> exp (std::complex<double> pole, double t) noexcept
    {
        return exp (pole.real() * t, pole.imag() * t);
    }
}
