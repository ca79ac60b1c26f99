#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** Where one knob sits and how big it is drawn.

    Positions are in the editor's logical pixels. The knob's filmstrip cell covers
    the overlay rectangle (overlayX, overlayY, cellWidth, cellHeight); the knob itself
    is centred on the invisible slider that the editor lays over it.
*/
struct KnobLayout
{
    const char* label;          ///< caption printed on the panel
    const char* sheetFileStem;  ///< filmstrip sheet file name without ".png"
    const char* frameStem;      ///< knob part of the single 2x frame file names
    int overlayX, overlayY;     ///< top-left corner of the knob's cell in the editor
    int cellWidth, cellHeight;  ///< size of one filmstrip cell at 1x
    float centreX, centreY;     ///< knob centre in the editor
    float trackRadius;          ///< radius of the value arc
    float bodyRadius;           ///< radius of the dark skirt
    float capRadius;            ///< radius of the light cap
    bool bipolar;               ///< the value arc starts at the top instead of the left end
    float popupCentreX;         ///< centre of the editor's value pop-up, on whole pixels as it is drawn
    float popupCentreY;
    float popupFontHeight;      ///< height of the pop-up's bold font
    const char* widestPopupText;///< the widest text the pop-up ever shows for this knob

    /** The knob centre inside its own cell. */
    juce::Point<float> localCentre() const noexcept
    {
        return { centreX - (float) overlayX, centreY - (float) overlayY };
    }
};

/** Rotary range of the editor's knob sliders (radians, clockwise from 12 o'clock). */
namespace KnobRange
{
    constexpr float kStartAngle = 3.6651914f;  // 7 pi / 6
    constexpr float kEndAngle   = 8.901179f;   // 17 pi / 6
    constexpr int   kFrames     = 128;
    constexpr int   kColumns    = 16;
    constexpr int   kRows       = 8;

    /** Pointer angle of filmstrip frame n (position n / 127). */
    inline float angleForFrame (int frame) noexcept
    {
        const auto proportion = (float) frame / (float) (kFrames - 1);
        return kStartAngle + proportion * (kEndAngle - kStartAngle);
    }
}

/** The five knobs, in the order their 2x frames are listed in the resource table.

    The value pop-up's text lies on the knob's cap; the M/S FOCUS cap is wide enough
    for "SIDE 100 %" and still leaves room for the pointer beyond it. */
inline const KnobLayout kKnobs[] =
{
    //  label        sheet                                                  frame stem       x    y    w    h    cx      cy     track  body   cap    bipolar  pop-up cx, cy    font    widest text
    { "DRY MIX",   "ORVEX_v2_body_ORVEX_DRY_MIX_overlay_128x279x238_16x8", "ORVEX_DRY_MIX", 186, 307, 279, 238, 337.0f, 383.0f, 39.5f, 34.0f, 29.0f, false, 337.0f, 382.0f, 14.75f, "100 %" },
    { "LEVEL",     "ORVEX_v2_body_ORVEX_LEVEL_overlay_128x246x203_16x8",   "ORVEX_LEVEL",    31, 324, 246, 203, 150.0f, 383.0f, 39.5f, 34.0f, 29.0f, false, 149.0f, 382.0f, 14.75f, "100 %" },
    { "M/S FOCUS", "ORVEX_v2_body_ORVEX_M_S_overlay_128x358x265_16x8",     "ORVEX_M_S",      78, 208, 358, 265, 243.0f, 276.0f, 46.0f, 41.5f, 36.5f, true,  243.0f, 276.0f, 14.0f,  "SIDE 100 %" },
    { "REPEATS",   "ORVEX_v2_body_ORVEX_REPEAT_overlay_128x436x348_16x8",  "ORVEX_REPEAT",    0, 111, 436, 348,  99.0f, 214.0f, 68.0f, 58.0f, 47.0f, false,  99.0f, 211.0f, 19.0f,  "100 %" },
    { "TIME",      "ORVEX_v2_body_ORVEX_TIME_overlay_128x280x377_16x8",    "ORVEX_TIME",    208,  89, 280, 377, 386.0f, 214.0f, 68.0f, 58.0f, 47.0f, false, 386.0f, 211.0f, 19.0f,  "1600.0 ms" },
};

