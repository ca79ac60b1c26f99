#include "BBDSampled.h"
#include "StereoFollowerSolve.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

// The line models one circuit in continuous time: its response, its delay and its glide
// are the same at every host rate.
namespace
{
    using DelayLine = BBDSampledT<BBDBucketRing, BBDBucketNoise, BBDInputC15>;
    using DarkLine = BBDSampledT<BBDNoBucketDelay, BBDNoNoise, BBDInputC15>;
    using Complex = std::complex<double>;

    constexpr double kTwoPi = 6.283185307179586;
    const double kRates[] = { 22050.0, 44100.0, 96000.0, 192000.0 };

    /** Test tones near 100 Hz, 1, 3 and 5 kHz that divide none of the rates. */
    constexpr std::array<double, 4> kTones { 100.7, 1000.7, 3000.7, 5000.7 };

    template <typename Line>
    std::unique_ptr<Line> preparedLine (double fs, double delay, int tone)
    {
        auto line = std::make_unique<Line>();
        line->prepare (fs);
        line->toneIndex = tone;
        line->applyTone (true);
        line->targetDelaySeconds = delay;
        return line;
    }

    /** One HQ sample of a line as its chain runs it: glide, input, the input follower's
        solve, the clock ticks, the output followers' solve and the output. */
    template <typename Line>
    double runSample (Line& line, double input)
    {
        line.advanceDelayGlide();
        line.kickInput (input);
        line.inputInjection.solve (3, [] (double v) { return fastexp::exp (v); });
        line.template runClocks<bbdq::HQ>();
        auto& followers = line.outputFollowers();
        StereoFollowerSolve::q34<bbdq::HQ> (followers, followers);
        return followers.finishPeriod();
    }

    /** Complex amplitudes of the tones in y (least squares over the tones and a constant). */
    template <size_t N>
    std::array<Complex, N> fitTones (const std::vector<double>& y, int start, double fs, const std::array<double, N>& tones)
    {
        constexpr size_t M = 2 * N + 1;
        std::array<std::array<double, M + 1>, M> a {};

        for (size_t n = (size_t) start; n < y.size(); ++n)
        {
            std::array<double, M> basis {};
            basis[0] = 1.0;
            for (size_t k = 0; k < N; ++k)
            {
                const double phase = kTwoPi * tones[k] * (double) n / fs;
                basis[1 + 2 * k] = std::cos (phase);
                basis[2 + 2 * k] = std::sin (phase);
            }

            for (size_t i = 0; i < M; ++i)
            {
                for (size_t j = 0; j < M; ++j)
                    a[i][j] += basis[i] * basis[j];
                a[i][M] += basis[i] * y[n];
            }
        }

        for (size_t j = 0; j < M; ++j)
            for (size_t i = 0; i < M; ++i)
                if (i != j)
                {
                    const double f = a[i][j] / a[j][j];
                    for (size_t m = j; m <= M; ++m)
                        a[i][m] -= f * a[j][m];
                }

        std::array<Complex, N> result {};
        for (size_t k = 0; k < N; ++k)
            result[k] = Complex (a[1 + 2 * k][M] / a[1 + 2 * k][1 + 2 * k], -a[2 + 2 * k][M] / a[2 + 2 * k][2 + 2 * k]);
        return result;
    }

    /** The line's output for a sum of tones of amplitude `level` each, noise off; the
        line starts at sample `first` (the output is 0 before). */
    template <typename Line, size_t N>
    std::vector<double> renderTones (Line& line, double fs, double seconds, const std::array<double, N>& tones, double level,
                                     size_t first = 0)
    {
        std::vector<double> y ((size_t) (seconds * fs));
        for (size_t n = first; n < y.size(); ++n)
        {
            double x = 0.0;
            for (double f : tones)
                x += level * std::sin (kTwoPi * f * (double) n / fs);
            y[n] = runSample (line, x);

            if constexpr (std::is_same_v<Line, DelayLine>)
                line.noiseScale.noiseAmplitude = 0.0f;   // after the clock plan of the first sample
        }
        return y;
    }

    /** Response magnitudes (dB) of a tone's line at the test tones. */
    std::array<double, 4> responseDb (double fs, int tone)
    {
        auto line = preparedLine<DelayLine> (fs, 0.05, tone);
        const auto y = renderTones (*line, fs, 0.45, kTones, 0.02);
        const auto h = fitTones (y, (int) (0.2 * fs), fs, kTones);
        std::array<double, 4> db {};
        for (size_t k = 0; k < 4; ++k)
            db[k] = 20.0 * std::log10 (std::abs (h[k]) / 0.02);
        return db;
    }
}

