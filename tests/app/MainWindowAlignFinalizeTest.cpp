// ALIGN Commit and Revert through the controller with the built test aligner and real WAV
// files, and Live's results settled against the recovery records: a single Dub committed and
// reverted, a Revert and a Commit result whose reads of Live's file never return, a group of
// three committed and reverted in descending order, the watchdog and the abandoned
// verification with short limits, a refused result, an EDIT result that is not the awaited
// one, and the failure wording as tables.

#include "AlignerCandidate.h"
#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"

#include "ara/TestHost.h"
#include "platform/LoopbackUdp.h"
#include "storage/GroupRecord.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

// Collects the MainWindow internals these tests read or set from outside: the aligned session key,
// the arrangement window plan, the recovery-uncertain and awaiting-result flags, the starter of
// the pending replacement, the group lock and the lease check.
struct MainWindowAlignFinalizeTestAccess
{
    // Stores the key that MainWindow::alignSessionKey derives from the session, so the window
    // takes this session as aligned; alignDubs calls it only after the engine has reloaded the
    // staged files.
    static void markAligned (MainWindow& w, const bridge::LiveSession& s) { w.setAlignedSessionKey (MainWindow::alignSessionKey (s)); }
    static zarn::align::ArrangementWindowPlan& plan (MainWindow& w) { return w.arrangementWindowPlan; }
    static bool uncertain (const MainWindow& w) { return w.alignRecoveryUncertain.load(); }
    static bool awaiting (const MainWindow& w) { return w.replacementAwaitingLive.load(); }
    // Copies replacementStartedBy while holding replacementLock, so the string is read under the
    // same lock that guards the member and the caller needs no lock of its own.
    static juce::String startedBy (MainWindow& w)
    {
        const juce::ScopedLock held (w.replacementLock);
        return w.replacementStartedBy;
    }
    // A test that holds this lock from another thread keeps the verification job from finishing
    // before the worker's limit.
    static juce::CriticalSection& groupLock (MainWindow& w) { return w.replacementGroupLock; }
    // Asks the window's lease check whether lifecycleId may finalise the pending replacement; when
    // it returns false, the refusal sentence is left in error.
    static bool leaseAllows (MainWindow& w, const juce::String& lifecycleId, juce::String& error)
    {
        return w.finalisationLeaseAllowed (lifecycleId, error);
    }
};
using Access = MainWindowAlignFinalizeTestAccess;

using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
namespace ta = zarn::test::ara;

namespace
{
constexpr double rate = 48000.0;
constexpr int takeLength = 96000; // 2 s: 4 beats at 120 beats per minute
constexpr double tempo = 120.0;
constexpr int late = 7200;        // 150 ms
// The lifecycle id that every request carries; the commit records it as the starter, and the lease
// check compares results against it.
const char* const device = "device-lifecycle-1";

class AlignFinalize : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The options point the window at the temporary home, the two loopback receivers' ports
        // and the manual clock, so nothing reaches a real folder or network peer.
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        // Quitting is only counted, so a path that would end the application leaves the test
        // process running.
        options.quitApplication = [this] { ++quits; };
        window = std::make_unique<MainWindow> ("Zarn", options);

        // The aligner bundle is described through the VST3 format and selected as the engine's
        // integration; each ASSERT ends SetUp before a window without an aligner is used.
        description = ta::describe (format, ta::alignerBundle());
        ASSERT_NE (description, nullptr);
        juce::String error;
        ASSERT_NE (window->getAlignEngine(), nullptr);
        ASSERT_TRUE (window->getAlignEngine()->selectIntegration (zarn::test::proAlignerCandidate (*description), error)) << error;

