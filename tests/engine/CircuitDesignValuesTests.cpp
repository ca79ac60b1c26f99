/*
 * Pins the numbers the circuit stages start from by recomputing them from literals: constants,
 * default-constructed members, the stamped seven-node output network, filter coefficients and the
 * targets of two correction sections. Comparisons are exact except for the section targets, which
 * get a relative bound, so a mere regrouping of floating-point operations in the design code can
 * fail a test. The tests share no mutable state and run in any order. Where designed values are
 * wanted, the object is prepared for a sample rate first; the default-value tests read it without
 * that call.
 */
#include "DeEmphasisShelf.h"
#include "EmitterFollowerBias.h"
#include "FollowerInjectionModes.h"
#include "FollowerInjectionState.h"
#include "InputFilterCT.h"
#include "InputFollowerQ1.h"
#include "OutputFilterCT.h"
#include "OutputFollowerInjection.h"
#include "OutputNetworkDesign.h"
#include "OutputNetworkMap.h"
#include "PoleExpTable.h"
#include "PoleResidueForm.h"
#include "RationalTransfer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

/*  The design values the circuit stages are built from, checked against the circuit's
    own figures written out here: component values and nodes of the element tables,
    analysis radii, shelf and amplifier constants, and the values every design type
    holds before its first preparation. */

namespace
{
    using Complex = std::complex<double>;
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kPi = 3.141592653589793;

    // The expected value goes second and must not be zero: dividing by |b| = 0 gives infinity or
    // NaN, and EXPECT_LT fails on both.
    double relativeError (Complex a, Complex b) { return std::abs (a - b) / std::abs (b); }
}

//==============================================================================
TEST (CircuitDesignValues, AnalysisRadii)
{
    EXPECT_EQ (InputFollowerQ1::kRadius, 628.3185307179587) << "2π·100";
    EXPECT_EQ (InputFilterCT::kRadius, 18849.55592153876) << "2π·3000";
    EXPECT_EQ (OutputNetworkDesign::kRadius, 18849.55592153876) << "2π·3000";
}

TEST (CircuitDesignValues, AnalysisTypesBeforePreparation)
{
    // A const object without an initialiser compiles only if its class has a default constructor
    // of its own or gives its members defaults, so the declaration is already part of the test.
    const RationalTransfer transfer;
    EXPECT_EQ (transfer.numDegree, 0);
    EXPECT_EQ (transfer.denDegree, 0);
    EXPECT_EQ (transfer.num, RationalTransfer::Coefficients {});
    EXPECT_EQ (transfer.den, RationalTransfer::Coefficients {});

    const PoleResidueForm form;
    EXPECT_EQ (form.count, 0);
    EXPECT_FALSE (form.valid);
    // The outer parentheses keep the comma inside the template arguments from splitting the
    // macro's argument list.
    EXPECT_EQ (form.kinds, (std::array<double, 4> {}));

    const OutputNetworkMap map;
    EXPECT_FALSE (map.valid);
    EXPECT_EQ (map.forward, OutputNetworkMap::Matrix {});
    EXPECT_EQ (map.inverse, OutputNetworkMap::Matrix {});

    const FollowerInjectionModes<2, 8> modes;
    EXPECT_EQ (modes.count, 0);
    EXPECT_FALSE (modes.valid);

    const PoleExpTable<double> realTable;
    const PoleExpTable<Complex> pairTable;
    EXPECT_EQ (realTable.pole, 0.0);
    EXPECT_EQ (pairTable.pole, Complex());

    for (const double v : { realTable.step, realTable.invStep, realTable.fineStep, realTable.invFineStep, realTable.range,
                            pairTable.step, pairTable.invStep, pairTable.fineStep, pairTable.invFineStep, pairTable.range })
        EXPECT_EQ (v, 1.0);

    EXPECT_EQ (realTable.fineExp[256], 0.0);
    EXPECT_EQ (pairTable.fineExpm1[128], Complex());
    // The coarse tables have no elements yet, so indexing them before preparation is out of range,
    // while the fine ones can already be read.
    EXPECT_TRUE (realTable.coarseExp.empty() && realTable.coarseExpm1.empty());
    EXPECT_TRUE (pairTable.coarseExp.empty() && pairTable.coarseExpm1.empty());

    const FollowerInjectionState<2, 8, 2> state;
    EXPECT_FALSE (state.valid);
    // Equals 1 / 48000, so the period is finite and non-zero before a rate is set.
    EXPECT_EQ (state.samplePeriod, 2.0833333333333333e-05);
    EXPECT_EQ (state.timeScale, 1.0);
    EXPECT_EQ (state.clockPeriod, 0.0);
    EXPECT_EQ (state.realPole, -1.0);
    EXPECT_EQ (state.realExpm1, 0.0);
    EXPECT_EQ (state.realStepGain, 0.0);
    EXPECT_EQ (state.pairPoles[1], Complex());
    EXPECT_EQ (state.host[7][1], 0.0);
}

