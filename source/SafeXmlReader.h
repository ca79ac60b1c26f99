#pragma once

#include <memory>

#include <juce_core/juce_core.h>

//==============================================================================
/**
    Reads the XML of host states and preset files, which come from outside.

    The framework's XML reader recurses once per level of nesting and once per entity
    reference, loops for good on a processing instruction inside an element, and
    builds strings from character references without asking whether they are
    characters. So before it sees a text, the text must be small, well-formed UTF-8
    and shaped as the plug-in's own states and presets are: at most a leading XML
    declaration, comments, elements nested no deeper than kMaxDepth with quoted
    attributes, character data, and references that are one of the five predefined
    entities or a character that well-formed text can hold. A document type
    declaration (and with it any entity declaration) is refused: no state or preset
    of ours has one.
*/
class SafeXmlReader
{
public:
    /** The largest state or preset text read, in bytes: far above the about 1 KB
        that the plug-in writes. */
    static constexpr size_t kMaxTextBytes = 64 * 1024;

    /** The deepest element nesting read; the plug-in's own texts have two levels. */
    static constexpr int kMaxDepth = 32;

    /** The most attributes one element may carry; the plug-in writes at most two. */
    static constexpr int kMaxAttributes = 64;

    /** Parses UTF-8 bytes that end at the first zero byte or after numBytes, with an
        optional byte order mark. Null when the text is not well-formed UTF-8, is
        larger than kMaxTextBytes, or is not shaped as described above. */
    static std::unique_ptr<juce::XmlElement> parseUtf8 (const void* data, size_t numBytes);

    /** Parses the bytes of a text file: UTF-8, or UTF-16 with a byte order mark.
        Null when the file is larger than kMaxTextBytes, its text is not well-formed
        in its encoding, or is not shaped as described above. */
    static std::unique_ptr<juce::XmlElement> parseFileBytes (const void* data, size_t numBytes);

private:
    /** Parses a text that passed the text gate, when it is small enough and shaped as
        described above; null otherwise or when it is not XML. */
    static std::unique_ptr<juce::XmlElement> parseWellFormed (const juce::String& text);
};
