/*
 * Checks that malformed UTF-8 and UTF-16 are refused, first at the gate functions themselves and
 * then at the ways by which text enters the plugin: typed values, host state, preset contents and
 * file names. One table of malformed byte forms is combined with three positions, start, middle
 * and end. The plugin tests set a parameter to a known value, offer the bad text and expect that
 * value to remain. Well-formed texts run beside them, so a gate that refused everything would fail
 * too. Files are written and removed through the C library, because their names may not be text.
 */
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "PresetFolder.h"
#include "PresetTestSupport.h"
#include "TextGate.h"

namespace
{
    // Each must be an id the processor knows: the loops below use the result of getParameter
    // without a null check.
    const char* const kIds[] = { "eLevel", "dryMix", "msFocus", "intensity", "repeatRate", "sync",
                                 "darkDry", "division", "pingPong", "hq", "inputRefDbu", "tone" };

    /** One kind of malformed UTF-8, as bytes. */
    struct Malformed { const char* what; std::string bytes; };

    // The bytes come from C literals, so an entry cannot contain a zero byte. The last entry is
    // split into three literals because "\xe2A" would be read as one long hex escape. The overlong
    // forms decode by plain bit arithmetic to ordinary characters: C1 80 gives 1 x 64 + 0 = 0x40,
    // '@'.
    const Malformed kMalformedUtf8[] = {
        { "overlong '@' (C1 80)",             "\xc1\x80" },
        { "overlong '/' (C0 AF)",             "\xc0\xaf" },
        { "overlong three-byte",              "\xe0\x80\xaf" },
        { "overlong four-byte",               "\xf0\x80\x80\xaf" },
        { "lead byte F5",                     "\xf5\x80\x80\x80" },
        { "lead byte FF",                     "\xff" },
        { "five-byte form",                   "\xf8\x88\x80\x80\x80" },
        { "lone continuation",                "\x80" },
        { "high surrogate",                   "\xed\xa0\x80" },
        { "low surrogate",                    "\xed\xbf\xbf" },
        { "above U+10FFFF",                   "\xf4\x90\x80\x80" },
        { "two-byte cut short",               "\xc3" },
        { "three-byte cut short",             "\xe2\x82" },
        { "four-byte cut short",              "\xf0\x9f\x8e" },
        { "continuation missing mid-sequence", "\xe2" "A" "\x82" },
    };

    /** Where the malformed bytes sit in a text. */
    enum class Position { start, middle, end };
    // The position matters most for the forms cut short: at the start or in the middle the next
    // byte is an ordinary character, at the end there is no next byte at all.
    const Position kPositions[] = { Position::start, Position::middle, Position::end };

    // The middle is half the length rounded down, so "12.5 ms" is split into "12." and "5 ms".
    std::string placed (const std::string& bytes, Position where, const std::string& text)
    {
        switch (where)
        {
            case Position::start:  return bytes + text;
            case Position::middle: return text.substr (0, text.size() / 2) + bytes + text.substr (text.size() / 2);
            case Position::end:    return text + bytes;
        }
        // Reached only by a value outside the enumeration; without it the function could run off
        // its end.
        return text;
    }

    const char* nameOf (Position where)
    {
        return where == Position::start ? "start" : where == Position::middle ? "middle" : "end";
    }

    /** A string that holds exactly these bytes, as the framework makes one from text its
        own check passed or from a host's UTF-16. */
    juce::String rawString (const std::string& bytes)
    {
        return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
    }

    /** UTF-16 code units as bytes in the given order, behind a byte order mark. */
    std::string utf16File (const std::u16string& units, bool bigEndian)
    {
        // The mark is FE FF for big endian and FF FE for little endian, and takes two bytes that
        // callers must allow for.
        std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";

        for (const auto unit : units)
        {
            // The unit D83C splits into D8 and 3C, written in that order for big endian and as 3C
            // D8 for little endian.
            const char high = static_cast<char> (unit >> 8), low = static_cast<char> (unit & 0xff);
            bytes += bigEndian ? high : low;
            bytes += bigEndian ? low : high;
        }
        return bytes;
    }

    std::u16string utf16 (const std::string& ascii)
    {
        // Widens byte by byte, which is right for ASCII alone: a UTF-8 sequence would become
        // several wrong units.
        return std::u16string (ascii.begin(), ascii.end());
    }
}

