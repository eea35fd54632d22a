// The files of one ALIGN Commit without an engine: the padding and length rules, the clip
// identity of a stored record, and the preparation's refusals over real WAV files, with a
// render step that writes what each case needs.

#include "align/AlignRenderTrace.h"
#include "align/CommitPreparation.h"
#include "platform/AtomicFile.h"
#include "storage/AudioFileFacts.h"
#include "storage/AudioTestFiles.h"
#include "storage/GroupRecord.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <sys/stat.h>

using clipreplacement::RecoveryRecord;

// At 120 beats per minute and 48000 Hz a beat is 24000 frames, so the 8-beat clip wants 192000. A
// warped, unstretched file that falls short by more than a twentieth of a beat (1200 frames) is
// padded. The lead is how far the start marker lies before the audio, capped at the shortfall, and
// the tail is the rest: for 168000 frames and marker -0.25 the shortfall is 24000, the lead 6000
// and the tail 18000.
TEST (CommitPreparation, EmptySpacePaddingOfAWarpedDub)
{
    struct Case
    {
        const char* name;
        double lengthBeats, startMarker;
        bool warped, stretched;
        double tempo, rate;
        long long frames, lead, tail;
    };
    const Case cases[] {
        { "lead limited to what is missing", 8, -1, true, false, 120, 48000, 180000, 12000, 0 },
        { "no marker: all of it after", 8, 0, true, false, 120, 48000, 180000, 0, 12000 },
        { "half a beat before, the rest after", 8, -0.25, true, false, 120, 48000, 168000, 6000, 18000 },
        { "a twentieth of a beat or less is not padded", 8, 0, true, false, 120, 48000, 191000, 0, 0 },
        { "a longer file is not padded", 8, 0, true, false, 120, 48000, 200000, 0, 0 },
        { "not warped", 8, -1, false, false, 120, 48000, 180000, 0, 0 },
        { "stretched", 8, -1, true, true, 120, 48000, 180000, 0, 0 },
        { "no tempo", 8, -1, true, false, 0, 48000, 180000, 0, 0 },
        { "no frames", 8, -1, true, false, 120, 48000, 0, 0, 0 },
        // Counts beyond 64 bits saturate at 9.2e18 frames instead of wrapping.
        { "a length beyond any count", 1e300, 0, true, false, 120, 48000, 180000, 0, 9'200'000'000'000'000'000LL - 180000 },
        { "a marker beyond any count", 1e300, -1e300, true, false, 120, 48000, 180000, 9'200'000'000'000'000'000LL - 180000, 0 },
    };
    // These cases pad nothing: a file within 1200 frames of 192000 or longer, an unwarped or
    // stretched clip, no tempo, or no frames.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // In the 1e300 cases the padding is 9.2e18 less the 180000 frames present, so file plus
        // padding stops at the saturation value.
        const auto [lead, tail] = clipEmptySpacePadding (c.lengthBeats, c.startMarker, c.warped, c.stretched, c.tempo, c.rate, c.frames);
        EXPECT_EQ (lead, c.lead);
        EXPECT_EQ (tail, c.tail);
    }
}

// checkPreparedLength compares the prepared frames, in beats, with the clip's 8 beats: 184800
// frames is 7.7 beats and is refused, while 7.85 and 8.2 beats pass. A zero or infinite tempo
// skips the check with a log line. A warped clip is measured and logged but never refused.
TEST (CommitPreparation, PreparedLengthPreflightAndItsSentences)
{
    bridge::ClipAssignment clip;
    clip.lengthBeats = 8.0;
    struct Case
    {
        const char* name;
        long long frames;
        double tempo;
        bool wasWarped, refuse;
        const char* logPart;
    };
    // 24000 frames per beat at 120 beats per minute and 48000 Hz.
    const Case cases[] {
        { "7.7 beats in an 8-beat clip", 184800, 120, false, true, "" },
        { "7.85 beats is close enough", 188400, 120, false, false, "" },
        { "8.2 beats is the edge", 196800, 120, false, false, "" },
        { "no tempo skips", 184800, 0, false, false, "\nALIGN: prepared-length preflight skipped (tempo 0.000, rate 48000, frames 184800)." },
        { "an endless tempo skips", 184800, INFINITY, false, false, "preflight skipped" },
        { "a warped clip is logged, never refused", 120000, 120, true, false,
          "\nALIGN: prepared-length preflight does not apply to a warped clip (prepared 5.0000 beats at the sample's tempo, window 8.0000 beats at the Set's). Post-create verification still applies." },
    };
    // The same 8-beat clip is reused, with only its warped flag changed per case.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clip.wasWarped = c.wasWarped;
        const auto check = zarn::align::checkPreparedLength (c.frames, 48000.0, c.tempo, clip);
        EXPECT_EQ (check.refuse, c.refuse);
        // An empty log part means that no log text at all is expected.
        if (*c.logPart == 0)
            EXPECT_EQ (check.log, "");
        else
            EXPECT_TRUE (check.log.contains (c.logPart)) << check.log;
    }

    // The refusal prints both lengths to two places; the warped form explains that the audio runs
    // at the sample's own tempo.
    EXPECT_EQ (clipreplacement::preparedLengthRefusal (7.7, 8.0, false),
               "Consolidate the Dub clip, then set Dub again. Its audio is 7.70 beats but the clip is 8.00 beats. Nothing in Live was changed.");
    EXPECT_EQ (clipreplacement::preparedLengthRefusal (5.0, 8.0, true),
               "Consolidate the Dub clip, then set Dub again. It is warped, so its audio runs at the sample's own tempo (5.00 beats) "
               "rather than the Arrangement's (8.00 beats). Nothing in Live was changed.");
}

