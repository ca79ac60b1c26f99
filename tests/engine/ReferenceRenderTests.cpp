#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReferenceScenarios.h"

// Each scenario re-rendered through the engine must match its stored reference render sample
// by sample, bit for bit. The references are written only by tools/reference_renders, never
// by this test.

namespace
{
    /** The stored render, or nothing when the file cannot be read whole. */
    bool loadRender (const std::string& path, std::vector<float>& samples)
    {
        std::FILE* file = std::fopen (path.c_str(), "rb");
        if (file == nullptr)
            return false;

        std::vector<float> data;
        float block[4096];
        size_t got;
        while ((got = std::fread (block, sizeof (float), 4096, file)) > 0)
            data.insert (data.end(), block, block + got);

        const bool ok = std::ferror (file) == 0;
        std::fclose (file);
        samples = std::move (data);
        return ok;
    }

    class ReferenceRender : public ::testing::TestWithParam<reference::Scenario> {};
}

namespace reference
{
    /** Names the scenario in test output instead of dumping its bytes. */
    void PrintTo (const Scenario& scenario, std::ostream* os) { *os << scenario.name; }
}

TEST_P (ReferenceRender, MatchesStoredRender)
{
    const auto& scenario = GetParam();
    const std::string path = std::string (ORVEX_REFERENCE_RENDERS_DIR) + "/" + scenario.name + ".f32";

    std::vector<float> expected;
    ASSERT_TRUE (loadRender (path, expected))
        << "missing reference render " << path
        << ": write it with the orvex_reference_renders tool and commit it";

    const auto actual = reference::render (scenario);
    ASSERT_EQ (actual.size(), expected.size()) << "sample count differs from " << path;

    constexpr double tolerance = 1.0e-6;
    const size_t channels = static_cast<size_t> (scenario.channels());
    double worst = 0.0;
    size_t worstIndex = 0;
    size_t failures = 0;
    size_t changedBits = 0;
    for (size_t i = 0; i < actual.size(); ++i)
    {
        if (std::memcmp (&actual[i], &expected[i], sizeof (float)) != 0)
            ++changedBits;

        double difference = std::abs (static_cast<double> (actual[i]) - static_cast<double> (expected[i]));
        if (! (difference <= tolerance))
        {
            ++failures;
            if (std::isnan (difference))
                difference = std::numeric_limits<double>::infinity();
        }
        if (difference > worst)
        {
            worst = difference;
            worstIndex = i;
        }
    }

    EXPECT_EQ (failures, 0u)
        << failures << " samples differ by more than " << tolerance << "; worst at sample " << worstIndex
        << " (frame " << worstIndex / channels << ", channel " << worstIndex % channels
        << ", " << static_cast<double> (worstIndex / channels) / scenario.sampleRate << " s): expected "
        << expected[worstIndex] << ", got " << actual[worstIndex] << ", difference " << worst;

    // Every build renders the same bits (the engine rounds alike under every compiler), so a
    // change that means to keep the sound must keep every bit, not only come close.
    EXPECT_EQ (changedBits, 0u) << changedBits << " samples differ from " << path << " in their bits";
}

INSTANTIATE_TEST_SUITE_P (Scenarios, ReferenceRender, ::testing::ValuesIn (reference::scenarios()),
                          [] (const ::testing::TestParamInfo<reference::Scenario>& info) { return info.param.name; });
