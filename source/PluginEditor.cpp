#include "PluginEditor.h"

#include <cmath>

#include "EditorColours.h"
#include "JuceCompat.h"
#include "NumberText.h"
#include "ORVEXAssets.h"
#include "TextGate.h"

using namespace EditorColours;

namespace
{
    /** Where the "PRESETS" label is painted. */
    const juce::Rectangle<float> kPresetLabelBounds { 16.0f, 23.25f, 57.0f, 18.0f };

    /** The knob filmstrips hold 128 frames in 16 columns. */
    constexpr int kNumFrames = 128;
    constexpr int kSheetColumns = 16;

    /** Displayed knob positions follow their targets with this time constant, in seconds. */
    constexpr float kKnobTimeConstant = 0.05f;

    //==============================================================================
    // The input-reference slider shows the level relative to the default reference.
    constexpr float kInputReferenceOffset = 0.7918498f;

    /** The text of a stored input reference: its offset from the default, to 0.1 dB. */
    juce::String inputOffsetText (double value)
    {
        const float snapped = snapInputReference ((float) value);
        float tenths = std::round ((snapped + kInputReferenceOffset) * 10.0f) / 10.0f;

        if (tenths == 0.0f)
            tenths = 0.0f; // never show a negative zero

        juce::String text (tenths > 0.0f ? "+" : "");
        text << NumberText::fixed (tenths, 1) << "dB";
        return text;
    }

    const auto inputTextFromValue = [] (double value) { return inputOffsetText (value); };

    const auto inputValueFromText = [] (const juce::String& text)
    {
        // Whatever is not part of a number (unit, spaces, commas) is dropped.
        const auto kept = text.retainCharacters ("+-0123456789.");
        const float offset = (float) kept.getDoubleValue();
        return (double) (offset - kInputReferenceOffset);
    };

    //==============================================================================
    /** The decoded images, shared by every editor in the process until shutdown. */
    class SharedUIAssets : public juce::DeletedAtShutdown
    {
    public:
        SharedUIAssets()
        {
            const auto decode = [] (const char* data, int size)
            {
                return juce::ImageFileFormat::loadFrom (data, (size_t) size);
            };

            panelImage   = decode (ORVEXAssets::ORVEX_v2_body_panel_base_488x545_png,
                                   ORVEXAssets::ORVEX_v2_body_panel_base_488x545_pngSize);
            panelImage2x = decode (ORVEXAssets::ORVEX_v2_body_panel_base_976x1090_png,
                                   ORVEXAssets::ORVEX_v2_body_panel_base_976x1090_pngSize);
            saveIcon     = decode (ORVEXAssets::disk0_png, ORVEXAssets::disk0_pngSize);
            repeatSheet  = decode (ORVEXAssets::ORVEX_v2_body_ORVEX_REPEAT_overlay_128x436x348_16x8_png,
                                   ORVEXAssets::ORVEX_v2_body_ORVEX_REPEAT_overlay_128x436x348_16x8_pngSize);
            timeSheet    = decode (ORVEXAssets::ORVEX_v2_body_ORVEX_TIME_overlay_128x280x377_16x8_png,
                                   ORVEXAssets::ORVEX_v2_body_ORVEX_TIME_overlay_128x280x377_16x8_pngSize);
            msFocusSheet = decode (ORVEXAssets::ORVEX_v2_body_ORVEX_M_S_overlay_128x358x265_16x8_png,
                                   ORVEXAssets::ORVEX_v2_body_ORVEX_M_S_overlay_128x358x265_16x8_pngSize);
            levelSheet   = decode (ORVEXAssets::ORVEX_v2_body_ORVEX_LEVEL_overlay_128x246x203_16x8_png,
                                   ORVEXAssets::ORVEX_v2_body_ORVEX_LEVEL_overlay_128x246x203_16x8_pngSize);
            dryMixSheet  = decode (ORVEXAssets::ORVEX_v2_body_ORVEX_DRY_MIX_overlay_128x279x238_16x8_png,
                                   ORVEXAssets::ORVEX_v2_body_ORVEX_DRY_MIX_overlay_128x279x238_16x8_pngSize);
        }

