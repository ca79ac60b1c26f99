#include "EditorTestSupport.h"

#include <cmath>
#include <map>
#include <vector>

// What the editor puts on screen, checked in rendered pixels and in the glyphs it draws:
// where each knob's image changes, where the value pop-ups and the modified mark appear,
// where the bottom strip places its items, and which art each display density gets.
namespace
{
    using editortest::EditorFixture;

    //==============================================================================
    /** Where each knob is painted (its filmstrip frame), where its mouse area lies over it,
        and the name stem of its 2x frames. */
    struct KnobPlace
    {
        int knob;   // knob order: 0 LEVEL, 1 REPEATS, 2 TIME, 3 DRY MIX, 4 M/S FOCUS
        const char* stem;
        juce::Rectangle<int> frame, mouseArea;
    };

    const KnobPlace kKnobPlaces[] = {
        { 0, "ORVEX_LEVEL",   { 31, 324, 246, 203 },  { 108, 341, 84, 84 } },
        { 1, "ORVEX_REPEAT",  { 0, 111, 436, 348 },   { 24, 139, 150, 150 } },
        { 2, "ORVEX_TIME",    { 208, 89, 280, 377 },  { 311, 139, 150, 150 } },
        { 3, "ORVEX_DRY_MIX", { 186, 307, 279, 238 }, { 295, 341, 84, 84 } },
        { 4, "ORVEX_M_S",     { 78, 208, 358, 265 },  { 199, 232, 88, 88 } },
    };

    /** A value pop-up: its centre, its size and its font height. */
    struct PopupPlace
    {
        int knob;
        const char* parameterID;
        float centreX, centreY;
        int width, height;
        float fontHeight;

        /** The whole-pixel rectangle the pop-up's text is fitted into. */
        juce::Rectangle<int> area() const
        {
            return { juce::roundToInt (centreX - (float) width * 0.5f),
                     juce::roundToInt (centreY - (float) height * 0.5f), width, height };
        }
    };

    const PopupPlace kPopupPlaces[] = {
        { 0, "eLevel",     149.25f, 382.0f, 68, 28, 14.75f },
        { 1, "intensity",  99.0f,   211.5f, 92, 34, 19.0f },
        { 2, "repeatRate", 386.25f, 211.5f, 92, 34, 19.0f },
        { 3, "dryMix",     336.75f, 382.0f, 68, 28, 14.75f },
        { 4, "msFocus",    243.0f,  276.0f, 68, 28, 14.0f },
    };

    //==============================================================================
    /** One glyph as it was drawn: the character, where its origin (left end of the baseline)
        landed in editor coordinates, and the font it was drawn with. */
    struct DrawnGlyph
    {
        int glyph;
        juce::juce_wchar character;
        juce::Point<float> origin;
        juce::Font font;
    };

    /** The character each glyph number of a typeface stands for (printable ASCII). */
    juce::juce_wchar characterOf (const juce::Font& font, int glyph)
    {
        static std::map<juce::String, std::map<int, juce::juce_wchar>> tables;
        auto* typeface = font.getTypefacePtr().get();

        if (typeface == nullptr)
            return 0;

        auto& table = tables[typeface->getName() + "/" + typeface->getStyle()];

        if (table.empty())
        {
            for (juce::juce_wchar c = 33; c < 127; ++c)
            {
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                typeface->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);

                if (glyphs.size() == 1)
                    table.emplace (glyphs[0], c);
            }
        }

