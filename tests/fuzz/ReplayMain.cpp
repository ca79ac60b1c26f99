// Runs files through a fuzz target's function, one after another, as libFuzzer runs a
// single input: the regression test of every corpus file and every finding. It needs no
// libFuzzer, so it builds with gcc as well as clang, with or without the sanitizers.
//
//   replay_<target> <file or folder>...
//
// Files in a folder (and its subfolders) run in the byte order of their paths, so a run
// executes the same inputs in the same order on every machine, whatever order the file
// system lists them in. Each file's name is printed before it runs: a crash names its
// input. A path that does not exist is skipped; no file at all is a failure.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
extern "C" __attribute__ ((weak)) int LLVMFuzzerInitialize (int* argc, char*** argv);

namespace
{
    namespace fs = std::filesystem;

    void collect (const fs::path& path, std::vector<std::string>& files)
    {
        std::error_code error;

        if (fs::is_regular_file (path, error))
        {
            files.push_back (path.string());
            return;
        }

        if (! fs::is_directory (path, error))
        {
            std::printf ("replay: %s does not exist, skipped\n", path.c_str());
            return;
        }

        for (fs::recursive_directory_iterator it (path, error), end; ! error && it != end; it.increment (error))
            if (it->is_regular_file (error))
                files.push_back (it->path().string());
    }

    bool readAll (const std::string& path, std::vector<uint8_t>& bytes)
    {
        std::ifstream in (path, std::ios::binary);
        bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
        return ! in.bad();
    }
}

int main (int argc, char** argv)
{
    std::vector<std::string> files;

    for (int i = 1; i < argc; ++i)
        collect (argv[i], files);

    std::sort (files.begin(), files.end());

    if (files.empty())
    {
        std::printf ("replay: no input files\n");
        return 1;
    }

    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    std::vector<uint8_t> bytes;

    for (const auto& file : files)
    {
        if (! readAll (file, bytes))
        {
            std::printf ("replay: %s cannot be read\n", file.c_str());
            return 1;
        }

        std::printf ("replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
        std::fflush (stdout);

        // A copy of exactly the file's size, so that a read past its end is one the
        // sanitizers see.
        std::vector<uint8_t> input (bytes);
        LLVMFuzzerTestOneInput (input.empty() ? nullptr : input.data(), input.size());
    }

    std::printf ("replay: %zu files, all passed\n", files.size());
    return 0;
}
