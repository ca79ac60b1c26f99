#pragma once

#include "RationalTransfer.h"

#include <array>
#include <cmath>
#include <complex>

/**
    A linear circuit of N nodes, held as its conductance and capacitance matrices,
    so that Y(s) = G + s·C is the nodal admittance matrix.

    A designer zeroes a network, stamps its elements and asks for the s-domain
    transfer from the circuit's input (or an injected current) to any weighted sum
    of node voltages. Determinants are evaluated on a circle of radius r in the
    complex plane and transformed back to polynomial coefficients; r should lie
    near the circuit's poles so that the coefficients come out well scaled.

    Everything here runs at preparation time; nothing allocates.
*/
template <int N>
class NodalNetwork
{
public:
    static_assert (N > 0, "a network needs at least one node");

    /** Number of points on the circle (and so the largest degree + 1 recovered). */
    static constexpr int kPoints = 16;

    using Vector = std::array<double, (size_t) N>;
    using Matrix = std::array<Vector, (size_t) N>;
    using Polynomial = std::array<double, (size_t) kPoints>;

    /** Node index that stands for ground in the stamping helpers. */
    static constexpr int ground = -1;

    //==============================================================================
    /** Conductance matrix (S): row = node equation, column = node voltage. */
    Matrix G {};

    /** Capacitance matrix (F), same layout as G. */
    Matrix C {};

    /** Current into each node per volt of the circuit's input (S). */
    Vector source {};

    /** Number of capacitors stamped: the largest power of s a determinant can hold. */
    int maxDegree = 0;

    //==============================================================================
    /** Zeroes every matrix, the source and the degree. */
    void clear() noexcept
    {
        *this = NodalNetwork();
    }

    /** Stamps a conductance g (S) between nodes a and b (either may be ground). */
    void addConductance (int a, int b, double g) noexcept
    {
        stamp (G, a, b, g);
    }

    /** Stamps a resistor (Ω) between nodes a and b (either may be ground). */
    void addResistor (int a, int b, double ohms) noexcept
    {
        stamp (G, a, b, 1.0 / ohms);
    }

    /** Stamps a capacitor (F) between nodes a and b (either may be ground). */
    void addCapacitor (int a, int b, double farads) noexcept
    {
        stamp (C, a, b, farads);
        ++maxDegree;
    }

    /** Stamps a transistor follower's small-signal model: base conductance gPi
        between base and emitter, and the current gm·vbe entering the emitter. */
    void addFollower (int base, int emitter, double gm, double gPi) noexcept
    {
        const auto total = gPi + gm;
        G[(size_t) base][(size_t) base] += gPi;
        G[(size_t) base][(size_t) emitter] -= gPi;
        G[(size_t) emitter][(size_t) base] -= total;
        G[(size_t) emitter][(size_t) emitter] += total;
    }

    /** Feeds node a from the circuit's input voltage through a series resistance. */
    void addInputThrough (int a, double ohms) noexcept
    {
        const auto g = 1.0 / ohms;
        G[(size_t) a][(size_t) a] += g;
        source[(size_t) a] = g;
    }

    //==============================================================================
    /** Coefficients of s^0 … s^15 of det Y(s), with column `column` replaced by b
        when 0 ≤ column < N (any other index replaces nothing). */
    Polynomial detPoly (int column, const Vector& b, double radius) const noexcept
    {
        const auto& circle = Circle::get();
        std::array<std::complex<double>, (size_t) kPoints> values;

        for (size_t k = 0; k < (size_t) kPoints; ++k)
        {
            const std::complex<double> s (radius * circle.cosTheta[k], radius * circle.sinTheta[k]);
            values[k] = determinantAt (s, column, b);
        }

        Polynomial coefficients {};

        for (size_t i = 0; i < (size_t) kPoints; ++i)
        {
            double sum = 0.0;

            for (size_t k = 0; k < (size_t) kPoints; ++k)
                sum += circle.cosPhi[k][i] * values[k].real() - circle.sinPhi[k][i] * values[k].imag();

            coefficients[i] = sum * 0.0625 / std::pow (radius, (double) i);
        }

        return coefficients;
    }

