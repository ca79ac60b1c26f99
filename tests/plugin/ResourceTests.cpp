/*
 * Checks the images, fonts and factory presets built into the plugin, reading them through two
 * resource tables. Lookups are compared with the expected order, names and sizes; images are then
 * decoded, and their pixels sampled at places worked out from the editor's geometry. The knob
 * checks share one placement table and one angle formula, which serve both the 1x sheets and the
 * single 2x frames. A change to the artwork, the knob layout or the resource list must be matched
 * by the figures written here.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "ORVEXAssets.h"
#include "ORVEXPresets.h"

namespace
{
    // An unknown name and bytes that do not decode both end as an invalid image, so isValid()
    // tells a caller about either failure.
    juce::Image decodeNamed (const char* name)
    {
        int size = 0;
        const auto* data = ORVEXAssets::getNamedResource (name, size);

        if (data == nullptr || size <= 0)
            return {};

        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }

    /** How each knob sits in the editor: its slider bounds and its overlay cell. */
    struct KnobPlacement
    {
        // Resource name of the sheet that holds the knob's 128 frames, 16 across and 8 down.
        const char* sheet;
        // The part of the 2x frame names between "ORVEX_hidpi_" and the frame number; it already
        // carries its own "ORVEX_".
        const char* stem;
        // Slider and overlay origins are both in 1x panel pixels, so their difference places the
        // knob's centre inside a cell. REPEAT: 24 - 0 + 75 = 99 across and 139 - 111 + 75 = 103
        // down.
        int sliderX, sliderY, sliderSize;
        int overlayX, overlayY, cellWidth, cellHeight;
        float pointerRadius;  ///< a radius the pointer covers: on the cap's rim, outside the pop-up text
    };

    // The cell sizes must agree with those in the sheet names, because the cell of a frame is
    // found by multiplying them. The slider bounds also fix the centres used by the caption test:
    // LEVEL is 108 + 42 = 150 across and 341 + 42 = 383 down.
    const KnobPlacement kPlacements[] = {
        { "ORVEX_v2_body_ORVEX_REPEAT_overlay_128x436x348_16x8_png", "ORVEX_REPEAT",   24, 139, 150,   0, 111, 436, 348, 48.0f },
        { "ORVEX_v2_body_ORVEX_TIME_overlay_128x280x377_16x8_png",   "ORVEX_TIME",    311, 139, 150, 208,  89, 280, 377, 48.0f },
        { "ORVEX_v2_body_ORVEX_M_S_overlay_128x358x265_16x8_png",    "ORVEX_M_S",     199, 232,  88,  78, 208, 358, 265, 35.0f },
        { "ORVEX_v2_body_ORVEX_LEVEL_overlay_128x246x203_16x8_png",  "ORVEX_LEVEL",   108, 341,  84,  31, 324, 246, 203, 26.0f },
        { "ORVEX_v2_body_ORVEX_DRY_MIX_overlay_128x279x238_16x8_png","ORVEX_DRY_MIX", 295, 341,  84, 186, 307, 279, 238, 26.0f },
    };

    /** The pointer colour: the accent pink. */
    bool isPointerColour (juce::Colour c)
    {
        // Low green together with high red is what rules out greys and white, where the three
        // channels are close. The alpha bound drops faint edge pixels.
        return c.getAlpha() > 200 && c.getRed() > 150 && c.getGreen() < 110 && c.getBlue() > 60;
    }

    /** Where the pointer of frame n should be, inside a cell drawn at the given scale:
        on the knob's centre, at the angle of position n / 127 on the rotary range. */
    juce::Point<int> pointerSample (const KnobPlacement& k, int frame, float angleOffset, float scale)
    {
        // Angles run clockwise from straight up, from 210 to 510 degrees. Frame 0 therefore points
        // to the lower left, frame 127 to the lower right, and frame 64 lies about one degree past
        // the top.
        const auto start = 7.0f * juce::MathConstants<float>::pi / 6.0f;
        const auto end = 17.0f * juce::MathConstants<float>::pi / 6.0f;
        const auto angle = start + (float) frame / 127.0f * (end - start) + angleOffset;
        const auto cx = (float) (k.sliderX - k.overlayX) + (float) k.sliderSize * 0.5f;
        const auto cy = (float) (k.sliderY - k.overlayY) + (float) k.sliderSize * 0.5f;
        const auto r = k.pointerRadius;
        // Sine goes with x and minus cosine with y because zero points up while y grows downwards.
        // REPEAT frame 0 at 1x: x = 99 - 24 = 75, y = 103 + 41.57, rounded to 145. Scaling comes
        // before rounding, so the 2x point is (150, 289) and not a doubled, already rounded 145.
        return { juce::roundToInt ((cx + r * std::sin (angle)) * scale),
                 juce::roundToInt ((cy - r * std::cos (angle)) * scale) };
    }
}