        ~SharedUIAssets() override
        {
            clearSingletonInstance();
        }

        /** One decoded 2x knob frame, kept per knob so a knob at rest decodes nothing. */
        struct HiDpiFrame
        {
            int frame = -1;
            juce::Image image;
        };

        juce::Image panelImage, panelImage2x, saveIcon,
                    repeatSheet, timeSheet, msFocusSheet, levelSheet, dryMixSheet;
        std::array<HiDpiFrame, 5> hiDpiFrames;

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (SharedUIAssets)
    };

    JUCE_IMPLEMENT_SINGLETON (SharedUIAssets)

    /** The process-wide image store, decoded on first use. Message thread only. */
    SharedUIAssets* getSharedUIAssets()
    {
        return SharedUIAssets::getInstance();
    }

    //==============================================================================
    /** One knob image to draw: which sheet, where, and which position to show. */
    struct Overlay
    {
        const juce::Image& sheet;
        juce::Slider& slider;
        int x, y, width, height;
        int cacheIndex;
        const char* stem;
        float proportion;
    };

    /** What the preset box shows: the name, followed by " *" while the preset is modified.

        A name too wide for the box is cut at the box edge without an ellipsis; when the
        preset is modified the name is cut short enough that the mark still shows after it. */
    juce::String presetBoxText (const juce::Font& font, const juce::String& name, bool modified, float width)
    {
        if (! modified)
            return name;

        const juce::String mark (" *");
        const auto whole = name + mark;

        if (font.getStringWidthFloat (whole) <= width)
            return whole;

        const auto cutTo = [&] (int length) { return name.substring (0, length).trimEnd() + mark; };

        // The longest start of the name that fits with the mark; the width grows with the length.
        int fitting = 0, tooLong = name.length();

        while (tooLong - fitting > 1)
        {
            const int middle = (fitting + tooLong) / 2;

            if (font.getStringWidthFloat (cutTo (middle)) <= width)
                fitting = middle;
            else
                tooLong = middle;
        }

        return cutTo (fitting);
    }

    /** The filmstrip frame that shows a knob position in 0..1. */
    int frameForProportion (float proportion)
    {
        return juce::jlimit (0, kNumFrames - 1, juce::roundToInt ((double) proportion * (double) (kNumFrames - 1)));
    }

    /** Draws a knob's frame: at high density from its single 2x image, else from its sheet. */
    void drawOverlay (juce::Graphics& g, const Overlay& overlay)
    {
        const float p = overlay.proportion < 0.0f
                          ? (float) overlay.slider.valueToProportionOfLength (overlay.slider.getValue())
                          : overlay.proportion;
        const int frame = frameForProportion (p);

        if (JuceCompat::physicalPixelScale (g) >= 1.5f)
        {
            auto& entry = getSharedUIAssets()->hiDpiFrames[(size_t) overlay.cacheIndex];

            if (entry.frame != frame || ! entry.image.isValid())
            {
                const auto name = juce::String ("ORVEX_hidpi_") + overlay.stem + "_"
                                + juce::String (frame).paddedLeft ('0', 3) + "_png";
                int size = 0;

                if (const char* data = ORVEXAssets::getNamedResource (name.toRawUTF8(), size))
                {
                    entry.image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
                    entry.frame = entry.image.isValid() ? frame : -1;
                }
            }

            if (entry.image.isValid())
            {
                g.drawImage (entry.image,
                             juce::Rectangle<int> (overlay.x, overlay.y, overlay.width, overlay.height).toFloat());
                return;
            }
        }

        if (overlay.sheet.isValid())
        {
            const int column = frame % kSheetColumns;
            const int row = frame / kSheetColumns;
            g.drawImage (overlay.sheet, overlay.x, overlay.y, overlay.width, overlay.height,
                         column * overlay.width, row * overlay.height, overlay.width, overlay.height);
        }
    }
}

