// Editors of the built ORVEX.vst3 on one host run loop, as a Linux host keeps them: it gives
// every plug-in view the same run loop. The plug-in hangs its file descriptors (its X
// connection, its message queue) on that run loop while any of its editors is open there, and
// it is the only thing that runs them: an editor whose descriptors are gone answers nothing.
// Closing one editor, or deleting its instance, must leave the other editor answering the
// user; once the last one is closed, nothing of the plug-in's is left on the run loop.
//
// The host here is the test itself, through the VST3 interfaces (the module's factory, the
// component and controller, the editor view and its frame), in an X server of its own (Xvfb),
// where it drags a knob with the XTest extension as a user's mouse would.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <fontconfig/fontconfig.h>

#include "HostedInstance.h"
#include "PluginModule.h"
#include "RecordingRunLoop.h"
#include "../VirtualDisplay.h"

using namespace std::chrono_literals;

namespace
{
    std::string pluginPath;

    /** The X server, and the module loaded once the server is there (the plug-in's JUCE opens
        the display named by DISPLAY as its first instance starts). Both last for the whole
        run, as a host keeps a module loaded; the module goes first. */
    struct Session
    {
        std::unique_ptr<VirtualDisplay> display;
        std::unique_ptr<PluginModule> module;
    };

    std::unique_ptr<Session> session;

    Session& startSession()
    {
        if (session == nullptr)
        {
            session = std::make_unique<Session>();
            session->display = std::make_unique<VirtualDisplay>();

            if (session->display->isRunning())
            {
                ::setenv ("DISPLAY", session->display->getName().c_str(), 1);
                session->module = std::make_unique<PluginModule> (pluginPath);
            }
        }

        return *session;
    }

    void endSession()
    {
        if (session != nullptr)
            session->module.reset();

        session.reset();
    }

    // Where the Level knob is in the editor (ORVEXAudioProcessorEditor::resized), and the
    // editor's own width, from which follows the scale the host shows it at.
    constexpr double editorWidth = 488.0;
    constexpr double levelKnobX = 108.0 + 84.0 / 2.0;
    constexpr double levelKnobY = 341.0 + 84.0 / 2.0;

    // Long enough for a busy machine under the sanitizers, where an editor answers in tens of
    // milliseconds; a window that never shows or a drag that the plug-in never hears of fails
    // after this.
    constexpr auto answerTimeout = 10s;

    using Edit = HostedInstance::Edit;

    /** What one drag told the host about a parameter: whether its gesture began and ended,
        and the last value performed. */
    struct Gesture
    {
        bool began = false, ended = false;
        std::optional<double> value;
    };

    Gesture gestureIn (const std::vector<Edit>& edits, Steinberg::Vst::ParamID id)
    {
        Gesture gesture;

        for (const auto& edit : edits)
        {
            if (edit.id != id)
                continue;

            if (edit.kind == Edit::Kind::begin)
                gesture.began = true;
            else if (edit.kind == Edit::Kind::perform)
                gesture.value = edit.value;
            else if (gesture.began)
                gesture.ended = true;
        }

        return gesture;
    }

    //==============================================================================
    /** A test with the X server, the module loaded and a run loop of the host's, for editors
        to open on; skipped, saying why, where there is no Xvfb. */
    template <typename Parameter>
    class EditorsOnTheDisplay : public ::testing::TestWithParam<Parameter>
    {
    protected:
        void SetUp() override
        {
            if (VirtualDisplay::findServer().empty())
                GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the editors need an X server";

            auto& s = startSession();
            ASSERT_TRUE (s.display->isRunning()) << s.display->getError();
            ASSERT_TRUE (s.module != nullptr && s.module->isLoaded()) << (s.module != nullptr ? s.module->getError() : "");
            display = s.display.get();
            errorsBefore = VirtualDisplay::getNumErrors();
        }

        RecordingRunLoop runLoop;
        VirtualDisplay* display = nullptr;
        int errorsBefore = 0;
    };

