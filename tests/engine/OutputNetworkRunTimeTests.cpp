/*
 * Runs designed output networks through time and compares them with the circuit they model. A
 * clock rate selects a network; the running filter advances its modes under a held input and
 * projects them to the sample end, and the follower injection adds the currents that
 * StereoFollowerSolve finds from the predicted base-emitter voltages. Within a sample the order is
 * preparePeriod, currents, finishPeriod. A switch of network carries capacitor voltages, held
 * input and currents over. The tests change copies of one shared design, never the design itself.
 */
#include "BBDOutputNetworkSet.h"
#include "CircuitTestHelpers.h"
#include "EmitterFollowerBias.h"
#include "OutputNetworkDesign.h"
#include "StereoFollowerSolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using circuittest::Complex;

namespace
{
    constexpr double kRate = 48000.0;
    constexpr double kPeriod = 1.0 / kRate;
    constexpr double kHoldMax = kPeriod + 0.00014641288433382137;

    /** A network set designed at 48 kHz, shared by the tests (copied before use). */
    const BBDOutputNetworkSet& designedSet()
    {
        // Designed once, on first use, and handed out as const because the tests share it. A test
        // that changed it would alter what later tests start from.
        static const auto set = []
        {
            auto s = std::make_unique<BBDOutputNetworkSet>();
            s->prepare (kRate, kHoldMax);
            return s;
        }();

        return *set;
    }

    // A full copy, running network 1 with zero state, no recorded clock and a time scale of 1.
    std::unique_ptr<BBDOutputNetworkSet> freshSet()
    {
        return std::make_unique<BBDOutputNetworkSet> (designedSet());
    }

    NodalNetwork<7> stampedNetwork (int index)
    {
        NodalNetwork<7> network;
        OutputNetworkDesign::stamp (network, EmitterFollowerBias::forNetworkOhms (BbdRout::kNetworkOhms[index]));
        return network;
    }

    /** What the injection's own modes add to output o (vbeQ3, vbeQ4, output). */
    double injectionModeOutput (const OutputFollowerInjection& injection, int o)
    {
        // A pair's two conjugate modes add up to twice the real part of one of them. The direct
        // effect of the present current is left out, so the result is what remains in the modes at
        // the end of a sample.
        const auto& s = injection.plan.state;
        const auto os = (size_t) o;
        return s.realOut[os] * injection.modeReal + 2.0 * (s.pairOut[0][os] * injection.modePair[0]).real()
               + 2.0 * (s.pairOut[1][os] * injection.modePair[1]).real();
    }

    /** Drives the running network of a set through an irregular history: held line
        samples over odd intervals, follower currents over several samples, and a
        projection part-way into a sample, so that every mode is excited. */
    void excite (BBDOutputNetworkSet& set)
    {
        auto& filter = set.activeFilter();
        auto& injection = set.activeInjection();
        const double inputs[] = { 0.8, -0.3, 0.45, 1.1, -0.6, 0.2 };
        const double holds[] = { 7.3e-6, 1.9e-5, 3.1e-6, 2.2e-5, 1.1e-5, 9.7e-6 };

        for (size_t n = 0; n < 6; ++n)
        {
            // The interval that has just passed ran under the old input, so advance comes before
            // holdInput. The projection of 0.4 samples, 8.3 µs, then shows the new input acting up
            // to the sample end.
            filter.advance (holds[n]);
            filter.holdInput (inputs[n]);
            filter.setHoldTime (0.4 * kPeriod);
            injection.preparePeriod (filter.heldFollowerOutputs());
            // Q4's factor runs through the inputs backwards, so the two currents are not
            // proportional: 16 µA and −3 µA in the first round, −6 µA and 9 µA in the second.
            // finishPeriod then takes them into the modes.
            injection.injectionCurrent = { 2e-5 * inputs[n], -1.5e-5 * inputs[5 - n] };
            injection.finishPeriod();
        }
    }
}

