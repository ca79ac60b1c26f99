/*
 * Checks a discrete four-state pot network against an independent solution of its circuit, against
 * measured sine amplitudes, and for exact equality between its stepping paths. The frequency tests
 * take the matrices from design, evaluate their transfer with modelTaps and compare it with
 * analogTaps or with plain gain limits. The stateful tests run step and its variants on live
 * networks; prepare centres the pots and clears the state, so pot positions have to be set after
 * it. Tap order differs between the helpers: analogTaps returns feedback then wet, while modelTaps
 * and measuredTaps return wet then feedback.
 */
#include "OutputPotNetwork.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>

namespace
{
using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHQ = OutputPotNetwork::kHQSeriesOhms;
constexpr double kNormal = OutputPotNetwork::kNormalSeriesOhms;

/** Solves the 7-node circuit directly in the s domain for a unit input and returns the
    unscaled node voltages V4 (feedback tap) and V6 (wet tap). Built here independently
    of the discrete model, from the circuit's element list. */
std::array<Complex, 2> analogTaps (Complex s, double potA, double potB, double seriesOhms)
{
    const auto clampPos = [] (double p) { return p < 0.001 ? 0.001 : std::min (p, 1.0); };
    const double pA = clampPos (potA), pB = clampPos (potB);
    // The 1 ohm floor keeps each leg's conductance finite. At position 1.0 the lower leg would be
    // 0 ohms and becomes 1; at 0.0 the position clamps to 0.001, giving legs of 50 and 49950 ohms.
    const double upperA = std::max (1.0, pA * 50000.0), lowerA = std::max (1.0, (1.0 - pA) * 50000.0);
    const double upperB = std::max (1.0, pB * 50000.0), lowerB = std::max (1.0, (1.0 - pB) * 50000.0);

    Complex y[7][8] = {};   // admittance matrix | right-hand side
    // Stamps an admittance between nodes p and q: added on both diagonals, subtracted on the two
    // cross terms, which keeps the matrix symmetric. A q of -1 means ground, which has no row, so
    // only p's diagonal changes.
    const auto branch = [&y] (int p, int q, Complex value)
    {
        y[p][p] += value;
        if (q >= 0) { y[q][q] += value; y[p][q] -= value; y[q][p] -= value; }
    };

    // The input is a known voltage, not an unknown node, so this capacitor is stamped by hand: its
    // admittance goes on node 0's diagonal, and the same value times 1 V becomes the current on
    // the right-hand side.
    y[0][0] += s * 1e-6;   // C0 from the input (1 V) to node 0
    y[0][7] += s * 1e-6;
    branch (0, -1, 1e-6);
    branch (0, 1, 1.0 / seriesOhms);
    branch (1, -1, 1e-6);
    branch (1, 2, s * 1e-6);
    branch (2, 3, 1.0 / lowerA);
    branch (3, -1, 1.0 / upperA);
    // From node 2 the circuit splits into two loaded dividers: pot A through nodes 3 and 4 to the
    // feedback tap, pot B through nodes 5 and 6 to the wet tap. Both load node 2, so moving one
    // pot also affects the other tap.
    branch (3, 4, s * 1e-7);
    branch (4, -1, 1.0 / 22000.0);
    branch (2, 5, 1.0 / lowerB);
    branch (5, -1, 1.0 / upperB);
    branch (5, 6, s * 1e-6);
    branch (6, -1, 1.0 / 47000.0);

    for (int i = 0; i < 7; ++i)
    {
        // Gauss-Jordan elimination with partial pivoting: the row with the largest entry in this
        // column becomes the pivot, which limits rounding error and avoids dividing by a zero
        // diagonal.
        int p = i;
        for (int r = i + 1; r < 7; ++r)
            if (std::abs (y[r][i]) > std::abs (y[p][i]))
                p = r;
        for (int c = 0; c < 8; ++c)
            std::swap (y[i][c], y[p][c]);
        // Rows above the pivot are cleared as well as those below, so the matrix ends up diagonal
        // and each unknown is one division, with no back substitution. Row swaps leave the column
        // order alone, so row 4 still yields V4.
        for (int r = 0; r < 7; ++r)
        {
            if (r == i) continue;
            const Complex f = y[r][i] / y[i][i];
            for (int c = 0; c < 8; ++c)
                y[r][c] -= f * y[i][c];
        }
    }

    return { y[4][7] / y[4][4], y[6][7] / y[6][6] };
}

/** The discrete model's transfer C (zI - A)^-1 B + D for both taps at frequency f. */
std::array<Complex, 2> modelTaps (const OutputPotNetwork::Model& m, double fs, double frequency)
{
    // The point on the unit circle for this frequency; 0 Hz gives z = 1, the steady response to a
    // constant input.
    const Complex z = std::polar (1.0, kTwoPi * frequency / fs);
    Complex a[4][5] = {};
    for (int i = 0; i < 4; ++i)
    {
        // Builds zI - A with B as the fifth column, so the elimination below solves for the state
        // vector without forming an inverse. A is stored row by row, four entries per row.
        for (int j = 0; j < 4; ++j)
            a[i][j] = (i == j ? z : Complex (0.0)) - m.A[(size_t) (4 * i + j)];
        a[i][4] = m.B[(size_t) i];
    }

    for (int i = 0; i < 4; ++i)
    {
        int p = i;
        for (int r = i + 1; r < 4; ++r)
            if (std::abs (a[r][i]) > std::abs (a[p][i]))
                p = r;
        for (int c = 0; c < 5; ++c)
            std::swap (a[i][c], a[p][c]);
        for (int r = 0; r < 4; ++r)
        {
            if (r == i) continue;
            const Complex f = a[r][i] / a[i][i];
            for (int c = 0; c < 5; ++c)
                a[r][c] -= f * a[i][c];
        }
    }

    // Starts from the direct term D and adds C times the state. The first four entries of C belong
    // to the wet tap and the next four to the feedback tap.
    std::array<Complex, 2> taps { Complex (m.D[0]), Complex (m.D[1]) };
    for (int j = 0; j < 4; ++j)
    {
        const Complex x = a[j][4] / a[j][j];
        taps[0] += m.C[(size_t) j] * x;
        taps[1] += m.C[(size_t) (4 + j)] * x;
    }
    return taps;
}

/** Steady-state amplitudes of both taps for a unit sine through the per-sample step. */
std::array<double, 2> measuredTaps (OutputPotNetwork& pot, double frequency)
{
    const double fs = pot.sampleRate;
    // One second is discarded so the start-up transient can decay, then one second is measured. A
    // whole-number frequency completes whole cycles in that window, so the sine and cosine sums
    // don't leak into each other.
    const int settle = (int) fs, measure = (int) fs;
    double re[2] = {}, im[2] = {};

    for (int n = 0; n < settle + measure; ++n)
    {
        const double phase = kTwoPi * frequency * (double) n / fs;
        const auto taps = pot.step (std::sin (phase));
        if (n < settle)
            continue;
        re[0] += taps.wet * std::sin (phase);      im[0] += taps.wet * std::cos (phase);
        re[1] += taps.feedback * std::sin (phase); im[1] += taps.feedback * std::cos (phase);
    }

    // Correlating with both sine and cosine makes the result independent of the tap's phase shift.
    // A unit sine in phase sums to measure / 2, hence the factor 2 / measure.
    return { 2.0 * std::hypot (re[0], im[0]) / measure, 2.0 * std::hypot (re[1], im[1]) / measure };
}

// Exact comparison without tolerance. A NaN never equals itself, so a match also shows that
// neither model contains one.
bool sameModel (const OutputPotNetwork::Model& a, const OutputPotNetwork::Model& b)
{
    return a.A == b.A && a.B == b.B && a.C == b.C && a.D == b.D && a.scale == b.scale && a.companion == b.companion;
}
} // namespace

