#include "EditorTestSupport.h"

#include <map>

#include "JuceCompat.h"

namespace
{
    /** Columns and rows of an area whose pixels are lighter than the threshold (light text
        on the editor's dark greys). */
    struct Ink
    {
        std::vector<bool> columns;
        int left = -1, right = -1, top = -1, bottom = -1;

        bool isEmpty() const  { return left < 0; }
        int width() const     { return isEmpty() ? 0 : right - left + 1; }
    };

    Ink findLightInk (const juce::Image& image, juce::Rectangle<int> area, int threshold = 0xA0)
    {
        Ink ink;
        area = area.getIntersection (image.getBounds());
        ink.columns.assign ((size_t) image.getWidth(), false);

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() * 255.0f > (float) threshold)
                {
                    ink.columns[(size_t) x] = true;
                    ink.left = ink.left < 0 ? x : juce::jmin (ink.left, x);
                    ink.right = juce::jmax (ink.right, x);
                    ink.top = ink.top < 0 ? y : juce::jmin (ink.top, y);
                    ink.bottom = juce::jmax (ink.bottom, y);
                }

        return ink;
    }

    /** The light ink of one line of text drawn at its natural width on a grey field. */
    Ink naturalInk (const juce::Font& font, const juce::String& text)
    {
        juce::Image image (juce::Image::ARGB, 200, 40, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xFF505052));
        g.setColour (juce::Colour (0xFFF1F1F1));
        g.setFont (font);
        g.drawSingleLineText (text, 10, 28);
        return findLightInk (image, image.getBounds());
    }

    //==============================================================================
    /** A software renderer that notes the typeface of every glyph it draws. */
    class TypefaceRecordingContext : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

        void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
        {
            const auto& font = getFont();
            auto& seen = faces[font.getTypefacePtr().get()];
            seen.glyphs++;
            seen.description = font.getTypefaceName() + " " + font.getTypefaceStyle();
            juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
        }

        struct Seen { int glyphs = 0; juce::String description; };
        std::map<juce::Typeface*, Seen> faces;
    };

    class EditorTextTest : public editortest::MenuEditorFixture {};
}

//==============================================================================
TEST_F (EditorTextTest, SelectorItemsAreDrawnAtTheirNaturalWidth)
{
    openEditor();

    for (auto* box : { &access->divisionBox(), &access->toneBox() })
    {
        auto* label = dynamic_cast<juce::Label*> (box->getChildComponent (0));
        ASSERT_NE (label, nullptr);

        for (int i = 0; i < box->getNumItems(); ++i)
        {
            box->setSelectedItemIndex (i, juce::dontSendNotification);
            const auto text = box->getItemText (i);
            SCOPED_TRACE (text.toStdString());

            // Room for the whole text as the framework lays it out, so nothing is squeezed.
            const auto textArea = label->getBorderSize().subtractedFrom (label->getLocalBounds());
            EXPECT_GE ((float) textArea.getWidth(), JuceCompat::stringBounds (label->getFont(), text).getWidth());

            // And the ink drawn is as wide as the text set at its natural width.
            juce::Image image (juce::Image::ARGB, box->getWidth(), box->getHeight(), true);
            {
                juce::Graphics g (image);
                box->paintEntireComponent (g, false);
            }

            const auto drawn = findLightInk (image, image.getBounds());
            const auto natural = naturalInk (label->getFont(), text);
            ASSERT_FALSE (drawn.isEmpty());
            EXPECT_NEAR (drawn.width(), natural.width(), 1);
        }
    }
}

