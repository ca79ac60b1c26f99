#include "PresetFolder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "TextCase.h"
#include "TextGate.h"

namespace
{
    /** The system's text for an error number, in lower case to sit inside a sentence.

        Taken in the C locale, whatever locale the host has set: the messages around it are
        English, and the system's text in the user's language comes in that language's
        encoding and would be read here as plain ASCII. */
    juce::String reasonFor (int error)
    {
        static const auto cLocale = ::newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
        const char* text = cLocale != static_cast<locale_t> (nullptr) ? ::strerror_l (error, cLocale) : nullptr;
        const auto reason = juce::String (text != nullptr ? text : "unknown error");

        // Only A to Z are lowered, whatever locale the host has set: under a Turkish one the
        // framework would begin "Input/output error" with a dotless i (U+0131).
        return TextCase::toLowerCase (reason.substring (0, 1)) + reason.substring (1);
    }

    juce::String quoted (const juce::File& file)
    {
        return "\"" + file.getFullPathName() + "\"";
    }

    /** Closes a file descriptor when it goes out of scope. */
    struct ScopedDescriptor
    {
        explicit ScopedDescriptor (int d) noexcept : descriptor (d) {}
        ~ScopedDescriptor()   { if (descriptor >= 0) ::close (descriptor); }

        /** Closes now; false when the close reports a failure (a late write error, say). */
        bool close() noexcept
        {
            const int d = descriptor;
            descriptor = -1;
            return d < 0 || ::close (d) == 0;
        }

        int descriptor;
    };

    PresetFolder::FileIdentity identityOf (const struct stat& info) noexcept
    {
        PresetFolder::FileIdentity identity;
        identity.device = static_cast<std::uint64_t> (info.st_dev);
        identity.inode = static_cast<std::uint64_t> (info.st_ino);
        identity.size = static_cast<std::uint64_t> (info.st_size);
        identity.modifiedSeconds = static_cast<std::int64_t> (info.st_mtim.tv_sec);
        identity.modifiedNanoseconds = static_cast<std::int64_t> (info.st_mtim.tv_nsec);
        identity.changedSeconds = static_cast<std::int64_t> (info.st_ctim.tv_sec);
        identity.changedNanoseconds = static_cast<std::int64_t> (info.st_ctim.tv_nsec);
        return identity;
    }

    bool writeAll (int descriptor, const void* data, size_t numBytes) noexcept
    {
        const auto* bytes = static_cast<const char*> (data);

        while (numBytes > 0)
        {
            const auto written = ::write (descriptor, bytes, numBytes);

            if (written < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            bytes += written;
            numBytes -= static_cast<size_t> (written);
        }

        return true;
    }
}

//==============================================================================
bool PresetFolder::FileIdentity::operator== (const FileIdentity& other) const noexcept
{
    return device == other.device && inode == other.inode && size == other.size
        && modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds
        && changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
}

//==============================================================================
juce::StringArray PresetFolder::listNames (const juce::File& folder, const char* extension)
{
    juce::StringArray names;

    for (const auto& entry : listEntries (folder, extension))
        names.add (entry.name);

    return names;
}

std::vector<PresetFolder::Entry> PresetFolder::listEntries (const juce::File& folder, const char* extension)
{
    std::vector<Entry> entries;
    const auto extensionLength = std::strlen (extension);

    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());

    if (dir == nullptr)
        return entries;

    const int dirDescriptor = ::dirfd (dir);

    while (const auto* entry = ::readdir (dir))
    {
        const char* fileName = entry->d_name;
        const auto length = std::strlen (fileName);

        if (length <= extensionLength || std::memcmp (fileName + length - extensionLength, extension, extensionLength) != 0)
            continue;

        if (! TextGate::isWellFormedUtf8 (fileName, length))
            continue;

        // Links are followed: a preset may be a link to a file elsewhere. A dangling link,
        // a link loop, a folder, a FIFO or a device fails here.
        struct stat info {};

        if (::fstatat (dirDescriptor, fileName, &info, 0) != 0 || ! S_ISREG (info.st_mode)
            || static_cast<unsigned long long> (info.st_size) > kMaxFileBytes
            || ::faccessat (dirDescriptor, fileName, R_OK, 0) != 0)
            continue;

        entries.push_back ({ juce::String (juce::CharPointer_UTF8 (fileName), juce::CharPointer_UTF8 (fileName + length - extensionLength)),
                             identityOf (info) });
    }

    ::closedir (dir);
    return entries;
}

std::optional<juce::MemoryBlock> PresetFolder::readFile (const juce::File& file, size_t maxBytes,
                                                         std::optional<FileIdentity>* settledIdentity)
{
    return readPath (file.getFullPathName().toRawUTF8(), maxBytes, settledIdentity);
}