//==============================================================================
TEST (BrightStep, ThresholdsFollowTheStepDelays)
{
    const double expected[12] = { 13791.24621194409, 12880.503598536838, 11804.03448480803, 10981.233363292791,
                                  10317.37996848611, 9706.16134582206, 9204.49452996781, 8714.893639125452,
                                  8359.183510776762, 7801.905116213168, 7406.871967061157, 7062.069168725853 };

    for (int k = 0; k < 12; ++k)
    {
        const double threshold = BBDOutputNetworkSet::brightThreshold (k);
        EXPECT_DOUBLE_EQ (threshold, expected[k]) << "threshold " << k;

        // Step k covers threshold k itself; just below it the next step begins.
        EXPECT_EQ (BBDOutputNetworkSet::brightStep (threshold), k) << "at threshold " << k;
        // nextafter gives the closest lower double, so the border itself is tested: 13791.2 Hz is
        // still step 0 and the next value down is step 1.
        EXPECT_EQ (BBDOutputNetworkSet::brightStep (std::nextafter (threshold, 0.0)), k + 1) << "below threshold " << k;
    }
}

TEST (BrightStep, StepAndNetworkOfClockRates)
{
    struct Case { double clockHz; int step; int network; double ohms; };
    // 12800 Hz lies below threshold 1 (12880.5) and above threshold 2 (11804.0), hence step 2;
    // 9000 Hz lies between thresholds 6 and 7, hence step 7. Zero, negative and NaN rates fall
    // back to step 0, although 0 Hz is below all twelve thresholds.
    const Case cases[] = {
        { 102400.0, 0, 3, 60000.0 },
        { 20480.0, 0, 3, 60000.0 },     // 0.1 s
        { 12800.0, 2, 5, 42000.0 },     // 0.16 s
        { 9000.0, 7, 9, 16000.0 },
        { 6830.0, 12, 13, 2000.0 },     // 0.3 s and longer
        { 0.0, 0, 3, 60000.0 },
        { -1.0, 0, 3, 60000.0 },
        { std::numeric_limits<double>::quiet_NaN(), 0, 3, 60000.0 },
    };

    for (const auto& c : cases)
    {
        const int step = BBDOutputNetworkSet::brightStep (c.clockHz);
        EXPECT_EQ (step, c.step) << c.clockHz;
        EXPECT_EQ (BbdRout::kBrightStepNetwork[step], c.network) << c.clockHz;
        EXPECT_EQ (BbdRout::kNetworkOhms[BbdRout::kBrightStepNetwork[step]], c.ohms) << c.clockHz;
    }

    // The resistance falls with the clock rate across all thirteen steps.
    for (int step = 1; step < 13; ++step)
        EXPECT_LT (BbdRout::kNetworkOhms[BbdRout::kBrightStepNetwork[step]],
                   BbdRout::kNetworkOhms[BbdRout::kBrightStepNetwork[step - 1]]) << step;
}

//==============================================================================
TEST (OutputFilterRunTime, SettlesToTheCircuitsDcResponse)
{
    for (const int index : { 0, 1, 3, 13 })
    {
        auto set = freshSet();
        auto& filter = set->filters[(size_t) index];
        const double b = 0.37;

        filter.holdInput (b);
        // Long enough to settle: network 0's slowest modes decay by e^(−3781 · 0.05) = e^−189. The
        // interval is also over a hundred times the table range of 4.348e-4 s, so advance is
        // tested outside its tables.
        filter.advance (0.05);
        filter.setHoldTime (0.0);
        const auto held = filter.heldFollowerOutputs();

        const auto network = stampedNetwork (index);
        const auto v = circuittest::solveNodes<7> (network, network.source, Complex (0.0, 0.0));
        const double output = circuittest::combine<7> (OutputNetworkDesign::kOutput, v).real() * b;
        const double vbeQ3 = circuittest::combine<7> (OutputNetworkDesign::kVbeQ3, v).real() * b;
        const double vbeQ4 = circuittest::combine<7> (OutputNetworkDesign::kVbeQ4, v).real() * b;

        EXPECT_NEAR (held.output, output, 1e-9) << "network " << index;
        EXPECT_NEAR (held.vbeQ3, vbeQ3, 1e-9) << "network " << index;
        EXPECT_NEAR (held.vbeQ4, vbeQ4, 1e-9) << "network " << index;
        EXPECT_GT (held.output, 0.5 * b) << "network " << index;
    }
}

