/*
 * Checks two input stages, a light filter and a follower with a Newton solve, against references
 * computed separately from them. The helpers come in pairs: one evaluates a stage's gain from its
 * coefficients, another gives the analog response, and a sine correlation measures what the
 * per-sample code really does. Tests then link coefficients to circuit and running code to
 * coefficients. A stage is prepared for its rate first, and each follower sample runs predict,
 * then optionally solve, then finish. The remaining tests cover reset, limits, matching stereo
 * lanes and unusable sample rates.
 */
#include "InputFollowerQ1.h"
#include "InputStageLight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>

namespace
{
using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

/** Steady-state complex gain of a per-sample process at one frequency. */
template <typename Step>
Complex measuredResponse (Step&& step, double fs, double frequency, double seconds = 1.0)
{
    // The settling samples are run but not summed, so start-up transients and state left from an
    // earlier tone fade first. The measured stretch is one second, so a whole-number frequency at
    // a whole-number rate completes full periods: 200 Hz gives exactly 200, and the
    // double-frequency terms cancel.
    const int settle = (int) (seconds * fs);
    const int measure = (int) fs;
    Complex sum;

    for (int n = 0; n < settle + measure; ++n)
    {
        const double phase = kTwoPi * frequency * (double) n / fs;
        const double y = step (std::sin (phase));
        if (n >= settle)
            sum += y * Complex (std::sin (phase), std::cos (phase));
    }

    // For y = A sin(phase + φ) the sine and cosine products average to A/2 cos φ and A/2 sin φ, so
    // doubling the mean gives A e^(jφ).
    return 2.0 * sum / (double) measure;
}

/** The Normal input stage's analog prototype H2(s) H1(s). */
Complex lightPrototype (Complex s)
{
    return s * (0.047 + 1.82172e-5 * s) / (1.0 + 0.0477016 * s + 3.3177064e-6 * s * s) / (1.0 + 4.7e-6 * s);
}

Complex lightDigital (const InputStageLight& st, double frequency)
{
    // z1 is a delay of one sample at this frequency. The feedback coefficients stand with plus
    // signs in the denominators, so a recursion using them must subtract them.
    const Complex z1 = std::polar (1.0, -kTwoPi * frequency / st.sampleRate);
    const Complex z2 = z1 * z1;
    return (st.b0 + st.b1 * z1 + st.b2 * z2) / (1.0 + st.a1 * z1 + st.a2 * z2)
         * (st.c0 + st.c1 * z1) / (1.0 + st.d1 * z1);
}

/** The follower network's small-signal response out = V3 + 4.7 V4 per volt of input,
    solved directly at s from its element list (independent of the analysis tools). */
Complex followerNetworkResponse (Complex s)
{
    const double gPi = 4.306351313994429e-5, gTotal = 0.012962117455123233;
    // Five node equations: columns 0 to 4 hold admittances, column 5 the current driven into the
    // node.
    Complex y[5][6] = {};
    // Stamps an admittance between nodes p and q. A q of -1 means ground, which has no row of its
    // own, so only the diagonal entry of p changes.
    const auto branch = [&y] (int p, int q, Complex v)
    {
        y[p][p] += v;
        if (q >= 0) { y[q][q] += v; y[p][q] -= v; y[q][p] -= v; }
    };

    // The 1 V input behind 1e-4 S is written as its Norton equivalent: the conductance to ground
    // plus a current of 1 V × 1e-4 S into node 0.
    branch (0, -1, 1e-4);
    y[0][5] = 1e-4;
    branch (0, 1, s * 4.7e-8);
    branch (1, -1, 1.0 / 470000.0);
    // These entries are not symmetric, so branch cannot stamp them. The voltage between nodes 1
    // and 2 draws gPi from node 1 but delivers gTotal, 301 times as much, into node 2.
    y[1][1] += gPi; y[1][2] -= gPi;
    y[2][1] -= gTotal; y[2][2] += gTotal;
    branch (2, -1, 1e-4);
    branch (2, 3, s * 1e-6);
    branch (3, -1, 1.0 / 47000.0);
    branch (3, 4, s * 6.8e-9);
    branch (4, -1, 1e-4);

    // Gauss-Jordan elimination with row pivoting. Clearing each column above and below the pivot
    // leaves a diagonal matrix, so a node voltage is its right-hand side over its diagonal entry,
    // with no back substitution.
    for (int i = 0; i < 5; ++i)
    {
        int p = i;
        for (int r = i + 1; r < 5; ++r)
            if (std::abs (y[r][i]) > std::abs (y[p][i]))
                p = r;
        for (int c = 0; c < 6; ++c)
            std::swap (y[i][c], y[p][c]);
        for (int r = 0; r < 5; ++r)
        {
            if (r == i) continue;
            // The factor must be taken before the row update, which overwrites y[r][i] with zero.
            const Complex f = y[r][i] / y[i][i];
            for (int c = 0; c < 6; ++c)
                y[r][c] -= f * y[i][c];
        }
    }

    return y[3][5] / y[3][3] + 4.7 * y[4][5] / y[4][4];
}

/** The designed linear path of the HQ stage (injection held at 0) at frequency f:
    the three bilinear sections with the direct term, then the correction section. */
Complex followerDigital (const InputFollowerQ1& q, double frequency)
{
    const Complex z1 = std::polar (1.0, -kTwoPi * frequency / q.section.sampleRate);
    Complex h = q.outFromInput;
    // Each state reaches the output one sample late and decays by its poleStep, which gives the
    // term z1 / (1 - poleStep z1).
    for (size_t k = 0; k < 3; ++k)
        h += q.outFromState[k] * q.stateFromInput[k] * z1 / (1.0 - q.poleStep[k] * z1);
    return h * q.section.responseAt (frequency);
}

/** Runs one sample of the HQ stage, with or without the Newton solve. */
double followerStep (InputFollowerQ1& q, double x, bool nonlinear)
{
    // The order matters: solve works from the predictedVbe that predict leaves, and finish forms
    // the output with the resulting injection. Skipping solve leaves injection as it was, so
    // linear runs need a freshly prepared or reset stage.
    q.predict (x);
    if (nonlinear)
        q.solve ([] (double v) { return std::exp (v); });
    return q.finish();
}
} // namespace

