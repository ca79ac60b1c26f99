#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "TwoLanes.h"

/**
    The passive network behind the expander that splits the wet signal into two taps:
    the feedback tap through pot A (REPEATS) and the wet output tap through pot B
    (LEVEL), each behind its own coupling capacitor.

    Circuit (nodes 0 to 6, ground as reference, x the input voltage):

        x  --C0 1u-- n0 --R series-- n1 --C1 1u-- n2
        n0, n1: 1M to ground each
        n2 --pot A lower leg-- n3 (wiper) --pot A upper leg-- ground
        n3 --C2 100n-- n4 (feedback tap) --22k-- ground
        n2 --pot B lower leg-- n5 (wiper) --pot B upper leg-- ground
        n5 --C3 1u-- n6 (wet tap) --47k-- ground

    The capacitors are trapezoidal companions stepped once per sample, so the network
    reduces to a four-state discrete model whose states are the capacitors' history
    currents, each scaled so that the taps have round mid-band gains: the feedback tap
    10/11, the wet tap the node divider g set by the series resistance.

    design() is a pure, allocation-free function; it runs at prepare time and again on
    the audio thread whenever a pot position or the quality's series resistance
    changes. A redesign keeps the states.
*/
class OutputPotNetwork
{
public:
    /** Series resistance of the Normal quality, ohms. */
    static constexpr double kNormalSeriesOhms = 500.0;

    /** Series resistance of the HQ quality, ohms. */
    static constexpr double kHQSeriesOhms = 322.1628789417516;

    /** Track resistance of both pots, ohms. */
    static constexpr double kPotOhms = 50000.0;

    /** Lowest pot position the design uses. */
    static constexpr double kMinPosition = 0.001;

    /** Mid-band gain of the feedback tap. */
    static constexpr double kFeedbackGain = 0.9090909090909091;

    /** The discrete model: four scaled capacitor history currents as states. */
    struct Model
    {
        /** State transition, 4 x 4, row-major. */
        std::array<double, 16> A {};

        /** State gain of the input. */
        std::array<double, 4> B {};

        /** Taps from the states, 2 x 4, row-major: row 0 wet tap, row 1 feedback tap. */
        std::array<double, 8> C {};

        /** Direct terms: wet tap, feedback tap. */
        std::array<double, 2> D {};

        /** State scale factors s0 ... s3. */
        std::array<double, 4> scale {};

        /** The capacitors' companion conductances G0 ... G3, siemens. */
        std::array<double, 4> companion {};
    };

    /** One sample's outputs. */
    struct Taps
    {
        /** Tap towards the output (through pot B). */
        float wet = 0.0f;

        /** Tap towards the feedback path (through pot A). */
        float feedback = 0.0f;
    };

    //==============================================================================
    /** Sample rate of the model, Hz. */
    double sampleRate = 48000.0;

    /** Position of pot A (REPEATS) the model was designed for. */
    double potA = 0.5;

    /** Position of pot B (LEVEL) the model was designed for. */
    double potB = 0.5;

    /** Series resistance between the two coupling stages, ohms (set by the quality). */
    double seriesOhms = kHQSeriesOhms;

    /** The current discrete model. */
    Model model;

    /** State: the scaled capacitor history currents. */
    std::array<double, 4> state {};