/** Shared colours of the artwork (ARGB). */
namespace ArtColours
{
    constexpr juce::uint32 kAccent    = 0xFFD62C70;
    constexpr juce::uint32 kText      = 0xFFF1F1F1;
    constexpr juce::uint32 kDimText   = 0xFF8D8B90;
    constexpr juce::uint32 kTrack     = 0xFF3B3A3E;
    constexpr juce::uint32 kTick      = 0xFF6B696E;
    constexpr juce::uint32 kSkirt     = 0xFF1F1F21;
    constexpr juce::uint32 kCapTop    = 0xFFEEEBE5;
    constexpr juce::uint32 kCapBottom = 0xFFC8C4BC;
}

//==============================================================================
/**
    Draws the frames of one knob.

    The skirt, cap and shadow do not move, so they are rendered once per scale and
    copied into every frame; each frame then adds the pointer and the value arc.
    Everything outside the knob stays transparent, because the editor stacks the
    overlapping cells of all five knobs on top of each other.
*/
class KnobPainter
{
public:
    /** Prepares the painter for frames drawn at the given scale (1 or 2); the pointer is
        drawn from pointerStart (see pointerStartRadius) out to the skirt. */
    KnobPainter (const KnobLayout& knobLayout, float drawScale, float pointerStart)
        : knob (knobLayout), scale (drawScale), pointerInner (pointerStart)
    {
        const auto centre = knob.localCentre();
        const auto reach = knob.bodyRadius + kShadowReach + kShadowDrop;

        bodyOrigin = { (int) std::floor ((centre.x - reach) * scale),
                       (int) std::floor ((centre.y - reach) * scale) };
        const auto size = (int) std::ceil (2.0f * reach * scale) + 2;

        body = juce::Image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (body);
        g.addTransform (juce::AffineTransform::scale (scale)
                            .translated ((float) -bodyOrigin.x, (float) -bodyOrigin.y));
        paintBody (g, centre);
    }

    /** Size of one frame in pixels at this painter's scale. */
    juce::Rectangle<int> frameBounds() const noexcept
    {
        return { juce::roundToInt ((float) knob.cellWidth * scale),
                 juce::roundToInt ((float) knob.cellHeight * scale) };
    }

    /** Draws frame n with its top-left corner at the graphics context's origin;
        the cell area must be clear (transparent) beforehand. */
    void paintFrame (juce::Graphics& g, int frame) const
    {
        g.drawImageAt (body, bodyOrigin.x, bodyOrigin.y);

        juce::Graphics::ScopedSaveState save (g);
        g.addTransform (juce::AffineTransform::scale (scale));
        paintMovingParts (g, knob.localCentre(), KnobRange::angleForFrame (frame));
    }

    /** A single frame as its own image. */
    juce::Image createFrame (int frame) const
    {
        const auto bounds = frameBounds();
        juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        juce::Graphics g (image);
        paintFrame (g, frame);
        return image;
    }

    /** All 128 frames in a 16 x 8 grid, frame n in column n mod 16 and row n div 16. */
    juce::Image createSheet() const
    {
        const auto cell = frameBounds();
        juce::Image sheet (juce::Image::ARGB,
                           cell.getWidth() * KnobRange::kColumns,
                           cell.getHeight() * KnobRange::kRows, true);
        juce::Graphics g (sheet);

        for (int frame = 0; frame < KnobRange::kFrames; ++frame)
        {
            juce::Graphics::ScopedSaveState save (g);
            const auto x = (frame % KnobRange::kColumns) * cell.getWidth();
            const auto y = (frame / KnobRange::kColumns) * cell.getHeight();
            g.reduceClipRegion (x, y, cell.getWidth(), cell.getHeight());
            g.setOrigin (x, y);
            paintFrame (g, frame);
        }

        return sheet;
    }

    /** Point at a radius and angle around a centre (angles clockwise from 12 o'clock). */
    static juce::Point<float> polar (juce::Point<float> centre, float radius, float angle) noexcept
    {
        return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
    }

    /** Stroke thickness of the value arc and the panel's track for this knob. */
    static float arcThickness (const KnobLayout& s) noexcept   { return s.trackRadius > 50.0f ? 3.5f : 2.75f; }

    /** Stroke thickness of the pointer. */
    static float pointerThickness (const KnobLayout& s) noexcept { return arcThickness (s) + 0.5f; }

    /** Where the pointer ends: a little inside the skirt's edge. */
    static float pointerEndRadius (const KnobLayout& s) noexcept { return s.bodyRadius - 4.0f; }

