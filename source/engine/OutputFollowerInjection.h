#pragma once

#include "ComplexArithmetic.h"
#include "EmitterFollowerBias.h"
#include "FollowerInjectionModes.h"
#include "FollowerInjectionState.h"
#include "FollowerOutputs.h"
#include "OutputNetworkDesign.h"
#include "OutputNetworkMap.h"

#include <array>
#include <cmath>
#include <complex>

/**
    The non-linearity of an output network's emitter followers Q3 and Q4, modelled
    as two currents injected at the followers into the same linear network.

    prepare factorises the sixteen paths from the two currents to the eight
    observed values (vbeQ3, vbeQ4, the output and the five capacitor voltages) into
    modes, loads them into the follower state for the sample rate and keeps the
    followers' bias currents and thermal voltage for the run-time Newton solve.
*/
class OutputFollowerInjection
{
public:
    using Complex = std::complex<double>;
    using Bias = EmitterFollowerBias::OutputBias;
    using State = FollowerInjectionState<2, 8, 2>;

    //==============================================================================
    /** The factorised injection paths (design record). */
    FollowerInjectionModes<2, 8> modes;

    /** The terms that the line's tone writes: the follower state with its step and host
        terms for the time scale, and their copy for the solve. Held as one value, so
        that a line planning exactly as another takes them whole. */
    struct Plan
    {
        /** The follower state: outputs vbeQ3, vbeQ4, output, vC1 … vC5; sources injQ3, injQ4. */
        State state;

        /** The state's host terms of outputs vbeQ3, vbeQ4 for sources injQ3, injQ4 (row = output). */
        std::array<std::array<double, 2>, 2> vbeHost {};
    };

    /** The follower state and what the tone last wrote. */
    Plan plan;

    /** The injection's real mode at the end of the last sample. */
    double modeReal = 0.0;

    /** Free evolution of the real mode to the end of the current sample. */
    double freeReal = 0.0;

    /** The injection's pair modes at the end of the last sample. */
    std::array<Complex, 2> modePair {};

    /** Free evolution of the pair modes to the end of the current sample. */
    std::array<Complex, 2> freePair {};

    /** Injection modes ↔ capacitor voltages. */
    OutputNetworkMap map;

    /** Q3 collector bias current (A). */
    double biasCurrentQ3 = 0.0;

    /** 1/Vt for Q3 (1/V). */
    double invVtQ3 = 1.0;

    /** Q4 collector bias current (A). */
    double biasCurrentQ4 = 0.0;

    /** 1/Vt for Q4 (1/V). */
    double invVtQ4 = 1.0;

    /** The solved Q3 and Q4 currents. */
    std::array<double, 2> injectionCurrent {};

    /** vbe of Q3 and Q4 at the end of the sample without this sample's currents. */
    std::array<double, 2> predictedVbe {};

    /** The network output at the end of the sample from the linear filter alone. */
    double heldOutput = 0.0;

    //==============================================================================
    /** Designs the injection for a bias at sample rate fs. Returns whether the
        follower state is valid; otherwise it holds the fallback through which the
        injected currents reach no output, an all-zero map and zero bias currents
        (tables at 48 kHz when fs is not a positive finite rate). */
    bool prepare (double sampleRate, const Bias& bias)
    {
        if (! OutputNetworkDesign::usableRate (sampleRate))
            return prepare (sampleRate, bias, OutputNetworkDesign());

        return prepare (sampleRate, bias, OutputNetworkDesign::shared (bias));
    }

