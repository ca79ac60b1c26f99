#include "EditorTestSupport.h"

#include <fontconfig/fontconfig.h>

// Preset names in any script: the embedded Roboto Condensed faces have Latin, Greek and
// Cyrillic but no Chinese, Japanese or Korean. Those names must be drawn with a system face
// that has them, in the preset box, the preset menu and the save dialog's field, while text
// that the embedded faces can draw keeps them.
//
// The test needs a system font with those characters: scripts/test.sh installs one
// (fonts-wqy-microhei); without one, the cases that need it are skipped and say so.
namespace
{
    const juce::String kJapanese = juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");          // 日本語
    const juce::String kKorean   = juce::CharPointer_UTF8 ("\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4");          // 한국어
    const juce::String kChinese  = juce::CharPointer_UTF8 ("\xe4\xb8\xad\xe6\x96\x87");                      // 中文
    const juce::String kGreek    = juce::CharPointer_UTF8 ("\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac"); // Ελληνικά
    const juce::String kCyrillic = juce::CharPointer_UTF8 ("\xd1\x8d\xd1\x85\xd0\xbe");                      // эхо

    const juce::String kFarEastNames[] = { kJapanese, kKorean, kChinese };

    /** True when some font on the system has the character (asked of fontconfig itself,
        not of the code under test). */
    bool systemHasAFontFor (juce::juce_wchar c)
    {
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* chars = FcCharSetCreate();
        FcCharSetAddChar (chars, (FcChar32) c);

        FcPatternAddCharSet (pattern, FC_CHARSET, chars);
        FcObjectSet* objects = FcObjectSetBuild (FC_FILE, nullptr);
        FcFontSet* fonts = FcFontList (nullptr, pattern, objects);
        const bool found = fonts != nullptr && fonts->nfont > 0;

        if (fonts != nullptr)
            FcFontSetDestroy (fonts);

        FcObjectSetDestroy (objects);
        FcCharSetDestroy (chars);
        FcPatternDestroy (pattern);
        return found;
    }

    //==============================================================================
    struct DrawnGlyph
    {
        int glyph;
        juce::Font font;
        juce::Point<float> origin;
    };

    /** A software renderer that notes every glyph it draws where it can be seen (an alert box
        also draws its message into an invisible label for screen readers), with its font and origin. */
    class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        GlyphRecorder (const juce::Image& image, std::vector<DrawnGlyph>& out)
            : juce::LowLevelGraphicsSoftwareRenderer (image), glyphs (out) {}

        void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
        {
            if (! stack->fillType.isInvisible())
                glyphs.push_back ({ glyphNumber, getFont(), juce::Point<float>().transformedBy (stack->transform.getTransformWith (t)) });

            juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
        }

