#pragma once

#include <array>
#include <cmath>
#include <cstdint>

/** The bucket-brigade chip's output noise by clock rate. */
namespace BBDNoise
{
    /** One row of the noise table: clock (kHz) and noise level (dB). */
    struct LevelRow
    {
        float kHz;
        float dB;
    };

    /** Noise level by clock rate, interpolated linearly in the logarithm of the clock. */
    constexpr LevelRow kLevelTable[10] = { { 6.83f, -60.7888f }, { 8.0f, -60.9417f }, { 10.0f, -61.1573f },
                                           { 15.0f, -61.6959f }, { 20.0f, -61.894f }, { 30.0f, -62.3605f },
                                           { 40.0f, -62.7516f }, { 60.0f, -63.373f }, { 80.0f, -63.8358f },
                                           { 102.4f, -64.4982f } };

    /** log10 of each row's clock (kHz), taken once so that a clock re-plan only takes
        the logarithm of its own clock. */
    inline const std::array<double, 10> kLogKHz = []
    {
        std::array<double, 10> logs {};

        for (size_t i = 0; i < logs.size(); ++i)
            logs[i] = std::log10 ((double) kLevelTable[i].kHz);

        return logs;
    }();

    /** The noise level (dB) at a clock rate (Hz), the clock passing through single precision. */
    inline double levelDbAt (double clockHz) noexcept
    {
        constexpr int rows = (int) (sizeof (kLevelTable) / sizeof (kLevelTable[0]));
        const double f = (double) (float) clockHz * 0.001;

        if (f <= (double) kLevelTable[0].kHz)
            return (double) kLevelTable[0].dB;

        if (f >= (double) kLevelTable[rows - 1].kHz)
            return (double) kLevelTable[rows - 1].dB;

        int i = 1;

        while (i < rows - 1 && ! (f <= (double) kLevelTable[i].kHz))
            ++i;

        const double logF0 = kLogKHz[(size_t) i - 1], logF1 = kLogKHz[(size_t) i];
        const double d0 = (double) kLevelTable[i - 1].dB, d1 = (double) kLevelTable[i].dB;
        return d0 + (d1 - d0) * (std::log10 (f) - logF0) / (logF1 - logF0);
    }
}

/**
    The bucket noise of a delaying line: a uniform xorshift32 generator of unit
    variance, one value per clock tick, scaled by the chip's noise level at the
    clock rate and by the square root of the fraction of stages in use.
*/
class BBDBucketNoise
{
public:
    /** How the generator's values are scaled: what the line's clock plan writes. Held
        as one value, so that a line planning exactly as another takes it whole. */
    struct Scale
    {
        /** Noise amplitude: noiseLevel × noiseFractionRoot. */
        float noiseAmplitude = 0.00059578f;

        /** Noise level of the clock rate (linear). */
        float noiseLevel = 0.00059578f;

        /** √ of the fraction of stages in use. */
        float noiseFractionRoot = 1.0f;
    };

    /** The scale the clock plan last wrote. */
    Scale noiseScale;

    /** Generator state. */
    uint32_t noiseState = 0xdeadbeefu;

    /** The state reset starts from; 0 stands for 0xdeadbeef (a zero state stays zero). */
    uint32_t noiseSeed = 0xdeadbeefu;

    //==============================================================================
    /** Takes the noise level of a clock rate (Hz). */
    void setNoiseClock (double clockHz) noexcept
    {
        noiseScale.noiseLevel = (float) std::pow (10.0, BBDNoise::levelDbAt (clockHz) / 20.0);
        noiseScale.noiseAmplitude = noiseScale.noiseLevel * noiseScale.noiseFractionRoot;
    }

    /** Takes the fraction d of the stages in use. */
    void setNoiseStageFraction (double fraction) noexcept
    {
        noiseScale.noiseFractionRoot = (float) std::sqrt (fraction);
        noiseScale.noiseAmplitude = noiseScale.noiseFractionRoot * noiseScale.noiseLevel;
    }

    /** Restarts the generator from the seed. */
    void resetNoise() noexcept
    {
        noiseState = noiseSeed != 0 ? noiseSeed : 0xdeadbeefu;
    }

    /** Takes another generator's scale (not its state). */
    void takeNoiseScale (const BBDBucketNoise& other) noexcept
    {
        noiseScale = other.noiseScale;
    }

    /** The next noise value: uniform, variance noiseAmplitude². */
    float nextNoise() noexcept
    {
        uint32_t s = noiseState;
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        noiseState = s;
        return ((float) s * 2.3283064e-10f - 0.5f) * noiseScale.noiseAmplitude * 3.4641016f;
    }
};

/** The noise part of a line without bucket noise. */
class BBDNoNoise
{
public:
    /** No level to take. */
    void setNoiseClock (double) noexcept {}

    /** No level to take. */
    void setNoiseStageFraction (double) noexcept {}

    /** No generator to restart. */
    void resetNoise() noexcept {}

    /** No scale to take. */
    void takeNoiseScale (const BBDNoNoise&) noexcept {}

    /** Always 0. */
    float nextNoise() noexcept { return 0.0f; }
};
