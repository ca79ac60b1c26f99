/*
 * Decides whether bytes are well-formed UTF-8 or UTF-16 and makes a juce::String only from those
 * that are. fromFileBytes picks the encoding by the byte order mark, and UTF-16 is checked,
 * converted to UTF-8 and then handed to fromUtf8 like any other text. Text ends at its first zero,
 * and what follows is neither checked nor kept. Malformed input gives an empty optional, whereas
 * no input gives an empty string.
 */
#include "TextGate.h"

#include <cstring>
#include <string>

namespace
{
    bool isContinuation (uint8_t byte) noexcept   { return (byte & 0xc0) == 0x80; }

    /** One UTF-16 code unit at a byte offset. */
    uint32_t unitAt (const uint8_t* bytes, size_t offset, bool bigEndian) noexcept
    {
        // The caller makes sure that offset + 1 is in range. The bytes 00 41 give 0x41 in
        // big-endian order and 0x4100 in little-endian.
        const uint32_t first = bytes[offset], second = bytes[offset + 1];
        return bigEndian ? (first << 8) | second : (second << 8) | first;
    }

    // Writes the shortest form, for a c that is no surrogate and at most 0x10ffff. U+20AC takes
    // the three-byte branch and becomes E2 82 AC.
    void appendUtf8 (std::string& out, uint32_t c)
    {
        if (c < 0x80)
        {
            out += static_cast<char> (c);
        }
        else if (c < 0x800)
        {
            out += static_cast<char> (0xc0 | (c >> 6));
            out += static_cast<char> (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char> (0xe0 | (c >> 12));
            out += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char> (0x80 | (c & 0x3f));
        }
        else
        {
            out += static_cast<char> (0xf0 | (c >> 18));
            out += static_cast<char> (0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char> (0x80 | (c & 0x3f));
        }
    }
}

bool TextGate::isWellFormedUtf8 (const void* data, size_t numBytes) noexcept
{
    if (data == nullptr)
        return numBytes == 0;

    const auto* bytes = static_cast<const uint8_t*> (data);
    size_t i = 0;

    while (i < numBytes)
    {
        const uint8_t lead = bytes[i];

        // A zero byte counts as ASCII here, so callers that want the text to end at a zero must
        // cut it first.
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The range of the second byte depends on the lead byte: that is what rules
        // out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
        size_t length = 0;
        // For example, ED A0 80 would encode the surrogate U+D800, and it is refused because A0 is
        // above the 9F allowed after ED.
        uint8_t low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)       { length = 2; }
        else if (lead == 0xe0)                  { length = 3; low = 0xa0; }
        else if (lead >= 0xe1 && lead <= 0xec)  { length = 3; }
        else if (lead == 0xed)                  { length = 3; high = 0x9f; }
        else if (lead >= 0xee && lead <= 0xef)  { length = 3; }
        else if (lead == 0xf0)                  { length = 4; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3)  { length = 4; }
        else if (lead == 0xf4)                  { length = 4; high = 0x8f; }
        else                                    { return false; }   // 80-C1 and F5-FF never lead

        // Must come before the reads below: a sequence cut off by the end of the data is refused,
        // not read past it.
        if (numBytes - i < length)
            return false;

        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        // Starts at the third byte, as the second has already met its own, sometimes narrower,
        // range.
        for (size_t k = 2; k < length; ++k)
            if (! isContinuation (bytes[i + k]))
                return false;

        i += length;
    }

    return true;
}

bool TextGate::isWellFormedUtf16 (const void* data, size_t numBytes, bool bigEndian) noexcept
{
    if (numBytes % 2 != 0)
        return false;

    if (data == nullptr)
        return numBytes == 0;

    const auto* bytes = static_cast<const uint8_t*> (data);

    for (size_t i = 0; i < numBytes; i += 2)
    {
        const auto unit = unitAt (bytes, i, bigEndian);

        // A low surrogate is valid only after a high one, and the pair is consumed together below,
        // so one met here stands alone.
        if (unit >= 0xdc00 && unit <= 0xdfff)
            return false;

        if (unit >= 0xd800 && unit <= 0xdbff)
        {
            if (numBytes - i < 4)
                return false;

            const auto next = unitAt (bytes, i + 2, bigEndian);

            if (next < 0xdc00 || next > 0xdfff)
                return false;

            // Steps over the low half, and the loop's own step then passes the high half.
            i += 2;
        }
    }

    return true;
}

bool TextGate::isWellFormed (const juce::String& text) noexcept
{
    // Only the raw bytes are looked at: any string operation on a malformed string
    // could already be the one that overruns.
    const char* bytes = text.toRawUTF8();
    return isWellFormedUtf8 (bytes, std::strlen (bytes));
}

std::optional<juce::String> TextGate::fromUtf8 (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return juce::String();

    const auto* text = static_cast<const char*> (data);

    // Cut before the check, so malformed bytes after the zero do not cause a refusal.
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, numBytes)))
        numBytes = static_cast<size_t> (zero - text);

    if (! isWellFormedUtf8 (text, numBytes))
        return std::nullopt;

    return juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + numBytes));
}

std::optional<juce::String> TextGate::fromFileBytes (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return juce::String();

    const auto* bytes = static_cast<const uint8_t*> (data);

    if (numBytes >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe)))
    {
        const bool bigEndian = bytes[0] == 0xfe;
        size_t end = 2;

        // Moves by whole units, so two zero bytes that belong to neighbouring units do not end the
        // text: 01 00 00 41 in big-endian order is two characters.
        while (end + 1 < numBytes && unitAt (bytes, end, bigEndian) != 0)
            end += 2;

        // Without a zero unit the text runs to the end of the file, whose length must
        // then be whole units.
        const bool terminated = end + 1 < numBytes;
        // The mark's two bytes are left out. The five bytes FE FF 00 41 00 have no zero unit, so
        // length is 3 and the odd count is refused.
        const size_t length = (terminated ? end : numBytes) - 2;

        if (! isWellFormedUtf16 (bytes + 2, length, bigEndian))
            return std::nullopt;

        std::string utf8;
        // Room for the worst case: a two-byte unit becomes at most three bytes of UTF-8, and a
        // four-byte pair stays at four.
        utf8.reserve (length + length / 2);

        for (size_t i = 0; i < length; i += 2)
        {
            uint32_t c = unitAt (bytes + 2, i, bigEndian);

            if (c >= 0xd800 && c <= 0xdbff)
            {
                // The check above guarantees the low half, so this read is in range. D83D DE00
                // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xd800) << 10) + (unitAt (bytes + 2, i + 2, bigEndian) - 0xdc00);
                i += 2;
            }

            appendUtf8 (utf8, c);
        }

        return fromUtf8 (utf8.data(), utf8.size());
    }

    // The mark is dropped so that it does not become the first character of the text.
    if (numBytes >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        return fromUtf8 (bytes + 3, numBytes - 3);

    return fromUtf8 (bytes, numBytes);
}
