#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PresetFolder.h"
#include "PresetManager.h"
#include "PresetTestSupport.h"

using presettest::ParameterHost;
using presettest::ScopedTemporaryHome;
using presettest::writeText;

namespace
{
    const juce::String kPreset = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS>\n"
                                 "  <PARAM id=\"eLevel\" value=\"0.25\"/>\n</PARAMS>\n";

    /** Runs a step that must come back quickly; a step that blocks fails the test instead
        of hanging the run, and unblock is called to let it go. */
    template <typename Step>
    void expectReturnsPromptly (Step step, const char* what, std::function<void()> unblock = {})
    {
        auto done = std::async (std::launch::async, step);

        if (done.wait_for (std::chrono::seconds (10)) == std::future_status::ready)
            return;

        ADD_FAILURE() << what << " did not return";

        if (unblock)
            unblock();

        done.wait();
    }

    /** Every file and link under a folder, with its size: what a save may have changed. */
    std::map<std::string, long long> snapshot (const juce::File& folder)
    {
        std::map<std::string, long long> entries;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        {
            struct stat info {};
            ::lstat (entry.getFile().getFullPathName().toRawUTF8(), &info);
            entries[entry.getFile().getFullPathName().toStdString()] = static_cast<long long> (info.st_size);
        }
        return entries;
    }

    /** Runs a step as an unprivileged user when the tests run as root (root may write
        anywhere, so a read-only folder would not refuse it), and returns what it returns. */
    std::string runUnprivileged (const std::function<std::string()>& step)
    {
        if (::geteuid() != 0)
            return step();

        int channel[2];
        if (::pipe (channel) != 0)
            return "no pipe";

        const pid_t child = ::fork();

        if (child == 0)
        {
            ::close (channel[0]);
            const auto result = (::setgid (65534) == 0 && ::setuid (65534) == 0) ? step() : std::string ("no setuid");
            [[maybe_unused]] const auto written = ::write (channel[1], result.data(), result.size());
            ::_exit (0);
        }

        ::close (channel[1]);
        std::string result;
        char buffer[512];

        for (ssize_t got; (got = ::read (channel[0], buffer, sizeof (buffer))) > 0;)
            result.append (buffer, static_cast<size_t> (got));

        ::close (channel[0]);
        ::waitpid (child, nullptr, 0);
        return result;
    }

    class PresetFolderTest : public ::testing::Test
    {
    protected:
        ScopedTemporaryHome home;
        ParameterHost host;
        std::unique_ptr<ORVEXPresetManager> manager;

        void SetUp() override
        {
            ::chmod (home.home.getFullPathName().toRawUTF8(), 0755);
            home.presets().createDirectory();
            manager = std::make_unique<ORVEXPresetManager> (host.parameters);
        }

        void TearDown() override  { manager.reset(); }

        juce::File preset (const char* name) const   { return home.presets().getChildFile (name); }

        void link (const juce::File& where, const char* target) const
        {
            ASSERT_EQ (::symlink (target, where.getFullPathName().toRawUTF8()), 0) << where.getFullPathName();
        }
    };
}

