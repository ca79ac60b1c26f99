#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../HostLocale.h"
#include "../NoDisplay.h"

namespace
{
    juce::String pluginPath;

    /** A component state in the plug-in's own envelope: "VC2!", the text's byte count, the text
        and a zero byte. */
    juce::MemoryBlock stateBlob (const std::string& xml)
    {
        juce::MemoryBlock blob;
        {
            juce::MemoryOutputStream out (blob, false);
            out.write ("VC2!", 4);
            out.writeInt (static_cast<int> (xml.size()));
            out.write (xml.data(), xml.size());
            out.writeByte (0);
        }
        return blob;
    }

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

        /** The bytes the plug-in's IComponent::getState writes, as a host stores them in a project. */
        static juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
        {
            juce::MemoryBlock hostState, blob;
            plugin.getStateInformation (hostState);
            if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
                if (auto* component = xml->getChildByName ("IComponent"))
                    blob.fromBase64Encoding (component->getAllSubText());
            return blob;
        }

        /** Hands the bytes to the plug-in's IComponent::setState, as a host restoring a project does
            (JUCE's hosting takes the component's bytes from its own XML envelope). */
        static void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& blob)
        {
            juce::XmlElement state ("VST3PluginState");
            state.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
            juce::MemoryBlock hostState;
            juce::AudioProcessor::copyXmlToBinary (state, hostState);
            plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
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
    setComponentState (*instance, stateBlob (xml));

    EXPECT_EQ (level->getCurrentValueAsText(), "25 %");
}

// The VST3 wrapper closes every component state it writes with a trailer: a zero 64-bit word,
// its private data (the host's Bypass value), the data's 64-bit length and "JUCEPrivateData".
// The length comes from the host's bytes. One that does not fit inside the state (the trailer
// takes 31 bytes besides the data) refuses the whole state, and so does private data far larger
// than the wrapper's own; one that fits restores the plug-in's state in front of the trailer and
// the Bypass value in it, as the wrapper has always done.
TEST_F (HostedPlugin, PrivateDataTrailerIsReadOnlyWhenItFits)
{
    // 74 bytes that set Level to 90 %.
    const auto ourState = stateBlob (R"(<PARAMS presetName="AB"><PARAM id="eLevel" value="0.9"/></PARAMS>)");
    ASSERT_EQ (ourState.getSize(), 74u);

    juce::MemoryBlock bypassOff;
    {
        juce::MemoryOutputStream out (bypassOff, false);
        juce::ValueTree privateData ("JUCEPrivateData");
        privateData.setProperty ("Bypass", false, nullptr);
        privateData.writeToStream (out);
    }
    const auto privateBytes = static_cast<juce::uint64> (bypassOff.getSize());

    // A megabyte of trees nested one in the next: the framework's tree reader recurses per level.
    juce::MemoryBlock nested;
    {
        juce::MemoryOutputStream out (nested, false);
        for (int level = 0; level < 200000; ++level)
        {
            out.writeString ("a");
            out.writeCompressedInt (0);                 // properties
            out.writeCompressedInt (level < 199999);    // children
        }
    }

    // A few bytes that claim two billion properties: the framework's tree reader counts
    // through all of them, then finds no Bypass and switches it off.
    juce::MemoryBlock hugeCount;
    {
        juce::MemoryOutputStream out (hugeCount, false);
        out.writeString ("JUCEPrivateData");
        out.writeCompressedInt (0x7fffffff);
    }

    struct Case
    {
        const char* what;
        juce::MemoryBlock stateInFront, privateData;
        juce::uint64 length;
        bool restores;          // otherwise refused: every value stays as it was
        const char* level;
        bool bypassed;
        bool zeroWord = true;   // the wrapper writes one in front of its private data
    };
    const Case cases[] = {
        { "2^32 + 8",                         ourState, {}, 0x100000008ull,         false, "25 %", true },
        { "2^64 - 40",                        ourState, {}, ~juce::uint64 {} - 39,  false, "25 %", true },
        { "98 after a 74-byte state",         ourState, {}, 98,                     false, "25 %", true },
        { "one byte more than the blob holds", {}, bypassOff, privateBytes + 1,     false, "25 %", true },
        { "a megabyte of nested trees",       ourState, nested, nested.getSize(),    false, "25 %", true },
        { "fits only without the zero word",  {}, bypassOff, privateBytes,          false, "25 %", true, false },
        { "0",                                ourState, {}, 0,                      true,  "90 %", true },
        { "a block the wrapper never writes", ourState, hugeCount, hugeCount.getSize(), true, "90 %", true },
        { "all that the blob holds",          {}, bypassOff, privateBytes,          true,  "25 %", false },
        { "as the wrapper writes it",         ourState, bypassOff, privateBytes,    true,  "90 %", false },
    };

    auto* level = parameterNamed ("Level");
    auto* bypass = parameterNamed ("Bypass");
    ASSERT_NE (bypass, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        level->setValueNotifyingHost (0.25f);
        parameterNamed ("Time")->setValueNotifyingHost (0.8f);
        parameterNamed ("Tone")->setValueNotifyingHost (1.0f);
        bypass->setValueNotifyingHost (1.0f);
        std::vector<float> before;
        for (auto* p : instance->getParameters())
            before.push_back (p->getValue());

        juce::MemoryBlock blob (c.stateInFront);
        {
            juce::MemoryOutputStream out (blob, true);
            if (c.zeroWord)
                out.writeInt64 (0);
            out.write (c.privateData.getData(), c.privateData.getSize());
            out.writeInt64 (static_cast<juce::int64> (c.length));
            out.write ("JUCEPrivateData", 15);
        }
        setComponentState (*instance, blob);

        EXPECT_EQ (level->getCurrentValueAsText(), c.level);
        EXPECT_EQ (bypass->getValue() >= 0.5f, c.bypassed);
        if (! c.restores)
            for (int i = 0; i < instance->getParameters().size(); ++i)
                EXPECT_EQ (instance->getParameters()[i]->getValue(), before[(size_t) i]) << instance->getParameters()[i]->getName (100);
    }
}

