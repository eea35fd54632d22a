/*
 * Tests a controller that turns an edit into new audio on disk, checks that file against the
 * session's clip, and then checks Live's report before it calls the edit committed; a revert path
 * copies the prepared original instead of rendering. Each test builds a CommitRig: a temporary
 * folder holding a real 24-bit stereo prepared WAV, session material of 24000 frames at 48 kHz
 * starting at project sample 96000, and a render lambda that counts its calls. A commit runs in a
 * fixed order: beginCommit or beginRevert renders and validates and leaves the state awaitingLive,
 * and then applyLiveResult or tickTimeout ends it. Assertions pin exact status strings, the state,
 * the busy flag, request-id duplicates and the naming of output files.
 */
#include "edit/EditCommitController.h"

#include "edit/EditAraHost.h"
#include "platform/AtomicFile.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zarnedit;

namespace
{
// Each channel gets a 0.4-peak sine stepping 0.031 rad per sample; channel 0 is at full level and
// the others at half, so the audio is neither silent nor identical across channels.
juce::AudioBuffer<float> makeClip (int numSamples, int numChannels)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (c, i, 0.4f * std::sin (0.031f * (float) i) * (c == 0 ? 1.0f : 0.5f));
    return audio;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    // Deleting first keeps a FileOutputStream from appending to, or leaving the tail of, an older
    // file of the same name.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    // JUCE's writer takes ownership of the stream only when it is created; until then the
    // unique_ptr still owns it and frees it if an assertion returns early.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // From here the writer owns the stream, so releasing it prevents a double delete. The writer's
    // destructor at scope end flushes the data and finalises the WAV header.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

juce::int64 lengthOf (const juce::File& file)
{
    // Uses the same format manager as the controller, so a file this can read is one the
    // controller can read too; -1 marks an unreadable file.
    std::unique_ptr<juce::AudioFormatReader> reader (edit_ara::formats().createReaderFor (file));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

// Milliseconds since the epoch, as juce::Time expects, so output names are predictable in every
// test.
constexpr std::int64_t kNow = 1'765'700'000'000; // a fixed wall-clock moment

/** A controller with a real prepared WAV and a render function that writes a WAV whose
    length is the clip's plus extraFrames. */
struct CommitRig
{
    // Can be called again inside one test to restore the default render function and session
    // material on the same controller; the counters are not reset.
    void setUp()
    {
        prepared = folder.file ("session/prepared.wav");
        prepared.getParentDirectory().createDirectory();
        writeWav (prepared, makeClip (kLength, 2), 48000.0, 24);
        c.outputFolder = folder.file ("session/committed");
        // Start 96000 and length kLength are the values goodResult reports back, so an untouched
        // goodResult matches the session.
        c.setSessionMaterial (prepared, 96000, kLength, 48000.0, 2);
        // The render writes the requested length plus extraFrames, at the requested rate and
        // channel count; with failRender set it returns false before any file is written.
        c.renderFunction = [this] (const EditCommitController::RenderRequest& r)
        {
            ++renders;
            if (failRender)
                return false;
            writeWav (r.file, makeClip ((int) r.lengthSamples + extraFrames, r.channels), r.sampleRate, 24);
            return true;
        };
        c.onCommitted = [this] { ++committedHooks; };
        c.onReverted = [this] { ++revertedHooks; };
    }

    // A reply that passes every check. It reads replacementFile, so it is only meaningful after
    // beginCommit or beginRevert has set that path.
    EditCommitController::LiveResult goodResult() const
    {
        EditCommitController::LiveResult r;
        r.operationOk = true;
        r.filePath = c.replacementFile.getFullPathName();
        r.clipStartSample = 96000;
        r.lengthSamples = kLength;
        r.warpDisabled = true;
        r.oldClipDeleted = true;
        return r;
    }

    // 24000 frames is half a second at 48 kHz.
    static constexpr int kLength = 24000;
    zarn::test::TemporaryFolder folder;
    juce::File prepared;
    EditCommitController c;
    int renders = 0, committedHooks = 0, revertedHooks = 0, extraFrames = 0;
    bool failRender = false;
};

// Adapts the rig to gtest; table-driven tests build their own CommitRig per case so every case
// starts from a fresh controller and folder.
struct CommitFixture : ::testing::Test, CommitRig
{
    void SetUp() override { setUp(); }
};
} // namespace

TEST_F (CommitFixture, ACommitRendersAValidatedEditedFileThenVerifiesLivesResult)
{
    EditCommitController::RenderRequest out;
    // On success out holds the request given to the render; on failure the streamed status
    // explains the refusal.
    ASSERT_TRUE (c.beginCommit ("op-1", out, kNow)) << c.status;
    EXPECT_EQ (c.state, EditCommitController::awaitingLive);
    EXPECT_TRUE (c.busy);
    // The name is edited- plus the begin time in local time, to the second, which is why two
    // commits in one second collide.
    const auto expectedName = "edited-" + juce::Time (kNow).formatted ("%Y%m%d-%H%M%S") + ".wav";
    EXPECT_EQ (out.file.getFileName(), expectedName);
    EXPECT_EQ (out.file.getParentDirectory(), folder.file ("session/committed"));
    EXPECT_EQ (lengthOf (out.file), kLength);
    EXPECT_EQ (c.status, "Rendered and validated " + expectedName + "; awaiting Live.");
    EXPECT_EQ (c.awaitingSinceMs, kNow);
    EXPECT_TRUE (c.shouldBridgeStayEngaged());

    ASSERT_TRUE (c.applyLiveResult ("op-1", goodResult()));
    EXPECT_EQ (c.state, EditCommitController::committed);
    EXPECT_EQ (c.status, "Committed and verified in Live. Bridge is dry.");
    EXPECT_EQ (committedHooks, 1);
    EXPECT_EQ (c.committedFile, out.file);
    EXPECT_FALSE (c.shouldBridgeStayEngaged());
    // A commit never consumes the prepared source; it must still be there to support a later
    // revert.
    EXPECT_TRUE (prepared.existsAsFile());

    // The same id again, even after a reset, is a duplicate.
    c.reset();
    EXPECT_FALSE (c.beginCommit ("op-1", out, kNow));
    EXPECT_EQ (c.status, "Duplicate Commit request op-1 ignored.");
    // An empty id equals the empty current id.
    EXPECT_FALSE (c.beginCommit ("", out, kNow));
    // The empty id leaves two spaces between "request" and "ignored" in the message.
    EXPECT_EQ (c.status, "Duplicate Commit request  ignored.");
}

TEST_F (CommitFixture, TwoCommitsInOneSecondGetDistinctNames)
{
    EditCommitController::RenderRequest first, second;
    ASSERT_TRUE (c.beginCommit ("a", first, kNow));
    // A tick at exactly 60000 ms ends the first commit as failed, which clears busy so a second
    // beginCommit is admitted. At kNow + 200 the timestamp matches the first name, so the
    // controller adds a _2 suffix rather than overwriting.
    c.tickTimeout (kNow + 60000, 60000);
    ASSERT_TRUE (c.beginCommit ("b", second, kNow + 200));
    EXPECT_TRUE (second.file.getFileName().endsWith ("_2.wav")) << second.file.getFileName();
    EXPECT_TRUE (first.file.existsAsFile());
}

TEST_F (CommitFixture, RefusalsBeforeAnythingIsRendered)
{
    EditCommitController::RenderRequest out;
    struct Case
    {
        const char* name;
        std::function<void (CommitRig&)> arrange;
        const char* status;
        int state;
    } cases[] = {
        { "no render function", [] (CommitRig& f) { f.c.renderFunction = nullptr; }, "No renderer available.", EditCommitController::idle },
        { "prepared missing", [] (CommitRig& f) { f.c.preparedSource = f.folder.file ("gone.wav"); },
          "The prepared source is missing; Commit refused before touching Live.", EditCommitController::refused },
        { "no length", [] (CommitRig& f) { f.c.lengthSamples = 0; }, "Session material is incomplete; Commit refused before touching Live.",
          EditCommitController::refused },
        { "render fails", [] (CommitRig& f) { f.failRender = true; },
          "Render failed. Live was not touched and the prepared source is intact.", EditCommitController::refused },
    };
    int n = 0;
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        CommitRig f;
        f.setUp();
        k.arrange (f);
        // Each case uses a distinct id so the duplicate check cannot be the reason for a refusal.
        EXPECT_FALSE (f.c.beginCommit ("id-" + juce::String (n++), out, kNow));
        EXPECT_EQ (f.c.status, k.status);
        EXPECT_EQ (f.c.state, k.state);
        EXPECT_FALSE (f.c.busy);
        // A refusal forgets the id, unlike a failure after Live was touched, which keeps it
        // current.
        EXPECT_TRUE (f.c.currentRequestId.isEmpty());
    }
}

