#pragma once

#include <array>
#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"

//==============================================================================
/**
    The plug-in's window: a fixed 488 x 545 panel with five filmstrip knobs, four toggles,
    the division and tone selectors, the input-reference slider and the preset box.

    The knobs are invisible rotary sliders lying over knob images that the editor paints
    itself; a 33 ms timer moves each painted knob smoothly towards its slider's value (or,
    while SYNC is on, the TIME knob towards the delay in effect). Every control is attached
    to one parameter; the preset box and the save icon are painted areas that the editor's
    own mouse handling serves.

    Message thread only.
*/
class ORVEXAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  private juce::Timer
{
public:
    /** Builds the window bound to the processor's parameters and preset manager. */
    explicit ORVEXAudioProcessorEditor (ORVEXAudioProcessor& p);

    /** Takes the look-and-feels off the controls, then releases everything it holds. */
    ~ORVEXAudioProcessorEditor() override;

    /** Tracks the mouse over the preset box and the save icon. */
    void mouseMove (const juce::MouseEvent& e) override;

    /** Clears the hover state when the mouse leaves the window. */
    void mouseExit (const juce::MouseEvent& e) override;

    /** Opens the preset menu or the save dialog. */
    void mouseDown (const juce::MouseEvent& e) override;

    /** Paints the panel, the knob frames, the preset box, the captions and the value pop-ups. */
    void paint (juce::Graphics& g) override;

    /** Lays out the controls and the painted areas. */
    void resized() override;

    //==============================================================================
    /** Flat, dark style for the toggles, the selectors, the input slider and the preset menu,
        set in the two Roboto Condensed typefaces. */
    class BottomLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        /** Keeps a shared reference to each typeface; either may be null. */
        BottomLookAndFeel (juce::Typeface::Ptr regular, juce::Typeface::Ptr bold);
        ~BottomLookAndFeel() override;

        /** The bold typeface for bold fonts, the regular one for everything else. */
        juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

        /** A plain square box with a tick when on, and the text to its right. */
        void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        /** The regular typeface at 15. */
        juce::Font getPopupMenuFont() override;

        /** A menu's section header in the bold typeface. */
        void drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                         const juce::String& sectionName) override;

        /** A filled rounded box in the box's own colours, without an arrow. */
        void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;

        /** The regular typeface at 13.5. */
        juce::Font getComboBoxFont (juce::ComboBox& box) override;

        /** Centres the text inside the box. */
        void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

        /** Opens long lists (five items or more) in two columns. */
        juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;

        /** Draws a slider's value box as a rounded grey field; other labels as the framework does. */
        void drawLabel (juce::Graphics& g, juce::Label& label) override;

        /** The regular typeface at 13.5 for a slider's value box, else the label's own font. */
        juce::Font getLabelFont (juce::Label& label) override;

        /** A horizontal bar with a value fill and a round thumb, whatever the slider's style. */
        void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                               float sliderPos, float minSliderPos, float maxSliderPos,
                               juce::Slider::SliderStyle style, juce::Slider& slider) override;

        /** The value box flush right, the bar area inset by half a thumb at either end. */
        juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;

    private:
        juce::Typeface::Ptr regularTypeface;
        juce::Typeface::Ptr boldTypeface;

        JUCE_DECLARE_NON_COPYABLE (BottomLookAndFeel)
    };

    /** The knobs' look-and-feel: draws nothing, so a knob is only the mouse area over its image. */
    class KnobLookAndFeel;

    //==============================================================================
    /** Keeps the division selector, whose items stand in display order with the choice
        index + 1 as item ID, in step with the division parameter. */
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

    //==============================================================================
    /** A toggle that tells the user's own switch of it (a click, or a key while it has the
        focus) apart from the changes its parameter attachment pushes into it. */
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

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    /** Knob order used by displayedPositions and knobDragging. */
    enum KnobIndex { levelIndex = 0, repeatsIndex, timeIndex, dryMixIndex, msFocusIndex, numKnobs };

    void timerCallback() override;

    void setUpKnob (juce::Slider& knob, const juce::String& name, bool& draggingFlag);

    /** The preset menu: "Default", the factory and user presets, "Save As...". */
    juce::PopupMenu buildPresetMenu();
    void showPresetMenu();
    void onPresetMenuResult (int result);

    void promptForPresetName();
    void onSaveDialogResult (int result, juce::Component* dialog);
    void savePresetNamed (const juce::String& name, bool overwrite);
    void onReplaceDialogResult (int result, const juce::String& cleanName);

    bool isSyncOn() const;

    /** Sets TIME to the position whose delay is the last synced delay, as one gesture. */
    void handOverSyncedDelay();

    //==============================================================================
    ORVEXAudioProcessor& audioProcessor;

    juce::Slider levelKnob    { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider repeatsKnob  { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider timeKnob     { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider dryMixKnob   { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider msFocusKnob  { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider inputSlider  { juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight };

    UserSwitchToggleButton syncButton   { "SYNC" };
    juce::ToggleButton filterModeButton { "FILTER MODE" };
    juce::ToggleButton pingPongButton   { "PINGPONG" };
    juce::ToggleButton hqButton         { "HQ" };

    juce::ComboBox divisionBox;
    juce::ComboBox toneBox;

    std::unique_ptr<SliderAttachment> levelAttachment, repeatsAttachment, timeAttachment,
                                      dryMixAttachment, msFocusAttachment;
    std::unique_ptr<SliderAttachment> inputAttachment;
    std::unique_ptr<ButtonAttachment> syncAttachment, filterModeAttachment, pingPongAttachment, hqAttachment;
    std::unique_ptr<DivisionComboBoxAttachment> divisionAttachment;
    std::unique_ptr<ComboBoxAttachment> toneAttachment;

    std::unique_ptr<KnobLookAndFeel> knobLookAndFeel;
    std::unique_ptr<BottomLookAndFeel> bottomLookAndFeel;

    juce::Typeface::Ptr regularTypeface, boldTypeface;

    juce::Image panelImage, panelImage2x, saveIcon,
                repeatSheet, timeSheet, msFocusSheet, levelSheet, dryMixSheet;
    juce::Image backgroundCache;

    bool lastPaintedSync = false;
    float lastPaintedDelay = -1.0f;

    /** What the preset box showed when it was last painted: the name, and whether the mark was on. */
    juce::String paintedPresetName;
    bool paintedPresetModified = false;

    std::array<float, numKnobs> displayedPositions {};
    double lastTimerMs = 0.0;
    std::array<bool, numKnobs> knobDragging {};

    bool presetHovered = false, saveHovered = false;
    bool presetMenuOpen = false;

    std::unique_ptr<juce::AlertWindow> nameDialog;

    juce::Rectangle<float> toneCaptionBounds, divisionCaptionBounds, inputCaptionBounds;
    juce::Rectangle<float> presetBoxBounds, saveIconBounds;
    juce::Rectangle<int> presetHitArea, saveHitArea;

    /** Lets the editor's tests reach the controls and the private steps. */
    friend struct ORVEXEditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ORVEXAudioProcessorEditor)
};
