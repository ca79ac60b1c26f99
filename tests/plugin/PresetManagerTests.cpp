/*
 * Tests a preset manager from outside: saving, loading, listing and naming preset files, telling
 * whether the parameters have moved away from the loaded preset, and saving and restoring a host's
 * state. The fixture gives each test its own documents folder, parameter tree and manager. A
 * typical test writes files or sets raw parameter values, calls the manager, then compares the raw
 * values, the current name and the modified flag. Parameters are often moved off their expected
 * values first, so that a load which did nothing cannot pass. The last test runs the manager from
 * two threads at once.
 */
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../HostLocale.h"
#include "PresetManager.h"
#include "PresetTestSupport.h"

using presettest::ParameterHost;
using presettest::ScopedTemporaryHome;
using presettest::writeText;

namespace
{
    // The ids that expectAllDefaults() walks. A parameter whose id is missing here is not covered
    // by that check.
    const char* const kIds[] = { "eLevel", "dryMix", "msFocus", "intensity", "repeatRate", "sync",
                                 "darkDry", "division", "pingPong", "hq", "inputRefDbu", "tone" };

    // The children go in as they stand between the root tags, so they must already be whole lines,
    // as param() makes them. With empty children the root is still a complete element.
    juce::String presetXml (const juce::String& tag, const juce::String& children)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<" + tag + ">\n" + children + "</" + tag + ">\n";
    }

    juce::String param (const juce::String& id, const juce::String& value)
    {
        // Nothing is escaped, so a quote or an angle bracket in the value would change the XML
        // itself. Text that is not a number passes straight through, which the tests of bad values
        // depend on.
        return "  <PARAM id=\"" + id + "\" value=\"" + value + "\"/>\n";
    }

    // juce::String's plain constructor from char text is meant for ASCII, so names with letters
    // such as U+0130 have to say that their bytes are UTF-8.
    juce::String utf8 (const char* text)  { return juce::String (juce::CharPointer_UTF8 (text)); }

    /** Runs a check in the C locale, then under a Turkish locale set each way a host sets one
        (in which the C library raises 'i' to U+0130 and lowers 'I' to U+0131); false when no
        Turkish locale can be made here. */
    bool checkInTheCAndATurkishLocale (const std::function<void()>& check)
    {
        {
            // The inner block ends this trace before the Turkish runs start; otherwise their
            // failures would be labelled as coming from the C locale.
            SCOPED_TRACE ("in the C locale");
            check();
        }

        // The check has already run once by now, so it runs several times in one test and has to
        // cope with whatever its own last pass left behind.
        return orvextest::ScopedTurkishLocale::checkEachWay (check);
    }

    /** A fresh documents folder, a parameter tree and a manager on it. */
    class PresetManagerTest : public ::testing::Test
    {
    protected:
        // Members are built in this order, so the temporary folder is in place before the
        // parameters and before SetUp() makes the manager.
        ScopedTemporaryHome home;
        ParameterHost host;
        std::unique_ptr<ORVEXPresetManager> manager;

        void SetUp() override     { manager = std::make_unique<ORVEXPresetManager> (host.parameters); }
        // The manager goes first, while the parameters it was built on and the temporary folder
        // still exist.
        void TearDown() override  { manager.reset(); }

        /** The preset name that a host's save of the state carries. */
        juce::String stateName() const   { return manager->copyStateWithPresetName().getProperty ("presetName").toString(); }

        // Compares exactly, without the tolerance that isModified() allows, so a value that is
        // merely close to its default fails.
        void expectAllDefaults()
        {
            for (auto* id : kIds)
                EXPECT_EQ (host.raw (id), host.rawDefault (id)) << id;
        }
    };
}

//==============================================================================
TEST (PresetNames, DefaultAndLegalNames)
{
    // Spaces and tabs around the name and the case of its letters do not count, but the rest must
    // match whole: "Default 2" is an ordinary name.
    EXPECT_TRUE (ORVEXPresetManager::isDefaultName ("Default"));
    EXPECT_TRUE (ORVEXPresetManager::isDefaultName ("  dEfAuLt\t"));
    EXPECT_FALSE (ORVEXPresetManager::isDefaultName ("Default 2"));
    EXPECT_FALSE (ORVEXPresetManager::isDefaultName (""));

    // Outer spaces go and characters a file name may not hold are dropped, not replaced, so "
    // My:Preset " becomes "MyPreset". A name made up of such characters ends up empty, which
    // savePreset() refuses.
    EXPECT_EQ (ORVEXPresetManager::legalPresetName (" My:Preset "), "MyPreset");
    EXPECT_EQ (ORVEXPresetManager::legalPresetName ("???"), "");
    EXPECT_EQ (ORVEXPresetManager::legalPresetName ("a/b"), "ab");
    EXPECT_EQ (ORVEXPresetManager::legalPresetName ("C:\\x"), "Cx");
}

TEST_F (PresetManagerTest, UsesThePresetsFolderUnderTheDocumentsFolder)
{
    EXPECT_EQ (manager->getPresetDirectory(), home.presets());
    // Asking for a preset's file only works out a path. The check that follows would fail if it
    // also made the folder.
    EXPECT_EQ (manager->getPresetFile ("Alpha"), home.presets().getChildFile ("Alpha.orvex"));
    EXPECT_FALSE (home.presets().exists()) << "only saving creates the folder";
}

