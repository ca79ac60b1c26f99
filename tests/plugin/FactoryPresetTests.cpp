/*
 * Checks the built-in presets against a hand-written table of names and parameter values. The
 * first test compares the table with the preset list row by row, so the sorted order is part of
 * what is fixed. The second covers the rules for looking a preset up by name. The third goes from
 * each table name through readXml to the stored XML and compares its children one by one. Each
 * test builds its own ORVEXFactoryPresets, so they share only the constant table and can run in
 * any order.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "FactoryPresets.h"
#include "ORVEXPresets.h"

namespace
{
    /** One factory preset as it must be stored; NaN marks a parameter the file leaves out. */
    struct ExpectedPreset
    {
        // The display name, which serves both as the expected list entry and as the key given to
        // readXml.
        const char* name;
        float eLevel, dryMix, msFocus, intensity, repeatRate, sync, darkDry, division, pingPong, hq, inputRefDbu, tone;
    };

    // NaN compares unequal even to itself, so a test for this marker needs std::isnan, not ==.
    constexpr float kNone = NAN;

    // Rows must stay sorted ignoring case, because row i is compared with entry i. "AUX Dirty
    // Bounce" therefore comes before "AUX DUBBY", although a plain ASCII sort would put the
    // capital "DU" first. The last two columns are either both numbers or both kNone.
    const ExpectedPreset kExpected[] = {
        { "AUX Clap Double",           1.0f,        0.0f, 0.06400001f,  0.0f,        0.4983685f,  0, 0, 5, 0, 0, -0.7918498f, 0 },
        { "AUX Dirty Bounce",          1.0f,        0.0f, 0.30400002f,  0.392f,      0.4423685f,  0, 0, 5, 1, 0, kNone, kNone },
        { "AUX Drum Room-ish",         1.0f,        0.0f, 0.30400002f,  0.31599998f, 0.47836852f, 0, 0, 5, 1, 0, -0.7918498f, 3 },
        { "AUX DUBBY",                 1.0f,        0.0f, 0.0f,         0.632f,      0.09268274f, 1, 1, 5, 1, 0, kNone, kNone },
        { "AUX Hat Ping",              1.0f,        0.0f, 0.18400002f,  0.2f,        0.54636854f, 0, 0, 5, 1, 0, -0.7918498f, 3 },
        { "AUX Hat Slap",              1.0f,        0.0f, -0.088f,      0.0f,        0.5583685f,  0, 0, 5, 0, 0, -0.7918498f, 3 },
        { "AUX Snare Slap",            1.0f,        0.0f, 0.22399998f,  0.036f,      0.4703685f,  0, 0, 5, 0, 0, kNone, kNone },
        { "AUX Snare Wide Slap",       1.0f,        0.0f, 0.51199996f,  0.08f,       0.4503685f,  0, 0, 5, 1, 0, kNone, kNone },
        { "BBD Filter",                0.0f,        1.0f, 0.0f,         0.0f,        1.0f,        0, 1, 4, 0, 0, kNone, kNone },
        { "HOWLING GORILLA FOREVER!!", 0.648f,      1.0f, 0.0f,         0.86f,       0.29668275f, 1, 0, 5, 0, 0, kNone, kNone },
        { "Ordinary 18D",              0.40800002f, 1.0f, 0.0f,         0.684f,      0.29668275f, 1, 0, 4, 0, 0, kNone, kNone },
        { "Ordinary PingPong 18D",     0.40800002f, 1.0f, 0.2240001f,   0.684f,      0.29668275f, 1, 0, 4, 1, 0, kNone, kNone },
        { "RHYTHMIC 16TH CHASE",       0.504f,      1.0f, 0.43200004f,  0.23600002f, 0.29668275f, 1, 0, 6, 1, 0, kNone, kNone },
        { "RHYTHMIC 8TH PULSE",        0.552f,      1.0f, 0.0f,         0.256f,      0.29668275f, 1, 0, 3, 0, 0, kNone, kNone },
        { "RHYTHMIC DOTTED 8TH",       0.504f,      1.0f, 0.31200004f,  0.33200002f, 0.29668275f, 1, 0, 4, 1, 0, kNone, kNone },
        { "RHYTHMIC QUARTER DUB",      0.536f,      1.0f, 0.21600008f,  0.448f,      0.29668275f, 1, 0, 2, 1, 0, kNone, kNone },
        { "RHYTHMIC TIGHT ECHO",       0.648f,      1.0f, 0.0f,         0.15200001f, 0.29668275f, 1, 0, 6, 0, 0, kNone, kNone },
        { "RHYTHMIC TRIPLET BOUNCE",   0.576f,      1.0f, 0.232f,       0.28800002f, 0.29668275f, 1, 0, 5, 1, 0, kNone, kNone },
    };
}

