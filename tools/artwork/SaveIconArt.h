#pragma once

#include "KnobArt.h"

//==============================================================================
/** Draws the save icon: a light floppy disk on a transparent background. */
class SaveIconPainter
{
public:
    static constexpr int kWidth = 27;
    static constexpr int kHeight = 26;

    /** The icon at its embedded size. */
    static juce::Image createIcon()
    {
        juce::Image image (juce::Image::ARGB, kWidth, kHeight, true);
        juce::Graphics g (image);

        const juce::Rectangle<float> outline (2.0f, 1.5f, 23.0f, 23.0f);

        // Body with the top-right corner cut off; the shutter and the label are holes.
        juce::Path disk;
        disk.startNewSubPath (outline.getX() + 2.0f, outline.getY());
        disk.lineTo (outline.getRight() - 5.0f, outline.getY());
        disk.lineTo (outline.getRight(), outline.getY() + 5.0f);
        disk.lineTo (outline.getRight(), outline.getBottom() - 2.0f);
        disk.quadraticTo (outline.getRight(), outline.getBottom(), outline.getRight() - 2.0f, outline.getBottom());
        disk.lineTo (outline.getX() + 2.0f, outline.getBottom());
        disk.quadraticTo (outline.getX(), outline.getBottom(), outline.getX(), outline.getBottom() - 2.0f);
        disk.lineTo (outline.getX(), outline.getY() + 2.0f);
        disk.quadraticTo (outline.getX(), outline.getY(), outline.getX() + 2.0f, outline.getY());
        disk.closeSubPath();

        disk.addRectangle (outline.getX() + 5.5f, outline.getY() + 2.5f, 10.0f, 6.0f);
        disk.addRoundedRectangle (outline.getX() + 4.0f, outline.getY() + 12.5f, 15.0f, 8.0f, 1.0f);
        disk.setUsingNonZeroWinding (false);

        g.setColour (juce::Colour (ArtColours::kText));
        g.fillPath (disk);

        // Slot in the shutter.
        g.fillRect (outline.getX() + 12.0f, outline.getY() + 3.5f, 2.5f, 4.0f);
        return image;
    }
};
