/*
 * Runs the plug-in processor without a host and compares what it publishes, and what it hands to
 * its engine, with worked-out numbers. The tests set parameters, prepare the processor, push
 * blocks through it, then read its atomics, the engine's fields or the output audio. The fixture
 * supplies a new processor for each test, so a test's first block is also that processor's first.
 * Preparation comes before processing except where its absence is the point. The last test needs
 * no processor: it calls the tail's table lookup directly.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "PluginProcessor.h"

namespace
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();

    /** A play head that reports whatever the test sets. */
    struct FakePlayHead final : public juce::AudioPlayHead
    {
        // Empty until a test fills it, so a newly made play head reports no position at all, which
        // differs from a position without a tempo.
        juce::Optional<PositionInfo> position;
        juce::Optional<PositionInfo> getPosition() const override { return position; }

        // Replaces the whole position, leaving the tempo as its one filled field.
        void setTempo (double bpm)
        {
            PositionInfo info;
            info.setBpm (bpm);
            position = info;
        }
    };

    struct ProcessorTest : public ::testing::Test
    {
        std::unique_ptr<ORVEXAudioProcessor> processor = std::make_unique<ORVEXAudioProcessor>();
        juce::MidiBuffer midi;

        /** Sets a raw value directly, as a host's automation lands in the atomic. */
        void setRaw (const char* id, float value) { processor->parameters.getRawParameterValue (id)->store (value); }

        // Goes through the parameter's range, so the value is snapped and limited before it
        // reaches the atomic. Tests that need a value between steps, out of range or non-finite
        // use setRaw instead.
        void setParam (const char* id, float rawValue)
        {
            auto* p = processor->parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (rawValue));
        }

        // Feeds silence and discards the output, for tests that look at published values and
        // engine fields only. Both counts may be zero.
        void process (int channels, int samples)
        {
            juce::AudioBuffer<float> buffer (channels, samples);
            buffer.clear();
            processor->processBlock (buffer, midi);
        }

        float published() const { return processor->currentDelaySeconds.load(); }
        float synced() const { return processor->lastSyncedDelaySeconds.load(); }

        /** Index of the first sample whose magnitude exceeds threshold, or -1. */
        static int onsetIndex (const float* x, int n, float threshold)
        {
            for (int i = 0; i < n; ++i)
                if (std::abs (x[i]) > threshold)
                    return i;
            // No delay expected here is negative, so a silent channel fails the onset comparison
            // instead of passing as an early echo.
            return -1;
        }

        /** A 20 ms, 1 kHz sine burst at 48 kHz from the start of the channel. */
        static void addBurst (float* x, float amplitude)
        {
            // 960 samples are 20 ms at 48 kHz, or 20 whole cycles of 48 samples, so the burst ends
            // near a zero crossing. It is added to what the channel holds, and the channel must
            // have at least 960 samples.
            for (int i = 0; i < 960; ++i)
                x[i] += amplitude * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 1000.0 * i / 48000.0));
        }
    };
}

TEST_F (ProcessorTest, PublishesTheDefaultDelayUntilTheFirstBlock)
{
    // No preparation or block has run yet, so these are the values the processor is constructed
    // with.
    EXPECT_EQ (published(), 0.07619582f);
    EXPECT_EQ (synced(), 0.07619582f);
    EXPECT_EQ (processor->getName(), "ORVEX");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_EQ (processor->getNumPrograms(), 1);
}

TEST_F (ProcessorTest, RampStepsCoverFullScaleInTenMilliseconds)
{
    // The sample counts are 10 ms at each rate, for example 44100 * 0.01 = 441, so a ramp from 0
    // to 1 adds 1/441 per sample.
    struct Case { double fs; float samples; };
    for (auto c : { Case { 44100.0, 441.0f }, Case { 48000.0, 480.0f }, Case { 96000.0, 960.0f } })
    {
        processor->prepareToPlay (c.fs, 512);
        // Compared exactly, not within a tolerance: the engine's step must round to the same float
        // as this division.
        EXPECT_EQ (processor->engine.rampStep, 1.0f / c.samples) << c.fs;
        EXPECT_EQ (processor->engine.darkDryStep, 1.0f / c.samples) << c.fs;
        EXPECT_EQ (processor->engine.msFocusStep, 1.0f / c.samples) << c.fs;
    }
}

