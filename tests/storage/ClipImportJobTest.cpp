// One clip's import into an ALIGN session folder: its range, the retries and their trace,
// the conversion to Live's rate, the refusals, and the silence that fills a warped clip
// longer than its audio. Real WAV files in a temporary folder; only failures are staged.

#include "platform/AtomicFile.h"
#include "storage/AudioFileFacts.h"
#include "storage/ClipImportJob.h"
#include "storage/ClipImportTrace.h"
#include "storage/WorkingFolders.h"
#include "storage/AudioTestFiles.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <sys/stat.h>

using namespace zarn::storage;

namespace
{
// A temporary root holding a 24-bit stereo source WAV under Samples; the destination's session
// folder is left for the import to make.
struct Fixture
{
    zarn::test::TemporaryFolder root;
    juce::File source = root.file ("Samples/take.wav");
    juce::File destination = root.file ("sessions/s-l/guide.wav");

    // Defaults give one second of audio at 48 kHz.
    Fixture (double rate = 48000.0, juce::int64 length = 48000)
    {
        source.getParentDirectory().createDirectory();
        EXPECT_TRUE (zarn::test::writeAudioFile (source, rate, 2, 24, length, zarn::test::testSignal));
    }

    // No sample range is set, so the whole source is imported; a liveRate unlike the source's rate
    // asks for a conversion.
    ClipImportRequest request (double liveRate = 48000.0) const
    {
        ClipImportRequest r;
        r.source = source;
        r.destination = destination;
        r.label = "Guide";
        r.action = "press Set Guide";
        r.liveSampleRate = liveRate;
        return r;
    }

    juce::StringArray traceLines() const
    {
        // Reads the trace file kept under the root, one entry per line; trimEnd drops the trailing
        // line break before splitting.
        return juce::StringArray::fromLines (clipImportTraceFile (root.path()).loadFileAsString().trimEnd());
    }
};

/** An import that fails a number of times with a reason, then imports for real. */
struct FlakyImport
{
    // How many of the first calls fail.
    int failures = 0;
    int calls = 0;
    // Each pause the job asks for, recorded in place of sleeping so retries cost the test no time.
    std::vector<int> pauses;

    ClipImportOptions options()
    {
        ClipImportOptions o;
        o.import = [this] (const juce::File& s, const juce::File& d, juce::int64 start, juce::int64 count, double rate, juce::String* reason)
        {
            // calls is counted before the comparison, so it counts every attempt, failed or not.
            if (++calls <= failures)
            {
                *reason = "the file is still in use by another program";
                return false;
            }
            // Past the failures, the real import runs with the job's own rate and range.
            return WorkingFolders::importAudioFile (s, d, start, count, rate, reason);
        };
        o.pause = [this] (int ms) { pauses.push_back (ms); };
        return o;
    }
};
} // namespace

TEST (ClipImportJob, RangesAndFills)
{
    struct Range { double start, end; juce::int64 first, count; };
    constexpr auto top = std::numeric_limits<juce::int64>::max();
    // As these cases show, a span of one sample or less, or a reversed one, gives (0, -1); a
    // longer one is floored at both ends, so 1000.9 to 1500.7 gives first 1000, count 500, and a
    // NaN start counts as 0.
    for (const auto r : { Range { 1000, 1001, 0, -1 }, Range { 1000, 1002, 1000, 2 }, Range { 1000.9, 1500.7, 1000, 500 },
                          Range { 0, 0, 0, -1 }, Range { 500, 100, 0, -1 },
                          // Numbers no clip has saturate instead of overflowing.
                          Range { -1e300, 1e300, (juce::int64) -9.2e18, top }, Range { 1e300, 1e300, 0, -1 },
                          Range { NAN, 10, 0, 10 } })
    {
        SCOPED_TRACE (juce::String (r.start) + " " + juce::String (r.end));
        EXPECT_EQ (clipImportRange (r.start, r.end), std::make_pair (r.first, r.count));
    }

    // 120 BPM at 48 kHz: 24000 samples a beat; a 4-beat clip over 72000 samples misses 24000.
    struct Fill { const char* name; juce::int64 length; double tempo, beats, startMarker; juce::int64 lead, tail; };
    // Half a beat before the audio gives a lead of 12000, leaving 24000 - 12000 = 12000 after; a
    // start three beats early is capped at the 24000 missing. A shortfall of exactly 0.05 beat
    // (1200 samples) is no fill; 1201 samples is filled whole at the end.
    const Fill fills[] {
        { "missing a beat, clip starts at its audio", 72000, 120, 4, 0, 0, 24000 },
        { "clip starts half a beat before its audio", 72000, 120, 4, -0.5, 12000, 12000 },
        { "the lead is at most what is missing", 72000, 120, 4, -3, 24000, 0 },
        { "0.05 beat missing is nothing", 96000 - 1200, 120, 4, 0, 0, 0 },
        { "just over 0.05 beat", 96000 - 1201, 120, 4, 0, 0, 1201 },
        { "no tempo", 72000, 0, 4, 0, 0, 0 },
        { "audio longer than the clip", 100000, 120, 4, 0, 0, 0 },
    };
    for (const auto& f : fills)
    {
        SCOPED_TRACE (f.name);
        // Arguments are audio length, rate, tempo, clip length in beats and start marker; the
        // result is silence before and after.
        EXPECT_EQ (shortClipFill (f.length, 48000.0, f.tempo, f.beats, f.startMarker), std::make_pair (f.lead, f.tail));
    }
}

