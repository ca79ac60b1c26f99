/*
 * Looks up the loop-normalisation gain for a delay time from eight constant tables, one per
 * quality and tone. gainAt clamps the tone index, picks a Row, returns the end gains outside the
 * tabulated delays, and otherwise searches from the short end for the enclosing segment and
 * interpolates. The Rows are built at compile time by makeRow and only point at the Pair arrays,
 * so a lookup copies no table. There is no mutable state, so calls need no setup and no particular
 * order. The search and the logarithms rely on positive delays in non-descending order.
 */
#pragma once

#include <cmath>
#include <cstdint>

/** Loop-normalisation gains: the factor that, multiplied by the repeat gain, gives the
    feedback gain of the delay lines, so that each tone and quality keeps the same loop
    gain across delay times. Gains are tabulated over the delay time per tone and
    interpolated linearly in the logarithm of the delay.
*/
namespace loopnorm
{
    /** One table entry: a delay in seconds and the gain at that delay. */
    struct Pair
    {
        // Must be positive, because gainAt takes logarithms of delay ratios. The tables run from
        // 0.001 s to 0.3 s.
        float delay;
        // Not limited to 1: the BRIGHT tables rise to about 1.085 near 0.115 s.
        float gain;
    };

    /** One tone's table: its pairs in ascending delay order and their count. */
    struct Row
    {
        // Non-owning. The rows below point at namespace-scope constant arrays, which live as long
        // as the program; a Row over a local array would dangle.
        const Pair* pairs;
        // Signed, so that index bounds such as count - 2 are worked out in plain int arithmetic in
        // gainAt.
        int32_t count;
    };

    // CLEAR in HQ quality, 33 entries. The gain is not monotonic in the delay: it rises to 0.36495
    // at 20 ms, dips to 0.35145 at 50 ms and then climbs to 0.84795 at 300 ms, so a gain does not
    // identify a single delay.
    inline constexpr Pair kLoopNormTableRout0[] = {
        { 0.001f, 0.35716f },
        { 0.002f, 0.3575f },
        { 0.003f, 0.35784f },
        { 0.005f, 0.35854f },
        { 0.007f, 0.35926f },
        { 0.01f, 0.36042f },
        { 0.014f, 0.36209f },
        { 0.017f, 0.36346f },
        { 0.02f, 0.36495f },
        { 0.025f, 0.36047f },
        { 0.03f, 0.35684f },
        { 0.035f, 0.35428f },
        { 0.04f, 0.35272f },
        { 0.045f, 0.35177f },
        { 0.05f, 0.35145f },
        { 0.055f, 0.35362f },
        { 0.06f, 0.35679f },
        { 0.068f, 0.36247f },
        { 0.076f, 0.36912f },
        { 0.088f, 0.38046f },
        { 0.1f, 0.39363f },
        { 0.112f, 0.40851f },
        { 0.125f, 0.42663f },
        { 0.137f, 0.4449f },
        { 0.15f, 0.46671f },
        { 0.162f, 0.48824f },
        { 0.175f, 0.51335f },
        { 0.187f, 0.53802f },
        { 0.2f, 0.56645f },
        { 0.225f, 0.62739f },
        { 0.25f, 0.69485f },
        { 0.275f, 0.76811f },
        { 0.3f, 0.84795f },
    };