TEST_F (CommitFixture, TheRenderedLengthMayDifferBy64Samples)
{
    // 40 is within the tolerance, -64 sits exactly on it and is accepted, and 65 is the first
    // value rejected; the message reports the absolute difference, 65.
    struct Case { int extra; bool ok; } cases[] = { { 40, true }, { -64, true }, { 65, false } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.extra);
        CommitRig f;
        f.setUp();
        f.extraFrames = k.extra;
        EditCommitController::RenderRequest out;
        EXPECT_EQ (f.c.beginCommit ("x", out, kNow), k.ok);
        if (! k.ok)
        {
            EXPECT_EQ (f.c.status, "Rendered file rejected: rendered length " + juce::String (kLength + k.extra) + " differs from the clip's "
                                       + juce::String (kLength) + " by 65 samples. Live was not touched and the prepared source is intact.");
            // A rejected render is deleted rather than left in the output folder.
            EXPECT_FALSE (f.c.replacementFile.exists());
            EXPECT_EQ (f.c.state, EditCommitController::refused);
        }
    }
}

TEST_F (CommitFixture, ValidationNamesTheFirstFault)
{
    const auto file = folder.file ("check.wav");
    // The checks run in a fixed order: file exists, not empty, readable audio, sample rate,
    // channel count, then length. A 4-byte text file already fails as empty, while 200 bytes of
    // text gets past that check and fails as unreadable.
    EditCommitController::RenderRequest r { file, 0, kLength, 48000.0, 2 };
    juce::String why;
    EXPECT_FALSE (c.validateRender (r, why));
    EXPECT_EQ (why, "the render produced no file");
    file.replaceWithText ("tiny");
    EXPECT_FALSE (c.validateRender (r, why));
    EXPECT_EQ (why, "the rendered file is empty");
    file.replaceWithText (juce::String::repeatedString ("not audio ", 20));
    EXPECT_FALSE (c.validateRender (r, why));
    EXPECT_EQ (why, "the rendered file is not readable audio");
    // This file is wrong in both rate and channel count, but only the rate is named, showing the
    // rate is checked before the channels.
    writeWav (file, makeClip (kLength, 1), 44100.0, 16);
    EXPECT_FALSE (c.validateRender (r, why));
    EXPECT_EQ (why, "rendered sample rate 44100 Hz does not match the session's 48000 Hz");
    writeWav (file, makeClip (kLength, 1), 48000.0, 16);
    EXPECT_FALSE (c.validateRender (r, why));
    EXPECT_EQ (why, "rendered channel count 1 does not match the session's 2");
    // A 16-bit file passes against a 24-bit prepared source, so bit depth is not compared.
    writeWav (file, makeClip (kLength, 2), 48000.0, 16);
    EXPECT_TRUE (c.validateRender (r, why)) << why;
    EXPECT_TRUE (why.isEmpty());
}

