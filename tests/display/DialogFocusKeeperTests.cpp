#include <gtest/gtest.h>

#include "DialogFocusKeeper.h"
#include "DisplayTestSupport.h"

namespace
{
    int modalBoxes()
    {
        return juce::ModalComponentManager::getInstance()->getNumModalComponents();
    }

    /** Opens a warning box as the preset menu does, with its keeper, and waits until its
        window has the focus. */
    juce::Component* openWarningBox()
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Presets", "Enter a name other than Default.");
        auto* box = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        DialogFocusKeeper::keepFocusAsItOpens (box);

        const bool focused = orvextest::runLoopUntil ([box]
        {
            auto* peer = box->getPeer();
            return peer != nullptr && peer->isFocused();
        }, 5000);

        return focused ? box : nullptr;
    }
}

// Long after the keeper has stopped asking for the focus, a key that a request took into the
// X library's queue (the framework and the editor make such requests all the time) still
// answers the box at once.
TEST (DialogFocusKeeper, EscapeAnswersABoxAtAnyMomentItIsOpen)
{
    if (! orvextest::virtualDisplay->isRunning())
        GTEST_SKIP() << orvextest::virtualDisplay->getError();

    for (const int openForMs : { 100, DialogFocusKeeper::kGiveUpAfterMs + 500 })
    {
        SCOPED_TRACE (juce::String ("Escape ") + juce::String (openForMs) + " ms after the box has the focus");

        auto* box = openWarningBox();
        ASSERT_NE (box, nullptr) << "the box never had the keyboard focus";
        orvextest::runLoopFor (openForMs);
        ASSERT_EQ (modalBoxes(), 1);

        orvextest::virtualDisplay->pressKey (XK_Escape);
        ASSERT_NE (box->getPeer(), nullptr);
        box->getPeer()->isFocused();

        EXPECT_TRUE (orvextest::runLoopUntil ([] { return modalBoxes() == 0; }, 500));

        // A box left open closes before the next round.
        if (auto* left = juce::ModalComponentManager::getInstance()->getModalComponent (0))
            delete left;

        orvextest::runLoopFor (100);
    }
}