TEST_F (EditorTextTest, AModifiedNameAlwaysShowsItsMark)
{
    openEditor();

    // Short, just too long, far too long, and cut where the name has a space.
    const juce::String names[] = {
        "Mine",
        "A Long Preset Name That Ends At The Edge",
        "An Extremely Long Preset Name That Runs Far Beyond The Edge Of The Preset Box And Further Still",
        "Wide                                         Spaces",
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        ASSERT_TRUE (processor->presetManager.savePreset (name).wasOk());
        setRaw ("eLevel", 0.9f);
        ASSERT_TRUE (processor->presetManager.isModified());

        for (float scale : { 1.0f, 2.0f })
        {
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
            const auto box = (access->presetBoxBounds() * scale).getSmallestIntegerContainer();
            const auto textArea = box.reduced (juce::roundToInt (10.5f * scale), 0);
            const auto ink = findLightInk (image, box);
            ASSERT_FALSE (ink.isEmpty());

            // The text stays inside the box's text area.
            EXPECT_GE (ink.left, textArea.getX() - 1);
            EXPECT_LE (ink.right, textArea.getRight() + 1);

            // The last glyph drawn is the mark: an asterisk stands well clear of the baseline
            // that the letters before it sit on.
            int markLeft = ink.right;

            while (markLeft > ink.left && ink.columns[(size_t) (markLeft - 1)])
                --markLeft;

            const auto mark = findLightInk (image, { markLeft, box.getY(), ink.right - markLeft + 1, box.getHeight() });
            EXPECT_LT (mark.bottom, ink.bottom - 2.5f * scale) << "scale " << scale;
        }

        processor->presetManager.loadDefault();
    }
}

TEST_F (EditorTextTest, EveryTextIsSetInTheEmbeddedTypefaces)
{
    openEditor();
    ASSERT_TRUE (processor->presetManager.savePreset ("Mine").wasOk());
    setRaw ("eLevel", 0.9f);

    // The editor's own faces, as its look-and-feel hands them out.
    auto& lnf = access->toneBox().getLookAndFeel();
    const auto regular = lnf.getPopupMenuFont().getTypefacePtr();
    const auto bold = lnf.getTypefaceForFont (juce::Font ("Roboto Condensed", "Bold", 12.0f));
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    ASSERT_NE (regular, bold);

    // Every value pop-up, the selectors' lists, the preset menu and the input value box
    // being typed in, besides the window itself.
    for (auto& dragging : access->knobDragging())
        dragging = true;

    access->inputSlider().showTextBox();
    editor->mouseDown (editortest::mousePressAt (*editor, access->presetHitArea().getCentre()));
    access->divisionBox().showPopup();
    access->toneBox().showPopup();

    std::vector<juce::Component*> painted { editor.get() };

    for (auto* menu : editortest::visibleMenus())
        painted.push_back (menu);

    ASSERT_EQ (painted.size(), 4u) << "the preset menu and both lists should be open";

    std::map<juce::Typeface*, TypefaceRecordingContext::Seen> faces;

    for (auto* component : painted)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, component->getWidth()), juce::jmax (1, component->getHeight()), true);
        TypefaceRecordingContext context (image);
        juce::Graphics g (context);
        component->paintEntireComponent (g, true);

        for (const auto& [face, seen] : context.faces)
        {
            faces[face].glyphs += seen.glyphs;
            faces[face].description = seen.description;
        }
    }

    // A face looked up by name, even one of the same family installed on the system, is not
    // one of the editor's own.
    for (const auto& [face, seen] : faces)
        EXPECT_TRUE (face == regular.get() || face == bold.get())
            << seen.glyphs << " glyphs in " << seen.description << " resolved elsewhere";

    EXPECT_GT (faces[regular.get()].glyphs, 200);
    EXPECT_GT (faces[bold.get()].glyphs, 50);

    access->inputSlider().hideTextBox (true);
}

//==============================================================================
namespace
{
    /** A knob's filmstrip cell in the editor and the pop-up that goes with it. */
    struct KnobArt
    {
        int knob;                 // knob order
        const char* sheet;
        const char* stem;
        int x, y, width, height;  // overlay cell in the editor
    };