TEST (ClipImportJob, RetriesAreTracedAndAFourthFailureGivesUp)
{
    // attemptLines counts trace lines whose text starts with "attempt "; last is the expected
    // start of the final line.
    struct Case { int failures; bool ok; int attemptLines; const char* last; };
    // No failure writes no trace; two failures give two attempt lines then a recovery; four
    // failures use up all four attempts and give up.
    for (const auto c : { Case { 0, true, 0, nullptr }, Case { 2, true, 2, "recovered Guide on attempt 3 | file " },
                          Case { 4, false, 4, "failed Guide: the file is still in use by another program | clip samples 100+2000 | file 48000 Hz 2 ch " } })
    {
        SCOPED_TRACE (c.failures);
        Fixture f;
        FlakyImport flaky { c.failures };
        auto request = f.request();
        request.sampleStart = 100;
        request.sampleEnd = 2100;
        const auto outcome = importClip (f.root.path(), request, flaky.options());
        EXPECT_EQ (outcome.ok, c.ok);
        // One call more than the failures, capped at four attempts: 2 failures give 3 calls, 4
        // failures give 4.
        EXPECT_EQ (flaky.calls, std::min (c.failures + 1, 4));
        // A 120 ms pause follows each failed attempt except the last one: 2 failures give 2
        // pauses, 4 failures give 3.
        EXPECT_EQ (flaky.pauses, std::vector<int> ((size_t) std::min (c.failures, 3), 120)) << "no pause after the last attempt";

        const auto lines = f.traceLines();
        int attempts = 0;
        for (auto& line : lines)
            attempts += line.fromFirstOccurrenceOf (" ", false, false).startsWith ("attempt ") ? 1 : 0;
        EXPECT_EQ (attempts, c.attemptLines);
        if (c.last == nullptr)
        {
            EXPECT_TRUE (lines.isEmpty());
            continue;
        }
        // One line per failed attempt, then one closing line that says recovered or failed.
        ASSERT_EQ (lines.size(), c.attemptLines + 1);
        const auto first = lines[0].fromFirstOccurrenceOf (" ", false, false);
        // The first attempt line records the reason, the source's size in bytes, what a reader
        // finds in it, its leading bytes, and ends with the source's path.
        EXPECT_TRUE (first.startsWith ("attempt 1 Guide: the file is still in use by another program | file "
                                       + juce::String (f.source.getSize()) + " bytes | reader 48000 Hz 2 ch 24 bit 48000 samples | head 52494646"))
            << first;
        EXPECT_TRUE (first.endsWith (" | " + f.source.getFullPathName()));
        const auto last = lines[lines.size() - 1].fromFirstOccurrenceOf (" ", false, false);
        EXPECT_TRUE (last.startsWith (c.last)) << last;
        EXPECT_TRUE (last.endsWith (f.source.getFullPathName()));

        if (c.ok)
        {
            // The range 100 to 2100 stages exactly 2000 samples.
            EXPECT_EQ (inspectAudioFile (f.destination).lengthInSamples, 2000);
            EXPECT_TRUE (outcome.log.contains ("\nImported Guide -> " + f.destination.getFullPathName() + "  (48000 Hz / 24-bit / 2 ch)"));
        }
        else
        {
            EXPECT_EQ (outcome.sentence, "ALIGN could not read the Guide audio. Consolidate the clip in Live, then press Set Guide.");
            EXPECT_EQ (outcome.log, "\nCould not import Guide audio from " + f.source.getFullPathName()
                                        + " (the file is still in use by another program)");
        }
    }
}

