/*
 * Drives EditModule from start to close against a fake Bridge that writes transport blocks into a
 * region named for this test, with a ManualClock and the built test editor. The fixture's clock is
 * the only thing that moves the module's timed work: status texts, Bridge presence, mirror passes
 * and the Commit timeout appear only after clock.advance. The renderer thread runs in real time,
 * so tests publish a Bridge block, wait with waitUntil until the renderer has read it, and only
 * then advance the clock. Status texts are collected in order, and tests check them by exact text,
 * by the last one, or by how many times one appeared.
 */
#include "edit/EditModule.h"

#include "EditSessionTestSupport.h"
#include "FakeBridgeTransport.h"
#include "support/AllocationCounter.h"
#include "support/FileSizeLimit.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zarnedit;
using zarn::test::edit::FakeBridgeTransport;
using zarn::test::edit::makeClip;
using zarn::test::edit::readAudio;
using zarn::test::edit::writeWav;

namespace
{
using zarn::test::waitUntil;

// One second at 48 kHz, starting two seconds into the project: 2 s × 48000 = 96000, which is also
// where 4 beats at 120 bpm fall in the beats case.
constexpr int kClipFrames = 48000;
constexpr std::int64_t kClipStart = 96000;

/** A module on a region of the test's own, with an injected clock, the built test editor and
    a prepared stereo clip at 48 kHz; the Bridge is a fake transport writer. */
struct ModuleFixture : ::testing::Test
{
    // Runs before every test, so each test starts with a mapped region, an empty session folder
    // and a fresh one-second stereo 24-bit prepared.wav. Tests that need another clip write over
    // this file.
    void SetUp() override
    {
        // Every status text the module emits is kept in order; count(), getLast() and contains()
        // all read this list.
        module.statusCallback = [this] (const juce::String& text) { texts.add (text); };
        module.setWorkingDirectory (folder.file ("edit-session"));
        // If mapping fails, the ASSERT below stops SetUp, and region() must not be used after
        // that.
        module.adoptSharedRegionAtStartup();
        ASSERT_TRUE (module.getRegionMap().isMapped());
        writeWav (folder.file ("prepared.wav"), makeClip (kClipFrames, 2), 48000.0, 24);
    }

    // Dereferences without a check; SetUp has already asserted that the region is mapped.
    SharedRegion& region() { return *module.getRegionMap().region(); }

    // The default start: 48 kHz stereo, kClipFrames long, at kClipStart, which matches the
    // prepared.wav that SetUp writes. Each test copies it and changes only what it checks.
    EditModule::SessionSpec spec() const
    {
        EditModule::SessionSpec s;
        s.sessionId = "edit-session";
        s.requestId = "req/1";
        s.preparedFile = folder.file ("prepared.wav");
        s.editorFile = zarn::test::ara::editorBundle();
        s.clipStart = kClipStart;
        s.clipLength = kClipFrames;
        s.sampleRate = 48000.0;
        s.channelCount = 2;
        s.trackIndex = 3;
        return s;
    }

    void start (const EditModule::SessionSpec& s)
    {
        juce::String error;
        // An ASSERT inside a helper returns only from the helper, so the test itself goes on after
        // a failed start.
        ASSERT_TRUE (module.startSession (s, error)) << error;
    }

    /** One Bridge block, then waits until the renderer has read it. */
    void beat (bool heartbeat = true)
    {
        // The waitUntil checks the build stamp as well as the counter, so a test that has just
        // changed bridge.buildStamp only advances the clock once the renderer has read that stamp.
        // The null check covers a call made before any session exists.
        bridge.publish (region(), heartbeat);
        ASSERT_TRUE (waitUntil ([&] { return module.getRenderer() != nullptr && module.getRenderer()->getLastTransport().blockCounter == bridge.blocks
                                                  && module.getRenderer()->getLastTransport().buildStamp == bridge.buildStamp; }));
    }

    int count (const juce::String& text) const
    {
        // Counts exact matches, so a test can prove a text was emitted once and not repeated on
        // later passes.
        int n = 0;
        for (const auto& t : texts)
            n += t == text ? 1 : 0;
        return n;
    }

