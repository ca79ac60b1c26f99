/*
 * Checks a look-and-feel on its own, without opening an editor. Drawing tests paint one control
 * into a small, initially transparent image and then sample pixels or count those near a palette
 * colour, so alpha 0 means nothing was painted there. The other tests ask for fonts, label
 * positions, slider layouts and popup options and compare the returned numbers. The fixture
 * supplies the two typefaces and the look-and-feel built from them.
 */
#include "EditorTestSupport.h"

namespace
{
    using BottomLookAndFeel = ORVEXAudioProcessorEditor::BottomLookAndFeel;

    const juce::Colour grey    { 0xFF505052 };
    const juce::Colour active  { 0xFF5F5F61 };
    const juce::Colour light   { 0xFFF1F1F1 };
    const juce::Colour accent  { 0xFFD62C70 };

    // Compares channel by channel, alpha included, so a transparent pixel never passes for an
    // opaque colour. The default tolerance absorbs rounding yet separates grey from active, whose
    // red values 0x50 and 0x5F are 15 apart.
    bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
    }

    /** Counts the pixels of an area whose colour is within tolerance of c. */
    int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour c, int tolerance = 8)
    {
        int n = 0;
        // Clipping keeps the loops inside the image; an area that misses it entirely becomes empty
        // and counts 0.
        area = area.getIntersection (image.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (near (image.getPixelAt (x, y), c, tolerance))
                    ++n;

        return n;
    }

    class LookAndFeelTest : public ::testing::Test
    {
    protected:
        // Both typefaces must stay declared above lnf: members are initialised in declaration
        // order, and lnf's initialiser reads them.
        juce::Typeface::Ptr regular = editortest::regularTypeface();
        juce::Typeface::Ptr bold = editortest::boldTypeface();
        BottomLookAndFeel lnf { regular, bold };

        /** Draws a toggle button of the given size with the look-and-feel. */
        juce::Image drawToggle (int width, int height, bool on, bool highlighted, bool down)
        {
            juce::ToggleButton button ("PINGPONG");
            button.setSize (width, height);
            button.setToggleState (on, juce::dontSendNotification);

            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            // Hover and press are passed in as flags, so no mouse events are needed. The size
            // comes from the button itself, which is why it is set beforehand.
            lnf.drawToggleButton (g, button, highlighted, down);
            return image;
        }
    };
}

//==============================================================================
TEST_F (LookAndFeelTest, TypefaceFollowsTheWholeWordBoldInTheStyle)
{
    // Without these checks two null typefaces would compare equal below and the test would pass
    // without proving anything.
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);

    struct Case { const char* style; bool wantBold; };
    // Letter case does not matter and further words may follow, but "SemiBold" merely contains the
    // word and must get the regular face.
    for (auto c : { Case { "Bold", true }, Case { "Bold Italic", true }, Case { "bold", true },
                    Case { "SemiBold", false }, Case { "Regular", false }, Case { "Italic", false } })
    {
        const juce::Font font ("Roboto Condensed", c.style, 12.0f);
        EXPECT_EQ (lnf.getTypefaceForFont (font).get(), c.wantBold ? bold.get() : regular.get()) << c.style;
    }
}

TEST_F (LookAndFeelTest, MissingTypefacesFallBack)
{
    const juce::Font boldFont ("Roboto Condensed", "Bold", 12.0f);

    // With one typeface missing the other serves every style, so a bold request gets regular here
    // and a plain request gets bold further down.
    BottomLookAndFeel noBold (regular, nullptr);
    EXPECT_EQ (noBold.getTypefaceForFont (boldFont).get(), regular.get());

    BottomLookAndFeel noRegular (nullptr, bold);
    EXPECT_EQ (noRegular.getTypefaceForFont (juce::Font (12.0f)).get(), bold.get());
    // Without a regular face the popup menu font keeps the base class's height instead of the 15
    // checked in ReportedFonts.
    EXPECT_FLOAT_EQ (noRegular.getPopupMenuFont().getHeight(), juce::LookAndFeel_V2().getPopupMenuFont().getHeight());

    BottomLookAndFeel none (nullptr, nullptr);
    // With neither typeface the lookup must still yield a usable one, because text drawing depends
    // on it.
    EXPECT_NE (none.getTypefaceForFont (juce::Font (12.0f)), nullptr);
}

