/*
 * Tests the stereo delay engine from its parameters to its sound: clamping, ramps, dry and wet
 * mixing, ping-pong, mid/side focus, cross-feed, and the switch between HQ and Normal quality.
 * Most tests take an engine prepared at 48 kHz, hand over parameters, play a short burst or signal
 * in place and then read either the output or the engine's fields. Order matters throughout.
 * setParameters derives the delay from the repeat rate, so setDelayTime must follow it to force a
 * chosen delay, and a reset after that starts the lines there. The first hand-over after a reset
 * lands its gains at once, while later ones ramp.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestHelpers.h"
#include "TavrinEngine.h"

namespace
{
    using Engine = TavrinEngineT<ORVEXShippedPolicy>;

    /** An engine prepared at a sample rate with ramps of full scale in 10 ms. */
    std::unique_ptr<Engine> makePreparedEngine (double fs = 48000.0)
    {
        auto engine = std::make_unique<Engine>();
        engine->delayL.prepare (fs);
        engine->delayR.prepare (fs);
        engine->darkDryL.prepare (fs);
        engine->darkDryR.prepare (fs);
        // At 48000 Hz this is 1/480 per sample.
        engine->rampStep = engine->darkDryStep = engine->msFocusStep = 1.0f / static_cast<float> (fs * 0.01);
        // The starting point the tests rely on: LEVEL 0.5, no repeats, fully dry, HQ. The reset
        // after it snaps the ramps and makes the next hand-over land at once.
        engine->setParameters (0.5f, 0.0f, 0.5f, 1.0f, false, 0.0f, false, true);
        engine->reset();
        return engine;
    }

    /** Writes a 20 ms, 1 kHz sine burst of the given amplitude at 48 kHz from start. */
    void addBurst (std::vector<float>& x, size_t start, float amplitude)
    {
        // 960 samples at 48 kHz hold 20 whole cycles. The burst is added to what is there and is
        // cut off at the end of the buffer.
        for (size_t i = 0; i < 960 && start + i < x.size(); ++i)
            x[start + i] += amplitude * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 1000.0 * static_cast<double> (i) / 48000.0));
    }

    /** RMS level in dBFS over a burst's length from start. */
    double burstLevelDb (const std::vector<float>& x, int start)
    {
        // There is no bounds check here, so the caller must have 960 samples from start on. An
        // amplitude of 0.1 reads about -23 dB.
        double sum = 0.0;
        for (int i = start; i < start + 960; ++i)
            sum += static_cast<double> (x[static_cast<size_t> (i)]) * x[static_cast<size_t> (i)];
        // The tiny term keeps the logarithm finite: pure silence reads -300 dB.
        return 10.0 * std::log10 (sum / 960.0 + 1e-30);
    }

    // The chains may differ in type, so callers pass generic lambdas; the same callable runs on
    // the four in turn.
    template <typename Function>
    void forEachChain (Engine& e, Function&& f)
    {
        f (e.delayL); f (e.delayR); f (e.darkDryL); f (e.darkDryR);
    }
}

TEST (TavrinEngine, ToneSelectionClampsAndIgnoresRepeats)
{
    auto e = makePreparedEngine();

    // A marker value that any recalculation of the loop gain would overwrite.
    e->loopNormTarget = 123.0f;
    e->setBbdRoutIndex (1);   // unchanged: not even the loop gain is touched
    EXPECT_EQ (e->loopNormTarget, 123.0f);

    struct Case { int index; int selected; };
    // Indices outside 0 to 3 go to the nearest end: 7 selects 3 and -1 selects 0.
    for (auto c : { Case { 7, 3 }, Case { -1, 0 }, Case { 2, 2 } })
    {
        e->setBbdRoutIndex (c.index);
        EXPECT_EQ (e->routIndex, c.selected);
        forEachChain (*e, [&] (auto& chain) { EXPECT_EQ (chain.line.toneIndex, c.selected); });
        // The loop gain depends on quality, tone and delay, so a new tone must bring a new target.
        EXPECT_EQ (e->loopNormTarget, loopnorm::gainAt (true, c.selected, e->delayTime));
    }
}