// The limit is 20000 ms plus 2000 ms per second of Dub for each Dub: 600 s with one Dub gives
// 20000 + 1200000, and with three Dubs 20000 + 3600000.
TEST (CommitPreparation, WaitLimitGrowsWithTheDubsLength)
{
    EXPECT_EQ (zarn::align::commitWaitLimitMs (0.0, 1), 20000);
    EXPECT_EQ (zarn::align::commitWaitLimitMs (600.0, 1), 1220000);
    EXPECT_EQ (zarn::align::commitWaitLimitMs (600.0, 3), 3620000);
    EXPECT_EQ (zarn::align::commitWaitLimitMs (600.0, 0), 1220000) << "at least one Dub";
    // 0.0004 s times 2000 is 0.8 ms, which is rounded up to 1.
    EXPECT_EQ (zarn::align::commitWaitLimitMs (0.0004, 1), 20001) << "rounded up";
    // A negative or NaN length adds nothing to the base.
    EXPECT_EQ (zarn::align::commitWaitLimitMs (-5.0, 2), 20000);
    EXPECT_EQ (zarn::align::commitWaitLimitMs (NAN, 2), 20000);
}

//==============================================================================
namespace
{
constexpr double rate = 48000.0;
constexpr juce::int64 frames = 48000; // 2 beats at 120 beats per minute

// A test sine of amplitude 0.25 whose pitch depends on the channel. The shift moves it along by
// whole samples, so files written with different shifts hold different samples.
float tone (int ch, juce::int64 i, double shift)
{
    return (float) (0.25 * std::sin (0.01 * (double) (i + (juce::int64) shift) * (ch + 1)));
}

// Builds one Commit's world in temporary folders: Live's Dub file, a session folder with the
// staged Guide and Dub, the session and input values, and a stub for each outside step. The stubs
// read the fixture's fields, so a case changes a step by setting a field or replacing a stub
// before prepare runs.
struct CommitFixture
{
    void init()
    {
        // Live's own file for the Dub, under Set/Samples and with a space in its name.
        liveDub = folder.file ("Set/Samples/dub take.wav");
        ASSERT_TRUE (liveDub.getParentDirectory().createDirectory());
        // Live's file and the staged Dub hold the same samples (shift 0); the Guide is shifted by
        // 100.
        write (liveDub, frames, 0);
        files.dubFolder = folder.file ("sessions/s1-L1");
        ASSERT_TRUE (files.dubFolder.createDirectory());
        files.stagedGuide = files.dubFolder.getChildFile ("guide.wav");
        files.stagedDub = files.dubFolder.getChildFile ("dub.wav");
        // The recovery record and the protected copy live in the Dub's session folder, next to the
        // staged files.
        files.recordFile = files.dubFolder.getChildFile ("recovery.json");
        files.protectedCopy = files.dubFolder.getChildFile ("prepared-dub.wav");
        write (files.stagedGuide, frames, 100);
        write (files.stagedDub, frames, 0);

        session.sessionId = "s1";
        session.hasGuide = session.hasDub = true;
        auto& dub = session.dub;
        dub.name = "Take 1";
        dub.track = "Vox";
        dub.filePath = liveDub.getFullPathName();
        dub.liveClipPath = "live_set tracks 2 arrangement_clips 0";
        // Differs from input.lifecycleId (L1), so a test can tell which of the two the record's
        // clip snapshot takes.
        dub.lifecycleId = "device-lifecycle";
        dub.isArrangement = true;
        dub.stateCaptured = true;
        dub.trackIndex = 2;
        // Starts at beat 8 and lasts 2 beats, which is 48000 frames at 120 beats per minute; this
        // matches the file, so the length preflight passes.
        dub.startBeats = 8.0;
        dub.lengthBeats = 2.0;

        input.session = &session;
        input.tempo = 120.0;
        input.setPath = "/nowhere/Set.als";
        input.projectKey = "project-key";
        input.requestId = "r1";
        input.operationId = "op1";
        input.lifecycleId = "L1";
        // All reads of Live's file share this one deadline; the read tests shorten it.
        input.liveFileReadDeadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        steps.ensureFolders = [] { return true; };
        steps.checkSampleRates = [] (juce::String&) { return true; };
        // Passes when validateSentence is empty, and otherwise fails with that sentence as the
        // error.
        steps.validateRecoveryFiles = [this] (const RecoveryRecord&, juce::String& e)
        {
            e = validateSentence;
            return e.isEmpty();
        };
        // Records its arguments as 'setPath|folder' for the first-commit test and always answers
        // the output folder.
        steps.chooseOutputFolder = [this] (const juce::String& setPath, const juce::File& own)
        {
            chosenFor = setPath + "|" + own.getFullPathName();
            return output.path();
        };
        // Fails with renderError when that is set. Otherwise it writes renderFrames frames shifted
        // by renderShift, which is 240 by default so the render differs from Live's Dub.
        steps.render = [this] (const juce::File& target, juce::String& e)
        {
            if (renderError.isNotEmpty())
            {
                e = renderError;
                return false;
            }
            write (target, renderFrames, renderShift);
            return true;
        };
        steps.trim = [] (const juce::File&, juce::String&) { return true; };
        steps.busy = [this] (const juce::String& text) { busy.add (text); };
        steps.log = [this] (const juce::String& text) { log += text; };
        // Each read of the clock moves it on by 10 ms, so every timed span in the trace is a
        // multiple of 10.
        steps.nowMs = [this] { return clockMs += 10.0; };
        // The render trace file is written under this root.
        steps.workingRoot = folder.path();
    }