        const auto found = table.find (glyph);
        return found != table.end() ? found->second : (juce::juce_wchar) '?';
    }

    /** A software renderer that also notes every glyph it draws, in logical coordinates. */
    class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        RecordingRenderer (const juce::Image& image, float scaleToUndo, std::vector<DrawnGlyph>& out)
            : juce::LowLevelGraphicsSoftwareRenderer (image), scale (scaleToUndo), glyphs (out) {}

        void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
        {
            auto origin = juce::Point<float>().transformedBy (stack->transform.getTransformWith (t)) / scale;
            const auto& font = getFont();
            glyphs.push_back ({ glyphNumber, characterOf (font, glyphNumber), origin, font });
            juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
        }

    private:
        float scale;
        std::vector<DrawnGlyph>& glyphs;
    };

    struct Render
    {
        juce::Image image;
        std::vector<DrawnGlyph> glyphs;

        /** The drawn characters whose origins lie inside an area, in drawing order (spaces draw nothing). */
        juce::String textIn (juce::Rectangle<float> area) const
        {
            juce::String s;
            for (const auto& g : glyphs)
                if (area.contains (g.origin))
                    s << juce::String::charToString (g.character);
            return s;
        }

        /** Index of the first glyph of the first run that spells text (spaces draw nothing), or -1. */
        int find (const juce::String& text) const
        {
            const auto wanted = text.removeCharacters (" ");
            for (size_t i = 0; i + (size_t) wanted.length() <= glyphs.size(); ++i)
            {
                bool match = true;
                for (int k = 0; k < wanted.length() && match; ++k)
                    match = glyphs[i + (size_t) k].character == wanted[k];
                if (match)
                    return (int) i;
            }
            return -1;
        }
    };

    /** The pixels that differ between two images of one size. */
    std::vector<juce::Point<int>> changedPixels (const juce::Image& a, const juce::Image& b)
    {
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
        std::vector<juce::Point<int>> changed;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                    changed.push_back ({ x, y });

        return changed;
    }

    /** Bounding box of the pixels that differ between two images of one size (empty when none). */
    juce::Rectangle<int> changedArea (const juce::Image& a, const juce::Image& b)
    {
        juce::Rectangle<int> area;
        for (const auto p : changedPixels (a, b))
            area = area.isEmpty() ? juce::Rectangle<int> (p.x, p.y, 1, 1) : area.getUnion ({ p.x, p.y, 1, 1 });
        return area;
    }

    juce::Rectangle<int> scaled (juce::Rectangle<int> r, float scale)
    {
        return (r.toFloat() * scale).getSmallestIntegerContainer();
    }

    /** Mean absolute difference of the colour channels over an area given in logical pixels. */
    double meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> logical, float scale)
    {
        const auto area = scaled (logical, scale).getIntersection (a.getBounds());
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
        double sum = 0.0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = da.getPixelColour (x, y), q = db.getPixelColour (x, y);
                sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                     + std::abs (p.getBlue() - q.getBlue());
            }

        return sum / (3.0 * area.getWidth() * area.getHeight());
    }

    juce::Image resampled (const juce::Image& source, int width, int height)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (source, juce::Rectangle<int> (0, 0, width, height).toFloat());
        return image;
    }

    /** Width of text as the framework lays it out on one line, up to the next whole pixel. */
    int textWidth (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth());
    }

    juce::Font fontOf (juce::Typeface::Ptr typeface, float height, float extraKerning = 0.0f)
    {
        return juce::Font (typeface).withHeight (height).withExtraKerningFactor (extraKerning);
    }

    //==============================================================================
    class EditorPixelTest : public EditorFixture
    {
    protected:
        void SetUp() override
        {
            EditorFixture::SetUp();
            openEditor();
        }

        /** The whole editor with its controls, at exactly the given pixel scale. */
        Render render (float scale = 1.0f)
        {
            Render r;
            r.image = juce::Image (juce::Image::ARGB, juce::roundToInt (scale * (float) editor->getWidth()),
                                   juce::roundToInt (scale * (float) editor->getHeight()), true);
            RecordingRenderer context (r.image, scale, r.glyphs);
            juce::Graphics g (context);

            if (scale != 1.0f)
                g.addTransform (juce::AffineTransform::scale (scale));

            editor->paintEntireComponent (g, true);
            return r;
        }

        void showPositions (float position)
        {
            access->displayedPositions().fill (position);
        }
    };

    constexpr float kScales[] = { 1.0f, 2.0f };
}