    /** How the host lets go of one of two editors. */
    struct Removal
    {
        const char* name;
        bool firstGoes;         // the editor opened first goes, or the one opened second
        bool instanceGoes;      // the host deletes that editor's instance too
    };

    void PrintTo (const Removal& removal, std::ostream* out)
    {
        *out << removal.name;
    }

    class SharedRunLoop : public EditorsOnTheDisplay<Removal>
    {
    protected:
        void SetUp() override
        {
            EditorsOnTheDisplay::SetUp();
            if (IsSkipped() || HasFatalFailure())
                return;

            for (int i = 0; i < 2; ++i)
            {
                instances.push_back (std::make_unique<HostedInstance> (*session->module));
                ASSERT_TRUE (instances.back()->isValid()) << instances.back()->getError();

                // Side by side, the first at the screen's corner.
                const auto x = i * 720;
                ASSERT_EQ (instances.back()->openEditor (runLoop, *display, x, 0), "");
            }

            // The plug-in maps its windows through a connection of its own: the mouse reaches
            // them once the server has done it.
            ASSERT_TRUE (runLoop.dispatchUntil ([this] { return instances[0]->isEditorShowing() && instances[1]->isEditorShowing(); },
                                                answerTimeout))
                << "the editors' windows did not show";

            const auto id = instances[0]->findParameter (u"Level");
            ASSERT_TRUE (id.has_value()) << "no parameter titled Level";
            level = *id;
        }

        void TearDown() override
        {
            // The instances go before the run loop that their editors were given.
            instances.clear();
        }

        /** Drags the Level knob of an open editor by dy pixels (upwards when negative) with the
            first mouse button, dispatching the run loop meanwhile as a host's event loop does.
            Returns the edits the host was told about from the moment the button went down
            until the gesture ended, or the time ran out. */
        std::vector<Edit> dragLevelKnob (HostedInstance& instance, int dy)
        {
            const auto bounds = instance.getEditorBounds();
            const auto scale = bounds.getWidth() / editorWidth;
            const auto x = bounds.left + static_cast<int> (std::lround (levelKnobX * scale));
            const auto y = bounds.top + static_cast<int> (std::lround (levelKnobY * scale));
            const auto numBefore = instance.getEdits().size();

            display->movePointer (x, y);
            runLoop.dispatchFor (50ms);
            display->setButtonDown (true);
            runLoop.dispatchFor (50ms);

            constexpr int steps = 10;
            for (int step = 1; step <= steps; ++step)
            {
                display->movePointer (x, y + dy * step / steps);
                runLoop.dispatchFor (20ms);
            }

            display->setButtonDown (false);

            const auto dragEdits = [&]
            {
                const auto all = instance.getEdits();
                return std::vector<Edit> (all.begin() + static_cast<std::ptrdiff_t> (numBefore), all.end());
            };

            runLoop.dispatchUntil ([&] { return gestureIn (dragEdits(), level).ended; }, answerTimeout);
            return dragEdits();
        }

        std::vector<std::unique_ptr<HostedInstance>> instances;
        Steinberg::Vst::ParamID level = 0;
    };
}

TEST_P (SharedRunLoop, EditorLeftOpenKeepsAnsweringUntilTheLastCloses)
{
    const auto& removal = GetParam();
    auto& leaving = *instances[removal.firstGoes ? 0 : 1];
    auto& staying = *instances[removal.firstGoes ? 1 : 0];

    // With both editors open, the plug-in's descriptors are on the run loop and the editor
    // that stays answers a drag upwards: the host hears the gesture and a higher Level.
    const auto attached = runLoop.getFileDescriptors();
    ASSERT_FALSE (attached.empty()) << "the plug-in put nothing on the host's run loop";

    const auto start = staying.getNormalisedValue (level);
    const auto up = gestureIn (dragLevelKnob (staying, -60), level);
    ASSERT_TRUE (up.began && up.ended && up.value.has_value()) << "the host heard no whole gesture from a drag with both editors open";
    ASSERT_GT (*up.value, start + 0.05);

    leaving.closeEditor();
    if (removal.instanceGoes)
        leaving.release();

    // The editor left open keeps the plug-in's descriptors on the run loop, and answers a drag
    // downwards at once.
    EXPECT_EQ (runLoop.getFileDescriptors(), attached) << "closing the other editor took the plug-in's descriptors off the run loop";

    const auto down = gestureIn (dragLevelKnob (staying, 60), level);
    EXPECT_TRUE (down.began) << "the editor left open did not answer the mouse";
    EXPECT_TRUE (down.ended);
    ASSERT_TRUE (down.value.has_value()) << "the host heard no new Level from the editor left open";
    EXPECT_LT (*down.value, *up.value - 0.05);

    // Once the last editor is closed, nothing of the plug-in's is left on the run loop.
    staying.closeEditor();
    EXPECT_EQ (runLoop.getNumEventHandlers(), 0u);
    EXPECT_EQ (runLoop.getNumTimers(), 0u);

    EXPECT_EQ (VirtualDisplay::getNumErrors(), errorsBefore) << VirtualDisplay::getLastError();
}

