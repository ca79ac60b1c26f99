#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "../HostLocale.h"
#include "PluginProcessor.h"
#include "PresetTestSupport.h"

namespace
{
    const char* const kIds[] = { "eLevel", "dryMix", "msFocus", "intensity", "repeatRate", "sync",
                                 "darkDry", "division", "pingPong", "hq", "inputRefDbu", "tone" };

    /** The text of a host state blob. */
    juce::String blobText (const juce::MemoryBlock& blob)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, static_cast<int> (blob.getSize()) - 9);
    }

    struct HostState : public ::testing::Test
    {
        presettest::ScopedTemporaryHome home;
        std::unique_ptr<ORVEXAudioProcessor> processor = std::make_unique<ORVEXAudioProcessor>();

        void set (ORVEXAudioProcessor& p, const char* id, float rawValue)
        {
            auto* param = p.parameters.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (rawValue));
        }

        static float raw (ORVEXAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

        /** A blob around the given bytes, as hosts store it. */
        static juce::MemoryBlock blobForBytes (const char* bytes, size_t size)
        {
            juce::MemoryBlock block;
            juce::MemoryOutputStream out (block, false);
            out.write ("VC2!", 4);
            out.writeInt (static_cast<int> (size));
            out.write (bytes, size);
            out.writeByte (0);
            out.flush();
            return block;
        }

        /** A blob around the given text, as hosts store it. */
        static juce::MemoryBlock blobFor (const juce::String& xmlText)
        {
            return blobForBytes (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        }

        void restore (const juce::MemoryBlock& blob)
        {
            processor->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        }

        std::map<juce::String, float> snapshot()
        {
            std::map<juce::String, float> values;
            for (auto* id : kIds)
                values[id] = raw (*processor, id);
            return values;
        }

        /** Every parameter's value as the bits of its float, so that -0 and 0 differ too. */
        std::map<juce::String, std::uint32_t> bits()
        {
            std::map<juce::String, std::uint32_t> values;
            for (auto* id : kIds)
            {
                const auto value = raw (*processor, id);
                std::memcpy (&values[id], &value, sizeof (value));
            }
            return values;
        }

        /** Saved by the host into a new instance, then saved as a preset and loaded into
            another: every float comes back with the same bits. */
        void expectSavesReopenBitIdentical()
        {
            const auto before = bits();

            juce::MemoryBlock blob;
            processor->getStateInformation (blob);
            processor = std::make_unique<ORVEXAudioProcessor>();
            restore (blob);
            EXPECT_EQ (bits(), before) << "host save";

            ASSERT_TRUE (processor->presetManager.savePreset ("Reopened").wasOk());
            processor = std::make_unique<ORVEXAudioProcessor>();
            EXPECT_TRUE (processor->presetManager.getUserPresetNames().contains ("Reopened"));
            processor->presetManager.loadPreset ("Reopened");
            EXPECT_EQ (bits(), before) << "preset save";
            EXPECT_FALSE (processor->presetManager.isModified());
        }

        /** Moves every parameter away from its default. */
        void changeEverything (ORVEXAudioProcessor& p)
        {
            const float values[] = { 0.25f, 0.4f, -0.5f, 0.6f, 0.2f, 1.0f, 1.0f, 13.0f, 1.0f, 0.0f, 3.5f, 3.0f };
            for (size_t i = 0; i < 12; ++i)
                set (p, kIds[i], values[i]);
        }
    };
}

TEST_F (HostState, BlobIsTagLengthOneLineOfXmlAndAZero)
{
    juce::MemoryBlock blob;
    blob.append ("stale bytes that must go", 24);
    processor->getStateInformation (blob);

    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    const auto size = blob.getSize();
    ASSERT_GT (size, 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    const uint32_t n = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uint32_t> (bytes[7]) << 24);
    EXPECT_EQ (n, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)), n);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS ")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.contains ("presetName=\"Default\""));
    EXPECT_TRUE (text.contains ("<PARAM id=\"inputRefDbu\" value=\"-0.7918"));
}

