#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "../VirtualDisplay.h"

#include <X11/keysym.h>

// The X headers name an event type KeyPress, and the framework a class.
#undef KeyPress

namespace juce
{
    // The message loop's single step, defined by juce_events for every platform.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace orvextest
{
    /** The server this test program started, or one that is not running. */
    extern ::VirtualDisplay* virtualDisplay;

    /** Runs the framework's message loop as a host's run loop does, until the condition holds
        or the time is up: a connection's reader runs only when the connection has something
        new to read. True when the condition held. */
    inline bool runLoopUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    /** Runs the message loop for the given time. */
    inline void runLoopFor (int ms)
    {
        runLoopUntil ([] { return false; }, ms);
    }

    /** Moves the pointer through the X server onto a point of a component, a pixel off
        where it was, which sends the component's window an event of its own. */
    inline void movePointerOnto (const juce::Component& component)
    {
        static int step = 0;
        const auto point = component.getScreenBounds().getCentre().translated (++step % 2, 0);
        virtualDisplay->movePointer (point.x, point.y);
    }

    /** Shows a component in a window of its own and waits until the window is on the screen
        with the keyboard focus. */
    inline bool showFocused (juce::Component& component)
    {
        component.addToDesktop (0);
        component.setVisible (true);

        return runLoopUntil ([&component]
        {
            auto* peer = component.getPeer();

            if (peer == nullptr || peer->isFocused())
                return peer != nullptr;

            component.grabKeyboardFocus();
            return false;
        }, 5000);
    }
}
