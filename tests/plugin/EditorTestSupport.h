#pragma once

#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ORVEXAssets.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "PresetTestSupport.h"

//==============================================================================
/** Reaches the editor's controls and private steps, as the framework and the user would. */
struct ORVEXEditorTestAccess
{
    ORVEXAudioProcessorEditor& editor;

    /** Knobs in knob order: 0 LEVEL, 1 REPEATS, 2 TIME, 3 DRY MIX, 4 M/S FOCUS. */
    juce::Slider& knob (int index)
    {
        juce::Slider* knobs[] = { &editor.levelKnob, &editor.repeatsKnob, &editor.timeKnob,
                                  &editor.dryMixKnob, &editor.msFocusKnob };
        return *knobs[index];
    }

    /** The filmstrip sheet the editor holds for a knob, in knob order. */
    const juce::Image& knobSheet (int index) const
    {
        const juce::Image* sheets[] = { &editor.levelSheet, &editor.repeatSheet, &editor.timeSheet,
                                        &editor.dryMixSheet, &editor.msFocusSheet };
        return *sheets[index];
    }

    juce::Slider& inputSlider()             { return editor.inputSlider; }
    juce::ToggleButton& syncButton()        { return editor.syncButton; }
    juce::ToggleButton& filterModeButton()  { return editor.filterModeButton; }
    juce::ToggleButton& pingPongButton()    { return editor.pingPongButton; }
    juce::ToggleButton& hqButton()          { return editor.hqButton; }
    juce::ComboBox& divisionBox()           { return editor.divisionBox; }
    juce::ComboBox& toneBox()               { return editor.toneBox; }

    std::array<float, 5>& displayedPositions()  { return editor.displayedPositions; }
    std::array<bool, 5>& knobDragging()         { return editor.knobDragging; }
    double& lastTimerMs()                        { return editor.lastTimerMs; }

    /** Stops the editor's own 33 ms timer, so that only the test ticks it. */
    void stopTimer()                             { static_cast<juce::Timer&> (editor).stopTimer(); }

    /** One timer tick as if the previous one was the given time ago. */
    void tickAfter (double milliseconds)
    {
        editor.lastTimerMs = juce::Time::getMillisecondCounterHiRes() - milliseconds;
        editor.timerCallback();
    }

    juce::Rectangle<float> inputCaptionBounds() const   { return editor.inputCaptionBounds; }
    juce::Rectangle<float> divisionCaptionBounds() const { return editor.divisionCaptionBounds; }
    juce::Rectangle<float> toneCaptionBounds() const    { return editor.toneCaptionBounds; }
    juce::Rectangle<float> presetBoxBounds() const      { return editor.presetBoxBounds; }
    juce::Rectangle<float> saveIconBounds() const       { return editor.saveIconBounds; }
    juce::Rectangle<int> presetHitArea() const          { return editor.presetHitArea; }
    juce::Rectangle<int> saveHitArea() const            { return editor.saveHitArea; }

    juce::PopupMenu presetMenu()                        { return editor.presetMenu->buildPresetMenu(); }
    void presetMenuResult (int result)                  { editor.presetMenu->onPresetMenuResult (result); }
    void promptForPresetName()                          { editor.presetMenu->promptForPresetName(); }
    juce::AlertWindow* nameDialog()                     { return editor.presetMenu->nameDialog.get(); }
    void savePresetNamed (const juce::String& name, bool overwrite) { editor.presetMenu->savePresetNamed (name, overwrite); }
    bool presetHovered() const                          { return editor.presetHovered; }
    bool saveHovered() const                            { return editor.saveHovered; }
};