//==============================================================================
TEST (TextGate, TakesWellFormedUtf8AtEveryBoundary)
{
    const char* const good[] = {
        "", "plain ASCII", "\x7f",
        "\xc2\x80", "\xdf\xbf",                       // two bytes, lowest and highest
        "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80", "\xef\xbf\xbf",   // around the surrogates
        "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf",       // four bytes, lowest and U+10FFFF
        "Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\xb8",
    };

    // strlen gives the right length because none of these texts contains a zero byte.
    for (auto* text : good)
        EXPECT_TRUE (TextGate::isWellFormedUtf8 (text, std::strlen (text))) << text;

    // The length of 10 covers "Caf", the two bytes of the accented letter, the zero and "tail", so
    // the gate is shown the text behind the zero and must drop it.
    const auto fromText = TextGate::fromUtf8 ("Caf\xc3\xa9\0tail", 10);
    ASSERT_TRUE (fromText.has_value());
    EXPECT_EQ (*fromText, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9"))) << "the text ends at a zero byte";
}

TEST (TextGate, RefusesEveryMalformedUtf8FormWhereverItStands)
{
    for (const auto& m : kMalformedUtf8)
    {
        for (const auto where : kPositions)
        {
            // The text around the bad bytes is a usable value, so the refusal must come from the
            // encoding.
            const auto bytes = placed (m.bytes, where, "12.5 ms");
            EXPECT_FALSE (TextGate::isWellFormedUtf8 (bytes.data(), bytes.size())) << m.what << " at " << nameOf (where);
            // The string form is checked separately, because a juce::String can already hold
            // malformed bytes by the time it reaches the gate.
            EXPECT_FALSE (TextGate::isWellFormed (rawString (bytes))) << m.what << " at " << nameOf (where);
            EXPECT_FALSE (TextGate::fromUtf8 (bytes.data(), bytes.size()).has_value()) << m.what << " at " << nameOf (where);
        }
    }
}

TEST (TextGate, Utf16NeedsWholeUnitsAndPairedSurrogates)
{
    struct Row { const char* what; std::u16string units; bool good; };
    // Literals are split after an escape where a digit follows, since "\xd80012" would be read as
    // a single number. The good pair D83C DFB8 stands for U+1F3B8.
    const Row rows[] = {
        { "plain",                   u"12.5 ms",                         true },
        { "a pair",                  u"a\xd83c\xdfb8z",                  true },
        { "lone high at the start",  u"\xd800" u"12",                    false },
        { "lone high in the middle", u"1\xd800" u"2",                    false },
        { "lone high at the end",    u"12\xd800",                        false },
        { "lone low at the start",   u"\xdc00" u"12",                    false },
        { "lone low in the middle",  u"1\xdc00" u"2",                    false },
        { "lone low at the end",     u"12\xdc00",                        false },
        { "two lows",                u"1\xdc00\xdc01",                   false },
        { "pair reversed",           u"1\xdc00\xd800" u"2",              false },
        { "high, high, low",         u"\xd800\xd800\xdc00",              false },
    };

    for (const auto& row : rows)
    {
        for (const bool bigEndian : { false, true })
        {
            const auto file = utf16File (row.units, bigEndian);
            // This function is given the units alone, so the two bytes of the mark are skipped,
            // and the byte order is passed in. fromFileBytes gets the whole file and has to work
            // out the order from the mark.
            EXPECT_EQ (TextGate::isWellFormedUtf16 (file.data() + 2, file.size() - 2, bigEndian), row.good) << row.what;
            EXPECT_EQ (TextGate::fromFileBytes (file.data(), file.size()).has_value(), row.good) << row.what;
        }
    }

    // Two mark bytes, four for "12" and one extra make 7, so the last unit is half there.
    const auto odd = utf16File (u"12", false) + "x";
    EXPECT_FALSE (TextGate::fromFileBytes (odd.data(), odd.size()).has_value()) << "half a code unit";

    // 8 is the two bytes of the mark plus three units. The temporary file text lives until the
    // call is over.
    const auto pair = TextGate::fromFileBytes (utf16File (u"a\xd83c\xdfb8", true).data(), 8);
    ASSERT_TRUE (pair.has_value());
    EXPECT_EQ (*pair, juce::String (juce::CharPointer_UTF8 ("a\xf0\x9f\x8e\xb8")));
}

//==============================================================================
/** Every way outside text enters: typed values, names in states and preset files, and
    file names in the preset folder. Each malformed form, at the start, in the middle and
    at the end, is refused there as any bad input is. */
class HostileText : public ::testing::Test
{
protected:
    // Built anew for each test and destroyed after TearDown, which is why TearDown can still find
    // the folder.
    presettest::ScopedTemporaryHome home;

    /** The framework's own folder walk (which removes the temporary home) makes strings of
        file names unchecked: names that are not text go first, through the C library. */
    void TearDown() override
    {
        const auto folder = home.presets().getFullPathName().toStdString();

        // The folder exists only if a test wrote to it; otherwise opendir gives null and there is
        // nothing to remove.
        if (DIR* dir = ::opendir (folder.c_str()))
        {
            while (const auto* entry = ::readdir (dir))
                if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                    ::unlink ((folder + "/" + entry->d_name).c_str());

            ::closedir (dir);
        }
    }

    // The value in the parameter's own units, not the normalised 0 to 1 that getValue returns. The
    // id must exist, as the pointer is used directly.
    static float raw (ORVEXAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    // Name and value go in unescaped, so malformed bytes reach the reader as they are. Callers
    // must therefore avoid quotes and '<'. Intensity is the one parameter in the text, which makes
    // it the one to watch.
    static std::string presetText (const std::string& name, const std::string& value)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS presetName=\"" + name + "\">\n"
               "  <PARAM id=\"intensity\" value=\"" + value + "\"/>\n</PARAMS>\n";
    }

    void writePreset (const std::string& fileName, const std::string& bytes)
    {
        // A folder that already exists is no failure, so each call may ask for it again.
        home.presets().createDirectory();
        // Written through the C library: the name may be bytes that are not text.
        const auto path = home.presets().getFullPathName().toStdString() + "/" + fileName;
        // "wb" replaces an earlier file of the same name, which lets the tests reuse Bad.orvex
        // with new contents, and keeps the bytes untranslated.
        FILE* f = std::fopen (path.c_str(), "wb");
        // ASSERT needs a function that returns void, and leaves just this helper: the calling test
        // goes on after a failure.
        ASSERT_NE (f, nullptr) << path;
        std::fwrite (bytes.data(), 1, bytes.size(), f);
        std::fclose (f);
    }
};

TEST_F (HostileText, TypedValuesLeaveEveryParameterAsItWas)
{
    ORVEXAudioProcessor processor;

    // Each typed text holds the bad bytes twice, once in a fixed place inside it and once at the
    // position being tried.
    for (const auto& m : kMalformedUtf8)
    {
        for (const auto where : kPositions)
        {
            // "=" makes the input reference read the text after it: the cut that overran.
            const auto typed = rawString (placed (m.bytes, where, "=~" + m.bytes + "D=~12<~"));

            for (auto* id : kIds)
            {
                auto* parameter = processor.parameters.getParameter (id);
                // The value is read back after being set, because a stepped parameter may settle
                // on something other than 0.3.
                parameter->setValue (0.3f);
                const float before = parameter->getValue();
                // Refused text is answered with the current value, so a host that applies the
                // answer changes nothing.
                EXPECT_EQ (parameter->getValueForText (typed), before) << id << ": " << m.what << " at " << nameOf (where);
            }
        }
    }

    // A VST3 host's text is UTF-16; the framework turns a lone surrogate into malformed UTF-8.
    for (const char16_t* units : { u"\xdc00" u"50", u"5\xd800" u"0", u"50\xdc00\xdc01" })
    {
        // The text is read up to its terminating zero. The cast is needed because the framework's
        // 16-bit unit type need not be char16_t.
        const juce::String typed (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (units)));

        for (auto* id : kIds)
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValue (0.3f);
            EXPECT_EQ (parameter->getValueForText (typed), parameter->getValue()) << id;
        }
    }

    // Well-formed text beyond ASCII still reads.
    EXPECT_FLOAT_EQ (processor.parameters.getParameter ("intensity")->getValueForText (juce::String (juce::CharPointer_UTF8 ("40 \xc2\xb5"))), 0.4f);
}

