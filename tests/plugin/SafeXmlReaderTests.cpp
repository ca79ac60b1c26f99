/*
 * Feeds texts to the XML reader and checks which it takes, which it answers with null, and exactly
 * where its limits fall. Texts go in as bytes with a length, mostly through one small helper,
 * while others are built to sit on either side of a limit. The last test closes the loop with the
 * real plugin: what a processor saves, as host state and as a preset file, must be read back by
 * fresh processors with the same name and values.
 */
#include <string>

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "PresetTestSupport.h"
#include "SafeXmlReader.h"

namespace
{
    // Passes the length along with the bytes, so a zero byte inside the text reaches the reader
    // instead of cutting the text here. Null means refused; otherwise the caller owns the tree.
    std::unique_ptr<juce::XmlElement> parse (const std::string& text)
    {
        return SafeXmlReader::parseUtf8 (text.data(), text.size());
    }

    // PARAMS itself counts as the first level, so nested (3) gives two <a> elements inside it and
    // nested (32) gives 31.
    std::string nested (int depth)
    {
        std::string text = "<PARAMS>";
        for (int i = 1; i < depth; ++i)
            text += "<a>";
        for (int i = 1; i < depth; ++i)
            text += "</a>";
        return text + "</PARAMS>";
    }
}

TEST (SafeXmlReader, TakesTheShapesThePluginAndTextEditorsWrite)
{
    // Covers a byte order mark, both kinds of line ending, single and double quotes, comments on
    // either side of the element, and markup characters inside CDATA, where they are plain text.
    const char* const good[] = {
        "<PARAMS/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PARAMS>\n  <PARAM id=\"intensity\" value=\"0.5\"/>\n</PARAMS>\n",
        "\xef\xbb\xbf<?xml version=\"1.0\"?><PARAMS presetName=\"Caf\xc3\xa9 &amp; &lt;&gt;&quot;&apos; &#233;&#x1F3B8;\"/>",
        "\r\n<!-- saved by hand -->\r\n<PARAMS>\r\n<PARAM id='tone' value='2' />\r\n</PARAMS>\r\n<!-- end -->",
        "<PARAMS><![CDATA[ <not markup> & ]]><PARAM id=\"tone\" value=\"2\"></PARAM></PARAMS>",
    };

    for (auto* text : good)
        EXPECT_NE (parse (text), nullptr) << text;

    const auto xml = parse ("<PARAMS presetName=\"a&#233;&amp;\"/>");
    // Being accepted is not enough: the references must also come out decoded, so &#233; becomes
    // the two bytes C3 A9 and &amp; a bare ampersand.
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), juce::String (juce::CharPointer_UTF8 ("a\xc3\xa9&")));
}

TEST (SafeXmlReader, RefusesWhatTheFrameworksReaderCannotTakeSafely)
{
    // A single fault is enough to lose the whole text; no partial tree is returned. &nbsp; is
    // refused because it is not among XML's five predefined entities, and &#x000000041; because of
    // its nine digits, though its value is only 'A'.
    const char* const bad[] = {
        // document types and entities: the reader recurses once per reference
        "<!DOCTYPE PARAMS><PARAMS/>",
        "<?xml version=\"1.0\"?><!DOCTYPE PARAMS [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><PARAMS presetName=\"&a;\"/>",
        "<PARAMS><!ENTITY a \"x\"></PARAMS>",
        "<PARAMS presetName=\"&a;\"/>",
        "<PARAMS>&nbsp;</PARAMS>",
        // character references to what text cannot hold, or too long for the reader
        "<PARAMS presetName=\"&#0;\"/>",
        "<PARAMS presetName=\"&#xD800;\"/>",
        "<PARAMS presetName=\"&#x110000;\"/>",
        "<PARAMS presetName=\"&#x000000041;\"/>",
        "<PARAMS presetName=\"&#;\"/>",
        "<PARAMS presetName=\"&#x41\"/>",
        // processing instructions anywhere but the leading declaration: the reader can loop
        "<PARAMS><?x ?></PARAMS>",
        "<?xml version=\"1.0\" <?x ?><PARAMS/>",
        // not one well-shaped element
        "",
        "   ",
        "<PARAMS>",
        "<PARAMS/><PARAMS/>",
        "<PARAMS/>text",
        "text<PARAMS/>",
        "<PARAMS></a>",
        "<PARAMS><![CDATA[ open </PARAMS>",
        "<![CDATA[x]]><PARAMS/>",
        "<PARAMS presetName=Default/>",
        "<PARAMS presetName=\"a<b\"/>",
        "<PARAMS a=\"1\"b=\"2\"/>",
        "<PARAMS presetName=\"x/>",
    };

    for (auto* text : bad)
        EXPECT_EQ (parse (text), nullptr) << text;
}

