#pragma once

/** The bucket input of the line: coupling capacitor C15 into the chip's input load. */
struct BBDInputC15
{
    /** Series resistance in front of the capacitor (Ω). */
    static constexpr double kSeriesOhms = 0.0;

    /** The bucket input's load behind the capacitor (Ω). */
    static constexpr double kLoadOhms = 100209.19853003725;

    /** The coupling capacitor (F). */
    static constexpr double kCapFarads = 1e-6;
};