TEST_F (PresetManagerTest, FreshManagerIsDefaultAndTracksModification)
{
    EXPECT_EQ (manager->getCurrentPresetName(), "Default");
    EXPECT_EQ (stateName(), "Default");
    EXPECT_FALSE (manager->isModified());
    EXPECT_TRUE (manager->getUserPresetNames().isEmpty());

    // The default is 0.5, so this is 0.00005 away and inside the tolerance, while 0.5003 below is
    // 0.0003 away and outside it. Setting the value back clears the flag, so it comes from
    // comparing values and does not record that something was touched.
    host.setRaw ("eLevel", 0.5f + 5.0e-5f);
    EXPECT_FALSE (manager->isModified()) << "within the 1e-4 tolerance";

    host.setRaw ("eLevel", 0.5003f);
    EXPECT_TRUE (manager->isModified());
    host.setRaw ("eLevel", 0.5f);
    EXPECT_FALSE (manager->isModified());

    host.setRaw ("tone", 2.0f);
    EXPECT_TRUE (manager->isModified());
    host.setRaw ("tone", 1.0f);
    EXPECT_FALSE (manager->isModified());
}

TEST_F (PresetManagerTest, ListsOnlyUserPresetFiles)
{
    const auto dir = home.presets();

    // Three reasons to be left out: the name means Default, the name is a factory preset's in some
    // letter case, or the file does not end in ".orvex".
    for (auto* file : { "Default.orvex", " default .orvex", "BBD Filter.orvex", "bbd filter.orvex",
                        "zeta.orvex", "Alpha.orvex", "notes.txt",
                        // what an interrupted save leaves behind
                        "Beta.saving.tmp", "Gamma.saving2.tmp" })
        writeText (dir.getChildFile (file), presetXml ("PARAMS", {}));

    // A folder with the right ending is not a preset, and files in subfolders are not searched
    // for.
    dir.getChildFile ("Folder.orvex").createDirectory();
    dir.getChildFile ("Sub").getChildFile ("Deep.orvex").create();

    // SetUp() built the manager before these files existed, so the list has to be read again.
    manager->rescan();
    EXPECT_EQ (manager->getUserPresetNames(), juce::StringArray ("Alpha", "zeta"));

    // A folder that has gone gives an empty list, not an error or the names from the last scan.
    dir.deleteRecursively();
    manager->rescan();
    EXPECT_TRUE (manager->getUserPresetNames().isEmpty());
}

TEST_F (PresetManagerTest, ListsAndLoadsTheSameWhateverLettersTheHostsLocaleFolds)
{
    // Files that a host whose locale folds letters otherwise may have let a user save: factory
    // names in another case, and Default. None is listed, and a factory name loads the factory
    // preset, never the file.
    const auto dir = home.presets();

    // These files hold 0.25 where the factory preset checked below gives 0.552, so reading the
    // file by mistake would show in the value.
    for (auto* hidden : { "Rhythmic 8th Pulse", "howling gorilla forever!!", "Aux Dirty Bounce", "DEFAULT", " default " })
        writeText (dir.getChildFile (juce::String (hidden) + ".orvex"), presetXml ("PARAMS", param ("eLevel", "0.25")));

    // Listed by A to Z raised, '_' after 'Z', other letters by code point, and names alike
    // but for case by code point; written in another order.
    const juce::StringArray listed { "Alpha", "alpha", "Ice", "iota", "Zeta", "_under",
                                     utf8 ("\xc4\xb0nce"), utf8 ("\xc4\xb1l\xc4\xb1k") };

    // Runs backwards so that the files are made in the reverse of the expected order. "Alpha" and
    // "alpha" must be two separate files, so this needs a file system that tells letter case
    // apart.
    for (int i = listed.size(); --i >= 0;)
        writeText (dir.getChildFile (listed[i] + ".orvex"), presetXml ("PARAMS", param ("eLevel", "0.75")));

    const bool turkish = checkInTheCAndATurkishLocale ([&]
    {
        manager->rescan();
        // Raising letters, not lowering them, decides where '_' (0x5F) goes: it follows 'Z' (0x5A)
        // but would come before 'a' (0x61). "Alpha" and "alpha" are alike once raised, so the code
        // points of 'A' (0x41) and 'a' (0x61) settle their order.
        EXPECT_EQ (manager->getUserPresetNames().joinIntoString (" | "), listed.joinIntoString (" | "));

        manager->loadPreset ("Rhythmic 8th Pulse");
        EXPECT_FLOAT_EQ (host.raw ("eLevel"), 0.552f);
        EXPECT_EQ (host.raw ("division"), 3.0f);
        EXPECT_FALSE (manager->isModified());

        // Also leaves eLevel at 0.75 for the next pass, so the 0.552 expected there cannot be left
        // over from this one.
        manager->loadPreset ("iota");
        EXPECT_EQ (host.raw ("eLevel"), 0.75f);
    });

    // The pass in the C locale has run by now, and a failure in it still fails the test in spite
    // of the skip.
    if (! turkish)
        GTEST_SKIP() << orvextest::ScopedTurkishLocale::kWhyNot;
}

