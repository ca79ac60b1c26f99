#include <cstdio>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "DisplayTestSupport.h"

namespace orvextest
{
    VirtualDisplay* virtualDisplay = nullptr;
}

// The server is started first, so that the framework connects to it and to nothing else.
int main (int argc, char** argv)
{
    orvextest::VirtualDisplay display;
    orvextest::virtualDisplay = &display;

    if (! display.isRunning())
        std::printf ("No X server of the tests' own: %s. The tests that need one are skipped.\n", display.whyNot().c_str());

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    return result;
}