        // One take serves as the Guide and, delayed, as every Dub, so each Dub's offset to the
        // Guide is exactly its lag.
        take = ta::makeTake (takeLength, rate);
        // Clips live under Recorded, while committed and reverted files are expected in the
        // sibling Imported folder (mediaFolder); this keeps sources and outputs apart for the file
        // counts the tests make.
        liveFolder = home.path().getChildFile ("Live Sets/Song Project/Samples/Recorded");
        ASSERT_TRUE (liveFolder.createDirectory());
        session.sessionId = "session-9";
        session.sampleRate = rate;
        session.hasGuide = true;
        session.guide = clip ("Guide", 0);
        ta::writeWav (juce::File (session.guide.filePath), take, rate, 2);
    }

    void TearDown() override
    {
        // The window is destroyed first, then pending messages are dispatched, so anything it
        // posted while closing runs inside this test.
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    // Builds an arrangement clip on track index track, with its WAV in liveFolder named after the
    // clip; its lifecycle is "lifecycle-1" until newRound or a case loop replaces it.
    bridge::ClipAssignment clip (const juce::String& name, int track)
    {
        bridge::ClipAssignment c;
        c.name = name;
        c.track = name + " track";
        c.filePath = liveFolder.getChildFile (name + ".wav").getFullPathName();
        // For track 2 this gives "live_set tracks 2 arrangement_clips 0", the path a single-Dub
        // commit echoes back as expectedLiveClipPath.
        c.liveClipPath = "live_set tracks " + juce::String (track) + " arrangement_clips 0";
        c.lifecycleId = "lifecycle-1";
        c.isArrangement = true;
        c.stateCaptured = true;
        c.trackIndex = track;
        c.startBeats = 8.0;
        // With the constants, 96000 / 48000 * 120 / 60 gives 4.0 beats and durationSeconds gives
        // 2.0, so the clip length in beats agrees with the tempo sent in each request.
        c.lengthBeats = (double) takeLength / rate * tempo / 60.0;
        c.durationSeconds = (double) takeLength / rate;
        c.sampleRate = rate;
        return c;
    }

    /** Dubs arriving at the given lags, staged as the session update would, loaded and aligned. */
    void alignDubs (std::initializer_list<int> lags)
    {
        // Lags are taken in order; an empty list adds no Dub and only restages and reloads what
        // the session already has.
        for (int lag : lags)
        {
            // Numbers the next Dub from what the session holds: with no Dub yet n is 1; after Dub
            // 1 with no extras it is 2; after one extra it is 3. The track index equals n.
            const int n = session.hasDub ? 2 + (int) session.extraDubs.size() : 1;
            auto c = clip ("Take " + juce::String (n), n);
            // A lag of 7200 samples puts that Dub 150 ms behind the Guide, an offset a working
            // alignment has to remove.
            ta::writeWav (juce::File (c.filePath), ta::delayed (take, lag), rate, 2);
            if (n == 1)
            {
                session.hasDub = true;
                session.dub = c;
            }
            else
            {
                session.extraDubs.push_back (c);
            }
        }

        // The engine reads the session's staging files, not the clips' own files, so the Guide and
        // every Dub are copied to the paths the window derives for this session.
        const auto guide = window->sessionGuideFile (session);
        guide.getParentDirectory().createDirectory();
        juce::File (session.guide.filePath).copyFileTo (guide);
        juce::Array<juce::File> extras;
        // Only Dubs 2 and up are collected as extras; Dub 1 is passed to the engine on its own.
        for (int n = 1; n <= dubCount(); ++n)
        {
            const auto staged = window->sessionDubFile (session, n);
            staged.getParentDirectory().createDirectory();
            juce::File (dub (n).filePath).copyFileTo (staged);
            if (n >= 2)
                extras.add (staged);
        }
        // The staged files already share one window: nothing to trim.
        auto& plan = Access::plan (*window);
        // The plan counts as valid only for a group; for three Dubs dubCount() is 3, so two extra
        // slots are filled, each covering the whole take with no lead.
        plan.valid = dubCount() > 1;
        plan.windowSamples = takeLength;
        plan.dubLeadSamples = 0;
        plan.dubSourceSamples = takeLength;
        plan.extraDubSlots.assign ((size_t) dubCount() - 1, { 0, takeLength, 0 });

        juce::String error;
        auto* engine = window->getAlignEngine();
        // With no extras the single-Dub reloadSession is called; otherwise the overload that takes
        // the extra staged files.
        const bool loaded = extras.isEmpty() ? engine->reloadSession (guide, window->sessionDubFile (session, 1), rate, error)
                                             : engine->reloadSession (guide, window->sessionDubFile (session, 1), extras, rate, error);
        ASSERT_TRUE (loaded) << error;
        // Reached only when the load succeeded, because the ASSERT above returns from the helper;
        // a failed load leaves the session unmarked.
        Access::markAligned (*window, session);
    }

    /** A fresh lifecycle of the clips, aligned again, so that a new Commit is not a repeat. */
    void newRound()
    {
        // Each round gets the id "round-1", "round-2" and so on, shared by the Guide and all Dubs,
        // so the next Commit belongs to a new lifecycle.
        ++rounds;
        for (auto* c : { &session.guide, &session.dub })
            c->lifecycleId = "round-" + juce::String (rounds);
        for (auto& c : session.extraDubs)
            c.lifecycleId = "round-" + juce::String (rounds);
        // An empty list adds no Dub: the existing files are restaged and reloaded, and the new key
        // is marked aligned.
        alignDubs ({});
    }

    // Counts session.dub as Dub 1 whatever hasDub says, so the count is only right after alignDubs
    // has added at least one Dub.
    int dubCount() const { return 1 + (int) session.extraDubs.size(); }
    // Maps Dub numbers to clips: dub(1) is session.dub and dub(3) is extraDubs[1]; a number past
    // the staged Dubs is not checked.
    const bridge::ClipAssignment& dub (int n) const { return n == 1 ? session.dub : session.extraDubs[(size_t) n - 2]; }

    // The request carries the device id as its lifecycle, not a clip's lifecycle, along with the
    // session id, the tempo and the path of the set file under the home.
    bridge::CommandRequest request (const juce::String& cmd, const juce::String& id) const
    {
        bridge::CommandRequest r;
        r.cmd = cmd;
        r.id = id;
        r.sessionId = session.sessionId;
        r.lifecycleId = device;
        r.tempo = tempo;
        r.projectPath = setPath();
        return r;
    }

    /** Live's report that Dub n now plays file (the clip otherwise as it was). */
    bridge::CommandRequest result (const juce::String& cmd, const juce::String& operationId, int n, const juce::String& file,
                                   bool ok = true) const
    {
        // Each result gets a fresh id from the mutable counter, for example "commitResult-1" then
        // "commitResult-2", so no result repeats an earlier request id.
        auto r = request (cmd, cmd + "-" + juce::String (++results));
        r.operationId = operationId;
        r.dubNumber = n;
        r.resultProvided = true;
        r.operationOk = ok;
        // The clip is copied from the Dub's own assignment, so a result differs from what was
        // staged only in its file path and in whatever a test case changes afterwards.
        r.clip = dub (n);
        r.clip.filePath = file;
        return r;
    }

    bridge::CommandResponse act (const bridge::CommandRequest& r) { return window->handleLiveBridgeAction (r, session); }

    /** The same from a bridge worker, with the message loop running meanwhile. */
    bridge::CommandResponse actOnWorker (const bridge::CommandRequest& r, bool pump = true)
    {
        // Runs act on a second thread, as a bridge worker would call the window, and waits up to
        // 30 s for it to finish.
        bridge::CommandResponse reply;
        std::atomic<bool> done { false };
        std::thread worker ([&] { reply = act (r); done = true; });
        // With pump, the message loop runs during the wait, so jobs the window hands to the
        // message thread can proceed; without it they stay queued, which the
        // abandoned-verification and preparation-timeout tests rely on.
        if (pump)
            zarn::test::runMessageLoopUntil ([&] { return done.load(); }, 30000);
        else
            zarn::test::waitUntil ([&] { return done.load(); }, 30000);
        // The reply is read only after join, which orders the worker's write before the read.
        worker.join();
        return reply;
    }

    // Reads Dub n's recovery record; a failed read is reported through EXPECT and a
    // default-constructed record is returned, so later comparisons fail instead of the test
    // stopping.
    clipreplacement::RecoveryRecord record (int n = 1) const
    {
        clipreplacement::RecoveryRecord r;
        juce::String error;
        EXPECT_EQ (clipreplacement::readRecoveryRecord (window->sessionRecoveryFile (session, n), r, error),
                   clipreplacement::recordRead) << error;
        return r;
    }

    /** A look at one file that hangs until released, armed by next; the read may outlive the
        test's objects, so what it touches is shared. The reads get 500 ms. */
    struct Stall
    {
        // next arms a single hang; entered is signalled when the hanging read starts; release lets
        // it continue; left counts hung reads that have returned.
        std::atomic<bool> next { false };
        juce::WaitableEvent entered { true }, release { true }; // manual reset: every waiter sees them
        std::atomic<int> left { 0 };
    };
    // Installs a signature check that can hang on one file and shortens the recovery read limit to
    // 500 ms. The lambda holds the Stall by shared pointer, so a read released after the test's
    // objects are gone still finds it.
    std::shared_ptr<Stall> stallLooksAt (const juce::File& playing)
    {
        auto stall = std::make_shared<Stall>();
        window->setRecoverySignatureCheck ([stall, playing] (const juce::File& file, const clipreplacement::FileSignature& signature)
        {
            // exchange (false) clears the flag in the same step that tests it, so only the first
            // look at that file after arming hangs.
            if (file == playing && stall->next.exchange (false))
            {
                stall->entered.signal();
                stall->release.wait();
                ++stall->left;
            }
            // Every look, hung or not, ends with the real signature comparison, so a released read
            // reports what is actually on disk.
            return clipreplacement::matchesFileSignature (file, signature);
        });
        MainWindow::AlignActionLimits limits;
        // The tests then expect the refused or unproven answer after at least 450 ms, a margin
        // below this 500 ms limit for timer coarseness.
        limits.recoveryReadMs = 500;
        window->setAlignActionLimits (limits);
        return stall;
    }

    juce::String setPath() const { return home.path().getChildFile ("Live Sets/Song Project/Song.als").getFullPathName(); }
    juce::File mediaFolder() const { return home.path().getChildFile ("Live Sets/Song Project/Samples/Imported"); }
    // Finds the lag of a file's first channel against the take, searching with a limit of twice
    // late (14400 samples); the tests accept a result of at most 48 samples, one millisecond.
    int lagToGuide (const juce::File& f) const { return ta::bestLag (take, ta::readFirstChannel (f), 2 * late).first; }
    // A free operation gate is taken as the end of any Commit or Revert, whether it settled, was
    // refused or timed out.
    bool gateIdle() const { return ! window->getOperationGate().isBusy(); }

    zarn::test::TemporaryHome home;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    std::unique_ptr<MainWindow> window;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::vector<float> take;
    juce::File liveFolder;
    bridge::LiveSession session;
    int quits = 0;
    int rounds = 0;
    mutable int results = 0;
};

/** Refuses every replacement record write while it lives, with the given sentence; the
    write fails before anything is renamed. */
struct RefusingRecordWriter
{
    // While an instance lives, every record write fails with the given sentence; the tests create
    // it in a nested block, so record writing works again once the block ends.
    explicit RefusingRecordWriter (const juce::String& sentence)
    {
        clipreplacement::setRecordWriterForTesting ([sentence] (const juce::File&, const clipreplacement::RecoveryRecord&, juce::String& e)
        {
            e = sentence;
            return false;
        });
    }
    ~RefusingRecordWriter() { clipreplacement::setRecordWriterForTesting (nullptr); }
};
} // namespace