// Each case breaks one field of a good reply, and the expected reason shows the order of the
// checks: operation result, old clip deleted, file path, start position, warp, length. At 48 kHz
// the position tolerance is 2400 samples (50 ms), so moving the start 2400 earlier passes that
// check and the warp fault is reported next.
TEST_F (CommitFixture, LivesResultIsCheckedInOrderWithTheRateTolerance)
{
    struct Case
    {
        const char* name;
        std::function<void (EditCommitController::LiveResult&)> change;
        const char* reason;
    } cases[] = {
        { "failure text", [] (auto& r) { r.operationOk = false; r.failure = "clip vanished"; }, "clip vanished" },
        { "failure without text", [] (auto& r) { r.operationOk = false; }, "the device reported failure" },
        { "old clip kept", [] (auto& r) { r.oldClipDeleted = false; }, "the original clip was not deleted, so the replacement is not the active clip" },
        { "other file", [] (auto& r) { r.filePath = "/elsewhere/x.wav"; }, "Live references /elsewhere/x.wav rather than the rendered file" },
        { "start beyond 2400", [] (auto& r) { r.clipStartSample = 96000 + 2401; }, "the replacement clip is at project sample 98401 rather than 96000" },
        { "start within 2400", [] (auto& r) { r.clipStartSample = 96000 - 2400; r.warpDisabled = false; },
          "Warp was not disabled on the replacement clip, so playback timing is not guaranteed" },
        { "length beyond 2400", [] (auto& r) { r.lengthSamples = kLength + 2401; }, "the replacement clip length is 26401 rather than 24000" },
    };
    int n = 0;
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        CommitRig f;
        f.setUp();
        const auto id = "r" + juce::String (n++);
        EditCommitController::RenderRequest out;
        ASSERT_TRUE (f.c.beginCommit (id, out, kNow));
        auto result = f.goodResult();
        k.change (result);
        // Any mismatch after Live may have been modified moves the state to failed rather than
        // refused; both files are kept and the bridge stays engaged.
        EXPECT_FALSE (f.c.applyLiveResult (id, result));
        EXPECT_EQ (f.c.state, EditCommitController::failed);
        EXPECT_EQ (f.c.status, "Commit failed while Live was being modified: " + juce::String (k.reason) + ". Prepared source retained at "
                                   + f.prepared.getFullPathName() + "; rendered file retained at " + out.file.getFullPathName()
                                   + ". The bridge stays engaged.");
        EXPECT_TRUE (out.file.existsAsFile());
        EXPECT_FALSE (f.c.busy);
        // The id stays current: the same id is a duplicate, a new one is admitted.
        EXPECT_FALSE (f.c.beginCommit (id, out, kNow));
        EXPECT_TRUE (f.c.beginCommit (id + "-again", out, kNow));
    }

    // At 1000 Hz the tolerance is 64 samples.
    CommitRig f;
    f.setUp();
    // Set after setUp, so the render writes at 1000 Hz. The replacement lambda ignores
    // extraFrames, so the file matches the clip length exactly and validation passes.
    f.c.sampleRate = 1000;
    EditCommitController::RenderRequest out;
    f.c.renderFunction = [] (const EditCommitController::RenderRequest& r)
    {
        writeWav (r.file, makeClip ((int) r.lengthSamples, r.channels), r.sampleRate, 24);
        return true;
    };
    ASSERT_TRUE (f.c.beginCommit ("k", out, kNow)) << f.c.status;
    auto result = f.goodResult();
    // 65 samples exceeds the 64-sample tolerance that applies at this rate.
    result.lengthSamples = kLength + 65;
    EXPECT_FALSE (f.c.applyLiveResult ("k", result));
    EXPECT_TRUE (f.c.status.contains ("the replacement clip length is 24065 rather than 24000"));
}