TEST (FactoryPresets, ListsTheEighteenPresetsSortedIgnoringCase)
{
    const ORVEXFactoryPresets presets;
    // A wrong count ends the test here, before the loop indexes eighteen entries.
    ASSERT_EQ (presets.entries.size(), 18u);
    ASSERT_EQ (presets.names.size(), 18);

    for (int i = 0; i < 18; ++i)
    {
        EXPECT_EQ (presets.names[i], kExpected[i].name);
        EXPECT_EQ (presets.entries[(size_t) i].name, kExpected[i].name);
    }

    // The entry points at its own resource in the table.
    const auto* dubby = presets.find ("AUX DUBBY");
    ASSERT_NE (dubby, nullptr);
    EXPECT_STREQ (dubby->resourceName, "AUX_DUBBY_orvex");
    // Compares the pointers, not the text: the entry must share the table's own string. Index 1 is
    // the place in the resource table, while the sorted list has this preset at index 3.
    EXPECT_EQ (dubby->resourceName, ORVEXPresets::namedResourceList[1]);
}

TEST (FactoryPresets, FindTrimsAndIgnoresCaseButNeedsTheDisplayName)
{
    const ORVEXFactoryPresets presets;

    struct Case { const char* query; const char* found; };
    // Blanks, tabs and line ends around the name are dropped and case is ignored, but underscores,
    // the resource suffix and the file extension make it a different name. A blank query finds
    // nothing.
    const Case cases[] = {
        { " bbd filter ", "BBD Filter" },
        { "BBD Filter", "BBD Filter" },
        { "\thowling gorilla forever!!\n", "HOWLING GORILLA FOREVER!!" },
        { "aux drum room-ish", "AUX Drum Room-ish" },
        { "BBD_Filter", nullptr },
        { "BBD_Filter_orvex", nullptr },
        { "BBD Filter.orvex", nullptr },
        { "", nullptr },
        { "   ", nullptr },
    };

    for (const auto& c : cases)
    {
        const auto* entry = presets.find (c.query);
        EXPECT_EQ (presets.contains (c.query), c.found != nullptr) << c.query;

        // A missing entry is reported without being dereferenced, and the remaining queries still
        // run.
        if (c.found == nullptr)
            EXPECT_EQ (entry, nullptr) << c.query;
        else if (entry == nullptr)
            ADD_FAILURE() << "not found: " << c.query;
        else
            EXPECT_EQ (entry->name, c.found);
    }

    EXPECT_EQ (presets.readXml ("no such preset"), nullptr);
    EXPECT_EQ (presets.readXml (""), nullptr);
}

TEST (FactoryPresets, EveryFileCarriesTheValuesOfItsPreset)
{
    const ORVEXFactoryPresets presets;
    // The order of the children in the file. The two optional ids stand last, so a file without
    // them matches the first ten places.
    const char* order[] = { "darkDry", "division", "dryMix", "eLevel", "hq", "intensity",
                            "msFocus", "pingPong", "repeatRate", "sync", "inputRefDbu", "tone" };

    for (const auto& e : kExpected)
    {
        SCOPED_TRACE (e.name);
        const auto xml = presets.readXml (e.name);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PARAMS");
        EXPECT_FALSE (xml->hasAttribute ("presetName"));

        // Must list the values in the same sequence as order, which differs from the field order
        // of ExpectedPreset.
        const float wanted[] = { e.darkDry, e.division, e.dryMix, e.eLevel, e.hq, e.intensity,
                                 e.msFocus, e.pingPong, e.repeatRate, e.sync, e.inputRefDbu, e.tone };
        // The tone column decides for both optional values: "AUX Dirty Bounce" has NaN there and
        // expects 10 children, "AUX Clap Double" has 0 and expects 12.
        const int stored = std::isnan (e.tone) ? 10 : 12;
        ASSERT_EQ (xml->getNumChildElements(), stored);

        for (int i = 0; i < stored; ++i)
        {
            const auto* child = xml->getChildElement (i);
            EXPECT_EQ (child->getTagName(), "PARAM");
            EXPECT_EQ (child->getStringAttribute ("id"), order[i]);
            // Compared exactly in single precision, as the parameters hold them.
            EXPECT_EQ ((float) child->getDoubleAttribute ("value"), wanted[i]) << order[i];
        }
    }
}