    // Writes 24-bit stereo at 48000 Hz. An ASSERT here returns only from this function but still
    // marks the test failed.
    static void write (const juce::File& f, juce::int64 length, double shift)
    {
        ASSERT_TRUE (zarn::test::writeAudioFile (f, rate, 2, 24, length, [shift] (int ch, juce::int64 i) { return tone (ch, i, shift); }));
    }

    // Runs the preparation with the fixture's parts. commitFile, record and error receive its
    // results, and copyOut, when given, gets the protected copy's path.
    bool prepare (juce::File* copyOut = nullptr)
    {
        return zarn::align::prepareCommitForDub (input, files, steps, error, commitFile, record, copyOut);
    }

    zarn::test::TemporaryFolder folder, output;
    juce::File liveDub;
    zarn::align::CommitDubFiles files;
    bridge::LiveSession session;
    zarn::align::CommitPreparationInput input;
    zarn::align::CommitPreparationSteps steps;
    juce::String validateSentence, renderError, chosenFor, log, error;
    juce::StringArray busy;
    juce::int64 renderFrames = frames;
    double renderShift = 240, clockMs = 0;
    juce::File commitFile;
    RecoveryRecord record;
    juce::File failFlushOf; // a file, or a folder whose files fail to flush
};

/** Replaces the flush of finished files to disk while it lives. */
struct FileFlushes
{
    // Installs the flush hook for this object's lifetime and passes it only the file; the
    // destructor clears it with an empty function.
    explicit FileFlushes (std::function<bool (const juce::File&)> flush)
    {
        zarn::platform::setFileSyncForTesting ([flush] (const juce::File& f, bool) { return flush (f); });
    }
    ~FileFlushes() { zarn::platform::setFileSyncForTesting ({}); }
};

class Preparation : public ::testing::Test, public CommitFixture
{
public:
    // A fatal failure inside init keeps the test body from running.
    void SetUp() override { init(); }
};
} // namespace

TEST_F (Preparation, AFirstCommitProtectsTheDubAndRecordsThePendingRender)
{
    juce::File copy;
    // The protected copy's path is handed back, and it is the fixture's prepared-dub.wav.
    ASSERT_TRUE (prepare (&copy)) << error;
    EXPECT_EQ (copy, files.protectedCopy);
    // The output folder is chosen from the Set's path and the Dub's own folder.
    EXPECT_EQ (chosenFor, "/nowhere/Set.als|" + files.dubFolder.getFullPathName());
    EXPECT_EQ (commitFile.getParentDirectory(), output.path());
    EXPECT_TRUE (commitFile.getFileName().startsWith ("aligned-"));
    EXPECT_EQ (busy, juce::StringArray ("Rendering current VocAlign state..."));
    // The protected copy matches Live's Dub file, compared sample by sample.
    EXPECT_TRUE (audioFilesHaveSameSamples (files.protectedCopy, liveDub));

    RecoveryRecord stored;
    juce::String readError;
    ASSERT_EQ (clipreplacement::readRecoveryRecord (files.recordFile, stored, readError), clipreplacement::recordRead) << readError;
    // The record handed back and the one read from disk must agree on every field below.
    for (auto* r : { &record, &stored })
    {
        EXPECT_EQ (r->state, "pendingCommit");
        EXPECT_EQ (r->sessionId, "s1");
        EXPECT_EQ (r->lifecycleId, "L1");
        EXPECT_EQ (r->projectId, "project-key");
        EXPECT_EQ (r->requestId, "r1");
        EXPECT_EQ (r->operationId, "op1");
        EXPECT_EQ (r->preparedPath, files.protectedCopy.getFullPathName());
        EXPECT_EQ (r->activePath, liveDub.getFullPathName());
        EXPECT_EQ (r->pendingPath, commitFile.getFullPathName());
        EXPECT_EQ (r->guidePath, files.stagedGuide.getFullPathName());
        EXPECT_EQ (r->trackName, "Vox");
        EXPECT_EQ (r->trackIndex, 2);
        EXPECT_EQ (r->startBeats, 8.0);
        EXPECT_EQ (r->lengthBeats, 2.0);
        EXPECT_EQ (r->clipSnapshot.lifecycleId, "L1") << "the session's, not the device's";
        EXPECT_EQ (r->clipSnapshot.name, "Take 1");
        EXPECT_EQ (r->clipName, "");
        // Each signature is checked against the file it names: the protected copy, Live's file as
        // both active and source, the staged Guide, and the pending render.
        EXPECT_TRUE (clipreplacement::matchesFileSignature (files.protectedCopy, r->prepared));
        EXPECT_TRUE (clipreplacement::matchesFileSignature (liveDub, r->active));
        EXPECT_TRUE (clipreplacement::matchesFileSignature (liveDub, r->source));
        EXPECT_TRUE (clipreplacement::matchesFileSignature (files.stagedGuide, r->guide));
        EXPECT_TRUE (clipreplacement::matchesFileSignature (commitFile, r->pending));
    }

    // The four timings come from the one clock: checks 10, render 10, the rest 10.
    const auto trace = zarn::align::alignRenderTraceFile (folder.path()).loadFileAsString();
    EXPECT_TRUE (trace.contains ("Commit preparation ms: queued=0.0 preflight=10.0 render=10.0 verifyTrimRecord=10.0 total=30.0\r\n"))
        << trace;
}

