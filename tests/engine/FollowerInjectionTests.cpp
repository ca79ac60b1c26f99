/*
 * Tests how the response of a circuit to injected currents is split into modes and then advanced
 * over a time step. A nodal network yields one transfer function per output and source, the pole
 * form supplies the poles they share, and the modes factor the residues at each pole into an input
 * and an output coupling. The state loads such modes, sorts them into one real pole and a fixed
 * number of pairs, and caches the host terms for its current time scale. Small circuits and
 * hand-picked modes keep the expected values computable here, and the failure tests pin down what
 * is rejected and what a failed load leaves behind.
 */
#include "CircuitTestHelpers.h"
#include "FollowerInjectionModes.h"
#include "FollowerInjectionState.h"
#include "NodalNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using circuittest::Complex;

namespace
{
    /** A three-node RC ladder with two injected currents and three observed values:
        three real poles, and paths with and without direct terms. */
    struct Ladder
    {
        static constexpr double radius = 20000.0;

        NodalNetwork<3> network;
        // Source vectors hold the current injected into each node, and output vectors hold the
        // weight of each node voltage, so { 0, 1, -1 } observes V1 − V2.
        NodalNetwork<3>::Vector sourceA { 0.0, -0.01, 1.01 }, sourceB { 1.0, 0.0, 0.0 };
        std::array<NodalNetwork<3>::Vector, 3> outputs { { { 1, 0, 0 }, { 0, 1, -1 }, { 0, 0, 1 } } };

        Ladder()
        {
            network.addInputThrough (0, 10000.0);
            network.addCapacitor (0, NodalNetwork<3>::ground, 10e-9);
            network.addResistor (0, 1, 4700.0);
            network.addCapacitor (1, NodalNetwork<3>::ground, 22e-9);
            network.addResistor (1, 2, 2200.0);
            network.addCapacitor (2, NodalNetwork<3>::ground, 4.7e-9);
            network.addResistor (2, NodalNetwork<3>::ground, 1000.0);
        }

        // The poles belong to the network and not to a path, so one transfer, from the ladder's
        // own input to V2, is enough to find them for all six paths.
        PoleResidueForm form() const
        {
            return PoleResidueForm::fromTransfer (network.transferOfCombination (network.source, outputs[2], radius), radius);
        }

        // Paths are indexed by output first and source second. They use the same radius as form(),
        // whose poles are later used to take their residues.
        FollowerInjectionModes<2, 3>::Paths paths() const
        {
            FollowerInjectionModes<2, 3>::Paths p;

            for (size_t o = 0; o < 3; ++o)
            {
                p[o][0] = network.transferOfCombination (sourceA, outputs[o], radius);
                p[o][1] = network.transferOfCombination (sourceB, outputs[o], radius);
            }

            return p;
        }
    };

    /** Modes of one real pole and one pair with chosen couplings. */
    FollowerInjectionModes<1, 2> realAndPair()
    {
        FollowerInjectionModes<1, 2> modes;
        modes.valid = true;
        modes.count = 2;
        modes.poles = { Complex (-5000.0, 0.0), Complex (-2000.0, 9000.0) };
        // A kind of 1 marks a real pole. A kind of 2 marks a conjugate pair stored by one member,
        // whose contribution is twice the real part.
        modes.kinds = { 1.0, 2.0 };
        // in is indexed by mode and then source, out by output and then mode, and the residue of a
        // path is the product of the two.
        modes.in[0][0] = { 3000.0, 0.0 };
        modes.in[1][0] = { -1200.0, 800.0 };
        modes.out[0] = { Complex (1.0), Complex (0.5, -0.25) };
        modes.out[1] = { Complex (-0.3), Complex (1.0) };
        modes.direct = { { { -70.0 }, { 0.0 } } };
        return modes;
    }
}

TEST (FollowerInjectionModes, FactorisationReproducesEveryResidue)
{
    const Ladder ladder;
    const auto form = ladder.form();
    ASSERT_TRUE (form.valid);
    ASSERT_EQ (form.count, 3);

    const auto paths = ladder.paths();
    const auto modes = FollowerInjectionModes<2, 3>::fromPaths (form, paths);
    ASSERT_TRUE (modes.valid);
    EXPECT_EQ (modes.count, 3);

    for (size_t o = 0; o < 3; ++o)
    {
        for (size_t s = 0; s < 2; ++s)
        {
            // At a simple pole the residues of all outputs and sources form a matrix of rank one,
            // which is why a single product out · in per pole can reproduce all six.
            const auto residues = form.residuesFor (paths[o][s]);

            for (size_t k = 0; k < 3; ++k)
            {
                // The error is measured against the largest of the six residues at this pole,
                // since a path that barely excites the pole would have a tiny residue and a
                // meaningless relative error of its own.
                double largest = 0.0;

                for (size_t oo = 0; oo < 3; ++oo)
                    for (size_t ss = 0; ss < 2; ++ss)
                        largest = std::max (largest, std::abs (form.residuesFor (paths[oo][ss])[k]));

                EXPECT_LT (std::abs (modes.out[o][k] * modes.in[k][s] - residues[k]) / largest, 1e-12)
                    << "output " << o << ", source " << s << ", pole " << k;
            }

            // A current into node 0 reaches node 0 without a direct path; the injection
            // at node 2 reaches V2 directly only through a capacitor, so no direct term either.
            EXPECT_EQ (modes.direct[o][s], 0.0);
        }
    }
}