    //==============================================================================
    /** Designs the model for sample rate fs, pot positions (clamped to [0.001, 1]) and
        series resistance in ohms. Pure and allocation-free.
    */
    static Model design (double fs, double potAPosition, double potBPosition, double seriesResistance) noexcept
    {
        constexpr int kNodes = 7;
        constexpr int kCols = 12;   // 7 node voltages | x | h0 h1 h2 h3
        constexpr int kInput = 7;
        constexpr int kHistory = 8;

        const double pA = clampPosition (potAPosition);
        const double pB = clampPosition (potBPosition);
        const double upperA = std::max (1.0, pA * kPotOhms);
        const double lowerA = std::max (1.0, (1.0 - pA) * kPotOhms);
        const double upperB = std::max (1.0, pB * kPotOhms);
        const double lowerB = std::max (1.0, (1.0 - pB) * kPotOhms);

        const std::array<double, 4> g { 2e-6 * fs, 2e-6 * fs, 2e-7 * fs, 2e-6 * fs };

        double m[kNodes][kCols] = {};

        const auto conductance = [&m] (int p, int q, double value)
        {
            m[p][p] += value;
            if (q >= 0)
            {
                m[q][q] += value;
                m[p][q] -= value;
                m[q][p] -= value;
            }
        };

        const auto capacitor = [&] (int index, int p, int q)
        {
            conductance (p, q, g[(size_t) index]);
            m[p][kHistory + index] += 1.0;
            m[q][kHistory + index] -= 1.0;
        };

        // C0 between the input and node 0.
        m[0][0] += g[0];
        m[0][kInput] += g[0];
        m[0][kHistory + 0] -= 1.0;

        conductance (0, -1, 1e-6);
        conductance (0, 1, 1.0 / seriesResistance);
        conductance (1, -1, 1e-6);
        capacitor (1, 1, 2);
        conductance (2, 3, 1.0 / lowerA);
        conductance (3, -1, 1.0 / upperA);
        capacitor (2, 3, 4);
        conductance (4, -1, 4.545454545454545e-5);
        conductance (2, 5, 1.0 / lowerB);
        conductance (5, -1, 1.0 / upperB);
        capacitor (3, 5, 6);
        conductance (6, -1, 2.1276595744680852e-5);

        // Gauss-Jordan elimination with partial pivoting over the node columns.
        for (int i = 0; i < kNodes; ++i)
        {
            int pivotRow = i;
            for (int r = i + 1; r < kNodes; ++r)
                if (std::abs (m[r][i]) > std::abs (m[pivotRow][i]))
                    pivotRow = r;

            if (pivotRow != i)
                for (int c = 0; c < kCols; ++c)
                    std::swap (m[i][c], m[pivotRow][c]);

            const double inv = 1.0 / m[i][i];
            for (int c = 0; c < kCols; ++c)
                m[i][c] *= inv;

            for (int r = 0; r < kNodes; ++r)
            {
                if (r == i || m[r][i] == 0.0)
                    continue;

                const double f = m[r][i];
                for (int c = 0; c < kCols; ++c)
                    m[r][c] -= f * m[i][c];
            }
        }

        // Node voltage k = m[k][7] x + sum_j m[k][8 + j] h_j.
        const auto node = [&m] (int k, int col) { return m[k][kInput + col]; };

        // Capacitor voltages as combinations of (x, h0 ... h3).
        double vc[4][5];
        for (int col = 0; col < 5; ++col)
        {
            vc[0][col] = (col == 0 ? 1.0 : 0.0) - node (0, col);
            vc[1][col] = node (1, col) - node (2, col);
            vc[2][col] = node (3, col) - node (4, col);
            vc[3][col] = node (5, col) - node (6, col);
        }

        // Tap scales from the network with the capacitors shorted.
        const auto parallel = [] (double u, double r) { return u * r / (u + r); };
        const double legA = lowerA + parallel (upperA, 22000.0);
        const double legB = lowerB + parallel (upperB, 47000.0);
        const double dA = parallel (upperA, 22000.0) / legA;
        const double dB = parallel (upperB, 47000.0) / legB;
        const double rn = 1.0 / (1.0 / legB + (1e-6 + 1.0 / legA));
        const double divider = rn / (rn + seriesResistance);
        const double feedbackScale = kFeedbackGain / (divider * dA);
        const double wetScale = divider / (divider * dB);

        Model model;
        model.scale = { 1.0, 1.0, feedbackScale, wetScale };
        model.companion = g;

        for (int i = 0; i < 4; ++i)
        {
            for (int j = 0; j < 4; ++j)
            {
                const double identity = (i == j) ? 1.0 : 0.0;
                model.A[(size_t) (i * 4 + j)] = (2.0 * g[(size_t) i] * vc[i][1 + j] - identity)
                                                * model.scale[(size_t) i] / model.scale[(size_t) j];
            }

            model.B[(size_t) i] = 2.0 * g[(size_t) i] * vc[i][0] * model.scale[(size_t) i];
        }

        for (int j = 0; j < 4; ++j)
        {
            model.C[(size_t) j]       = wetScale * node (6, 1 + j) / model.scale[(size_t) j];
            model.C[(size_t) (4 + j)] = feedbackScale * node (4, 1 + j) / model.scale[(size_t) j];
        }

        model.D = { wetScale * node (6, 0), feedbackScale * node (4, 0) };
        return model;
    }