    // The numbers compared here are the ones the tests observe: 5 while engaged, 4 when dry, 6
    // after a Commit render, 7 after a verified Commit, and 0 once the session is closed.
    std::uint32_t publishedState() { return loadWord (region().status.sessionState); }

    /** The running renderer publishes a change on its next wake. */
    bool publishes (std::uint32_t state, std::uint32_t engagedWord)
    {
        // The renderer writes state changes only when it next wakes, so this polls for up to 2000
        // ms instead of reading once.
        return waitUntil ([&] { return publishedState() == state && loadWord (region().status.runtimeEngaged) == engagedWord; }, 2000);
    }

    zarn::test::TemporaryFolder folder;
    zarn::test::ScopedRegionName name;
    // The clock and the region name are declared before the module because the module's
    // initializer uses both of them.
    zarn::platform::ManualClock clock;
    EditModule module { clock, name.get() };
    FakeBridgeTransport bridge;
    juce::StringArray texts;
};

// These are compared character for character with what the module emits.
const juce::String restored = "EDIT Bridge restored. Session engaged.";
const juce::String missing = "EDIT Bridge missing. Audio is dry; restore one Bridge on this track.";
const juce::String needsUpdate = "EDIT Bridge needs an update. This EDIT Bridge and Zarn are different versions.";
} // namespace

TEST_F (ModuleFixture, ASessionOpensEngagedRendersTheEditAndClosesToIdle)
{
    // One Bridge block is already in the region when the session starts.
    bridge.publish (region());
    start (spec());
    EXPECT_TRUE (module.hasSession());
    EXPECT_TRUE (module.isEngaged());
    EXPECT_TRUE (module.hasTransportMirror());
    EXPECT_EQ (texts.strings.getLast(), "EDIT session ready. Bridge engaged.");
    // A nonzero audio session id is written to both the status block and the ring, so the Bridge
    // can match the ring to the session.
    EXPECT_NE (module.getAudioSessionId(), 0u);
    EXPECT_EQ (loadWord (region().status.sessionId), module.getAudioSessionId());
    EXPECT_EQ (loadWord (region().ring.ringSessionId), module.getAudioSessionId());
    EXPECT_TRUE (publishes (5, 1));
    EXPECT_EQ (loadWord (region().status.editorLoaded), 1u);
    EXPECT_EQ (loadWord (region().status.araReady), 1u);
    EXPECT_EQ (loadWord (region().status.clipStart), kClipStart);
    EXPECT_EQ (loadWord (region().status.clipLength), kClipFrames);
    EXPECT_EQ (module.getRenderer()->getChannelCount(), 2);

    // The Bridge's "editEngage" off and on.
    module.setEngaged (false);
    EXPECT_TRUE (publishes (4, 0));
    module.setEngaged (true);
    EXPECT_TRUE (publishes (5, 1));

    // Live plays from the clip's start: the ring holds what the editor renders there, which
    // is what a Commit writes into its file.
    bridge.startAt (region(), kClipStart);
    // The first render-ahead window is 1024 frames, so this waits until the whole first window is
    // committed.
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().ring.committed, std::memory_order_acquire) >= 1024; }));
    EditCommitController::RenderRequest request;
    juce::String text;
    // beginCommit renders the whole clip to a file before it returns; the file is read straight
    // after this line.
    ASSERT_TRUE (module.beginCommit ("c1", request, text)) << text;
    EXPECT_TRUE (publishes (6, 1));
    const auto edited = readAudio (request.file);
    ASSERT_EQ (edited.getNumSamples(), kClipFrames);
    EXPECT_TRUE (request.file.getFileName().startsWith ("edited-"));
    EXPECT_EQ (request.file.getParentDirectory(), folder.file ("edit-session/committed"));
    const auto original = makeClip (kClipFrames, 2);
    float differsFromDry = 0;
    // Playback was armed at kClipStart, so ring frame i is project sample kClipStart + i, which is
    // clip frame i in the committed file. The ring and the Commit must agree on every frame.
    for (int i = 0; i < 1024; ++i)
    {
        EXPECT_NEAR (region().samples[0][i], edited.getSample (0, i), 1.0e-5f) << i;
        EXPECT_NEAR (region().samples[1][i], edited.getSample (1, i), 1.0e-5f) << i;
        differsFromDry = std::max (differsFromDry, std::abs (edited.getSample (0, i) - original.getSample (0, i)));
    }
    // Guards the comparison above: if the editor left the audio untouched, ring and file would
    // match for the wrong reason.
    EXPECT_GT (differsFromDry, 1.0e-3f) << "the test editor changes the audio";

    // Live verifies the Commit: the Bridge stays dry, "Committed".
    EditCommitController::LiveResult result;
    // A result with every flag set and with path, start and length matching the request is
    // accepted as verified, and that drops the Bridge to dry (state 7, not engaged).
    result.operationOk = result.oldClipDeleted = result.warpDisabled = true;
    result.filePath = request.file.getFullPathName();
    result.clipStartSample = kClipStart;
    result.lengthSamples = kClipFrames;
    ASSERT_TRUE (module.applyLiveResult ("c1", result, text)) << text;
    EXPECT_FALSE (module.isEngaged());
    EXPECT_TRUE (publishes (7, 0));
    EXPECT_EQ (module.status(), "Committed and verified in Live. Bridge is dry.");

    // Closing zeroes the session words but leaves region.initialised at 1, so the same mapped
    // region can serve the next session.
    module.closeSession();
    EXPECT_FALSE (module.hasSession());
    EXPECT_EQ (module.getRenderer(), nullptr);
    EXPECT_FALSE (module.hasTransportMirror());
    EXPECT_EQ (loadWord (region().status.sessionId), 0u);
    EXPECT_EQ (publishedState(), 0u);
    EXPECT_EQ (loadWord (region().status.runtimeEngaged), 0u);
    EXPECT_EQ (loadWord (region().initialised), 1u);
    EXPECT_EQ (texts.strings.getLast(), "EDIT session closed.");
    EXPECT_EQ (module.status(), "Idle.");
    EXPECT_FALSE (module.getAraHost().hasPlugin());
}