TEST_F (HostileText, StatesAndPresetFilesWithMalformedNamesOrValuesAreRefused)
{
    ORVEXAudioProcessor processor;
    // 0.75 differs from the 0.25 in the preset texts, so a text that is let through shows up as a
    // changed value.
    processor.parameters.getParameter ("intensity")->setValueNotifyingHost (0.75f);
    const float held = raw (processor, "intensity");

    for (const auto& m : kMalformedUtf8)
    {
        for (const auto where : kPositions)
        {
            const auto badName = placed (m.bytes, where, "My Echo");
            const auto badValue = placed (m.bytes, where, "0.25");

            // One text has the fault in the name and the other in the value. The name does not
            // affect intensity, so the unchanged value in the first case shows that the whole text
            // was refused.
            for (const auto& text : { presetText (badName, "0.25"), presetText ("Mine", badValue) })
            {
                // The same text takes two routes: as a state handed over by the host, and below as
                // a file loaded by name.
                const auto blob = presettest::stateBlob (text.data(), text.size());
                processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
                EXPECT_EQ (raw (processor, "intensity"), held) << "host state: " << m.what << " at " << nameOf (where);

                writePreset ("Bad.orvex", text);
                processor.presetManager.rescan();
                processor.presetManager.loadPreset ("Bad");
                EXPECT_EQ (raw (processor, "intensity"), held) << "preset file: " << m.what << " at " << nameOf (where);
                // A refused file must not become the current preset by name either.
                EXPECT_NE (processor.presetManager.getCurrentPresetName(), "Bad");
            }
        }
    }

    // UTF-16 preset files: a lone surrogate anywhere in a name or a value.
    for (const bool bigEndian : { false, true })
    {
        // A lone high surrogate, a lone low one, and a pair in the wrong order.
        for (const char16_t* bad : { u"\xd800", u"\xdc00", u"\xdc00\xd800" })
        {
            for (const auto where : kPositions)
            {
                const auto text = utf16 (presetText ("My Echo", "0.25"));
                // The three positions are before "My" at the start of the name, before "Echo"
                // inside it, and before the closing quote of the intensity value.
                const auto at = text.find (where == Position::start ? u"My" : where == Position::middle ? u"Echo" : u"\"/>");
                auto units = text;
                units.insert (at, bad);
                writePreset ("Bad.orvex", utf16File (units, bigEndian));
                processor.presetManager.loadPreset ("Bad");
                EXPECT_EQ (raw (processor, "intensity"), held) << "UTF-16 preset at " << nameOf (where);
            }
        }

        // The same file, well-formed, loads.
        writePreset ("Good16.orvex", utf16File (utf16 (presetText ("My Echo", "0.25")), bigEndian));
        processor.presetManager.rescan();
        processor.presetManager.loadPreset ("Good16");
        EXPECT_FLOAT_EQ (raw (processor, "intensity"), 0.25f);
        // Goes back to the held value, which the next byte order's refusals are compared with;
        // otherwise they would start from 0.25 and fail.
        processor.parameters.getParameter ("intensity")->setValueNotifyingHost (0.75f);
    }
}