    /** Takes a design's modes and loads them for sample rate fs (the fallback at
        48 kHz when fs is not a positive finite rate). */
    bool prepare (double sampleRate, const Bias& bias, const OutputNetworkDesign& design)
    {
        if (! OutputNetworkDesign::usableRate (sampleRate))
        {
            prepare (48000.0, bias, OutputNetworkDesign());
            return false;
        }

        modes = design.modes;
        plan.state.load (modes, sampleRate);

        map = OutputNetworkMap();

        if (plan.state.valid)
        {
            for (size_t i = 0; i < 5; ++i)
            {
                const auto o = (size_t) OutputNetworkDesign::firstCapacitorOutput + i;
                map.forward[i] = { plan.state.realOut[o],
                                   2.0 * plan.state.pairOut[0][o].real(), -2.0 * plan.state.pairOut[0][o].imag(),
                                   2.0 * plan.state.pairOut[1][o].real(), -2.0 * plan.state.pairOut[1][o].imag() };
            }

            map.finish();
        }

        // Without a valid state the currents reach no output; zero bias currents also
        // keep the run-time solve at zero current when the operating point is not a number.
        biasCurrentQ3 = plan.state.valid ? bias.icQ3 : 0.0;
        invVtQ3 = 38.46153846153846;
        biasCurrentQ4 = plan.state.valid ? bias.icQ4 : 0.0;
        invVtQ4 = 38.46153846153846;
        copyHostTerms();

        modeReal = 0.0;
        freeReal = 0.0;
        modePair = {};
        freePair = {};
        injectionCurrent = {};
        return plan.state.valid;
    }

    /** Installs the fallback for sample rate fs without a design: no couplings, an
        all-zero map and zero bias currents, so that the injection is silent. For a
        network whose filter could not be designed. */
    void prepareFallback (double sampleRate)
    {
        prepare (sampleRate, Bias(), OutputNetworkDesign());
    }

    /** Copies the state's host terms of the two base-emitter voltages into vbeHost. */
    void copyHostTerms() noexcept
    {
        for (size_t a = 0; a < 2; ++a)
            for (size_t b = 0; b < 2; ++b)
                plan.vbeHost[a][b] = plan.state.host[a][b];
    }

    //==============================================================================
    /** Applies a time scale: the state's step and host terms follow, and vbeHost. */
    void setTimeScale (double scale) noexcept
    {
        plan.state.timeScale = scale;
        plan.state.cacheHostTerms();
        copyHostTerms();
    }

    /** Prepares the sample's follower solve from what the linear network shows at
        the end of the sample: the modes' free evolution, the held output and the
        base-emitter voltages the followers would see without this sample's currents. */
    void preparePeriod (const FollowerOutputs& network) noexcept
    {
        freeReal = plan.state.realExp * modeReal;

        for (size_t j = 0; j < 2; ++j)
            freePair[j] = complexarithmetic::product (plan.state.pairExp[j], modePair[j]);

        heldOutput = network.output;
        predictedVbe[0] = plusFreeOutput (network.vbeQ3, OutputNetworkDesign::vbeQ3Output);
        predictedVbe[1] = plusFreeOutput (network.vbeQ4, OutputNetworkDesign::vbeQ4Output);
    }

    /** Completes the sample with the solved currents: advances the injection's modes
        and returns the network output at the end of the sample (the line's output). */
    double finishPeriod() noexcept
    {
        const double x1 = injectionCurrent[0], x2 = injectionCurrent[1];
        const auto output = (size_t) OutputNetworkDesign::networkOutput;
        const double result = plusFreeOutput (heldOutput, OutputNetworkDesign::networkOutput)
                              + plan.state.host[output][0] * x1 + plan.state.host[output][1] * x2;

        modeReal = freeReal + plan.state.realStepGain * (plan.state.realIn[0] * x1 + plan.state.realIn[1] * x2);

        for (size_t j = 0; j < 2; ++j)
            modePair[j] = freePair[j] + complexarithmetic::product (plan.state.pairStepGain[j], plan.state.pairIn[j][0] * x1 + plan.state.pairIn[j][1] * x2);

        return result;
    }

    /** preparePeriod of two injections of one design and time scale, the left and the
        right one as the two lanes of one computation, with the left injection's
        coefficients for both; each lane gives the bits of preparePeriod. */
    static void preparePeriod (OutputFollowerInjection& left, OutputFollowerInjection& right,
                               const FollowerOutputLanes& network) noexcept
    {
        using twolanes::Complex2;
        using twolanes::Double2;

        const auto& state = left.plan.state;
        const Double2 freeReal = state.realExp * Double2::of (left.modeReal, right.modeReal);
        const Complex2 freePair[2] = { twolanes::product (state.pairExp[0], Complex2::of (left.modePair[0], right.modePair[0])),
                                       twolanes::product (state.pairExp[1], Complex2::of (left.modePair[1], right.modePair[1])) };

        const Double2 vbeQ3 = plusFreeOutput (state, network.vbeQ3, OutputNetworkDesign::vbeQ3Output, freeReal, freePair);
        const Double2 vbeQ4 = plusFreeOutput (state, network.vbeQ4, OutputNetworkDesign::vbeQ4Output, freeReal, freePair);

        twolanes::split (freeReal, left.freeReal, right.freeReal);
        twolanes::split (freePair[0], left.freePair[0], right.freePair[0]);
        twolanes::split (freePair[1], left.freePair[1], right.freePair[1]);
        twolanes::split (network.output, left.heldOutput, right.heldOutput);
        twolanes::split (vbeQ3, left.predictedVbe[0], right.predictedVbe[0]);
        twolanes::split (vbeQ4, left.predictedVbe[1], right.predictedVbe[1]);
    }

