/*
 * Checks the plug-in's parameters as a host meets them: their order and defaults, the texts they
 * show, the texts they accept, and whether a value survives being saved and taken back. The
 * parameter tests share a fixture that GoogleTest builds anew for each of them, so a value set in
 * one test never reaches the next. Within a test the parameters keep what was last set, and some
 * tables depend on that order. Values come in two scales, raw (the parameter's own units) and
 * normalised (0 to 1, as hosts pass them), and the fixture's helpers convert between them. The
 * last test needs no processor and checks the tempo tables alone.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "../HostLocale.h"
#include "PluginProcessor.h"

namespace
{
    struct ProcessorFixture : public ::testing::Test
    {
        std::unique_ptr<ORVEXAudioProcessor> processor = std::make_unique<ORVEXAudioProcessor>();

        juce::RangedAudioParameter& param (const char* id)
        {
            auto* p = processor->parameters.getParameter (id);
            EXPECT_NE (p, nullptr) << id;
            return *p;
        }

        // Reads the live value in raw units, so a choice gives its index and a switch gives 0 or
        // 1.
        float raw (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

        /** Types a text into a parameter as a host or a text box does. */
        void type (const char* id, const juce::String& text)
        {
            // getValueForText already returns a normalised value, which is what
            // setValueNotifyingHost takes, so no conversion belongs here. Limits and rejected
            // texts are therefore decided by the parameter's own text function.
            auto& p = param (id);
            p.setValueNotifyingHost (p.getValueForText (text));
        }

        /** The parameter's text at a raw value. */
        juce::String textAt (const char* id, float rawValue)
        {
            // Leaves the parameter's current value alone, since only the conversion and the text
            // function are used. The 100 is the longest text allowed, ample for those compared
            // here.
            auto& p = param (id);
            return p.getText (p.convertTo0to1 (rawValue), 100);
        }
    };

    using ParameterLayout = ProcessorFixture;
}

TEST_F (ParameterLayout, ListsTheTwelveParametersInOrder)
{
    struct Expected { const char* id; const char* name; float defaultRaw; bool automatable; };
    // The row order is part of the check, because row i is compared with the processor's parameter
    // i. Defaults are raw: division's 2.0 is a choice index, not a note length.
    const Expected expected[] = {
        { "eLevel", "Level", 0.5f, true },
        { "dryMix", "Dry Mix", 1.0f, true },
        { "msFocus", "M/S Focus", 0.0f, true },
        { "intensity", "Repeats", 0.0f, true },
        { "repeatRate", "Time", 0.5f, true },
        { "sync", "Sync", 0.0f, true },
        { "darkDry", "Filter Mode", 0.0f, false },
        { "division", "Division", 2.0f, true },
        { "pingPong", "Pingpong", 0.0f, false },
        { "hq", "HQ", 1.0f, false },
        { "inputRefDbu", "Input Reference", -0.7918498f, false },
        { "tone", "Tone", 1.0f, false },
    };

    const auto& list = processor->getParameters();
    ASSERT_EQ (list.size(), 12);
    for (int i = 0; i < 12; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (p, nullptr);
        const auto& e = expected[i];
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->isAutomatable(), e.automatable) << e.id;
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getLabel(), "");
        // getDefaultValue is normalised, so it is converted before comparing. The next check reads
        // the live value instead, which shows that a new processor really starts at its defaults.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultRaw) << e.id;
        EXPECT_FLOAT_EQ (raw (e.id), e.defaultRaw) << e.id;
    }

    EXPECT_EQ (textAt ("division", 2.0f), "1/4");
    EXPECT_EQ (textAt ("tone", 3.0f), "BRIGHT");
    // The cast is to a reference, so a parameter of another type throws and fails the test rather
    // than yielding null.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param ("division")).choices.size(), 20);
}