TEST (OutputFilterRunTime, StepsAgreeWhateverTheirSplit)
{
    auto set = freshSet();
    set->setClockPeriod (1.0 / 20480.0);
    set->setTimeScale (1.7);
    excite (*set);

    // A copy, not a reference: all the variants below start from this one state, which still has
    // an input held and a projection pending.
    const auto start = set->activeFilter();
    const double period = set->plan.clockPeriod;

    auto cached = start;
    // Three routes over 48.8 µs at a time scale of 1.7: the stored clock terms, one interval of
    // the same length, and two parts of 0.3 and 0.7. They agree because e^(0.3x) · e^(0.7x) = e^x
    // while the input is unchanged.
    cached.stepClockPeriod();
    auto exact = start;
    exact.advance (period);
    auto split = start;
    split.advance (0.3 * period);
    split.advance (0.7 * period);

    for (size_t i = 0; i < 5; ++i)
    {
        const double scale = std::abs (start.state[i]) + 1e-3;
        EXPECT_NEAR (cached.state[i], exact.state[i], 1e-12 * scale) << i;
        EXPECT_NEAR (split.state[i], exact.state[i], 1e-12 * scale) << i;
    }

    // The projection to the sample end is the state advanced to it.
    auto projected = start;
    projected.setHoldTime (0.6 * kPeriod);
    auto advanced = start;
    advanced.advance (0.6 * kPeriod);
    advanced.setHoldTime (0.0);

    const auto p = projected.heldFollowerOutputs(), a = advanced.heldFollowerOutputs();
    EXPECT_NEAR (p.output, a.output, 1e-9 * (std::abs (a.output) + 1e-3));
    EXPECT_NEAR (p.vbeQ3, a.vbeQ3, 1e-9 * (std::abs (a.vbeQ3) + 1e-3));

    // A sample without a tick lengthens the projection by exactly one sample.
    auto extended = start;
    // 0.6 + 1 = 1.6 samples. The extension builds on the hold set before it, so setHoldTime has to
    // come first.
    extended.setHoldTime (0.6 * kPeriod);
    extended.extendHoldBySample();
    auto longer = start;
    longer.setHoldTime (1.6 * kPeriod);

    EXPECT_NEAR (extended.heldFollowerOutputs().output, longer.heldFollowerOutputs().output,
                 1e-9 * (std::abs (longer.heldFollowerOutputs().output) + 1e-3));
}

TEST (OutputFilterRunTime, TimeScaleSpeedsTheNetworkUp)
{
    auto set = freshSet();
    auto& filter = set->activeFilter();
    filter.holdInput (1.0);

    // Copied after the input is held, so both filters start equal. 0.1 ms at scale 2.6 is the same
    // circuit time as 0.26 ms at scale 1.
    auto fast = filter;
    fast.setTimeScale (2.6);
    fast.advance (1e-4);
    filter.advance (2.6e-4);

    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR (fast.state[i], filter.state[i], 1e-12) << i;

    // The stored sample step has to follow the time scale as well: p·T·2.6 is about −1.493 · 2.6 =
    // −3.881, so the step is −0.979.
    EXPECT_DOUBLE_EQ (fast.plan.stepExpm1Real, std::expm1 (fast.realPole * kPeriod * 2.6));
}

//==============================================================================
TEST (OutputNetworkSwitch, CarriesTheCircuitOverWithoutAJump)
{
    struct Case { int from, to; };
    const Case cases[] = { { 1, 2 }, { 2, 1 }, { 3, 13 }, { 13, 0 }, { 0, 9 } };

    for (const auto& c : cases)
    {
        auto set = freshSet();
        // The result is not checked because moveTo returns false for network 1, which is already
        // running; the index is what counts.
        set->moveTo (c.from);
        ASSERT_EQ (set->activeIndex, c.from);
        excite (*set);

        const auto oldFilter = set->activeFilter();
        const auto oldInjection = set->activeInjection();
        const auto voltages = set->capacitorVoltages();
        const auto held = oldFilter.heldFollowerOutputs();
        // The total before the move is filter plus injection modes. Afterwards the filter alone
        // must produce it, because the capacitor voltages of both parts go into its state and the
        // injection modes restart at zero.
        const double before[3] = { held.vbeQ3 + injectionModeOutput (oldInjection, 0),
                                   held.vbeQ4 + injectionModeOutput (oldInjection, 1),
                                   held.output + injectionModeOutput (oldInjection, 2) };

        ASSERT_TRUE (set->moveTo (c.to));
        ASSERT_EQ (set->activeIndex, c.to);

        const auto& filter = set->activeFilter();
        const auto& injection = set->activeInjection();
        const auto after = filter.heldFollowerOutputs();
        const auto afterVoltages = set->capacitorVoltages();

        // The capacitor voltages carry over exactly. Every node follows from them
        // through the resistive network, which differs between networks only by the
        // followers' small-signal values at their slightly different bias, so the
        // followers and the output see no step beyond that.
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR (afterVoltages[i], voltages[i], 1e-9 * (std::abs (voltages[i]) + 1e-3)) << "vC" << i + 1;

        const double level = std::abs (before[2]);
        EXPECT_NEAR (after.output, before[2], 2e-4 * level) << c.from << "->" << c.to;
        EXPECT_NEAR (after.vbeQ3, before[0], 1e-3 * level) << c.from << "->" << c.to;
        EXPECT_NEAR (after.vbeQ4, before[1], 1e-3 * level) << c.from << "->" << c.to;

        EXPECT_EQ (filter.heldInput, oldFilter.heldInput);
        // The target −u/p is worked out again, as the pole is now that of the new network.
        // Exponentials of 1 show that the pending 0.4 samples have been absorbed into the state.
        EXPECT_EQ (filter.targetReal, -oldFilter.heldInput * filter.invRealPole);
        EXPECT_EQ (filter.holdExpReal, 1.0);
        EXPECT_EQ (filter.holdExpPair[1], Complex (1.0, 0.0));
        EXPECT_EQ (injection.injectionCurrent, oldInjection.injectionCurrent);
        EXPECT_EQ (injection.modeReal, 0.0);
        EXPECT_EQ (injection.modePair[0], Complex());
    }
}

