// Writes the engine's reference renders: one raw float32 file per scenario of
// tests/engine/ReferenceScenarios.h (format described there) into the folder given as the
// only argument, by default the source tree's tests/data/reference_renders.
//
// Run by hand only, from a Release build with the tests enabled:
//     cmake --build build/tests --target orvex_reference_renders
//     build/tests/tests/orvex_reference_renders
// The test ReferenceRender.* compares the engine with these files and never writes them.
// Regenerate them only when the sound is meant to change, and commit the new files together
// with the change, in a commit whose message says why the sound changed.

#include <cstdio>
#include <string>

#include "ReferenceScenarios.h"

int main (int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : ORVEX_REFERENCE_RENDERS_DIR;

    size_t totalBytes = 0;
    for (const auto& scenario : reference::scenarios())
    {
        const auto samples = reference::render (scenario);
        const std::string path = folder + "/" + scenario.name + ".f32";

        std::FILE* file = std::fopen (path.c_str(), "wb");
        if (file == nullptr)
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }

        const size_t written = std::fwrite (samples.data(), sizeof (float), samples.size(), file);
        const bool closed = std::fclose (file) == 0;
        if (written != samples.size() || ! closed)
        {
            std::fprintf (stderr, "writing %s failed\n", path.c_str());
            return 1;
        }

        totalBytes += samples.size() * sizeof (float);
        std::printf ("%-48s %8zu samples\n", scenario.name.c_str(), samples.size());
    }

    std::printf ("%zu bytes in all\n", totalBytes);
    return 0;
}