//==============================================================================
TEST (AssetTable, ListsTheResourcesInTableOrder)
{
    // 10 single resources plus 5 knobs of 128 frames make 650. This one is an ASSERT because the
    // indexing below relies on the length.
    ASSERT_EQ (ORVEXAssets::namedResourceListSize, 650);
    EXPECT_STREQ (ORVEXAssets::namedResourceList[0], "ORVEX_v2_body_panel_base_488x545_png");
    EXPECT_STREQ (ORVEXAssets::namedResourceList[1], "ORVEX_v2_body_panel_base_976x1090_png");
    EXPECT_STREQ (ORVEXAssets::namedResourceList[2], "ORVEX_v2_body_ORVEX_REPEAT_overlay_128x436x348_16x8_png");
    EXPECT_STREQ (ORVEXAssets::namedResourceList[6], "ORVEX_v2_body_ORVEX_DRY_MIX_overlay_128x279x238_16x8_png");
    EXPECT_STREQ (ORVEXAssets::namedResourceList[7], "RobotoCondensedRegular_ttf");
    EXPECT_STREQ (ORVEXAssets::namedResourceList[8], "RobotoCondensedBold_ttf");
    EXPECT_STREQ (ORVEXAssets::namedResourceList[9], "disk0_png");

    // Alphabetical, as the table lists them, and so in a different order from kPlacements.
    const char* knobs[] = { "DRY_MIX", "LEVEL", "M_S", "REPEAT", "TIME" };

    for (int k = 0; k < 5; ++k)
        for (int frame = 0; frame < 128; ++frame)
        {
            const auto expected = "ORVEX_hidpi_ORVEX_" + juce::String (knobs[k]) + "_"
                                + juce::String (frame).paddedLeft ('0', 3) + "_png";
            // The zero padding keeps frame order and name order the same. M_S is k = 2, so its
            // frame 5 sits at 10 + 256 + 5 = 271; the last entry, TIME 127, is at 649.
            ASSERT_EQ (juce::String (ORVEXAssets::namedResourceList[10 + k * 128 + frame]), expected);
        }

    EXPECT_STREQ (ORVEXAssets::getNamedResourceOriginalFilename ("RobotoCondensedRegular_ttf"), "RobotoCondensed-Regular.ttf");
    EXPECT_STREQ (ORVEXAssets::getNamedResourceOriginalFilename ("ORVEX_hidpi_ORVEX_M_S_005_png"), "ORVEX_hidpi_ORVEX_M_S_005.png");
    EXPECT_EQ (ORVEXAssets::getNamedResourceOriginalFilename ("disk0"), nullptr);
}