TEST_F (HostState, RoundTripIntoAFreshInstance)
{
    changeEverything (*processor);
    processor->presetManager.loadPreset ("BBD Filter");
    set (*processor, "eLevel", 0.125f);
    const auto saved = snapshot();

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);

    processor = std::make_unique<ORVEXAudioProcessor>();
    restore (blob);
    EXPECT_EQ (snapshot(), saved);
    EXPECT_EQ (processor->presetManager.getCurrentPresetName(), "BBD Filter");
    EXPECT_TRUE (processor->presetManager.isModified());   // eLevel moved after loading
}

TEST_F (HostState, NumbersAreWrittenWithAPointWhateverLocaleTheHostSets)
{
    orvextest::ScopedCommaLocale comma;

    if (! comma.isSet())
        GTEST_SKIP() << orvextest::ScopedCommaLocale::kWhyNot;

    ASSERT_EQ (juce::String (0.75, 2), "0,75") << "the locale is not one that writes a decimal comma";

    const float values[] = { 0.75f, 0.25f, -0.3f, 0.6f, 0.123456789f, 1.0f, 1.0f, 13.0f, 1.0f, 0.0f, 3.52f, 3.0f };
    for (size_t i = 0; i < 12; ++i)
        set (*processor, kIds[i], values[i]);

    const auto before = bits();

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);
    EXPECT_TRUE (blobText (blob).contains ("value=\"0.75\"")) << blobText (blob);

    expectSavesReopenBitIdentical();
    EXPECT_EQ (bits(), before);
    EXPECT_TRUE (home.presets().getChildFile ("Reopened.orvex").loadFileAsString().contains ("value=\"0.75\""));
}

TEST_F (HostState, EveryValueSetIsSavedAndReopenedBitIdentical)
{
    // Values as hosts and users set them: normalised automation anywhere (also at the very
    // ends, and just off them), and typed texts of any precision.
    std::mt19937 random (2026);
    std::uniform_real_distribution<float> anywhere (0.0f, 1.0f);

    const auto typedText = [&] (const char* id) -> juce::String
    {
        const auto number = juce::String (std::uniform_real_distribution<double> (-20.0, 2000.0) (random), 17);

        if (juce::String (id) == "repeatRate")  return number + " ms";
        if (juce::String (id) == "inputRefDbu") return "0 dBFS = " + juce::String (anywhere (random) * 20.0f - 10.8f, 9) + " dBu";
        if (juce::String (id) == "msFocus")     return (random() % 2 == 0 ? "MID " : "SIDE ") + juce::String (anywhere (random) * 100.0f, 7);
        return number;
    };

    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE (round);

        for (auto* parameter : processor->getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter&> (*parameter).paramID;

            switch (random() % 4)
            {
                case 0:  parameter->setValueNotifyingHost (anywhere (random)); break;
                case 1:  parameter->setValueNotifyingHost (std::ldexp (anywhere (random), -(int) (random() % 40))); break;
                case 2:  parameter->setValueNotifyingHost (1.0f - std::ldexp (anywhere (random), -(int) (random() % 24))); break;
                default: parameter->setValueNotifyingHost (parameter->getValueForText (typedText (id.toRawUTF8()))); break;
            }
        }

        expectSavesReopenBitIdentical();
    }

    // A value so close to another that the framework's tree takes the two as one: Repeats
    // taken as 1e-16, then set to 0, is saved as 0.
    restore (blobFor ("<?xml version=\"1.0\"?> <PARAMS presetName=\"Tiny\"><PARAM id=\"intensity\" value=\"1e-16\"/></PARAMS>"));
    ASSERT_EQ (raw (*processor, "intensity"), 1.0e-16f);
    set (*processor, "intensity", 0.0f);
    ASSERT_EQ (raw (*processor, "intensity"), 0.0f);
    expectSavesReopenBitIdentical();
    EXPECT_EQ (raw (*processor, "intensity"), 0.0f);

    // And the built-in defaults are the defaults, whatever was taken before.
    restore (blobFor ("<?xml version=\"1.0\"?> <PARAMS presetName=\"Tiny\"><PARAM id=\"intensity\" value=\"1e-16\"/></PARAMS>"));
    processor->presetManager.loadDefault();
    EXPECT_EQ (raw (*processor, "intensity"), 0.0f);
    EXPECT_FALSE (std::signbit (raw (*processor, "intensity")));
}

