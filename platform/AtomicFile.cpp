/*
 * Writes files so that a crash or power cut leaves either the old contents or the complete new
 * ones. The bytes go to a hidden temporary sibling and are flushed with fsync. The file is then
 * renamed, or moved only into a free name, and the parent folder is flushed so the new entry
 * itself survives. Every folder flush goes through syncFolder and every file flush of a made file
 * through syncFileToDisk. Both can be replaced for the whole process by test seams kept in globals
 * under one mutex.
 */
#include "platform/AtomicFile.h"

#include "platform/PosixIO.h"

#include <cerrno>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__) && ! defined(RENAME_NOREPLACE)
 #define RENAME_NOREPLACE (1 << 0) // glibc before renameat2's wrapper; the system call is called directly
#endif

namespace zarn::platform
{
namespace
{
    // Opens the folder itself and fsyncs that descriptor, which writes its entries (names created,
    // renamed or removed) to disk. It returns false if the folder cannot be opened or the fsync
    // fails, and it closes the descriptor either way.
    bool flushFolder (const juce::File& folder)
    {
        int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = ::fsync (fd) == 0;
        ::close (fd);
        return ok;
    }

    // Guards both seams below; an empty function means the real flush runs.
    std::mutex seamLock;
    std::function<bool (const juce::File&)> folderSyncSeam;
    std::function<bool (const juce::File&, bool)> fileSyncSeam;

    bool syncFolder (const juce::File& folder)
    {
        // The seam is copied under the lock and called after the lock is released, so a slow seam
        // does not block setters, and a seam that calls a setter does not deadlock on the
        // non-recursive mutex.
        std::function<bool (const juce::File&)> seam;
        {
            const std::lock_guard<std::mutex> held (seamLock);
            seam = folderSyncSeam;
        }
        return seam ? seam (folder) : flushFolder (folder);
    }

    // After a rename over target: readers already find the new file, so a folder flush that
    // fails is logged rather than reported (a caller must never delete what the name holds).
    void flushFolderAfterReplacing (const juce::File& target)
    {
        if (! syncFolder (target.getParentDirectory()))
            juce::Logger::writeToLog ("Could not flush the folder of " + target.getFullPathName() + " after replacing it ("
                                      + juce::String (std::strerror (errno != 0 ? errno : EIO)) + ").");
    }

    // Produces one sentence for the caller, such as "Could not write /a/song.json (Permission
    // denied).".
    juce::String failure (const juce::File& target, int err)
    {
        return "Could not write " + target.getFullPathName() + " (" + juce::String (std::strerror (err)) + ").";
    }
} // namespace

bool writeFileAtomically (const juce::File& target, const void* data, size_t size, juce::String* error)
{
    // Fills *error only when the caller passed one, and always returns false, so each failure path
    // is a single return.
    auto setError = [&] (int err)
    {
        if (error != nullptr)
            *error = failure (target, err);
        return false;
    };

    auto folder = target.getParentDirectory();
    // Cleared first so that a createFolderDurably failure that sets no errno (a seam returning
    // false, say) maps to EACCES instead of a stale code.
    errno = 0;
    if (! createFolderDurably (folder))
        return setError (errno != 0 ? errno : EACCES);

    juce::File temporary;
    int fd = -1;
    // A random name may already exist. O_EXCL makes open fail with EEXIST instead of reusing it,
    // so up to 16 fresh names are tried, and any other error ends the write at once. O_NOFOLLOW
    // refuses a symlink at that name.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temporary = temporarySiblingOf (target);
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST)
            return setError (errno);
    }
    if (fd < 0)
        return setError (EEXIST);

    // The bytes must reach the disk before the rename shows them under target. Because &&
    // short-circuits, fsync is skipped after a failed write and errno stays the write's.
    bool ok = writeAll (fd, static_cast<const char*> (data), size) && ::fsync (fd) == 0;
    int err = ok ? 0 : errno;
    // close can report a delayed write error, but it replaces err only when nothing failed
    // earlier, so the first failure is the one reported.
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

    // Before the rename the target is untouched, so only the temporary file is removed.
    if (! ok)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return setError (err);
    }

    // The rename is durable only once the folder entry itself reached the disk.
    flushFolderAfterReplacing (target);
    return true;
}

bool writeTextAtomically (const juce::File& target, const juce::String& text, juce::String* error)
{
    const char* utf8 = text.toRawUTF8();
    // The UTF-8 byte count is used, not text.length(), which counts characters: "é" is one
    // character but two bytes.
    return writeFileAtomically (target, utf8, std::strlen (utf8), error);
}

