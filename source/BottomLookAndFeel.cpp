/*
 * Paints toggles, combo boxes, menu headers, labels and linear sliders as flat shapes, and picks
 * the fonts for their text. The two typefaces stored by the constructor are the shared state:
 * either may be null, so most text methods fall back to the other face or to the framework. Some
 * methods depend on each other: the thumb in drawLinearSlider needs the room that getSliderLayout
 * leaves, and a slider's value box is recognised by its parent in both drawLabel and getLabelFont.
 */
#include "BottomLookAndFeel.h"

#include "EditorColours.h"
#include "JuceCompat.h"

using namespace EditorColours;

namespace
{
    /** Size of the toggles' box, and the box's inset around the tick. */
    constexpr float kToggleBoxSize = 14.25f;
    // Taken off every side, so the tick fills a square of 14.25 - 2 * 4 = 6.25.
    constexpr float kTickInset = 4.0f;
}

//==============================================================================
BottomLookAndFeel::BottomLookAndFeel (juce::Typeface::Ptr regular, juce::Typeface::Ptr bold)
    : regularTypeface (std::move (regular)),
      boldTypeface (std::move (bold))
{
}

BottomLookAndFeel::~BottomLookAndFeel() = default;

juce::Typeface::Ptr BottomLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // The order matters: a bold font without a bold face falls through to the regular one, and a
    // plain font without a regular face gets the bold one. The framework looks a face up only when
    // both are null.
    if (font.isBold() && boldTypeface != nullptr)
        return boldTypeface;

    if (regularTypeface != nullptr)
        return regularTypeface;

    if (boldTypeface != nullptr)
        return boldTypeface;

    return juce::LookAndFeel::getTypefaceForFont (font);
}

void BottomLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                         bool shouldDrawButtonAsHighlighted,
                                         bool shouldDrawButtonAsDown)
{
    // Centres the box vertically: in a button 24 high it starts at (24 - 14.25) / 2 = 4.875.
    const float boxY = ((float) button.getHeight() - kToggleBoxSize) * 0.5f;
    const juce::Rectangle<float> box (0.0f, boxY, kToggleBoxSize, kToggleBoxSize);

    g.setColour (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown ? kControlActive : kControlGrey);
    g.fillRect (box);

    if (button.getToggleState())
    {
        // The height asked for here does not show in the result, since the transform below
        // stretches the path to the reduced box without keeping its proportions.
        const auto tick = getTickShape (0.78f);
        g.setColour (kTextColour);
        g.fillPath (tick, tick.getTransformToScaleToFit (box.reduced (kTickInset), false));
    }

    const auto& face = boldTypeface != nullptr ? boldTypeface : regularTypeface;
    g.setFont (JuceCompat::fontFor (face, 12.0f, 0.055f));
    g.setColour (kTextColour);
    // The text starts at 24, which leaves 9.75 between it and the box. The width is held at zero
    // or more for a button narrower than that, and text that is too long is cut without an
    // ellipsis.
    g.drawText (button.getButtonText(),
                juce::Rectangle<int> (24, 0, juce::jmax (0, button.getWidth() - 24), button.getHeight()),
                juce::Justification::centredLeft, false);
}

juce::Font BottomLookAndFeel::getPopupMenuFont()
{
    if (regularTypeface == nullptr)
        return juce::LookAndFeel_V2::getPopupMenuFont();

    return JuceCompat::fontFor (regularTypeface, 15.0f);
}

void BottomLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g,
                                                   const juce::Rectangle<int>& area,
                                                   const juce::String& sectionName)
{
    // The framework makes the header bold by style, which drops the embedded typeface and
    // looks a face up by name on the system instead: set the bold face itself.
    const auto& face = boldTypeface != nullptr ? boldTypeface : regularTypeface;

    if (face == nullptr)
    {
        juce::LookAndFeel_V4::drawPopupMenuSectionHeader (g, area, sectionName);
        return;
    }

    // The height comes from the menu's item font, so a change there carries over to the headers:
    // 15 with a regular typeface, the framework's height when only the bold one is present.
    g.setFont (JuceCompat::fontFor (face, getPopupMenuFont().getHeight()));
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    // The text keeps 12 clear on the left and 4 on the right. It sits at the bottom of the upper
    // 80 percent: in an area 30 high it ends at 24, leaving 6 below.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int) ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
}

void BottomLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                     int, int, int, int, juce::ComboBox& box)
{
    // Inside a property panel the box sits flush with its row.
    const float corner = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr ? 0.0f : 3.0f;

    // Looked up through the box, so a colour set on that one box wins over the look-and-feel's.
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, corner);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1),
                            corner, 1.0f);
}

