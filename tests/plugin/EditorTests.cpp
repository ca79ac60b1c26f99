/*
 * Opens the editor on a real processor, without a host, and checks its layout, its links to the
 * parameters, its animation and what it paints. A test sets parameters or the delays that the
 * processor publishes, opens the editor, and then drives the controls through `access`. Time
 * passes where a test calls `tickAfter` with a number of milliseconds, so glides and hand-overs
 * can be worked out exactly. Painting is judged by comparing snapshots pixel by pixel or by
 * recording the glyphs drawn. What is set before `openEditor` tests the opening state, and what is
 * set after it tests how the open window follows.
 */
#include "EditorTestSupport.h"

#include <cmath>
#include <functional>
#include <thread>

namespace
{
    using editortest::EditorFixture;
    using editortest::ParameterWatcher;

    // Adds ways to look at painted output to the shared fixture. The helpers need `openEditor` to
    // have run first, as they use `editor` and `access` directly.
    class EditorTest : public EditorFixture
    {
    protected:
        // The scale multiplies the pixel size, not the layout: the 488 wide editor gives a 976
        // wide image at scale 2.
        juce::Image snapshot (float scale = 1.0f)
        {
            return editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
        }

        static bool samePixels (const juce::Image& a, const juce::Image& b)
        {
            // Sizes are compared first because the loop below takes its height and row length from
            // `a` alone. With a smaller `b` it would read past the end of that image.
            if (a.getBounds() != b.getBounds())
                return false;

            const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

            // Rows are compared one at a time, over the bytes that hold pixels. Any padding at the
            // end of a row is left out, since its content means nothing and could differ between
            // equal pictures.
            for (int y = 0; y < a.getHeight(); ++y)
                if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
                    return false;

            return true;
        }

        /** The glyphs the editor draws with their origin inside an area, in drawing order. */
        juce::Array<int> glyphsDrawnIn (juce::Rectangle<float> area)
        {
            // Draws as the normal software renderer does and notes glyph numbers on the way, so a
            // test can tell which text was painted without having to recognise it in pixels.
            struct Recorder : juce::LowLevelGraphicsSoftwareRenderer
            {
                Recorder (const juce::Image& image, juce::Rectangle<float> a) : LowLevelGraphicsSoftwareRenderer (image), area (a) {}

                void drawGlyph (int glyph, const juce::AffineTransform& t) override
                {
                    // The transform passed in is relative to the component being painted.
                    // Combining it with the context's current transform gives the glyph's origin
                    // in image coordinates, which match editor coordinates because the image is
                    // made at the editor's own size. A glyph whose origin is outside the area is
                    // not recorded, even if its ink reaches in.
                    if (area.contains (juce::Point<float>().transformedBy (stack->transform.getTransformWith (t))))
                        glyphs.add (glyph);

                    LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
                }

                juce::Rectangle<float> area;
                juce::Array<int> glyphs;
            };

            juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
            Recorder recorder (image, area);
            juce::Graphics g (recorder);
            editor->paintEntireComponent (g, true);
            return recorder.glyphs;
        }

        /** A snapshot with the painted knob positions set directly. */
        juce::Image withPositions (std::array<float, 5> positions, float scale = 1.0f)
        {
            // The positions are overwritten and painted straight away with no tick between, so the
            // glide can't move them towards the parameter values first. They stay set after the
            // call.
            access->displayedPositions() = positions;
            return snapshot (scale);
        }
    };

    // The position of the knobs a test is not looking at. Holding them at one value means that two
    // renders can differ only through the knob under test.
    constexpr float kNeutral = 0.25f;

    /** A click on a button as the user makes it: pressed, then released over it. */
    void clickAsTheUser (juce::Button& button)
    {
        // A release counts as a click only if the button was down and under the pointer, and this
        // state satisfies both. The call goes through `Component` because `Button` keeps its mouse
        // and key handlers protected; the virtual call still reaches the button's own handler.
        button.setState (juce::Button::buttonDown);
        static_cast<juce::Component&> (button).mouseUp (editortest::mousePressAt (button, button.getLocalBounds().getCentre()));
    }

