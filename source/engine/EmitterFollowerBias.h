#pragma once

#include "ConstexprMath.h"

/**
    DC operating point of the output network's two emitter followers, Q3 and Q4.

    Q3's base is fed from the bias source's Thevenin equivalent through the
    source's 10 kΩ and the first section's two 10 kΩ resistors (the capacitors are
    open at DC); Q4's base hangs from Q3's emitter through 20 kΩ. Both emitters
    have 10 kΩ loads. The two base-emitter loops give a 2 × 2 linear system in the
    collector currents, solved by Cramer's rule and iterated twelve times with the
    diode law for the base-emitter voltages.
*/
class EmitterFollowerBias
{
public:
    /** Current gain β. */
    static constexpr double kBeta = 300.0;

    /** Thermal voltage (V). */
    static constexpr double kThermalVoltage = 0.026;

    /** Saturation current (A). */
    static constexpr double kSaturationCurrent = 2.777588773031346e-14;

    /** An output network's bias source and its followers' operating point. */
    struct OutputBias
    {
        /** Thevenin voltage of the bias source (V). */
        double vth = 0.0;
        /** Thevenin resistance of the bias source (Ω). */
        double rth = 0.0;
        /** Q3 collector current (A). */
        double icQ3 = 0.0;
        /** Q3 emitter voltage (V). */
        double veQ3 = 0.0;
        /** Q3 transconductance (S). */
        double gmQ3 = 0.0;
        /** Q3 base resistance rπ (Ω). */
        double rpiQ3 = 0.0;
        /** Q3 base-emitter voltage (V). */
        double vbeQ3 = 0.0;
        /** Q4 collector current (A). */
        double icQ4 = 0.0;
        /** Q4 emitter voltage (V). */
        double veQ4 = 0.0;
        /** Q4 transconductance (S). */
        double gmQ4 = 0.0;
        /** Q4 base resistance rπ (Ω). */
        double rpiQ4 = 0.0;
        /** Q4 base-emitter voltage (V). */
        double vbeQ4 = 0.0;
    };

    //==============================================================================
    /** Solves Q3's and Q4's operating point for a bias source (vth in V, rth in Ω).
        The result carries vth and rth in front of the ten solved values. */
    static OutputBias solveQ3Q4 (double vth, double rth) noexcept
    {
        constexpr double emitterLoad = 10033.333333333334;    // 10 kΩ × (1 + 1/300)
        constexpr double q4BaseShare = 33.333333333333336;    // 10 kΩ / 300
        constexpr double q4Loop = 10133.333333333334;         // emitterLoad + 100
        constexpr double crossTerm = 334444.4444444445;       // q4BaseShare × emitterLoad

        const double a11 = (rth + 30000.0) / 300.0 + emitterLoad;
        const double det = a11 * (-q4Loop) + crossTerm;

        double vbe3 = 0.65, vbe4 = 0.65;
        double i3 = 0.0, i4 = 0.0;

        for (int pass = 0; pass < 12; ++pass)
        {
            i3 = ((vth - vbe3) * (-q4Loop) - vbe4 * (-q4BaseShare)) / det;
            i4 = (vbe4 * a11 - (vth - vbe3) * emitterLoad) / det;
            vbe4 = diodeVoltage (i4);
            vbe3 = diodeVoltage (i3);
        }

        OutputBias bias;
        bias.vth = vth;
        bias.rth = rth;
        bias.icQ3 = i3;
        bias.veQ3 = (i3 * 1.0033333333333334 - i4 / 300.0) * 10000.0;
        bias.gmQ3 = i3 / kThermalVoltage;
        bias.rpiQ3 = kBeta / bias.gmQ3;
        bias.vbeQ3 = diodeVoltage (i3);
        bias.icQ4 = i4;
        bias.veQ4 = i4 * 1.0033333333333334 * 10000.0;
        bias.gmQ4 = i4 / kThermalVoltage;
        bias.rpiQ4 = kBeta / bias.gmQ4;
        bias.vbeQ4 = diodeVoltage (i4);
        return bias;
    }

    /** The bias of the output network whose source resistance is networkOhms: the
        source in parallel with 100 kΩ plus 5 kΩ forms each leg t of the divider
        from the 9 V supply, so the Thevenin source is 4.5 V behind t/2. */
    static OutputBias forNetworkOhms (double networkOhms) noexcept
    {
        const double t = networkOhms * 100000.0 / (networkOhms + 100000.0) + 5000.0;
        const double vth = (4.5 * t * 2.0) / (t * 2.0);
        const double rth = (t * t) / (t * 2.0);
        return solveQ3Q4 (vth, rth);
    }

    /** Base-emitter voltage of a collector current by the diode law (V). */
    static constexpr double diodeVoltage (double collectorCurrent) noexcept
    {
        return kThermalVoltage * constexprmath::ln (collectorCurrent / kSaturationCurrent + 1.0);
    }
};