TEST_F (PresetManagerTest, LoadsDefaultAndFactoryPresets)
{
    // tone and inputRefDbu are not in the factory preset loaded next, so they show whether a load
    // resets what the preset leaves out.
    host.setRaw ("tone", 3.0f);
    host.setRaw ("inputRefDbu", 3.5f);
    host.setRaw ("eLevel", 0.9f);

    // A factory preset is found whatever the case, but the current name keeps the spelling that
    // was asked for.
    manager->loadPreset ("bbd filter");
    EXPECT_EQ (manager->getCurrentPresetName(), "bbd filter");
    EXPECT_EQ (stateName(), "bbd filter");
    EXPECT_EQ (host.raw ("repeatRate"), 1.0f);
    EXPECT_EQ (host.raw ("dryMix"), 1.0f);
    EXPECT_EQ (host.raw ("eLevel"), 0.0f);
    EXPECT_EQ (host.raw ("darkDry"), 1.0f);
    EXPECT_EQ (host.raw ("hq"), 0.0f);
    EXPECT_EQ (host.raw ("division"), 4.0f);
    // Missing from the file: back to their defaults, not left as they were.
    EXPECT_FLOAT_EQ (host.raw ("inputRefDbu"), -0.7918498f);
    EXPECT_EQ (host.raw ("tone"), 1.0f);
    EXPECT_FALSE (manager->isModified());

    // Unlike a factory name, this one is not kept as typed: spaces and case are dropped and the
    // name becomes "Default".
    manager->loadPreset (" default ");
    EXPECT_EQ (manager->getCurrentPresetName(), "Default");
    EXPECT_EQ (stateName(), "Default");
    expectAllDefaults();
    EXPECT_FALSE (manager->isModified());

    // A name that matches nothing changes nothing.
    host.setRaw ("eLevel", 0.25f);
    manager->loadPreset ("No Such Preset");
    EXPECT_EQ (manager->getCurrentPresetName(), "Default");
    EXPECT_EQ (host.raw ("eLevel"), 0.25f);
    EXPECT_TRUE (manager->isModified());
}

TEST_F (PresetManagerTest, EveryFactoryPresetLoadsUnmodified)
{
    // The presets load one after another into the same parameters, so each starts from the values
    // of the one before, not from the defaults.
    for (const auto& name : manager->getFactoryPresets().names)
    {
        manager->loadPreset (name);
        EXPECT_EQ (manager->getCurrentPresetName(), name);
        EXPECT_FALSE (manager->isModified()) << name;
        EXPECT_EQ (host.raw ("hq"), 0.0f) << name;
    }
}

TEST_F (PresetManagerTest, ReadsUserFilesByRootTagIgnoringCase)
{
    const auto dir = home.presets();
    // "params" is accepted as the root and "STATE" is not. Other.orvex holds 0.75 against the 0.25
    // of Lower.orvex, so loading it by mistake would show.
    writeText (dir.getChildFile ("Lower.orvex"), presetXml ("params", param ("eLevel", "0.25") + param ("tone", "2")));
    writeText (dir.getChildFile ("Other.orvex"), presetXml ("STATE", param ("eLevel", "0.75")));
    writeText (dir.getChildFile ("Broken.orvex"), "<PARAMS><PARAM id=");

    manager->loadPreset ("Lower");
    EXPECT_EQ (manager->getCurrentPresetName(), "Lower");
    EXPECT_EQ (host.raw ("eLevel"), 0.25f);
    EXPECT_EQ (host.raw ("tone"), 2.0f);
    EXPECT_EQ (host.raw ("dryMix"), 1.0f);
    // The live tree keeps its own type even though the file's root was written in lower case.
    EXPECT_EQ (host.parameters.state.getType().toString(), "PARAMS");
    EXPECT_FALSE (manager->isModified());

    // A wrong root, broken XML and a missing file are treated alike: the preset loaded before them
    // stays, in name and in values.
    for (auto* ignored : { "Other", "Broken", "Missing" })
    {
        manager->loadPreset (ignored);
        EXPECT_EQ (manager->getCurrentPresetName(), "Lower") << ignored;
        EXPECT_EQ (host.raw ("eLevel"), 0.25f) << ignored;
    }
}

TEST_F (PresetManagerTest, ARepeatedParameterCountsWithTheValueTheParameterTakes)
{
    // Hand-edited files may name a parameter twice; the parameter tree takes the last one,
    // so the reference must too, or the preset shows as modified straight after loading.
    writeText (home.presets().getChildFile ("Twice.orvex"),
               presetXml ("PARAMS", param ("eLevel", "0.2") + param ("tone", "3") + param ("eLevel", "0.8")));

    // The file gives eLevel 0.2 and later 0.8. A reference holding 0.2 would differ from the
    // parameter by 0.6, far beyond the tolerance, and isModified() would be true at once.
    manager->loadPreset ("Twice");
    EXPECT_EQ (host.raw ("eLevel"), 0.8f);
    EXPECT_EQ (host.raw ("tone"), 3.0f);
    EXPECT_FALSE (manager->isModified());

    // The same file as the reference of a restored host state that names it.
    auto state = host.parameters.copyState();
    // The copy comes straight from the parameter tree, so the name that tells the manager which
    // file to compare with is set by hand.
    state.setProperty ("presetName", "Twice", nullptr);
    const auto xml = state.createXml();
    // Moves the name and values away from the preset, so that the restore has to bring them back.
    manager->loadDefault();
    ASSERT_TRUE (manager->replaceStateFromHost (xml.get()));
    EXPECT_EQ (manager->getCurrentPresetName(), "Twice");
    EXPECT_EQ (host.raw ("eLevel"), 0.8f);
    EXPECT_FALSE (manager->isModified());

    // 0.2 is the value that the later entry overrides. Showing as modified here proves that the
    // reference is not the first entry.
    host.setRaw ("eLevel", 0.2f);
    EXPECT_TRUE (manager->isModified());
}

