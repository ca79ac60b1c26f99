#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

// The plain form can be forced with ORVEX_TWO_LANES_SSE2=0 (to test it on x86).
#ifndef ORVEX_TWO_LANES_SSE2
 #if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
  #define ORVEX_TWO_LANES_SSE2 1
 #else
  #define ORVEX_TWO_LANES_SSE2 0
 #endif
#endif

#if ORVEX_TWO_LANES_SSE2
 #include <emmintrin.h>
#endif

// For the small per-sample helpers whose callers run them in dependent chains:
// inlined, the two chains of a solve (Q3 and Q4) interleave.
#if defined (__GNUC__)
 #define ORVEX_ALWAYS_INLINE inline __attribute__ ((always_inline))
#elif defined (_MSC_VER)
 #define ORVEX_ALWAYS_INLINE __forceinline
#else
 #define ORVEX_ALWAYS_INLINE inline
#endif

/**
    Two double-precision lanes computed as one: the left and the right line of a
    stereo pair (or the same line twice in mono). With SSE2 both lanes sit in one
    register, the left lane in the low half; elsewhere a plain pair of doubles does
    the same arithmetic one lane after the other.

    Every operation rounds exactly as the scalar operation of the same name does on
    each lane, so a lane gives the same bits as the scalar code it replaces. The
    comparisons and selections keep the scalar forms' NaN behaviour: minOf and maxOf
    are std::min and std::max (the first argument wins on a NaN), limit is
    "x < lo ? lo : (x > hi ? hi : x)".
*/
namespace twolanes
{
    /** 2^n for n in [−1022, 1023], formed from its exponent bits. */
    inline double powerOfTwo (int32_t n) noexcept
    {
        const auto bits = (uint64_t) (uint32_t) (n + 1023) << 52;
        double result;
        std::memcpy (&result, &bits, sizeof (result));
        return result;
    }

#if ORVEX_TWO_LANES_SSE2
    /** Two doubles: left in the low lane, right in the high lane. */
    struct Double2
    {
        __m128d v;

        /** The lanes (left, right). */
        static Double2 of (double left, double right) noexcept   { return { _mm_set_pd (right, left) }; }

        /** The same value in both lanes. */
        static Double2 all (double x) noexcept                    { return { _mm_set1_pd (x) }; }

        double left() const noexcept                              { return _mm_cvtsd_f64 (v); }
        double right() const noexcept                             { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
    };

    /** A lane-wise truth value, as produced by the comparisons. */
    struct Mask2 { __m128d v; };