TEST (LineRateInvariance, EachToneRespondsAsAt48kHz)
{
    const char* toneNames[] = { "CLEAR", "WARM", "DARK", "BRIGHT" };

    for (int tone = 0; tone < 4; ++tone)
    {
        const auto reference = responseDb (48000.0, tone);

        for (double fs : kRates)
        {
            const auto db = responseDb (fs, tone);
            for (size_t k = 0; k < kTones.size(); ++k)
                EXPECT_NEAR (db[k], reference[k], 0.05) << toneNames[tone] << " at " << fs << " Hz, " << kTones[k] << " Hz";
        }
    }
}

TEST (LineRateInvariance, MeasuredDelayIsTheSetOneToAHundredthOfATick)
{
    // The delay line and the dark-dry line differ only by the buckets' delay, so the ratio
    // of their responses at a tone is e^(-jωD). Its phase gives D within one period of the
    // tone; the whole periods are those nearest the set delay (the echo arrival tests
    // place the delay to a sample). The dark-dry line, which does not delay, starts only
    // in time to settle before the measurement.
    constexpr std::array<double, 1> tone { 1000.7 };

    for (double delay : { 0.001, (double) 0.07619582f, (double) 1.6f })
        for (double fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            auto line = preparedLine<DelayLine> (fs, delay, 1);
            auto dark = preparedLine<DarkLine> (fs, delay, 1);
            const double seconds = delay + 0.2;
            const int start = (int) ((delay + 0.1) * fs);
            const auto y = renderTones (*line, fs, seconds, tone, 0.02);
            const auto z = renderTones (*dark, fs, seconds, tone, 0.02, (size_t) (delay * fs));
            const Complex ratio = fitTones (y, start, fs, tone)[0] / fitTones (z, start, fs, tone)[0];

            const double w = kTwoPi * tone[0];
            const double fraction = -std::arg (ratio) / w;
            const double period = 1.0 / tone[0];
            const double measured = fraction + std::round ((delay - fraction) / period) * period;
            const double setTicks = line->plan.delayTicks;

            EXPECT_NEAR (std::abs (ratio), 1.0, 1e-4) << delay << " s at " << fs << " Hz";
            EXPECT_NEAR (measured * line->plan.clockHz, setTicks, 0.01) << delay << " s at " << fs << " Hz";
            EXPECT_NEAR (setTicks / line->plan.clockHz, delay, 1e-12) << delay << " s at " << fs << " Hz";
        }
}

TEST (LineRateInvariance, GlideSnapsAfterResetAndLandsWithinAHundredthOfASample)
{
    struct Glide { double from, to; };
    const Glide glides[] = { { 0.3, 0.25 }, { 0.02, 0.03 }, { 0.0762, 0.0012 } };

    for (double fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& g : glides)
        {
            const std::string what = std::to_string (g.from) + " s to " + std::to_string (g.to) + " s at " + std::to_string (fs);
            auto line = preparedLine<DelayLine> (fs, 1.0, 1);
            for (int n = 0; n < 50; ++n)
                runSample (*line, 0.1);

            // A reset while the line runs elsewhere: the first sample jumps to the new delay
            // with no slope left over from the old one.
            line->targetDelaySeconds = g.from;
            line->reset();
            runSample (*line, 0.1);
            EXPECT_EQ (line->delaySeconds, g.from) << what;
            EXPECT_EQ (line->ticksSlope, 0.0) << what;
            EXPECT_EQ (line->ticksAtSampleStart, line->plan.delayTicks) << what;

            // The glide, as a plain one-pole that lands once within 0.01 sample of its target.
            line->targetDelaySeconds = g.to;
            double expected = g.from;
            int landing = -1;

            for (int n = 0; n < (int) fs && landing < 0; ++n)
            {
                const double before = expected;
                expected += (g.to - expected) * line->glideCoeff;
                if (std::abs (g.to - expected) * fs < 0.009999999776482582)
                {
                    expected = g.to;
                    landing = n;
                }

                runSample (*line, 0.0);
                ASSERT_EQ (line->delaySeconds, expected) << what << ", sample " << n;
                ASSERT_GE (std::abs (g.to - before) * fs, 0.009999999776482582) << what;
            }

            ASSERT_GT (landing, 0) << what;
            runSample (*line, 0.0);
            EXPECT_EQ (line->delaySeconds, g.to) << what;
            EXPECT_EQ (line->ticksSlope, 0.0) << what;
        }
}