TEST_F (LookAndFeelTest, ReportedFonts)
{
    juce::ComboBox box;
    box.setSize (60, 27);

    const auto menuFont = lnf.getPopupMenuFont();
    EXPECT_FLOAT_EQ (menuFont.getHeight(), 15.0f);
    EXPECT_EQ (menuFont.getTypefacePtr().get(), regular.get());
    EXPECT_FALSE (menuFont.isBold());

    const auto comboFont = lnf.getComboBoxFont (box);
    EXPECT_FLOAT_EQ (comboFont.getHeight(), 13.5f);
    EXPECT_EQ (comboFont.getTypefacePtr().get(), regular.get());

    // A slider's value box uses the regular face; any other label keeps its own font.
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    juce::Label insideSlider, elsewhere;
    // Being a child of the slider is what marks this label as a value box; the other label has no
    // parent.
    slider.addAndMakeVisible (insideSlider);
    elsewhere.setFont (juce::Font (21.0f));

    EXPECT_FLOAT_EQ (lnf.getLabelFont (insideSlider).getHeight(), 13.5f);
    EXPECT_EQ (lnf.getLabelFont (insideSlider).getTypefacePtr().get(), regular.get());
    EXPECT_FLOAT_EQ (lnf.getLabelFont (elsewhere).getHeight(), 21.0f);
}

//==============================================================================
TEST_F (LookAndFeelTest, ToggleBoxAndTickGeometry)
{
    // 27 high: box (0, 6.375, 14.25, 14.25), tick inside (4, 10.375, 6.25, 6.25).
    const auto off = drawToggle (120, 27, false, false, false);
    const auto on = drawToggle (120, 27, true, false, false);

    // Both samples lie near opposite corners but clear of the rounding. The box is centred
    // vertically, (27 - 14.25) / 2 = 6.375, so it spans y 6.375 to 20.625.
    EXPECT_TRUE (near (off.getPixelAt (1, 8), grey));
    EXPECT_TRUE (near (off.getPixelAt (12, 19), grey));
    EXPECT_EQ (off.getPixelAt (7, 4).getAlpha(), 0);    // above the box
    EXPECT_EQ (off.getPixelAt (7, 22).getAlpha(), 0);   // below the box
    EXPECT_EQ (off.getPixelAt (16, 13).getAlpha(), 0);  // between box and text

    // The smallest whole-pixel area around the tick, which spans x 4 to 10.25 and y 10.375 to
    // 16.625.
    const juce::Rectangle<int> tickArea (4, 10, 7, 7);
    EXPECT_EQ (countPixels (off, tickArea, light), 0);
    // The wide tolerance also accepts edge pixels that antialiasing has blended slightly with the
    // grey box.
    EXPECT_GT (countPixels (on, tickArea, light, 40), 4);

    // The tick stays inside the box inset by 4.
    const juce::Rectangle<int> box (0, 6, 15, 15);
    // Equal counts for the whole box and for the tick area mean no light pixel lies between them.
    EXPECT_EQ (countPixels (on, box, light, 40), countPixels (on, tickArea, light, 40));
    EXPECT_TRUE (near (on.getPixelAt (1, 8), grey));

    // The text starts at x 24.
    EXPECT_GT (countPixels (on, { 24, 0, 96, 27 }, light, 60), 10);
    EXPECT_EQ (countPixels (on, { 15, 0, 8, 27 }, light, 60), 0);
}

TEST_F (LookAndFeelTest, HoverAndPressChangeOnlyTheBox)
{
    for (auto [highlighted, down] : { std::pair { true, false }, std::pair { false, true } })
    {
        const auto image = drawToggle (120, 27, true, highlighted, down);
        // The reference is drawn with the same state and size, so a difference can come only from
        // the hover or press flag.
        const auto normal = drawToggle (120, 27, true, false, false);

        EXPECT_TRUE (near (image.getPixelAt (1, 8), active));
        // Tolerance 3 counts just the pixels the tick covers almost fully. Its blended edges take
        // on the box colour beneath, which differs between the two images.
        EXPECT_EQ (countPixels (image, { 4, 10, 7, 7 }, light, 3), countPixels (normal, { 4, 10, 7, 7 }, light, 3));
        EXPECT_EQ (countPixels (image, { 24, 0, 96, 27 }, light, 60), countPixels (normal, { 24, 0, 96, 27 }, light, 60));
    }
}