TEST_F (HostState, RejectedBlobsChangeNothing)
{
    changeEverything (*processor);
    const auto before = snapshot();
    juce::MemoryBlock good;
    processor->getStateInformation (good);

    auto otherMagic = good;
    static_cast<char*> (otherMagic.getData())[3] = '?';
    auto zeroCount = good;
    std::memset (static_cast<char*> (zeroCount.getData()) + 4, 0, 4);
    auto negativeCount = good;
    std::memset (static_cast<char*> (negativeCount.getData()) + 4, 0xFF, 4);
    juce::MemoryBlock tooShort (good.getData(), 8);

    const juce::MemoryBlock rejected[] = {
        tooShort, otherMagic, zeroCount, negativeCount,
        blobFor ("this is not xml"),
        blobFor ("<?xml version=\"1.0\"?> <STATE><PARAM id=\"eLevel\" value=\"0.9\"/></STATE>"),
        blobFor (""),
    };
    for (const auto& blob : rejected)
    {
        set (*processor, "eLevel", 0.25f);
        restore (blob);
        EXPECT_EQ (snapshot(), before);
    }
    processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (snapshot(), before);
}

TEST_F (HostState, AcceptedBlobsFillMissingAndBrokenValuesWithDefaults)
{
    changeEverything (*processor);

    // Tag in another case, no presetName, no inputRefDbu or tone, and values that are no numbers.
    restore (blobFor ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <params>"
                      "<PARAM id=\"eLevel\" value=\"0.75\"/>"
                      "<PARAM id=\"dryMix\" value=\"nan\"/>"
                      "<PARAM id=\"intensity\" value=\"inf\"/>"
                      "<PARAM id=\"repeatRate\" value=\"fast\"/>"
                      "</params>"));

    EXPECT_EQ (raw (*processor, "eLevel"), 0.75f);
    EXPECT_EQ (raw (*processor, "dryMix"), 1.0f);
    EXPECT_EQ (raw (*processor, "intensity"), 0.0f);
    EXPECT_EQ (raw (*processor, "repeatRate"), 0.5f);
    EXPECT_EQ (raw (*processor, "inputRefDbu"), -0.7918498f);
    EXPECT_EQ (raw (*processor, "tone"), 1.0f);
    EXPECT_EQ (raw (*processor, "hq"), 1.0f);
    EXPECT_EQ (processor->presetManager.getCurrentPresetName(), "Default");
    EXPECT_TRUE (processor->presetManager.isModified());   // eLevel is not the default

    // A count larger than the bytes present is cut to the bytes there.
    auto blob = blobFor ("<?xml version=\"1.0\"?> <PARAMS presetName=\" default \"><PARAM id=\"eLevel\" value=\"0.5\"/></PARAMS>");
    auto* count = static_cast<uint8_t*> (blob.getData()) + 4;
    count[0] = 0xFF; count[1] = 0xFF; count[2] = 0x00; count[3] = 0x00;
    restore (blob);
    EXPECT_EQ (raw (*processor, "eLevel"), 0.5f);
    EXPECT_EQ (processor->presetManager.getCurrentPresetName(), "Default");
    EXPECT_FALSE (processor->presetManager.isModified());
}

TEST_F (HostState, UnknownPresetNameIsKeptWithTheRestoredValuesAsReference)
{
    restore (blobFor ("<?xml version=\"1.0\"?> <PARAMS presetName=\"Gone Preset\"><PARAM id=\"eLevel\" value=\"0.3\"/></PARAMS>"));
    EXPECT_EQ (processor->presetManager.getCurrentPresetName(), "Gone Preset");
    EXPECT_FALSE (processor->presetManager.isModified());
    EXPECT_FLOAT_EQ (raw (*processor, "eLevel"), 0.3f);
}

