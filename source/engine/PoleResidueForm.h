#pragma once

#include "RationalTransfer.h"

#include <array>
#include <cmath>
#include <complex>

/**
    The poles of a transfer's denominator, grouped into real poles and conjugate
    pairs, and the residues of any transfer that shares that denominator.

    The roots come from Aberth–Ehrlich iterations on the denominator scaled to
    z = s/r, followed by a short Newton polish in s. A real pole is stored as (p, 0),
    a conjugate pair once, as its upper pole (σ, ω) with ω ≥ 0. Only the first four
    groups are stored.

    A form is valid only when every root found its place: a complex root without a
    conjugate partner, a non-finite coefficient or root, more than four groups or a
    transfer that is not strictly proper all mark it invalid, and the designers then
    fall back to fixed poles.
*/
class PoleResidueForm
{
public:
    using Complex = std::complex<double>;
    using Residues = std::array<Complex, 4>;
    using Roots = std::array<Complex, RationalTransfer::kMaxDegree>;

    /** Number of pole groups stored. */
    static constexpr int kMaxGroups = 4;

    //==============================================================================
    /** The first four pole groups in root order (rad/s). */
    std::array<Complex, kMaxGroups> poles {};

    /** 1.0 for a real pole, 2.0 for a conjugate pair, 0 for an empty slot. */
    std::array<double, kMaxGroups> kinds {};

    /** Number of groups found (may exceed the four stored). */
    int count = 0;

    /** The form may be used. */
    bool valid = false;

    /** Copy of the transfer whose denominator gave the poles. */
    RationalTransfer transfer;

    //==============================================================================
    /** Finds and groups the poles of t's denominator, analysed at radius r (rad/s). */
    static PoleResidueForm fromTransfer (const RationalTransfer& t, double radius) noexcept
    {
        PoleResidueForm form;
        form.transfer = t;

        const int n = RationalTransfer::clampDegree (t.denDegree);

        if (n < 1)
        {
            form.valid = true;
        }
        else if (! t.isFinite())
        {
            form.valid = false;
        }
        else
        {
            Roots roots {};
            findRoots (t, n, radius, roots);
            form.groupRoots (roots, n);
        }

        if (form.count > kMaxGroups || t.numDegree >= t.denDegree)
            form.valid = false;

        return form;
    }

    /** Residues of u (which must share this form's denominator) at the stored poles:
        N_u(p)/D′(p) per pole, 0 for slots without a pole. For a pair the residue is
        the upper pole's; the lower pole's is its conjugate. */
    Residues residuesFor (const RationalTransfer& u) const noexcept
    {
        Residues residues {};
        const int stored = count < kMaxGroups ? count : kMaxGroups;

        for (int i = 0; i < stored; ++i)
        {
            const auto p = poles[(size_t) i];
            residues[(size_t) i] = RationalTransfer::horner (u.num, u.numDegree, p)
                                 / RationalTransfer::hornerDerivative (transfer.den, transfer.denDegree, p);
        }

        return residues;
    }

    /** Groups the first n roots, in order, into real poles and conjugate pairs,
        storing the first four groups and counting all of them.

        A root whose imaginary part is within 1e-9 of its modulus is real; any other
        root needs an unmarked partner within 1e-6 of its modulus from its
        conjugate. A root that is not finite or finds no partner marks the form
        invalid and stays alone.
    */
    void groupRoots (const Roots& roots, int n) noexcept
    {
        std::array<bool, RationalTransfer::kMaxDegree> marked {};
        poles = {};
        kinds = {};
        valid = true;
        count = 0;
        n = n < 0 ? 0 : (n > RationalTransfer::kMaxDegree ? RationalTransfer::kMaxDegree : n);

        for (int i = 0; i < n; ++i)
        {
            if (marked[(size_t) i])
                continue;

            marked[(size_t) i] = true;
            const auto root = roots[(size_t) i];
            const double x = root.real(), y = root.imag();
            const double modulus = std::abs (root);

            if (! std::isfinite (x) || ! std::isfinite (y))
            {
                valid = false;
                continue;
            }

            if (std::abs (y) <= 1e-9 * modulus)
            {
                store ({ x, 0.0 }, 1.0);
                continue;
            }

            const Complex conjugate (x, -y);
            int partner = -1;
            double nearest = 1e300;

            for (int k = 0; k < n; ++k)
            {
                if (marked[(size_t) k])
                    continue;

                const double distance = std::abs (roots[(size_t) k] - conjugate);

                if (distance < nearest)
                {
                    nearest = distance;
                    partner = k;
                }
            }

            if (partner < 0 || nearest > 1e-6 * modulus)
            {
                valid = false;
                continue;
            }

            marked[(size_t) partner] = true;
            const auto other = roots[(size_t) partner];
            store ({ (x + other.real()) * 0.5, std::abs ((y - other.imag()) * 0.5) }, 2.0);
        }
    }

private:
    //==============================================================================
    static void findRoots (const RationalTransfer& t, int n, double radius, Roots& roots) noexcept
    {
        // Monic polynomial in z = s/r.
        std::array<double, RationalTransfer::kMaxDegree + 1> q {};
        const double top = std::pow (radius, (double) n) * t.den[(size_t) n];

        for (int k = 0; k <= n; ++k)
            q[(size_t) k] = (std::pow (radius, (double) k) * t.den[(size_t) k]) / top;

        double largest = 0.0;

        for (int k = 0; k < n; ++k)
            if (std::abs (q[(size_t) k]) > largest)
                largest = std::abs (q[(size_t) k]);

        const double startRadius = (largest + 1.0) * 0.5;

        for (int j = 0; j < n; ++j)
        {
            const double theta = (((double) j + 0.25) * 6.283185307179586) / (double) n;
            roots[(size_t) j] = startRadius * Complex (std::cos (theta), std::sin (theta));
        }

        const double tolerance = (largest + 1.0) * 1e-15;

        for (int sweep = 0; sweep < 500; ++sweep)
        {
            double largestStep = 0.0;

            for (int j = 0; j < n; ++j)
            {
                const auto z = roots[(size_t) j];
                Complex value (q[(size_t) n], 0.0), slope (0.0, 0.0);

                for (int k = n - 1; k >= 0; --k)
                {
                    slope = slope * z + value;
                    value = value * z + q[(size_t) k];
                }

                if (std::abs (slope) == 0.0)
                    continue;

                const auto ratio = value / slope;
                Complex repulsion (0.0, 0.0);

                for (int k = 0; k < n; ++k)
                    if (k != j)
                        repulsion += 1.0 / (z - roots[(size_t) k]);

                const auto w = ratio / (1.0 - ratio * repulsion);
                roots[(size_t) j] = z - w;

                if (std::abs (w) > largestStep)
                    largestStep = std::abs (w);
            }

            if (largestStep < tolerance)
                break;
        }

        for (int j = 0; j < n; ++j)
        {
            auto s = radius * roots[(size_t) j];

            for (int pass = 0; pass < 3; ++pass)
            {
                const auto slope = RationalTransfer::hornerDerivative (t.den, n, s);

                if (std::abs (slope) == 0.0)
                    break;

                s = s - RationalTransfer::horner (t.den, n, s) / slope;
            }

            roots[(size_t) j] = s;
        }
    }

    void store (Complex pole, double kind) noexcept
    {
        if (count < kMaxGroups)
        {
            poles[(size_t) count] = pole;
            kinds[(size_t) count] = kind;
        }

        ++count;
    }
};