// Each case changes one field of a fresh spec. After each refusal the module has no session, so
// the next case starts from the same place.
TEST_F (ModuleFixture, StartRefusalsSayWhatIsMissing)
{
    struct Case
    {
        const char* name;
        std::function<void (EditModule::SessionSpec&)> change;
        const char* error;
    } cases[] = {
        { "no prepared file", [this] (auto& s) { s.preparedFile = folder.file ("gone.wav"); }, "The prepared EDIT clip is missing." },
        { "no editor", [this] (auto& s) { s.editorFile = folder.file ("Nothing.vst3"); }, "The selected EDIT editor was not found." },
        { "no length", [] (auto& s) { s.clipLength = 0; }, "The prepared EDIT clip has incomplete audio metadata." },
        { "no channels", [] (auto& s) { s.channelCount = 0; }, "The prepared EDIT clip has incomplete audio metadata." },
        { "no rate anywhere", [] (auto& s) { s.sampleRate = 0; },
          "EDIT could not read Live's sample rate from the EDIT Bridge. Leave the Bridge on the track, then try again." },
        { "unreadable clip", [this] (auto& s) { s.preparedFile = folder.file ("text.wav"); s.preparedFile.replaceWithText ("no audio"); },
          "EDIT could not read the prepared clip." },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = spec();
        c.change (s);
        juce::String error;
        EXPECT_FALSE (module.startSession (s, error));
        EXPECT_EQ (error, c.error);
        EXPECT_FALSE (module.hasSession());
    }

    // Length from beats when the tempo is known: 2 beats at 120 bpm.
    auto s = spec();
    // Worked numbers: 120 bpm is 2 beats per second, so 2 beats are 1 s = 48000 frames and a start
    // at beat 4 is 2 s = 96000 frames, which agrees with the spec's clipStart.
    s.clipLength = 0;
    s.tempo = 120.0;
    s.startBeats = 4.0;
    s.lengthBeats = 2.0;
    start (s);
    EXPECT_EQ (module.getSpec().clipLength, 48000);
    EXPECT_EQ (module.getSpec().clipStart, 96000);
}