//==============================================================================
TEST_F (AlignFinalize, OneDubIsCommittedVerifiedAndRevertedWithItsRecordSettledEachTime)
{
    // One Dub that lags the Guide by 150 ms.
    alignDubs ({ late });

    // "commit": applying, with the files Live needs; the gate holds it and Live's result is awaited.
    const auto commit = act (request ("commit", "commit-1"));
    // Every later check in this test uses commit's operation id and paths, so a failed Commit
    // stops the test here.
    ASSERT_TRUE (commit.ok) << commit.error;
    EXPECT_EQ (commit.state, "applying");
    EXPECT_EQ (commit.message, "Applying aligned Dub...");
    // The aligned file is written to the Imported folder, and for a single Dub the target Live is
    // told to load is that same file.
    EXPECT_EQ (juce::File (commit.commitPath).getParentDirectory(), mediaFolder());
    EXPECT_EQ (commit.targetPath, commit.commitPath);
    EXPECT_EQ (commit.expectedPath, session.dub.filePath);
    EXPECT_EQ (commit.expectedLiveClipPath, session.dub.liveClipPath);
    // The backup handed to Live is the protected copy named by the recovery record, the file that
    // a failed Commit or a Revert goes back to.
    EXPECT_EQ (commit.backupPath, record().preparedPath);
    EXPECT_EQ (commit.clipName, "Take 1");
    EXPECT_EQ (commit.trackIndex, 1);
    // A single Dub is described by the top-level fields alone; the replacements list stays empty.
    EXPECT_TRUE (commit.replacements.empty());
    // While Live's result is awaited, the gate holds this commit's operation, which keeps a second
    // ALIGN action out.
    EXPECT_TRUE (window->getOperationGate().matches (clipreplacement::Operation::committing, commit.operationId));
    EXPECT_TRUE (window->isAwaitingLiveResult (MainWindow::ReplacementWorkflow::align, commit.operationId));
    EXPECT_EQ (Access::startedBy (*window), device);

    // A result for another operation changes nothing.
    auto stale = act (result ("commitResult", "operation-that-ended", 1, commit.commitPath));
    // The stale result names an operation id that never ran here; the record stays at
    // pendingCommit, showing the reply was not acted on.
    EXPECT_FALSE (stale.ok);
    EXPECT_EQ (stale.error, "This ALIGN operation is no longer active. No recovery action was taken.");
    EXPECT_EQ (record().state, "pendingCommit");

    // Live plays the aligned file: committed, and it lines up with the Guide within 1 ms.
    const auto settled = act (result ("commitResult", commit.operationId, 1, commit.commitPath));
    // The real result names the awaited operation and reports the aligned file, which is what
    // moves the record to committed.
    ASSERT_TRUE (settled.ok) << settled.error;
    EXPECT_EQ (settled.state, "committed");
    EXPECT_EQ (settled.message, "Committed and verified in Live.");
    EXPECT_EQ (settled.commitPath, commit.commitPath);
    EXPECT_EQ (record().state, "committed");
    EXPECT_EQ (record().activePath, commit.commitPath);
    EXPECT_TRUE (record().pendingPath.isEmpty());
    // The Dub started 7200 samples late; after Commit its lag to the Guide is at most 48 samples.
    EXPECT_LE (std::abs (lagToGuide (juce::File (commit.commitPath))), (int) (rate / 1000));
    EXPECT_TRUE (gateIdle());
    EXPECT_FALSE (Access::awaiting (*window));

    // The same Commit again is already completed.
    const auto again = act (request ("commit", "commit-1"));
    // Repeating a request id after it has finished is refused, with no Live change.
    EXPECT_FALSE (again.ok);
    EXPECT_EQ (again.error, "This ALIGN request was already completed. No Live change was made.");

    // "revert": a verified "reverted-" copy of the protected Dub goes in.
    const auto revert = act (request ("revert", "revert-1"));
    // Revert does not hand Live the protected copy itself but a new "reverted-" copy of it, and it
    // expects the clip to be playing the committed file.
    ASSERT_TRUE (revert.ok) << revert.error;
    EXPECT_EQ (revert.state, "applying");
    EXPECT_EQ (revert.message, "Applying prepared Dub...");
    EXPECT_TRUE (revert.commitPath.isEmpty());
    EXPECT_EQ (revert.expectedPath, commit.commitPath);
    EXPECT_TRUE (juce::File (revert.targetPath).getFileName().startsWith ("reverted-"));
    EXPECT_EQ (juce::File (revert.targetPath).getParentDirectory(), mediaFolder());
    EXPECT_EQ (record().state, "pendingRevert");

    const auto back = act (result ("revertResult", revert.operationId, 1, revert.targetPath));
    ASSERT_TRUE (back.ok) << back.error;
    EXPECT_EQ (back.state, "reverted");
    EXPECT_EQ (back.message, "Reverted to the prepared Dub.");
    EXPECT_EQ (record().state, "reverted");
    EXPECT_EQ (record().activePath, revert.targetPath);
    // The reverted copy has the same samples as the Dub as recorded, so Revert fully undoes the
    // alignment.
    EXPECT_TRUE (audioFilesHaveSameSamples (juce::File (revert.targetPath), juce::File (session.dub.filePath)));
    EXPECT_TRUE (gateIdle());
    EXPECT_FALSE (Access::uncertain (*window));
}

TEST_F (AlignFinalize, ARevertWhoseFileReadNeverReturnsIsAnsweredAtItsLimitAndTheLateReadChangesNothing)
{
    alignDubs ({ late });
    const auto commit = act (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;
    ASSERT_TRUE (act (result ("commitResult", commit.operationId, 1, commit.commitPath)).ok);
    ASSERT_EQ (record().state, "committed");

    // The look at the file Live plays now hangs, as on a share that stopped answering.
    const auto stall = stallLooksAt (juce::File (commit.commitPath));
    // Counts the "reverted-" copies in the Imported folder, which show whether Revert got as far
    // as preparing its file.
    const auto revertedCopies = [this] { return mediaFolder().findChildFiles (juce::File::findFiles, false, "reverted-*").size(); };

    // Armed right before the Revert, so the Revert's first look at the committed file is the one
    // that hangs.
    stall->next = true;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto refused = actOnWorker (request ("revert", "revert-1"));
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
    // At least 450 ms shows the answer waited for the read limit; under 20 s shows the worker did
    // not wait for the hung read itself.
    EXPECT_GE (tookMs, 450.0);
    EXPECT_LT (tookMs, 20000.0) << "the read held the worker";
    // Confirms that the refusal came from the hung read and not from some earlier check.
    ASSERT_TRUE (stall->entered.wait (10000)) << "the read was reached";
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.error, "The active ALIGN Dub changed or is missing. Revert is blocked to protect your audio.");
    EXPECT_TRUE (window->getLogCopy().contains ("\nALIGN: recovery check failed: the read of " + commit.commitPath
                                                + " did not finish within 500 ms")) << window->getLogCopy();
    EXPECT_TRUE (gateIdle());
    // The refusal leaves the record committed, and no reverted copy is made.
    EXPECT_EQ (record().state, "committed");
    EXPECT_EQ (revertedCopies(), 0);

    // The next Revert is taken while that read still hangs.
    const auto revert = actOnWorker (request ("revert", "revert-2"));
    // The stall is disarmed, so this Revert is not held up while the first read still hangs.
    ASSERT_TRUE (revert.ok) << revert.error;
    const auto pending = record();
    EXPECT_EQ (pending.state, "pendingRevert");

    // The late read ends, and would have matched: it changes nothing.
    stall->release.signal();
    // After release, the hung read finishes with a real match; dispatching messages then lets
    // anything it posted run before the record is compared with the one taken while pending.
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return stall->left.load() == 1; }, 10000));
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (record().state, "pendingRevert");
    EXPECT_EQ (record().operationId, pending.operationId);
    EXPECT_EQ (record().pendingPath, pending.pendingPath);
    EXPECT_TRUE (window->getOperationGate().matches (clipreplacement::Operation::reverting, revert.operationId));
    EXPECT_EQ (revertedCopies(), 1);
}