TEST (OutputNetworkSwitch, WarmDarkWarmKeepsTheHeldSampleAndCurrents)
{
    auto set = freshSet();
    excite (*set);
    const double heldInput = set->activeFilter().heldInput;
    const auto currents = set->activeInjection().injectionCurrent;
    const double output = set->activeFilter().heldFollowerOutputs().output + injectionModeOutput (set->activeInjection(), 2);

    ASSERT_TRUE (set->moveTo (2));
    ASSERT_TRUE (set->moveTo (1));

    // Back on the same network at the same instant, the circuit is where it was.
    EXPECT_EQ (set->activeFilter().heldInput, heldInput);
    EXPECT_EQ (set->activeInjection().injectionCurrent, currents);
    // Two conversions through the capacitor voltages must leave no more than rounding error; a
    // part dropped on the way out would be missing after the return.
    EXPECT_NEAR (set->activeFilter().heldFollowerOutputs().output, output, 1e-12);
}

TEST (OutputNetworkSwitch, SameOrInvalidIndexChangesNothing)
{
    auto set = freshSet();
    excite (*set);
    const auto before = set->activeFilter();
    const auto injectionBefore = set->activeInjection();

    // 1 is the running network, −1 and 14 lie just outside the valid range of 0 to 13, and 99 lies
    // far outside.
    for (const int index : { 1, -1, 14, 99 })
    {
        EXPECT_FALSE (set->moveTo (index)) << index;
        EXPECT_EQ (set->activeIndex, 1);
        EXPECT_EQ (set->activeFilter().state, before.state);
        // The pending hold of 0.4 samples leaves this at about e^(−0.597) = 0.55. A real switch
        // sets it to 1, so an unchanged value shows that nothing was carried out.
        EXPECT_EQ (set->activeFilter().holdExpReal, before.holdExpReal);
        EXPECT_EQ (set->activeFilter().heldInput, before.heldInput);
        EXPECT_EQ (set->activeInjection().modeReal, injectionBefore.modeReal);
    }
}

TEST (OutputNetworkSwitch, NewNetworkTakesTheRecordedClockPeriod)
{
    auto set = freshSet();
    // A switch before a clock is known must not invent one; the period stays 0.
    EXPECT_TRUE (set->moveTo (4));
    EXPECT_EQ (set->filters[4].plan.clockPeriod, 0.0) << "no clock recorded yet";

    const double period = 1.0 / 12800.0;
    set->setClockPeriod (period);
    EXPECT_TRUE (set->plan.clockPeriodKnown);
    EXPECT_EQ (set->filters[7].plan.clockPeriod, 0.0) << "only the running network takes the clock";

    // The idle network gets a scale of its own, which shows that moveTo computes the clock terms
    // with the scale of the network it enters. The period of 78.125 µs becomes 117.2 µs of circuit
    // time.
    set->filters[7].plan.timeScale = 1.5;
    ASSERT_TRUE (set->moveTo (7));

    const auto& filter = set->filters[7];
    EXPECT_EQ (filter.plan.clockPeriod, period);
    EXPECT_DOUBLE_EQ (filter.plan.clockExpm1Real, std::expm1 (filter.realPole * period * 1.5));
    EXPECT_NEAR (std::abs (filter.plan.clockExpm1Pair[0] - (std::exp (filter.pairPoles[0] * period * 1.5) - 1.0)), 0.0, 1e-14);
}