//==============================================================================
TEST (InputStageLightTests, IsTheBilinearImageOfItsPrototype)
{
    for (double fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        InputStageLight st;
        st.prepare (fs);

        for (double f : { 1.0, 10.0, 100.0, 1000.0, 5000.0, 0.45 * fs })
        {
            // The bilinear transform bends the frequency axis, so the prototype is evaluated at
            // the warped point. At 48 kHz, 0.45 fs is 21.6 kHz but maps to about 96.5 kHz. With
            // this mapping the match is exact up to rounding, hence the tight 1e-9.
            const Complex s (0.0, 2.0 * fs * std::tan (kPi * f / fs));
            const Complex expected = lightPrototype (s);
            EXPECT_LT (std::abs (lightDigital (st, f) / expected - 1.0), 1e-9) << fs << " Hz " << f;
        }

        // The per-sample step runs the designed filter.
        for (double f : { 200.0, 3000.0 })
        {
            const Complex measured = measuredResponse ([&st] (double x) { return st.process (x); }, fs, f);
            EXPECT_NEAR (std::abs (measured), std::abs (lightDigital (st, f)), 1e-4) << fs << " Hz " << f;
        }
    }
}

TEST (InputStageLightTests, CoefficientIdentities)
{
    // The prototype's factor s puts a zero at DC; the low-pass has unity DC gain and
    // the denominator at z = 1 is 4 / (1 + M + N).
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        InputStageLight st;
        st.prepare (fs);
        const double k = 2.0 * fs;
        // This is the prototype's quadratic denominator at s = k, the common divisor after
        // substituting s = k (1 - z1) / (1 + z1). At 48 kHz k is 96000 and d is about 35156.
        const double d = 1.0 + 0.0477016 * k + 3.3177064e-6 * k * k;

        EXPECT_NEAR (st.b0 + st.b1 + st.b2, 0.0, 1e-12) << fs;
        // The 0.047 s term expands to 1 - z1², which has no z1 part, so only the s² term
        // contributes to b1.
        EXPECT_NEAR (st.b1, -2.0 * 1.82172e-5 * k * k / d, 1e-15) << fs;
        EXPECT_NEAR (1.0 + st.a1 + st.a2, 4.0 / d, 1e-15) << fs;
        // The low-pass numerator is a multiple of 1 + z1, which puts its zero at Nyquist.
        EXPECT_EQ (st.c0, st.c1) << fs;
        EXPECT_NEAR ((st.c0 + st.c1) / (1.0 + st.d1), 1.0, 1e-15) << fs;
    }
}

TEST (InputStageLightTests, ZeroInCleanStateGivesExactZeroOutAndResetClears)
{
    InputStageLight st;
    st.prepare (48000.0);

    for (int n = 0; n < 64; ++n)
        EXPECT_EQ (st.process (0.0), 0.0);

    // Fills the filter's history with nonzero values so the reset has something to clear.
    for (int n = 0; n < 64; ++n)
        st.process (std::sin (0.1 * n));

    st.reset();
    EXPECT_EQ (st.process (0.0), 0.0);
    EXPECT_EQ (st.x1, 0.0);
    EXPECT_EQ (st.ly1, 0.0);
}