TEST_F (PresetManagerTest, ValuesThatAreNotFiniteNumbersTakeTheirDefaults)
{
    // The whole text must be a plain decimal number. strtod would take "0x1p-1" as 0.5 and read
    // 3.5 from "3.5 dBu", but both count as bad here, as do the empty text and "1e999", which is
    // too large for a double.
    writeText (home.presets().getChildFile ("Bad.orvex"),
               presetXml ("PARAMS", param ("eLevel", "nan") + param ("dryMix", "inf") + param ("msFocus", "-inf")
                                    + param ("intensity", "loud") + param ("repeatRate", "0x1p-1")
                                    + param ("division", "1e999") + param ("tone", "")
                                    + param ("inputRefDbu", "3.5 dBu") + param ("sync", "1.0")));

    // Moved off their defaults so that the bad values must bring the defaults back, not merely
    // leave the parameters alone.
    host.setRaw ("eLevel", 0.9f);
    host.setRaw ("intensity", 0.7f);
    manager->loadPreset ("Bad");

    EXPECT_EQ (manager->getCurrentPresetName(), "Bad");

    for (auto* id : { "eLevel", "dryMix", "msFocus", "intensity", "repeatRate", "division", "tone", "inputRefDbu" })
    {
        EXPECT_TRUE (std::isfinite (host.raw (id))) << id;
        EXPECT_EQ (host.raw (id), host.rawDefault (id)) << id;
    }

    // The one good value in the file is still used: a bad value costs its own parameter, not the
    // whole preset.
    EXPECT_EQ (host.raw ("sync"), 1.0f);
    EXPECT_FALSE (manager->isModified());

    // Nothing in the live state holds a value that is not a finite number either.
    for (const auto& child : host.parameters.copyState())
        EXPECT_TRUE (std::isfinite ((double) child.getProperty ("value"))) << child.getProperty ("id").toString();

    // An exponent longer than the framework's own number reader can hold: the number it
    // means, which no float holds but as 0, and never that text again.
    writeText (home.presets().getChildFile ("Tiny.orvex"), presetXml ("PARAMS", param ("eLevel", "1e-3333333333")));
    manager->loadPreset ("Tiny");
    // A number too small to hold becomes 0, not the default of 0.5. That differs from "1e999"
    // above, which is too large and takes the default.
    EXPECT_EQ (host.raw ("eLevel"), 0.0f);
    EXPECT_FALSE (manager->isModified());
    // The tree must hold a number here; the original text would be a string.
    EXPECT_TRUE (host.parameters.copyState().getChildWithProperty ("id", "eLevel").getProperty ("value").isDouble());
}

TEST_F (PresetManagerTest, ValuesReadTheSameWhateverNumericLocaleTheHostSets)
{
    // A host may set the user's locale for the whole process, and one that writes numbers
    // with a decimal comma must not change what a value's text means.
    orvextest::ScopedCommaLocale comma;

    if (! comma.isSet())
        GTEST_SKIP() << orvextest::ScopedCommaLocale::kWhyNot;

    // Makes sure the locale is really in force: strtod stops at the point and gives 0, so a reader
    // built on it would turn 0.25 into 0 and fail below.
    ASSERT_EQ (std::strtod ("0.25", nullptr), 0.0) << "the locale reads a point as the end of a number";

    writeText (home.presets().getChildFile ("Point.orvex"), presetXml ("PARAMS", param ("eLevel", "0.25") + param ("inputRefDbu", "3.5")));
    manager->loadPreset ("Point");
    EXPECT_EQ (host.raw ("eLevel"), 0.25f);
    EXPECT_EQ (host.raw ("inputRefDbu"), 3.5f);
    EXPECT_FALSE (manager->isModified());

    // The way out matters as well: 0.75 must be written in a form that reads back under the same
    // locale. The 0.1 set after saving makes the load do the work.
    host.setRaw ("eLevel", 0.75f);
    ASSERT_TRUE (manager->savePreset ("Saved").wasOk());
    host.setRaw ("eLevel", 0.1f);
    manager->loadPreset ("Saved");
    EXPECT_EQ (host.raw ("eLevel"), 0.75f);

    // The same round trip for a host's state, taken through XML text so that the numbers are
    // really written out and parsed again.
    const auto state = manager->copyStateWithPresetName();
    host.setRaw ("eLevel", 0.1f);
    ASSERT_TRUE (manager->replaceStateFromHost (juce::parseXML (state.toXmlString()).get()));
    EXPECT_EQ (host.raw ("eLevel"), 0.75f);
    EXPECT_EQ (manager->getCurrentPresetName(), "Saved");
}

