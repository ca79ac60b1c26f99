// Prints how long the processor takes to restore a host's state and to load a preset file,
// for the plug-in's own state and for the largest and most awkward texts under the size
// limit: many unknown elements, the deepest nesting read, one huge name, character
// references, comments; and for a text just over the limit, which is refused unread.
// Then how long a rescan of the preset folder takes, which reads and checks every file.
//
//   state_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"
#include "SafeXmlReader.h"

namespace
{
    using Clock = std::chrono::steady_clock;

    /** The best of a few runs of a step, in milliseconds. */
    double bestOf (int runs, const std::function<void()>& step)
    {
        double best = 1.0e9;

        for (int i = 0; i < runs; ++i)
        {
            const auto start = Clock::now();
            step();
            best = std::min (best, std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        }
        return best;
    }

    /** A state text padded to about the given size by repeating a piece inside the root. */
    std::string padded (const std::string& piece, size_t size, const std::string& head = "<PARAMS presetName=\"x\">")
    {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + head;
        const std::string tail = "<PARAM id=\"eLevel\" value=\"0.5\"/></PARAMS>";

        while (! piece.empty() && text.size() + piece.size() + tail.size() <= size)
            text += piece;

        return text + tail;
    }

    std::string nestedPieces()
    {
        std::string piece;
        for (int i = 1; i < SafeXmlReader::kMaxDepth; ++i)
            piece += "<a>";
        for (int i = 1; i < SafeXmlReader::kMaxDepth; ++i)
            piece += "</a>";
        return piece;
    }

    juce::MemoryBlock blobFor (const std::string& text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.write ("VC2!", 4);
        out.writeInt (static_cast<int> (text.size() + 1));
        out.write (text.data(), text.size());
        out.writeByte (0);
        out.flush();
        return block;
    }
}

int main()
{
    // The preset folder goes into a temporary home, never the user's own.
    char pattern[] = "/tmp/orvex_bench_XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home == nullptr)
        return 1;
    ::setenv ("HOME", home, 1);

    juce::ScopedJuceInitialiser_GUI juce;
    ORVEXAudioProcessor processor;

    juce::MemoryBlock own;
    processor.getStateInformation (own);
    const std::string ownText (static_cast<const char*> (own.getData()) + 8, own.getSize() - 9);

    const size_t limit = SafeXmlReader::kMaxTextBytes - 1;
    const struct { const char* what; std::string text; } cases[] = {
        { "the plug-in's own state", ownText },
        { "unknown elements, up to the limit", padded ("<EXTRA n=\"1\"/>", limit) },
        { "nesting at the deepest read, repeated", padded (nestedPieces(), limit) },
        { "one name up to the limit", padded ("", limit, "<PARAMS presetName=\"" + std::string (limit - 200, 'n') + "\">") },
        { "character references, up to the limit", padded ("&#x1F3B8;&#233;&amp;", limit) },
        { "comments, up to the limit", padded ("<!-- a comment -->", limit) },
        { "just over the limit (refused unread)", padded ("<EXTRA n=\"1\"/>", SafeXmlReader::kMaxTextBytes + 100) },
    };

    std::printf ("host state restore (setStateInformation), best of 5\n");

    for (const auto& c : cases)
    {
        const auto blob = blobFor (c.text);
        const double ms = bestOf (5, [&] { processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize())); });
        std::printf ("  %-42s %7.1f KiB %9.3f ms\n", c.what, c.text.size() / 1024.0, ms);
    }

    std::printf ("\npreset load (loadPreset) of a file, best of 5\n");
    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Calvendra/ORVEX/Presets");
    folder.createDirectory();

    for (const auto& c : cases)
    {
        folder.getChildFile ("Bench.orvex").replaceWithData (c.text.data(), c.text.size());
        processor.presetManager.rescan();
        const double ms = bestOf (5, [&] { processor.presetManager.loadPreset ("Bench"); });
        std::printf ("  %-42s %7.1f KiB %9.3f ms\n", c.what, c.text.size() / 1024.0, ms);
    }

    std::printf ("\npreset folder rescan (every file read and checked as a load would), best of 5\n");
    folder.deleteRecursively();
    folder.createDirectory();
    processor.presetManager.loadDefault();
    processor.presetManager.savePreset ("Template");
    const auto templateText = folder.getChildFile ("Template.orvex").loadFileAsString();
    int files = 1;

    for (const int count : { 10, 100, 500 })
    {
        for (; files < count; ++files)
            folder.getChildFile ("Preset " + juce::String (files) + ".orvex").replaceWithText (templateText);

        const double ms = bestOf (5, [&] { processor.presetManager.rescan(); });
        std::printf ("  %4d presets of %zu bytes %30s %9.3f ms\n", count, static_cast<size_t> (templateText.length()), "", ms);
    }

    juce::File (home).deleteRecursively();
    return 0;
}