//==============================================================================
TEST (InputFollowerQ1Tests, DesignGivesThreeRealPolesAndAFittedSection)
{
    for (double fs : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        InputFollowerQ1 q;
        q.prepare (fs);

        ASSERT_TRUE (q.usable) << fs;
        EXPECT_EQ (q.modes.count, 3) << fs;
        EXPECT_EQ (q.outputGain, 1.0) << fs;
        EXPECT_EQ (q.maxStep, 1.0e6 / fs) << fs;
        EXPECT_EQ (q.biasCurrent, 0.0003358954024915655);
        EXPECT_EQ (q.invVt, 38.46153846153846);

        // The poles are sorted in a copy, since their order in modes is not assumed. They belong
        // to the analog circuit, in radians per second, so the same values are expected at every
        // rate.
        std::array<double, 3> poles { q.modes.poles[0].real(), q.modes.poles[1].real(), q.modes.poles[2].real() };
        std::sort (poles.begin(), poles.end());
        EXPECT_NEAR (poles[0], -14654.0, 1.0) << fs;
        EXPECT_NEAR (poles[1], -53.30, 0.01) << fs;
        EXPECT_NEAR (poles[2], -20.18, 0.01) << fs;

        const auto& s = q.section;
        EXPECT_EQ (s.band, HighPoleSection::bandForSampleRate (fs)) << fs;
        EXPECT_EQ (s.target[0], Complex (1.0, 0.0)) << fs;
        EXPECT_NEAR (s.b0 + s.b1 + s.b2, 1.0 + s.a, 1e-14) << fs;
        EXPECT_LT (s.error, 0.07) << fs;   // low rates too: the band stays below Nyquist

        // Each section is the bilinear image of its pole.
        for (size_t k = 0; k < 3; ++k)
        {
            // A negative pole gives a step below 1 in magnitude, so the state decays. For -14654
            // at 48 kHz it is 81346 / 110654, about 0.735.
            const double p = q.modes.poles[k].real();
            EXPECT_NEAR (q.poleStep[k], (2.0 * fs + p) / (2.0 * fs - p), 1e-15) << fs;
        }
    }

    InputFollowerQ1 q48;
    q48.prepare (48000.0);
    EXPECT_EQ (q48.maxStep, 20.833333333333332);
}

TEST (InputFollowerQ1Tests, SectionSearchEndsAtTheEndOfItsRange)
{
    struct Case { double fs, band; };
    for (const auto& c : { Case { 44100.0, 15000.0 }, Case { 48000.0, 15000.0 }, Case { 96000.0, 20000.0 } })
    {
        InputFollowerQ1 q;
        q.prepare (c.fs);
        EXPECT_EQ (q.section.band, c.band) << c.fs;
        EXPECT_EQ (q.section.a, 0.9) << c.fs;
    }
}

TEST (InputFollowerQ1Tests, LinearPathFollowsTheCircuitAndAmplifier)
{
    for (double fs : { 22050.0, 48000.0, 96000.0 })
    {
        InputFollowerQ1 q;
        q.prepare (fs);

        // Evaluated: within the fit error over the band, against the circuit solved directly.
        for (int i = 1; i < HighPoleSection::kGridPoints; i += 8)
        {
            const double f = q.section.gridFrequency (i);
            // Here the circuit is evaluated at the true frequency, not a warped one, so the
            // bilinear error counts and the correction section has to keep it within its stated
            // fit error.
            const Complex analog = followerNetworkResponse ({ 0.0, kTwoPi * f }) * InputFollowerQ1::amplifierResponse (f);
            EXPECT_LE (std::abs (followerDigital (q, f) / analog - 1.0), q.section.error + 1e-6) << fs << " Hz " << f;
        }

        // Run: a small sine through predict and finish gives the evaluated gain.
        for (double f : { 100.0, 1000.0, 6000.0 })
        {
            const Complex measured = measuredResponse ([&q] (double x) { return followerStep (q, 1e-3 * x, false) / 1e-3; }, fs, f);
            EXPECT_NEAR (std::abs (measured), std::abs (followerDigital (q, f)), 1e-3) << fs << " Hz " << f;
        }
    }
}

