#include "PresetMenu.h"

#include <algorithm>

#include "DialogFocusKeeper.h"
#include "FallbackDialogLookAndFeel.h"
#include "JuceCompat.h"
#include "TextGate.h"

namespace
{
    constexpr int kDefaultItemId = 1;
    constexpr int kSaveAsItemId = 2;
    constexpr int kFactoryItemBase = 100;
    constexpr int kUserItemBase = 10000;

    /** Finishes a box just shown over the editor: a look that draws a name in any script, a
        place on the screen, and the keyboard focus once its window is there, so that Return
        and Escape answer it. */
    void finishShownBox (juce::Component* box)
    {
        FallbackDialogLookAndFeel::applyTo (box);
        DialogFocusKeeper::keepFocusAsItOpens (box);
    }

    /** The modal box showing on top of all others: the one just shown. */
    juce::Component* topmostBox()
    {
        return juce::ModalComponentManager::getInstance()->getModalComponent (0);
    }

    juce::String quoted (const juce::String& name)
    {
        return "\"" + name + "\"";
    }
}

PresetMenu::PresetMenu (juce::Component& ownerToUse, ORVEXPresetManager& presetsToUse, juce::LookAndFeel& lookAndFeel)
    : owner (ownerToUse),
      presets (presetsToUse),
      menuLookAndFeel (lookAndFeel)
{
}

PresetMenu::~PresetMenu()
{
    closePresetMenu();

    // The boxes go with the editor that opened them, unanswered, as the save dialog does: a
    // box left on the screen would belong to no window, and answering it would save
    // through an editor that is gone. The framework drops a deleted box from its modal
    // boxes and calls its callbacks with 0, which find this menu gone and do nothing.
    for (auto& box : openBoxes)
        delete box.getComponent();
}

void PresetMenu::keepBox (juce::Component* box)
{
    finishShownBox (box);

    openBoxes.erase (std::remove_if (openBoxes.begin(), openBoxes.end(), [] (const auto& b) { return b == nullptr; }),
                     openBoxes.end());
    openBoxes.emplace_back (box);
}

void PresetMenu::showPresetWarning (const juce::String& message)
{
    // Over the editor, where the user is looking, wherever the window is.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Presets", message, {}, &owner);
    keepBox (topmostBox());
}

juce::PopupMenu PresetMenu::buildPresetMenu()
{
    const auto current = presets.getCurrentPresetName();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);
    menu.addItem (kDefaultItemId, "Default", true, ORVEXPresetManager::isDefaultName (current));

    const auto& factoryNames = presets.getFactoryPresets().names;

    if (! factoryNames.isEmpty())
    {
        menu.addSectionHeader ("Factory");

        for (int i = 0; i < factoryNames.size(); ++i)
            menu.addItem (kFactoryItemBase + i, factoryNames[i], true, factoryNames[i] == current);
    }

    const auto userNames = presets.getUserPresetNames();

    if (! userNames.isEmpty())
    {
        menu.addSectionHeader ("User");

        for (int i = 0; i < userNames.size(); ++i)
            menu.addItem (kUserItemBase + i, userNames[i], true, userNames[i] == current);
    }

    menu.addSeparator();
    menu.addItem (kSaveAsItemId, "Save As...", true, false);
    return menu;
}

void PresetMenu::showPresetMenu (juce::Rectangle<int> ownerArea)
{
    // Files added or removed outside the program show up at the next click.
    presets.rescan();

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (&owner)
                             .withTargetScreenArea (owner.localAreaToGlobal (ownerArea));

    menuOpen = true;

    buildPresetMenu().showMenuAsync (options, [safeThis = juce::WeakReference<PresetMenu> (this)] (int result)
    {
        if (safeThis != nullptr)
        {
            safeThis->menuOpen = false;
            safeThis->onPresetMenuResult (result);
        }
    });
}

void PresetMenu::closePresetMenu()
{
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();

    menuOpen = false;
}

void PresetMenu::onPresetMenuResult (int result)
{
    if (result == 0)
        return;

    if (result == kSaveAsItemId)
    {
        promptForPresetName();
        return;
    }

    // The lists are read now: another editor may have rescanned while the menu was open.
    if (result == kDefaultItemId)
    {
        presets.loadDefault();
    }
    else if (result < kUserItemBase)
    {
        const auto& factoryNames = presets.getFactoryPresets().names;
        const int i = result - kFactoryItemBase;

        if (i >= 0 && i < factoryNames.size())
            presets.loadPreset (factoryNames[i]);
    }
    else
    {
        const auto userNames = presets.getUserPresetNames();
        const int i = result - kUserItemBase;

        if (i < userNames.size())
            presets.loadPreset (userNames[i]);
    }

    owner.repaint();
}

