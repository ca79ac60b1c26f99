/*
 * Turns one row of a scenario table into a buffer of output samples. render generates the input
 * for each channel, sends it block by block through a ProcessorDriver, which sets up and calls the
 * engine, and interleaves the result when it is stereo. The output is meant to repeat exactly:
 * noise comes from seeded integer state, the driver gives the engine fixed seeds, and each render
 * makes its own engine. The stored renders are compared bit by bit, so a change to the arithmetic,
 * the seeds or the order of engine calls here can break them.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

#include "TavrinEngine.h"

/** Short scenarios rendered through the engine the way the processor drives it, shared by the
    tool that writes the reference renders and the test that re-renders and compares them.

    Each scenario is a sample rate, mono or stereo, a block size, deterministic input signals and
    the processor's parameter values, optionally changed once inside the render.

    Reference file format (one file per scenario, "<name>.f32"): raw little-endian float32
    samples, no header; stereo scenarios interleave left and right frame by frame. The sample
    count is the file size divided by 4.
*/
namespace reference
{
    using Engine = TavrinEngineT<ORVEXShippedPolicy>;

    //==============================================================================
    /** The processor's parameter values for one block, in the host's units. */
    struct Settings
    {
        float level = 0.5f;
        float dryMix = 1.0f;
        // The scenario names give -1 as fully mid and 1 as fully side, with 0 in between.
        float focus = 0.0f;
        float repeats = 0.0f;
        // Runs against the delay: the rows named for 1 ms use 1.0 and those named for 1600 ms use
        // 0.0.
        float time = 0.5f;
        bool darkDry = false;
        bool pingPong = false;
        bool hq = true;
        // Index passed to setBbdRoutIndex. The names in the table pair 0 with clear, 1 with warm,
        // 2 with dark and 3 with bright.
        int tone = 1;
        float inputRefDbu = ParameterLaws::kInputRefDefaultDbu;
        /** When positive, the tempo-synced delay (s) the processor hands over after the parameters. */
        float syncedDelaySeconds = 0.0f;

        // Each of these calls changes a copy, so they can be chained and the settings they start
        // from stay as they were. Many rows can therefore build on the same base without affecting
        // each other.
        Settings withLevel (float v) const        { auto s = *this; s.level = v; return s; }
        Settings withDryMix (float v) const       { auto s = *this; s.dryMix = v; return s; }
        Settings withFocus (float v) const        { auto s = *this; s.focus = v; return s; }
        Settings withRepeats (float v) const      { auto s = *this; s.repeats = v; return s; }
        // Writes the same field as withTime, so the later of the two calls wins.
        Settings withDelay (float seconds) const  { auto s = *this; s.time = rateForDelaySeconds (seconds); return s; }
        Settings withTime (float v) const         { auto s = *this; s.time = v; return s; }
        Settings withDarkDry (bool v) const       { auto s = *this; s.darkDry = v; return s; }
        Settings withPingPong (bool v) const      { auto s = *this; s.pingPong = v; return s; }
        Settings withHq (bool v) const            { auto s = *this; s.hq = v; return s; }
        Settings withTone (int v) const           { auto s = *this; s.tone = v; return s; }
        Settings withInputRef (float v) const     { auto s = *this; s.inputRefDbu = v; return s; }
        Settings withSyncedDelay (float v) const  { auto s = *this; s.syncedDelaySeconds = v; return s; }
    };

    //==============================================================================
    /** A deterministic test signal. */
    struct Signal
    {
        enum class Kind { sine, chirp, noise, noiseBursts, impulses };

        Kind kind = Kind::sine;
        float amplitude = 0.5f;
        /** Sine frequency, chirp start, or the repeat period's inverse for bursts and impulses (Hz). */
        double frequency = 440.0;
        /** Chirp end frequency (Hz). */
        double endFrequency = 0.0;
        // Matters to the two noise kinds only. Channels with different seeds get different
        // sequences.
        uint32_t seed = 1;
    };