    private:
        std::vector<DrawnGlyph>& glyphs;
    };

    std::vector<DrawnGlyph> glyphsDrawnBy (juce::Component& component)
    {
        std::vector<DrawnGlyph> glyphs;
        juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
        GlyphRecorder context (image, glyphs);
        juce::Graphics g (context);
        component.paintEntireComponent (g, true);
        return glyphs;
    }

    juce::Path outlineOf (juce::Typeface& typeface, int glyph)
    {
        juce::Path path;
        typeface.getOutlineForGlyph (glyph, path);
        return path;
    }

    /** The glyph a typeface lays out for one character. */
    int glyphFor (juce::Typeface& typeface, juce::juce_wchar c)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        return glyphs.isEmpty() ? -1 : glyphs.getFirst();
    }

    /** What a typeface draws for a character that it has no glyph for: a code point that no
        font maps shows it. */
    juce::Path missingGlyphShape (juce::Typeface& typeface)
    {
        return outlineOf (typeface, glyphFor (typeface, 0x10FFFF));
    }

    /** Checks that drawn glyphs show a name of `length` characters with real glyphs: each has
        a shape, none is the missing-glyph shape (of its own typeface or of the embedded face),
        and no two are the same, as no two of the names' characters are. */
    void expectRealGlyphs (const std::vector<DrawnGlyph>& drawn, int length)
    {
        ASSERT_EQ ((int) drawn.size(), length);
        const auto embeddedMissing = missingGlyphShape (*editortest::regularTypeface());
        std::vector<juce::Path> shapes;

        for (const auto& d : drawn)
        {
            auto& typeface = *d.font.getTypefacePtr();
            const auto shape = outlineOf (typeface, d.glyph);
            EXPECT_FALSE (shape.isEmpty());
            EXPECT_FALSE (shape == missingGlyphShape (typeface)) << "the missing-glyph box";
            EXPECT_FALSE (shape == embeddedMissing) << "the embedded face's missing-glyph box";

            for (const auto& other : shapes)
                EXPECT_FALSE (shape == other) << "two characters drawn alike";

            shapes.push_back (shape);
        }
    }

    /** The drawn glyphs that a name lays out as, in the typeface each was drawn with. */
    std::vector<DrawnGlyph> glyphsOfName (const std::vector<DrawnGlyph>& drawn, const juce::String& name)
    {
        std::vector<DrawnGlyph> ofName;

        for (const auto& d : drawn)
        {
            juce::Array<int> laidOut;
            juce::Array<float> offsets;
            d.font.getTypefacePtr()->getGlyphPositions (name, laidOut, offsets);

            if (laidOut.contains (d.glyph))
                ofName.push_back (d);
        }

        return ofName;
    }

    /** Checks that none of the drawn glyphs is a missing-glyph box. */
    void expectNoMissingGlyphs (const std::vector<DrawnGlyph>& drawn)
    {
        for (const auto& d : drawn)
        {
            auto& typeface = *d.font.getTypefacePtr();
            EXPECT_FALSE (outlineOf (typeface, d.glyph) == missingGlyphShape (typeface)) << "a missing-glyph box";
        }
    }

    //==============================================================================
    class EditorScriptTest : public editortest::MenuEditorFixture
    {
    protected:
        void SetUp() override
        {
            MenuEditorFixture::SetUp();
            openEditor();
        }

        void TearDown() override
        {
            auto& modal = *juce::ModalComponentManager::getInstance();

            for (int i = modal.getNumModalComponents(); --i >= 0;)
                if (auto* c = modal.getModalComponent (i))
                    c->exitModalState (0);

            MenuEditorFixture::TearDown();
        }

        /** Makes the name the current preset, unmodified. */
        void makeCurrent (const juce::String& name)
        {
            ASSERT_TRUE (processor->presetManager.savePreset (name).wasOk());
            ASSERT_EQ (processor->presetManager.getCurrentPresetName(), name);
        }

        /** The glyphs the editor draws inside the preset box. */
        std::vector<DrawnGlyph> presetBoxGlyphs()
        {
            std::vector<DrawnGlyph> inBox;

            for (const auto& d : glyphsDrawnBy (*editor))
                if (access->presetBoxBounds().contains (d.origin))
                    inBox.push_back (d);

            return inBox;
        }

        /** Why the far-eastern cases cannot run here, or empty when they can. */
        static juce::String missingSystemFonts()
        {
            for (const auto c : kJapanese + kKorean + kChinese)
                if (! systemHasAFontFor (c))
                    return "no system font has " + juce::String::charToString (c)
                         + " (scripts/test.sh installs fonts-wqy-microhei)";

            return {};
        }
    };

}

//==============================================================================
namespace
{
    /** The far-eastern cases, which need a system font with those scripts. */
    class FarEasternScriptTest : public EditorScriptTest
    {
    protected:
        void SetUp() override
        {
            EditorScriptTest::SetUp();

            if (const auto missing = missingSystemFonts(); missing.isNotEmpty())
                GTEST_SKIP() << missing;
        }
    };
}

TEST_F (FarEasternScriptTest, NamesAreDrawnWithRealGlyphsInThePresetBox)
{
    for (const auto& name : kFarEastNames)
    {
        SCOPED_TRACE (name);
        makeCurrent (name);
        expectRealGlyphs (presetBoxGlyphs(), name.length());
    }
}

TEST_F (FarEasternScriptTest, NamesAreDrawnWithRealGlyphsInThePresetMenu)
{
    for (const auto& name : kFarEastNames)
        makeCurrent (name);

    editor->mouseDown (editortest::mousePressAt (*editor, access->presetHitArea().getCentre()));
    const auto menus = editortest::visibleMenus();
    ASSERT_EQ (menus.size(), 1u);

    // One glyph for every character of every item and header, none of them a missing glyph.
    int characters = 0;
    const auto menu = access->presetMenu();

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        characters += it.getItem().text.removeCharacters (" ").length();

    const auto drawn = glyphsDrawnBy (*menus.front());
    EXPECT_EQ ((int) drawn.size(), characters);
    expectNoMissingGlyphs (drawn);

    for (const auto& name : kFarEastNames)
    {
        SCOPED_TRACE (name);
        expectRealGlyphs (glyphsOfName (drawn, name), name.length());
    }
}

