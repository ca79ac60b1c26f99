#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../HostLocale.h"
#include "NumberText.h"

namespace
{
    float floatOfBits (std::uint32_t bits)
    {
        float f = 0.0f;
        std::memcpy (&f, &bits, sizeof (f));
        return f;
    }

    std::uint32_t bitsOf (float f)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &f, sizeof (f));
        return bits;
    }

    /** Finite floats where the written form changes or rounding is closest to a tie: every
        power of two (2^-24 written with 16 digits is an exact tie), the edges of the forms'
        ranges and their neighbours, whole numbers, the parameters' own values, and a
        million random bit patterns. */
    std::vector<float> sampleFloats()
    {
        std::vector<float> values;

        for (int e = -149; e <= 127; ++e)
            values.push_back (std::ldexp (1.0f, e));

        for (float edge : { 1.0e-5f, 1.0e6f, 0.1f, 0.01f, 1.0e-3f, 1.0e-4f, 10.0f, 100.0f, 1000.0f, 1.0e4f, 1.0e5f,
                            1.0f, 0.0f, 2147483648.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(), 0.408f, 0.6f, -0.7918498f, -10.79f, 9.20815f, 13.0f, 19.0f })
        {
            values.push_back (edge);
            values.push_back (std::nextafter (edge, 0.0f));
            values.push_back (std::nextafter (edge, std::numeric_limits<float>::infinity()));
        }

        std::mt19937 random (20261218);

        for (int i = 0; i < 1000000; ++i)
        {
            const auto f = floatOfBits (static_cast<std::uint32_t> (random()));

            if (std::isfinite (f))
                values.push_back (f);
        }

        const auto count = values.size();

        for (size_t i = 0; i < count; ++i)
            values.push_back (-values[i]);

        return values;
    }
}

//==============================================================================
TEST (NumberText, StoredValuesAreWrittenAsTheFrameworkWritesADoubleInTheCLocale)
{
    struct Row { float value; const char* text; };
    const Row rows[] = {
        { 0.0f, "0.0" },  { 1.0f, "1.0" },  { 5.0f, "5.0" },  { 13.0f, "13.0" },  { -1.0f, "-1.0" },
        { 0.5f, "0.5" },  { 0.40800002217292786f, "0.4080000221729279" },  { 0.408f, "0.4079999923706055" },  { -0.7918498f, "-0.7918497920036316" },
        { 1.0e-16f, "1.000000016862384e-16" },  { 1.0e6f, "1.0e6" },  { 1.5e7f, "1.5e7" },
        { std::ldexp (1.0f, -24), "5.960464477539062e-8" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (NumberText::storedValue (row.value), juce::String (row.text)) << row.value;

    // Files written by earlier releases hold the framework's own form: every value is
    // written the same way now. The C++ global locale is the classic one here.
    for (const auto f : sampleFloats())
        ASSERT_EQ (NumberText::storedValue (f), juce::var ((double) f).toString()) << std::hexfloat << f;
}

TEST (NumberText, EveryStoredValueReadsBackAsTheSameFloat)
{
    // As every reader takes a value: the nearest double, then the nearest float.
    for (const auto f : sampleFloats())
    {
        const auto text = NumberText::storedValue (f);
        const auto read = static_cast<float> (std::strtod (text.toRawUTF8(), nullptr));
        ASSERT_EQ (bitsOf (read), bitsOf (f)) << text;
    }
}

TEST (NumberText, FixedTextsAreWrittenAsTheFrameworkWritesThemInTheCLocale)
{
    EXPECT_EQ (NumberText::fixed (1600.0, 1), "1600.0");
    EXPECT_EQ (NumberText::fixed (-10.79000015258789, 2), "-10.79");
    EXPECT_EQ (NumberText::fixed (0.25, 1), "0.2");   // halves to even, as the C library rounds
    EXPECT_EQ (NumberText::fixed (-0.0, 1), "-0.0");
    EXPECT_EQ (NumberText::fixed (1.0e20, 1), "100000000000000000000.0");

    std::mt19937 random (18122026);
    std::uniform_real_distribution<double> spread (-2000.0, 2000.0);

    for (int i = 0; i < 200000; ++i)
    {
        // Floats, as the value texts are, with many exact halves among them.
        const auto x = static_cast<double> (static_cast<float> (i < 4000 ? (i - 2000) / 8.0 : spread (random)));

        for (int decimals : { 1, 2 })
            ASSERT_EQ (NumberText::fixed (x, decimals), juce::String (x, decimals)) << x;
    }
}

TEST (NumberText, NumbersAreWrittenWithAPointWhateverLocaleTheHostSets)
{
    orvextest::ScopedCommaLocale comma;

    if (! comma.isSet())
        GTEST_SKIP() << orvextest::ScopedCommaLocale::kWhyNot;

    // The framework's own conversion follows the locale; what the plug-in writes does not.
    EXPECT_EQ (juce::String (1600.0, 1), "1.600,0") << "the locale is not one that writes a decimal comma";

    EXPECT_EQ (NumberText::fixed (1600.0, 1), "1600.0");
    EXPECT_EQ (NumberText::fixed (-10.79000015258789, 2), "-10.79");
    EXPECT_EQ (NumberText::storedValue (0.75f), "0.75");
    EXPECT_EQ (NumberText::storedValue (1234.5f), "1234.5");
    EXPECT_EQ (NumberText::storedValue (1.0e-16f), "1.000000016862384e-16");
}
