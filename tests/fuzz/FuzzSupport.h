#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/** What the fuzz targets share: a way to stop on a broken property, and a reader
    that turns the fuzzer's bytes into values (running out of bytes gives zeros). */
namespace fuzzsupport
{
    /** Stops the run when a property does not hold; libFuzzer then keeps the input. */
    inline void require (bool holds, const char* what)
    {
        if (holds)
            return;

        std::fprintf (stderr, "\n*** property broken: %s\n", what);
        std::abort();
    }

    /** Takes values from the front of the fuzzer's input. */
    class ByteReader
    {
    public:
        ByteReader (const uint8_t* bytes, size_t count) noexcept : data (bytes), size (count) {}

        /** True once every byte has been taken. */
        bool empty() const noexcept             { return position >= size; }

        /** The next byte, or 0 past the end. */
        uint8_t byte() noexcept                 { return position < size ? data[position++] : uint8_t {}; }

        /** The next two bytes, little-endian. */
        uint16_t word() noexcept                { const uint16_t lo = byte(); return static_cast<uint16_t> (lo | (byte() << 8)); }

        /** The next four bytes as a float, any bit pattern (NaN, infinities and denormals included). */
        float rawFloat() noexcept
        {
            uint32_t bits = 0;
            for (int i = 0; i < 4; ++i)
                bits |= static_cast<uint32_t> (byte()) << (8 * i);

            float f;
            std::memcpy (&f, &bits, sizeof (f));
            return f;
        }

        /** A parameter value: mostly in and around [lo, hi], sometimes NaN, an infinity,
            a huge or a denormal value, or any float at all. */
        float parameter (float lo, float hi) noexcept
        {
            const uint8_t b = byte();

            if (b < 240)
                return lo + (hi - lo) * (static_cast<float> (b) / 200.0f - 0.1f);

            switch (b)
            {
                case 240: return NAN;
                case 241: return INFINITY;
                case 242: return -INFINITY;
                case 243: return 1.0e30f;
                case 244: return -1.0e30f;
                case 245: return 1.0e-40f;
                case 246: return 3.4e38f;
                default:  return rawFloat();
            }
        }

    private:
        const uint8_t* data;
        size_t size;
        size_t position = 0;
    };
}