TEST_F (CommitFixture, SampleCountsAtTheEndsOfTheRangeAreComparedWithoutWrapping)
{
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();

    // A render checked against a length 2^63 away from its own.
    const auto file = folder.file ("check.wav");
    writeWav (file, makeClip (kLength, 2), 48000.0, 16);
    // The true difference, kLength minus (lowest + kLength), is 2^63, which does not fit in int64;
    // the message reports it as the int64 maximum, so the gap saturates instead of wrapping to a
    // small or negative value.
    EditCommitController::RenderRequest far { file, 0, lowest + kLength, 48000.0, 2 };
    juce::String why;
    EXPECT_FALSE (c.validateRender (far, why));
    EXPECT_EQ (why, "rendered length " + juce::String (kLength) + " differs from the clip's " + juce::String (lowest + kLength)
                        + " by " + juce::String (highest) + " samples");

    // Live's result at one end of the range, the session's at the other.
    struct Case
    {
        const char* name;
        std::int64_t sessionStart, sessionLength, liveStart, liveLength;
        juce::String reason;
    } cases[] = {
        { "start", lowest, kLength, highest, kLength,
          "the replacement clip is at project sample " + juce::String (highest) + " rather than " + juce::String (lowest) },
        { "length", 96000, highest, 96000, lowest,
          "the replacement clip length is " + juce::String (lowest) + " rather than " + juce::String (highest) },
    };
    int n = 0;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        CommitRig f;
        f.setUp();
        const auto id = "w" + juce::String (n++);
        EditCommitController::RenderRequest out;
        ASSERT_TRUE (f.c.beginCommit (id, out, kNow)) << f.c.status;
        // Overwritten after beginCommit, so the render and validation ran with normal values and
        // only Live's check sees the extreme ones.
        f.c.clipStartSample = k.sessionStart;
        f.c.lengthSamples = k.sessionLength;
        auto result = f.goodResult();
        result.clipStartSample = k.liveStart;
        result.lengthSamples = k.liveLength;
        EXPECT_FALSE (f.c.applyLiveResult (id, result));
        EXPECT_TRUE (f.c.status.contains (k.reason)) << f.c.status;
    }
}

