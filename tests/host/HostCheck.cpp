#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
    juce::String pluginPath;

    /** Loads the bundle as a host does: scan it, then instantiate the one type it holds. */
    struct HostedPlugin : public ::testing::Test
    {
        void SetUp() override
        {
            formats.addDefaultFormats();
            juce::VST3PluginFormat vst3;
            vst3.findAllTypesForFile (types, pluginPath);
            ASSERT_EQ (types.size(), 1) << "no plug-in found in " << pluginPath;

            juce::String error;
            instance = formats.createPluginInstance (*types[0], 48000.0, 512, error);
            ASSERT_NE (instance, nullptr) << error;
        }

        juce::AudioProcessorParameter* parameterNamed (const juce::String& name)
        {
            for (auto* p : instance->getParameters())
                if (p->getName (100) == name)
                    return p;
            return nullptr;
        }

        /** Runs blocks of a sine through the plug-in and checks every output sample is finite. */
        void processBlocks (int channels, int blocks)
        {
            instance->prepareToPlay (48000.0, 512);
            juce::AudioBuffer<float> buffer (channels, 512);
            juce::MidiBuffer midi;
            double phase = 0.0;
            float peak = 0.0f;
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < 512; ++i, phase += 0.05)
                    for (int c = 0; c < channels; ++c)
                        buffer.setSample (c, i, 0.5f * static_cast<float> (std::sin (phase)));
                instance->processBlock (buffer, midi);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
                peak = std::max (peak, buffer.getMagnitude (0, 512));
            }
            EXPECT_GT (peak, 0.1f);
            instance->releaseResources();
        }

        juce::AudioPluginFormatManager formats;
        juce::OwnedArray<juce::PluginDescription> types;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };
}

TEST_F (HostedPlugin, Identity)
{
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "ORVEX");
    EXPECT_EQ (d.manufacturerName, "Calvendra");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_TRUE (d.category.contains ("Delay")) << d.category;
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_F (HostedPlugin, ParametersAsTheHostSeesThem)
{
    struct Expected { const char* name; bool automatable; };
    const Expected expected[] = {
        { "Level", true }, { "Dry Mix", true }, { "M/S Focus", true }, { "Repeats", true }, { "Time", true },
        { "Sync", true }, { "Filter Mode", false }, { "Division", true }, { "Pingpong", false }, { "HQ", false },
        { "Input Reference", false }, { "Tone", false },
    };

    // The VST3 wrapper adds its own bypass parameter after the plug-in's twelve.
    const auto& params = instance->getParameters();
    ASSERT_EQ (params.size(), 13);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ (params[i]->getName (100), expected[i].name);
        EXPECT_EQ (params[i]->isAutomatable(), expected[i].automatable) << expected[i].name;
    }
    EXPECT_EQ (params[12]->getName (100), "Bypass");

    struct Text { const char* name; float normalised; const char* text; };
    const Text texts[] = {
        { "Level", 0.5f, "50 %" },
        { "M/S Focus", 0.25f, "MID 50 %" },
        { "M/S Focus", 0.5f, "STEREO" },
        { "Time", 0.5f, "76.2 ms" },
        { "Time", 0.0f, "1600.0 ms" },
        { "Division", 2.0f / 19.0f, "1/4" },
        { "Tone", 1.0f, "BRIGHT" },
        { "Input Reference", 0.5f, "0 dBFS = -0.79 dBu" },
    };
    for (auto t : texts)
    {
        auto* p = parameterNamed (t.name);
        ASSERT_NE (p, nullptr) << t.name;
        EXPECT_EQ (p->getText (t.normalised, 100), t.text) << t.name;
    }

    // Defaults as the host reads them.
    EXPECT_EQ (parameterNamed ("Level")->getCurrentValueAsText(), "50 %");
    EXPECT_EQ (parameterNamed ("Time")->getCurrentValueAsText(), "76.2 ms");
    EXPECT_EQ (parameterNamed ("Tone")->getCurrentValueAsText(), "WARM");
}

TEST_F (HostedPlugin, AcceptsMonoAndStereoOnly)
{
    using Set = juce::AudioChannelSet;
    const auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
}

TEST_F (HostedPlugin, ProcessesStereoAndMonoBlocks)
{
    processBlocks (2, 40);

    using Set = juce::AudioChannelSet;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    ASSERT_TRUE (instance->setBusesLayout (mono));
    processBlocks (1, 40);
}

