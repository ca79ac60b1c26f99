#include <functional>
#include <optional>

#include "../HostLocale.h"
#include "DialogFocusKeeper.h"
#include "EditorTestSupport.h"

namespace
{
    //==============================================================================
    /** The framework makes its message boxes through the default look-and-feel: this one
        records what each box says before making it. */
    struct RecordingLookAndFeel : juce::LookAndFeel_V4
    {
        struct Box
        {
            juce::String title, message;
            juce::MessageBoxIconType icon;
            juce::StringArray buttons;
            juce::Component* associated;
        };

        std::vector<Box> boxes;

        juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                              const juce::String& button1, const juce::String& button2,
                                              const juce::String& button3, juce::MessageBoxIconType icon,
                                              int numButtons, juce::Component* associated) override
        {
            juce::StringArray buttons;
            for (const auto& b : { button1, button2, button3 })
                if (buttons.size() < numButtons)
                    buttons.add (b);

            boxes.push_back ({ title, message, icon, buttons, associated });
            return juce::LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3,
                                                           icon, numButtons, associated);
        }
    };

    //==============================================================================
    /** Puts one known screen in place of the displays the framework found (none when
        headless, the real ones under X) while it lives, so that where a window goes does not
        depend on the machine the test runs on. */
    struct ScopedKnownScreen
    {
        ScopedKnownScreen (juce::Rectangle<int> totalArea, juce::Rectangle<int> userArea)
        {
            juce::Displays::Display screen {};
            screen.isMain = true;
            screen.totalArea = totalArea;
            screen.userArea = userArea;
            screen.topLeftPhysical = totalArea.getTopLeft();
            screen.scale = 1.0;
            screen.dpi = 96.0;

            found = displays().displays;
            displays().displays = { screen };
        }

        ~ScopedKnownScreen()    { displays().displays = found; }

        static juce::Displays& displays()
        {
            return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        }

        juce::Array<juce::Displays::Display> found;

        JUCE_DECLARE_NON_COPYABLE (ScopedKnownScreen)
    };

    //==============================================================================
    class PresetBoxTest : public editortest::EditorFixture
    {
    protected:
        void SetUp() override
        {
            EditorFixture::SetUp();

            // Menus and dialogs place themselves on a display; a headless run has none.
            display.emplace();

            juce::LookAndFeel::setDefaultLookAndFeel (&boxes);
            openEditor();
        }

        void TearDown() override
        {
            closeEditor();
            dismissAll (0);
            juce::PopupMenu::dismissAllActiveMenus();
            editortest::pumpMessages();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

            display.reset();

            EditorFixture::TearDown();
        }

        /** Closes every open dialog with a result and lets the callbacks run. */
        void dismissAll (int result)
        {
            auto& modal = *juce::ModalComponentManager::getInstance();

            for (int i = modal.getNumModalComponents(); --i >= 0;)
                if (auto* c = modal.getModalComponent (i))
                    c->exitModalState (result);

            editortest::pumpMessages();
        }

        int openDialogs() const { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

        juce::MouseEvent mouseAt (juce::Point<int> p)
        {
            const auto pos = p.toFloat();
            return { juce::Desktop::getInstance().getMainMouseSource(), pos, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                     editor.get(), editor.get(), juce::Time::getCurrentTime(), pos, juce::Time::getCurrentTime(), 1, false };
        }

        ORVEXPresetManager& presets() { return processor->presetManager; }

        juce::File presetFile (const juce::String& name) { return home->presets().getChildFile (name + ".orvex"); }

        struct MenuEntry { int id; juce::String text; bool ticked; bool header; bool separator; };

        std::vector<MenuEntry> menuEntries()
        {
            std::vector<MenuEntry> entries;
            const auto menu = access->presetMenu();

            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            {
                const auto& item = it.getItem();
                entries.push_back ({ item.itemID, item.text, item.isTicked, item.isSectionHeader, item.isSeparator });
            }

            return entries;
        }

        /** One of the boxes that the preset menu opens over the editor. */
        struct MessageBox
        {
            const char* what;
            std::function<void()> open;
            std::function<void()> answered;   // checks what Return did
        };

        /** Every box the preset menu shows: "Mine" must exist as a user preset, and the save
            dialog saves under newName, which must not. */
        std::vector<MessageBox> messageBoxes (const juce::String& newName)
        {
            return {
                { "empty name warning",   [this] { access->savePresetNamed ("", false); },           [] {} },
                { "factory name warning", [this] { access->savePresetNamed ("BBD FILTER", false); }, [] {} },
                { "replace box",          [this] { setRaw ("eLevel", raw ("eLevel") < 0.5f ? 0.8f : 0.2f);
                                                   access->savePresetNamed ("Mine", false); },
                                          [this] { EXPECT_FALSE (presets().isModified()) << "Return replaces"; } },
                { "save dialog",          [this, newName] { access->promptForPresetName();
                                                            access->nameDialog()->getTextEditor ("presetName")->setText (newName); },
                                          [this, newName] { EXPECT_TRUE (presetFile (newName).existsAsFile());
                                                            EXPECT_EQ (access->nameDialog(), nullptr); } },
            };
        }

        /** The one box that is open. */
        juce::AlertWindow* openBox() const
        {
            return dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        }

        /** Presses Return in the open box, as the window that has the focus passes it on, and
            checks that this closed it and did what the box offers. */
        void answerWithReturn (juce::AlertWindow& box, const MessageBox& what)
        {
            EXPECT_TRUE (static_cast<juce::Component&> (box).keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
            editortest::pumpMessages();
            EXPECT_EQ (openDialogs(), 0);
            what.answered();
            dismissAll (0);
        }

        RecordingLookAndFeel boxes;
        std::optional<editortest::ScopedHeadlessDisplay> display;
    };

    //==============================================================================
    /** The window system as far as a box's keyboard focus goes. A new window is on the
        screen only once the window manager has put it there, a request for the focus does
        nothing before that, and the focus is with one window: none of these while the host
        window has it. */
    struct StandInWindowSystem
    {
        juce::ComponentPeer* focused = nullptr;

        class Window : public juce::ComponentPeer
        {
        public:
            Window (juce::Component& c, int windowStyle, StandInWindowSystem& s) : ComponentPeer (c, windowStyle), system (s) {}
            ~Window() override                       { if (system.focused == this) system.focused = nullptr; }

            bool onScreen = false;

            bool isFocused() const override          { return system.focused == this; }
            void grabFocus() override                { if (onScreen) system.focused = this; }
            void toFront (bool takeFocus) override   { if (takeFocus) grabFocus(); }

            using ComponentPeer::localToGlobal;
            using ComponentPeer::globalToLocal;

            void* getNativeHandle() const override   { return const_cast<Window*> (this); }
            void setBounds (const juce::Rectangle<int>& b, bool) override  { bounds = b; }
            juce::Rectangle<int> getBounds() const override                { return bounds; }
            juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
            juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
            bool contains (juce::Point<int> p, bool) const override        { return bounds.withZeroOrigin().contains (p); }

            void setVisible (bool) override {}
            void setTitle (const juce::String&) override {}
            void setMinimised (bool) override {}
            bool isMinimised() const override                          { return false; }
            void setFullScreen (bool) override {}
            bool isFullScreen() const override                         { return false; }
            void setIcon (const juce::Image&) override {}
            OptionalBorderSize getFrameSizeIfPresent() const override  { return {}; }
            juce::BorderSize<int> getFrameSize() const override        { return {}; }
            bool setAlwaysOnTop (bool) override                        { return true; }
            void toBehind (ComponentPeer*) override {}
            void repaint (const juce::Rectangle<int>&) override {}
            void performAnyPendingRepaintsNow() override {}
            void setAlpha (float) override {}
            juce::StringArray getAvailableRenderingEngines() override  { return {}; }
            void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

        private:
            StandInWindowSystem& system;
            juce::Rectangle<int> bounds;
        };

        /** Makes the framework's message boxes in windows of this system. */
        struct BoxLookAndFeel : juce::LookAndFeel_V4
        {
            explicit BoxLookAndFeel (StandInWindowSystem& s) : system (s) {}

            struct Box : juce::AlertWindow
            {
                Box (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon,
                     juce::Component* associated, StandInWindowSystem& s)
                    : AlertWindow (title, message, icon, associated), system (s)
                {
                    // The framework puts a box on the desktop while making it, before this
                    // class can make its window: the box moves into one of this system.
                    removeFromDesktop();
                    addToDesktop (getDesktopWindowStyleFlags());
                }

                juce::ComponentPeer* createNewPeer (int windowStyle, void*) override { return new Window (*this, windowStyle, system); }

                StandInWindowSystem& system;
            };

            // Buttons play no part in where the focus goes.
            juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                                  const juce::String&, const juce::String&, const juce::String&,
                                                  juce::MessageBoxIconType icon, int, juce::Component* associated) override
            {
                return new Box (title, message, icon, associated, system);
            }

            StandInWindowSystem& system;
        };
    };

    /** The preset menu's message boxes, each in a window of a stand-in window system. */
    class PresetBoxFocusTest : public PresetBoxTest
    {
    protected:
        void SetUp() override
        {
            PresetBoxTest::SetUp();
            juce::LookAndFeel::setDefaultLookAndFeel (&boxesInWindows);
        }

        StandInWindowSystem windows;
        StandInWindowSystem::BoxLookAndFeel boxesInWindows { windows };
    };
}