TEST (CircuitDesignValues, OutputNetworkStagesBeforePreparation)
{
    const OutputFilterCT filter;
    EXPECT_FALSE (filter.form.valid);
    EXPECT_EQ (filter.realPole, -1.0);
    EXPECT_EQ (filter.invRealPole, -1.0);
    EXPECT_EQ (filter.pairPoles[0], Complex (-1.0, 1.0));
    EXPECT_EQ (filter.pairPoles[1], Complex (-1.0, 1.0));
    // The real pole's inverse matches its pole from the start, 1 / -1 = -1, but the pair inverse
    // is zero instead of 1 / (-1 + i) = -0.5 - 0.5i, so it means nothing until it has been
    // computed.
    EXPECT_EQ (filter.invPairPoles[1], Complex());
    EXPECT_EQ (filter.samplePeriod, 2.0833333333333333e-05);
    EXPECT_EQ (filter.plan.timeScale, 1.0);
    EXPECT_EQ (filter.plan.clockPeriod, 0.0);
    EXPECT_EQ (filter.plan.stepExpm1Real, 0.0);
    // Corresponds to a step of zero length: exp(0) = 1 for the hold factors, and exp(0) - 1 = 0
    // for the expm1 term above.
    EXPECT_EQ (filter.holdExpReal, 1.0);
    EXPECT_EQ (filter.holdExpPair[0], Complex (1.0, 0.0));
    EXPECT_EQ (filter.holdExpPair[1], Complex (1.0, 0.0));
    EXPECT_EQ (filter.state, (std::array<double, 5> {}));
    EXPECT_EQ (filter.realTable.step, 1.0);
    EXPECT_FALSE (filter.map.valid);

    const OutputFollowerInjection injection;
    EXPECT_FALSE (injection.modes.valid);
    EXPECT_EQ (injection.plan.state.samplePeriod, 2.0833333333333333e-05);
    EXPECT_EQ (injection.plan.state.realPole, -1.0);
    EXPECT_EQ (injection.biasCurrentQ3, 0.0);
    EXPECT_EQ (injection.biasCurrentQ4, 0.0);
    EXPECT_EQ (injection.invVtQ3, 1.0);
    EXPECT_EQ (injection.invVtQ4, 1.0);
    EXPECT_EQ (injection.plan.vbeHost, (std::array<std::array<double, 2>, 2> {}));
}

