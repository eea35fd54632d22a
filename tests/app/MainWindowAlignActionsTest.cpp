// The controller's ALIGN actions without a plug-in: the dispatcher's answers and guards,
// the align request's refusals and its hand-off to the message thread at shutdown, the
// uncertain-result checks over record files, the recovery lookups, the Dub labels and the
// committed-audio destination over real folders.

#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"

#include "align/AlignSessionFiles.h"
#include "platform/AtomicFile.h"
#include "platform/LoopbackUdp.h"
#include "storage/GroupRecord.h"
#include "storage/RecordTestSupport.h"
#include "storage/StorageInventory.h"
#include "support/TestSupport.h"
#include "ui/ErrorPresenter.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <unistd.h>

// Exercises MainWindow's ALIGN handling through a friend access struct that reaches its private
// guard check, unsettled-record check, uncertainty latch, quit flag, operation gate and
// warped-preparation state. A fixture builds a MainWindow over a temporary home with two loopback
// UDP receivers and a manual clock, and replaces the quit callback with a counter. Helpers build
// sessions holding a Guide, a Dub and extra Dubs, and write recovery, group and staged audio files
// at the paths the window's WorkingFolders give, so every check reads real files on disk. Commands
// go through handleLiveBridgeAction on the test thread, and jobs the window posts run only when a
// test pumps the message loop, which the shutdown test relies on.
struct MainWindowAlignActionsTestAccess
{
    // Calls alignGuardsRefuse, which writes any refusal into a CommandResponse, and copies only
    // its error text out so tests can compare sentences; returns true when the guards refuse.
    static bool guardsRefuse (MainWindow& w, const bridge::LiveSession& session, juce::String& error)
    {
        bridge::CommandResponse reply;
        const bool refused = w.alignGuardsRefuse (reply, session);
        error = reply.error;
        return refused;
    }
    static bool unsettled (const MainWindow& w, const bridge::LiveSession& session) { return w.hasUnsettledAlignRecords (session); }
    // Sets the atomic latch that makes Align, Commit and Revert all answer uncertainText once the
    // gate is idle.
    static void setLatch (MainWindow& w, bool on) { w.alignRecoveryUncertain.store (on); }
    // Once this flag is set, every command, EDIT ones included, gets the shutting-down refusal
    // before anything else is judged.
    static void setQuitRequested (MainWindow& w) { w.quitRequested.store (true); }
    static clipreplacement::OperationGate& gate (MainWindow& w) { return w.operationGate; }
    static warpedpoc::PreparationTransaction& warped (MainWindow& w) { return w.warpedPreparation; }
    // Adopts the lock under the preparation id "prep-1" and 1, the same pair the warped test
    // passes to begin and markUncertain, so the remembered lock belongs to that preparation.
    static void rememberLock (MainWindow& w, const warpedpoc::RememberedLockIdentity& identity) { w.warpedLock.adoptIfForgotten (identity, "prep-1", 1); }
};

namespace
{
using Access = MainWindowAlignActionsTestAccess;

// The refusal every latched command must produce, shared by the Align test's loop over align,
// commit and revert.
const juce::String uncertainText = "ALIGN recovery is uncertain. Restart Zarn before trying again.";

// Every clip gets the track name "Track N" and the path "/live/<name>.wav"; the session-key and
// warped-lock tests match against these exact paths, and the default lifecycle id is the one
// writeGroup records.
bridge::ClipAssignment clip (const juce::String& name, int track, double start, double length, const juce::String& lifecycle = "life-1")
{
    bridge::ClipAssignment c;
    c.name = name;
    c.track = "Track " + juce::String (track);
    c.trackIndex = track;
    c.startBeats = start;
    c.lengthBeats = length;
    c.filePath = "/live/" + name + ".wav";
    c.lifecycleId = lifecycle;
    return c;
}

// The Guide sits on track 1 and the Dub on track 2, both beats 0 to 16; extra Dubs start on track
// 3 at beat 32 for 8 beats and are named from "Extra 2" so names follow Dub numbers. For example,
// sessionWith (2) adds "Extra 2" on track 3 and "Extra 3" on track 4, which gives Dubs 1 to 3.
bridge::LiveSession sessionWith (int extraDubs, const juce::String& id = "s-1")
{
    bridge::LiveSession s;
    s.sessionId = id;
    s.hasGuide = s.hasDub = true;
    s.sampleRate = 48000.0;
    s.guide = clip ("Guide", 1, 0.0, 16.0);
    s.dub = clip ("Dub take", 2, 0.0, 16.0);
    for (int i = 0; i < extraDubs; ++i)
        s.extraDubs.push_back (clip ("Extra " + juce::String (i + 2), 3 + i, 32.0, 8.0));
    return s;
}

// The session id "s-1" matches sessionWith's default, so replies can be checked to echo it; the
// lifecycle id "device-1" is the request's own and differs from the clips' "life-1".
bridge::CommandRequest request (const juce::String& cmd, const juce::String& id = "req-1")
{
    bridge::CommandRequest r;
    r.cmd = cmd;
    r.id = id;
    r.sessionId = "s-1";
    r.lifecycleId = "device-1";
    return r;
}

class AlignActions : public ::testing::Test
{
public:
    // Builds the window over the temporary home with the UDP receivers' ports and the manual
    // clock; a quit request only bumps the counter, so the shutdown test can show that no quit was
    // asked for.
    void SetUp() override
    {
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        options.quitApplication = [this] { ++quits; };
        window = std::make_unique<MainWindow> ("Zarn", options);
    }