TEST_F (HostedPlugin, ParameterChangesReachTheAudio)
{
    // Dry only at first: the output is the input.
    parameterNamed ("Level")->setValueNotifyingHost (0.0f);
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    buffer.setSample (0, 10, 1.0f);
    instance->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 10), 1.0f);

    // Wet only, 6.2 ms delay (Time at 0.8): a sine burst comes back about 300 samples later.
    parameterNamed ("Dry Mix")->setValueNotifyingHost (0.0f);
    parameterNamed ("Level")->setValueNotifyingHost (1.0f);
    parameterNamed ("Time")->setValueNotifyingHost (0.8f);
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
    }
    buffer.clear();
    for (int i = 0; i < 120; ++i)
        buffer.setSample (0, i, 0.1f * std::sin (2.0f * 3.14159265f * 1000.0f * static_cast<float> (i) / 48000.0f));
    instance->processBlock (buffer, midi);
    const float delay = parameterNamed ("Time")->getCurrentValueAsText().getFloatValue() * 0.001f;
    const int echo = static_cast<int> (delay * 48000.0f);
    ASSERT_LT (echo + 120, 512);
    EXPECT_LT (buffer.getMagnitude (0, 0, echo - 24), 1e-3f);
    EXPECT_GT (buffer.getMagnitude (0, echo, 120), 0.05f);
}

TEST_F (HostedPlugin, StateRestoresIntoAFreshInstance)
{
    struct Change { const char* name; float normalised; };
    const Change changes[] = {
        { "Level", 0.25f }, { "Repeats", 0.6f }, { "Time", 0.8f }, { "Sync", 1.0f }, { "Division", 5.0f / 19.0f },
        { "Pingpong", 1.0f }, { "HQ", 0.0f }, { "Tone", 1.0f }, { "Input Reference", 0.75f },
    };
    for (auto c : changes)
        parameterNamed (c.name)->setValueNotifyingHost (c.normalised);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 9u);

    juce::String error;
    auto fresh = formats.createPluginInstance (*types[0], 48000.0, 512, error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    const auto& before = instance->getParameters();
    const auto& after = fresh->getParameters();
    ASSERT_EQ (after.size(), before.size());
    for (int i = 0; i < 12; ++i)
    {
        // The host keeps the value it sent; the plug-in snaps the input reference to its grid.
        EXPECT_NEAR (after[i]->getValue(), before[i]->getValue(), 1e-4f) << before[i]->getName (100);
        EXPECT_EQ (after[i]->getCurrentValueAsText(), before[i]->getCurrentValueAsText());
    }
    EXPECT_EQ (fresh->getParameters()[0]->getCurrentValueAsText(), "25 %");

    // A state that is no state of ours leaves the parameters as they are.
    const char junk[] = "junk that is not a plug-in state";
    fresh->setStateInformation (junk, sizeof junk);
    EXPECT_EQ (fresh->getParameters()[0]->getCurrentValueAsText(), "25 %");
}

// Text that is not well-formed, through the VST3 interfaces a host uses: a parameter's
// typed text (UTF-16 with a lone surrogate) and a component state whose preset name holds
// an overlong form. Both leave every value as it was.
TEST_F (HostedPlugin, HostileTextChangesNothing)
{
    auto* level = parameterNamed ("Level");
    level->setValueNotifyingHost (0.25f);

    const char16_t units[] = u"75\xdc00";
    const juce::String typed (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (units)));
    EXPECT_FLOAT_EQ (level->getValueForText (typed), 0.25f);
    EXPECT_FLOAT_EQ (level->getValueForText ("75"), 0.75f) << "well-formed text still reads";

    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS presetName=\"=~\xc1\x80" "D=~\xc1\x80" "D<~\">"
                            "<PARAM id=\"eLevel\" value=\"0.9\"/></PARAMS>";
    juce::MemoryBlock blob;
    {
        juce::MemoryOutputStream out (blob, false);
        out.write ("VC2!", 4);
        out.writeInt (static_cast<int> (xml.size() + 1));
        out.write (xml.data(), xml.size());
        out.writeByte (0);
    }

    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    instance->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));

    EXPECT_EQ (level->getCurrentValueAsText(), "25 %");
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: host_check <path to ORVEX.vst3>\n");
        return 2;
    }
    pluginPath = argv[1];
    return RUN_ALL_TESTS();
}
