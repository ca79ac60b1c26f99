/*
 * Replaces the stock rotary painting with nothing, leaving slider input handling untouched.
 */
#include "KnobLookAndFeel.h"

void KnobLookAndFeel::drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&)
{
}
