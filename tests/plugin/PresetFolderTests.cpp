#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../HostLocale.h"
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

    /** A terminal device that only this test uses, with a watch that counts how often it
        is opened: opening a device runs its driver's open action, and some devices act on
        that alone, so a preset lookup must never open one. */
    class WatchedDevice
    {
    public:
        WatchedDevice()
        {
            terminal = ::posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);

            if (terminal >= 0 && ::grantpt (terminal) == 0 && ::unlockpt (terminal) == 0)
                if (const char* name = ::ptsname (terminal))
                    path = name;

            watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
            watching = watch >= 0 && ! path.empty() && ::inotify_add_watch (watch, path.c_str(), IN_OPEN) >= 0;
        }

        ~WatchedDevice()
        {
            if (watch >= 0)
                ::close (watch);

            if (terminal >= 0)
                ::close (terminal);
        }

        /** How often the device was opened since the last call. */
        int opens()
        {
            int count = 0;
            alignas (inotify_event) char buffer[4096];

            for (ssize_t got; (got = ::read (watch, buffer, sizeof (buffer))) > 0;)
                for (ssize_t at = 0; at < got; ++count)
                    at += static_cast<ssize_t> (sizeof (inotify_event) + reinterpret_cast<const inotify_event*> (buffer + at)->len);

            return count;
        }

        std::string path;
        bool watching = false;

    private:
        int terminal = -1, watch = -1;
    };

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

        /** The number in the name of the temporary file that the next save makes, learnt by
            watching a save of a throwaway preset; 0 when it cannot be learnt. */
        int nextTemporaryNumber()
        {
            const int watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);

            if (watch < 0)
                return 0;

            int number = 0;

            if (::inotify_add_watch (watch, home.presets().getFullPathName().toRawUTF8(), IN_CREATE) >= 0
                && manager->savePreset ("Throwaway").wasOk())
            {
                alignas (inotify_event) char buffer[4096];
                const auto prefix = ".saving-" + juce::String (static_cast<int> (::getpid())) + "-";

                for (ssize_t got; (got = ::read (watch, buffer, sizeof (buffer))) > 0;)
                    for (ssize_t at = 0; at < got;)
                    {
                        const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                        const auto name = event->len > 0 ? juce::String (event->name) : juce::String();

                        if (name.startsWith (prefix) && name.endsWith (".tmp"))
                            number = name.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf (".", false, false).getIntValue() + 1;

                        at += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
                    }
            }

            ::close (watch);
            preset ("Throwaway.orvex").deleteFile();
            return number;
        }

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

    // A link to a device: nothing may open it, not even to look.
    WatchedDevice device;
    ASSERT_TRUE (device.watching) << "no terminal device to watch";
    link (preset ("Device.orvex"), device.path.c_str());

    // Text that the reader refuses: listed, it would be a name that does nothing when chosen.
    writeText (preset ("Doctype.orvex"), kPreset.replace ("<PARAMS>", "<!DOCTYPE PARAMS>\n<PARAMS>"));
    writeText (preset ("Trailing.orvex"), kPreset + "text after the preset\n");

    // Listed and loaded by one rule: the extension in exactly this case.
    writeText (preset ("Shout.ORVEX"), kPreset);
    writeText (preset ("Good.orvex"), kPreset);
    link (preset ("Linked.orvex"), "Good.orvex");   // a link to a preset is a preset

    // Attributes the framework would decode as binary data of the size their text claims
    // (-1: the largest there is). Such a file once ended every new instance of the plug-in.
    writeText (preset ("Base64.orvex"), kPreset.replace ("<PARAMS>", "<PARAMS base64:x=\"-1.\" base64:y=\"100000000.\">"));

    // A new instance, with all of them in the folder.
    manager.reset();
    manager = std::make_unique<ORVEXPresetManager> (host.parameters);
    EXPECT_EQ (manager->getUserPresetNames(), juce::StringArray ("Base64", "Good", "Linked"));

    for (auto* name : { "Fifo", "Zero", "Device", "Doctype", "Trailing", "Dangling", "LoopA", "Folder", "Large", "Huge",
                        "Shout", "SHOUT" })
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

    // Loaded, with the attributes carried as the text they are.
    host.setRaw ("eLevel", 0.5f);
    manager->loadPreset ("Base64");
    EXPECT_EQ (manager->getCurrentPresetName(), "Base64");
    EXPECT_FLOAT_EQ (host.raw ("eLevel"), 0.25f);
    const auto live = host.parameters.copyState();
    EXPECT_EQ (live.getProperty ("base64:x").toString(), "-1.");
    EXPECT_EQ (live.getProperty ("base64:y").toString(), "100000000.");

    // A host state that names one of them keeps its own values, as for a missing preset.
    for (auto* name : { "Fifo", "Zero", "Device", "Huge" })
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

    EXPECT_EQ (device.opens(), 0) << "the device was opened";

    // The watch itself sees an open through the link.
    ::close (::open (preset ("Device.orvex").getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    EXPECT_EQ (device.opens(), 1);
}

namespace
{
    /** Which preset files in a folder were opened, by name, since the last call. */
    class WatchedFolder
    {
    public:
        explicit WatchedFolder (const juce::File& folder)
        {
            watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
            watching = watch >= 0 && ::inotify_add_watch (watch, folder.getFullPathName().toRawUTF8(), IN_OPEN) >= 0;
        }

        ~WatchedFolder()
        {
            if (watch >= 0)
                ::close (watch);
        }

        /** The preset files opened, sorted, each as often as it was opened. */
        juce::StringArray opened()
        {
            juce::StringArray names;
            alignas (inotify_event) char buffer[8192];

            for (ssize_t got; (got = ::read (watch, buffer, sizeof (buffer))) > 0;)
            {
                for (ssize_t at = 0; at < got;)
                {
                    const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                    const juce::String name (event->len > 0 ? event->name : "");

                    if (name.endsWith (".orvex"))
                        names.add (name);

                    at += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
                }
            }

            names.sort (false);
            return names;
        }

        bool watching = false;

    private:
        int watch = -1;
    };
}

// A host restores states on its main thread, and every new instance scans the folder: neither
// reads the preset files, but for the one whose name the state carries. The list, when it is
// shown, reads each file that is new or changed since it was last judged, in any instance.
TEST_F (PresetFolderTest, OnlyTheListReadsPresetFilesAndOnlyWhatChanged)
{
    for (auto* name : { "A.orvex", "B.orvex", "C.orvex", "D.orvex" })
        writeText (preset (name), kPreset);

    writeText (preset ("Refused.orvex"), kPreset.replace ("<PARAMS>", "<!DOCTYPE PARAMS>\n<PARAMS>"));

    // A verdict is kept only for a file left unchanged for the settling margin: a later
    // change within the file system's coarsest time step could leave its size and times
    // as they were.
    const auto settle = [] { std::this_thread::sleep_for (PresetFolder::kSettleMargin + std::chrono::milliseconds (100)); };
    settle();

    WatchedFolder folder (home.presets());
    ASSERT_TRUE (folder.watching);

    const auto restoreNamed = [this] (const char* name)
    {
        juce::XmlElement state ("PARAMS");
        state.setAttribute ("presetName", name);
        return manager->replaceStateFromHost (&state);
    };

    struct Step
    {
        const char* what;
        std::function<void()> act;
        juce::StringArray opened;
    };

    const auto list = [this] { manager->getUserPresetNames(); };
    const Step steps[] = {
        { "a new instance",                  [&] { manager = std::make_unique<ORVEXPresetManager> (host.parameters); }, {} },
        { "a restore of Default",            [&] { EXPECT_TRUE (restoreNamed ("Default")); }, {} },
        { "a restore of C",                  [&] { EXPECT_TRUE (restoreNamed ("C")); }, { "C.orvex" } },
        { "the list, first shown",           list, { "A.orvex", "B.orvex", "D.orvex", "Refused.orvex" } },
        { "the list after a rescan",         [&] { manager->rescan(); list(); }, {} },
        // Both changes settle in one wait: B still loads, with another value; D is refused now.
        { "the list after B and D changed",  [&] { writeText (preset ("B.orvex"), kPreset.replace ("0.25", "0.5"));
                                                   writeText (preset ("D.orvex"), kPreset + "text after the preset\n");
                                                   settle();
                                                   folder.opened();   // the writes themselves
                                                   manager->rescan(); list(); }, { "B.orvex", "D.orvex" } },
        { "another instance's list",         [&] { ORVEXPresetManager another (host.parameters); another.getUserPresetNames(); }, {} },
        // A file whose time is not yet past (another machine's clock ahead, say) could change
        // again without a new time: its verdict is not kept.
        { "the list while A's time is ahead", [&] { const timespec ahead[2] = { { ::time (nullptr) + 3600, 0 }, { ::time (nullptr) + 3600, 0 } };
                                                    ASSERT_EQ (::utimensat (AT_FDCWD, preset ("A.orvex").getFullPathName().toRawUTF8(), ahead, 0), 0);
                                                    manager->rescan(); list(); list(); manager->rescan(); list(); },
                                              { "A.orvex", "A.orvex" } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        EXPECT_EQ (folder.opened(), step.opened);
    }

    // What the list shows loads; what it leaves out does not.
    EXPECT_EQ (manager->getUserPresetNames(), juce::StringArray ("A", "B", "C"));
    manager->loadPreset ("D");
    EXPECT_EQ (manager->getCurrentPresetName(), "C");
    manager->loadPreset ("B");
    EXPECT_EQ (manager->getCurrentPresetName(), "B");
    EXPECT_FLOAT_EQ (host.raw ("eLevel"), 0.5f);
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

    // Links in the preset folder under the temporary names the next saves choose: the names
    // number the saves of the whole process, so the next number is learnt from a save.
    const auto next = nextTemporaryNumber();
    ASSERT_GT (next, 0);
    const auto pid = juce::String (static_cast<int> (::getpid()));
    for (int i = next; i < next + 64; ++i)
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

// The system says why in the host's language if asked in it: the reason is taken in English,
// as the sentence around it is, and never read as text of another encoding.
TEST_F (PresetFolderTest, RefusalsGiveTheirReasonInEnglishWhateverLocaleTheHostSets)
{
    ::chmod (home.presets().getFullPathName().toRawUTF8(), 0555);
    const auto expected = "Could not write preset file \"" + home.presets().getChildFile ("Mine.orvex").getFullPathName()
                        + "\": permission denied.";

    for (const auto how : orvextest::kEveryWayOfSetting)
    {
        const orvextest::ScopedTurkishLocale turkish (how);

        if (! turkish.isSet())
            GTEST_SKIP() << orvextest::ScopedTurkishLocale::kWhyNot;

        const auto message = runUnprivileged ([this] { return manager->savePreset ("Mine").getErrorMessage().toStdString(); });
        EXPECT_EQ (juce::String (message), expected) << orvextest::describe (how);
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

    // Saved, these would be larger than a restore reads: refused whole, nothing kept for later saves.
    for (const auto& [elements, nameLength] : { std::pair (5000, 10), std::pair (0, 70000) })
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

TEST_F (PresetFolderTest, ASaveWritesWhatTheParametersHoldAndNothingThatWouldNotLoad)
{
    // Live states that no restore or load lets through, put in place behind the manager's
    // back: the parameter tree reads a value text with a reader of its own, and would write
    // it back as it came when it means the parameter's number. A save writes what each
    // parameter holds instead, which loads as these very settings.
    const auto valueText = [] (const juce::String& text)
    {
        return "<PARAMS><PARAM id=\"eLevel\" value=\"" + text + "\"/></PARAMS>";
    };
    const juce::String states[] = {
        valueText (juce::String::repeatedString ("0", 65300) + ".5"),    // larger than a load reads
        valueText ("0." + juce::String::repeatedString ("0", 30) + "75e30"),   // 0 to the tree, 0.75 to us
        valueText ("half"),
    };

    for (const auto& state : states)
    {
        SCOPED_TRACE (state.substring (0, 60));
        host.parameters.replaceState (juce::ValueTree::fromXml (state));
        const auto held = host.raw ("eLevel");

        ASSERT_TRUE (manager->savePreset ("Mine").wasOk());
        EXPECT_LT (preset ("Mine.orvex").getSize(), 1024);
        host.setRaw ("eLevel", 0.1f);
        manager->loadPreset ("Mine");
        EXPECT_EQ (host.raw ("eLevel"), held);
        EXPECT_FALSE (manager->isModified());
    }

    // A state whose file would be larger than a load reads (unknown elements put in behind
    // the manager's back) is not saved: nothing is written and the current preset stays.
    host.setRaw ("eLevel", 0.75f);
    ASSERT_TRUE (manager->savePreset ("Mine").wasOk());
    const auto saved = preset ("Mine.orvex").loadFileAsString();
    const auto before = snapshot (home.home);

    auto large = host.parameters.copyState();
    large.appendChild (juce::ValueTree::fromXml ("<PAD v=\"" + juce::String::repeatedString ("p", 70000) + "\"/>"), nullptr);
    host.parameters.replaceState (large);

    for (auto* name : { "Mine", "Copy" })
    {
        const auto result = manager->savePreset (name);
        EXPECT_TRUE (result.failed()) << name;
        EXPECT_TRUE (result.getErrorMessage().contains ("nothing was written")) << result.getErrorMessage();
        EXPECT_EQ (manager->getCurrentPresetName(), "Mine");
    }

    EXPECT_EQ (snapshot (home.home), before);
    EXPECT_EQ (preset ("Mine.orvex").loadFileAsString(), saved);
}

//==============================================================================
namespace
{
    /** Every entry under a folder given as bytes (names need not be text), with its size. */
    void snapshotBytes (const std::string& folder, std::map<std::string, long long>& entries)
    {
        DIR* dir = ::opendir (folder.c_str());

        if (dir == nullptr)
            return;

        while (const auto* entry = ::readdir (dir))
        {
            const std::string name = entry->d_name;

            if (name == "." || name == "..")
                continue;

            const auto path = folder + "/" + name;
            struct stat info {};
            ::lstat (path.c_str(), &info);
            entries[path] = static_cast<long long> (info.st_size);

            if (S_ISDIR (info.st_mode))
                snapshotBytes (path, entries);
        }

        ::closedir (dir);
    }

    void writeBytes (const std::string& path, const std::string& bytes)
    {
        const int out = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE (out, 0) << path;
        EXPECT_EQ (::write (out, bytes.data(), bytes.size()), static_cast<ssize_t> (bytes.size()));
        ::close (out);
    }
}

TEST (PresetFolderHome, AHomeOrDocumentsFolderThatIsNotTextIsNeverUsed)
{
    // A scratch folder that also serves as the host's working folder, so that a save that
    // went to a relative or cut-short path would show up in it.
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("orvex_homes_" + juce::String (static_cast<int> (::getpid())), "", false);
    ASSERT_TRUE (scratch.createDirectory().wasOk());
    const std::string base = scratch.getFullPathName().toStdString();
    const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    scratch.setAsCurrentWorkingDirectory();
    const std::string previousHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";

    const std::string notText = "\xe9";   // Latin-1 for 'é': not UTF-8 on its own
    const std::string refused = "Could not create the preset folder: the documents folder cannot be named "
                                "(its path is not UTF-8 text, or there is no home folder).";

    struct Case
    {
        const char* what;
        std::string home;              // relative to the scratch folder, unless it is meant to be relative
        std::string userDirs;          // the content of ~/.config/user-dirs.dirs; none when empty
        std::string madeFolder;        // a folder under the home made beforehand, when not empty
        std::string presetsUnderHome;  // where the presets go, under the home; empty when a save must fail
    };

    const Case cases[] = {
        { "home folder ending in E9", "/home" + notText, {}, {}, {} },
        { "documents folder ending in E9", "/home", "XDG_DOCUMENTS_DIR=\"$HOME/Docs" + notText + "\"\n", "Docs" + notText, {} },
        { "relative home folder", "home", {}, {}, {} },
        { "documents folder named in user-dirs.dirs", "/home", "# written by xdg-user-dirs-update\n  XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n",
          "My Docs", "/My Docs/Calvendra/ORVEX/Presets" },
        { "named documents folder missing", "/home", "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n", {}, "/Documents/Calvendra/ORVEX/Presets" },
        { "documents folder not text, but missing", "/home", "XDG_DOCUMENTS_DIR=\"$HOME/Docs" + notText + "\"\n", {},
          "/Documents/Calvendra/ORVEX/Presets" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto home = c.home.front() == '/' ? base + c.home : c.home;
        ASSERT_EQ (::mkdir ((base + (c.home.front() == '/' ? c.home : "/" + c.home)).c_str(), 0755), 0);

        if (! c.userDirs.empty())
        {
            ASSERT_EQ (::mkdir ((home + "/.config").c_str(), 0755), 0);
            writeBytes (home + "/.config/user-dirs.dirs", c.userDirs);
        }

        if (! c.madeFolder.empty())
        {
            ASSERT_EQ (::mkdir ((home + "/" + c.madeFolder).c_str(), 0755), 0);
        }

        ::setenv ("HOME", home.c_str(), 1);
        std::map<std::string, long long> before, after;
        snapshotBytes (base, before);

        {
            ParameterHost host;
            ORVEXPresetManager manager (host.parameters);
            const auto result = manager.savePreset ("Mine");

            if (c.presetsUnderHome.empty())
            {
                EXPECT_EQ (result.getErrorMessage().toStdString(), refused);
                EXPECT_EQ (manager.getPresetDirectory(), juce::File());
                snapshotBytes (base, after);
                EXPECT_EQ (after, before) << "nothing is created anywhere";
            }
            else
            {
                // The same folder as the framework's own lookup names for a home that is text.
                const auto presets = juce::File (juce::String::fromUTF8 ((home + c.presetsUnderHome).c_str()));
                EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
                EXPECT_EQ (manager.getPresetDirectory(), presets);
                EXPECT_EQ (presets, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                        .getChildFile ("Calvendra/ORVEX/Presets"));
                EXPECT_TRUE (presets.getChildFile ("Mine.orvex").existsAsFile());
            }
        }

        // The next case starts from an empty scratch folder again.
        std::map<std::string, long long> made;
        snapshotBytes (base, made);

        for (auto it = made.rbegin(); it != made.rend(); ++it)
            ::remove (it->first.c_str());
    }

    ::setenv ("HOME", previousHome.c_str(), 1);
    previousDirectory.setAsCurrentWorkingDirectory();
    scratch.deleteRecursively();
}

//==============================================================================
TEST (PresetFolderSettling, AFileSettlesTwoSecondsAfterItsLastChange)
{
    // Both times must lie at least the margin (FAT's 2 s step, the coarsest in use) before
    // the read, to the nanosecond; a time in the clock's current tick or ahead of it never does.
    const timespec started { 1000, 250000000 }, justPastASecond { 1000, 100 };
    const timespec edge { 998, 250000000 }, inside { 998, 250000001 }, outside { 998, 249999999 };
    const timespec longAgo { 0, 0 }, ahead { 1000 + 3600, 0 };

    struct Case
    {
        const char* what;
        timespec modified, changed, started;
        bool settled;
    };

    const Case cases[] = {
        { "both exactly at the margin",             edge,              edge,              started,     true },
        { "both 1 ns outside the margin",           outside,           outside,           started,     true },
        { "modified 1 ns inside the margin",        inside,            edge,              started,     false },
        { "changed 1 ns inside the margin",         edge,              inside,            started,     false },
        { "modified in the clock's current tick",   { 1000, 246000000 }, longAgo,         started,     false },
        { "changed in the clock's current tick",    longAgo,           { 1000, 246000000 }, started,   false },
        { "both 1 s before the read",               { 999, 250000000 }, { 999, 250000000 }, started,   false },
        { "both at the read's start",               started,           started,           started,     false },
        { "both long ago",                          longAgo,           longAgo,           started,     true },
        { "modified ahead of the clock",            ahead,             longAgo,           started,     false },
        { "changed ahead of the clock",             longAgo,           ahead,             started,     false },
        // A read just past a second's border: the margin's edge borrows from the seconds.
        { "both exactly at the margin, borrowed",   { 998, 100 },      { 998, 100 },      justPastASecond, true },
        { "modified 1 ns inside, borrowed",         { 998, 101 },      { 998, 0 },        justPastASecond, false },
        { "changed 1 ns inside, borrowed",          { 998, 0 },        { 998, 101 },      justPastASecond, false },
        { "the second before the margin's",         { 997, 999999999 }, { 997, 999999999 }, justPastASecond, true },
        { "whole seconds two before the read",      { 998, 0 },        { 998, 0 },        justPastASecond, true },
        { "whole seconds one before the read",      { 999, 0 },        { 999, 0 },        justPastASecond, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PresetFolder::isSettled (c.modified, c.changed, c.started), c.settled) << c.what;
}

namespace
{
    /** A small ext4 file system made with 128-byte inodes, which have no room for parts
        of a second: every time on it is a whole second. Mounted through a loop device over
        a folder, and unmounted and removed again when it goes out of scope. Needs root,
        mkfs.ext4 and a free loop device; reason says what was missing. */
    class WholeSecondFileSystem
    {
    public:
        WholeSecondFileSystem (const juce::File& imageFile, const juce::File& mountOver)
            : image (imageFile), mountPoint (mountOver)
        {
            if (::geteuid() != 0)
            {
                reason = "mounting a loop device needs root";
                return;
            }

            const auto run = [] (const juce::String& command)
            {
                return std::system (("PATH=\"$PATH:/usr/sbin:/sbin\"; { " + command + "; } >/dev/null 2>&1").toRawUTF8()) == 0;
            };

            const auto imagePath = image.getFullPathName().quoted ('\'');

            if (! run ("command -v mkfs.ext4 && command -v mount"))
                reason = "mkfs.ext4 or mount is not installed";
            else if (! run ("truncate -s 8M " + imagePath) || ! run ("mkfs.ext4 -q -I 128 -F " + imagePath))
                reason = "mkfs.ext4 could not make the file system";
            else if (! run ("mount -o loop " + imagePath + " " + mountPoint.getFullPathName().quoted ('\'')))
                reason = "mount -o loop failed (no loop device, or no right to mount here)";
            else
                mounted = true;
        }

        ~WholeSecondFileSystem()
        {
            // A busy mount is detached instead, to go when its last user does; mount set the
            // loop device to free itself then.
            if (mounted && ::umount2 (mountPoint.getFullPathName().toRawUTF8(), 0) != 0)
                ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);

            image.deleteFile();
        }

        juce::File image, mountPoint;
        bool mounted = false;
        std::string reason;
    };

    /** The file's inode, and its modification and change times in seconds and nanoseconds. */
    std::array<long long, 5> stampsOf (const juce::File& file)
    {
        struct stat info {};
        ::stat (file.getFullPathName().toRawUTF8(), &info);
        return { static_cast<long long> (info.st_ino), info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                 info.st_ctim.tv_sec, info.st_ctim.tv_nsec };
    }
}

// A file rewritten in place at the same size within one whole second keeps its identity there.
// A verdict taken between two such rewrites must not be kept, or every later list would show
// what the file was, not what it is.
TEST_F (PresetFolderTest, VerdictsOnWholeSecondTimesAreKeptOnlyOnceSettled)
{
    WholeSecondFileSystem fileSystem (home.home.getChildFile ("whole-seconds.img"), home.presets());

    if (! fileSystem.mounted)
        GTEST_SKIP() << "No whole-second file system to test on: " << fileSystem.reason;

    // The same size both ways: the root's tag decides.
    const auto loads = kPreset, refused = kPreset.replace ("PARAMS>", "PARAMX>");
    ASSERT_EQ (loads.length(), refused.length());
    const auto a = preset ("A.orvex"), b = preset ("B.orvex");
    writeBytes (a.getFullPathName().toStdString(), loads.toStdString());
    writeBytes (b.getFullPathName().toStdString(), loads.toStdString());

    // Both rewrites in one second, from the start of a second on; should the machine stall
    // past its end, the next second is tried.
    bool sameSecond = false;

    for (int attempt = 0; attempt < 3 && ! sameSecond; ++attempt)
    {
        timespec now {};
        ::clock_gettime (CLOCK_REALTIME, &now);
        std::this_thread::sleep_for (std::chrono::nanoseconds (1000000000 - now.tv_nsec) + std::chrono::milliseconds (20));

        writeBytes (a.getFullPathName().toStdString(), loads.toStdString());     // rewritten in place: same inode
        writeBytes (b.getFullPathName().toStdString(), refused.toStdString());
        const auto stampsA = stampsOf (a), stampsB = stampsOf (b);
        manager->rescan();
        EXPECT_EQ (manager->getUserPresetNames().joinIntoString (",").toStdString(), "A");

        writeBytes (a.getFullPathName().toStdString(), refused.toStdString());
        writeBytes (b.getFullPathName().toStdString(), loads.toStdString());
        sameSecond = stampsOf (a) == stampsA && stampsOf (b) == stampsB;
    }

    ASSERT_TRUE (sameSecond) << "the rewrites never fell in one second";
    const auto stamps = stampsOf (a);
    ASSERT_EQ (stamps[2], 0) << "the file system stamps parts of a second";

    // Past the margin, a new instance lists what loads now.
    const auto settledAt = std::chrono::system_clock::time_point (std::chrono::seconds (std::max (stamps[1], stamps[3])))
                         + PresetFolder::kSettleMargin + std::chrono::milliseconds (100);
    std::this_thread::sleep_until (settledAt);

    ORVEXPresetManager another (host.parameters);
    EXPECT_EQ (another.getUserPresetNames().joinIntoString (",").toStdString(), "B");
}
