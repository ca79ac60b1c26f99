#pragma once

#include <array>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "BottomLookAndFeel.h"
#include "DivisionComboBoxAttachment.h"
#include "KnobLookAndFeel.h"
#include "PluginProcessor.h"
#include "PresetMenu.h"
#include "UserSwitchToggleButton.h"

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
    /** The style of the toggles, the selectors, the input slider and the preset menu. */
    using BottomLookAndFeel = ::BottomLookAndFeel;

    /** The knobs' style, which draws nothing over the painted knob images. */
    using KnobLookAndFeel = ::KnobLookAndFeel;

    /** Keeps the division selector in step with the division parameter. */
    using DivisionComboBoxAttachment = ::DivisionComboBoxAttachment;

    /** The SYNC toggle, which reports the user's own switches. */
    using UserSwitchToggleButton = ::UserSwitchToggleButton;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    /** Knob order used by displayedPositions and knobDragging. */
    enum KnobIndex { levelIndex = 0, repeatsIndex, timeIndex, dryMixIndex, msFocusIndex, numKnobs };

    void timerCallback() override;

    void setUpKnob (juce::Slider& knob, const juce::String& name, bool& draggingFlag);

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

    /** The preset box's menu and dialogs; made once the menu's look-and-feel exists. */
    std::unique_ptr<PresetMenu> presetMenu;

    juce::Rectangle<float> toneCaptionBounds, divisionCaptionBounds, inputCaptionBounds;
    juce::Rectangle<float> presetBoxBounds, saveIconBounds;
    juce::Rectangle<int> presetHitArea, saveHitArea;

    /** Lets the editor's tests reach the controls and the private steps. */
    friend struct ORVEXEditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ORVEXAudioProcessorEditor)
};