TEST (TavrinEngine, DelayTimeIsLimitedAndReachesEveryLine)
{
    auto e = makePreparedEngine();

    struct Case { float requested; float applied; };
    // The delay is held between 1 ms and 1.6 s.
    for (auto c : { Case { 0.0005f, 0.001f }, Case { 2.0f, 1.6f }, Case { 0.25f, 0.25f } })
    {
        e->setDelayTime (c.requested);
        EXPECT_EQ (e->delayTime, c.applied);
        // The line keeps the target as a double, so the expected value is the float 1.6f widened,
        // not the double 1.6.
        forEachChain (*e, [&] (auto& chain) { EXPECT_EQ (chain.line.targetDelaySeconds, static_cast<double> (c.applied)); });
        EXPECT_EQ (e->loopNormTarget, loopnorm::gainAt (true, 1, c.applied));
    }
}

TEST (TavrinEngine, ParametersAreClampedAndSetPotsAndCompressor)
{
    auto e = makePreparedEngine();

    // All but the intensity and the switches are out of range. The repeat rate of -1 becomes 0,
    // which gives the longest delay, 1.6 s.
    e->setParameters (2.0f, 0.5f, -1.0f, 3.0f, true, -5.0f, true, true);
    EXPECT_EQ (e->eLevel, 1.0f);
    EXPECT_EQ (e->repeatRate, 0.0f);
    EXPECT_EQ (e->dryMixTarget, 1.0f);
    EXPECT_EQ (e->msFocusTarget, -1.0f);
    EXPECT_EQ (e->darkDryMixTarget, 1.0f);
    EXPECT_EQ (e->delayTime, 1.6f);
    EXPECT_EQ (e->repeatGainTarget, repeatGainForIntensity (0.5f));

    forEachChain (*e, [] (auto& chain)
    {
        // LEVEL 2 was clamped to 1, which puts the pot at 0.5 and 1.0; LEVEL 0.5 puts it at 0.0
        // and 0.5, as the quality test below expects.
        EXPECT_EQ (chain.outputPot.potA, 0.5);
        EXPECT_EQ (chain.outputPot.potB, 1.0);
        // The pot network was redesigned for the new LEVEL position.
        const auto expected = OutputPotNetwork::design (48000.0, 0.5, 1.0, OutputPotNetwork::kHQSeriesOhms);
        EXPECT_EQ (chain.outputPot.model.D, expected.D);
        EXPECT_EQ (chain.outputPot.model.A, expected.A);
        // The compressor pot follows the intensity, but not steadily upwards: the middle gives
        // 34500 ohms, and both ends give 22000.
        EXPECT_DOUBLE_EQ (chain.compressor.network.potOhms, 34500.0);
    });

    for (float intensity : { 0.0f, 1.0f })
    {
        e->setParameters (0.5f, intensity, 0.5f, 1.0f, false, 0.0f, false, true);
        forEachChain (*e, [] (auto& chain) { EXPECT_DOUBLE_EQ (chain.compressor.network.potOhms, 22000.0); });
    }
}

TEST (TavrinEngine, QualitySwitchSetsEveryChainAndSeriesResistance)
{
    auto e = makePreparedEngine();

    // Only the last argument differs from the starting point, so what changes comes from the
    // quality switch.
    e->setParameters (0.5f, 0.0f, 0.5f, 1.0f, false, 0.0f, false, false);
    forEachChain (*e, [] (auto& chain)
    {
        EXPECT_TRUE (chain.lightQuality);
        EXPECT_EQ (chain.outputPot.seriesOhms, 500.0);
        // Changing the series resistance alone is not enough; the network model must be designed
        // again with it.
        EXPECT_EQ (chain.outputPot.model.D, OutputPotNetwork::design (48000.0, 0.0, 0.5, 500.0).D);
    });
    // The loop gain has separate values for Normal and HQ, chosen by the first argument.
    EXPECT_EQ (e->loopNormTarget, loopnorm::gainAt (false, 1, e->delayTime));

    e->setParameters (0.5f, 0.0f, 0.5f, 1.0f, false, 0.0f, false, true);
    forEachChain (*e, [] (auto& chain)
    {
        EXPECT_FALSE (chain.lightQuality);
        EXPECT_EQ (chain.outputPot.seriesOhms, 322.1628789417516);
    });
}