TEST_F (ParameterLayout, ValueTexts)
{
    struct Case { const char* id; float raw; const char* text; };
    // Percentages round to whole numbers: 0.125 is 12.5 and shows 12, while 0.375 is 37.5 and
    // shows 38. For msFocus the sign picks the word, and the word follows the rounded figure:
    // 0.0049 is 0.49 %, rounds to 0 and shows STEREO, while -0.0051 is 0.51 % and shows MID 1 %.
    // repeatRate runs backwards, from 1600 ms at 0 down to 1 ms at 1.
    const Case cases[] = {
        { "eLevel", 0.5f, "50 %" },
        { "dryMix", 1.0f, "100 %" },
        { "intensity", 0.0f, "0 %" },
        { "eLevel", 0.125f, "12 %" },     // ties go to the even neighbour
        { "eLevel", 0.375f, "38 %" },
        { "msFocus", 0.0f, "STEREO" },
        { "msFocus", -0.25f, "MID 25 %" },
        { "msFocus", 0.25f, "SIDE 25 %" },
        { "msFocus", 0.0049f, "STEREO" },
        { "msFocus", -0.0051f, "MID 1 %" },
        { "msFocus", 1.0f, "SIDE 100 %" },
        { "repeatRate", 0.5f, "76.2 ms" },
        { "repeatRate", 0.0f, "1600.0 ms" },
        { "repeatRate", 1.0f, "1.0 ms" },
        { "repeatRate", 0.25f, "455.5 ms" },
        { "inputRefDbu", -0.7918498f, "0 dBFS = -0.79 dBu" },
        { "inputRefDbu", 9.20815f, "0 dBFS = 9.21 dBu" },
    };
    for (auto c : cases)
        EXPECT_EQ (textAt (c.id, c.raw), c.text) << c.id << " " << c.raw;

    // Outside the range the text functions still follow their law.
    EXPECT_EQ (delayToText (-0.5f, 0), "1600.0 ms");
    // Calls the text function directly, with no parameter range in between. 1.5 must read like
    // 1.0, just as -0.5 reads like 0.0.
    EXPECT_EQ (delayToText (1.5f, 0), "1.0 ms");
}

TEST_F (ParameterLayout, ValueTextsAreTheSameWhateverLocaleTheHostSets)
{
    // The fixture has built the processor before this line runs, so the locale changes under a
    // live instance.
    orvextest::ScopedCommaLocale comma;

    if (! comma.isSet())
        GTEST_SKIP() << orvextest::ScopedCommaLocale::kWhyNot;

    // Proves that the locale has taken effect on the framework's own conversion. Without a decimal
    // comma there, the checks below would pass without testing anything.
    ASSERT_EQ (juce::String (1600.0, 1), "1.600,0") << "the locale is not one that writes a decimal comma";

    struct Case { const char* id; float raw; const char* text; };
    const Case ends[] = {
        { "repeatRate", 0.0f, "1600.0 ms" },
        { "repeatRate", 1.0f, "1.0 ms" },
        { "inputRefDbu", -10.79f, "0 dBFS = -10.79 dBu" },
        { "inputRefDbu", 9.20815f, "0 dBFS = 9.21 dBu" },
    };
    for (auto c : ends)
        EXPECT_EQ (textAt (c.id, c.raw), c.text) << c.id << " " << c.raw;

    // Each text shown, typed back, gives a value that shows that text.
    std::mt19937 random (31);
    std::uniform_real_distribution<float> anywhere (0.0f, 1.0f);

    // Only the continuous parameters are listed.
    for (auto* id : { "eLevel", "dryMix", "msFocus", "intensity", "repeatRate", "inputRefDbu" })
    {
        auto& p = param (id);

        for (int i = 0; i < 200; ++i)
        {
            // The first two rounds take the ends of the range, which random draws would hardly
            // ever hit.
            const auto normalised = i == 0 ? 0.0f : (i == 1 ? 1.0f : anywhere (random));
            p.setValueNotifyingHost (normalised);
            // The texts are compared, not the values, because a shown text is rounded: an eLevel
            // of 0.1234 shows 12 %, and typing that gives 0.12, which shows 12 % again.
            const auto shown = p.getCurrentValueAsText();

            type (id, shown);
            EXPECT_EQ (p.getCurrentValueAsText(), shown) << id;
        }
    }
}