    inline Signal sine (float amplitude, double hz)                       { return { Signal::Kind::sine, amplitude, hz, 0.0, 1 }; }
    inline Signal chirp (float amplitude, double fromHz, double toHz)     { return { Signal::Kind::chirp, amplitude, fromHz, toHz, 1 }; }
    inline Signal noise (float amplitude, uint32_t seed)                  { return { Signal::Kind::noise, amplitude, 0.0, 0.0, seed }; }
    inline Signal noiseBursts (float amplitude, double perSecond, uint32_t seed) { return { Signal::Kind::noiseBursts, amplitude, perSecond, 0.0, seed }; }
    inline Signal impulses (float amplitude, double perSecond)            { return { Signal::Kind::impulses, amplitude, perSecond, 0.0, 1 }; }

    /** Uniform in [-1, 1) from a xorshift32 state. */
    inline float nextNoise (uint32_t& state) noexcept
    {
        // The order and the shift counts fix the whole sequence, so altering them changes the
        // input of the noise scenarios. From state 1 the first step gives 8193, the second leaves
        // it, and the third gives 270369, which the scaling below maps to about -0.99987. The
        // state is updated in place for the next call.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (static_cast<double> (state) / 2147483648.0 - 1.0);
    }

    // Produces count samples for one channel from nothing but its arguments, which the reference
    // comparison relies on. count also sets the length of a chirp, so the sweep spans the whole
    // render however long it is.
    inline std::vector<float> generate (const Signal& s, int count, double sampleRate)
    {
        constexpr double twoPi = 6.283185307179586;
        std::vector<float> x (static_cast<size_t> (count), 0.0f);
        // Xorshift never leaves 0: a zero state would yield -1 for every sample, so seed 0 is
        // replaced by 1.
        uint32_t state = s.seed != 0 ? s.seed : 1u;
        const double duration = count / sampleRate;

        for (int i = 0; i < count; ++i)
        {
            const double t = i / sampleRate;
            double v = 0.0;
            switch (s.kind)
            {
                case Signal::Kind::sine:
                    v = std::sin (twoPi * s.frequency * t);
                    break;
                case Signal::Kind::chirp:
                {
                    // Exponential sweep: the phase integrates f0 * (f1/f0)^(t/T).
                    const double k = std::log (s.endFrequency / s.frequency) / duration;
                    // The factor k is the growth rate of the frequency. From 60 to 12000 Hz in 0.3
                    // s it is ln(200) / 0.3, about 17.66 per second, and halfway through the
                    // frequency is 60 · √200, about 849 Hz. Both frequencies must be above 0 and
                    // must differ, because equal ones make k 0 and the phase 0 / 0.
                    v = std::sin (twoPi * s.frequency * std::expm1 (k * t) / k);
                    break;
                }
                case Signal::Kind::noise:
                    v = nextNoise (state);
                    break;
                case Signal::Kind::noiseBursts:
                {
                    // 15 ms of noise at the start of every period.
                    const double phase = std::fmod (t * s.frequency, 1.0);
                    // Drawn for silent samples too, so the noise at a given index does not depend
                    // on where the bursts fall.
                    const float n = nextNoise (state);
                    // phase / frequency is the time since the period began. At 8 bursts per second
                    // a period lasts 125 ms, with 15 ms of noise and 110 ms of silence.
                    v = phase * (1.0 / s.frequency) < 0.015 ? n : 0.0;
                    break;
                }
                case Signal::Kind::impulses:
                {
                    // The period is a whole number of samples, so the spacing stays even: 44100 /
                    // 8 = 5512.5 becomes 5513. The first impulse falls on sample 0. The frequency
                    // must be low enough for the period to be at least 1, or the remainder below
                    // would divide by 0.
                    const auto period = static_cast<int> (std::lround (sampleRate / s.frequency));
                    v = (i % period) == 0 ? 1.0 : 0.0;
                    break;
                }
            }
            x[static_cast<size_t> (i)] = static_cast<float> (s.amplitude * v);
        }
        return x;
    }

