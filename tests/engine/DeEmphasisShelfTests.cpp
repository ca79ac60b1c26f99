/*
 * Checks the de-emphasis filter in its two forms, and the fitted correction section the
 * double-precision form runs after its shelf. Responses come from two sources that must agree:
 * sines pushed through the per-sample step, and the coefficients evaluated on the unit circle.
 * Both are held against the analog curve, or against the prewarped shelf for the single-precision
 * form, which has no section. Further tests cover the pole search, bad input and the hand-over of
 * filter memory between the forms. A filter must be prepared before its response or memory is
 * examined.
 */
#include "DeEmphasisShelf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <utility>

namespace
{
constexpr double kTwoPi = 6.283185307179586;

/** Steady-state gain of a per-sample process at one frequency: run a sine long enough
    to settle, then project one second's worth of output onto sine and cosine. */
template <typename Step>
double measuredGain (Step&& step, double fs, double frequency)
{
    // Half a second is discarded, which also flushes what an earlier sine left in a filter
    // captured by reference. Measuring fs samples covers whole cycles for frequencies in whole
    // hertz, so the products of sine and cosine average out.
    const int settle = (int) (0.5 * fs);
    const int measure = (int) fs;
    double re = 0.0, im = 0.0;

    for (int n = 0; n < settle + measure; ++n)
    {
        const double phase = kTwoPi * frequency * (double) n / fs;
        const double y = step (std::sin (phase));

        if (n >= settle)
        {
            re += y * std::sin (phase);
            im += y * std::cos (phase);
        }
    }

    // An output A·sin(phase + φ) gives sums of A·cos(φ)·measure/2 and A·sin(φ)·measure/2, so
    // doubling the magnitude and dividing by the count returns A whatever the phase shift.
    return 2.0 * std::hypot (re, im) / (double) measure;
}

/** The analog de-emphasis the HQ form models: the shelf and the high pole. */
std::complex<double> analogDeEmphasis (double frequency)
{
    const std::complex<double> s (0.0, kTwoPi * frequency);
    return (1.0 + s * DeEmphasisShelf::kZeroSeconds) / (1.0 + s / DeEmphasisShelf::kPoleRadians)
         / (1.0 + s / DeEmphasisShelf::kHighPoleRadians);
}

/** The designed HQ de-emphasis (bilinear shelf, then the section) at a frequency. */
std::complex<double> designedDeEmphasis (const DeEmphasisShelf& d, double frequency)
{
    // The minus sign makes zm1 the unit delay exp(-jω), matching the coefficients, which multiply
    // past samples.
    const double w = -kTwoPi * frequency / d.sampleRate;
    const std::complex<double> zm1 (std::cos (w), std::sin (w));
    return (d.b0 + d.b1 * zm1) / (1.0 + d.a1 * zm1) * d.section.responseAt (frequency);
}
} // namespace

