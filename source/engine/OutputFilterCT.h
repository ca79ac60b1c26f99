#pragma once

#include "ComplexArithmetic.h"
#include "EmitterFollowerBias.h"
#include "FollowerOutputs.h"
#include "ModalExp.h"
#include "OutputNetworkDesign.h"
#include "OutputNetworkMap.h"
#include "PoleExpTable.h"
#include "PoleResidueForm.h"

#include <array>
#include <cmath>
#include <complex>

/**
    One output network behind the bucket-brigade line, as a linear continuous-time
    system: one real mode and two conjugate-pair modes driven by the line's output,
    held between clock ticks.

    prepare designs it for a bias and a sample rate: the poles, the residues with
    which the follower voltages and the output are read from the modes, the map
    between the modes and the five capacitor voltages, and the exponential tables
    and step terms that advance the modes over arbitrary hold times. The modes
    advance towards the targets −input/pole of the held line sample; a pair mode
    enters every output as twice its real part.
*/
class OutputFilterCT
{
public:
    using Complex = std::complex<double>;
    using Bias = EmitterFollowerBias::OutputBias;

    /** The largest time scale the run-time code applies (the BRIGHT tone's). */
    static constexpr double kMaxTimeScale = 2.6;

    //==============================================================================
    /** The poles of the transfer from the input to the output. */
    PoleResidueForm form;

    /** The real pole (rad/s). */
    double realPole = -1.0;

    /** 1/realPole. */
    double invRealPole = -1.0;

    /** Real-pole residues of the paths input → output, vbeQ3, vbeQ4. */
    std::array<double, 3> realRes {};

    /** The two pairs' upper poles (rad/s). */
    std::array<Complex, 2> pairPoles { Complex (-1.0, 1.0), Complex (-1.0, 1.0) };

    /** 1/pairPoles[j]. */
    std::array<Complex, 2> invPairPoles {};

    /** Pair residues, path-major in the path order of realRes. */
    std::array<std::array<Complex, 2>, 3> pairRes {};

    /** 1/fs (s). */
    double samplePeriod = 1.0 / 48000.0;

    /** The terms that the line's clock plan and tone write: the time scale, the clock
        period and the step exponentials that follow from them. Held as one value, so
        that a line planning exactly as another takes them whole. */
    struct Plan
    {
        /** Time scale of the current tone. */
        double timeScale = 1.0;

        /** The bucket-brigade clock period (s). */
        double clockPeriod = 0.0;

        /** exp(realPole·h) − 1 for h = timeScale × samplePeriod. */
        double stepExpm1Real = 0.0;

        /** exp(realPole·timeScale·clockPeriod) − 1. */
        double clockExpm1Real = 0.0;

        /** exp(p·h) − 1 per pair. */
        std::array<Complex, 2> stepExpm1Pair {};

        /** exp(p·timeScale·clockPeriod) − 1 per pair. */
        std::array<Complex, 2> clockExpm1Pair {};
    };

    /** What the clock plan and the tone last wrote. */
    Plan plan;

    /** Exponential table of the real pole. */
    PoleExpTable<double> realTable;

    /** Exponential tables of the pairs' upper poles. */
    std::array<PoleExpTable<Complex>, 2> pairTables;

    /** Projection of the real mode from the last tick to the end of the sample. */
    double holdExpReal = 1.0;

    /** Projection of each pair mode from the last tick to the end of the sample. */
    std::array<Complex, 2> holdExpPair { Complex (1.0, 0.0), Complex (1.0, 0.0) };

    /** The value the real mode relaxes towards: −heldInput/realPole. */
    double targetReal = 0.0;

    /** The values the pair modes relax towards: −heldInput/pairPoles[j]. */
    std::array<Complex, 2> targetPair {};

    /** The held line sample. */
    double heldInput = 0.0;

    /** Real-pole residues of input → vC1 … vC5. */
    std::array<double, 5> capRealRes {};

    /** Pair residues of input → vC1 … vC5, pair-major. */
    std::array<std::array<Complex, 5>, 2> capPairRes {};

    /** Modal state ↔ capacitor voltages. */
    OutputNetworkMap map;

    /** The modes: real, Re and Im of pair 0, Re and Im of pair 1. */
    std::array<double, 5> state {};

    //==============================================================================
    /** Designs the network for a bias at sample rate fs; holdMax (s) is the longest
        time the line holds a sample before the next clock tick.

        Returns true when the network has exactly one real pole and two conjugate
        pairs and fs is a positive finite rate. Otherwise the filter holds the
        fallback poles −1 and −1 ± 1i with every residue and its map zero, so that
        it passes nothing (at 48 kHz when fs itself is unusable).
    */
    bool prepare (double sampleRate, double holdMax, const Bias& bias)
    {
        if (! OutputNetworkDesign::usableRate (sampleRate))
            return prepare (sampleRate, holdMax, OutputNetworkDesign());

        return prepare (sampleRate, holdMax, OutputNetworkDesign::shared (bias));
    }

