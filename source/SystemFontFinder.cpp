#include "SystemFontFinder.h"

#if JUCE_LINUX && JUCE_MAJOR_VERSION < 8

#include <fontconfig/fontconfig.h>

JUCE_IMPLEMENT_SINGLETON (SystemFontFinder)

namespace
{
    /** A code point that no font maps: asking for it gives a typeface's missing-glyph shape. */
    constexpr juce::juce_wchar kUnmappedCharacter = 0x10FFFF;

    juce::String fontconfigString (FcPattern* pattern, const char* object)
    {
        FcChar8* value = nullptr;

        if (FcPatternGetString (pattern, object, 0, &value) == FcResultMatch && value != nullptr)
            return juce::String::fromUTF8 (reinterpret_cast<const char*> (value));

        return {};
    }
}

SystemFontFinder::~SystemFontFinder()
{
    if (preferredOrder != nullptr)
        FcFontSetDestroy (preferredOrder);

    clearSingletonInstance();
}

bool SystemFontFinder::hasOwnGlyph (juce::Typeface& typeface, juce::juce_wchar character)
{
    const auto outlineOf = [&typeface] (juce::juce_wchar c, juce::Path& outline)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        return glyphs.size() == 1 && typeface.getOutlineForGlyph (glyphs.getFirst(), outline);
    };

    juce::Path glyph, missing;

    if (! outlineOf (character, glyph))
        return false;

    // A face whose missing-glyph shape is empty cannot be told apart this way: it is taken
    // to have the character, so it keeps drawing whatever it draws.
    outlineOf (kUnmappedCharacter, missing);
    return missing.isEmpty() || ! (glyph == missing);
}

FcFontSet* SystemFontFinder::facesInPreferredOrder()
{
    if (preferredOrderMade)
        return preferredOrder;

    preferredOrderMade = true;

    // The system's own order of preference for a sans-serif face, made once: sorting every
    // face the system has takes a while, and a name can hold thousands of characters.
    // Asked for one character, fontconfig puts the faces that have it first and otherwise
    // keeps this same order, so the first face here that has a character is the one it
    // would choose for that character.
    if (FcPattern* pattern = FcPatternCreate())
    {
        FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));
        FcPatternAddBool (pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);

        FcResult result = FcResultNoMatch;
        preferredOrder = FcFontSort (nullptr, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy (pattern);
    }

    return preferredOrder;
}

int SystemFontFinder::findSlotFor (juce::juce_wchar character)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (const auto known = slotsByCharacter.find (character); known != slotsByCharacter.end())
        return known->second;

    int slot = -1;

    if (FcFontSet* sorted = facesInPreferredOrder())
    {
        for (int i = 0; i < sorted->nfont && slot < 0; ++i)
        {
            FcPattern* candidate = sorted->fonts[i];
            FcCharSet* chars = nullptr;
            FcBool scalable = FcFalse;
            int index = 0;

            if (FcPatternGetCharSet (candidate, FC_CHARSET, 0, &chars) != FcResultMatch
                 || ! FcCharSetHasChar (chars, (FcChar32) character))
                continue;

            if (FcPatternGetBool (candidate, FC_SCALABLE, 0, &scalable) == FcResultMatch && ! scalable)
                continue;

            const auto file = fontconfigString (candidate, FC_FILE);

            if (file.isEmpty())
                continue;

            FcPatternGetInteger (candidate, FC_INDEX, 0, &index);
            slot = slotForLocation ({ file, index }, fontconfigString (candidate, FC_FAMILY),
                                    fontconfigString (candidate, FC_STYLE), character);
        }
    }

    slotsByCharacter[character] = slot;
    return slot;
}

int SystemFontFinder::slotForLocation (const FaceLocation& location, const juce::String& family,
                                       const juce::String& style, juce::juce_wchar character)
{
    if (const auto known = slotsByLocation.find (location); known != slotsByLocation.end())
        return known->second >= 0 && hasOwnGlyph (*faces[(size_t) known->second], character) ? known->second : -1;

    // The framework finds a system face by its family and style; a face that it cannot find
    // that way and that is the first in its file is read from the file instead.
    juce::Typeface::Ptr face;

    if (family.isNotEmpty())
    {
        face = juce::Typeface::createSystemTypefaceFor (juce::Font (family, style, 10.0f));

        if (face != nullptr && ! hasOwnGlyph (*face, character))
            face = nullptr;
    }

    if (face == nullptr && location.second == 0)
    {
        juce::MemoryBlock data;

        if (juce::File (location.first).loadFileAsData (data) && data.getSize() > 0)
        {
            face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());

            if (face != nullptr && ! hasOwnGlyph (*face, character))
                face = nullptr;
        }
    }

    int slot = -1;

    if (face != nullptr)
    {
        faces.push_back (face);
        slot = (int) faces.size() - 1;
    }

    slotsByLocation[location] = slot;
    return slot;
}

juce::Typeface::Ptr SystemFontFinder::getTypeface (int slot)
{
    const std::lock_guard<std::mutex> guard (lock);
    return juce::isPositiveAndBelow (slot, (int) faces.size()) ? faces[(size_t) slot] : nullptr;
}

#endif