// The framework's own conversion of XML to a tree decodes an attribute whose name starts with
// "base64:" as binary data, sized by the count in front of its first "." before a byte is
// decoded: a 33-byte state asked for the largest size there is and ended the host, a count of
// 10^8 took most of a gigabyte and seconds. Such an attribute is text like any other: the state
// restores at once, in little memory, and the next save writes the attribute as it came.
TEST_F (HostedPlugin, AttributesNamedBase64AreTextAndCostNothing)
{
    struct Case
    {
        const char* what;
        std::string xml;
        const char* level;      // after the restore; the state set aside nothing else
        std::string carried;    // as the next save must write it
    };
    const Case cases[] = {
        { "33 bytes: a count of -1", R"(<PARAMS base64:x="-1."/>)", "50 %", R"(base64:x="-1.")" },
        { "a count of 10^8", R"(<PARAMS presetName="A" base64:x="100000000."><PARAM id="eLevel" value="0.9"/></PARAMS>)",
          "90 %", R"(base64:x="100000000.")" },
        { "a count of 2^31 - 1 on a child", R"(<PARAMS presetName="B"><PARAM id="eLevel" value="0.9" base64:x="2147483647."/></PARAMS>)",
          "90 %", R"(base64:x="2147483647.")" },
        { "a parameter's value as base64", R"(<PARAMS><PARAM id="eLevel" base64:value="-1."/></PARAMS>)",
          "50 %", R"(base64:value="-1.")" },
        { "text after the count", R"(<PARAMS presetName="N" base64:note="0.hello world"><PARAM id="eLevel" value="0.9"/></PARAMS>)",
          "90 %", R"(base64:note="0.hello world")" },
    };
    ASSERT_EQ (stateBlob (cases[0].xml).getSize(), 33u);

    const auto usage = []
    {
        rusage u {};
        ::getrusage (RUSAGE_SELF, &u);
        return u;
    };
    const auto cpuSeconds = [] (const rusage& u)
    {
        return static_cast<double> (u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1.0e-6 * static_cast<double> (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };

    auto* level = parameterNamed ("Level");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        level->setValueNotifyingHost (0.25f);

        const auto before = usage();
        setComponentState (*instance, stateBlob (c.xml));
        const auto after = usage();

        // The plug-in's own memory and time, with a wide margin: the fault took hundreds of
        // megabytes and seconds, or ended the process.
        EXPECT_LT (after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "peak memory grew, in KiB";
        EXPECT_LT (cpuSeconds (after) - cpuSeconds (before), 0.5) << "seconds of processor time";
        EXPECT_EQ (level->getCurrentValueAsText(), c.level);

        const auto saved = componentState (*instance);
        const std::string savedText (static_cast<const char*> (saved.getData()), saved.getSize());
        EXPECT_NE (savedText.find (c.carried), std::string::npos) << savedText;
    }
}

// A value is taken as the number its text means, every digit counted, and the next save writes
// that number, not the text: a Dry Mix of 65,300 zeros and ".5" once came back from the next
// save too large to restore, and a Level with 30 zeros before "75e30" read as 0 (the framework's
// own reader keeps 18 digits). Typed switch texts with a sign read as their number.
TEST_F (HostedPlugin, ValuesAreTakenAsTheNumberTheyMean)
{
    const auto zeros = [] (size_t n) { return std::string (n, '0'); };
    const auto state = [] (const std::string& id, const std::string& value)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS presetName=\"Long\"><PARAM id=\"" + id
               + "\" value=\"" + value + "\"/></PARAMS>";
    };

    struct Case { const char* parameter; std::string xml; const char* text; };
    const Case cases[] = {
        { "Dry Mix", state ("dryMix", zeros (65300) + ".5"), "50 %" },
        { "Level", state ("eLevel", "0." + zeros (30) + "75e30"), "75 %" },
        { "Level", state ("eLevel", "0." + zeros (320) + "75e320"), "75 %" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml.substr (c.xml.size() - 40));
        setComponentState (*instance, stateBlob (c.xml));
        EXPECT_EQ (parameterNamed (c.parameter)->getCurrentValueAsText(), c.text);

        const auto saved = componentState (*instance);
        EXPECT_LT (saved.getSize(), 4096u);

        juce::String error;
        auto reopened = formats.createPluginInstance (*types[0], 48000.0, 512, error);
        ASSERT_NE (reopened, nullptr) << error;
        setComponentState (*reopened, saved);

        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (reopened->getParameters()[i]->getCurrentValueAsText(), instance->getParameters()[i]->getCurrentValueAsText());
    }

    for (auto* name : { "Sync", "Pingpong", "HQ" })
        for (auto* text : { "+1", " +1", "+7", "+4294967296" })
            EXPECT_EQ (parameterNamed (name)->getValueForText (text), 1.0f) << name << " '" << text << "'";
}

// A host (or a toolkit it starts) that sets the user's locale for the whole process, one that
// writes a decimal comma: what the plug-in saves and shows is written with a point all the same.
TEST_F (HostedPlugin, NumbersAreTheSameWhateverLocaleTheHostSets)
{
    orvextest::ScopedCommaLocale comma;

    if (! comma.isSet())
        GTEST_SKIP() << orvextest::ScopedCommaLocale::kWhyNot;

    ASSERT_EQ (juce::String (0.75, 2), "0,75") << "the locale is not one that writes a decimal comma";

    struct Change { const char* name; float normalised; };
    const Change changes[] = {
        { "Level", 0.75f }, { "Dry Mix", 0.25f }, { "M/S Focus", 0.35f }, { "Repeats", 0.6f }, { "Time", 0.123456f },
        { "Pingpong", 1.0f }, { "HQ", 0.0f }, { "Tone", 1.0f },
    };
    for (auto c : changes)
        parameterNamed (c.name)->setValueNotifyingHost (c.normalised);

    // On the input reference's grid, so that the value the host keeps is the one the plug-in holds.
    auto* inputReference = parameterNamed ("Input Reference");
    inputReference->setValueNotifyingHost (inputReference->getValueForText ("0 dBFS = 3.52 dBu"));
    ASSERT_EQ (inputReference->getCurrentValueAsText(), juce::String ("0 dBFS = 3.52 dBu"));

    juce::MemoryBlock state;
    instance->getStateInformation (state);

    juce::String error;
    auto reopened = formats.createPluginInstance (*types[0], 48000.0, 512, error);
    ASSERT_NE (reopened, nullptr) << error;
    reopened->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    for (int i = 0; i < 12; ++i)
    {
        const auto* before = instance->getParameters()[i];
        const auto* after = reopened->getParameters()[i];
        EXPECT_EQ (after->getValue(), before->getValue()) << before->getName (100);
        EXPECT_EQ (after->getCurrentValueAsText(), before->getCurrentValueAsText()) << before->getName (100);
    }

    // The texts at the ends, as without the locale; and each text shown, typed back, gives
    // the value it shows.
    struct Text { const char* name; float normalised; const char* text; };
    const Text ends[] = {
        { "Time", 0.0f, "1600.0 ms" }, { "Time", 1.0f, "1.0 ms" },
        { "Input Reference", 0.0f, "0 dBFS = -10.79 dBu" }, { "Input Reference", 1.0f, "0 dBFS = 9.21 dBu" },
    };
    for (auto t : ends)
        EXPECT_EQ (parameterNamed (t.name)->getText (t.normalised, 100), juce::String (t.text)) << t.name;

    for (auto* name : { "Level", "M/S Focus", "Time", "Input Reference" })
    {
        auto* p = parameterNamed (name);

        for (const auto normalised : { 0.0f, 0.0625f, 0.3f, 0.5f, 0.77f, 1.0f })
        {
            const auto shown = p->getText (normalised, 100);
            EXPECT_EQ (p->getText (p->getValueForText (shown), 100), shown) << name;
        }
    }
}

// A host that sets a Turkish locale for the whole process, under which the C library raises
// 'i' to U+0130 and lowers 'I' to U+0131: typed texts mean what they mean in the C locale.
TEST_F (HostedPlugin, TypedTextsAreTheSameWhateverLettersTheHostsLocaleFolds)
{
    const bool turkish = orvextest::ScopedTurkishLocale::checkEachWay ([&]
    {

        auto* focus = parameterNamed ("M/S Focus");
        ASSERT_NE (focus, nullptr);

        for (const auto normalised : { 0.0f, 0.125f, 0.375f, 0.5f, 0.75f, 1.0f })
        {
            const auto shown = focus->getText (normalised, 100);
            EXPECT_EQ (focus->getText (focus->getValueForText (shown), 100), shown);
        }

        struct Typed { const char* name; const char* text; const char* shown; };
        const Typed typed[] = {
            { "M/S Focus", "mid 50", "MID 50 %" }, { "M/S Focus", "MID 25 %", "MID 25 %" },
            { "M/S Focus", "stereo", "STEREO" },   { "Sync", "ON", "On" }, { "HQ", "oFF", "Off" },
        };

        for (auto t : typed)
        {
            auto* p = parameterNamed (t.name);
            p->setValueNotifyingHost (p->getValueForText (t.text));
            EXPECT_EQ (p->getCurrentValueAsText(), juce::String (t.shown)) << t.name << " '" << t.text << "'";
        }
    });

    if (! turkish)
        GTEST_SKIP() << orvextest::ScopedTurkishLocale::kWhyNot;
}

// A host's Bypass is not a parameter of the plug-in: it lives in the wrapper's trailer of the
// component state, and comes back with it, switched on or off.
TEST_F (HostedPlugin, BypassComesBackWithTheComponentState)
{
    for (const bool bypassed : { true, false })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "not bypassed");
        parameterNamed ("Bypass")->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        parameterNamed ("Level")->setValueNotifyingHost (0.25f);
        const auto blob = componentState (*instance);

        // The state ends with a trailer whose length fits inside it.
        ASSERT_GT (blob.getSize(), 31u);
        const auto* end = static_cast<const char*> (blob.getData()) + blob.getSize();
        EXPECT_EQ (std::memcmp (end - 15, "JUCEPrivateData", 15), 0);
        const auto length = static_cast<juce::uint64> (juce::ByteOrder::littleEndianInt64 (end - 23));
        EXPECT_GT (length, 0u);
        EXPECT_LE (length + 31, static_cast<juce::uint64> (blob.getSize()));

        juce::String error;
        auto fresh = formats.createPluginInstance (*types[0], 48000.0, 512, error);
        ASSERT_NE (fresh, nullptr) << error;
        fresh->getParameters()[12]->setValueNotifyingHost (bypassed ? 0.0f : 1.0f);
        setComponentState (*fresh, blob);

        EXPECT_EQ (fresh->getParameters()[12]->getValue(), bypassed ? 1.0f : 0.0f);
        EXPECT_EQ (fresh->getParameters()[0]->getCurrentValueAsText(), "25 %");
    }
}

int main (int argc, char** argv)
{
    // The plug-in keeps its presets under the documents folder: a temporary home keeps the
    // user's own out of what the checks see.
    char home[] = "/tmp/orvex_host_check_XXXXXX";
    if (::mkdtemp (home) == nullptr)
        return 2;
    ::setenv ("HOME", home, 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    // The host opens no window, and the plug-in it loads into this process finds no display either.
    orvextest::runWithoutDisplay();
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: host_check <path to ORVEX.vst3>\n");
        return 2;
    }
    pluginPath = argv[1];
    const int result = RUN_ALL_TESTS();
    juce::File (home).deleteRecursively();
    return result;
}