TEST (ClipImportJob, ConvertsToLiveRateAndRefusesACopyThatStillDiffers)
{
    // One second at 44.1 kHz, to be converted to 48 kHz, which yields 48000 samples.
    Fixture f (44100.0, 44100);
    auto outcome = importClip (f.root.path(), f.request (48000.0));
    ASSERT_TRUE (outcome.ok) << outcome.sentence;
    EXPECT_TRUE (outcome.log.startsWith ("\nConverting Guide from 44100 Hz to Live 48000 Hz\nImported Guide -> ")) << outcome.log;
    const auto staged = inspectAudioFile (f.destination);
    EXPECT_EQ (staged.sampleRate, 48000.0);
    EXPECT_EQ (staged.lengthInSamples, 48000);

    // An import that leaves the source's rate.
    ClipImportOptions copyOnly;
    copyOnly.import = [] (const juce::File& s, const juce::File& d, juce::int64 start, juce::int64 count, double, juce::String* reason)
    {
        // Passing rate 0.0 makes the import a plain copy at the source's rate; importClip then
        // finds the staged rate differs from Live's and refuses it.
        return WorkingFolders::importAudioFile (s, d, start, count, 0.0, reason);
    };
    outcome = importClip (f.root.path(), f.request (48000.0), copyOnly);
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.sentence, "Guide audio does not match Live's sample rate. Convert the clip in Live, then press Set Guide.");
}

TEST (ClipImportJob, RefusesMissingUnreadableAndUnwritable)
{
    Fixture f;
    auto request = f.request();
    request.label = "Harmony";
    request.action = "add it again with Add Dub";

    request.source = f.root.file ("gone.wav");
    auto outcome = importClip (f.root.path(), request);
    EXPECT_EQ (outcome.sentence, "Harmony audio is missing. Consolidate the clip in Live, then add it again with Add Dub.");
    EXPECT_EQ (outcome.log, "\nCould not find Harmony file: " + request.source.getFullPathName());

    // Permission bits do not stop root from reading, so the unreadable case only runs for other
    // users.
    if (::geteuid() != 0) // root reads anything
    {
        request.source = f.source;
        ::chmod (f.source.getFullPathName().toRawUTF8(), 0200);
        outcome = importClip (f.root.path(), request);
        EXPECT_EQ (outcome.sentence, "Harmony audio cannot be read. Make the file readable, then add it again with Add Dub.");
        EXPECT_EQ (outcome.log, "\nNo read access for Harmony file: " + f.source.getFullPathName());
        ::chmod (f.source.getFullPathName().toRawUTF8(), 0600);
    }

    // A session folder that cannot be made (a file holds its name).
    request.source = f.source;
    const auto blocked = f.destination.getParentDirectory();
    blocked.getParentDirectory().createDirectory();
    // A plain file at the session folder's path keeps the import from making that folder.
    ASSERT_TRUE (blocked.replaceWithText ("in the way"));
    outcome = importClip (f.root.path(), request);
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.sentence, "ALIGN cannot save the Harmony working copy. Check free disk space, then try again.");
    EXPECT_EQ (outcome.log, "\nNo write access for session folder: " + blocked.getFullPathName());
}

