/*
 * Drives the editor's division list and input slider and compares them with the parameters behind
 * them, in both directions. Controls are reached through access after openEditor() has run;
 * setRaw() plays the host and raw() reads back what a control wrote. Two conversions underlie the
 * expected values: a division's item id is its choice index plus one, and the input level is
 * stored as an absolute number but shown as its offset from the default, -0.7918498.
 */
#include <string>

#include "EditorTestSupport.h"

namespace
{
    using editortest::EditorFixture;
    using editortest::ParameterWatcher;

    class DivisionBindingTest : public EditorFixture {};
    class InputTextTest : public EditorFixture
    {
    protected:
        /** Types text into the input slider's value box, as the user would. */
        void type (const juce::String& text)
        {
            auto& slider = access->inputSlider();
            juce::Label* box = nullptr;

            for (auto* child : slider.getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    box = label;

            // A failure here leaves this helper but not the calling test, which carries on with
            // its own checks.
            ASSERT_NE (box, nullptr);
            // The synchronous notification makes the slider parse and apply the text before this
            // returns, so callers can check the parameter at once.
            box->setText (text, juce::sendNotificationSync);
        }

        juce::String shown()
        {
            // Formats the slider's current value instead of reading the label, so it reflects the
            // stored value and not the text just typed.
            auto& slider = access->inputSlider();
            return slider.getTextFromValue (slider.getValue());
        }
    };
}

//==============================================================================
TEST_F (DivisionBindingTest, ListsTheDivisionsInDisplayOrderWithChoiceIds)
{
    openEditor();
    auto& box = access->divisionBox();

    // Rows run from long to short notes while ids follow the parameter's choice order, so the two
    // orders differ: "2B" is the first row but has id 11, choice index 10.
    const std::pair<const char*, int> expected[] = {
        { "2B", 11 }, { "1B", 1 }, { "1/2D", 12 }, { "1/2", 2 }, { "1/2T", 13 }, { "1/4D", 14 }, { "1/4", 3 },
        { "1/4T", 15 }, { "1/8D", 5 }, { "1/8", 4 }, { "1/8T", 6 }, { "1/16D", 8 }, { "1/16", 7 }, { "1/16T", 9 },
        { "1/32D", 16 }, { "1/32", 10 }, { "1/32T", 17 }, { "1/64D", 18 }, { "1/64", 19 }, { "1/64T", 20 }
    };

    ASSERT_EQ (box.getNumItems(), 20);

    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (box.getItemText (i), expected[i].first) << i;
        EXPECT_EQ (box.getItemId (i), expected[i].second) << i;
    }
}

TEST_F (DivisionBindingTest, OpensOnTheCurrentDivision)
{
    // Set before the editor exists, so the box must pick this up when it is built. Choice 2 is id
    // 3, "1/4", which stands in row 6 counting from 0.
    setRaw ("division", 2.0f);
    openEditor();

    EXPECT_EQ (access->divisionBox().getText(), "1/4");
    EXPECT_EQ (access->divisionBox().getSelectedItemIndex(), 6);
}