TEST_F (HostState, TextThatIsNotUtf8IsRejected)
{
    changeEverything (*processor);
    const auto before = snapshot();

    const char* const texts[] = {
        "<PARAMS>\xff",
        // a lead byte without its continuation, inside an otherwise good state
        "<?xml version=\"1.0\"?> <PARAMS presetName=\"\xc3\"><PARAM id=\"eLevel\" value=\"0.9\"/></PARAMS>",
        // a continuation byte on its own
        "<PARAMS><PARAM id=\"eLevel\" value=\"0.9\" note=\"\x80\"/></PARAMS>",
        // a five-byte form, which UTF-8 does not have
        "<PARAMS><PARAM id=\"eLevel\" value=\"0.9\"/>\xf8\x88\x80\x80\x80</PARAMS>",
        // a character cut short by the end of the text
        "<PARAMS><PARAM id=\"eLevel\" value=\"0.9\"/></PARAMS>\xe2\x82",
    };

    for (auto* text : texts)
    {
        restore (blobForBytes (text, std::strlen (text)));
        EXPECT_EQ (snapshot(), before) << text;
    }

    // Text that is UTF-8 beyond ASCII is read as it stands.
    restore (blobFor (juce::String::fromUTF8 ("<?xml version=\"1.0\"?> <PARAMS presetName=\"\xc3\x89" "cho \xe2\x9c\x93\">"
                                              "<PARAM id=\"eLevel\" value=\"0.9\"/></PARAMS>")));
    EXPECT_EQ (raw (*processor, "eLevel"), 0.9f);
    EXPECT_EQ (processor->presetManager.getCurrentPresetName(), juce::String::fromUTF8 ("\xc3\x89" "cho \xe2\x9c\x93"));
}

// The framework's XML reader loops for good on a processing instruction inside an element
// (found by fuzzing); such a blob is rejected before it reaches the reader.
TEST_F (HostState, AProcessingInstructionInsideTheStateIsRejected)
{
    changeEverything (*processor);
    const auto before = snapshot();

    const char* const texts[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS>\n <?xml version=\"1.0\" encodi<?xml version=\"1.0\" encoding <PARAM =\"4\"?>\nid<",
        "<?xml version=\"1.0\"?><PARAMS><PARAM id=\"eLevel\" value=\"0.9\"/><?x ?></PARAMS>",
        "<PARAMS><?xml version=\"1.0\"?><PARAM id=\"eLevel\" value=\"0.9\"/></PARAMS>",
        "<?xml version=\"1.0\" <?x ?><PARAMS><PARAM id=\"eLevel\" value=\"0.9\"/></PARAMS>",
        "<?xml version=\"1.0\"<PARAMS><PARAM id=\"eLevel\" value=\"0.9\"/></PARAMS>",
    };

    for (auto* text : texts)
    {
        restore (blobForBytes (text, std::strlen (text)));
        EXPECT_EQ (snapshot(), before) << text;
    }

    // The leading declaration itself is fine.
    restore (blobFor ("  <?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"eLevel\" value=\"0.9\"/></PARAMS>"));
    EXPECT_EQ (raw (*processor, "eLevel"), 0.9f);
}

