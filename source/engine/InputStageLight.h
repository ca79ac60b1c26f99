#pragma once

/**
    The input buffer stage of the Normal quality: a fixed linear model of the input
    network, a bilinear second-order section followed by a bilinear first-order low-pass.

        H2(s) = s (0.047 + 1.82172e-5 s) / (1 + 0.0477016 s + 3.3177064e-6 s^2)
        H1(s) = 1 / (1 + 4.7e-6 s)          (47 kOhm with 100 pF, a corner at 33.86 kHz)

    H2 is the coupling high-pass with the emphasis branch of the input network; H1 is the
    band limit of the amplifier's feedback network. The HQ quality runs InputFollowerQ1
    in its place.
*/
class InputStageLight
{
public:
    /** Sample rate of the design, Hz. */
    double sampleRate = 48000.0;

    /** Second-order section: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. */
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    /** First-order low-pass: w = c0 y + c1 lx1 - d1 ly1. */
    double c0 = 0.0, c1 = 0.0, d1 = 0.0;

    /** Second-order state: last two inputs and outputs. */
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    /** First-order state: last input and output. */
    double lx1 = 0.0, ly1 = 0.0;

    //==============================================================================
    /** Designs both sections for sample rate fs (bilinear, s = 2 fs (1 - z^-1)/(1 + z^-1))
        and clears the state.
    */
    void prepare (double fs) noexcept
    {
        sampleRate = fs;

        const double k = 2.0 * fs;
        const double k2 = k * k;
        const double p = 4.7e-6 * k;
        const double m = 0.0477016 * k;
        const double n = 3.3177064e-6 * k2;
        const double l = 1.82172e-5 * k2;
        const double d = 1.0 + m + n;

        b0 = (0.047 * k + l) / d;
        b1 = -3.64344e-5 * k2 / d;
        b2 = (l - 0.047 * k) / d;
        a1 = (2.0 - 6.6354128e-6 * k2) / d;
        a2 = (1.0 - m + n) / d;

        c0 = c1 = 1.0 / (1.0 + p);
        d1 = (1.0 - p) / (1.0 + p);

        reset();
    }

    /** Clears the state. */
    void reset() noexcept
    {
        x1 = x2 = y1 = y2 = 0.0;
        lx1 = ly1 = 0.0;
    }

    /** Runs one sample through both sections. */
    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;

        const double w = c0 * y + c1 * lx1 - d1 * ly1;
        lx1 = y;
        ly1 = w;
        return w;
    }
};
