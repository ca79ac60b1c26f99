/*
 * Checks the engine's fast approximations against the standard library: an exponential, a soft
 * limiter and a rational tanh. Accuracy is measured by scanning a range, while clamps and end
 * points are pinned with exact equality. The two-lane exponential is compared with the scalar one,
 * so what is shown for the scalar form carries over to the lanes.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "FastMath.h"

TEST (FastExp, MatchesTheLibraryExponentialAcrossTheSolveRange)
{
    EXPECT_EQ (fastexp::exp (0.0), 1.0);
    EXPECT_EQ (fastexp::exp (1000.0), fastexp::exp (700.0));
    EXPECT_EQ (fastexp::exp (-1000.0), fastexp::exp (-700.0));
    EXPECT_TRUE (std::isfinite (fastexp::exp (700.0)));
    EXPECT_EQ (fastexp::exp (INFINITY), fastexp::exp (700.0));
    EXPECT_EQ (fastexp::exp (-INFINITY), fastexp::exp (-700.0));
    EXPECT_TRUE (std::isnan (fastexp::exp (NAN)));   // and, under UBSan, no NaN-to-integer conversion

    // The follower solves use arguments up to 13.46; negative ones go far lower.
    double worst = 0.0;
    // The step is far below the table spacing of ln 2 / 32 ≈ 0.0217, so the roughly 59,000 points
    // fall at many places between two entries.
    for (double x = -60.0; x <= 13.461538461538462; x += 0.001237)
        worst = std::max (worst, std::abs (fastexp::exp (x) / std::exp (x) - 1.0));
    EXPECT_LT (worst, 1e-15);

    // The entries lie in [1, 2), where doubles are 2.2e-16 apart, so the tolerance admits a
    // difference of one unit in the last place.
    for (int i = 0; i < 32; ++i)
        EXPECT_NEAR (fastexp::kTable[static_cast<size_t> (i)], std::exp2 (i / 32.0), 4e-16);
}

TEST (SoftLimit, BendsIntoTheLimitAboveTheKnee)
{
    struct Case { float x; float limit; float normal; float hq; };
    // The knee sits at 0.8 · limit. For x = 3 and limit 3.5, HQ gives 2.8 + 0.7 · tanh (0.2 / 0.7)
    // = 2.99473, and the rational tanh gives 2.99529. At x = 5 the argument is 2.2 / 0.7 = 3.14,
    // past 3, so Normal sits on the limit while HQ is still just below it.
    const Case cases[] = {
        { 2.8f, 3.5f, 2.8f, 2.8f },           // at the knee: unchanged
        { -1.0f, 3.5f, -1.0f, -1.0f },
        { 3.0f, 3.5f, 2.99529f, 2.99473f },
        { 5.0f, 3.5f, 3.5f, 3.49740f },
        { -10.0f, 3.5f, -3.5f, -3.5f },
        { 2.0f, 2.5f, 2.0f, 2.0f },
    };
    for (auto c : cases)
    {
        EXPECT_NEAR (softLimit<bbdq::Normal> (c.x, c.limit), c.normal, 1e-5f) << c.x;
        EXPECT_NEAR (softLimit<bbdq::HQ> (c.x, c.limit), c.hq, 1e-5f) << c.x;
    }

    // Monotonic and continuous through the knee and the end of the Padé range.
    for (float limit : { 2.5f, 3.5f })
    {
        float previousNormal = softLimit<bbdq::Normal> (0.0f, limit);
        float previousHq = previousNormal;
        // The rational tanh saturates at 2.8 + 3 · 0.7 = 4.9 for limit 3.5, well inside the scan.
        // With a slope of about 1 at most, each step rises by about 0.0005, so the bound of 0.001
        // tolerates float rounding but not a jump.
        for (float x = 0.0f; x < 4.0f * limit; x += 0.0005f)
        {
            const float normal = softLimit<bbdq::Normal> (x, limit);
            const float hq = softLimit<bbdq::HQ> (x, limit);
            EXPECT_GE (normal, previousNormal);
            EXPECT_LT (normal - previousNormal, 0.001f);
            EXPECT_GE (hq, previousHq);
            EXPECT_LE (normal, limit);
            EXPECT_LE (hq, limit);
            previousNormal = normal;
            previousHq = hq;
        }
    }
}

TEST (PadeTanh, StaysCloseToTanhAndSaturatesBeyondThree)
{
    EXPECT_EQ (padeTanh (3.01f), 1.0f);
    EXPECT_EQ (padeTanh (-3.01f), -1.0f);
    EXPECT_EQ (padeTanh (3.0f), 1.0f);   // the rational form meets 1 at 3
    EXPECT_EQ (padeTanh (0.0f), 0.0f);
    // The gap is widest near 1.6, where the rational form gives 0.9452 and tanh 0.9217.
    for (float t = -3.0f; t <= 3.0f; t += 0.01f)
        EXPECT_NEAR (padeTanh (t), std::tanh (t), 0.025f) << t;
}

TEST (FastExp, TwoLanesGiveTheBitsOfTheScalarFormAndNaNStaysNaN)
{
    // Covers both clamps, the solve range, halfway cases of the rounding and tiny arguments.
    const double values[] = { -1000.0, -700.0, -699.99, -60.0, -1.0, -0.010830424726009369, -1e-300, 0.0,
                              1e-12, 0.010830424726009369, 0.5, 1.0, 13.461538461538462, 40.0, 700.0, 1000.0 };

    for (double a : values)
    {
        // Every value meets every other in both lanes, so a clamp or rounding choice made for one
        // lane cannot leak into its neighbour unnoticed.
        for (double b : values)
        {
            const auto lanes = fastexp::exp (twolanes::Double2::of (a, b));
            EXPECT_EQ (lanes.left(), fastexp::exp (a)) << a;
            EXPECT_EQ (lanes.right(), fastexp::exp (b)) << b;
        }
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE (std::isnan (fastexp::exp (nan)));
    // A NaN in one lane has to stay there: the other lane must still match the scalar result.
    const auto mixed = fastexp::exp (twolanes::Double2::of (nan, 2.0));
    EXPECT_TRUE (std::isnan (mixed.left()));
    EXPECT_EQ (mixed.right(), fastexp::exp (2.0));
}
