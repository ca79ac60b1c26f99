#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The knobs' look-and-feel: it draws nothing, so a knob is only the mouse area lying over
    the knob image that the editor paints itself.
*/
class KnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Draws nothing: the knob's image is the editor's. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};