TEST_F (ProcessorTest, TempoSyncForEveryDivisionAt120Bpm)
{
    FakePlayHead playHead;
    playHead.setTempo (120.0);
    // The processor keeps a pointer to this local object, which is destroyed before the fixture's
    // processor. The pointer is therefore cleared at the end of the test.
    processor->setPlayHead (&playHead);
    processor->prepareToPlay (48000.0, 256);
    setParam ("sync", 1.0f);

    for (int i = 0; i < 20; ++i)
    {
        setParam ("division", static_cast<float> (i));
        process (2, 64);
        // A quarter note lasts 0.5 s at 120 BPM, so division 2 (one quarter) gives 0.5 s and
        // division 3 (an eighth) 0.25 s. Divisions longer than 3.2 quarters stop at the 1.6 s
        // limit.
        const float expected = std::min (0.5f * TempoSync::kQuarterNotes[static_cast<size_t> (i)], 1.6f);
        EXPECT_FLOAT_EQ (published(), expected) << TempoSync::kLabels[static_cast<size_t> (i)];
        EXPECT_FLOAT_EQ (synced(), expected);
        EXPECT_FLOAT_EQ (processor->engine.delayTime, expected);
    }
    processor->setPlayHead (nullptr);
}

// Follows the fallback from the outermost missing piece inwards: play head, position, tempo, then
// a tempo that is present but unusable. Each must act like 120 BPM, where a quarter note is 0.5 s.
TEST_F (ProcessorTest, TempoFallbacks)
{
    processor->prepareToPlay (48000.0, 256);
    setParam ("sync", 1.0f);
    setParam ("division", 2.0f);   // one quarter note

    process (2, 16);               // no play head: 120 BPM
    EXPECT_FLOAT_EQ (published(), 0.5f);

    FakePlayHead playHead;
    processor->setPlayHead (&playHead);
    process (2, 16);               // no position
    EXPECT_FLOAT_EQ (published(), 0.5f);

    playHead.position = juce::AudioPlayHead::PositionInfo();
    process (2, 16);               // a position without tempo
    EXPECT_FLOAT_EQ (published(), 0.5f);

    struct Case { double bpm; float seconds; };
    // 60 BPM gives 1 s, which shows that a usable tempo is really read and the 0.5 s results come
    // from the fallback.
    for (auto c : { Case { 60.0, 1.0f }, Case { 0.0, 0.5f }, Case { -10.0, 0.5f },
                    Case { static_cast<double> (kNaN), 0.5f }, Case { static_cast<double> (kInf), 0.5f } })
    {
        playHead.setTempo (c.bpm);
        process (2, 16);
        EXPECT_FLOAT_EQ (published(), c.seconds) << c.bpm;
    }
    processor->setPlayHead (nullptr);
}

TEST_F (ProcessorTest, DivisionIsRoundedAndLimited)
{
    processor->prepareToPlay (48000.0, 256);
    setParam ("sync", 1.0f);

    struct Case { float raw; int index; };
    // Rounding comes before limiting, with ties going to the even index: 19.6 rounds to 20 and is
    // cut to 19, -1 is raised to 0, 2.5 becomes 2 and 3.5 becomes 4.
    for (auto c : { Case { 19.6f, 19 }, Case { -1.0f, 0 }, Case { 2.5f, 2 }, Case { 3.5f, 4 } })
    {
        // Written straight to the atomic, since the parameter's own range would snap these values
        // before the processor saw them.
        setRaw ("division", c.raw);
        process (2, 8);
        EXPECT_FLOAT_EQ (synced(), std::min (0.5f * TempoSync::kQuarterNotes[static_cast<size_t> (c.index)], 1.6f)) << c.raw;
    }
}

// Turning sync off moves the current delay to the free rate but leaves the last synced delay
// alone. The 0.25 s set up first differs from each free delay below, so an overwrite would show.
TEST_F (ProcessorTest, FreeDelayIsPublishedAndSyncedValueKept)
{
    processor->prepareToPlay (48000.0, 256);
    setParam ("sync", 1.0f);
    setParam ("division", 3.0f);   // 1/8 at 120 BPM
    process (2, 8);
    ASSERT_FLOAT_EQ (synced(), 0.25f);

    setParam ("sync", 0.0f);
    struct Case { float rate; float seconds; };
    // A higher rate means a shorter delay, from 1.6 s at 0 to 1 ms at 1. The curve is not linear:
    // the middle gives about 76 ms, not 800 ms.
    for (auto c : { Case { 0.5f, 0.07619582f }, Case { 0.0f, 1.6f }, Case { 1.0f, 0.001f } })
    {
        setParam ("repeatRate", c.rate);
        process (2, 8);
        EXPECT_FLOAT_EQ (published(), c.seconds);
        EXPECT_FLOAT_EQ (processor->engine.delayTime, c.seconds);
        EXPECT_FLOAT_EQ (synced(), 0.25f);
    }
}