    // The window is destroyed first, then any messages still queued are run, so none of them
    // carries over into the next test.
    void TearDown() override
    {
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    const WorkingFolders& folders() const { return window->getWorkingFolders(); }

    // Writes the recovery record for Dub number dub at the session's recovery path, then reads it
    // back and asserts recordRead, so each case turns on the record's state and never on a
    // malformed file. A failed ASSERT only returns from this helper.
    void writeRecord (const bridge::LiveSession& s, int dub, const juce::String& state)
    {
        const auto file = zarn::align::sessionRecoveryFile (folders(), s, dub);
        // The base record is rooted at the record's own folder, and pendingReady gives it the
        // pending audio that pending states need.
        auto record = pendingReady (zarn::test::validRecord (file.getParentDirectory()), file.getParentDirectory());
        record.state = state;
        juce::String error;
        ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (file, record, error)) << error;
        juce::String readError;
        ASSERT_EQ (clipreplacement::readRecoveryRecord (file, record, readError), clipreplacement::recordRead) << readError;
    }

    /** With the pending file a pending state needs, so that the record reads as valid. */
    static clipreplacement::RecoveryRecord pendingReady (clipreplacement::RecoveryRecord record, const juce::File& folder)
    {
        // The pending audio always goes to aligned-1.wav in the given folder, so a second call for
        // the same folder overwrites it.
        const auto pending = zarn::test::writeSmallWav (folder.getChildFile ("aligned-1.wav"), 2400);
        record.pendingPath = pending.getFullPathName();
        // The signature is taken from the file as it now stands, so the record matches its pending
        // file.
        record.pending = clipreplacement::inspectFileSignature (pending);
        return record;
    }

    // Records one group for the session with lifecycle "life-1", operation "op-g" and kind
    // "commit"; members are Dub numbers, where 1 is the main Dub.
    void writeGroup (const bridge::LiveSession& s, const juce::String& state, std::vector<std::int32_t> members)
    {
        clipreplacement::GroupRecord group;
        group.sessionId = s.sessionId;
        group.lifecycleId = "life-1";
        group.operationId = "op-g";
        group.kind = "commit";
        group.state = state;
        group.members = std::move (members);
        juce::String error;
        ASSERT_TRUE (clipreplacement::writeGroupRecordAtomically (zarn::align::sessionGroupFile (folders(), s), group, error)) << error;
    }

    /** Staged Guide and Dub of the session at the given rates. */
    void stage (const bridge::LiveSession& s, double guideRate, double dubRate)
    {
        // Only the Guide file's folder is created here, and the result is asserted before either
        // audio file is written.
        ASSERT_TRUE (zarn::align::sessionGuideFile (folders(), s).getParentDirectory().createDirectory());
        zarn::test::writeAudioFile (zarn::align::sessionGuideFile (folders(), s), guideRate, 1, 16, 4800, zarn::test::testSignal);
        zarn::test::writeAudioFile (zarn::align::sessionDubFile (folders(), s), dubRate, 1, 16, 4800, zarn::test::testSignal);
    }

    // Gives the window its home; the folder below holds project and record files apart from that
    // home.
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder folder;
    // A saved Set's Live Project and its media folder (neither made), and a session's record.
    const juce::File project = folder.path().getChildFile ("Songs/Set Project");
    // The Set path is a file inside the project folder; nothing creates it, so only the path is
    // examined.
    const juce::String set = project.getChildFile ("Set.als").getFullPathName();
    // The folder that projectMediaFolderFor is expected to derive from the Set path, and that
    // chooseCommittedOutputFolder creates on demand.
    const juce::File media = project.getChildFile ("Samples/Imported");
    // A valid record rooted at sessions/s-1 under the test folder, which the Revert-copy tests use
    // as their prepared source.
    clipreplacement::RecoveryRecord sessionRecord() const { return zarn::test::validRecord (folder.path().getChildFile ("sessions/s-1")); }
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    // Counts calls to the quit callback installed in SetUp.
    int quits = 0;
    std::unique_ptr<MainWindow> window;
};
} // namespace

TEST_F (AlignActions, AnswersTheCommandsItOwnsAndRefusesOthers)
{
    // A session with the main Dub only, shared by every case so the echoed session can be checked.
    const auto session = sessionWith (0);
    struct Case
    {
        const char* cmd;
        bool ok;
        const char* state;
        const char* error;
    };
    // Each row gives the command, the expected ok flag, state and error; commands the controller
    // does not own fall through to "Unknown action".
    const Case cases[] {
        { "showActivity", true, "shown", "" },
        { "reportStatus", true, "recorded", "" },
        { "dubOptions", true, "options", "" },
        { "frobnicate", false, "", "Unknown action: frobnicate" },
        // Commit and Revert of clips never aligned, and results of no operation: refused, never applied.
        { "commit", false, "", "Press ALIGN for these clips before Commit. No Live clip was changed." },
        { "revert", false, "", "Revert could not find a prepared Dub. Set Dub again, then try Revert. No Live clip was changed." },
        { "commitResult", false, "", "This ALIGN operation is no longer active. No recovery action was taken." },
        { "revertResult", false, "", "This ALIGN operation is no longer active. No recovery action was taken." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cmd);
        auto r = request (c.cmd);
        // Every request carries the product and a padded failure, so the loop shows the failure is
        // accepted whatever the command.
        r.product = "align";
        // Padded with spaces so that the text stored later shows it was trimmed.
        r.failure = "  The device lost its clip.  ";
        // Beyond the per-command fields, every reply echoes the request id and command, the helper
        // version, the session id and the session itself.
        const auto reply = window->handleLiveBridgeAction (r, session);
        EXPECT_EQ (reply.ok, c.ok);
        EXPECT_EQ (reply.state, c.state);
        EXPECT_EQ (reply.error, c.error);
        EXPECT_EQ (reply.id, "req-1");
        EXPECT_EQ (reply.cmd, c.cmd);
        EXPECT_EQ (reply.helperVersion, "1.0.1");
        EXPECT_EQ (reply.sessionId, "s-1");
        EXPECT_EQ (reply.session.dub.name, "Dub take");
    }

    // Without an integration that takes several Dubs: one Dub, no remembered tracks.
    auto options = request ("dubOptions");
    options.clip.track = "Vox";
    const auto reply = window->handleLiveBridgeAction (options, session);
    EXPECT_FALSE (reply.multiDubAvailable);
    EXPECT_EQ (reply.maxDubs, 1);
    EXPECT_TRUE (reply.rememberedTracks.isEmpty());

    // The reported failure is kept, trimmed, by a posted job.
    const auto presented = ui::copy::presentError ("The device lost its clip.");
    // The failure is stored by a posted job, so the loop is pumped for up to 5000 ms until the
    // ALIGN error shows it.
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return window->getLastAlignError().text == presented; }, 5000))
        << window->getLastAlignError().text;
    // The failure lands on the ALIGN side only, and the EDIT error stays empty.
    EXPECT_EQ (window->getLastEditError().text, "");
    // "showActivity" brought the main window up on the ALIGN page.
    EXPECT_EQ (window->getMainView().getCurrentPage(), ui::RuntimePage::align);
}