//==============================================================================
ORVEXAudioProcessorEditor::ORVEXAudioProcessorEditor (ORVEXAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p)
{
    setUpKnob (levelKnob,   "LEVEL",     knobDragging[levelIndex]);
    setUpKnob (repeatsKnob, "REPEATS",   knobDragging[repeatsIndex]);
    setUpKnob (timeKnob,    "TIME",      knobDragging[timeIndex]);
    setUpKnob (dryMixKnob,  "DRY MIX",   knobDragging[dryMixIndex]);
    setUpKnob (msFocusKnob, "M/S FOCUS", knobDragging[msFocusIndex]);

    // The divisions are listed in musical order; each item's ID carries its choice index.
    for (const auto index : TempoSync::kHDelayDisplayOrder)
    {
        const auto label = TempoSync::kLabels[(size_t) juce::jlimit (0, 19, (int) index)];

        if (! label.empty())
            divisionBox.addItem (juce::String (label.data(), label.size()), juce::jlimit (0, 19, (int) index) + 1);
    }

    const std::initializer_list<juce::ToggleButton*> toggles { &syncButton, &filterModeButton, &pingPongButton, &hqButton };

    for (auto* button : toggles)
    {
        button->setClickingTogglesState (true);
    }

    for (auto* button : toggles)
        addAndMakeVisible (*button);

    addAndMakeVisible (divisionBox);

    for (const auto* tone : { "CLEAR", "WARM", "DARK", "BRIGHT" })
        toneBox.addItem (tone, toneBox.getNumItems() + 1);

    addAndMakeVisible (toneBox);

    inputSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    inputSlider.setColour (juce::Slider::textBoxTextColourId, kTextColour);
    inputSlider.setDoubleClickReturnValue (true, (double) ParameterLaws::kInputRefDefaultDbu);
    addAndMakeVisible (inputSlider);

    auto& state = audioProcessor.parameters;
    levelAttachment   = std::make_unique<SliderAttachment> (state, "eLevel",     levelKnob);
    repeatsAttachment = std::make_unique<SliderAttachment> (state, "intensity",  repeatsKnob);
    timeAttachment    = std::make_unique<SliderAttachment> (state, "repeatRate", timeKnob);
    dryMixAttachment  = std::make_unique<SliderAttachment> (state, "dryMix",     dryMixKnob);
    msFocusAttachment = std::make_unique<SliderAttachment> (state, "msFocus",    msFocusKnob);

    syncAttachment       = std::make_unique<ButtonAttachment> (state, "sync",     syncButton);
    filterModeAttachment = std::make_unique<ButtonAttachment> (state, "darkDry",  filterModeButton);
    pingPongAttachment   = std::make_unique<ButtonAttachment> (state, "pingPong", pingPongButton);
    hqAttachment         = std::make_unique<ButtonAttachment> (state, "hq",       hqButton);

    if (auto* division = state.getParameter ("division"))
        divisionAttachment = std::make_unique<DivisionComboBoxAttachment> (*division, divisionBox);

    toneAttachment  = std::make_unique<ComboBoxAttachment> (state, "tone", toneBox);
    inputAttachment = std::make_unique<SliderAttachment> (state, "inputRefDbu", inputSlider);

    // The value box shows the level relative to the default reference, not the stored dBu.
    inputSlider.textFromValueFunction = inputTextFromValue;
    // A typed text that is not well-formed leaves the level as it is.
    inputSlider.valueFromTextFunction = [this] (const juce::String& text)
    {
        return TextGate::isWellFormed (text) ? inputValueFromText (text) : inputSlider.getValue();
    };
    inputSlider.updateText();

    const bool syncOn = isSyncOn();

    const auto proportion = [] (juce::Slider& knob)
    {
        return (float) knob.valueToProportionOfLength (knob.getValue());
    };

    displayedPositions[levelIndex] = proportion (levelKnob);
    displayedPositions[repeatsIndex] = proportion (repeatsKnob);
    displayedPositions[dryMixIndex] = proportion (dryMixKnob);
    displayedPositions[msFocusIndex] = proportion (msFocusKnob);

    displayedPositions[timeIndex] = syncOn
        ? rateForDelaySeconds (audioProcessor.currentDelaySeconds.load (std::memory_order_relaxed))
        : proportion (timeKnob);

    lastTimerMs = juce::Time::getMillisecondCounterHiRes();

    auto* assets = getSharedUIAssets();
    panelImage = assets->panelImage;
    panelImage2x = assets->panelImage2x;

    // Names can be in any script: what the embedded faces lack is drawn with a system face.
    regularTypeface = JuceCompat::withFontFallback (
        juce::Typeface::createSystemTypefaceFor (ORVEXAssets::RobotoCondensedRegular_ttf,
                                                 (size_t) ORVEXAssets::RobotoCondensedRegular_ttfSize));
    boldTypeface = JuceCompat::withFontFallback (
        juce::Typeface::createSystemTypefaceFor (ORVEXAssets::RobotoCondensedBold_ttf,
                                                 (size_t) ORVEXAssets::RobotoCondensedBold_ttfSize));

    saveIcon = assets->saveIcon;
    repeatSheet = assets->repeatSheet;
    timeSheet = assets->timeSheet;
    msFocusSheet = assets->msFocusSheet;
    levelSheet = assets->levelSheet;
    dryMixSheet = assets->dryMixSheet;

    knobLookAndFeel = std::make_unique<KnobLookAndFeel>();

    for (auto* knob : { &levelKnob, &repeatsKnob, &timeKnob, &dryMixKnob, &msFocusKnob })
        knob->setLookAndFeel (knobLookAndFeel.get());

    bottomLookAndFeel = std::make_unique<BottomLookAndFeel> (regularTypeface, boldTypeface);
    presetMenu = std::make_unique<PresetMenu> (*this, audioProcessor.presetManager, *bottomLookAndFeel);

    for (auto* control : std::initializer_list<juce::Component*> { &filterModeButton, &syncButton, &pingPongButton,
                                                                   &hqButton, &divisionBox, &toneBox, &inputSlider })
        control->setLookAndFeel (bottomLookAndFeel.get());

    for (auto* button : toggles)
        button->setColour (juce::ToggleButton::textColourId, kTextColour);

    for (auto* box : { &divisionBox, &toneBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, kControlGrey);
        box->setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        box->setColour (juce::ComboBox::textColourId, kTextColour);
    }

    setSize (488, 545);

    // Only the user's own switch hands the synced delay over: a preset, a restored state or
    // the host that turns SYNC off brings its own TIME, which must stay as it comes.
    syncButton.onUserSwitch = [this]
    {
        if (! syncButton.getToggleState())
            handOverSyncedDelay();
    };

    resized();
    startTimer (33);
}