TEST_F (Preparation, ALaterCommitOfTheSameLifecycleReusesTheRecord)
{
    // The first preparation writes the record that the cases below reuse.
    ASSERT_TRUE (prepare()) << error;
    const auto first = record;
    // The finalization would settle it; here it is settled by hand.
    record.state = "committed";
    ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (files.recordFile, record, error));

    struct Case
    {
        const char* name;
        double startBeats;
        bool ok;
        const char* error;
    };
    // Moving the clip by 0.05 beat still matches the protected lifecycle; moving it by 0.1 beat
    // does not.
    const Case cases[] {
        { "moved by 0.05 beat", 8.05, true, "" },
        { "moved by 0.1 beat", 8.1, false, "The selected Dub no longer matches ALIGN's protected lifecycle." },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        session.dub.startBeats = c.startBeats;
        // Each attempt gets a new operation id, which the reused record should take on.
        input.operationId = "op2";
        RecoveryRecord reused;
        const auto ok = zarn::align::prepareCommitForDub (input, files, steps, error, commitFile, reused);
        EXPECT_EQ (ok, c.ok);
        EXPECT_EQ (error, c.error);
        if (! ok)
            continue;
        EXPECT_EQ (reused.preparedPath, first.preparedPath);
        EXPECT_EQ (reused.prepared.modifiedMilliseconds, first.prepared.modifiedMilliseconds);
        EXPECT_EQ (reused.startBeats, 8.0) << "the record keeps the protected clip's place";
        // Each commit gets its own render file, so the pending path changes while the protected
        // copy stays.
        EXPECT_NE (reused.pendingPath, first.pendingPath);
        EXPECT_EQ (reused.operationId, "op2");
        EXPECT_EQ (reused.state, "pendingCommit");
        // Settled again, so the next case also finds a committed record.
        reused.state = "committed";
        ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (files.recordFile, reused, error));
    }
}

