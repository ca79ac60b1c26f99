#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The framework's own look for message boxes and dialogs (its default colour scheme, its
    layout, its texts), with fonts that draw a name in any script: what the framework's
    fonts lack is drawn with a system face that has it (JuceCompat::withFontFallback).

    A box that the framework made and shows keeps its look-and-feel until it is deleted, so
    applyTo hands each box one of its own, which lives until the box is gone.

    Message thread only.
*/
class FallbackDialogLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Takes the colour scheme of the framework's default look-and-feel. */
    FallbackDialogLookAndFeel();

    /** The framework's message font, drawing every script. */
    juce::Font getAlertWindowMessageFont() override;

    /** The framework's title font, drawing every script. */
    juce::Font getAlertWindowTitleFont() override;

    /** The framework's font for the boxes' other texts, drawing every script. */
    juce::Font getAlertWindowFont() override;

    /** Gives a message box or dialog that is showing modally a look-and-feel of this kind,
        and keeps it until the box has been deleted; the box keeps the framework's layout and
        lies inside its screen's user area. Does nothing to any other component. */
    static void applyTo (juce::Component* dialog);

private:
    JUCE_DECLARE_NON_COPYABLE (FallbackDialogLookAndFeel)
};