    //==============================================================================
    struct Scenario
    {
        // Serves as the file name of the stored render and as the test's parameter name, so it
        // must be unique and hold only letters, digits and underscores. Renaming a row also means
        // renaming its file.
        std::string name;
        double sampleRate;
        bool stereo;
        int blockSize;
        double seconds;
        Signal left;
        Signal right;
        Settings start;
        /** When the second settings take over (s); they apply from the first block starting there. */
        double changeAtSeconds = -1.0;
        // Read only when changeAtSeconds is 0 or more. It replaces start entirely, so a row must
        // repeat the settings that stay the same.
        Settings later {};

        // Rounded to the nearest sample: 1.75 s at 22050 Hz is 38587.5 and becomes 38588.
        int sampleCount() const { return static_cast<int> (std::lround (seconds * sampleRate)); }
        int channels() const    { return stereo ? 2 : 1; }
    };

    // Linear amplitude is 10^(dB / 20). hot lies above full scale, so it drives the engine harder
    // than a signal limited to 1.0 could.
    constexpr float hot = 1.9952623f;      // +6 dBFS
    constexpr float quiet = 0.0031622776f; // -50 dBFS

    /** The table. Every row mixes several of: quality, rate, tone, BRIGHT glides across its
        network steps, loop-relevant REPEATS, ping-pong, M/S focus, dark-dry, both ends of the
        input reference, hot and quiet inputs, the shortest and longest delays, mono and stereo,
        and a parameter change inside the render. */
    inline const std::vector<Scenario>& scenarios()
    {
        const Settings base;
        const Settings normal = base.withHq (false);
        const float refMin = ParameterLaws::kInputRefMinDbu;
        const float refMax = ParameterLaws::kInputRefMaxDbu;

        // Built on the first call and kept for the rest of the program, so the returned reference
        // stays valid. A row that leaves out the last two members keeps their defaults and never
        // changes its settings. The stored render belongs to the exact values of its row, so
        // editing them calls for a new file.
        static const std::vector<Scenario> table {
            // name                                   rate     stereo block  s     left                               right
            { "hq_warm_44k1_stereo_defaults",          44100.0, true,  512, 0.3, noiseBursts (0.5f, 8.0, 11),        chirp (0.4f, 60.0, 12000.0),
              base },
            { "normal_warm_44k1_stereo_defaults",      44100.0, true,  512, 0.3, noiseBursts (0.5f, 8.0, 11),        chirp (0.4f, 60.0, 12000.0),
              normal },
            { "hq_clear_48k_mono_loop",                48000.0, false, 480, 0.3, noiseBursts (0.8f, 4.0, 1),        {},
              base.withTone (0).withRepeats (0.85f).withDelay (0.03f).withLevel (1.0f).withDryMix (0.0f) },
            { "normal_clear_48k_stereo_loop_selfoscillating", 48000.0, true, 256, 0.3, noiseBursts (0.3f, 5.0, 21), impulses (0.5f, 3.0),
              normal.withTone (0).withRepeats (1.0f).withDelay (0.025f).withLevel (0.8f).withDryMix (0.5f) },
            { "hq_dark_96k_stereo_focus_mid",          96000.0, true,  1024, 0.3, sine (0.5f, 1234.5),             noise (0.25f, 31),
              base.withTone (2).withRepeats (0.6f).withDelay (0.04f).withFocus (-1.0f) },
            { "normal_dark_22k05_mono_loop",           22050.0, false, 64,  0.3, chirp (0.5f, 100.0, 9000.0),       {},
              normal.withTone (2).withRepeats (0.9f).withDelay (0.02f).withDryMix (0.2f).withLevel (1.0f) },
            { "hq_bright_48k_stereo_glide_time",       48000.0, true,  480, 0.3, noiseBursts (0.5f, 20.0, 41),       sine (0.3f, 3001.0),
              base.withTone (3).withRepeats (0.5f).withDelay (0.14f).withLevel (1.0f),
              0.05, base.withTone (3).withRepeats (0.5f).withDelay (0.3f).withLevel (1.0f) },
            { "normal_bright_44k1_mono_glide_synced",  44100.0, false, 441, 0.3, noise (0.3f, 51),                   {},
              normal.withTone (3).withRepeats (0.4f).withSyncedDelay (0.295f).withLevel (1.0f),
              0.04, normal.withTone (3).withRepeats (0.4f).withSyncedDelay (0.145f).withLevel (1.0f) },
            { "hq_bright_192k_stereo_glide",           192000.0, true, 2048, 0.15, sine (0.5f, 997.0),              chirp (0.5f, 40.0, 30000.0),
              base.withTone (3).withDelay (0.29f).withDryMix (0.0f).withLevel (1.0f),
              0.02, base.withTone (3).withDelay (0.15f).withDryMix (0.0f).withLevel (1.0f) },
            { "normal_bright_22k05_stereo_glide",      22050.0, true,  37,  0.3, noiseBursts (0.6f, 12.0, 61),       noiseBursts (0.6f, 9.0, 62),
              normal.withTone (3).withRepeats (0.7f).withDelay (0.15f),
              0.03, normal.withTone (3).withRepeats (0.7f).withDelay (0.28f) },
            { "hq_pingpong_48k_loop",                  48000.0, true,  128, 0.3, sine (0.5f, 440.0),                 noise (0.3f, 71),
              base.withPingPong (true).withRepeats (0.8f).withDelay (0.04f).withLevel (0.9f) },
            { "normal_pingpong_44k1_focus_side_half",  44100.0, true,  512, 0.3, impulses (0.9f, 5.0),               chirp (0.3f, 200.0, 5000.0),
              normal.withPingPong (true).withRepeats (0.7f).withDelay (0.035f).withFocus (0.5f) },
            { "hq_focus_mid_full_44k1_clear",          44100.0, true,  256, 0.3, noiseBursts (0.5f, 10.0, 81),       sine (0.5f, 2500.0),
              base.withTone (0).withFocus (-1.0f).withRepeats (0.5f).withDelay (0.03f) },
            { "normal_focus_mid_half_48k_dark",        48000.0, true,  480, 0.3, chirp (0.5f, 50.0, 15000.0),        noise (0.2f, 91),
              normal.withTone (2).withFocus (-0.5f).withRepeats (0.6f).withDelay (0.05f) },
            { "hq_focus_side_half_96k_bright",         96000.0, true,  960, 0.3, noise (0.3f, 101),                  impulses (0.7f, 6.0),
              base.withTone (3).withFocus (0.5f).withRepeats (0.75f).withDelay (0.06f) },
            { "normal_focus_side_full_22k05_warm",     22050.0, true,  100, 0.3, sine (0.6f, 330.0),                 sine (0.6f, 331.5),
              normal.withFocus (1.0f).withRepeats (0.8f).withDelay (0.045f) },
            { "hq_darkdry_48k_stereo",                 48000.0, true,  480, 0.3, chirp (0.6f, 30.0, 20000.0),        noiseBursts (0.5f, 7.0, 111),
              base.withDarkDry (true).withRepeats (0.4f).withDelay (0.07f) },
            { "normal_darkdry_44k1_mono_bright",       44100.0, false, 300, 0.3, noise (0.4f, 121),                  {},
              normal.withDarkDry (true).withTone (3).withRepeats (0.3f).withDelay (0.1f) },
            { "hq_inputref_min_hot_44k1_stereo",       44100.0, true,  512, 0.3, sine (hot, 220.0),                  noiseBursts (hot, 6.0, 131),
              base.withInputRef (refMin).withRepeats (0.5f).withDelay (0.05f) },
            { "normal_inputref_max_quiet_48k_mono",    48000.0, false, 480, 0.3, noiseBursts (quiet, 8.0, 141),      {},
              normal.withInputRef (refMax).withRepeats (0.6f).withDelay (0.03f).withTone (0) },
            { "hq_inputref_max_hot_96k_darkdry",       96000.0, true,  64,  0.3, chirp (hot, 80.0, 18000.0),         sine (hot, 5000.0),
              base.withInputRef (refMax).withDarkDry (true).withRepeats (0.3f).withDelay (0.02f) },
            { "normal_inputref_min_quiet_22k05_stereo", 22050.0, true, 512, 0.3, sine (quiet, 1000.0),               noise (quiet, 151),
              normal.withInputRef (refMin).withTone (2).withRepeats (0.5f).withDelay (0.04f) },
            { "hq_delay_1ms_48k_stereo_loop",          48000.0, true,  480, 0.3, impulses (0.5f, 10.0),              noiseBursts (0.3f, 10.0, 161),
              base.withTime (1.0f).withRepeats (0.9f).withLevel (1.0f) },
            { "normal_delay_1ms_192k_mono",            192000.0, false, 4096, 0.3, chirp (0.5f, 20.0, 40000.0),      {},
              normal.withTime (1.0f).withRepeats (0.8f).withTone (0) },
            { "hq_delay_1600ms_22k05_mono",            22050.0, false, 1024, 1.75, noiseBursts (0.5f, 1.0, 171),     {},
              base.withTime (0.0f).withRepeats (0.5f).withLevel (1.0f).withTone (2) },
            { "normal_delay_1600ms_22k05_stereo",      22050.0, true,  512, 1.7, impulses (0.8f, 1.0),               noiseBursts (0.4f, 1.0, 181),
              normal.withTime (0.0f).withRepeats (0.6f).withTone (3) },
            { "hq_change_repeats_time_48k_mono",            48000.0, false, 256, 0.3, noiseBursts (0.4f, 15.0, 191),      {},
              base.withRepeats (0.3f).withDelay (0.02f),
              0.06, base.withRepeats (0.97f).withDelay (0.0201f) },   // a short glide that lands inside the render
            { "normal_change_level_dry_44k1_stereo",   44100.0, true,  441, 0.3, sine (0.5f, 660.0),                 noise (0.3f, 201),
              normal.withLevel (0.2f).withRepeats (0.5f).withDelay (0.03f),
              0.15, normal.withLevel (1.0f).withDryMix (0.3f).withRepeats (0.5f).withDelay (0.03f) },
            { "hq_change_tone_44k1_stereo",            44100.0, true,  512, 0.3, noiseBursts (0.5f, 10.0, 211),      chirp (0.4f, 100.0, 10000.0),
              base.withTone (0).withRepeats (0.6f).withDelay (0.04f),
              0.1, base.withTone (3).withRepeats (0.6f).withDelay (0.04f) },
            { "change_quality_hq_to_normal_48k_darkdry", 48000.0, true, 480, 0.3, chirp (0.5f, 40.0, 16000.0),      noiseBursts (0.5f, 9.0, 221),
              base.withDarkDry (true).withRepeats (0.7f).withDelay (0.03f),
              0.1, normal.withDarkDry (true).withRepeats (0.7f).withDelay (0.03f) },
            { "change_quality_normal_to_hq_96k_mono",  96000.0, false, 960, 0.3, noiseBursts (0.5f, 10.0, 231),      {},
              normal.withTone (2).withRepeats (0.8f).withDelay (0.025f),
              0.12, base.withTone (2).withRepeats (0.8f).withDelay (0.025f) },
            { "hq_change_darkdry_focus_44k1",          44100.0, true,  128, 0.3, sine (0.5f, 150.0),                 chirp (0.5f, 500.0, 8000.0),
              base.withRepeats (0.5f).withDelay (0.05f),
              0.1, base.withDarkDry (true).withFocus (-0.5f).withRepeats (0.5f).withDelay (0.05f) },
            { "normal_change_inputref_48k_stereo",     48000.0, true,  480, 0.3, noise (0.3f, 241),                  sine (0.6f, 880.0),
              normal.withInputRef (refMax).withRepeats (0.5f).withDelay (0.03f).withTone (0),
              0.1, normal.withInputRef (refMin).withRepeats (0.5f).withDelay (0.03f).withTone (0) },
            { "hq_change_pingpong_44k1",               44100.0, true,  512, 0.3, impulses (0.7f, 8.0),               noiseBursts (0.4f, 8.0, 251),
              base.withRepeats (0.8f).withDelay (0.03f).withFocus (1.0f),
              0.12, base.withPingPong (true).withRepeats (0.8f).withDelay (0.03f).withFocus (1.0f) },
            { "hq_hot_192k_stereo_loop_darkdry",       192000.0, true, 512, 0.15, noiseBursts (hot, 10.0, 261),       sine (hot, 100.0),
              base.withRepeats (0.8f).withDelay (0.01f).withDarkDry (true).withLevel (0.7f) },
            { "normal_bright_96k_stereo_glide_synced", 96000.0, true,  1000, 0.3, chirp (0.4f, 30.0, 40000.0),       noise (0.3f, 271),
              normal.withTone (3).withRepeats (0.6f).withSyncedDelay (0.16f),
              0.05, normal.withTone (3).withRepeats (0.6f).withSyncedDelay (0.27f) },
        };
        return table;
    }