    /** Return pressed while a button has the focus; the button clicks itself on the next message. */
    void pressReturnOn (juce::Button& button)
    {
        static_cast<juce::Component&> (button).keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        editortest::pumpMessages();
    }
}

//==============================================================================
TEST_F (EditorTest, FixedSizeWindow)
{
    auto& e = openEditor();
    EXPECT_EQ (e.getWidth(), 488);
    EXPECT_EQ (e.getHeight(), 545);
    EXPECT_FALSE (e.isResizable());
}

TEST_F (EditorTest, CreateEditorMakesThisWindow)
{
    // The processor remembers the editor it creates as its active one, while the caller owns the
    // object. That is why `editorBeingDeleted` has to be called before the pointer goes out of
    // scope and destroys it.
    std::unique_ptr<juce::AudioProcessorEditor> made (processor->createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<ORVEXAudioProcessorEditor*> (made.get()), nullptr);
    processor->editorBeingDeleted (made.get());
}

TEST_F (EditorTest, KnobsAreNamedInvisibleRotariesWithoutTextBoxes)
{
    openEditor();
    const char* names[] = { "LEVEL", "REPEATS", "TIME", "DRY MIX", "M/S FOCUS" };

    for (int i = 0; i < 5; ++i)
    {
        auto& knob = access->knob (i);
        EXPECT_EQ (knob.getName(), names[i]);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);

        const auto rotary = knob.getRotaryParameters();
        // Angles run clockwise from the top. The start is 210 degrees and the end is 510, which is
        // 150 after one full turn, so the knob sweeps 300 degrees with its gap at the bottom.
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, 3.6651914f);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 8.901179f);
        EXPECT_TRUE (rotary.stopAtEnd);

        // The knob's look-and-feel draws nothing: the editor paints the knob image.
        juce::Image image (juce::Image::ARGB, knob.getWidth(), knob.getHeight(), true);
        {
            // The inner scope ends the graphics context before the pixels are read, so that any
            // drawing it holds back has reached the image.
            juce::Graphics g (image);
            knob.paintEntireComponent (g, false);
        }

        // The image starts fully transparent, so a single pixel with some alpha proves that the
        // knob painted something itself.
        bool anyPixel = false;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                anyPixel = anyPixel || image.getPixelAt (x, y).getAlpha() != 0;

        EXPECT_FALSE (anyPixel) << names[i];
    }
}

TEST_F (EditorTest, SlidersFollowTheirParametersBothWays)
{
    openEditor();

    struct Case { juce::Slider* slider; const char* id; float value; };
    const Case cases[] = {
        { &access->knob (0), "eLevel", 0.8f }, { &access->knob (1), "intensity", 0.3f },
        { &access->knob (2), "repeatRate", 0.9f }, { &access->knob (3), "dryMix", 0.25f },
        { &access->knob (4), "msFocus", -0.6f }, { &access->inputSlider(), "inputRefDbu", 2.41f }
    };

    for (const auto& c : cases)
    {
        ParameterWatcher watcher (*processor->parameters.getParameter (c.id));

        // The notification is synchronous so that the parameter has its new value by the next
        // line, with no need to run the message loop.
        c.slider->setValue (c.value, juce::sendNotificationSync);
        EXPECT_NEAR (raw (c.id), c.value, 1.0e-5f) << c.id;

        // Half the first value is always a different one, such as -0.3 after -0.6, so the slider
        // has to move. It is then held closely to what the parameter really stores, while the
        // stored value may lie up to 0.01 from the one asked for, which leaves room for a
        // parameter that rounds to steps.
        const float other = c.value * 0.5f;
        setRaw (c.id, other);
        EXPECT_NEAR ((float) c.slider->getValue(), raw (c.id), 1.0e-5f) << c.id;
        EXPECT_NEAR (raw (c.id), other, 0.01f) << c.id;
    }
}

