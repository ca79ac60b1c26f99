#pragma once

#include "HighPoleSection.h"

#include <complex>

/**
    The de-emphasis of the wet signal: a high-frequency shelf that undoes the
    pre-emphasis in front of the delay line.

    Two forms are designed together:
    - HQ: a double-precision bilinear shelf (1 + s tau) / (1 + s / wp) followed by a
      fitted HighPoleSection that restores the analog shelf's shape near the top of
      the band (undoing the bilinear warping) and adds the stage's high pole;
    - Normal: a single-precision bilinear shelf (1 + s 6.8e-5) / (1 + s 3.876e-4).

    Only one form runs at a time; a quality switch carries the shelf memory across
    (see enterLightQuality and enterHighQuality).
*/
class DeEmphasisShelf
{
public:
    /** Shelf zero time constant: 6.8 nF (as a single-precision value) times 10 kOhm. */
    static constexpr double kZeroSeconds = (double) 6.8e-9f * 10000.0;

    /** Shelf pole, rad/s. */
    static constexpr double kPoleRadians = 2554.3852554504424;

    /** The extra high pole the correction section adds, rad/s. */
    static constexpr double kHighPoleRadians = 1224917.4542879297;

    using Complex = std::complex<double>;

    //==============================================================================
    /** Sample rate of the design, Hz. */
    double sampleRate = 48000.0;

    /** HQ shelf coefficients: y = b0 x + b1 x1 - a1 y1. */
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;

    /** HQ shelf state: last input and last output. */
    double x1 = 0.0, y1 = 0.0;

    /** HQ correction section that follows the shelf. */
    HighPoleSection section;

    /** Normal shelf coefficients, single precision. */
    float b0f = 1.0f, b1f = 0.0f, a1f = 0.0f;

    /** Normal shelf state: last input and last output. */
    float x1f = 0.0f, y1f = 0.0f;

    //==============================================================================
    /** Sets the sample rate and designs both forms (see computeCoeffs). */
    void prepare (double fs)
    {
        sampleRate = fs;
        computeCoeffs();
    }

    /** Designs the HQ shelf, its correction section and the Normal shelf for
        sampleRate, and clears every state.
    */
    void computeCoeffs()
    {
        const double fs = sampleRate;
        const double k = 2.0 * fs;

        const double bz = kZeroSeconds * k;
        const double pz = k / kPoleRadians;
        b0 = (1.0 + bz) / (1.0 + pz);
        b1 = (1.0 - bz) / (1.0 + pz);
        a1 = (1.0 - pz) / (1.0 + pz);

        section.designFor ([fs] (double f) { return correctionTarget (f, fs); }, fs);

        const float kf = 2.0f * (float) fs;
        const float bf = kf * 6.8e-5f;
        const float pf = kf * 3.876e-4f;
        b0f = (bf + 1.0f) / (pf + 1.0f);
        b1f = (1.0f - bf) / (pf + 1.0f);
        a1f = (1.0f - pf) / (pf + 1.0f);

        reset();
    }

    /** The response the correction section is fitted to at frequency f (Hz) and sample
        rate fs: the analog shelf, divided by the shelf at the bilinear transform's
        prewarped frequency, divided by the high pole.
    */
    static Complex correctionTarget (double f, double fs) noexcept
    {
        const Complex j (0.0, 1.0);
        const double w = 6.283185307179586 * f;
        const double warped = 2.0 * fs * std::tan (3.141592653589793 * f / fs);

        const Complex analog = (1.0 + j * w * kZeroSeconds) / (1.0 + j * w / kPoleRadians);
        const Complex bilinear = (1.0 + j * warped * kZeroSeconds) / (1.0 + j * warped / kPoleRadians);
        return analog / bilinear / (1.0 + j * w / kHighPoleRadians);
    }

    /** Clears the states of both forms and of the section. */
    void reset() noexcept
    {
        x1 = y1 = 0.0;
        section.reset();
        x1f = y1f = 0.0f;
    }

    /** HQ: one sample through the double shelf and the correction section. */
    double process (double p) noexcept
    {
        const double y = b0 * p + b1 * x1 - a1 * y1;
        x1 = p;
        y1 = y;
        return section.process (y);
    }

    /** Normal: one sample through the single-precision shelf. */
    float processLight (float p) noexcept
    {
        const float y = b0f * p + b1f * x1f - a1f * y1f;
        x1f = p;
        y1f = y;
        return y;
    }

    /** Switching to the Normal form: the single-precision shelf continues from the
        HQ shelf's memory.
    */
    void enterLightQuality() noexcept
    {
        x1f = (float) x1;
        y1f = (float) y1;
    }

    /** Switching to the HQ form: the section starts cleared and the double shelf
        continues from the Normal shelf's memory.
    */
    void enterHighQuality() noexcept
    {
        section.reset();
        x1 = (double) x1f;
        y1 = (double) y1f;
    }
};
