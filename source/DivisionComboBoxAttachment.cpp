/*
 * Passes changes both ways between a parameter and a combo box: the attachment's callback selects
 * an item, and the listener writes a selection back as index = ID - 1.
 */
#include "DivisionComboBoxAttachment.h"

DivisionComboBoxAttachment::DivisionComboBoxAttachment (juce::RangedAudioParameter& p, juce::ComboBox& box)
    : parameter (p),
      comboBox (box),
      attachment (p, [this] (float value) { divisionToCombo (value); }, nullptr)
{
    attachment.sendInitialUpdate();
    comboBox.addListener (this);
}

DivisionComboBoxAttachment::~DivisionComboBoxAttachment()
{
    comboBox.removeListener (this);
}

void DivisionComboBoxAttachment::divisionToCombo (float value)
{
    const int id = juce::jlimit (0, 19, juce::roundToInt (value)) + 1;

    if (id == comboBox.getSelectedId())
        return;

    // The selection comes from the parameter: it must not be written back.
    const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
    // Must be synchronous: an asynchronous notification would arrive after the flag is reset and
    // be written back.
    comboBox.setSelectedId (id, juce::sendNotificationSync);
}

void DivisionComboBoxAttachment::comboBoxChanged (juce::ComboBox*)
{
    if (ignoreCallbacks)
        return;

    const int id = comboBox.getSelectedId();

    // ID 0 means that nothing is selected.
    if (id == 0)
        return;

    attachment.setValueAsCompleteGesture ((float) juce::jlimit (0, 19, id - 1));
}
