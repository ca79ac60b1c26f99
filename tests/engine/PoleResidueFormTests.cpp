/*
 * Checks how PoleResidueForm turns a transfer function into poles and residues, starting from
 * denominators built out of known roots, so the expected poles are the very roots that went in.
 * One test follows the whole path: find the poles, compute the residues, then add up the partial
 * fractions and compare with the transfer. The others cover transfers that must be refused, a form
 * with no poles, and the grouping step fed directly with hand-written roots.
 */
#include "CircuitTestHelpers.h"
#include "PoleResidueForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using circuittest::Complex;

namespace
{
    /** A transfer num(s)/den(s) whose denominator has the given roots (each complex
        root listed with its conjugate), normalised to den[0] = 1. */
    RationalTransfer transferWithRoots (const std::vector<Complex>& roots, const std::vector<double>& num)
    {
        std::vector<Complex> poly { Complex (1.0) };

        for (const auto root : roots)
        {
            std::vector<Complex> next (poly.size() + 1);

            for (size_t k = 0; k < poly.size(); ++k)
            {
                // Coefficients run from the constant term up, and one pass multiplies them by (s −
                // root): the shifted copy is the s part, the scaled one the root part. From {1},
                // the root -1000 gives {1000, 1}, which the division by poly[0] below turns into
                // {1, 0.001}.
                next[k + 1] += poly[k];
                next[k] -= root * poly[k];
            }

            poly = next;
        }

        RationalTransfer t;
        t.denDegree = (int) roots.size();
        t.numDegree = (int) num.size() - 1;

        // Conjugate pairs cancel the imaginary parts, so the real part is the whole coefficient.
        // poly[0] is the product of the negated roots, so no root may be 0.
        for (size_t k = 0; k < poly.size(); ++k)
            t.den[k] = poly[k].real() / poly[0].real();

        for (size_t k = 0; k < num.size(); ++k)
            t.num[k] = num[k];

        return t;
    }

    /** Index of the stored pole nearest to p, or −1. */
    int nearestPole (const PoleResidueForm& form, Complex p)
    {
        int best = -1;

        // count can exceed the 4 stored poles, as it does with five real roots, hence the limit.
        for (int k = 0; k < std::min (form.count, 4); ++k)
            if (best < 0 || std::abs (form.poles[(size_t) k] - p) < std::abs (form.poles[(size_t) best] - p))
                best = k;

        return best;
    }
}

TEST (PoleResidueForm, FindsGroupsAndResiduesOfAFifthOrderDenominator)
{
    // Only the upper member of a pair is listed, since that is the one the form stores; roots adds
    // the conjugates the denominator needs.
    const std::vector<Complex> upper { { -1000.0, 0.0 }, { -500.0, 2000.0 }, { -3000.0, 8000.0 } };
    const std::vector<Complex> roots { upper[0], upper[1], std::conj (upper[1]), upper[2], std::conj (upper[2]) };
    const auto t = transferWithRoots (roots, { 1.0, 1.0 / 5000.0, 3e-9 });
    const double radius = 6283.185307179586;

    const auto form = PoleResidueForm::fromTransfer (t, radius);
    ASSERT_TRUE (form.valid);
    ASSERT_EQ (form.count, 3);

    const auto residues = form.residuesFor (t);

    for (const auto p : upper)
    {
        const int k = nearestPole (form, p);
        ASSERT_GE (k, 0);
        EXPECT_LT (std::abs (form.poles[(size_t) k] - p) / std::abs (p), 1e-12) << p;
        EXPECT_EQ (form.kinds[(size_t) k], p.imag() == 0.0 ? 1.0 : 2.0) << p;

        if (p.imag() == 0.0)
        {
            EXPECT_EQ (form.poles[(size_t) k].imag(), 0.0) << "a real pole is stored with imaginary part 0";
        }

        // Expected residue: N(p) / (den[5] · Π (p − other roots)).
        Complex product (t.den[5]);

        // The root p itself is left out by its distance, as a factor of 0 would make the expected
        // residue infinite.
        for (const auto r : roots)
            if (std::abs (r - p) > 1e-9)
                product *= p - r;

        const auto expected = RationalTransfer::horner (t.num, t.numDegree, p) / product;
        EXPECT_LT (circuittest::relativeError (residues[(size_t) k], expected), 1e-9) << p;
    }

    EXPECT_EQ (residues[3], Complex()) << "no pole, no residue";

    // The partial fractions rebuild the transfer.
    for (const double w : { 0.0, 300.0, 2000.0, 9000.0, 50000.0 })
    {
        // At w = 0 the sum must come to num[0] / den[0] = 1.
        const Complex s (0.0, w);
        Complex sum;

        for (int k = 0; k < form.count; ++k)
        {
            const auto term = residues[(size_t) k] / (s - form.poles[(size_t) k]);
            // A kind of 1 is one real pole and 2 is a pair, so 1.5 separates them. The lower pole
            // of a pair is not stored, and its term comes from the conjugates of pole and residue.
            sum += form.kinds[(size_t) k] < 1.5 ? term
                                               : term + std::conj (residues[(size_t) k]) / (s - std::conj (form.poles[(size_t) k]));
        }

        EXPECT_LT (circuittest::relativeError (sum, t.evaluate (s)), 1e-10) << "w = " << w;
    }
}

