#pragma once

#include "ComplexArithmetic.h"
#include "ModalExp.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

/**
    Tables of exp(p·t) and exp(p·t) − 1 for one pole p, so that a continuous-time
    mode can be advanced over any hold time up to a range without calling exp on
    the audio thread.

    T is double for a real pole and std::complex<double> for the upper pole of a
    conjugate pair. Whole steps Δ come from the coarse table, steps of Δ/256 from
    the fine table and the rest from a cubic series, joined by
    exp(p(u + v)) − 1 = (exp(pu) − 1) + exp(pu)·(exp(pv) − 1).

    prepare allocates the entries in one block; a lookup never allocates. Copies of
    a prepared table share that block (it is never written again), so the lines of
    an engine, which take copies of one design, hold each table once.
*/
template <typename T>
class PoleExpTable
{
public:
    static_assert (std::is_same<T, double>::value || std::is_same<T, std::complex<double>>::value,
                   "a pole is real (double) or complex (std::complex<double>)");

    /** Fine steps per step Δ. */
    static constexpr int kFineSteps = 256;

    /** The most coarse steps a table holds, whatever range it is asked for. */
    static constexpr int kMaxCoarseSteps = 1 << 16;

    //==============================================================================
    /** The pole p (rad/s). */
    T pole {};

    /** The step Δ (s), one sample period. */
    double step = 1.0;

    /** 1/Δ. */
    double invStep = 1.0;

    /** Δ/256. */
    double fineStep = 1.0;

    /** 1/fineStep. */
    double invFineStep = 1.0;

    /** The longest time (s) that lookups must cover. */
    double range = 1.0;

    /** A read-only run of entries, indexed like an array. */
    class Entries
    {
    public:
        Entries() = default;

        Entries (const T* firstEntry, size_t entryCount) noexcept : first (firstEntry), count (entryCount) {}

        /** Number of entries. */
        size_t size() const noexcept { return count; }

        /** True when there are no entries. */
        bool empty() const noexcept { return count == 0; }

        /** Entry i, i < size(). */
        const T& operator[] (size_t i) const noexcept { return first[i]; }

        /** The first entry. */
        const T* begin() const noexcept { return first; }

        /** Past the last entry. */
        const T* end() const noexcept { return first + count; }

    private:
        const T* first = nullptr;
        size_t count = 0;
    };

    /** exp(p·i·Δ/256) − 1 for i = 0 … 256 (all zero before prepare). */
    Entries fineExpm1 { unprepared.data(), unprepared.size() };

    /** exp(p·i·Δ/256) for i = 0 … 256 (all zero before prepare). */
    Entries fineExp { unprepared.data(), unprepared.size() };

    /** exp(p·i·Δ) − 1 for i = 0 … ceil(range/Δ) + 1. */
    Entries coarseExpm1;

    /** exp(p·i·Δ) for the same indices. */
    Entries coarseExp;

    //==============================================================================
    /** Fills the tables for pole p, step Δ > 0 (s) and range R ≥ 0 (s).

        A range that is negative or NaN counts as 0; the coarse tables never hold
        more than kMaxCoarseSteps + 2 entries.
    */
    void prepare (T newPole, double newStep, double newRange)
    {
        pole = newPole;
        step = newStep;
        invStep = 1.0 / newStep;
        fineStep = newStep * 0.00390625;
        invFineStep = 1.0 / fineStep;
        range = newRange;

        const double steps = std::ceil (newRange * invStep);
        int n = 0;

        if (steps > (double) kMaxCoarseSteps)
            n = kMaxCoarseSteps;
        else if (steps > 0.0)
            n = (int) steps;

        const auto fineCount = (size_t) kFineSteps + 1;
        const auto coarseCount = (size_t) n + 2;
        auto entries = std::make_shared<std::vector<T>> (2 * (fineCount + coarseCount));
        T* const fineExpm1At = entries->data();
        T* const fineExpAt = fineExpm1At + fineCount;
        T* const coarseExpm1At = fineExpAt + fineCount;
        T* const coarseExpAt = coarseExpm1At + coarseCount;

        for (size_t i = 0; i < fineCount; ++i)
        {
            const double t = (double) i * fineStep;
            fineExpm1At[i] = expm1At (t);
            fineExpAt[i] = expAt (t);
        }

        for (size_t i = 0; i < coarseCount; ++i)
        {
            const double t = (double) i * step;
            coarseExpm1At[i] = expm1At (t);
            coarseExpAt[i] = expAt (t);
        }

        fineExpm1 = Entries (fineExpm1At, fineCount);
        fineExp = Entries (fineExpAt, fineCount);
        coarseExpm1 = Entries (coarseExpm1At, coarseCount);
        coarseExp = Entries (coarseExpAt, coarseCount);
        storage = std::move (entries);
    }

    /** exp(p·t) − 1 for 0 ≤ t below (ceil(range/Δ) + 2)·Δ.

        A negative or NaN time reads as 0 and a time past the tables as their end,
        so a lookup never leaves the tables.
    */
    T expm1 (double t) const noexcept
    {
        const double longest = step * (double) coarseExpm1.size();

        if (! (t >= 0.0))
            t = 0.0;
        else if (t > longest)
            t = longest;

        size_t b = 0;

        if (t >= step)
        {
            double whole = std::trunc (t * invStep);
            const auto last = coarseExpm1.empty() ? 0.0 : (double) (coarseExpm1.size() - 1);

            if (! (whole <= last))
                whole = last;

            b = (size_t) whole;
            t = t - step * (double) b;
        }

        double fine = std::trunc (t * invFineStep);

        if (! (fine <= (double) (kFineSteps - 1)))
            fine = (double) (kFineSteps - 1);

        if (fine < 0.0)
            fine = 0.0;

        const auto c = (size_t) fine;
        const double y = t - (double) c * fineStep;

        using complexarithmetic::product;
        const T z = y * pole;
        const T rem = product (z, product (z, z * 0.16666666666666666 + 0.5) + 1.0);
        const T f = fineExpm1[c] + product (fineExp[c], rem);

        if (b == 0)
            return f;

        return coarseExpm1[b] + product (coarseExp[b], f);
    }

private:
    /** The entries of a table that has not been prepared. */
    static inline const std::array<T, kFineSteps + 1> unprepared {};

    /** The block the four runs of entries lie in, shared by the table's copies. */
    std::shared_ptr<const std::vector<T>> storage;

    T expm1At (double t) const noexcept
    {
        if constexpr (std::is_same<T, double>::value)
            return std::expm1 (t * pole);
        else
            return modalexp::expm1 (pole.real() * t, t * pole.imag());
    }

    T expAt (double t) const noexcept
    {
        if constexpr (std::is_same<T, double>::value)
            return std::exp (t * pole);
        else
            return modalexp::exp (pole.real() * t, t * pole.imag());
    }
};