//==============================================================================
TEST (OutputPotNetworkTests, TapScalesAtCentredPots)
{
    const auto hq = OutputPotNetwork::design (48000.0, 0.5, 0.5, kHQ);
    // The wet scale undoes pot B's loaded divider: with 25000 ohm legs and the 47000 ohm load it
    // is 1 + 25000/25000 + 25000/47000 = 2.5319.
    EXPECT_DOUBLE_EQ (hq.scale[3], 2.5319148936170213);
    EXPECT_DOUBLE_EQ (hq.scale[2], 2.8994165448917095);
    EXPECT_EQ (hq.scale[0], 1.0);
    EXPECT_EQ (hq.scale[1], 1.0);

    const auto normal = OutputPotNetwork::design (48000.0, 0.5, 0.5, kNormal);
    // The feedback scale also depends on the series resistance, hence 2.926 here against 2.899
    // above.
    EXPECT_DOUBLE_EQ (normal.scale[2], 2.926010660462532);

    // Each companion conductance is 2 * C * fs, in state order: 0.096 for the three 1 uF
    // capacitors and 0.0096 for the 0.1 uF one in third place.
    const std::array<double, 4> companion { 2e-6 * 48000.0, 2e-6 * 48000.0, 2e-7 * 48000.0, 2e-6 * 48000.0 };
    EXPECT_EQ (hq.companion, companion);
}