TEST_F (AlignActions, EditCommandsGoToTheEditHandlerUnlessQuitting)
{
    const auto session = sessionWith (0);
    auto edit = request ("editEditors");
    // The same request goes once straight to the EDIT handler and once through the dispatcher;
    // matching ok and error show the dispatcher hands it on unchanged.
    const auto direct = window->handleEditBridgeAction (edit);
    const auto dispatched = window->handleLiveBridgeAction (edit, session);
    EXPECT_EQ (dispatched.ok, direct.ok);
    EXPECT_EQ (dispatched.error, direct.error);
    EXPECT_EQ (dispatched.cmd, "editEditors");

    // Once a quit was asked for, everything is refused first, EDIT commands included.
    Access::setQuitRequested (*window);
    // Includes an unknown command, so the shutting-down refusal is shown to come before the
    // "Unknown action" answer.
    for (const auto* cmd : { "showActivity", "align", "editEditors", "commitResult", "frobnicate" })
    {
        SCOPED_TRACE (cmd);
        const auto reply = window->handleLiveBridgeAction (request (cmd), session);
        EXPECT_FALSE (reply.ok);
        EXPECT_EQ (reply.error, "ALIGN is shutting down. No Live change was made.");
        EXPECT_EQ (reply.id, "req-1");
    }
}

TEST_F (AlignActions, AlignIsRefusedWithItsSentences)
{
    const auto session = sessionWith (0);

    auto noDub = session;
    noDub.hasDub = false;
    // Refusals come in order: without a Dub the first sentence wins; with both clips set but no
    // staged audio the transfer sentence follows.
    EXPECT_EQ (window->handleLiveBridgeAction (request ("align"), noDub).error, "Set Guide and Set Dub in Live, then press Align.");
    EXPECT_EQ (window->handleLiveBridgeAction (request ("align"), session).error,
               "Guide and Dub audio are still transferring. Wait for both clips, then press Align.");

    // Rates of 48000 and 44100 differ, so checkSessionSampleRates must fail and its rule text
    // becomes the reply.
    stage (session, 48000.0, 44100.0);
    juce::String rule;
    // The expected sentence comes from the same check the window runs, so only the hand-over of
    // its text is tested.
    ASSERT_FALSE (zarn::align::checkSessionSampleRates (folders(), session, rule));
    EXPECT_EQ (window->handleLiveBridgeAction (request ("align"), session).error, rule);

    // A busy gate answers Align's own sentence, not the gate's; an uncertain record is not
    // judged while the gate is busy.
    stage (session, 48000.0, 48000.0);
    writeRecord (session, 1, "pendingCommit");
    auto& gate = Access::gate (*window);
    juce::String id, error;
    // The gate hands back an operation id that finish needs; the owner "other" stands for an
    // operation other than Align.
    ASSERT_TRUE (gate.begin (clipreplacement::Operation::committing, "other", id, error));
    EXPECT_EQ (window->handleLiveBridgeAction (request ("align"), session).error,
               "ALIGN is busy. Wait for the current operation to finish, then press Align again.");
    // Freeing the gate with that id must leave it idle before the latch cases start.
    gate.finish (id);
    EXPECT_FALSE (gate.isBusy());

    // With the gate idle the latch refuses Align, Commit and Revert alike.
    Access::setLatch (*window, true);
    for (const auto* cmd : { "align", "commit", "revert" })
        EXPECT_EQ (window->handleLiveBridgeAction (request (cmd), session).error, uncertainText) << cmd;
    // A refused command never begins an operation on the gate.
    EXPECT_FALSE (gate.isBusy());
}