TEST (OutputNetworkSwitch, TimeScaleReachesFilterAndFollowers)
{
    auto set = freshSet();
    set->setClockPeriod (1.0 / 17000.0);
    set->setTimeScale (2.2);

    const auto& filter = set->activeFilter();
    const auto& injection = set->activeInjection();
    EXPECT_EQ (filter.plan.timeScale, 2.2);
    EXPECT_DOUBLE_EQ (filter.plan.stepExpm1Real, std::expm1 (filter.realPole * kPeriod * 2.2));
    EXPECT_DOUBLE_EQ (filter.plan.clockExpm1Real, std::expm1 (filter.realPole * (1.0 / 17000.0) * 2.2));
    EXPECT_EQ (injection.plan.state.timeScale, 2.2);

    // The solver's copy of the follower terms must be renewed together with host, or it would
    // solve for the old speed.
    for (size_t a = 0; a < 2; ++a)
        for (size_t b = 0; b < 2; ++b)
            EXPECT_EQ (injection.plan.vbeHost[a][b], injection.plan.state.host[a][b]);

    EXPECT_NE (injection.plan.vbeHost[0][0], designedSet().activeInjection().plan.vbeHost[0][0]);
    EXPECT_EQ (set->filters[2].plan.timeScale, 1.0) << "networks that are not running keep theirs";
}

TEST (OutputNetworkSwitch, ResetReturnsEveryNetworkToRest)
{
    auto set = freshSet();
    excite (*set);
    set->moveTo (5);
    excite (*set);
    set->reset();

    for (int i = 0; i < BbdRout::kNetworkCount; ++i)
    {
        const auto& filter = set->filters[(size_t) i];
        const auto& injection = set->injections[(size_t) i];
        EXPECT_EQ (filter.state, (OutputNetworkMap::Row {})) << i;
        EXPECT_EQ (filter.holdExpReal, 1.0) << i;
        EXPECT_EQ (filter.heldInput, 0.0) << i;
        EXPECT_EQ (filter.targetPair[0], Complex()) << i;
        EXPECT_EQ (injection.modeReal, 0.0) << i;
        EXPECT_EQ (injection.freePair[1], Complex()) << i;
        EXPECT_EQ (injection.injectionCurrent[0], 0.0) << i;
    }

    EXPECT_EQ (set->activeIndex, 5) << "reset keeps the running network";
}

//==============================================================================
TEST (OutputFollowerRunTime, HeldCurrentsFollowTheCircuitsResponse)
{
    // From rest, Q3's current held over two samples and Q4's over the second one:
    // the output at each sample end is the circuit's response to those currents.
    auto set = freshSet();
    auto& injection = set->activeInjection();
    const auto network = stampedNetwork (1);
    const double i3 = 3e-5, i4 = -2e-5;

    const auto response = [&] (const NodalNetwork<7>::Vector& source, double t)
    {
        return circuittest::stepResponse<7> (network, source, OutputNetworkDesign::kOutput, t, 4000);
    };

    // An empty FollowerOutputs means no filter contribution, so finishPeriod returns the currents'
    // share alone.
    injection.preparePeriod ({});
    injection.injectionCurrent = { i3, 0.0 };
    const double first = injection.finishPeriod();

    injection.preparePeriod ({});
    injection.injectionCurrent = { i3, i4 };
    const double second = injection.finishPeriod();

    // Superposition of steps: Q3's current has been on for two samples by the second sample end,
    // 41.7 µs, and Q4's for one, 20.8 µs. The first sample's modes must therefore carry on into
    // the second.
    const double expectedFirst = i3 * response (OutputNetworkDesign::kInjectQ3, kPeriod);
    const double expectedSecond = i3 * response (OutputNetworkDesign::kInjectQ3, 2.0 * kPeriod)
                                  + i4 * response (OutputNetworkDesign::kInjectQ4, kPeriod);

    EXPECT_NEAR (first, expectedFirst, 1e-5 * std::abs (expectedFirst));
    EXPECT_NEAR (second, expectedSecond, 1e-5 * std::abs (expectedSecond));
}