TEST_F (HostState, ARepeatedAttributeMeansItsLastValueEverywhere)
{
    struct Row { const char* id; const char* value; float raw; };
    const Row rows[] = {
        { "eLevel", "0.25", 0.25f }, { "dryMix", "0.5", 0.5f }, { "msFocus", "-0.5", -0.5f },
        { "intensity", "0.5", 0.5f }, { "repeatRate", "0.25", 0.25f }, { "sync", "1", 1.0f },
        { "darkDry", "1", 1.0f }, { "division", "13", 13.0f }, { "pingPong", "1", 1.0f },
        { "hq", "0", 0.0f }, { "inputRefDbu", "3.5", 3.5f }, { "tone", "3", 3.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const auto child = juce::String ("<PARAM id=\"") + row.id + "\" value=\"x\" value=\"" + row.value + "\"/>";

        // A hand-edited preset file, loaded from the preset menu, then kept in a host's project.
        presettest::writeText (home.presets().getChildFile ("Twice.orvex"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PARAMS>\n  " + child + "\n</PARAMS>\n");
        processor = std::make_unique<ORVEXAudioProcessor>();
        processor->presetManager.loadPreset ("Twice");
        EXPECT_FLOAT_EQ (raw (*processor, row.id), row.raw);
        EXPECT_FALSE (processor->presetManager.isModified());

        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        processor = std::make_unique<ORVEXAudioProcessor>();
        restore (blob);
        EXPECT_FLOAT_EQ (raw (*processor, row.id), row.raw);
        EXPECT_EQ (processor->presetManager.getCurrentPresetName(), "Twice");
        EXPECT_FALSE (processor->presetManager.isModified());

        // The same element in a host state of its own.
        processor = std::make_unique<ORVEXAudioProcessor>();
        restore (blobFor ("<?xml version=\"1.0\"?> <PARAMS presetName=\"Twice\">" + child + "</PARAMS>"));
        EXPECT_FLOAT_EQ (raw (*processor, row.id), row.raw);
        EXPECT_FALSE (processor->presetManager.isModified());

        processor->getStateInformation (blob);
        const auto saved = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8,
                                                                   static_cast<int> (blob.getSize()) - 9));
        ASSERT_NE (saved, nullptr);
        const auto* element = saved->getChildByAttribute ("id", row.id);
        ASSERT_NE (element, nullptr);
        EXPECT_FLOAT_EQ (static_cast<float> (element->getDoubleAttribute ("value")), row.raw);
    }
}

//==============================================================================
namespace
{
    /** A state at one of the reader's edges: what it carries besides Level. */
    struct EdgeInput
    {
        std::string rootAttributes;   // each with a leading blank
        std::string children;         // besides the child of eLevel
        std::string name;             // the host state's "presetName" (none when empty), or the preset's file name
        std::string level = "0.6";    // the text of Level's value
    };

    std::string repeated (const std::string& text, size_t times)
    {
        std::string result;
        for (size_t i = 0; i < times; ++i)
            result += text;
        return result;
    }

    std::string attributes (int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string (i) + "=\"1\"";
        return text;
    }

    /** 1 + levels elements deep, counting the root. */
    std::string nestedChildren (size_t levels)   { return repeated ("<X>", levels) + repeated ("</X>", levels); }

    std::string padding (size_t bytes)           { return "<PAD v=\"" + std::string (bytes, 'p') + "\"/>"; }

    std::string hostText (const EdgeInput& in)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS"
               + (in.name.empty() ? std::string() : " presetName=\"" + in.name + "\"") + in.rootAttributes
               + "><PARAM id=\"eLevel\" value=\"" + in.level + "\"/>" + in.children + "</PARAMS>";
    }

    std::string presetText (const EdgeInput& in)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMS" + in.rootAttributes
               + ">\r\n  <PARAM id=\"eLevel\" value=\"" + in.level + "\"/>" + in.children + "\r\n</PARAMS>\r\n";
    }

    juce::String text (const std::string& utf8)   { return juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size())); }

    /** Writes a file in place: the framework's own writers go through a temporary file
        whose longer name a file name at the length limit leaves no room for. */
    void writeInPlace (const juce::File& file, const std::string& bytes)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        out.write (bytes.data(), bytes.size());
    }

    /** Removes the text between the elements under xml, which a state does not hold. */
    void dropText (juce::XmlElement& xml)
    {
        for (auto* child = xml.getFirstChildElement(); child != nullptr;)
        {
            auto* next = child->getNextElement();

            if (child->isTextElement())
                xml.removeChildElement (child, true);
            else
                dropText (*child);

            child = next;
        }
    }

    /** The root as a save must carry it along: without "presetName" and the children of the
        plug-in's own parameters, which a save writes anew; and, for what was taken, without
        the text between elements, which a save drops. */
    std::unique_ptr<juce::XmlElement> carriedPart (const juce::String& xmlText, bool withoutText = false)
    {
        auto xml = juce::parseXML (xmlText);

        if (xml == nullptr)
            return nullptr;

        xml->removeAttribute ("presetName");

        for (auto* id : kIds)
            while (auto* child = xml->getChildByAttribute ("id", id))
                xml->removeChildElement (child, true);

        if (withoutText)
            dropText (*xml);

        return xml;
    }


    /** The largest n in [low, high] for which accepts holds, given that it holds for low
        and not for high. */
    size_t largestAccepted (size_t low, size_t high, const std::function<bool (size_t)>& accepts)
    {
        EXPECT_TRUE (accepts (low));
        EXPECT_FALSE (accepts (high));

        while (high - low > 1)
        {
            const auto middle = low + (high - low) / 2;
            (accepts (middle) ? low : high) = middle;
        }
        return low;
    }
}