juce::Font BottomLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    if (regularTypeface == nullptr)
        return juce::LookAndFeel_V4::getComboBoxFont (box);

    return JuceCompat::fontFor (regularTypeface, 13.5f);
}

void BottomLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The box is only a little wider than its widest item: the label's own default border
    // would leave too little room and the framework would squeeze the text to fit.
    label.setBounds (5, 1, box.getWidth() - 10, box.getHeight() - 2);
    label.setBorderSize ({});
    label.setJustificationType (juce::Justification::centred);
    // Has to be set on the label itself: this label's parent is no slider, so getLabelFont returns
    // whatever font the label holds.
    label.setFont (getComboBoxFont (box));
}

juce::PopupMenu::Options BottomLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box,
                                                                            juce::Label& label)
{
    // Four items give one column, five give two. Using the same number as minimum and maximum
    // below fixes the count, so the framework cannot choose another to suit the screen height.
    const int columns = box.getNumItems() < 5 ? 1 : 2;

    return juce::LookAndFeel_V2::getOptionsForComboBoxPopupMenu (box, label)
               .withMinimumNumColumns (columns)
               .withMaximumNumColumns (columns);
}

void BottomLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) == nullptr)
    {
        juce::LookAndFeel_V2::drawLabel (g, label);
        return;
    }

    // A slider's value box: a grey field with the value centred in it. While the value is
    // being typed, the framework's text editor lies over the field.
    g.setColour (kControlGrey);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) label.getWidth(), (float) label.getHeight(), 3.0f);

    // Left out during editing, or the old value would be painted behind the text being typed.
    if (! label.isBeingEdited())
    {
        g.setColour (kTextColour);
        g.setFont (getLabelFont (label));
        g.drawText (label.getText(),
                    juce::Rectangle<float> (5.0f, 0.0f, (float) juce::jmax (0, label.getWidth() - 10),
                                            (float) juce::jmax (0, label.getHeight())),
                    juce::Justification::centred, false);
    }
}

juce::Font BottomLookAndFeel::getLabelFont (juce::Label& label)
{
    // Uses the same parent test as drawLabel, so the font and the field apply to the same labels.
    // Without a regular typeface the value box keeps the label's own font.
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) != nullptr && regularTypeface != nullptr)
        return JuceCompat::fontFor (regularTypeface, 13.5f);

    return label.getFont();
}

void BottomLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, float, float,
                                         juce::Slider::SliderStyle, juce::Slider& slider)
{
    // The bar, the fill and the thumb are all placed around this centre line, so they stay aligned
    // at any height.
    const float cy = (float) y + (float) height * 0.5f;
    const float left = (float) x;
    const float right = (float) (x + width);

    g.setColour (kControlGrey);
    g.fillRoundedRectangle (left, cy - 2.5f, right - left, 5.0f, 2.5f);

    g.setColour (slider.isEnabled() ? kAccent : kDisabledFill);
    // The fill ends under the thumb's centre: with left at 7 and sliderPos at 107 it is 100 wide.
    // A position left of the bar gives zero instead of a negative width.
    g.fillRoundedRectangle (left, cy - 2.5f, juce::jmax (0.0f, sliderPos - left), 5.0f, 2.5f);

    g.setColour (kTextColour);
    g.fillEllipse (sliderPos - 7.0f, cy - 7.0f, 14.0f, 14.0f);

    g.setColour (kThumbRing);
    // Radius 6.5 plus half the line's thickness is 7, so the ring's outer edge meets the thumb's
    // edge.
    g.drawEllipse (sliderPos - 6.5f, cy - 6.5f, 13.0f, 13.0f, 1.0f);
}

juce::Slider::SliderLayout BottomLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    const int w = slider.getWidth();
    const int h = slider.getHeight();
    const int textBoxWidth = slider.getTextBoxWidth();

    juce::Slider::SliderLayout layout;
    layout.textBoxBounds = { w - textBoxWidth, 0, juce::jmax (0, textBoxWidth), h };
    // The 20 is 7 for the thumb's overhang at either end plus a gap of 6. With a width of 200 and
    // a text box of 60 the bar runs from 7 to 127, the thumb reaches 134 at most, and the value
    // box starts at 140.
    layout.sliderBounds = { 7, 0, juce::jmax (0, w - textBoxWidth - 20), juce::jmax (0, h) };
    return layout;
}