TEST (TavrinEngine, ResetSnapsRampsAndTheNextHandOverLandsAtOnce)
{
    auto e = makePreparedEngine();

    // Right after reset, a hand-over moves the five gains at once...
    e->setParameters (0.2f, 0.9f, 0.5f, 0.3f, true, 0.7f, false, true);
    EXPECT_EQ (e->eLevelCurrent, 0.2f);
    EXPECT_EQ (e->dryMixCurrent, 0.3f);
    EXPECT_EQ (e->repeatGainCurrent, repeatGainForIntensity (0.9f));
    // ...but the dark-dry mix and the focus still ramp: only reset snaps them.
    EXPECT_EQ (e->darkDryMixCurrent, 0.0f);
    EXPECT_EQ (e->msFocusCurrent, 0.0f);

    // The next hand-over ramps.
    e->setParameters (0.8f, 0.9f, 0.5f, 0.3f, true, 0.7f, false, true);
    // No sample has been processed since the hand-over, so the current level still stands at the
    // old 0.2 while its target is 0.8.
    EXPECT_EQ (e->eLevelCurrent, 0.2f);

    e->reset();
    // Reset brings the current values to their targets without playing a sample and arms both snap
    // flags again.
    EXPECT_EQ (e->eLevelCurrent, 0.8f);
    EXPECT_EQ (e->darkDryMixCurrent, 1.0f);
    EXPECT_EQ (e->msFocusCurrent, 0.7f);
    EXPECT_EQ (e->feedbackL, 0.0f);
    EXPECT_TRUE (e->snapGainsAtBlockStart);
    EXPECT_TRUE (e->snapOnNextParameters);
}

TEST (TavrinEngine, GainsRampAFullScaleInTenMilliseconds)
{
    auto e = makePreparedEngine (48000.0);
    // The engine was just reset, so this first hand-over lands at once and the second has a full 0
    // to 1 to travel.
    e->setParameters (0.0f, 0.0f, 0.5f, 0.0f, false, 0.0f, false, true);   // snaps to 0
    e->setParameters (1.0f, 0.0f, 0.5f, 1.0f, false, 0.0f, false, true);   // ramps to 1

    std::vector<float> l (480, 0.0f), r (480, 0.0f);
    // After 479 steps of 1/480 the level is near 0.9979. The tolerance covers rounding in the
    // running sum.
    e->processStereo (l.data(), r.data(), 479);
    EXPECT_LT (e->eLevelCurrent, 1.0f);
    EXPECT_NEAR (e->eLevelCurrent, 479.0f / 480.0f, 1e-4f);
    e->processStereo (l.data(), r.data(), 1);
    // The comparison is exact: the ramp must end on its target, not on a sum that is merely close.
    EXPECT_EQ (e->eLevelCurrent, 1.0f);
    EXPECT_EQ (e->dryMixCurrent, 1.0f);
}

TEST (TavrinEngine, DryOnlyPassesInputUnchangedAtAnyInputGain)
{
    for (float inputGain : { 1.0f, 0.3f, 3.0f })
    {
        auto e = makePreparedEngine();
        // Set before the hand-over. With LEVEL at 0 and the dry mix at 1, the output must equal
        // the input exactly, so the input gain may not reach the dry path.
        e->inputGainTarget = inputGain;
        e->setParameters (0.0f, 0.7f, 0.9f, 1.0f, false, 0.3f, false, true);

        std::vector<float> l (512), r (512);
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = std::sin (0.05f * static_cast<float> (i));
            r[i] = 0.5f * std::cos (0.03f * static_cast<float> (i));
        }
        // Processing overwrites its buffers, so the input is kept for comparison.
        auto inL = l, inR = r;
        e->processStereo (l.data(), r.data(), static_cast<int> (l.size()));
        EXPECT_EQ (l, inL);
        EXPECT_EQ (r, inR);

        // Mono runs on the same engine without a reset, so sound left in the lines must stay
        // inaudible too.
        auto mono = inL;
        e->processMono (mono.data(), static_cast<int> (mono.size()));
        EXPECT_EQ (mono, inL);
    }
}

