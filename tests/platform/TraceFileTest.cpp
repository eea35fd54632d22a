/*
 * Checks TraceFile, which appends entries to a log file. Each entry may carry a timestamp, either
 * in ISO local time with milliseconds or in a day-month-year form. Line breaks are chosen per
 * file, and a size rule either cuts the file to its tail or deletes it before an append. Repeated
 * entries can be skipped, symbolic links, FIFOs and folders are refused, and entries stay whole
 * when many threads append at once. A ManualClock fixes the timestamps, and ScopedTimeZone sets TZ
 * per case so local times come out exact.
 */
#include "platform/TraceFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

using zarn::platform::ManualClock;
using zarn::platform::TraceFile;

namespace
{
// Fixed zones make the stamps exact; restored after each use.
struct ScopedTimeZone
{
    explicit ScopedTimeZone (const char* zone)
    {
        // tzset is called after TZ changes so that the C library's local-time functions read the
        // new zone.
        tz.emplace ("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        // Resetting the optional restores the previous TZ before tzset reads it again.
        tz.reset();
        ::tzset();
    }
    std::optional<zarn::test::ScopedEnvironment> tz;
};

constexpr int64_t jan5_2026_080703_123_utc = 1767600423123; // 2026-01-05T08:07:03.123Z
} // namespace

TEST (TraceFile, StampForms)
{
    struct Case { const char* zone; const char* iso; const char* human; };
    // In POSIX TZ the sign is inverted: CET-1 is one hour east of UTC. NST+3:30 is 3:30 west, so
    // 08:07:03 becomes 04:37:03 with an offset of -03:30.
    const Case cases[] = {
        { "UTC0", "2026-01-05T08:07:03.123Z", "5 Jan 2026 8:07:03" },
        { "CET-1", "2026-01-05T09:07:03.123+01:00", "5 Jan 2026 9:07:03" },
        { "NST+3:30", "2026-01-05T04:37:03.123-03:30", "5 Jan 2026 4:37:03" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.zone);
        ScopedTimeZone zone (c.zone);
        EXPECT_EQ (TraceFile::isoLocalMillis (jan5_2026_080703_123_utc), c.iso);
        EXPECT_EQ (TraceFile::dayMonthYearTime (jan5_2026_080703_123_utc), c.human);
    }
}

TEST (TraceFile, AppendsStampedEntriesWithTheChosenLineBreaks)
{
    ScopedTimeZone zone ("UTC0");
    zarn::test::TemporaryFolder temp;
    ManualClock clock (jan5_2026_080703_123_utc);

    TraceFile::Options crlf;
    crlf.lineEnding = "\r\n";
    TraceFile importLog (temp.file ("clip-import.log"), crlf, clock);
    ASSERT_TRUE (importLog.append ("first"));
    // One more second moves the next stamp from 03.123 to 04.123.
    clock.advance (1000);
    ASSERT_TRUE (importLog.append ("second"));
    EXPECT_EQ (importLog.getFile().loadFileAsString(),
               "2026-01-05T08:07:03.123Z first\r\n2026-01-05T08:07:04.123Z second\r\n");

    TraceFile::Options split;
    split.separator = "\r\n";
    split.lineEnding = "\r\n";
    // The text's own line breaks become the line ending, and the separator puts the stamp on a
    // line of its own.
    split.lineBreaksInTextAsLineEnding = true;
    TraceFile renderLog (temp.file ("render.log"), split, clock);
    ASSERT_TRUE (renderLog.append ("a\nb\r\nc"));
    // Both the lone LF and the CR LF in the text become CR LF, and the entry ends with one more.
    EXPECT_EQ (renderLog.getFile().loadFileAsString(), "2026-01-05T08:07:04.123Z\r\na\r\nb\r\nc\r\n");

    struct stat info {};
    ASSERT_EQ (::stat (importLog.getFile().getFullPathName().toRawUTF8(), &info), 0);
    // The log file is created with owner-only read and write permission.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

TEST (TraceFile, SizeRulesAndRepeats)
{
    zarn::test::TemporaryFolder temp;
    ManualClock clock;

    TraceFile::Options cut;
    cut.stamp = TraceFile::Stamp::none;
    cut.sizeRule = TraceFile::SizeRule::cutToTail;
    cut.limitBytes = 100;
    cut.keepCharacters = 10;
    TraceFile cutting (temp.file ("cut.log"), cut, clock);
    // 95 + 10 = 105 bytes exceeds the 100-byte limit, so only the last 10 characters are kept
    // before "new" is appended with the default LF.
    ASSERT_TRUE (temp.file ("cut.log").replaceWithText (juce::String::repeatedString ("x", 95) + "0123456789"));
    ASSERT_TRUE (cutting.append ("new"));
    EXPECT_EQ (temp.file ("cut.log").loadFileAsString(), "0123456789new\n");

    TraceFile::Options crlfTail = cut;
    crlfTail.lineEnding = "\r\n";
    crlfTail.keptTailLineBreaksAsLineEnding = true;
    TraceFile converting (temp.file ("crlf.log"), crlfTail, clock);
    const auto old = juce::String::repeatedString ("x", 95) + "ab\ncd\r\ne\rf";
    ASSERT_TRUE (temp.file ("crlf.log").replaceWithData (old.toRawUTF8(), old.getNumBytesAsUTF8()));
    ASSERT_TRUE (converting.append ("new"));
    // The kept 10 characters are exactly the tail "ab\ncd\r\ne\rf". The lone LF, the CR LF and the
    // lone CR each become CR LF, and "f" has no break, so "new" continues that line.
    EXPECT_EQ (temp.file ("crlf.log").loadFileAsString(), "ab\r\ncd\r\ne\r\nfnew\r\n");

    // "warped-prep.log": LF entries, but a cut rewrites the kept tail with CR LF.
    TraceFile::Options mixed = crlfTail;
    mixed.lineEnding = "\n";
    // Here the kept tail gets keptTailLineEnding, while the new entry still ends with lineEnding.
    mixed.keptTailLineEnding = "\r\n";
    TraceFile mixing (temp.file ("mixed.log"), mixed, clock);
    ASSERT_TRUE (temp.file ("mixed.log").replaceWithData (old.toRawUTF8(), old.getNumBytesAsUTF8()));
    ASSERT_TRUE (mixing.append ("new"));
    EXPECT_EQ (temp.file ("mixed.log").loadFileAsString(), "ab\r\ncd\r\ne\r\nfnew\n");

    TraceFile::Options fresh = cut;
    fresh.sizeRule = TraceFile::SizeRule::deleteFirst;
    fresh.skipRepeated = true;
    TraceFile deleting (temp.file ("lease.log"), fresh, clock);
    // At 101 bytes the file is over the limit, so deleteFirst removes it before the first append.
    ASSERT_TRUE (temp.file ("lease.log").replaceWithText (juce::String::repeatedString ("y", 101)));
    ASSERT_TRUE (deleting.append ("one"));
    ASSERT_TRUE (deleting.append ("one"));
    ASSERT_TRUE (deleting.append ("two"));
    ASSERT_TRUE (deleting.append ("one"));
    // skipRepeated drops an entry only when it equals the one just before it: the second "one" is
    // skipped, but the "one" after "two" is written.
    EXPECT_EQ (temp.file ("lease.log").loadFileAsString(), "one\ntwo\none\n");
}

TEST (TraceFile, RefusesLinksAndForeignFileKinds)
{
    zarn::test::TemporaryFolder temp;
    auto victim = temp.file ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("keep"));

    auto link = temp.file ("trace.log");
    // trace.log is a symbolic link to victim, so an append that followed it would change victim.
    ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    auto fifo = temp.file ("fifo.log");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    auto folder = temp.file ("folder.log");
    ASSERT_TRUE (folder.createDirectory());

    for (auto& target : { link, fifo, folder })
    {
        SCOPED_TRACE (target.getFileName().toStdString());
        // Default options are used, and each append must fail.
        TraceFile trace (target, {});
        EXPECT_FALSE (trace.append ("entry"));
    }
    EXPECT_EQ (victim.loadFileAsString(), "keep");
}

TEST (TraceFile, EntriesFromManyThreadsNeverInterleave)
{
    zarn::test::TemporaryFolder temp;
    TraceFile::Options options;
    options.stamp = TraceFile::Stamp::none;
    // No clock is passed here, and with no timestamp none is read.
    TraceFile trace (temp.file ("threads.log"), options);

    constexpr int threads = 4, perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&trace, t]
        {
            for (int i = 0; i < perThread; ++i)
                trace.append ("thread " + juce::String (t) + " entry " + juce::String (i) + " " + juce::String::repeatedString ("z", 50));
        });
    for (auto& w : workers)
        w.join();

    juce::StringArray lines;
    lines.addLines (temp.file ("threads.log").loadFileAsString());
    lines.removeEmptyStrings();
    // 4 × 200 = 800 lines: no entry was lost or split across two lines.
    ASSERT_EQ (lines.size(), threads * perThread);
    for (auto& line : lines)
        EXPECT_TRUE (line.startsWith ("thread ") && line.endsWith (juce::String::repeatedString ("z", 50))) << line;
}
