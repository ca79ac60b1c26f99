#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>

/**
    A one-pole, two-zero digital correction section,

        H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a z^-1),

    fitted at prepare time to a complex target response over an audio band.

    A cheap bilinear design followed by this section follows an analog response
    closely up to the top of the band: the section undoes the bilinear transform's
    frequency warping and adds whatever high band limit the target carries.

    The numerator is constrained to unity gain at 0 Hz (b0 + b1 + b2 = 1 + a); its two
    free coefficients are fitted by least squares for each candidate pole, and the pole
    is found by a coarse scan of [-0.9, 0.9] followed by two refinements.
*/
class HighPoleSection
{
public:
    /** Number of points of the fit grid, from 0 Hz to the top of the band. */
    static constexpr int kGridPoints = 241;

    /** Lowest and highest pole coefficient the search examines. */
    static constexpr double kPoleLimit = 0.9;

    /** Highest fit band as a fraction of the sample rate. */
    static constexpr double kMaxBandFraction = 0.35;

    /** Error reported when no candidate gave a finite fit. */
    static constexpr double kNoFitError = 1.0e300;

    using Complex = std::complex<double>;

    //==============================================================================
    /** Sample rate of the design, Hz. */
    double sampleRate = 48000.0;

    /** Upper end of the fit grid, Hz. */
    double band = 15000.0;

    /** Target response at f_i = i * band / 240, i = 0 ... 240. */
    std::array<Complex, kGridPoints> target {};

    /** Numerator coefficients. */
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;

    /** Pole coefficient: the denominator is 1 + a z^-1. */
    double a = 0.0;

    /** Largest relative error of the final fit over the grid. */
    double error = 0.0;

    /** State: the last two inputs and the last output. */
    double x1 = 0.0, x2 = 0.0, y1 = 0.0;

    //==============================================================================
    /** Upper end of the fit band for a sample rate.

        15 kHz, or 20 kHz from 80 kHz up, but never above 0.35 * fs. A 15 kHz band
        would reach Nyquist below 30 kHz, and near Nyquist a one-pole, two-zero section
        cannot follow the target's phase: at 22.05 kHz the fit error would rise to 0.36
        (0.17 with the band at 0.45 * fs). At 0.35 * fs, the share of the spectrum the
        15 kHz band covers at 44.1 kHz, low rates fit about as well as 44.1 kHz does;
        from about 42.9 kHz up the limit never applies.
    */
    static double bandForSampleRate (double fs) noexcept
    {
        static constexpr double kBands[2] = { 15000.0, 20000.0 };
        const double nominal = kBands[fs >= 80000.0 ? 1 : 0];
        const double limit = kMaxBandFraction * fs;
        return limit < nominal ? limit : nominal;
    }

    /** Frequency of grid point i for the current band, Hz. */
    double gridFrequency (int i) const noexcept
    {
        return (double) i * band / (double) (kGridPoints - 1);
    }

    /** Fills the grid from a target function (a callable taking a frequency in Hz and
        returning a complex response), searches the pole, fits the numerator and clears
        the state.
    */
    template <typename TargetFunction>
    void designFor (TargetFunction&& targetAt, double fs)
    {
        sampleRate = fs;
        band = bandForSampleRate (fs);

        for (int i = 0; i < kGridPoints; ++i)
            target[(size_t) i] = targetAt (gridFrequency (i));

        searchPole();
    }

    /** Writes the least-squares numerator for pole coefficient `pole` into `coeffs`
        (b0, b1, b2) and returns the largest relative error over the grid.

        The result is NaN when the fit is not finite anywhere on the grid (a NaN
        coefficient or a NaN error at any grid point), so that such a fit can never pass
        for a good one. Reads sampleRate, band and target; changes nothing else.
    */
    double fitNumerator (double pole, std::array<double, 3>& coeffs) const noexcept
    {
        const Grid grid (*this);

        if (! solveNumerator (pole, grid, coeffs))
            return std::numeric_limits<double>::quiet_NaN();

        double largest = 0.0;

        for (int i = 0; i < kGridPoints; ++i)
        {
            const double e = errorAt (i, pole, coeffs, grid);

            if (std::isnan (e))
                return e;

            if (e > largest)
                largest = e;
        }

        return largest;
    }