TEST (TavrinEngine, PingPongAlternatesEchoesBetweenSides)
{
    auto e = makePreparedEngine();
    // The dry mix is 0, so the output holds echoes alone. Repeat rate 0 would mean 1.6 s, which
    // the next line replaces.
    e->setParameters (1.0f, 0.5f, 0.0f, 0.0f, false, 0.0f, true, true);
    e->setDelayTime (0.05f);   // 2400 samples
    e->reset();                // start the lines at that delay

    // Four delay lengths leave room for three echoes. Each lasts about 960 samples and they start
    // 2400 apart, so the measuring windows do not overlap.
    const int n = 4 * 2400;
    std::vector<float> l (n, 0.0f), r (n, 0.0f);
    addBurst (l, 0, 0.1f);
    e->processStereo (l.data(), r.data(), n);

    // Echo 1 leaves on the left, echo 2 on the right, echo 3 on the left again.
    for (int echo = 1; echo <= 3; ++echo)
    {
        const double left = burstLevelDb (l, echo * 2400);
        const double right = burstLevelDb (r, echo * 2400);
        const bool onLeft = echo % 2 == 1;
        // 40 dB is a factor of 100 in amplitude. The next check makes sure the louder side holds a
        // real echo, not just less silence.
        EXPECT_GT (onLeft ? left - right : right - left, 40.0) << "echo " << echo;
        EXPECT_GT (std::max (left, right), -45.0) << "echo " << echo;
    }
}

TEST (TavrinEngine, MidSideFocusExtremes)
{
    struct Case { float focus; bool mono; };
    for (auto c : { Case { -1.0f, true }, Case { 1.0f, false } })
    {
        auto e = makePreparedEngine();
        e->setParameters (1.0f, 0.0f, 0.0f, 0.0f, false, c.focus, false, true);
        // 480 samples. The output is silent until then, which satisfies either comparison below,
        // so the level check after the loop is what proves that an echo came.
        e->setDelayTime (0.01f);
        e->reset();

        std::vector<float> l (2000, 0.0f), r (2000, 0.0f);
        // A signal on one side only has mid and side in equal parts, so either extreme of the
        // focus leaves something to hear.
        addBurst (l, 0, 0.1f);   // an echo on the left only
        e->processStereo (l.data(), r.data(), 2000);

        for (size_t i = 0; i < l.size(); ++i)
        {
            if (c.mono)
                EXPECT_EQ (l[i], r[i]);    // mid only: both sides equal
            else
                EXPECT_EQ (l[i], -r[i]);   // side only: opposite signs
        }
        EXPECT_GT (burstLevelDb (l, 480), -30.0);
    }
}

TEST (TavrinEngine, CrossFeedTakesFifteenPercentFallingToNoneAtFullSideFocus)
{
    // While the first echo leaves the left line the right line is silent, so the two
    // feedback samples stand in the ratio t : (1 - t) of the cross-feed share t.
    struct Case { float focus; float share; };
    // Negative focus keeps the full share; positive focus scales it by 1 - focus, so 0.5 gives
    // 0.15 * 0.5 = 0.075.
    for (auto c : { Case { 0.0f, 0.15f }, Case { -0.5f, 0.15f }, Case { 0.5f, 0.075f }, Case { 1.0f, 0.0f } })
    {
        auto e = makePreparedEngine();
        e->setParameters (1.0f, 0.6f, 0.0f, 0.0f, false, c.focus, false, true);
        e->setDelayTime (0.05f);   // 2400 samples
        e->reset();

        // The first echo runs from 2400 to about 3360. Stopping at 3600 stays clear of 4800, when
        // cross-fed sound would first leave the right line.
        std::vector<float> l (3600, 0.0f), r (3600, 0.0f);
        addBurst (l, 0, 0.1f);

        double own = 0.0, other = 0.0;
        for (size_t i = 0; i < l.size(); ++i)
        {
            // One sample per call, because the feedback fields show just the latest sample.
            e->processStereo (&l[i], &r[i], 1);
            if (i >= 2400)
            {
                own += static_cast<double> (e->feedbackL) * e->feedbackL;
                other += static_cast<double> (e->feedbackR) * e->feedbackR;
            }
        }

        ASSERT_GT (own, 0.0);
        // The sums are energies, so the root gives the amplitude ratio. A share of 0.15 gives 0.15
        // / 0.85, about 0.176.
        EXPECT_NEAR (std::sqrt (other / own), c.share / (1.0 - c.share), 0.002) << "focus " << c.focus;
    }
}