ORVEXAudioProcessorEditor::~ORVEXAudioProcessorEditor()
{
    // An open selector list or preset menu draws with a look-and-feel that goes with the
    // editor: close it first, or it outlives the style it uses.
    divisionBox.hidePopup();
    toneBox.hidePopup();

    if (presetMenu != nullptr)
        presetMenu->closePresetMenu();

    for (auto* control : std::initializer_list<juce::Component*> { &levelKnob, &repeatsKnob, &timeKnob, &dryMixKnob,
                                                                   &msFocusKnob, &filterModeButton, &syncButton,
                                                                   &pingPongButton, &hqButton, &divisionBox,
                                                                   &toneBox, &inputSlider })
        control->setLookAndFeel (nullptr);

    stopTimer();
}

void ORVEXAudioProcessorEditor::setUpKnob (juce::Slider& knob, const juce::String& name, bool& draggingFlag)
{
    knob.setName (name);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 7.0f / 6.0f,
                              juce::MathConstants<float>::pi * 17.0f / 6.0f,
                              true);

    knob.onValueChange = [this] { repaint(); };
    knob.onDragStart = [this, &draggingFlag] { draggingFlag = true; repaint(); };
    knob.onDragEnd = [this, &draggingFlag] { draggingFlag = false; repaint(); };

    addAndMakeVisible (knob);
}