    //==============================================================================
    /** Sets the sample rate, centres both pots, designs the model for the given series
        resistance and clears the state.
    */
    void prepare (double fs, double qualitySeriesOhms) noexcept
    {
        sampleRate = fs;
        potA = potB = 0.5;
        model = design (fs, potA, potB, seriesOhms);
        reset();
        setSeriesOhms (qualitySeriesOhms);
    }

    /** Redesigns the model when either pot position differs from the held one.
        Allocation-free; keeps the state.
    */
    void setPots (double newPotA, double newPotB) noexcept
    {
        if (newPotA != potA || newPotB != potB)
        {
            potA = newPotA;
            potB = newPotB;
            model = design (sampleRate, potA, potB, seriesOhms);
        }
    }

    /** Redesigns the model when the series resistance differs from the held one.
        Allocation-free; keeps the state.
    */
    void setSeriesOhms (double newSeriesOhms) noexcept
    {
        if (! (newSeriesOhms == seriesOhms))
        {
            seriesOhms = newSeriesOhms;
            model = design (sampleRate, potA, potB, seriesOhms);
        }
    }

    /** Clears the state. */
    void reset() noexcept
    {
        state = {};
    }

    /** One sample: both taps from the old state, then the state update. */
    Taps step (double x) noexcept
    {
        const auto& md = model;
        Taps taps;
        taps.wet      = (float) (row (md.C, 0) + md.D[0] * x);
        taps.feedback = (float) (row (md.C, 4) + md.D[1] * x);
        advance (x);
        return taps;
    }

    /** One sample, computing only the wet tap, with the same state update. */
    float stepWet (double x) noexcept
    {
        const float wet = (float) (row (model.C, 0) + model.D[0] * x);
        advance (x);
        return wet;
    }

    /** True when other holds the same model: the design is a function of the rate, the
        pot positions and the series resistance alone. */
    bool sharesModelWith (const OutputPotNetwork& other) const noexcept
    {
        return sampleRate == other.sampleRate && potA == other.potA && potB == other.potB
               && seriesOhms == other.seriesOhms;
    }

    /** step of two networks that share their model (sharesModelWith), the left and the
        right one as the two lanes of one computation; each lane gives the bits of step. */
    static void stepStereo (OutputPotNetwork& left, OutputPotNetwork& right, double xL, double xR,
                            Taps& tapsL, Taps& tapsR) noexcept
    {
        using twolanes::Double2;

        const auto& md = left.model;
        const Double2 x = Double2::of (xL, xR);
        const Double2 s[4] = { Double2::of (left.state[0], right.state[0]), Double2::of (left.state[1], right.state[1]),
                               Double2::of (left.state[2], right.state[2]), Double2::of (left.state[3], right.state[3]) };

        const auto row = [&s] (const auto& matrix, size_t offset)
        {
            return matrix[offset] * s[0] + matrix[offset + 1] * s[1] + matrix[offset + 2] * s[2] + matrix[offset + 3] * s[3];
        };

        const Double2 wet = row (md.C, 0) + md.D[0] * x;
        const Double2 feedback = row (md.C, 4) + md.D[1] * x;

        for (size_t i = 0; i < 4; ++i)
            twolanes::split (row (md.A, i * 4) + md.B[i] * x, left.state[i], right.state[i]);

        tapsL = { (float) wet.left(), (float) feedback.left() };
        tapsR = { (float) wet.right(), (float) feedback.right() };
    }

private:
    static double clampPosition (double p) noexcept
    {
        // A NaN position designs as the lowest position rather than poisoning the model.
        return ! (p >= kMinPosition) ? kMinPosition : std::min (p, 1.0);
    }

    template <size_t Size>
    double row (const std::array<double, Size>& matrix, size_t offset) const noexcept
    {
        return matrix[offset] * state[0] + matrix[offset + 1] * state[1]
             + matrix[offset + 2] * state[2] + matrix[offset + 3] * state[3];
    }

    void advance (double x) noexcept
    {
        const auto& md = model;
        std::array<double, 4> next;
        for (size_t i = 0; i < 4; ++i)
            next[i] = row (md.A, i * 4) + md.B[i] * x;
        state = next;
    }
};
