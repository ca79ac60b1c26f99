#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <juce_core/juce_core.h>

//==============================================================================
/**
    The one check that outside bytes pass before they become a juce::String: host
    state blobs, preset files, typed parameter texts and preset file names.

    The framework's own check (CharPointer_UTF8::isValidString) lets through forms
    that its string code then measures wrongly (overlong forms such as C1 80, lead
    bytes F5 to FF, surrogates): copying or cutting such a string writes past the
    end of its buffer. So only well-formed text as RFC 3629 defines it passes here,
    and UTF-16 passes only with every surrogate properly paired.
*/
class TextGate
{
public:
    /** True when the bytes are well-formed UTF-8: no overlong form, no lead byte
        C0, C1 or F5 to FF, no surrogate, nothing above U+10FFFF, no sequence cut
        short. Zero bytes count as characters; callers decide where text ends. */
    static bool isWellFormedUtf8 (const void* data, size_t numBytes) noexcept;

    /** True when the bytes are whole UTF-16 code units (an even count) in the given
        byte order, and every surrogate is a high one followed by a low one. */
    static bool isWellFormedUtf16 (const void* data, size_t numBytes, bool bigEndian) noexcept;

    /** True when a string that came from outside holds only well-formed UTF-8.
        Strings that the framework made from other encodings (a host's UTF-16, say)
        can hold surrogates or other malformed sequences; check them before use. */
    static bool isWellFormed (const juce::String& text) noexcept;

    /** The text of UTF-8 bytes, up to the first zero byte; nothing when they are not
        well-formed. */
    static std::optional<juce::String> fromUtf8 (const void* data, size_t numBytes);

    /** The text of a file: UTF-8, with or without a byte order mark, or UTF-16 when
        it starts with a UTF-16 byte order mark. The text ends at the first zero
        character. Nothing when the bytes are not well-formed in their encoding. */
    static std::optional<juce::String> fromFileBytes (const void* data, size_t numBytes);
};
