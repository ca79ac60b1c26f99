#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "SafeXmlReader.h"
#include "PresetTestSupport.h"

namespace juce
{
    // The message loop's single step, defined by juce_events for every platform.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    /** Watches the live parameter state for root properties written off the message thread.

        The parameter tree's timer writes values into the live state on the message thread,
        and a host's state save does the same under the tree's own lock; any other write from
        a host thread races with them and corrupts the tree's listener list. Such a write is
        seen here as a change of a root property outside the message thread.
    */
    struct RootWriteProbe final : public juce::ValueTree::Listener
    {
        explicit RootWriteProbe (juce::ValueTree& liveState) : state (liveState)   { state.addListener (this); }
        ~RootWriteProbe() override                                                  { state.removeListener (this); }

        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override
        {
            if (tree.hasType ("PARAMS") && ! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++offThreadRootWrites;
        }

        juce::ValueTree& state;
        std::atomic<int> offThreadRootWrites { 0 };
    };

    juce::MemoryBlock blobFor (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.write ("VC2!", 4);
        out.writeInt (static_cast<int> (xmlText.getNumBytesAsUTF8()));
        out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte (0);
        out.flush();
        return block;
    }

    /** A saved state as hosts keep it: twelve finite values and one of the names in play. */
    bool isWholeState (const juce::MemoryBlock& blob, const juce::StringArray& names)
    {
        if (blob.getSize() <= 9 || std::memcmp (blob.getData(), "VC2!", 4) != 0)
            return false;

        const auto xml = SafeXmlReader::parseUtf8 (juce::addBytesToPointer (blob.getData(), 8), blob.getSize() - 8);

        if (xml == nullptr || ! names.contains (xml->getStringAttribute ("presetName")) || xml->getNumChildElements() != 12)
            return false;

        for (const auto* child : xml->getChildIterator())
            if (! std::isfinite (child->getDoubleAttribute ("value", std::numeric_limits<double>::quiet_NaN())))
                return false;

        return true;
    }
}

//==============================================================================
// A host saving and restoring state on one thread while automation arrives on a second,
// audio runs on a third and the message thread runs the parameter tree's timer.
TEST (HostThreadTests, StateCallsAutomationAndAudioRunTogether)
{
    presettest::ScopedTemporaryHome home;
    auto processor = std::make_unique<ORVEXAudioProcessor>();
    processor->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (processor->presetManager.savePreset ("Mine").wasOk());

    const juce::MemoryBlock states[] = {
        blobFor ("<?xml version=\"1.0\"?> <PARAMS><PARAM id=\"eLevel\" value=\"0.3\"/>"
                 "<PARAM id=\"intensity\" value=\"0.4\"/></PARAMS>"),
        blobFor ("<?xml version=\"1.0\"?> <PARAMS presetName=\"default\"><PARAM id=\"dryMix\" value=\"0.6\"/>"
                 "<PARAM id=\"tone\" value=\"3\"/></PARAMS>"),
        blobFor ("<?xml version=\"1.0\"?> <PARAMS presetName=\"Mine\"><PARAM id=\"repeatRate\" value=\"0.2\"/>"
                 "<PARAM id=\"sync\" value=\"1\"/><PARAM id=\"division\" value=\"5\"/></PARAMS>"),
    };
    const juce::StringArray names ("Default", "Mine", "BBD Filter");

    juce::Array<juce::AudioProcessorParameter*> automatable;
    for (auto* p : processor->getParameters())
        if (p->isAutomatable())
            automatable.add (p);
    ASSERT_EQ (automatable.size(), 7);

    RootWriteProbe probe (processor->parameters.state);
    std::atomic<bool> hostDone { false };
    std::atomic<int> brokenSaves { 0 };

    std::thread host ([&]
    {
        for (int round = 0; round < 120; ++round)
        {
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);

            if (! isWholeState (saved, names))
                ++brokenSaves;

            const auto& state = states[round % 3];
            processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

            // Some hosts drive the plug-in's presets from their own threads too.
            if (round % 8 == 3)
                processor->presetManager.loadPreset (round % 16 == 3 ? "BBD Filter" : "Mine");
            if (round % 20 == 9)
                processor->presetManager.savePreset ("Mine");
        }

        hostDone = true;
    });

    std::thread automation ([&]
    {
        juce::Random random (7);

        while (! hostDone)
        {
            for (auto* p : automatable)
                p->setValueNotifyingHost (random.nextFloat());

            std::this_thread::yield();
        }
    });

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        for (int block = 0; ! hostDone; ++block)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (0, i, 0.1f * std::sin (0.05f * static_cast<float> (block * 256 + i)));
            buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
            processor->processBlock (buffer, midi);
        }
    });

    while (! hostDone)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

    host.join();
    automation.join();
    audio.join();

    EXPECT_EQ (probe.offThreadRootWrites.load(), 0);
    EXPECT_EQ (brokenSaves.load(), 0);

    // What the host keeps at the end restores whole into a fresh instance.
    juce::MemoryBlock last;
    processor->getStateInformation (last);
    auto restored = std::make_unique<ORVEXAudioProcessor>();
    restored->setStateInformation (last.getData(), static_cast<int> (last.getSize()));

    for (auto* p : processor->getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->paramID;
        EXPECT_EQ (restored->parameters.getRawParameterValue (id)->load(),
                   processor->parameters.getRawParameterValue (id)->load()) << id;
    }

    EXPECT_EQ (restored->presetManager.getCurrentPresetName(), processor->presetManager.getCurrentPresetName());
}
