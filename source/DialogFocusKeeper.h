#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "QueuedEventReader.h"

//==============================================================================
/**
    Keeps the keyboard focus on a modal box that has just opened, while the windows around
    it settle.

    The framework asks for the focus once, as the box opens, before the window manager has
    put its window on the screen, so that request goes nowhere and the box depends on the
    window manager focusing it. A box that follows another one (a warning after the save
    dialog) can then lose the race: as the earlier window goes, the window manager hands the
    focus back to the host window, and the host, answering that late, takes it again from
    the box just focused. Keys then go to the host, and Return leaves the box open.

    So for a short while after it opens, the box asks for the focus again whenever its window
    is on the screen without it, until it has held the focus for a moment; after that it
    leaves the focus to the user. For as long as the box is open, a QueuedEventReader hands
    every event that the X library takes in to the framework at once, so that a key pressed
    at any moment (Escape, Return) reaches the box: asking about the focus, as the keeper
    does, is one of the many requests that take events in. A box without a window of the
    window system (a run without a display) is left alone.

    Message thread only.
*/
class DialogFocusKeeper : private juce::Timer
{
public:
    /** Keeps the focus on a message box or dialog that is showing modally, for as long as
        its window takes to settle, and its events read at once while it is open; the keeper
        goes with the box. Does nothing to any other component. */
    static void keepFocusAsItOpens (juce::Component* dialog);

    /** How often the box looks at its focus while it settles. */
    static constexpr int kCheckIntervalMs = 10;

    /** How long the box holds the focus before it is taken to have settled. */
    static constexpr int kSettledAfterMs = 250;

    /** How long after opening the box asks for the focus at the most. */
    static constexpr int kGiveUpAfterMs = 2000;

private:
    explicit DialogFocusKeeper (juce::Component& dialog);

    void timerCallback() override;

    QueuedEventReader queuedEventReader;
    juce::Component::SafePointer<juce::Component> dialog;
    const juce::uint32 openedAtMs;
    juce::uint32 focusedSinceMs = 0;
    bool focused = false;

    JUCE_DECLARE_NON_COPYABLE (DialogFocusKeeper)
};
