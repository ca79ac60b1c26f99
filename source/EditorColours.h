#pragma once

#include <juce_graphics/juce_graphics.h>

/** The fixed colours of the editor's panel style, shared by the editor and its look-and-feels. */
namespace EditorColours
{
    /** Fill of the toggles' boxes, the selectors, the preset box and the input slider's bar. */
    inline const juce::Colour kControlGrey   { 0xFF505052 };

    /** A control's fill while it is hovered or pressed. */
    inline const juce::Colour kControlActive { 0xFF5F5F61 };

    /** Every caption, label and value text on the panel. */
    inline const juce::Colour kTextColour    { 0xFFF1F1F1 };

    /** The input slider's value fill. */
    inline const juce::Colour kAccent        { 0xFFD62C70 };

    /** The input slider's value fill while it is disabled. */
    inline const juce::Colour kDisabledFill  { 0x66A9A6A8 };

    /** The ring round the input slider's thumb. */
    inline const juce::Colour kThumbRing     { 0x990D0C0E };

    /** The text of the knobs' value pop-ups. */
    inline const juce::Colour kPopupText     { 0xEE111111 };
}
