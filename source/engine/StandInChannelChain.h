#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ChannelPolicies.h"
#include "OutputPotNetwork.h"
#include "QualityVariants.h"

/*  TEMPORARY STAND-IN — NOT THE CIRCUIT MODEL.

    This file lets audio through the engine while the modelled channel stages
    (input stage, compander, clocked bucket-brigade line, output networks, pot network,
    de-emphasis) are being built. It is a plain interpolating digital delay with the
    member names the engine's parameter control drives, so the engine, the processor
    and the host see a working delay. It is replaced whole by the modelled chain.
*/
namespace standin
{
    /** The two taps of a chain for one sample: towards the output, and towards the feedback path. */
    struct Taps
    {
        float wet = 0.0f;
        float feedback = 0.0f;
    };

    /** Placeholder for the compressor: only its pot resistance. */
    struct Compressor
    {
        struct Network
        {
            double potOhms = 34500.0;
            void updateCoefficients() noexcept {}
        };

        Network network;
    };

    /** A plain digital delay (linear interpolation, gliding read position) in place of the line.
        With HasDelay false it passes its input straight through, as the dark-dry path has no delay.
    */
    template <bool HasDelay>
    struct DelayLine
    {
        /** Allocates the buffer for the longest delay at this rate. */
        void prepare (double fs)
        {
            sampleRate = fs;
            if constexpr (HasDelay)
                buffer.assign (static_cast<size_t> (std::ceil (1.6 * fs)) + 4, 0.0f);
            reset();
        }

        /** Clears the buffer and jumps the read position to the target delay. */
        void reset() noexcept
        {
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            writePosition = 0;
            currentDelaySamples = targetDelaySeconds * sampleRate;
        }

        /** Tone switching has no effect on the stand-in. */
        void applyTone (bool) noexcept {}

        /** Writes one sample and returns the delayed one. */
        float process (float input) noexcept
        {
            if constexpr (! HasDelay)
                return input;

            const int size = static_cast<int> (buffer.size());
            if (size == 0)
                return 0.0f;

            // Glide the read position by at most a quarter sample per sample.
            const double target = targetDelaySeconds * sampleRate;
            currentDelaySamples += std::clamp (target - currentDelaySamples, -0.25, 0.25);
            const double delay = std::clamp (currentDelaySamples, 1.0, static_cast<double> (size - 2));

            buffer[static_cast<size_t> (writePosition)] = input;

            double readPosition = writePosition - delay;
            if (readPosition < 0.0)
                readPosition += size;

            const int i0 = static_cast<int> (readPosition);
            const int i1 = i0 + 1 < size ? i0 + 1 : 0;
            const float frac = static_cast<float> (readPosition - i0);
            const float out = buffer[static_cast<size_t> (i0)] + frac * (buffer[static_cast<size_t> (i1)] - buffer[static_cast<size_t> (i0)]);

            if (++writePosition >= size)
                writePosition = 0;

            return out;
        }

        double sampleRate = 48000.0;
        double targetDelaySeconds = 0.07619582f;
        double currentDelaySamples = 0.0;
        int toneIndex = 1;
        uint32_t noiseSeed = 0;
        uint32_t noiseState = 0;
        std::vector<float> buffer;
        int writePosition = 0;
    };
}

/** One channel of the engine. Stand-in version: see the note at the top of this file. */
template <typename Line, typename Policy>
struct ORVEXChannelChain
{
    /** Prepares every stage at the sample rate and leaves the chain cleared, on tone 1. */
    void prepare (double fs)
    {
        // The pot network is the real one: the engine redesigns it as LEVEL, REPEATS and quality move.
        outputPot.prepare (fs, lightQuality ? OutputPotNetwork::kNormalSeriesOhms : OutputPotNetwork::kHQSeriesOhms);
        line.toneIndex = 1;
        line.prepare (fs);
        reset();
    }

    /** Clears every run-time state. */
    void reset() noexcept
    {
        line.reset();
        darkDryOutput = 0.0f;
        pendingWetTap = 0.0f;
    }

    /** Clears the states that only the newly entered quality uses. */
    void enterQuality (bool) noexcept {}

    /** One sample of a delay chain, from its input and feedback sample to its taps. */
    template <typename Quality>
    standin::Taps wetTaps (float input, float feedback) noexcept
    {
        // Hard bound keeps the loop finite; the modelled chain saturates instead.
        const float lineInput = std::clamp (input + feedback, -4.0f, 4.0f);
        const float out = line.process (lineInput);
        return { out, out };
    }

    /** The chain's wet output of a tap. */
    template <typename Quality>
    float wetOutput (float tap) noexcept { return tap; }

    /** One sample of a dark-dry chain: returns the output of its previous run, keeps the new one. */
    template <typename Quality>
    float darkDryStep (float input) noexcept
    {
        const float previous = darkDryOutput;
        darkDryOutput = line.process (input);
        return previous;
    }

    standin::Compressor compressor;
    Line line;
    OutputPotNetwork outputPot;
    bool lightQuality = false;
    float pendingWetTap = 0.0f;
    float darkDryOutput = 0.0f;
};
