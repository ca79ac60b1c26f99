/*
 * Checks that an engine whose four delay chains take one shared set of sample-rate designs sounds
 * exactly like one whose chains each design for themselves. Engines are prepared either way with
 * the same noise seeds, ramp steps and final reset, then fed repeatable noise so that their
 * outputs can be compared sample for sample. Table addresses show whether the chains really hold
 * the same storage, and the last test offers chains a set of designs made for a different rate. An
 * engine must be prepared at a rate before it renders at that rate.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "TavrinEngine.h"

// The designs of a sample rate, made once per engine and copied into its four chains.
namespace
{
    using Engine = TavrinEngineT<ORVEXShippedPolicy>;

    /** Prepares the four chains each on its own, or from the engine's shared designs. */
    void prepare (Engine& e, double fs, bool shared)
    {
        if (shared)
        {
            e.prepareChains (fs);
        }
        else
        {
            e.delayL.prepare (fs);
            e.delayR.prepare (fs);
            e.darkDryL.prepare (fs);
            e.darkDryR.prepare (fs);
        }

        // Both ways of preparing end with the same seeds, so the noise in the lines cannot make
        // two engines differ. Left and right get different seeds.
        e.delayL.line.noiseSeed = e.delayL.line.noiseState = 0x409AC756u;
        e.delayR.line.noiseSeed = e.delayR.line.noiseState = 0xE2C34D9Du;
        // Step per sample for a full-scale ramp in 10 ms: at 48000 Hz that is 480 samples, so
        // 1/480.
        e.rampStep = e.darkDryStep = e.msFocusStep = 1.0f / static_cast<float> (fs * 0.01);
        // The reset comes last, so rendering starts from cleared feedback and snapped ramps even
        // on an engine that has already played.
        e.reset();
    }

    struct Settings { bool hq; int tone; bool darkDry; };

    /** A quarter of a second of stereo noise with the delay swept, so BRIGHT steps through its networks. */
    std::vector<float> render (Engine& e, double fs, const Settings& s)
    {
        std::vector<float> out;
        std::vector<float> l (256), r (256);
        uint32_t seed = 1u;
        // The tone is chosen once before the first block; later blocks change just the repeat
        // rate.
        e.setBbdRoutIndex (s.tone);

        // Only whole blocks are rendered: at 48000 Hz, 12000 / 256 gives 46 blocks, or 11776
        // samples a side.
        for (int b = 0; b < static_cast<int> (fs * 0.25) / 256; ++b)
        {
            // The third argument is the repeat rate, here swinging between 0.15 and 0.55. The
            // delay time follows from it, so it moves at every block.
            e.setParameters (0.7f, 0.8f, 0.35f + 0.2f * static_cast<float> (std::sin (0.3 * b)), 0.5f, s.darkDry, 0.0f, false, s.hq);

            for (size_t i = 0; i < l.size(); ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits fit a float exactly and give values from -0.5 up to, but not
                // including, 0.5.
                l[i] = static_cast<float> (seed >> 8) / 16777216.0f - 0.5f;
                r[i] = 0.5f * l[i];
            }

            // Processing works in place: l and r now hold the output and are refilled with noise
            // on the next pass.
            e.processStereo (l.data(), r.data(), static_cast<int> (l.size()));
            out.insert (out.end(), l.begin(), l.end());
            out.insert (out.end(), r.begin(), r.end());
        }

        return out;
    }
}

TEST (SampleRateDesigns, SharedDesignsSoundExactlyLikeEachChainsOwn)
{
    // An earlierRate of 0 means a fresh engine; any other value is a rate the engine was prepared
    // and played at first.
    struct Case { double earlierRate, fs; Settings settings; };
    const Case cases[] = {
        { 0.0, 48000.0, { true, 3, true } },
        { 0.0, 44100.0, { false, 1, true } },
        { 96000.0, 48000.0, { true, 3, false } },    // designs made for another rate before
        { 48000.0, 48000.0, { true, 2, true } },     // prepared again at the same rate
    };

    for (const auto& c : cases)
    {
        auto own = std::make_unique<Engine>();
        auto shared = std::make_unique<Engine>();

        // Playing at the earlier rate leaves used state and old designs behind, which the second
        // preparation must fully replace.
        if (c.earlierRate > 0.0)
        {
            prepare (*own, c.earlierRate, false);
            prepare (*shared, c.earlierRate, true);
            render (*own, c.earlierRate, c.settings);
            render (*shared, c.earlierRate, c.settings);
        }

        prepare (*own, c.fs, false);
        prepare (*shared, c.fs, true);
        const auto expected = render (*own, c.fs, c.settings);
        const auto actual = render (*shared, c.fs, c.settings);

        // The sizes must match before the loop below indexes both vectors.
        ASSERT_EQ (actual.size(), expected.size());
        // Counting gives one failure message instead of thousands. A NaN differs even from itself,
        // so NaN output fails as well.
        size_t differing = 0;

        for (size_t i = 0; i < expected.size(); ++i)
            differing += actual[i] != expected[i] ? 1u : 0u;

        EXPECT_EQ (differing, 0u) << c.fs << " Hz after " << c.earlierRate << " Hz";
    }
}