TEST_F (AlignFinalize, ACommitResultWhoseFileReadNeverReturnsIsUncertainAtItsLimitAndTheLateReadChangesNothing)
{
    alignDubs ({ late });
    const auto commit = act (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;

    // The look at the file Live reports hangs, as on a share that stopped answering.
    const auto stall = stallLooksAt (juce::File (commit.commitPath));
    // Armed after the Commit was taken, so it is the verification of the commit result that hangs.
    stall->next = true;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto unproven = actOnWorker (result ("commitResult", commit.operationId, 1, commit.commitPath));
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
    ASSERT_TRUE (stall->entered.wait (10000)) << "the read was reached";
    EXPECT_GE (tookMs, 450.0);
    // Under 20 s shows the worker gave up at the read limit instead of waiting on the message
    // thread for the hung read.
    EXPECT_LT (tookMs, 20000.0) << "the read held the message thread up to the worker's own limit";
    EXPECT_FALSE (unproven.ok);
    EXPECT_EQ (unproven.error, "Commit could not be verified. ALIGN kept the recovery files and did not guess. Restart Zarn, then set Dub again.");
    EXPECT_TRUE (window->getLogCopy().contains ("\nALIGN: the Commit result cannot be proven: the read of the files Live plays"
                                                " did not finish within 500 ms")) << window->getLogCopy();
    // The unproven result settles the record as uncertain under the same operation, with nothing
    // pending and the reported file not made active.
    const auto uncertain = record();
    EXPECT_EQ (uncertain.state, "uncertain");
    EXPECT_EQ (uncertain.operationId, commit.operationId);
    EXPECT_TRUE (uncertain.pendingPath.isEmpty());
    EXPECT_NE (uncertain.activePath, commit.commitPath) << "the unproven file never becomes the active one";
    // The committed file, the protected copy and the Dub's original file are all kept on disk.
    for (const auto& kept : { commit.commitPath, commit.backupPath, session.dub.filePath })
        EXPECT_TRUE (juce::File (kept).existsAsFile()) << kept;
    EXPECT_TRUE (gateIdle());
    EXPECT_FALSE (Access::awaiting (*window));

    // The message thread is free while the read still hangs: a result that needs it is answered.
    const auto stale = actOnWorker (result ("commitResult", commit.operationId, 1, commit.commitPath));
    // A second result for the same operation is answered while the first read still hangs, so that
    // read is not tying up the message thread; the operation no longer counts as active.
    EXPECT_FALSE (stale.ok);
    EXPECT_EQ (stale.error, "This ALIGN operation is no longer active. No recovery action was taken.");
    EXPECT_EQ (stall->left.load(), 0) << "still hanging";

    // The late read ends, and would have matched: it changes nothing.
    stall->release.signal();
    // Once released, the late read returns a match, yet after the messages run the record is still
    // uncertain with the same active path.
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return stall->left.load() == 1; }, 10000));
    zarn::test::dispatchPendingMessages();
    const auto after = record();
    EXPECT_EQ (after.state, "uncertain");
    EXPECT_EQ (after.activePath, uncertain.activePath);
    EXPECT_TRUE (after.pendingPath.isEmpty());
    EXPECT_TRUE (gateIdle());
}

TEST_F (AlignFinalize, ResultsThatCannotBeProvenEndRecoveredUnchangedOrUncertain)
{
    alignDubs ({ late });
    struct Case
    {
        const char* name;
        std::function<void (bridge::CommandRequest&, const bridge::CommandResponse&)> change;
        const char* state;
        const char* error;
    };
    // Each case changes one thing in an otherwise verifiable commit result and names the record
    // state and sentence it must end with: a moved clip ends uncertain, a restore Live reports
    // ends recovered, and an untouched clip goes back to prepared.
    const Case cases[] {
        { "the clip moved 0.09 beat", [] (auto& r, auto&) { r.clip.startBeats += 0.09; }, "uncertain",
          "Commit could not be verified. ALIGN kept the recovery files and did not guess. Restart Zarn, then set Dub again." },
        { "Live put the prepared Dub back", [] (auto& r, auto& c) { r.operationOk = false; r.recovered = true; r.clip.filePath = c.backupPath; },
          "recovered", "Live could not apply the aligned Dub; the prepared Dub was restored. Restart Zarn, then set Dub again." },
        { "Live put the prepared Dub back without some of its settings",
          [] (auto& r, auto& c) { r.operationOk = false; r.recovered = true; r.recoveryDegraded = true; r.clip.filePath = c.backupPath; r.clip.gain += 0.5; },
          "recovered", "Live could not apply the aligned Dub; the prepared Dub is active, but some clip settings could not be restored. "
                       "Restart Zarn, then set Dub again." },
        { "Live left the clip as it was", [this] (auto& r, auto&) { r.operationOk = false; r.unchanged = true; r.clip.filePath = session.dub.filePath; },
          "prepared", "Live was left unchanged because the Dub replacement could not be verified. Restart Zarn before trying again." },
    };
    // k numbers the rounds, so each gets its own lifecycle ids and Commit request id and none is
    // taken for a repeat.
    int k = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each round starts from a new lifecycle of the clips.
        for (auto* clip : { &session.guide, &session.dub })
            clip->lifecycleId = "round-" + juce::String (++k);
        // Restages and reloads, so the new lifecycle's Commit has an aligned session.
        alignDubs ({});
        const auto commit = act (request ("commit", "commit-" + juce::String (k)));
        ASSERT_TRUE (commit.ok) << commit.error;
        auto r = result ("commitResult", commit.operationId, 1, commit.commitPath);
        // Every case carries this small gain change, which verification tolerates, so only the
        // case's own change decides the outcome.
        r.clip.gain += 0.005; // within tolerance
        // The change receives the commit response, so a case can point the clip at the backup Live
        // would restore.
        c.change (r, commit);
        const auto reply = act (r);
        EXPECT_FALSE (reply.ok);
        EXPECT_EQ (reply.error, c.error);
        EXPECT_EQ (record().state, c.state);
        EXPECT_TRUE (record().pendingPath.isEmpty());
        EXPECT_TRUE (juce::File (commit.commitPath).existsAsFile()) << "audio is kept";
        EXPECT_TRUE (gateIdle());
        // Removes Dub 1's recovery record, so the next round's Commit does not meet this round's
        // settled state.
        juce::File (window->sessionRecoveryFile (session)).deleteFile(); // the next round starts clean
    }
}

