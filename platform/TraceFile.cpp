/*
 * Appends text entries, each stamped and ended with a line break, to one log file under a
 * per-object mutex, and refuses links and files not owned by the effective user. append first
 * applies the optional repeat filter. It then opens the file afresh, applies the size rule to what
 * is already there (empty the file, or rewrite only its tail) and writes the entry that entryFor
 * builds. Both stamp formatters get their local calendar parts from localTime and are public, so
 * other writers can produce the same forms.
 */
#include "platform/TraceFile.h"

#include "platform/PosixIO.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform
{
namespace
{
    bool readAll (int fd, juce::MemoryBlock& out)
    {
        char buffer[65536];
        // The read must start at offset 0; O_APPEND only forces writes to the end, so the seek
        // sets where reading begins.
        if (::lseek (fd, 0, SEEK_SET) < 0)
            return false;
        for (;;)
        {
            auto got = ::read (fd, buffer, sizeof (buffer));
            if (got < 0)
            {
                // A read interrupted by a signal is retried; any other error makes the whole read
                // fail and the caller then skips the rewrite.
                if (errno == EINTR)
                    continue;
                return false;
            }
            // A zero-byte read is end of file, so everything in the file has been appended to out.
            if (got == 0)
                return true;
            out.append (buffer, (size_t) got);
        }
    }

    // Every CR LF, lone CR and lone LF becomes lineEnding, in one pass (juce::String::replace
    // copies the whole text for each line, which is quadratic on a 64 KB tail).
    juce::String withLineEnding (const juce::String& text, const juce::String& lineEnding)
    {
        const char* in = text.toRawUTF8();
        const std::string ending = lineEnding.toStdString();
        std::string out;
        out.reserve (std::strlen (in) + 16);
        // Only CR and LF bytes are examined, and no multi-byte UTF-8 sequence contains them, so
        // other characters copy through unchanged. With a "\r\n" ending, "a\r\nb\rc\n" becomes
        // "a\r\nb\r\nc\r\n".
        for (; *in != 0; ++in)
        {
            if (*in == '\r' || *in == '\n')
            {
                if (*in == '\r' && in[1] == '\n')
                    ++in;
                out += ending;
            }
            else
            {
                out += *in;
            }
        }
        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }

    std::tm localTime (int64_t epochMs)
    {
        // This is floor division, so times before the epoch land in the right second: -1 ms gives
        // (-1 - 999) / 1000 = -1 s, and isoLocalMillis then derives 999 ms.
        std::time_t seconds = (std::time_t) (epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000);
        std::tm parts {};
        ::localtime_r (&seconds, &parts);
        return parts;
    }

    const char* const monthNames[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
} // namespace

int openOwnRegularFileForAppend (const juce::File& path)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. Mode 0600
    // applies only when the file is created here; an existing file keeps its mode.
    int fd = ::open (path.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;

    struct stat info {};
    // The checks run on the open descriptor, so they describe the very file that will be written,
    // even if the path is swapped afterwards.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close (fd);
        return -1;
    }

    // O_NONBLOCK only kept a FIFO from blocking the open; regular files ignore it.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

TraceFile::TraceFile (juce::File f, Options o, const Clock& c) : file (std::move (f)), options (std::move (o)), clock (c) {}

juce::String TraceFile::isoLocalMillis (int64_t epochMs)
{
    auto parts = localTime (epochMs);
    // The double modulo keeps millis in 0..999 for negative input: -1 % 1000 is -1, and (-1 +
    // 1000) % 1000 is 999.
    auto millis = (int) (((epochMs % 1000) + 1000) % 1000);
    // tm_gmtoff is in seconds east of UTC: 3600 gives "+01:00", and -16200 gives magnitude 16200,
    // which is 4 h 30 min, so "-04:30".
    auto offset = (long) parts.tm_gmtoff;

    juce::String zone ("Z");
    if (offset != 0)
    {
        auto sign = offset < 0 ? '-' : '+';
        auto magnitude = std::labs (offset);
        zone = juce::String::formatted ("%c%02ld:%02ld", sign, magnitude / 3600, (magnitude % 3600) / 60);
    }

    return juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                                    parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                    parts.tm_hour, parts.tm_min, parts.tm_sec, millis)
           + zone;
}

juce::String TraceFile::dayMonthYearTime (int64_t epochMs)
{
    auto parts = localTime (epochMs);
    // The day and hour are not zero-padded while minutes and seconds are, giving "5 Jan 2026
    // 9:07:03".
    return juce::String::formatted ("%d %s %04d %d:%02d:%02d",
                                    parts.tm_mday, monthNames[parts.tm_mon], parts.tm_year + 1900,
                                    parts.tm_hour, parts.tm_min, parts.tm_sec);
}

juce::String TraceFile::entryFor (const juce::String& text) const
{
    auto body = text;
    if (options.lineBreaksInTextAsLineEnding)
        body = withLineEnding (body, options.lineEnding);

    juce::String stamp;
    // With Stamp::none the entry has neither a stamp nor a separator, only the body and the line
    // ending.
    switch (options.stamp)
    {
        case Stamp::isoLocalMillis:   stamp = isoLocalMillis (clock.nowMs()) + options.separator; break;
        case Stamp::dayMonthYearTime: stamp = dayMonthYearTime (clock.nowMs()) + options.separator; break;
        case Stamp::none:             break;
    }
    return stamp + body + options.lineEnding;
}

bool TraceFile::append (const juce::String& text)
{
    // The lock covers the repeat check, the size rule and the write, so entries from different
    // threads never interleave and the last-text state stays consistent.
    std::lock_guard<std::mutex> guard (lock);

    // The comparison uses the raw text, before stamping and line-break rewriting, so identical
    // texts are skipped even though their stamps would differ.
    if (options.skipRepeated)
    {
        if (hasLast && lastText == text)
            return true;
        lastText = text;
        hasLast = true;
    }

    // The file is opened for every entry, so a log deleted or moved between entries is recreated
    // at the path.
    int fd = openOwnRegularFileForAppend (file);
    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0;

    // The size is measured before this entry is written, so the file can end up over limitBytes by
    // up to one entry.
    if (ok && options.sizeRule != SizeRule::unlimited && (int64_t) info.st_size > options.limitBytes)
    {
        if (options.sizeRule == SizeRule::deleteFirst)
        {
            ok = ::ftruncate (fd, 0) == 0;
        }
        else
        {
            juce::MemoryBlock old;
            ok = readAll (fd, old);
            if (ok)
            {
                auto whole = juce::String::fromUTF8 (static_cast<const char*> (old.getData()), (int) old.getSize());
                // The tail is counted in characters, not bytes, so multi-byte text keeps more
                // bytes than keepCharacters. A keepCharacters of 0 leaves an empty tail.
                auto tail = whole.getLastCharacters (options.keepCharacters);
                if (options.keptTailLineBreaksAsLineEnding)
                    tail = withLineEnding (tail, options.keptTailLineEnding.isNotEmpty() ? options.keptTailLineEnding
                                                                                         : options.lineEnding);
                const char* utf8 = tail.toRawUTF8();
                // After the truncate, writes on the O_APPEND descriptor go to the new end at
                // offset 0, so the kept tail becomes the start of the file.
                ok = ::ftruncate (fd, 0) == 0 && writeAll (fd, utf8, std::strlen (utf8));
            }
        }
    }

    if (ok)
    {
        // The clock is read here, after any truncation, so the stamp reflects when the entry was
        // actually written.
        auto entry = entryFor (text);
        const char* utf8 = entry.toRawUTF8();
        ok = writeAll (fd, utf8, std::strlen (utf8));
    }

    ::close (fd);
    return ok;
}
} // namespace zarn::platform
