#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
    /** The most digits after the point that fixed writes. */
    constexpr int kMostDecimals = 64;

    /** Room for any double with kMostDecimals digits after the point: a sign, 309 digits
        before the point, the point and the decimals. */
    constexpr int kBufferSize = 1 + 309 + 1 + kMostDecimals;

    juce::String textOf (const char* begin, const char* end)
    {
        return juce::String (begin, static_cast<size_t> (end - begin));
    }

    /** Drops the zeros that end the digits after the point in [begin, end), keeping at least
        one digit after it; returns the new end. */
    char* dropTrailingZeros (char* begin, char* end)
    {
        const auto* point = std::find (begin, end, '.');

        if (point == end)
            return end;

        while (end - point > 2 && end[-1] == '0')
            --end;

        return end;
    }
}

juce::String NumberText::fixed (double value, int decimals)
{
    char buffer[kBufferSize];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed,
                                       juce::jlimit (1, kMostDecimals, decimals));

    return result.ec == std::errc() ? textOf (buffer, result.ptr) : juce::String();
}

juce::String NumberText::storedValue (float value)
{
    const auto x = static_cast<double> (value);
    const auto magnitude = std::abs (x);
    char buffer[kBufferSize];

    if (! std::isfinite (x))
    {
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), x);
        return textOf (buffer, result.ptr);
    }

    // Far from 1 (and 0 itself): 16 significant digits with an exponent, trailing zeros of
    // the digits dropped, the exponent without '+' and leading zeros, none at all when it is 0.
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
    {
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), x, std::chars_format::scientific, 15);
        auto* const e = std::find (buffer, result.ptr, 'e');
        auto* const digitsEnd = dropTrailingZeros (buffer, e);

        auto* exponent = e + 1;
        const bool negative = *exponent == '-';

        if (*exponent == '+' || *exponent == '-')
            ++exponent;

        while (exponent < result.ptr - 1 && *exponent == '0')
            ++exponent;

        auto text = textOf (buffer, digitsEnd);

        if (! (exponent == result.ptr - 1 && *exponent == '0'))
            text << (negative ? "e-" : "e") << textOf (exponent, result.ptr);

        return text;
    }

    // A whole number: one zero after the point.
    if (static_cast<double> (static_cast<int> (x)) == x)
        return fixed (x, 1);

    // Else 16 significant digits after the point's place, trailing zeros dropped.
    const int decimals = magnitude < 1.0 ? 16 + (magnitude < 1.0e-1) + (magnitude < 1.0e-2) + (magnitude < 1.0e-3) + (magnitude < 1.0e-4)
                                         : 15 - (magnitude >= 1.0e1) - (magnitude >= 1.0e2) - (magnitude >= 1.0e3)
                                              - (magnitude >= 1.0e4) - (magnitude >= 1.0e5);

    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), x, std::chars_format::fixed, decimals);
    return textOf (buffer, dropTrailingZeros (buffer, result.ptr));
}