TEST_F (ModuleFixture, AClipAtAnotherRateRendersFromAHostRateCopy)
{
    // Overwrites prepared.wav with a one-second mono clip at 44100 Hz, while the Bridge reports
    // 48000 Hz.
    writeWav (folder.file ("prepared.wav"), makeClip (44100, 1), 44100.0, 24);
    bridge.sampleRate = 48000.0;
    bridge.publish (region());
    auto s = spec();
    s.sampleRate = 44100.0;
    s.channelCount = 1;
    // Two seconds at 44100 Hz (88200) must land at 96000 once converted to Live's 48000 Hz.
    s.clipStart = 88200;
    s.clipLength = 44100;
    start (s);
    EXPECT_TRUE (texts.contains ("Converting EDIT clip from 44100 Hz to Live 48000 Hz."));
    // The converted copy is placed in the session folder and named from the request id "req/1"
    // without its slash.
    EXPECT_EQ (module.getSpec().preparedFile, folder.file ("edit-session/session-host-rate-req1.wav"));
    EXPECT_EQ (module.getSampleRate(), 48000.0);
    EXPECT_EQ (module.getSpec().clipStart, 96000);
    EXPECT_EQ (module.getChannelCount(), 1);
    EXPECT_EQ (module.getRenderer()->getChannelCount(), 1);

    s.preparedFile = folder.file ("prepared.wav");
    // A second start with the same request id gets a "-2" name, not the first copy's name.
    start (s);
    EXPECT_EQ (module.getSpec().preparedFile, folder.file ("edit-session/session-host-rate-req1-2.wav"));
}

TEST_F (ModuleFixture, ABridgeThatStopsIsMissingAfter750MsAndRestoredWhenItResumes)
{
    start (spec());
    // Texts from the session start are dropped so the counts below begin at zero.
    texts.clear();
    beat();
    clock.advance (34);
    EXPECT_EQ (count (restored), 1);
    EXPECT_TRUE (module.isBridgeSeen());

    // "editEngage" off, then the Bridge goes quiet: missing once, on the first pass past 750 ms.
    module.setEngaged (false);
    // The beat was seen by the advance at 34 ms, so 740 ms later only 740 ms of silence have
    // passed, below 750. One more 34 ms pass makes 774, past the limit.
    clock.advance (740);
    EXPECT_EQ (count (missing), 0);
    clock.advance (34);
    EXPECT_EQ (count (missing), 1);
    clock.advance (2000);
    // Missing is reported once per absence, not on every pass.
    EXPECT_EQ (count (missing), 1);
    EXPECT_FALSE (module.isEngaged());
    EXPECT_TRUE (publishes (4, 0));

    // It resumes: restored once and engaged again.
    beat();
    // The returning Bridge engages the session again, even though setEngaged(false) was called
    // before it went quiet.
    clock.advance (34);
    EXPECT_EQ (count (restored), 2);
    EXPECT_TRUE (module.isEngaged());
    EXPECT_TRUE (publishes (5, 1));
    // A further beat while the Bridge is already present adds no second "restored".
    beat();
    clock.advance (34);
    EXPECT_EQ (count (restored), 2);
}

TEST_F (ModuleFixture, ABridgeOfAnotherBuildKeepsTheSessionDryUntilReplaced)
{
    start (spec());
    texts.clear();

    // A heartbeat of 0 with a foreign stamp is no mismatch.
    bridge.buildStamp = kBuildStamp + 1;
    // A block with heartbeat false carries a foreign stamp, but it raises no text and leaves the
    // session engaged.
    beat (false);
    clock.advance (34);
    EXPECT_TRUE (texts.isEmpty());
    EXPECT_TRUE (module.isEngaged());

    beat();
    clock.advance (100);
    EXPECT_EQ (count (needsUpdate), 1);
    EXPECT_TRUE (module.needsBridgeUpdate());
    EXPECT_FALSE (module.isEngaged());
    // While an update is needed, setEngaged(true) is refused.
    module.setEngaged (true);
    EXPECT_FALSE (module.isEngaged());
    EXPECT_TRUE (publishes (4, 0));
    // With an update needed, two seconds of silence produce no "missing" text.
    clock.advance (2000);
    EXPECT_EQ (count (missing), 0);

    // Going back to this build's stamp clears the update state with one "restored" and engages
    // again; the earlier update text is not repeated.
    bridge.buildStamp = kBuildStamp;
    beat();
    clock.advance (34);
    EXPECT_EQ (count (restored), 1);
    EXPECT_FALSE (module.needsBridgeUpdate());
    EXPECT_TRUE (module.isEngaged());
    EXPECT_EQ (count (needsUpdate), 1);
}

