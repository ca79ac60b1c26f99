#pragma once

#include <cmath>

/** The laws that turn parameter values into circuit quantities.

    The processor, the engine, the tail-length report and the editor all use these,
    so a value that is shown, typed, stored or processed means the same everywhere.
    Everything is computed in single precision, as the parameters store it.
*/
namespace ParameterLaws
{
    /** The shortest and longest delay of the line, in seconds. */
    constexpr float kMinDelaySeconds = 0.001f;
    constexpr float kMaxDelaySeconds = 1.6f;

    /** The delay of the default TIME position 0.5. */
    constexpr float kDefaultDelaySeconds = 0.07619582f;

    /** The default input reference: a full-scale sine of 1 V peak expressed in dBu. */
    constexpr float kInputRefDefaultDbu = -0.7918498f;
    constexpr float kInputRefMinDbu = -10.79185f;
    constexpr float kInputRefMaxDbu = 9.20815f;

    /** Limits a delay time to what the line can do. */
    inline float clampDelaySeconds (float seconds) noexcept
    {
        return seconds < kMinDelaySeconds ? kMinDelaySeconds : std::fmin (seconds, kMaxDelaySeconds);
    }
}

/** Delay time in seconds for a TIME position: 1.6 s at 0 down to 1 ms at 1.
    The result is not limited; callers that use it as a delay limit it to [0.001, 1.6] s.
*/
inline float delaySecondsForRate (float repeatRate) noexcept
{
    if (repeatRate < 0.0f)
        return 1.6f;

    const float r = repeatRate < 1.0f ? repeatRate : 1.0f;
    return std::pow (0.000625f, std::pow (r, 1.277f)) * 1.6f;
}

/** The TIME position whose delay is the given time; inverts delaySecondsForRate on [0.001, 1.6] s. */
inline float rateForDelaySeconds (float seconds) noexcept
{
    if (seconds < 0.001f)
        return 1.0f;

    const float t = seconds < 1.6f ? seconds : 1.6f;
    float u = std::log (t / 1.6f) / -7.377759f;
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    return std::pow (u, 0.7830854f);
}

/** Repeat gain for a REPEATS position: rises to 1.0 at 0.85 and to 1.5 at full. */
inline float repeatGainForIntensity (float intensity) noexcept
{
    const float x = intensity < 0.0f ? 0.0f : (intensity < 1.0f ? intensity : 1.0f);

    if (x <= 0.0f)
        return 0.0f;

    if (x <= 0.85f)
        return 0.88f * std::pow (x, 0.45f) + 0.18206048f * std::pow (x / 0.85f, 5.0f);

    return 1.0f + 0.5f * (x - 0.85f) / 0.14999998f;
}

/** Snaps an input reference in dBu to its grid of 0.01 dB steps.

    The grid step next to the default lands on the default itself, so the default
    input gain is exactly unity; the top of the range is its own value.
*/
inline float snapInputReference (float value) noexcept
{
    using namespace ParameterLaws;

    const auto limit = [] (float v) { return v < kInputRefMinDbu ? kInputRefMinDbu : std::fmin (v, kInputRefMaxDbu); };

    // Each operation rounds to single precision, which the grid values depend on.
    const float k = std::floor ((limit (value) + 20.0f) / 0.01f + 0.5f);
    const float y = limit (k * 0.01f - 20.0f);

    constexpr float stepBesideDefault = 1921.0f * 0.01f - 20.0f;
    if (y == stepBesideDefault)
        return kInputRefDefaultDbu;

    return y;
}

/** The input offset in dB that the input gain and the editor's level text use: 0 at the default. */
inline float inputOffsetDb (float inputRefDbu) noexcept
{
    return snapInputReference (inputRefDbu) + 0.7918498f;
}