TEST (FollowerInjectionModes, InvalidInputs)
{
    const Ladder ladder;
    const auto form = ladder.form();

    {
        auto badForm = form;
        badForm.valid = false;
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro argument at the comma in <2, 3>.
        EXPECT_FALSE ((FollowerInjectionModes<2, 3>::fromPaths (badForm, ladder.paths()).valid)) << "invalid form";
    }
    {
        auto manyGroups = form;
        // Only the count changes, to more groups than a network of three nodes with three
        // capacitors can have.
        manyGroups.count = 5;
        EXPECT_FALSE ((FollowerInjectionModes<2, 3>::fromPaths (manyGroups, ladder.paths()).valid)) << "five groups";
    }
    {
        auto paths = ladder.paths();
        // A numerator of higher degree than the denominator grows without bound with frequency,
        // and a constant direct term plus decaying modes cannot express that.
        paths[1][1].numDegree = paths[1][1].denDegree + 1;
        EXPECT_FALSE ((FollowerInjectionModes<2, 3>::fromPaths (form, paths).valid)) << "improper path";
    }
    {
        // The paths keep a valid denominator and lose only their numerators, so the rejection
        // comes from there being no residue to factor and not from a malformed path.
        FollowerInjectionModes<2, 3>::Paths silent;

        for (auto& row : silent)
            for (auto& path : row)
                path = ladder.paths()[0][0], path.num = {}, path.numDegree = 0;

        EXPECT_FALSE ((FollowerInjectionModes<2, 3>::fromPaths (form, silent).valid)) << "all residues zero";
    }
}

TEST (FollowerInjectionModes, DirectTermOfAPathOfEqualDegrees)
{
    // A current injected into node 1, which has no capacitor: its own voltage has
    // numerator and denominator of equal degree.
    NodalNetwork<2> network;
    network.addCapacitor (0, NodalNetwork<2>::ground, 1e-8);
    network.addResistor (0, 1, 1000.0);
    network.addResistor (1, NodalNetwork<2>::ground, 1000.0);
    network.addResistor (0, NodalNetwork<2>::ground, 1e5);

    const double radius = 1e5;
    const NodalNetwork<2>::Vector injection { 0.0, 1.0 };
    const auto path = network.transferOfCombination (injection, { 0, 1 }, radius);
    ASSERT_EQ (path.numDegree, path.denDegree);

    // The poles are taken from V0, which the capacitor holds, so this transfer falls off at high
    // frequency. Both paths share the one pole: node 0 sees 1e-5 + 1 / 2000 = 5.1e-4 S across 10
    // nF, which puts it at −51000 rad/s.
    const auto form = PoleResidueForm::fromTransfer (network.transferOfCombination (injection, { 1, 0 }, radius), radius);
    FollowerInjectionModes<1, 1>::Paths paths;
    paths[0][0] = path;
    const auto modes = FollowerInjectionModes<1, 1>::fromPaths (form, paths);
    ASSERT_TRUE (modes.valid);

    // At high frequency the capacitor shorts node 0: V1 = I · (1 kΩ ∥ 1 kΩ).
    EXPECT_NEAR (modes.direct[0][0], 500.0, 500.0 * 1e-9);
}

TEST (FollowerInjectionState, LoadsOneRealPoleAndOnePair)
{
    // The template arguments are one source, two outputs and one pair. The load moves mode 0 into
    // the real fields and mode 1 into the pair arrays, with the couplings unscaled.
    FollowerInjectionState<1, 2, 1> state;
    ASSERT_TRUE (state.load (realAndPair(), 48000.0));
    EXPECT_EQ (state.samplePeriod, 1.0 / 48000.0);
    EXPECT_EQ (state.timeScale, 1.0);
    EXPECT_EQ (state.realPole, -5000.0);
    EXPECT_EQ (state.pairPoles[0], Complex (-2000.0, 9000.0));
    EXPECT_EQ (state.realIn[0], 3000.0);
    EXPECT_EQ (state.pairOut[0][0], Complex (0.5, -0.25));
    EXPECT_EQ (state.direct[0][0], -70.0);
}

