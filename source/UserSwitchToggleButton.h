#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    A toggle that tells the user's own switch of it (a click, or a key while it has the
    focus) apart from the changes its parameter attachment pushes into it.
*/
class UserSwitchToggleButton : public juce::ToggleButton
{
public:
    using juce::ToggleButton::ToggleButton;

    /** Called when a click or key of the user's has switched the toggle, after its
        attachment has passed the new state on to the parameter. */
    std::function<void()> onUserSwitch;

private:
    // A click ends in mouseUp; the Return key and an accessibility press arrive as a
    // triggered click in handleCommandMessage. Each reports the switch if it made one.
    void mouseUp (const juce::MouseEvent& e) override;
    void handleCommandMessage (int commandId) override;
    void reportSwitchFrom (bool wasOn);
};
