#pragma once

#include <map>
#include <mutex>

#include <juce_graphics/juce_graphics.h>

// JUCE 8 falls back to other faces by itself, and other systems' JUCE 7 typefaces do too.
#if JUCE_LINUX && JUCE_MAJOR_VERSION < 8

//==============================================================================
/**
    A typeface that draws every character it can with its primary typeface, and each
    character the primary lacks with a system face that has it (SystemFontFinder).

    JUCE 7 draws a character that a typeface lacks with that typeface's missing-glyph box
    and never looks elsewhere. Wrapped in this class, a typeface keeps its own name, style,
    metrics, glyph numbers and glyph shapes for all the text it can draw, so such text is
    laid out and drawn exactly as before; only the runs of characters it lacks go to the
    system face, which is scaled to the same font height and shares the baseline.

    Glyphs of a system face are numbered from (slot + 1) x kGlyphSpan upwards, where slot is
    the face's process-wide slot: a primary glyph number never reaches kGlyphSpan, and the
    same number means the same face in every FallbackTypeface.

    Any thread (the framework may measure text off the message thread); a lock guards the
    cache of which face draws which character.
*/
class FallbackTypeface : public juce::Typeface
{
public:
    /** Wraps the primary typeface, which must not be null. */
    explicit FallbackTypeface (juce::Typeface::Ptr primary);

    /** The primary typeface. */
    juce::Typeface::Ptr getPrimary() const  { return primary; }

    /** True when the character is drawn by a system face instead of the primary. */
    bool drawsWithSystemFace (juce::juce_wchar character);

    /** The primary's ascent. */
    float getAscent() const override;

    /** The primary's descent. */
    float getDescent() const override;

    /** The primary's factor. */
    float getHeightToPointsFactor() const override;

    /** The width of each run of text, measured by the face that draws it. */
    float getStringWidth (const juce::String& text) override;

    /** Each run of text laid out by the face that draws it, the runs one after another. */
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;

    /** The outline from the face the glyph number belongs to. */
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;

    /** The edge table from the face the glyph number belongs to, as that face makes it. */
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform,
                                          float fontHeight) override;

    /** Whether the primary is hinted. */
    bool isHinted() const override;

    /** Glyph numbers of the system faces start at multiples of this (one past the last code point). */
    static constexpr int kGlyphSpan = 0x110000;

private:
    /** The system face's slot that draws the character, or -1 for the primary. */
    int slotFor (juce::juce_wchar character);

    /** The face a glyph number belongs to, and the glyph's number within that face. */
    juce::Typeface::Ptr faceForGlyph (int glyphNumber, int& glyphInFace);

    juce::Typeface::Ptr primary;
    std::mutex lock;
    std::map<juce::juce_wchar, int> slots;

    JUCE_DECLARE_NON_COPYABLE (FallbackTypeface)
};

#endif