//==============================================================================
TEST (HighPoleSectionTests, BandFollowsTheSampleRateAndStaysBelowNyquist)
{
    struct Case { double fs, band; };
    // The pair 79999 and 80000 pins the jump from 15 to 20 kHz; the two lowest rates use 0.35 of
    // the rate, such as 11200 Hz at 32 kHz.
    const Case cases[] = {
        { 22050.0, 0.35 * 22050.0 }, { 32000.0, 0.35 * 32000.0 },
        { 44100.0, 15000.0 }, { 48000.0, 15000.0 }, { 79999.0, 15000.0 },
        { 80000.0, 20000.0 }, { 96000.0, 20000.0 }, { 192000.0, 20000.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (HighPoleSection::bandForSampleRate (c.fs), c.band) << c.fs;
        EXPECT_LT (HighPoleSection::bandForSampleRate (c.fs), 0.5 * c.fs) << c.fs;
    }
}

TEST (HighPoleSectionTests, FlatTargetIsFittedExactlyWithUnityDcGain)
{
    HighPoleSection s;
    // For any pole a, the numerator 1 + a·z⁻¹ with b2 = 0 cancels the denominator, so a perfect
    // fit exists and the remaining error is rounding.
    s.designFor ([] (double) { return std::complex<double> (1.0, 0.0); }, 48000.0);

    EXPECT_LT (s.error, 1e-12);
    // At DC z⁻¹ is 1, so unity gain means the numerator's sum equals 1 + a.
    EXPECT_NEAR (s.b0 + s.b1 + s.b2, 1.0 + s.a, 1e-14);

    for (double f : { 0.0, 1000.0, 10000.0, 20000.0 })
        EXPECT_NEAR (std::abs (s.responseAt (f) - 1.0), 0.0, 1e-12) << f;
}

TEST (HighPoleSectionTests, FitWithNaNIsNeverTakenAsTheBest)
{
    HighPoleSection s;
    // The fields that the fit reads are filled by hand here, so that a single grid point can be
    // spoiled before the search runs.
    s.sampleRate = 48000.0;
    s.band = 15000.0;
    for (int i = 0; i < HighPoleSection::kGridPoints; ++i)
        s.target[(size_t) i] = { 1.0, 0.0 };

    // One bad grid point poisons every candidate's error: none may pass as a good fit.
    s.target[120] = { std::numeric_limits<double>::quiet_NaN(), 0.0 };

    std::array<double, 3> coeffs {};
    EXPECT_TRUE (std::isnan (s.fitNumerator (0.5, coeffs)));

    s.searchPole();
    // A comparison with NaN is false, so no candidate replaces the starting values, and these
    // describe a section that returns its input.
    EXPECT_EQ (s.error, HighPoleSection::kNoFitError);
    EXPECT_EQ (s.a, 0.0);
    EXPECT_EQ (s.b0, 1.0);
    EXPECT_EQ (s.process (0.25), 0.25);
}

TEST (HighPoleSectionTests, UnusableSampleRateGivesAFinitePassThrough)
{
    for (double fs : { 0.0, std::numeric_limits<double>::quiet_NaN() })
    {
        DeEmphasisShelf d;
        d.prepare (fs);
        EXPECT_EQ (d.section.error, HighPoleSection::kNoFitError) << fs;
        EXPECT_EQ (d.section.process (1.0), 1.0) << fs;
    }
}

//==============================================================================
TEST (DeEmphasisShelfTests, SectionFitMatchesTheDesignFigures)
{
    struct Case { double fs, band, error; };
    const Case cases[] = { { 44100.0, 15000.0, 0.037 }, { 48000.0, 15000.0, 0.026 }, { 96000.0, 20000.0, 0.0065 } };

    for (const auto& c : cases)
    {
        DeEmphasisShelf d;
        d.prepare (c.fs);
        const auto& s = d.section;

        EXPECT_EQ (s.band, c.band) << c.fs;
        EXPECT_EQ (s.target[0], std::complex<double> (1.0, 0.0)) << c.fs;
        EXPECT_EQ (s.a, 0.9) << c.fs;   // the search ends at the end of its range
        // The bound is 5 % of the figure: at 48 kHz the error may lie between 0.0247 and 0.0273.
        EXPECT_NEAR (s.error, c.error, 0.05 * c.error) << c.fs;
        EXPECT_NEAR (s.b0 + s.b1 + s.b2, 1.0 + s.a, 1e-14) << c.fs;
    }
}

TEST (DeEmphasisShelfTests, LowSampleRatesFitAsWellAsTheStandardOnes)
{
    for (double fs : { 22050.0, 24000.0, 32000.0 })
    {
        DeEmphasisShelf d;
        d.prepare (fs);
        EXPECT_LT (d.section.error, 0.06) << fs;
        EXPECT_GE (d.section.a, -HighPoleSection::kPoleLimit) << fs;
        EXPECT_LE (d.section.a, HighPoleSection::kPoleLimit) << fs;

        // Measured through the whole HQ form against the analog de-emphasis.
        for (double f : { 100.0, 1000.0, 3000.0, 0.3 * fs })
        {
            // The highest frequency, 0.3 of the rate, stays inside a fitted band of 0.35 of the
            // rate. The tolerance equals the bound placed on the section's error above.
            const double gain = measuredGain ([&d] (double x) { return d.process (x); }, fs, f);
            EXPECT_NEAR (gain / std::abs (analogDeEmphasis (f)), 1.0, 0.06) << fs << " Hz " << f;
        }
    }
}

TEST (DeEmphasisShelfTests, HighQualityFormFollowsTheAnalogShelfAcrossTheBand)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        DeEmphasisShelf d;
        d.prepare (fs);

        // Evaluated filter: within the fit error at every grid point, real and complex.
        for (int i = 0; i < HighPoleSection::kGridPoints; ++i)
        {
            const double f = d.section.gridFrequency (i);
            // The bilinear shelf cancels out of this ratio, leaving the section's response over
            // its target. The deviation from one is therefore the relative fit error, with 1e-9
            // added for rounding.
            const auto ratio = designedDeEmphasis (d, f) / analogDeEmphasis (f);
            EXPECT_LE (std::abs (ratio - 1.0), d.section.error + 1e-9) << fs << " Hz " << f;
        }

        // A sine through the per-sample step agrees with the evaluated response.
        for (double f : { 50.0, 1000.0, 5000.0, 12000.0 })
        {
            const double gain = measuredGain ([&d] (double x) { return d.process (x); }, fs, f);
            EXPECT_NEAR (gain, std::abs (designedDeEmphasis (d, f)), 1e-3) << fs << " Hz " << f;
        }
    }
}