TEST_F (CommitFixture, AnUnchangedSetIsARefusalNotAFailure)
{
    EditCommitController::RenderRequest out;
    ASSERT_TRUE (c.beginCommit ("u", out, kNow));
    auto result = goodResult();
    result.operationOk = false;
    // unchanged takes precedence over operationOk being false: the result is a refusal that says
    // Live was left unchanged, not a failure.
    result.unchanged = true;
    result.oldClipDeleted = false;
    result.failure = "the track was frozen";
    EXPECT_FALSE (c.applyLiveResult ("u", result));
    EXPECT_EQ (c.state, EditCommitController::refused);
    EXPECT_EQ (c.status, "Commit stopped before Arrangement changed: the track was frozen. Live was left unchanged. Prepared source retained at "
                             + prepared.getFullPathName() + "; rendered file retained at " + out.file.getFullPathName()
                             + ". The bridge stays engaged.");
}

TEST_F (CommitFixture, AWaitPast60SecondsFailsAndALateResultIsIgnored)
{
    EditCommitController::RenderRequest out;
    ASSERT_TRUE (c.beginCommit ("late", out, kNow));
    // The timeout fires when the elapsed time reaches the limit: 59999 ms does not, 60000 ms does.
    EXPECT_FALSE (c.tickTimeout (kNow + 59999, 60000));
    EXPECT_EQ (c.state, EditCommitController::awaitingLive);
    EXPECT_TRUE (c.tickTimeout (kNow + 60000, 60000));
    EXPECT_EQ (c.state, EditCommitController::failed);
    EXPECT_FALSE (c.busy);
    EXPECT_EQ (c.status, "Commit timed out waiting for Live. The Set may have been modified. Prepared source retained at "
                             + prepared.getFullPathName() + "; rendered file retained at " + out.file.getFullPathName()
                             + ". The bridge stays engaged.");
    // tickTimeout returns true only on the transition to failed; later ticks return false.
    EXPECT_FALSE (c.tickTimeout (kNow + 120000, 60000));

    // The id still matches, but the state is no longer awaitingLive, so the late reply is ignored
    // and onCommitted is not called.
    EXPECT_FALSE (c.applyLiveResult ("late", goodResult()));
    EXPECT_EQ (c.status, "Unexpected Commit result for late; ignored.");
    EXPECT_EQ (committedHooks, 0);
}