TEST (ClipImportJob, AFifoOrDeviceIsRefusedUnopenedAsUnreadable)
{
    Fixture f;
    const auto fifo = f.root.file ("Samples/pipe.wav");
    // Opening a FIFO for reading waits for a writer and /dev/zero never ends, so either would
    // block or run on if opened.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    for (const auto& source : { fifo, juce::File ("/dev/zero") })
    {
        SCOPED_TRACE (source.getFullPathName());
        auto request = f.request();
        request.source = source;
        // Through the bounded road: a source that blocked would show as its limit sentence.
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = importClipWithin (f.root.path(), request, {}, 5000);
        // Well under the 5000 ms limit, which shows the refusal came before any read and not from
        // the limit.
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 1.0);
        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.sentence, "Guide audio cannot be read. Make the file readable, then press Set Guide.");
        EXPECT_EQ (outcome.log, "\nNo read access for Guide file: " + source.getFullPathName());
    }
    // The same bounded call still succeeds on an ordinary file.
    EXPECT_TRUE (importClipWithin (f.root.path(), f.request(), {}, 5000).ok) << "a regular file still imports";
}

TEST (ClipImportJob, AnImportThatNeverReturnsIsLeftBehindAtItsLimitAndNeverLandsLate)
{
    Fixture f;
    struct Gate
    {
        juce::WaitableEvent entered { true }, release { true }; // manual reset: every waiter sees them
        // Counts workers that came back from their stuck import.
        std::atomic<int> left { 0 };
    };
    auto gate = std::make_shared<Gate>();
    ClipImportOptions options;
    options.import = [gate] (const juce::File&, const juce::File& destination, juce::int64, juce::int64, double, juce::String*)
    {
        gate->entered.signal();
        // Blocks until the test releases it, standing in for a read that never returns.
        gate->release.wait(); // a read on a share that stopped answering
        // It writes part of a copy, then fails: neither may reach the session's file.
        destination.replaceWithText ("late, part-written copy");
        ++gate->left;
        return false;
    };
    // One attempt per import, so each stuck worker is reached once and nothing is retried.
    options.attempts = 1;

    struct Case
    {
        const char* name;
        int limitMs;
        bool stop;
        const char* why;
    };
    // One case gives up at a 300 ms limit; the other has a 60 s limit and is ended by the stop
    // callback.
    const Case cases[] {
        { "the limit passes", 300, false, "the import did not finish within 300 ms" },
        { "the wait is stopped (a quit)", 60000, true, "the wait for the import was stopped" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reset so each case waits for its own worker to enter, not the previous one.
        gate->entered.reset();
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = importClipWithin (f.root.path(), f.request(), options, c.limitMs,
                                               [&] { return c.stop && gate->entered.wait (0); });
        const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE (gate->entered.wait (10000)) << "the import was reached";
        EXPECT_LT (took, 10.0);
        if (! c.stop)
        {
            // The limit was honoured: at least 300 ms, with 10 ms slack for timer granularity.
            EXPECT_GE (took, 0.29);
        }
        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.sentence, "ALIGN could not read the Guide audio. Consolidate the clip in Live, then press Set Guide.");
        EXPECT_EQ (outcome.log, "\nCould not import Guide audio from " + f.source.getFullPathName() + " (" + c.why + ")");
        EXPECT_TRUE (f.traceLines().joinIntoString ("\n").contains ("failed Guide: " + juce::String (c.why)));
    }

    // A newer import stages the clip while both are still stuck.
    ASSERT_TRUE (importClipWithin (f.root.path(), f.request(), {}, 60000).ok);
    juce::MemoryBlock staged;
    // The bytes the newer import staged, compared after the stuck workers finish.
    ASSERT_TRUE (f.destination.loadFileAsData (staged));
    // Trace lines from here on come from the released workers.
    const auto tracedBefore = f.traceLines().size();

    // The workers left behind end now. Their trace entries are awaited, so that nothing
    // writes into the folder once the test removed it.
    gate->release.signal();
    // Two stuck workers, each adding an attempt line and a failed line, make 4 new trace lines.
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return gate->left.load() == 2 && f.traceLines().size() >= tracedBefore + 4; }, 10000))
        << f.traceLines().joinIntoString ("\n");
    // Only the staged working copy is left once the workers' late copies are deleted.
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return f.destination.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles) == 1; }, 10000))
        << "the late copies are deleted";

    juce::MemoryBlock after;
    ASSERT_TRUE (f.destination.loadFileAsData (after));
    EXPECT_TRUE (after == staged) << "a late import never replaces what a newer one staged";
    const auto lines = f.traceLines();
    int late = 0;
    for (int i = tracedBefore; i < lines.size(); ++i)
    {
        SCOPED_TRACE (lines[i].toStdString());
        const auto text = lines[i].fromFirstOccurrenceOf (" ", false, false);
        // Late entries carry lateClipImportMark; the stuck import never set a reason, so each
        // reads "no reason recorded".
        EXPECT_TRUE (text.startsWith (lateClipImportMark + juce::String ("attempt 1 Guide: no reason recorded"))
                     || text.startsWith (lateClipImportMark + juce::String ("failed Guide: no reason recorded")));
        ++late;
    }
    // Every line after the newer import is one of the 4 late entries.
    EXPECT_EQ (late, 4);
}