//==============================================================================
TEST_F (EditorPixelTest, MovingAKnobChangesPixelsOnlyWhereItsOwnFrameArtChanges)
{
    // Two positions, two frames: 127 x 0.25 and 127 x 0.75 round to frames 32 and 95.
    constexpr float positions[] = { 0.25f, 0.75f };
    constexpr int frames[] = { 32, 95 };

    for (const float scale : kScales)
    {
        showPositions (positions[0]);
        const auto before = render (scale).image;

        for (const auto& k : kKnobPlaces)
        {
            SCOPED_TRACE (juce::String (k.stem) + " at scale " + juce::String (scale));

            // The knob's art for both frames: a cell of its sheet at 1x, its own 2x image at 2x.
            std::array<juce::Image, 2> art;
            const auto& sheet = access->knobSheet (k.knob);
            ASSERT_EQ (sheet.getBounds(), juce::Rectangle<int> (16 * k.frame.getWidth(), 8 * k.frame.getHeight()));

            for (size_t i = 0; i < 2; ++i)
            {
                if (scale == 1.0f)
                {
                    art[i] = sheet.getClippedImage ({ (frames[i] % 16) * k.frame.getWidth(), (frames[i] / 16) * k.frame.getHeight(),
                                                      k.frame.getWidth(), k.frame.getHeight() });
                }
                else
                {
                    int size = 0;
                    const auto name = juce::String (k.stem) + "_" + juce::String (frames[i]).paddedLeft ('0', 3);
                    const char* data = ORVEXAssets::getNamedResource (("ORVEX_hidpi_" + name + "_png").toRawUTF8(), size);
                    ASSERT_NE (data, nullptr) << name;
                    art[i] = juce::ImageFileFormat::loadFrom (data, (size_t) size);
                }

                ASSERT_EQ (art[i].getBounds(), scaled (k.frame, scale).withZeroOrigin());
            }

            access->displayedPositions()[(size_t) k.knob] = positions[1];
            const auto changed = changedPixels (before, render (scale).image);
            access->displayedPositions()[(size_t) k.knob] = positions[0];

            // Every changed pixel lies where the art of this knob, placed at its frame, changes.
            const auto origin = scaled (k.frame, scale).getPosition();
            int outside = 0, underMouseArea = 0;

            for (const auto p : changed)
            {
                const auto q = p - origin;
                const bool inArt = art[0].getBounds().contains (q) && art[0].getPixelAt (q.x, q.y) != art[1].getPixelAt (q.x, q.y);
                outside += inArt ? 0 : 1;
                underMouseArea += scaled (k.mouseArea, scale).contains (p) ? 1 : 0;
            }

            EXPECT_EQ (outside, 0) << "of " << changed.size() << " changed pixels";

            // The moving part is the knob itself, under its mouse area.
            EXPECT_GT (underMouseArea, 0);
        }
    }
}

TEST_F (EditorPixelTest, EachPopupIsFittedIntoItsOwnArea)
{
    const auto bold = editortest::boldTypeface();

    for (const auto& p : kPopupPlaces)
    {
        SCOPED_TRACE (p.parameterID);
        auto& dragging = access->knobDragging();
        dragging.fill (false);

        const auto still = render();
        std::array<juce::Image, 2> stillImages { still.image, render (2.0f).image };

        dragging[(size_t) p.knob] = true;
        const auto shown = render();

        // The pop-up's glyphs are those the still render lacks.
        size_t head = 0, tail = 0;
        while (head < still.glyphs.size() && still.glyphs[head].glyph == shown.glyphs[head].glyph
               && still.glyphs[head].origin == shown.glyphs[head].origin)
            ++head;
        while (tail < still.glyphs.size() - head
               && still.glyphs[still.glyphs.size() - 1 - tail].glyph == shown.glyphs[shown.glyphs.size() - 1 - tail].glyph)
            ++tail;

        const std::vector<DrawnGlyph> popup (shown.glyphs.begin() + (long) head, shown.glyphs.end() - (long) tail);

        // Where they belong: the text fitted, centred, into the stated rectangle in the pop-up font.
        const auto text = juce::String (p.parameterID) == "repeatRate"
                              ? juce::String ("76.2 ms") // the published delay after construction
                              : processor->parameters.getParameter (p.parameterID)->getCurrentValueAsText();
        const auto area = p.area();
        juce::GlyphArrangement expected;
        expected.addFittedText (fontOf (bold, p.fontHeight, 0.02f), text, (float) area.getX(), (float) area.getY(),
                                (float) area.getWidth(), (float) area.getHeight(), juce::Justification::centred, 2, 0.75f);

        std::vector<juce::PositionedGlyph> inked;
        for (int i = 0; i < expected.getNumGlyphs(); ++i)
            if (! expected.getGlyph (i).isWhitespace())
                inked.push_back (expected.getGlyph (i));

        ASSERT_EQ (popup.size(), inked.size()) << text;
        for (size_t i = 0; i < inked.size(); ++i)
        {
            EXPECT_EQ (popup[i].character, inked[i].getCharacter()) << text << " glyph " << i;
            EXPECT_NEAR (popup[i].origin.x, inked[i].getLeft(), 1.0e-3f) << text << " glyph " << i;
            EXPECT_NEAR (popup[i].origin.y, inked[i].getBaselineY(), 1.0e-3f) << text << " glyph " << i;
            EXPECT_FLOAT_EQ (popup[i].font.getHeight(), p.fontHeight);
        }

        // In pixels, at both densities: something shows, and nothing outside the pop-up's area.
        for (size_t s = 0; s < 2; ++s)
        {
            const auto changed = changedArea (stillImages[s], s == 0 ? shown.image : render (2.0f).image);
            EXPECT_FALSE (changed.isEmpty()) << "scale " << kScales[s];
            EXPECT_TRUE (scaled (area, kScales[s]).contains (changed)) << "scale " << kScales[s] << ": " << changed.toString();
        }
    }
}