TEST_F (LookAndFeelTest, NarrowToggleDrawsNoText)
{
    // Text would start at x 24, exactly the width given here, so no room remains for it, while the
    // box is still drawn.
    const auto image = drawToggle (24, 27, true, false, false);
    EXPECT_TRUE (near (image.getPixelAt (1, 8), grey));
    EXPECT_EQ (countPixels (image, { 15, 0, 9, 27 }, light, 60), 0);
}

//==============================================================================
TEST_F (LookAndFeelTest, ComboBoxPopupColumnsCountItemsWithIds)
{
    struct Case { int items; bool extras; int columns; };
    // Four items fit one column and a fifth brings the second. The case with extras has six
    // entries in all, so counting the heading and separator would wrongly give two columns.
    for (auto c : { Case { 4, false, 1 }, Case { 4, true, 1 }, Case { 5, false, 2 }, Case { 20, false, 2 } })
    {
        juce::ComboBox box;
        box.setSize (70, 27);

        if (c.extras)
            box.addSectionHeading ("Heading");

        // Ids start at 1 because JUCE reserves 0 for "nothing selected".
        for (int i = 0; i < c.items; ++i)
            box.addItem ("item " + juce::String (i), i + 1);

        if (c.extras)
            box.addSeparator();

        juce::Label label;
        label.setSize (60, 25);
        const auto options = lnf.getOptionsForComboBoxPopupMenu (box, label);
        // Equal minimum and maximum pin the column count, leaving the menu no choice of its own.
        EXPECT_EQ (options.getMinimumNumColumns(), c.columns) << c.items;
        EXPECT_EQ (options.getMaximumNumColumns(), c.columns) << c.items;
        // The width follows the box (70), not the label (60), while the item height follows the
        // label (25), not the box (27).
        EXPECT_EQ (options.getMinimumWidth(), 70);
        EXPECT_EQ (options.getStandardItemHeight(), 25);
    }
}

TEST_F (LookAndFeelTest, ComboBoxCornersAreSquareOnlyInsideAChoiceProperty)
{
    // The smallest concrete choice property; it exists to be a parent of that type, and its index
    // plays no part.
    struct ChoiceRow : juce::ChoicePropertyComponent
    {
        ChoiceRow() : juce::ChoicePropertyComponent ("row") {}
        void setIndex (int) override {}
        int getIndex() const override { return 0; }
    };

    const auto drawBox = [this] (juce::ComboBox& box)
    {
        box.setSize (40, 20);
        box.setColour (juce::ComboBox::backgroundColourId, grey);
        // A transparent outline leaves the background fill as the thing the corner pixel shows.
        box.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);

        juce::Image image (juce::Image::ARGB, 40, 20, true);
        juce::Graphics g (image);
        lnf.drawComboBox (g, 40, 20, false, 0, 0, 0, 0, box);
        return image;
    };

    juce::ComboBox plain;
    const auto rounded = drawBox (plain);
    // Rounding leaves the corner pixel less than half covered, whereas the square version below
    // fills it completely.
    EXPECT_LT (rounded.getPixelAt (0, 0).getAlpha(), 128);
    EXPECT_TRUE (near (rounded.getPixelAt (20, 10), grey));

    ChoiceRow row;
    juce::ComboBox inRow;
    // The parent link alone matters, so the box need not be visible. Declared after the row, it is
    // also destroyed first.
    row.addChildComponent (inRow);
    const auto square = drawBox (inRow);
    EXPECT_TRUE (near (square.getPixelAt (0, 0), grey));
}

TEST_F (LookAndFeelTest, ComboBoxTextIsCentredInside)
{
    juce::ComboBox box;
    box.setSize (60, 27);
    juce::Label label;
    lnf.positionComboBoxText (box, label);

    // The label is inset by 5 at each side and by 1 above and below: 60 - 10 = 50 wide and 27 - 2
    // = 25 high.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (5, 1, 50, 25));
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 13.5f);
}

