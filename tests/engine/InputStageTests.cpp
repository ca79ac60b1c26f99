#include "InputStageLight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

/** Steady-state complex gain of a per-sample process at one frequency. */
template <typename Step>
Complex measuredResponse (Step&& step, double fs, double frequency, double seconds = 1.0)
{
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

    return 2.0 * sum / (double) measure;
}

/** The Normal input stage's analog prototype H2(s) H1(s). */
Complex lightPrototype (Complex s)
{
    return s * (0.047 + 1.82172e-5 * s) / (1.0 + 0.0477016 * s + 3.3177064e-6 * s * s) / (1.0 + 4.7e-6 * s);
}

Complex lightDigital (const InputStageLight& st, double frequency)
{
    const Complex z1 = std::polar (1.0, -kTwoPi * frequency / st.sampleRate);
    const Complex z2 = z1 * z1;
    return (st.b0 + st.b1 * z1 + st.b2 * z2) / (1.0 + st.a1 * z1 + st.a2 * z2)
         * (st.c0 + st.c1 * z1) / (1.0 + st.d1 * z1);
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
        const double d = 1.0 + 0.0477016 * k + 3.3177064e-6 * k * k;

        EXPECT_NEAR (st.b0 + st.b1 + st.b2, 0.0, 1e-12) << fs;
        EXPECT_NEAR (st.b1, -2.0 * 1.82172e-5 * k * k / d, 1e-15) << fs;
        EXPECT_NEAR (1.0 + st.a1 + st.a2, 4.0 / d, 1e-15) << fs;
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

    for (int n = 0; n < 64; ++n)
        st.process (std::sin (0.1 * n));

    st.reset();
    EXPECT_EQ (st.process (0.0), 0.0);
    EXPECT_EQ (st.x1, 0.0);
    EXPECT_EQ (st.ly1, 0.0);
}