TEST_F (PresetManagerTest, SavesAndLoadsBackAUserPreset)
{
    // This float is the nearest one to 0.408 and is compared exactly after loading, so the file
    // has to keep enough digits to give the same float back.
    host.setRaw ("eLevel", 0.40800002f);
    host.setRaw ("msFocus", -0.25f);
    host.setRaw ("division", 7.0f);
    host.setRaw ("sync", 1.0f);
    host.setRaw ("tone", 3.0f);
    host.setRaw ("inputRefDbu", 3.5f);

    // The cleaned name is used for the file, the current name and the list alike. The test does
    // not call rescan(), so saving has to bring the list up to date itself.
    const auto result = manager->savePreset (" My:Preset ");
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (manager->getCurrentPresetName(), "MyPreset");
    EXPECT_EQ (stateName(), "MyPreset");
    EXPECT_FALSE (manager->isModified());
    EXPECT_EQ (manager->getUserPresetNames(), juce::StringArray ("MyPreset"));

    const auto file = home.presets().getChildFile ("MyPreset.orvex");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMS>\r\n"));
    EXPECT_TRUE (text.endsWith ("</PARAMS>\r\n"));
    // A preset file does not carry its name inside. Only the state made for a host has the
    // presetName property.
    EXPECT_FALSE (text.contains ("presetName"));
    // The float is widened to a double before it is written, which is why 0.408 appears as
    // 0.4080000221729279.
    EXPECT_TRUE (text.contains ("<PARAM id=\"eLevel\" value=\"0.4080000221729279\"/>")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"division\" value=\"7.0\"/>"));
    // With each CRLF pair taken out, a line feed that stood alone would be the only kind left.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "CRLF line ends only";
    EXPECT_EQ (home.presets().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";

    manager->loadDefault();
    expectAllDefaults();

    manager->loadPreset ("MyPreset");
    EXPECT_EQ (manager->getCurrentPresetName(), "MyPreset");
    EXPECT_EQ (host.raw ("eLevel"), 0.40800002f);
    EXPECT_FLOAT_EQ (host.raw ("msFocus"), -0.25f);
    EXPECT_EQ (host.raw ("division"), 7.0f);
    EXPECT_EQ (host.raw ("sync"), 1.0f);
    EXPECT_EQ (host.raw ("tone"), 3.0f);
    EXPECT_FLOAT_EQ (host.raw ("inputRefDbu"), 3.5f);
    EXPECT_FALSE (manager->isModified());

    // Saving again under the same name replaces the file whole.
    host.setRaw ("eLevel", 0.125f);
    ASSERT_TRUE (manager->savePreset ("MyPreset").wasOk());
    manager->loadDefault();
    manager->loadPreset ("MyPreset");
    EXPECT_EQ (host.raw ("eLevel"), 0.125f);
}

TEST_F (PresetManagerTest, RefusedSavesChangeNothing)
{
    struct Case { const char* name; juce::String message; };
    // The checks work on the cleaned name: "BBD Filter?" loses its question mark, then matches a
    // factory preset, and the message quotes the cleaned name in the case that was typed.
    const Case cases[] = {
        { "???", "Please enter a preset name." },
        { "", "Please enter a preset name." },
        { "  ", "Please enter a preset name." },
        { "/\\:*", "Please enter a preset name." },
        { "default", "Default is reserved for the built-in settings." },
        { " DEFAULT ", "Default is reserved for the built-in settings." },
        { "bbd filter", "\"bbd filter\" is a factory preset. Please enter another name." },
        { "BBD Filter?", "\"BBD Filter\" is a factory preset. Please enter another name." },
    };

    // Makes the state modified before the refused saves. A save that took effect would make the
    // current values the reference and clear the flag.
    host.setRaw ("eLevel", 0.3f);

    for (const auto& c : cases)
    {
        const auto result = manager->savePreset (c.name);
        EXPECT_TRUE (result.failed()) << c.name;
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
        EXPECT_EQ (manager->getCurrentPresetName(), "Default");
        EXPECT_EQ (stateName(), "Default");
        EXPECT_TRUE (manager->isModified());
    }

    // A name is refused before the folder is made, so a refusal leaves nothing on disk.
    EXPECT_FALSE (home.presets().exists());
}

TEST_F (PresetManagerTest, RefusesAndLoadsTheSameNamesWhateverLettersTheHostsLocaleFolds)
{
    struct Case { const char* name; const char* message; };
    // The first two names contain 'i', which a Turkish locale raises to U+0130 and not to 'I'. A
    // comparison that went through the C library could miss the factory preset and let the save go
    // ahead.
    const Case cases[] = {
        { "Rhythmic 8th Pulse", "\"Rhythmic 8th Pulse\" is a factory preset. Please enter another name." },
        { "howling gorilla forever!!", "\"howling gorilla forever!!\" is a factory preset. Please enter another name." },
        { "DEFAULT", "Default is reserved for the built-in settings." },
    };

    const bool turkish = checkInTheCAndATurkishLocale ([&]
    {
        host.setRaw ("eLevel", 0.3f);

        for (const auto& c : cases)
        {
            const auto result = manager->savePreset (c.name);
            EXPECT_EQ (result.getErrorMessage(), juce::String (c.message)) << c.name;
            EXPECT_EQ (manager->getCurrentPresetName(), "Default");
        }

        manager->loadPreset ("rhythmic 8th pulse");
        EXPECT_EQ (manager->getCurrentPresetName(), "rhythmic 8th pulse");
        EXPECT_FLOAT_EQ (host.raw ("eLevel"), 0.552f);
        EXPECT_FALSE (manager->isModified());
        // Puts the name back to "Default", which the loop above expects when the next pass begins.
        manager->loadDefault();
    });

    EXPECT_FALSE (home.presets().exists());

    if (! turkish)
        GTEST_SKIP() << orvextest::ScopedTurkishLocale::kWhyNot;
}