    // WARM in HQ quality, on the same 33 delays as CLEAR. It has the same shape at a higher level,
    // with its dip of 0.44524 at 50 ms.
    inline constexpr Pair kLoopNormTableRout1[] = {
        { 0.001f, 0.45664f },
        { 0.002f, 0.45705f },
        { 0.003f, 0.45747f },
        { 0.005f, 0.45833f },
        { 0.007f, 0.45921f },
        { 0.01f, 0.46062f },
        { 0.014f, 0.46263f },
        { 0.017f, 0.46425f },
        { 0.02f, 0.46599f },
        { 0.025f, 0.45989f },
        { 0.03f, 0.45468f },
        { 0.035f, 0.45091f },
        { 0.04f, 0.44833f },
        { 0.045f, 0.44641f },
        { 0.05f, 0.44524f },
        { 0.055f, 0.44719f },
        { 0.06f, 0.4503f },
        { 0.068f, 0.45584f },
        { 0.076f, 0.4623f },
        { 0.088f, 0.47374f },
        { 0.1f, 0.48669f },
        { 0.112f, 0.50144f },
        { 0.125f, 0.51959f },
        { 0.137f, 0.53778f },
        { 0.15f, 0.55913f },
        { 0.162f, 0.58059f },
        { 0.175f, 0.60529f },
        { 0.187f, 0.62979f },
        { 0.2f, 0.65774f },
        { 0.225f, 0.71709f },
        { 0.25f, 0.78165f },
        { 0.275f, 0.85262f },
        { 0.3f, 0.92779f },
    };

    // DARK in HQ quality, again on the CLEAR delays. Its gains lie above those of WARM and stay
    // just below 1, ending at 0.98609.
    inline constexpr Pair kLoopNormTableRout2[] = {
        { 0.001f, 0.54532f },
        { 0.002f, 0.54581f },
        { 0.003f, 0.5463f },
        { 0.005f, 0.54729f },
        { 0.007f, 0.54831f },
        { 0.01f, 0.54991f },
        { 0.014f, 0.55217f },
        { 0.017f, 0.55399f },
        { 0.02f, 0.55593f },
        { 0.025f, 0.54825f },
        { 0.03f, 0.54179f },
        { 0.035f, 0.53684f },
        { 0.04f, 0.53324f },
        { 0.045f, 0.5305f },
        { 0.05f, 0.52862f },
        { 0.055f, 0.5301f },
        { 0.06f, 0.53303f },
        { 0.068f, 0.5384f },
        { 0.076f, 0.54474f },
        { 0.088f, 0.55569f },
        { 0.1f, 0.56838f },
        { 0.112f, 0.58251f },
        { 0.125f, 0.60041f },
        { 0.137f, 0.61816f },
        { 0.15f, 0.63883f },
        { 0.162f, 0.65967f },
        { 0.175f, 0.68364f },
        { 0.187f, 0.70701f },
        { 0.2f, 0.73356f },
        { 0.225f, 0.79056f },
        { 0.25f, 0.85194f },
        { 0.275f, 0.91753f },
        { 0.3f, 0.98609f },
    };

    /** BRIGHT steps through its output networks by clock rate, so several delays occur twice: a step in the gain. */
    inline constexpr Pair kLoopNormTableRout3[] = {
        { 0.001f, 0.79294f },
        { 0.002f, 0.79401f },
        { 0.003f, 0.79509f },
        { 0.005f, 0.7974f },
        { 0.007f, 0.79988f },
        { 0.01f, 0.80395f },
        { 0.014f, 0.81024f },
        { 0.017f, 0.81561f },
        { 0.02f, 0.82165f },
        { 0.025f, 0.81761f },
        { 0.03f, 0.81598f },
        { 0.035f, 0.81734f },
        { 0.04f, 0.82165f },
        { 0.045f, 0.82727f },
        { 0.05f, 0.83479f },
        { 0.055f, 0.84859f },
        { 0.06f, 0.86712f },
        { 0.068f, 0.89689f },
        { 0.076f, 0.92958f },
        { 0.088f, 0.98059f },
        { 0.1f, 1.03112f },
        { 0.112f, 1.07543f },
        { 0.1153f, 1.08465f },
        { 0.125f, 1.08269f },
        { 0.137f, 1.08182f },
        { 0.1485f, 1.08041f },
        { 0.1485f, 1.07187f },
        { 0.15f, 1.07143f },
        { 0.159f, 1.07047f },
        { 0.159f, 1.05842f },
        { 0.162f, 1.05711f },
        { 0.1735f, 1.05677f },
        { 0.1735f, 1.04161f },
        { 0.175f, 1.04176f },
        { 0.1865f, 1.04041f },
        { 0.1865f, 1.02352f },
        { 0.187f, 1.02272f },
        { 0.1985f, 1.02219f },
        { 0.1985f, 1.00365f },
        { 0.2f, 1.00329f },
        { 0.211f, 1.00327f },
        { 0.211f, 0.98577f },
        { 0.2225f, 0.98581f },
        { 0.2225f, 0.96466f },
        { 0.225f, 0.96495f },
        { 0.235f, 0.96471f },
        { 0.235f, 0.94702f },
        { 0.245f, 0.94686f },
        { 0.245f, 0.92715f },
        { 0.25f, 0.9278f },
        { 0.2625f, 0.97479f },
        { 0.2625f, 0.95479f },
        { 0.275f, 1.00543f },
        { 0.2765f, 1.01155f },
        { 0.2765f, 0.9904f },
        { 0.29f, 1.04878f },
        { 0.29f, 1.03412f },
        { 0.3f, 1.07856f },
    };

