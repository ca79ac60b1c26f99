// The keeper reads the X connection's state through the framework's own X layer.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DialogFocusKeeper.h"

#include <memory>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace
{
   #if JUCE_LINUX || JUCE_BSD
    /** The framework's connection to the X server, or null when it has none. */
    ::Display* xDisplay()
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    }
   #endif

    /** Has the framework read every event that the X library holds.

        Asking the X server about the focus waits for its answer, and while the X library
        waits it reads whatever else has arrived (a key press, a key release) into a queue of
        its own. The framework reads that queue only when the connection has something new
        to read, so an event left there waits for the next one: an Escape answered on its
        key release would leave the box open until the pointer moved. So once the box has
        asked, the framework's reader of the connection runs, in a message of its own (what
        it reads may answer the box, which takes the keeper with it).
    */
    void readWhatTheWindowSystemHolds()
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* display = xDisplay();

        if (display == nullptr)
            return;

        int queued = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock xLock;
            queued = juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready);
        }

        if (queued > 0)
        {
            juce::MessageManager::callAsync ([]
            {
                // The connection as it is then: it may have closed in between.
                if (auto* d = xDisplay())
                    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (d));
            });
        }
       #endif
    }
}

void DialogFocusKeeper::keepFocusAsItOpens (juce::Component* dialog)
{
    auto* modal = juce::ModalComponentManager::getInstance();

    if (dialog == nullptr || ! modal->isModal (dialog))
        return;

    // The keeper goes with a callback of the box's modal state, which the framework deletes
    // when the box is answered or deleted: it never outlives the box's modal life.
    std::shared_ptr<DialogFocusKeeper> keeper (new DialogFocusKeeper (*dialog));
    modal->attachCallback (dialog, juce::ModalCallbackFunction::create ([keeper] (int) {}));
}

DialogFocusKeeper::DialogFocusKeeper (juce::Component& dialogToKeep)
    : dialog (&dialogToKeep),
      openedAtMs (juce::Time::getMillisecondCounter())
{
    startTimer (kCheckIntervalMs);
}

void DialogFocusKeeper::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    auto* peer = dialog != nullptr ? dialog->getPeer() : nullptr;

    if (peer == nullptr || peer->getNativeHandle() == nullptr || now - openedAtMs > (juce::uint32) kGiveUpAfterMs)
    {
        stopTimer();
        return;
    }

    if (peer->isFocused())
    {
        if (! focused)
            focusedSinceMs = now;

        focused = true;

        if (now - focusedSinceMs >= (juce::uint32) kSettledAfterMs)
            stopTimer();
    }
    else
    {
        // The window system grants the request only once the window is on the screen; before
        // that it does nothing, and the next look asks again.
        focused = false;
        peer->grabFocus();
    }

    readWhatTheWindowSystemHolds();
}