TEST_F (ModuleFixture, TheMirrorPassesLivesTransportOnlyWhenItMattersAndNeverWaitsForTheHostLock)
{
    start (spec());
    // The host implementation is read below to confirm what the mirror passed through: hostPlaying
    // and timing.bpm.
    auto& host = module.getAraHost().getImpl();

    // Editor closed and Live stopped: nothing reaches the editor.
    bridge.playing = false;
    bridge.tempo = 90.0;
    beat();
    const auto applied = module.getMirrorPassesApplied();
    clock.advance (34 * 5);
    EXPECT_EQ (module.getMirrorPassesApplied(), applied);

    // Live plays: a pass takes it in. The renderer renders under the host lock too, so a pass
    // may meet it there and be skipped; a later one applies. The renderer may be preempted
    // inside a block on a loaded machine, so the passes are spread over real time, and each
    // advance is one period of the mirror: one pass.
    const auto period = 1000 / EditModule::kMirrorHz;
    // Once the renderer has seen playing, each iteration advances one mirror period. The loop ends
    // when a pass applies or after 20 s of real time.
    bridge.startAt (region(), kClipStart + 4800);
    ASSERT_TRUE (waitUntil ([&] { return module.getRenderer()->getLastTransport().playing; }));
    const auto skippedBefore = module.getMirrorPassesSkipped();
    int passes = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (module.getMirrorPassesApplied() == applied && std::chrono::steady_clock::now() < giveUp)
    {
        clock.advance (period);
        ++passes;
        if (module.getMirrorPassesApplied() == applied)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_EQ (module.getMirrorPassesApplied(), applied + 1);
    // Exactly one pass applied, and every pass before it counted as skipped; no pass is lost
    // without being counted.
    EXPECT_EQ (module.getMirrorPassesSkipped() - skippedBefore, passes - 1) << "a pass not applied met the host lock taken";
    EXPECT_TRUE (host.hostPlaying.load());
    // The tempo of 90 set on the fake Bridge is what reached the editor's host timing.
    EXPECT_DOUBLE_EQ (host.timing.bpm, 90.0);

    // Another thread inside the editor: the pass is skipped, not waited for.
    std::atomic<bool> holding { false }, release { false };
    // This thread holds the host lock until released. If a mirror pass waited for the lock,
    // clock.advance below would not return.
    std::thread other ([&] {
        const juce::ScopedLock held (module.getHostLock());
        holding = true;
        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    ASSERT_TRUE (waitUntil ([&] { return holding.load(); }));
    const auto skipped = module.getMirrorPassesSkipped();
    // Three periods give three skips and no new application while the lock is held.
    clock.advance (period * 3);
    EXPECT_EQ (module.getMirrorPassesSkipped(), skipped + 3);
    EXPECT_EQ (module.getMirrorPassesApplied(), applied + 1);
    release = true;
    other.join();
}

TEST_F (ModuleFixture, RuntimeLossMovesTheRegionToTheNextSessionIdAndStopsTheRenderer)
{
    start (spec());
    const auto id = module.getAudioSessionId();
    bridge.startAt (region(), kClipStart);
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().ring.committed, std::memory_order_acquire) >= 1024; }));

    // Invalidation drops the session and the renderer. It moves the region to the next session id
    // and clears the ring token.
    module.invalidateForRuntimeLoss();
    EXPECT_FALSE (module.hasSession());
    EXPECT_FALSE (module.isEngaged());
    EXPECT_EQ (module.getRenderer(), nullptr);
    // Whatever the Bridge does next, no renderer writes the old id back.
    bridge.position += 4096;
    bridge.publish (region());
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_EQ (loadWord (region().status.sessionId), id + 1);
    EXPECT_EQ (loadWord (region().ring.ringSessionId), id + 1);
    EXPECT_EQ (loadWord (region().ring.ringToken), 0u);

    // Closing after a runtime loss still zeroes the session id in the region.
    module.closeSession();
    EXPECT_EQ (loadWord (region().status.sessionId), 0u);
}

