#include "PresetFolder.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TextGate.h"

namespace
{
    /** The system's text for an error number, in lower case to sit inside a sentence. */
    juce::String reasonFor (int error)
    {
        char buffer[256] = {};

        // The GNU strerror_r returns its text; the XSI one fills the buffer.
        const auto text = [&] (auto result) -> const char*
        {
            if constexpr (std::is_same_v<decltype (result), int>)
                return result == 0 ? buffer : "unknown error";
            else
                return result != nullptr ? result : "unknown error";
        } (strerror_r (error, buffer, sizeof (buffer)));

        // The system's texts are plain ASCII English.
        auto reason = juce::String (text);
        return reason.substring (0, 1).toLowerCase() + reason.substring (1);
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
juce::StringArray PresetFolder::listNames (const juce::File& folder, const char* extension)
{
    juce::StringArray names;
    const auto extensionLength = std::strlen (extension);

    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());

    if (dir == nullptr)
        return names;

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

        names.add (juce::String (juce::CharPointer_UTF8 (fileName), juce::CharPointer_UTF8 (fileName + length - extensionLength)));
    }

    ::closedir (dir);
    return names;
}

std::optional<juce::MemoryBlock> PresetFolder::readFile (const juce::File& file, size_t maxBytes)
{
    // Not blocking: opening a FIFO for reading would otherwise wait for a writer for good.
    ScopedDescriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));

    if (in.descriptor < 0)
        return std::nullopt;

    struct stat info {};

    if (::fstat (in.descriptor, &info) != 0 || ! S_ISREG (info.st_mode)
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

    bytes.setSize (total);
    return bytes;
}

juce::Result PresetFolder::createFolder (const juce::File& folder)
{
    const auto fail = [] (const juce::File& f, const juce::String& why)
    {
        return juce::Result::fail ("Could not create the folder " + quoted (f) + " to hold the presets: " + why + ".");
    };

    if (folder.getFullPathName().isEmpty())
        return juce::Result::fail ("Could not create the preset folder: no documents folder is known.");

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