TEST (SafeXmlReader, LimitsNestingAttributesAndSize)
{
    // The figures are written out: a test built from the reader's own constants would pass
    // whatever they were.
    EXPECT_NE (parse (nested (32)), nullptr);
    EXPECT_EQ (parse (nested (33)), nullptr);
    // This text is 8 + 100000 + 9 = 100017 bytes long, so it is past the size limit checked below
    // as well as malformed.
    EXPECT_EQ (parse ("<PARAMS>" + std::string (100000, '<') + "</PARAMS>"), nullptr);

    const auto withAttributes = [] (int count)
    {
        std::string text = "<PARAMS";
        // The number keeps the attribute names distinct, a0 to a63 for a count of 64, so that the
        // count alone decides the result.
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string (i) + "=\"1\"";
        return text + "/>";
    };
    EXPECT_NE (parse (withAttributes (64)), nullptr);
    EXPECT_EQ (parse (withAttributes (65)), nullptr);

    const auto sized = [] (size_t bytes)
    {
        const std::string head = "<PARAMS><!--", tail = "--></PARAMS>";
        // Head and tail take 12 bytes each, so 65536 bytes means 65512 of filler inside one
        // comment. The size must be at least 24, or the unsigned subtraction wraps round.
        return head + std::string (bytes - head.size() - tail.size(), 'x') + tail;
    };
    EXPECT_NE (parse (sized (65536)), nullptr);
    EXPECT_EQ (parse (sized (65537)), nullptr);
    // The file entry point has to keep the same limit. The temporary string lives until the call
    // has returned, so its data() stays valid.
    EXPECT_NE (SafeXmlReader::parseFileBytes (sized (65536).data(), 65536), nullptr);
    EXPECT_EQ (SafeXmlReader::parseFileBytes (sized (65537).data(), 65537), nullptr);

    // What follows a zero byte is not part of the text, however long.
    auto zeroEnded = std::string ("<PARAMS/>") + '\0' + std::string (65536, 'x');
    // The buffer is 9 + 1 + 65536 = 65546 bytes, over the limit, but the text before the zero is 9
    // bytes and that is what counts.
    EXPECT_NE (parse (zeroEnded), nullptr);
}

TEST (SafeXmlReader, EverythingThePluginSavesReadsBack)
{
    // Declared first so that it is destroyed last, after the three processors that use it.
    presettest::ScopedTemporaryHome home;
    ORVEXAudioProcessor source;

    // Every parameter at the top of its range, and a name that needs references and characters beyond ASCII.
    for (auto* parameter : source.getParameters())
        parameter->setValueNotifyingHost (1.0f);

    const juce::String name (juce::CharPointer_UTF8 ("\"Caf\xc3\xa9\" <&> \xf0\x9f\x8e\xb8 'x'"));
    ASSERT_TRUE (source.presetManager.savePreset (name).wasOk());
    // Later checks use the name the manager reports after saving, not the typed one, so they hold
    // even where saving adapts it.
    const auto savedName = source.presetManager.getCurrentPresetName();

    juce::MemoryBlock state;
    source.getStateInformation (state);

    ORVEXAudioProcessor restored;
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_EQ (restored.presetManager.getCurrentPresetName(), savedName);
    // Restoring must also leave the preset unmarked as changed, although setting the parameters is
    // itself a change of values.
    EXPECT_FALSE (restored.presetManager.isModified());

    // Both processors are of one class, so equal indexes mean the same parameter. The floats are
    // compared exactly: writing them as text and reading them back must lose nothing.
    for (int i = 0; i < source.getParameters().size(); ++i)
        EXPECT_EQ (restored.getParameters()[i]->getValue(), source.getParameters()[i]->getValue()) << i;

    // The preset file, read on its own, is the same.
    ORVEXAudioProcessor loader;
    // A fresh processor with no state given to it, so matching values can only have come from the
    // file. The folder is scanned before the load.
    loader.presetManager.rescan();
    loader.presetManager.loadPreset (savedName);
    EXPECT_EQ (loader.presetManager.getCurrentPresetName(), savedName);

    for (int i = 0; i < source.getParameters().size(); ++i)
        EXPECT_EQ (loader.getParameters()[i]->getValue(), source.getParameters()[i]->getValue()) << i;
}