TEST (PoleResidueForm, InvalidForms)
{
    struct Case { const char* name; RationalTransfer transfer; int count; };

    auto constantDenominator = transferWithRoots ({}, { 1.0 });
    auto fiveRealRoots = transferWithRoots ({ -1000.0, -2000.0, -3000.0, -4000.0, -5000.0 }, { 1.0 });
    // Both degrees are 3. The poles still group into one real pole and one pair, so count is 2
    // although the form is refused.
    auto improper = transferWithRoots ({ -1000.0, { -500.0, 900.0 }, { -500.0, -900.0 } }, { 1.0, 0.0, 0.0, 1e-9 });
    auto notANumber = transferWithRoots ({ -1000.0, -2000.0 }, { 1.0 });
    notANumber.den[1] = std::numeric_limits<double>::quiet_NaN();
    auto infiniteCoefficient = transferWithRoots ({ -1000.0, -2000.0 }, { 1.0 });
    infiniteCoefficient.den[2] = std::numeric_limits<double>::infinity();

    // Finite coefficients whose scaled monic form overflows, so the roots come out NaN.
    RationalTransfer overflowing;
    overflowing.num[0] = 1.0;
    // 1e-320 is a finite subnormal, but dividing by it gives 1e320, beyond the largest double of
    // about 1.8e308.
    overflowing.den = { 1.0, 1e-320 };
    overflowing.denDegree = 1;

    const Case cases[] = {
        { "denominator of degree 0", constantDenominator, 0 },
        { "five real roots", fiveRealRoots, 5 },
        { "numerator degree not below denominator degree", improper, 2 },
        { "NaN coefficient", notANumber, 0 },
        { "infinite coefficient", infiniteCoefficient, 0 },
        { "NaN roots", overflowing, 0 },
    };

    for (const auto& c : cases)
    {
        const auto form = PoleResidueForm::fromTransfer (c.transfer, 1000.0);
        EXPECT_FALSE (form.valid) << c.name;
        EXPECT_EQ (form.count, c.count) << c.name;
    }

    const auto five = PoleResidueForm::fromTransfer (fiveRealRoots, 3000.0);

    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ (five.kinds[k], 1.0) << "four of five real poles are stored";
}

TEST (PoleResidueForm, ResiduesOfAnEmptyFormAreZero)
{
    const PoleResidueForm form;
    const auto residues = form.residuesFor (transferWithRoots ({ -1000.0 }, { 1.0 }));

    for (const auto r : residues)
        EXPECT_EQ (r, Complex());
}

TEST (PoleResidueForm, GroupingOfRoots)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* name;
        std::vector<Complex> roots;
        bool valid;
        int count;
        std::vector<Complex> poles;
        std::vector<double> kinds;
    };

    // Groups come out in the order their first root appears. A root without a partner makes the
    // form invalid but does not stop the later ones: in "partner too far" the real pole -3 is
    // still stored. An imaginary part of 1e-10 beside a magnitude of 1 counts as 0.
    const Case cases[] = {
        { "pair and real", { { -1, 2 }, { -3, 0 }, { -1, -2 } }, true, 2, { { -1, 2 }, { -3, 0 } }, { 2, 1 } },
        { "lower pole first", { { -1, -2 }, { -1, 2 } }, true, 1, { { -1, 2 } }, { 2 } },
        { "near-real root is real", { { -1, 1e-10 } }, true, 1, { { -1, 0 } }, { 1 } },
        { "partner too far", { { -1, 2 }, { -3, 0 }, { -5, 1 } }, false, 1, { { -3, 0 } }, { 1 } },
        { "no partner left", { { -1, 2 } }, false, 0, {}, {} },
        { "NaN root", { { nan, 0 }, { -3, 0 } }, false, 1, { { -3, 0 } }, { 1 } },
        { "NaN partner", { { -1, 2 }, { nan, nan } }, false, 0, {}, {} },
    };

    for (const auto& c : cases)
    {
        // The unused tail is filled with zeros, and the count passed to groupRoots is what keeps
        // them from being read as roots at 0.
        PoleResidueForm::Roots roots {};
        std::copy (c.roots.begin(), c.roots.end(), roots.begin());

        PoleResidueForm form;
        form.groupRoots (roots, (int) c.roots.size());

        EXPECT_EQ (form.valid, c.valid) << c.name;
        ASSERT_EQ (form.count, c.count) << c.name;

        for (size_t k = 0; k < c.poles.size(); ++k)
        {
            EXPECT_EQ (form.poles[k], c.poles[k]) << c.name;
            EXPECT_EQ (form.kinds[k], c.kinds[k]) << c.name;
        }
    }
}
