#pragma once

#include <cmath>
#include <type_traits>

#include "CouplingRC.h"
#include "FastMath.h"
#include "NE571Comp.h"
#include "QualityVariants.h"

/** The expander half of the compander: its gain rises with the detected level, the
    inverse of the compressor's, restoring the dynamics after the line (and pushing
    the line's noise down in quiet passages).
*/
struct NE571Exp
{
    /** Designs the detector and the HQ input coupling (10 µF into 6.8 kΩ) and clears the state. */
    void prepare (double fs) noexcept
    {
        sampleRate = fs;
        envelope = 0.0f;
        envelopeCoeff = NE571Comp::detectorCoefficient (fs);
        inputCoupling.setComponents (0.0, 6814.086653511131, 1e-5);
        inputCoupling.setStep (1.0 / fs);
        inputCoupling.reset();
    }

    /** Clears the detector and the coupling. */
    void reset() noexcept
    {
        envelope = 0.0f;
        inputCoupling.reset();
    }

    /** One sample of the line's output. In HQ it first passes the input coupling. */
    template <typename Quality>
    float process (double y) noexcept
    {
        float x;
        if constexpr (std::is_same_v<Quality, bbdq::HQ>)
            x = static_cast<float> (inputCoupling.process (static_cast<double> (static_cast<float> (y))));
        else
            x = static_cast<float> (y);

        envelope += (std::abs (x) - envelope) * envelopeCoeff;
        const float gain = (envelope + 0.0005f) / 0.6977f;
        return softLimit<Quality> (gain * x, 2.5f);
    }

    double sampleRate = 0.0;
    float envelope = 0.0f;
    float envelopeCoeff = 0.0f;
    CouplingRC inputCoupling;
};