TEST_F (ParameterLayout, TextsReadTheSameWhateverLettersTheHostsLocaleFolds)
{
    // Under a Turkish locale the C library raises 'i' to U+0130 and lowers 'I' to U+0131, so
    // the framework's folding finds no "mid" in "MID".
    const bool turkish = orvextest::ScopedTurkishLocale::checkEachWay ([&]
    {

        // Each text shown, typed back, shows that text: every state of the switches and
        // choices, the ends and a sample of the floats.
        std::mt19937 random (43);
        // The generator is created inside the lambda, so each run of the lambda draws the same
        // values.
        std::uniform_real_distribution<float> anywhere (0.0f, 1.0f);

        for (auto* p : processor->getParameters())
        {
            auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*p);
            // A discrete parameter is tried at every step. A continuous one has no useful step
            // count, so it gets 300 values.
            const int values = ranged.isDiscrete() ? ranged.getNumSteps() : 300;

            for (int i = 0; i < values; ++i)
            {
                // Spreads the steps evenly from 0 to 1: the 20 divisions become 0, 1/19, 2/19 and
                // so on up to 1. For floats, rounds 0 and 1 are the two ends.
                const auto normalised = ranged.isDiscrete() ? (float) i / (float) (values - 1)
                                                            : (i < 2 ? (float) i : anywhere (random));
                ranged.setValueNotifyingHost (normalised);
                const auto shown = ranged.getCurrentValueAsText();

                ranged.setValueNotifyingHost (ranged.getValueForText (shown));
                EXPECT_EQ (ranged.getCurrentValueAsText(), shown) << ranged.paramID;
            }
        }

        // Typed texts in any case, each after a value it must change, read as in the C locale.
        struct Case { const char* id; float before; const char* text; const char* shown; };
        // The loop above types a text while the parameter already holds a matching value, so a
        // text that was ignored could still pass there. Here it cannot: sync starts at 0 before
        // "TRUE" and must end On.
        const Case cases[] = {
            { "msFocus", 0.7f, "MID 25 %", "MID 25 %" }, { "msFocus", 0.7f, "mid 50", "MID 50 %" },
            { "msFocus", 0.7f, "Mid 10", "MID 10 %" },   { "msFocus", -0.7f, "SIDE 30 %", "SIDE 30 %" },
            { "msFocus", 0.7f, "STEREO", "STEREO" },     { "msFocus", -0.7f, "stereo", "STEREO" },
            { "sync", 0.0f, "ON", "On" },    { "sync", 0.0f, "On", "On" },       { "sync", 1.0f, "oFF", "Off" },
            { "sync", 0.0f, "TRUE", "On" },  { "hq", 1.0f, "FALSE", "Off" },     { "hq", 0.0f, "Yes", "On" },
            { "pingPong", 1.0f, "NO", "Off" }, { "tone", 3.0f, "CLEAR", "CLEAR" }, { "division", 0.0f, "1/4", "1/4" },
        };

        for (const auto& c : cases)
        {
            auto& p = param (c.id);
            // The starting value is raw, such as -0.7 for msFocus, so it has to be normalised
            // first.
            p.setValueNotifyingHost (p.convertTo0to1 (c.before));
            type (c.id, c.text);
            EXPECT_EQ (p.getCurrentValueAsText(), juce::String (c.shown)) << c.id << " '" << c.text << "'";
        }
    });

    if (! turkish)
        GTEST_SKIP() << orvextest::ScopedTurkishLocale::kWhyNot;
}