TEST (AssetTable, LooksUpByNameAndMissesEverythingElse)
{
    int size = -1;
    const auto* last = ORVEXAssets::getNamedResource ("ORVEX_hidpi_ORVEX_TIME_127_png", size);
    // Both sides are char pointers, so this compares addresses: the lookup must hand back the
    // named array itself, not a copy with equal bytes.
    EXPECT_EQ (last, ORVEXAssets::ORVEX_hidpi_ORVEX_TIME_127_png);
    EXPECT_EQ (size, ORVEXAssets::ORVEX_hidpi_ORVEX_TIME_127_pngSize);

    const auto* panel = ORVEXAssets::getNamedResource ("ORVEX_v2_body_panel_base_488x545_png", size);
    EXPECT_EQ (panel, ORVEXAssets::ORVEX_v2_body_panel_base_488x545_png);
    EXPECT_GT (size, 0);

    // Near misses: one past the last frame, a number without its padding, a name without its
    // suffix, and a file name in place of a resource name. Empty and null names must miss in the
    // same way.
    for (const char* miss : { "ORVEX_hidpi_ORVEX_TIME_128_png", "ORVEX_hidpi_ORVEX_TIME_12_png",
                              "ORVEX_hidpi_ORVEX_TIME_127", "disk0.png", "", static_cast<const char*> (nullptr) })
    {
        // Set to a non-zero value before each lookup, so that the zero expected afterwards must
        // have been written by the miss.
        size = 123;
        EXPECT_EQ (ORVEXAssets::getNamedResource (miss, size), nullptr) << (miss != nullptr ? miss : "null");
        EXPECT_EQ (size, 0);
    }
}

TEST (AssetTable, ImagesHaveTheirStatedSizes)
{
    struct Case { const char* name; int width, height; };
    // Sheet sizes are 16 cell widths by 8 cell heights, as in 16 x 436 = 6976 and 8 x 348 = 2784
    // for REPEAT. The 2x frames are twice one cell: 2 x 279 = 558 and 2 x 238 = 476 for DRY MIX.
    const Case cases[] = {
        { "ORVEX_v2_body_panel_base_488x545_png", 488, 545 },
        { "ORVEX_v2_body_panel_base_976x1090_png", 976, 1090 },
        { "ORVEX_v2_body_ORVEX_REPEAT_overlay_128x436x348_16x8_png", 6976, 2784 },
        { "ORVEX_v2_body_ORVEX_TIME_overlay_128x280x377_16x8_png", 4480, 3016 },
        { "ORVEX_v2_body_ORVEX_M_S_overlay_128x358x265_16x8_png", 5728, 2120 },
        { "ORVEX_v2_body_ORVEX_LEVEL_overlay_128x246x203_16x8_png", 3936, 1624 },
        { "ORVEX_v2_body_ORVEX_DRY_MIX_overlay_128x279x238_16x8_png", 4464, 1904 },
        { "disk0_png", 27, 26 },
        { "ORVEX_hidpi_ORVEX_DRY_MIX_000_png", 558, 476 },
        { "ORVEX_hidpi_ORVEX_LEVEL_064_png", 492, 406 },
        { "ORVEX_hidpi_ORVEX_M_S_127_png", 716, 530 },
        { "ORVEX_hidpi_ORVEX_REPEAT_031_png", 872, 696 },
        { "ORVEX_hidpi_ORVEX_TIME_100_png", 560, 754 },
    };

    for (const auto& c : cases)
    {
        const auto image = decodeNamed (c.name);
        ASSERT_TRUE (image.isValid()) << c.name;
        EXPECT_EQ (image.getWidth(), c.width) << c.name;
        EXPECT_EQ (image.getHeight(), c.height) << c.name;
    }

    // The panel is opaque; knob frames and the icon are drawn on transparency.
    EXPECT_EQ (decodeNamed ("ORVEX_v2_body_panel_base_488x545_png").getPixelAt (5, 300).getAlpha(), 255);
    EXPECT_EQ (decodeNamed ("disk0_png").getPixelAt (0, 0).getAlpha(), 0);
}