bool ORVEXAudioProcessorEditor::isSyncOn() const
{
    const auto* sync = audioProcessor.parameters.getRawParameterValue ("sync");
    return sync != nullptr && sync->load (std::memory_order_relaxed) >= 0.5f;
}

void ORVEXAudioProcessorEditor::handOverSyncedDelay()
{
    // Switching SYNC off keeps the delay that was synced: TIME takes the matching position.
    if (auto* rate = audioProcessor.parameters.getParameter ("repeatRate"))
    {
        const float v = rateForDelaySeconds (audioProcessor.lastSyncedDelaySeconds.load (std::memory_order_relaxed));
        rate->beginChangeGesture();
        rate->setValueNotifyingHost (rate->convertTo0to1 (v));
        rate->endChangeGesture();
    }
}

//==============================================================================
void ORVEXAudioProcessorEditor::resized()
{
    repeatsKnob.setBounds (24, 139, 150, 150);
    timeKnob.setBounds (311, 139, 150, 150);
    msFocusKnob.setBounds (199, 232, 88, 88);
    levelKnob.setBounds (108, 341, 84, 84);
    dryMixKnob.setBounds (295, 341, 84, 84);

    const auto toggleFont = JuceCompat::fontFor (boldTypeface, 12.0f, 0.055f);
    const auto captionFont = JuceCompat::fontFor (boldTypeface, 12.0f, 0.04f);
    const auto valueFont = JuceCompat::fontFor (regularTypeface, 13.5f);
    const auto width = [] (const juce::Font& font, const juce::String& text)
    {
        return JuceCompat::ceilStringWidth (font, text);
    };

    const auto widestItem = [&] (const juce::ComboBox& box)
    {
        int widest = 0;

        for (int i = 0; i < box.getNumItems(); ++i)
            widest = juce::jmax (widest, width (valueFont, box.getItemText (i)));

        return widest;
    };

    // Bottom strip: four toggles, then the DIVISION and TONE groups, spread over x 16..472.
    const int toneCaptionW = width (captionFont, "TONE");
    const int divisionCaptionW = width (captionFont, "DIVISION");
    const int filterW = width (toggleFont, filterModeButton.getButtonText()) + 26;
    const int hqW = width (toggleFont, hqButton.getButtonText()) + 26;
    const int syncW = width (toggleFont, syncButton.getButtonText()) + 26;
    const int pingPongW = width (toggleFont, pingPongButton.getButtonText()) + 26;
    const int divisionItemsW = widestItem (divisionBox);
    const int divisionGroupW = divisionCaptionW + 5 + (divisionItemsW + 12);
    const int toneItemsW = widestItem (toneBox);
    const int toneGroupW = toneCaptionW + 5 + (toneItemsW + 12);

    constexpr int stripY = 498, stripH = 27;
    const int used = filterW + hqW + syncW + pingPongW + divisionGroupW + toneGroupW;
    const float gap = juce::jmax ((float) (456 - used) / 5.0f, 4.0f);

    filterModeButton.setBounds (16, stripY, filterW, stripH);

    const float x1 = (float) (16 + filterW) + gap;
    hqButton.setBounds (juce::roundToInt (x1), stripY, hqW, stripH);

    const float x2 = x1 + (float) hqW + gap;
    syncButton.setBounds (juce::roundToInt (x2), stripY, syncW, stripH);

    const float x3 = x2 + (float) syncW + gap;
    pingPongButton.setBounds (juce::roundToInt (x3), stripY, pingPongW, stripH);

    const float x4 = x3 + (float) pingPongW + gap;
    divisionCaptionBounds = juce::Rectangle<int> (juce::roundToInt (x4), stripY, divisionCaptionW, stripH).toFloat();
    divisionBox.setBounds (juce::roundToInt (x4) + divisionCaptionW + 5, stripY, divisionItemsW + 12, stripH);

    const float x5 = x4 + (float) divisionGroupW + gap;
    toneCaptionBounds = juce::Rectangle<int> (juce::roundToInt (x5), stripY, toneCaptionW, stripH).toFloat();
    toneBox.setBounds (juce::roundToInt (x5) + toneCaptionW + 5, stripY, toneItemsW + 12, stripH);

    // Input row: the slider ends at x 472 and its value box fits the widest level text.
    const int c = juce::jmax (width (valueFont, inputOffsetText ((double) ParameterLaws::kInputRefMinDbu)),
                              width (valueFont, inputOffsetText ((double) ParameterLaws::kInputRefMaxDbu)));
    const int inputW = width (captionFont, "INPUT");

    inputCaptionBounds = juce::Rectangle<int> (387 - c - inputW, 18, inputW, 27).toFloat();
    inputSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, c + 12, 27);
    inputSlider.setBounds (392 - c, 18, c + 80, 27);

    // Save icon 16 pixels before the caption, the preset box from x 80 to 12 pixels before the icon.
    const float saveX = inputCaptionBounds.getX() - 16.0f - 21.0f;
    saveIconBounds = { saveX, 21.0f, 21.0f, 21.0f };
    presetBoxBounds = { 80.0f, 14.25f, saveX - 12.0f - 80.0f, 34.5f };

    presetHitArea = { 80, 14, (int) std::ceil (80.0f + presetBoxBounds.getWidth()) - 80, 35 };

    const int saveLeft = (int) std::floor (saveX);
    saveHitArea = { saveLeft - 6, 15, (int) std::ceil (saveX + 21.0f) - saveLeft + 12, 33 };
}

