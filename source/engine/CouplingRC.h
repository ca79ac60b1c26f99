#pragma once

/**
    A coupling capacitor in series with a resistive divider (series R1, load R2),
    the capacitor stepped with its trapezoidal companion model. The output is the
    voltage across R2: the section passes changes and blocks DC.
*/
class CouplingRC
{
public:
    /** Series resistance R1 (Ω). */
    double seriesOhms = 0.0;

    /** Load resistance R2 (Ω), across which the output is taken. */
    double loadOhms = 0.0;

    /** Coupling capacitance C (F). */
    double capFarads = 0.0;

    /** The capacitor's trapezoidal companion for one step size: what setStep writes.
        Held as one value, so that a section stepping as another takes it whole. */
    struct Companion
    {
        /** Step h (s). */
        double step = 1.0 / 48000.0;

        /** Companion conductance G = 2C/h. */
        double capConductance = 0.0;

        /** k = 1/(G·(R1 + R2) + 1). */
        double currentGain = 1.0;
    };

    /** The companion for the step last set. */
    Companion companion;

    /** Capacitor voltage (state). */
    double capVoltage = 0.0;

    /** Current through the section (state). */
    double current = 0.0;

    //==============================================================================
    /** Sets the component values and recomputes the companion for the held step. */
    void setComponents (double newSeriesOhms, double newLoadOhms, double newCapFarads) noexcept
    {
        seriesOhms = newSeriesOhms;
        loadOhms = newLoadOhms;
        capFarads = newCapFarads;
        setStep (companion.step);
    }

    /** Sets the step h (s) and recomputes G and k. */
    void setStep (double newStep) noexcept
    {
        companion.step = newStep;
        companion.capConductance = 2.0 * capFarads / newStep;
        companion.currentGain = 1.0 / (companion.capConductance * (seriesOhms + loadOhms) + 1.0);
    }

    /** One step with input x; returns the voltage across the load. */
    double process (double x) noexcept
    {
        const double i = (companion.capConductance * x - (companion.capConductance * capVoltage + current)) * companion.currentGain;
        capVoltage = x - (seriesOhms + loadOhms) * i;
        current = i;
        return i * loadOhms;
    }

    /** Clears the capacitor voltage and the current. */
    void reset() noexcept
    {
        capVoltage = 0.0;
        current = 0.0;
    }
};