TEST_F (EditorTest, TogglesAndToneFollowTheirParametersBothWays)
{
    openEditor();

    struct Case { juce::ToggleButton* button; const char* id; const char* text; };
    const Case cases[] = {
        { &access->syncButton(), "sync", "SYNC" }, { &access->filterModeButton(), "darkDry", "FILTER MODE" },
        { &access->pingPongButton(), "pingPong", "PINGPONG" }, { &access->hqButton(), "hq", "HQ" }
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.button->getButtonText(), c.text);
        EXPECT_TRUE (c.button->getClickingTogglesState());
        EXPECT_EQ (c.button->getToggleState(), raw (c.id) >= 0.5f) << c.id;

        // Starting from whatever state the button opened in makes the check independent of each
        // parameter's default. The parameter is then set to the opposite, so the button must
        // change again.
        const bool flipped = ! c.button->getToggleState();
        c.button->setToggleState (flipped, juce::sendNotificationSync);
        EXPECT_EQ (raw (c.id) >= 0.5f, flipped) << c.id;

        setRaw (c.id, flipped ? 0.0f : 1.0f);
        EXPECT_EQ (c.button->getToggleState(), ! flipped) << c.id;
    }

    auto& tone = access->toneBox();
    ASSERT_EQ (tone.getNumItems(), 4);
    const char* tones[] = { "CLEAR", "WARM", "DARK", "BRIGHT" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (tone.getItemText (i), tones[i]);
        EXPECT_EQ (tone.getItemId (i), i + 1);
    }

    EXPECT_EQ (tone.getText(), "WARM");
    // Item ids start at 1 because a combo box uses 0 for no selection, while the parameter counts
    // from 0. Id 4 is therefore BRIGHT at index 3.
    tone.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (raw ("tone"), 3.0f);
    setRaw ("tone", 0.0f);
    EXPECT_EQ (tone.getText(), "CLEAR");
}

TEST_F (EditorTest, ControlsShowTheValuesTheyOpenWith)
{
    // These are set before the window exists, so the controls have to pick them up while the
    // editor is built and not from a later change.
    setRaw ("eLevel", 0.7f);
    setRaw ("pingPong", 1.0f);
    setRaw ("tone", 3.0f);
    setRaw ("inputRefDbu", 2.41f);
    openEditor();

    EXPECT_FLOAT_EQ ((float) access->knob (0).getValue(), 0.7f);
    EXPECT_TRUE (access->pingPongButton().getToggleState());
    EXPECT_EQ (access->toneBox().getText(), "BRIGHT");
    EXPECT_EQ (access->inputSlider().getTextFromValue (access->inputSlider().getValue()), "+3.2dB");
    // No tick has run yet, so the painted knob must start on its value instead of gliding to it
    // from somewhere else.
    EXPECT_FLOAT_EQ (access->displayedPositions()[0], 0.7f);
}