//==============================================================================
TEST (CircuitDesignValues, OutputNetworkElementTable)
{
    const auto bias = EmitterFollowerBias::forNetworkOhms (10000.0);
    NodalNetwork<7> network;
    OutputNetworkDesign::stamp (network, bias);

    // The element table in its stamping order, entry by entry.
    double g[7][7] = {}, c[7][7] = {};
    // Adds a two-terminal element: v on both diagonals, -v on both off-diagonals. A negative b
    // means ground, which has no row, so only a's diagonal grows. For example, 1e-4 between nodes
    // 1 and 2 raises m[1][1] and m[2][2] and lowers m[1][2] and m[2][1] by 1e-4.
    const auto between = [] (double (&m)[7][7], int a, int b, double v)
    {
        m[a][a] += v;

        if (b >= 0)
        {
            m[b][b] += v;
            m[a][b] -= v;
            m[b][a] -= v;
        }
    };
    // Small-signal transistor whose collector sits at a fixed voltage and so has no row. The base
    // draws gPi·(vb - ve) and the emitter delivers (gPi + gm)·(vb - ve), so gm appears in the
    // emitter row alone and the matrix is not symmetric.
    const auto follower = [&g] (int base, int emitter, double gm, double gPi)
    {
        g[base][base] += gPi;
        g[base][emitter] -= gPi;
        g[emitter][base] -= gPi + gm;
        g[emitter][emitter] += gPi + gm;
    };

    const double gs = 1.0 / (bias.rth + 10000.0);
    g[0][0] += gs;                                                // line output behind Rth + 10 kΩ
    between (g, 0, 1, 1e-4);                                      // 10 kΩ
    between (c, 0, -1, 2.2e-9);                                   // C1
    between (c, 1, 3, 3.3e-8);                                    // C2
    between (g, 1, 2, 1e-4);                                      // 10 kΩ
    between (c, 2, -1, 1e-9);                                     // C3
    follower (2, 3, bias.gmQ3, 1.0 / bias.rpiQ3);                 // Q3
    between (g, 3, -1, 1e-4);                                     // Q3 emitter load
    between (g, 3, 4, 1e-4);                                      // 10 kΩ
    between (c, 4, 6, 3.9e-8);                                    // C4
    between (g, 4, 5, 1e-4);                                      // 10 kΩ
    between (c, 5, -1, 3.3e-10);                                  // C5
    follower (5, 6, bias.gmQ4, 1.0 / bias.rpiQ4);                 // Q4
    g[6][6] += 1e-4;                                              // Q4 emitter load
    // Added separately from the line above, not as one 2.5e-4: rounding depends on the grouping,
    // and the comparison below is exact.
    g[6][6] += 0.00015000000000000001;                            // further load

    // Five capacitors are stamped, so the determinant of G + sC cannot exceed degree 5 in s,
    // although there are seven nodes.
    EXPECT_EQ (network.maxDegree, 5);
    // A unit voltage behind a resistance acts as a current gs into node 0, so the source entry
    // equals the conductance added to that node's diagonal.
    EXPECT_EQ (network.source, (NodalNetwork<7>::Vector { gs, 0, 0, 0, 0, 0, 0 }));

    for (size_t i = 0; i < 7; ++i)
    {
        for (size_t j = 0; j < 7; ++j)
        {
            // Entries that no element touches are compared as well, so a stamp that lands on a
            // wrong node fails there too.
            EXPECT_EQ (network.G[i][j], g[i][j]) << "G[" << i << "][" << j << "]";
            EXPECT_EQ (network.C[i][j], c[i][j]) << "C[" << i << "][" << j << "]";
        }
    }

    // The injected unit currents: the base share leaves the base, the emitter current enters the emitter.
    EXPECT_EQ (OutputNetworkDesign::kInjectQ3, (NodalNetwork<7>::Vector { 0, 0, -0.0033333333333333335, 1.0033333333333334, 0, 0, 0 }));
    // With a beta of 300 the base share is 1/300 = 0.00333 and the emitter share 1 + 1/300 =
    // 1.00333; they sum to the unit collector current.
    EXPECT_EQ (OutputNetworkDesign::kInjectQ4, (NodalNetwork<7>::Vector { 0, 0, 0, 0, 0, -0.0033333333333333335, 1.0033333333333334 }));
}

TEST (CircuitDesignValues, BiasSolveConstants)
{
    EXPECT_EQ (EmitterFollowerBias::kBeta, 300.0);
    EXPECT_EQ (EmitterFollowerBias::kThermalVoltage, 0.026);
    EXPECT_EQ (EmitterFollowerBias::kSaturationCurrent, 2.777588773031346e-14);

    // Network 0: a 0 Ω source gives t = 5 kΩ, so Rth = 2500 Ω exactly.
    const auto bias = EmitterFollowerBias::forNetworkOhms (0.0);
    EXPECT_EQ (bias.rth, 2500.0);
    EXPECT_EQ (bias.vth, 4.5);
    // The diode law Ic = Is·(exp(Vbe / Vt) - 1) solved for Vbe. It calls constexprmath::ln because
    // std::log may differ in the last bit, which the exact comparison would reject.
    EXPECT_EQ (bias.vbeQ3, 0.026 * constexprmath::ln (bias.icQ3 / 2.777588773031346e-14 + 1.0));
    // The emitter carries the collector current plus the base share, 1 + 1/300 times Ic, through
    // 10 kΩ: 0.1 mA would give 1.00333 V.
    EXPECT_EQ (bias.veQ4, bias.icQ4 * 1.0033333333333334 * 10000.0);
}