TEST_F (ProcessorTest, EmptyBlocksStillHandOverAndPublish)
{
    processor->prepareToPlay (48000.0, 256);
    setParam ("repeatRate", 0.0f);
    setParam ("eLevel", 0.25f);

    // Without channels or samples there is no audio to work on, yet the parameters must still
    // reach the engine and the delay must be published.
    process (0, 0);
    EXPECT_FLOAT_EQ (published(), 1.6f);
    EXPECT_EQ (processor->engine.eLevel, 0.25f);

    process (2, 0);
    EXPECT_FLOAT_EQ (processor->engine.delayTime, 1.6f);
}

TEST_F (ProcessorTest, InputGainFollowsTheSnappedReference)
{
    processor->prepareToPlay (48000.0, 256);

    process (2, 8);
    EXPECT_EQ (processor->engine.inputGainTarget, 1.0f);

    // Taken literally, -0.79 would give 10^((-0.79 + 0.7918498) / 20), about 1.0002. The exact 1.0
    // expected below holds only if the value is snapped to the reference first.
    setRaw ("inputRefDbu", -0.79f);
    process (2, 8);
    EXPECT_EQ (processor->engine.inputGainTarget, 1.0f);

    // The gain in decibels is the setting plus 0.7918498, here 10 dB, and 10^(10 / 20) = 10^0.5,
    // about 3.16.
    setParam ("inputRefDbu", 9.20815f);
    process (2, 8);
    EXPECT_NEAR (processor->engine.inputGainTarget, std::pow (10.0f, 0.5f), 1e-5f);

    setParam ("inputRefDbu", -10.79f);
    process (2, 8);
    // Compared in decibels: about -9.998 dB, a gain near 0.316.
    EXPECT_NEAR (20.0f * std::log10 (processor->engine.inputGainTarget), -10.79f + 0.7918498f, 1e-4f);
}

TEST_F (ProcessorTest, ToneIsRoundedToEvenAndReappliedAfterPreparation)
{
    processor->prepareToPlay (48000.0, 256);

    // A tie between two tones, possible only through the atomic; it goes to the even index 2.
    setRaw ("tone", 2.5f);
    process (2, 8);
    EXPECT_EQ (processor->engine.routIndex, 2);

    setParam ("tone", 3.0f);
    process (2, 8);
    // A new sample rate must not lose the tone. The index is checked in the engine and in one line
    // of each kind, one left and one right, to catch a line left at another setting.
    processor->prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor->engine.routIndex, 3);
    EXPECT_EQ (processor->engine.delayL.line.toneIndex, 3);
    EXPECT_EQ (processor->engine.darkDryR.line.toneIndex, 3);
}

TEST_F (ProcessorTest, OnlyTheFirstBlockAfterConstructionResets)
{
    processor->prepareToPlay (48000.0, 256);
    // Plants a value in the feedback state as a marker. The blocks have no samples, so audio
    // processing cannot change it and only a reset can clear it.
    processor->engine.feedbackL = 0.25f;
    process (2, 0);
    EXPECT_EQ (processor->engine.feedbackL, 0.0f);

    processor->engine.feedbackL = 0.25f;
    process (2, 0);
    EXPECT_EQ (processor->engine.feedbackL, 0.25f);
}