TEST (OutputFollowerRunTime, WithoutCurrentsTheOutputIsTheLinearNetworks)
{
    auto set = freshSet();
    excite (*set);
    auto& injection = set->activeInjection();
    injection.reset();

    FollowerOutputs held { 0.01, -0.02, 0.3 };
    injection.preparePeriod (held);
    // With no modes and no currents there is nothing to add, so the held values pass through bit
    // for bit.
    EXPECT_EQ (injection.predictedVbe[0], 0.01);
    EXPECT_EQ (injection.predictedVbe[1], -0.02);
    EXPECT_EQ (injection.finishPeriod(), 0.3);
}

TEST (OutputFollowerRunTime, TwoLaneStepsGiveEachNetworksOwnBits)
{
    // The engine runs a stereo pair's held outputs, solve preparation and finish as
    // two lanes; each lane must give what the network's own steps give, whatever the
    // other lane holds.
    auto left = freshSet(), right = freshSet();
    excite (*left);
    excite (*right);
    // Exciting the right set twice gives it another state than the left, so lanes that were
    // swapped or mixed cannot pass.
    excite (*right);
    right->activeFilter().holdInput (-0.7);
    right->activeFilter().setHoldTime (0.9 * kPeriod);
    // Taken after all the set-up, so each copy starts with the bits of its set and then goes
    // through the single-network calls.
    auto aloneLeft = std::make_unique<BBDOutputNetworkSet> (*left);
    auto aloneRight = std::make_unique<BBDOutputNetworkSet> (*right);

    for (int n = 0; n < 4; ++n)
    {
        const auto lanes = OutputFilterCT::heldFollowerOutputs (left->activeFilter(), right->activeFilter());
        const auto heldLeft = aloneLeft->activeFilter().heldFollowerOutputs();
        const auto heldRight = aloneRight->activeFilter().heldFollowerOutputs();
        EXPECT_EQ (lanes.vbeQ3.left(), heldLeft.vbeQ3);
        EXPECT_EQ (lanes.vbeQ4.left(), heldLeft.vbeQ4);
        EXPECT_EQ (lanes.output.left(), heldLeft.output);
        EXPECT_EQ (lanes.vbeQ3.right(), heldRight.vbeQ3);
        EXPECT_EQ (lanes.vbeQ4.right(), heldRight.vbeQ4);
        EXPECT_EQ (lanes.output.right(), heldRight.output);
        EXPECT_NE (heldLeft.output, heldRight.output);

        OutputFollowerInjection::preparePeriod (left->activeInjection(), right->activeInjection(), lanes);
        aloneLeft->activeInjection().preparePeriod (heldLeft);
        aloneRight->activeInjection().preparePeriod (heldRight);

        for (auto* pair : { &left, &right })
        {
            auto& lane = (*pair)->activeInjection();
            const auto& alone = (pair == &left ? aloneLeft : aloneRight)->activeInjection();
            EXPECT_EQ (lane.predictedVbe, alone.predictedVbe);
            EXPECT_EQ (lane.heldOutput, alone.heldOutput);
            EXPECT_EQ (lane.freeReal, alone.freeReal);
            EXPECT_EQ (lane.freePair, alone.freePair);
        }

        // Both versions get the same currents by hand, leaving the solver out of it. Q4's left
        // current changes with n, from 0 to −3e-5 A, to keep the lanes on different paths.
        left->activeInjection().injectionCurrent = aloneLeft->activeInjection().injectionCurrent = { 3e-5, -1e-5 * n };
        right->activeInjection().injectionCurrent = aloneRight->activeInjection().injectionCurrent = { -2e-5, 4e-5 };
        const auto outputs = OutputFollowerInjection::finishPeriod (left->activeInjection(), right->activeInjection());
        EXPECT_EQ (outputs.left(), aloneLeft->activeInjection().finishPeriod());
        EXPECT_EQ (outputs.right(), aloneRight->activeInjection().finishPeriod());
        EXPECT_EQ (left->activeInjection().modalCoordinates(), aloneLeft->activeInjection().modalCoordinates());
        EXPECT_EQ (right->activeInjection().modalCoordinates(), aloneRight->activeInjection().modalCoordinates());

        for (auto* set : { left.get(), right.get(), aloneLeft.get(), aloneRight.get() })
        {
            set->activeFilter().stepClockPeriod();
            set->activeFilter().holdInput (0.25 * n - 0.3);
            set->activeFilter().setHoldTime (0.3 * kPeriod);
        }
    }
}