//==============================================================================
void ORVEXAudioProcessorEditor::paint (juce::Graphics& g)
{
    const float scale = JuceCompat::physicalPixelScale (g);
    const int physicalW = juce::roundToInt (scale * (float) getWidth());
    const int physicalH = juce::roundToInt (scale * (float) getHeight());

    if (physicalW >= 1 && physicalH >= 1)
    {
        // The panel is scaled once per physical size, so each paint only copies it.
        if (! backgroundCache.isValid()
            || backgroundCache.getWidth() != physicalW || backgroundCache.getHeight() != physicalH)
        {
            backgroundCache = juce::Image (juce::Image::ARGB, physicalW, physicalH, true);
            juce::Graphics cache (backgroundCache);
            cache.fillAll (juce::Colours::black);

            const juce::Image* panel = nullptr;

            if (scale >= 1.5f && panelImage2x.isValid())
                panel = &panelImage2x;
            else if (panelImage.isValid())
                panel = &panelImage;

            if (panel != nullptr)
                cache.drawImage (*panel, juce::Rectangle<int> (0, 0, physicalW, physicalH).toFloat());
        }

        if (backgroundCache.isValid() && ! g.getClipBounds().isEmpty())
            g.drawImageTransformed (backgroundCache,
                                    juce::AffineTransform::scale ((float) getWidth() / (float) physicalW,
                                                                  (float) getHeight() / (float) physicalH));
    }

    const float delay = audioProcessor.currentDelaySeconds.load (std::memory_order_relaxed);

    drawOverlay (g, { repeatSheet,  repeatsKnob, 0,   111, 436, 348, 0, "ORVEX_REPEAT",  displayedPositions[repeatsIndex] });
    drawOverlay (g, { timeSheet,    timeKnob,    208, 89,  280, 377, 1, "ORVEX_TIME",    displayedPositions[timeIndex] });
    drawOverlay (g, { msFocusSheet, msFocusKnob, 78,  208, 358, 265, 2, "ORVEX_M_S",     displayedPositions[msFocusIndex] });
    drawOverlay (g, { levelSheet,   levelKnob,   31,  324, 246, 203, 3, "ORVEX_LEVEL",   displayedPositions[levelIndex] });
    drawOverlay (g, { dryMixSheet,  dryMixKnob,  186, 307, 279, 238, 4, "ORVEX_DRY_MIX", displayedPositions[dryMixIndex] });

    const auto labelFont = JuceCompat::fontFor (boldTypeface, 16.5f, 0.055f);
    g.setFont (labelFont);
    g.setColour (kTextColour);
    g.drawText ("PRESETS", JuceCompat::withTrailingTracking (labelFont, kPresetLabelBounds),
                juce::Justification::centredLeft, false);

    g.setColour (kControlGrey);
    g.fillRoundedRectangle (presetBoxBounds, 5.25f);

    auto& presets = audioProcessor.presetManager;
    const auto presetFont = JuceCompat::fontFor (regularTypeface, 16.5f);
    const juce::Rectangle<float> presetTextArea (presetBoxBounds.getX() + 10.5f, presetBoxBounds.getY(),
                                                 juce::jmax (0.0f, presetBoxBounds.getWidth() - 21.0f),
                                                 presetBoxBounds.getHeight());

    const auto presetName = presets.getCurrentPresetName();
    const bool presetModified = presets.isModified();

    // What the box shows is noted when all of it is painted (a control's own repaint paints
    // only a part of the editor), so the timer can tell when the box has gone out of date.
    if (g.getClipBounds().contains (presetHitArea))
    {
        paintedPresetName = presetName;
        paintedPresetModified = presetModified;
    }

    g.setFont (presetFont);
    g.setColour (kTextColour);
    g.drawText (presetBoxText (presetFont, presetName, presetModified, presetTextArea.getWidth()),
                presetTextArea, juce::Justification::centredLeft, false);

    if (saveIcon.isValid())
    {
        g.setOpacity (saveHovered ? 1.0f : 0.78f);
        g.drawImage (saveIcon, saveIconBounds);
        g.setOpacity (1.0f);
    }

    const auto drawValuePopup = [this, &g] (bool dragging, const char* parameterID, float centreX, float centreY,
                                            int width, int height, float fontHeight, const juce::String& text)
    {
        if (! dragging)
            return;

        auto* parameter = audioProcessor.parameters.getParameter (parameterID);

        if (parameter == nullptr)
            return;

        g.setFont (JuceCompat::fontFor (boldTypeface, fontHeight, 0.02f));
        g.setColour (kPopupText);

        const auto shown = text.isNotEmpty() ? text : parameter->getCurrentValueAsText();
        const juce::Rectangle<int> area (juce::roundToInt (centreX - (float) width * 0.5f),
                                         juce::roundToInt (centreY - (float) height * 0.5f),
                                         width, height);
        g.drawFittedText (shown, area, juce::Justification::centred, 2, 0.75f);
    };

    // With SYNC off the knob sets the delay, so the pop-up shows what the knob's value means
    // now: the published delay only changes while audio runs. With SYNC on the knob sets
    // nothing and the delay in effect is shown.
    const float shownDelay = isSyncOn() ? delay
                                        : ParameterLaws::clampDelaySeconds (delaySecondsForRate ((float) timeKnob.getValue()));
    const auto delayText = NumberText::fixed (shownDelay * 1000.0f, 1) + " ms";

    drawValuePopup (knobDragging[repeatsIndex], "intensity",  99.0f,   211.5f, 92, 34, 19.0f,  {});
    drawValuePopup (knobDragging[timeIndex],    "repeatRate", 386.25f, 211.5f, 92, 34, 19.0f,  delayText);
    drawValuePopup (knobDragging[msFocusIndex], "msFocus",    243.0f,  276.0f, 68, 28, 14.0f,  {});
    drawValuePopup (knobDragging[levelIndex],   "eLevel",     149.25f, 382.0f, 68, 28, 14.75f, {});
    drawValuePopup (knobDragging[dryMixIndex],  "dryMix",     336.75f, 382.0f, 68, 28, 14.75f, {});

    g.setFont (JuceCompat::fontFor (boldTypeface, 12.0f, 0.04f));
    g.setColour (kTextColour);
    g.drawText ("TONE", toneCaptionBounds, juce::Justification::centredLeft, false);
    g.drawText ("DIVISION", divisionCaptionBounds, juce::Justification::centredLeft, false);
    g.drawText ("INPUT", inputCaptionBounds, juce::Justification::centredLeft, false);
}

