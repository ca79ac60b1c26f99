// A script for the engine, driven as the processor drives it: a sample rate, then
// blocks, each with its parameter values (NaN, infinities and huge values included),
// tone, input reference, an optional tempo-synced delay, a size, a signal and a few
// samples that are not a real signal (NaN, infinities, huge, denormal). Every output
// sample whose input samples are finite must be finite.
#include <cmath>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "TavrinEngine.h"

namespace
{
    using Engine = TavrinEngineT<ORVEXShippedPolicy>;

    // The low rates hold samples longer than the followers' held currents allow at the
    // BRIGHT tone's time scale; the line limits its time scale there.
    constexpr double kSampleRates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 16000.0 };

    /** At most this many samples per script: the circuit is costly, and short scripts run faster. */
    constexpr int kMaxSamples = 4096;
    constexpr int kMaxBlock = 1024;

    void prepare (Engine& e, double fs)
    {
        e.delayL.prepare (fs);
        e.delayR.prepare (fs);
        e.delayL.line.noiseSeed = e.delayL.line.noiseState = 0x409AC756u;
        e.delayR.line.noiseSeed = e.delayR.line.noiseState = 0xE2C34D9Du;
        e.darkDryL.prepare (fs);
        e.darkDryR.prepare (fs);
        const float step = 1.0f / static_cast<float> (fs * 0.01);
        e.rampStep = e.darkDryStep = e.msFocusStep = step;
        e.setParameters (e.eLevel, e.intensity, e.repeatRate, e.dryMixTarget, e.darkDry, e.msFocus, e.pingPong, e.hq);
        e.reset();
    }

    /** A sample that no real signal holds. */
    float badSample (uint8_t kind, fuzzsupport::ByteReader& reader)
    {
        switch (kind % 8)
        {
            case 0:  return NAN;
            case 1:  return INFINITY;
            case 2:  return -INFINITY;
            case 3:  return 3.0e38f;
            case 4:  return -3.4e38f;
            case 5:  return 1.0e-40f;
            case 6:  return 1.0e20f;
            default: return reader.rawFloat();
        }
    }

    /** Fills a block: silence, a sine, noise, a constant or a square, at a level from the script. */
    void fillSignal (std::vector<float>& x, int count, fuzzsupport::ByteReader& reader, uint32_t& noise)
    {
        const uint8_t kind = reader.byte();
        const float mantissa = static_cast<float> (reader.byte()) / 255.0f;
        const float level = std::ldexp (mantissa, static_cast<int> (reader.byte() % 16) - 8);
        const float w = 0.001f + static_cast<float> (reader.byte()) * 0.01f;

        for (int i = 0; i < count; ++i)
        {
            float v = 0.0f;
            switch (kind % 5)
            {
                case 0: v = 0.0f; break;
                case 1: v = level * std::sin (w * static_cast<float> (i)); break;
                case 2: noise = noise * 1664525u + 1013904223u; v = level * (static_cast<float> (noise >> 8) / 8388608.0f - 1.0f); break;
                case 3: v = level; break;
                default: v = (i / (1 + static_cast<int> (w * 100.0f))) % 2 ? level : -level; break;
            }
            x[static_cast<size_t> (i)] = v;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using fuzzsupport::require;
    fuzzsupport::ByteReader reader (data, size);

    const uint8_t setup = reader.byte();
    const bool stereo = (setup & 1) != 0;
    const double fs = kSampleRates[(setup >> 1) & 7];

    auto engine = std::make_unique<Engine>();
    prepare (*engine, fs);

    std::vector<float> left (kMaxBlock), right (kMaxBlock), inLeft (kMaxBlock), inRight (kMaxBlock);
    uint32_t noise = 12345u;
    int processed = 0;

    while (! reader.empty() && processed < kMaxSamples)
    {
        // The block's parameters, as the processor hands them over.
        const float eLevel = reader.parameter (0.0f, 1.0f);
        const float intensity = reader.parameter (0.0f, 1.0f);
        const float repeatRate = reader.parameter (0.0f, 1.0f);
        const float dryMix = reader.parameter (0.0f, 1.0f);
        const float msFocus = reader.parameter (-1.0f, 1.0f);
        const uint8_t switches = reader.byte();
        const int tone = static_cast<int> (reader.byte() % 8) - 2;
        const float inputRefDbu = reader.parameter (ParameterLaws::kInputRefMinDbu, ParameterLaws::kInputRefMaxDbu);

        engine->inputGainTarget = static_cast<float> (std::pow (10.0, static_cast<double> (inputOffsetDb (inputRefDbu)) / 20.0));
        engine->setBbdRoutIndex (tone);
        engine->setParameters (eLevel, intensity, repeatRate, dryMix, (switches & 1) != 0, msFocus,
                               (switches & 2) != 0, (switches & 4) != 0);
        if ((switches & 8) != 0)
            engine->setDelayTime (reader.parameter (0.0f, 2.0f));
        if ((switches & 16) != 0)
            engine->reset();

        const int count = std::min (1 + static_cast<int> (reader.word() % kMaxBlock), kMaxSamples - processed);
        fillSignal (inLeft, count, reader, noise);
        fillSignal (inRight, count, reader, noise);

        // A few samples that are not a real signal.
        const int bad = reader.byte() % 4;
        for (int i = 0; i < bad; ++i)
        {
            const auto at = static_cast<size_t> (reader.word() % count);
            auto& channel = (reader.byte() & 1) != 0 ? inRight : inLeft;
            channel[at] = badSample (reader.byte(), reader);
        }

        std::copy_n (inLeft.begin(), count, left.begin());
        std::copy_n (inRight.begin(), count, right.begin());

        if (stereo)
            engine->processStereo (left.data(), right.data(), count);
        else
            engine->processMono (left.data(), count);

        for (size_t i = 0; i < static_cast<size_t> (count); ++i)
        {
            const bool finiteIn = std::isfinite (inLeft[i]) && (! stereo || std::isfinite (inRight[i]));
            if (! finiteIn)
                continue;

            require (std::isfinite (left[i]) && (! stereo || std::isfinite (right[i])),
                     "every output sample whose input is finite is finite");
        }

        processed += count;
    }

    return 0;
}
