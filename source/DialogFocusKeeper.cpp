#include "DialogFocusKeeper.h"

#include <memory>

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
}
