/*
 * Checks the design side of the output network: the bias point of two emitter followers, the nodal
 * network stamped from it, the poles and residues of the input-driven filter, and the response to
 * currents injected at the followers. A resistance index becomes a bias, the bias becomes a
 * network, and prepare turns that into modes, tables and a map between modes and capacitor
 * voltages. Expected values come from a second route where one exists, mainly a direct nodal
 * solution at one frequency or a time-domain step response. Refused inputs must leave finite poles
 * and zero outputs behind.
 */
#include "BbdRout.h"
#include "CircuitTestHelpers.h"
#include "EmitterFollowerBias.h"
#include "OutputFilterCT.h"
#include "OutputFollowerInjection.h"
#include "OutputNetworkDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

using circuittest::Complex;

namespace
{
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kHoldBeyondSample = 0.00014641288433382137;   // one period of the slowest clock

    // The longest hold time handed to prepare: one sample plus the constant above, so 20.83 µs +
    // 146.41 µs = 167.25 µs at 48 kHz. Nothing is checked here, so a zero rate gives infinity and
    // a NaN rate gives NaN, which the failure test passes on to prepare.
    double holdMaxFor (double fs) { return 1.0 / fs + kHoldBeyondSample; }

    using Bias = EmitterFollowerBias::OutputBias;

    Bias networkBias (int index) { return EmitterFollowerBias::forNetworkOhms (BbdRout::kNetworkOhms[index]); }

    NodalNetwork<7> stamped (const Bias& bias)
    {
        NodalNetwork<7> network;
        OutputNetworkDesign::stamp (network, bias);
        return network;
    }

    /** The transfer a set of residues stands for, at s: Σ r/(s − p) over the real pole
        and both poles of each pair. */
    Complex modalSum (double realPole, double realResidue, const std::array<Complex, 2>& pairPoles,
                      const std::array<Complex, 2>& pairResidues, Complex s)
    {
        Complex sum = realResidue / (s - realPole);

        // One pole of each pair is stored, so the mirrored term is added by hand. Doubling the
        // real part would be right for real s alone, since at s = jω the two terms are not
        // conjugates of one another.
        for (size_t j = 0; j < 2; ++j)
            sum += pairResidues[j] / (s - pairPoles[j]) + std::conj (pairResidues[j]) / (s - std::conj (pairPoles[j]));

        return sum;
    }

    bool hasNonFinite (const OutputNetworkMap& map)
    {
        for (size_t i = 0; i < 5; ++i)
            for (size_t j = 0; j < 5; ++j)
                if (! std::isfinite (map.forward[i][j]) || ! std::isfinite (map.inverse[i][j]))
                    return true;

        return false;
    }

    void expectSilentMap (const OutputNetworkMap& map, const char* what)
    {
        EXPECT_FALSE (map.valid) << what;

        for (size_t i = 0; i < 5; ++i)
        {
            for (size_t j = 0; j < 5; ++j)
            {
                EXPECT_EQ (map.forward[i][j], 0.0) << what;
                EXPECT_EQ (map.inverse[i][j], 0.0) << what;
            }
        }
    }
}