TEST_F (PresetManagerTest, FailedWritesReportAndKeepTheCurrentPreset)
{
    // The folder cannot be made: a file stands where "Calvendra" should be.
    writeText (home.documents().getChildFile ("Calvendra"), "not a folder");
    // The name itself is legal and free, so the failure can only come from the folder.
    auto result = manager->savePreset ("Mine");
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Could not create the folder \"" + home.documents().getChildFile ("Calvendra").getFullPathName()
                                             + "\" to hold the presets: a file of that name is in the way.");
    EXPECT_EQ (manager->getCurrentPresetName(), "Default");
    // The file has to go, or the second half would fail for the same reason and not reach the
    // blocked target.
    home.documents().getChildFile ("Calvendra").deleteFile();

    // The target cannot be replaced: a folder stands where the file should go.
    writeText (home.presets().getChildFile ("Blocked.orvex").getChildFile ("keep"), "x");
    // Here the presets folder exists and the failure comes at the target. The folder in the way
    // must be left standing, and the current preset must stay as it was.
    result = manager->savePreset ("Blocked");
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Could not write preset file \"" + home.presets().getChildFile ("Blocked.orvex").getFullPathName()
                                             + "\": a folder of that name is in the way.");
    EXPECT_EQ (manager->getCurrentPresetName(), "Default");
    EXPECT_EQ (stateName(), "Default");
    EXPECT_TRUE (home.presets().getChildFile ("Blocked.orvex").isDirectory());
    // Counts files and not folders, so Blocked.orvex is left out and a leftover temporary file
    // would make this 1.
    EXPECT_EQ (home.presets().getNumberOfChildFiles (juce::File::findFiles), 0) << "temporary file removed";
    EXPECT_TRUE (manager->getUserPresetNames().isEmpty());
}