TEST_F (CommitFixture, ARevertCopiesThePreparedOriginalAndEngagesWhenVerified)
{
    EditCommitController::RenderRequest out;
    // A revert copies the prepared file instead of rendering, which is why the render count stays
    // 0 and the sizes match.
    ASSERT_TRUE (c.beginRevert ("rv", out, kNow)) << c.status;
    EXPECT_TRUE (out.file.getFileName().startsWith ("reverted-"));
    EXPECT_EQ (c.status, "Recovery file validated at " + out.file.getFullPathName() + "; awaiting Live.");
    EXPECT_TRUE (c.revertInFlight);
    EXPECT_EQ (renders, 0);
    EXPECT_EQ (out.file.getSize(), prepared.getSize());

    EditCommitController::RenderRequest other;
    // While the revert is in flight, a second operation is refused whatever its id.
    EXPECT_FALSE (c.beginRevert ("rv2", other, kNow));
    EXPECT_EQ (c.status, "Another operation is already running; recovery refused.");

    ASSERT_TRUE (c.applyLiveResult ("rv", goodResult()));
    EXPECT_EQ (c.state, EditCommitController::reverted);
    EXPECT_EQ (c.status, "Reverted and verified in Live. Bridge engaged.");
    EXPECT_EQ (revertedHooks, 1);
    // Once the revert is verified, the controller no longer asks for the bridge to stay engaged,
    // the same as after a verified commit.
    EXPECT_FALSE (c.shouldBridgeStayEngaged());

    // The committed file may never be the prepared original itself.
    c.committedFile = prepared;
    EXPECT_FALSE (c.beginRevert ("rv3", other, kNow));
    EXPECT_EQ (c.status, "Recovery refused: the prepared original and the committed file are the same path.");
    EXPECT_EQ (c.state, EditCommitController::refused);
}

TEST_F (CommitFixture, ARevertOfAMismatchedOriginalIsRejectedAndDeleted)
{
    // The copy holds 24000 frames, but the session now expects 25000. The 1000-frame gap is far
    // beyond the 64-sample tolerance, so the copy is rejected and deleted, and the prepared file
    // is left alone.
    c.lengthSamples = kLength + 1000;
    EditCommitController::RenderRequest out;
    EXPECT_FALSE (c.beginRevert ("bad", out, kNow));
    EXPECT_TRUE (c.status.startsWith ("Revert file rejected: rendered length 24000 differs from the clip's 25000 by 1000 samples."));
    EXPECT_FALSE (c.replacementFile.exists());
    EXPECT_TRUE (prepared.existsAsFile());
}

