#pragma once

#include "ModalExp.h"
#include "NodalNetwork.h"
#include "PoleExpTable.h"
#include "PoleResidueForm.h"

#include <array>
#include <cmath>
#include <complex>

/**
    The filter in front of the bucket-brigade line: a 10 kΩ / 6.8 nF first-order
    section followed by a second-order low-pass around an emitter follower (two
    10 kΩ resistors, 82 nF from the middle node to the emitter, 330 pF at the base).

    The line samples the filter's output at every clock tick, so the filter is
    held in continuous time as one real mode and one conjugate-pair mode and
    advanced with exact exponentials over arbitrary intervals. A pair mode stands
    for itself and its conjugate, so it enters the output as twice its real part.
*/
class InputFilterCT
{
public:
    using Complex = std::complex<double>;
    using Network = NodalNetwork<4>;
    using Weights = Network::Vector;

    /** Analysis radius of the network, 2π·3000 rad/s. */
    static constexpr double kRadius = 18849.55592153876;

    /** The follower's bias current (A), from which its small-signal values follow
        with β = 300 and Vt = 0.026 V. */
    static constexpr double kFollowerBiasCurrent = 0.00023737624902053734;

    /** The largest time scale the run-time code applies. */
    static constexpr double kMaxTimeScale = 2.6;

    /** Weights of the filter's output, the follower's emitter V3. */
    static constexpr Weights kOutput { 0, 0, 0, 1 };

    /** Weights of the follower's base-emitter voltage, V2 − V3. */
    static constexpr Weights kVbe { 0, 0, 1, -1 };

    /** A unit current injected at the follower: its base share leaves node 2, the
        emitter current enters node 3. */
    static constexpr Weights kInjection { 0, 0, -0.0033333333333333335, 1.0033333333333334 };

    //==============================================================================
    /** The poles of the transfer from the line input to the output. */
    PoleResidueForm form;

    /** The real pole (rad/s), or −1. */
    double realPole = -1.0;

    /** Residue of the output at realPole, or 0. */
    double realRes = 0.0;

    /** The upper pole of the pair (rad/s), or −1 + 1i. */
    Complex pairPole { -1.0, 1.0 };

    /** Residue of the output at pairPole, or 0. */
    Complex pairRes {};

    /** 1/fs (s). */
    double samplePeriod = 1.0 / 48000.0;

    /** The terms that the line's clock plan and tone write: the time scale, the clock
        period and the steps that follow from them. Held as one value, so that a line
        planning exactly as another takes them whole. */
    struct Plan
    {
        /** Time scale of the current tone. */
        double timeScale = 1.0;

        /** The bucket-brigade clock period (s). */
        double clockPeriod = 0.0;

        /** samplePeriod × timeScale × realRes: the real mode's jump per unit input sample. */
        double sampleKickReal = 0.0;

        /** samplePeriod × timeScale × pairRes. */
        Complex sampleKickPair {};

        /** exp(realPole·samplePeriod·timeScale). */
        double sampleStepReal = 0.0;

        /** exp(pairPole·samplePeriod·timeScale). */
        Complex sampleStepPair {};

        /** exp(realPole·timeScale·clockPeriod). */
        double clockStepReal = 0.0;

        /** exp(pairPole·timeScale·clockPeriod). */
        Complex clockStepPair {};
    };

    /** What the clock plan and the tone last wrote. */
    Plan plan;

    /** Exponential table of the real pole, up to 2.6 sample periods. */
    PoleExpTable<double> realTable;

    /** Exponential table of the pair's upper pole, up to 2.6 sample periods. */
    PoleExpTable<Complex> pairTable;

    /** Real mode at the current tick. */
    double tickReal = 0.0;

    /** Pair mode at the current tick. */
    Complex tickPair {};

    /** Real mode at the start of the current sample. */
    double startReal = 0.0;

    /** Pair mode at the start of the current sample. */
    Complex startPair {};

    //==============================================================================
    /** Stamps the filter's circuit into a zeroed network (input: the line input). */
    static void stampNetwork (Network& network) noexcept
    {
        constexpr double gPi = 3.043285243853043e-5;
        constexpr double emitterGain = 0.009160288583997658;    // gm + gπ

        network.addInputThrough (0, 10000.0);
        network.addCapacitor (0, Network::ground, 6.8e-9);
        network.addConductance (0, 1, 1e-4);
        network.addConductance (1, 2, 1e-4);
        network.addCapacitor (1, 3, 8.2e-8);
        network.addCapacitor (2, Network::ground, 3.3e-10);

        network.G[2][2] += gPi;
        network.G[2][3] -= gPi;
        network.G[3][2] -= emitterGain;
        network.G[3][3] += emitterGain;

        network.addConductance (3, Network::ground, 1e-4);   // 10 kΩ emitter load
        network.addConductance (3, Network::ground, 1e-5);   // 100 kΩ load
    }

    /** Groups a form's poles, with the residues of one path, into one real pole and
        one pair. Returns false (leaving the outputs as they were set) for anything
        else. */
    static bool takeRealAndPair (const PoleResidueForm& poles, const PoleResidueForm::Residues& residues,
                                 double& real, double& realResidue, Complex& pair, Complex& pairResidue) noexcept
    {
        int reals = 0, pairs = 0;
        const int groups = poles.count < PoleResidueForm::kMaxGroups ? poles.count : PoleResidueForm::kMaxGroups;

        for (int k = 0; k < groups; ++k)
        {
            const auto ks = (size_t) k;

            if (poles.kinds[ks] < 1.5)
            {
                real = poles.poles[ks].real();
                realResidue = residues[ks].real();
                ++reals;
            }
            else
            {
                pair = poles.poles[ks];
                pairResidue = residues[ks];
                ++pairs;
            }
        }

        return poles.valid && poles.count == 2 && reals == 1 && pairs == 1;
    }

    //==============================================================================
    /** Designs the filter for sample rate fs. Returns true when the network gave
        exactly one real pole and one pair and fs is a positive finite rate;
        otherwise the filter holds the fallback poles −1 and −1 ± 1i with zero
        residues and passes nothing (at 48 kHz when fs itself is unusable). */
    bool prepare (double sampleRate)
    {
        const bool rateOk = sampleRate > 0.0 && std::isfinite (sampleRate);
        bool ok = false;

        form = PoleResidueForm();

        if (rateOk)
        {
            Network network;
            stampNetwork (network);
            const auto output = network.transferOfCombination (network.source, kOutput, kRadius);
            form = PoleResidueForm::fromTransfer (output, kRadius);
            ok = takeRealAndPair (form, form.residuesFor (form.transfer), realPole, realRes, pairPole, pairRes);
        }

        if (! ok)
        {
            realPole = -1.0;
            realRes = 0.0;
            pairPole = { -1.0, 1.0 };
            pairRes = {};
        }

        const double period = 1.0 / (rateOk ? sampleRate : 48000.0);
        samplePeriod = period;
        realTable.prepare (realPole, period, kMaxTimeScale * period);
        pairTable.prepare (pairPole, period, kMaxTimeScale * period);
        plan.timeScale = 1.0;

        const double h = samplePeriod * plan.timeScale;
        plan.sampleKickReal = h * realRes;
        plan.sampleKickPair = h * pairRes;
        plan.sampleStepReal = std::exp (realPole * period);
        plan.sampleStepPair = modalexp::exp (pairPole.real() * period, pairPole.imag() * period);

        tickReal = 0.0;
        tickPair = {};
        startReal = 0.0;
        startPair = {};
        return ok;
    }
};
