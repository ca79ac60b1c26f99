#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

/**
    The buckets of a delaying bucket-brigade line, as a ring of single-precision
    values written once per clock tick and read back a fractional number of ticks
    later with 4-point (cubic Lagrange) interpolation.

    The ring holds the longest delay at the slowest clock plus the interpolation's
    neighbours; its length is a power of two so that indices wrap with a mask.
    Before prepare it holds a single silent bucket, so that a stray read stays in
    bounds.
*/
class BBDBucketRing
{
public:
    /** The line delays: a tick's read-out is of buckets written long before. */
    static constexpr bool kDelays = true;

    /** The longest delay (s) and the slowest clock (Hz) the ring must hold. */
    static constexpr float kLongestDelaySeconds = 1.6f;
    static constexpr double kSlowestClockHz = 6830.0;

    /** Ring length: the smallest power of two not below ceil(1.6 × 6830) + 8. */
    static int ringLength() noexcept
    {
        const double needed = std::ceil ((double) kLongestDelaySeconds * kSlowestClockHz) + 8.0;
        int length = 1;

        while ((double) length < needed)
            length <<= 1;

        return length;
    }

    //==============================================================================
    /** The buckets. */
    std::vector<float> ring = std::vector<float> (1, 0.0f);

    /** ring.size(), a power of two. */
    int ringSize = 1;

    /** ringSize − 1. */
    int ringMask = 0;

    /** Where the next tick writes. */
    int writeIndex = 0;

    //==============================================================================
    /** Sizes the ring to ringLength() silent buckets, reusing its storage when the
        capacity suffices. Allocates; preparation only. */
    void prepareRing()
    {
        const int length = ringLength();

        if (ring.capacity() >= (size_t) length)
        {
            ring.assign ((size_t) length, 0.0f);
        }
        else
        {
            std::vector<float> fresh ((size_t) length, 0.0f);
            ring.swap (fresh);
        }

        ringSize = length;
        ringMask = length - 1;
        writeIndex = 0;
    }

    /** Silences every bucket and rewinds the write position. */
    void clearRing() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        writeIndex = 0;
    }

    /** One tick: writes value and returns the bucket delayTicks ticks behind it
        (delayTicks = 0 would be the value just written), interpolated between the
        four nearest buckets. */
    float writeAndRead (float value, double delayTicks) noexcept
    {
        write (value);
        return readAhead (0, delayTicks);
    }

    /** The writing half of writeAndRead. */
    void write (float value) noexcept
    {
        ring[(size_t) writeIndex] = value;
        writeIndex = (writeIndex + 1) & ringMask;
    }

    /** What writeAndRead would return as the aheadTicks-th tick from now (0 = the one
        just written), read before those ticks write. The same value as long as the
        interpolation stays clear of the buckets they are going to write: delayTicks at
        least aheadTicks + 2, and the ring longer than delayTicks + aheadTicks + 3. */
    float readAhead (int aheadTicks, double delayTicks) const noexcept
    {
        const int next = (writeIndex + aheadTicks) & ringMask;
        const double position = (double) (ringSize + next - 1) - delayTicks;
        const int j = (int) position;
        const float f = (float) (position - (double) j);

        const float am1 = bucket (j - 1), a0 = bucket (j), a1 = bucket (j + 1), a2 = bucket (j + 2);
        const float fp1 = f + 1.0f, fm1 = f - 1.0f, fm2 = f - 2.0f;

        return -f * fm1 * fm2 * 0.16666667f * am1
               + fp1 * fm1 * fm2 * 0.5f * a0
               - fp1 * f * fm2 * 0.5f * a1
               + fp1 * f * fm1 * 0.16666667f * a2;
    }

private:
    float bucket (int index) const noexcept
    {
        return ring[(size_t) (index & ringMask)];
    }
};

/**
    The ring part of a line that does not delay: each tick's value passes straight on.
*/
class BBDNoBucketDelay
{
public:
    /** A tick's read-out is the value it writes. */
    static constexpr bool kDelays = false;

    /** Nothing to size. */
    void prepareRing() noexcept {}

    /** Nothing to clear. */
    void clearRing() noexcept {}

    /** Returns value unchanged. */
    float writeAndRead (float value, double) noexcept
    {
        return value;
    }
};
