#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE needs its message manager and shutdown helpers alive for the whole run.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