//==============================================================================
TEST_F (PresetBoxTest, MenuListsDefaultFactoryPresetsAndSaveAs)
{
    const auto entries = menuEntries();
    const auto& factory = presets().getFactoryPresets().names;
    ASSERT_EQ (factory.size(), 18);
    ASSERT_EQ (entries.size(), 1u + 1u + 18u + 1u + 1u);

    EXPECT_EQ (entries[0].id, 1);
    EXPECT_EQ (entries[0].text, "Default");
    EXPECT_TRUE (entries[0].ticked);

    EXPECT_TRUE (entries[1].header);
    EXPECT_EQ (entries[1].text, "Factory");

    for (int i = 0; i < 18; ++i)
    {
        EXPECT_EQ (entries[(size_t) i + 2].id, 100 + i);
        EXPECT_EQ (entries[(size_t) i + 2].text, factory[i]);
        EXPECT_FALSE (entries[(size_t) i + 2].ticked);
    }

    EXPECT_EQ (entries[2].text, "AUX Clap Double");
    EXPECT_EQ (entries[19].text, "RHYTHMIC TRIPLET BOUNCE");
    EXPECT_TRUE (entries[20].separator);
    EXPECT_EQ (entries[21].id, 2);
    EXPECT_EQ (entries[21].text, "Save As...");
}