    // CLEAR in Normal quality. It uses the delays of the HQ table, and its gains are lower by less
    // than 0.001, so switching quality at a fixed delay changes the gain only slightly.
    inline constexpr Pair kLoopNormTableLightRout0[] = {
        { 0.001f, 0.35668f },
        { 0.002f, 0.35702f },
        { 0.003f, 0.35736f },
        { 0.005f, 0.35806f },
        { 0.007f, 0.35878f },
        { 0.01f, 0.35994f },
        { 0.014f, 0.36161f },
        { 0.017f, 0.36297f },
        { 0.02f, 0.36447f },
        { 0.025f, 0.35999f },
        { 0.03f, 0.35637f },
        { 0.035f, 0.35382f },
        { 0.04f, 0.35226f },
        { 0.045f, 0.35131f },
        { 0.05f, 0.35099f },
        { 0.055f, 0.35316f },
        { 0.06f, 0.35633f },
        { 0.068f, 0.362f },
        { 0.076f, 0.36865f },
        { 0.088f, 0.37997f },
        { 0.1f, 0.39314f },
        { 0.112f, 0.40799f },
        { 0.125f, 0.4261f },
        { 0.137f, 0.44436f },
        { 0.15f, 0.46615f },
        { 0.162f, 0.48766f },
        { 0.175f, 0.51275f },
        { 0.187f, 0.53738f },
        { 0.2f, 0.5658f },
        { 0.225f, 0.62668f },
        { 0.25f, 0.69409f },
        { 0.275f, 0.76729f },
        { 0.3f, 0.84705f },
    };

    // WARM in Normal quality, likewise less than 0.001 below its HQ counterpart at each delay.
    inline constexpr Pair kLoopNormTableLightRout1[] = {
        { 0.001f, 0.45616f },
        { 0.002f, 0.45656f },
        { 0.003f, 0.45699f },
        { 0.005f, 0.45785f },
        { 0.007f, 0.45872f },
        { 0.01f, 0.46013f },
        { 0.014f, 0.46214f },
        { 0.017f, 0.46377f },
        { 0.02f, 0.46549f },
        { 0.025f, 0.45941f },
        { 0.03f, 0.45421f },
        { 0.035f, 0.45044f },
        { 0.04f, 0.44786f },
        { 0.045f, 0.44595f },
        { 0.05f, 0.44478f },
        { 0.055f, 0.44673f },
        { 0.06f, 0.44983f },
        { 0.068f, 0.45537f },
        { 0.076f, 0.46183f },
        { 0.088f, 0.47326f },
        { 0.1f, 0.48621f },
        { 0.112f, 0.50095f },
        { 0.125f, 0.51908f },
        { 0.137f, 0.53726f },
        { 0.15f, 0.5586f },
        { 0.162f, 0.58004f },
        { 0.175f, 0.60474f },
        { 0.187f, 0.62922f },
        { 0.2f, 0.65715f },
        { 0.225f, 0.71647f },
        { 0.25f, 0.781f },
        { 0.275f, 0.85193f },
        { 0.3f, 0.92705f },
    };