TEST_F (EditorPixelTest, AModifiedPresetShowsItsNameWithAStar)
{
    const auto factoryName = processor->presetManager.getFactoryPresets().names[0];
    const juce::Colour boxGrey (0xFF505052);

    for (const auto& name : { juce::String ("Default"), factoryName })
    {
        SCOPED_TRACE (name);
        processor->presetManager.loadPreset (name);
        ASSERT_FALSE (processor->presetManager.isModified());
        const std::array<Render, 2> clean { render (1.0f), render (2.0f) };

        setRaw ("eLevel", raw ("eLevel") > 0.5f ? 0.1f : 0.9f);
        ASSERT_TRUE (processor->presetManager.isModified());
        const std::array<Render, 2> modified { render (1.0f), render (2.0f) };

        // What is drawn in the box: the name, then the star (spaces draw no glyph).
        const auto box = access->presetBoxBounds();
        const auto spelled = name.removeCharacters (" ");
        EXPECT_EQ (clean[0].textIn (box), spelled);
        ASSERT_EQ (modified[0].textIn (box), spelled + "*");

        // The name stays where it was; " *" follows it on the same baseline, set as one line.
        const int first = modified[0].find (name), cleanFirst = clean[0].find (name);
        ASSERT_GE (first, 0);
        ASSERT_GE (cleanFirst, 0);
        const auto& start = modified[0].glyphs[(size_t) first];
        const auto& star = modified[0].glyphs[(size_t) (first + spelled.length())];
        EXPECT_EQ (start.origin, clean[0].glyphs[(size_t) cleanFirst].origin);

        juce::GlyphArrangement line;
        line.addLineOfText (star.font, name + " *", 0.0f, 0.0f);
        const auto& expectedStar = line.getGlyph (line.getNumGlyphs() - 1);
        ASSERT_EQ (expectedStar.getCharacter(), '*');
        EXPECT_NEAR (star.origin.x - start.origin.x, expectedStar.getLeft() - line.getGlyph (0).getLeft(), 1.0f);
        EXPECT_EQ (star.origin.y, start.origin.y);

        // In pixels, at both densities: the mark adds ink after the name's ink, inside the box.
        for (size_t s = 0; s < 2; ++s)
        {
            const float scale = kScales[s];
            const auto inside = (box.reduced (6.0f) * scale).getSmallestIntegerContainer();
            int nameRight = -1;

            for (int y = inside.getY(); y < inside.getBottom(); ++y)
                for (int x = inside.getX(); x < inside.getRight(); ++x)
                    if (clean[s].image.getPixelAt (x, y) != boxGrey)
                        nameRight = juce::jmax (nameRight, x);

            const auto changed = changedArea (clean[s].image, modified[s].image);
            EXPECT_GT (nameRight, inside.getX()) << "scale " << scale;
            EXPECT_FALSE (changed.isEmpty()) << "scale " << scale;
            EXPECT_GT (changed.getX(), nameRight) << "scale " << scale;
            EXPECT_TRUE ((box * scale).getSmallestIntegerContainer().contains (changed)) << "scale " << scale;
        }
    }
}

