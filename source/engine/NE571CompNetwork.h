#pragma once

#include <cmath>

/** The circuit of the compander's compressor half in HQ quality: an inverting op-amp
    summing node with three RC branches and the gain cell in its feedback path, its
    four capacitors stepped with trapezoidal companions, and an op-amp with a 1 MHz
    pole, a 0.5 V/µs slew limit and a soft output limit.
*/
struct NE571CompNetwork
{
    /** Designs the capacitor companions for a sample rate and clears the state. */
    void prepare (double fs) noexcept
    {
        samplePeriod = 1.0 / fs;
        sampleRate = fs;
        const double k = 2.0 * fs;
        gC1 = 1e-5 * k;
        gC2 = 1e-5 * k;
        gC3 = 1e-5 * k;
        gC4 = 1e-7 * k;
        updateCoefficients();
        reset();
    }

    /** Recomputes the node coefficients from the capacitor companions, the pot resistance and the step. */
    void updateCoefficients() noexcept
    {
        gPot = 1.0 / potOhms;
        gNodeA = 1.0 / (gC1 + 5e-5);
        gNodeB = 1.0 / (gC2 + 1.5e-4);
        gNodeBRatio = gNodeB * gC2;
        gNodeC = 1.0 / (gC3 + 1e-4 + 1e-4);
        gNodeCScaled = gNodeC / 1e4;
        gNodeD = 1.0 / (gC4 + 1.0 / potOhms);
        nodeSum = (gNodeD / potOhms - 1.0) / potOhms + ((gNodeCScaled - 1.0) / 1e4 + (gNodeA / 2e4 - 1.0) / 2e4)
                  - 3.3333333333333335e-5;
        invNodeSum = 1.0 / nodeSum;
        opAmpStep = -6283185.307179586 / nodeSum * samplePeriod;
    }

    /** Clears the capacitor histories and node voltages. */
    void reset() noexcept
    {
        for (auto& h : capHistory) h = 0.0;
        for (auto& v : state) v = 0.0;
        state2[0] = state2[1] = 0.0;
    }

    /** One sample: input x, feedback fb (ignored without WithFeedback), gain-cell conductance c.
        Returns the op-amp output (inverted); limit is the output's soft limit on the inverted value.
    */
    template <bool WithFeedback, typename Limit>
    double process (double x, double fb, double c, Limit&& limit) noexcept
    {
        const double gLoop = gNodeCScaled * 1e-4 + c * gNodeBRatio;
        const double s = gLoop * opAmpStep;

        const double iD = capHistory[3] * gNodeD * gPot;
        const double vB0 = -capHistory[1] * gNodeB;
        const double vA0 = x * gC1 - capHistory[0];
        const double iIn = WithFeedback ? fb * 5e-5 + vA0 * gNodeA * 5e-5 : vA0 * gNodeA * 5e-5;

        // What an ideal op-amp would output, then the real one's 1 MHz pole over the step.
        const double u = -(capHistory[2] * gNodeC * 1e-4 + c * vB0 + iIn + iD) / gLoop;

        const double e = s > 36.8 ? 0.0 : std::exp (-s);
        const double sFs = s * sampleRate;
        const double piFs = 3.141592653589793 * sampleRate;
        const double k = (1.0 + e) * sFs / std::sqrt (sFs * sFs + piFs * piFs);
        const double p = state2[0];
        const double q = state2[1];
        double delta = e * p + 0.5 * (1.0 - e + k) * u + 0.5 * (1.0 - e - k) * q - p;

        const double maxDelta = 500000.0 * samplePeriod;
        delta = delta < -maxDelta ? -maxDelta : (delta > maxDelta ? maxDelta : delta);
        double out = p + delta;

        const float h = -static_cast<float> (out);
        const float l = limit (h);
        if (l != h)
            out = -static_cast<double> (l);

        state2[0] = out;
        state2[1] = u;

        const double vB = vB0 + gNodeBRatio * out;
        const double vS = -(iD + (capHistory[2] * gNodeC + gNodeCScaled * out) * 1e-4 + iIn + c * vB) * invNodeSum;
        const double vA = gNodeA * (vA0 + 5e-5 * vS);
        const double vC = gNodeC * (1e-4 * vS + capHistory[2] + 1e-4 * out);
        const double vD = gNodeD * (capHistory[3] + gPot * vS);

        capHistory[0] = 2.0 * gC1 * (x - vA) - capHistory[0];
        capHistory[1] = 2.0 * gC2 * (out - vB) - capHistory[1];
        capHistory[2] = 2.0 * gC3 * vC - capHistory[2];
        capHistory[3] = 2.0 * gC4 * vD - capHistory[3];

        state[0] = vB; state[1] = vS; state[2] = vA; state[3] = vC; state[4] = vD; state[5] = out;
        return out;
    }

    double gPot = 0.0;
    double invNodeSum = 0.0;
    double opAmpStep = 0.0;
    double gC1 = 0.0;
    double gC2 = 0.0;
    double gC3 = 0.0;
    double gC4 = 0.0;
    double capHistory[4] {};
    double gNodeA = 0.0;
    double gNodeB = 0.0;
    double gNodeBRatio = 0.0;
    double gNodeC = 0.0;
    double gNodeCScaled = 0.0;
    double gNodeD = 0.0;
    double nodeSum = 0.0;
    /** Pot resistance seen by the network: 22 kΩ plus the REPEATS pot; 34.5 kΩ at its centre. */
    double potOhms = 34500.0;
    /** Node voltages of the last solve: vB, vS, vA, vC, vD and the output. */
    double state[6] {};
    double samplePeriod = 0.0;
    double sampleRate = 0.0;
    /** Previous output and previous ideal output. */
    double state2[2] {};
};