    /** finishPeriod of two injections of one design and time scale as two lanes, with
        the left injection's coefficients for both; returns both outputs (each lane the
        bits of finishPeriod). */
    static twolanes::Double2 finishPeriod (OutputFollowerInjection& left, OutputFollowerInjection& right) noexcept
    {
        using twolanes::Complex2;
        using twolanes::Double2;

        const auto& state = left.plan.state;
        const Double2 x1 = Double2::of (left.injectionCurrent[0], right.injectionCurrent[0]);
        const Double2 x2 = Double2::of (left.injectionCurrent[1], right.injectionCurrent[1]);
        const Double2 freeReal = Double2::of (left.freeReal, right.freeReal);
        const Complex2 freePair[2] = { Complex2::of (left.freePair[0], right.freePair[0]),
                                       Complex2::of (left.freePair[1], right.freePair[1]) };

        const auto output = (size_t) OutputNetworkDesign::networkOutput;
        const Double2 result = plusFreeOutput (state, Double2::of (left.heldOutput, right.heldOutput),
                                               OutputNetworkDesign::networkOutput, freeReal, freePair)
                               + state.host[output][0] * x1 + state.host[output][1] * x2;
        const Double2 modeReal = freeReal + state.realStepGain * (state.realIn[0] * x1 + state.realIn[1] * x2);
        const Complex2 modePair0 = freePair[0] + twolanes::product (state.pairStepGain[0], state.pairIn[0][0] * x1 + state.pairIn[0][1] * x2);
        const Complex2 modePair1 = freePair[1] + twolanes::product (state.pairStepGain[1], state.pairIn[1][0] * x1 + state.pairIn[1][1] * x2);

        twolanes::split (modeReal, left.modeReal, right.modeReal);
        twolanes::split (modePair0, left.modePair[0], right.modePair[0]);
        twolanes::split (modePair1, left.modePair[1], right.modePair[1]);
        return result;
    }

    /** The injection's modal coordinates (real, Re and Im of each pair), as the map reads them. */
    OutputNetworkMap::Row modalCoordinates() const noexcept
    {
        return { modeReal, modePair[0].real(), modePair[0].imag(), modePair[1].real(), modePair[1].imag() };
    }

    /** Clears the run-time state: modes, free parts, currents and predictions. */
    void reset() noexcept
    {
        modeReal = 0.0;
        freeReal = 0.0;
        modePair = {};
        freePair = {};
        injectionCurrent = {};
        predictedVbe = {};
        heldOutput = 0.0;
    }

private:
    /** plusFreeOutput of two lanes, with the coefficients of `state`. */
    static twolanes::Double2 plusFreeOutput (const State& state, twolanes::Double2 value, int o, twolanes::Double2 freeReal,
                                            const twolanes::Complex2 (&freePair)[2]) noexcept
    {
        const auto os = (size_t) o;
        return value + state.realOut[os] * freeReal + 2.0 * twolanes::realOfProduct (state.pairOut[0][os], freePair[0])
               + 2.0 * twolanes::realOfProduct (state.pairOut[1][os], freePair[1]);
    }

    /** value plus output o of the free parts of the modes. */
    double plusFreeOutput (double value, int o) const noexcept
    {
        const auto os = (size_t) o;
        return value + plan.state.realOut[os] * freeReal + 2.0 * complexarithmetic::realOfProduct (plan.state.pairOut[0][os], freePair[0])
               + 2.0 * complexarithmetic::realOfProduct (plan.state.pairOut[1][os], freePair[1]);
    }
};