TEST (AssetTable, KnobFramesShowThePointerAtTheirPositionAndAreClearOutsideTheKnob)
{
    for (const auto& k : kPlacements)
    {
        SCOPED_TRACE (k.stem);
        const auto sheet = decodeNamed (k.sheet);
        ASSERT_TRUE (sheet.isValid());

        // Both ends of the range and two positions between them, which fall in different rows and
        // columns of the sheet.
        for (int frame : { 0, 37, 64, 127 })
        {
            // Frames run left to right, then down. Frame 37 is column 5, row 2, so for REPEAT its
            // cell starts at (2180, 696).
            const auto cell = juce::Rectangle<int> ((frame % 16) * k.cellWidth, (frame / 16) * k.cellHeight,
                                                    k.cellWidth, k.cellHeight);
            const auto at = pointerSample (k, frame, 0.0f, 1.0f) + cell.getPosition();
            // Half a turn away, at the same radius, the colour must be absent. Without this, a
            // ring painted wholly in the accent colour would pass.
            const auto across = pointerSample (k, frame, juce::MathConstants<float>::pi, 1.0f) + cell.getPosition();

            EXPECT_TRUE (isPointerColour (sheet.getPixelAt (at.x, at.y))) << "frame " << frame;
            EXPECT_FALSE (isPointerColour (sheet.getPixelAt (across.x, across.y))) << "frame " << frame;

            // Corners of the cell, far from the knob, are fully transparent.
            EXPECT_EQ (sheet.getPixelAt (cell.getX() + 1, cell.getY() + 1).getAlpha(), 0);
            // getRight() and getBottom() are one past the last pixel, so subtracting 2 lands one
            // pixel in from the edge, matching the + 1 at the other corner.
            EXPECT_EQ (sheet.getPixelAt (cell.getRight() - 2, cell.getBottom() - 2).getAlpha(), 0);

            // The single 2x frame of the same number shows the same position.
            const auto name = "ORVEX_hidpi_" + juce::String (k.stem) + "_" + juce::String (frame).paddedLeft ('0', 3) + "_png";
            const auto big = decodeNamed (name.toRawUTF8());
            ASSERT_TRUE (big.isValid());
            // No cell position is added here, since the 2x image holds a single frame.
            const auto at2 = pointerSample (k, frame, 0.0f, 2.0f);
            EXPECT_TRUE (isPointerColour (big.getPixelAt (at2.x, at2.y))) << name;
            EXPECT_EQ (big.getPixelAt (1, 1).getAlpha(), 0);
        }
    }
}

TEST (AssetTable, OutputCaptionRulesStopShortOfTheLevelAndDryMixTicks)
{
    // OUTPUT lies on the row of the LEVEL and DRY MIX centres (x 150 and 337, y 383), where
    // a tick of each scale points straight at it. Walking from either centre towards the
    // caption the row shows: panel, the scale's track, panel, the tick, then a clear gap
    // before the caption's rule.
    struct Run { bool marked; int length; };

    for (int scale : { 1, 2 })
    {
        SCOPED_TRACE (scale);
        const auto panel = decodeNamed (scale == 1 ? "ORVEX_v2_body_panel_base_488x545_png"
                                                   : "ORVEX_v2_body_panel_base_976x1090_png");
        ASSERT_TRUE (panel.isValid());

        const int y = 383 * scale;
        // Reference shade, taken just left of the LEVEL slider, whose bounds start at x 108. It is
        // read from the same row, so the comparison does not depend on a fixed panel colour.
        const int background = panel.getPixelAt (100 * scale, y).getRed();

        // Turns 100 panel units of the row into alternating runs of marked and plain pixels. Both
        // walks stay inside the panel: 150 to 249 going right and 337 down to 238 going left at
        // 1x.
        const auto runsFrom = [&] (int x, int step)
        {
            std::vector<Run> runs;

            for (int i = 0; i < 100 * scale; ++i, x += step)
            {
                // The margin of 8 keeps slight shading in the panel from counting as a mark.
                const bool marked = panel.getPixelAt (x, y).getRed() > background + 8;

                // The empty check opens the first run; after that a new run starts when the state
                // flips, so neighbouring runs differ.
                if (runs.empty() || runs.back().marked != marked)
                    runs.push_back ({ marked, 0 });

                ++runs.back().length;
            }

            return runs;
        };

        for (const auto& runs : { runsFrom (150 * scale, 1), runsFrom (337 * scale, -1) })
        {
            // Six runs are needed before index 5 may be read: panel, track, panel, tick, gap,
            // rule.
            ASSERT_GE (runs.size(), 6u);
            EXPECT_TRUE (runs[1].marked && runs[3].marked && runs[5].marked);
            // Lengths are in image pixels, hence the factor: 6 at 1x, 12 at 2x.
            EXPECT_LE (runs[3].length, 6 * scale) << "the tick runs on into the rule";
            EXPECT_FALSE (runs[4].marked);
            EXPECT_GE (runs[4].length, 6 * scale) << "too little room between the tick and the rule";
        }
    }
}

