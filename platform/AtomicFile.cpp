#include "platform/AtomicFile.h"

#include "platform/PosixIO.h"

#include <cerrno>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform
{
namespace
{
    bool flushFolder (const juce::File& folder)
    {
        int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = ::fsync (fd) == 0;
        ::close (fd);
        return ok;
    }

    std::mutex seamLock;
    std::function<bool (const juce::File&)> folderSyncSeam;
    std::function<bool (const juce::File&, bool)> fileSyncSeam;

    bool syncFolder (const juce::File& folder)
    {
        std::function<bool (const juce::File&)> seam;
        {
            const std::lock_guard<std::mutex> held (seamLock);
            seam = folderSyncSeam;
        }
        return seam ? seam (folder) : flushFolder (folder);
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

    // The rename is durable only once the folder entry itself reached the disk. Readers
    // already see the new file, though: reporting failure now would let a caller delete
    // what it names.
    if (! syncFolder (folder))
        juce::Logger::writeToLog ("Could not flush the folder of " + target.getFullPathName() + " after replacing it ("
                                  + juce::String (std::strerror (errno != 0 ? errno : EIO)) + ").");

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

bool syncFileToDisk (const juce::File& file, bool withFolder)
{
    std::function<bool (const juce::File&, bool)> seam;
    {
        const std::lock_guard<std::mutex> held (seamLock);
        seam = fileSyncSeam;
    }
    if (seam)
        return seam (file, withFolder);

    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync (fd) == 0;
    ::close (fd);
    return flushed && (! withFolder || syncFolder (file.getParentDirectory()));
}

void setFolderSyncForTesting (std::function<bool (const juce::File& folder)> folderSync)
{
    const std::lock_guard<std::mutex> held (seamLock);
    folderSyncSeam = std::move (folderSync);
}

void setFileSyncForTesting (std::function<bool (const juce::File& file, bool withFolder)> fileSync)
{
    const std::lock_guard<std::mutex> held (seamLock);
    fileSyncSeam = std::move (fileSync);
}
} // namespace zarn::platform