TEST (SampleRateDesigns, TheFourChainsHoldEachTableOnce)
{
    auto e = std::make_unique<Engine>();
    e->prepareChains (48000.0);

    // A reference, not a copy: after a later prepareChains it shows the new designs.
    const auto& designed = e->designs.line;
    // Equal begin addresses mean the same storage, which equal table contents alone would not
    // prove.
    const auto sharesTables = [&designed] (const auto& chain)
    {
        bool shared = chain.line.inputFilter.pairTable.fineExp.begin() == designed.inputFilter.pairTable.fineExp.begin()
                      && chain.line.inputInjection.realTable.coarseExp.begin() == designed.inputInjection.realTable.coarseExp.begin();

        for (size_t i = 0; i < designed.networks.filters.size(); ++i)
        {
            const auto& filter = chain.line.networks.filters[i];
            const auto& original = designed.networks.filters[i];
            shared = shared && filter.realTable.fineExpm1.begin() == original.realTable.fineExpm1.begin()
                     && filter.pairTables[1].coarseExpm1.begin() == original.pairTables[1].coarseExpm1.begin();
        }

        return shared;
    };

    EXPECT_TRUE (sharesTables (e->delayL));
    EXPECT_TRUE (sharesTables (e->delayR));
    EXPECT_TRUE (sharesTables (e->darkDryL));
    EXPECT_TRUE (sharesTables (e->darkDryR));

    // The same rate again keeps the designs; another rate makes new ones.
    const auto* entries = designed.networks.filters[5].pairTables[0].fineExp.begin();
    e->prepareChains (48000.0);
    EXPECT_EQ (designed.networks.filters[5].pairTables[0].fineExp.begin(), entries);
    e->prepareChains (44100.0);
    EXPECT_NE (designed.networks.filters[5].pairTables[0].fineExp.begin(), entries);
    EXPECT_EQ (e->designs.sampleRate, 44100.0);
    EXPECT_TRUE (sharesTables (e->darkDryR));
}

TEST (SampleRateDesigns, DesignsOfAnotherRateAreNotTaken)
{
    SampleRateDesigns designs;
    ASSERT_TRUE (designs.prepare (44100.0));

    // Neither rate matches the 44100 Hz designs, and 0 is not usable at all. In both cases the
    // chain must end up with the values it reaches when prepared without designs.
    for (const double fs : { 48000.0, 0.0 })
    {
        auto fromDesigns = std::make_unique<ORVEXDelayChain>();
        auto own = std::make_unique<ORVEXDelayChain>();
        fromDesigns->prepare (fs, designs);
        own->prepare (fs);

        EXPECT_EQ (fromDesigns->inputFollower.section.sampleRate, own->inputFollower.section.sampleRate) << fs;
        EXPECT_EQ (fromDesigns->inputFollower.section.b0, own->inputFollower.section.b0) << fs;
        EXPECT_EQ (fromDesigns->deEmphasis.section.a, own->deEmphasis.section.a) << fs;
        EXPECT_EQ (fromDesigns->deEmphasis.b1, own->deEmphasis.b1) << fs;
        EXPECT_EQ (fromDesigns->line.networks.filters[3].realTable.step, own->line.networks.filters[3].realTable.step) << fs;
        EXPECT_EQ (fromDesigns->line.sampleRate, own->line.sampleRate) << fs;
    }

    // A refused rate returns false and leaves the earlier designs in place, so the stored rate
    // stays at 44100.
    EXPECT_FALSE (designs.prepare (0.0));
    EXPECT_FALSE (designs.prepare (std::nan ("")));
    EXPECT_EQ (designs.sampleRate, 44100.0) << "an unusable rate keeps the designs";
}