TEST_F (ProcessorTest, EchoArrivesAtTheDelayInMonoStereoAndExtraChannels)
{
    const int n = 8192;
    // 0.07619582 s * 48000 = 3657.4, so sample 3657. The 8192-sample block leaves room for the
    // delay and the whole 960-sample echo.
    const int expected = static_cast<int> (std::lround (0.07619582 * 48000.0));

    for (int channels : { 1, 2, 3 })
    {
        // A new processor for each channel count, so no echo from the previous pass remains in the
        // delay lines.
        processor = std::make_unique<ORVEXAudioProcessor>();
        processor->prepareToPlay (48000.0, n);
        setParam ("eLevel", 1.0f);
        setParam ("dryMix", 0.0f);

        juce::AudioBuffer<float> buffer (channels, n);
        buffer.clear();
        for (int c = 0; c < channels; ++c)
            addBurst (buffer.getWritePointer (c), 0.1f);
        processor->processBlock (buffer, midi);

        // Only the first two channels carry echoes; a third is checked separately below.
        for (int c = 0; c < std::min (channels, 2); ++c)
        {
            // The echo starts at the delay time (the burst's first peak is a quarter cycle in).
            const int onset = onsetIndex (buffer.getReadPointer (c), n, 0.02f);
            // 24 samples are 0.5 ms, half a cycle of the burst, which covers the time the sine
            // needs to rise past the threshold.
            EXPECT_NEAR (onset, expected, 24) << channels << " channels, channel " << c;
            EXPECT_GT (buffer.getMagnitude (c, expected, 960), 0.05f);
            // The burst starts at sample 0, so this also proves that the dry signal is already
            // muted at the start of the first block rather than fading out. The 48-sample margin
            // keeps the echo's edge out of the range.
            EXPECT_LT (buffer.getMagnitude (c, 0, expected - 48), 0.001f);
        }
        if (channels == 3)
        {
            // Builds the same burst again as a reference, since the processed buffer no longer
            // holds a separate copy of its input. Extra channels must pass through bit for bit.
            juce::AudioBuffer<float> untouched (1, n);
            untouched.clear();
            addBurst (untouched.getWritePointer (0), 0.1f);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (buffer.getSample (2, i), untouched.getSample (0, i));
        }
    }
}

TEST_F (ProcessorTest, UnusableSampleRatesNeverReachTheEngine)
{
    const double badRates[] = { 0.0, -44100.0, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN() };

    // Before any usable preparation: silence, nothing written out of bounds.
    juce::AudioBuffer<float> buffer (2, 512);
    for (double rate : badRates)
    {
        // The rates are tried in turn on one processor, so none of them may leave it half prepared
        // for the next.
        processor->prepareToPlay (rate, 512);
        buffer.clear();
        // A single full-scale sample makes silence a real result: an output that merely passed the
        // input through would fail.
        buffer.setSample (0, 0, 1.0f);
        processor->processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f) << rate;
    }

    // Processing before any preparation at all is silent too.
    auto fresh = std::make_unique<ORVEXAudioProcessor>();
    buffer.clear();
    buffer.setSample (1, 3, 0.5f);
    fresh->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);

    // After a good preparation, a bad one keeps it.
    processor->prepareToPlay (48000.0, 512);
    // Each call must be ignored as a whole. Both the stored rate and the 480-sample ramp of the
    // earlier preparation have to survive.
    for (double rate : badRates)
        processor->prepareToPlay (rate, 512);
    EXPECT_EQ (processor->engine.delayL.outputPot.sampleRate, 48000.0);
    EXPECT_EQ (processor->engine.rampStep, 1.0f / 480.0f);

    setParam ("eLevel", 1.0f);
    setParam ("dryMix", 0.0f);
    juce::AudioBuffer<float> audio (2, 4800);
    audio.clear();
    addBurst (audio.getWritePointer (0), 0.1f);
    processor->processBlock (audio, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4800; ++i)
            ASSERT_TRUE (std::isfinite (audio.getSample (c, i)));
    // The echo still lands at 0.07619582 s * 48000, about 3657 samples, so the delay too runs at
    // the kept rate.
    EXPECT_NEAR (onsetIndex (audio.getReadPointer (0), 4800, 0.02f), 3657, 24);
}

TEST_F (ProcessorTest, NonFiniteParameterValuesAreTakenAsDefaults)
{
    processor->prepareToPlay (48000.0, 512);
    const char* ids[] = { "eLevel", "dryMix", "msFocus", "intensity", "repeatRate", "sync",
                          "darkDry", "division", "pingPong", "hq", "inputRefDbu", "tone" };

    for (float bad : { kNaN, kInf, -kInf })
    {
        // Stored directly in the atomics, since the test needs the processor itself to meet these
        // values when it reads its parameters.
        for (auto* id : ids)
            setRaw (id, bad);

        juce::AudioBuffer<float> buffer (2, 1024);
        for (int i = 0; i < 1024; ++i)
            buffer.setSample (0, i, std::sin (0.01f * static_cast<float> (i)));
        buffer.copyFrom (1, 0, buffer, 0, 0, 1024);
        processor->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << bad;

        auto& e = processor->engine;
        EXPECT_EQ (e.eLevel, 0.5f);
        EXPECT_EQ (e.dryMixTarget, 1.0f);
        EXPECT_EQ (e.intensity, 0.0f);
        // This is the free delay at the default rate, so a non-finite sync value has to count as
        // off as well.
        EXPECT_FLOAT_EQ (e.delayTime, 0.07619582f);
        EXPECT_EQ (e.routIndex, 1);
        EXPECT_TRUE (e.hq);
        EXPECT_FALSE (e.pingPong);
        EXPECT_EQ (e.inputGainTarget, 1.0f);
        EXPECT_FLOAT_EQ (published(), 0.07619582f);
    }
}