    // DARK in Normal quality, with the same small offset from its HQ table.
    inline constexpr Pair kLoopNormTableLightRout2[] = {
        { 0.001f, 0.54483f },
        { 0.002f, 0.54532f },
        { 0.003f, 0.5458f },
        { 0.005f, 0.5468f },
        { 0.007f, 0.54782f },
        { 0.01f, 0.54942f },
        { 0.014f, 0.55168f },
        { 0.017f, 0.55349f },
        { 0.02f, 0.55543f },
        { 0.025f, 0.54777f },
        { 0.03f, 0.54131f },
        { 0.035f, 0.53637f },
        { 0.04f, 0.53276f },
        { 0.045f, 0.53004f },
        { 0.05f, 0.52815f },
        { 0.055f, 0.52964f },
        { 0.06f, 0.53256f },
        { 0.068f, 0.53793f },
        { 0.076f, 0.54427f },
        { 0.088f, 0.55522f },
        { 0.1f, 0.5679f },
        { 0.112f, 0.58203f },
        { 0.125f, 0.59992f },
        { 0.137f, 0.61767f },
        { 0.15f, 0.63832f },
        { 0.162f, 0.65915f },
        { 0.175f, 0.68311f },
        { 0.187f, 0.70648f },
        { 0.2f, 0.73301f },
        { 0.225f, 0.78998f },
        { 0.25f, 0.85133f },
        { 0.275f, 0.9169f },
        { 0.3f, 0.98544f },
    };


    // BRIGHT in Normal quality, 58 entries with the same twelve doubled delays as the HQ table;
    // its gains are up to about 0.0044 lower. The order within a doubled delay matters: the first
    // gain ends the segment below the step and the second begins the segment above it. At 0.2625 s
    // the gain therefore climbs to 0.97257, then continues from 0.95254.
    inline constexpr Pair kLoopNormTableLightRout3[] = {
        { 0.001f, 0.78973f },
        { 0.002f, 0.79074f },
        { 0.003f, 0.79176f },
        { 0.005f, 0.79394f },
        { 0.007f, 0.79629f },
        { 0.01f, 0.80018f },
        { 0.014f, 0.80624f },
        { 0.017f, 0.8114f },
        { 0.02f, 0.81726f },
        { 0.025f, 0.81327f },
        { 0.03f, 0.81173f },
        { 0.035f, 0.81312f },
        { 0.04f, 0.81752f },
        { 0.045f, 0.82319f },
        { 0.05f, 0.83073f },
        { 0.055f, 0.84452f },
        { 0.06f, 0.86313f },
        { 0.068f, 0.89295f },
        { 0.076f, 0.9257f },
        { 0.088f, 0.97695f },
        { 0.1f, 1.0277f },
        { 0.112f, 1.07268f },
        { 0.1153f, 1.08231f },
        { 0.125f, 1.08034f },
        { 0.137f, 1.07953f },
        { 0.1485f, 1.07814f },
        { 0.1485f, 1.06946f },
        { 0.15f, 1.06903f },
        { 0.159f, 1.06811f },
        { 0.159f, 1.05591f },
        { 0.162f, 1.05474f },
        { 0.1735f, 1.05442f },
        { 0.1735f, 1.03917f },
        { 0.175f, 1.03932f },
        { 0.1865f, 1.03809f },
        { 0.1865f, 1.02105f },
        { 0.187f, 1.02027f },
        { 0.1985f, 1.01984f },
        { 0.1985f, 1.00119f },
        { 0.2f, 1.00086f },
        { 0.211f, 1.00094f },
        { 0.211f, 0.98342f },
        { 0.2225f, 0.98354f },
        { 0.2225f, 0.96235f },
        { 0.225f, 0.96263f },
        { 0.235f, 0.96249f },
        { 0.235f, 0.94476f },
        { 0.245f, 0.94467f },
        { 0.245f, 0.92495f },
        { 0.25f, 0.92563f },
        { 0.2625f, 0.97257f },
        { 0.2625f, 0.95254f },
        { 0.275f, 1.00305f },
        { 0.2765f, 1.00918f },
        { 0.2765f, 0.988f },
        { 0.29f, 1.04625f },
        { 0.29f, 1.03155f },
        { 0.3f, 1.07592f },
    };

