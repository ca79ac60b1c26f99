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

/** The five knobs, in the order their 2x frames are listed in the resource table. */
inline const KnobLayout kKnobs[] =
{
    //  label        sheet                                                  frame stem       x    y    w    h    cx     cy    track body  cap  bipolar
    { "DRY MIX",   "ORVEX_v2_body_ORVEX_DRY_MIX_overlay_128x279x238_16x8", "ORVEX_DRY_MIX", 186, 307, 279, 238, 337.0f, 383.0f, 39.5f, 34.0f, 29.0f, false },
    { "LEVEL",     "ORVEX_v2_body_ORVEX_LEVEL_overlay_128x246x203_16x8",   "ORVEX_LEVEL",    31, 324, 246, 203, 150.0f, 383.0f, 39.5f, 34.0f, 29.0f, false },
    { "M/S FOCUS", "ORVEX_v2_body_ORVEX_M_S_overlay_128x358x265_16x8",     "ORVEX_M_S",      78, 208, 358, 265, 243.0f, 276.0f, 40.0f, 34.5f, 29.5f, true  },
    { "REPEATS",   "ORVEX_v2_body_ORVEX_REPEAT_overlay_128x436x348_16x8",  "ORVEX_REPEAT",    0, 111, 436, 348,  99.0f, 214.0f, 68.0f, 58.0f, 47.0f, false },
    { "TIME",      "ORVEX_v2_body_ORVEX_TIME_overlay_128x280x377_16x8",    "ORVEX_TIME",    208,  89, 280, 377, 386.0f, 214.0f, 68.0f, 58.0f, 47.0f, false },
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
    /** Prepares the painter for frames drawn at the given scale (1 or 2). */
    KnobPainter (const KnobLayout& knobLayout, float drawScale)
        : knob (knobLayout), scale (drawScale)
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

private:
    static constexpr float kShadowReach = 9.0f;
    static constexpr float kShadowDrop  = 3.0f;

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

        // Pointer: from inside the cap to the skirt's edge, leaving the cap's middle free for text.
        const auto inner = polar (centre, knob.capRadius * 0.62f, angle);
        const auto outer = polar (centre, knob.bodyRadius - 4.0f, angle);
        juce::Path pointer;
        pointer.startNewSubPath (inner);
        pointer.lineTo (outer);
        g.setColour (juce::Colour (ArtColours::kAccent));
        g.strokePath (pointer, juce::PathStrokeType (thickness + 0.5f, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
    }

    const KnobLayout& knob;
    float scale;
    juce::Point<int> bodyOrigin;
    juce::Image body;
};