// Each case starts a fresh fixture and changes one part. It then checks the error sentence and
// which of the protected copy and the record remain.
TEST_F (Preparation, RefusalsSayWhyAndLeaveTheFilesAsThePartsSay)
{
    struct Case
    {
        const char* name;
        std::function<void (CommitFixture&)> arrange;
        const char* error;
        bool copyLeft, recordLeft;
    };
    const Case cases[] {
        { "an extra Dub that is gone", [] (CommitFixture& t) { t.input.dub = 2; },
          "This Dub is no longer set. Press ALIGN again, then Commit.", false, false },
        { "folders that cannot be made", [] (CommitFixture& t) { t.steps.ensureFolders = [] { return false; }; },
          "ALIGN's protected audio folder is not writable.", false, false },
        { "a Session View clip", [] (CommitFixture& t) { t.session.dub.isArrangement = false; },
          "The Dub clip identity is incomplete. Set Dub again before Commit.", false, false },
        { "state not captured", [] (CommitFixture& t) { t.session.dub.stateCaptured = false; },
          "The Dub clip identity is incomplete. Set Dub again before Commit.", false, false },
        { "the staged Guide is gone", [] (CommitFixture& t) { t.files.stagedGuide.deleteFile(); },
          "The prepared Guide or Dub is missing. Set Guide and Set Dub again.", false, false },
        { "Live's file is not audio", [] (CommitFixture& t) { t.liveDub.replaceWithText ("not audio"); },
          "The prepared audio could not be validated. No Live clip was changed.", false, false },
        { "the rate rule", [] (CommitFixture& t) { t.steps.checkSampleRates = [] (juce::String& e) { e = "Rates differ."; return false; }; },
          "Rates differ.", false, false },
        { "a copy left without a record", [] (CommitFixture& t) { t.files.protectedCopy.replaceWithText ("earlier"); },
          "A protected prepared Dub already exists for this lifecycle. Set Dub again.", true, false },
        { "the audio is longer than the clip", [] (CommitFixture& t) { t.session.dub.lengthBeats = 1.5; },
          "Consolidate the Dub clip, then set Dub again. Its audio is 2.00 beats but the clip is 1.50 beats. Nothing in Live was changed.",
          false, false },
        { "the render fails", [] (CommitFixture& t) { t.renderError = "Align in VocAlign first, then Commit."; },
          "Align in VocAlign first, then Commit.", false, false },
        { "a render of another length", [] (CommitFixture& t) { t.renderFrames = frames - 1; },
          "The aligned Dub length does not match the source. Match the clips in VocAlign, then press Commit again.", false, false },
        { "an unchanged render", [] (CommitFixture& t) { t.renderShift = 0; },
          "VocAlign has not changed this Dub yet. Wait until VocAlign has finished, then press Commit again.", false, false },
        { "the trim fails", [] (CommitFixture& t) { t.steps.trim = [] (const juce::File&, juce::String& e) { e = "No trim."; return false; }; },
          "No trim.", false, false },
        { "Live's file is a FIFO nobody writes",
          [] (CommitFixture& t) { t.liveDub.deleteFile(); ASSERT_EQ (::mkfifo (t.liveDub.getFullPathName().toRawUTF8(), 0600), 0); },
          "The prepared audio could not be validated. No Live clip was changed.", false, false },
        { "the protected copy cannot be flushed to disk", [] (CommitFixture& t) { t.failFlushOf = t.files.protectedCopy; },
          "ALIGN could not protect the prepared Dub. No Live clip was changed.", false, false },
        { "the render cannot be flushed to disk", [] (CommitFixture& t) { t.failFlushOf = t.output.path(); },
          "The fresh aligned render could not be validated.", false, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new fixture per case, since arrange changes it in place.
        CommitFixture t;
        t.init();
        c.arrange (t);
        // With no failFlushOf set, every flush succeeds; otherwise flushes of that file, or of
        // anything inside that folder, fail.
        const FileFlushes flushes ([&t] (const juce::File& f)
        {
            return t.failFlushOf == juce::File() || ! (f == t.failFlushOf || f.isAChildOf (t.failFlushOf));
        });
        juce::File copy;
        const bool ok = t.prepare (&copy);
        // Success is expected exactly when the case gives no error, and every case here gives one.
        EXPECT_EQ (ok, *c.error == 0);
        EXPECT_EQ (t.error, c.error);
        // Only the case that planted an earlier file at the protected copy's path leaves a copy,
        // and no case leaves a record.
        EXPECT_EQ (t.files.protectedCopy.existsAsFile(), c.copyLeft);
        EXPECT_EQ (t.files.recordFile.existsAsFile(), c.recordLeft);
        // Only the files of a success are left in the output folder.
        EXPECT_EQ (t.output.path().getNumberOfChildFiles (juce::File::findFiles), 0);
        if (! ok)
        {
            // A refused preparation names no commit file.
            EXPECT_EQ (t.commitFile, juce::File());
        }
    }
}

// Each case stalls one read of Live's file under a 300 ms deadline. The preparation must give up
// in time and log how long it waited, and the stalled read must leave no temporary file when it
// ends later.
TEST (CommitPreparation, AReadOfLivesFileThatNeverEndsIsGivenUpAtItsLimitAndLeavesNothingLate)
{
    const juce::String notValidated = "The prepared audio could not be validated. No Live clip was changed.";
    struct Case
    {
        const char* name;
        int stalledRead; // 1 the look at Live's file, 2 the protected copy, 3 the check that it is unchanged
        juce::String error, logged;
        bool copyLeft;
    };
    const Case cases[] {
        { "the look at Live's file", 1, notValidated, "the read of Live's Dub file", false },
        { "the protected copy", 2, "ALIGN could not protect the prepared Dub. No Live clip was changed.",
          "the protected copy of Live's Dub file", false },
        { "the check that Live's file is unchanged", 3, notValidated, "the read of Live's Dub file", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CommitFixture t;
        t.init();
        t.input.liveFileReadDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
        struct Stall
        {
            // reads numbers each read, and left counts the stalled reads that have ended.
            std::atomic<int> reads { 0 }, left { 0 };
            juce::WaitableEvent release;
        };
        // Shared with the hook, so the counters and the event stay alive for as long as any copy
        // of the hook does.
        auto stall = std::make_shared<Stall>();
        // The chosen read blocks until it is released or 20 s pass; the other reads run at once.
        t.steps.beforeLiveFileRead = [stall, n = c.stalledRead] (const juce::File&)
        {
            if (++stall->reads == n)
            {
                stall->release.wait (20000);
                ++stall->left;
            }
        };

        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool ok = t.prepare();
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
        // Released only after the preparation has returned, so the stalled read ends late.
        stall->release.signal();
        EXPECT_FALSE (ok);
        EXPECT_EQ (t.error, c.error);
        // Well under the 20 s stall, which shows the preparation did not wait for the read.
        EXPECT_LT (tookMs, 10000.0) << "the read held the preparation";
        // Each read waits for what is left of the 300 ms.
        const auto logged = "\nALIGN: " + c.logged + " did not finish within ";
        ASSERT_TRUE (t.log.contains (logged)) << t.log;
        // The number after 'within' is the wait in milliseconds; it must be above 0 and no more
        // than the 300 ms allowed.
        const auto waitedMs = t.log.fromFirstOccurrenceOf (logged, false, false).getIntValue();
        EXPECT_GT (waitedMs, 0) << t.log;
        EXPECT_LE (waitedMs, 300) << t.log;
        // In the third case the copy was finished before the stalled check, so it stays; otherwise
        // no copy is made.
        EXPECT_EQ (t.files.protectedCopy.existsAsFile(), c.copyLeft);
        EXPECT_FALSE (t.files.recordFile.existsAsFile());
        EXPECT_EQ (t.output.path().getNumberOfChildFiles (juce::File::findFiles), 0);

        // The late read ends: a copy it made is deleted, never moved into place.
        ASSERT_TRUE (zarn::test::waitUntil ([&] { return stall->left.load() == 1; }, 10000));
        // Counts the temporary copies left in the Dub folder; once the late read has ended, their
        // number must reach zero.
        const auto leftBehind = [&]
        {
            return t.files.dubFolder.findChildFiles (juce::File::findFiles, false, ".prepared-dub*.tmp").size();
        };
        EXPECT_TRUE (zarn::test::waitUntil ([&] { return leftBehind() == 0; }, 10000));
        EXPECT_EQ (t.files.protectedCopy.existsAsFile(), c.copyLeft);
    }
}

// The deadline covers all reads together. In the second case the look at the file takes 600 ms of
// the 1000, so the copy has at most 400 ms and fails, and its log shows that bound. Three 600 ms
// reads would take 1800 ms, beyond the 1500 ms check.
TEST (CommitPreparation, TheReadsOfLivesFileShareOneDeadline)
{
    struct Case
    {
        const char* name;
        int deadlineMs; // from the start
        int readMs;     // each read of Live's file, which would succeed
        int started;    // reads
        juce::String error, logged;
    };
    const Case cases[] {
        { "a deadline already passed starts no read", -1, 0, 0, "The prepared audio could not be validated. No Live clip was changed.",
          "\nALIGN: the read of Live's Dub file was not started: the Commit's wait has passed" },
        { "the copy gets only what the look left of it", 1000, 600, 2,
          "ALIGN could not protect the prepared Dub. No Live clip was changed.",
          "\nALIGN: the protected copy of Live's Dub file did not finish within " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CommitFixture t;
        t.init();
        struct Reads
        {
            std::atomic<int> started { 0 }, ended { 0 };
        };
        auto reads = std::make_shared<Reads>();
        // Each read reports its start, sleeps for readMs, then reports its end; the reads
        // themselves would succeed.
        t.steps.beforeLiveFileRead = [reads, ms = c.readMs] (const juce::File&)
        {
            ++reads->started;
            std::this_thread::sleep_for (std::chrono::milliseconds (ms));
            ++reads->ended;
        };
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The deadline is set relative to now, after the timer starts; -1 ms is already past.
        t.input.liveFileReadDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (c.deadlineMs);

        EXPECT_FALSE (t.prepare());
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_EQ (t.error, c.error);
        EXPECT_EQ (reads->started.load(), c.started);
        EXPECT_LT (tookMs, c.deadlineMs + 500.0) << "three reads of " << c.readMs << " ms each would take longer";
        ASSERT_TRUE (t.log.contains (c.logged)) << t.log;
        if (c.started > 1)
        {
            // The logged wait cannot exceed the deadline less the first read: 1000 - 600 = 400 ms.
            EXPECT_LE (t.log.fromFirstOccurrenceOf (c.logged, false, false).getIntValue(), c.deadlineMs - c.readMs) << t.log;
        }
        EXPECT_FALSE (t.files.recordFile.existsAsFile());
        // Lets the sleeping reads finish before the next case starts.
        ASSERT_TRUE (zarn::test::waitUntil ([&] { return reads->ended.load() == reads->started.load(); }, 10000));
    }
}

// The hook records each flushed file's name and whether the record on disk already names that file
// at that moment.
TEST_F (Preparation, TheCopyAndTheRenderReachTheDiskBeforeTheRecordNamesThem)
{
    struct Flush
    {
        juce::String name;
        bool named; // by the record on disk at the time
    };
    std::vector<Flush> flushes;
    {
        const FileFlushes recording ([&] (const juce::File& f)
        {
            flushes.push_back ({ f.getFileName(), clipreplacement::recordOnDiskNames (files.recordFile, f) });
            return true;
        });
        ASSERT_TRUE (prepare()) << error;
    }
    // The render is flushed under its hidden name, then once more with the entry of its own.
    ASSERT_EQ (flushes.size(), 3u);
    EXPECT_EQ (flushes[0].name, "prepared-dub.wav");
    // The hidden name maps back to the commit file's own name.
    EXPECT_EQ (zarn::platform::finalNameOfTemporary (flushes[1].name), commitFile.getFileName()) << flushes[1].name;
    EXPECT_EQ (flushes[2].name, commitFile.getFileName());
    // No file is named when it is flushed, so the record is written only after the files reach the
    // disk.
    for (const auto& f : flushes)
        EXPECT_FALSE (f.named) << f.name;
    // After the preparation, the record names both the render and the protected copy.
    EXPECT_TRUE (clipreplacement::recordOnDiskNames (files.recordFile, commitFile));
    EXPECT_TRUE (clipreplacement::recordOnDiskNames (files.recordFile, files.protectedCopy));
}

TEST_F (Preparation, ACommitThatEndsBeforeItsRecordIsWrittenCanBeTriedAgain)
{
    // The record does not reach the disk: nothing vouches for the copy, so it goes with the render.
    clipreplacement::setRecordWriterForTesting ([] (const juce::File&, const RecoveryRecord&, juce::String& e)
    {
        // Every record write fails with this sentence while the hook is set.
        e = "The disk refused the record.";
        return false;
    });
    const bool refused = prepare();
    // Cleared straight after the call, so the retry below uses the real writer.
    clipreplacement::setRecordWriterForTesting (nullptr);
    EXPECT_FALSE (refused);
    EXPECT_EQ (error, "The disk refused the record.");
    // Neither the protected copy nor the record is left, and the output folder is empty.
    EXPECT_FALSE (files.protectedCopy.exists());
    EXPECT_FALSE (files.recordFile.exists());
    EXPECT_EQ (output.path().getNumberOfChildFiles (juce::File::findFiles), 0) << "nothing, hidden or not";

    // Pressing Commit again makes the copy anew and goes on.
    ASSERT_TRUE (prepare()) << error;
    // The retry makes the copy anew from Live's file, and the record names the new render.
    EXPECT_TRUE (audioFilesHaveSameSamples (files.protectedCopy, liveDub));
    EXPECT_TRUE (clipreplacement::recordOnDiskNames (files.recordFile, commitFile));
}

TEST_F (Preparation, ARecordWhoseFolderFlushFailsAfterItsRenameKeepsTheRenderItNames)
{
    // The folder holds the protected copy too: its flush passes, the record's fails.
    struct FolderFlushFails
    {
        explicit FolderFlushFails (juce::File f)
        {
            // Folders other than f pass without being counted. For f, the first flush passes and
            // the second and any later ones fail.
            zarn::platform::setFolderSyncForTesting ([f, c = calls] (const juce::File& asked) { return asked != f || ++*c < 2; });
        }
        ~FolderFlushFails() { zarn::platform::setFolderSyncForTesting ({}); }
        // The count sits behind a shared pointer, so the copy inside the hook and the test see the
        // same number.
        std::shared_ptr<int> calls = std::make_shared<int> (0);
    } failing (files.recordFile.getParentDirectory());

    ASSERT_TRUE (prepare()) << error;
    EXPECT_EQ (*failing.calls, 2) << "the copy's folder entry, then the record's, which failed";
    // The preparation still succeeds: the render stays, and the stored record, still pending,
    // names it with a matching signature.
    EXPECT_TRUE (commitFile.existsAsFile());
    RecoveryRecord stored;
    juce::String readError;
    ASSERT_EQ (clipreplacement::readRecoveryRecord (files.recordFile, stored, readError), clipreplacement::recordRead) << readError;
    EXPECT_EQ (stored.state, "pendingCommit");
    EXPECT_EQ (stored.pendingPath, commitFile.getFullPathName());
    EXPECT_TRUE (clipreplacement::matchesFileSignature (commitFile, stored.pending));
}

// A stored record for this Dub is reused only when it is settled, belongs to the same lifecycle
// and its files pass validation. Otherwise the preparation refuses and leaves the record file
// exactly as it was.
TEST_F (Preparation, AStoredRecordIsReusedOnlyWhileItIsSettledAndItsFilesAreTheSame)
{
    ASSERT_TRUE (prepare()) << error;
    struct Case
    {
        const char* name;
        const char* state;
        const char* lifecycle;
        const char* validate;
        const char* error;
    };
    const Case cases[] {
        { "pending", "pendingCommit", "L1", "", "ALIGN recovery is uncertain. Files were kept; set a new Dub before trying again." },
        { "reverting", "pendingRevert", "L1", "", "ALIGN recovery is uncertain. Files were kept; set a new Dub before trying again." },
        { "uncertain", "uncertain", "L1", "", "ALIGN recovery is uncertain. Files were kept; set a new Dub before trying again." },
        { "another lifecycle", "committed", "L0", "", "ALIGN recovery is uncertain. Files were kept; set a new Dub before trying again." },
        { "files no longer recorded", "reverted", "L1", "The prepared Dub changed or is missing. Revert is blocked to protect your audio.",
          "The prepared Dub changed or is missing. Revert is blocked to protect your audio." },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case writes a variant of the first record: a pending, reverting or uncertain state,
        // a committed record of lifecycle L0, or a reverted one whose validation fails.
        auto stored = record;
        stored.state = c.state;
        stored.lifecycleId = c.lifecycle;
        ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (files.recordFile, stored, error));
        const auto before = files.recordFile.loadFileAsString();
        // The validation stub fails with this sentence when it is not empty.
        validateSentence = c.validate;
        RecoveryRecord out;
        EXPECT_FALSE (zarn::align::prepareCommitForDub (input, files, steps, error, commitFile, out));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (files.recordFile.loadFileAsString(), before) << "record untouched";
    }

    // Live's file changed behind a settled record: blocked even when the checks let it by.
    auto stored = record;
    stored.state = "committed";
    ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (files.recordFile, stored, error));
    validateSentence = {};
    // Rewriting Live's file with shift 7 changes its samples, so it no longer matches the record
    // even though validation passes.
    write (liveDub, frames, 7);
    RecoveryRecord out;
    EXPECT_FALSE (zarn::align::prepareCommitForDub (input, files, steps, error, commitFile, out));
    EXPECT_EQ (error, "The prepared Dub changed. Commit is blocked to protect your audio.");

    // A refused record is reported with the reader's sentence.
    files.recordFile.replaceWithText ("{");
    EXPECT_FALSE (zarn::align::prepareCommitForDub (input, files, steps, error, commitFile, out));
    EXPECT_TRUE (error.isNotEmpty());
    // The unreadable record is left as it was.
    EXPECT_EQ (files.recordFile.loadFileAsString(), "{");
}

// For the same time the helper gives the same name; once that file exists, the next call appends
// '(2)' before .wav.
TEST_F (Preparation, ATakenOutputNameGetsTheNextBracketedNumber)
{
    const auto now = juce::Time::getCurrentTime();
    const auto first = zarn::align::alignedOutputFileIn (output.path(), now);
    ASSERT_TRUE (first.replaceWithText ("taken"));
    const auto second = zarn::align::alignedOutputFileIn (output.path(), now);
    EXPECT_EQ (second.getFileName(), first.getFileNameWithoutExtension() + "(2).wav");
    // The taken file is not overwritten.
    EXPECT_EQ (first.loadFileAsString(), "taken");
}

TEST_F (Preparation, TempoZeroSkipsTheLengthPreflightAndGoesOn)
{
    input.tempo = 0.0;
    session.dub.lengthBeats = 1.0; // would be refused with a tempo
    ASSERT_TRUE (prepare()) << error;
    // The skip is logged with the tempo, rate and frames, and the preparation then goes on.
    EXPECT_TRUE (log.contains ("\nALIGN: prepared-length preflight skipped (tempo 0.000, rate 48000, frames 48000).")) << log;
}

// 2.5 beats at 120 beats per minute is 60000 frames, against 48000 in the file. The marker puts
// 6000 frames before the audio, so 6000 go in front and the remaining 6000 after.
TEST_F (Preparation, AWarpedDubOfASeveralDubSessionIsPaddedToItsClipBeforeItIsRecorded)
{
    session.extraDubs.push_back (session.dub); // a second Dub makes the session a group
    session.dub.warping = true;
    session.dub.lengthBeats = 2.5;   // 60000 frames wanted, 48000 there
    session.dub.startMarker = -0.25; // a quarter beat (6000 frames) before the audio
    juce::File copy;
    ASSERT_TRUE (prepare (&copy)) << error;
    const auto facts = inspectAudioFile (copy);
    // The protected copy holds the padded length, and the record carries it too.
    EXPECT_EQ (facts.lengthInSamples, 60000);
    EXPECT_EQ (record.prepared.frames, 60000);
    EXPECT_TRUE (clipreplacement::matchesFileSignature (copy, record.prepared)) << "signed after the padding";
    // Live's file itself stays at 48000 frames.
    EXPECT_EQ (record.active.frames, frames);

    // The same clip alone in its session is copied as it is.
    CommitFixture single;
    single.init();
    single.session.dub.warping = true;
    single.session.dub.lengthBeats = 2.5;
    single.input.tempo = 0.0; // no length preflight
    ASSERT_TRUE (single.prepare()) << single.error;
    // The copy's frames equal Live's 48000, so nothing was padded.
    EXPECT_EQ (single.record.prepared.frames, frames);
}