    // Takes the array by reference so that N is deduced from it. The count then follows the table
    // when entries are added or removed, and a bare pointer does not compile.
    template <size_t N>
    constexpr Row makeRow (const Pair (&pairs)[N]) noexcept { return { pairs, static_cast<int32_t> (N) }; }

    /** Tables used in HQ quality, indexed by tone (0 CLEAR, 1 WARM, 2 DARK, 3 BRIGHT). */
    inline constexpr Row kLoopNormTableSet[4] = { makeRow (kLoopNormTableRout0), makeRow (kLoopNormTableRout1),
                                                  makeRow (kLoopNormTableRout2), makeRow (kLoopNormTableRout3) };

    /** Tables used in Normal quality, indexed by tone. */
    inline constexpr Row kLoopNormTableSetLight[4] = { makeRow (kLoopNormTableLightRout0), makeRow (kLoopNormTableLightRout1),
                                                       makeRow (kLoopNormTableLightRout2), makeRow (kLoopNormTableLightRout3) };

    /** The loop-normalisation gain for a quality, tone and delay time in seconds. */
    inline float gainAt (bool hq, int toneIndex, float delay) noexcept
    {
        // Both operands of the quality choice are arrays of the same type, so the result is the
        // chosen array itself and row refers to a static entry. The tone index is clamped before
        // it is used: -1 reads CLEAR and 7 reads BRIGHT.
        const Row& row = (hq ? kLoopNormTableSet : kLoopNormTableSetLight)[toneIndex < 0 ? 0 : (toneIndex > 3 ? 3 : toneIndex)];
        const Pair* p = row.pairs;
        const int n = row.count;

        // Zero, negative and very short delays hold the first gain. This also keeps them away from
        // the logarithm below, which needs a positive ratio.
        if (delay <= p[0].delay)
            return p[0].gain;
        // Delays of 0.3 s and more hold the last gain instead of extrapolating the final slope.
        if (delay >= p[n - 1].delay)
            return p[n - 1].gain;

        // Start index of the last segment, kept when the loop finds no earlier one. With 33
        // entries that is 31, the segment from 0.275 s to 0.3 s.
        int i = n - 2;
        // Tests every segment but the last, which the preset index covers. The cost grows with the
        // delay, up to 56 comparisons for a BRIGHT table and 31 for the others.
        for (int j = 0; j <= n - 3; ++j)
        {
            // Only the upper end needs testing, since the earlier iterations and the clamp have
            // shown that the delay lies above p[j].delay. A delay equal to an entry belongs to the
            // segment ending there. In HQ BRIGHT, exactly 0.1485f selects the segment from 0.137 s
            // and gives 1.08041, the gain before the step; a slightly longer delay skips the
            // zero-width segment and starts from 1.07187.
            if (delay <= p[j + 1].delay)
            {
                i = j;
                // Needed for the result, not just for speed: the later upper ends also exceed the
                // delay, so without the break the index would move on to the last segment tested.
                break;
            }
        }

        // A delay listed twice is a step in the gain: that segment has no width to interpolate over.
        if (p[i].delay >= p[i + 1].delay)
            return p[i + 1].gain;

        // The fraction is the position of the delay within the segment on a logarithmic scale;
        // being a ratio of logarithms, it does not depend on their base. For HQ CLEAR at 0.29 s
        // the segment is 0.275 s to 0.3 s, the fraction is 0.0531 / 0.0870 = 0.610, and the gain
        // is 0.76811 + 0.07984 * 0.610 = 0.8168. The divisor is not zero because equal delays have
        // returned above. A NaN delay fails every comparison and comes out as NaN.
        return p[i].gain + (p[i + 1].gain - p[i].gain) * std::log (delay / p[i].delay) / std::log (p[i + 1].delay / p[i].delay);
    }
}