TEST (DeEmphasisShelfTests, ShelfGainsAtTheExtremes)
{
    DeEmphasisShelf d;
    d.prepare (48000.0);

    // 0 dB at DC; towards Nyquist the analog shelf tends to tau * wp.
    EXPECT_NEAR (std::abs (designedDeEmphasis (d, 0.0)), 1.0, 1e-14);
    EXPECT_NEAR ((d.b0f + d.b1f) / (1.0f + d.a1f), 1.0f, 1e-6f);
    // At Nyquist z⁻¹ is -1 and the gain is (b0 - b1) / (1 - a1), written here without the
    // division. It comes to 6.8e-5 · 2554.4 = 0.174, about -15 dB.
    EXPECT_NEAR (d.b0 - d.b1, (1.0 - d.a1) * DeEmphasisShelf::kZeroSeconds * DeEmphasisShelf::kPoleRadians, 1e-12);
}

TEST (DeEmphasisShelfTests, LightFormIsTheBilinearShelf)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        DeEmphasisShelf d;
        d.prepare (fs);

        for (double f : { 100.0, 1000.0, 5000.0, 15000.0 })
        {
            // The single-precision form has no section to undo the warping, so the reference is
            // the analog shelf at the warped frequency, with that form's own time constants.
            const std::complex<double> s (0.0, 2.0 * fs * std::tan (3.141592653589793 * f / fs));
            const double expected = std::abs ((1.0 + s * 6.8e-5) / (1.0 + s * 3.876e-4));
            const double gain = measuredGain ([&d] (double x) { return (double) d.processLight ((float) x); }, fs, f);
            EXPECT_NEAR (gain, expected, 1e-4) << fs << " Hz " << f;
        }
    }
}

TEST (DeEmphasisShelfTests, ZeroInCleanStateGivesExactZeroOut)
{
    DeEmphasisShelf d;
    d.prepare (48000.0);

    for (int n = 0; n < 64; ++n)
    {
        // Exact equality would fail if either form added an offset or noise to keep its memory out
        // of the denormal range.
        EXPECT_EQ (d.process (0.0), 0.0);
        EXPECT_EQ (d.processLight (0.0f), 0.0f);
    }
}

TEST (DeEmphasisShelfTests, QualitySwitchCarriesTheShelfMemory)
{
    DeEmphasisShelf d;
    d.prepare (48000.0);

    for (int n = 0; n < 10; ++n)
        d.process (0.3 + 0.01 * n);

    d.enterLightQuality();
    // Each form has its own copy of the last shelf input and output. Entering a form converts the
    // other's copy, so the shelf continues without a jump in its memory.
    EXPECT_EQ (d.x1f, (float) d.x1);
    EXPECT_EQ (d.y1f, (float) d.y1);

    for (int n = 0; n < 10; ++n)
        d.processLight (-0.2f);

    d.enterHighQuality();
    EXPECT_EQ (d.x1, (double) d.x1f);
    EXPECT_EQ (d.y1, (double) d.y1f);
    // The section has no counterpart in the light form, so its history is out of date by now and
    // starts from zero.
    EXPECT_EQ (d.section.x1, 0.0);
    EXPECT_EQ (d.section.x2, 0.0);
    EXPECT_EQ (d.section.y1, 0.0);

    d.reset();
    EXPECT_EQ (d.x1, 0.0);
    EXPECT_EQ (d.y1, 0.0);
    EXPECT_EQ (d.x1f, 0.0f);
    EXPECT_EQ (d.y1f, 0.0f);
}