    //==============================================================================
    /** Flushes denormals while it lives, as the processor's audio callback does. */
    class ScopedFlushDenormals
    {
    public:
        ScopedFlushDenormals() noexcept
        {
           #if defined(__SSE__) || defined(_M_X64)
            // Keeps the whole control register, so the rounding mode and exception masks come back
            // as they were too. The register belongs to the thread, so the object must be
            // destroyed on the thread that made it.
            saved = _mm_getcsr();
            _mm_setcsr (saved | 0x8040u); // flush-to-zero and denormals-are-zero
           #endif
        }

        ~ScopedFlushDenormals()
        {
           #if defined(__SSE__) || defined(_M_X64)
            _mm_setcsr (saved);
           #endif
        }

        ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
        ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

    private:
        // Stays 0 where SSE is not available; both bodies are then empty and the floating-point
        // mode is left alone.
        unsigned int saved = 0;
    };

    //==============================================================================
    /** The engine driven in the processor's order: its preparation, then per block the
        input reference, the tone, the parameters, the synced delay, and the mono or stereo loop. */
    class ProcessorDriver
    {
    public:
        // Setup runs once per driver and in a fixed order: the chains for the sample rate, the
        // noise seeds, the tone, the ramp steps, the parameters, and last a reset.
        explicit ProcessorDriver (double sampleRate)
        {
            auto& e = *engine;
            e.prepareChains (sampleRate);
            // Seed and running state are set together, so both hold the same constant at the start
            // of each render. Left and right get different values so the channels do not share one
            // sequence.
            e.delayL.line.noiseSeed = e.delayL.line.noiseState = 0x409AC756u;
            e.delayR.line.noiseSeed = e.delayR.line.noiseState = 0xE2C34D9Du;

            const int storedTone = e.routIndex;
            // Puts the index at 1 first, so the call below goes from 1 to the stored tone whatever
            // that tone is.
            e.routIndex = 1;
            e.setBbdRoutIndex (storedTone);

            // Reciprocal of a length in samples: at 48 kHz, 48000 · 0.01 = 480 gives a step of
            // 1/480, which takes 10 ms from 0 to 1. The lower limit of 1 keeps the step at 1 or
            // less and avoids dividing by 0.
            const auto stepFor = [] (double product) { return 1.0f / std::max (1.0f, static_cast<float> (product)); };
            e.darkDryStep = stepFor (sampleRate * 0.01);
            e.msFocusStep = stepFor (sampleRate * 0.01);
            // 0.01f widened to double is about 0.0099999998, so this product is slightly below the
            // two above until it is rounded to float; at 48 kHz all three come out as 480.
            e.rampStep = stepFor (sampleRate * static_cast<double> (0.01f));

            // Feeds the engine's own current values back through the setter, so nothing from a
            // scenario enters before its first block.
            e.setParameters (e.eLevel, e.intensity, e.repeatRate, e.dryMixTarget, e.darkDry, e.msFocus, e.pingPong, e.hq);
            e.reset();
        }

