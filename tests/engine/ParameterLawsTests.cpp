#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "LoopNormTables.h"
#include "ParameterLaws.h"

namespace
{
    /** Distance in units in the last place between two floats of the same sign. */
    int ulpDistance (float a, float b)
    {
        int32_t ia, ib;
        std::memcpy (&ia, &a, sizeof a);
        std::memcpy (&ib, &b, sizeof b);
        return std::abs (ia - ib);
    }

    struct LawCase
    {
        float input;
        float expected;
    };
}

TEST (ParameterLaws, DelayLawAtItsExamplePoints)
{
    // The maths library may decide the last bit of powf, so allow 2 ulp.
    const LawCase cases[] = {
        { 0.5f, 0.07619582f }, { 0.0f, 1.6f }, { 1.0f, 0.001f }, { -0.1f, 1.6f }, { 2.0f, 0.001f },
        { 0.25f, 0.4555f },
    };
    for (auto c : cases)
    {
        const float d = delaySecondsForRate (c.input);
        if (c.input == 0.25f)
            EXPECT_NEAR (d, c.expected, 5e-5f);
        else
            EXPECT_LE (ulpDistance (d, c.expected), 2) << "rate " << c.input << " gives " << d;
    }
}

TEST (ParameterLaws, InverseDelayLaw)
{
    EXPECT_LE (ulpDistance (rateForDelaySeconds (delaySecondsForRate (0.5f)), 0.50000006f), 2);
    EXPECT_EQ (rateForDelaySeconds (0.0005f), 1.0f);
    EXPECT_EQ (rateForDelaySeconds (0.001f), 1.0f);
    EXPECT_EQ (rateForDelaySeconds (1.6f), 0.0f);
    EXPECT_EQ (rateForDelaySeconds (5.0f), 0.0f);

    // Round trip across the whole range stays within rounding.
    for (float r = 0.0f; r <= 1.0f; r += 0.0625f)
        EXPECT_NEAR (rateForDelaySeconds (delaySecondsForRate (r)), r, 2e-5f) << r;
}

TEST (ParameterLaws, RepeatsLaw)
{
    const LawCase cases[] = {
        { -1.0f, 0.0f }, { 0.0f, 0.0f }, { 0.85f, 1.0f }, { 1.0f, 1.5f }, { 2.0f, 1.5f },
        { 0.1f, 0.31224f }, { 0.5f, 0.65702f }, { 0.9f, 1.16667f },
    };
    for (auto c : cases)
        EXPECT_NEAR (repeatGainForIntensity (c.input), c.expected, 1e-5f) << c.input;

    // The two pieces meet: no jump either side of 0.85.
    EXPECT_NEAR (repeatGainForIntensity (std::nextafter (0.85f, 0.0f)), repeatGainForIntensity (std::nextafter (0.85f, 1.0f)), 1e-5f);
}

TEST (ParameterLaws, InputReferenceSnapsToItsGrid)
{
    const LawCase cases[] = {
        { -11.0f, -10.79f },
        { -0.79f, -0.7918498f },
        { -0.7918498f, -0.7918498f },
        { -0.795f, -0.7918498f },
        { -0.785f, -0.7800007f },
        { 3.5f, 3.5f },
        { 9.204f, 9.1999989f },
        { 9.205f, 9.20815f },
        { 9.3f, 9.20815f },
        { -10.79185f, -10.79f },
    };
    for (auto c : cases)
        EXPECT_LE (ulpDistance (snapInputReference (c.input), c.expected), 1)
            << c.input << " snaps to " << snapInputReference (c.input);

    // The default and its grid step give exactly no offset.
    EXPECT_EQ (inputOffsetDb (ParameterLaws::kInputRefDefaultDbu), 0.0f);
    EXPECT_EQ (inputOffsetDb (-0.79f), 0.0f);

    // Every snapped value is a fixed point of the snap.
    for (float v = -12.0f; v < 10.0f; v += 0.0137f)
    {
        const float s = snapInputReference (v);
        EXPECT_EQ (snapInputReference (s), s) << v;
    }
}

TEST (LoopNormalisation, InterpolatesInTheLogarithmOfTheDelay)
{
    // WARM, HQ at the default delay: between 0.076 s (0.4623) and 0.088 s (0.47374).
    const float expected = 0.4623f + (0.47374f - 0.4623f) * std::log (0.07619582f / 0.076f) / std::log (0.088f / 0.076f);
    EXPECT_NEAR (loopnorm::gainAt (true, 1, 0.07619582f), expected, 1e-6f);
    EXPECT_NEAR (loopnorm::gainAt (true, 1, 0.07619582f), 0.46250f, 5e-5f);

    struct Case { bool hq; int tone; float delay; float gain; };
    const Case cases[] = {
        { true, 0, 0.5f, 0.84795f },       // beyond the table: last gain
        { true, 3, 1.6f, 1.07856f },
        { false, 2, 0.0001f, 0.54483f },   // below the table: first gain
        { true, 3, 0.1485f, 1.08041f },    // at a step: the first of the two gains
        { true, 7, 0.3f, 1.07856f },       // tone clamped to BRIGHT
        { false, -2, 0.3f, 0.84705f },     // tone clamped to CLEAR
        { true, 2, 0.05f, 0.52862f },      // on a grid point
    };
    for (auto c : cases)
        EXPECT_NEAR (loopnorm::gainAt (c.hq, c.tone, c.delay), c.gain, 1e-6f) << c.tone << " " << c.delay;

    // Just above a step, the interpolation starts from the second gain.
    const float above = loopnorm::gainAt (true, 3, 0.1486f);
    EXPECT_NEAR (above, 1.07187f, 2e-4f);
    EXPECT_LT (above, 1.0719f);
}

TEST (LoopNormalisation, TablesAreOrderedAndShareTheirGrids)
{
    for (int tone = 0; tone < 4; ++tone)
    {
        const auto& hq = loopnorm::kLoopNormTableSet[tone];
        const auto& light = loopnorm::kLoopNormTableSetLight[tone];
        ASSERT_EQ (hq.count, tone == 3 ? 58 : 33);
        ASSERT_EQ (light.count, hq.count);
        for (int i = 0; i < hq.count; ++i)
        {
            EXPECT_EQ (hq.pairs[i].delay, light.pairs[i].delay);
            if (i > 0)
                EXPECT_LE (hq.pairs[i - 1].delay, hq.pairs[i].delay);
        }
    }
}
