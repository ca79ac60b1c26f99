#pragma once

#include "ComplexArithmetic.h"
#include "FastMath.h"
#include "FollowerInjectionModes.h"
#include "FollowerInjectionState.h"
#include "InputFilterCT.h"
#include "ModalExp.h"
#include "PoleExpTable.h"
#include "TwoLanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

/**
    The non-linearity of the line input filter's emitter follower, modelled as a
    current injected at the follower into the filter's network.

    It holds the injection's follower state (outputs: the follower's base-emitter
    voltage and the line input voltage V3), exponential tables for its modes, and
    the input path from the line input to the base-emitter voltage, with which the
    follower's vbe is predicted once per sample before the current is solved.
*/
class InputFollowerInjection
{
public:
    using Complex = std::complex<double>;
    using Network = InputFilterCT::Network;
    using State = FollowerInjectionState<1, 2, 1>;

    /** Output rows of the state: the follower's vbe, then V3. */
    enum Output { vbeOutput = 0, lineInputOutput = 1 };

    /** 1/Vt (1/V), Vt = 0.026 V. */
    static constexpr double kInvThermalVoltage = 38.46153846153846;

    //==============================================================================
    /** 1/fs (s). */
    double samplePeriod = 1.0 / 48000.0;

    /** The factorised injection paths: one source, outputs vbe and V3. */
    FollowerInjectionModes<1, 2> modes;

    /** The terms that the line's clock plan and tone write: the follower state with its
        step and host terms for the time scale and clock period, the clock-period
        exponentials and the input path's steps. Held as one value, so that a line
        planning exactly as another takes them whole. */
    struct Plan
    {
        /** The follower state loaded from modes, with its terms for the time scale. */
        State state;

        /** expm1 of the real pole over timeScale × clockPeriod. */
        double clockExpm1Real = 0.0;

        /** expm1 of the pair pole over timeScale × clockPeriod. */
        Complex clockExpm1Pair {};

        /** exp(inputPathPoleReal·h), h = timeScale × samplePeriod. */
        double inputPathStepReal = 0.0;

        /** expm1(inputPathPoleReal·h)/inputPathPoleReal. */
        double inputPathGainReal = 0.0;

        /** exp(inputPathPolePair·h). */
        Complex inputPathStepPair {};

        /** expm1(inputPathPolePair·h)/inputPathPolePair. */
        Complex inputPathGainPair {};
    };

    /** What the clock plan and the tone last wrote, and the follower state. */
    Plan plan;

    /** Exponential table of the state's real pole, up to 2.6 sample periods. */
    PoleExpTable<double> realTable;

    /** Exponential table of the state's pair pole, up to 2.6 sample periods. */
    PoleExpTable<Complex> pairTable;

    /** Injection modes at the start of the current sample. */
    double startReal = 0.0;
    /** Free evolution of the real mode over the sample. */
    double freeReal = 0.0;
    /** Pair mode at the start of the current sample. */
    Complex startPair {};
    /** Free evolution of the pair mode over the sample. */
    Complex freePair {};

    /** Target of the real mode at the current tick (run time). */
    double tickTargetReal = 0.0;
    /** Real mode at the current tick (run time). */
    double tickReal = 0.0;
    /** Target of the pair mode at the current tick (run time). */
    Complex tickTargetPair {};
    /** Pair mode at the current tick (run time). */
    Complex tickPair {};

    /** The follower's bias current (A). */
    double biasCurrent = 0.0;

    /** 1/Vt (1/V). */
    double invVt = 1.0;

    /** The injected current held over the current sample (A). */
    double injectionCurrent = 0.0;

    /** The follower's vbe predicted without this sample's current (run time). */
    double predictedVbe = 0.0;

    /** Real pole of the input path vbe ← line input (rad/s), or −1. */
    double inputPathPoleReal = -1.0;
    /** Residue of vbe ← input at that pole, or 0. */
    double inputPathOutReal = 0.0;
    /** Upper pole of the input path's pair (rad/s), or −1 + 1i. */
    Complex inputPathPolePair { -1.0, 1.0 };
    /** Residue of vbe ← input at that pole, or 0. */
    Complex inputPathOutPair {};
    /** Input path real mode (state). */
    double inputPathReal = 0.0;
    /** Input path pair mode (state). */
    Complex inputPathPair {};

