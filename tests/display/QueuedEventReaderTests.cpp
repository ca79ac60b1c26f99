#include <memory>

#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "QueuedEventReader.h"

namespace
{
    /** A window that counts the Escape keys it is given. */
    struct EscapeCounter : public juce::Component
    {
        EscapeCounter()
        {
            setWantsKeyboardFocus (true);
            setBounds (40, 40, 200, 100);
        }

        bool keyPressed (const juce::KeyPress& key) override
        {
            if (key == juce::KeyPress::escapeKey)
                ++escapes;

            return true;
        }

        int escapes = 0;
    };
}

// A key that reaches the process while the framework waits for the answer to a request of
// its own lands in the X library's queue, and the connection then has nothing new to read:
// the framework alone leaves it there until the next event comes. While a reader lives, the
// key is handed on at once; once the last reader has gone, the X library is as it was.
TEST (QueuedEventReader, HandsOnAKeyThatARequestTookInWhileOneLives)
{
    if (! orvextest::virtualDisplay->isRunning())
        GTEST_SKIP() << orvextest::virtualDisplay->getError();

    EscapeCounter window;
    ASSERT_TRUE (orvextest::showFocused (window)) << "the window never had the keyboard focus";
    orvextest::runLoopFor (200);

    std::unique_ptr<QueuedEventReader> readers[2];

    struct Phase { const char* what; int readersAlive; bool handedOnAtOnce; };
    const Phase phases[] = {
        { "before any reader", 0, false },
        { "with one reader", 1, true },
        { "with two readers", 2, true },
        { "after one of two readers has gone", 1, true },
        { "after the last reader has gone", 0, false },
    };

    for (const auto& phase : phases)
    {
        SCOPED_TRACE (phase.what);

        for (int i = 0; i < 2; ++i)
        {
            if (i < phase.readersAlive && readers[i] == nullptr)
                readers[i] = std::make_unique<QueuedEventReader>();
            else if (i >= phase.readersAlive)
                readers[i].reset();
        }

        const int before = window.escapes;
        orvextest::virtualDisplay->pressKey (XK_Escape);

        // A request that waits for its answer: asking where the focus is.
        ASSERT_NE (window.getPeer(), nullptr);
        window.getPeer()->isFocused();

        const bool arrived = orvextest::runLoopUntil ([&] { return window.escapes > before; }, 300);
        EXPECT_EQ (arrived, phase.handedOnAtOnce);

        // The next event, a pointer move, brings along whatever waited.
        if (! arrived)
        {
            orvextest::movePointerOnto (window);
            EXPECT_TRUE (orvextest::runLoopUntil ([&] { return window.escapes > before; }, 1000))
                << "the key never arrived: the set-up does not show the key waiting in the queue";
        }

        // The key's release, and the reads it posted, are done with before the next phase.
        orvextest::runLoopFor (100);
    }
}
