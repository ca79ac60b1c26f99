#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "QualityVariants.h"
#include "TwoLanes.h"

/** The exponential of every follower solve: a 32-entry table of 2^(i/32) times a
    degree-6 polynomial, exact to a few ulp and much cheaper than std::exp.
*/
namespace fastexp
{
    /** e^(i × ln 2 / 32) for i = 0..31, as the maths library evaluates them in double precision. */
    inline constexpr std::array<double, 32> kTable {
        1.0, 1.0218971486541166, 1.0442737824274138, 1.0671404006768237,
        1.0905077326652577, 1.1143867425958924, 1.1387886347566916, 1.1637248587775775,
        1.189207115002721, 1.215247359980469, 1.241857812073484, 1.2690509571917332,
        1.2968395546510096, 1.3252366431597413, 1.3542555469368927, 1.383909881963832,
        1.414213562373095, 1.4451808069770467, 1.4768261459394993, 1.5091644275934228,
        1.5422108254079407, 1.5759808451078865, 1.6104903319492543, 1.645755478153965,
        1.681792830507429, 1.718619298122478, 1.7562521603732995, 1.7947090750031072,
        1.8340080864093424, 1.8741676341103, 1.9152065613971472, 1.9571441241754004,
    };

    /** 32/ln 2: k = nearest integer of x × kStepsPerUnit. */
    inline constexpr double kStepsPerUnit = 46.16624130844683;

    /** ln 2 / 32 in three parts, so the reduced argument keeps full precision. */
    inline constexpr double kStepHigh = 0.021660849452018738;
    inline constexpr double kStepMiddle = 5.952044412893542e-11;
    inline constexpr double kStepLow = 2.7447448226266455e-18;

    /** The degree-6 Taylor polynomial of e^r for the reduced argument r. */
    template <typename Value>
    inline Value reducedPolynomial (Value r) noexcept
    {
        const Value r2 = r * r;
        return (r + 1.0) + r2 * ((r * 0.16666666666666666 + 0.5)
                                 + r2 * ((r * 0.008333333333333333 + 0.041666666666666664)
                                         + r2 * 0.001388888888888889));
    }

    /** e^x for the follower solves; the argument is limited to [-700, 700]. Inline and
        without library calls: the nearest integer comes from the rounding conversion and
        the power of two from its exponent bits, which is exact here because every result
        lies between e^-700 and e^700. A NaN argument gives NaN. */
    ORVEX_ALWAYS_INLINE double exp (double x) noexcept
    {
        const double xc = x < -700.0 ? -700.0 : (x > 700.0 ? 700.0 : x);
        const int32_t k = twolanes::nearestInt (xc * kStepsPerUnit);
        const double r = ((xc - k * kStepHigh) + k * kStepMiddle) + k * kStepLow;
        const double p = reducedPolynomial (r);

        return (kTable[static_cast<size_t> (k & 31)] * p) * twolanes::powerOfTwo (k >> 5);
    }

    /** e^x of two lanes at once, each lane exactly as exp (double). */
    ORVEX_ALWAYS_INLINE twolanes::Double2 exp (twolanes::Double2 x) noexcept
    {
        using twolanes::Double2;

        const Double2 xc = twolanes::limit (x, Double2::all (-700.0), Double2::all (700.0));
        const auto k = twolanes::nearestInt (xc * kStepsPerUnit);
        const Double2 kd = twolanes::toDouble (k);
        const Double2 r = ((xc - kd * kStepHigh) + kd * kStepMiddle) + kd * kStepLow;
        const Double2 p = reducedPolynomial (r);

        const auto index = twolanes::bitAnd (k, 31);
        const Double2 table = twolanes::lookUp (kTable.data(), twolanes::leftOf (index), twolanes::rightOf (index));
        return (table * p) * twolanes::powerOfTwo (twolanes::shiftRight (k, 5));
    }
}

/** A cheap rational tanh, exactly ±1 beyond ±3. */
inline float padeTanh (float t) noexcept
{
    if (t < -3.0f)
        return -1.0f;
    if (t > 3.0f)
        return 1.0f;

    return ((t * t + 27.0f) * t) / ((t * t) * 9.0f + 27.0f);
}

/** Soft limiter: unchanged up to 80 % of the limit, then bends smoothly into it.
    The Normal form bends with padeTanh, the HQ form with the maths library's tanh.
*/
template <typename Quality>
inline float softLimit (float x, float limit) noexcept
{
    const float knee = 0.8f * limit;
    const float width = limit - knee;
    const float a = std::abs (x);

    if (a <= knee)
        return x;

    const float t = (a - knee) * (1.0f / width);

    float m;
    if constexpr (std::is_same_v<Quality, bbdq::HQ>)
        m = width * std::tanh (t) + knee;
    else
        m = t > 3.0f ? limit : width * padeTanh (t) + knee;

    return x < 0.0f ? -m : m;
}