TEST_F (HostileText, MalformedNamesAreNeitherSavedNorListed)
{
    ORVEXAudioProcessor processor;
    auto& presets = processor.presetManager;

    for (const auto& m : kMalformedUtf8)
    {
        for (const auto where : kPositions)
        {
            // Saved under a typed name: refused with a message, nothing written.
            const auto result = presets.savePreset (rawString (placed (m.bytes, where, "My Echo")));
            EXPECT_TRUE (result.failed()) << m.what << " at " << nameOf (where);
            // The wording is part of the check, so changing the message in the plugin means
            // changing it here.
            EXPECT_EQ (result.getErrorMessage(), "Please use other characters: this name cannot be stored as a file name.");

            // Found in the folder under a file name that is not text: not listed.
            writePreset (placed (m.bytes, where, "My Echo") + ".orvex", presetText ("x", "0.25"));
        }
    }

    writePreset ("Fine \xc3\xa9.orvex", presetText ("x", "0.25"));
    // By now the folder holds 45 files with malformed names, from 15 forms at 3 positions, beside
    // the one good file.
    presets.rescan();
    // The accented name must come through whole and without its extension, so names beyond ASCII
    // are not dropped along with the malformed ones.
    EXPECT_EQ (presets.getUserPresetNames(), juce::StringArray (juce::String (juce::CharPointer_UTF8 ("Fine \xc3\xa9"))));

    // Asks the folder listing directly as well, so the filtering is shown to happen there and not
    // just in the manager's own list.
    const auto listed = PresetFolder::listNames (home.presets(), ".orvex");
    EXPECT_EQ (listed.size(), 1);
}