TEST (ClipImportJob, AWarpedClipLongerThanItsAudioIsFilledOnlyWithSeveralDubs)
{
    for (const bool severalDubs : { false, true })
    {
        SCOPED_TRACE (severalDubs);
        Fixture f (48000.0, 72000);
        auto request = f.request();
        request.fillShortClip = severalDubs;
        request.liveTempo = 120;
        request.lengthBeats = 4;
        request.startMarker = -0.5;
        request.warped = true;
        const auto outcome = importClip (f.root.path(), request);
        ASSERT_TRUE (outcome.ok) << outcome.sentence;
        // With several dubs the 72000 samples get 12000 of silence before and after, making 96000:
        // 4 beats at 120 BPM and 48 kHz.
        EXPECT_EQ (inspectAudioFile (f.destination).lengthInSamples, severalDubs ? 96000 : 72000);
        EXPECT_EQ (outcome.log.contains ("\nGuide: clip is longer than its audio; added 12000 samples of silence before it and 12000 after it."),
                   severalDubs);
    }
}

TEST (ClipImportJob, AFolderMadeForTheCopyIsFlushedIntoItsParent)
{
    Fixture f;
    ASSERT_TRUE (f.root.file ("sessions/s-l").createDirectory());
    // One level deeper, so the import must make the dub-2 folder inside the existing sessions/s-l.
    f.destination = f.root.file ("sessions/s-l/dub-2/dub.wav");
    juce::StringArray flushed;
    // The seam records each folder it is asked to flush instead of syncing it, and reports
    // success.
    zarn::platform::setFolderSyncForTesting ([&flushed] (const juce::File& folder)
    {
        flushed.add (folder.getFullPathName());
        return true;
    });
    const auto outcome = importClipWithin (f.root.path(), f.request(), {}, 60000);
    // The seam is cleared before the checks so a failed assertion does not leave it set for later
    // tests.
    zarn::platform::setFolderSyncForTesting ({});

    ASSERT_TRUE (outcome.ok) << outcome.sentence;
    EXPECT_TRUE (f.destination.existsAsFile());
    EXPECT_TRUE (flushed.contains (f.root.file ("sessions/s-l").getFullPathName()))
        << "the new Dub folder's entry reaches the disk before a record names its files: " << flushed.joinIntoString (", ");
}