TEST_F (EditorTest, ControlsWearTheirLookAndFeelsAndColours)
{
    auto& e = openEditor();
    auto* knobs = &access->knob (0).getLookAndFeel();
    auto* bottom = &access->inputSlider().getLookAndFeel();
    auto* standard = &juce::LookAndFeel::getDefaultLookAndFeel();

    EXPECT_NE (knobs, standard);
    EXPECT_NE (bottom, standard);
    EXPECT_NE (knobs, bottom);
    // The editor itself keeps the default look-and-feel, so the controls can't be inheriting
    // theirs from it: each one has to be given its own.
    EXPECT_EQ (&e.getLookAndFeel(), standard);

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (&access->knob (i).getLookAndFeel(), knobs) << i;

    const juce::Colour light (0xFFF1F1F1);

    for (auto* button : { &access->syncButton(), &access->filterModeButton(), &access->pingPongButton(), &access->hqButton() })
    {
        EXPECT_EQ (&button->getLookAndFeel(), bottom) << button->getButtonText();
        EXPECT_EQ (button->findColour (juce::ToggleButton::textColourId), light) << button->getButtonText();
    }

    for (auto* box : { &access->divisionBox(), &access->toneBox() })
    {
        EXPECT_EQ (&box->getLookAndFeel(), bottom);
        EXPECT_EQ (box->findColour (juce::ComboBox::backgroundColourId), juce::Colour (0xFF505052));
        EXPECT_EQ (box->findColour (juce::ComboBox::outlineColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (box->findColour (juce::ComboBox::textColourId), light);
    }

    EXPECT_EQ (access->inputSlider().findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (access->inputSlider().findColour (juce::Slider::textBoxTextColourId), light);
}

//==============================================================================
TEST_F (EditorTest, ChildrenAndFixedKnobBounds)
{
    auto& e = openEditor();

    // Child order is also painting order, with later children on top, so a reordering is a change
    // in behaviour even when no bounds move.
    const juce::Component* expectedOrder[] = { &access->knob (0), &access->knob (1), &access->knob (2), &access->knob (3),
                                               &access->knob (4), &access->syncButton(), &access->filterModeButton(),
                                               &access->pingPongButton(), &access->hqButton(), &access->divisionBox(),
                                               &access->toneBox(), &access->inputSlider() };
    ASSERT_EQ (e.getNumChildComponents(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (e.getChildComponent (i), expectedOrder[i]) << i;

    EXPECT_EQ (access->knob (1).getBounds(), juce::Rectangle<int> (24, 139, 150, 150));
    EXPECT_EQ (access->knob (2).getBounds(), juce::Rectangle<int> (311, 139, 150, 150));
    EXPECT_EQ (access->knob (4).getBounds(), juce::Rectangle<int> (199, 232, 88, 88));
    EXPECT_EQ (access->knob (0).getBounds(), juce::Rectangle<int> (108, 341, 84, 84));
    EXPECT_EQ (access->knob (3).getBounds(), juce::Rectangle<int> (295, 341, 84, 84));

    // No two children overlap.
    for (int i = 0; i < 12; ++i)
        for (int j = i + 1; j < 12; ++j)
            EXPECT_FALSE (e.getChildComponent (i)->getBounds().intersects (e.getChildComponent (j)->getBounds())) << i << " " << j;
}

TEST_F (EditorTest, BottomStripRunsLeftToRightWithinThePanel)
{
    openEditor();

    const juce::Component* strip[] = { &access->filterModeButton(), &access->hqButton(), &access->syncButton(),
                                       &access->pingPongButton(), &access->divisionBox(), &access->toneBox() };

    // The strip starts 16 pixels from the left edge and should end at 472, which is 16 from the
    // right edge of the 488 wide window.
    EXPECT_EQ (strip[0]->getX(), 16);
    int right = 0;
    for (auto* c : strip)
    {
        EXPECT_EQ (c->getY(), 498);
        EXPECT_EQ (c->getHeight(), 27);
        // Each control has to start at least 4 pixels after the one before it, which checks the
        // order and the spacing together.
        EXPECT_GE (c->getX(), right + 4);
        right = c->getRight();
    }

    // The normal texts fit: the strip ends at x 472, give or take the rounding of the gaps.
    EXPECT_NEAR (access->toneBox().getRight(), 472, 1);

    // Captions stand 5 pixels before their boxes; each box is 12 wider than its widest item.
    EXPECT_FLOAT_EQ (access->divisionCaptionBounds().getRight() + 5.0f, (float) access->divisionBox().getX());
    EXPECT_FLOAT_EQ (access->toneCaptionBounds().getRight() + 5.0f, (float) access->toneBox().getX());
    EXPECT_GT (access->divisionBox().getWidth(), access->toneBox().getWidth() - 20);
}

TEST_F (EditorTest, InputRowSaveIconAndPresetBox)
{
    openEditor();
    auto& input = access->inputSlider();

    EXPECT_EQ (input.getRight(), 472);
    EXPECT_EQ (input.getY(), 18);
    EXPECT_EQ (input.getHeight(), 27);
    EXPECT_EQ (input.getTextBoxPosition(), juce::Slider::TextBoxRight);
    // Whatever the text box does not take, 68 pixels, is left for the slider beside it.
    EXPECT_EQ (input.getTextBoxWidth(), input.getWidth() - 68);
    EXPECT_TRUE (input.isTextBoxEditable());

    const auto caption = access->inputCaptionBounds();
    EXPECT_FLOAT_EQ (caption.getRight() + 5.0f, (float) input.getX());

    const auto save = access->saveIconBounds();
    // The icon is 21 wide, so 37 from its left edge to the caption leaves a gap of 16.
    EXPECT_FLOAT_EQ (caption.getX() - save.getX(), 37.0f);
    EXPECT_EQ (save.getWidth(), 21.0f);

    const auto box = access->presetBoxBounds();
    // The box starts at x 80 and ends 12 pixels before the save icon, since 80 + (x - 92) is x -
    // 12. Its vertical centre, 14.25 + 17.25 = 31.5, is also that of the input slider, 18 + 13.5.
    EXPECT_EQ (box, juce::Rectangle<float> (80.0f, 14.25f, save.getX() - 92.0f, 34.5f));
    // Mouse positions are whole pixels, so the painted box is rounded outwards: 14.25 to 48.75
    // becomes 14 to 49. The save icon's area is also grown by 6 on each side, to make a small
    // target easier to hit.
    EXPECT_EQ (access->presetHitArea(), box.getSmallestIntegerContainer());
    EXPECT_EQ (access->saveHitArea(), save.getSmallestIntegerContainer().expanded (6));
}

//==============================================================================
TEST_F (EditorTest, SyncedTimeKnobOpensAtThePublishedDelay)
{
    setRaw ("repeatRate", 0.9f);
    setRaw ("sync", 1.0f);
    // Stored by hand in place of running audio. The TIME slider is at 0.9, so a knob that opened
    // on its slider would fail the check below.
    processor->currentDelaySeconds.store (0.5f);
    openEditor();

    EXPECT_FLOAT_EQ (access->displayedPositions()[2], rateForDelaySeconds (0.5f));

    // The timer keeps the TIME knob on the delay in effect, not on its slider.
    processor->currentDelaySeconds.store (0.25f);
    // Forty ticks of 33 ms are 1320 ms, over 26 time constants of 50 ms, so the glide is finished
    // whatever gap it began with.
    for (int i = 0; i < 40; ++i)
        access->tickAfter (33.0);

    EXPECT_FLOAT_EQ (access->displayedPositions()[2], rateForDelaySeconds (0.25f));
}

TEST_F (EditorTest, KnobsGlideWithAFiftyMillisecondTimeConstant)
{
    openEditor();
    // A reference and not a copy, so each later read of `shown` sees what the last tick did.
    auto& shown = access->displayedPositions();

    setRaw ("eLevel", 1.0f);
    // Setting the parameter moves the target but not the painted knob, which still stands at the
    // default of 0.5.
    const float gap0 = 1.0f - shown[0];
    ASSERT_NEAR (gap0, 0.5f, 1.0e-6f);

    access->tickAfter (33.0);
    // One tick leaves exp(-0.66), about 0.517, of the gap, so 0.5 shrinks to about 0.258.
    EXPECT_NEAR ((1.0f - shown[0]) / gap0, std::exp (-0.033f / 0.05f), 0.01f);

    // A long pause counts as 250 ms.
    const float gap1 = 1.0f - shown[0];
    access->tickAfter (5000.0);
    // 250 ms are five time constants, which leave about 0.0067 of the gap. The tolerance is narrow
    // enough to tell this from a jump all the way to the target, which would leave 0. The
    // remaining distance, about 0.0017, is still above the threshold for landing.
    EXPECT_NEAR ((1.0f - shown[0]) / gap1, std::exp (-5.0f), 0.001f);

    // A clock that went backwards moves nothing.
    const float before = shown[0];
    access->tickAfter (-1000.0);
    EXPECT_EQ (shown[0], before);

    // Once the gap is below 1e-4 the knob lands exactly on its target.
    for (int i = 0; i < 40; ++i)
        access->tickAfter (33.0);

    EXPECT_EQ (shown[0], 1.0f);
}

TEST_F (EditorTest, SwitchingSyncOffHandsTheSyncedDelayToTime)
{
    // The user's own switch: a click on the toggle, or Return while it has the focus.
    const std::pair<const char*, std::function<void (juce::Button&)>> ways[] = {
        { "click",  [] (juce::Button& b) { clickAsTheUser (b); } },
        { "Return", [] (juce::Button& b) { pressReturnOn (b); } },
    };

    for (const auto& [way, switchOver] : ways)
    {
        SCOPED_TRACE (way);
        // The processor outlives each pass, so both values are set again to undo what the pass
        // before left behind.
        setRaw ("repeatRate", 0.5f);
        setRaw ("sync", 1.0f);
        openEditor();
        access->tickAfter (33.0);

        processor->lastSyncedDelaySeconds.store (0.3f);
        auto& rate = *processor->parameters.getParameter ("repeatRate");
        // Created after the set-up above, so it counts only what the switch and the ticks bring
        // about.
        ParameterWatcher watcher (rate);

        switchOver (access->syncButton());
        access->tickAfter (33.0);
        ASSERT_LT (raw ("sync"), 0.5f);

        // The parameter stores what survives the trip through its 0 to 1 form. Sending the
        // expected rate the same way puts the same rounding into both sides.
        const float expected = rate.convertFrom0to1 (rate.convertTo0to1 (rateForDelaySeconds (0.3f)));
        EXPECT_FLOAT_EQ (raw ("repeatRate"), expected);
        EXPECT_NEAR (delaySecondsForRate (raw ("repeatRate")), 0.3f, 1.0e-4f);
        // One begin, one change and one end let a host record the hand-over as a single edit.
        EXPECT_EQ (watcher.gestureStarts, 1);
        EXPECT_EQ (watcher.gestureEnds, 1);
        EXPECT_EQ (watcher.changes, 1);

        // Further ticks hand nothing over, nor does switching SYNC back on.
        access->tickAfter (33.0);
        switchOver (access->syncButton());
        ASSERT_GE (raw ("sync"), 0.5f);
        access->tickAfter (33.0);
        EXPECT_EQ (watcher.changes, 1);
        EXPECT_FLOAT_EQ (raw ("repeatRate"), expected);

        closeEditor();
    }
}

TEST_F (EditorTest, SyncTurnedOffByAnythingButTheUserKeepsItsTime)
{
    // Each way starts from a synced factory preset with the editor open. Then something other
    // than the user turns SYNC off: TIME must be what that way brings, or stay as it was.
    const int synced = processor->presetManager.getFactoryPresets().names.indexOf ("Ordinary 18D");
    const int filter = processor->presetManager.getFactoryPresets().names.indexOf ("BBD Filter");
    // `indexOf` gives -1 for a name that is not there, which would turn into menu result 99 below
    // and test something else.
    ASSERT_GE (synced, 0);
    ASSERT_GE (filter, 0);

    // A host's saved state with SYNC off and TIME at 0.8.
    juce::MemoryBlock savedState;
    {
        // A second processor makes the state, so the one under test is not touched until the state
        // is restored into it.
        ORVEXAudioProcessor other;
        editortest::setRaw (other, "repeatRate", 0.8f);
        other.getStateInformation (savedState);
    }

    const auto restore = [this, &savedState]
    {
        processor->setStateInformation (savedState.getData(), (int) savedState.getSize());
    };

    const auto onHostThread = [] (std::function<void()> step)
    {
        // Joining at once means the step is complete before messages are pumped, and that the
        // locals it refers to are still alive while it runs.
        std::thread (std::move (step)).join();
        editortest::pumpMessages();   // the controls hear of it later, on the message thread
    };

    auto* sync = processor->parameters.getParameter ("sync");
    const auto hostSwitchesSyncOff = [sync] { sync->setValueNotifyingHost (0.0f); };

    struct Way
    {
        const char* name;
        std::function<void()> turnSyncOff;
        float time;            // TIME afterwards; kUnchanged: the synced preset's own
        const char* preset;    // the preset then loaded, unmodified; or none
    };

    // Negative, so it can't be mistaken for one of the TIME values in the table. The exact
    // comparison further down is sound because the constant is copied and never calculated with.
    constexpr float kUnchanged = -1.0f;
    // Menu result 1 loads the built-in default, and 100 plus an index loads that factory preset.
    const Way ways[] = {
        { "built-in default from the menu",      [this] { access->presetMenuResult (1); },          0.5f, "Default" },
        { "factory preset from the menu",        [&] { access->presetMenuResult (100 + filter); },  1.0f, "BBD Filter" },
        { "host state restore",                  restore,                                           0.8f, nullptr },
        { "host state restore on a host thread", [&] { onHostThread (restore); },                   0.8f, nullptr },
        { "host automation or undo",             hostSwitchesSyncOff,                               kUnchanged, nullptr },
        { "host automation on the audio thread", [&] { onHostThread (hostSwitchesSyncOff); },       kUnchanged, nullptr },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        openEditor();
        access->presetMenuResult (100 + synced);
        ASSERT_GE (raw ("sync"), 0.5f);
        const float syncedPresetTime = raw ("repeatRate");
        access->tickAfter (33.0);
        // A hand-over made by mistake would move TIME to the rate for 0.3 s, so this gives it a
        // result that differs from the expected ones.
        processor->lastSyncedDelaySeconds.store (0.3f);

        way.turnSyncOff();
        // Several ticks run so that a hand-over made late, and not just on the first tick, would
        // show as well.
        for (int i = 0; i < 3; ++i)
            access->tickAfter (33.0);

        ASSERT_LT (raw ("sync"), 0.5f);
        EXPECT_NEAR (raw ("repeatRate"), way.time == kUnchanged ? syncedPresetTime : way.time, 1.0e-6f);
        EXPECT_FALSE (access->syncButton().getToggleState());

        if (way.preset != nullptr)
        {
            EXPECT_EQ (processor->presetManager.getCurrentPresetName(), way.preset);
            // A hand-over after the load would also change TIME away from the preset, which this
            // flag would reveal.
            EXPECT_FALSE (processor->presetManager.isModified());
        }

        closeEditor();
    }
}

TEST_F (EditorTest, NoHandOverWhileSyncStaysOff)
{
    setRaw ("repeatRate", 0.7f);
    openEditor();
    processor->lastSyncedDelaySeconds.store (0.3f);

    access->tickAfter (33.0);
    access->tickAfter (33.0);
    EXPECT_FLOAT_EQ (raw ("repeatRate"), 0.7f);
}

//==============================================================================
TEST_F (EditorTest, KnobFrameRoundsHalvesToEvenAndClampsToTheStrip)
{
    openEditor();
    const auto with = [this] (float levelPosition)
    {
        return withPositions ({ levelPosition, kNeutral, kNeutral, kNeutral, kNeutral });
    };

    // 127 x 0.5 = 63.5 shows frame 64.
    const auto half = with (0.5f);
    // 64/127 and 63/127 scale back to exactly 64 and 63, so these renders show known frames to
    // compare with.
    EXPECT_TRUE (samePixels (half, with (64.0f / 127.0f)));
    EXPECT_FALSE (samePixels (half, with (63.0f / 127.0f)));

    // 127 x 1.4 would be frame 178, past the end of the strip, so the last frame must be shown.
    EXPECT_TRUE (samePixels (with (1.4f), with (1.0f)));

    // A negative displayed position stands for the slider's own position.
    setRaw ("eLevel", 0.9f);
    EXPECT_TRUE (samePixels (with (-1.0f), with (0.9f)));
    // Shows that the frames do look different. Without this, a knob that never moved would pass
    // the equal comparisons.
    EXPECT_FALSE (samePixels (with (0.0f), with (1.0f)));
}

TEST_F (EditorTest, HighDensityFramesFollowThePositionToo)
{
    openEditor();
    const auto with = [this] (float timePosition)
    {
        return withPositions ({ kNeutral, kNeutral, timePosition, kNeutral, kNeutral }, 2.0f);
    };

    const auto a = with (0.5f);
    EXPECT_EQ (a.getWidth(), 976);
    EXPECT_TRUE (samePixels (a, with (64.0f / 127.0f)));
    EXPECT_FALSE (samePixels (a, with (0.9f)));
    // The first position is drawn again after another one, so a frame kept from the render in
    // between would be noticed.
    EXPECT_TRUE (samePixels (a, with (0.5f)));
}

TEST_F (EditorTest, ValuePopupShowsOnlyWhileItsKnobIsDragged)
{
    setRaw ("sync", 1.0f);
    openEditor();
    auto& time = access->knob (2);
    const juce::Rectangle<int> popupArea (340, 194, 92, 34);

    const auto popup = [this, popupArea] (float delaySeconds)
    {
        processor->currentDelaySeconds.store (delaySeconds);
        // A clipped image shares its pixels with the full snapshot; the copy makes it independent.
        return snapshot().getClippedImage (popupArea).createCopy();
    };

    const auto still = popup (0.5f);

    // The slider's callback is called directly, which starts a drag without any mouse events.
    time.onDragStart();
    EXPECT_TRUE (access->knobDragging()[2]);
    const auto dragged = popup (0.5f);
    EXPECT_FALSE (samePixels (still, dragged));

    // With SYNC on, the TIME pop-up shows the published delay, whatever the knob says.
    EXPECT_FALSE (samePixels (dragged, popup (0.25f)));
    EXPECT_TRUE (samePixels (dragged, popup (0.5f)));

    time.onDragEnd();
    EXPECT_FALSE (access->knobDragging()[2]);
    // The published delay differs from the one in `still`, yet the pictures must match: the pop-up
    // is hidden, and no tick has run to move the painted knob.
    EXPECT_TRUE (samePixels (still, popup (0.25f)));
}

TEST_F (EditorTest, TimePopupTellsTheDelayInEffect)
{
    // The values in each row disagree on purpose, so the text tells which one was used. In the
    // third, the knob at 0.25 means 455.5 ms while the published 0.5 s would read 500.0 ms.
    struct Case { bool sync; float knob; float published; const char* text; };
    const Case cases[] = {
        // SYNC off: the knob sets the delay; what was last published (no audio runs) is stale.
        { false, 0.0f,  0.07619582f, "1600.0 ms" },
        { false, 1.0f,  0.07619582f, "1.0 ms" },
        { false, 0.25f, 0.5f,        "455.5 ms" },
        // SYNC on: the knob sets nothing, the published synced delay is in effect.
        { true,  0.0f,  0.25f,       "250.0 ms" },
    };

    openEditor();
    const auto bold = editortest::boldTypeface();
    const juce::Rectangle<float> popupArea (340.0f, 194.0f, 92.0f, 34.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        setRaw ("sync", c.sync ? 1.0f : 0.0f);
        access->knob (2).setValue (c.knob, juce::sendNotificationSync);
        processor->currentDelaySeconds.store (c.published);
        access->knobDragging()[2] = true;

        juce::Array<int> expected;
        juce::Array<float> offsets;
        // The expected text is turned into glyph numbers by the same bold typeface, so they
        // compare directly with the recorded ones. Spaces are removed because whitespace glyphs
        // are not drawn and so are never recorded.
        bold->getGlyphPositions (juce::String (c.text).removeCharacters (" "), expected, offsets);

        EXPECT_EQ (glyphsDrawnIn (popupArea), expected);
    }
}

TEST_F (EditorTest, RendersThePanelHeadless)
{
    setRaw ("sync", 1.0f);
    setRaw ("intensity", 0.6f);
    openEditor();
    // Setting the flag brings a value pop-up into the render without a drag.
    access->knobDragging()[1] = true;

    const auto image = snapshot();
    ASSERT_EQ (image.getWidth(), 488);
    ASSERT_EQ (image.getHeight(), 545);

    // The panel is drawn (not the black fill), and the preset box is the control grey.
    const auto panelPixel = image.getPixelAt (8, 270);
    EXPECT_GT (panelPixel.getRed() + panelPixel.getGreen() + panelPixel.getBlue(), 0);

    const auto box = access->presetBoxBounds();
    EXPECT_EQ (image.getPixelAt ((int) box.getRight() - 4, (int) box.getCentreY()), juce::Colour (0xFF505052));

    // For looking at the window by eye: ORVEX_EDITOR_SNAPSHOT=<png path> [ORVEX_EDITOR_SNAPSHOT_SCALE=2]
    if (const char* path = std::getenv ("ORVEX_EDITOR_SNAPSHOT"))
    {
        const char* scale = std::getenv ("ORVEX_EDITOR_SNAPSHOT_SCALE");
        juce::File file (path);
        // A `FileOutputStream` adds to the end of an existing file, so an older picture has to be
        // deleted first or the new one would be written after it.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (scale != nullptr ? snapshot (juce::String (scale).getFloatValue())
                                                                    : image, out);
    }
}
