#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "../NoDisplay.h"

#if JUCE_LINUX
 #include <fontconfig/fontconfig.h>
#endif

// JUCE needs its message manager and shutdown helpers alive for the whole run.
int main (int argc, char** argv)
{
    orvextest::runWithoutDisplay();
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

   #if JUCE_LINUX
    // The editor asks fontconfig for system faces. fontconfig keeps its configuration until
    // FcFini, in a way that LeakSanitizer reports as a leak at exit; a plug-in must never call
    // FcFini (the host shares the library), a test program that is ending may.
    FcFini();
   #endif

    return result;
}