    /** Where the pointer starts, so that the knob's widest value pop-up text, drawn on the
        cap in the given typeface, stays clear of it at every angle: beyond the farthest
        corner of the text's line from the knob centre, by half the pointer's stroke and a
        margin for anti-aliasing. */
    static float pointerStartRadius (const KnobLayout& s, const juce::Typeface::Ptr& popupTypeface)
    {
        const auto font = juce::Font (popupTypeface).withHeight (s.popupFontHeight).withExtraKerningFactor (0.02f);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, s.widestPopupText, 0.0f, 0.0f);
        const auto textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();

        const auto dx = std::abs (s.popupCentreX - s.centreX) + textWidth * 0.5f;
        const auto dy = std::abs (s.popupCentreY - s.centreY) + font.getHeight() * 0.5f;
        return std::hypot (dx, dy) + pointerThickness (s) * 0.5f + kPointerClearance;
    }

private:
    static constexpr float kShadowReach = 9.0f;
    static constexpr float kShadowDrop  = 3.0f;
    static constexpr float kPointerClearance = 1.5f;

    void paintBody (juce::Graphics& g, juce::Point<float> centre) const
    {
        const auto bodyR = knob.bodyRadius;
        const auto capR  = knob.capRadius;

        // Soft shadow under the skirt.
        {
            const auto shadowCentre = centre.translated (0.0f, kShadowDrop);
            const auto outer = bodyR + kShadowReach;
            juce::ColourGradient shadow (juce::Colour (0x90000000), shadowCentre,
                                         juce::Colour (0x00000000), shadowCentre.translated (outer, 0.0f), true);
            shadow.addColour ((double) ((bodyR - 2.0f) / outer), juce::Colour (0x80000000));
            g.setGradientFill (shadow);
            g.fillEllipse (juce::Rectangle<float> (2.0f * outer, 2.0f * outer).withCentre (shadowCentre));
        }

        // Skirt with a faint rim light from above.
        const auto skirt = juce::Rectangle<float> (2.0f * bodyR, 2.0f * bodyR).withCentre (centre);
        g.setColour (juce::Colour (ArtColours::kSkirt));
        g.fillEllipse (skirt);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x50FFFFFF), centre.translated (0.0f, -bodyR),
                                                 juce::Colour (0x00FFFFFF), centre.translated (0.0f, bodyR * 0.4f), false));
        g.drawEllipse (skirt.reduced (0.75f), 1.5f);

        // Light cap: the value pop-up's dark text is drawn on it.
        const auto cap = juce::Rectangle<float> (2.0f * capR, 2.0f * capR).withCentre (centre);
        g.setGradientFill (juce::ColourGradient (juce::Colour (ArtColours::kCapTop), centre.translated (0.0f, -capR),
                                                 juce::Colour (ArtColours::kCapBottom), centre.translated (0.0f, capR), false));
        g.fillEllipse (cap);
        g.setColour (juce::Colour (0x66000000));
        g.drawEllipse (cap.expanded (0.5f), 1.0f);
    }

    void paintMovingParts (juce::Graphics& g, juce::Point<float> centre, float angle) const
    {
        const auto thickness = arcThickness (knob);
        const auto fromAngle = knob.bipolar ? juce::MathConstants<float>::twoPi : KnobRange::kStartAngle;

        if (std::abs (angle - fromAngle) > 1.0e-4f)
        {
            juce::Path arc;
            arc.addCentredArc (centre.x, centre.y, knob.trackRadius, knob.trackRadius, 0.0f,
                               juce::jmin (fromAngle, angle), juce::jmax (fromAngle, angle), true);
            g.setColour (juce::Colour (ArtColours::kAccent));
            g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
        }

        // Pointer: over the cap's rim to the skirt's edge, leaving the middle of the cap,
        // where the value pop-up's text lies, free at every angle.
        const auto inner = polar (centre, pointerInner, angle);
        const auto outer = polar (centre, pointerEndRadius (knob), angle);
        juce::Path pointer;
        pointer.startNewSubPath (inner);
        pointer.lineTo (outer);
        g.setColour (juce::Colour (ArtColours::kAccent));
        g.strokePath (pointer, juce::PathStrokeType (pointerThickness (knob), juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
    }

    const KnobLayout& knob;
    float scale;
    float pointerInner;
    juce::Point<int> bodyOrigin;
    juce::Image body;
};