TEST_F (ModuleFixture, ACommitAwaitingLiveTimesOutThroughTheMirror)
{
    start (spec());
    EditCommitController::RenderRequest request;
    juce::String text;
    ASSERT_TRUE (module.beginCommit ("slow", request, text)) << text;
    // After 59000 ms the Commit is still awaiting Live; after 60100 ms in total it has failed. The
    // timeout falls between the two and is checked by a mirror pass.
    clock.advance (59000);
    EXPECT_EQ (module.getCommitController().state, EditCommitController::awaitingLive);
    clock.advance (1100);
    EXPECT_EQ (module.getCommitController().state, EditCommitController::failed);
    EXPECT_TRUE (module.status().startsWith ("Commit timed out waiting for Live."));

    EditCommitController::LiveResult late;
    // A result arriving after the timeout is refused with a message. The rendered file stays on
    // disk.
    EXPECT_FALSE (module.applyLiveResult ("slow", late, text));
    EXPECT_EQ (text, "Unexpected Commit result for slow; ignored.");
    EXPECT_TRUE (request.file.existsAsFile());
}

// The disk fills within the render's last 32 KiB (a 288,104-byte file on 280 KiB): the file
// stream drops that write's result, so only the render's own check of the file sees it.
TEST_F (ModuleFixture, ACommitWhoseRenderTheDiskCutsShortFailsAndLeavesNoEditedFile)
{
    start (spec());
    EditCommitController::RenderRequest request;
    juce::String text;
    {
        // 280 KiB is 286,720 bytes, below the 288,104-byte file. The limit is scoped to this one
        // beginCommit.
        const zarn::test::ScopedFileSizeLimit diskFull (280 * 1024);
        EXPECT_FALSE (module.beginCommit ("cut", request, text));
    }
    EXPECT_EQ (text, "Render failed. Live was not touched and the prepared source is intact.");
    EXPECT_EQ (module.getAraHost().getStatus(), "Render write failed.");
    EXPECT_EQ (module.getCommitController().state, EditCommitController::refused);
    const auto committed = folder.file ("edit-session/committed");
    // The failed render leaves no file in the committed folder.
    EXPECT_EQ (committed.findChildFiles (juce::File::findFiles, false).size(), 0);

    // With the limit lifted, a new Commit renders the full clip in the same session.
    ASSERT_TRUE (module.beginCommit ("again", request, text)) << text;
    EXPECT_EQ (readAudio (request.file).getNumSamples(), kClipFrames);
}

TEST_F (ModuleFixture, EditorAndCommitNeedASession)
{
    juce::String text;
    // Neither call may proceed before startSession.
    EXPECT_FALSE (module.openEditor (text));
    EXPECT_EQ (text, "No EDIT session is open.");
    EditCommitController::RenderRequest request;
    EXPECT_FALSE (module.beginCommit ("x", request, text));
    EXPECT_EQ (text, "No EDIT session is open.");
}

TEST_F (ModuleFixture, RenderingABlockOfTheEditAddsNoAllocationToThePlugInsOwn)
{
    // Under a sanitizer the counter sees nothing, and equal zeros would prove nothing, so the test
    // is skipped.
    if (! zarn::test::AllocationCounter::isAvailable())
        GTEST_SKIP() << "the sanitizer's allocator counts nothing";
    start (spec());
    juce::AudioBuffer<float> block (2, 512);
    auto& host = module.getAraHost();
    auto& instance = *host.getImpl().instance;
    const auto render = [&] (std::int64_t p)
    {
        const juce::ScopedLock held (module.getHostLock());
        return host.renderProjectRange (block.getArrayOfWritePointers(), 2, p, 512);
    };
    const auto processAlone = [&]
    {
        const juce::ScopedLock held (module.getHostLock());
        juce::MidiBuffer midi;
        instance.processBlock (block, midi);
    };
    // One render and one bare block run before counting, so one-time sizing is left out of both
    // counts.
    ASSERT_TRUE (render (kClipStart)); // the first block may size what it needs
    processAlone();

    // JUCE 7.0.5's VST3 adapter inside the plug-in copies a channel map on every block; the
    // host's path must add nothing to what a bare processBlock of the instance costs.
    constexpr int kBlocks = 200;
    zarn::test::AllocationCounter hostPath, pluginAlone;
    bool ok = true;
    {
        const zarn::test::AllocationCounter::Scope counting (hostPath);
        for (int i = 0; i < kBlocks; ++i)
            ok = render (kClipStart - 4096 + 512 * i) && ok;
    }
    {
        const zarn::test::AllocationCounter::Scope counting (pluginAlone);
        for (int i = 0; i < kBlocks; ++i)
            processAlone();
    }
    EXPECT_TRUE (ok);
    // Records the plug-in's own per-block allocations in the test report, so the baseline the host
    // path is held to can be read.
    RecordProperty ("pluginAllocationsPerBlock", std::to_string (pluginAlone.allocations() / kBlocks));
    // The host path may cost exactly what the bare instance costs, in both count and bytes.
    EXPECT_EQ (hostPath.allocations(), pluginAlone.allocations()) << hostPath.bytesRequested() << " bytes against " << pluginAlone.bytesRequested();
    EXPECT_EQ (hostPath.bytesRequested(), pluginAlone.bytesRequested());
}