    /** The numerically significant degree of a determinant polynomial: the largest
        k ≤ maxDegree whose |c_k|·r^k exceeds 1e-10 of the largest such term. */
    int trimmedDegree (const Polynomial& c, double radius) const noexcept
    {
        if (maxDegree < 0)
            return 0;

        const double largest = largestScaledTerm (c, radius);
        const int top = maxDegree < kPoints - 1 ? maxDegree : kPoints - 1;

        for (int k = top; k >= 0; --k)
            if (std::abs (c[(size_t) k]) * std::pow (radius, (double) k) > 1e-10 * largest)
                return k;

        return 0;
    }

    /** The transfer from the source vector b to Σ weights[i]·v_i, by Cramer's rule.

        Both degrees are limited to what a RationalTransfer holds; a network meant
        for this keeps maxDegree ≤ 8.
    */
    RationalTransfer transferOfCombination (const Vector& b, const Vector& weights, double radius) const noexcept
    {
        return transferOfCombination (b, weights, radius, detPoly (-1, b, radius));
    }

    /** The same, with det Y(s) already computed as detPoly (−1, …, radius): it does
        not depend on the source, so a designer taking many paths of one network
        computes it once. */
    RationalTransfer transferOfCombination (const Vector& b, const Vector& weights, double radius,
                                            const Polynomial& denominator) const noexcept
    {
        Polynomial numerator {};

        for (int i = 0; i < N; ++i)
        {
            const auto w = weights[(size_t) i];

            if (w != 0.0)
            {
                const auto replaced = detPoly (i, b, radius);

                for (size_t k = 0; k < (size_t) kPoints; ++k)
                    numerator[k] = numerator[k] + w * replaced[k];
            }
        }

        return transferOf (numerator, denominator, radius);
    }

    /** detPoly (i, b, radius) for every column i: the numerators of all transfers from
        source b, for a designer that takes many weighted outputs of one source. */
    std::array<Polynomial, (size_t) N> columnPolys (const Vector& b, double radius) const noexcept
    {
        std::array<Polynomial, (size_t) N> columns;

        for (int i = 0; i < N; ++i)
            columns[(size_t) i] = detPoly (i, b, radius);

        return columns;
    }

    /** The same transfer, with det Y(s) and the source's column polynomials
        (columnPolys) already computed. */
    RationalTransfer transferOfCombination (const Vector& weights, double radius, const Polynomial& denominator,
                                            const std::array<Polynomial, (size_t) N>& columns) const noexcept
    {
        Polynomial numerator {};

        for (int i = 0; i < N; ++i)
        {
            const auto w = weights[(size_t) i];

            if (w != 0.0)
            {
                const auto& replaced = columns[(size_t) i];

                for (size_t k = 0; k < (size_t) kPoints; ++k)
                    numerator[k] = numerator[k] + w * replaced[k];
            }
        }

        return transferOf (numerator, denominator, radius);
    }

private:
    //==============================================================================
    /** The unit circle's points and the inverse transform's factors, computed once. */
    struct Circle
    {
        std::array<double, (size_t) kPoints> cosTheta {}, sinTheta {};
        std::array<std::array<double, (size_t) kPoints>, (size_t) kPoints> cosPhi {}, sinPhi {};

        Circle() noexcept
        {
            for (int k = 0; k < kPoints; ++k)
            {
                const double theta = ((double) k * 6.283185307179586) * 0.0625;
                cosTheta[(size_t) k] = std::cos (theta);
                sinTheta[(size_t) k] = std::sin (theta);

                for (int i = 0; i < kPoints; ++i)
                {
                    const double phi = (((double) k * -6.283185307179586) * (double) i) * 0.0625;
                    cosPhi[(size_t) k][(size_t) i] = std::cos (phi);
                    sinPhi[(size_t) k][(size_t) i] = std::sin (phi);
                }
            }
        }