TEST_F (PresetBoxTest, MenuListsUserPresetsAndTicksTheCurrentOne)
{
    ASSERT_TRUE (presets().savePreset ("Mine").wasOk());
    ASSERT_TRUE (presets().savePreset ("Other").wasOk());

    auto entries = menuEntries();
    ASSERT_EQ (entries.size(), 1u + 1u + 18u + 1u + 2u + 1u + 1u);
    EXPECT_TRUE (entries[20].header);
    EXPECT_EQ (entries[20].text, "User");
    EXPECT_EQ (entries[21].id, 10000);
    EXPECT_EQ (entries[21].text, "Mine");
    EXPECT_EQ (entries[22].id, 10001);
    EXPECT_TRUE (entries[22].ticked);   // "Other" was saved last
    EXPECT_FALSE (entries[21].ticked);
    EXPECT_FALSE (entries[0].ticked);

    access->presetMenuResult (100 + presets().getFactoryPresets().names.indexOf ("BBD Filter"));
    entries = menuEntries();
    for (const auto& e : entries)
        EXPECT_EQ (e.ticked, e.text == "BBD Filter") << e.text;
}

TEST_F (PresetBoxTest, MenuResultsLoadWhatTheyName)
{
    const int bbdFilter = presets().getFactoryPresets().names.indexOf ("BBD Filter");

    access->presetMenuResult (100 + bbdFilter);
    EXPECT_EQ (presets().getCurrentPresetName(), "BBD Filter");
    EXPECT_FLOAT_EQ (raw ("repeatRate"), 1.0f);
    EXPECT_FLOAT_EQ (raw ("darkDry"), 1.0f);

    // Results that name nothing load nothing.
    for (int result : { 0, 3, 99, 100 + 18, 10000, 10005 })
    {
        access->presetMenuResult (result);
        EXPECT_EQ (presets().getCurrentPresetName(), "BBD Filter") << result;
    }

    access->presetMenuResult (1);
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
    EXPECT_FLOAT_EQ (raw ("repeatRate"), 0.5f);

    ASSERT_TRUE (presets().savePreset ("Mine").wasOk());
    setRaw ("eLevel", 0.1f);
    access->presetMenuResult (1);
    access->presetMenuResult (10000);
    EXPECT_EQ (presets().getCurrentPresetName(), "Mine");
    EXPECT_FALSE (presets().isModified());

    EXPECT_EQ (access->nameDialog(), nullptr);
    access->presetMenuResult (2);
    EXPECT_NE (access->nameDialog(), nullptr);
}