TEST_F (AlignActions, SharedGuardsJudgeTheDubsAgainstWarpedAndEditHolds)
{
    // With two extras, Extra 3 sits on track 4 at beats 32 to 40, the Dub the EDIT hold overlaps.
    auto session = sessionWith (2); // Dubs on tracks 2, 3 and 4
    juce::String error;
    EXPECT_FALSE (Access::guardsRefuse (*window, session, error)) << error;

    // An EDIT hold over the second extra Dub.
    auto edit = window->getWorkingFolders().getEditFolder();
    ASSERT_TRUE (edit.createDirectory());
    {
        // The hold is given pending audio so it reads as a valid pendingCommit record.
        auto hold = pendingReady (zarn::test::validRecord (folder.path()), folder.path());
        hold.state = "pendingCommit";
        // Track 4 at beats 34 to 36 falls inside Extra 3's 32 to 40, so only that Dub is covered.
        hold.trackIndex = 4;
        hold.startBeats = 34.0;
        hold.lengthBeats = 2.0;
        ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (edit.getChildFile ("edit-recovery.json"), hold, error)) << error;
    }
    ASSERT_TRUE (Access::guardsRefuse (*window, session, error));
    EXPECT_EQ (error, "A change to this clip didn't finish. Check it in Live, then clear it in Diagnostics.");
    EXPECT_TRUE (window->getLogCopy().contains ("\nEDIT hold: ")) << "the hold is described in the log";
    // Dropping Extra 3 leaves the Dubs on tracks 2 and 3, neither covered by the hold.
    session.extraDubs.pop_back();
    EXPECT_FALSE (Access::guardsRefuse (*window, session, error)) << "the hold covers only that Dub";
    // The hold file is removed so that only the warped-preparation checks remain.
    edit.getChildFile ("edit-recovery.json").deleteFile();

    // A running preparation refuses even a session without a Dub.
    auto& warped = Access::warped (*window);
    // Starts a preparation with id "prep-1", request "req-w" and 1; while it runs, the guards
    // refuse whatever Dubs the session has.
    ASSERT_TRUE (warped.begin ("prep-1", "req-w", 1).accepted);
    auto noDub = session;
    noDub.hasDub = false;
    noDub.extraDubs.clear();
    // A session with no Dub at all is still refused, so this refusal does not depend on which
    // clips are set.
    ASSERT_TRUE (Access::guardsRefuse (*window, noDub, error));
    EXPECT_EQ (error, "A warped clip is still being prepared. Wait, then try again.");

    // Uncertain: only a Dub its lock covers is refused, an extra Dub included.
    ASSERT_TRUE (warped.markUncertain ("prep-1", 1, "test"));
    warpedpoc::RememberedLockIdentity lock;
    // The lock repeats Extra 2 exactly: its source path, track 3, start 32 and length 8, so only
    // that extra Dub is covered.
    lock.originalSourcePath = "/live/Extra 2.wav";
    lock.clipId = "c-3";
    lock.sessionId = "s-1";
    lock.trackIndex = 3;
    lock.hasStart = true;
    lock.startBeats = 32.0;
    lock.lengthBeats = 8.0;
    Access::rememberLock (*window, lock);
    ASSERT_TRUE (Access::guardsRefuse (*window, session, error));
    EXPECT_EQ (error, "A Consolidate of this Dub didn't finish. Check it in Live, then clear it in Diagnostics.");
    // Clearing the extras leaves the main Dub on track 2 with its own source path, which the lock
    // does not cover.
    session.extraDubs.clear();
    EXPECT_FALSE (Access::guardsRefuse (*window, session, error)) << error;
    // With no Dub in the session there is nothing to compare against the lock, and the uncertain
    // state refuses.
    ASSERT_TRUE (Access::guardsRefuse (*window, noDub, error)) << "uncertain and no Dub to judge";
    EXPECT_EQ (error, "A Consolidate of this Dub didn't finish. Check it in Live, then clear it in Diagnostics.");
}

// Each row writes files for a fresh session, then states whether hasUnsettledAlignRecords should
// see unsettled work.
TEST_F (AlignActions, UncertainResultsAreReadFromTheRecords)
{
    struct Case
    {
        const char* name;
        std::function<void (AlignActions&, const bridge::LiveSession&)> write;
        int extraDubs;
        bool uncertain;
    };
    // Settled states are committed and prepared; pendingCommit, pendingRevert, uncertain and
    // unreadable files count as unsettled. A record for Dub 3 counts only when the session has
    // that Dub; sessionWith (2) gives Dubs 1 to 3, sessionWith (0) only Dub 1. A pending group
    // counts, a complete group with no member records does not, and a group naming Dub 5 makes
    // that Dub's uncertain record count although the session has two Dubs.
    const Case cases[] {
        { "no records", [] (AlignActions&, const bridge::LiveSession&) {}, 0, false },
        { "verified commit", [] (AlignActions& t, const bridge::LiveSession& s) { t.writeRecord (s, 1, "committed"); }, 0, false },
        { "prepared", [] (AlignActions& t, const bridge::LiveSession& s) { t.writeRecord (s, 1, "prepared"); }, 0, false },
        { "pending commit", [] (AlignActions& t, const bridge::LiveSession& s) { t.writeRecord (s, 1, "pendingCommit"); }, 0, true },
        { "pending revert", [] (AlignActions& t, const bridge::LiveSession& s) { t.writeRecord (s, 1, "pendingRevert"); }, 0, true },
        { "uncertain", [] (AlignActions& t, const bridge::LiveSession& s) { t.writeRecord (s, 1, "uncertain"); }, 0, true },
        { "unreadable", [] (AlignActions& t, const bridge::LiveSession& s)
          {
              const auto file = zarn::align::sessionRecoveryFile (t.folders(), s);
              file.getParentDirectory().createDirectory();
              // Truncated JSON, so the record cannot be read at all.
              file.replaceWithText ("{\"version\":1,");
          }, 0, true },
        { "extra Dub pending", [] (AlignActions& t, const bridge::LiveSession& s) { t.writeRecord (s, 3, "pendingCommit"); }, 2, true },
        { "extra Dub beyond the session", [] (AlignActions& t, const bridge::LiveSession& s) { t.writeRecord (s, 3, "pendingCommit"); }, 0, false },
        { "group pending", [] (AlignActions& t, const bridge::LiveSession& s) { t.writeGroup (s, "pending", { 1, 2 }); }, 1, true },
        { "group complete, member records missing", [] (AlignActions& t, const bridge::LiveSession& s) { t.writeGroup (s, "complete", { 1, 2, 3 }); }, 0, false },
        { "group names Dub 5 of a two-Dub session", [] (AlignActions& t, const bridge::LiveSession& s)
          {
              t.writeGroup (s, "partial", { 1, 2, 5 });
              t.writeRecord (s, 5, "uncertain");
          }, 1, true },
        { "unreadable group", [] (AlignActions& t, const bridge::LiveSession& s)
          {
              const auto file = zarn::align::sessionGroupFile (t.folders(), s);
              file.getParentDirectory().createDirectory();
              // Text that is not JSON, written where the group record belongs.
              file.replaceWithText ("not json");
          }, 0, true },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own session id, "case-1", "case-2" and so on, so files written by
        // earlier cases are not read.
        auto s = sessionWith (c.extraDubs, "case-" + juce::String (++n));
        c.write (*this, s);
        EXPECT_EQ (Access::unsettled (*window, s), c.uncertain);
        // The same session with its id cleared must read no files and report nothing, whatever the
        // case wrote.
        auto noId = s;
        noId.sessionId = {};
        EXPECT_FALSE (Access::unsettled (*window, noId)) << "without a session id nothing is read";
    }

    // With no session at the bridge only the latch counts; the EDIT side adds its own.
    EXPECT_FALSE (window->hasUncertainAlignResult());
    EXPECT_FALSE (window->hasUncertainDestructiveResult());
    Access::setLatch (*window, true);
    EXPECT_TRUE (window->hasUncertainAlignResult());
    EXPECT_TRUE (window->hasUncertainDestructiveResult());
}