    //==============================================================================
    /** Designs the injection for sample rate fs. Returns true when the state loaded
        and the input path found exactly one real pole and one pair. Otherwise the
        input path holds the poles −1 and −1 ± 1i with zero residues and, when the
        modes could not be loaded, the state holds its fallback, so the injection
        reaches no output. A rate that is not positive and finite counts as a
        failure; the tables are then built for 48 kHz. */
    bool prepare (double sampleRate)
    {
        return build (sampleRate, true);
    }

    /** Installs the fallback for sample rate fs without analysing the network: the
        state's fallback and the input path's fixed poles, so the injection is
        silent. For a line whose input filter could not be designed. */
    void prepareFallback (double sampleRate)
    {
        build (sampleRate, false);
    }

    /** Newton steps on injectionCurrent (two in Normal, three in HQ) from the
        predicted base-emitter voltage: the part of the follower's exponential
        collector current, Ic·(e^f − 1 − f), that the linear network does not carry.
        Above f = 13.46 (0.35 V) the exponential continues along its tangent, and the
        derivative's floor keeps every step bounded. Starts from the last solution. */
    template <typename Exponential>
    void solve (int steps, Exponential&& exponential) noexcept
    {
        constexpr double limit = 13.461538461538462;
        const double selfResponse = plan.state.host[0][0];
        const double slope = biasCurrent * invVt;
        double u = injectionCurrent;

        for (int step = 0; step < steps; ++step)
        {
            const double vbe = selfResponse * u + predictedVbe;
            const double f = invVt * vbe;
            const double e = exponential (std::min (f, limit)) - 1.0;

            const double h = f <= limit ? biasCurrent * (e - f)
                                        : (vbe - limit / invVt) * (slope * e) + (e - limit) * biasCurrent;

            u -= (u - h) / std::max (1.0 - slope * e * selfResponse, 0.001);
        }

        injectionCurrent = u;
    }

    /** solve for two lines at once, the left and the right one as the two lanes of
        one computation, with the left line's constants for both (the lines are
        designed alike). Each lane gives the bits of solve with fastexp::exp. */
    static void solveStereo (InputFollowerInjection& left, InputFollowerInjection& right, int steps) noexcept
    {
        StereoLanes lanes (left, right);

        for (int step = 0; step < steps; ++step)
            lanes.step();

        lanes.store (left, right);
    }

    /** solveStereo one Newton step at a time, so that a caller can run the steps side
        by side with another, independent solve. Construct, call step, store. */
    struct StereoLanes
    {
        static constexpr double kLimit = 13.461538461538462;

        double ic, a, selfResponse, slope, knee;
        twolanes::Double2 predicted, u;

        StereoLanes (const InputFollowerInjection& left, const InputFollowerInjection& right) noexcept
            : ic (left.biasCurrent), a (left.invVt), selfResponse (left.plan.state.host[0][0]),
              slope (ic * a), knee (kLimit / a),
              predicted (twolanes::Double2::of (left.predictedVbe, right.predictedVbe)),
              u (twolanes::Double2::of (left.injectionCurrent, right.injectionCurrent))
        {
        }

        /** One Newton step of both lanes. */
        ORVEX_ALWAYS_INLINE void step() noexcept
        {
            using twolanes::Double2;

            const Double2 limit = Double2::all (kLimit);
            const Double2 floor = Double2::all (0.001);

            const Double2 vbe = selfResponse * u + predicted;
            const Double2 f = a * vbe;
            const Double2 e = fastexp::exp (twolanes::minOf (f, limit)) - 1.0;

            const auto below = twolanes::lessEqual (f, limit);
            Double2 h = ic * (e - f);

            if (! twolanes::allOf (below))
                h = twolanes::select (below, h, (vbe - knee) * (slope * e) + (e - kLimit) * ic);

            u = u - (u - h) / twolanes::maxOf (1.0 - (slope * e) * selfResponse, floor);
        }

