#include "platform/AtomicFile.h"

#include "platform/PosixIO.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform
{
namespace
{
    bool syncFolder (const juce::File& folder)
    {
        int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = ::fsync (fd) == 0;
        ::close (fd);
        return ok;
    }

    juce::String failure (const juce::File& target, int err)
    {
        return "Could not write " + target.getFullPathName() + " (" + juce::String (std::strerror (err)) + ").";
    }
} // namespace

bool writeFileAtomically (const juce::File& target, const void* data, size_t size, juce::String* error)
{
    auto setError = [&] (int err)
    {
        if (error != nullptr)
            *error = failure (target, err);
        return false;
    };

    auto folder = target.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
        return setError (errno != 0 ? errno : EACCES);

    // The shared system Random is not thread-safe and files are written from several threads.
    thread_local juce::Random random;
    juce::File temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temporary = folder.getChildFile ("." + target.getFileName() + "." + juce::String::toHexString (random.nextInt64()) + ".tmp");
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST)
            return setError (errno);
    }
    if (fd < 0)
        return setError (EEXIST);

    bool ok = writeAll (fd, static_cast<const char*> (data), size) && ::fsync (fd) == 0;
    int err = ok ? 0 : errno;
    if (::close (fd) != 0 && ok)
    {
        ok = false;
        err = errno;
    }

    if (ok && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ok = false;
        err = errno;
    }

    if (! ok)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return setError (err);
    }

    // The rename is durable only once the folder entry itself reached the disk.
    if (! syncFolder (folder))
        return setError (errno);

    return true;
}

bool writeTextAtomically (const juce::File& target, const juce::String& text, juce::String* error)
{
    const char* utf8 = text.toRawUTF8();
    return writeFileAtomically (target, utf8, std::strlen (utf8), error);
}

bool isAtomicWriteTemporaryName (const juce::String& fileName)
{
    return fileName.startsWithChar ('.') && fileName.endsWith (".tmp");
}
} // namespace zarn::platform