TEST_F (PresetBoxTest, ClickingThePresetBoxRescansAndOpensTheMenu)
{
    // A preset file that appears outside the program shows at the next click.
    {
        ORVEXAudioProcessor other;
        ASSERT_TRUE (other.presetManager.savePreset ("Elsewhere").wasOk());
    }
    EXPECT_FALSE (presets().getUserPresetNames().contains ("Elsewhere"));

    editor->mouseDown (mouseAt (access->presetHitArea().getCentre()));
    EXPECT_TRUE (presets().getUserPresetNames().contains ("Elsewhere"));

    // Closing the editor with the menu open leaves a menu whose answer does nothing.
    closeEditor();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    editortest::pumpMessages();
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

TEST_F (PresetBoxTest, HoverShowsAPointingHand)
{
    editor->mouseMove (mouseAt (access->saveHitArea().getCentre()));
    EXPECT_TRUE (access->saveHovered());
    EXPECT_FALSE (access->presetHovered());
    EXPECT_EQ (editor->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    editor->mouseMove (mouseAt (access->presetHitArea().getCentre()));
    EXPECT_TRUE (access->presetHovered());
    EXPECT_FALSE (access->saveHovered());

    editor->mouseMove (mouseAt ({ 240, 300 }));
    EXPECT_FALSE (access->presetHovered());
    EXPECT_EQ (editor->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    editor->mouseMove (mouseAt (access->presetHitArea().getCentre()));
    editor->mouseExit (mouseAt ({ -5, -5 }));
    EXPECT_FALSE (access->presetHovered());
    EXPECT_EQ (editor->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

//==============================================================================
TEST_F (PresetBoxTest, SaveDialogSuggestsANameTheUserCanSave)
{
    editor->mouseDown (mouseAt (access->saveHitArea().getCentre()));
    ASSERT_NE (access->nameDialog(), nullptr);
    EXPECT_EQ (access->nameDialog()->getName(), "Save Preset");
    EXPECT_EQ (access->nameDialog()->getDescription(), "Save Preset. Save the current settings under this name.");
    EXPECT_EQ (access->nameDialog()->getTextEditorContents ("presetName"), "My Preset");
    EXPECT_EQ (access->nameDialog()->getNumButtons(), 2);

    // "Save" answers Return, "Cancel" Escape.
    juce::StringArray buttons;
    for (auto* child : access->nameDialog()->getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            const bool save = button->getButtonText() == "Save";
            buttons.add (button->getButtonText());
            EXPECT_EQ (button->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)), save);
            EXPECT_EQ (button->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::escapeKey)), ! save);
        }
    }
    buttons.sort (false);
    EXPECT_EQ (buttons, juce::StringArray ({ "Cancel", "Save" }));

    access->presetMenuResult (100);   // a factory preset
    access->promptForPresetName();
    EXPECT_EQ (access->nameDialog()->getTextEditorContents ("presetName"), "My Preset");

    ASSERT_TRUE (presets().savePreset (" Mine ").wasOk());
    access->promptForPresetName();
    EXPECT_EQ (access->nameDialog()->getTextEditorContents ("presetName"), "Mine");
}

TEST_F (PresetBoxTest, SaveButtonSavesAndCancelDoesNot)
{
    setRaw ("eLevel", 0.2f);

    access->promptForPresetName();
    access->nameDialog()->getTextEditor ("presetName")->setText ("Fresh");
    dismissAll (0);
    EXPECT_EQ (access->nameDialog(), nullptr);
    EXPECT_FALSE (presetFile ("Fresh").exists());

    access->promptForPresetName();
    access->nameDialog()->getTextEditor ("presetName")->setText ("  Fresh  ");
    dismissAll (1);
    EXPECT_EQ (access->nameDialog(), nullptr);
    EXPECT_TRUE (presetFile ("Fresh").existsAsFile());
    EXPECT_EQ (presets().getCurrentPresetName(), "Fresh");
    EXPECT_FALSE (presets().isModified());
    EXPECT_TRUE (boxes.boxes.empty());
}

