#pragma once

#include "ComplexArithmetic.h"
#include "FollowerInjectionModes.h"
#include "ModalExp.h"

#include <array>
#include <cmath>
#include <complex>

/**
    The design values and one-step terms of a transistor follower's non-linearity,
    modelled as S currents injected into a linear network observed at O outputs.

    The network has exactly one real pole and P conjugate pairs. Besides the
    couplings of each mode it caches, for the step h = samplePeriod × timeScale,
    each mode's step exponentials and the host terms: the value of output o at the
    end of one step when a unit current is held on source s from zero state.

    The owner keeps the modes' per-sample evolution in its own fields. A state that
    could not be loaded holds a fallback (real pole −1, pairs −1 ± 1i, every
    coupling zero) through which the injected currents reach no output.
*/
template <int S, int O, int P>
class FollowerInjectionState
{
public:
    static_assert (P >= 1 && 1 + P <= PoleResidueForm::kMaxGroups, "one real pole and one to three pairs");

    using Complex = std::complex<double>;
    using Modes = FollowerInjectionModes<S, O>;

    //==============================================================================
    /** The state was loaded from valid modes. */
    bool valid = false;

    /** 1/fs (s). */
    double samplePeriod = 1.0 / 48000.0;

    /** Time scale of the current tone; 1 after load. */
    double timeScale = 1.0;

    /** The bucket-brigade clock period (s); written by the line's clock plan. */
    double clockPeriod = 0.0;

    /** The real pole a (rad/s). */
    double realPole = -1.0;

    /** exp(a·h) − 1. */
    double realExpm1 = 0.0;

    /** exp(a·h). */
    double realExp = 0.0;

    /** (exp(a·h) − 1)/a. */
    double realStepGain = 0.0;

    /** The pairs' upper poles (rad/s). */
    std::array<Complex, (size_t) P> pairPoles {};

    /** exp(p·h) − 1 per pair. */
    std::array<Complex, (size_t) P> pairExpm1 {};

    /** exp(p·h) per pair. */
    std::array<Complex, (size_t) P> pairExp {};

    /** (exp(p·h) − 1)/p per pair. */
    std::array<Complex, (size_t) P> pairStepGain {};

    /** How each output reads the real mode. */
    std::array<double, (size_t) O> realOut {};

    /** How each source enters the real mode. */
    std::array<double, (size_t) S> realIn {};

    /** How each output reads each pair's upper mode. */
    std::array<std::array<Complex, (size_t) O>, (size_t) P> pairOut {};

    /** How each source enters each pair's upper mode. */
    std::array<std::array<Complex, (size_t) S>, (size_t) P> pairIn {};

    /** Direct terms of the paths, output-major. */
    std::array<std::array<double, (size_t) S>, (size_t) O> direct {};

    /** Value of output o after one step h with a unit current held on source s. */
    std::array<std::array<double, (size_t) S>, (size_t) O> host {};

    //==============================================================================
    /** Loads the couplings from the modes for sample rate fs, sets the time scale to
        1 and caches the host terms. Returns whether the state is valid: the modes
        must be valid and hold exactly one real pole and P pairs; otherwise the
        fallback is installed. */
    bool load (const Modes& modes, double sampleRate) noexcept
    {
        samplePeriod = 1.0 / sampleRate;

        bool ok = modes.valid && modes.count == 1 + P;
        int reals = 0, pairs = 0;

        for (int k = 0; ok && k < modes.count; ++k)
        {
            const auto ks = (size_t) k;

            if (modes.kinds[ks] < 1.5)
            {
                if (reals == 1)
                {
                    ok = false;
                    break;
                }

                realPole = modes.poles[ks].real();

                for (size_t o = 0; o < (size_t) O; ++o)
                    realOut[o] = modes.out[o][ks].real();

                for (size_t s = 0; s < (size_t) S; ++s)
                    realIn[s] = modes.in[ks][s].real();

                ++reals;
            }
            else
            {
                if (pairs == P)
                {
                    ok = false;
                    break;
                }

                const auto j = (size_t) pairs;
                pairPoles[j] = modes.poles[ks];

                for (size_t o = 0; o < (size_t) O; ++o)
                    pairOut[j][o] = modes.out[o][ks];

                for (size_t s = 0; s < (size_t) S; ++s)
                    pairIn[j][s] = modes.in[ks][s];

                ++pairs;
            }
        }

        ok = ok && reals == 1 && pairs == P;

        if (ok)
        {
            direct = modes.direct;
            valid = true;
        }
        else
        {
            installFallback();
        }

        timeScale = 1.0;
        cacheHostTerms();
        return valid;
    }

    /** Recomputes the step exponentials, step gains and host terms for the current
        samplePeriod and timeScale. Allocation-free; runs on the audio thread when
        the time scale changes. */
    void cacheHostTerms() noexcept
    {
        const double h = timeScale * samplePeriod;

        realExpm1 = std::expm1 (realPole * h);
        realExp = realExpm1 + 1.0;
        realStepGain = realExpm1 / realPole;

        for (size_t j = 0; j < (size_t) P; ++j)
        {
            const auto p = pairPoles[j];
            pairExpm1[j] = modalexp::expm1 (h * p.real(), h * p.imag());
            pairExp[j] = { 1.0 + pairExpm1[j].real(), pairExpm1[j].imag() };
            pairStepGain[j] = complexarithmetic::quotient (pairExpm1[j], p);
        }

        for (size_t o = 0; o < (size_t) O; ++o)
        {
            for (size_t s = 0; s < (size_t) S; ++s)
            {
                double sum = (realOut[o] * realIn[s]) * realStepGain + direct[o][s];

                for (size_t j = 0; j < (size_t) P; ++j)
                    sum = sum + 2.0 * complexarithmetic::realOfProduct (complexarithmetic::product (pairOut[j][o], pairIn[j][s]), pairStepGain[j]);

                host[o][s] = sum;
            }
        }
    }

    /** Installs the fallback: real pole −1, pairs −1 ± 1i, no couplings. */
    void installFallback() noexcept
    {
        valid = false;
        realPole = -1.0;
        pairPoles.fill ({ -1.0, 1.0 });
        realOut = {};
        realIn = {};
        pairOut = {};
        pairIn = {};
        direct = {};
    }
};