        /** One audio block; right is null for mono. */
        void processBlock (const Settings& s, float* left, float* right, int count)
        {
            auto& e = *engine;
            ScopedFlushDenormals flush;

            // A further reset after the constructor's, left until the first block arrives. Later
            // blocks must skip it, as each continues from the state the previous one left.
            if (! ready)
            {
                e.reset();
                ready = true;
            }

            // The gain is recomputed only when the reference changes. NaN is unequal to
            // everything, so a NaN last value leads to a computation.
            if (s.inputRefDbu != e.lastInputRefDbu || std::isnan (e.lastInputRefDbu))
            {
                e.lastInputRefDbu = s.inputRefDbu;
                const float offsetDb = inputOffsetDb (s.inputRefDbu);
                e.inputGainTarget = static_cast<float> (std::pow (10.0, static_cast<double> (offsetDb) / 20.0));
            }

            e.setBbdRoutIndex (s.tone);
            // The argument order differs from the member order of Settings: repeats and time come
            // before the dry mix, and focus after darkDry. Several neighbours are floats, so a
            // swap would compile unnoticed.
            e.setParameters (s.level, s.repeats, s.time, s.dryMix, s.darkDry, s.focus, s.pingPong, s.hq);

            // setParameters receives time in every block, so the synced delay must follow it each
            // time to be the last delay the engine is given. A value of 0 or less means no sync.
            if (s.syncedDelaySeconds > 0.0f)
                e.setDelayTime (s.syncedDelaySeconds);

            // Both paths work in place: the input buffers hold the output afterwards, and render
            // returns them.
            if (right == nullptr)
                e.processMono (left, count);
            else
                e.processStereo (left, right, count);
        }