TEST (InputFollowerQ1Tests, SmallSignalsBarelyEngageTheInjection)
{
    InputFollowerQ1 linear, full;
    linear.prepare (48000.0);
    full.prepare (48000.0);

    double worst = 0.0, peak = 0.0;
    for (int n = 0; n < 48000; ++n)
    {
        const double x = 0.01 * std::sin (kTwoPi * 1000.0 * n / 48000.0);
        const double a = followerStep (linear, x, false);
        const double b = followerStep (full, x, true);
        worst = std::max (worst, std::abs (a - b));
        peak = std::max (peak, std::abs (a));
        ASSERT_TRUE (std::isfinite (full.injection));
    }

    // Shows that the stage really passes signal; otherwise two silent outputs would also agree.
    EXPECT_GT (peak, 0.01);
    EXPECT_LT (worst, 1e-3 * peak);
}

TEST (InputFollowerQ1Tests, LargeDriveStaysFiniteAndSlewLimited)
{
    InputFollowerQ1 q;
    q.prepare (48000.0);

    double previous = 0.0;
    for (int n = 0; n < 4800; ++n)
    {
        // A square wave that flips sign every 100 samples, so each flip asks for far more than the
        // 20.83 per sample allowed at 48 kHz.
        const double x = (n / 100) % 2 == 0 ? 200.0 : -200.0;
        const double y = followerStep (q, x, true);
        ASSERT_TRUE (std::isfinite (y)) << n;
        EXPECT_LE (std::abs (y - previous), q.maxStep * (1.0 + 1e-12)) << n;
        previous = y;
    }

    // Far above the exponential's limit the tangent continuation keeps the solve finite.
    q.predictedVbe = 10.0;
    q.solve ([] (double v) { return std::exp (v); });
    EXPECT_TRUE (std::isfinite (q.injection));
}

TEST (InputFollowerQ1Tests, StereoSolveLanesMatchTheSingleStageSolve)
{
    InputFollowerQ1 prepared;
    prepared.prepare (48000.0);

    // Predictions below, near and far above the tangent's start, with warm starts.
    struct Case { double vbeLeft, vbeRight, startLeft, startRight; };
    const Case cases[] = { { 0.001, -0.002, 0.0, 0.0 }, { 0.3, -0.4, 1e-5, -2e-6 },
                           { 0.36, 10.0, 3e-4, 0.0 }, { -3.0, 0.349, 0.0, 5e-4 } };

    for (const auto& c : cases)
    {
        auto left = prepared, right = prepared;
        left.predictedVbe = c.vbeLeft;
        right.predictedVbe = c.vbeRight;
        left.injection = c.startLeft;
        right.injection = c.startRight;
        // These copies must be taken after the start values are set and before solveStereo
        // overwrites the injections.
        auto aloneLeft = left, aloneRight = right;

        InputFollowerQ1::solveStereo (left, right);
        // The single solve gets fastexp::exp because the results are compared for exact equality,
        // where another exponential's rounding could differ.
        aloneLeft.solve ([] (double v) { return fastexp::exp (v); });
        aloneRight.solve ([] (double v) { return fastexp::exp (v); });

        EXPECT_EQ (left.injection, aloneLeft.injection) << c.vbeLeft;
        EXPECT_EQ (right.injection, aloneRight.injection) << c.vbeRight;
        EXPECT_TRUE (std::isfinite (left.injection) && std::isfinite (right.injection));
    }
}

TEST (InputFollowerQ1Tests, ResetClearsRunStatesAndSection)
{
    InputFollowerQ1 q;
    q.prepare (48000.0);
    for (int n = 0; n < 100; ++n)
        followerStep (q, std::sin (0.1 * n), true);

    q.reset();
    EXPECT_EQ (q.lastOutput, 0.0);
    EXPECT_EQ (q.state, (std::array<double, 3> {}));
    EXPECT_EQ (q.input, 0.0);
    EXPECT_EQ (q.predictedVbe, 0.0);
    EXPECT_EQ (q.injection, 0.0);
    EXPECT_EQ (q.section.x1, 0.0);
    EXPECT_EQ (q.section.x2, 0.0);
    EXPECT_EQ (q.section.y1, 0.0);

    for (int n = 0; n < 16; ++n)
        EXPECT_EQ (followerStep (q, 0.0, true), 0.0);
}

TEST (InputFollowerQ1Tests, UnusableRateDesignsASilentStage)
{
    // NaN needs its own case because every ordered comparison with it is false, so a test for fs
    // <= 0 alone would let it through.
    for (double fs : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        InputFollowerQ1 q;
        q.prepare (fs);
        EXPECT_EQ (q.outputGain, 0.0) << fs;

        // The constant input of 1 shows that the silence comes from the stage. A NaN output would
        // fail too, as NaN never equals 0.
        for (int n = 0; n < 16; ++n)
            EXPECT_EQ (followerStep (q, 1.0, true), 0.0) << fs;
    }
}
