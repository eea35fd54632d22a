/*
 * Opens files named from outside for reading only when they are regular files. A stat on the name
 * refuses anything else before any open, then a non-blocking open runs, and fstat on the new
 * descriptor must find the same device and inode before blocking reads are restored.
 * isReadableRegularFile and openRegularFileStream both go through that one opener. The stream
 * wraps the descriptor in a JUCE InputStream that owns it, closes it on destruction and keeps a
 * length taken from fstat when it was opened.
 */
#include "platform/RegularFileInput.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform
{
int openRegularFileForReading (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat named {};
    // An empty name becomes ENOENT rather than being passed to stat; when stat itself fails, its
    // own errno is left for the caller.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &named) != 0)
    {
        if (path.isEmpty())
            errno = ENOENT;
        return -1;
    }
    if (! S_ISREG (named.st_mode))
    {
        errno = EINVAL;
        return -1;
    }

    int fd = -1;
    // The open is retried while a signal interrupts it, so EINTR never reaches the caller.
    do
        fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;

    // The name may have been pointed elsewhere between the look and the open.
    struct stat opened {};
    const int flags = ::fcntl (fd, F_GETFL);
    // The checks run in order and clearing O_NONBLOCK comes last, so a returned descriptor always
    // gives blocking reads. Any failure here closes the descriptor and reports EINVAL, including a
    // failure of fstat or fcntl themselves.
    if (::fstat (fd, &opened) != 0 || ! S_ISREG (opened.st_mode) || opened.st_dev != named.st_dev
        || opened.st_ino != named.st_ino || flags < 0 || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close (fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool isReadableRegularFile (const juce::File& file)
{
    const int fd = openRegularFileForReading (file);
    if (fd < 0)
        return false;
    ::close (fd);
    return true;
}

namespace
{
    class DescriptorInputStream final : public juce::InputStream
    {
    public:
        DescriptorInputStream (int descriptor, juce::int64 size) : fd (descriptor), totalLength (size) {}
        ~DescriptorInputStream() override { ::close (fd); }

        juce::int64 getTotalLength() override { return totalLength; }
        bool isExhausted() override { return position >= totalLength; }
        juce::int64 getPosition() override { return position; }

        // A negative position is clamped to 0. A position past the end is accepted by lseek, and
        // isExhausted then reports true.
        bool setPosition (juce::int64 newPosition) override
        {
            newPosition = juce::jmax<juce::int64> (0, newPosition);
            if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
                return false;
            position = newPosition;
            return true;
        }

        int read (void* destination, int maxBytes) override
        {
            auto* bytes = static_cast<char*> (destination);
            int done = 0;
            // Reads until maxBytes arrive, end of file (0) or an error other than EINTR; both of
            // the last two return the bytes gathered so far.
            while (done < maxBytes)
            {
                const auto got = ::read (fd, bytes + done, (size_t) (maxBytes - done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                done += (int) got;
            }
            position += done;
            return done;
        }

    private:
        int fd;
        juce::int64 totalLength, position = 0;
    };
} // namespace

std::unique_ptr<juce::InputStream> openRegularFileStream (const juce::File& file)
{
    const int fd = openRegularFileForReading (file);
    if (fd < 0)
        return {};
    struct stat info {};
    // The size comes from the checked descriptor rather than the name, and stays fixed for the
    // stream's life.
    if (::fstat (fd, &info) != 0)
    {
        ::close (fd);
        return {};
    }
    return std::make_unique<DescriptorInputStream> (fd, (juce::int64) info.st_size);
}
} // namespace zarn::platform