    private:
        // Created before the constructor body uses it and owned by this driver, so each render
        // starts with its own engine.
        std::unique_ptr<Engine> engine = std::make_unique<Engine>();
        bool ready = false;
    };

    //==============================================================================
    /** Renders a scenario; stereo output is interleaved left, right. */
    inline std::vector<float> render (const Scenario& sc)
    {
        const int n = sc.sampleCount();
        auto left = generate (sc.left, n, sc.sampleRate);
        auto right = sc.stereo ? generate (sc.right, n, sc.sampleRate) : std::vector<float>();

        ProcessorDriver driver (sc.sampleRate);
        const double changeAt = sc.changeAtSeconds >= 0.0 ? sc.changeAtSeconds * sc.sampleRate : 1.0e300;

        // The last block is cut to what remains: 13230 samples in blocks of 512 make 25 full
        // blocks and one of 430. blockSize must be above 0 or the loop would not advance.
        for (int start = 0; start < n; start += sc.blockSize)
        {
            const int count = std::min (sc.blockSize, n - start);
            // Compared with the first sample of the block, so a change never splits a block: 0.06
            // s at 48 kHz is sample 2880, and with blocks of 256 the new settings begin at 3072.
            const Settings& s = start >= changeAt ? sc.later : sc.start;
            driver.processBlock (s, left.data() + start, sc.stereo ? right.data() + start : nullptr, count);
        }

        if (! sc.stereo)
            return left;

        std::vector<float> interleaved (static_cast<size_t> (2 * n));
        for (size_t i = 0; i < static_cast<size_t> (n); ++i)
        {
            // Frame i fills places 2i and 2i + 1, so frame 3 lands in 6 and 7. The comparison
            // divides by channels() to turn an index back into frame and channel.
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        return interleaved;
    }
}