TEST_F (FarEasternScriptTest, NamesAreDrawnWithRealGlyphsInTheSaveDialog)
{
    for (const auto& name : kFarEastNames)
    {
        SCOPED_TRACE (name);
        makeCurrent (name);

        // A user preset's own name is the suggestion.
        access->promptForPresetName();
        auto* field = access->nameDialog()->getTextEditor ("presetName");
        ASSERT_NE (field, nullptr);
        ASSERT_EQ (field->getText(), name);
        expectRealGlyphs (glyphsDrawnBy (*field), name.length());
    }
}

TEST_F (FarEasternScriptTest, NamesAreDrawnWithRealGlyphsInTheReplaceBox)
{
    for (const auto& name : kFarEastNames)
    {
        SCOPED_TRACE (name);
        makeCurrent (name);

        // The question names the preset: "<name>" already exists.
        access->savePresetNamed (name, false);
        auto* box = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        ASSERT_NE (box, nullptr);
        ASSERT_EQ (box->getName(), "Replace preset?");

        const auto drawn = glyphsDrawnBy (*box);
        expectNoMissingGlyphs (drawn);
        expectRealGlyphs (glyphsOfName (drawn, name), name.length());

        box->exitModalState (0);
        editortest::pumpMessages();
    }
}

TEST_F (EditorScriptTest, MessageBoxesThatCanDrawEveryScriptKeepTheFrameworksLook)
{
    // The warning for a reserved name, as the editor shows it and as the framework alone
    // makes it: the same size and the same pixels.
    access->savePresetNamed ("Default", false);
    auto* shown = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (shown, nullptr);

    std::unique_ptr<juce::AlertWindow> plain (juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (
        "Presets", "Enter a name other than Default.", "OK", {}, {}, juce::MessageBoxIconType::WarningIcon, 1, editor.get()));
    ASSERT_EQ (shown->getWidth(), plain->getWidth());
    ASSERT_EQ (shown->getHeight(), plain->getHeight());

    const auto snapshot = [] (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    };

    const auto a = snapshot (*shown), b = snapshot (*plain);
    int differing = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (differing, 0);
}

TEST_F (EditorScriptTest, TextTheEmbeddedFaceHasKeepsItPixelForPixel)
{
    const auto embedded = editortest::regularTypeface();
    const auto editorFace = access->toneBox().getLookAndFeel().getPopupMenuFont().getTypefacePtr();
    ASSERT_NE (editorFace, nullptr);

    for (const auto& name : { kGreek, kCyrillic, juce::String ("Default *"), juce::String ("BBD FILTER") })
    {
        SCOPED_TRACE (name);

        // The editor's face lays the text out and draws it exactly as the embedded face does.
        for (const float scale : { 1.0f, 2.0f })
        {
            std::array<juce::Image, 2> images;
            const juce::Typeface::Ptr faces[] = { embedded, editorFace };

            for (size_t k = 0; k < 2; ++k)
            {
                images[k] = juce::Image (juce::Image::ARGB, juce::roundToInt (200 * scale), juce::roundToInt (40 * scale), true);
                juce::Graphics g (images[k]);
                g.addTransform (juce::AffineTransform::scale (scale));
                g.fillAll (juce::Colour (0xFF505052));
                g.setColour (juce::Colour (0xFFF1F1F1));
                g.setFont (juce::Font (faces[k]).withHeight (16.5f));
                g.drawText (name, juce::Rectangle<float> (10.5f, 3.0f, 180.0f, 34.5f), juce::Justification::centredLeft, false);
            }

            int differing = 0;

            for (int y = 0; y < images[0].getHeight(); ++y)
                for (int x = 0; x < images[0].getWidth(); ++x)
                    differing += images[0].getPixelAt (x, y) != images[1].getPixelAt (x, y) ? 1 : 0;

            EXPECT_EQ (differing, 0) << "scale " << scale;
        }

        // In the preset box: the embedded face's glyph shapes, where its own layout puts them.
        if (name.endsWith ("*") || name == "BBD FILTER")
            continue;

        makeCurrent (name);
        const auto drawn = presetBoxGlyphs();
        ASSERT_EQ ((int) drawn.size(), name.length());

        juce::GlyphArrangement own;
        own.addLineOfText (juce::Font (embedded).withHeight (16.5f), name, 0.0f, 0.0f);

        for (int i = 0; i < name.length(); ++i)
        {
            EXPECT_TRUE (outlineOf (*drawn[(size_t) i].font.getTypefacePtr(), drawn[(size_t) i].glyph)
                         == outlineOf (*embedded, glyphFor (*embedded, name[i])));
            EXPECT_NEAR (drawn[(size_t) i].origin.x - drawn[0].origin.x,
                         own.getGlyph (i).getLeft() - own.getGlyph (0).getLeft(), 1.0e-3f);
        }
    }
}