void ORVEXAudioProcessorEditor::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const float dt = (float) ((now - lastTimerMs) * 0.001);
    lastTimerMs = now;

    // Each tick closes the gap by k: a 50 ms time constant, a long pause counting as 250 ms.
    const float k = dt < 0.0f ? 0.0f : 1.0f - std::exp (juce::jmin (dt, 0.25f) / -kKnobTimeConstant);

    const bool syncOn = isSyncOn();
    const float delay = audioProcessor.currentDelaySeconds.load (std::memory_order_relaxed);

    const auto proportion = [] (juce::Slider& knob)
    {
        return (float) knob.valueToProportionOfLength (knob.getValue());
    };

    std::array<float, numKnobs> targets {};
    targets[levelIndex] = proportion (levelKnob);
    targets[repeatsIndex] = proportion (repeatsKnob);
    targets[timeIndex] = syncOn ? rateForDelaySeconds (delay) : proportion (timeKnob);
    targets[dryMixIndex] = proportion (dryMixKnob);
    targets[msFocusIndex] = proportion (msFocusKnob);

    bool moving = false;

    for (size_t i = 0; i < targets.size(); ++i)
    {
        const float d = targets[i] - displayedPositions[i];

        if (std::abs (d) < 1.0e-4f)
        {
            displayedPositions[i] = targets[i];
        }
        else
        {
            displayedPositions[i] += k * d;
            moving = true;
        }
    }

    if (syncOn != lastPaintedSync || std::abs (delay - lastPaintedDelay) > 1.0e-5f)
    {
        lastPaintedSync = syncOn;
        lastPaintedDelay = delay;
        repaint();
    }
    else if (moving)
    {
        repaint();
    }
    else
    {
        // The preset's name and its mark change with no event of the editor's own: a host
        // that sets a parameter or restores a state, a switch whose own repaint covers only
        // itself. The box is repainted once whenever it shows something else.
        auto& presets = audioProcessor.presetManager;

        if (presets.getCurrentPresetName() != paintedPresetName || presets.isModified() != paintedPresetModified)
            repaint (presetHitArea);
    }
}

//==============================================================================
void ORVEXAudioProcessorEditor::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const bool overPreset = presetHitArea.contains (p);
    const bool overSave = saveHitArea.contains (p);

    if (overPreset == presetHovered && overSave == saveHovered)
        return;

    presetHovered = overPreset;
    saveHovered = overSave;
    setMouseCursor (overPreset || overSave ? juce::MouseCursor::PointingHandCursor
                                           : juce::MouseCursor::NormalCursor);
    repaint();
}

void ORVEXAudioProcessorEditor::mouseExit (const juce::MouseEvent&)
{
    if (! presetHovered && ! saveHovered)
        return;

    presetHovered = false;
    saveHovered = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void ORVEXAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();

    if (presetHitArea.contains (p))
        presetMenu->showPresetMenu (presetHitArea);
    else if (saveHitArea.contains (p))
        presetMenu->promptForPresetName();
}