INSTANTIATE_TEST_SUITE_P (Removals, SharedRunLoop,
                          ::testing::Values (Removal { "FirstEditorCloses", true, false },
                                             Removal { "SecondEditorCloses", false, false },
                                             Removal { "FirstInstanceIsDeleted", true, true },
                                             Removal { "SecondInstanceIsDeleted", false, true }),
                          [] (const ::testing::TestParamInfo<Removal>& info) { return std::string (info.param.name); });

namespace
{
    // Where the save icon is in the editor, just before the INPUT caption
    // (ORVEXAudioProcessorEditor::resized).
    constexpr double saveIconX = 292.0;
    constexpr double saveIconY = 30.0;

    /** A box that the editor opens over itself from its save dialog, and how long it has been
        open when the host deletes the instance. */
    struct BoxOpen
    {
        const char* name;
        const char* title;          // the box's window title
        bool presetExists;          // the dialog's name is a saved preset's: Return asks to replace it
        bool emptyName;             // the name is emptied before Return: a warning
        bool pressReturn;           // Return is pressed in the dialog (else the dialog itself stays open)
        std::chrono::milliseconds openFor;
        bool anotherInstanceStays;  // another instance (another track's) keeps the plug-in's framework running
    };

    void PrintTo (const BoxOpen& box, std::ostream* out)
    {
        *out << box.name;
    }

    /** One instance with its editor open on the run loop, as a track's plug-in. */
    class InstanceWithBox : public EditorsOnTheDisplay<BoxOpen>
    {
    protected:

        void TearDown() override
        {
            instance.reset();
            otherInstance.reset();
        }

        /** Opens the editor of a new instance and waits until it shows. */
        void openEditor()
        {
            instance = std::make_unique<HostedInstance> (*session->module);
            ASSERT_TRUE (instance->isValid()) << instance->getError();
            ASSERT_EQ (instance->openEditor (runLoop, *display, 0, 0), "");
            ASSERT_TRUE (runLoop.dispatchUntil ([this] { return instance->isEditorShowing(); }, answerTimeout))
                << "the editor's window did not show";
        }

        /** Clicks the editor's save icon and waits until the save dialog has the keyboard focus. */
        ::Window openSaveDialog()
        {
            const auto bounds = instance->getEditorBounds();
            const auto scale = bounds.getWidth() / editorWidth;
            display->movePointer (bounds.left + static_cast<int> (std::lround (saveIconX * scale)),
                                  bounds.top + static_cast<int> (std::lround (saveIconY * scale)));
            runLoop.dispatchFor (30ms);
            display->setButtonDown (true);
            runLoop.dispatchFor (30ms);
            display->setButtonDown (false);
            return waitForFocusedWindow ("Save Preset");
        }

        /** Waits until a window of that title shows with the keyboard focus; 0 when none does. */
        ::Window waitForFocusedWindow (const std::string& title)
        {
            ::Window window = 0;
            runLoop.dispatchUntil ([&]
            {
                window = display->findWindowNamed (title);
                return window != 0 && display->hasFocus (window);
            }, answerTimeout);
            return window != 0 && display->hasFocus (window) ? window : 0;
        }

