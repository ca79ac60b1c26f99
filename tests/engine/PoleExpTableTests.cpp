/*
 * Compares the entries and lookups of PoleExpTable with exp(p·t) − 1 computed in long double, for
 * real and complex poles. The helpers at the top reduce a whole prepared table to its worst
 * relative error, and the accuracy tests hold that figure against a bound chosen for the pole. The
 * remaining tests pin exact behaviour: how many coarse entries a range gives, what a lookup
 * returns on a grid point or outside the tables, and how copies share entries.
 */
#include "PoleExpTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

using Complex = std::complex<double>;

namespace
{
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kSlowestClockPeriod = 1.0 / 6830.0;

    /** exp(p·t) − 1 in extended precision. */
    Complex referenceExpm1 (Complex p, double t)
    {
        // The cast comes before the multiplication, so p·t and the − 1 are both done in long
        // double. Near t = 0 the product of exp and cos is close to 1, and subtracting in double
        // would cancel many of the digits the tests compare.
        const long double magnitude = std::exp ((long double) p.real() * t);
        const long double angle = (long double) p.imag() * t;
        return { (double) (magnitude * std::cos (angle) - 1.0L), (double) (magnitude * std::sin (angle)) };
    }

    double referenceExpm1 (double p, double t)
    {
        return (double) std::expm1 ((long double) p * t);
    }

    // Two overloads under one name let the templates below serve real and complex tables alike.
    double magnitude (double x) { return std::abs (x); }
    double magnitude (Complex x) { return std::abs (x); }

    /** Largest error of the lookup over (0, range], relative to |exp(p·t) − 1|:
        densely over the first fine step, where the cubic series alone carries the
        result, then over the whole range. */
    template <typename T>
    double worstLookupError (const PoleExpTable<T>& table, int points)
    {
        double worst = 0.0;

        // Starts at 1 because the reference is 0 at t = 0 and the relative error would divide by
        // it. i = points lands on fineStep, and i = 2 · points on range itself.
        for (int i = 1; i <= 2 * points; ++i)
        {
            const double t = i <= points ? table.fineStep * (double) i / (double) points
                                         : table.range * (double) (i - points) / (double) points;
            const auto expected = referenceExpm1 (table.pole, t);
            worst = std::max (worst, magnitude (table.expm1 (t) - expected) / magnitude (expected));
        }

        return worst;
    }

    /** Largest error of the fine and coarse entries against the library's exp. */
    template <typename T>
    double worstEntryError (const PoleExpTable<T>& table)
    {
        double worst = 0.0;

        const auto check = [&] (double t, T expm1Entry, T expEntry)
        {
            const auto expected = referenceExpm1 (table.pole, t);
            const T expectedExp = std::exp (table.pole * t);
            worst = std::max (worst, magnitude (expm1Entry - expected) / std::max (magnitude (expected), 1e-300));
            worst = std::max (worst, magnitude (expEntry - expectedExp) / magnitude (expectedExp));
        };

        // Entry 0 stands for t = 0, where exp(p·t) − 1 is 0 and a relative error has no meaning.
        for (size_t i = 1; i < table.fineExp.size(); ++i)
            check ((double) i * table.fineStep, table.fineExpm1[i], table.fineExp[i]);

        for (size_t i = 1; i < table.coarseExp.size(); ++i)
            check ((double) i * table.step, table.coarseExpm1[i], table.coarseExp[i]);

        return worst;
    }
}

TEST (PoleExpTable, CoarseTableSizes)
{
    struct Case { double step, range; size_t entries; };

    // The counts fit ceil(range / step) + 2: a ratio of 2.6 gives 3 + 2 = 5, 20.87 gives 21 + 2 =
    // 23, and 39.14 gives 40 + 2 = 42. A range of 0, below 0 or NaN gives the smallest table, 2
    // entries.
    const Case cases[] = {
        { 1.0 / 48000.0, 2.6 / 48000.0, 5 },
        { 1.0 / 48000.0, 2.6 * (1.0 / 48000.0 + kSlowestClockPeriod), 23 },
        { 1.0 / 96000.0, 2.6 * (1.0 / 96000.0 + kSlowestClockPeriod), 42 },
        { 1.0 / 48000.0, 0.0, 2 },
        { 1.0 / 48000.0, -1.0, 2 },
        { 1.0 / 48000.0, std::numeric_limits<double>::quiet_NaN(), 2 },
    };

    for (const auto& c : cases)
    {
        PoleExpTable<double> table;
        table.prepare (-1000.0, c.step, c.range);
        EXPECT_EQ (table.coarseExp.size(), c.entries) << "range " << c.range;
        EXPECT_EQ (table.coarseExpm1.size(), c.entries) << "range " << c.range;
    }
}

