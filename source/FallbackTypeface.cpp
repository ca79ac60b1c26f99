/*
 * Acts as one typeface that draws each character with the primary face or, where that lacks the
 * glyph, with a system face. Text is split into runs by face slot, and each run is measured by its
 * own face. The glyph numbers handed out also carry the slot, so the later outline and edge table
 * calls can find the face again from the number alone.
 */
#include "FallbackTypeface.h"

#if JUCE_LINUX && JUCE_MAJOR_VERSION < 8

#include "SystemFontFinder.h"

namespace
{
    /** Calls back once per run of characters that one face draws, with the run's text and
        the face's slot (-1 for the primary). */
    template <typename SlotOf, typename Callback>
    void forEachRun (const juce::String& text, SlotOf&& slotOf, Callback&& callback)
    {
        auto runStart = text.getCharPointer();
        auto t = runStart;
        int runSlot = -1;

        while (! t.isEmpty())
        {
            const auto here = t;
            const int slot = slotOf (t.getAndAdvance());

            // The second test prevents an empty run when the first character already needs a
            // system face, as runSlot still holds its initial -1.
            if (slot != runSlot && here != runStart)
            {
                callback (juce::String (runStart, here), runSlot);
                runStart = here;
            }

            runSlot = slot;
        }

        if (t != runStart)
            callback (juce::String (runStart, t), runSlot);
    }
}

FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr primaryTypeface)
    : juce::Typeface (primaryTypeface->getName(), primaryTypeface->getStyle()),
      primary (std::move (primaryTypeface))
{
}

bool FallbackTypeface::drawsWithSystemFace (juce::juce_wchar character)
{
    return slotFor (character) >= 0;
}

int FallbackTypeface::slotFor (juce::juce_wchar character)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (const auto known = slots.find (character); known != slots.end())
            return known->second;
    }

    // Looked up outside the lock: the primary and the finder have locks of their own.
    int slot = -1;

    if (! SystemFontFinder::hasOwnGlyph (*primary, character))
        slot = SystemFontFinder::getInstance()->findSlotFor (character);

    const std::lock_guard<std::mutex> guard (lock);
    // The result is kept even when it is -1, so a character is not searched for again. Two threads
    // may look up the same character at once; the later one simply overwrites the entry.
    slots[character] = slot;
    return slot;
}

juce::Typeface::Ptr FallbackTypeface::faceForGlyph (int glyphNumber, int& glyphInFace)
{
    if (glyphNumber < kGlyphSpan)
    {
        glyphInFace = glyphNumber;
        return primary;
    }

    glyphInFace = glyphNumber % kGlyphSpan;
    // Undoes the numbering of getGlyphPositions: glyph 5 of slot 2 is 3 * kGlyphSpan + 5, which
    // divides to 3, less 1 gives slot 2, with remainder 5. The offset of one leaves the numbers
    // below kGlyphSpan to the primary.
    return SystemFontFinder::getInstance()->getTypeface (glyphNumber / kGlyphSpan - 1);
}

// Line metrics come from the primary alone, so a fallback character does not change the text's
// height or baseline.
float FallbackTypeface::getAscent() const                { return primary->getAscent(); }
float FallbackTypeface::getDescent() const               { return primary->getDescent(); }
float FallbackTypeface::getHeightToPointsFactor() const  { return primary->getHeightToPointsFactor(); }
bool FallbackTypeface::isHinted() const                  { return primary->isHinted(); }

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    float width = 0.0f;

    forEachRun (text, [this] (juce::juce_wchar c) { return slotFor (c); },
                [this, &width] (const juce::String& run, int slot)
                {
                    if (auto face = slot < 0 ? primary : SystemFontFinder::getInstance()->getTypeface (slot))
                        width += face->getStringWidth (run);
                });

    return width;
}

void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    // There is one more offset than there are glyphs: this leading zero, then the end of each
    // glyph.
    xOffsets.add (0.0f);
    float x = 0.0f;

    forEachRun (text, [this] (juce::juce_wchar c) { return slotFor (c); },
                [this, &glyphs, &xOffsets, &x] (const juce::String& run, int slot)
                {
                    auto face = slot < 0 ? primary : SystemFontFinder::getInstance()->getTypeface (slot);
                    juce::Array<int> runGlyphs;
                    juce::Array<float> runOffsets;

                    if (face != nullptr)
                        face->getGlyphPositions (run, runGlyphs, runOffsets);

                    const int base = slot < 0 ? 0 : (slot + 1) * kGlyphSpan;

                    for (int i = 0; i < runGlyphs.size(); ++i)
                    {
                        const int glyph = runGlyphs.getUnchecked (i);
                        // A negative number stays as it is: adding the base to -1 would name the
                        // last glyph of the face before.
                        glyphs.add (juce::isPositiveAndBelow (glyph, kGlyphSpan) ? base + glyph : glyph);
                        // Skips the run's own leading zero. If x is 10 and the run's offsets are
                        // 0, 4 and 9, then 14 and 19 are added.
                        xOffsets.add (x + runOffsets[i + 1]);
                    }

                    // The last offset is the run's width. Without a face both arrays are empty,
                    // the index yields zero and x stays put.
                    x += runOffsets[runGlyphs.size()];
                });
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    int glyphInFace = 0;

    if (auto face = faceForGlyph (glyphNumber, glyphInFace))
        return face->getOutlineForGlyph (glyphInFace, path);

    return false;
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform,
                                                        float fontHeight)
{
    int glyphInFace = 0;

    if (auto face = faceForGlyph (glyphNumber, glyphInFace))
        return face->getEdgeTableForGlyph (glyphInFace, transform, fontHeight);

    return nullptr;
}

#endif