TEST (AssetTable, FontsAreRobotoCondensedRegularAndBold)
{
    auto regular = juce::Typeface::createSystemTypefaceFor (ORVEXAssets::RobotoCondensedRegular_ttf,
                                                            (size_t) ORVEXAssets::RobotoCondensedRegular_ttfSize);
    auto bold = juce::Typeface::createSystemTypefaceFor (ORVEXAssets::RobotoCondensedBold_ttf,
                                                         (size_t) ORVEXAssets::RobotoCondensedBold_ttfSize);
    // Creation can fail with a null pointer, so both are checked before their names are read.
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (regular->getName(), "Roboto Condensed");
    EXPECT_EQ (bold->getName(), "Roboto Condensed");
    // The two faces share one family name; the style is what tells them apart, and would show if
    // the two resources were swapped.
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (bold->getStyle(), "Bold");
}

//==============================================================================
TEST (PresetTable, HoldsTheEighteenFactoryFilesInByteOrder)
{
    // Byte order puts capitals before small letters, so AUX_DUBBY precedes AUX_Dirty, and compares
    // digits one by one, so 16TH precedes 8TH.
    const char* expected[] = {
        "AUX_Clap_Double_orvex", "AUX_DUBBY_orvex", "AUX_Dirty_Bounce_orvex", "AUX_Drum_Roomish_orvex",
        "AUX_Hat_Ping_orvex", "AUX_Hat_Slap_orvex", "AUX_Snare_Slap_orvex", "AUX_Snare_Wide_Slap_orvex",
        "BBD_Filter_orvex", "HOWLING_GORILLA_FOREVER_orvex", "Ordinary_18D_orvex", "Ordinary_PingPong_18D_orvex",
        "RHYTHMIC_16TH_CHASE_orvex", "RHYTHMIC_8TH_PULSE_orvex", "RHYTHMIC_DOTTED_8TH_orvex",
        "RHYTHMIC_QUARTER_DUB_orvex", "RHYTHMIC_TIGHT_ECHO_orvex", "RHYTHMIC_TRIPLET_BOUNCE_orvex"
    };

    ASSERT_EQ (ORVEXPresets::namedResourceListSize, 18);

    for (int i = 0; i < 18; ++i)
        EXPECT_STREQ (ORVEXPresets::namedResourceList[i], expected[i]);

    // Resource names lose characters that an identifier cannot hold: the hyphen and the "!!"
    // vanish and spaces become underscores. The original file name is where they can be recovered.
    EXPECT_STREQ (ORVEXPresets::getNamedResourceOriginalFilename ("AUX_Drum_Roomish_orvex"), "AUX Drum Room-ish.orvex");
    EXPECT_STREQ (ORVEXPresets::getNamedResourceOriginalFilename ("HOWLING_GORILLA_FOREVER_orvex"), "HOWLING GORILLA FOREVER!!.orvex");
    EXPECT_EQ (ORVEXPresets::getNamedResourceOriginalFilename ("BBD Filter"), nullptr);
}

TEST (PresetTable, LooksUpByResourceNameOnly)
{
    int size = 0;
    const auto* text = ORVEXPresets::getNamedResource ("BBD_Filter_orvex", size);
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (size, ORVEXPresets::BBD_Filter_orvexSize);
    // The bytes are decoded by their stated size, so the check does not lean on a terminating
    // zero.
    EXPECT_TRUE (juce::String::fromUTF8 (text, size).startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    for (const char* miss : { "BBD Filter", "BBD_Filter", "", static_cast<const char*> (nullptr) })
    {
        // As with the assets, a stale value here shows whether a miss really clears the size.
        size = 99;
        EXPECT_EQ (ORVEXPresets::getNamedResource (miss, size), nullptr);
        EXPECT_EQ (size, 0);
    }
}
