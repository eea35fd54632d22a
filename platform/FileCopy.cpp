/*
 * Copies one file's bytes into a new destination file, and builds a cross-file-system move on that
 * copy. copyFileContents opens the source, takes its size with fstat and creates the destination
 * exclusively. It then hands both descriptors to copyDescriptors, which uses copy_file_range on
 * Linux and falls back to copyByReading's read/write loop. A local `failed` is set to source, then
 * destination, then none as each stage begins, so an early return reports the side whose step
 * failed.
 */
#include "platform/FileCopy.h"

#include "platform/AtomicFile.h"
#include "platform/RegularFileInput.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zarn::platform
{
namespace
{
    // Closes its descriptor on scope exit, so every early return releases whatever was opened; -1
    // means nothing to close.
    struct Descriptor
    {
        int fd = -1;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
    };

    bool copyByReading (int in, int out, CopyFailure& failed)
    {
        std::vector<char> buffer (1 << 20);
        for (;;)
        {
            const auto got = ::read (in, buffer.data(), buffer.size());
            if (got == 0)
                return true;
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;
                failed = CopyFailure::source;
                return false;
            }
            // write may accept fewer bytes than offered, so the block is fed in until all `got`
            // bytes are out, e.g. 1,048,576 bytes written as 700,000 then 348,576.
            for (ssize_t done = 0; done < got;)
            {
                const auto put = ::write (out, buffer.data() + done, (size_t) (got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                // A 0-byte write makes no progress and would loop forever, so it fails like an
                // error.
                if (put <= 0)
                {
                    failed = CopyFailure::destination;
                    return false;
                }
                done += put;
            }
        }
    }

    // The in-place copy's errors do not say which side failed: these are the destination's.
    bool isWriteError (int err)
    {
        return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS;
    }

    bool copyDescriptors (int in, int out, off_t size, CopyFailure& failed)
    {
       #if defined(__linux__)
        off_t copied = 0;
        while (copied < size)
        {
            // Null offsets advance both descriptors' file positions, so the plain loop afterwards
            // resumes exactly where this copy stopped.
            const auto n = ::copy_file_range (in, nullptr, out, nullptr, (size_t) (size - copied), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Switching methods is allowed only before any byte has moved: these errors mean the
            // in-place copy cannot serve this pair of descriptors.
            if (n < 0 && copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                return copyByReading (in, out, failed);
            if (n < 0)
            {
                failed = isWriteError (errno) ? CopyFailure::destination : CopyFailure::source;
                return false;
            }
            if (n == 0)
                break; // the source shrank; whatever remains is read plainly below
            copied += n;
        }
        return copyByReading (in, out, failed); // picks up anything appended meanwhile; usually reads 0 bytes
       #else
        return copyByReading (in, out, failed);
       #endif
    }
} // namespace

bool copyFileContents (const juce::File& source, const juce::File& destination, CopyFailure* failedSide)
{
    CopyFailure failed = CopyFailure::none;
    // Reports none on success whatever `failed` last held, and writes nothing when the caller
    // passed no failedSide.
    const auto result = [&] (bool ok)
    {
        if (failedSide != nullptr)
            *failedSide = ok ? CopyFailure::none : failed;
        return ok;
    };

    Descriptor in, out;
    failed = CopyFailure::source;
    in.fd = openRegularFileForReading (source);
    if (in.fd < 0)
        return result (false);

    struct stat info {};
    if (::fstat (in.fd, &info) != 0)
        return result (false);

    failed = CopyFailure::destination;
    // O_CREAT with O_EXCL fails if the name already exists, and O_NOFOLLOW refuses a symbolic
    // link, so nothing already there is written through or truncated.
    out.fd = ::open (destination.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out.fd < 0)
        return result (false);

    failed = CopyFailure::none;
    bool ok = copyDescriptors (in.fd, out.fd, info.st_size, failed);
    // close can report a delayed write error, which turns a finished copy into a destination
    // failure.
    if (::close (out.fd) != 0 && ok)
    {
        ok = false;
        failed = CopyFailure::destination;
    }
    // Marks the descriptor closed so Descriptor's destructor does not close it again.
    out.fd = -1;

    if (! ok)
        ::unlink (destination.getFullPathName().toRawUTF8());
    return result (ok);
}

bool moveFileContents (const juce::File& source, const juce::File& destination)
{
    if (moveWithoutReplacing (source, destination))
        return true;
    // Only a rename refused with EXDEV (different file systems) goes on to the copy; any other
    // failure leaves everything as it was.
    if (errno != EXDEV)
        return false;
    if (! copyFileContents (source, destination))
        return false;
    // The copy is flushed before the source is deleted; if either step fails, the copy is unlinked
    // so nothing is left under destination.
    if (! syncFileToDisk (destination) || ! source.deleteFile())
    {
        ::unlink (destination.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}
} // namespace zarn::platform
