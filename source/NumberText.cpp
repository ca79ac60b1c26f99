#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
    /** Room for a double with 20 digits after the point below 1e6, or with 15 in the
        exponent form: both well under this. */
    constexpr int kBufferSize = 64;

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
    char buffer[kBufferSize + 340];   // the integer digits of the largest double, then the decimals
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed,
                                       juce::jlimit (1, kBufferSize, decimals));

    if (result.ec != std::errc())
        return "0." + juce::String::repeatedString ("0", juce::jlimit (1, kBufferSize, decimals));

    return textOf (buffer, result.ptr);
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
