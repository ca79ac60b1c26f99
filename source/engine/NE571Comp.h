#pragma once

#include <cmath>
#include <type_traits>

#include "ChannelPolicies.h"
#include "FastMath.h"
#include "NE571CompNetwork.h"
#include "QualityVariants.h"

/** The compressor half of the compander: a level detector driving a gain of roughly
    0.7 / level, so a 2:1 compression in dB before the line. Normal quality uses the
    closed-form gain, HQ the circuit of NE571CompNetwork.
*/
struct NE571Comp
{
    /** Designs the detector and the network for a sample rate and clears the state. */
    void prepare (double fs) noexcept
    {
        sampleRate = fs;
        envelopeCoeff = detectorCoefficient (fs);
        envelope = 0.0f;
        network.prepare (fs);
        lastOutput = 0.0f;
    }

    /** The detector's one-pole coefficient: a 2.2 ms time constant. */
    static float detectorCoefficient (double fs) noexcept
    {
        return static_cast<float> (-std::expm1 (-1.0 / (static_cast<double> (0.0022f) * fs)));
    }

    /** Clears the detector and the network. */
    void reset() noexcept
    {
        envelope = 0.0f;
        lastOutput = 0.0f;
        network.reset();
    }

    /** One sample of the input plus, on the delay path, the feedback sample. */
    template <typename Quality, typename Policy>
    float processSample (float in, float fb) noexcept
    {
        constexpr bool withFeedback = std::is_same_v<Policy, ORVEXShippedPolicy>;

        if constexpr (std::is_same_v<Quality, bbdq::Normal>)
        {
            envelope = envelope + (std::abs (lastOutput) - envelope) * envelopeCoeff;
            float y = 0.6977f / (envelope + 5e-4f) * (withFeedback ? in + fb : in);
            y = softLimit<bbdq::Normal> (y, 2.5f);
            lastOutput = y;
            return y;
        }
        else
        {
            // The HQ detector follows the gain cell's node, not the output itself.
            envelope = envelope + (std::abs (static_cast<float> (network.state[0])) - envelope) * envelopeCoeff;
            const double gain = static_cast<double> (envelope + 5e-4f) / 13954.000473022461;
            const double out = network.process<withFeedback> (in, fb, gain,
                                                              [] (float h) { return softLimit<bbdq::HQ> (h, 2.5f); });
            lastOutput = -static_cast<float> (out);
            return lastOutput;
        }
    }

    double sampleRate = 0.0;
    float envelope = 0.0f;
    float envelopeCoeff = 0.0f;
    NE571CompNetwork network;
    float lastOutput = 0.0f;
};
