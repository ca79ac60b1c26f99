#pragma once

#include <cmath>

#include <juce_graphics/juce_graphics.h>

#include "FallbackTypeface.h"

/** The few font and text-measuring calls whose form differs between JUCE releases.

    The editor builds on JUCE 7.0.5 and on later releases alike; everything that has to be
    written differently for one of them lives here, so the editor itself reads the same on both.
*/
namespace JuceCompat
{
    /** A font set in the given typeface at the given height, with no style flags added.
        A null typeface gives the framework's default font at that height. */
    inline juce::Font fontFor (const juce::Typeface::Ptr& typeface, float height)
    {
        if (typeface == nullptr)
            return juce::Font (height);

        return juce::Font (typeface).withHeight (height);
    }

    /** As fontFor, with an extra kerning factor. */
    inline juce::Font fontFor (const juce::Typeface::Ptr& typeface, float height, float extraKerning)
    {
        return fontFor (typeface, height).withExtraKerningFactor (extraKerning);
    }

    /** The bounding box of text laid out on one line, as the framework lays it out. */
    inline juce::Rectangle<float> stringBounds (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true);
    }

    /** The width of text laid out on one line, taken up to the next whole pixel. */
    inline int ceilStringWidth (const juce::Font& font, const juce::String& text)
    {
        return (int) std::ceil (stringBounds (font, text).getWidth());
    }

    /** JUCE 7 counts a font's extra kerning after the last glyph too, and drops a last glyph
        that then overruns its area; later releases track only between glyphs. Widening a
        left-aligned text area by that trailing amount lays a tracked label out as they do. */
    inline juce::Rectangle<float> withTrailingTracking (const juce::Font& font, juce::Rectangle<float> area)
    {
        return area.withWidth (area.getWidth() + font.getExtraKerningFactor() * font.getHeight());
    }

    /** The typeface, drawing the characters that it lacks with a system face that has them.

        JUCE 7 on Linux draws a missing character as the typeface's empty box, so the typeface
        is wrapped in a FallbackTypeface; later releases fall back by themselves and keep it
        as it is. A null typeface stays null. */
    inline juce::Typeface::Ptr withFontFallback (juce::Typeface::Ptr typeface)
    {
       #if JUCE_LINUX && JUCE_MAJOR_VERSION < 8
        if (typeface != nullptr && dynamic_cast<FallbackTypeface*> (typeface.get()) == nullptr)
            return new FallbackTypeface (std::move (typeface));
       #endif

        return typeface;
    }

    /** The same font (typeface, height, horizontal scale, kerning), drawing the characters
        that its typeface lacks with a system face that has them. */
    inline juce::Font withFontFallback (const juce::Font& font)
    {
       #if JUCE_LINUX && JUCE_MAJOR_VERSION < 8
        auto typeface = font.getTypefacePtr();

        if (typeface == nullptr || dynamic_cast<FallbackTypeface*> (typeface.get()) != nullptr)
            return font;

        return juce::Font (withFontFallback (typeface)).withHeight (font.getHeight())
                                                        .withHorizontalScale (font.getHorizontalScale())
                                                        .withExtraKerningFactor (font.getExtraKerningFactor());
       #else
        return font;
       #endif
    }

    /** How many physical pixels a logical pixel covers in this graphics context. */
    inline float physicalPixelScale (juce::Graphics& g)
    {
        return g.getInternalContext().getPhysicalPixelScaleFactor();
    }
}