TEST_F (EditorPixelTest, BottomStripPlacesItsItemsByTheirWidths)
{
    const auto bold = editortest::boldTypeface(), regular = editortest::regularTypeface();
    const auto toggleFont = fontOf (bold, 12.0f, 0.055f), captionFont = fontOf (bold, 12.0f, 0.04f),
               valueFont = fontOf (regular, 13.5f);

    juce::ToggleButton* toggles[] = { &access->filterModeButton(), &access->hqButton(), &access->syncButton(),
                                      &access->pingPongButton() };

    const auto widestItem = [&] (juce::ComboBox& box)
    {
        int widest = 0;
        for (int i = 0; i < box.getNumItems(); ++i)
            widest = juce::jmax (widest, textWidth (valueFont, box.getItemText (i)));
        return widest;
    };

    struct Case { const char* texts[4]; bool minimumGap; };
    const Case cases[] = {
        { { "FILTER MODE", "HQ", "SYNC", "PINGPONG" }, false },
        // Too wide for the strip: the gap stays at its minimum and the strip runs past x 472.
        { { "FILTER MODE ON", "HQ MODE", "SYNC ON", "PING PONG" }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.texts[0]);
        for (int i = 0; i < 4; ++i)
            toggles[i]->setButtonText (c.texts[i]);
        editor->resized();

        int toggleW[4];
        for (int i = 0; i < 4; ++i)
            toggleW[i] = textWidth (toggleFont, c.texts[i]) + 26;

        const int divisionCaptionW = textWidth (captionFont, "DIVISION"), toneCaptionW = textWidth (captionFont, "TONE");
        const int divisionItemsW = widestItem (access->divisionBox()), toneItemsW = widestItem (access->toneBox());
        const int divisionGroupW = divisionCaptionW + 5 + divisionItemsW + 12;
        const int toneGroupW = toneCaptionW + 5 + toneItemsW + 12;

        const int used = toggleW[0] + toggleW[1] + toggleW[2] + toggleW[3] + divisionGroupW + toneGroupW;
        const float spare = (float) (456 - used) / 5.0f;
        ASSERT_EQ (spare < 4.0f, c.minimumGap) << "the case does not test what it says";
        const float gap = juce::jmax (spare, 4.0f);

        // Left to right at y 498, 27 high; the x positions accumulate, each rounded on its own.
        float x = 16.0f;
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (toggles[i]->getBounds(), juce::Rectangle<int> (juce::roundToInt (x), 498, toggleW[i], 27)) << c.texts[i];
            x += (float) toggleW[i] + gap;
        }

        const int divisionX = juce::roundToInt (x);
        EXPECT_EQ (access->divisionCaptionBounds(), juce::Rectangle<float> ((float) divisionX, 498.0f, (float) divisionCaptionW, 27.0f));
        EXPECT_EQ (access->divisionBox().getBounds(),
                   juce::Rectangle<int> (divisionX + divisionCaptionW + 5, 498, divisionItemsW + 12, 27));

        x += (float) divisionGroupW + gap;
        const int toneX = juce::roundToInt (x);
        EXPECT_EQ (access->toneCaptionBounds(), juce::Rectangle<float> ((float) toneX, 498.0f, (float) toneCaptionW, 27.0f));
        EXPECT_EQ (access->toneBox().getBounds(), juce::Rectangle<int> (toneX + toneCaptionW + 5, 498, toneItemsW + 12, 27));

        if (c.minimumGap)
        {
            EXPECT_GT (access->toneBox().getRight(), 472);
        }

        // The captions are painted where the layout put them, left-aligned.
        const auto drawn = render();
        const std::pair<const char*, int> captions[] = { { "DIVISION", divisionX }, { "TONE", toneX } };
        for (const auto& [caption, left] : captions)
        {
            const int index = drawn.find (caption);
            ASSERT_GE (index, 0) << caption;
            const auto* glyph = &drawn.glyphs[(size_t) index];
            EXPECT_NEAR (glyph->origin.x, (float) left, 1.0e-3f) << caption;
            EXPECT_GT (glyph->origin.y, 498.0f) << caption;
            EXPECT_LT (glyph->origin.y, 525.0f) << caption;
        }
    }
}

TEST_F (EditorPixelTest, TwoTimesArtFromAPixelScaleOfOneAndAHalf)
{
    // The art at each density, as scales 1 and 2 draw it; in between, the editor must draw
    // the one or the other, stretched. Compared in the top band (panel only) and over the
    // REPEATS knob (knob frames).
    showPositions (0.25f);
    const auto oneX = render (1.0f).image, twoX = render (2.0f).image;

    const juce::Rectangle<int> panelBand (0, 52, 488, 36), repeatsKnob (24, 139, 150, 150);

    for (const float scale : { 1.49f, 1.5f })
    {
        const auto image = render (scale).image;
        const auto fromOneX = resampled (oneX, image.getWidth(), image.getHeight());
        const auto fromTwoX = resampled (twoX, image.getWidth(), image.getHeight());
        const bool expectTwoX = scale >= 1.5f;

        const std::pair<const char*, juce::Rectangle<int>> regions[] = { { "panel", panelBand }, { "knob frames", repeatsKnob } };
        for (const auto& [what, region] : regions)
        {
            const double toOne = meanDifference (image, fromOneX, region, scale);
            const double toTwo = meanDifference (image, fromTwoX, region, scale);
            EXPECT_LT (expectTwoX ? toTwo : toOne, 0.5 * (expectTwoX ? toOne : toTwo)) << what << " at scale " << scale;
        }
    }
}