TEST_F (AlignFinalize, RevertResultsThatCannotBeProvenEndRecoveredUnchangedOrUncertain)
{
    alignDubs ({ late });
    struct Case
    {
        const char* name;
        std::function<void (bridge::CommandRequest&, const bridge::CommandResponse& commit, const bridge::CommandResponse& revert)> change;
        const char* state;
        bool preparedActive; // else the committed file stays the active one
        const char* error;
    };
    const char* const notVerified = "Revert could not be verified. ALIGN kept the recovery files and did not guess. Restart Zarn, then set Dub again.";
    const char* const restored = "Live could not verify Revert, but the prepared Dub was restored. Restart Zarn, then press Revert again.";
    // Each case starts from a committed Dub with a Revert pending; the case then alters the revert
    // result Live sends.
    const Case cases[] {
        { "the clip moved 0.09 beat", [] (auto& r, auto&, auto&) { r.clip.startBeats += 0.09; }, "uncertain", false, notVerified },
        { "Live put the prepared Dub back",
          [] (auto& r, auto&, auto& v) { r.operationOk = false; r.recovered = true; r.clip.filePath = v.backupPath; },
          "recovered", true, restored },
        { "Live put the prepared Dub back without some of its settings",
          [] (auto& r, auto&, auto& v) { r.operationOk = false; r.recovered = true; r.recoveryDegraded = true; r.clip.filePath = v.backupPath; r.clip.gain += 0.5; },
          "recovered", true, "The Dub audio is back, but some clip settings are not. Restart Zarn, then press Revert again." },
        // The sentence follows Live's word; the record follows what can be proven.
        { "Live says it put the prepared Dub back, but its settings differ",
          [] (auto& r, auto&, auto& v) { r.operationOk = false; r.recovered = true; r.clip.filePath = v.backupPath; r.clip.gain += 0.5; },
          "uncertain", false, restored },
        { "Live says it put the Dub back, but the clip plays the committed file",
          [] (auto& r, auto& c, auto&) { r.operationOk = false; r.recovered = true; r.clip.filePath = c.commitPath; },
          "uncertain", false, restored },
        { "Live left the committed Dub in place",
          [] (auto& r, auto& c, auto&) { r.operationOk = false; r.unchanged = true; r.clip.filePath = c.commitPath; },
          "committed", false, "Live was left unchanged because Revert could not be verified. Restart Zarn before trying Revert again." },
        { "Live says it left the clip, but the clip moved",
          [] (auto& r, auto& c, auto&) { r.operationOk = false; r.unchanged = true; r.clip.filePath = c.commitPath; r.clip.startBeats += 0.09; },
          "uncertain", false, notVerified },
    };
    int k = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (auto* clip : { &session.guide, &session.dub })
            clip->lifecycleId = "round-" + juce::String (++k);
        alignDubs ({});
        const auto commit = act (request ("commit", "commit-" + juce::String (k)));
        ASSERT_TRUE (commit.ok) << commit.error;
        ASSERT_TRUE (act (result ("commitResult", commit.operationId, 1, commit.commitPath)).ok);
        const auto revert = act (request ("revert", "revert-" + juce::String (k)));
        ASSERT_TRUE (revert.ok) << revert.error;
        // Revert hands Live a fresh reverted copy as its target, distinct from the protected
        // backup that a recovering Live puts back.
        ASSERT_NE (revert.targetPath, revert.backupPath) << "a \"reverted-\" copy goes in";

        auto r = result ("revertResult", revert.operationId, 1, revert.targetPath);
        r.clip.gain += 0.005; // within tolerance
        c.change (r, commit, revert);
        const auto reply = act (r);
        EXPECT_FALSE (reply.ok);
        EXPECT_EQ (reply.error, c.error);
        // Whatever the case, the reply still names the protected backup.
        EXPECT_EQ (reply.backupPath, revert.backupPath);
        const auto settled = record();
        EXPECT_EQ (settled.state, c.state);
        // The backup becomes active only where Live reports putting it back and any settings
        // difference is one it declared as degraded; in every other case the committed file stays
        // active.
        EXPECT_EQ (settled.activePath, c.preparedActive ? revert.backupPath : commit.commitPath);
        EXPECT_TRUE (settled.pendingPath.isEmpty());
        for (const auto& kept : { commit.commitPath, revert.backupPath, revert.targetPath })
            EXPECT_TRUE (juce::File (kept).existsAsFile()) << "audio is kept: " << kept;
        EXPECT_TRUE (gateIdle());
        EXPECT_FALSE (Access::awaiting (*window));
        // Removes Dub 1's record, so the next round starts without a committed or uncertain record
        // left over from this one.
        juce::File (window->sessionRecoveryFile (session)).deleteFile(); // the next round starts clean
    }
}

//==============================================================================
TEST_F (AlignFinalize, AResultThatNeverComesIsTimedOutByTheWatchdogWithTheAudioKept)
{
    // Only the second limit is short: the awaited result gets 150 ms before the watchdog acts,
    // while the first limit stays at 20 s.
    window->setFinalizeLimits ({ 20000, 150, 0 });
    alignDubs ({ late });

    // The Commit runs on a worker with the loop pumped; no result is ever sent, so only the
    // watchdog can free the gate.
    const auto commit = actOnWorker (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([this] { return gateIdle(); }, 5000)) << "the watchdog fires";

    EXPECT_EQ (record().state, "uncertain");
    EXPECT_TRUE (record().pendingPath.isEmpty());
    EXPECT_TRUE (juce::File (commit.commitPath).existsAsFile());
    EXPECT_TRUE (juce::File (commit.backupPath).existsAsFile());
    EXPECT_FALSE (Access::awaiting (*window));
    // After the timeout the window as a whole is uncertain, not just this record.
    EXPECT_TRUE (Access::uncertain (*window));
    zarn::test::runMessageLoopFor (50);
    EXPECT_TRUE (window->getLogCopy().contains ("\n\nLive bridge: replacement finalization timed out; recovery was marked uncertain."));

    // The late result finds the operation gone.
    const auto tooLate = act (result ("commitResult", commit.operationId, 1, commit.commitPath));
    // A result arriving after the timeout is refused and leaves the uncertain record as it is.
    EXPECT_EQ (tooLate.error, "This ALIGN operation is no longer active. No recovery action was taken.");
    EXPECT_EQ (record().state, "uncertain");
}

TEST_F (AlignFinalize, AWatchdogOfASettledOperationDoesNothing)
{
    window->setFinalizeLimits ({ 20000, 200, 0 });
    alignDubs ({ late });
    const auto commit = act (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;
    ASSERT_TRUE (act (result ("commitResult", commit.operationId, 1, commit.commitPath)).ok);
    // 500 ms of message loop runs well past the 200 ms watchdog; neither the settled record nor
    // the uncertain flag may change.
    zarn::test::runMessageLoopFor (500);
    EXPECT_EQ (record().state, "committed");
    EXPECT_FALSE (Access::uncertain (*window));
}

TEST_F (AlignFinalize, AVerificationThatNeverStartedIsAbandonedAndDoesNothingWhenItRunsLate)
{
    // Verification gets only 100 ms, while the watchdog gets 60 s so that it cannot interfere.
    window->setFinalizeLimits ({ 100, 60000, 0 });
    alignDubs ({ late });
    const auto commit = actOnWorker (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;

    // The message loop does not run while the worker waits: the job stays queued.
    const auto reply = actOnWorker (result ("commitResult", commit.operationId, 1, commit.commitPath), false);
    EXPECT_FALSE (reply.ok);
    // Without pumping, the verification job never runs on the message thread, so the worker's 100
    // ms limit answers uncertain, keeps the backup path in the reply and frees the gate.
    EXPECT_EQ (reply.state, "uncertain");
    EXPECT_EQ (reply.error, "Commit/Revert verification timed out. Audio was kept; restart Zarn before trying again.");
    EXPECT_EQ (reply.backupPath, commit.backupPath);
    EXPECT_EQ (record().state, "uncertain");
    EXPECT_TRUE (gateIdle());

    // Now the late job runs: it verifies nothing.
    zarn::test::runMessageLoopFor (100);
    // The queued job then runs, and both the record and the window stay uncertain.
    EXPECT_EQ (record().state, "uncertain");
    EXPECT_TRUE (Access::uncertain (*window));
}

TEST_F (AlignFinalize, AVerificationThatOutlastsItsLimitIsReportedRunningAndStillSettlesTheRecord)
{
    // Verification gets 400 ms; the holder below keeps the lock for 1500 ms, well past that limit.
    window->setFinalizeLimits ({ 400, 60000, 0 });
    alignDubs ({ late });
    const auto commit = actOnWorker (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;

    // Another thread holds the group lock, which only the verification job takes: once started
    // on the message thread, the job cannot finish before the worker's limit.
    std::atomic<bool> holding { false };
    // Holds the group lock from another thread for 1.5 s; the wait below makes sure the lock is
    // held before the result is sent.
    std::thread holder ([&]
    {
        const juce::ScopedLock held (Access::groupLock (*window));
        holding = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    });
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return holding.load(); }, 5000));

    // The loop is pumped, so the job starts but blocks on the lock; the worker answers at 400 ms
    // while the holder still sleeps, and the join then waits out the rest.
    const auto reply = actOnWorker (result ("commitResult", commit.operationId, 1, commit.commitPath));
    holder.join();
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "Commit/Revert verification is still running. Restart Zarn before trying again.");

    // The job was not withdrawn: it finished after the answer and settled the record itself.
    zarn::test::runMessageLoopFor (100);
    EXPECT_EQ (record().state, "committed");
    EXPECT_TRUE (gateIdle());
}

