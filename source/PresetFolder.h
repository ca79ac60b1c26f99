#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

//==============================================================================
/**
    The preset folder as the file system holds it: listing, reading and writing
    preset files through the POSIX calls, so that each step can ask exactly what
    it needs and say exactly what went wrong.

    - A listing works on the raw bytes of file names (Linux file names are bytes,
      not text): a name that is not well-formed UTF-8 never becomes a string.
    - A read takes only a regular file of bounded size and cannot block: a FIFO, a
      device or a link to one is not a preset, and neither is a huge file. Nothing
      is opened before it is known to be a regular file.
    - A write goes to a fresh temporary file that is created exclusively inside the
      folder (never an existing file or link), then is moved over the target in one
      step, so an existing preset is replaced whole or not at all and a link in
      its place is replaced rather than written through.
*/
class PresetFolder
{
public:
    /** The largest preset file read, in bytes; a preset of ours is under 1 KB. */
    static constexpr size_t kMaxFileBytes = 64 * 1024;

    /** The longest file name most Linux file systems hold, in bytes. */
    static constexpr size_t kMaxFileNameBytes = 255;

    /** How long before a read a file must have last changed for its identity to be
        settled: the coarsest step that common file systems stamp times in (FAT's 2 s;
        others stamp whole seconds or 10 ms), so that a later change cannot fall in the
        same step and keep the times it had. */
    static constexpr std::chrono::nanoseconds kSettleMargin = std::chrono::seconds (2);

    /** Which file, in which state, a name led to: the file system's own numbers for it,
        its size and the times of its last change. A file whose bytes have changed since
        has another identity. */
    struct FileIdentity
    {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;

        bool operator== (const FileIdentity& other) const noexcept;
        bool operator!= (const FileIdentity& other) const noexcept   { return ! operator== (other); }
    };

    /** A file that a listing found: its name without the extension, and its identity. */
    struct Entry
    {
        juce::String name;
        FileIdentity identity;
    };

    /** The entries in folder whose file name is well-formed UTF-8 and ends in exactly
        extension (letter case counts), and which are regular files (after following
        links) no larger than kMaxFileBytes that this process may read. Reads names and
        file information only, never a file's bytes. Unsorted; empty when the folder
        cannot be read. */
    static std::vector<Entry> listEntries (const juce::File& folder, const char* extension);

    /** The names of listEntries. */
    static juce::StringArray listNames (const juce::File& folder, const char* extension);

    /** The bytes of file when it is a regular file (after following links) no larger
        than maxBytes; nothing for anything else, or when it cannot be read.

        When settledIdentity is given, it receives the identity of the file the bytes
        came from, as it was before they were read, if the file had settled when the read
        began (isSettled): only then is a change made later sure to show as another
        identity, however coarse the file system's time stamps. Otherwise, for a file
        changed less than kSettleMargin before or with a time ahead of the clock, it is
        left empty. */
    static std::optional<juce::MemoryBlock> readFile (const juce::File& file, size_t maxBytes,
                                                      std::optional<FileIdentity>* settledIdentity = nullptr);

    /** True when a file whose bytes last changed at modified and whose information last
        changed at changed had settled by started: both times lie at least kSettleMargin
        before it. A time ahead of started is never settled. */
    static bool isSettled (const timespec& modified, const timespec& changed, const timespec& started) noexcept;

    /** The user's documents folder, found as the framework finds it (the folder that
        XDG_DOCUMENTS_DIR names in ~/.config/user-dirs.dirs when it exists, else
        ~/Documents), but from the raw bytes of HOME and of that file. Empty when its
        path is not well-formed UTF-8 or there is no absolute home folder. */
    static juce::File findDocumentsFolder();

    /** Creates folder with its missing parents. The failure's message says in one line
        which folder could not be made and why. */
    static juce::Result createFolder (const juce::File& folder);

    /** Writes data as target, which must lie directly in an existing folder: through a
        fresh temporary file beside it, moved over it when whole. The failure's message
        says in one line which file could not be written and why; the target is then
        as it was and no temporary file is left. */
    static juce::Result writeFile (const juce::File& target, const void* data, size_t numBytes);

private:
    /** readFile for a path given as bytes, which need not be text. */
    static std::optional<juce::MemoryBlock> readPath (const char* path, size_t maxBytes,
                                                      std::optional<FileIdentity>* settledIdentity = nullptr);
};
