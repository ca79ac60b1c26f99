#include <cstdio>
#include <cstdlib>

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
    VirtualDisplay display;
    orvextest::virtualDisplay = &display;

    if (display.isRunning())
        ::setenv ("DISPLAY", display.getName().c_str(), 1);
    else
        std::printf ("No X server of the tests' own: %s. The tests that need one are skipped.\n", display.getError().c_str());

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    // The framework leaves X errors to the program: none may happen.
    if (VirtualDisplay::getNumErrors() != 0)
    {
        std::printf ("%d X errors, the last: %s\n", VirtualDisplay::getNumErrors(), VirtualDisplay::getLastError().c_str());
        result = 1;
    }

    return result;
}