TEST_F (PresetManagerTest, TypedNamesNeverLeaveThePresetsFolder)
{
    const auto dir = home.presets();

    // Climbing paths, absolute paths, a drive, a home shortcut, a network share and names made of
    // dots, as someone could type them.
    for (auto* name : { "..", "../x", "../../escape", "a/b", "C:\\x", ".", "...", "....", "/etc/passwd",
                        "~/x", "\\\\server\\share", "./..", " .. " })
    {
        // An empty File is an accepted answer for a name with nothing usable in it. Any other
        // answer must sit directly in the presets folder.
        const auto file = manager->getPresetFile (name);

        if (file != juce::File())
        {
            EXPECT_EQ (file.getParentDirectory(), dir) << name;
            EXPECT_TRUE (file.getFileName().endsWith (".orvex")) << name;
        }

        const auto result = manager->savePreset (name);

        // Which of these names are accepted is left open. One that is accepted must exist under
        // its cleaned name and load back unmodified.
        if (result.wasOk())
        {
            EXPECT_TRUE (manager->getPresetFile (manager->getCurrentPresetName()).existsAsFile()) << name;
            manager->loadPreset (manager->getCurrentPresetName());
            EXPECT_FALSE (manager->isModified()) << name;
        }
    }

    // Nothing was written anywhere but inside the presets folder.
    EXPECT_EQ (home.home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    // Each level above the presets folder may hold just the one entry that leads down to it, so a
    // file that climbed out to one of them would raise a count.
    EXPECT_EQ (home.documents().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (dir.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // The counts above look at one level at a time; this walks the whole tree and checks where
    // each file lies.
    for (const auto& f : juce::RangedDirectoryIterator (home.home, true, "*", juce::File::findFiles))
        EXPECT_EQ (f.getFile().getParentDirectory(), dir) << f.getFile().getFullPathName();
}

//==============================================================================
TEST_F (PresetManagerTest, HostRestoreTakesNameAndReference)
{
    // A state naming a user preset that has since been deleted keeps the name and is not modified.
    host.setRaw ("eLevel", 0.6f);
    ASSERT_TRUE (manager->savePreset ("Gone").wasOk());
    // Taken while "Gone" is current. After the file is deleted, this copy is all that holds the
    // name and the value 0.6.
    auto saved = manager->copyStateWithPresetName();
    EXPECT_EQ (saved.getProperty ("presetName").toString(), "Gone");
    home.presets().getChildFile ("Gone.orvex").deleteFile();

    host.setRaw ("eLevel", 0.1f);
    manager->loadDefault();
    const auto xml = saved.createXml();
    // With no file left to compare with, the restored values become the reference, so the state
    // counts as unmodified.
    EXPECT_TRUE (manager->replaceStateFromHost (xml.get()));
    EXPECT_EQ (manager->getCurrentPresetName(), "Gone");
    EXPECT_EQ (host.raw ("eLevel"), 0.6f);
    EXPECT_FALSE (manager->isModified());
    EXPECT_TRUE (manager->getUserPresetNames().isEmpty());

    // A differently cased "Default" becomes "Default" with the built-in reference.
    juce::XmlElement state ("params");
    // The root tag is matched without regard to case for host states too, and the name is trimmed
    // before it is compared with Default.
    state.setAttribute ("presetName", " DEFAULT ");
    // The parent element owns the child it returns, so the pointer must not be deleted.
    auto* level = state.createNewChildElement ("PARAM");
    level->setAttribute ("id", "eLevel");
    level->setAttribute ("value", 0.75);
    EXPECT_TRUE (manager->replaceStateFromHost (&state));
    EXPECT_EQ (manager->getCurrentPresetName(), "Default");
    EXPECT_EQ (host.raw ("eLevel"), 0.75f);
    EXPECT_EQ (host.raw ("tone"), 1.0f);
    // The reference is the built-in default of 0.5, not the restored 0.75; a reference taken from
    // the state would give false here.
    EXPECT_TRUE (manager->isModified());

    // Rejected states replace nothing, but the folder is rescanned and the name refreshed.
    writeText (home.presets().getChildFile ("New.orvex"), presetXml ("PARAMS", {}));
    juce::XmlElement wrong ("STATE");
    wrong.setAttribute ("presetName", "New");
    // A wrong root and a null pointer are both reported by returning false, and the name "New" in
    // the rejected state is not taken.
    EXPECT_FALSE (manager->replaceStateFromHost (&wrong));
    EXPECT_FALSE (manager->replaceStateFromHost (nullptr));
    EXPECT_EQ (host.raw ("eLevel"), 0.75f);
    EXPECT_EQ (manager->getUserPresetNames(), juce::StringArray ("New"));
    EXPECT_EQ (manager->getCurrentPresetName(), "Default") << "rejected states keep the name as it was";
}

// The framework's XML reader loops for good on a processing instruction inside an element
// (found by fuzzing): such a file does not load, in UTF-8 or UTF-16.
TEST_F (PresetManagerTest, FilesWithAProcessingInstructionInsideAreNotRead)
{
    // No preset has been saved yet, so the folder must be made before files can be written into
    // it.
    const auto dir = home.presets();
    dir.createDirectory();
    const juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PARAMS>\n"
                             " <?xml version=\"1.0\" encodi<?xml version=\"1.0\" encoding <PARAM =\"4\"?>\nid<");
    ASSERT_TRUE (dir.getChildFile ("Narrow.orvex").replaceWithText (text));
    juce::MemoryOutputStream wide;
    // The flags ask for UTF-16 with a byte order mark, and the null line ending leaves the line
    // feeds as they are.
    wide.writeText (text, true, true, nullptr);
    ASSERT_TRUE (dir.getChildFile ("Wide.orvex").replaceWithData (wide.getData(), wide.getDataSize()));
    manager->rescan();

    host.setRaw ("eLevel", 0.6f);

    // If either file got as far as the XML reader, loadPreset() would not return, so a broken
    // guard shows as a hanging test and not as a failed check.
    for (auto* name : { "Narrow", "Wide" })
    {
        manager->loadPreset (name);
        EXPECT_EQ (manager->getCurrentPresetName(), "Default") << name;
        EXPECT_EQ (host.raw ("eLevel"), 0.6f) << name;
    }
}

TEST_F (PresetManagerTest, FilesThatAreNotUtf8AreNotRead)
{
    const auto dir = home.presets();
    // Leaves PARAMS open so that each file can add its own ending. The eLevel of 0.25 is valid, so
    // a file that was read in spite of its bad bytes would show.
    const juce::String head ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PARAMS>\n  <PARAM id=\"eLevel\" value=\"0.25\"/>\n");
    // Raw bytes around the text, which a juce::String could not hold.
    const auto writeBytes = [] (const juce::File& file, const char* before, const juce::String& text, const char* rest)
    {
        // Lengths come from strlen, so the byte strings before and after the text may hold any
        // byte but zero.
        juce::MemoryBlock bytes (before, std::strlen (before));
        bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        bytes.append (rest, std::strlen (rest));
        file.getParentDirectory().createDirectory();
        // A failed ASSERT returns from this lambda and not from the test, which would carry on
        // without the file.
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    };

    // The byte 0xFF cannot occur in UTF-8, and even inside an XML comment it rules out the whole
    // file.
    writeBytes (dir.getChildFile ("Stray.orvex"), "", head, "  <!-- \xff -->\n</PARAMS>\n");
    // 0xC3 opens a two-byte character, but the next byte is a quote and not a continuation byte.
    writeBytes (dir.getChildFile ("Lead.orvex"), "", head, "  <PARAM id=\"tone\" value=\"2\" note=\"\xc3\"/>\n</PARAMS>\n");
    // 0xE2 0x82 are the first two bytes of a three-byte character that the end of the file cuts
    // off, here after the root has closed.
    writeBytes (dir.getChildFile ("Cut.orvex"), "", head, "</PARAMS>\n\xe2\x82");

    host.setRaw ("eLevel", 0.6f);

    for (auto* name : { "Stray", "Lead", "Cut" })
    {
        manager->loadPreset (name);
        EXPECT_EQ (manager->getCurrentPresetName(), "Default") << name;
        EXPECT_EQ (host.raw ("eLevel"), 0.6f) << name;

        // A restored state naming the file takes the restored values as its reference.
        auto state = manager->copyStateWithPresetName();
        // Names the unreadable file as the preset. The restore still takes the name, and with 0.6
        // as its own reference the state is unmodified although the default is 0.5.
        state.setProperty ("presetName", name, nullptr);
        const auto xml = state.createXml();
        ASSERT_TRUE (manager->replaceStateFromHost (xml.get()));
        EXPECT_EQ (manager->getCurrentPresetName(), name);
        EXPECT_FALSE (manager->isModified()) << name;
        // Undoes the restore so that the next name is again checked against "Default" and 0.6.
        manager->loadDefault();
        host.setRaw ("eLevel", 0.6f);
    }

    // What text editors write still loads: UTF-8 with a byte order mark, and UTF-16.
    writeBytes (dir.getChildFile ("Marked.orvex"), "\xef\xbb\xbf", head, "</PARAMS>\n");
    juce::MemoryOutputStream wide;
    wide.writeText (head + "  <PARAM id=\"tone\" value=\"3\"/>\n</PARAMS>\n", true, true, nullptr);
    ASSERT_TRUE (dir.getChildFile ("Wide.orvex").replaceWithData (wide.getData(), wide.getDataSize()));

    manager->loadPreset ("Marked");
    EXPECT_EQ (manager->getCurrentPresetName(), "Marked");
    EXPECT_EQ (host.raw ("eLevel"), 0.25f);

    manager->loadPreset ("Wide");
    EXPECT_EQ (manager->getCurrentPresetName(), "Wide");
    EXPECT_EQ (host.raw ("eLevel"), 0.25f);
    // eLevel is 0.25 in both files, so tone is what proves that Wide.orvex was read after
    // Marked.orvex.
    EXPECT_EQ (host.raw ("tone"), 3.0f);
    EXPECT_FALSE (manager->isModified());
}

TEST_F (PresetManagerTest, HostStateWithoutNameOrWithBadValuesFallsBackToDefaults)
{
    juce::XmlElement state ("PARAMS");

    // The type is spelled out on the first pair alone; the compiler takes the list's element type
    // from it, and the others are converted to match.
    for (auto [id, value] : { std::pair<const char*, const char*> { "eLevel", "nan" },
                              { "dryMix", "0.5" }, { "intensity", "inf" }, { "repeatRate", "fast" } })
    {
        auto* child = state.createNewChildElement ("PARAM");
        child->setAttribute ("id", id);
        child->setAttribute ("value", value);
    }

    host.setRaw ("eLevel", 0.9f);
    host.setRaw ("tone", 3.0f);
    // With no presetName the state counts as Default. The three bad values and the missing tone
    // take their defaults, while the valid 0.5 for dryMix is kept.
    EXPECT_TRUE (manager->replaceStateFromHost (&state));
    EXPECT_EQ (manager->getCurrentPresetName(), "Default");
    EXPECT_EQ (host.raw ("eLevel"), host.rawDefault ("eLevel"));
    EXPECT_EQ (host.raw ("intensity"), host.rawDefault ("intensity"));
    EXPECT_EQ (host.raw ("repeatRate"), host.rawDefault ("repeatRate"));
    EXPECT_EQ (host.raw ("tone"), 1.0f);
    EXPECT_EQ (host.raw ("dryMix"), 0.5f);
    EXPECT_TRUE (manager->isModified()) << "dryMix differs from the built-in default";
}

TEST_F (PresetManagerTest, HostThreadAndMessageThreadCanUseItTogether)
{
    // Saved before the second thread starts, so the preset is there when the loop below first
    // loads it.
    ASSERT_TRUE (manager->savePreset ("User One").wasOk());
    // The complete set of names that either thread can make current, spelled as they are passed
    // in. Anything else seen below means that a name was read while it was being changed.
    const juce::StringArray names ("Default", "User One", "BBD Filter", "AUX DUBBY", "Saved");

    std::atomic<bool> done { false };
    std::atomic<int> tornNames { 0 };

    // A host saving and restoring its state again and again on its own thread.
    std::thread hostThread ([&]
    {
        // The fixed count ends the test: the other loop runs until this thread sets done.
        for (int i = 0; i < 150; ++i)
        {
            // Name and values come in one copy, which is then restored, so a preset loaded by the
            // other thread in the meantime may be overwritten. That is allowed; a name outside the
            // list is not.
            const auto state = manager->copyStateWithPresetName();

            if (! names.contains (state.getProperty ("presetName").toString()))
                ++tornNames;

            const auto xml = state.createXml();
            manager->replaceStateFromHost (xml.get());
        }

        done = true;
    });

    // The editor loading, saving and painting meanwhile.
    int round = 0;

    while (! done)
    {
        // Steps through five actions in turn: two factory presets, a user preset, the defaults and
        // a save that writes a file while the host thread may be restoring.
        switch (round++ % 5)
        {
            case 0: manager->loadPreset ("BBD Filter"); break;
            case 1: manager->loadPreset ("User One"); break;
            case 2: manager->loadDefault(); break;
            case 3: manager->savePreset ("Saved"); break;
            default: manager->loadPreset ("AUX DUBBY"); break;
        }

        if (! names.contains (manager->getCurrentPresetName()))
            ++tornNames;

        // The answers depend on timing and cannot be checked here. The calls are made so that
        // reading overlaps with the changes made by the host thread.
        manager->isModified();
        manager->getUserPresetNames();
    }

    // The thread uses this function's local variables by reference, so it must be joined before
    // they go. An ASSERT that returned between its start and this line would destroy a running
    // thread object and end the program.
    hostThread.join();
    EXPECT_EQ (tornNames.load(), 0);
    // Which name comes last depends on timing, so any one from the list will do.
    EXPECT_TRUE (names.contains (manager->getCurrentPresetName()));
    EXPECT_EQ (manager->getUserPresetNames(), juce::StringArray ("Saved", "User One"));
}