TEST_F (AlignFinalize, AResultFromAnotherDeviceIsRefusedAndEndsUncertain)
{
    alignDubs ({ late });
    const auto commit = act (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;

    juce::String refusal;
    // The lease check refuses a lifecycle other than the one that started the commit.
    EXPECT_FALSE (Access::leaseAllows (*window, "another-device", refusal));
    EXPECT_EQ (refusal, "This Live device did not start the pending replacement. Files were kept.");
    auto refused = result ("commitResult", commit.operationId, 1, commit.commitPath);
    refused.lifecycleId = "another-device";
    // The refusal goes through the window's rejection path, as the bridge would send it, with a
    // result naming the other device.
    window->rejectReplacementFinalization (refused, refusal);

    EXPECT_EQ (record().state, "uncertain");
    EXPECT_TRUE (gateIdle());
    EXPECT_FALSE (Access::awaiting (*window));
    EXPECT_TRUE (juce::File (commit.commitPath).existsAsFile());
    zarn::test::runMessageLoopFor (50);
    EXPECT_TRUE (window->getLogCopy().contains ("\n\nLive bridge: replacement finalization was rejected. " + refusal));
}

TEST_F (AlignFinalize, AnEditResultDoesNotReleaseTheAwaitedAlignCommit)
{
    alignDubs ({ late });
    const auto commit = act (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;

    // An EDIT result of an earlier EDIT operation, and a refused one, arrive meanwhile.
    auto edit = request ("editCommitResult", "edit-result-1");
    // An EDIT result for an operation that never ran here is sent and then rejected; the reply of
    // act is not checked, only that the ALIGN wait survives it.
    edit.operationId = "edit-operation-0";
    edit.resultProvided = true;
    act (edit);
    window->rejectReplacementFinalization (edit, "This Live device did not start the pending replacement. Files were kept.");

    EXPECT_TRUE (window->isAwaitingLiveResult (MainWindow::ReplacementWorkflow::align, commit.operationId));
    juce::String refusal;
    EXPECT_TRUE (Access::leaseAllows (*window, device, refusal)) << "the real result still passes the lease guard";

    const auto settled = act (result ("commitResult", commit.operationId, 1, commit.commitPath));
    EXPECT_TRUE (settled.ok) << settled.error;
    EXPECT_EQ (record().state, "committed");
}

//==============================================================================
TEST_F (AlignFinalize, AGroupOfThreeIsCommittedThenRevertedInDescendingOrder)
{
    // Three Dubs at 150, 50 and 100 ms behind the Guide, numbered 1 to 3 on tracks 1 to 3.
    alignDubs ({ late, 2400, 4800 });

    const auto commit = act (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;
    EXPECT_EQ (commit.message, "Applying aligned Dubs...");
    // A group is described by the replacements list, with one entry per Dub in Dub order.
    ASSERT_EQ (commit.replacements.size(), 3u);
    for (int n = 1; n <= 3; ++n)
    {
        SCOPED_TRACE (n);
        const auto& entry = commit.replacements[(size_t) n - 1];
        // Results arrive one Dub at a time in ascending order, each naming its Dub number and its
        // own committed file.
        const auto reply = act (result ("commitResult", commit.operationId, n, entry.commitPath));
        ASSERT_TRUE (reply.ok) << reply.error;
        EXPECT_EQ (reply.dubNumber, n);
        // Dubs 1 and 2 get progress messages while the window keeps awaiting; the third result
        // ends the group with the final message.
        EXPECT_EQ (reply.message, n < 3 ? "Committed " + juce::String (n) + " of 3 Dubs..." : juce::String ("Committed 3 Dubs and verified them in Live."));
        EXPECT_EQ (Access::awaiting (*window), n < 3);
        EXPECT_LE (std::abs (lagToGuide (juce::File (entry.commitPath))), (int) (rate / 1000));
    }
    clipreplacement::GroupRecord group;
    juce::String error;
    // A return of 0 from readGroupRecord is taken here as a successful read.
    ASSERT_EQ (clipreplacement::readGroupRecord (window->sessionGroupFile (session), group, error), 0) << error;
    EXPECT_EQ (group.state, "complete");
    // After the group commits, the window remembers the three Dub tracks under the set path and
    // the Guide track.
    EXPECT_EQ (window->getDubTrackMemory().recall (setPath(), "Guide track"),
               juce::StringArray ({ "Take 1 track", "Take 2 track", "Take 3 track" }));

    // Revert: Dub 3 first, then 2, then 1.
    const auto revert = act (request ("revert", "revert-1"));
    // A group Revert hands Live the prepared copies in reverse order, and the top-level target is
    // the first entry's, that of Dub 3.
    ASSERT_TRUE (revert.ok) << revert.error;
    EXPECT_EQ (revert.message, "Applying prepared Dubs...");
    ASSERT_EQ (revert.replacements.size(), 3u);
    EXPECT_EQ (revert.replacements[0].dubNumber, 3);
    EXPECT_EQ (revert.replacements[2].dubNumber, 1);
    EXPECT_EQ (revert.targetPath, revert.replacements[0].targetPath);
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& entry = revert.replacements[i];
        // Each result is sent in the order the list gives, naming that entry's Dub number and its
        // reverted copy.
        const auto reply = act (result ("revertResult", revert.operationId, entry.dubNumber, entry.targetPath));
        ASSERT_TRUE (reply.ok) << reply.error;
        EXPECT_EQ (reply.message, i < 2 ? "Reverted " + juce::String ((int) i + 1) + " of 3 Dubs..." : juce::String ("Reverted 3 Dubs to the prepared audio."));
        // Each reverted copy holds the same samples as that Dub's original file.
        EXPECT_TRUE (audioFilesHaveSameSamples (juce::File (entry.targetPath), juce::File (dub (entry.dubNumber).filePath)));
    }
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ (record (n).state, "reverted") << n;
    EXPECT_TRUE (gateIdle());
}

TEST_F (AlignFinalize, AGroupRevertWithAChangedMemberFileIsRefusedNamingThatDub)
{
    alignDubs ({ late, 2400, 4800 });
    const auto commit = act (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE (act (result ("commitResult", commit.operationId, n, commit.replacements[(size_t) n - 1].commitPath)).ok);

    // Dub 2's protected copy is changed behind ALIGN's back.
    ta::writeWav (juce::File (record (2).preparedPath), ta::makeTake (takeLength, rate, 99), rate, 2);
    // Reads the three record files as raw text, so any write, even to a single member, shows up as
    // a difference.
    const auto records = [this] { juce::StringArray s; for (int n = 1; n <= 3; ++n) s.add (window->sessionRecoveryFile (session, n).loadFileAsString()); return s; };
    const auto before = records();

    const auto revert = act (request ("revert", "revert-1"));
    EXPECT_FALSE (revert.ok);
    // The refusal names the member whose protected copy changed by its clip name, and says no Live
    // clip was changed.
    EXPECT_EQ (revert.error, "Take 2: The prepared Dub changed, so Commit stopped. Set Dub again before retrying. No Live clip was changed.");
    // The check stops the whole group before any record is written.
    EXPECT_EQ (records(), before) << "nothing is written";
    EXPECT_TRUE (gateIdle());
}

//==============================================================================
TEST (AlignFinalizeWording, SafePreflightMessageTakesTheFirstMatchingSentenceAndItsEnding)
{
    // The two endings the mapping appends: the plain one, and the one chosen when preparedDubSafe
    // is true.
    const char* const unchanged = " No Live clip was changed.";
    const char* const safe = " No Live clip was changed; the prepared Dub is safe.";
    // Each row holds an error text, the flag passed as preparedDubSafe and the sentence expected
    // back; matched texts are replaced by a fixed sentence, and the flag picks the ending only for
    // rows whose sentence does not fix it.
    const struct
    {
        const char* text;
        bool preparedDubSafe;
        juce::String expected;
    } cases[] {
        { "The operation is busy.", true, juce::String ("ALIGN is busy. Wait for the current operation to finish, then try again.") + safe },
        { "Sample rates differ; could not render.", false,
          juce::String ("Guide and Dub use different sample rates. Convert the clips in Live, then try again.") + unchanged },
        { "Folder is not writable", true, juce::String ("ALIGN could not save its protected audio copy. Check free disk space, then try again.") + safe },
        { "Offline render failed.", false,
          juce::String ("ALIGN could not render the aligned Dub. Match the clips in VocAlign, then try Commit again.") + unchanged },
        { "Please align in VocAlign first.", true, juce::String ("Match the clips in VocAlign, then press Commit.") + safe },
        { "The prepared Dub changed or is missing. Revert is blocked to protect your audio.", true,
          juce::String ("The prepared Dub changed, so Commit stopped. Set Dub again before retrying.") + unchanged },
        { "The prepared Guide changed.", true,
          juce::String ("The prepared Guide changed, so Commit stopped. Set Guide and Set Dub again.") + unchanged },
        { "The selected Dub no longer matches.", true,
          juce::String ("The selected Dub changed, so Commit stopped. Set Dub again before retrying.") + unchanged },
        { "Dub clip identity missing", false, juce::String ("The Dub clip identity is incomplete. Set Dub again before Commit.") + unchanged },
        { "Prepared audio could not be validated.", true,
          juce::String ("ALIGN could not validate the prepared audio. Set Guide and Set Dub again.") + safe },
        { "Could not choose a distinct aligned output.", false,
          juce::String ("ALIGN could not prepare a distinct aligned Dub. Restart Zarn, then try Commit again.") + unchanged },
        { "The fresh aligned render could not be validated.", false,
          juce::String ("ALIGN could not verify the aligned Dub. Match in VocAlign, then try Commit again.") + unchanged },
        { "Recovery record unreadable", true,
          juce::String ("ALIGN could not verify its recovery state. Restart Zarn, then set Dub again.") + safe },
        { "ALIGN could not verify the protected prepared Dub.", true,
          juce::String ("ALIGN could not verify the protected prepared Dub. Set Dub again before retrying.") + unchanged },
        { "No prepared Dub is available for Revert in this lifecycle.", false,
          juce::String ("Revert could not find a prepared Dub. Set Dub again, then try Revert.") + unchanged },
        // Unmatched texts keep their words; those that already say Live was not changed stay as they are.
        { "Set Guide and Dub in Live first.", false, juce::String ("Set Guide and Dub in Live first.") + unchanged },
        { "Something else.", true, juce::String ("Something else.") + safe },
        { "ALIGN recovery is uncertain. Files were kept; no Live change was made.", false,
          "ALIGN recovery is uncertain. Files were kept; no Live change was made." },
        { "Stopped. Your prepared Dub is safe.", false, "Stopped. Your prepared Dub is safe." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MainWindow::safePreflightMessage (c.text, c.preparedDubSafe), c.expected) << c.text;
}

TEST_F (AlignFinalize, ACommitWhosePreparationOutlastsItsLimitTimesOutUncertain)
{
    // Only the preparation limit is short, at 50 ms; verification and the watchdog keep their long
    // limits.
    window->setFinalizeLimits ({ 20000, 60000, 50 });
    alignDubs ({ late });

    // The message loop does not run while the worker waits: the preparation has not begun.
    const auto reply = actOnWorker (request ("commit", "commit-1"), false);
    // Without pumping, the preparation never starts within the 50 ms limit, so the Commit times
    // out, the gate is freed and the window becomes uncertain.
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "Commit timed out. Audio was kept; restart Zarn before trying again.");
    EXPECT_TRUE (gateIdle());
    EXPECT_TRUE (Access::uncertain (*window));
    EXPECT_FALSE (Access::awaiting (*window));

    // The preparation still runs later; nothing is handed to Live and ALIGN stays blocked.
    zarn::test::runMessageLoopFor (200);
    EXPECT_TRUE (window->getLogCopy().contains ("\n\nLive bridge: commit preparation timed out; recovery was marked uncertain."));
    EXPECT_FALSE (Access::awaiting (*window));
    const auto again = act (request ("commit", "commit-2"));
    EXPECT_EQ (again.error, "ALIGN recovery is uncertain. Restart Zarn before trying again.");
}

TEST_F (AlignFinalize, AGroupsWatchdogGivesAllMembersTogetherAMinuteEachThenStopsTheGroupUncertain)
{
    // Each member gets 400 ms; with three Dubs the group's limit is 1200 ms.
    window->setFinalizeLimits ({ 20000, 400, 0 });
    alignDubs ({ late, 2400, 4800 });
    const auto commit = act (request ("commit", "commit-1"));
    ASSERT_TRUE (commit.ok) << commit.error;
    // Dub 1 commits, and the window then awaits Dub 2.
    ASSERT_TRUE (act (result ("commitResult", commit.operationId, 1, commit.replacements[0].commitPath)).ok);

    // Three clips: 1200 ms for the group, not 400 ms for the member being awaited.
    zarn::test::runMessageLoopFor (600);
    // At 600 ms, past one member's 400 ms but under the group's 1200 ms, the gate still holds the
    // commit.
    EXPECT_TRUE (window->getOperationGate().matches (clipreplacement::Operation::committing, commit.operationId));
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([this] { return gateIdle(); }, 5000));

    EXPECT_EQ (record (1).state, "committed");
    // The committed member keeps its state; only the member being awaited becomes uncertain, and
    // the group record follows.
    EXPECT_EQ (record (2).state, "uncertain") << "the member being awaited";
    clipreplacement::GroupRecord group;
    juce::String error;
    ASSERT_EQ (clipreplacement::readGroupRecord (window->sessionGroupFile (session), group, error), 0) << error;
    EXPECT_EQ (group.state, "uncertain");
    EXPECT_TRUE (Access::uncertain (*window));
    EXPECT_FALSE (Access::awaiting (*window));
}

TEST_F (AlignFinalize, RecordsThatCannotBeWrittenEndTheOperationWithTheAudioKept)
{
    alignDubs ({ late });
    // The first is the sentence the refusing writer reports; the second, mapped, is what Commit
    // and Revert turn it into.
    const juce::String refusal = "Could not write the recovery record.";
    const juce::String mapped = "ALIGN could not verify its recovery state. Restart Zarn, then set Dub again.";
    const auto wavs = [this] (const juce::String& pattern) { return mediaFolder().findChildFiles (juce::File::findFiles, false, pattern).size(); };

    // Commit preparation: the pending record is not written, so Live is never asked and the
    // aligned file that no record names goes.
    {
        // The first record write is refused, so Commit answers with the mapped sentence and leaves
        // no WAV of any kind in the Imported folder.
        RefusingRecordWriter writer (refusal);
        const auto commit = act (request ("commit", "commit-1"));
        EXPECT_FALSE (commit.ok);
        EXPECT_TRUE (commit.error.startsWith (mapped + " No Live clip was changed")) << commit.error;
        EXPECT_EQ (wavs ("*.wav"), 0);
        clipreplacement::RecoveryRecord left;
        juce::String error;
        // A record may or may not exist after the refused write; if one can be read, it must not
        // claim a pending commit.
        if (clipreplacement::readRecoveryRecord (window->sessionRecoveryFile (session), left, error) == clipreplacement::recordRead)
        {
            EXPECT_NE (left.state, "pendingCommit");
        }
        EXPECT_TRUE (gateIdle());
        EXPECT_FALSE (Access::awaiting (*window));
    }

    // Revert: the pending record is not written; the record stays "committed" and the
    // "reverted-" copy made for it stays on disk.
    newRound();
    // A fresh round is committed and verified, so the Revert below starts from a committed record.
    const auto commit = act (request ("commit", "commit-2"));
    ASSERT_TRUE (commit.ok) << commit.error;
    ASSERT_TRUE (act (result ("commitResult", commit.operationId, 1, commit.commitPath)).ok);
    {
        // The Revert's pending record cannot be written, so the Revert is refused with the mapped
        // sentence and the prepared-Dub ending.
        RefusingRecordWriter writer (refusal);
        const auto revert = act (request ("revert", "revert-1"));
        EXPECT_FALSE (revert.ok);
        EXPECT_EQ (revert.error, mapped + " No Live clip was changed; the prepared Dub is safe.");
    }
    EXPECT_EQ (record().state, "committed");
    EXPECT_EQ (wavs ("reverted-*"), 1);
    EXPECT_TRUE (gateIdle());
    EXPECT_FALSE (Access::awaiting (*window));

    // A verified result whose record cannot be written: the writer's sentence, the record
    // still pending (so ALIGN stays blocked), the gate freed and both files kept.
    newRound();
    // A third round's Commit is taken; the refusing writer is installed only for its result.
    const auto again = act (request ("commit", "commit-3"));
    ASSERT_TRUE (again.ok) << again.error;
    {
        RefusingRecordWriter writer (refusal);
        const auto settled = act (result ("commitResult", again.operationId, 1, again.commitPath));
        EXPECT_FALSE (settled.ok);
        // A verified result whose committed record cannot be written is answered with the writer's
        // own sentence, not a mapped one.
        EXPECT_EQ (settled.error, refusal);
    }
    // The record stays pendingCommit, the committed file and the protected copy are kept, and both
    // the gate and the wait are cleared.
    EXPECT_EQ (record().state, "pendingCommit");
    EXPECT_TRUE (juce::File (again.commitPath).existsAsFile());
    EXPECT_TRUE (juce::File (record().preparedPath).existsAsFile());
    EXPECT_TRUE (gateIdle());
    EXPECT_FALSE (Access::awaiting (*window));
    // With the record left pending, a Revert is refused as uncertain.
    EXPECT_EQ (act (request ("revert", "revert-2")).error, "ALIGN recovery is uncertain. Files were kept; no Live change was made.");
}

TEST_F (AlignFinalize, AGroupThatStopsSaysWhichDubAndHowFarItGot)
{
    alignDubs ({ late, 2400, 4800 });
    struct Case
    {
        const char* name;
        int committedFirst;  // members verified before the one that stops
        std::function<void (bridge::CommandRequest&)> change;
        const char* state;
        const char* error;
        bool uncertain;
    };
    // Each case stops the group at one Dub, and committedFirst says how many were verified first.
    // The last case sends a result for Dub 2 while Dub 1 is awaited, which is refused as a
    // mismatch and leaves the window uncertain with an empty state.
    const Case cases[] {
        { "Live left Dub 2 as it was after Dub 1 went in", 1,
          [this] (auto& r) { r.operationOk = false; r.unchanged = true; r.clip.filePath = dub (2).filePath; },
          "partial", "1 of 3 Dubs went in. Take 2 was left as it was. Press Revert to bring back the 1.", false },
        { "Dub 2 moved before anything changed", 0,
          [] (auto& r) { r.operationOk = false; r.unchanged = true; r.stoppedBeforeChange = true; r.changedDub = 2; },
          "unchanged", "Take 2 changed after you added it. Your audio is safe. Nothing in Live was changed. Add it again, then press Commit.", false },
        { "Dub 3 does not fill its clip", 0,
          [] (auto& r) { r.operationOk = false; r.unchanged = true; r.stoppedBeforeChange = true; r.changedDub = 3; r.stoppedForLength = true; },
          "unchanged", "Take 3: its clip has empty space with no audio. Trim it to the audio, then press Commit. Nothing in Live changed.", false },
        { "the result names another Dub than the awaited one", 0,
          [this] (auto& r) { r.dubNumber = 2; r.clip = dub (2); },
          "", "The recovery record does not match this operation. Files were kept.", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // newRound gives each case fresh lifecycle ids, and rounds also numbers that case's Commit
        // id.
        newRound();
        const auto commit = act (request ("commit", "commit-" + juce::String (rounds)));
        ASSERT_TRUE (commit.ok) << commit.error;
        // Commits, in order and each with its own file, the members meant to go in before the
        // stop.
        for (int n = 1; n <= c.committedFirst; ++n)
            ASSERT_TRUE (act (result ("commitResult", commit.operationId, n, commit.replacements[(size_t) n - 1].commitPath)).ok);

        // The awaited member follows the committed ones: 2 when one went in, 1 when none did.
        const int awaited = c.committedFirst + 1;
        auto r = result ("commitResult", commit.operationId, awaited, commit.replacements[(size_t) awaited - 1].commitPath);
        c.change (r);
        const auto reply = act (r);
        EXPECT_FALSE (reply.ok);
        EXPECT_EQ (reply.error, c.error);
        EXPECT_EQ (reply.state, c.state);
        EXPECT_TRUE (gateIdle());
        EXPECT_FALSE (Access::awaiting (*window));
        EXPECT_EQ (Access::uncertain (*window), c.uncertain);
        // What Live may have placed is kept; the members it never got go back as they were.
        for (int n = 1; n <= awaited; ++n)
            EXPECT_TRUE (juce::File (commit.replacements[(size_t) n - 1].commitPath).existsAsFile()) << n;
        // When Dub 1 went in before the stop, its record stays committed.
        if (c.committedFirst > 0)
        {
            EXPECT_EQ (record (1).state, "committed");
        }
        // Member records are removed only after cases that did not end uncertain, while the group
        // file is removed after every case.
        for (int n = 1; n <= dubCount() && ! c.uncertain; ++n)
            juce::File (window->sessionRecoveryFile (session, n)).deleteFile(); // the next round starts clean
        window->sessionGroupFile (session).deleteFile();
    }
}