TEST_F (ProcessorTest, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    // Input and output must match and be mono or stereo. The 5.1 and disabled rows match as well
    // but are refused, so equality alone is not enough.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // One bus in each direction, like the processor, because JUCE refuses a layout with a
        // different number of buses before asking the plug-in.
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F (ProcessorTest, TailLengthFollowsDelayRepeatsToneAndQuality)
{
    struct Case { float rate; float intensity; float tone; bool hq; double seconds; };
    // The tail is repeats * (delay + 1 ms) + 30 ms. For 19 repeats that is 19 * 0.07719582 + 0.03
    // = 1.4967 s, and for 145 repeats at 1.6 s it is 145 * 1.601 + 0.03 = 232.175 s.
    const Case cases[] = {
        { 0.5f, 0.0f, 1.0f, true, 0.10719581 },     // one repeat: delay + 1 ms + 30 ms
        { 0.5f, 0.5f, 1.0f, true, 1.4967 },         // 19 repeats
        { 0.5f, 0.5f, 1.0f, false, 1.4967 },
        { 0.0f, 0.8f, 1.0f, true, 232.175 },        // 145 repeats of 1.6 s
    };
    for (auto c : cases)
    {
        setParam ("repeatRate", c.rate);
        setParam ("intensity", c.intensity);
        setParam ("tone", c.tone);
        setParam ("hq", c.hq ? 1.0f : 0.0f);
        EXPECT_NEAR (processor->getTailLengthSeconds(), c.seconds, 5e-4) << c.rate << " " << c.intensity;
    }

    // Echoes that never decay, and tails beyond an hour, are infinite.
    for (float intensity : { 0.85f, 0.9f, 1.0f })
    {
        // The other parameters keep the values of the last case above: rate 0, tone 1 and HQ on.
        setParam ("intensity", intensity);
        EXPECT_TRUE (std::isinf (processor->getTailLengthSeconds())) << intensity;
    }
    // Just below unity loop gain at 1.6 s (WARM, HQ): about 1800 repeats stay under an hour, 3900 do not.
    setParam ("repeatRate", 0.0f);
    // At 1.601 s per repeat an hour holds about 2248 repeats. Some 1800 take about 2880 s and stay
    // finite, while 3900 would take over 6200 s.
    setParam ("intensity", 0.831f);
    EXPECT_GT (processor->getTailLengthSeconds(), 2500.0);
    EXPECT_TRUE (std::isfinite (processor->getTailLengthSeconds()));
    setParam ("intensity", 0.8325f);
    EXPECT_TRUE (std::isinf (processor->getTailLengthSeconds()));

    // With sync on, the tail uses the delay the last block published.
    setParam ("intensity", 0.0f);
    setParam ("sync", 1.0f);
    // Stands in for a processed block. The rate is still 0, so a tail taken from the free delay
    // would be 1.631 s instead of 0.5 + 0.001 + 0.03 = 0.531 s.
    processor->currentDelaySeconds.store (0.5f);
    EXPECT_NEAR (processor->getTailLengthSeconds(), 0.531, 1e-9);
}

TEST (HostTail, ExcessInterpolatesInTheLogarithmOfTheDelay)
{
    struct Case { double delay; int tone; bool hq; double db; };
    // Delays outside the table take the value at its nearest end instead of being extrapolated,
    // and a tone index past the last one is limited to it.
    const Case cases[] = {
        { 0.01, 0, true, 0.08 },       // below the table
        { 1.0, 3, false, 0.59 },       // above the table
        { 0.2, 1, false, 0.1 },        // on a point
        { 0.3, 2, true, 0.22 },
        { 0.14850, 3, false, 0.3 },    // between a close pair
        { 7.0, 9, true, 0.07 },        // tone clamped to BRIGHT
    };
    for (auto c : cases)
        EXPECT_NEAR (hostTailExcessDb (c.delay, c.tone, c.hq), c.db, 1e-12) << c.delay;

    // The geometric mean is about 0.21213, while the plain midpoint is 0.2125. Linear
    // interpolation would be about 48.5% of the way here, which the 1e-12 tolerance tells apart
    // from half.
    const double mid = std::sqrt (0.2 * 0.225);   // halfway in the logarithm
    EXPECT_NEAR (hostTailExcessDb (mid, 0, false), 0.11, 1e-12);
}
