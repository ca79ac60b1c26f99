#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Keeps the division selector, whose items stand in display order with the choice
    index + 1 as item ID, in step with the division parameter.
*/
class DivisionComboBoxAttachment : private juce::ComboBox::Listener
{
public:
    /** Shows the parameter's current value at once, then listens to the box. */
    DivisionComboBoxAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& box);

    /** Stops listening to the box and to the parameter. */
    ~DivisionComboBoxAttachment() override;

private:
    void comboBoxChanged (juce::ComboBox*) override;
    void divisionToCombo (float value);

    juce::RangedAudioParameter& parameter;
    juce::ComboBox& comboBox;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE (DivisionComboBoxAttachment)
};