// Three rounds, each with a fresh session. Each round waits for more than 100 toggles before the
// mirror passes and the close, and 100 more after the close, so setEngaged also runs against a
// closed session.
TEST_F (ModuleFixture, EngagementFromAWorkerMayRaceTheSessionsClose)
{
    // "editEngage" runs on a bridge worker while the message thread mirrors and then closes
    // the session: the renderer outlives every call that holds it, and once the session is
    // closed nothing writes the old session back into the region.
    for (int round = 0; round < 3; ++round)
    {
        start (spec());
        bridge.startAt (region(), kClipStart);
        std::atomic<bool> stop { false };
        std::atomic<int> calls { 0 };
        std::thread worker ([&] {
            for (bool on = false; ! stop.load(); on = ! on)
            {
                module.setEngaged (on);
                (void) module.isEngaged();
                ++calls;
            }
        });
        ASSERT_TRUE (waitUntil ([&] { return calls.load() > 100; }));
        for (int i = 0; i < 10; ++i)
            clock.advance (34);
        module.closeSession();
        const auto afterClose = calls.load();
        ASSERT_TRUE (waitUntil ([&] { return calls.load() > afterClose + 100; }));
        stop = true;
        worker.join();
        // Whatever the worker did after the close, the region holds no session, no engagement and
        // state 0.
        EXPECT_EQ (loadWord (region().status.sessionId), 0u);
        EXPECT_EQ (loadWord (region().status.runtimeEngaged), 0u);
        EXPECT_EQ (publishedState(), 0u);
    }
}

TEST_F (ModuleFixture, EngagementAndTheCommittedDryingLeaveTheFlagAndTheRenderersWordAlike)
{
    // "editEngage" on a bridge worker against the Commit's verified result drying the Bridge:
    // after every racing pair the module and the word the Bridge reads say the same.
    start (spec());
    auto renderer = module.getRenderer();
    ASSERT_NE (renderer, nullptr);

    // Lock-step rounds: the main thread opens round i, both racers make their call, and the
    // comparison runs only once finished reaches 2 × (i + 1). Every round is therefore one racing
    // pair followed by a quiet check.
    constexpr int kPairs = 3000;
    std::atomic<int> round { -1 }, finished { 0 };
    auto racer = [&] (std::function<void (int)> call)
    {
        return std::thread ([&, call]
        {
            for (int i = 0; i < kPairs; ++i)
            {
                while (round.load() < i)
                    std::this_thread::yield();
                call (i);
                ++finished;
            }
        });
    };
    // Engages in two rounds out of three (i % 3 != 0), so the Commit's drying races both engaging
    // and disengaging calls.
    auto engager = racer ([&] (int i) { module.setEngaged (i % 3 != 0); });
    auto committed = racer ([&] (int) { module.getCommitController().onCommitted(); });

    int mismatches = 0;
    for (int i = 0; i < kPairs; ++i)
    {
        round = i;
        while (finished.load() < 2 * (i + 1))
            std::this_thread::yield();
        mismatches += module.isEngaged() != renderer->isRuntimeEngaged() ? 1 : 0;
    }
    engager.join();
    committed.join();
    EXPECT_EQ (mismatches, 0);
}