TEST (PoleExpTable, EntriesMatchTheLibraryExponential)
{
    const double step = 1.0 / 48000.0, range = 2.6 * (step + kSlowestClockPeriod);

    for (const double p : { -1000.0, -kTwoPi * 11402.9, -24259.6 })
    {
        PoleExpTable<double> table;
        table.prepare (p, step, range);
        EXPECT_LT (worstEntryError (table), 1e-15) << "p = " << p;
    }

    for (const Complex p : { Complex (-kTwoPi * 630.1, kTwoPi * 1559.0), Complex (-kTwoPi * 1419.8, kTwoPi * 4210.7),
                             Complex (-8074.5, 12508.6) })
    {
        PoleExpTable<Complex> table;
        table.prepare (p, step, range);
        EXPECT_LT (worstEntryError (table), 1e-14) << "p = " << p;
    }
}

TEST (PoleExpTable, LookupAccuracyOverTheRange)
{
    const double step = 1.0 / 48000.0, range = 2.6 * (step + kSlowestClockPeriod);

    struct RealCase { double pole, tolerance; };
    // The bounds fit the first term a cubic series drops, about x³ / 24 relative to the result,
    // with x = |p| · step / 256. For p = -1000, x is 8.1e-5 and the term 2.2e-14; for the faster
    // pole x is 5.8e-3 and the term 8.3e-9. A pole ten times faster thus needs a bound a thousand
    // times looser.
    const RealCase realCases[] = { { -1000.0, 5e-14 }, { -kTwoPi * 11402.9, 1e-8 } };

    for (const auto& c : realCases)
    {
        PoleExpTable<double> table;
        table.prepare (c.pole, step, range);
        EXPECT_LT (worstLookupError (table, 4001), c.tolerance) << "p = " << c.pole;
    }

    struct ComplexCase { Complex pole; double tolerance; };
    const ComplexCase complexCases[] = { { { -kTwoPi * 630.1, kTwoPi * 1559.0 }, 5e-11 },
                                         { { -kTwoPi * 1419.8, kTwoPi * 4210.7 }, 1e-9 } };

    for (const auto& c : complexCases)
    {
        PoleExpTable<Complex> table;
        table.prepare (c.pole, step, range);
        EXPECT_LT (worstLookupError (table, 4001), c.tolerance) << "p = " << c.pole;
    }
}

TEST (PoleExpTable, LookupAtTheGridPoints)
{
    const double step = 1.0 / 48000.0;
    PoleExpTable<Complex> table;
    table.prepare ({ -8000.0, 12000.0 }, step, 2.6 * step);

    EXPECT_EQ (table.expm1 (0.0), Complex()) << "zero is exactly zero";
    EXPECT_EQ (table.expm1 (step), table.coarseExpm1[1]) << "one step is the coarse entry";

    // Just below one step the fine index computes to 256 and is read as 255.
    const double justBelow = std::nextafter (step, 0.0);
    // Makes sure the probe falls in the last fine interval or rounds past it; otherwise the lookup
    // below would not reach the index limit.
    ASSERT_GE (std::trunc (justBelow * table.invFineStep), 255.0);
    const auto expected = referenceExpm1 (table.pole, justBelow);
    EXPECT_LT (std::abs (table.expm1 (justBelow) - expected) / std::abs (expected), 1e-12);
}

TEST (PoleExpTable, LookupsOutsideTheTablesStayInside)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    PoleExpTable<Complex> prepared;
    prepared.prepare ({ -8000.0, 12000.0 }, 1.0 / 48000.0, 2.6 / 48000.0);
    const PoleExpTable<double> unprepared;

    // NaN fails every ordered comparison, and 1e300 and infinity fit no integer index, so a lookup
    // must limit t before it picks an entry. 1.0 is an ordinary time, but far beyond the prepared
    // 2.6 / 48000.
    for (const double t : { -1.0, nan, 1.0, 1e300, inf })
    {
        const auto a = prepared.expm1 (t);
        const auto b = unprepared.expm1 (t);
        EXPECT_TRUE (std::isfinite (a.real()) && std::isfinite (a.imag())) << "t = " << t;
        EXPECT_TRUE (std::isfinite (b)) << "t = " << t;
    }

    EXPECT_EQ (prepared.expm1 (-1.0), Complex()) << "a negative time reads as 0";
}

TEST (PoleExpTable, CopiesShareTheEntriesAndKeepThemWhenTheOriginalIsPreparedAgain)
{
    const double step = 1.0 / 48000.0;
    PoleExpTable<Complex> table;
    table.prepare ({ -8000.0, 12000.0 }, step, 2.6 * (step + kSlowestClockPeriod));

    const PoleExpTable<Complex> copy = table;
    EXPECT_EQ (copy.fineExp.begin(), table.fineExp.begin()) << "a copy holds no entries of its own";
    EXPECT_EQ (copy.coarseExpm1.begin(), table.coarseExpm1.begin());

    const double t = 3.3 * step;
    const Complex before = copy.expm1 (t);
    EXPECT_EQ (before, table.expm1 (t));

    // Preparing the original again must not write into the entries its copy reads.
    table.prepare ({ -20000.0, 3000.0 }, step, 2.6 * step);
    EXPECT_EQ (copy.expm1 (t), before);
    // 23 is the count for the first range; the second preparation, at a ratio of 2.6, would give
    // 5.
    EXPECT_EQ (copy.coarseExpm1.size(), 23u);
    EXPECT_NE (table.expm1 (t), before);
}