    /** Takes a design and builds the tables and step terms for sample rate fs (the
        fallback at 48 kHz when fs is not a positive finite rate). */
    bool prepare (double sampleRate, double holdMax, const OutputNetworkDesign& design)
    {
        if (! OutputNetworkDesign::usableRate (sampleRate))
        {
            prepare (48000.0, holdMax, OutputNetworkDesign());
            return false;
        }

        form = design.form;
        realPole = design.realPole;
        realRes = design.realRes;
        pairPoles = design.pairPoles;
        pairRes = design.pairRes;
        capRealRes = design.capRealRes;
        capPairRes = design.capPairRes;
        map = design.filterMap;

        const double period = 1.0 / sampleRate;
        const double hold = holdMax > period ? holdMax : period;
        const double range = hold * kMaxTimeScale;

        samplePeriod = period;
        plan.timeScale = 1.0;

        invRealPole = 1.0 / realPole;
        realTable.prepare (realPole, period, range);

        for (size_t j = 0; j < 2; ++j)
        {
            invPairPoles[j] = 1.0 / pairPoles[j];
            pairTables[j].prepare (pairPoles[j], period, range);
        }

        const double h = plan.timeScale * samplePeriod;
        plan.stepExpm1Real = std::expm1 (realPole * h);

        for (size_t j = 0; j < 2; ++j)
            plan.stepExpm1Pair[j] = modalexp::expm1 (pairPoles[j], h);

        state = {};
        holdExpReal = 1.0;
        holdExpPair = { Complex (1.0, 0.0), Complex (1.0, 0.0) };
        heldInput = 0.0;
        targetReal = -heldInput * invRealPole;

        for (size_t j = 0; j < 2; ++j)
            targetPair[j] = -heldInput * invPairPoles[j];

        return design.accepted;
    }

    //==============================================================================
    /** Advances the modes by dt seconds (scaled by timeScale) towards the targets of
        the held input, with exact exponentials. */
    void advance (double dt) noexcept
    {
        const double x = dt * plan.timeScale;
        state[0] += (state[0] - targetReal) * std::expm1 (realPole * x);

        for (size_t j = 0; j < 2; ++j)
            stepPair (j, modalexp::expm1 (pairPoles[j], x));
    }

    /** Advances the modes by exactly one clock period, with the cached exponentials. */
    void stepClockPeriod() noexcept
    {
        state[0] += (state[0] - targetReal) * plan.clockExpm1Real;

        for (size_t j = 0; j < 2; ++j)
            stepPair (j, plan.clockExpm1Pair[j]);
    }

    /** Holds a new line sample b: the modes now relax towards −b/pole. */
    void holdInput (double b) noexcept
    {
        heldInput = b;
        targetReal = -b * invRealPole;

        for (size_t j = 0; j < 2; ++j)
            targetPair[j] = -b * invPairPoles[j];
    }

    /** exp(p·x) − 1 of the real mode and of each pair, for a projection over dt seconds. */
    struct HoldExpm1
    {
        double real;
        std::array<Complex, 2> pair;
    };

    /** The table lookups of setHoldTime for dt seconds (scaled by timeScale). */
    HoldExpm1 holdExpm1 (double dt) const noexcept
    {
        const double x = dt * plan.timeScale;
        return { realTable.expm1 (x), { pairTables[0].expm1 (x), pairTables[1].expm1 (x) } };
    }

    /** Sets the projection from the last tick to the end of the sample from the
        lookups of holdExpm1: a network with the same tables and time scale may take
        another's lookups. */
    void setHold (const HoldExpm1& e) noexcept
    {
        holdExpReal = 1.0 + e.real;

        for (size_t j = 0; j < 2; ++j)
            holdExpPair[j] = 1.0 + e.pair[j];
    }

    /** Sets the projection from the last tick to the end of the sample, dt seconds
        later (at most one sample period), from the tables. */
    void setHoldTime (double dt) noexcept
    {
        setHold (holdExpm1 (dt));
    }

    /** Lengthens the projection by one sample period, for a sample without a tick. */
    void extendHoldBySample() noexcept
    {
        holdExpReal += holdExpReal * plan.stepExpm1Real;

        for (size_t j = 0; j < 2; ++j)
            holdExpPair[j] += complexarithmetic::product (holdExpPair[j], plan.stepExpm1Pair[j]);
    }