TEST (HighPoleSectionTests, SearchChoosesWhatAFullScanOfEveryCandidateChooses)
{
    // The stated search, each candidate's error taken over the whole grid.
    const auto fullScan = [] (const HighPoleSection& s)
    {
        double bestPole = 0.0, bestError = HighPoleSection::kNoFitError;
        std::array<double, 3> coeffs {};

        const auto consider = [&] (double pole)
        {
            // The strict comparison keeps the first of equally good poles and rejects NaN. The
            // search under test must break ties the same way, since the chosen poles are compared
            // exactly.
            const double e = s.fitNumerator (pole, coeffs);

            if (e < bestError)
            {
                bestError = e;
                bestPole = pole;
            }
        };

        const double limit = HighPoleSection::kPoleLimit;

        // 37 poles spaced 0.05 apart, from -0.9 to 0.9. The grouping of the arithmetic matters,
        // because the resulting pole has to match bit for bit.
        for (int k = 0; k <= 36; ++k)
            consider ((double) k * 0.05 + (-limit));

        double width = 0.05;

        for (int refinement = 0; refinement < 2; ++refinement)
        {
            // The window is fixed before its scan, so a better pole found on the way does not move
            // it. Away from the limits the spacing shrinks from 0.05 to 0.1 / 36 = 0.00278 and
            // then to about 0.000154; at a limit the window is clipped and the spacing is finer
            // still.
            const double lo = std::max (bestPole - width, -limit);
            const double hi = std::min (bestPole + width, limit);
            width = (hi - lo) / 36.0;

            for (int j = 0; j <= 36; ++j)
                consider (width * (double) j + lo);
        }

        return std::make_pair (bestPole, bestError);
    };

    // Targets whose best pole lies inside the range, at its end, and where fits get worse.
    const auto section = [] (double a, double f, double fs)
    {
        const std::complex<double> zm1 = std::polar (1.0, -kTwoPi * f / fs);
        // The numerator sums to 1 + a at DC, so the gain there is one, as the fit requires. The
        // extra pole in the cases below keeps the shape from being matched exactly.
        return (0.6 + 0.3 * zm1 + (0.1 + a) * zm1 * zm1) / (1.0 + a * zm1);
    };

    struct Case { const char* name; double fs; std::function<std::complex<double> (double)> target; };
    const Case cases[] = {
        { "section with a = 0.37 behind a 25 kHz pole", 48000.0,
          [&] (double f) { return section (0.37, f, 48000.0) / (1.0 + std::complex<double> (0.0, f / 25000.0)); } },
        { "section with a = -0.52 behind a 9 kHz pole", 44100.0,
          [&] (double f) { return section (-0.52, f, 44100.0) / (1.0 + std::complex<double> (0.0, f / 9000.0)); } },
        { "de-emphasis at 48 kHz", 48000.0, [] (double f) { return DeEmphasisShelf::correctionTarget (f, 48000.0); } },
        { "de-emphasis at 96 kHz", 96000.0, [] (double f) { return DeEmphasisShelf::correctionTarget (f, 96000.0); } },
    };

    for (const auto& c : cases)
    {
        HighPoleSection s;
        s.designFor (c.target, c.fs);
        // Runs after designFor because the scan reads the target grid stored in s. Shortcuts
        // inside the real search are fine as long as it lands on the same pole and error.
        const auto [pole, error] = fullScan (s);

        EXPECT_EQ (s.a, pole) << c.name;
        EXPECT_EQ (s.error, error) << c.name;

        std::array<double, 3> coeffs {};
        // Fitted again because the scan's own coefficients belong to the last pole it tried, not
        // to the best one.
        s.fitNumerator (pole, coeffs);
        EXPECT_EQ (s.b0, coeffs[0]) << c.name;
        EXPECT_EQ (s.b1, coeffs[1]) << c.name;
        EXPECT_EQ (s.b2, coeffs[2]) << c.name;
    }
}