TEST (FollowerInjectionState, HostTermsAreStepResponsesOverOneStep)
{
    const auto modes = realAndPair();
    FollowerInjectionState<1, 2, 1> state;
    ASSERT_TRUE (state.load (modes, 48000.0));

    const auto couplings = [&]
    {
        // make_tuple copies the values, so the tuple taken before the loop is a snapshot that
        // later calls cannot alter.
        return std::make_tuple (state.realOut, state.realIn, state.pairOut, state.pairIn, state.direct, state.realPole, state.pairPoles);
    };
    const auto before = couplings();
    const auto hostAtOne = state.host;

    // The largest scale comes last on purpose, because the checks after the loop use the state it
    // leaves behind. There h is 0.208 s, and even the slower pole has decayed by e^−417.
    for (const double scale : { 1.0, 2.6, 1e4 })
    {
        state.timeScale = scale;
        // The host terms belong to the time scale in force when they are cached, so this call has
        // to follow the assignment.
        state.cacheHostTerms();
        const double h = scale / 48000.0;

        for (size_t o = 0; o < 2; ++o)
        {
            // Output after a unit current held for h from rest, from the modes directly.
            const Complex a (-5000.0), p (-2000.0, 9000.0);
            const auto real = (modes.out[o][0] * modes.in[0][0]) * (std::exp (a * h) - 1.0) / a;
            const auto pair = (modes.out[o][1] * modes.in[1][0]) * (std::exp (p * h) - 1.0) / p;
            const double expected = modes.direct[o][0] + real.real() + 2.0 * pair.real();
            EXPECT_NEAR (state.host[o][0], expected, 1e-9 * std::max (1.0, std::abs (expected))) << "scale " << scale;
        }

        EXPECT_NEAR (state.realExp, std::exp (-5000.0 * h), 1e-15);
        EXPECT_NEAR (std::abs (state.pairExp[0] - std::exp (Complex (-2000.0, 9000.0) * h)), 0.0, 1e-15);
    }

    EXPECT_NE (state.host, hostAtOne) << "a new time scale changes the host terms";
    EXPECT_TRUE (couplings() == before) << "but no coupling";

    // Long steps settle on the DC gain: direct − Σ out·in/pole.
    const double dc = -70.0 - 3000.0 / -5000.0 - 2.0 * (Complex (0.5, -0.25) * Complex (-1200.0, 800.0) / Complex (-2000.0, 9000.0)).real();
    EXPECT_NEAR (state.host[0][0], dc, 1e-9);
}

TEST (FollowerInjectionState, LoadFailuresInstallTheFallback)
{
    // The state below has room for one real pole and two pairs, so it needs exactly three modes of
    // kinds 1, 2, 2. Each set of modes is derived from the one before and adjusted so that a
    // single condition is broken.
    auto twoRealsOnePair = FollowerInjectionModes<2, 2>();
    twoRealsOnePair.valid = true;
    twoRealsOnePair.count = 3;
    twoRealsOnePair.poles = { Complex (-100.0), Complex (-200.0), Complex (-300.0, 400.0) };
    twoRealsOnePair.kinds = { 1.0, 1.0, 2.0 };
    twoRealsOnePair.in[0] = { Complex (1.0), Complex (2.0) };
    twoRealsOnePair.out[0][0] = 1.0;
    twoRealsOnePair.direct[0][0] = 5.0;

    auto invalid = twoRealsOnePair;
    invalid.kinds = { 1.0, 2.0, 2.0 };
    invalid.valid = false;

    auto wrongCount = invalid;
    wrongCount.valid = true;
    wrongCount.count = 4;

    // The count is right again, but no mode is real, so the state's real slot cannot be filled.
    auto threePairs = wrongCount;
    threePairs.count = 3;
    threePairs.kinds = { 2.0, 2.0, 2.0 };

    struct Case { const char* name; FollowerInjectionModes<2, 2> modes; };
    const Case cases[] = { { "two reals and one pair", twoRealsOnePair }, { "invalid modes", invalid },
                           { "count not 1 + P", wrongCount }, { "three pairs", threePairs } };

    for (const auto& c : cases)
    {
        FollowerInjectionState<2, 2, 2> state;
        EXPECT_FALSE (state.load (c.modes, 48000.0)) << c.name;
        EXPECT_FALSE (state.valid) << c.name;
        // The fallback poles are nonzero and decaying, so terms of the form (exp (p · h) − 1) / p
        // remain finite, while the zero couplings keep them from having any effect.
        EXPECT_EQ (state.realPole, -1.0) << c.name;
        EXPECT_EQ (state.pairPoles[0], Complex (-1.0, 1.0)) << c.name;
        EXPECT_EQ (state.pairPoles[1], Complex (-1.0, 1.0)) << c.name;

        for (size_t o = 0; o < 2; ++o)
        {
            EXPECT_EQ (state.realOut[o], 0.0) << c.name;

            for (size_t s = 0; s < 2; ++s)
            {
                EXPECT_EQ (state.direct[o][s], 0.0) << c.name;
                EXPECT_EQ (state.host[o][s], 0.0) << c.name << ": the currents reach no output";
            }
        }
    }
}
