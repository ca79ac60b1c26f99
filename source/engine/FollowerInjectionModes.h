#pragma once

#include "PoleResidueForm.h"

#include <array>
#include <cmath>
#include <complex>

/**
    The per-pole factorisation of the paths from S injected currents to O observed
    outputs of one linear network.

    For a single pole of a linear network the residues of all O × S paths form a
    rank-one matrix, so each pole is described by how each injected current enters
    its mode (in) and how each output reads the mode (out); the output with the
    largest residue reads it with coupling 1. Paths whose numerator and denominator
    have the same degree also carry a direct (feed-through) term.
*/
template <int S, int O>
class FollowerInjectionModes
{
public:
    static_assert (S > 0 && O > 0, "at least one source and one output");

    using Complex = std::complex<double>;
    static constexpr int kMaxPoles = PoleResidueForm::kMaxGroups;

    /** The paths from each source to each output, output-major. */
    using Paths = std::array<std::array<RationalTransfer, (size_t) S>, (size_t) O>;

    //==============================================================================
    /** Pole group count of the form the modes were built from. */
    int count = 0;

    /** The factorisation succeeded. */
    bool valid = false;

    /** The form's poles. */
    std::array<Complex, kMaxPoles> poles {};

    /** The form's kinds (1 real, 2 conjugate pair). */
    std::array<double, kMaxPoles> kinds {};

    /** Per pole, how each injected current enters the mode. */
    std::array<std::array<Complex, (size_t) S>, kMaxPoles> in {};

    /** Per output, how it reads each mode. */
    std::array<std::array<Complex, kMaxPoles>, (size_t) O> out {};

    /** Direct (feed-through) term of each path, output-major. */
    std::array<std::array<double, (size_t) S>, (size_t) O> direct {};

    //==============================================================================
    /** Factorises the paths' residues at the poles of their common denominator.

        Invalid for an invalid form, more than four pole groups, a path whose
        numerator degree exceeds its denominator's, or a pole at which every
        residue is zero (or not a number).
    */
    static FollowerInjectionModes fromPaths (const PoleResidueForm& form, const Paths& paths) noexcept
    {
        FollowerInjectionModes modes;
        modes.count = form.count;

        if (! form.valid || form.count > kMaxPoles)
            return modes;

        modes.valid = true;

        std::array<std::array<PoleResidueForm::Residues, (size_t) S>, (size_t) O> residues;

        for (size_t o = 0; o < (size_t) O; ++o)
        {
            for (size_t s = 0; s < (size_t) S; ++s)
            {
                const auto& path = paths[o][s];
                residues[o][s] = form.residuesFor (path);

                if (path.numDegree == path.denDegree)
                {
                    const auto n = (size_t) RationalTransfer::clampDegree (path.denDegree);
                    modes.direct[o][s] = path.num[n] / path.den[n];
                }
                else if (path.numDegree > path.denDegree)
                {
                    modes.valid = false;
                }
            }
        }

        for (size_t k = 0; k < (size_t) modes.count; ++k)
        {
            modes.poles[k] = form.poles[k];
            modes.kinds[k] = form.kinds[k];

            size_t bestOutput = 0, bestSource = 0;
            double best = -1.0;

            for (size_t o = 0; o < (size_t) O; ++o)
            {
                for (size_t s = 0; s < (size_t) S; ++s)
                {
                    const double magnitude = std::abs (residues[o][s][k]);

                    if (magnitude > best)
                    {
                        best = magnitude;
                        bestOutput = o;
                        bestSource = s;
                    }
                }
            }

            if (! (best > 0.0))
            {
                modes.valid = false;
                continue;
            }

            for (size_t s = 0; s < (size_t) S; ++s)
                modes.in[k][s] = residues[bestOutput][s][k];

            for (size_t o = 0; o < (size_t) O; ++o)
                modes.out[o][k] = residues[o][bestSource][k] / residues[bestOutput][bestSource][k];
        }

        return modes;
    }
};