void PresetMenu::promptForPresetName()
{
    const auto current = presets.getCurrentPresetName();

    nameDialog = std::make_unique<juce::AlertWindow> ("Save Preset", "Save the current settings under this name.",
                                                      juce::MessageBoxIconType::NoIcon, &owner);

    // The built-in and factory names cannot be saved over, so they suggest a fresh name.
    const bool suggestNewName = ORVEXPresetManager::isDefaultName (current)
                             || presets.getFactoryPresets().contains (current);

    nameDialog->addTextEditor ("presetName", suggestNewName ? juce::String ("My Preset") : current, "Name:", false);
    nameDialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    nameDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The dialog puts its buttons first in its focus order, which would leave the name
    // without a caret and typing without effect. The name comes first instead: the dialog
    // hands its focus to it on opening and whenever its window gains focus, the field then
    // selects its text so typing replaces the suggestion, and Return, which the field
    // passes on, saves.
    for (auto* child : nameDialog->getChildren())
        if (dynamic_cast<juce::Button*> (child) != nullptr)
            child->setExplicitFocusOrder (2);

    if (auto* nameField = nameDialog->getTextEditor ("presetName"))
    {
        nameField->setExplicitFocusOrder (1);

        // The framework's font for the field, drawing a name in any script.
        nameField->applyFontToAllText (JuceCompat::withFontFallback (nameField->getFont()));
    }

    // The callback names its own dialog: a dialog replaced by a newer one still reports
    // (with 0) after it is gone, and must not close the newer one.
    nameDialog->enterModalState (true,
                                 juce::ModalCallbackFunction::create (
                                     [safeThis = juce::WeakReference<PresetMenu> (this),
                                      dialog = juce::Component::SafePointer<juce::Component> (nameDialog.get())] (int result)
                                     {
                                         if (safeThis != nullptr)
                                             safeThis->onSaveDialogResult (result, dialog.getComponent());
                                     }),
                                 false);

    finishShownBox (nameDialog.get());
}

void PresetMenu::onSaveDialogResult (int result, juce::Component* dialog)
{
    if (nameDialog == nullptr || dialog == nullptr || dialog != nameDialog.get())
        return;

    juce::String name;

    if (auto* editor = nameDialog->getTextEditor ("presetName"))
        name = editor->getText();

    nameDialog.reset();

    if (result == 1)
        savePresetNamed (name, false);
}

void PresetMenu::savePresetNamed (const juce::String& name, bool overwrite)
{
    // Typed text is checked before any string operation runs on it.
    if (! TextGate::isWellFormed (name))
    {
        showPresetWarning (ORVEXPresetManager::checkNameFitsAFile (name).getErrorMessage());
        return;
    }

    const auto clean = juce::File::createLegalFileName (name).trim();

    if (clean.isEmpty() || ORVEXPresetManager::isDefaultName (clean))
    {
        showPresetWarning ("Enter a name other than Default.");
        return;
    }

    if (presets.getFactoryPresets().contains (clean))
    {
        showPresetWarning (quoted (clean) + " is a factory preset. Enter another name.");
        return;
    }

    // A name that would be cut short, or is too long for a file name, is refused whole.
    if (const auto fits = ORVEXPresetManager::checkNameFitsAFile (name); fits.failed())
    {
        showPresetWarning (fits.getErrorMessage());
        return;
    }

    if (! overwrite && presets.getPresetFile (clean).existsAsFile())
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Replace preset?",
                                            quoted (clean) + " already exists.", "Replace", "Cancel", &owner,
                                            juce::ModalCallbackFunction::create (
                                                [safeThis = juce::WeakReference<PresetMenu> (this), clean] (int result)
                                                {
                                                    if (safeThis != nullptr)
                                                        safeThis->onReplaceDialogResult (result, clean);
                                                }));

        // The name in the question may be in any script.
        keepBox (topmostBox());
        return;
    }

    const auto saved = presets.savePreset (clean);

    if (saved.failed())
        showPresetWarning (saved.getErrorMessage());

    owner.repaint();
}

void PresetMenu::onReplaceDialogResult (int result, const juce::String& cleanName)
{
    if (result == 1)
        savePresetNamed (cleanName, true);
}
