#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "PresetManager.h"

//==============================================================================
/**
    The preset box's menu and its dialogs: the menu of "Default", the factory and the user
    presets and "Save As...", the save dialog that asks for a name, the "Replace preset?"
    question and the "Presets" warnings.

    It belongs to the editor (the owner) and opens everything over it; a callback that
    arrives after the menu is gone does nothing. Message thread only.
*/
class PresetMenu
{
public:
    /** Serves the given preset manager; opens its menu and dialogs over the owner and
        draws the menu in the given look-and-feel. */
    PresetMenu (juce::Component& owner, ORVEXPresetManager& presets, juce::LookAndFeel& menuLookAndFeel);

    /** Closes the menu if it is still open, and every box it opened, unanswered. */
    ~PresetMenu();

    /** The menu as it opens now: "Default", the factory and user presets, "Save As...";
        the current preset is ticked. */
    juce::PopupMenu buildPresetMenu();

    /** Rescans the folder and opens the menu under the given area of the owner. */
    void showPresetMenu (juce::Rectangle<int> ownerArea);

    /** Closes the menu if it is open, before what it draws with goes away. */
    void closePresetMenu();

    /** Carries out the menu item with the given ID (0 for none). */
    void onPresetMenuResult (int result);

    /** Opens the save dialog with a name to start from. */
    void promptForPresetName();

    /** Checks a typed name and saves the current settings under it; a name in use is
        replaced only when overwrite is set, else the user is asked first. */
    void savePresetNamed (const juce::String& name, bool overwrite);

private:
    void onSaveDialogResult (int result, juce::Component* dialog);
    void showPresetWarning (const juce::String& message);

    /** Finishes a message box just shown and keeps it, to close it with the menu. */
    void keepBox (juce::Component* box);
    void onReplaceDialogResult (int result, const juce::String& cleanName);

    juce::Component& owner;
    ORVEXPresetManager& presets;
    juce::LookAndFeel& menuLookAndFeel;

    bool menuOpen = false;
    std::unique_ptr<juce::AlertWindow> nameDialog;

    /** The message boxes shown, which the framework owns while they are open. */
    std::vector<juce::Component::SafePointer<juce::Component>> openBoxes;

    /** Lets the editor's tests reach the open save dialog. */
    friend struct ORVEXEditorTestAccess;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetMenu)
    JUCE_DECLARE_NON_COPYABLE (PresetMenu)
};