//==============================================================================
TEST (EmitterFollowerBias, OperatingPointOfNetworkOne)
{
    const auto bias = networkBias (1);

    struct Case { const char* name; double actual, expected, relative; };
    // The last column is a relative tolerance: a few units in the last place where the expected
    // value is known in full, wider where it is a figure rounded to five digits. With icQ3 =
    // 3.8433e-4 A, gmQ3 is about 0.01478 S; with icQ4 = 3.2109e-4 A, rpiQ4 is 300 / 0.01235 ≈ 24.3
    // kΩ.
    const Case cases[] = {
        { "vth", bias.vth, 4.5, 1e-15 },
        { "rth", bias.rth, 7045.454545454545, 1e-15 },
        { "icQ3", bias.icQ3, 3.8433e-4, 5e-5 },
        { "icQ4", bias.icQ4, 3.2109e-4, 5e-5 },
        { "vbeQ3", bias.vbeQ3, 0.60712, 2e-5 },
        { "vbeQ4", bias.vbeQ4, 0.60244, 2e-5 },
        { "veQ3", bias.veQ3, 3.8454, 2e-5 },
        { "veQ4", bias.veQ4, 3.2216, 2e-5 },
        { "gmQ3", bias.gmQ3, bias.icQ3 / 0.026, 1e-15 },
        { "rpiQ4", bias.rpiQ4, 300.0 / (bias.icQ4 / 0.026), 1e-15 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (c.actual, c.expected, std::abs (c.expected) * c.relative) << c.name;

    // The twelve passes have settled: both base-emitter loops hold with the final
    // voltages (Q3's base current through Rth + 30 kΩ, Q4's base current through 20 kΩ).
    const double i3 = bias.icQ3, i4 = bias.icQ4;
    // Q3's 10 kΩ emitter resistor carries its emitter current less the base current Q4 draws. With
    // the figures above: 37045 Ω · 1.281 µA = 0.0475 V, plus 0.6071 V, plus 3.8454 V, which
    // returns to the 4.5 V source.
    const double q3Loop = (bias.rth + 30000.0) * i3 / 300.0 + bias.vbeQ3 + (i3 * (1.0 + 1.0 / 300.0) - i4 / 300.0) * 10000.0;
    EXPECT_NEAR (q3Loop, bias.vth, 1e-12);
    EXPECT_NEAR (bias.veQ3 - 20000.0 * i4 / 300.0 - bias.vbeQ4, bias.veQ4, 1e-12);
}

TEST (EmitterFollowerBias, TheveninSourceOfEveryNetwork)
{
    const double expectedRth[BbdRout::kNetworkCount] = { 2500.0, 7045.454, 10833.333, 21250.0, 19166.666, 17288.732, 15462.962,
                                                         13740.310, 12177.419, 9396.551, 8252.212, 5771.028, 4423.076, 3480.392 };

    for (int i = 0; i < BbdRout::kNetworkCount; ++i)
    {
        const auto bias = networkBias (i);
        EXPECT_NEAR (bias.vth, 4.5, 4.5 * 1e-15) << "network " << i;
        EXPECT_NEAR (bias.rth, expectedRth[i], 1e-3) << "network " << i;
        EXPECT_GT (bias.icQ3, bias.icQ4) << "network " << i;
        EXPECT_GT (bias.icQ4, 0.0) << "network " << i;
    }
}

//==============================================================================
TEST (OutputNetworkDesign, StampedConductances)
{
    const auto bias = networkBias (1);
    const auto network = stamped (bias);
    // The Thevenin resistance and 10 kΩ stand in series ahead of node 0: 1 / 17045 Ω = 5.867e-5 S,
    // which makes G[0][0] 1.587e-4 S.
    const double gs = 1.0 / (bias.rth + 10000.0);
    const double gPi3 = 1.0 / bias.rpiQ3, gPi4 = 1.0 / bias.rpiQ4;

    EXPECT_EQ (network.maxDegree, 5);
    EXPECT_EQ (network.source[0], gs);
    // Compared bit for bit. Floating-point sums depend on the order of their terms, so reordering
    // additions in stamp can fail these lines even when the circuit is unchanged.
    EXPECT_EQ (network.G[0][0], gs + 1e-4);
    EXPECT_EQ (network.G[1][1], 2e-4);
    EXPECT_EQ (network.G[2][2], 1e-4 + gPi3);
    EXPECT_EQ (network.G[3][3], gPi3 + bias.gmQ3 + 1e-4 + 1e-4);
    EXPECT_EQ (network.G[4][4], 2e-4);
    EXPECT_EQ (network.G[5][5], 1e-4 + gPi4);
    EXPECT_EQ (network.G[6][6], gPi4 + bias.gmQ4 + 1e-4 + 0.00015000000000000001);
    // Row 6 depends on the base voltage at node 5 through gPi4 and the collector current together.
    // The matrix is therefore not symmetric around a transistor, and swapping row and column would
    // give a different circuit.
    EXPECT_EQ (network.G[6][5], -(gPi4 + bias.gmQ4));
    EXPECT_EQ (network.C[1][3], -3.3e-8);
    EXPECT_EQ (network.C[6][6], 3.9e-8);
}

TEST (OutputNetworkDesign, SharedDesignsEqualFreshOnes)
{
    for (const int i : { 0, 5, 13 })
    {
        const auto fresh = OutputNetworkDesign::compute (networkBias (i));

        // The same bias is requested twice so that an answer kept from an earlier request is held
        // to the same standard as a first one: identical bits, not merely close values.
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto shared = OutputNetworkDesign::shared (networkBias (i));
            EXPECT_EQ (shared.realPole, fresh.realPole);
            EXPECT_EQ (shared.pairPoles, fresh.pairPoles);
            EXPECT_EQ (shared.realRes, fresh.realRes);
            EXPECT_EQ (shared.pairRes, fresh.pairRes);
            EXPECT_EQ (shared.filterMap.inverse, fresh.filterMap.inverse);
            EXPECT_EQ (shared.modes.in, fresh.modes.in);
            EXPECT_EQ (shared.modes.out, fresh.modes.out);
            EXPECT_EQ (shared.modes.direct, fresh.modes.direct);
        }
    }
}

//==============================================================================
TEST (OutputFilterCT, EveryNetworkHasOneRealPoleAndTwoPairs)
{
    for (int i = 0; i < BbdRout::kNetworkCount; ++i)
    {
        OutputFilterCT filter;
        ASSERT_TRUE (filter.prepare (48000.0, holdMaxFor (48000.0), networkBias (i))) << "network " << i;

        EXPECT_TRUE (filter.form.valid);
        EXPECT_EQ (filter.form.count, 3);
        // Kind 2 is a conjugate pair and kind 1 a real pole, so 2 + 2 + 1 gives denominator degree
        // 5. The order matters because residues are indexed by group. A numerator of degree 4
        // means no part of the input reaches the output directly, which lets a plain sum over
        // poles describe the path.
        EXPECT_EQ (filter.form.kinds[0], 2.0) << "network " << i << ": groups come as pair, pair, real";
        EXPECT_EQ (filter.form.kinds[1], 2.0) << "network " << i;
        EXPECT_EQ (filter.form.kinds[2], 1.0) << "network " << i;
        EXPECT_EQ (filter.form.transfer.numDegree, 4) << "network " << i;
        EXPECT_EQ (filter.form.transfer.denDegree, 5) << "network " << i;
        EXPECT_TRUE (filter.map.valid) << "network " << i;

        // The second pair barely moves with the source resistance.
        EXPECT_LT (std::abs (filter.pairPoles[1] - kTwoPi * Complex (-1420.0, 4210.0)), kTwoPi * 5.0) << "network " << i;
        EXPECT_GT (filter.pairPoles[0].imag(), 0.0);
        EXPECT_GT (filter.pairPoles[1].imag(), 0.0);
    }
}

TEST (OutputFilterCT, PolesOfTheNamedNetworks)
{
    struct Case { int network; double realHz; Complex pair0Hz, pair1Hz; double toleranceHz; };

    // Poles in Hz, that is divided by 2π. From network 0 to network 3 the imaginary part of pair 0
    // moves from 1735 Hz to 1187 Hz, while pair 1 stays near 4210 Hz and is given in round
    // figures, hence the wider tolerance for those two cases.
    const Case cases[] = {
        { 1, -11402.9, { -630.1, 1559.0 }, { -1419.8, 4210.7 }, 0.1 },
        { 0, -12998.0, { -601.7, 1735.2 }, { -1420.0, 4210.0 }, 4.0 },
        { 3, -9347.6, { -697.0, 1186.8 }, { -1420.0, 4210.0 }, 5.0 },
    };

    for (const auto& c : cases)
    {
        OutputFilterCT filter;
        filter.prepare (48000.0, holdMaxFor (48000.0), networkBias (c.network));
        EXPECT_NEAR (filter.realPole / kTwoPi, c.realHz, std::max (c.toleranceHz, 1.0)) << "network " << c.network;
        EXPECT_LT (std::abs (filter.pairPoles[0] / kTwoPi - c.pair0Hz), 0.1) << "network " << c.network;
        EXPECT_LT (std::abs (filter.pairPoles[1] / kTwoPi - c.pair1Hz), c.toleranceHz) << "network " << c.network;
    }

    OutputFilterCT one;
    one.prepare (48000.0, holdMaxFor (48000.0), networkBias (1));
    EXPECT_NEAR (one.form.transfer.evaluate (0.0).real(), 0.94635, 1e-5) << "DC gain of network 1";
}

TEST (OutputFilterCT, ResiduesRebuildEveryPathOfTheCircuit)
{
    for (int i = 0; i < BbdRout::kNetworkCount; ++i)
    {
        const auto bias = networkBias (i);
        const auto network = stamped (bias);

        OutputFilterCT filter;
        filter.prepare (48000.0, holdMaxFor (48000.0), bias);

        // Path order in realRes and pairRes: output first, then vbeQ3 and vbeQ4. The injection
        // tests below use vbeQ3, vbeQ4, output instead, so an index cannot be carried from one
        // class to the other.
        const NodalNetwork<7>::Vector pathWeights[3] = { OutputNetworkDesign::kOutput, OutputNetworkDesign::kVbeQ3,
                                                         OutputNetworkDesign::kVbeQ4 };

        for (const double hz : { 0.0, 300.0, 2000.0, 12000.0 })
        {
            const Complex s (0.0, kTwoPi * hz);
            const auto v = circuittest::solveNodes (network, network.source, s);

            for (size_t path = 0; path < 3; ++path)
            {
                const auto expected = circuittest::combine<7> (pathWeights[path], v);
                const auto actual = modalSum (filter.realPole, filter.realRes[path], filter.pairPoles,
                                              filter.pairRes[path], s);
                EXPECT_LT (std::abs (actual - expected), 1e-9 * std::max (std::abs (expected), 1e-3))
                    << "network " << i << ", path " << path << " at " << hz << " Hz";
            }

            for (size_t c = 0; c < 5; ++c)
            {
                const auto expected = circuittest::combine<7> (OutputNetworkDesign::kCapacitors[c], v);
                // capPairRes is indexed by pair and then capacitor, pairRes by path and then pair,
                // so the two values have to be gathered before modalSum can take them.
                const std::array<Complex, 2> residues { filter.capPairRes[0][c], filter.capPairRes[1][c] };
                const auto actual = modalSum (filter.realPole, filter.capRealRes[c], filter.pairPoles, residues, s);
                EXPECT_LT (std::abs (actual - expected), 1e-9 * std::max (std::abs (expected), 1e-3))
                    << "network " << i << ", capacitor " << c + 1 << " at " << hz << " Hz";
            }
        }
    }
}

TEST (OutputFilterCT, MapCarriesTheSettledModesToTheCapacitorVoltages)
{
    const auto bias = networkBias (7);
    const auto network = stamped (bias);

    OutputFilterCT filter;
    filter.prepare (48000.0, holdMaxFor (48000.0), bias);
    ASSERT_TRUE (filter.map.valid);

    // With the input held at 1 V the modes settle on their targets −1/pole.
    const auto pair0 = -1.0 / filter.pairPoles[0], pair1 = -1.0 / filter.pairPoles[1];
    // Layout of a mode row: the real mode, then real and imaginary part of pair 0 and of pair 1. A
    // mode obeys x' = p·x + u, so in the steady state x = −u/p; for a real pole at −11.4 kHz that
    // is about 1.4e-5.
    const OutputNetworkMap::Row modes { -1.0 / filter.realPole, pair0.real(), pair0.imag(), pair1.real(), pair1.imag() };
    const auto voltages = filter.map.toVoltages (modes);
    const auto dc = circuittest::solveNodes (network, network.source, 0.0);

    for (size_t c = 0; c < 5; ++c)
        EXPECT_NEAR (voltages[c], circuittest::combine<7> (OutputNetworkDesign::kCapacitors[c], dc).real(), 1e-10)
            << "capacitor " << c + 1;

    const auto back = filter.map.toModes (voltages);

    for (size_t k = 0; k < 5; ++k)
        EXPECT_NEAR (back[k], modes[k], 1e-12 * std::abs (modes[0]));
}

TEST (OutputFilterCT, TablesAndStepTermsFollowTheSampleRate)
{
    struct Case { double fs; size_t coarseEntries; };
    // The tables advance in steps of one sample. At 48 kHz the range of 4.348e-4 s is 20.9
    // samples, at 96 kHz 39.1 and at 44.1 kHz 19.4; rounded up and with two more entries that
    // gives 23, 42 and 22.
    const Case cases[] = { { 48000.0, 23 }, { 96000.0, 42 }, { 44100.0, 22 } };

    const auto bias = networkBias (1);
    OutputFilterCT reference;
    reference.prepare (48000.0, holdMaxFor (48000.0), bias);
    EXPECT_NEAR (reference.realTable.range, 4.348e-4, 1e-7);

    OutputFilterCT filter;

    for (const auto& c : cases)
    {
        // Run-time fields left from an earlier run are cleared.
        filter.state = { 1, 2, 3, 4, 5 };
        filter.heldInput = 0.7;
        filter.holdExpReal = 0.3;
        filter.plan.timeScale = 2.6;

        ASSERT_TRUE (filter.prepare (c.fs, holdMaxFor (c.fs), bias));

        const double T = 1.0 / c.fs;
        EXPECT_EQ (filter.samplePeriod, T);
        EXPECT_EQ (filter.plan.timeScale, 1.0);
        // The tables are looked up with scaled time. They reach as far as the longest hold at a
        // time scale of 2.6, the largest these tests use: 2.6 · 167.25 µs = 434.8 µs at 48 kHz.
        EXPECT_NEAR (filter.realTable.range, 2.6 * (T + kHoldBeyondSample), 1e-18);
        EXPECT_EQ (filter.realTable.coarseExp.size(), c.coarseEntries) << c.fs;
        EXPECT_EQ (filter.pairTables[0].coarseExp.size(), c.coarseEntries) << c.fs;
        EXPECT_EQ (filter.pairTables[1].coarseExpm1.size(), c.coarseEntries) << c.fs;
        EXPECT_EQ (filter.realTable.pole, filter.realPole);
        EXPECT_EQ (filter.pairTables[1].pole, filter.pairPoles[1]);

        // The plan keeps e^(pT) − 1, the fraction of the way to the target covered in one sample
        // with its sign reversed. Here p·T is about −1.493 at 48 kHz, which gives −0.775.
        EXPECT_NEAR (filter.plan.stepExpm1Real, std::exp (filter.realPole * T) - 1.0, 1e-15);

        for (size_t j = 0; j < 2; ++j)
        {
            EXPECT_LT (std::abs (filter.plan.stepExpm1Pair[j] - (std::exp (filter.pairPoles[j] * T) - 1.0)), 1e-15);
            EXPECT_EQ (filter.invPairPoles[j], 1.0 / filter.pairPoles[j]);
            // An exponential of 1 means a hold time of zero: until a hold is set, projected
            // outputs are those of the state itself.
            EXPECT_EQ (filter.holdExpPair[j], Complex (1.0, 0.0));
            EXPECT_EQ (filter.targetPair[j], Complex());
        }

        EXPECT_EQ (filter.state, (std::array<double, 5> {}));
        EXPECT_EQ (filter.heldInput, 0.0);
        EXPECT_EQ (filter.holdExpReal, 1.0);
        EXPECT_EQ (filter.targetReal, 0.0);

        // The design itself does not depend on the rate.
        EXPECT_EQ (filter.realPole, reference.realPole);
        EXPECT_EQ (filter.pairPoles, reference.pairPoles);
        EXPECT_EQ (filter.realRes, reference.realRes);
        EXPECT_EQ (filter.pairRes, reference.pairRes);
        EXPECT_EQ (filter.map.forward, reference.map.forward);
        EXPECT_EQ (filter.map.inverse, reference.map.inverse);
    }
}

TEST (OutputFilterCT, AFailedDesignFallsBackAndForgetsTheEarlierRate)
{
    const auto broken = EmitterFollowerBias::solveQ3Q4 (0.0, 2500.0);   // no bias: the operating point is not a number
    ASSERT_TRUE (std::isnan (broken.gmQ3));

    OutputFilterCT filter;
    ASSERT_TRUE (filter.prepare (48000.0, holdMaxFor (48000.0), networkBias (1)));

    // tableRate is the rate the tables must be built for afterwards. A usable rate is kept even
    // though the bias is bad, 96 kHz in the first case; an unusable one gives way to 48 kHz.
    struct Case { const char* name; double fs; Bias bias; double tableRate; };
    const Case cases[] = {
        { "NaN operating point at 96 kHz", 96000.0, broken, 96000.0 },
        { "zero rate", 0.0, networkBias (1), 48000.0 },
        { "negative rate", -48000.0, networkBias (1), 48000.0 },
        { "NaN rate", std::numeric_limits<double>::quiet_NaN(), networkBias (1), 48000.0 },
        { "infinite rate", std::numeric_limits<double>::infinity(), networkBias (1), 48000.0 },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (filter.prepare (48000.0, holdMaxFor (48000.0), networkBias (2)));
        EXPECT_FALSE (filter.prepare (c.fs, holdMaxFor (c.fs), c.bias)) << c.name;

        // The fallback poles are decaying and not zero, so their exponentials and reciprocals are
        // finite: −1 for the real one and −1 ± j for the pairs. Silence comes from the zero
        // residues, not from the poles.
        EXPECT_EQ (filter.realPole, -1.0) << c.name;
        EXPECT_EQ (filter.pairPoles[0], Complex (-1.0, 1.0)) << c.name;
        EXPECT_EQ (filter.pairPoles[1], Complex (-1.0, 1.0)) << c.name;
        EXPECT_EQ (filter.realRes, (std::array<double, 3> {})) << c.name;
        EXPECT_EQ (filter.capRealRes, (std::array<double, 5> {})) << c.name;

        for (size_t path = 0; path < 3; ++path)
            EXPECT_EQ (filter.pairRes[path], (std::array<Complex, 2> {})) << c.name;

        for (size_t j = 0; j < 2; ++j)
            EXPECT_EQ (filter.capPairRes[j], (std::array<Complex, 5> {})) << c.name;

        expectSilentMap (filter.map, c.name);

        EXPECT_EQ (filter.samplePeriod, 1.0 / c.tableRate) << c.name;
        EXPECT_EQ (filter.realTable.pole, -1.0) << c.name;
        EXPECT_EQ (filter.pairTables[0].pole, Complex (-1.0, 1.0)) << c.name;
        EXPECT_EQ (filter.realTable.step, 1.0 / c.tableRate) << c.name;
        EXPECT_TRUE (std::isfinite (filter.plan.stepExpm1Real) && std::isfinite (filter.invRealPole)) << c.name;
        EXPECT_TRUE (std::isfinite (std::abs (filter.pairTables[1].expm1 (1e-4)))) << c.name;
    }
}

//==============================================================================
TEST (OutputFollowerInjection, EveryNetworkFactorisesItsSixteenPaths)
{
    // Rows 0 to 2 are the follower values and 3 to 7 the capacitor voltages, the order used by
    // host, direct and modes.out. The split at o < 3 below relies on it.
    const NodalNetwork<7>::Vector outputs[8] = { OutputNetworkDesign::kVbeQ3, OutputNetworkDesign::kVbeQ4, OutputNetworkDesign::kOutput,
                                                 OutputNetworkDesign::kCapacitors[0], OutputNetworkDesign::kCapacitors[1],
                                                 OutputNetworkDesign::kCapacitors[2], OutputNetworkDesign::kCapacitors[3],
                                                 OutputNetworkDesign::kCapacitors[4] };
    const NodalNetwork<7>::Vector sources[2] = { OutputNetworkDesign::kInjectQ3, OutputNetworkDesign::kInjectQ4 };

    for (int i = 0; i < BbdRout::kNetworkCount; ++i)
    {
        const auto bias = networkBias (i);
        const auto network = stamped (bias);

        OutputFilterCT filter;
        ASSERT_TRUE (filter.prepare (48000.0, holdMaxFor (48000.0), bias));
        OutputFollowerInjection injection;
        ASSERT_TRUE (injection.prepare (48000.0, bias)) << "network " << i;

        EXPECT_TRUE (injection.modes.valid);
        EXPECT_EQ (injection.plan.state.realPole, filter.realPole) << "the same poles as the filter's";
        EXPECT_EQ (injection.plan.state.pairPoles[0], filter.pairPoles[0]);
        EXPECT_EQ (injection.plan.state.pairPoles[1], filter.pairPoles[1]);
        EXPECT_TRUE (injection.map.valid) << "network " << i;
        EXPECT_FALSE (hasNonFinite (injection.map));

        // Largest residue of each pole over all 16 paths. A tiny residue can carry a large
        // relative error, so errors are measured against this scale.
        std::array<double, 3> largest {};
        std::array<std::array<PoleResidueForm::Residues, 2>, 8> residues;

        for (size_t o = 0; o < 8; ++o)
        {
            for (size_t s = 0; s < 2; ++s)
            {
                // residuesFor works with the poles already found for the filter, since the input
                // and the injected currents act on the same circuit. The result is ordered pair,
                // pair, real.
                residues[o][s] = filter.form.residuesFor (network.transferOfCombination (sources[s], outputs[o], OutputNetworkDesign::kRadius));

                for (size_t k = 0; k < 3; ++k)
                    largest[k] = std::max (largest[k], std::abs (residues[o][s][k]));
            }
        }

        for (size_t o = 0; o < 8; ++o)
        {
            for (size_t s = 0; s < 2; ++s)
            {
                // For each simple pole the 8 × 2 residues form a matrix of rank one, so ten
                // factors replace sixteen values. The two factors are fixed just up to a common
                // scale, which is why their product is compared.
                for (size_t k = 0; k < 3; ++k)
                    EXPECT_LT (std::abs (injection.modes.out[o][k] * injection.modes.in[k][s] - residues[o][s][k]) / largest[k], 1e-11)
                        << "network " << i << ", output " << o << ", source " << s << ", pole " << k;

                // A current step shifts node voltages in the resistive part at once, so follower
                // values get a direct term. A capacitor voltage cannot jump, and its term must be
                // exactly zero, not merely small.
                if (o < 3)
                    EXPECT_NE (injection.plan.state.direct[o][s], 0.0) << "network " << i << ": follower values have direct terms";
                else
                    EXPECT_EQ (injection.plan.state.direct[o][s], 0.0) << "network " << i << ": capacitor voltages have none";
            }
        }
    }
}

TEST (OutputFollowerInjection, DesignValuesOfNetworkOne)
{
    const auto bias = networkBias (1);
    OutputFollowerInjection injection;
    injection.injectionCurrent = { 1e-4, 2e-4 };
    injection.modeReal = 0.5;
    ASSERT_TRUE (injection.prepare (48000.0, bias));

    EXPECT_NEAR (injection.plan.state.direct[0][0], -65.88, 0.01) << "injQ3 -> vbeQ3";
    EXPECT_NEAR (injection.plan.state.direct[2][1], 78.14, 0.01) << "injQ4 -> output";
    EXPECT_EQ (injection.biasCurrentQ3, bias.icQ3);
    EXPECT_EQ (injection.biasCurrentQ4, bias.icQ4);
    EXPECT_EQ (injection.invVtQ3, 38.46153846153846);
    EXPECT_EQ (injection.invVtQ4, 38.46153846153846);
    EXPECT_EQ (injection.plan.state.timeScale, 1.0);
    EXPECT_EQ (injection.plan.state.samplePeriod, 1.0 / 48000.0);
    EXPECT_EQ (injection.injectionCurrent, (std::array<double, 2> {}));
    EXPECT_EQ (injection.modeReal, 0.0);

    // vbeHost is a copy of the top left corner of host, the follower responses to the follower
    // currents. The solver reads the copy, so it has to follow whenever host is recomputed.
    for (size_t a = 0; a < 2; ++a)
        for (size_t b = 0; b < 2; ++b)
            EXPECT_EQ (injection.plan.vbeHost[a][b], injection.plan.state.host[a][b]);
}

TEST (OutputFollowerInjection, HostTermsMatchTheCircuitsStepResponse)
{
    const NodalNetwork<7>::Vector outputs[8] = { OutputNetworkDesign::kVbeQ3, OutputNetworkDesign::kVbeQ4, OutputNetworkDesign::kOutput,
                                                 OutputNetworkDesign::kCapacitors[0], OutputNetworkDesign::kCapacitors[1],
                                                 OutputNetworkDesign::kCapacitors[2], OutputNetworkDesign::kCapacitors[3],
                                                 OutputNetworkDesign::kCapacitors[4] };
    const NodalNetwork<7>::Vector sources[2] = { OutputNetworkDesign::kInjectQ3, OutputNetworkDesign::kInjectQ4 };

    const auto bias = networkBias (3);
    const auto network = stamped (bias);

    OutputFollowerInjection injection;
    ASSERT_TRUE (injection.prepare (48000.0, bias));

    for (const double scale : { 1.0, 2.6 })
    {
        injection.plan.state.timeScale = scale;
        // Host terms are stored, not derived on use, so setting timeScale by hand has no effect on
        // them until they are cached again.
        injection.plan.state.cacheHostTerms();
        const double h = scale / 48000.0;

        for (size_t o = 0; o < 8; ++o)
        {
            for (size_t s = 0; s < 2; ++s)
            {
                const double expected = circuittest::stepResponse (network, sources[s], outputs[o], h, 4000);
                // host is the response to a current of 1 A after one whole sample, direct term
                // included. Below 1 V/A the limit becomes absolute, 2e-5.
                EXPECT_NEAR (injection.plan.state.host[o][s], expected, 2e-5 * std::max (std::abs (expected), 1.0))
                    << "output " << o << ", source " << s << ", time scale " << scale;
            }
        }
    }
}

TEST (OutputFollowerInjection, FailuresLeaveASilentInjection)
{
    const auto broken = EmitterFollowerBias::solveQ3Q4 (0.0, 2500.0);

    struct Case { const char* name; bool useFallback; double fs; Bias bias; };
    const Case cases[] = {
        { "NaN operating point", false, 96000.0, broken },
        { "NaN rate", false, std::numeric_limits<double>::quiet_NaN(), networkBias (1) },
        { "fallback for a failed filter", true, 96000.0, {} },
    };

    for (const auto& c : cases)
    {
        OutputFollowerInjection injection;
        ASSERT_TRUE (injection.prepare (48000.0, networkBias (1)));

        if (c.useFallback)
            injection.prepareFallback (c.fs);
        else
            EXPECT_FALSE (injection.prepare (c.fs, c.bias)) << c.name;

        EXPECT_FALSE (injection.plan.state.valid) << c.name;
        EXPECT_EQ (injection.plan.state.realPole, -1.0) << c.name;
        expectSilentMap (injection.map, c.name);

        for (size_t o = 0; o < 8; ++o)
        {
            for (size_t s = 0; s < 2; ++s)
            {
                EXPECT_EQ (injection.plan.state.host[o][s], 0.0) << c.name;
                EXPECT_EQ (injection.plan.state.direct[o][s], 0.0) << c.name;
            }
        }

        EXPECT_EQ (injection.plan.vbeHost, (std::array<std::array<double, 2>, 2> {})) << c.name;
        // Zero bias current makes the follower law give zero current at whatever voltage, so a
        // failed design asks for no injection.
        EXPECT_EQ (injection.biasCurrentQ3, 0.0) << c.name << ": no current is solved for";
        EXPECT_EQ (injection.biasCurrentQ4, 0.0) << c.name;
        EXPECT_TRUE (std::isfinite (injection.plan.state.samplePeriod)) << c.name;
    }
}