TEST_F (AlignActions, RecoveryLookupsAndFileChecks)
{
    const auto session = sessionWith (0);
    clipreplacement::RecoveryRecord record;
    juce::String error;
    // No record file exists yet, so the lookup fails.
    EXPECT_FALSE (window->readRecoveryForSession (session, record, error));

    writeRecord (session, 1, "pendingCommit");
    ASSERT_TRUE (window->readRecoveryForSession (session, record, error)) << error;
    // "op-1" comes from validRecord, which writeRecord builds on.
    EXPECT_EQ (record.operationId, "op-1");

    juce::File recordFile;
    // The lookup also returns the file it read, which must be the session's recovery file for the
    // main Dub.
    ASSERT_TRUE (window->resolveRecoveryForOperation (session, "op-1", record, recordFile, error)) << error;
    EXPECT_EQ (recordFile, zarn::align::sessionRecoveryFile (folders(), session));
    // A different operation id is refused with a sentence that says the files were kept.
    EXPECT_FALSE (window->resolveRecoveryForOperation (session, "op-other", record, recordFile, error));
    EXPECT_EQ (error, "The recovery record does not match this operation. Files were kept.");

    // Each protected file in turn; an invalid Guide or pending signature is not checked.
    const auto base = zarn::test::validRecord (folder.path().getChildFile ("files"));
    auto other = zarn::test::writeSmallWav (folder.path().getChildFile ("files/other.wav"), 2400);
    struct Case
    {
        const char* name;
        std::function<void (clipreplacement::RecoveryRecord&)> change;
        const char* error;
    };
    // Each row changes one protected file's entry; a row with an empty error expects validation to
    // pass, and any other row names the file that failed.
    const Case cases[] {
        { "all unchanged", [] (clipreplacement::RecoveryRecord&) {}, "" },
        { "prepared changed", [&] (clipreplacement::RecoveryRecord& r) { r.prepared.frames += 1; },
          "The prepared Dub changed or is missing. Revert is blocked to protect your audio." },
        { "source changed", [&] (clipreplacement::RecoveryRecord& r) { r.source.size += 1; },
          "The prepared Live Dub changed. Commit is blocked to protect your audio." },
        { "guide changed", [&] (clipreplacement::RecoveryRecord& r) { r.guide = clipreplacement::inspectFileSignature (other); r.guide.channels = 1; },
          "The prepared Guide changed. Commit is blocked until the clips are set again." },
        { "guide signature empty", [&] (clipreplacement::RecoveryRecord& r) { r.guide = {}; }, "" },
        { "active missing", [&] (clipreplacement::RecoveryRecord& r) { r.activePath = folder.path().getChildFile ("gone.wav").getFullPathName(); },
          "The active ALIGN Dub changed or is missing. Revert is blocked to protect your audio." },
        { "pending changed", [&] (clipreplacement::RecoveryRecord& r)
          {
              r.pendingPath = other.getFullPathName();
              r.pending = clipreplacement::inspectFileSignature (other);
              // A real pending file whose recorded frame count does not match it.
              r.pending.frames = 1;
          },
          "A pending ALIGN render is incomplete. Files were kept and no Live clip was changed." },
        { "pending signature invalid", [&] (clipreplacement::RecoveryRecord& r) { r.pendingPath = "/nowhere.wav"; }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = base;
        c.change (r);
        // Preset so that a failing row must replace it with its own sentence.
        error = "left over";
        // validateRecoveryFiles must return true exactly when the row expects no error.
        EXPECT_EQ (window->validateRecoveryFiles (r, error), juce::String (c.error).isEmpty());
        if (juce::String (c.error).isNotEmpty())
        {
            EXPECT_EQ (error, c.error);
        }
    }
}

TEST (AlignDubLabels, NameDubsByTheirClipsAndShortenLongNames)
{
    auto s = sessionWith (1);
    // 28 characters is the length the short label still keeps whole.
    s.dub.name = juce::String::repeatedString ("a", 28);
    s.extraDubs[0].name = "Lead vocal take with a name  that runs on";
    EXPECT_EQ (MainWindow::groupDubLabel (s, 1), s.dub.name);
    EXPECT_EQ (MainWindow::shortGroupDubLabel (s, 1), s.dub.name) << "28 characters stay whole";
    EXPECT_EQ (MainWindow::groupDubLabel (s, 2), "Lead vocal take with a name  that runs on");
    // The longer name is cut and U+2026 is appended; the result keeps the first 27 characters,
    // "Lead vocal take with a name", without the spaces that follow them.
    EXPECT_EQ (MainWindow::shortGroupDubLabel (s, 2), juce::String ("Lead vocal take with a name") + juce::String::charToString (0x2026));
    // Asking for a Dub beyond the session falls back to "Dub N".
    EXPECT_EQ (MainWindow::groupDubLabel (s, 3), "Dub 3") << "no such extra Dub";
    s.extraDubs[0].name = {};
    // An empty clip name also falls back to "Dub N".
    EXPECT_EQ (MainWindow::groupDubLabel (s, 2), "Dub 2");
    s.hasDub = false;
    // Without a Dub set, even Dub 1 takes the numbered fallback.
    EXPECT_EQ (MainWindow::groupDubLabel (s, 1), "Dub 1");
}

TEST (AlignSessionKey, ChangesWithWhatShowsAtFourDecimals)
{
    auto s = sessionWith (1);
    const auto key = MainWindow::alignSessionKey (s);
    // The key joins path, start and length per clip, each number with four decimals, with the
    // Guide first, then the Dub, two lifecycle ids, then each extra Dub.
    EXPECT_EQ (key, "/live/Guide.wav|0.0000|16.0000||/live/Dub take.wav|0.0000|16.0000||life-1|life-1||/live/Extra 2.wav|32.0000|8.0000");
    // 0.00004 rounds to 0.0000, so the key stays the same.
    s.dub.startBeats = 0.00004;
    EXPECT_EQ (MainWindow::alignSessionKey (s), key) << "below the fourth decimal";
    // 0.0001 shows at the fourth decimal, so the key changes.
    s.dub.startBeats = 0.0001;
    EXPECT_NE (MainWindow::alignSessionKey (s), key);
    // A billion is written in fixed notation with four decimals.
    s.dub.startBeats = 1.0e9;
    EXPECT_TRUE (MainWindow::alignSessionKey (s).contains ("|1000000000.0000|")) << "never an exponent";
    s.hasGuide = false;
    // Without a Guide the key is empty.
    EXPECT_EQ (MainWindow::alignSessionKey (s), "");
}

TEST_F (AlignActions, CommittedAudioGoesToTheSavedSetsMediaFolder)
{
    // The caller's own folder, where audio stays whenever the media folder cannot be used.
    const auto own = folder.path().getChildFile ("sessions/s-1");
    ASSERT_TRUE (own.createDirectory());
    // The media folder is worked out from the Set path alone; an empty Set path gives an empty
    // File.
    EXPECT_EQ (window->projectMediaFolderFor (set), media);
    EXPECT_FALSE (media.exists()) << "finding the folder creates nothing";
    EXPECT_EQ (window->projectMediaFolderFor (""), juce::File());

    // Choosing the folder creates it and logs why audio goes there.
    EXPECT_EQ (window->chooseCommittedOutputFolder (set, own, "ALIGN"), media);
    EXPECT_TRUE (media.isDirectory());
    EXPECT_TRUE (window->getLogCopy().endsWith ("\nALIGN: committed audio goes to the Live Project's media folder. The Set is saved, so Live's own reference graph can govern this."));

    // An unsaved Set, given as an empty path, keeps audio in the caller's folder, and the log
    // names the caller's label.
    EXPECT_EQ (window->chooseCommittedOutputFolder ("", own, "EDIT"), own);
    EXPECT_TRUE (window->getLogCopy().endsWith ("\nEDIT: committed audio stays in Zarn storage. The Set has not been saved, so it has no project folder."));

    // Live's holding areas are under this user's Music folder.
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    // A Set under the user Music folder's library path; nothing is created there, and only the
    // path is judged.
    const auto library = music.getChildFile ("Ableton/User Library/Demo Project/Demo.als").getFullPathName();
    EXPECT_EQ (window->chooseCommittedOutputFolder (library, own, "ALIGN"), own);
    EXPECT_TRUE (window->getLogCopy().endsWith ("The Set is in one of Live's own temporary locations."));
    EXPECT_EQ (window->projectMediaFolderFor (library), juce::File());

    // A media folder that cannot be written keeps the audio in the caller's folder.
    ASSERT_TRUE (media.setReadOnly (true));
    // Checked only where the read-only flag really denies writing, since some environments still
    // grant write access.
    if (! media.hasWriteAccess())
    {
        EXPECT_EQ (window->chooseCommittedOutputFolder (set, own, "ALIGN"), own);
        EXPECT_TRUE (window->getLogCopy().endsWith ("\nALIGN: the project's media folder is not writable; committed audio stays in Zarn storage."));
    }
    // Write access is restored so that later steps and cleanup can use the folder.
    media.setReadOnly (false);

    // A media folder that cannot be created: "Samples" is a file.
    const auto blocked = folder.path().getChildFile ("Blocked Project");
    // A plain file named Samples stops Samples/Imported from being created.
    ASSERT_TRUE (blocked.getChildFile ("Samples").create());
    EXPECT_EQ (window->chooseCommittedOutputFolder (blocked.getChildFile ("Set.als").getFullPathName(), own, "EDIT"), own);
    EXPECT_TRUE (window->getLogCopy().endsWith ("\nEDIT: could not create the project's media folder; committed audio stays in Zarn storage."));
}

TEST_F (AlignActions, RevertCopiesAreVerifiedOrNotUsed)
{
    auto record = sessionRecord();

    // The prepared audio is copied into the media folder under a reverted-*.wav name and must
    // match the record's prepared signature.
    const auto out = window->makeRevertOutputFile (record, set);
    ASSERT_TRUE (out.existsAsFile());
    EXPECT_EQ (out.getParentDirectory(), media);
    EXPECT_TRUE (out.getFileName().startsWith ("reverted-"));
    EXPECT_EQ (out.getFileExtension(), ".wav");
    EXPECT_TRUE (clipreplacement::matchesFileContent (out, record.prepared));
    const auto second = window->makeRevertOutputFile (record, set);
    // The names are per second, so a second copy made at once must get a numbered name.
    EXPECT_NE (second, out) << "a second copy in the same second gets a numbered name";
    EXPECT_TRUE (second.existsAsFile());

    // A copy that does not match the recorded signature is deleted and not used.
    auto changed = record;
    changed.prepared.frames += 1;
    // Counted beforehand to show that the copy that fails to verify leaves no file behind.
    const auto before = media.getNumberOfChildFiles (juce::File::findFiles);
    EXPECT_EQ (window->makeRevertOutputFile (changed, set), juce::File());
    EXPECT_TRUE (window->getLogCopy().endsWith ("\nALIGN: the reverted copy did not verify; using the protected original directly."));
    EXPECT_EQ (media.getNumberOfChildFiles (juce::File::findFiles), before);

    // A protected copy that is gone: nothing, and nothing logged.
    const auto logBefore = window->getLogCopy();
    auto gone = record;
    gone.preparedPath = folder.path().getChildFile ("gone.wav").getFullPathName();
    EXPECT_EQ (window->makeRevertOutputFile (gone, set), juce::File());
    EXPECT_EQ (window->getLogCopy(), logBefore);
}

TEST_F (AlignActions, ARevertCopyNeverDeletesANameItDidNotMake)
{
    ASSERT_TRUE (media.createDirectory());
    const auto record = sessionRecord();

    // Names taken between the choice of a free name and the copy (a late copy of an abandoned
    // Revert in the same second): dangling links, which the look for a free name misses, hold
    // every name of the next seconds.
    const auto now = juce::Time::getCurrentTime();
    juce::Array<juce::File> taken;
    for (int s = 0; s < 5; ++s)
    {
        // Builds reverted-<timestamp>.wav in the %Y%m%d-%H%M%S form for now plus s seconds.
        const auto name = "reverted-" + (now + juce::RelativeTime::seconds (s)).formatted ("%Y%m%d-%H%M%S") + ".wav";
        taken.add (media.getChildFile (name));
        // The targets gone-0 to gone-4 are never created, so every link dangles; ::symlink returns
        // 0 on success.
        ASSERT_EQ (::symlink (folder.path().getChildFile ("gone-" + juce::String (s)).getFullPathName().toRawUTF8(),
                              taken.getLast().getFullPathName().toRawUTF8()), 0);
    }

    // Every name the copy could take is held, so it gives up, returns an empty File and logs that
    // it will use the original.
    EXPECT_EQ (window->makeRevertOutputFile (record, set), juce::File());
    EXPECT_TRUE (window->getLogCopy().endsWith ("\nALIGN: could not place the reverted audio; using the protected original directly."));
    for (const auto& file : taken)
        EXPECT_TRUE (file.isSymbolicLink()) << file.getFileName() << " is another's and survives";
    // Anything left in the media folder must be one of the links, so no temporary file of the
    // failed copy remains.
    for (const auto& f : media.findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_TRUE (taken.contains (f)) << f.getFileName() << " is left of the copy";
}

TEST_F (AlignActions, ARevertCopyAndItsNewFoldersReachTheDiskBeforeItTakesItsName)
{
    // The project folder exists, but neither Samples nor Imported does, so the copy must create
    // both and flush their parents.
    ASSERT_TRUE (project.createDirectory());
    const auto record = sessionRecord();

    // Each flush as it happens, with what the media folder shows at that moment: a quit or a
    // crash right there leaves exactly that.
    struct Flush
    {
        juce::String what;
        juce::StringArray visible;
    };
    std::vector<Flush> flushes;
    // Captures media by copy and lists the plain files in it at the moment it is called.
    const auto visible = [media = media]
    {
        juce::StringArray names;
        for (const auto& f : media.findChildFiles (juce::File::findFiles, false, "*"))
            names.add (f.getFileName());
        return names;
    };
    // While installed, each folder or file flush is recorded along with what the media folder
    // shows at that moment, and is reported as a success.
    zarn::platform::setFolderSyncForTesting ([&] (const juce::File& f)
    {
        flushes.push_back ({ "folder " + f.getFullPathName(), visible() });
        return true;
    });
    zarn::platform::setFileSyncForTesting ([&] (const juce::File& f, bool)
    {
        flushes.push_back ({ "file " + f.getFullPathName(), visible() });
        return true;
    });
    const auto out = window->makeRevertOutputFile (record, set);
    // The hooks are removed before any ASSERT can return early, so later tests never call back
    // into this test's locals.
    zarn::platform::setFolderSyncForTesting ({});
    zarn::platform::setFileSyncForTesting ({});

    ASSERT_TRUE (out.existsAsFile()) << window->getLogCopy();
    ASSERT_GE (flushes.size(), 3u);
    // The first two flushes record the new folders' entries in their parents: Samples in the
    // project, then Imported in Samples.
    EXPECT_EQ (flushes[0].what, "folder " + project.getFullPathName()) << "the new Samples folder's entry";
    EXPECT_EQ (flushes[1].what, "folder " + project.getChildFile ("Samples").getFullPathName()) << "the new Imported folder's entry";
    // The third flush must be the copy itself, under a temporary name in the media folder that
    // finalNameOfTemporary maps to the final name.
    const auto copyFlush = flushes[2];
    ASSERT_TRUE (copyFlush.what.startsWith ("file ")) << copyFlush.what;
    const auto made = juce::File (copyFlush.what.fromFirstOccurrenceOf ("file ", false, false));
    EXPECT_NE (made, out) << "the copy is flushed under a name of its own";
    EXPECT_EQ (made.getParentDirectory(), media);
    EXPECT_EQ (zarn::platform::finalNameOfTemporary (made.getFileName()), out.getFileName());
    // While the copy is flushed, every visible name starts with a dot and is not classed as
    // committed audio, so a quit at that moment leaves no file that looks committed.
    for (const auto& name : copyFlush.visible)
    {
        EXPECT_NE (zarn::storage::classifyFile (name.toStdString(), false), zarn::storage::ArtifactClass::committedAudio)
            << name << " would be left by a quit during the copy";
        EXPECT_TRUE (name.startsWithChar ('.')) << name;
    }
    // The last flush is the file under its final name, and it is then the only file in the media
    // folder.
    EXPECT_EQ (flushes.back().what, "file " + out.getFullPathName()) << "its name is flushed once it has it";
    EXPECT_EQ (visible(), juce::StringArray (out.getFileName()));
}

TEST_F (AlignActions, ShutdownEndsAWaitingAlignWithinItsLimit)
{
    const auto session = sessionWith (0);
    stage (session, 48000.0, 48000.0);
    constexpr int limitMs = 10000;
    // The limit is 10000 ms, so an answer well under half of it must come from shutdown and not
    // from the limit.
    window->setAlignActionLimits ({ limitMs });

    // The job is posted to this thread, which does not run it before shutting down.
    auto reply = std::async (std::launch::async, [&] { return window->handleLiveBridgeAction (request ("align"), session); });
    // A busy gate shows the request got past its guards and is now waiting on the posted job.
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return window->getOperationGate().isBusy(); }, 5000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    window->shutdown();
    // Blocks until the other thread's call returns with its answer.
    const auto answered = reply.get();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, limitMs / 2);
    EXPECT_FALSE (answered.ok);
    EXPECT_EQ (answered.error, "ALIGN is shutting down. No Live change was made.");

    // The job still runs when the message thread reaches it: it opens nothing and frees the gate.
    EXPECT_TRUE (window->getOperationGate().isBusy());
    // Pumping the loop runs the job, which frees the gate, opens no plug-in editor and asks for no
    // quit.
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! window->getOperationGate().isBusy(); }, 5000));
    EXPECT_EQ (window->getPluginEditorWindow(), nullptr);
    EXPECT_EQ (quits, 0);
}

