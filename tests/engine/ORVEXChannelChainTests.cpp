/*
 * Checks what preparing a channel chain sets up and how its stages behave when run one at a time.
 * Most tests build a fresh chain through preparedChain, feed a single stage with a known signal
 * and compare its output or state with a closed formula. They cover the coefficients at 48 kHz,
 * rejection of unusable sample rates, the expander's gain, DC blocking, the one-sample lag of the
 * dark dry step and exact silence.
 */
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "ORVEXChannelChain.h"

// Preparation and the per-sample stages a chain runs on its own.
namespace
{
    template <typename Chain>
    std::unique_ptr<Chain> preparedChain (double fs, bool lightQuality = false)
    {
        auto chain = std::make_unique<Chain>();
        // Has to be set before prepare(), which designs the output pot network for the chosen
        // quality.
        chain->lightQuality = lightQuality;
        chain->prepare (fs);
        return chain;
    }
}

TEST (ORVEXChannelChain, PreparationAt48kHz)
{
    auto chain = preparedChain<ORVEXDelayChain> (48000.0);

    EXPECT_EQ (chain->compressor.envelopeCoeff, 0.009425000287592411f);
    EXPECT_EQ (chain->expander.envelopeCoeff, 0.009425000287592411f);
    EXPECT_DOUBLE_EQ (chain->line.glideCoeff, 0.0006942033892191057);
    EXPECT_EQ (chain->line.maxTicksPerSample, 4);
    EXPECT_EQ (chain->line.ring.size(), 16384u);
    EXPECT_EQ (chain->line.networks.activeIndex, 1);
    EXPECT_EQ (chain->line.toneIndex, 1);
    EXPECT_EQ (chain->line.plan.timeScale, 1.0);
    EXPECT_EQ (chain->outputPot.seriesOhms, OutputPotNetwork::kHQSeriesOhms);
    // The form 2·C·fs with C = 1 µF, 0.096 S at 48 kHz; with 100 kΩ this is the 0.1 s time
    // constant used further down.
    EXPECT_DOUBLE_EQ (chain->outputCoupling.companion.capConductance, 2e-6 * 48000.0);
    EXPECT_DOUBLE_EQ (chain->expander.inputCoupling.companion.currentGain, 1.0 / (2e-5 * 48000.0 * 6814.086653511131 + 1.0));

    // A chain prepared for Normal quality designs its pot network with 500 Ω.
    auto light = preparedChain<ORVEXDarkDryChain> (48000.0, true);
    EXPECT_EQ (light->outputPot.seriesOhms, OutputPotNetwork::kNormalSeriesOhms);
    EXPECT_EQ (light->outputPot.model.D, OutputPotNetwork::design (48000.0, 0.5, 0.5, 500.0).D);
}

TEST (ORVEXChannelChain, AnUnusableRateLeavesTheLineAsItWas)
{
    auto chain = preparedChain<ORVEXDelayChain> (44100.0);
    // NaN needs its own case because it fails every ordered comparison, so a test for rates at or
    // below zero would let it through.
    for (double bad : { 0.0, -48000.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        // A marker in the ring: a reset during the rejected prepare would wipe it.
        chain->line.ring[5] = 0.25f;
        chain->prepare (bad);
        EXPECT_EQ (chain->line.sampleRate, 44100.0);
        EXPECT_EQ (chain->line.ring[5], 0.25f);   // not reset either
    }
}

TEST (ORVEXChannelChain, ExpanderGainFollowsTheDetectedLevel)
{
    for (bool hq : { false, true })
    {
        auto chain = preparedChain<ORVEXDelayChain> (48000.0);
        // Settle the detector on a constant level (Normal) — HQ's coupling blocks DC, so use a square wave.
        const double a = 0.3;
        float y = 0.0f;
        for (int i = 0; i < 48000; ++i)
        {
            // The sign flips every 24 samples, a 1 kHz square wave at 48 kHz. Its magnitude stays
            // at 0.3, so the expected gain is the same as for the constant level.
            const double x = hq ? (i / 24 % 2 == 0 ? a : -a) : a;
            y = hq ? chain->expander.process<bbdq::HQ> (x) : chain->expander.process<bbdq::Normal> (x);
        }
        const float gain = std::abs (y) / static_cast<float> (a);
        // (0.3 + 0.0005)/0.6977 = 0.4307. The tolerance is wider for HQ, whose input passes
        // through the coupling first.
        EXPECT_NEAR (gain, (0.3 + 0.0005) / 0.6977, hq ? 0.02 : 1e-4) << hq;
    }

    // With no input the expander's gain rests at 0.0005 / 0.6977.
    auto quiet = preparedChain<ORVEXDelayChain> (48000.0);
    // A tiny input instead of zero, since the gain is read as output over input; one sample hardly
    // moves the detector from rest.
    EXPECT_NEAR (quiet->expander.process<bbdq::Normal> (1e-6) / 1e-6, 0.000717, 1e-6);
}

TEST (ORVEXChannelChain, CouplingBlocksDc)
{
    auto chain = preparedChain<ORVEXDelayChain> (48000.0);
    auto& c = chain->outputCoupling;
    const double first = c.process (1.0);
    // The capacitor starts uncharged, so the first output is the full step's current through the
    // 100 kΩ load.
    EXPECT_DOUBLE_EQ (first, 1.0 * c.companion.capConductance * c.companion.currentGain * 100000.0);
    double out = first;
    for (int i = 0; i < 5 * 48000; ++i)   // fifty time constants of 0.1 s
        out = c.process (1.0);
    EXPECT_LT (std::abs (out), 1e-6);
    // Once the output has decayed, the capacitor holds the whole input voltage.
    EXPECT_NEAR (c.capVoltage, 1.0, 1e-6);
}

TEST (ORVEXChannelChain, DarkDryStepReturnsThePreviousResult)
{
    for (bool hq : { false, true })
    {
        auto chain = preparedChain<ORVEXDarkDryChain> (48000.0);
        chain->line.targetDelaySeconds = 0.05;
        chain->reset();

        float previous = 0.0f;
        for (int i = 0; i < 200; ++i)
        {
            const float x = 0.2f * std::sin (0.1f * static_cast<float> (i));
            const float result = hq ? chain->darkDryStep<bbdq::HQ> (x) : chain->darkDryStep<bbdq::Normal> (x);
            if (i == 0)
                EXPECT_EQ (result, 0.0f);
            else
                EXPECT_EQ (result, previous);
            // The step leaves its new result in pendingWetTap and hands it out on the next call,
            // so the value kept here is what the next iteration must return.
            previous = chain->pendingWetTap;
        }
        // Without this, a chain that stayed silent would pass every comparison above.
        EXPECT_NE (previous, 0.0f);
    }
}

TEST (ORVEXChannelChain, ZeroInputFromClearedStatesIsExactlyZero)
{
    auto chain = preparedChain<ORVEXDelayChain> (48000.0);
    // Repeated so that a state drifting away from zero would show, not just a wrong first output.
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ (chain->inputLight.process (0.0), 0.0);
        EXPECT_EQ (chain->outputCoupling.process (0.0), 0.0);
        EXPECT_EQ (chain->deEmphasis.processLight (0.0f), 0.0f);
        EXPECT_EQ (chain->deEmphasis.process (0.0), 0.0);
        const auto taps = chain->outputPot.step (0.0);
        EXPECT_EQ (taps.wet, 0.0f);
        EXPECT_EQ (taps.feedback, 0.0f);
    }
}