//==============================================================================
TEST_F (PresetFolderTest, OnlyRegularFilesOfPresetSizeAreListedOrRead)
{
    // Kinds of entry that are not presets, and what loading one used to do.
    ASSERT_EQ (::mkfifo (preset ("Fifo.orvex").getFullPathName().toRawUTF8(), 0666), 0);   // blocked for good
    link (preset ("Zero.orvex"), "/dev/zero");                                                 // read until memory ran out
    link (preset ("Dangling.orvex"), "/nonexistent/x.orvex");
    link (preset ("LoopA.orvex"), "LoopB.orvex");
    link (preset ("LoopB.orvex"), "LoopA.orvex");
    preset ("Folder.orvex").createDirectory();

    // A file just above the cap, and a 200 MB one (sparse: no disk is spent).
    for (const auto& [name, size] : { std::pair ("Large.orvex", (long long) PresetFolder::kMaxFileBytes + 1),
                                      std::pair ("Huge.orvex", 200LL * 1024 * 1024) })
    {
        writeText (preset (name), kPreset);
        ASSERT_EQ (::truncate (preset (name).getFullPathName().toRawUTF8(), size), 0);
    }

    // Listed and loaded by one rule: the extension in exactly this case.
    writeText (preset ("Shout.ORVEX"), kPreset);
    writeText (preset ("Good.orvex"), kPreset);
    link (preset ("Linked.orvex"), "Good.orvex");   // a link to a preset is a preset

    manager->rescan();
    EXPECT_EQ (manager->getUserPresetNames(), juce::StringArray ("Good", "Linked"));

    for (auto* name : { "Fifo", "Zero", "Dangling", "LoopA", "Folder", "Large", "Huge", "Shout", "SHOUT" })
    {
        expectReturnsPromptly ([&] { manager->loadPreset (name); }, name, [&]
        {
            // A writer that comes and goes lets a blocked reader of the FIFO go.
            const int writer = ::open (preset ("Fifo.orvex").getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close (writer);
        });
        EXPECT_EQ (manager->getCurrentPresetName(), "Default") << name;
        EXPECT_EQ (host.raw ("eLevel"), host.rawDefault ("eLevel")) << name;
    }

    manager->loadPreset ("Linked");
    EXPECT_EQ (manager->getCurrentPresetName(), "Linked");
    EXPECT_FLOAT_EQ (host.raw ("eLevel"), 0.25f);

    // A host state that names one of them keeps its own values, as for a missing preset.
    for (auto* name : { "Fifo", "Zero", "Huge" })
    {
        juce::XmlElement state ("PARAMS");
        state.setAttribute ("presetName", name);
        auto* level = state.createNewChildElement ("PARAM");
        level->setAttribute ("id", "eLevel");
        level->setAttribute ("value", 0.75);

        expectReturnsPromptly ([&] { EXPECT_TRUE (manager->replaceStateFromHost (&state)); }, name);
        EXPECT_EQ (manager->getCurrentPresetName(), name);
        EXPECT_EQ (host.raw ("eLevel"), 0.75f) << name;
        EXPECT_FALSE (manager->isModified()) << name;
    }
}

TEST_F (PresetFolderTest, UnreadableFilesAreNotListed)
{
    writeText (preset ("Locked.orvex"), kPreset);
    writeText (preset ("Open.orvex"), kPreset);
    ::chmod (preset ("Locked.orvex").getFullPathName().toRawUTF8(), 0);

    const auto listed = runUnprivileged ([this]
    {
        return PresetFolder::listNames (home.presets(), ".orvex").joinIntoString (",").toStdString();
    });
    EXPECT_EQ (listed, "Open");
}

TEST_F (PresetFolderTest, SavesWriteNothingOutsideThePresetFolder)
{
    // The host's working folder, with links planted where a save once put its temporary
    // file for a name starting with "~", all pointing at a file outside.
    const auto outside = home.home.getChildFile ("outside.txt");
    writeText (outside, "keep");
    const auto work = home.home.getChildFile ("work");
    work.createDirectory();
    const auto previous = juce::File::getCurrentWorkingDirectory();
    work.setAsCurrentWorkingDirectory();

    for (auto* planted : { "~x.saving.tmp", "~x.saving2.tmp", "~.saving.tmp" })
        link (work.getChildFile (planted), outside.getFullPathName().toRawUTF8());

    // Links in the preset folder under the temporary names a save could choose.
    const auto pid = juce::String (static_cast<int> (::getpid()));
    for (int i = 0; i < 64; ++i)
        link (home.presets().getChildFile (".saving-" + pid + "-" + juce::String (i) + ".tmp"), outside.getFullPathName().toRawUTF8());
    link (home.presets().getChildFile ("Mine.saving.tmp"), outside.getFullPathName().toRawUTF8());

    const auto before = snapshot (home.home);

    for (auto* name : { "~x", "~", "~/x", "~x/../..", "..", "../x", "/etc/passwd", "Mine", "$HOME", "a\nb" })
    {
        const auto result = manager->savePreset (name);
        ASSERT_TRUE (result.wasOk()) << name << ": " << result.getErrorMessage();
        EXPECT_TRUE (manager->getPresetFile (manager->getCurrentPresetName()).existsAsFile()) << name;
    }

    // Only preset files were added, all in the folder; every planted link and its target are as they were.
    const auto after = snapshot (home.home);

    for (const auto& [path, size] : after)
    {
        const auto file = juce::File (path);

        if (before.count (path) == 0)
        {
            EXPECT_EQ (file.getParentDirectory(), home.presets()) << path;
            EXPECT_TRUE (file.getFileName().endsWith (".orvex")) << path;
        }
        else
        {
            EXPECT_EQ (size, before.at (path)) << path;
        }
    }

    EXPECT_EQ (outside.loadFileAsString(), "keep");
    previous.setAsCurrentWorkingDirectory();
}

TEST_F (PresetFolderTest, NamesThatCannotBeSavedWholeAreRefusedWithTheReason)
{
    const auto ascii128 = juce::String::repeatedString ("n", 128);
    const auto accented = juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 124);   // 248 bytes

    struct Case { juce::String name; const char* message; };
    const Case refused[] = {
        { juce::String::repeatedString ("n", 129), "Please use a shorter name: at most 128 characters." },
        { juce::String::repeatedString ("n", 300), "Please use a shorter name: at most 128 characters." },
        { juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac")), 100),   // 300 bytes
          "Please use a shorter name: this one is too long for a file name." },
        { accented + "ab", "Please use a shorter name: this one is too long for a file name." },   // 250 + ".orvex"
    };

    for (const auto& c : refused)
    {
        const auto result = manager->savePreset (c.name);
        EXPECT_TRUE (result.failed()) << c.name.length();
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name.length();
    }

    EXPECT_EQ (home.presets().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The longest names that fit are saved whole, and load back under the same name.
    for (const auto& name : { ascii128, accented + "a", juce::String ("a/b:c") })
    {
        ASSERT_TRUE (manager->savePreset (name).wasOk()) << name;
        manager->rescan();
        EXPECT_TRUE (manager->getUserPresetNames().contains (manager->getCurrentPresetName())) << name;
    }
}

TEST_F (PresetFolderTest, RefusalsSayWhatWentWrongAndWhere)
{
    // A read-only preset folder, a read-only documents folder, a file in place of a folder.
    struct Case
    {
        std::function<void()> arrange;
        juce::String message;
    };

    const auto presets = home.presets();
    const auto company = home.documents().getChildFile ("Calvendra");

    const Case cases[] = {
        { [&] { ::chmod (presets.getFullPathName().toRawUTF8(), 0555); },
          "Could not write preset file \"" + presets.getChildFile ("Mine.orvex").getFullPathName() + "\": permission denied." },
        { [&] { company.deleteRecursively(); ::chmod (home.documents().getFullPathName().toRawUTF8(), 0555); },
          "Could not create the folder \"" + company.getFullPathName() + "\" to hold the presets: permission denied." },
        { [&] { ::chmod (home.documents().getFullPathName().toRawUTF8(), 0755); writeText (company.getChildFile ("ORVEX"), "a file"); },
          "Could not create the folder \"" + company.getChildFile ("ORVEX").getFullPathName() + "\" to hold the presets: a file of that name is in the way." },
    };

    for (const auto& c : cases)
    {
        c.arrange();
        const auto message = runUnprivileged ([this] { return manager->savePreset ("Mine").getErrorMessage().toStdString(); });
        EXPECT_EQ (juce::String (message), c.message);
        EXPECT_EQ (manager->getCurrentPresetName(), "Default");
    }
}

TEST_F (PresetFolderTest, OversizedStatesAreRefused)
{
    host.setRaw ("eLevel", 0.5f);
    const auto make = [] (int unknownElements, int nameLength)
    {
        auto state = std::make_unique<juce::XmlElement> ("PARAMS");
        state->setAttribute ("presetName", juce::String::repeatedString ("n", nameLength));
        auto* level = state->createNewChildElement ("PARAM");
        level->setAttribute ("id", "eLevel");
        level->setAttribute ("value", 0.75);

        for (int i = 0; i < unknownElements; ++i)
            state->createNewChildElement ("EXTRA")->setAttribute ("n", i);
        return state;
    };

    // Far above what the plug-in writes: refused whole, nothing kept for later saves.
    for (const auto& [elements, nameLength] : { std::pair (5000, 10), std::pair (0, 40000) })
    {
        const auto state = make (elements, nameLength);
        EXPECT_FALSE (manager->replaceStateFromHost (state.get()));
        EXPECT_EQ (host.raw ("eLevel"), 0.5f);
        EXPECT_EQ (manager->getCurrentPresetName(), "Default");
    }

    // An ordinary state with a few unknown elements still restores.
    const auto state = make (20, 10);
    EXPECT_TRUE (manager->replaceStateFromHost (state.get()));
    EXPECT_EQ (host.raw ("eLevel"), 0.75f);

    // A preset file above the size limit is not a preset.
    writeText (preset ("Big.orvex"), make (5000, 10)->toString());
    manager->rescan();
    EXPECT_FALSE (manager->getUserPresetNames().contains ("Big"));
}