namespace juce
{
    // The message loop's single step, defined by juce_events for every platform.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editortest
{
    /** Runs the message loop for a while, so asynchronous callbacks arrive.

        MessageManager::stopDispatchLoop cannot be undone: once called, every message posted
        afterwards is dropped, which silently breaks later tests. So the loop is run here by
        dispatching from the system queue directly. */
    inline void pumpMessages (int milliseconds = 20)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

        while (juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    /** Sets a parameter to a raw value on the message thread, as a host would. */
    inline void setRaw (ORVEXAudioProcessor& processor, const juce::String& id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    inline float raw (ORVEXAudioProcessor& processor, const juce::String& id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    /** The two embedded typefaces. */
    inline juce::Typeface::Ptr regularTypeface()
    {
        return juce::Typeface::createSystemTypefaceFor (ORVEXAssets::RobotoCondensedRegular_ttf,
                                                        (size_t) ORVEXAssets::RobotoCondensedRegular_ttfSize);
    }

    inline juce::Typeface::Ptr boldTypeface()
    {
        return juce::Typeface::createSystemTypefaceFor (ORVEXAssets::RobotoCondensedBold_ttf,
                                                        (size_t) ORVEXAssets::RobotoCondensedBold_ttfSize);
    }

    /** Counts what a parameter reports to its listeners: value changes and gestures. */
    struct ParameterWatcher : private juce::AudioProcessorParameter::Listener
    {
        explicit ParameterWatcher (juce::AudioProcessorParameter& p) : parameter (p)  { parameter.addListener (this); }
        ~ParameterWatcher() override                                                   { parameter.removeListener (this); }

        int changes = 0, gestureStarts = 0, gestureEnds = 0;

    private:
        void parameterValueChanged (int, float) override          { ++changes; }
        void parameterGestureChanged (int, bool starting) override { ++(starting ? gestureStarts : gestureEnds); }

        juce::AudioProcessorParameter& parameter;
    };

    /** A processor with its editor, made in a temporary home folder so presets stay apart. */
    class EditorFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            home = std::make_unique<presettest::ScopedTemporaryHome>();
            processor = std::make_unique<ORVEXAudioProcessor>();
        }

        void TearDown() override
        {
            closeEditor();
            processor.reset();
            home.reset();
        }

        ORVEXAudioProcessorEditor& openEditor()
        {
            editor = std::make_unique<ORVEXAudioProcessorEditor> (*processor);
            access = std::make_unique<ORVEXEditorTestAccess> (ORVEXEditorTestAccess { *editor });
            return *editor;
        }

        void closeEditor()
        {
            access.reset();

            if (editor != nullptr)
            {
                processor->editorBeingDeleted (editor.get());
                editor.reset();
            }
        }

        void setRaw (const juce::String& id, float value)  { editortest::setRaw (*processor, id, value); }
        float raw (const juce::String& id)                 { return editortest::raw (*processor, id); }

        std::unique_ptr<presettest::ScopedTemporaryHome> home;
        std::unique_ptr<ORVEXAudioProcessor> processor;
        std::unique_ptr<ORVEXAudioProcessorEditor> editor;
        std::unique_ptr<ORVEXEditorTestAccess> access;
    };

    /** Gives a headless run one display while it lives: menus and dialogs place themselves
        on a display and the framework finds none without a screen. */
    struct ScopedHeadlessDisplay
    {
        ScopedHeadlessDisplay()
        {
            auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());

            if (displays.displays.isEmpty())
            {
                juce::Displays::Display display {};
                display.isMain = true;
                display.totalArea = display.userArea = { 0, 0, 1920, 1080 };
                display.scale = 1.0;
                display.dpi = 96.0;
                displays.displays.add (display);
                added = true;
            }
        }

        ~ScopedHeadlessDisplay()
        {
            if (added)
                const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays.clear();
        }

        bool added = false;
    };

    /** An editor with a display for its menus and lists; closing it dismisses whatever
        is still open, and lets the callbacks run. */
    class MenuEditorFixture : public EditorFixture
    {
    protected:
        void TearDown() override
        {
            closeEditor();
            juce::PopupMenu::dismissAllActiveMenus();
            pumpMessages();
            EditorFixture::TearDown();
        }

        ScopedHeadlessDisplay display;
    };

    /** A mouse press at a point of the editor, as the framework delivers it. */
    inline juce::MouseEvent mousePressAt (juce::Component& editor, juce::Point<int> p)
    {
        const auto pos = p.toFloat();
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), pos, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &editor, &editor, now, pos, now, 1, false };
    }

    /** The menu and list windows now showing. */
    inline std::vector<juce::Component*> visibleMenus()
    {
        std::vector<juce::Component*> menus;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->isVisible() && c->getName() == "menu")
                menus.push_back (c);

        return menus;
    }
}