//==============================================================================
TEST (CircuitDesignValues, DeEmphasisShelvesFromTheCircuitConstants)
{
    EXPECT_EQ (DeEmphasisShelf::kZeroSeconds, 6.800000118545313e-05) << "6.8 nF as a float, times 10 kΩ";
    // About 3.915e-4 s as a time constant, distinct from the 3.876e-4 s of the single-precision
    // form below, so the two forms' constants are not interchangeable.
    EXPECT_EQ (DeEmphasisShelf::kPoleRadians, 2554.3852554504424);
    EXPECT_EQ (DeEmphasisShelf::kHighPoleRadians, 1224917.4542879297);

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        DeEmphasisShelf d;
        d.prepare (fs);

        // HQ shelf in double precision.
        const double k = 2.0 * fs, b = 6.800000118545313e-05 * k, p = k / 2554.3852554504424;
        // Bilinear transform: s becomes k·(1 - z⁻¹)/(1 + z⁻¹), and dividing by 1 + p makes the
        // leading denominator coefficient one. At 48 kHz, k = 96000, b = 6.528 and p = 37.58, so
        // b0 = 7.528 / 38.58 = 0.195.
        EXPECT_EQ (d.b0, (1.0 + b) / (1.0 + p)) << fs;
        EXPECT_EQ (d.b1, (1.0 - b) / (1.0 + p)) << fs;
        EXPECT_EQ (d.a1, (1.0 - p) / (1.0 + p)) << fs;

        // Normal shelf in single precision throughout.
        const float kf = 2.0f * (float) fs, bf = kf * 6.8e-5f, pf = kf * 3.876e-4f;
        // A double operand anywhere would change the rounding and break equality. The pole enters
        // as a time constant, so it multiplies kf where the HQ form divides by rad/s.
        EXPECT_EQ (d.b0f, (bf + 1.0f) / (pf + 1.0f)) << fs;
        EXPECT_EQ (d.b1f, (1.0f - bf) / (pf + 1.0f)) << fs;
        EXPECT_EQ (d.a1f, (1.0f - pf) / (pf + 1.0f)) << fs;

        // The section's target: analog shelf over the shelf at the prewarped frequency,
        // over the high pole.
        for (int i = 0; i < HighPoleSection::kGridPoints; i += 12)
        {
            // Index 240 is the upper band edge, so with a 15 kHz band the step of 12 points is 750
            // Hz.
            const double f = (double) i * d.section.band / 240.0;
            // The bilinear shelf shows at f what the analog one has at this warped frequency. At
            // 48 kHz and f = 12 kHz, tan(π/4) = 1 gives 96000 rad/s against a true 75398.
            const double w = kTwoPi * f, warped = 2.0 * fs * std::tan (kPi * f / fs);
            const Complex analog = Complex (1.0, w * 6.800000118545313e-05) / Complex (1.0, w / 2554.3852554504424);
            const Complex bilinear = Complex (1.0, warped * 6.800000118545313e-05) / Complex (1.0, warped / 2554.3852554504424);
            const Complex expected = analog / bilinear / Complex (1.0, w / 1224917.4542879297);
            EXPECT_LT (relativeError (d.section.target[(size_t) i], expected), 1e-14) << fs << " Hz, point " << i;
        }
    }
}

TEST (CircuitDesignValues, InputFollowerSectionTarget)
{
    // The network's own out ← input response, for the warping ratio.
    const auto network = InputFollowerQ1::makeNetwork();
    // Solved once, since the response does not depend on the sample rate. The output is read as
    // v[3] + 4.7·v[4].
    const auto h = network.transferOfCombination (network.source, { 0, 0, 0, 1, 4.7 }, 628.3185307179587);

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        InputFollowerQ1 q;
        q.prepare (fs);

        for (int i = 0; i < HighPoleSection::kGridPoints; i += 12)
        {
            const double f = (double) i * q.section.band / 240.0;
            const double w = kTwoPi * f;
            const Complex jw (0.0, w);

            Complex ratio (1.0, 0.0), amplifier (1.0, 0.0);

            // At 0 Hz both evaluations would use the same point, so the ratio stays at one. Even
            // at 1 Hz the warping is only around 2e-9 of the frequency.
            if (f >= 1.0)
                ratio = h.evaluate (jw) / h.evaluate (Complex (0.0, 2.0 * fs * std::tan (kPi * f / fs)));

            // Skipping 0 Hz avoids dividing by zero in zc; with that capacitor open the noise gain
            // is 1 and the amplifier factor is exactly one.
            if (w != 0.0)
            {
                const Complex z1 = 1.0 / (1.0 / 47000.0 + jw * 100e-12);                         // 47 kΩ ∥ 100 pF
                const Complex zc = 1.0 / (jw * 1e-6);                                             // 1 µF
                const Complex z2 = 1.0 / (1.0 / 47000.0 + 1.0 / (10000.0 + 1.0 / (jw * 6.8e-9))); // 47 kΩ ∥ (10 kΩ + 6.8 nF)
                const Complex noiseGain = 1.0 + z1 / (zc + z2);
                // Loop gain falls as gain-bandwidth over frequency, so the corner is 3 MHz divided
                // by the noise gain: a gain of 2 puts it at 1.5 MHz.
                amplifier = 1.0 / (1.0 + jw * noiseGain / (kTwoPi * 3.0e6));                     // 3 MHz gain-bandwidth
            }

            // The 47 kΩ and 100 pF pair has its corner near 33.9 kHz.
            const Complex corner = 1.0 / (1.0 + Complex (0.0, f) * (kTwoPi * 47000.0 * 100e-12));
            const Complex expected = amplifier * corner * ratio;
            EXPECT_LT (relativeError (q.section.target[(size_t) i], expected), 1e-12) << fs << " Hz, point " << i;
        }
    }
}