//==============================================================================
TEST_F (LookAndFeelTest, LinearSliderFillFollowsEnabledState)
{
    const auto drawSlider = [this] (juce::Slider& slider, float sliderPos)
    {
        juce::Image image (juce::Image::ARGB, 100, 20, true);
        juce::Graphics g (image);
        // The thumb position is given directly in pixels, so the slider's own value has no
        // influence; the slider still supplies state such as whether it is enabled.
        lnf.drawLinearSlider (g, 0, 0, 100, 20, sliderPos, 0.0f, 100.0f, juce::Slider::LinearHorizontal, slider);
        return image;
    };

    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);

    const auto middle = drawSlider (slider, 50.0f);
    EXPECT_TRUE (near (middle.getPixelAt (20, 10), accent));       // value fill
    EXPECT_TRUE (near (middle.getPixelAt (80, 10), grey));         // track
    EXPECT_TRUE (near (middle.getPixelAt (50, 10), light));        // thumb
    // Centred in a height of 20, the track covers y 7.5 to 12.5, so y 4 must stay unpainted.
    EXPECT_EQ (middle.getPixelAt (80, 4).getAlpha(), 0);           // track is 5 high

    // At the minimum the fill has no width and the thumb sits on the left end.
    const auto atMin = drawSlider (slider, 0.0f);
    // This same point was accent with the slider at the middle; here the bare track shows.
    EXPECT_TRUE (near (atMin.getPixelAt (20, 10), grey));
    EXPECT_TRUE (near (atMin.getPixelAt (1, 10), light));

    // Disabled: the fill is a translucent grey over the track; track and thumb unchanged.
    slider.setEnabled (false);
    const auto disabled = drawSlider (slider, 50.0f);
    // Alpha 0x66 is 40 percent, so red becomes 80 + 0.4 * (169 - 80), about 116. That is far
    // enough from the plain grey of 80 to prove the fill was drawn.
    EXPECT_TRUE (near (disabled.getPixelAt (20, 10), grey.overlaidWith (juce::Colour (0x66A9A6A8))));
    EXPECT_TRUE (near (disabled.getPixelAt (80, 10), grey));
    EXPECT_TRUE (near (disabled.getPixelAt (50, 10), light));
}

TEST_F (LookAndFeelTest, SliderLayoutPutsTheValueBoxFlushRight)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 27);
    slider.setSize (150, 27);

    auto layout = lnf.getSliderLayout (slider);
    // The box takes the right 60 of 150, starting at x 90. The slider keeps 70 of the remaining
    // 90, with 7 free on its left and 13 on its right.
    EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (90, 0, 60, 27));
    EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (7, 0, 70, 27));

    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 140, 27);
    layout = lnf.getSliderLayout (slider);
    // A 140 wide box leaves 10, less than the 20 of free space, so the width must stop at 0 and
    // not turn negative.
    EXPECT_EQ (layout.sliderBounds.getWidth(), 0);
}

TEST_F (LookAndFeelTest, SliderValueBoxShowsOnlyItsFieldWhileEdited)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    juce::Label label;
    label.setEditable (true);
    label.setText ("+3.2dB", juce::dontSendNotification);
    label.setSize (60, 27);
    // The parent must be a slider for the label to be drawn as a value box.
    slider.addAndMakeVisible (label);

    const auto draw = [&]
    {
        juce::Image image (juce::Image::ARGB, 60, 27, true);
        juce::Graphics g (image);
        lnf.drawLabel (g, label);
        return image;
    };

    const auto shown = draw();
    // x 3 lies left of the text, so this samples the field's own fill.
    EXPECT_TRUE (near (shown.getPixelAt (3, 13), grey));
    EXPECT_GT (countPixels (shown, { 5, 0, 50, 27 }, light, 60), 10);
    EXPECT_LT (shown.getPixelAt (0, 0).getAlpha(), 200);   // rounded corner

    label.showEditor();
    // If no editor opened, the next drawing would repeat the normal state and the checks after it
    // would mislead.
    ASSERT_TRUE (label.isBeingEdited());
    const auto edited = draw();
    // drawLabel paints the label alone, not its child text editor. Light pixels here would mean
    // the old text shows through beneath the text being typed.
    EXPECT_EQ (countPixels (edited, { 0, 0, 60, 27 }, light, 60), 0);
    EXPECT_TRUE (near (edited.getPixelAt (30, 13), grey));
}