TEST_F (PresetBoxTest, SaveDialogTakesTypingAtOnce)
{
    setRaw ("eLevel", 0.2f);
    editor->mouseDown (mouseAt (access->saveHitArea().getCentre()));
    editortest::pumpMessages();   // the dialog settles, as it does before a user can type
    auto* dialog = access->nameDialog();
    ASSERT_NE (dialog, nullptr);
    auto* name = dialog->getTextEditor ("presetName");
    ASSERT_NE (name, nullptr);

    // The dialog hands its keyboard focus to the first component of its focus order, both when
    // it opens and whenever its window gains focus. A headless run has no window system to
    // grant that focus, so the test plays its part: the focus goes where the dialog hands it,
    // and each key goes to the focused component first, then up through its parents.
    const auto traverser = dialog->createKeyboardFocusTraverser();
    auto* focused = traverser->getDefaultComponent (dialog);
    EXPECT_EQ (focused, name);
    ASSERT_NE (focused, nullptr);
    focused->focusGained (juce::Component::focusChangedDirectly);

    const auto press = [focused] (const juce::KeyPress& key)
    {
        for (auto* c = focused; c != nullptr && ! c->keyPressed (key); c = c->getParentComponent()) {}
    };

    // The suggestion is all selected, so typing replaces it.
    EXPECT_EQ (name->getHighlightedRegion(), juce::Range<int> (0, name->getTotalNumChars()));

    for (const auto c : juce::String ("Typed"))
        press (juce::KeyPress ((int) c, {}, c));

    EXPECT_EQ (name->getText(), "Typed");

    // Return saves under the typed name.
    press (juce::KeyPress (juce::KeyPress::returnKey));
    editortest::pumpMessages();

    EXPECT_EQ (access->nameDialog(), nullptr);
    EXPECT_TRUE (presetFile ("Typed").existsAsFile());
    EXPECT_EQ (presets().getCurrentPresetName(), "Typed");
    EXPECT_FALSE (presets().isModified());
}

TEST_F (PresetBoxTest, ANewerSaveDialogSurvivesTheOneItReplaced)
{
    access->promptForPresetName();
    access->promptForPresetName();
    auto* second = access->nameDialog();
    ASSERT_NE (second, nullptr);

    // The replaced dialog reports its end later; that must not close the newer one.
    editortest::pumpMessages();
    EXPECT_EQ (access->nameDialog(), second);
    EXPECT_EQ (openDialogs(), 1);

    // An open save dialog goes with the editor.
    closeEditor();
    editortest::pumpMessages();
    EXPECT_EQ (openDialogs(), 0);
}

