#include "UserSwitchToggleButton.h"

// The attachment switches the toggle through setToggleState, which never passes through
// these two: only a click or a triggered click of the user's does.
void UserSwitchToggleButton::mouseUp (const juce::MouseEvent& e)
{
    const bool wasOn = getToggleState();
    juce::ToggleButton::mouseUp (e);
    reportSwitchFrom (wasOn);
}

void UserSwitchToggleButton::handleCommandMessage (int commandId)
{
    const bool wasOn = getToggleState();
    juce::ToggleButton::handleCommandMessage (commandId);
    reportSwitchFrom (wasOn);
}

void UserSwitchToggleButton::reportSwitchFrom (bool wasOn)
{
    if (getToggleState() != wasOn && onUserSwitch != nullptr)
        onUserSwitch();
}