TEST (OutputPotNetworkTests, TapGainsAtFiveKilohertz)
{
    OutputPotNetwork pot;
    pot.prepare (48000.0, kHQ);

    const auto amplitudes = measuredTaps (pot, 5000.0);
    EXPECT_NEAR (amplitudes[1], 0.909, 0.0015);
    EXPECT_NEAR (amplitudes[0], 0.983, 0.0015);
}

TEST (OutputPotNetworkTests, ModelIsTheBilinearImageOfTheCircuit)
{
    // The trapezoidal companions make the discrete model the bilinear transform of the
    // analog network: its response at f equals the circuit's at the prewarped frequency,
    // times the tap scales.
    struct Case { double fs, potA, potB, seriesOhms; };
    const Case cases[] = {
        { 48000.0, 0.5, 0.5, kHQ }, { 44100.0, 0.5, 0.5, kNormal }, { 96000.0, 0.1, 0.9, kHQ },
        { 48000.0, 0.0, 1.0, kNormal }, { 48000.0, 1.0, 0.0005, kHQ }, { 22050.0, 0.75, 0.25, kHQ },
    };

    for (const auto& c : cases)
    {
        const auto m = OutputPotNetwork::design (c.fs, c.potA, c.potB, c.seriesOhms);

        for (double f : { 2.0, 20.0, 200.0, 2000.0, 8000.0, 0.45 * c.fs })
        {
            // Prewarping: at 48 kHz, 0.45 * fs is 21600 Hz, and the circuit must be evaluated near
            // 96.5 kHz to match. The test frequencies stay below fs / 2, where the tangent
            // diverges.
            const Complex s (0.0, 2.0 * c.fs * std::tan (3.141592653589793 * f / c.fs));
            const auto analog = analogTaps (s, c.potA, c.potB, c.seriesOhms);
            const auto digital = modelTaps (m, c.fs, f);

            // The indices cross because the two helpers order their taps differently; scale[3]
            // belongs to the wet tap and scale[2] to the feedback tap.
            EXPECT_LT (std::abs (digital[0] - m.scale[3] * analog[1]), 1e-9 * (1.0 + std::abs (digital[0])))
                << c.fs << " " << c.potA << " " << c.potB << " Hz " << f;
            EXPECT_LT (std::abs (digital[1] - m.scale[2] * analog[0]), 1e-9 * (1.0 + std::abs (digital[1])))
                << c.fs << " " << c.potA << " " << c.potB << " Hz " << f;
        }
    }
}