    const KnobArt kKnobArt[] = {
        { 0, "ORVEX_v2_body_ORVEX_LEVEL_overlay_128x246x203_16x8_png",   "ORVEX_LEVEL",    31, 324, 246, 203 },
        { 1, "ORVEX_v2_body_ORVEX_REPEAT_overlay_128x436x348_16x8_png",  "ORVEX_REPEAT",    0, 111, 436, 348 },
        { 2, "ORVEX_v2_body_ORVEX_TIME_overlay_128x280x377_16x8_png",    "ORVEX_TIME",    208,  89, 280, 377 },
        { 3, "ORVEX_v2_body_ORVEX_DRY_MIX_overlay_128x279x238_16x8_png", "ORVEX_DRY_MIX", 186, 307, 279, 238 },
        { 4, "ORVEX_v2_body_ORVEX_M_S_overlay_128x358x265_16x8_png",     "ORVEX_M_S",      78, 208, 358, 265 },
    };

    juce::Image decodeResource (const juce::String& name)
    {
        int size = 0;
        const auto* data = ORVEXAssets::getNamedResource (name.toRawUTF8(), size);
        return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
    }

    /** The pointer's accent pink, also where it is blended into the cap or the skirt. */
    bool isPointerInk (juce::Colour c)
    {
        return c.getAlpha() > 64 && c.getRed() > 120 && c.getRed() - c.getGreen() > 40;
    }

    /** The pixels that differ between two renders, within an area of interest. */
    juce::Rectangle<int> differingArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> within)
    {
        juce::Rectangle<int> area;
        within = within.getIntersection (a.getBounds());

        for (int y = within.getY(); y < within.getBottom(); ++y)
            for (int x = within.getX(); x < within.getRight(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);

                if (std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                      + std::abs (p.getBlue() - q.getBlue()) > 24)
                    area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                          : area.getUnion ({ x, y, 1, 1 });
            }

        return area;
    }
}

TEST_F (EditorTextTest, PopupTextStaysClearOfThePointerAtEveryPosition)
{
    openEditor();

    // Each pop-up shows its widest text: the longest delay, full side focus, full percentages.
    processor->currentDelaySeconds.store (1.6f);
    setRaw ("msFocus", 1.0f);

    for (const char* id : { "eLevel", "intensity", "dryMix" })
        setRaw (id, 1.0f);

    for (const auto& art : kKnobArt)
    {
        SCOPED_TRACE (art.stem);
        const auto sheet = decodeResource (art.sheet);
        ASSERT_TRUE (sheet.isValid());

        for (int scale : { 1, 2 })
        {
            // Where the pop-up's text lands: the difference its drawing makes to the window.
            auto& dragging = access->knobDragging()[(size_t) art.knob];
            dragging = false;
            const auto without = editor->createComponentSnapshot (editor->getLocalBounds(), true, (float) scale);
            dragging = true;
            const auto with = editor->createComponentSnapshot (editor->getLocalBounds(), true, (float) scale);
            dragging = false;

            const auto text = differingArea (with, without, juce::Rectangle<int> (art.x, art.y, art.width, art.height) * scale);
            ASSERT_FALSE (text.isEmpty());

            // The same area within the knob's own frames, one pixel wider all round.
            const auto inFrame = text.expanded (1).translated (-art.x * scale, -art.y * scale);

            for (int frame = 0; frame < 128; ++frame)
            {
                const auto image = scale == 1
                    ? sheet.getClippedImage ({ (frame % 16) * art.width, (frame / 16) * art.height, art.width, art.height })
                    : decodeResource ("ORVEX_hidpi_" + juce::String (art.stem) + "_"
                                      + juce::String (frame).paddedLeft ('0', 3) + "_png");
                ASSERT_TRUE (image.isValid());

                int crossing = 0;

                for (int y = inFrame.getY(); y < inFrame.getBottom(); ++y)
                    for (int x = inFrame.getX(); x < inFrame.getRight(); ++x)
                        crossing += isPointerInk (image.getPixelAt (x, y)) ? 1 : 0;

                EXPECT_EQ (crossing, 0) << "frame " << frame << " at scale " << scale;
            }
        }
    }
}
