#include "EditorTestSupport.h"

// The preset box shows the current name and, while the preset is modified, " *". Its text
// changes through events that repaint nothing near the box: a switch repaints only itself,
// a host changing a parameter moves no knob, a restored state can change only the name.
// The window must still show the right text within one timer tick, and leave the box alone
// while nothing changed.
namespace
{
    /** Stands in for the window's surface: notes every area the editor asks to have repainted. */
    struct RepaintRecorder : juce::CachedComponentImage
    {
        explicit RepaintRecorder (juce::Component& c) : owner (c) {}

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override                          { areas.push_back (owner.getLocalBounds()); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
        void releaseResources() override {}

        juce::Component& owner;
        std::vector<juce::Rectangle<int>> areas;
    };

    class EditorRepaintTest : public editortest::EditorFixture
    {
    protected:
        void SetUp() override
        {
            EditorFixture::SetUp();
            openEditor();

            // Visible, as in its window, so its repaints reach the recorder; ticked only here,
            // so a tick of its own while the test runs the message loop cannot come first.
            access->stopTimer();
            editor->setVisible (true);
            recorder = new RepaintRecorder (*editor);
            editor->setCachedComponentImage (recorder);

            // Every knob at rest and the whole window painted once: from here on, the
            // timer has nothing of its own to repaint.
            for (int i = 0; i < 3; ++i)
                access->tickAfter (1000.0);

            paintWhatWasAskedFor();
        }

        /** Paints the areas asked for since the last call, as the window system would:
            each with the editor's paint clipped to it. */
        void paintWhatWasAskedFor()
        {
            auto areas = std::move (recorder->areas);
            recorder->areas.clear();

            for (const auto& area : areas)
            {
                juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
                juce::Graphics g (image);
                g.reduceClipRegion (area);
                editor->paintEntireComponent (g, true);
            }
        }

        /** True when the areas asked for cover the whole preset box. */
        bool presetBoxAskedFor() const
        {
            const auto box = access->presetBoxBounds().getSmallestIntegerContainer();

            for (const auto& area : recorder->areas)
                if (area.contains (box))
                    return true;

            return false;
        }

        /** What happens in the window after a change: what the change itself asked to repaint
            is painted, then one timer tick. */
        void paintThenTick()
        {
            paintWhatWasAskedFor();
            access->tickAfter (33.0);
        }

        RepaintRecorder* recorder = nullptr;
    };
}

//==============================================================================
TEST_F (EditorRepaintTest, NothingIsRepaintedWhileNothingChanges)
{
    for (int i = 0; i < 5; ++i)
        access->tickAfter (33.0);

    EXPECT_TRUE (recorder->areas.empty());
}

TEST_F (EditorRepaintTest, TheBoxIsRepaintedAfterASwitchIsClicked)
{
    ASSERT_FALSE (processor->presetManager.isModified());

    access->hqButton().triggerClick();
    editortest::pumpMessages();
    ASSERT_TRUE (processor->presetManager.isModified());

    paintThenTick();
    EXPECT_TRUE (presetBoxAskedFor());

    // Once painted with its mark, the box is left alone.
    paintThenTick();
    access->tickAfter (33.0);
    EXPECT_TRUE (recorder->areas.empty());
}

TEST_F (EditorRepaintTest, TheBoxIsRepaintedAfterAHostChangesAParameter)
{
    // Switches and a selector, whose controls repaint only themselves; then back to the
    // preset's own values, when the mark goes away again.
    for (const auto* id : { "pingPong", "darkDry", "tone" })
    {
        SCOPED_TRACE (id);
        const float before = raw (id);

        setRaw (id, before > 0.5f ? 0.0f : 1.0f);
        ASSERT_TRUE (processor->presetManager.isModified());
        paintThenTick();
        EXPECT_TRUE (presetBoxAskedFor());
        paintWhatWasAskedFor();

        setRaw (id, before);
        ASSERT_FALSE (processor->presetManager.isModified());
        paintThenTick();
        EXPECT_TRUE (presetBoxAskedFor());
        paintWhatWasAskedFor();
    }
}

TEST_F (EditorRepaintTest, TheBoxIsRepaintedAfterARestoreThatChangesOnlyTheName)
{
    // A state with today's values under the name "Default", then the same values saved as
    // a user preset: restoring the first state changes nothing but the name.
    juce::MemoryBlock defaultState;
    processor->getStateInformation (defaultState);
    ASSERT_TRUE (processor->presetManager.savePreset ("Mine").wasOk());
    editor->repaint();
    paintThenTick();
    recorder->areas.clear();

    processor->setStateInformation (defaultState.getData(), (int) defaultState.getSize());
    ASSERT_EQ (processor->presetManager.getCurrentPresetName(), "Default");
    ASSERT_FALSE (processor->presetManager.isModified());
    EXPECT_TRUE (recorder->areas.empty()) << "the restore itself moved nothing";

    access->tickAfter (33.0);
    EXPECT_TRUE (presetBoxAskedFor());
}
