#pragma once

#include <cmath>
#include <complex>

/**
    Complex products and quotients for the per-sample code, written out.

    The compiler forms a complex product as (ac − bd, ad + bc) and then tests the
    result for NaN to call a library routine that recovers infinities; a quotient
    is always a library call. The modes advanced per sample are finite, so these
    forms do the same arithmetic without the test and the calls: for finite values
    they give exactly the bits of the operators they replace.
*/
namespace complexarithmetic
{
    using Complex = std::complex<double>;

    /** a·b as (ac − bd, ad + bc). */
    inline Complex product (Complex a, Complex b) noexcept
    {
        return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
    }

    /** a·b of two reals, so that code written for real and complex modes alike can use product. */
    inline double product (double a, double b) noexcept
    {
        return a * b;
    }

    /** Re(a·b) alone, as product (a, b).real(). */
    inline double realOfProduct (Complex a, Complex b) noexcept
    {
        return a.real() * b.real() - a.imag() * b.imag();
    }

    /** a/b by Smith's method, with the operations and their order of the library's
        complex division for a finite, non-zero b of normal size (that routine only
        rescales, exactly, near the ends of the double range). */
    inline Complex quotient (Complex a, Complex b) noexcept
    {
        const double ar = a.real(), ai = a.imag(), br = b.real(), bi = b.imag();

        if (std::abs (br) < std::abs (bi))
        {
            const double ratio = br / bi;
            const double denominator = br * ratio + bi;
            return { (ar * ratio + ai) / denominator, (ai * ratio - ar) / denominator };
        }

        const double ratio = bi / br;
        const double denominator = bi * ratio + br;
        return { (ai * ratio + ar) / denominator, (ai - ar * ratio) / denominator };
    }
}