TEST_F (PresetBoxTest, RejectedNamesAreExplained)
{
    struct Case { const char* name; const char* message; };
    const Case cases[] = {
        { "", "Enter a name other than Default." },
        { "    ", "Enter a name other than Default." },
        { "dEfAuLt", "Enter a name other than Default." },
        { "<>|?", "Enter a name other than Default." },
        { "BBD FILTER", "\"BBD FILTER\" is a factory preset. Enter another name." },
        { " bbd filter ", "\"bbd filter\" is a factory preset. Enter another name." },
    };

    for (const auto& c : cases)
    {
        boxes.boxes.clear();
        access->savePresetNamed (c.name, false);

        ASSERT_EQ (boxes.boxes.size(), 1u) << c.name;
        const auto& box = boxes.boxes.front();
        EXPECT_EQ (box.title, "Presets");
        EXPECT_EQ (box.message, c.message);
        EXPECT_EQ (box.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (box.associated, editor.get());
        dismissAll (0);
    }

    EXPECT_FALSE (home->presets().exists() && home->presets().getNumberOfChildFiles (juce::File::findFiles) > 0);
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

TEST_F (PresetBoxTest, NamesAndTheirOrderAreTheSameWhateverLettersTheHostsLocaleFolds)
{
    // User presets whose order the letters' case decides: ties by code point, '_' after 'Z',
    // U+0130 and U+0131 after all of ASCII. Saved in another order.
    const juce::StringArray userNames { "Alpha", "alpha", "Ice", "iota", "Zeta", "_under",
                                        juce::String (juce::CharPointer_UTF8 ("\xc4\xb0nce")),
                                        juce::String (juce::CharPointer_UTF8 ("\xc4\xb1l\xc4\xb1k")) };

    for (int i = userNames.size(); --i >= 0;)
        ASSERT_TRUE (presets().savePreset (userNames[i]).wasOk()) << userNames[i];

    presets().loadDefault();

    const auto menuTexts = [this]
    {
        juce::StringArray texts;

        for (const auto& e : menuEntries())
            texts.add (e.text);

        return texts.joinIntoString (" | ");
    };

    // The menu in the C locale: the factory presets as the C locale sorts them, then the user's.
    const auto& factory = presets().getFactoryPresets().names;
    juce::StringArray expected { "Default", "Factory" };
    expected.addArray (factory);
    expected.add ("User");
    expected.addArray (userNames);
    expected.addArray (juce::StringArray { "", "Save As..." });
    EXPECT_EQ (menuTexts(), expected.joinIntoString (" | "));
    EXPECT_EQ (factory.indexOf ("AUX Dirty Bounce") + 1, factory.indexOf ("AUX Drum Room-ish"));

    const bool turkish = orvextest::ScopedTurkishLocale::checkEachWay ([&]
    {

        // A plug-in made under the host's locale.
        closeEditor();
        processor = std::make_unique<ORVEXAudioProcessor>();
        openEditor();

        EXPECT_EQ (menuTexts(), expected.joinIntoString (" | "));

        // The editor's save refuses what it refuses in the C locale, with the same words.
        struct Case { const char* name; const char* message; };
        const Case cases[] = {
            { "Rhythmic 8th Pulse", "\"Rhythmic 8th Pulse\" is a factory preset. Enter another name." },
            { "howling gorilla forever!!", "\"howling gorilla forever!!\" is a factory preset. Enter another name." },
            { "DEFAULT", "Enter a name other than Default." },
        };

        for (const auto& c : cases)
        {
            boxes.boxes.clear();
            access->savePresetNamed (c.name, false);

            EXPECT_EQ (boxes.boxes.size(), 1u) << c.name;
            EXPECT_EQ (boxes.boxes.empty() ? juce::String() : boxes.boxes.front().message, juce::String (c.message));
            dismissAll (0);
            EXPECT_FALSE (presetFile (c.name).exists()) << c.name;
        }

        // A host's state named after a factory preset in another case: the save dialog
        // suggests a fresh name, as it does for the factory preset itself.
        auto state = presets().copyStateWithPresetName();
        state.setProperty ("presetName", "Rhythmic 8th Pulse", nullptr);
        ASSERT_TRUE (presets().replaceStateFromHost (state.createXml().get()));
        access->promptForPresetName();
        EXPECT_EQ (access->nameDialog()->getTextEditorContents ("presetName"), juce::String ("My Preset"));
        dismissAll (0);
    });

    if (! turkish)
        GTEST_SKIP() << orvextest::ScopedTurkishLocale::kWhyNot;
}

TEST_F (PresetBoxTest, ExistingUserPresetAsksBeforeReplacing)
{
    ASSERT_TRUE (presets().savePreset ("Mine").wasOk());
    const auto original = presetFile ("Mine").loadFileAsString();
    setRaw ("eLevel", 0.05f);

    access->savePresetNamed ("Mine", false);
    ASSERT_EQ (boxes.boxes.size(), 1u);
    EXPECT_EQ (boxes.boxes[0].title, "Replace preset?");
    EXPECT_EQ (boxes.boxes[0].message, "\"Mine\" already exists.");
    EXPECT_EQ (boxes.boxes[0].icon, juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ (boxes.boxes[0].buttons, juce::StringArray ({ "Replace", "Cancel" }));
    EXPECT_EQ (boxes.boxes[0].associated, editor.get());

    dismissAll (0);
    EXPECT_EQ (presetFile ("Mine").loadFileAsString(), original);
    EXPECT_TRUE (presets().isModified());

    access->savePresetNamed ("Mine", false);
    dismissAll (1);
    EXPECT_NE (presetFile ("Mine").loadFileAsString(), original);
    EXPECT_EQ (presets().getCurrentPresetName(), "Mine");
    EXPECT_FALSE (presets().isModified());
}

TEST_F (PresetBoxTest, ReplaceAnsweredAfterTheEditorClosedDoesNothing)
{
    ASSERT_TRUE (presets().savePreset ("Mine").wasOk());
    const auto original = presetFile ("Mine").loadFileAsString();
    setRaw ("eLevel", 0.05f);

    access->savePresetNamed ("Mine", false);
    closeEditor();
    dismissAll (1);

    EXPECT_EQ (presetFile ("Mine").loadFileAsString(), original);
}

TEST_F (PresetBoxTest, FailedSaveShowsTheManagersMessage)
{
    // A file where the preset folder should be makes the save fail.
    home->presets().getParentDirectory().createDirectory();
    ASSERT_TRUE (home->presets().replaceWithText ("in the way"));

    access->savePresetNamed ("Mine", false);
    ASSERT_EQ (boxes.boxes.size(), 1u);
    EXPECT_EQ (boxes.boxes[0].title, "Presets");
    EXPECT_TRUE (boxes.boxes[0].message.isNotEmpty());
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

TEST_F (PresetBoxTest, EveryMessageBoxOpensOverTheEditorAndReturnAnswersIt)
{
    // The window away from the middle of the screen, as on one side of a large display.
    editor->setTopLeftPosition (120, 90);
    ASSERT_TRUE (presets().savePreset ("Mine").wasOk());
    setRaw ("eLevel", 0.05f);

    for (const auto& c : messageBoxes ("Another"))
    {
        SCOPED_TRACE (c.what);
        c.open();
        editortest::pumpMessages();

        ASSERT_EQ (openDialogs(), 1);
        auto* box = openBox();
        ASSERT_NE (box, nullptr);

        const auto centre = box->getScreenBounds().getCentre();
        const auto editorCentre = editor->getScreenBounds().getCentre();
        EXPECT_LE (std::abs (centre.x - editorCentre.x), 1) << box->getScreenBounds().toString();
        EXPECT_LE (std::abs (centre.y - editorCentre.y), 1) << box->getScreenBounds().toString();

        answerWithReturn (*box, c);
    }
}

TEST_F (PresetBoxTest, EveryMessageBoxStaysOnTheScreenWhenTheEditorIsAtAnEdge)
{
    // A screen with a panel along its top and a dock on its right, which boxes must not cover.
    const juce::Rectangle<int> user { 0, 32, 1540, 868 };
    const ScopedKnownScreen screen ({ 0, 0, 1600, 900 }, user);

    // The framework keeps a box it centres on a window this far inside the user area; a box
    // that would come nearer the edge is moved in instead.
    constexpr int margin = 12;

    ASSERT_TRUE (presets().savePreset ("Mine").wasOk());

    const int halfWidth = editor->getWidth() / 2, halfHeight = editor->getHeight() / 2;
    const int inside = 40;   // a window dragged nearly off the screen still shows this much

    struct Placement
    {
        const char* where;
        juce::Point<int> editorCentre;
    };

    const Placement placements[] = {
        { "against the left edge",            { user.getX() + halfWidth, user.getCentreY() } },
        { "against the right edge",           { user.getRight() - halfWidth, user.getCentreY() } },
        { "against the top edge",             { user.getCentreX(), user.getY() + halfHeight } },
        { "against the bottom edge",          { user.getCentreX(), user.getBottom() - halfHeight } },
        { "against the bottom right corner",  { user.getRight() - halfWidth, user.getBottom() - halfHeight } },
        { "mostly past the left edge",        { user.getX() + inside, user.getCentreY() } },
        { "mostly past the right edge",       { user.getRight() - inside, user.getCentreY() } },
        { "mostly past the top edge",         { user.getCentreX(), user.getY() + inside } },
        { "mostly past the bottom edge",      { user.getCentreX(), user.getBottom() - inside } },
        { "mostly past the top left corner",  { user.getX() + inside, user.getY() + inside } },
    };

    // Along one axis: a box of this size centred on the editor keeps the margin.
    const auto fitsCentred = [] (int centre, int size, int start, int end)
    {
        return centre - size / 2 >= start + margin && centre - size / 2 + size <= end - margin;
    };

    int round = 0;

    for (const auto& placement : placements)
    {
        SCOPED_TRACE (placement.where);
        editor->setCentrePosition (placement.editorCentre);

        for (const auto& c : messageBoxes ("Saved " + juce::String (++round)))
        {
            SCOPED_TRACE (c.what);
            c.open();

            ASSERT_EQ (openDialogs(), 1);
            auto* box = openBox();
            ASSERT_NE (box, nullptr);

            // Read where the box was put before any window manager could move its window.
            const auto bounds = box->getScreenBounds();
            const auto centre = bounds.getCentre();
            const auto editorCentre = editor->getScreenBounds().getCentre();

            EXPECT_TRUE (user.contains (bounds)) << bounds.toString();

            if (fitsCentred (editorCentre.x, bounds.getWidth(), user.getX(), user.getRight()))
            {
                EXPECT_LE (std::abs (centre.x - editorCentre.x), 1) << bounds.toString();
            }

            if (fitsCentred (editorCentre.y, bounds.getHeight(), user.getY(), user.getBottom()))
            {
                EXPECT_LE (std::abs (centre.y - editorCentre.y), 1) << bounds.toString();
            }

            editortest::pumpMessages();
            answerWithReturn (*box, c);
        }
    }
}

TEST_F (PresetBoxTest, BoxesCloseWithTheirEditorUnansweredAndWorkInTheNext)
{
    ASSERT_TRUE (presets().savePreset ("Mine").wasOk());

    const auto boxesOnTheDesktop = []
    {
        int count = 0;

        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
                ++count;

        return count;
    };

    for (const auto& box : messageBoxes ("Fresh"))
    {
        SCOPED_TRACE (box.what);
        const auto saved = presetFile ("Mine").loadFileAsString();

        box.open();
        ASSERT_EQ (openDialogs(), 1);
        const juce::Component::SafePointer<juce::Component> shown (openBox());
        ASSERT_NE (shown, nullptr);
        const auto valueShown = raw ("eLevel");

        // The host closes the plug-in's window.
        closeEditor();
        EXPECT_EQ (shown, nullptr) << "the box goes with the editor at once";
        editortest::pumpMessages();
        EXPECT_EQ (openDialogs(), 0);
        EXPECT_EQ (boxesOnTheDesktop(), 0);

        // Nothing was saved, and the settings are as they were.
        EXPECT_EQ (presetFile ("Mine").loadFileAsString(), saved);
        EXPECT_FALSE (presetFile ("Fresh").existsAsFile());
        EXPECT_EQ (raw ("eLevel"), valueShown);

        // The next editor's boxes answer as before.
        openEditor();
        box.open();
        ASSERT_EQ (openDialogs(), 1);
        ASSERT_NE (openBox(), nullptr);
        answerWithReturn (*openBox(), box);
        presetFile ("Fresh").deleteFile();
    }
}

//==============================================================================
TEST_F (PresetBoxFocusTest, ABoxThatFollowsTheSaveDialogHoldsTheFocusWhileItsWindowSettles)
{
    // Timers run late on a busy machine: what must happen is waited for, up to a second.
    const auto pumpUntil = [] (const std::function<bool()>& done)
    {
        for (int waited = 0; waited < 1000 && ! done(); waited += 5)
            editortest::pumpMessages (5);
    };

    ASSERT_TRUE (presets().savePreset ("Mine").wasOk());

    struct Case { const char* what; const char* typedName; };
    const Case cases[] = {
        { "empty name warning", "" },
        { "replace box",        "Mine" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Save in the save dialog: the box that follows opens as the dialog closes, before the
        // window manager has put its window on the screen, and the host window has the focus.
        access->promptForPresetName();
        access->nameDialog()->getTextEditor ("presetName")->setText (c.typedName);
        dismissAll (1);

        ASSERT_EQ (openDialogs(), 1);
        auto* box = openBox();
        ASSERT_NE (box, nullptr);
        auto* window = dynamic_cast<StandInWindowSystem::Window*> (box->getPeer());
        ASSERT_NE (window, nullptr);
        ASSERT_EQ (windows.focused, nullptr);

        // The window manager shows the window and leaves the focus with the host.
        window->onScreen = true;
        pumpUntil ([&] { return windows.focused == window; });
        EXPECT_EQ (windows.focused, window) << "the box asks for the focus once its window shows";

        // The box holds it while the keeper looks a few times; the focus is not settled yet.
        editortest::pumpMessages (4 * DialogFocusKeeper::kCheckIntervalMs);
        ASSERT_EQ (windows.focused, window);

        // The host, answering late the end of the save dialog, takes the focus back.
        windows.focused = nullptr;
        pumpUntil ([&] { return windows.focused == window; });
        EXPECT_EQ (windows.focused, window) << "the box asks again while it settles";

        // Once the box has held the focus for a moment, a click elsewhere is the user's choice.
        editortest::pumpMessages (DialogFocusKeeper::kSettledAfterMs + 300);
        windows.focused = nullptr;
        editortest::pumpMessages (50);
        EXPECT_EQ (windows.focused, nullptr) << "a settled box leaves the focus alone";

        dismissAll (0);
    }
}