TEST_F (ParameterLayout, EveryValueAParameterHoldsIsKeptWhenTakenAgain)
{
    // A saved value is the float a parameter holds; taken back, it must be that float again.
    // (Checked over every float by hand; here the edges and a sample.)
    std::mt19937 random (7);
    // Includes both zeros, range ends of several parameters, and values far outside any of them.
    std::vector<float> values { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.0e-16f, -10.79f, 9.20815f, -0.7918498f, 19.0f, 3.0f,
                                std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::denorm_min() };

    for (int i = 0; i < 200000; ++i)
    {
        const auto bits = static_cast<std::uint32_t> (random());
        float f = 0.0f;
        std::memcpy (&f, &bits, sizeof (f));

        // Random bit patterns are mostly huge or tiny, so every other sample is drawn near the
        // parameters' ranges instead: a fraction of 0 to 1, scaled by 1/4 up to 16, less 1, which
        // gives -1 to 15.
        if (std::isfinite (f))
            values.push_back (i % 2 == 0 ? f : std::ldexp (static_cast<float> (random()) / 4294967296.0f, i % 7 - 2) - 1.0f);
    }

    for (auto* p : processor->getParameters())
    {
        auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*p);

        for (const auto v : values)
        {
            // The first pass brings an arbitrary number to one the parameter can hold, and may
            // change it. Only the second pass has to return its input.
            const auto held = ranged.convertFrom0to1 (ranged.convertTo0to1 (v));
            const auto again = ranged.convertFrom0to1 (ranged.convertTo0to1 (held));
            // Compares bytes because == would accept -0.0 in place of 0.0.
            ASSERT_EQ (std::memcmp (&held, &again, sizeof (float)), 0) << ranged.paramID << " " << v;
        }
    }
}

TEST_F (ParameterLayout, TypedTextsAreReadAndLimited)
{
    struct Case { const char* id; const char* text; float raw; };
    // The rows run in order with no reset, so each starts from what the last row for that id left.
    // The sync rows alternate between on and off for this reason, and eLevel's "30" makes the
    // following 0 a real change; keep this when adding rows. For msFocus the word sets the side
    // and a minus is dropped, so "-25" gives 0.25. inputRefDbu reads what follows the last equals
    // sign. 4294967296 is 2^32, whose low 32 bits are all zero, so a reader that kept only those
    // would call it off.
    const Case cases[] = {
        { "eLevel", "50 %", 0.5f },
        { "eLevel", " 50", 0.5f },
        { "eLevel", "abc", 0.0f },
        { "dryMix", "150", 1.0f },
        { "msFocus", "MID 25 %", -0.25f },
        { "msFocus", "side 25", 0.25f },
        { "msFocus", "-25", 0.25f },
        { "msFocus", "Mid -25", -0.25f },
        { "msFocus", "MID 150", -1.0f },
        { "msFocus", "stereo side 40", 0.0f },
        { "repeatRate", "0.5", 1.0f },
        { "repeatRate", "5000", 0.0f },
        { "inputRefDbu", "0 dBFS = 3.5 dBu", 3.5f },
        { "inputRefDbu", "a=b=2", 2.0f },
        { "inputRefDbu", "-11", -10.79f },
        { "inputRefDbu", "9.3", 9.20815f },
        // An exponent too long for any number but 0.
        { "eLevel", "30", 0.3f }, { "eLevel", "1e-3333333333", 0.0f },
        { "repeatRate", "5e-99999999999 ms", 1.0f },
        { "inputRefDbu", "0 dBFS = -2e-3333333333 dBu", 0.0f },
        // Switches: a word, or a whole number that is on when it is not zero, of any length.
        { "sync", "On", 1.0f }, { "sync", "0", 0.0f }, { "sync", "-2147483648", 1.0f }, { "sync", "off", 0.0f },
        { "sync", "4294967296", 1.0f }, { "sync", " -00", 0.0f }, { "sync", " 7 beats", 1.0f }, { "sync", "abc", 0.0f },
        // With a sign of either kind, each after the other state.
        { "pingPong", "+1", 1.0f }, { "pingPong", "+0", 0.0f }, { "pingPong", "+7", 1.0f }, { "pingPong", "-0", 0.0f },
        { "hq", "0", 0.0f }, { "hq", " +1", 1.0f }, { "hq", "+00", 0.0f }, { "darkDry", "+4294967296", 1.0f },
    };
    for (auto c : cases)
    {
        type (c.id, c.text);
        EXPECT_NEAR (raw (c.id), c.raw, 2e-6f) << c.id << " '" << c.text << "'";
    }

    type ("repeatRate", "76.2 ms");
    // 76.2 ms is the rounded text of 0.5, so it reads back slightly lower. The tolerance is
    // narrower than the gap of about 7e-6, so 0.5 itself would fail.
    EXPECT_NEAR (raw ("repeatRate"), 0.49999294f, 3e-6f);

    // The displayed default reads back as the default exactly.
    type ("inputRefDbu", "0 dBFS = 3.5 dBu");
    // Typing 3.5 first moves the value away, so the default has to come from this text. A plain
    // reading would give -0.79, not -0.7918498.
    type ("inputRefDbu", "0 dBFS = -0.79 dBu");
    EXPECT_EQ (raw ("inputRefDbu"), -0.7918498f);
}