TEST_F (DivisionBindingTest, SelectingAnItemWritesItsChoiceIndexAsOneGesture)
{
    openEditor();
    auto& box = access->divisionBox();
    ParameterWatcher watcher (*processor->parameters.getParameter ("division"));

    box.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (raw ("division"), 10.0f);   // "2B"
    EXPECT_EQ (watcher.gestureStarts, 1);
    EXPECT_EQ (watcher.gestureEnds, 1);

    box.setSelectedItemIndex (19, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (raw ("division"), 19.0f);   // "1/64T"

    // Choosing the item already selected writes nothing.
    const int changesBefore = watcher.changes;
    // The gesture count below stays at 2, one for each of the two selections that changed the
    // value.
    box.setSelectedItemIndex (19, juce::sendNotificationSync);
    EXPECT_EQ (watcher.changes, changesBefore);
    EXPECT_EQ (watcher.gestureStarts, 2);
}

TEST_F (DivisionBindingTest, HostChangesSelectTheItemWithoutWritingBack)
{
    openEditor();
    auto& box = access->divisionBox();

    // A change to another value selects the matching item; the parameter is written once (by the host).
    {
        // The host's own write counts as one change. A second change, or a gesture, would mean the
        // box had echoed the value back.
        ParameterWatcher watcher (*processor->parameters.getParameter ("division"));
        setRaw ("division", 7.0f);
        EXPECT_EQ (box.getText(), "1/16D");
        EXPECT_EQ (box.getSelectedId(), 8);
        EXPECT_EQ (watcher.changes, 1);
        EXPECT_EQ (watcher.gestureStarts, 0);
    }

    // Changes made off the message thread arrive through the message loop.
    std::thread host ([this] { setRaw ("division", 17.0f); });
    // Joining first guarantees the write has happened before the messages are pumped; otherwise
    // the loop could run dry too early.
    host.join();
    editortest::pumpMessages();
    EXPECT_EQ (box.getText(), "1/64D");

    // A change to the value already shown changes nothing in the box.
    struct BoxWatcher : juce::ComboBox::Listener
    {
        int changes = 0;
        void comboBoxChanged (juce::ComboBox*) override { ++changes; }
    } boxWatcher;

    box.addListener (&boxWatcher);
    setRaw ("division", 17.0f);
    EXPECT_EQ (boxWatcher.changes, 0);
    // boxWatcher is a local and dies before the fixture's editor, so the box must not keep a
    // pointer to it.
    box.removeListener (&boxWatcher);
}

//==============================================================================
TEST_F (InputTextTest, StoredValuesShowTheOffsetFromTheDefault)
{
    openEditor();
    auto& slider = access->inputSlider();

    // Offsets are rounded to one decimal: -0.74 lies 0.052 above the default and shows +0.1dB,
    // while -0.75 lies 0.042 above and shows 0.0dB. A tiny negative offset such as that of -0.80
    // loses its minus sign.
    const std::pair<float, const char*> cases[] = {
        { -0.7918498f, "0.0dB" }, { -10.79f, "-10.0dB" }, { 9.20815f, "+10.0dB" }, { 0.0f, "+0.8dB" },
        { 2.41f, "+3.2dB" }, { -0.74f, "+0.1dB" }, { -0.75f, "0.0dB" }, { -0.78f, "0.0dB" }, { -0.80f, "0.0dB" },
        { -5.79f, "-5.0dB" }
    };

    for (auto [value, text] : cases)
        EXPECT_EQ (slider.getTextFromValue (value), text) << value;

    // The value box shows the current value in this form from the start.
    EXPECT_EQ (shown(), "0.0dB");
}

TEST_F (InputTextTest, TypedTextsAreReadAsOffsets)
{
    openEditor();

    struct Case { const char* typed; float stored; const char* shown; };
    // Typed offsets are stored in steps of 0.01: 3.2 - 0.79185 = 2.40815 becomes 2.41. Zero gives
    // the exact default, and offsets beyond 10 either way stop at the ends. A comma is no decimal
    // point, so "-3,5" ends at -10.0dB. "abc" comes after "-10" to show that it resets the level
    // instead of leaving it.
    const Case cases[] = {
        { "+3.2 dB", 2.41f, "+3.2dB" }, { "0dB", -0.7918498f, "0.0dB" }, { "3.2", 2.41f, "+3.2dB" },
        { "-3,5", -10.79f, "-10.0dB" }, { "1e2", 9.20815f, "+10.0dB" }, { "+10.0dB", 9.20815f, "+10.0dB" },
        { "-10", -10.79f, "-10.0dB" }, { "abc", -0.7918498f, "0.0dB" }
    };

    for (const auto& c : cases)
    {
        type (c.typed);
        EXPECT_NEAR (raw ("inputRefDbu"), c.stored, 1.0e-5f) << c.typed;
        EXPECT_EQ (shown(), c.shown) << c.typed;
    }
}

TEST_F (InputTextTest, TextThatIsNotWellFormedLeavesTheLevel)
{
    openEditor();
    setRaw ("inputRefDbu", 2.41f);
    auto& slider = access->inputSlider();

    // Overlong forms, a surrogate, a cut-short character: the framework's own string code
    // mis-measures such text, so it is never read.
    for (const std::string bytes : { "=~\xc1\x80" "D=~\xc1\x80" "D<~", "+3\xed\xa0\x80", "\xe2\x82" })
    {
        // Passing the end pointer fixes the length, even where the last character is cut short.
        // The first literal is split before each D because a hex escape would otherwise swallow it
        // as another digit.
        const juce::String typed (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
        EXPECT_NEAR (slider.getValueFromText (typed), 2.41, 1.0e-5) << bytes;
    }
}

TEST_F (InputTextTest, EveryTextReadsBackToAValueShowingTheSameText)
{
    openEditor();

    int count = 0;
    // Counting in whole tenths avoids accumulated rounding error. Storing in steps of 0.01 shifts
    // a value by at most about 0.005, too little to change the shown tenth.
    for (int tenths = -100; tenths <= 100; ++tenths)
    {
        auto text = juce::String (tenths / 10.0, 1) + "dB";
        if (tenths > 0)
            text = "+" + text;

        type (text);
        EXPECT_EQ (shown(), text);
        ++count;
    }

    EXPECT_EQ (count, 201);
}

TEST_F (InputTextTest, DoubleClickReturnsToTheDefaultReference)
{
    openEditor();
    auto& slider = access->inputSlider();

    EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
    // The slider holds doubles, so the value is narrowed to compare it at the parameter's float
    // precision.
    EXPECT_FLOAT_EQ ((float) slider.getDoubleClickReturnValue(), -0.7918498f);
    EXPECT_EQ (slider.getTextFromValue (slider.getDoubleClickReturnValue()), "0.0dB");
}