    inline Double2 operator+ (Double2 a, Double2 b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    inline Double2 operator- (Double2 a, Double2 b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    inline Double2 operator* (Double2 a, Double2 b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
    inline Double2 operator/ (Double2 a, Double2 b) noexcept { return { _mm_div_pd (a.v, b.v) }; }
    inline Double2 operator- (Double2 a) noexcept            { return { _mm_xor_pd (a.v, _mm_set1_pd (-0.0)) }; }

    inline Mask2 lessThan (Double2 a, Double2 b) noexcept    { return { _mm_cmplt_pd (a.v, b.v) }; }
    inline Mask2 lessEqual (Double2 a, Double2 b) noexcept   { return { _mm_cmple_pd (a.v, b.v) }; }

    /** Per lane: mask ? a : b. */
    inline Double2 select (Mask2 mask, Double2 a, Double2 b) noexcept
    {
        return { _mm_or_pd (_mm_and_pd (mask.v, a.v), _mm_andnot_pd (mask.v, b.v)) };
    }

    /** True when the mask holds in both lanes, or in any lane. */
    inline bool allOf (Mask2 mask) noexcept                  { return _mm_movemask_pd (mask.v) == 3; }
    inline bool anyOf (Mask2 mask) noexcept                  { return _mm_movemask_pd (mask.v) != 0; }

    /** std::min (a, b) per lane: (b < a) ? b : a. */
    inline Double2 minOf (Double2 a, Double2 b) noexcept     { return { _mm_min_pd (b.v, a.v) }; }

    /** std::max (a, b) per lane: (a < b) ? b : a. */
    inline Double2 maxOf (Double2 a, Double2 b) noexcept     { return { _mm_max_pd (b.v, a.v) }; }

    /** x < lo ? lo : (x > hi ? hi : x) per lane. */
    inline Double2 limit (Double2 x, Double2 lo, Double2 hi) noexcept
    {
        return { _mm_max_pd (lo.v, _mm_min_pd (hi.v, x.v)) };
    }

    /** |a| per lane. */
    inline Double2 abs (Double2 a) noexcept                  { return { _mm_andnot_pd (_mm_set1_pd (-0.0), a.v) }; }

    /** The magnitude of a with the sign of b, per lane. */
    inline Double2 copySign (Double2 a, Double2 b) noexcept
    {
        const __m128d sign = _mm_set1_pd (-0.0);
        return { _mm_or_pd (_mm_andnot_pd (sign, a.v), _mm_and_pd (sign, b.v)) };
    }

    /** Two 32-bit integers, one per lane. */
    struct Int2 { __m128i v; };

    /** The nearest integer per lane (halfway cases to even, in the default rounding
        mode); a NaN or out-of-range lane gives INT32_MIN, never undefined behaviour. */
    inline Int2 nearestInt (Double2 x) noexcept              { return { _mm_cvtpd_epi32 (x.v) }; }

    inline Double2 toDouble (Int2 k) noexcept                { return { _mm_cvtepi32_pd (k.v) }; }
    inline int32_t leftOf (Int2 k) noexcept                  { return _mm_cvtsi128_si32 (k.v); }
    inline int32_t rightOf (Int2 k) noexcept                 { return _mm_cvtsi128_si32 (_mm_shuffle_epi32 (k.v, 0x55)); }

    /** table[index] per lane. */
    inline Double2 lookUp (const double* table, int32_t left, int32_t right) noexcept
    {
        return { _mm_loadh_pd (_mm_load_sd (table + left), table + right) };
    }

    /** 2^n per lane for n in [−1022, 1023], formed from its exponent bits. */
    inline Double2 powerOfTwo (Int2 n) noexcept
    {
        const __m128i biased = _mm_add_epi32 (n.v, _mm_set1_epi32 (1023));
        const __m128i wide = _mm_unpacklo_epi32 (biased, _mm_setzero_si128());
        return { _mm_castsi128_pd (_mm_slli_epi64 (wide, 52)) };
    }

    /** Per lane n >> s (arithmetic) and n & m. */
    inline Int2 shiftRight (Int2 n, int s) noexcept          { return { _mm_sra_epi32 (n.v, _mm_cvtsi32_si128 (s)) }; }
    inline Int2 bitAnd (Int2 n, int32_t m) noexcept          { return { _mm_and_si128 (n.v, _mm_set1_epi32 (m)) }; }

    /** The nearest integer of a scalar, as nearestInt does per lane. */
    inline int32_t nearestInt (double x) noexcept            { return _mm_cvtsd_si32 (_mm_set_sd (x)); }
#else
    /** Two doubles: left first. */
    struct Double2
    {
        double l, r;

        /** The lanes (left, right). */
        static Double2 of (double left, double right) noexcept   { return { left, right }; }

        /** The same value in both lanes. */
        static Double2 all (double x) noexcept                    { return { x, x }; }

        double left() const noexcept                              { return l; }
        double right() const noexcept                             { return r; }
    };

    /** A lane-wise truth value, as produced by the comparisons. */
    struct Mask2 { bool l, r; };

    inline Double2 operator+ (Double2 a, Double2 b) noexcept { return { a.l + b.l, a.r + b.r }; }
    inline Double2 operator- (Double2 a, Double2 b) noexcept { return { a.l - b.l, a.r - b.r }; }
    inline Double2 operator* (Double2 a, Double2 b) noexcept { return { a.l * b.l, a.r * b.r }; }
    inline Double2 operator/ (Double2 a, Double2 b) noexcept { return { a.l / b.l, a.r / b.r }; }
    inline Double2 operator- (Double2 a) noexcept            { return { -a.l, -a.r }; }

    inline Mask2 lessThan (Double2 a, Double2 b) noexcept    { return { a.l < b.l, a.r < b.r }; }
    inline Mask2 lessEqual (Double2 a, Double2 b) noexcept   { return { a.l <= b.l, a.r <= b.r }; }

    /** Per lane: mask ? a : b. */
    inline Double2 select (Mask2 m, Double2 a, Double2 b) noexcept { return { m.l ? a.l : b.l, m.r ? a.r : b.r }; }

    /** True when the mask holds in both lanes, or in any lane. */
    inline bool allOf (Mask2 m) noexcept                     { return m.l && m.r; }
    inline bool anyOf (Mask2 m) noexcept                     { return m.l || m.r; }

    /** std::min (a, b) per lane: (b < a) ? b : a. */
    inline Double2 minOf (Double2 a, Double2 b) noexcept     { return { b.l < a.l ? b.l : a.l, b.r < a.r ? b.r : a.r }; }

    /** std::max (a, b) per lane: (a < b) ? b : a. */
    inline Double2 maxOf (Double2 a, Double2 b) noexcept     { return { a.l < b.l ? b.l : a.l, a.r < b.r ? b.r : a.r }; }

    /** x < lo ? lo : (x > hi ? hi : x) per lane. */
    inline Double2 limit (Double2 x, Double2 lo, Double2 hi) noexcept
    {
        return { x.l < lo.l ? lo.l : (x.l > hi.l ? hi.l : x.l), x.r < lo.r ? lo.r : (x.r > hi.r ? hi.r : x.r) };
    }

    /** |a| per lane. */
    inline Double2 abs (Double2 a) noexcept                  { return { std::fabs (a.l), std::fabs (a.r) }; }

    /** The magnitude of a with the sign of b, per lane. */
    inline Double2 copySign (Double2 a, Double2 b) noexcept  { return { std::copysign (a.l, b.l), std::copysign (a.r, b.r) }; }

    /** Two 32-bit integers, one per lane. */
    struct Int2 { int32_t l, r; };

    /** The nearest integer of a scalar (halfway cases to even, in the default rounding
        mode); a NaN gives INT32_MIN and out-of-range values are limited, never
        undefined behaviour. */
    inline int32_t nearestInt (double x) noexcept
    {
        if (! (x > -2147483648.0 && x < 2147483647.0))
            return x > 0.0 ? INT32_MAX : INT32_MIN;

        return (int32_t) std::nearbyint (x);
    }

    /** The nearest integer per lane, as the scalar nearestInt. */
    inline Int2 nearestInt (Double2 x) noexcept              { return { nearestInt (x.l), nearestInt (x.r) }; }

    inline Double2 toDouble (Int2 k) noexcept                { return { (double) k.l, (double) k.r }; }
    inline int32_t leftOf (Int2 k) noexcept                  { return k.l; }
    inline int32_t rightOf (Int2 k) noexcept                 { return k.r; }

    /** table[index] per lane. */
    inline Double2 lookUp (const double* table, int32_t left, int32_t right) noexcept
    {
        return { table[left], table[right] };
    }

    /** 2^n per lane for n in [−1022, 1023]. */
    inline Double2 powerOfTwo (Int2 n) noexcept              { return { powerOfTwo (n.l), powerOfTwo (n.r) }; }

    /** Per lane n >> s (arithmetic) and n & m. */
    inline Int2 shiftRight (Int2 n, int s) noexcept          { return { n.l >> s, n.r >> s }; }
    inline Int2 bitAnd (Int2 n, int32_t m) noexcept          { return { n.l & m, n.r & m }; }
#endif

    inline Double2 operator+ (Double2 a, double b) noexcept  { return a + Double2::all (b); }
    inline Double2 operator- (Double2 a, double b) noexcept  { return a - Double2::all (b); }
    inline Double2 operator* (Double2 a, double b) noexcept  { return a * Double2::all (b); }
    inline Double2 operator+ (double a, Double2 b) noexcept  { return Double2::all (a) + b; }
    inline Double2 operator- (double a, Double2 b) noexcept  { return Double2::all (a) - b; }
    inline Double2 operator* (double a, Double2 b) noexcept  { return Double2::all (a) * b; }

    //==============================================================================
    /** Two complex values, one per lane, as the lanes of their real and imaginary
        parts. The operations are those of complexarithmetic, written out the same way,
        so each lane gives the bits of the scalar complex code. */
    struct Complex2
    {
        Double2 re, im;

        /** The lanes (left, right). */
        static Complex2 of (std::complex<double> left, std::complex<double> right) noexcept
        {
            return { Double2::of (left.real(), right.real()), Double2::of (left.imag(), right.imag()) };
        }

        std::complex<double> left() const noexcept   { return { re.left(), im.left() }; }
        std::complex<double> right() const noexcept  { return { re.right(), im.right() }; }
    };

    inline Complex2 operator+ (Complex2 a, Complex2 b) noexcept { return { a.re + b.re, a.im + b.im }; }
    inline Complex2 operator- (Complex2 a, Complex2 b) noexcept { return { a.re - b.re, a.im - b.im }; }

    /** a·x of a complex a and real lanes x, as std::complex times a double. */
    inline Complex2 operator* (std::complex<double> a, Double2 x) noexcept { return { a.real() * x, a.imag() * x }; }

    /** a·b as (ac − bd, ad + bc), as complexarithmetic::product. */
    inline Complex2 product (Complex2 a, Complex2 b) noexcept
    {
        return { a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re };
    }

    /** The same with one complex value for both lanes. */
    inline Complex2 product (std::complex<double> a, Complex2 b) noexcept
    {
        return { a.real() * b.re - a.imag() * b.im, a.real() * b.im + a.imag() * b.re };
    }

    /** Hands the lanes of x to left and right. */
    inline void split (Double2 x, double& left, double& right) noexcept
    {
        left = x.left();
        right = x.right();
    }

    /** Hands the lanes of z to left and right. */
    inline void split (const Complex2& z, std::complex<double>& left, std::complex<double>& right) noexcept
    {
        left = z.left();
        right = z.right();
    }

    /** Re(a·b), as complexarithmetic::realOfProduct. */
    inline Double2 realOfProduct (std::complex<double> a, Complex2 b) noexcept
    {
        return a.real() * b.re - a.imag() * b.im;
    }
}
