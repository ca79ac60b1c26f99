/*
 * Checks a clocked delay line against closed formulas, exact repetition and other ways of running
 * the same line. Most tests push samples through one order of steps: the delay glide sets the
 * clock plan, the input is kicked in, the clock ticks write and read the ring, and the output
 * followers are solved and finished. That order matters, because the ticks use the plan and the
 * input state of their own sample. Line state such as the write index, the time to the next tick
 * and the plan carries over between samples, so tests read it before and after a sample to see
 * what happened. The last tests require bit-identical results from paired, split and two-lane
 * processing.
 */
#include "BBDLinePair.h"
#include "BBDSampled.h"
#include "CircuitTestHelpers.h"
#include "OutputNetworkDesign.h"
#include "StereoFollowerSolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace
{
    using DelayLine = BBDSampledT<BBDBucketRing, BBDBucketNoise, BBDInputC15>;
    using DarkLine = BBDSampledT<BBDNoBucketDelay, BBDNoNoise, BBDInputC15>;

    // The target is set after prepare, which leaves snapPending set: the first sample run then
    // jumps straight to the target instead of gliding there. Tests that call applyPlan directly
    // run no sample first, so they have to set delaySeconds themselves.
    template <typename Line>
    std::unique_ptr<Line> preparedLine (double sampleRate, double delaySeconds)
    {
        auto line = std::make_unique<Line>();
        line->prepare (sampleRate);
        line->targetDelaySeconds = delaySeconds;
        return line;
    }

    /** One sample of a line as its chain runs it, with the input follower's current
        left at zero: delay glide, input kick, clock ticks, output follower solve. */
    template <typename Quality, typename Line>
    double runSample (Line& line, double input)
    {
        // The glide comes first because it settles this sample's clock and read delay, which the
        // ticks below depend on. The kick must precede the ticks, since they advance the input
        // network that the kick has just fed.
        line.advanceDelayGlide();
        line.kickInput (input);
        line.template runClocks<Quality>();
        // The solve takes two operands. Passing the same line as both keeps any other line's
        // values out of the result.
        StereoFollowerSolve::q34<Quality> (line.outputFollowers(), line.outputFollowers());
        return line.outputFollowers().finishPeriod();
    }

    /** Ticks executed by one sample of a delay line (one ring write per tick). */
    template <typename Quality>
    int ticksOfSample (DelayLine& line, double input = 0.0)
    {
        // The count is the distance the write index moved, taken modulo the ring size. With 16384
        // buckets, going from 16383 to 1 gives 1 - 16383 + 16384 = 2 ticks. It holds while a
        // sample has fewer ticks than the ring has buckets; the largest limit of a line run here
        // is 104.
        const int before = line.writeIndex;
        runSample<Quality> (line, input);
        return (line.writeIndex - before + line.ringSize) & line.ringMask;
    }

    /** Index of the largest magnitude of a line's response to a unit impulse. */
    template <typename Quality, typename Line>
    int impulsePeak (Line& line, int samples)
    {
        int peak = 0;
        // Starting below zero lets the first sample win even when it is exactly 0, so a silent
        // response reports index 0. The strict comparison below keeps the earliest of equal peaks.
        double largest = -1.0;

        for (int n = 0; n < samples; ++n)
        {
            const double y = std::abs (runSample<Quality> (line, n == 0 ? 1.0 : 0.0));

            if (y > largest)
            {
                largest = y;
                peak = n;
            }
        }

        return peak;
    }

    double dbToGain (double dB) { return std::pow (10.0, dB / 20.0); }

    /** DC gain of the line's input network, from its modes. */
    double inputDcGain (const InputFilterCT& filter)
    {
        // A mode with residue r and pole p adds r / (s - p) to the transfer function, which is -r
        // / p at s = 0. The pair stands for two conjugate modes whose imaginary parts cancel,
        // hence twice the real part.
        return -(filter.realRes / filter.realPole + 2.0 * (filter.pairRes / filter.pairPole).real());
    }
}

//==============================================================================
TEST (BBDLinePrepare, TickLimitByRate)
{
    // The expected limit is the whole number of fastest clock periods in a sample, plus 2. At
    // 44100 Hz, 102400 / 44100 = 2.32 gives 2 + 2 = 4; at 96000 Hz, 1.07 gives 1 + 2 = 3. The
    // count is capped at a million before the 2 is added, so 0.05 Hz gives 1000002 rather than
    // 2048002.
    struct Case { double rate; int limit; };
    const Case cases[] = { { 22050.0, 6 }, { 44100.0, 4 }, { 48000.0, 4 }, { 96000.0, 3 }, { 192000.0, 2 },
                           { 1.0, 102402 }, { 0.05, 1000002 } };

    for (const auto& c : cases)
        EXPECT_EQ (DelayLine::tickLimitFor (c.rate), c.limit) << c.rate;

    auto line = preparedLine<DelayLine> (44100.0, 0.1);
    EXPECT_EQ (line->maxTicksPerSample, 4);
}

TEST (BBDLinePrepare, RingGlideAndStartState)
{
    auto line = preparedLine<DelayLine> (48000.0, 0.1);

    // The longest delay, 1.6 s at the slowest clock of 6830 Hz, is about 10928 ticks. That does
    // not fit in 8192 buckets, so the next power of two is used; a power of two also lets an index
    // wrap with a mask instead of a division.
    EXPECT_EQ (line->ringSize, 16384);
    EXPECT_EQ (line->ringMask, 16383);
    EXPECT_EQ (line->writeIndex, 0);
    ASSERT_EQ (line->ring.size(), 16384u);
    EXPECT_EQ (std::count (line->ring.begin(), line->ring.end(), 0.0f), 16384);
    // This is the one-pole coefficient for a 30 ms time constant: 1 - exp(-1 / (0.03 * 48000)) = 1
    // - exp(-1 / 1440), about 0.000694.
    EXPECT_NEAR (line->glideCoeff, 0.0006942033892191057, 1e-18);
    EXPECT_EQ (line->samplePeriod, 1.0 / 48000.0);
    EXPECT_EQ (line->networks.activeIndex, 1);
    EXPECT_EQ (line->toneIndex, 1);
    EXPECT_EQ (line->plan.timeScale, 1.0);
    EXPECT_TRUE (line->snapPending);
    // A clock of 0 means that nothing has been planned yet. No real plan has this value, so the
    // first applyPlan sees a changed clock and fills in the whole plan.
    EXPECT_EQ (line->plan.clockHz, 0.0);

    // The bucket input's coupling: 1 µF into 100209 Ω, stepped at the fastest clock until planned.
    EXPECT_EQ (line->lineCoupling.loadOhms, 100209.19853003725);
    EXPECT_EQ (line->lineCoupling.capFarads, 1e-6);
    // The companion conductance is 2C / h. With C = 1 µF and h = 1 / 102400 s it comes to 0.2048.
    EXPECT_DOUBLE_EQ (line->lineCoupling.companion.capConductance, 2e-6 * 102400.0);

    // A second preparation keeps the ring's storage and silences it.
    const float* storage = line->ring.data();
    // Dirt is put in a bucket and in the write index, so that the checks below can tell a cleared
    // ring from one that merely was still silent.
    line->ring[77] = 0.5f;
    line->writeIndex = 9;
    line->prepare (96000.0);
    EXPECT_EQ (line->ring.data(), storage);
    EXPECT_EQ (line->ring[77], 0.0f);
    EXPECT_EQ (line->writeIndex, 0);
    EXPECT_EQ (line->maxTicksPerSample, 3);
}