bool isAtomicWriteTemporaryName (const juce::String& fileName)
{
    // Broader than temporarySiblingOf's names: ".notes.tmp" matches too.
    return fileName.startsWithChar ('.') && fileName.endsWith (".tmp");
}

juce::File temporarySiblingOf (const juce::File& target)
{
    // The shared system Random is not thread-safe and files are made from several threads.
    thread_local juce::Random random;
    // For "song.json" this gives ".song.json.<up to 16 hex digits>.tmp".
    return target.getSiblingFile ("." + target.getFileName() + "." + juce::String::toHexString (random.nextInt64()) + ".tmp");
}

juce::String finalNameOfTemporary (const juce::String& fileName)
{
    juce::String name;
    // Each round peels one wrapping. ".song.json.ab12.tmp" gives inner "song.json.ab12", the last
    // dot at 9, hex "ab12", and name "song.json". The next round sees no leading dot and returns
    // "song.json". If the first round fails, the empty name is returned.
    for (auto rest = fileName;;)
    {
        if (! rest.startsWithChar ('.') || ! rest.endsWith (".tmp"))
            return name;
        const auto inner = rest.substring (1, rest.length() - 4);
        const int dot = inner.lastIndexOfChar ('.');
        const auto hex = inner.substring (dot + 1);
        // dot <= 0 rejects an inner part with no dot (-1) or with nothing before it (0); the
        // 16-digit cap matches a 64-bit hex value.
        if (dot <= 0 || hex.isEmpty() || hex.length() > 16 || ! hex.containsOnly ("0123456789abcdefABCDEF"))
            return name;
        rest = name = inner.substring (0, dot);
    }
}

bool moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto source = from.getFullPathName().toRawUTF8();
    const auto target = to.getFullPathName().toRawUTF8();
   #if defined(__linux__)
    if (::syscall (SYS_renameat2, AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return true;
    // These codes mean the kernel or file system lacks RENAME_NOREPLACE. The fallback uses link,
    // which also fails with EEXIST on a taken name. Once the link exists, the file is placed, so
    // the unlink's result is ignored.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    // A file system without that move: a second link refuses a taken name just the same.
    if (::link (source, target) != 0)
        return false;
    ::unlink (source);
    return true;
   #elif defined(__APPLE__)
    return ::renamex_np (source, target, RENAME_EXCL) == 0;
   #else
    errno = ENOTSUP;
    return false;
   #endif
}

bool placeMadeFile (const juce::File& made, const juce::File& destination)
{
    // made is flushed without its folder because its temporary entry is about to go. The
    // destination's entry is flushed afterwards with withFolder at its default of true.
    if (! syncFileToDisk (made, false) || ! moveWithoutReplacing (made, destination))
    {
        made.deleteFile();
        return false;
    }
    if (! syncFileToDisk (destination))
    {
        destination.deleteFile(); // the move took a free name: the file there is the one made
        return false;
    }
    return true;
}

bool replaceWithMadeFile (const juce::File& made, const juce::File& destination)
{
    // On failure made is removed and destination stays as it was.
    if (! syncFileToDisk (made, false)
        || ::rename (made.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
    {
        made.deleteFile();
        return false;
    }
    flushFolderAfterReplacing (destination);
    return true;
}

bool createFolderDurably (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;
    juce::Array<juce::File> missing;
    // Walks up to the first existing ancestor, or to the root, whose parent is itself. Inserting
    // at the front lists the outermost first. For /a/b/c with only /a present, missing is [/a/b,
    // /a/b/c].
    for (auto level = folder; ! level.exists() && level != level.getParentDirectory(); level = level.getParentDirectory())
        missing.insert (0, level);

    // Each new folder is an entry in its parent: flushed so that a power cut cannot lose the
    // folder with the files later made and flushed inside it.
    bool flushed = true;
    for (const auto& level : missing)
    {
        // EEXIST is accepted because another thread or process may create the same level
        // meanwhile.
        if (::mkdir (level.getFullPathName().toRawUTF8(), 0755) != 0 && errno != EEXIST)
            return false;
        // syncFolder comes first so that it still runs after an earlier flush failed; the failure
        // is only remembered.
        flushed = syncFolder (level.getParentDirectory()) && flushed;
    }
    // Also false when folder exists as a regular file, since then nothing is created and
    // isDirectory fails.
    return folder.isDirectory() && flushed;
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

    // O_NONBLOCK keeps a FIFO at this name from blocking the open, and O_NOFOLLOW refuses a
    // symlink.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync (fd) == 0;
    ::close (fd);
    // The folder is flushed only after the file's own flush succeeded.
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