TEST (OutputPotNetworkTests, MidBandGainsAndHighPassCharacter)
{
    for (double seriesOhms : { kHQ, kNormal })
    {
        for (double pot : { 0.05, 0.5, 0.95 })
        {
            const auto m = OutputPotNetwork::design (48000.0, pot, pot, seriesOhms);
            const auto mid = modelTaps (m, 48000.0, 1000.0);

            // Feedback tap normalised to 10/11; the wet tap keeps the node divider (~0.98).
            EXPECT_NEAR (std::abs (mid[1]), OutputPotNetwork::kFeedbackGain, 0.005) << pot;
            EXPECT_GT (std::abs (mid[0]), 0.95) << pot;
            EXPECT_LT (std::abs (mid[0]), 1.0) << pot;

            const auto low = modelTaps (m, 48000.0, 1.0);
            EXPECT_LT (std::abs (low[0]), 0.5 * std::abs (mid[0])) << pot;
            EXPECT_LT (std::abs (low[1]), 0.5 * std::abs (mid[1])) << pot;
            EXPECT_LT (std::abs (modelTaps (m, 48000.0, 0.0)[0]), 1e-12) << pot;
        }
    }
}

TEST (OutputPotNetworkTests, PositionsAreClampedIntoTheTrack)
{
    const auto bottom = OutputPotNetwork::design (48000.0, 0.001, 0.001, kHQ);
    EXPECT_TRUE (sameModel (OutputPotNetwork::design (48000.0, 0.0, 0.0, kHQ), bottom));
    EXPECT_TRUE (sameModel (OutputPotNetwork::design (48000.0, -3.0, -3.0, kHQ), bottom));
    // NaN must land on the bottom position, not spread through the matrices.
    EXPECT_TRUE (sameModel (OutputPotNetwork::design (48000.0, std::numeric_limits<double>::quiet_NaN(),
                                                      std::numeric_limits<double>::quiet_NaN(), kHQ), bottom));

    const auto top = OutputPotNetwork::design (48000.0, 1.0, 1.0, kHQ);
    EXPECT_TRUE (sameModel (OutputPotNetwork::design (48000.0, 1.5, 1.5, kHQ), top));

    // Even at the ends of the track (a 1 ohm lower leg at the top, a 50 ohm upper leg at
    // the bottom) the model stays finite and the feedback tap keeps its 10/11 mid-band gain.
    for (const auto* m : { &top, &bottom })
    {
        for (double v : m->A) EXPECT_TRUE (std::isfinite (v));
        EXPECT_NEAR (std::abs (modelTaps (*m, 48000.0, 2000.0)[1]), OutputPotNetwork::kFeedbackGain, 0.01);
    }
}

TEST (OutputPotNetworkTests, PrepareDesignsForTheQualityAndClearsState)
{
    for (double seriesOhms : { kHQ, kNormal })
    {
        OutputPotNetwork pot;
        pot.setPots (0.2, 0.7);
        // Non-zero state and off-centre pots are planted first, so the checks below fail if
        // prepare leaves either in place.
        pot.state = { 1.0, 2.0, 3.0, 4.0 };
        pot.prepare (44100.0, seriesOhms);

        EXPECT_EQ (pot.sampleRate, 44100.0);
        EXPECT_EQ (pot.potA, 0.5);
        EXPECT_EQ (pot.potB, 0.5);
        EXPECT_EQ (pot.seriesOhms, seriesOhms);
        EXPECT_TRUE (sameModel (pot.model, OutputPotNetwork::design (44100.0, 0.5, 0.5, seriesOhms)));
        EXPECT_EQ (pot.state, (std::array<double, 4> {}));

        const auto taps = pot.step (0.0);
        EXPECT_EQ (taps.wet, 0.0f);
        EXPECT_EQ (taps.feedback, 0.0f);
    }
}

