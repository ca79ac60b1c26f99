// Prints what the engine costs: the processor's prepareToPlay (first and again), the
// processing cases of a host session at 48 kHz in 512-sample stereo blocks with noise
// in (best of three runs), and the engine's memory. Figures, not a test: run it by hand.

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

//==============================================================================
// Every allocation of the program goes through here, so the bench can tell how much
// heap a preparation leaves allocated and whether processing allocates at all.
namespace heap
{
    std::atomic<long long> liveBytes { 0 };
    std::atomic<long long> allocations { 0 };

    // Each block carries its size in front, in a header that keeps 16-byte alignment.
    constexpr size_t kHeader = 16;
}

void* operator new (size_t size)
{
    auto* block = static_cast<unsigned char*> (std::malloc (size + heap::kHeader));

    if (block == nullptr)
        throw std::bad_alloc();

    *reinterpret_cast<size_t*> (block) = size;
    heap::liveBytes += (long long) size;
    ++heap::allocations;
    return block + heap::kHeader;
}

void operator delete (void* p) noexcept
{
    if (p == nullptr)
        return;

    auto* block = static_cast<unsigned char*> (p) - heap::kHeader;
    heap::liveBytes -= (long long) *reinterpret_cast<size_t*> (block);
    std::free (block);
}

void operator delete (void* p, size_t) noexcept { operator delete (p); }

//==============================================================================
namespace
{
    using Clock = std::chrono::steady_clock;

    double millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    void setParameter (ORVEXAudioProcessor& processor, const char* id, float value)
    {
        processor.parameters.getRawParameterValue (id)->store (value);
    }

    struct Case
    {
        const char* label;
        bool hq;
        int tone;
        bool darkDry;
        bool gliding;   // the delay time moves every block, so the delay never stops gliding
    };

    /** Seconds of processing per second of audio for one case: the best of three runs
        of 10 s of stereo noise, each on a freshly prepared processor. */
    double processingCost (const Case& c, long long& allocationsWhileProcessing)
    {
        constexpr double fs = 48000.0;
        constexpr int block = 512;
        constexpr int blocks = (int) (10.0 * fs) / block;

        double best = 1e300;
        allocationsWhileProcessing = 0;

        for (int run = 0; run < 3; ++run)
        {
            auto processor = std::make_unique<ORVEXAudioProcessor>();
            setParameter (*processor, "hq", c.hq ? 1.0f : 0.0f);
            setParameter (*processor, "tone", (float) c.tone);
            setParameter (*processor, "darkDry", c.darkDry ? 1.0f : 0.0f);
            setParameter (*processor, "intensity", 0.5f);
            setParameter (*processor, "repeatRate", 0.5f);   // 76 ms
            processor->prepareToPlay (fs, block);

            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            uint32_t seed = 0x12345678u;
            const auto noise = [&seed]
            {
                seed = seed * 1664525u + 1013904223u;
                return 0.5f * ((float) (seed >> 8) * (1.0f / 8388608.0f) - 1.0f);
            };

            double seconds = 0.0;
            const auto allocationsBefore = heap::allocations.load();

            for (int b = 0; b < blocks; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (ch, i, noise());

                // A slow sweep over the BRIGHT steps, 20 … 200 ms: the glide never settles.
                if (c.gliding)
                    setParameter (*processor, "repeatRate", 0.3f + 0.3f * (float) std::sin (0.05 * b));

                const auto start = Clock::now();
                processor->processBlock (buffer, midi);
                seconds += millisecondsSince (start) / 1000.0;
            }

            allocationsWhileProcessing += heap::allocations.load() - allocationsBefore;
            best = std::min (best, seconds / ((double) blocks * block / fs));
        }

        return best;
    }

    /** The processor's prepareToPlay at 48 kHz: the first one of the process, then
        the best of ten more. */
    void preparation()
    {
        auto processor = std::make_unique<ORVEXAudioProcessor>();

        auto start = Clock::now();
        processor->prepareToPlay (48000.0, 512);
        const double first = millisecondsSince (start);

        double again = 1e300;

        for (int i = 0; i < 10; ++i)
        {
            start = Clock::now();
            processor->prepareToPlay (48000.0, 512);
            again = std::min (again, millisecondsSince (start));
        }

        double newRate = 1e300;

        for (int i = 0; i < 5; ++i)
        {
            processor->prepareToPlay (44100.0, 512);
            start = Clock::now();
            processor->prepareToPlay (48000.0, 512);
            newRate = std::min (newRate, millisecondsSince (start));
        }

        auto second = std::make_unique<ORVEXAudioProcessor>();
        start = Clock::now();
        second->prepareToPlay (48000.0, 512);
        const double secondInstance = millisecondsSince (start);

        std::printf ("prepareToPlay at 48 kHz (whole processor)\n");
        std::printf ("  first of the process              %8.3f ms\n", first);
        std::printf ("  again, same rate (best of 10)     %8.3f ms\n", again);
        std::printf ("  after 44.1 kHz (best of 5)        %8.3f ms\n", newRate);
        std::printf ("  first of a second instance        %8.3f ms\n\n", secondInstance);
    }

    /** The engine's own size and the heap its preparation leaves allocated, measured
        through the processor's prepareToPlay (the rest of the processor allocates
        nothing there). */
    void memory()
    {
        auto processor = std::make_unique<ORVEXAudioProcessor>();
        const auto constructed = heap::liveBytes.load();
        processor->prepareToPlay (48000.0, 512);
        const auto prepared = heap::liveBytes.load();
        processor->prepareToPlay (48000.0, 512);
        const auto preparedAgain = heap::liveBytes.load();

        std::printf ("engine memory\n");
        std::printf ("  engine object (sizeof)            %8.1f KiB\n", sizeof (ORVEXEngine) / 1024.0);
        std::printf ("  heap added by prepare at 48 kHz   %8.1f KiB (bucket rings and exponential tables)\n",
                     (double) (prepared - constructed) / 1024.0);
        std::printf ("  heap added by a second prepare    %8.1f KiB\n\n", (double) (preparedAgain - prepared) / 1024.0);
    }
}

/** With no argument, prints everything; with one, runs only the processing cases whose
    label contains it (for a profiler: engine_bench Normal). */
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String only = argc > 1 ? juce::String (argv[1]) : juce::String();

    // First, so that the first preparation is the first of the process.
    if (only.isEmpty())
    {
        preparation();
        memory();
    }

    const Case cases[] = {
        { "HQ, WARM, 76 ms", true, 1, false, false },
        { "Normal, WARM, 76 ms", false, 1, false, false },
        { "HQ, WARM, 76 ms, dark-dry", true, 1, true, false },
        { "HQ, BRIGHT, delay gliding", true, 3, false, true },
    };

    std::printf ("processing, 48 kHz stereo, 512-sample blocks, noise in, best of 3 runs of 10 s\n");
    std::printf ("  %-28s %10s %10s %16s %12s\n", "case", "x realtime", "% of core", "ns/stereo sample", "allocations");

    for (const auto& c : cases)
    {
        if (only.isNotEmpty() && ! juce::String (c.label).contains (only))
            continue;

        long long allocations = 0;
        const double cost = processingCost (c, allocations);
        std::printf ("  %-28s %9.1fx %9.2f%% %16.1f %12lld\n", c.label, 1.0 / cost, 100.0 * cost,
                     1e9 * cost / 48000.0, allocations);
    }

    return 0;
}
