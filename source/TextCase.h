#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    Letter case as the plug-in compares and changes it: only the letters A to Z and a to z
    have a case, and every other character is itself and is compared by its code point,
    whatever locale the host has set.

    The framework folds case through the C library, which follows the process's locale: a
    host that sets the user's locale changes what its comparisons find. Under a Turkish
    locale 'i' rises to U+0130 and 'I' falls to U+0131, so "MID" no longer contains "mid",
    and under any UTF-8 locale U+017F (long s) rises to 'S'. Each function here gives what
    the framework's function of that name gives under the C locale, under every locale.
*/
struct TextCase
{
    /** True when the texts are the same once A to Z are lowered. */
    static bool equalsIgnoringCase (juce::StringRef a, juce::StringRef b) noexcept;

    /** Below zero, zero or above zero as a comes before, with or after b once a to z are
        raised to A to Z, character by character by code point: as the framework's
        compareIgnoreCase orders them in the C locale, so '_' comes after 'Z' and 'z'. */
    static int compareIgnoringCase (juce::StringRef a, juce::StringRef b) noexcept;

    /** True when part is found anywhere in text once A to Z are lowered in both; an empty
        part is found in every text. */
    static bool containsIgnoringCase (juce::StringRef text, juce::StringRef part) noexcept;

    /** True when text ends with end once A to Z are lowered in both. */
    static bool endsWithIgnoringCase (juce::StringRef text, juce::StringRef end) noexcept;

    /** The text with A to Z lowered to a to z, every other character left as it is. */
    static juce::String toLowerCase (const juce::String& text);

    /** The order in which names are listed: by compareIgnoringCase, and names that it takes as
        equal by their code points ("Alpha" before "alpha"). No two different names tie, so a
        list comes out the same whatever order it was made in. */
    static bool precedesIgnoringCase (juce::StringRef a, juce::StringRef b) noexcept;

    /** Sorts names into the order of precedesIgnoringCase. */
    static void sortIgnoringCase (juce::StringArray& names);
};