TEST_F (ParameterLayout, TextsWithoutAFiniteNumberLeaveTheValueUnchanged)
{
    // The focus text keeps only digits and points, so it never reads a non-finite number.
    const char* floatIds[] = { "eLevel", "dryMix", "intensity", "repeatRate", "inputRefDbu" };
    for (auto* id : floatIds)
    {
        type (id, "0.3");
        // The value is read back rather than assumed, because "0.3" means something different to
        // each parameter: for repeatRate it is 0.3 ms, below the 1 ms limit, and gives 1.0.
        const float before = raw (id);
        // 1e999 is too large for a double, and the longer exponents do not even fit a 32-bit
        // integer. The last text also puts zeros ahead of its exponent's digits.
        for (auto* text : { "nan", "NaN %", "inf", "-inf", "1e999",
                            "1e3333333333", "-1E+3333333333 %", " 2.5e000099999999999999999999 ms" })
        {
            type (id, text);
            EXPECT_EQ (raw (id), before) << id << " '" << text << "'";
            EXPECT_TRUE (std::isfinite (raw (id)));
        }
    }

    // The same rule for a number after the equals sign. 3.5 is not the default, so falling back to
    // the default would show as a failure.
    type ("inputRefDbu", "0 dBFS = 3.5 dBu");
    type ("inputRefDbu", "0 dBFS = nan dBu");
    EXPECT_EQ (raw ("inputRefDbu"), 3.5f);
    type ("inputRefDbu", "0 dBFS = 1e3333333333 dBu");
    EXPECT_EQ (raw ("inputRefDbu"), 3.5f);
}

TEST (TempoSyncTables, DisplayOrderIsAPermutationAndLengthsMatchLabels)
{
    // Twenty distinct integers with 0 as the smallest and 19 as the largest leave no gap, so every
    // index from 0 to 19 is present.
    std::set<int> seen (TempoSync::kHDelayDisplayOrder.begin(), TempoSync::kHDelayDisplayOrder.end());
    EXPECT_EQ (seen.size(), 20u);
    EXPECT_EQ (*seen.begin(), 0);
    EXPECT_EQ (*seen.rbegin(), 19);

    // Each label's length follows from its name: bars of four, dotted × 1.5, triplets × 2/3.
    for (size_t i = 0; i < 20; ++i)
    {
        const std::string label (TempoSync::kLabels[i]);
        float quarters;
        if (label.back() == 'B' || (label.size() > 1 && label[label.size() - 1] == 'B'))
            quarters = 4.0f * std::stof (label);
        else
        {
            // Skips the leading "1/"; stof then stops at the first letter. A label 1/8D gives 8,
            // then 4/8 = 0.5 quarters, and 0.75 once dotted.
            const float denominator = std::stof (label.substr (2));
            quarters = 4.0f / denominator;
            if (label.back() == 'D') quarters *= 1.5f;
            if (label.back() == 'T') quarters *= 2.0f / 3.0f;
        }
        EXPECT_FLOAT_EQ (TempoSync::kQuarterNotes[i], quarters) << label;
    }
}
