// Prints how long the processor takes to restore a host's state and to load a preset file,
// for the plug-in's own state and for the largest and most awkward texts under the size
// limit: many unknown elements, the deepest nesting read, one huge name, character
// references, comments; and for a text just over the limit, which is refused unread.
// Then what a folder of many small presets costs a host's restore, a new instance and a
// click on the preset box; and the editor's first paint of a long name in many scripts.
//
//   state_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "PresetFolder.h"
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

    // What a folder of small presets costs: a host restore and a new instance list the
    // names only, a click on the preset box judges every listed file as a load would
    // (the first time in a process, and again with nothing changed).
    std::printf ("\npreset folder of small presets, best of 5 (ms)\n");
    std::printf ("  %8s %12s %12s %12s %12s %12s\n", "presets", "list names", "restore", "construct", "first click", "next click");
    folder.deleteRecursively();
    folder.createDirectory();
    processor.presetManager.loadDefault();
    processor.presetManager.savePreset ("Template");
    const auto templateText = folder.getChildFile ("Template.orvex").loadFileAsString();
    folder.deleteRecursively();

    // A folder of each size, all written first: a verdict is kept only on a file left
    // unchanged for the settling margin, so one wait lets every file settle and the next
    // click measures kept verdicts. Each folder takes the preset folder's place in turn,
    // by a rename, which leaves its files' times alone; its files are new to the process.
    const int counts[] = { 10, 100, 1000 };
    const auto staged = [&folder] (int count) { return folder.getSiblingFile ("Presets " + juce::String (count)); };

    for (const int count : counts)
    {
        staged (count).createDirectory();

        for (int i = 0; i < count; ++i)
            staged (count).getChildFile ("Preset " + juce::String (i) + ".orvex").replaceWithText (templateText);
    }

    std::this_thread::sleep_for (PresetFolder::kSettleMargin + std::chrono::milliseconds (100));

    for (const int count : counts)
    {
        folder.deleteRecursively();
        staged (count).moveFileTo (folder);

        const double list = bestOf (5, [&] { PresetFolder::listNames (folder, ".orvex"); });
        const double restore = bestOf (5, [&] { processor.setStateInformation (own.getData(), static_cast<int> (own.getSize())); });
        const double construct = bestOf (5, [&] { ORVEXAudioProcessor another; });

        const auto click = [&] { processor.presetManager.rescan(); return processor.presetManager.getUserPresetNames().size(); };
        const double first = bestOf (1, [&] { click(); });
        const double next = bestOf (5, [&] { click(); });

        if (click() != count)
            std::printf ("  (the list holds %d of %d presets)\n", click(), count);

        std::printf ("  %8d %12.3f %12.3f %12.3f %12.3f %12.3f\n", count, list, restore, construct, first, next);
    }

    // A restored preset name of thousands of different characters, each of which the editor's
    // fonts look up once per process: the editor's first paint after the restore.
    std::printf ("\neditor's first paint of a restored name of 6,500 different characters\n");
    {
        ORVEXAudioProcessor warm;
        auto editor = std::make_unique<ORVEXAudioProcessorEditor> (warm);
        editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        warm.editorBeingDeleted (editor.get());
    }

    for (const auto& [what, first] : { std::pair ("Chinese characters", 0x4e00), std::pair ("characters no face has", 0xe000) })
    {
        juce::String name;
        for (int i = 0; i < 6500; ++i)
            name += juce::String::charToString (static_cast<juce::juce_wchar> (first + i));

        juce::XmlElement state ("PARAMS");
        state.setAttribute ("presetName", name);
        ORVEXAudioProcessor named;
        named.presetManager.replaceStateFromHost (&state);

        auto editor = std::make_unique<ORVEXAudioProcessorEditor> (named);
        const double ms = bestOf (1, [&] { editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); });
        std::printf ("  %-42s %9.3f ms\n", what, ms);
        named.editorBeingDeleted (editor.get());
    }

    juce::File (home).deleteRecursively();
    return 0;
}