TEST_F (HostState, AcceptedEdgeInputsAreSavedAndReadBackTheSame)
{
    const auto presetFile = [this] (const std::string& name) { return home.presets().getChildFile (text (name) + ".orvex"); };

    const auto hostAccepts = [this] (const EdgeInput& in)
    {
        processor = std::make_unique<ORVEXAudioProcessor>();
        restore (blobFor (text (hostText (in))));
        return std::abs (raw (*processor, "eLevel") - 0.6f) < 1.0e-6f;
    };

    const auto presetAccepts = [&] (const EdgeInput& in)
    {
        writeInPlace (presetFile (in.name), presetText (in));
        processor = std::make_unique<ORVEXAudioProcessor>();
        const bool listed = processor->presetManager.getUserPresetNames().contains (text (in.name));
        processor->presetManager.loadPreset (text (in.name));
        const bool loaded = std::abs (raw (*processor, "eLevel") - 0.6f) < 1.0e-6f;
        EXPECT_EQ (listed, loaded) << "listed and loaded by one rule: " << in.name.size();
        presetFile (in.name).deleteFile();
        return loaded;
    };

    // The edges that depend on sizes are found by trying, not from the reader's constants.
    const auto hostName = [] (size_t n) { return EdgeInput { {}, {}, std::string (n, 'n') }; };
    const auto hostPadded = [] (size_t n) { return EdgeInput { {}, padding (n), "Edge" }; };
    const auto presetPadded = [] (size_t n) { return EdgeInput { {}, padding (n), "Edge" }; };

    const auto longestHostName = largestAccepted (1, 70000, [&] (size_t n) { return hostAccepts (hostName (n)); });
    const auto widestHostPadding = largestAccepted (1, 70000, [&] (size_t n) { return hostAccepts (hostPadded (n)); });
    const auto widestPresetPadding = largestAccepted (1, 70000, [&] (size_t n) { return presetAccepts (presetPadded (n)); });

    // Room kept for what a user may still change (every value written in full, the longest
    // preset name) takes little from the 64 KB the reader reads.
    EXPECT_GT (hostText (hostName (longestHostName)).size(), 63u * 1024u);
    EXPECT_GT (hostText (hostPadded (widestHostPadding)).size(), 62u * 1024u);
    EXPECT_GT (presetText (presetPadded (widestPresetPadding)).size(), 62u * 1024u);

    const auto accented = repeated ("\xc3\xa9", 124) + "a";   // a file name of 255 bytes with ".orvex"
    const std::string carried = "<PARAM id=\"future\" value=\"7\" unit=\"ms\"/><LFO rate=\"2\"><STEP v=\"1\"/></LFO>";
    const std::string base64Carried = "<X base64:v=\"-1.\" base64:w=\"100000000.\"/><PARAM id=\"dryMix\" base64:value=\"2147483647.\"/>";

    // Values written longer than the framework writes a number, or with more digits than its
    // own number reader keeps: each is taken as the number it means, and saved as that number.
    const auto zeros = [] (size_t n) { return std::string (n, '0'); };
    const std::string longDryMix = "<PARAM id=\"dryMix\" value=\"" + zeros (65300) + ".5\"/>";
    const std::string dryMixOf10002 = "<PARAM id=\"dryMix\" value=\"" + zeros (10000) + ".5\"/>";
    const std::string escapedLater = " note=\"" + std::string (15000, '>') + "\"";   // saved as "&gt;"
    const EdgeInput levelPast18Digits { {}, {}, "Edge", "0." + zeros (30) + "75e30" };
    const EdgeInput levelPastTheDoubleRange { {}, {}, "Edge", "0." + zeros (320) + "75e320" };

    // 17 digits beside a float's rounding midpoint: a double written with 16 digits would
    // land on the other side of it.
    const EdgeInput nearMidpoints { {}, "<PARAM id=\"intensity\" value=\"0.11133899167180063\"/>", "Edge", "0.47810830175876623" };

    // Text and CDATA between elements mean nothing to a state: dropped, not kept as children.
    const std::string textBetween = "some text<X>inside X</X><![CDATA[<PAD v=\"1\"/> & more]]> and after";

    struct Row
    {
        const char* what;
        bool presetFile;
        EdgeInput accepted, refused;   // at the edge, and one step beyond it
        float level = 0.6f, dryMix = 1.0f, repeats = 0.0f;   // as the accepted input is taken
    };

    const Row rows[] = {
        // A save adds "presetName": 63 more attributes are the most a save can still write.
        { "64 root attributes", false, { attributes (63), {}, "Edge" }, { attributes (64), {}, {} } },
        { "64 root attributes", true, { attributes (63), {}, "Edge" }, { attributes (64), {}, "Edge" } },
        { "deepest nesting", false, { {}, nestedChildren (31), "Edge" }, { {}, nestedChildren (32), "Edge" } },
        { "deepest nesting", true, { {}, nestedChildren (31), "Edge" }, { {}, nestedChildren (32), "Edge" } },
        { "longest name", false, hostName (longestHostName), hostName (longestHostName + 1) },
        { "longest name", true, { {}, {}, std::string (128, 'n') }, { {}, {}, std::string (129, 'n') } },
        { "longest name in bytes", true, { {}, {}, accented }, { {}, {}, accented + "\xc3\xa9" } },
        { "size limit", false, hostPadded (widestHostPadding), hostPadded (widestHostPadding + 1) },
        { "size limit", true, presetPadded (widestPresetPadding), presetPadded (widestPresetPadding + 1) },
        { "unknown children", false, { " mode=\"x\"", carried, "Edge" }, {} },
        { "unknown children", true, { " mode=\"x\"", carried, "Edge" }, {} },
        // The framework would decode these as binary data, sized by the count before the ".",
        // and write back only what it decoded.
        { "attributes named base64:", false, { " base64:note=\"0.hello world\"", base64Carried, "Edge" }, {} },
        { "attributes named base64:", true, { " base64:note=\"0.hello world\"", base64Carried, "Edge" }, {} },
        { "a value of 65,302 characters", false, { {}, longDryMix, "Edge" }, {}, 0.6f, 0.5f },
        { "a value of 65,302 characters", true, { {}, longDryMix, "Edge" }, {}, 0.6f, 0.5f },
        { "a long value beside text written longer", false, { escapedLater, dryMixOf10002, "Edge" }, {}, 0.6f, 0.5f },
        { "a long value beside text written longer", true, { escapedLater, dryMixOf10002, "Edge" }, {}, 0.6f, 0.5f },
        { "a value past 18 digits", false, levelPast18Digits, {}, 0.75f },
        { "a value past 18 digits", true, levelPast18Digits, {}, 0.75f },
        { "a value past the double range before its exponent", false, levelPastTheDoubleRange, {}, 0.75f },
        { "a value past the double range before its exponent", true, levelPastTheDoubleRange, {}, 0.75f },
        { "text between elements", false, { {}, textBetween, "Edge" }, {} },
        { "text between elements", true, { {}, textBetween, "Edge" }, {} },
        { "values of 17 digits beside a float's midpoint", false, nearMidpoints, {}, 0.47810830175876623f, 1.0f, 0.11133899167180063f },
        { "values of 17 digits beside a float's midpoint", true, nearMidpoints, {}, 0.47810830175876623f, 1.0f, 0.11133899167180063f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.what) + (row.presetFile ? " (preset file)" : " (host state)"));
        const auto name = text (row.accepted.name);
        const auto input = row.presetFile ? presetText (row.accepted) : hostText (row.accepted);

        if (! row.refused.name.empty() || ! row.refused.rootAttributes.empty() || ! row.refused.children.empty())
        {
            EXPECT_FALSE (row.presetFile ? presetAccepts (row.refused) : hostAccepts (row.refused));
        }

        processor = std::make_unique<ORVEXAudioProcessor>();

        if (row.presetFile)
        {
            writeInPlace (presetFile (row.accepted.name), input);
            processor->presetManager.rescan();
            EXPECT_TRUE (processor->presetManager.getUserPresetNames().contains (name));
            processor->presetManager.loadPreset (name);
        }
        else
        {
            restore (blobFor (text (input)));
        }

        // Each number rounded once to a float.
        ASSERT_EQ (raw (*processor, "eLevel"), row.level);
        ASSERT_EQ (raw (*processor, "dryMix"), row.dryMix);
        ASSERT_EQ (raw (*processor, "intensity"), row.repeats);
        ASSERT_EQ (processor->presetManager.getCurrentPresetName(), name);
        EXPECT_FALSE (processor->presetManager.isModified());
        const auto expectedCarried = carriedPart (text (input), true);
        ASSERT_NE (expectedCarried, nullptr);

        // Saved by the host and reopened; then saved as a preset and loaded.
        const auto reopen = [&] (const juce::String& expectedName)
        {
            const auto values = bits();
            juce::MemoryBlock blob;
            processor->getStateInformation (blob);
            const auto carriedInSave = carriedPart (blobText (blob));
            ASSERT_NE (carriedInSave, nullptr);
            EXPECT_TRUE (carriedInSave->isEquivalentTo (expectedCarried.get(), true));

            processor = std::make_unique<ORVEXAudioProcessor>();
            restore (blob);
            EXPECT_EQ (bits(), values);
            EXPECT_EQ (processor->presetManager.getCurrentPresetName(), expectedName);
            EXPECT_FALSE (processor->presetManager.isModified());
        };

        reopen (name);

        const auto values = bits();
        ASSERT_TRUE (processor->presetManager.savePreset ("Saved").wasOk());
        const auto savedFile = presetFile ("Saved");
        const auto carriedInFile = carriedPart (savedFile.loadFileAsString());
        ASSERT_NE (carriedInFile, nullptr);
        EXPECT_TRUE (carriedInFile->isEquivalentTo (expectedCarried.get(), true));

        processor = std::make_unique<ORVEXAudioProcessor>();
        EXPECT_TRUE (processor->presetManager.getUserPresetNames().contains ("Saved"));
        processor->presetManager.loadPreset ("Saved");
        EXPECT_EQ (bits(), values);
        EXPECT_EQ (processor->presetManager.getCurrentPresetName(), "Saved");

        // What the user may still do does not take the project beyond what reopens: every
        // value moved to one written in full, the preset saved under the name that is written
        // longest (124 characters of two bytes, each written as a reference of seven).
        for (auto* parameter : processor->getParameters())
            parameter->setValueNotifyingHost (0.3183099f);

        const auto longName = juce::String::repeatedString (juce::String::charToString (0x7ff), 124);
        ASSERT_TRUE (processor->presetManager.savePreset (longName).wasOk());
        reopen (longName);

        presetFile (row.accepted.name).deleteFile();
        savedFile.deleteFile();
        processor->presetManager.getPresetFile (longName).deleteFile();
    }
}