//==============================================================================
namespace
{
    /** The follower law the solve satisfies: x = Ic·(e^z − 1 − z), tangent above the limit. */
    double lawResidual (double x, double ic, double a, double vbe)
    {
        // z is the deviation in thermal voltages. The constant and linear parts are taken off
        // because the linear network already holds them: for z = 0.5 the factor is 1.6487 − 1 −
        // 0.5 = 0.1487.
        const double z = a * vbe;
        const double limit = StereoFollowerSolve::kTangentStart;

        if (z <= limit)
            return x - ic * std::expm1 (z) + ic * z;

        // Above the limit the law continues in a straight line with the value Ic·(e − limit) and
        // the slope Ic·a·e it has there, so neither value nor slope jumps.
        const double e = std::expm1 (limit);
        return x - (ic * a * e * (vbe - limit / a) + ic * (e - limit));
    }

    OutputFollowerInjection predicted (double p3, double p4)
    {
        auto injection = designedSet().activeInjection();
        injection.predictedVbe = { p3, p4 };
        return injection;
    }
}

TEST (StereoFollowerSolve, NoDeviationNeedsNoCurrent)
{
    auto left = predicted (0.0, 0.0), right = predicted (0.0, 0.0);
    // Zero solves the law exactly, since e^0 − 1 − 0 = 0, so the passes must not add even a
    // rounding error.
    StereoFollowerSolve::q34<bbdq::Normal> (left, right);
    EXPECT_EQ (left.injectionCurrent, (std::array<double, 2> {}));
    StereoFollowerSolve::q34<bbdq::HQ> (left, right);
    EXPECT_EQ (right.injectionCurrent, (std::array<double, 2> {}));
}

TEST (StereoFollowerSolve, ConvergesToTheFollowerLaw)
{
    // Predicted base-emitter deviations (V); the last lies beyond the tangent start.
    struct Case { double p3, p4, coldNormalTolerance; };
    // The tolerance is relative and grows with the drive: at 0.002 V z is 0.077 and the law almost
    // a parabola, at 0.6 V z is 23.
    const Case cases[] = {
        { 0.002, -0.001, 1e-8 },
        { 0.02, 0.01, 3e-3 },
        { -0.05, 0.03, 0.1 },
        { 0.1, 0.08, 0.5 },
        { 0.6, -0.4, 1.0 },
    };

    const auto& design = designedSet().activeInjection();
    const double ic3 = design.biasCurrentQ3, ic4 = design.biasCurrentQ4, a = design.invVtQ3;
    const auto& h = design.plan.vbeHost;

    for (const auto& c : cases)
    {
        // The converged currents: many samples with the same prediction.
        auto converged = predicted (c.p3, c.p4);
        // The solve starts from the currents of the previous call, so repeating it with a fixed
        // prediction runs the iteration to its end. Passing one object for both lanes is the mono
        // case.
        for (int n = 0; n < 60; ++n)
            StereoFollowerSolve::q34<bbdq::HQ> (converged, converged);

        const double x1 = converged.injectionCurrent[0], x2 = converged.injectionCurrent[1];
        // The actual deviation is the prediction plus what the two currents themselves cause by
        // the end of the sample. This makes the law implicit, and it is why an iteration is
        // needed.
        const double vbe3 = c.p3 + h[0][0] * x1 + h[0][1] * x2;
        const double vbe4 = c.p4 + h[1][0] * x1 + h[1][1] * x2;
        const double scale = ic3 * (std::abs (a * vbe3) + std::abs (a * vbe4) + 1e-3);
        EXPECT_NEAR (lawResidual (x1, ic3, a, vbe3), 0.0, 1e-9 * scale) << c.p3;
        EXPECT_NEAR (lawResidual (x2, ic4, a, vbe4), 0.0, 1e-9 * scale) << c.p3;

        // From a cold start one sample gets close (closer with HQ's third pass); from
        // the previous sample's solution, as at run time, a few samples settle it.
        auto normal = predicted (c.p3, c.p4), hq = predicted (c.p3, c.p4);
        auto normalRight = normal, hqRight = hq;
        StereoFollowerSolve::q34<bbdq::Normal> (normal, normalRight);
        StereoFollowerSolve::q34<bbdq::HQ> (hq, hqRight);

        for (size_t k = 0; k < 2; ++k)
        {
            const double target = converged.injectionCurrent[k];
            const double normalError = std::abs (normal.injectionCurrent[k] - target);
            const double hqError = std::abs (hq.injectionCurrent[k] - target);
            EXPECT_LE (normalError, c.coldNormalTolerance * std::abs (target)) << c.p3 << " lane " << k;
            // HQ may not do worse than Normal from the same start; equality is allowed for when
            // both have arrived.
            EXPECT_LE (hqError, normalError) << c.p3 << " lane " << k;
        }

        if (std::abs (c.p3) <= 0.1)
        {
            for (int n = 0; n < 4; ++n)
                StereoFollowerSolve::q34<bbdq::Normal> (normal, normalRight);

            for (size_t k = 0; k < 2; ++k)
                EXPECT_NEAR (normal.injectionCurrent[k], converged.injectionCurrent[k],
                             1e-9 * std::abs (converged.injectionCurrent[k]) + 1e-18) << c.p3 << " warm lane " << k;
        }
    }
}

