#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ReferenceScenarios.h"

// Long stereo renders in which every parameter moves from block to block and the blocks
// change size, so the lines glide without rest, re-plan their clocks, cross BRIGHT's
// network steps, switch quality, tone, dark-dry and ping-pong, and run both the shared
// and the separate paths of the left and the right line. Their exact bits are pinned by a
// hash over the raw float bytes: a change meant to keep the sound must keep every bit,
// and one that means to change it updates the hashes in the same commit.

namespace
{
    /** FNV-1a, 64 bits, over the bytes of the samples as they lie in memory. */
    uint64_t fnv1a64 (const std::vector<float>& samples)
    {
        uint64_t hash = 14695981039346656037ull;

        for (const float sample : samples)
        {
            unsigned char bytes[sizeof (float)];
            std::memcpy (bytes, &sample, sizeof (float));

            for (const unsigned char byte : bytes)
            {
                hash ^= byte;
                hash *= 1099511628211ull;
            }
        }

        return hash;
    }

    /** A triangle from 0 up to 1 and back over `period` steps, from integers only. */
    float triangle (int step, int period)
    {
        const int phase = step % period;
        const int half = period / 2;
        return (float) (phase < half ? phase : period - phase) / (float) half;
    }

    /** The settings of block b: each parameter on a triangle or a toggle of its own period. */
    reference::Settings settingsForBlock (int b)
    {
        reference::Settings s;
        s.level = 0.2f + 0.8f * triangle (b, 90);
        s.dryMix = triangle (b + 17, 70);
        s.focus = 2.0f * triangle (b + 5, 110) - 1.0f;
        s.repeats = 0.97f * triangle (b + 33, 150);
        // Across the whole delay range: the fastest and slowest clocks, BRIGHT's steps
        // and part stage use all come by.
        s.time = triangle (b, 260);
        s.darkDry = (b / 97) % 2 == 1;
        s.pingPong = (b / 131) % 2 == 1;
        s.hq = (b / 53) % 3 != 2;
        s.tone = (b / 41) % 4;
        s.inputRefDbu = ParameterLaws::kInputRefMinDbu
                        + (ParameterLaws::kInputRefMaxDbu - ParameterLaws::kInputRefMinDbu) * triangle (b, 330);

        // Now and then the tempo-synced delay takes over from the TIME knob.
        if ((b / 67) % 4 == 3)
            s.syncedDelaySeconds = 0.001f + 0.5f * triangle (b, 46);

        return s;
    }

    /** `seconds` of stereo at `sampleRate`, interleaved left, right. */
    std::vector<float> renderMoving (double sampleRate, double seconds)
    {
        const int n = (int) std::lround (seconds * sampleRate);
        auto left = reference::generate (reference::noiseBursts (0.7f, 6.0, 7), n, sampleRate);
        auto right = reference::generate (reference::chirp (0.5f, 40.0, 16000.0), n, sampleRate);

        reference::ProcessorDriver driver (sampleRate);
        int b = 0;

        for (int start = 0; start < n; ++b)
        {
            // Block sizes from 1 to 997 samples, in no pattern a loop would settle into.
            const int size = 1 + (b * 389 + 211) % 997;
            const int count = std::min (size, n - start);
            driver.processBlock (settingsForBlock (b), left.data() + start, right.data() + start, count);
            start += count;
        }

        std::vector<float> interleaved ((size_t) (2 * n));

        for (size_t i = 0; i < (size_t) n; ++i)
        {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }

        return interleaved;
    }

    struct Case
    {
        double sampleRate;
        uint64_t hash;
    };
}

TEST (MovingParameterRender, StereoRendersKeepTheirExactBits)
{
    const Case cases[] = {
        { 44100.0, 0x9557d88bb43aa534ull },
        { 96000.0, 0xd2ae3bd0eb256863ull },
    };

    for (const auto& c : cases)
    {
        const auto samples = renderMoving (c.sampleRate, 10.5);

        // The hash must pin a render that sounds: finite throughout and not silent.
        double energy = 0.0;
        size_t notFinite = 0;

        for (const float x : samples)
        {
            notFinite += std::isfinite (x) ? 0u : 1u;
            energy += (double) x * (double) x;
        }

        EXPECT_EQ (notFinite, 0u) << c.sampleRate;
        EXPECT_GT (std::sqrt (energy / (double) samples.size()), 0.01) << c.sampleRate;

        const uint64_t hash = fnv1a64 (samples);
        char text[32];
        std::snprintf (text, sizeof (text), "0x%016llxull", (unsigned long long) hash);
        EXPECT_EQ (hash, c.hash) << c.sampleRate << " Hz renders to " << text;
    }
}
