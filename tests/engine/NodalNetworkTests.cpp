/*
 * Checks the way from a stamped node network to a transfer function in s and on to its poles. The
 * tests stamp conductances, capacitors and an input, then ask for the determinant polynomial or
 * for the transfer to a weighted sum of node voltages. Results are held against hand calculation,
 * a direct complex solve at single frequencies, or a second route through shared polynomials. The
 * remaining tests fix the edges, such as out-of-range columns, trimmed degrees and a singular
 * network.
 */
#include "CircuitTestHelpers.h"
#include "EmitterFollowerBias.h"
#include "NodalNetwork.h"
#include "OutputNetworkDesign.h"
#include "PoleResidueForm.h"

#include <gtest/gtest.h>

#include <cmath>

using circuittest::Complex;

namespace
{
    // Scale for s that makes coefficients of different degree comparable, as c[k]·radius^k. For
    // the RC network below, 1e-4 and 1e-8·s become 1e-4 and 1.9e-4.
    constexpr double kRadius = 18849.55592153876;

    /** Node 0 fed through 10 kΩ with 10 nF to ground; nodes 1 to 3 tied to ground by 1 S. */
    NodalNetwork<4> makeRcNetwork()
    {
        NodalNetwork<4> network;
        network.addInputThrough (0, 10000.0);
        network.addCapacitor (0, NodalNetwork<4>::ground, 10e-9);

        // A node with nothing attached would leave a zero row and make the determinant zero; 1 S
        // contributes a plain factor of 1 instead.
        for (int node = 1; node < 4; ++node)
            network.addConductance (node, NodalNetwork<4>::ground, 1.0);

        return network;
    }
}

TEST (NodalNetwork, DeterminantPolynomialOfAnRcNetwork)
{
    const auto network = makeRcNetwork();
    // Column −1 replaces no column, so this is the determinant of the network matrix itself and
    // the source vector has no part in it.
    const auto det = network.detPoly (-1, network.source, kRadius);

    // det(G + sC) = (1e-4 + s·1e-8)·1·1·1
    EXPECT_NEAR (det[0], 1e-4, 1e-4 * 1e-13);
    EXPECT_NEAR (det[1], 1e-8, 1e-8 * 1e-13);

    // Higher coefficients are rounding residue. They are weighed by radius^k because a bare s²
    // coefficient looks tiny even when its term matters: the radius squared is 3.6e8.
    for (size_t k = 2; k < det.size(); ++k)
        EXPECT_LT (std::abs (det[k]) * std::pow (kRadius, (double) k), 1e-4 * 1e-13) << "k = " << k;
}

TEST (NodalNetwork, ColumnIndicesOutsideTheNetworkReplaceNothing)
{
    const auto network = makeRcNetwork();
    const auto plain = network.detPoly (-1, network.source, kRadius);

    // 4 is the first index past the last node. Equality is exact, since the same matrix has to be
    // evaluated.
    for (const int column : { 4, 100, -7 })
        EXPECT_EQ (network.detPoly (column, network.source, kRadius), plain) << "column " << column;
}

TEST (NodalNetwork, FirstOrderTransferAndItsPole)
{
    const auto network = makeRcNetwork();
    // The weights pick node 0, so the transfer is 1e-4/(1e-4 + 1e-8·s) = 1/(1 + 1e-4·s), scaled to
    // make den[0] exactly 1.
    const auto t = network.transferOfCombination (network.source, { 1, 0, 0, 0 }, kRadius);

    EXPECT_EQ (t.numDegree, 0);
    EXPECT_EQ (t.denDegree, 1);
    EXPECT_NEAR (t.num[0], 1.0, 1e-13);
    EXPECT_EQ (t.den[0], 1.0);
    EXPECT_NEAR (t.den[1], 1e-4, 1e-4 * 1e-12);

    const auto form = PoleResidueForm::fromTransfer (t, kRadius);
    EXPECT_TRUE (form.valid);
    EXPECT_EQ (form.count, 1);
    EXPECT_EQ (form.kinds[0], 1.0);
    // The denominator 1 + 1e-4·s is zero at s = −1/1e-4 = −10000 rad/s.
    EXPECT_NEAR (form.poles[0].real(), -10000.0, 1e-8);
    EXPECT_EQ (form.poles[0].imag(), 0.0);
}

TEST (NodalNetwork, ZeroWeightsGiveAZeroNumerator)
{
    const auto network = makeRcNetwork();
    const auto t = network.transferOfCombination (network.source, {}, kRadius);

    // An all-zero numerator still counts as degree 0, not as a negative degree.
    EXPECT_EQ (t.numDegree, 0);

    for (const auto c : t.num)
        EXPECT_EQ (c, 0.0);
}

TEST (NodalNetwork, TrimmedDegree)
{
    NodalNetwork<2> network;
    NodalNetwork<2>::Polynomial c {};

    // maxDegree is written directly here; in the other tests it follows from the stamped network.
    network.maxDegree = 5;
    EXPECT_EQ (network.trimmedDegree (c, 1.0), 0) << "sixteen zeros";

    c.fill (1.0);
    network.maxDegree = 2;
    EXPECT_EQ (network.trimmedDegree (c, 1.0), 2) << "never above maxDegree";

    network.maxDegree = -1;
    EXPECT_EQ (network.trimmedDegree (c, 1.0), 0) << "negative maxDegree";

    network.maxDegree = 5;
    c = {};
    c[0] = 1.0;
    c[1] = 1e-10;
    EXPECT_EQ (network.trimmedDegree (c, 1.0), 0) << "exactly 1e-10 of the largest does not count";

    // Twice the threshold of 1e-10 times the largest term, so the linear term now counts.
    c[1] = 2e-10;
    EXPECT_EQ (network.trimmedDegree (c, 1.0), 1);

    c = {};
    // Zero coefficients below the highest term do not lower the degree.
    c[3] = 1.0;
    EXPECT_EQ (network.trimmedDegree (c, 1000.0), 3) << "the radius scales the terms";
}

