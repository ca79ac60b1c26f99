#pragma once

#include "KnobArt.h"

//==============================================================================
/**
    Draws the editor's background panel.

    The panel carries everything static that the editor does not paint itself: the
    title, the knob captions, the knobs' scales and dim value tracks, the section
    captions and the frames of the top and bottom strips. The preset box, its label,
    the save icon, the strip captions and the controls are painted by the editor.
*/
class PanelPainter
{
public:
    /** Logical size of the editor window. */
    static constexpr int kWidth = 488;
    static constexpr int kHeight = 545;

    /** Uses the given typefaces for all panel text. */
    PanelPainter (juce::Typeface::Ptr regular, juce::Typeface::Ptr bold)
        : regularTypeface (std::move (regular)), boldTypeface (std::move (bold))
    {
    }

    /** The panel as an opaque image at the given scale (1 or 2). */
    juce::Image createPanel (int scale) const
    {
        juce::Image image (juce::Image::RGB, kWidth * scale, kHeight * scale, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        paint (g);
        return image;
    }

private:
    juce::Font boldFont (float height, float kerning) const
    {
        return juce::Font (boldTypeface).withHeight (height).withExtraKerningFactor (kerning);
    }

    juce::Font regularFont (float height, float kerning) const
    {
        return juce::Font (regularTypeface).withHeight (height).withExtraKerningFactor (kerning);
    }

    void paint (juce::Graphics& g) const
    {
        const auto width = (float) kWidth;
        const auto height = (float) kHeight;

        // Body: dark graphite, slightly lighter towards the top.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF2B2B2E), 0.0f, 0.0f,
                                                 juce::Colour (0xFF1B1B1D), 0.0f, height, false));
        g.fillAll();

        // Top strip behind the preset box and the input slider.
        g.setColour (juce::Colour (0xFF161618));
        g.fillRect (0.0f, 0.0f, width, 62.0f);
        g.setColour (juce::Colour (0xFF3A393D));
        g.fillRect (0.0f, 62.0f, width, 1.0f);

        // Bottom strip behind the toggles and selectors.
        g.setColour (juce::Colour (0xFF141416));
        g.fillRoundedRectangle (8.0f, 489.0f, width - 16.0f, 45.0f, 6.0f);
        g.setColour (juce::Colour (0xFF333236));
        g.drawRoundedRectangle (8.5f, 489.5f, width - 17.0f, 44.0f, 6.0f, 1.0f);

        paintTitle (g);

        for (const auto& knob : kKnobs)
            paintKnobScale (g, knob);

        paintSectionCaption (g, "DELAY", 244.0f, 188.0f, 110.0f);
        // OUTPUT sits between the LEVEL and DRY MIX scales: its rules stay short of their ticks.
        paintSectionCaption (g, "OUTPUT", 243.5f, 383.0f, 74.0f);

        // Screws in the corners of the knob area.
        for (auto p : { juce::Point<float> (16.0f, 78.0f), juce::Point<float> (472.0f, 78.0f),
                        juce::Point<float> (16.0f, 472.0f), juce::Point<float> (472.0f, 472.0f) })
        {
            g.setColour (juce::Colour (0xFF111112));
            g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (p));
            g.setColour (juce::Colour (0xFF4A494E));
            g.drawLine (p.x - 3.0f, p.y - 3.0f, p.x + 3.0f, p.y + 3.0f, 1.2f);
        }
    }

    void paintTitle (juce::Graphics& g) const
    {
        g.setColour (juce::Colour (ArtColours::kText));
        g.setFont (boldFont (40.0f, 0.22f));
        g.drawText ("ORVEX", juce::Rectangle<float> (144.0f, 72.0f, 200.0f, 44.0f),
                    juce::Justification::centred, false);

        g.setColour (juce::Colour (ArtColours::kDimText));
        g.setFont (regularFont (11.5f, 0.18f));
        g.drawText ("BUCKET BRIGADE DELAY", juce::Rectangle<float> (124.0f, 114.0f, 240.0f, 16.0f),
                    juce::Justification::centred, false);

        g.setColour (juce::Colour (ArtColours::kAccent));
        g.fillRoundedRectangle (229.0f, 134.0f, 30.0f, 2.5f, 1.25f);
    }

    void paintKnobScale (juce::Graphics& g, const KnobLayout& knob) const
    {
        const juce::Point<float> centre (knob.centreX, knob.centreY);
        const auto big = knob.trackRadius > 50.0f;

        // Dim track under the knob frames' lit value arc.
        juce::Path track;
        track.addCentredArc (centre.x, centre.y, knob.trackRadius, knob.trackRadius, 0.0f,
                             KnobRange::kStartAngle, KnobRange::kEndAngle, true);
        g.setColour (juce::Colour (ArtColours::kTrack));
        g.strokePath (track, juce::PathStrokeType (KnobPainter::arcThickness (knob), juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));

        // Eleven scale ticks, the ends and the middle a little longer.
        const auto tickInner = knob.trackRadius + (big ? 5.0f : 4.0f);
        for (int i = 0; i <= 10; ++i)
        {
            const auto angle = KnobRange::kStartAngle + (float) i / 10.0f * (KnobRange::kEndAngle - KnobRange::kStartAngle);
            const auto major = (i == 0 || i == 5 || i == 10);
            const auto length = (big ? 5.0f : 3.5f) + (major ? 1.5f : 0.0f);
            g.setColour (juce::Colour (major ? 0xFF8A888E : ArtColours::kTick));
            g.drawLine (juce::Line<float> (KnobPainter::polar (centre, tickInner, angle),
                                           KnobPainter::polar (centre, tickInner + length, angle)),
                        major ? 1.5f : 1.0f);
        }

        // Caption under the knob.
        const auto captionTop = centre.y + knob.trackRadius + (big ? 12.0f : 8.0f);
        g.setColour (juce::Colour (ArtColours::kText));
        g.setFont (boldFont (big ? 15.0f : 12.5f, 0.08f));
        g.drawText (knob.label, juce::Rectangle<float> (centre.x - 60.0f, captionTop, 120.0f, big ? 18.0f : 15.0f),
                    juce::Justification::centred, false);
    }

    void paintSectionCaption (juce::Graphics& g, const juce::String& text, float centreX, float centreY, float span) const
    {
        const auto font = boldFont (10.5f, 0.2f);
        const auto textWidth = font.getStringWidthFloat (text);

        g.setColour (juce::Colour (ArtColours::kDimText));
        g.setFont (font);
        g.drawText (text, juce::Rectangle<float> (textWidth + 4.0f, 14.0f).withCentre ({ centreX, centreY }),
                    juce::Justification::centred, false);

        g.setColour (juce::Colour (0xFF3F3E43));
        const auto gap = textWidth * 0.5f + 6.0f;
        g.fillRect (juce::Rectangle<float> (centreX - span * 0.5f, centreY - 0.5f, span * 0.5f - gap, 1.0f));
        g.fillRect (juce::Rectangle<float> (centreX + gap, centreY - 0.5f, span * 0.5f - gap, 1.0f));
    }

    juce::Typeface::Ptr regularTypeface, boldTypeface;
};