std::optional<juce::MemoryBlock> PresetFolder::readPath (const char* path, size_t maxBytes,
                                                         std::optional<FileIdentity>* settledIdentity)
{
    // The clock that the file system stamps changes with, before anything is looked at;
    // its coarse tick is nothing beside the settling margin.
    timespec started {};
    ::clock_gettime (CLOCK_REALTIME_COARSE, &started);

    // The kind is learnt before anything is opened: opening a device runs its driver's
    // open action, and some devices act on that alone. Links are resolved first, and only
    // a regular file found at the resolved name is opened, without following a link that
    // may have taken its place since.
    std::unique_ptr<char, decltype (&std::free)> resolved (::realpath (path, nullptr), &std::free);

    if (resolved == nullptr)
        return std::nullopt;

    struct stat kind {};

    if (::lstat (resolved.get(), &kind) != 0 || ! S_ISREG (kind.st_mode)
        || static_cast<unsigned long long> (kind.st_size) > maxBytes)
        return std::nullopt;

    // Not blocking, should a FIFO have taken the file's place meanwhile.
    ScopedDescriptor in (::open (resolved.get(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));

    if (in.descriptor < 0)
        return std::nullopt;

    struct stat info {};

    if (::fstat (in.descriptor, &info) != 0 || ! S_ISREG (info.st_mode)
        || info.st_dev != kind.st_dev || info.st_ino != kind.st_ino
        || static_cast<unsigned long long> (info.st_size) > maxBytes)
        return std::nullopt;

    // The size is read again as the bytes come: a file that grows past the limit
    // while it is read is refused all the same.
    juce::MemoryBlock bytes (maxBytes + 1);
    size_t total = 0;

    while (total <= maxBytes)
    {
        const auto got = ::read (in.descriptor, static_cast<char*> (bytes.getData()) + total, maxBytes + 1 - total);

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            return std::nullopt;
        }

        if (got == 0)
            break;

        total += static_cast<size_t> (got);
    }

    if (total > maxBytes)
        return std::nullopt;

    // The identity as it was before the first byte was read: a change made since, even
    // while reading, gives the file another identity than the one these bytes go by;
    // unless it leaves the size as it was and falls in the same step of the file system's
    // time stamps as the change before it. Those steps can be far coarser than the clock's
    // tick (whole seconds, FAT's 2 s), so only a file left alone for at least the
    // coarsest step (kSettleMargin) before the read began has a settled identity.
    if (settledIdentity != nullptr && isSettled (info.st_mtim, info.st_ctim, started))
        *settledIdentity = identityOf (info);

    bytes.setSize (total);
    return bytes;
}

bool PresetFolder::isSettled (const timespec& modified, const timespec& changed, const timespec& started) noexcept
{
    // The latest time that counts as settled, kSettleMargin before started; worked out on
    // seconds and nanoseconds apart, so that no time, however far off, overflows.
    constexpr std::int64_t nanosecondsPerSecond = 1000000000;
    const auto margin = static_cast<std::int64_t> (kSettleMargin.count());
    auto latestSeconds = static_cast<std::int64_t> (started.tv_sec) - margin / nanosecondsPerSecond;
    auto latestNanoseconds = static_cast<std::int64_t> (started.tv_nsec) - margin % nanosecondsPerSecond;

    if (latestNanoseconds < 0)
    {
        latestNanoseconds += nanosecondsPerSecond;
        --latestSeconds;
    }

    const auto notAfterLatest = [&] (const timespec& t)
    {
        const auto seconds = static_cast<std::int64_t> (t.tv_sec);
        return seconds < latestSeconds || (seconds == latestSeconds && t.tv_nsec <= latestNanoseconds);
    };

    return notAfterLatest (modified) && notAfterLatest (changed);
}

