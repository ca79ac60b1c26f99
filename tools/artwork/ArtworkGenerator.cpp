/*
    Draws the plug-in's artwork: the panel at 1x and 2x, the five knob filmstrip sheets,
    the single 2x knob frames and the save icon, all as PNG files in one folder.

    Usage: orvex_artwork <output folder> <regular font .ttf> <bold font .ttf>

    The build runs this before it embeds the images, so the pictures are made from code
    and never stored in the repository.
*/

#include "KnobArt.h"
#include "PanelArt.h"
#include "SaveIconArt.h"

#include <atomic>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
    bool writePng (const juce::Image& image, const juce::File& file)
    {
        if (! image.isValid())
            return false;

        // Write beside the target and move into place, so an interrupted run never leaves
        // a truncated image that looks finished.
        const auto partial = file.getSiblingFile (file.getFileName() + ".part");
        partial.deleteFile();

        {
            juce::FileOutputStream out (partial);

            if (! out.openedOk())
                return false;

            if (! juce::PNGImageFormat().writeImageToStream (image, out))
                return false;

            out.flush();

            if (out.getStatus().failed())
                return false;
        }

        return partial.moveFileTo (file);
    }

    juce::Typeface::Ptr loadTypeface (const juce::File& file)
    {
        juce::MemoryBlock data;

        if (! file.loadFileAsData (data) || data.getSize() == 0)
            return nullptr;

        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }

    juce::String threeDigits (int n)
    {
        return juce::String (n).paddedLeft ('0', 3);
    }

    /** Runs the jobs on a few worker threads; returns the number of failed jobs. */
    int runJobs (const std::vector<std::function<bool()>>& jobs)
    {
        std::atomic<size_t> next { 0 };
        std::atomic<int> failures { 0 };

        auto worker = [&]
        {
            for (;;)
            {
                const auto index = next.fetch_add (1);

                if (index >= jobs.size())
                    return;

                if (! jobs[index]())
                    failures.fetch_add (1);
            }
        };

        const auto threadCount = (size_t) juce::jlimit (1, 16, (int) std::thread::hardware_concurrency());
        std::vector<std::thread> threads;

        for (size_t i = 0; i < threadCount; ++i)
            threads.emplace_back (worker);

        for (auto& t : threads)
            t.join();

        return failures.load();
    }
}

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::cerr << "usage: orvex_artwork <output folder> <regular font> <bold font>\n";
        return 2;
    }

    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const juce::File outputDir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    auto regular = loadTypeface (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    auto bold = loadTypeface (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));

    if (regular == nullptr || bold == nullptr)
    {
        std::cerr << "orvex_artwork: cannot load the fonts " << argv[2] << " and " << argv[3] << "\n";
        return 1;
    }

    if (! outputDir.createDirectory())
    {
        std::cerr << "orvex_artwork: cannot create " << outputDir.getFullPathName() << "\n";
        return 1;
    }

    int failures = 0;

    auto report = [&failures] (bool ok, const juce::File& file)
    {
        if (! ok)
        {
            std::cerr << "orvex_artwork: failed to write " << file.getFullPathName() << "\n";
            ++failures;
        }
    };

    // The text-carrying images are drawn here, before the workers start.
    {
        const PanelPainter panel (regular, bold);
        const auto panel1x = outputDir.getChildFile ("ORVEX_v2_body_panel_base_488x545.png");
        const auto panel2x = outputDir.getChildFile ("ORVEX_v2_body_panel_base_976x1090.png");
        const auto icon = outputDir.getChildFile ("disk0.png");
        report (writePng (panel.createPanel (1), panel1x), panel1x);
        report (writePng (panel.createPanel (2), panel2x), panel2x);
        report (writePng (SaveIconPainter::createIcon(), icon), icon);
    }

    // Knob bodies are prepared once per knob and scale; workers only read them.
    std::vector<std::unique_ptr<KnobPainter>> sheetPainters, framePainters;

    for (const auto& knob : kKnobs)
    {
        const auto pointerStart = KnobPainter::pointerStartRadius (knob, bold);

        if (pointerStart >= KnobPainter::pointerEndRadius (knob))
        {
            std::cerr << "orvex_artwork: the " << knob.label << " pop-up text leaves no room for the pointer\n";
            return 1;
        }

        sheetPainters.push_back (std::make_unique<KnobPainter> (knob, 1.0f, pointerStart));
        framePainters.push_back (std::make_unique<KnobPainter> (knob, 2.0f, pointerStart));
    }

    std::vector<std::function<bool()>> jobs;

    // The big sheets first, so the small frame jobs fill in around them.
    for (size_t k = 0; k < std::size (kKnobs); ++k)
    {
        const auto file = outputDir.getChildFile (juce::String (kKnobs[k].sheetFileStem) + ".png");
        const auto* painter = sheetPainters[k].get();
        jobs.push_back ([painter, file] { return writePng (painter->createSheet(), file); });
    }

    for (size_t k = 0; k < std::size (kKnobs); ++k)
    {
        for (int frame = 0; frame < KnobRange::kFrames; ++frame)
        {
            const auto file = outputDir.getChildFile ("ORVEX_hidpi_" + juce::String (kKnobs[k].frameStem)
                                                      + "_" + threeDigits (frame) + ".png");
            const auto* painter = framePainters[k].get();
            jobs.push_back ([painter, file, frame] { return writePng (painter->createFrame (frame), file); });
        }
    }

    failures += runJobs (jobs);

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001;
    std::cout << "orvex_artwork: " << (jobs.size() + 3) << " images in " << juce::String (seconds, 1)
              << " s, " << failures << " failed\n";

    sheetPainters.clear();
    framePainters.clear();
    regular = nullptr;
    bold = nullptr;
    juce::DeletedAtShutdown::deleteAll();
    return failures == 0 ? 0 : 1;
}