TEST (TavrinEngine, MonoIgnoresPingPongAndFocus)
{
    for (bool hq : { false, true })
    {
        std::vector<float> outputs[2];
        for (int variant = 0; variant < 2; ++variant)
        {
            auto e = makePreparedEngine();
            const bool pingPong = variant == 1;
            // The two variants differ only in ping-pong and focus; everything else, the quality
            // included, is the same for both.
            e->setParameters (0.8f, 0.7f, 0.0f, 0.5f, false, pingPong ? 0.9f : 0.0f, pingPong, hq);
            e->setDelayTime (0.02f);
            e->reset();

            auto& x = outputs[variant];
            x.assign (4000, 0.0f);
            addBurst (x, 0, 0.2f);
            e->processMono (x.data(), static_cast<int> (x.size()));
        }
        EXPECT_EQ (outputs[0], outputs[1]) << "hq " << hq;
        // Two silent outputs would also be equal, so the first echo, 960 samples in, must be
        // audible.
        EXPECT_GT (burstLevelDb (outputs[0], 960), -40.0);
    }
}

TEST (TavrinEngine, QualitySwitchClearsOnlyTheStagesBeingEntered)
{
    auto e = makePreparedEngine();
    e->setParameters (1.0f, 0.5f, 0.0f, 0.5f, false, 0.0f, false, true);
    e->setDelayTime (0.02f);
    e->reset();

    std::vector<float> l (2000, 0.0f), r (2000, 0.0f);
    addBurst (l, 0, 0.3f);
    // Both inputs are used, so the chains of either side have state by the time the quality
    // switches.
    addBurst (r, 500, 0.3f);
    e->processStereo (l.data(), r.data(), 2000);

    // To Normal: only the Normal input sections are cleared; the shelf memory goes to its float form.
    const auto ring = e->delayL.line.ring;
    // These values are taken right before the switch, and no sample is processed until they are
    // compared, so any difference comes from the switch itself.
    const auto potState = e->delayL.outputPot.state;
    const double followerOutput = e->delayL.inputFollower.lastOutput;
    const double compressorNode = e->delayL.compressor.network.state[0];
    e->setParameters (1.0f, 0.5f, 0.0f, 0.5f, false, 0.0f, false, false);
    EXPECT_EQ (e->delayL.line.ring, ring);
    EXPECT_EQ (e->delayL.outputPot.state, potState);
    // The HQ stages keep their state when they are left; they are cleared only when entered again.
    EXPECT_EQ (e->delayL.inputFollower.lastOutput, followerOutput);
    EXPECT_EQ (e->delayL.compressor.network.state[0], compressorNode);
    forEachChain (*e, [] (auto& chain)
    {
        const auto& in = chain.inputLight;
        for (double s : { in.x1, in.x2, in.y1, in.y2, in.lx1, in.ly1 })
            EXPECT_EQ (s, 0.0);
        // The double memory is narrowed to float here, so the shelf carries on from where it was
        // instead of restarting at zero.
        EXPECT_EQ (chain.deEmphasis.x1f, static_cast<float> (chain.deEmphasis.x1));
        EXPECT_EQ (chain.deEmphasis.y1f, static_cast<float> (chain.deEmphasis.y1));
    });

    for (auto* x : { &l, &r })
        std::fill (x->begin(), x->end(), 0.0f);
    // Playing in Normal fills the light input section and the envelope, so the checks after the
    // next switch have something to lose.
    addBurst (l, 0, 0.3f);
    e->processStereo (l.data(), r.data(), 2000);

    // Back to HQ: the HQ-only states start from zero, the rest carries on.
    const double lightState = e->delayL.inputLight.y1;
    const float envelope = e->delayL.compressor.envelope;
    // If these were zero, the checks that they survive the switch would prove nothing.
    ASSERT_NE (lightState, 0.0);
    ASSERT_NE (envelope, 0.0f);
    e->setParameters (1.0f, 0.5f, 0.0f, 0.5f, false, 0.0f, false, true);
    EXPECT_EQ (e->delayL.inputLight.y1, lightState);
    EXPECT_EQ (e->delayL.compressor.envelope, envelope);
    forEachChain (*e, [] (auto& chain)
    {
        const auto& f = chain.inputFollower;
        for (double s : { f.lastOutput, f.state[0], f.state[1], f.state[2], f.input, f.predictedVbe, f.injection,
                          f.section.x1, f.section.x2, f.section.y1 })
            EXPECT_EQ (s, 0.0);

        const auto& n = chain.compressor.network;
        for (double s : n.capHistory) EXPECT_EQ (s, 0.0);
        for (double s : n.state) EXPECT_EQ (s, 0.0);
        for (double s : n.state2) EXPECT_EQ (s, 0.0);

        for (const CouplingRC* c : { &chain.line.lineCoupling, &chain.expander.inputCoupling, &chain.outputCoupling })
        {
            EXPECT_EQ (c->capVoltage, 0.0);
            EXPECT_EQ (c->current, 0.0);
        }

        const auto& d = chain.deEmphasis;
        for (double s : { d.section.x1, d.section.x2, d.section.y1 })
            EXPECT_EQ (s, 0.0);
        // The way back: the double memory takes over the float values that Normal left.
        EXPECT_EQ (d.x1, static_cast<double> (d.x1f));
        EXPECT_EQ (d.y1, static_cast<double> (d.y1f));
    });
}

