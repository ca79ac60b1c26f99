/*
 * Compares, searches, lowers and sorts text with case folding for the 26 ASCII letters only, done
 * by arithmetic on code points so that no locale takes part. Comparisons raise both sides through
 * one helper, and toLowerCase uses its opposite. Equality and the listing order both rest on
 * compareIgnoringCase, so they agree on which names differ only in case.
 */
#include "TextCase.h"

#include <algorithm>

namespace
{
    juce::juce_wchar raised (juce::juce_wchar c) noexcept
    {
        // The two cases lie 32 apart: 'm' (109) becomes 'M' (77).
        return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
    }

    juce::juce_wchar lowered (juce::juce_wchar c) noexcept
    {
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    }

    /** True when text begins with part, ignoring the case of A to Z. */
    bool startsWithIgnoringCase (juce::CharPointer_UTF8 text, juce::CharPointer_UTF8 part) noexcept
    {
        for (;;)
        {
            const auto wanted = part.getAndAdvance();

            if (wanted == 0)
                return true;

            // When text ends first, its zero differs from the wanted character, so the loop stops
            // there and never reads beyond the terminator.
            if (raised (text.getAndAdvance()) != raised (wanted))
                return false;
        }
    }
}

bool TextCase::equalsIgnoringCase (juce::StringRef a, juce::StringRef b) noexcept
{
    return compareIgnoringCase (a, b) == 0;
}

int TextCase::compareIgnoringCase (juce::StringRef a, juce::StringRef b) noexcept
{
    auto s1 = a.text;
    auto s2 = b.text;

    for (;;)
    {
        const auto c1 = raised (s1.getAndAdvance());
        const auto c2 = raised (s2.getAndAdvance());

        // The zero that ends a text is below every character, so a text comes before any longer
        // one that begins with it: "Pad" before "Pads".
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;

        if (c1 == 0)
            return 0;
    }
}

bool TextCase::containsIgnoringCase (juce::StringRef text, juce::StringRef part) noexcept
{
    for (auto t = text.text;; ++t)
    {
        // Tested before the end of text is, so that an empty part is found even in an empty text.
        if (startsWithIgnoringCase (t, part.text))
            return true;

        if (t.isEmpty())
            return false;
    }
}

bool TextCase::endsWithIgnoringCase (juce::StringRef text, juce::StringRef end) noexcept
{
    auto t = text.text.findTerminatingNull();
    auto e = end.text.findTerminatingNull();

    // Walks both texts backwards from their ends, one whole character at a time. An empty end
    // skips the loop and matches.
    while (e.getAddress() > end.text.getAddress())
    {
        if (t.getAddress() == text.text.getAddress())
            return false;

        --t;
        --e;

        if (raised (*t) != raised (*e))
            return false;
    }

    return true;
}

juce::String TextCase::toLowerCase (const juce::String& text)
{
    juce::String result;
    // Lowering changes no character's length in UTF-8, so the result needs as many bytes as the
    // source.
    result.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto t = text.getCharPointer(); ! t.isEmpty();)
        result += lowered (t.getAndAdvance());

    return result;
}

bool TextCase::precedesIgnoringCase (juce::StringRef a, juce::StringRef b) noexcept
{
    if (const auto order = compareIgnoringCase (a, b); order != 0)
        return order < 0;

    return a.text.compare (b.text) < 0;
}

void TextCase::sortIgnoringCase (juce::StringArray& names)
{
    // std::sort may reorder equal elements, which cannot show here because only identical names
    // tie.
    std::sort (names.begin(), names.end(),
               [] (const juce::String& a, const juce::String& b) { return precedesIgnoringCase (a, b); });
}