        /** Hands the solved currents to the two lines. */
        void store (InputFollowerInjection& left, InputFollowerInjection& right) const noexcept
        {
            left.injectionCurrent = u.left();
            right.injectionCurrent = u.right();
        }
    };

    /** Applies time scale k (1, or the BRIGHT tone's clock scale): the state's host
        terms, the clock-period exponentials for the state's clockPeriod and the
        input path's step terms for h = k × samplePeriod. Allocation-free. */
    void setTimeScale (double k) noexcept
    {
        plan.state.timeScale = k;
        plan.state.cacheHostTerms();

        const double a = plan.state.realPole;
        const auto p = plan.state.pairPoles[0];
        const double period = plan.state.clockPeriod;
        plan.clockExpm1Real = std::expm1 (a * period * k);
        plan.clockExpm1Pair = modalexp::expm1 (p.real() * period * k, p.imag() * period * k);

        updateInputPathTerms (k);
    }

private:
    bool build (double sampleRate, bool analyse)
    {
        const bool rateOk = sampleRate > 0.0 && std::isfinite (sampleRate);
        const double fs = rateOk ? sampleRate : 48000.0;
        bool pathOk = false;

        modes = FollowerInjectionModes<1, 2>();

        if (rateOk && analyse)
        {
            Network network;
            InputFilterCT::stampNetwork (network);
            const auto determinant = network.detPoly (-1, network.source, InputFilterCT::kRadius);
            const auto transfer = [&] (const Network::Vector& source, const Network::Vector& weights)
            {
                return network.transferOfCombination (source, weights, InputFilterCT::kRadius, determinant);
            };

            const auto form = PoleResidueForm::fromTransfer (transfer (network.source, InputFilterCT::kOutput),
                                                             InputFilterCT::kRadius);

            FollowerInjectionModes<1, 2>::Paths paths;
            paths[vbeOutput][0] = transfer (InputFilterCT::kInjection, InputFilterCT::kVbe);
            paths[lineInputOutput][0] = transfer (InputFilterCT::kInjection, InputFilterCT::kOutput);
            modes = FollowerInjectionModes<1, 2>::fromPaths (form, paths);

            const auto inputPath = transfer (network.source, InputFilterCT::kVbe);
            pathOk = InputFilterCT::takeRealAndPair (form, form.residuesFor (inputPath),
                                                     inputPathPoleReal, inputPathOutReal,
                                                     inputPathPolePair, inputPathOutPair);
        }

        plan.state.load (modes, fs);
        const bool ok = plan.state.valid && pathOk;

        const double period = 1.0 / fs;
        realTable.prepare (plan.state.realPole, period, InputFilterCT::kMaxTimeScale * period);
        pairTable.prepare (plan.state.pairPoles[0], period, InputFilterCT::kMaxTimeScale * period);
        startReal = 0.0;
        freeReal = 0.0;
        startPair = {};
        freePair = {};

        if (! ok)
        {
            inputPathPoleReal = -1.0;
            inputPathOutReal = 0.0;
            inputPathPolePair = { -1.0, 1.0 };
            inputPathOutPair = {};
        }

        samplePeriod = period;
        updateInputPathTerms (1.0);

        biasCurrent = InputFilterCT::kFollowerBiasCurrent;
        invVt = kInvThermalVoltage;
        injectionCurrent = 0.0;
        inputPathReal = 0.0;
        inputPathPair = {};
        return ok;
    }

    void updateInputPathTerms (double k) noexcept
    {
        const double h = k * samplePeriod;
        plan.inputPathStepReal = std::exp (inputPathPoleReal * h);
        plan.inputPathGainReal = std::expm1 (inputPathPoleReal * h) / inputPathPoleReal;

        const double sigmaH = inputPathPolePair.real() * h;
        const double omegaH = inputPathPolePair.imag() * h;
        plan.inputPathStepPair = modalexp::exp (sigmaH, omegaH);
        plan.inputPathGainPair = complexarithmetic::quotient (modalexp::expm1 (sigmaH, omegaH), inputPathPolePair);
    }
};