TEST (TavrinEngine, WetAndDarkDryLagTheInputByOneSample)
{
    // Dark-dry fully in and the wet fully up: the first sample after a reset carries
    // neither the dry input (crossfaded away) nor any circuit output yet.
    for (bool hq : { false, true })
    {
        auto e = makePreparedEngine();
        e->setParameters (1.0f, 0.5f, 0.9f, 1.0f, true, 0.0f, false, hq);
        // Needed because a hand-over only ramps the dark-dry mix. Reset brings it to 1, which
        // removes the plain dry signal from the very first sample.
        e->reset();

        std::vector<float> l (8, 0.5f), r (8, -0.5f), mono (8, 0.5f);
        e->processStereo (l.data(), r.data(), 8);
        EXPECT_EQ (l[0], 0.0f);
        EXPECT_EQ (r[0], 0.0f);
        // From the second sample on there is output, so the lag is exactly one sample and not a
        // longer silence.
        EXPECT_NE (l[1], 0.0f);
        EXPECT_NE (r[1], 0.0f);

        // A second reset gives the mono path the same fresh start as the stereo one.
        e->reset();
        e->processMono (mono.data(), 8);
        EXPECT_EQ (mono[0], 0.0f);
        EXPECT_NE (mono[1], 0.0f);
    }
}

TEST (TavrinEngine, StereoOutputDoesNotDependOnTheBlockSize)
{
    // Within a block the HQ delay pair's input stages run a sample ahead (gain ramped as
    // the next sample ramps it) and the dark-dry pair runs beside the delay pair; blocks
    // of one sample do neither. The bits must agree, through the dark-dry mix ramping in
    // and out and an input-gain ramp.
    struct Case { bool hq, darkDry, pingPong; };

    for (const auto c : { Case { true, false, false }, Case { true, true, false },
                          Case { true, false, true }, Case { false, true, true } })
    {
        enginetest::Settings s;
        s.hq = c.hq;
        s.darkDry = c.darkDry;
        s.pingPong = c.pingPong;
        s.dryMix = 0.5f;
        s.intensity = 0.6f;
        s.delay = 0.01f;

        auto blocks = enginetest::makeEngine (48000.0);
        auto single = enginetest::makeEngine (48000.0);
        // Both engines get the same settings in the same order, so the block size is the only
        // difference between them.
        for (auto* e : { blocks.get(), single.get() })
        {
            enginetest::apply (*e, s);
            enginetest::handOver (*e, s);   // the hand-over after a reset snaps; this one is it
        }

        auto l = enginetest::testSignal (4000, 11), r = enginetest::testSignal (4000, 12);
        auto l1 = l, r1 = r;

        for (int start = 0; start < 4000; start += 250)
        {
            // Both positions are multiples of 250, so the change falls on a block edge and reaches
            // both engines at the same sample. A 10 ms ramp takes 480 samples and therefore runs
            // on into the second block.
            if (start == 1000 || start == 2000)
            {
                s.darkDry = ! s.darkDry;   // the dark-dry mix ramps in or out over 10 ms
                s.inputGain = start == 2000 ? 3.0f : 1.0f;   // the input gain ramps over 10 ms
                enginetest::handOver (*blocks, s);
                enginetest::handOver (*single, s);
            }

            blocks->processStereo (l.data() + start, r.data() + start, 250);

            // The second engine covers the same 250 samples one at a time before the next
            // hand-over, which keeps the two in step.
            for (int i = start; i < start + 250; ++i)
                single->processStereo (l1.data() + i, r1.data() + i, 1);
        }

        EXPECT_EQ (l, l1) << c.hq << c.darkDry << c.pingPong;
        EXPECT_EQ (r, r1) << c.hq << c.darkDry << c.pingPong;
    }
}
