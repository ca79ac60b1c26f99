#include "EditorTestSupport.h"

/*  These cases also build into editor_assertion_tests, a build with JUCE's own assertions
    on: JUCE reports there, and only there, a look-and-feel deleted while something still
    uses it. In the normal build the same cases check what a user would see instead. */

namespace
{
    /** Collects JUCE's assertion reports, which an assertion build writes to the logger.

        Without an X display the window system's own checks fail whenever a menu window
        is shown or hidden; those say nothing about the editor and are left out. */
    struct AssertionLog : juce::Logger
    {
        AssertionLog()            { juce::Logger::setCurrentLogger (this); }
        ~AssertionLog() override  { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override
        {
            if (message.contains ("JUCE Assertion failure") && ! message.contains ("juce_linux_XWindowSystem"))
                failures.add (message);
        }

        juce::StringArray failures;
    };

    constexpr bool assertionsAreOn =
       #if JUCE_LOG_ASSERTIONS
        true;
       #else
        false;
       #endif

    class EditorLifetimeTest : public editortest::MenuEditorFixture {};
}

//==============================================================================
TEST_F (EditorLifetimeTest, AssertionBuildReportsAssertions)
{
    if (! assertionsAreOn)
        GTEST_SKIP() << "JUCE's assertions are off in this build";

    AssertionLog log;
    jassertfalse;
    EXPECT_EQ (log.failures.size(), 1);
}

TEST_F (EditorLifetimeTest, ClosingWithAMenuOrListOpenClosesItFirst)
{
    struct Case
    {
        const char* what;
        std::function<void (ORVEXAudioProcessorEditor&, ORVEXEditorTestAccess&)> open;
    };

    const Case cases[] = {
        { "preset menu",   [] (auto& e, auto& a) { e.mouseDown (editortest::mousePressAt (e, a.presetHitArea().getCentre())); } },
        { "division list", [] (auto&, auto& a)   { a.divisionBox().showPopup(); } },
        { "tone list",     [] (auto&, auto& a)   { a.toneBox().showPopup(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        openEditor();
        c.open (*editor, *access);

        const auto menus = editortest::visibleMenus();
        ASSERT_EQ (menus.size(), 1u);
        const juce::Component::SafePointer<juce::Component> menu (menus.front());
        EXPECT_EQ (&menu->getLookAndFeel(), &access->toneBox().getLookAndFeel());

        {
            AssertionLog log;
            closeEditor();
            EXPECT_TRUE (log.failures.isEmpty()) << log.failures.joinIntoString ("\n");
        }

        // Nothing is left on screen in a style that no longer exists.
        EXPECT_TRUE (menu == nullptr || ! menu->isVisible());
        EXPECT_TRUE (editortest::visibleMenus().empty());

        juce::PopupMenu::dismissAllActiveMenus();
        editortest::pumpMessages();
    }
}