TEST (ClipImportJob, ACopyThatFailsACheckNeverReplacesTheWorkingCopy)
{
    // An import that leaves the source's rate, through the import seam.
    ClipImportOptions copyOnly;
    copyOnly.import = [] (const juce::File& s, const juce::File& d, juce::int64 start, juce::int64 count, double, juce::String* reason)
    {
        // Rate 0.0 keeps the source's rate, so the copy fails the rate check afterwards.
        return WorkingFolders::importAudioFile (s, d, start, count, 0.0, reason);
    };

    struct Case
    {
        const char* name;
        double sourceRate;
        bool fill;               // a warped clip of 4 beats over 1.5 s of audio, filled to 2 s
        rlim_t fileSizeLimit;    // 0: none
        const char* sentence;
    };
    const Case cases[] {
        { "the copy's rate still differs", 44100.0, false, 0,
          "Guide audio does not match Live's sample rate. Convert the clip in Live, then press Set Guide." },
        // The copy (432,044 bytes) fits; its padding to 576,044 bytes does not.
        { "the fill cannot be written", 48000.0, true, 500000,
          "ALIGN cannot save the Guide working copy. Check free disk space, then try again." },
    };
    for (const auto& c : cases)
    {
        // Each case runs through both importClip and importClipWithin.
        for (const bool bounded : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (bounded ? " (importClipWithin)" : " (importClip)"));
            Fixture f (c.sourceRate, 72000);
            ASSERT_TRUE (f.destination.getParentDirectory().createDirectory());
            // An earlier working copy, mono 16-bit and 4800 frames, so any replacement would show
            // as changed bytes.
            ASSERT_TRUE (zarn::test::writeAudioFile (f.destination, 48000.0, 1, 16, 4800, zarn::test::testSignal));
            juce::MemoryBlock before;
            ASSERT_TRUE (f.destination.loadFileAsData (before));

            auto request = f.request (48000.0);
            request.fillShortClip = c.fill;
            request.warped = true;
            request.liveTempo = 120;
            request.lengthBeats = 4;
            // The fill case imports for real at Live's rate; only the rate case needs the
            // copy-only seam.
            const auto options = c.fill ? ClipImportOptions {} : copyOnly;

            ClipImportOutcome outcome;
            {
                // The size limit lives only inside this scope, so reading the results back
                // afterwards is not limited.
                std::optional<zarn::test::ScopedFileSizeLimit> diskFull;
                if (c.fileSizeLimit > 0)
                    diskFull.emplace (c.fileSizeLimit);
                outcome = bounded ? importClipWithin (f.root.path(), request, options, 60000) : importClip (f.root.path(), request, options);
            }
            EXPECT_FALSE (outcome.ok);
            EXPECT_EQ (outcome.sentence, c.sentence);
            juce::MemoryBlock after;
            ASSERT_TRUE (f.destination.loadFileAsData (after));
            EXPECT_TRUE (after == before) << "the session's working copy is as it was";
            // Only the earlier working copy is left in the session folder.
            EXPECT_EQ (f.destination.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1)
                << "the copy is deleted";
        }
    }
}

TEST (ClipImportJob, ACopyThatCannotBeWrittenAsksForDiskSpaceAndAnUnreadableClipForLive)
{
    struct Case
    {
        const char* name;
        double sampleStart, sampleEnd, liveRate;
        bool cutSource;
        const char* sentence;
        const char* reason;
    };
    // Whole, range and conversion each fail at writing and name their own step; the cut source
    // fails at reading, which asks for consolidation in Live instead of disk space.
    const Case cases[] {
        { "the whole file", 0, 0, 48000, false, "ALIGN cannot save the Dub working copy. Check free disk space, then try again.",
          "the working copy could not be written" },
        { "a range", 100, 40000, 48000, false, "ALIGN cannot save the Dub working copy. Check free disk space, then try again.",
          "the clip range could not be written" },
        { "a conversion", 0, 0, 44100, false, "ALIGN cannot save the Dub working copy. Check free disk space, then try again.",
          "the converted working copy could not be written" },
        { "a source cut short", 0, 0, 48000, true, "ALIGN could not read the Dub audio. Consolidate the clip in Live, then press Set Dub.",
          "the clip range could not be read" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        if (c.cutSource)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (f.source.loadFileAsData (bytes));
            // Half the bytes leave a header that declares more audio than the file holds.
            ASSERT_TRUE (f.source.replaceWithData (bytes.getData(), bytes.getSize() / 2));
        }
        auto request = f.request (c.liveRate);
        request.label = "Dub";
        request.action = "press Set Dub";
        request.sampleStart = c.sampleStart;
        request.sampleEnd = c.sampleEnd;
        ClipImportOptions noWaiting;
        // A pause that returns at once, so retries do not wait.
        noWaiting.pause = [] (int) {};

        ClipImportOutcome outcome;
        {
            // The session folder's disk is full: no file there grows past 100,000 bytes.
            zarn::test::ScopedFileSizeLimit diskFull (100000);
            outcome = importClipWithin (f.root.path(), request, noWaiting, 60000);
        }
        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.sentence, c.sentence);
        EXPECT_TRUE (outcome.log.endsWith ("\nCould not import Dub audio from " + f.source.getFullPathName() + " (" + c.reason + ")"))
            << outcome.log;
        // Neither the failed copy nor any other file is left in the session folder.
        EXPECT_FALSE (f.destination.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*") > 0);
    }
}