TEST_F (AlignActions, StoppingAGroupRestoresTheUnappliedMembersAndRecordsIt)
{
    const auto session = sessionWith (3); // Dubs 1 to 4
    auto group = std::make_unique<MainWindow::ReplacementGroup>();
    group->operationId = "op-g";
    // Each of the four members has a previous record in state committed and a current
    // pendingCommit record under "op-g" written to disk, with the pending audio that state needs.
    for (int dub = 1; dub <= 4; ++dub)
    {
        clipreplacement::GroupMember member;
        member.dub = dub;
        member.recoveryFile = zarn::align::sessionRecoveryFile (folders(), session, dub);
        auto previous = zarn::test::validRecord (member.recoveryFile.getParentDirectory());
        previous.state = "committed";
        member.previous = previous;
        member.hadPrevious = true;
        member.record = pendingReady (previous, member.recoveryFile.getParentDirectory());
        member.record.state = "pendingCommit";
        member.record.operationId = "op-g";
        juce::String error;
        ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (member.recoveryFile, member.record, error)) << error;
        group->members.push_back (member);
    }
    // Index 1 points at the second member, Dub 2, as the one being finished, after Dub 1 was
    // verified.
    group->next = 1; // Dub 1 verified, Dub 2 being finished
    window->installReplacementGroup (std::move (group));

    // false stops the group without uncertainty, unlike the revert below, and the group is
    // removed, so take returns null.
    window->stopReplacementGroup (session, false);
    EXPECT_EQ (window->takeReplacementGroup(), nullptr);

    // Read errors are ignored, so an unreadable record would show a default state.
    auto stateOf = [&] (int dub)
    {
        clipreplacement::RecoveryRecord record;
        juce::String error;
        clipreplacement::readRecoveryRecord (zarn::align::sessionRecoveryFile (folders(), session, dub), record, error);
        return record.state;
    };
    // Dub 2 keeps pendingCommit, while the later members get their previous committed records
    // back.
    EXPECT_EQ (stateOf (2), "pendingCommit") << "the member being finished is left to its finaliser";
    EXPECT_EQ (stateOf (3), "committed");
    EXPECT_EQ (stateOf (4), "committed");

    clipreplacement::GroupRecord written;
    juce::String error;
    // readGroupRecord returns 0 when it reads the record.
    ASSERT_EQ (clipreplacement::readGroupRecord (zarn::align::sessionGroupFile (folders(), session), written, error), 0) << error;
    EXPECT_EQ (written.state, "partial");
    EXPECT_EQ (written.kind, "commit");
    EXPECT_EQ (written.lifecycleId, "life-1");
    EXPECT_EQ (written.members, (std::vector<std::int32_t> { 1, 2, 3, 4 }));
    // The log names Dub 2 by its label, "Extra 2", and counts 1 of 4 members verified.
    EXPECT_TRUE (window->getLogCopy().endsWith ("\n\nLive bridge: group commit stopped at Extra 2 (1 of 4 verified); group record partial."))
        << window->getLogCopy().getLastCharacters (200);
    EXPECT_FALSE (window->hasUncertainAlignResult()) << "a clean stop sets no latch";

    // Asked to stop uncertain (a revert at its first member): the record says so.
    auto revert = std::make_unique<MainWindow::ReplacementGroup>();
    revert->operationId = "op-r";
    revert->isRevert = true;
    clipreplacement::GroupMember only;
    only.dub = 1;
    only.recoveryFile = zarn::align::sessionRecoveryFile (folders(), session, 1);
    revert->members.push_back (only);
    window->installReplacementGroup (std::move (revert));
    // true makes the group record uncertain, and its kind is revert.
    window->stopReplacementGroup (session, true);
    ASSERT_EQ (clipreplacement::readGroupRecord (zarn::align::sessionGroupFile (folders(), session), written, error), 0);
    EXPECT_EQ (written.state, "uncertain");
    EXPECT_EQ (written.kind, "revert");
    // The stopped member is labelled by the main Dub's name, with 0 of 1 verified.
    EXPECT_TRUE (window->getLogCopy().endsWith ("\n\nLive bridge: group revert stopped at Dub take (0 of 1 verified); group record uncertain."));
    // The uncertain group record alone now makes the session unsettled.
    EXPECT_TRUE (Access::unsettled (*window, session)) << "the record itself now blocks work";
}