        /** Presses a key in the focused window and lets the editor answer it. */
        void press (::KeySym key)
        {
            display->pressKey (key);
            runLoop.dispatchFor (50ms);
        }

        std::unique_ptr<HostedInstance> instance, otherInstance;
    };
}

// A host may delete an instance at any moment, a box of its editor open or not (a track
// removed, a project closed), and it may be the last instance or not. The box goes with the
// editor, unanswered, and nothing of the plug-in's is left behind: no window on the screen,
// nothing on the host's run loop, no X error; the sanitizer build adds that nothing is
// touched after it is gone.
TEST_P (InstanceWithBox, GoesWithTheInstanceAndLeavesNothingBehind)
{
    const auto& box = GetParam();

    if (box.anotherInstanceStays)
    {
        otherInstance = std::make_unique<HostedInstance> (*session->module);
        ASSERT_TRUE (otherInstance->isValid()) << otherInstance->getError();
    }

    if (box.presetExists)
    {
        // "My Preset", which the dialog suggests over the default settings, saved once.
        ASSERT_NO_FATAL_FAILURE (openEditor());
        ASSERT_NE (openSaveDialog(), 0u) << "the save dialog did not open with the keyboard focus";
        press (XK_Return);
        ASSERT_TRUE (runLoop.dispatchUntil ([this] { return display->findWindowNamed ("Save Preset") == 0; }, answerTimeout));
        instance->release();
    }

    ASSERT_NO_FATAL_FAILURE (openEditor());
    ASSERT_NE (openSaveDialog(), 0u) << "the save dialog did not open with the keyboard focus";

    if (box.emptyName)
        press (XK_BackSpace);

    if (box.pressReturn)
        press (XK_Return);

    ASSERT_NE (waitForFocusedWindow (box.title), 0u) << box.title << " did not open";
    runLoop.dispatchFor (box.openFor);

    instance->release();

    EXPECT_EQ (runLoop.getNumEventHandlers(), 0u);
    EXPECT_EQ (runLoop.getNumTimers(), 0u);

    // The plug-in's own thread carries on without the host's run loop: its windows go at once.
    for (const auto* title : { "Save Preset", "Presets", "Replace preset?" })
    {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (display->findWindowNamed (title) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (10ms);

        EXPECT_EQ (display->findWindowNamed (title), 0u) << title << " outlived its instance";
    }

    EXPECT_EQ (VirtualDisplay::getNumErrors(), errorsBefore) << VirtualDisplay::getLastError();
}

INSTANTIATE_TEST_SUITE_P (Boxes, InstanceWithBox,
                          ::testing::Values (BoxOpen { "SaveDialogAtOnce", "Save Preset", false, false, false, 0ms, false },
                                             BoxOpen { "WarningAtOnceAnotherInstanceStays", "Presets", false, true, true, 0ms, true },
                                             BoxOpen { "WarningAfterTwoSeconds", "Presets", false, true, true, 2500ms, false },
                                             BoxOpen { "ReplaceBoxWhileItSettlesAnotherInstanceStays", "Replace preset?", true, false, true, 400ms, true }),
                          [] (const ::testing::TestParamInfo<BoxOpen>& info) { return std::string (info.param.name); });

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: shared_run_loop_check <path to ORVEX.vst3>\n");
        return 2;
    }
    pluginPath = argv[1];

    // The plug-in keeps its presets under the documents folder: a temporary home keeps the
    // user's own out of the run.
    char home[] = "/tmp/orvex_run_loop_check_XXXXXX";
    if (::mkdtemp (home) == nullptr)
        return 2;
    ::setenv ("HOME", home, 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    const int result = RUN_ALL_TESTS();

    // The module goes while its display is still there, then the server stops.
    endSession();

    // The editor asks fontconfig, which the plug-in leaves loaded with its configuration (as
    // a plug-in must: the host shares the library); a host that is ending may let it go, and
    // does here, so that LeakSanitizer reports only what the plug-in itself leaves behind.
    FcFini();

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