TEST (OutputPotNetworkTests, RedesignKeepsStateAndFollowsPotsAndQuality)
{
    OutputPotNetwork pot;
    pot.prepare (48000.0, kHQ);
    for (int n = 0; n < 100; ++n)
        pot.step (std::sin (0.05 * n));

    // A redesign replaces the model but must leave the capacitor states untouched, so controls can
    // move in mid-signal. Changing the series resistance must also keep the pot positions already
    // set.
    const auto held = pot.state;
    pot.setPots (0.3, 0.8);
    EXPECT_EQ (pot.state, held);
    EXPECT_EQ (pot.potA, 0.3);
    EXPECT_EQ (pot.potB, 0.8);
    EXPECT_TRUE (sameModel (pot.model, OutputPotNetwork::design (48000.0, 0.3, 0.8, kHQ)));

    pot.setSeriesOhms (kNormal);
    EXPECT_EQ (pot.state, held);
    EXPECT_EQ (pot.seriesOhms, kNormal);
    EXPECT_TRUE (sameModel (pot.model, OutputPotNetwork::design (48000.0, 0.3, 0.8, kNormal)));
}

TEST (OutputPotNetworkTests, WetOnlyStepMatchesTheFullStep)
{
    OutputPotNetwork full, wetOnly;
    full.prepare (48000.0, kHQ);
    wetOnly.prepare (48000.0, kHQ);
    full.setPots (0.4, 0.6);
    wetOnly.setPots (0.4, 0.6);

    for (int n = 0; n < 500; ++n)
    {
        const double x = std::sin (0.013 * n) + 0.3 * std::sin (0.4 * n);
        EXPECT_EQ (wetOnly.stepWet (x), full.step (x).wet);
    }
    // The wet-only step has to advance all four states, including the feedback branch's, or the
    // two networks would drift apart.
    EXPECT_EQ (wetOnly.state, full.state);
}

TEST (OutputPotNetworkTests, DirectCurrentIsBlocked)
{
    OutputPotNetwork pot;
    pot.prepare (48000.0, kHQ);

    OutputPotNetwork::Taps taps;
    // The slowest decay is about 1 s: two 1 uF capacitors, 2 uF together, discharge through two 1
    // megohm leaks in parallel, 500 kilohms. Three seconds leaves both taps under the limit.
    for (int n = 0; n < 48000 * 3; ++n)
        taps = pot.step (1.0);

    EXPECT_LT (std::abs (taps.wet), 1e-4);
    EXPECT_LT (std::abs (taps.feedback), 1e-4);
}

TEST (OutputPotNetworkTests, TwoLaneStepGivesEachNetworksOwnBits)
{
    // A stereo pair's pot networks step as two lanes when they share their model.
    OutputPotNetwork left, right;
    left.prepare (44100.0, OutputPotNetwork::kHQSeriesOhms);
    right.prepare (44100.0, OutputPotNetwork::kHQSeriesOhms);
    left.setPots (0.3, 0.8);
    right.setPots (0.3, 0.8);
    EXPECT_TRUE (left.sharesModelWith (right));

    auto aloneLeft = left, aloneRight = right;

    for (int n = 0; n < 64; ++n)
    {
        // The lanes get unlike signals, a sine on the left and a pulse every seventh sample on the
        // right, so swapped or mixed lanes would show at once.
        const double xL = std::sin (0.3 * n), xR = n % 7 == 0 ? 1.0 : -0.2;
        OutputPotNetwork::Taps tapsL, tapsR;
        OutputPotNetwork::stepStereo (left, right, xL, xR, tapsL, tapsR);
        const auto expectedL = aloneLeft.step (xL);
        const auto expectedR = aloneRight.step (xR);

        ASSERT_EQ (tapsL.wet, expectedL.wet) << n;
        ASSERT_EQ (tapsL.feedback, expectedL.feedback) << n;
        ASSERT_EQ (tapsR.wet, expectedR.wet) << n;
        ASSERT_EQ (tapsR.feedback, expectedR.feedback) << n;
        ASSERT_EQ (left.state, aloneLeft.state) << n;
        ASSERT_EQ (right.state, aloneRight.state) << n;
    }

    // Any design input that differs means another model.
    right.setPots (0.3, 0.81);
    EXPECT_FALSE (left.sharesModelWith (right));
    // Restoring the pots first leaves the series resistance as the only difference between the two
    // networks.
    right.setPots (0.3, 0.8);
    right.setSeriesOhms (OutputPotNetwork::kNormalSeriesOhms);
    EXPECT_FALSE (left.sharesModelWith (right));
}