TEST (StereoFollowerSolve, LanesAreIndependentAndMonoMatchesStereo)
{
    auto left = predicted (0.03, -0.02), right = predicted (-0.04, 0.05);
    auto monoLeft = left, monoRight = right;

    // Two different lanes together, then each alone in both lanes. Exact equality shows that
    // neither lane's arithmetic depends on its partner.
    StereoFollowerSolve::q34<bbdq::HQ> (left, right);
    StereoFollowerSolve::q34<bbdq::HQ> (monoLeft, monoLeft);
    StereoFollowerSolve::q34<bbdq::HQ> (monoRight, monoRight);

    EXPECT_EQ (left.injectionCurrent, monoLeft.injectionCurrent);
    EXPECT_EQ (right.injectionCurrent, monoRight.injectionCurrent);
    EXPECT_NE (left.injectionCurrent, right.injectionCurrent);
}

TEST (StereoFollowerSolve, OverdrivenFollowerStaysFinite)
{
    // At 50 V z is about 1923, while e^z overflows a double beyond about 709; the straight part of
    // the law keeps the numbers finite.
    for (const double p : { 1.0, 5.0, 50.0, -50.0 })
    {
        auto left = predicted (p, p), right = predicted (p, -p);

        for (int n = 0; n < 3; ++n)
        {
            StereoFollowerSolve::q34<bbdq::Normal> (left, right);
            ASSERT_TRUE (std::isfinite (left.injectionCurrent[0]) && std::isfinite (left.injectionCurrent[1])) << p;
            ASSERT_TRUE (std::isfinite (right.injectionCurrent[0]) && std::isfinite (right.injectionCurrent[1])) << p;
        }
    }
}

TEST (StereoFollowerSolve, SingularJacobianIsBounded)
{
    // Q4 without bias and Q3's own response tuned so that 1 − h00·Ic3·a3·e3 is exactly 0
    // at the first pass: the determinant is replaced by +1e-6 instead of dividing by 0.
    OutputFollowerInjection injection;
    injection.biasCurrentQ3 = 1.0;
    injection.invVtQ3 = 1.0;
    injection.biasCurrentQ4 = 0.0;
    injection.invVtQ4 = 1.0;
    injection.predictedVbe = { 0.5, 0.0 };

    // Uses fastexp rather than std::exp because the exact zero needs the same bits the solver
    // computes.
    const double e = fastexp::exp (0.5) - 1.0;
    double h00 = 1.0 / e;
    // 1/e is rounded, so h00·e may just miss 1. h00 is moved to neighbouring doubles, up when the
    // product is too small and down when it is too large, for at most four tries.
    for (int tries = 0; tries < 4 && 1.0 - h00 * 1.0 * 1.0 * e != 0.0; ++tries)
        h00 = std::nextafter (h00, 1.0 - h00 * e > 0.0 ? 10.0 : 0.0);

    ASSERT_EQ (1.0 - h00 * 1.0 * 1.0 * e, 0.0);
    injection.plan.vbeHost = { { { h00, 0.0 }, { 0.0, 0.0 } } };

    auto other = injection;
    StereoFollowerSolve::q34<bbdq::Normal> (injection, other);
    EXPECT_TRUE (std::isfinite (injection.injectionCurrent[0]));
    // Without bias current Q4's law gives zero whatever its voltage.
    EXPECT_EQ (injection.injectionCurrent[1], 0.0);
}