        static const Circle& get() noexcept
        {
            static const Circle circle;
            return circle;
        }
    };

    static void stamp (Matrix& m, int a, int b, double value) noexcept
    {
        const bool aIsNode = a >= 0 && a < N;
        const bool bIsNode = b >= 0 && b < N;

        if (aIsNode)
            m[(size_t) a][(size_t) a] += value;

        if (bIsNode)
            m[(size_t) b][(size_t) b] += value;

        if (aIsNode && bIsNode)
        {
            m[(size_t) a][(size_t) b] -= value;
            m[(size_t) b][(size_t) a] -= value;
        }
    }

    /** The largest |c_k|·r^k. */
    static double largestScaledTerm (const Polynomial& c, double radius) noexcept
    {
        double largest = 0.0;

        for (size_t k = 0; k < (size_t) kPoints; ++k)
        {
            const double scaled = std::abs (c[k]) * std::pow (radius, (double) k);

            if (scaled > largest)
                largest = scaled;
        }

        return largest;
    }

    /** numerator/denominator as a transfer, both trimmed to their significant degree. */
    RationalTransfer transferOf (const Polynomial& numerator, const Polynomial& denominator, double radius) const noexcept
    {
        RationalTransfer t;
        t.numDegree = limitDegree (trimmedDegree (numerator, radius));
        t.denDegree = limitDegree (trimmedDegree (denominator, radius));

        // A constant term lost in rounding (a circuit without a DC path, det Y(0) = 0)
        // is taken as the zero it stands for, so the transfer comes out non-finite and
        // no form built on it is valid.
        const auto d0 = std::abs (denominator[0]) > 1e-10 * largestScaledTerm (denominator, radius) ? denominator[0] : 0.0;

        for (int i = 0; i <= RationalTransfer::kMaxDegree; ++i)
        {
            t.num[(size_t) i] = i <= t.numDegree ? numerator[(size_t) i] / d0 : 0.0;
            t.den[(size_t) i] = i <= t.denDegree ? denominator[(size_t) i] / d0 : 0.0;
        }

        return t;
    }

    static int limitDegree (int degree) noexcept
    {
        return degree > RationalTransfer::kMaxDegree ? RationalTransfer::kMaxDegree : degree;
    }

    /** det(G + s·C) with the given column replaced, by complex elimination with
        partial pivoting on the modulus (the lowest row wins a tie). */
    std::complex<double> determinantAt (std::complex<double> s, int column, const Vector& b) const noexcept
    {
        std::array<std::array<std::complex<double>, (size_t) N>, (size_t) N> a;

        for (size_t i = 0; i < (size_t) N; ++i)
            for (size_t j = 0; j < (size_t) N; ++j)
                a[i][j] = G[i][j] + s * C[i][j];

        if (column >= 0 && column < N)
            for (size_t i = 0; i < (size_t) N; ++i)
                a[i][(size_t) column] = { b[i], 0.0 };

        std::complex<double> det (1.0, 0.0);

        for (size_t j = 0; j < (size_t) N; ++j)
        {
            size_t pivot = j;
            double best = std::hypot (a[j][j].real(), a[j][j].imag());

            for (size_t i = j + 1; i < (size_t) N; ++i)
            {
                const double magnitude = std::hypot (a[i][j].real(), a[i][j].imag());

                if (magnitude > best)
                {
                    best = magnitude;
                    pivot = i;
                }
            }

            if (best == 0.0)
                return { 0.0, 0.0 };

            if (pivot != j)
            {
                std::swap (a[pivot], a[j]);
                det = -det;
            }

            det = det * a[j][j];

            for (size_t i = j + 1; i < (size_t) N; ++i)
            {
                const auto f = a[i][j] / a[j][j];

                for (size_t m = j + 1; m < (size_t) N; ++m)
                    a[i][m] -= f * a[j][m];
            }
        }

        return det;
    }
};
