#pragma once

#include "TavrinEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

/** Test helpers: an engine prepared as the processor prepares it, its settings in one
    place, and a varied test signal. */
namespace enginetest
{
    using Engine = TavrinEngineT<ORVEXShippedPolicy>;

    /** The engine's parameters of one render, with the tone, delay and input gain. */
    struct Settings
    {
        bool hq = true;
        float eLevel = 1.0f;
        float intensity = 0.0f;
        float dryMix = 0.0f;
        bool darkDry = false;
        float msFocus = 0.0f;
        bool pingPong = false;
        int tone = 1;
        float delay = 0.002f;
        float inputGain = 1.0f;
    };

    /** Chains prepared at fs with the noise seeds and ramp steps the processor gives them. */
    inline std::unique_ptr<Engine> makeEngine (double fs)
    {
        auto e = std::make_unique<Engine>();
        e->prepareChains (fs);   // as the processor prepares: the four chains share one rate's designs
        e->delayL.line.noiseSeed = e->delayL.line.noiseState = 0x409ac756u;
        e->delayR.line.noiseSeed = e->delayR.line.noiseState = 0xe2c34d9du;
        e->rampStep = 1.0f / std::max (1.0f, static_cast<float> (fs * static_cast<double> (0.01f)));
        e->darkDryStep = e->msFocusStep = 1.0f / std::max (1.0f, static_cast<float> (fs * 0.01));
        e->setParameters (0.5f, 0.0f, 0.5f, 1.0f, false, 0.0f, false, true);
        e->reset();
        return e;
    }

    /** Hands the settings over as the processor does at the start of a block, the delay
        as a tempo-synced one. */
    inline void handOver (Engine& e, const Settings& s)
    {
        e.setBbdRoutIndex (s.tone);
        e.inputGainTarget = s.inputGain;
        e.setParameters (s.eLevel, s.intensity, 0.5f, s.dryMix, s.darkDry, s.msFocus, s.pingPong, s.hq);
        e.setDelayTime (s.delay);
    }

    /** Hands the settings over and resets, so every ramp starts on its target. */
    inline void apply (Engine& e, const Settings& s)
    {
        handOver (e, s);
        e.reset();
    }

    /** Tones, a chirp, clicks and a hot stretch that drives every soft limit, with a
        different mix for each seed. */
    inline std::vector<float> testSignal (int n, uint32_t seed, float level = 1.0f)
    {
        std::vector<float> x ((size_t) n);
        uint32_t s = seed;

        for (int i = 0; i < n; ++i)
        {
            s ^= s << 13; s ^= s >> 17; s ^= s << 5;
            const double t = (double) i;
            const double noise = (double) s * 2.3283064e-10 - 0.5;
            double v = 0.2 * std::sin (0.031 * t + seed % 7) + 0.1 * std::sin (1e-4 * t * t) + 0.05 * noise;

            if (i % 157 == 3)
                v += 0.6;
            if (i > n / 3 && i < n / 3 + n / 8)
                v *= 8.0;   // hot: well into the limits
            if (i > 2 * n / 3 && i < 2 * n / 3 + n / 8)
                v *= 0.01;  // quiet: the compander's high gains

            x[(size_t) i] = (float) (level * v);
        }

        return x;
    }

    /** Runs the engine in blocks of `block` samples over the channels in place. */
    inline void render (Engine& e, bool stereo, std::vector<float>& l, std::vector<float>& r, int block = 128)
    {
        const int n = (int) l.size();
        for (int start = 0; start < n; start += block)
        {
            const int count = std::min (block, n - start);
            if (stereo)
                e.processStereo (l.data() + start, r.data() + start, count);
            else
                e.processMono (l.data() + start, count);
        }
    }
}