    /** Searches the pole over the filled grid and fits the numerator to it: 37 poles
        from -0.9 in steps of 0.05, then two refinements of 37 points around the best,
        keeping the first strict minimum of the error. Clears the state.

        When no candidate gives a finite fit the section becomes a plain pass-through
        and `error` is kNoFitError.
    */
    void searchPole() noexcept
    {
        double bestPole = 0.0;
        double bestError = kNoFitError;
        std::array<double, 3> coeffs {};
        const Grid grid (*this);

        // A candidate only matters when it beats the best so far, so its error scan
        // stops at the first grid point that rules it out: the choice is the one a
        // full scan of every candidate makes.
        const auto consider = [&] (double pole)
        {
            double e = 0.0;

            if (solveNumerator (pole, grid, coeffs) && errorBelow (bestError, pole, coeffs, grid, e))
            {
                bestError = e;
                bestPole = pole;
            }
        };

        for (int k = 0; k <= 36; ++k)
            consider ((double) k * 0.05 + (-kPoleLimit));

        double lo = std::max (bestPole - 0.05, -kPoleLimit);
        double hi = std::min (bestPole + 0.05, kPoleLimit);
        const double step = (hi - lo) / 36.0;

        for (int j = 0; j <= 36; ++j)
            consider (step * (double) j + lo);

        lo = std::max (bestPole - step, -kPoleLimit);
        hi = std::min (bestPole + step, kPoleLimit);
        const double fineStep = (hi - lo) / 36.0;

        for (int j = 0; j <= 36; ++j)
            consider (fineStep * (double) j + lo);

        if (bestError < kNoFitError)
        {
            solveNumerator (bestPole, grid, coeffs);
            a = bestPole;
            b0 = coeffs[0];
            b1 = coeffs[1];
            b2 = coeffs[2];
        }
        else
        {
            a = 0.0;
            b0 = 1.0;
            b1 = 0.0;
            b2 = 0.0;
        }

        error = bestError;
        reset();
    }

    /** Clears the state. */
    void reset() noexcept
    {
        x1 = x2 = y1 = 0.0;
    }

    /** Runs one sample through the section. */
    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a * y1;
        x2 = x1;
        x1 = x;
        y1 = y;
        return y;
    }

    /** The designed response at a frequency in Hz. */
    Complex responseAt (double frequency) const noexcept
    {
        const Complex zm1 = delayAt (frequency);
        return (b0 + b1 * zm1 + b2 * zm1 * zm1) / (1.0 + a * zm1);
    }

private:
    /** The fit grid's unit delays and the sums of the least-squares system that do
        not depend on the pole: worked out once per fit rather than once for each of
        its candidate poles. */
    struct Grid
    {
        explicit Grid (const HighPoleSection& section) noexcept
        {
            for (int i = 0; i < kGridPoints; ++i)
            {
                const auto k = (size_t) i;
                zm1[k] = section.delayAt (section.gridFrequency (i));
                zm2[k] = zm1[k] * zm1[k];
                phi0[k] = 1.0 - zm2[k];
                phi1[k] = zm1[k] - zm2[k];

                s00 += std::norm (phi0[k]);
                s11 += std::norm (phi1[k]);
                s01 += (std::conj (phi0[k]) * phi1[k]).real();
            }
        }

        /** z^-1 and z^-2 at each grid point. */
        std::array<Complex, kGridPoints> zm1, zm2;

        /** The two basis responses of the free numerator coefficients at each grid point. */
        std::array<Complex, kGridPoints> phi0, phi1;

        /** Their Gram sums. */
        double s00 = 0.0, s11 = 0.0, s01 = 0.0;
    };

    /** Least-squares numerator for a pole into coeffs; false when it is not finite. */
    bool solveNumerator (double pole, const Grid& grid, std::array<double, 3>& coeffs) const noexcept
    {
        const double gain = 1.0 + pole;
        double t0 = 0.0, t1 = 0.0;

        for (size_t i = 0; i < (size_t) kGridPoints; ++i)
        {
            const Complex wanted = target[i] * (1.0 + pole * grid.zm1[i]);
            const Complex residual = wanted - gain * grid.zm2[i];

            t0 += (std::conj (grid.phi0[i]) * residual).real();
            t1 += (std::conj (grid.phi1[i]) * residual).real();
        }

        const double det = grid.s00 * grid.s11 - grid.s01 * grid.s01;
        coeffs[0] = (grid.s11 * t0 - grid.s01 * t1) / det;
        coeffs[1] = (grid.s00 * t1 - grid.s01 * t0) / det;
        coeffs[2] = gain - coeffs[0] - coeffs[1];

        return std::isfinite (coeffs[0]) && std::isfinite (coeffs[1]) && std::isfinite (coeffs[2]);
    }

    /** Relative error of a fit at grid point i. */
    double errorAt (int i, double pole, const std::array<double, 3>& coeffs, const Grid& grid) const noexcept
    {
        const auto k = (size_t) i;
        const Complex h = (coeffs[0] + coeffs[1] * grid.zm1[k] + coeffs[2] * grid.zm2[k]) / (1.0 + pole * grid.zm1[k]);
        return std::abs (h / target[k] - 1.0);
    }

    /** True when the fit's largest error over the grid is below bound, and then that
        error in largest. Scans from the top of the band, where fits are worst, and gives
        up at the first point that reaches the bound or is NaN. */
    bool errorBelow (double bound, double pole, const std::array<double, 3>& coeffs, const Grid& grid,
                     double& largest) const noexcept
    {
        largest = 0.0;

        for (int i = kGridPoints - 1; i >= 0; --i)
        {
            const double e = errorAt (i, pole, coeffs, grid);

            if (! (e < bound))
                return false;

            if (e > largest)
                largest = e;
        }

        return true;
    }

    /** z^-1 on the unit circle at a frequency in Hz. */
    Complex delayAt (double frequency) const noexcept
    {
        const double w = -6.283185307179586 * frequency / sampleRate;
        return { std::cos (w), std::sin (w) };
    }
};