// Audio being made (the render, the Revert copy) waits under a hidden name and takes its
// "edited-" or "reverted-" name only once it is whole and on disk: a quit or a crash mid-way
// leaves nothing that looks like committed audio.
TEST_F (CommitFixture, AudioBeingMadeNeverCarriesTheNameOfCommittedAudio)
{
    // Names starting with a dot count as hidden; symlinks are not followed, so only real files in
    // the output folder are listed.
    const auto visibleFiles = [this]
    {
        juce::StringArray names;
        for (const auto& f : c.outputFolder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            if (! f.getFileName().startsWith ("."))
                names.add (f.getFileName());
        return names;
    };
    // Counts every file, hidden ones included, to prove temporary files are removed.
    const auto allFiles = [this] { return c.outputFolder.findChildFiles (juce::File::findFiles, false).size(); };

    struct Seen
    {
        juce::String name;
        juce::StringArray visibleMeanwhile;
    };
    std::vector<Seen> flushed;
    // Replaces the platform file sync with a recorder that notes each synced file and the names
    // visible at that moment, then reports success.
    zarn::platform::setFileSyncForTesting ([&] (const juce::File& file, bool) {
        flushed.push_back ({ file.getFileName(), visibleFiles() });
        return true;
    });

    // A render cut short leaves nothing behind; while it runs, it writes under a hidden name.
    juce::String renderedAs;
    // This render writes a partial file and then reports failure; the path it was given reveals
    // the hidden temporary name.
    c.renderFunction = [&] (const EditCommitController::RenderRequest& r)
    {
        renderedAs = r.file.getFileName();
        r.file.replaceWithText ("RIFF, cut short");
        return false;
    };
    EditCommitController::RenderRequest out;
    EXPECT_FALSE (c.beginCommit ("cut", out, kNow));
    EXPECT_TRUE (renderedAs.startsWith (".edited-") && renderedAs.endsWith (".tmp")) << renderedAs;
    // Zero files of any kind shows the temporary file was removed after the failed render.
    EXPECT_EQ (allFiles(), 0);

    // A whole render takes its name after its bytes were flushed under the hidden one.
    setUp();
    ASSERT_TRUE (c.beginCommit ("whole", out, kNow)) << c.status;
    EXPECT_EQ (out.file, c.replacementFile);
    EXPECT_TRUE (out.file.getFileName().startsWith ("edited-")) << out.file.getFileName();
    EXPECT_EQ (lengthOf (out.file), kLength);
    ASSERT_FALSE (flushed.empty());
    EXPECT_TRUE (flushed.front().name.startsWith (".edited-")) << flushed.front().name;
    // At the moment of the sync nothing in the folder was visible; the file gets its edited- name
    // only afterwards.
    EXPECT_TRUE (flushed.front().visibleMeanwhile.isEmpty()) << flushed.front().visibleMeanwhile.joinIntoString (", ");
    EXPECT_EQ (visibleFiles(), juce::StringArray (out.file.getFileName()));
    EXPECT_EQ (allFiles(), 1);

    // The Revert copy likewise: flushed under its hidden name before "reverted-" exists.
    c.tickTimeout (kNow + 60000, 60000);
    flushed.clear();
    ASSERT_TRUE (c.beginRevert ("rv", out, kNow)) << c.status;
    EXPECT_TRUE (out.file.getFileName().startsWith ("reverted-")) << out.file.getFileName();
    EXPECT_EQ (out.file.getSize(), prepared.getSize());
    ASSERT_FALSE (flushed.empty());
    EXPECT_TRUE (flushed.front().name.startsWith (".reverted-")) << flushed.front().name;
    // The edited file may already be visible at the sync, so only the absence of a reverted- name
    // is checked.
    EXPECT_FALSE (flushed.front().visibleMeanwhile.joinIntoString (",").contains ("reverted-"));
    EXPECT_EQ (allFiles(), 2);

    zarn::platform::setFileSyncForTesting ({});
}

// A disk that fills within the last buffer of the render: the writer reports success and the
// header claims every frame, but the file is short. The Commit must not hand it to Live.
TEST_F (CommitFixture, ARenderTheDiskCutShortIsRejectedAndLeavesNoEditedFile)
{
    const auto whole = folder.file ("whole.wav");
    writeWav (whole, makeClip (kLength, 2), 48000.0, 24);
    const auto wholeSize = whole.getSize();
    c.renderFunction = [&] (const EditCommitController::RenderRequest& r)
    {
        // Limits file size to 1000 bytes below a whole file, only while this lambda runs, so the
        // WAV write runs out of room near its end while the render still reports success.
        const zarn::test::ScopedFileSizeLimit diskFull ((rlim_t) wholeSize - 1000);
        writeWav (r.file, makeClip ((int) r.lengthSamples, r.channels), r.sampleRate, 24);
        return true;
    };

    EditCommitController::RenderRequest out;
    EXPECT_FALSE (c.beginCommit ("short", out, kNow));
    // The controller compares the audio actually present with the frame count in the header and
    // rejects the short file before Live is involved.
    EXPECT_EQ (c.status, "Rendered file rejected: the rendered file holds less audio than its header declares. "
                         "Live was not touched and the prepared source is intact.");
    EXPECT_EQ (c.state, EditCommitController::refused);
    EXPECT_FALSE (c.busy);
    // The short file is deleted, leaving the output folder empty.
    EXPECT_EQ (c.outputFolder.findChildFiles (juce::File::findFiles, false).size(), 0);
    EXPECT_TRUE (prepared.existsAsFile());

    // With room on the disk the next Commit goes on.
    setUp();
    ASSERT_TRUE (c.beginCommit ("whole", out, kNow)) << c.status;
    // With no limit, the render writes the same clip, format and length as whole.wav, so the sizes
    // match exactly.
    EXPECT_EQ (out.file.getSize(), wholeSize);
    EXPECT_EQ (lengthOf (out.file), kLength);
}