    /** The modes projected to the end of the sample: real, Re and Im of each pair. */
    OutputNetworkMap::Row projectedModes() const noexcept
    {
        const double y0 = targetReal + (state[0] - targetReal) * holdExpReal;
        const Complex y1 = targetPair[0] + complexarithmetic::product (holdExpPair[0], pairMode (0) - targetPair[0]);
        const Complex y2 = targetPair[1] + complexarithmetic::product (holdExpPair[1], pairMode (1) - targetPair[1]);
        return { y0, y1.real(), y1.imag(), y2.real(), y2.imag() };
    }

    /** Both follower voltages and the output at the end of the sample, from the
        projected modes. */
    FollowerOutputs heldFollowerOutputs() const noexcept
    {
        const auto y = projectedModes();
        const double y0 = y[0];
        const Complex y1 (y[1], y[2]), y2 (y[3], y[4]);

        const auto read = [&] (size_t path)
        {
            return realRes[path] * y0 + 2.0 * complexarithmetic::realOfProduct (pairRes[path][0], y1)
                   + 2.0 * complexarithmetic::realOfProduct (pairRes[path][1], y2);
        };

        return { read (OutputNetworkDesign::vbeQ3Path), read (OutputNetworkDesign::vbeQ4Path),
                 read (OutputNetworkDesign::outputPath) };
    }

    /** heldFollowerOutputs of two networks of one design and time scale, the left and
        the right one as the two lanes of one computation, with the left network's
        residues for both; each lane gives the bits of heldFollowerOutputs. */
    static FollowerOutputLanes heldFollowerOutputs (const OutputFilterCT& left, const OutputFilterCT& right) noexcept
    {
        using twolanes::Complex2;
        using twolanes::Double2;

        const Double2 target = Double2::of (left.targetReal, right.targetReal);
        const Double2 y0 = target + (Double2::of (left.state[0], right.state[0]) - target)
                                        * Double2::of (left.holdExpReal, right.holdExpReal);

        const auto projectedPair = [&left, &right] (size_t j)
        {
            const Complex2 pairTarget = Complex2::of (left.targetPair[j], right.targetPair[j]);
            const Complex2 mode { Double2::of (left.state[1 + 2 * j], right.state[1 + 2 * j]),
                                  Double2::of (left.state[2 + 2 * j], right.state[2 + 2 * j]) };
            return pairTarget + twolanes::product (Complex2::of (left.holdExpPair[j], right.holdExpPair[j]), mode - pairTarget);
        };

        const Complex2 y1 = projectedPair (0), y2 = projectedPair (1);

        const auto read = [&] (size_t path)
        {
            return left.realRes[path] * y0 + 2.0 * twolanes::realOfProduct (left.pairRes[path][0], y1)
                   + 2.0 * twolanes::realOfProduct (left.pairRes[path][1], y2);
        };

        return { read (OutputNetworkDesign::vbeQ3Path), read (OutputNetworkDesign::vbeQ4Path),
                 read (OutputNetworkDesign::outputPath) };
    }

    /** Takes the line's clock period P and caches the one-period exponentials for
        P × timeScale. */
    void setClockPeriod (double period) noexcept
    {
        plan.clockPeriod = period;
        cacheClockTerms();
    }

    /** Applies a time scale: the sample-step and clock-period exponentials follow. */
    void setTimeScale (double scale) noexcept
    {
        plan.timeScale = scale;

        const double h = samplePeriod * scale;
        plan.stepExpm1Real = std::expm1 (realPole * h);

        for (size_t j = 0; j < 2; ++j)
            plan.stepExpm1Pair[j] = modalexp::expm1 (pairPoles[j], h);

        cacheClockTerms();
    }

    /** Installs modal coordinates (real, Re and Im of each pair) that refer to the
        present instant: nothing is projected and the targets follow heldInput. */
    void setModes (const OutputNetworkMap::Row& modes) noexcept
    {
        state = modes;
        holdExpReal = 1.0;
        holdExpPair = { Complex (1.0, 0.0), Complex (1.0, 0.0) };
        holdInput (heldInput);
    }

    /** Returns the network to rest: modes and held input 0, nothing projected. */
    void reset() noexcept
    {
        heldInput = 0.0;
        setModes ({});
    }

    /** Pair mode j as a complex value. */
    Complex pairMode (size_t j) const noexcept
    {
        return { state[1 + 2 * j], state[2 + 2 * j] };
    }

private:
    void stepPair (size_t j, Complex expm1) noexcept
    {
        Complex y = pairMode (j);
        y += complexarithmetic::product (y - targetPair[j], expm1);
        state[1 + 2 * j] = y.real();
        state[2 + 2 * j] = y.imag();
    }

    void cacheClockTerms() noexcept
    {
        const double x = plan.clockPeriod * plan.timeScale;
        plan.clockExpm1Real = std::expm1 (realPole * x);

        for (size_t j = 0; j < 2; ++j)
            plan.clockExpm1Pair[j] = modalexp::expm1 (pairPoles[j], x);
    }
};
