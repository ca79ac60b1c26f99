#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <juce_graphics/juce_graphics.h>

struct _FcFontSet;

// JUCE 8 falls back to other faces by itself, and other systems' JUCE 7 typefaces do too.
#if JUCE_LINUX && JUCE_MAJOR_VERSION < 8

//==============================================================================
/**
    Finds, through fontconfig, a system typeface that has a glyph for a given character:
    the face the system itself would choose for that character (its sans-serif faces
    first), made into a framework typeface.

    Each character is looked up once per process and each face made once; both are kept
    until shutdown. Every face has a fixed slot number, the same for every caller, so that
    glyph numbers built from it mean the same face everywhere in the process.

    Any thread; the lookups are serialised by a lock (never called from the audio thread).
    SystemFontFinder::getInstance() gives the process-wide finder, made on first use.
*/
class SystemFontFinder : public juce::DeletedAtShutdown
{
public:
    /** The slot of a face that has a glyph for the character, or -1 when the system has none. */
    int findSlotFor (juce::juce_wchar character);

    /** The face in a slot that findSlotFor returned (null for any other number). */
    juce::Typeface::Ptr getTypeface (int slot);

    /** True when the typeface draws the character with a glyph of its own, not with its
        missing-glyph shape (which the framework's typefaces substitute without telling). */
    static bool hasOwnGlyph (juce::Typeface& typeface, juce::juce_wchar character);

    SystemFontFinder() = default;
    ~SystemFontFinder() override;

    JUCE_DECLARE_SINGLETON (SystemFontFinder, false)

private:

    /** Where fontconfig found a face: its file and the face's index in that file. */
    using FaceLocation = std::pair<juce::String, int>;

    int slotForLocation (const FaceLocation& location, const juce::String& family, const juce::String& style,
                         juce::juce_wchar character);

    /** Every scalable face the system has, in its order of preference for sans-serif text;
        made on first use, null when fontconfig has none. */
    _FcFontSet* facesInPreferredOrder();

    std::mutex lock;
    _FcFontSet* preferredOrder = nullptr;
    bool preferredOrderMade = false;
    std::map<juce::juce_wchar, int> slotsByCharacter;
    std::map<FaceLocation, int> slotsByLocation;
    std::vector<juce::Typeface::Ptr> faces;

    JUCE_DECLARE_NON_COPYABLE (SystemFontFinder)
};

#endif