// A refused rate must be refused before anything is touched: a line that is already playing goes
// on with its old rate, ring contents, position and clock. The 200 samples beforehand give it
// state that a partial preparation would visibly disturb.
TEST (BBDLinePrepare, UnusableRateLeavesTheLineAlone)
{
    auto line = preparedLine<DelayLine> (48000.0, 0.05);

    for (int n = 0; n < 200; ++n)
        runSample<bbdq::Normal> (*line, 0.3);

    const auto ring = line->ring;
    const int writeIndex = line->writeIndex;
    const double clock = line->plan.clockHz;

    // Zero and negative rates fail a plain sign test, but infinity passes it, and NaN compares
    // false with everything. A check written only as rate <= 0 would let both of those through.
    for (const double rate : { 0.0, -48000.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        EXPECT_FALSE (line->prepare (rate)) << rate;
        EXPECT_EQ (line->sampleRate, 48000.0);
        EXPECT_EQ (line->writeIndex, writeIndex);
        EXPECT_EQ (line->plan.clockHz, clock);
        EXPECT_TRUE (line->ring == ring);
    }
}

//==============================================================================
TEST (BBDLinePlan, ClockPlanOfDelays)
{
    // Gain (dB) and loss cut-off (fraction of the clock) of the clock law, by range.
    const double ln4 = std::log (4.0), ln25 = std::log (2.5);
    // The gain falls along the logarithm of the clock, from 0.77 dB at 40 kHz to 0.43 dB at 100
    // kHz; 1.024 is 40960 / 40000 and 2.5 is 100 / 40. The loss cut-off on the next line moves the
    // same way, from 0.179 to 0.163 of the clock.
    const double gain40960 = 0.77 - 0.34 * std::log (1.024) / ln25;
    const double cut40960 = 0.179 - 0.016 * std::log (1.024) / ln25;
    // A one-pole filter with cut-off f, as a fraction of its step rate, has the coefficient 1 -
    // exp(-2πf). For f = 0.179 this gives the 0.67524695 expected in the rows with slower clocks.
    const float alpha40960 = (float) (1.0 - std::exp (-6.283185307179586 * cut40960));

    // At 5 ms a quarter of the stages is in use: between entries 10 and 11 of the short-delay losses.
    const double u = 20.0 * std::log (5.0) / std::log (20.0);
    // Entries are spaced evenly in the logarithm of the delay, from entry 0 at 1 ms to entry 20 at
    // 20 ms. 5 ms falls at u = 10.745, so the upper entry weighs 0.745 and the result is about
    // 0.89876.
    const float alphaQuarter = (float) ((11.0 - u) * 0.909316f + (u - 10.0) * 0.895144f);

    // The clock is 2048 / delay, held between 6830 and 102400 Hz, and the ticks are delay times
    // clock. At 50 ms, 2048 / 0.05 = 40960 Hz lies in range and gives 2048 ticks. At 1 ms the
    // clock stops at 102400 Hz, leaving 102.4 ticks and a stage fraction of 102.4 / 2048 = 0.05.
    // At 0.3 s the wanted 6826.7 Hz is raised to 6830 Hz, so the ticks grow to 2049 while the
    // fraction stays at 1.
    struct Case { double delay, clock, ticks, fraction; float alpha; double gainDb, noiseDb; };
    const Case cases[] = {
        { 0.001, 102400.0, 102.4, 0.05, 0.979316f, 0.43, -64.4982f },
        { 0.005, 102400.0, 512.0, 0.25, alphaQuarter, 0.43, -64.4982f },
        { 0.02, 102400.0, 2048.0, 1.0, 0.64090174f, 0.43, -64.4982f },
        { 0.05, 40960.0, 2048.0, 1.0, alpha40960, gain40960, BBDNoise::levelDbAt (40960.0) },
        { 0.1, 20480.0, 2048.0, 1.0, 0.67524695f, 0.88 - 0.11 * std::log (2.048) / ln4, BBDNoise::levelDbAt (20480.0) },
        { 0.3, 6830.0, 2049.0, 1.0, 0.67524695f, 0.88, -60.7888f },
        { (double) 1.6f, 6830.0, 10928.00016283989, 1.0, 0.67524695f, 0.88, -60.7888f },
    };

    auto line = preparedLine<DelayLine> (48000.0, 0.1);

    for (const auto& c : cases)
    {
        line->delaySeconds = c.delay;
        // Clearing the clock forces a full plan for each row. Rows that share a clock would
        // otherwise lean on what the row before left behind, and a value that is never recomputed
        // could pass unnoticed.
        line->plan.clockHz = 0.0;
        line->applyPlan();

        EXPECT_NEAR (line->plan.clockHz, c.clock, 1e-9 * c.clock) << c.delay;
        EXPECT_NEAR (line->plan.clockPeriod, 1.0 / c.clock, 1e-12 / c.clock) << c.delay;
        EXPECT_NEAR (line->plan.delayTicks, c.ticks, 1e-9 * c.ticks) << c.delay;
        EXPECT_EQ (line->plan.stageFraction, c.fraction) << c.delay;
        EXPECT_FLOAT_EQ (line->plan.lossAlpha, c.alpha) << c.delay;
        EXPECT_NEAR (line->plan.lineGain, dbToGain (c.gainDb), 1e-6) << c.delay;
        // The drive follows the square root of the stages in use: at 5 ms, sqrt(0.25) * 0.665 =
        // 0.3325. The noise amplitude below scales by the same root.
        EXPECT_FLOAT_EQ (line->plan.inputDrive, (float) std::sqrt (c.fraction) * 0.665f) << c.delay;
        EXPECT_EQ (line->plan.outputDrive, line->plan.inputDrive) << c.delay;
        EXPECT_NEAR (line->noiseScale.noiseAmplitude, dbToGain (c.noiseDb) * std::sqrt (c.fraction), 1e-9) << c.delay;
        // The clock period is held in several places, and all of them must follow the plan. One
        // left at an old period would advance its filter by the wrong time at every tick, with no
        // other sign of trouble.
        EXPECT_EQ (line->inputFilter.plan.clockPeriod, line->plan.clockPeriod) << c.delay;
        EXPECT_EQ (line->inputInjection.plan.state.clockPeriod, line->plan.clockPeriod) << c.delay;
        EXPECT_EQ (line->networks.plan.clockPeriod, line->plan.clockPeriod) << c.delay;
        EXPECT_EQ (line->lineCoupling.companion.step, line->plan.clockPeriod) << c.delay;
    }

    // 20 ms lies just above the threshold at which all stages count as in use.
    line->delaySeconds = 0.02;
    line->applyPlan();
    // The bound is 2048 * (1 - 1e-6). The small margin keeps rounding in 0.02 * 102400 from
    // leaving the fraction a hair under 1, so the comparison with exactly 1 below can hold.
    EXPECT_GT (line->plan.delayTicks, 2047.997952);
    EXPECT_EQ (line->plan.stageFraction, 1.0);
}

// Between table points the level in dB is interpolated along the logarithm of the clock, and
// outside the table the end values hold. For 25 kHz the position between 20 and 30 kHz is
// log(1.25) / log(1.5) = 0.550, giving about -62.151 dB.
TEST (BBDLinePlan, NoiseLevelByClock)
{
    struct Case { double clockHz, dB; };
    const Case cases[] = {
        { 5000.0, -60.7888f }, { 6830.0, -60.7888f }, { 20000.0, -61.894f }, { 40000.0, -62.7516f },
        { 25000.0, -61.894 + (-62.3605 + 61.894) * std::log10 (25.0 / 20.0) / std::log10 (30.0 / 20.0) },
        { 90000.0, -63.8358 + (-64.4982 + 63.8358) * std::log10 (90.0 / 80.0) / std::log10 (102.4 / 80.0) },
        { 102400.0, -64.4982f }, { 200000.0, -64.4982f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (BBDNoise::levelDbAt (c.clockHz), c.dB, 2e-5) << c.clockHz;

    BBDBucketNoise noise;
    noise.setNoiseClock (102400.0);
    // The level is stored as a linear gain: 10^(-64.4982 / 20) is about 0.00059578.
    EXPECT_NEAR (noise.noiseScale.noiseLevel, 0.00059578f, 1e-8);
}

// applyPlan always refreshes the ticks, but returns early when neither the clock nor the stage
// fraction has changed. That skips the costly part during a glide at a fixed clock, so anything
// added to the plan that depends on the delay alone has to be set before the early return.
TEST (BBDLinePlan, OnlyTheTicksMoveWhileClockAndStagesStay)
{
    auto line = preparedLine<DelayLine> (48000.0, 0.5);
    line->delaySeconds = 0.5;
    line->applyPlan();
    ASSERT_EQ (line->plan.clockHz, 6830.0);

    // Within the slowest clock's range the plan stops after the ticks.
    line->plan.lineGain = 123.0f;
    // The gain of 123 is a marker that no plan would compute. Going from 0.5 to 0.6 s moves the
    // ticks from 3415 to 4098 at the same 6830 Hz, and the marker surviving proves that the rest
    // was left alone.
    line->delaySeconds = 0.6;
    line->applyPlan();
    EXPECT_EQ (line->plan.clockHz, 6830.0);
    EXPECT_NEAR (line->plan.delayTicks, 0.6 * 6830.0, 1e-9);
    EXPECT_EQ (line->plan.lineGain, 123.0f);

    // In the middle range the clock moves and the ticks stay at 2048.
    line->delaySeconds = 0.1;
    line->applyPlan();
    line->delaySeconds = 0.12;
    line->applyPlan();
    // Here the clock does move, from 20480 to about 17067 Hz, so the gain must be recomputed: 0.88
    // - 0.11 * ln(1.7067) / ln(4) is about 0.838 dB.
    EXPECT_NEAR (line->plan.clockHz, 2048.0 / 0.12, 1e-9);
    EXPECT_EQ (line->plan.delayTicks, 2048.0);
    EXPECT_NEAR (line->plan.lineGain, dbToGain (0.88 - 0.11 * std::log (2048.0 / 0.12 / 10000.0) / std::log (4.0)), 1e-6);
}

// The planned delay has to stay within what the ring can hold, since the ticks become a read
// offset. NaN leaves the previous plan standing, 30 s is cut to 1.6 s (10928 ticks) and 0.1 µs is
// raised to 1 ms (102.4 ticks).
TEST (BBDLinePlan, DelaysOutsideTheRingAreNotPlanned)
{
    auto line = preparedLine<DelayLine> (48000.0, 0.1);
    line->delaySeconds = 0.1;
    line->applyPlan();

    line->delaySeconds = std::numeric_limits<double>::quiet_NaN();
    line->applyPlan();
    EXPECT_EQ (line->plan.clockHz, 20480.0);
    EXPECT_EQ (line->plan.delayTicks, 2048.0);

    line->delaySeconds = 30.0;
    line->applyPlan();
    EXPECT_EQ (line->plan.clockHz, 6830.0);
    EXPECT_NEAR (line->plan.delayTicks, 10928.00016283989, 1e-9);

    line->delaySeconds = 1e-7;
    line->applyPlan();
    EXPECT_EQ (line->plan.clockHz, 102400.0);
    EXPECT_NEAR (line->plan.delayTicks, 102.4, 1e-9);
}

//==============================================================================
TEST (BBDLineClocking, FastestClockAt44100)
{
    auto line = preparedLine<DelayLine> (44100.0, 0.001);
    int total = 0;

    // A sample holds 102400 / 44100 = 2.32 clock periods, so samples alternate between 2 and 3
    // ticks. The 4410 samples last 0.1 s and must add up to 10240 ticks; the allowance of 1 covers
    // where the first and last ticks fall.
    for (int n = 0; n < 4410; ++n)
    {
        const int ticks = ticksOfSample<bbdq::Normal> (*line, 0.1);
        EXPECT_TRUE (ticks == 2 || ticks == 3) << "sample " << n << ": " << ticks;
        total += ticks;
    }

    EXPECT_EQ (line->plan.clockHz, 102400.0);
    EXPECT_NEAR (total, 10240, 1);
}

// The sample interval includes its end. If a tick at exactly T were left for the next sample, the
// first sample would count 2 ticks and every following one would start with a tick at time 0
// instead of one period in.
TEST (BBDLineClocking, TickAtTheSampleEndBelongsToThatSample)
{
    // At 51200 Hz the fastest clock ticks exactly twice per sample period.
    auto line = preparedLine<DelayLine> (51200.0, 0.001);

    EXPECT_EQ (ticksOfSample<bbdq::Normal> (*line), 3) << "ticks at 0, P and exactly T";
    EXPECT_NEAR (line->timeToNextTick, line->plan.clockPeriod, 1e-18);

    for (int n = 0; n < 50; ++n)
    {
        EXPECT_EQ (ticksOfSample<bbdq::Normal> (*line), 2);
        EXPECT_NEAR (line->timeToNextTick, line->plan.clockPeriod, 1e-18);
    }
}

TEST (BBDLineClocking, TickLimitDefersTheRestToTheNextSample)
{
    auto line = preparedLine<DelayLine> (44100.0, 0.001);
    line->maxTicksPerSample = 2;

    for (int n = 0; n < 200; ++n)
    {
        EXPECT_EQ (ticksOfSample<bbdq::Normal> (*line, 0.2), 2);
        EXPECT_EQ (line->timeToNextTick, 0.0) << "the deferred tick opens the next sample";
        // The hold time runs from the last executed tick to the sample's end. Ticks at 0 and P
        // leave T - P = 22.68 - 9.77 = 12.91 µs.
        EXPECT_DOUBLE_EQ (line->holdTime, 1.0 / 44100.0 - 1.0 / 102400.0);
    }
}

// At 1 s the clock is 6830 Hz, one tick in about 7.03 samples. The 4800 samples last 0.1 s and so
// hold 683 ticks, and all other samples must pass without touching the ring.
TEST (BBDLineClocking, SlowClockSkipsSamples)
{
    auto line = preparedLine<DelayLine> (48000.0, 1.0);
    int total = 0, empty = 0;

    for (int n = 0; n < 4800; ++n)
    {
        const int ticks = ticksOfSample<bbdq::Normal> (*line, 0.1);
        total += ticks;
        empty += ticks == 0 ? 1 : 0;
        ASSERT_LE (ticks, 1);
    }

    EXPECT_NEAR (total, 683, 1);
    EXPECT_NEAR (empty, 4800 - 683, 1);
}

TEST (BBDLineClocking, ProjectionSpansSamplesWithoutATick)
{
    // At 192 kHz the slowest clock ticks about every 28 samples. At each sample end
    // the running network must show its state advanced from the last tick to that
    // instant: T − τ in the tick's sample, one more T for every sample without one.
    auto line = preparedLine<DelayLine> (192000.0, 1.0);
    const double period = line->samplePeriod;
    double sinceTick = 0.0;
    int emptyRuns = 0;

    for (int n = 0; n < 3000; ++n)
    {
        // The time to the next tick has to be read before the sample runs, because running the
        // sample moves it on to the tick after.
        const double tau = line->timeToNextTick;
        const int before = line->writeIndex;
        runSample<bbdq::Normal> (*line, 0.3 * std::sin (0.002 * n));

        if (line->writeIndex != before)
        {
            sinceTick = period - tau;
        }
        else
        {
            sinceTick += period;
            ++emptyRuns;
        }

        // This is a copy, so advancing it leaves the line untouched. Setting the hold time to 0
        // makes it report its state at exactly the advanced instant, which the running filter must
        // match through its own projection.
        auto exact = line->networks.activeFilter();
        exact.advance (sinceTick);
        exact.setHoldTime (0.0);

        const auto expected = exact.heldFollowerOutputs();
        const auto projected = line->networks.activeFilter().heldFollowerOutputs();
        ASSERT_NEAR (projected.output, expected.output, 1e-9 * std::abs (expected.output) + 1e-15) << "sample " << n;
        ASSERT_NEAR (projected.vbeQ4, expected.vbeQ4, 1e-9 * std::abs (expected.vbeQ4) + 1e-15) << "sample " << n;
    }

    EXPECT_GT (emptyRuns, 2500);
}

//==============================================================================
TEST (BBDBucketRing, ReadsFractionalDelaysWithCubicAccuracy)
{
    // A sine of 0.1 rad per tick read a fractional number of ticks back: the
    // 4-point interpolation errs by at most ω⁴·0.0234 ≈ 2.3e-6, where a linear one
    // would err by up to ω²/8 ≈ 1.25e-3.
    BBDBucketRing ring;
    ring.prepareRing();
    ASSERT_EQ (ring.ringSize, 16384);

    const auto signal = [] (double t) { return std::sin (0.1 * t); };

    // The list covers whole and fractional delays up to the longest one planned. The 12000 writes
    // exceed the longest delay of 10928 ticks, so every read lands on written buckets.
    for (const double delay : { 100.0, 102.4, 512.5, 2047.75, 2048.0, 10928.00016283989 })
    {
        ring.clearRing();
        float read = 0.0f;
        const int ticks = 12000;

        for (int k = 0; k < ticks; ++k)
            read = ring.writeAndRead ((float) signal (k), delay);

        // The newest value written is signal(ticks - 1), and the delay counts back from there. The
        // tolerance of 4e-6 leaves room for float rounding above the interpolation error, yet is
        // far too tight for linear interpolation to pass.
        EXPECT_NEAR (read, signal (ticks - 1 - delay), 4e-6) << delay;
        // clearRing must also return the write index to 0. Without that the second delay would end
        // at 24000 & 16383 = 7616 instead of 12000.
        EXPECT_EQ (ring.writeIndex, ticks & ring.ringMask);
    }
}

TEST (BBDBucketRing, UnpreparedRingHoldsOneSilentBucket)
{
    // Before preparation every index wraps into one bucket, so a stray tick stays in bounds.
    BBDBucketRing ring;
    ASSERT_EQ (ring.ring.size(), 1u);
    EXPECT_EQ (ring.ringSize, 1);
    EXPECT_EQ (ring.ringMask, 0);
    EXPECT_EQ (ring.ring[0], 0.0f);

    // With a mask of 0 all four interpolation points are the bucket just written, and since their
    // weights add up to 1 the value comes straight back, whatever the delay.
    EXPECT_FLOAT_EQ (ring.writeAndRead (0.25f, 2048.0), 0.25f);
    EXPECT_EQ (ring.writeIndex, 0);
    EXPECT_EQ (ring.ring.size(), 1u);
}

//==============================================================================
TEST (BBDLineDelay, ImpulsePeakFollowsTheDelay)
{
    struct Case { double rate, delay; bool hq; };
    const Case cases[] = {
        { 48000.0, 0.001, false }, { 48000.0, 0.02, false }, { 48000.0, 0.05, true }, { 48000.0, 0.1, false },
        { 48000.0, 0.3, true }, { 48000.0, 1.0, false }, { 48000.0, (double) 1.6f, false },
        { 44100.0, 0.25, false }, { 96000.0, 0.0761958, true },
    };

    for (const auto& c : cases)
    {
        // At 48 kHz, 50 ms gives 2400 samples. The run continues 20 ms past that point so that the
        // peak, which the filters push back a little, is well inside it.
        const int expected = (int) std::lround (c.delay * c.rate);
        const int samples = expected + (int) (0.02 * c.rate);

        auto line = preparedLine<DelayLine> (c.rate, c.delay);
        auto dark = preparedLine<DarkLine> (c.rate, c.delay);
        const int peak = c.hq ? impulsePeak<bbdq::HQ> (*line, samples) : impulsePeak<bbdq::Normal> (*line, samples);
        const int darkPeak = c.hq ? impulsePeak<bbdq::HQ> (*dark, samples) : impulsePeak<bbdq::Normal> (*dark, samples);

        // The dark-dry line runs the same clock and filters without the buckets'
        // delay, so the two peaks lie exactly the delay apart.
        EXPECT_NEAR (peak - darkPeak, expected, 1) << c.rate << " Hz, " << c.delay << " s";
        EXPECT_LT (darkPeak, (int) (0.001 * c.rate)) << c.rate << " Hz, " << c.delay << " s";
    }
}

// The read delay is evaluated at each tick's own instant, from its value at the sample start plus
// slope times time. A delay held for the whole sample would turn a glide into small steps in the
// read position.
TEST (BBDLineDelay, ReadPositionRampsAcrossTheSampleDuringAGlide)
{
    // Buckets holding a straight ramp give back, at every tick, the read delay of
    // that tick instant, ticksAtSampleStart + ticksSlope·τ (cubic interpolation is
    // exact on a ramp), through the quality's output saturation and the line gain.
    // The glide at the slowest clock moves the read delay by about half a tick per
    // sample, so reading it at the sample start or end would miss by up to that.
    constexpr double rampStep = 1.0 / 16384.0;

    for (const bool hq : { false, true })
    {
        auto line = preparedLine<DelayLine> (48000.0, 0.5);
        const auto run = [&] { return hq ? runSample<bbdq::HQ> (*line, 0.0) : runSample<bbdq::Normal> (*line, 0.0); };
        run();
        ASSERT_EQ (line->plan.clockHz, 6830.0);

        // Clock and stage fraction stay put from here on, so the plan leaves the noise off.
        line->noiseScale.noiseAmplitude = 0.0f;

        // New writes go to the low indices, and about 142 ticks happen in the run. Reads lie
        // between 3415 and 4098 ticks back, at indices from about 12286 to 13111, so they meet
        // neither the new zeros nor the jump in the ramp where the ring wraps.
        for (int i = 0; i < line->ringSize; ++i)
            line->ring[(size_t) i] = (float) (i * rampStep);

        line->targetDelaySeconds = 0.6;
        int ticks = 0;
        double largestOffset = 0.0;

        for (int n = 0; n < 1000; ++n)
        {
            const double tau = line->timeToNextTick;
            const int before = line->writeIndex;
            run();

            if (line->writeIndex == before)
                continue;

            const double delay = line->ticksAtSampleStart + line->ticksSlope * tau;
            // The newest bucket is writeIndex - 1 once the tick has advanced the index. Adding the
            // ring size keeps the position positive and equal to the index in the unwrapped ramp.
            const double position = (double) (line->ringSize + line->writeIndex - 1) - delay;
            const float y = (float) (position * rampStep);
            const float drive = line->plan.outputDrive;
            // The saturation is tanh(drive * y) / drive, which has unit slope at small levels.
            // Each quality has its own curve, so the expectation must use the matching one to stay
            // within 2e-6.
            const float saturated = hq ? std::tanh (drive * y) : padeTanh (drive * y);
            const double expected = (double) (line->plan.lineGain * (saturated / drive));

            ASSERT_NEAR (line->networks.activeFilter().heldInput, expected, 2e-6) << (hq ? "HQ" : "Normal") << ", sample " << n;
            // This records how far the read delay lies from its value at the sample's start or
            // end. The first glide sample moves 683 * 0.000694, about 0.47 ticks, so the test has
            // a real difference to detect.
            largestOffset = std::max (largestOffset, std::abs (line->ticksSlope) * std::max (tau, line->samplePeriod - tau));
            ++ticks;
        }

        EXPECT_GT (ticks, 100);
        EXPECT_GT (largestOffset, 0.2) << "the glide must move the read delay within a sample";
    }
}

//==============================================================================
TEST (BBDLineNoise, HeldSamplesCarryTheNoiseLevel)
{
    // The three delays use part of the stages at the fastest clock, all stages at a middle clock,
    // and the slowest clock. The last one holds each noise value for about 7 samples, so it
    // averages far fewer independent values than the sample count suggests.
    for (const double delay : { 0.001, 0.1, 1.0 })
    {
        auto line = preparedLine<DelayLine> (48000.0, delay);
        runSample<bbdq::Normal> (*line, 0.0);
        const double amplitude = line->noiseScale.noiseAmplitude;

        // With a silent ring every held bucket output is the noise alone.
        double sum = 0.0, squares = 0.0;
        const int samples = 40000;

        for (int n = 0; n < samples; ++n)
        {
            runSample<bbdq::Normal> (*line, 0.0);
            const double b = line->networks.activeFilter().heldInput;
            sum += b;
            squares += b * b;
        }

        EXPECT_NEAR (sum / samples, 0.0, 0.03 * amplitude) << delay;
        EXPECT_NEAR (std::sqrt (squares / samples), amplitude, 0.03 * amplitude) << delay;
        // A uniform value with RMS A reaches at most sqrt(3) * A. The bound separates this noise
        // from a distribution with the same RMS but longer tails.
        EXPECT_LE (std::abs (line->networks.activeFilter().heldInput), std::sqrt (3.0) * amplitude * 1.0001) << delay;
    }
}

TEST (BBDLineNoise, SeedsGiveDistinctRepeatableNoise)
{
    auto left = preparedLine<DelayLine> (48000.0, 0.1);
    auto right = preparedLine<DelayLine> (48000.0, 0.1);
    // Seed and state are set together because the seed reaches the state only on a reset, and none
    // happens before the first recording.
    left->noiseSeed = left->noiseState = 0x409ac756u;
    right->noiseSeed = right->noiseState = 0xe2c34d9du;

    const auto record = [] (DelayLine& line)
    {
        std::vector<double> out;
        for (int n = 0; n < 2000; ++n)
            out.push_back (runSample<bbdq::Normal> (line, 0.0));
        return out;
    };

    const auto first = record (*left);
    EXPECT_NE (first, record (*right));

    left->reset();
    EXPECT_EQ (left->noiseState, 0x409ac756u);
    EXPECT_EQ (record (*left), first);

    // Xorshift maps 0 to 0, so a zero state would make the noise a constant for good. A reset with
    // a zero seed therefore starts from a fixed non-zero value.
    left->noiseSeed = 0;
    left->reset();
    EXPECT_EQ (left->noiseState, 0xdeadbeefu);
}

TEST (BBDLineNoise, XorshiftStepsOncePerTick)
{
    const auto xorshift = [] (uint32_t x)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };

    // Marsaglia's xorshift32 from 1 gives 270369 first; the value is uniform of width
    // 2√3 around 0, scaled by the amplitude.
    BBDBucketNoise noise;
    noise.noiseSeed = 1;
    noise.resetNoise();
    noise.noiseScale.noiseAmplitude = 0.25f;
    // From state 1 the shifts give 8193, 8193 and 270369. Scaled to the unit interval that is
    // about 0.000063, so the result is (0.000063 - 0.5) * 0.25 * 3.4641, about -0.433, close to
    // the lower end of the range.
    EXPECT_NEAR (noise.nextNoise(), (270369.0 / 4294967296.0 - 0.5) * 0.25 * std::sqrt (12.0), 1e-6);
    EXPECT_EQ (noise.noiseState, 270369u);
    EXPECT_EQ (xorshift (1u), 270369u);

    // A running line steps its generator exactly once per clock tick.
    for (const double delay : { 0.001, 0.1, 1.0 })
    {
        auto line = preparedLine<DelayLine> (44100.0, delay);
        line->noiseSeed = 0x409ac756u;
        line->reset();
        uint32_t expected = 0x409ac756u;
        int ticks = 0;

        // The tick count comes from the ring's write index and the expected state from stepping
        // the reference generator that often. The two agree only if no tick skips the generator
        // and nothing else draws from it.
        for (int n = 0; n < 500; ++n)
            ticks += ticksOfSample<bbdq::Normal> (*line, 0.1);

        for (int k = 0; k < ticks; ++k)
            expected = xorshift (expected);

        EXPECT_EQ (line->noiseState, expected) << delay;
    }
}

//==============================================================================
TEST (BBDLineReset, ReturnsToSilenceAndRepeatsExactly)
{
    auto line = preparedLine<DelayLine> (48000.0, 0.05);
    std::vector<double> fresh;

    // The signal mixes a sine with a click every 97 samples, so both smooth and abrupt input leave
    // their mark on the state that the reset has to clear.
    const auto signal = [] (int n) { return 0.8 * std::sin (0.013 * n) + (n % 97 == 0 ? 0.5 : 0.0); };

    for (int n = 0; n < 6000; ++n)
        fresh.push_back (runSample<bbdq::HQ> (*line, signal (n)));

    // The line is dirtied with another delay, a constant input and the other quality, so that
    // state used by only one quality would also show up after the reset.
    line->targetDelaySeconds = 0.3;
    for (int n = 0; n < 3000; ++n)
        runSample<bbdq::Normal> (*line, 0.7);

    line->reset();

    EXPECT_EQ (std::count (line->ring.begin(), line->ring.end(), 0.0f), line->ringSize);
    EXPECT_EQ (line->writeIndex, 0);
    EXPECT_EQ (line->plan.clockHz, 0.0);
    EXPECT_EQ (line->timeToNextTick, 0.0);
    EXPECT_EQ (line->holdTime, 0.0);
    EXPECT_EQ (line->lossState, 0.0f);
    EXPECT_TRUE (line->snapPending);
    EXPECT_EQ (line->networks.activeFilter().heldInput, 0.0);
    EXPECT_EQ (line->inputFilter.startReal, 0.0);
    EXPECT_EQ (line->lineCoupling.capVoltage, 0.0);
    EXPECT_EQ (line->targetDelaySeconds, 0.3) << "reset keeps the delay values";

    // The first sample snaps to the target and ticks at its start.
    line->targetDelaySeconds = 0.05;
    // At 50 ms the clock is 40960 Hz, slower than the sample rate. The tick at time 0 is then the
    // only one in the first sample, since the next comes after 24.4 µs and the sample lasts 20.8
    // µs.
    EXPECT_EQ (ticksOfSample<bbdq::HQ> (*line, signal (0)), 1);
    EXPECT_EQ (line->delaySeconds, 0.05);
    EXPECT_EQ (line->ticksSlope, 0.0);

    // From then on the line repeats its first run exactly.
    line->reset();
    for (int n = 0; n < 6000; ++n)
        ASSERT_EQ (runSample<bbdq::HQ> (*line, signal (n)), fresh[(size_t) n]) << "sample " << n;
}

//==============================================================================
TEST (BBDLineGlide, GlidesWithThirtyMillisecondsAndLands)
{
    auto line = preparedLine<DelayLine> (48000.0, 0.5);
    runSample<bbdq::Normal> (*line, 0.0);
    ASSERT_EQ (line->delaySeconds, 0.5);

    line->targetDelaySeconds = 0.6;
    double slopeSeen = 0.0;

    // 1440 samples are 30 ms, one time constant. The remaining distance is then 0.1 * exp(-1) =
    // 0.0368 s, so the delay stands at about 0.5632 s.
    for (int n = 0; n < 1440; ++n)
    {
        const double ticksBefore = line->plan.delayTicks;
        runSample<bbdq::Normal> (*line, 0.0);
        // The slope is in ticks per second: the change of the planned ticks over one sample, times
        // the sample rate. The ticks within a sample use it to place their reads.
        EXPECT_NEAR (line->ticksSlope, (line->plan.delayTicks - ticksBefore) * 48000.0, 1e-6);
        slopeSeen = std::max (slopeSeen, line->ticksSlope);
    }

    EXPECT_NEAR (line->delaySeconds, 0.6 - 0.1 * std::exp (-1.0), 1e-6);
    EXPECT_GT (slopeSeen, 0.0);

    int landedAt = -1;
    // A one-pole glide only creeps towards its target, so reaching exactly 0.6 shows that the last
    // small distance is closed in one step. The slope is checked one sample later, because the
    // landing sample itself still moves.
    for (int n = 0; n < 48000 && landedAt < 0; ++n)
    {
        runSample<bbdq::Normal> (*line, 0.0);
        if (line->delaySeconds == 0.6)
            landedAt = n;
    }

    ASSERT_GE (landedAt, 0);
    runSample<bbdq::Normal> (*line, 0.0);
    EXPECT_EQ (line->ticksSlope, 0.0);
    EXPECT_NEAR (line->plan.delayTicks, 0.6 * 6830.0, 1e-9);
}

// A plain glide of the form d += k * (target - d) would stay NaN for ever once it had taken a NaN
// in. The line has to keep its last plan and finite output meanwhile, and follow again as soon as
// the target is a number.
TEST (BBDLineGlide, RecoversFromADelayThatIsNotANumber)
{
    auto line = preparedLine<DelayLine> (48000.0, 0.1);
    runSample<bbdq::Normal> (*line, 0.0);

    line->targetDelaySeconds = std::numeric_limits<double>::quiet_NaN();
    for (int n = 0; n < 10; ++n)
        EXPECT_TRUE (std::isfinite (runSample<bbdq::Normal> (*line, 0.1)));
    EXPECT_EQ (line->plan.clockHz, 20480.0) << "the plan stays";

    line->targetDelaySeconds = 0.2;
    for (int n = 0; n < 48000; ++n)
        runSample<bbdq::Normal> (*line, 0.0);
    EXPECT_EQ (line->delaySeconds, 0.2);
    EXPECT_EQ (line->plan.clockHz, 10240.0);
}

//==============================================================================
TEST (BBDLineTone, NetworkAndTimeScaleOfToneAndDelay)
{
    // For tone 3 the scale is the clock over 6830 Hz, held between 1.2 and 2.6, and the network
    // follows the clock as well. At 0.16 s the clock is 12800 Hz and the scale 1.874; at 0.1 s the
    // ratio 2.998 is cut to 2.6, and at 0.3 s the ratio 1 is raised to 1.2. Tones 0 to 2 keep
    // scale 1 and the network of their own number, and tones outside the range take the nearest
    // end.
    struct Case { int tone; double delay; int network; double scale; };
    const Case cases[] = {
        { 3, 0.1, 3, 2.6 },
        { 3, 0.16, 5, 12800.0 / 6830.0 },
        { 3, 0.3, 13, 1.2 },
        { 3, 1.0, 13, 1.2 },
        { 3, 0.02, 3, 2.6 },
        { 1, 0.1, 1, 1.0 },
        { 1, 0.3, 1, 1.0 },
        { 0, 0.1, 0, 1.0 },
        { 2, 0.5, 2, 1.0 },
        { 7, 0.16, 5, 12800.0 / 6830.0 },   // tone beyond BRIGHT counts as BRIGHT
        { -2, 0.16, 0, 1.0 },
    };

    for (const auto& c : cases)
    {
        auto line = preparedLine<DelayLine> (48000.0, c.delay);
        line->toneIndex = c.tone;
        line->applyTone (true);
        runSample<bbdq::Normal> (*line, 0.1);

        EXPECT_EQ (line->networks.activeIndex, c.network) << c.tone << ", " << c.delay;
        EXPECT_NEAR (line->plan.timeScale, c.scale, 1e-12) << c.tone << ", " << c.delay;
        EXPECT_EQ (line->networks.activeFilter().plan.timeScale, line->plan.timeScale);
        EXPECT_EQ (line->networks.activeInjection().plan.state.timeScale, line->plan.timeScale);
        EXPECT_EQ (line->inputFilter.plan.timeScale, line->plan.timeScale);
        EXPECT_EQ (line->inputInjection.plan.state.timeScale, line->plan.timeScale);
        // The time scale stretches every step of the filters. It multiplies the sample period in
        // the kick and the clock period in the exponentials, so a scale applied to only one of
        // them would change the response with the clock.
        EXPECT_DOUBLE_EQ (line->inputFilter.plan.sampleKickReal, line->samplePeriod * line->plan.timeScale * line->inputFilter.realRes);
        EXPECT_DOUBLE_EQ (line->inputFilter.plan.clockStepReal,
                          std::exp (line->inputFilter.realPole * line->plan.clockPeriod * line->plan.timeScale));
        EXPECT_DOUBLE_EQ (line->networks.activeFilter().plan.clockExpm1Real,
                          std::expm1 (line->networks.activeFilter().realPole * line->plan.clockPeriod * line->plan.timeScale));
    }
}

// As the delay glides from 0.1 to 0.3 s the clock falls from 20480 to 6830 Hz and passes every
// step in between. Each switch has to carry the filter state over to the new network, otherwise
// the waveform would jump.
TEST (BBDLineTone, BrightStepsThroughItsNetworksAsTheDelayGlides)
{
    auto line = preparedLine<DelayLine> (48000.0, 0.1);
    line->toneIndex = 3;
    line->applyTone (true);

    std::vector<int> visited;
    double bendAtSwitches = 0.0, bendElsewhere = 0.0, previous = 0.0, beforePrevious = 0.0;

    for (int n = 0; n < 48000; ++n)
    {
        if (n == 4800)
            line->targetDelaySeconds = 0.3;

        const double y = runSample<bbdq::HQ> (*line, 0.5 * std::sin (0.02 * n));
        ASSERT_TRUE (std::isfinite (y));
        ASSERT_EQ (line->networks.activeIndex, BbdRout::kBrightStepNetwork[BBDOutputNetworkSet::brightStep (line->plan.clockHz)]);

        // The first network entered is not a switch. The list must therefore be examined before
        // this sample's network is added to it.
        const bool switched = ! visited.empty() && visited.back() != line->networks.activeIndex;

        if (visited.empty() || switched)
            visited.push_back (line->networks.activeIndex);

        // Second difference of the output: a switch that lost the circuit's state
        // would bend the waveform by the size of the signal itself.
        const double bend = std::abs (y - 2.0 * previous + beforePrevious);

        // The conditional yields the variable itself, so the assignment updates whichever maximum
        // this sample belongs to. The first 100 samples are left out because the start from
        // silence bends the output by itself.
        if (n > 100)
            (switched ? bendAtSwitches : bendElsewhere) = std::max (switched ? bendAtSwitches : bendElsewhere, bend);

        beforePrevious = previous;
        previous = y;
    }

    const std::vector<int> expected { 3, 4, 5, 6, 7, 8, 2, 9, 10, 1, 11, 12, 13 };
    EXPECT_EQ (visited, expected);
    EXPECT_EQ (line->plan.timeScale, 1.2);
    EXPECT_LT (bendAtSwitches, 0.001);
    EXPECT_LT (bendAtSwitches, bendElsewhere);
}

// Tone 1 keeps one network and scale 1 at any clock. Its coefficients need no reapplying while
// nothing changes, and the force flag is the way to have them computed anyway.
TEST (BBDLineTone, WarmIgnoresTheClockAndForceReappliesTheScale)
{
    auto line = preparedLine<DelayLine> (48000.0, 0.1);
    runSample<bbdq::Normal> (*line, 0.1);

    line->targetDelaySeconds = 0.2;
    for (int n = 0; n < 24000; ++n)
        runSample<bbdq::Normal> (*line, 0.1);

    EXPECT_EQ (line->plan.clockHz, 10240.0);
    EXPECT_EQ (line->networks.activeIndex, 1);
    EXPECT_EQ (line->plan.timeScale, 1.0);

    auto& filter = line->networks.activeFilter();
    const double step = filter.plan.stepExpm1Real;
    // Zero serves as a marker in one derived coefficient. A call without force must leave it
    // there, and a forced one must restore exactly the value computed before.
    filter.plan.stepExpm1Real = 0.0;
    line->applyTone (false);
    EXPECT_EQ (filter.plan.stepExpm1Real, 0.0) << "nothing changed, nothing re-applied";
    line->applyTone (true);
    EXPECT_EQ (filter.plan.stepExpm1Real, step);
}

// After three samples the last tick lies 62.5 µs back and the next is about 83.9 µs ahead. A
// switch between samples must leave the latter as the hold time, unlike an ordinary sample, whose
// hold time counts from the last tick.
TEST (BBDLineTone, SwitchRefersTheNewNetworkToTheNextSample)
{
    auto line = preparedLine<DelayLine> (48000.0, 1.0);

    for (int n = 0; n < 3; ++n)
        runSample<bbdq::Normal> (*line, 0.2);

    ASSERT_GT (line->timeToNextTick, 0.0);
    line->toneIndex = 2;
    line->applyTone (true);
    EXPECT_EQ (line->networks.activeIndex, 2);
    EXPECT_EQ (line->holdTime, line->timeToNextTick);
}

//==============================================================================
TEST (BBDLineDarkDry, ConstantInputSettlesThroughBothSaturations)
{
    for (const double input : { 0.2, 1.5 })
    {
        auto dark = preparedLine<DarkLine> (48000.0, 0.1);
        double held = 0.0, output = 0.0;
        // The first 0.2 s let the filters settle. The averages are then taken over 20 ms, because
        // the 20480 Hz clock does not line up with the samples and leaves a small ripple on a
        // constant input.
        const int settle = 9600, window = 960;

        for (int n = 0; n < settle + window; ++n)
        {
            const double y = runSample<bbdq::Normal> (*dark, input);

            if (n >= settle)
            {
                held += dark->networks.activeFilter().heldInput / window;
                output += y / window;
            }
        }

        // The level is followed through the chain by hand: input network gain, first saturation,
        // then second saturation and line gain. At 0.1 s all stages are in use, so the drive is
        // 0.665; an input of 0.2 stays nearly linear while 1.5 is clearly compressed.
        const float v = (float) (input * inputDcGain (dark->inputFilter));
        const float drive = dark->plan.inputDrive;
        const float loss = padeTanh (drive * v) / drive;
        const double expected = dark->plan.lineGain * (padeTanh (drive * loss) / drive);
        EXPECT_NEAR (held, expected, 0.01 * expected) << input;

        // The output network passes the held level at its DC gain.
        const auto& filter = dark->networks.activeFilter();
        // This is the DC sum over the modes again, for one real pole and two conjugate pairs. The
        // first index of the residues selects which of the network's outputs is meant.
        const double dcGain = -(filter.realRes[0] / filter.realPole + 2.0 * (filter.pairRes[0][0] / filter.pairPoles[0]).real()
                                + 2.0 * (filter.pairRes[0][1] / filter.pairPoles[1]).real());
        EXPECT_NEAR (output, held * dcGain, 0.01 * std::abs (held * dcGain)) << input;
    }
}

// Only HQ runs the coupling capacitor. Its time constant is 1 µF * 100209 Ω, about 0.1 s, so after
// 1.5 s a constant input has decayed by some 15 time constants in HQ, while Normal still passes
// it.
TEST (BBDLineDarkDry, HqCouplingBlocksDc)
{
    auto normal = preparedLine<DarkLine> (48000.0, 0.1);
    auto hq = preparedLine<DarkLine> (48000.0, 0.1);
    double normalOut = 0.0, hqOut = 0.0;

    for (int n = 0; n < 72000; ++n)
    {
        normalOut = runSample<bbdq::Normal> (*normal, 0.5);
        hqOut = runSample<bbdq::HQ> (*hq, 0.5);
    }

    EXPECT_GT (normalOut, 0.2);
    EXPECT_LT (std::abs (hqOut), 0.001 * normalOut);
}

//==============================================================================
TEST (CouplingRC, BlocksDcAfterAStep)
{
    struct Case { double r1, r2, c, h; };
    const Case cases[] = {
        { 0.0, 100209.19853003725, 1e-6, 1.0 / 102400.0 },
        { 0.0, 6814.086653511131, 1e-5, 1.0 / 48000.0 },
        { 470.0, 100000.0, 1e-6, 1.0 / 48000.0 },
    };

    for (const auto& c : cases)
    {
        CouplingRC coupling;
        coupling.setComponents (c.r1, c.r2, c.c);
        coupling.setStep (c.h);
        // The step depends only on the conductance G = 2C / h and the total resistance. For the
        // first row G = 0.2048 and G * (R1 + R2) is about 20523, so the first output is the input
        // times 20523 / 20524.
        EXPECT_DOUBLE_EQ (coupling.companion.capConductance, 2.0 * c.c / c.h);
        EXPECT_DOUBLE_EQ (coupling.companion.currentGain, 1.0 / (coupling.companion.capConductance * (c.r1 + c.r2) + 1.0));
        EXPECT_EQ (coupling.process (0.0), 0.0);

        const double x = 0.7;
        const double first = coupling.process (x);
        EXPECT_DOUBLE_EQ (first, x * coupling.companion.capConductance * coupling.companion.currentGain * c.r2);
        // A capacitor cannot change its voltage at once, so a step first appears across the
        // resistors alone. With 470 and 100000 Ω the output takes 100000 / 100470 = 0.995 of it.
        EXPECT_NEAR (first, x * c.r2 / (c.r1 + c.r2), 0.01);

        // Five time constants later the output has all but gone and the capacitor holds the input.
        const int steps = (int) (5.0 * (c.r1 + c.r2) * c.c / c.h);
        double y = first;
        for (int n = 0; n < steps; ++n)
            y = coupling.process (x);

        EXPECT_NEAR (y, first * std::exp (-5.0), 0.01 * first);
        EXPECT_NEAR (coupling.capVoltage, x * (1.0 - std::exp (-5.0)), 0.01);

        coupling.reset();
        EXPECT_EQ (coupling.capVoltage, 0.0);
        EXPECT_EQ (coupling.current, 0.0);
    }
}

// Sharing between two lines is allowed only where their tick times and glides truly agree, and
// must leave no trace in the output. Exact equality is required on purpose: a lookup borrowed from
// the wrong line could hide inside a tolerance.
TEST (BBDLineClocking, LockstepPairGlidesAndTicksAsEachLineAlone)
{
    // Left and right copies of one design share their exponential tables, so a pair
    // whose tick times agree shares its lookups, and a pair that glides alike shares
    // its clock plans; whatever the pair does, every line must come out exactly as it
    // would alone.
    struct Case { const char* name; double delayLeft, delayRight; int rightAheadBy; int tone; };
    // The rows decide what can be shared. Different delays give different clocks, and a right line
    // that ran 3 samples alone has different tick times at the same delay. At 1 ms the stage
    // fraction still moves while the clock stays at 102400 Hz, and at 0.16 s the glide to 0.24 s
    // takes BRIGHT's scale from 1.874 to about 1.249.
    const Case cases[] = {
        { "same delay", 0.0762, 0.0762, 0, 1 },
        { "different delays", 0.05, 0.0762, 0, 1 },
        { "right line ran alone", 0.0762, 0.0762, 3, 1 },
        { "BRIGHT, same short delay", 0.001, 0.001, 0, 3 },
        { "BRIGHT, gliding across its steps", 0.16, 0.16, 0, 3 },
    };

    auto designed = std::make_unique<DelayLine>();
    designed->prepare (48000.0);

    for (const auto& c : cases)
    {
        std::unique_ptr<DelayLine> lines[4];

        for (auto& line : lines)
        {
            line = std::make_unique<DelayLine>();
            line->prepare (48000.0, *designed);
            line->toneIndex = c.tone;
            line->applyTone (true);
        }

        auto& left = *lines[0];
        auto& right = *lines[1];
        auto& aloneLeft = *lines[2];
        auto& aloneRight = *lines[3];
        left.targetDelaySeconds = aloneLeft.targetDelaySeconds = c.delayLeft;
        right.targetDelaySeconds = aloneRight.targetDelaySeconds = c.delayRight;

        // The reference gets the same extra samples, so only the relation between left and right
        // changes, not that between a line and its reference.
        for (int n = 0; n < c.rightAheadBy; ++n)
        {
            runSample<bbdq::HQ> (right, 0.1);
            runSample<bbdq::HQ> (aloneRight, 0.1);
        }

        uint32_t seed = 1;

        for (int n = 0; n < 3000; ++n)
        {
            // A glide across the whole run moves the clock (and BRIGHT's time scale).
            if (n == 1000)
                for (auto& line : lines)
                    line->targetDelaySeconds *= 1.5;

            // A simple generator on wrapping 32-bit arithmetic gives the same broadband input in
            // every run. The top 24 bits divided by 2^23, less 1, lie in [-1, 1), and halving them
            // for the right line keeps the two inputs apart.
            seed = seed * 1664525u + 1013904223u;
            const double inputLeft = (double) (seed >> 8) / 8388608.0 - 1.0;
            const double inputRight = 0.5 * inputLeft;

            BBDLinePair::advanceDelayGlides (left, right);
            aloneLeft.advanceDelayGlide();
            aloneRight.advanceDelayGlide();

            left.kickInput (inputLeft);
            aloneLeft.kickInput (inputLeft);
            right.kickInput (inputRight);
            aloneRight.kickInput (inputRight);

            // Unlike runSample, this test also solves the input follower. The solve belongs
            // between the kick, which prepares it, and the clock ticks, which carry its result on.
            for (auto* line : { &left, &right, &aloneLeft, &aloneRight })
                line->inputInjection.solve (3, [] (double v) { return fastexp::exp (v); });

            BBDLinePair::runClocks<bbdq::HQ> (left, right);
            aloneLeft.runClocks<bbdq::HQ>();
            aloneRight.runClocks<bbdq::HQ>();

            // Each line solved on its own coefficients, so that all of its state is compared.
            StereoFollowerSolve::q34<bbdq::HQ> (left.outputFollowers(), left.outputFollowers());
            StereoFollowerSolve::q34<bbdq::HQ> (right.outputFollowers(), right.outputFollowers());
            StereoFollowerSolve::q34<bbdq::HQ> (aloneLeft.outputFollowers(), aloneLeft.outputFollowers());
            StereoFollowerSolve::q34<bbdq::HQ> (aloneRight.outputFollowers(), aloneRight.outputFollowers());

            // finishPeriod ends the sample for each line, so it has to be called exactly once per
            // line. The assertion evaluates each argument once, which makes it fit to hold the
            // calls.
            ASSERT_EQ (left.outputFollowers().finishPeriod(), aloneLeft.outputFollowers().finishPeriod()) << c.name << " " << n;
            ASSERT_EQ (right.outputFollowers().finishPeriod(), aloneRight.outputFollowers().finishPeriod()) << c.name << " " << n;
        }
    }
}

// The write half may follow the read half only when no read of the sample needs a bucket written
// in the same sample. The margin is the read delay against the tick limit: at 8 kHz at most 14
// ticks against 102.4, at 1 kHz 104 against 102.4.
TEST (BBDLineClocking, OutputHalfRunAheadGivesWhatTheWholeClockingGives)
{
    // The engine runs a delay line's output half (reads, output network) before the
    // sample's input kick and input half (input network, ring writes). That gives the
    // same bits only while the reads stay clear of the sample's writes, which
    // outputCanRunAhead promises; at 1 kHz a 1 ms delay (102.4 ticks) is shorter than
    // a sample's 104 possible ticks, so there the line must refuse, and running ahead
    // anyway must show.
    struct Case { const char* name; double rate; double delay; double glideTo; int tone; bool hq; bool ahead; };
    const Case cases[] = {
        { "48 kHz, 76 ms, HQ", 48000.0, 0.0762, 0.0762, 1, true, true },
        { "48 kHz, shortest delay, Normal", 48000.0, 0.001, 0.001, 1, false, true },
        { "44.1 kHz, BRIGHT gliding 20 to 200 ms, HQ", 44100.0, 0.02, 0.2, 3, true, true },
        { "8 kHz, shortest delay, Normal", 8000.0, 0.001, 0.001, 2, false, true },
        { "192 kHz, longest delay gliding to shortest, HQ", 192000.0, 1.6, 0.001, 0, true, true },
        { "1 kHz, shortest delay, Normal", 1000.0, 0.001, 0.001, 1, false, false },
    };

    for (const auto& c : cases)
    {
        std::unique_ptr<DelayLine> lines[3];   // whole, split where allowed, split always

        for (auto& line : lines)
        {
            line = preparedLine<DelayLine> (c.rate, c.delay);
            line->toneIndex = c.tone;
            line->applyTone (true);
        }

        // Mode 0 runs both halves together, mode 1 splits only when the line allows it, and mode 2
        // splits regardless. The glide comes before the question, because the answer depends on
        // this sample's read delay.
        const auto sample = [&c] (DelayLine& line, double input, int mode)
        {
            const auto solveAndFinish = [&c, &line]
            {
                if (c.hq)
                    StereoFollowerSolve::q34<bbdq::HQ> (line.outputFollowers(), line.outputFollowers());
                else
                    StereoFollowerSolve::q34<bbdq::Normal> (line.outputFollowers(), line.outputFollowers());

                return line.outputFollowers().finishPeriod();
            };

            line.advanceDelayGlide();
            const bool ahead = mode == 2 || (mode == 1 && line.outputCanRunAhead());

            if (ahead)
            {
                if (c.hq)
                    line.runClocks<bbdq::HQ, ClockHalf::output>();
                else
                    line.runClocks<bbdq::Normal, ClockHalf::output>();

                // The split path needs this call right after the output half. The whole path goes
                // from runClocks straight to the solve without it.
                line.prepareOutputFollowers();
            }

            // On the split path the kick now comes after the sample's reads, and before them on
            // the whole path. That the results still agree to the bit shows that the output half
            // uses nothing of the current input.
            line.kickInput (input);
            line.inputInjection.solve (c.hq ? 3 : 2, [] (double v) { return fastexp::exp (v); });

            if (c.hq)
                ahead ? line.runClocks<bbdq::HQ, ClockHalf::input>() : line.runClocks<bbdq::HQ>();
            else
                ahead ? line.runClocks<bbdq::Normal, ClockHalf::input>() : line.runClocks<bbdq::Normal>();

            return std::make_pair (solveAndFinish(), ahead);
        };

        uint32_t seed = 7;
        int samplesAhead = 0;
        bool forcedDiffers = false;
        // Two seconds are enough at the low rates, and 6000 samples elsewhere keep the run short.
        // At 1 kHz this gives 2000 samples, so the glide target changes after 666.
        const int samples = std::min (6000, (int) (2.0 * c.rate));

        for (int n = 0; n < samples; ++n)
        {
            if (n == samples / 3)
                for (auto& line : lines)
                    line->targetDelaySeconds = c.glideTo;

            seed = seed * 1664525u + 1013904223u;
            const double input = (double) (seed >> 8) / 8388608.0 - 1.0;

            const auto whole = sample (*lines[0], input, 0);
            const auto split = sample (*lines[1], input, 1);
            const auto forced = sample (*lines[2], input, 2);

            ASSERT_EQ (split.first, whole.first) << c.name << ", sample " << n;
            // The output alone would reveal an error in the input half only a whole delay later.
            // The loss filter's state and the tick schedule are compared at once, so that a fault
            // shows in the sample that caused it.
            ASSERT_EQ (lines[1]->lossState, lines[0]->lossState) << c.name << ", sample " << n;
            ASSERT_EQ (lines[1]->timeToNextTick, lines[0]->timeToNextTick) << c.name << ", sample " << n;
            samplesAhead += split.second ? 1 : 0;
            // The forced line is not asserted per sample; a single difference anywhere in the run
            // is enough. It shows that a refusal is needed at 1 kHz and that this comparison can
            // detect a wrong split.
            forcedDiffers = forcedDiffers || forced.first != whole.first;
        }

        if (c.ahead)
        {
            EXPECT_EQ (samplesAhead, samples) << c.name;
        }
        else
        {
            EXPECT_EQ (samplesAhead, 0) << c.name;
            EXPECT_TRUE (forcedDiffers) << c.name << ": reading ahead should have read this sample's writes";
        }
    }
}

TEST (BBDLineClocking, TwoLaneInputKickGivesEachLinesOwnBits)
{
    // A stereo pair whose schedules match kicks its inputs as two lanes; each lane must
    // give what the line's own kick gives, whatever the other line holds.
    auto designed = std::make_unique<DelayLine>();
    designed->prepare (48000.0);
    auto left = std::make_unique<DelayLine>(), right = std::make_unique<DelayLine>();
    left->prepare (48000.0, *designed);
    right->prepare (48000.0, *designed);

    // The two lines get unlike inputs but the same delay, so their states differ while their tick
    // times agree. That is the situation in which lanes mixed up with each other would be noticed.
    for (int n = 0; n < 300; ++n)
    {
        runSample<bbdq::Normal> (*left, std::sin (0.05 * n));
        runSample<bbdq::Normal> (*right, n % 40 == 0 ? -0.8 : 0.1);
    }

    for (int n = 0; n < 8; ++n)
    {
        left->advanceDelayGlide();
        right->advanceDelayGlide();
        // Matching schedules are the precondition for the two-lane kick. They have to be checked
        // after both glides, since a glide can move a clock.
        ASSERT_TRUE (left->clockScheduleMatches (*right));

        // The copies are taken after the glide and before the kick, so each copy starts from its
        // lane's exact state and the kick is the only step compared.
        auto aloneLeft = std::make_unique<DelayLine> (*left);
        auto aloneRight = std::make_unique<DelayLine> (*right);
        // The inputs run from -1 to 1.1 and from 0.7 to -0.7. They would meet at n = 3.4, so no
        // whole n gives both lanes the same input.
        const double uL = 0.3 * n - 1.0, uR = 0.7 - 0.2 * n;
        BBDLinePair::kickInputs (*left, *right, uL, uR);
        aloneLeft->kickInput (uL);
        aloneRight->kickInput (uR);

        for (const auto& [lane, alone] : { std::make_pair (left.get(), aloneLeft.get()), std::make_pair (right.get(), aloneRight.get()) })
        {
            EXPECT_EQ (lane->inputFilter.startReal, alone->inputFilter.startReal) << n;
            EXPECT_EQ (lane->inputFilter.startPair, alone->inputFilter.startPair) << n;
            EXPECT_EQ (lane->inputInjection.inputPathReal, alone->inputInjection.inputPathReal) << n;
            EXPECT_EQ (lane->inputInjection.inputPathPair, alone->inputInjection.inputPathPair) << n;
            EXPECT_EQ (lane->inputInjection.freeReal, alone->inputInjection.freeReal) << n;
            EXPECT_EQ (lane->inputInjection.freePair, alone->inputInjection.freePair) << n;
            EXPECT_EQ (lane->inputInjection.predictedVbe, alone->inputInjection.predictedVbe) << n;
        }

        // If both lanes held the same value, swapped lanes would pass the comparisons above. This
        // confirms that the two differ.
        EXPECT_NE (left->inputInjection.predictedVbe, right->inputInjection.predictedVbe);

        // The rest of the sample is run on both lines, so the next round starts from a valid state
        // that has moved on rather than from a kick that was never clocked.
        for (auto* line : { left.get(), right.get() })
        {
            line->inputInjection.solve (2, [] (double v) { return fastexp::exp (v); });
            line->runClocks<bbdq::Normal>();
            StereoFollowerSolve::q34<bbdq::Normal> (line->outputFollowers(), line->outputFollowers());
            line->outputFollowers().finishPeriod();
        }
    }
}