juce::Result PresetFolder::createFolder (const juce::File& folder)
{
    const auto fail = [] (const juce::File& f, const juce::String& why)
    {
        return juce::Result::fail ("Could not create the folder " + quoted (f) + " to hold the presets: " + why + ".");
    };

    if (folder.getFullPathName().isEmpty())
        return juce::Result::fail ("Could not create the preset folder: the documents folder cannot be named "
                                   "(its path is not UTF-8 text, or there is no home folder).");

    // Each missing folder from the top down, so that the message names the one in the way.
    juce::Array<juce::File> missing;

    for (auto f = folder; ! f.isDirectory() && f != f.getParentDirectory(); f = f.getParentDirectory())
        missing.insert (0, f);

    for (const auto& f : missing)
    {
        if (::mkdir (f.getFullPathName().toRawUTF8(), 0777) == 0)
            continue;

        const int error = errno;
        struct stat info {};

        if (error == EEXIST && ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
            continue;   // made by someone else meanwhile

        if (error == EEXIST || error == ENOTDIR)
            return fail (f, "a file of that name is in the way");

        return fail (f, reasonFor (error));
    }

    return juce::Result::ok();
}

juce::Result PresetFolder::writeFile (const juce::File& target, const void* data, size_t numBytes)
{
    const auto fail = [&target] (const juce::String& why)
    {
        return juce::Result::fail ("Could not write preset file " + quoted (target) + ": " + why + ".");
    };

    const auto folder = target.getParentDirectory().getFullPathName();
    static std::atomic<unsigned> counter { 0 };

    // A short name of its own, so that the target's name alone must fit the file
    // system; it does not end in the preset extension, so it is never listed.
    juce::String temporary;
    int out = -1;

    for (int attempt = 0; attempt < 100 && out < 0; ++attempt)
    {
        temporary = folder + "/.saving-" + juce::String (static_cast<int> (::getpid())) + "-"
                  + juce::String (counter.fetch_add (1)) + ".tmp";

        // O_EXCL: a new file or nothing; an existing file or a link of that name fails.
        out = ::open (temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);

        if (out < 0 && errno != EEXIST)
            break;
    }

    if (out < 0)
        return fail (reasonFor (errno));

    ScopedDescriptor file (out);
    int error = 0;

    if (! writeAll (out, data, numBytes) || ::fsync (out) != 0)
        error = errno;

    if (! file.close() && error == 0)
        error = errno;

    if (error == 0 && ::rename (temporary.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        error = errno;

    if (error == 0)
        return juce::Result::ok();

    ::unlink (temporary.toRawUTF8());

    if (error == EISDIR || error == ENOTEMPTY || error == EEXIST)
        return fail ("a folder of that name is in the way");

    return fail (reasonFor (error));
}

//==============================================================================
juce::File PresetFolder::findDocumentsFolder()
{
    // The framework's own lookup, done on bytes: it makes a juce::File of HOME and of the
    // lines of ~/.config/user-dirs.dirs without asking whether they are text, and a name
    // that is not UTF-8 comes out cut short, pointing somewhere else. Here the path is
    // built from the raw bytes the same way, and only a path that is text is named.
    std::string home;

    if (const char* fromEnvironment = std::getenv ("HOME"))
    {
        home = fromEnvironment;
    }
    else
    {
        struct passwd entry {};
        struct passwd* found = nullptr;
        char buffer[4096];

        if (::getpwuid_r (::getuid(), &entry, buffer, sizeof (buffer), &found) == 0 && found != nullptr && entry.pw_dir != nullptr)
            home = entry.pw_dir;
    }

    while (home.size() > 1 && home.back() == '/')
        home.pop_back();

    // A home that is no absolute path would name a folder below whatever the host's
    // working folder happens to be.
    if (home.empty() || home.front() != '/')
        return {};

    const auto isBlank = [] (char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    const auto isDirectory = [] (const std::string& path)
    {
        struct stat info {};
        return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    };

    std::string documents = home + "/Documents";

    if (const auto settings = readPath ((home + "/.config/user-dirs.dirs").c_str(), kMaxFileBytes))
    {
        const std::string text (static_cast<const char*> (settings->getData()), settings->getSize());
        size_t lineStart = 0;

        while (lineStart < text.size())
        {
            auto lineEnd = text.find_first_of ("\r\n", lineStart);

            if (lineEnd == std::string::npos)
                lineEnd = text.size();

            auto line = text.substr (lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;

            line.erase (0, line.find_first_not_of (" \t\v\f"));
            const std::string key = "XDG_DOCUMENTS_DIR";

            if (line.compare (0, key.size(), key) != 0)
                continue;

            // For instance XDG_DOCUMENTS_DIR="$HOME/Documents".
            for (size_t at = line.find ("$HOME"); at != std::string::npos; at = line.find ("$HOME", at + home.size()))
                line.replace (at, 5, home);

            const auto equals = line.find ('=');
            auto path = equals == std::string::npos ? std::string() : line.substr (equals + 1);

            while (! path.empty() && isBlank (path.front()))
                path.erase (0, 1);

            while (! path.empty() && isBlank (path.back()))
                path.pop_back();

            if (! path.empty() && (path.front() == '"' || path.front() == '\''))
            {
                path.erase (0, 1);

                if (! path.empty() && (path.back() == '"' || path.back() == '\''))
                    path.pop_back();
            }

            if (! path.empty() && path.front() == '/' && isDirectory (path))
            {
                documents = path;
                break;
            }
        }
    }

    if (! TextGate::isWellFormedUtf8 (documents.data(), documents.size()))
        return {};

    return juce::File (juce::String::fromUTF8 (documents.data(), static_cast<int> (documents.size())));
}
