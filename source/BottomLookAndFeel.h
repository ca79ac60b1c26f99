#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Flat, dark style for the toggles, the selectors, the input slider and the preset menu,
    set in the two Roboto Condensed typefaces. */
class BottomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Keeps a shared reference to each typeface; either may be null. */
    BottomLookAndFeel (juce::Typeface::Ptr regular, juce::Typeface::Ptr bold);
    ~BottomLookAndFeel() override;

    /** The bold typeface for bold fonts, the regular one for everything else. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** A plain square box with a tick when on, and the text to its right. */
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The regular typeface at 15. */
    juce::Font getPopupMenuFont() override;

    /** A menu's section header in the bold typeface. */
    void drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;

    /** A filled rounded box in the box's own colours, without an arrow. */
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;

    /** The regular typeface at 13.5. */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** Centres the text inside the box. */
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    /** Opens long lists (five items or more) in two columns. */
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;

    /** Draws a slider's value box as a rounded grey field; other labels as the framework does. */
    void drawLabel (juce::Graphics& g, juce::Label& label) override;

    /** The regular typeface at 13.5 for a slider's value box, else the label's own font. */
    juce::Font getLabelFont (juce::Label& label) override;

    /** A horizontal bar with a value fill and a round thumb, whatever the slider's style. */
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle style, juce::Slider& slider) override;

    /** The value box flush right, the bar area inset by half a thumb at either end. */
    juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;

private:
    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr boldTypeface;

    JUCE_DECLARE_NON_COPYABLE (BottomLookAndFeel)
};