TEST (NodalNetwork, TransfersMatchADirectSolveOfTheOutputNetwork)
{
    NodalNetwork<7> network;
    OutputNetworkDesign::stamp (network, EmitterFollowerBias::forNetworkOhms (10000.0));
    // The degree bounds the polynomials compared below, so the test stops here if the stamped
    // network has another one.
    ASSERT_EQ (network.maxDegree, 5);

    struct Path { const char* name; NodalNetwork<7>::Vector source, weights; };
    // Each path pairs a drive vector with weights over the node voltages. The capacitor weights
    // are indexed from zero, so kCapacitors[1] belongs to vC2.
    const Path paths[] = {
        { "input -> output", network.source, OutputNetworkDesign::kOutput },
        { "input -> vbeQ3", network.source, OutputNetworkDesign::kVbeQ3 },
        { "input -> vC2", network.source, OutputNetworkDesign::kCapacitors[1] },
        { "injQ3 -> vbeQ3", OutputNetworkDesign::kInjectQ3, OutputNetworkDesign::kVbeQ3 },
        { "injQ4 -> output", OutputNetworkDesign::kInjectQ4, OutputNetworkDesign::kOutput },
        { "injQ4 -> vC4", OutputNetworkDesign::kInjectQ4, OutputNetworkDesign::kCapacitors[3] },
    };

    for (const auto& path : paths)
    {
        const auto t = network.transferOfCombination (path.source, path.weights, kRadius);

        for (const double hz : { 0.0, 100.0, 1000.0, 5000.0, 20000.0 })
        {
            // s = jω; 0 Hz gives s = 0 and checks the ratio of the constant terms alone.
            const Complex s (0.0, 6.283185307179586 * hz);
            const auto expected = circuittest::combine<7> (path.weights, circuittest::solveNodes (network, path.source, s));
            EXPECT_LT (circuittest::relativeError (t.evaluate (s), expected), 1e-9) << path.name << " at " << hz << " Hz";
        }
    }
}

TEST (NodalNetwork, TransfersFromTheSourcesColumnPolynomialsAreTheDirectOnes)
{
    NodalNetwork<7> network;
    OutputNetworkDesign::stamp (network, EmitterFollowerBias::forNetworkOhms (29000.0));
    // The determinant depends on the network matrix only, so one serves all three sources.
    const auto determinant = network.detPoly (-1, network.source, kRadius);

    for (const auto& source : { network.source, OutputNetworkDesign::kInjectQ3, OutputNetworkDesign::kInjectQ4 })
    {
        // The column polynomials depend on the source but not on the weights, so one set serves
        // all five weight vectors.
        const auto columns = network.columnPolys (source, kRadius);

        for (const auto& weights : { OutputNetworkDesign::kOutput, OutputNetworkDesign::kVbeQ3, OutputNetworkDesign::kVbeQ4,
                                     OutputNetworkDesign::kCapacitors[1], OutputNetworkDesign::kCapacitors[3] })
        {
            const auto direct = network.transferOfCombination (source, weights, kRadius, determinant);
            const auto fromColumns = network.transferOfCombination (weights, kRadius, determinant, columns);
            // Exact equality: both routes have to give the same bits, so a change in the order of
            // summation in one of them can show up here.
            EXPECT_EQ (fromColumns.numDegree, direct.numDegree);
            EXPECT_EQ (fromColumns.denDegree, direct.denDegree);
            EXPECT_EQ (fromColumns.num, direct.num);
            EXPECT_EQ (fromColumns.den, direct.den);
        }
    }
}

TEST (NodalNetwork, DegreesStayWithinWhatATransferHolds)
{
    // Nine capacitors: a determinant of degree 9, above what a transfer holds.
    NodalNetwork<9> network;
    network.addInputThrough (0, 1000.0);

    for (int node = 0; node < 9; ++node)
    {
        network.addCapacitor (node, NodalNetwork<9>::ground, 1e-8);

        // Links the nodes into a ladder fed at node 0, so that the output at node 8 depends on all
        // nine capacitors.
        if (node > 0)
            network.addResistor (node - 1, node, 1000.0);
    }

    const auto t = network.transferOfCombination (network.source, { 0, 0, 0, 0, 0, 0, 0, 0, 1 }, 1e5);
    EXPECT_LE (t.denDegree, RationalTransfer::kMaxDegree);
    EXPECT_LE (t.numDegree, RationalTransfer::kMaxDegree);
}

TEST (NodalNetwork, ANetworkWithoutAPathToGroundGivesAnInvalidForm)
{
    // Node 1 hangs on a capacitor only: det Y(0) = 0, so the normalisation divides by zero.
    NodalNetwork<2> network;
    network.addInputThrough (0, 1000.0);
    network.addCapacitor (0, NodalNetwork<2>::ground, 1e-8);
    network.addCapacitor (0, 1, 1e-8);

    // The determinant is (1e-3 + 2e-8·s)·1e-8·s − (1e-8·s)², whose lowest term is 1e-11·s, with no
    // constant to scale by.
    const auto t = network.transferOfCombination (network.source, { 0, 1 }, 1e5);
    const auto form = PoleResidueForm::fromTransfer (t, 1e5);
    EXPECT_FALSE (form.valid);
    // The pole count has to stay bounded even when the form is invalid.
    EXPECT_LE (form.count, 4);
}
