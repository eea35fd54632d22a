// The controller's Commit preparation with the built test aligner and real WAV files: one
// Dub arriving 150 ms late is committed in line with the Guide and recorded "pendingCommit";
// a group of three writes one group record and three member records, consumes the Dubs
// rendered together, and cleans up (or stays uncertain) when a member write fails; a
// process that dies between the group and the member writes leaves a group that blocks;
// the reads of a group's Live files end with the bridge worker's wait.

#include "AlignerCandidate.h"
#include "ForwardingEngine.h"
#include "StallingFolderLook.h"
#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"

#include "align/AlignRenderTrace.h"
#include "ara/TestHost.h"
#include "platform/LoopbackUdp.h"
#include "storage/AudioFileFacts.h"
#include "storage/AudioFormats.h"
#include "storage/GroupRecord.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

struct MainWindowAlignCommitTestAccess
{
    static std::unique_ptr<zarn::align::AlignmentEngineAdapter>& engineSlot (MainWindow& w) { return w.alignEngine; }
    static zarn::align::ArrangementWindowPlan& plan (MainWindow& w) { return w.arrangementWindowPlan; }
    static bool uncertain (const MainWindow& w) { return w.alignRecoveryUncertain.load(); }
    static bool unsettled (const MainWindow& w, const bridge::LiveSession& s) { return w.hasUnsettledAlignRecords (s); }
    static size_t preRendered (const MainWindow& w) { return w.preRenderedDubFiles.size() + w.preRenderedDubNotes.size(); }
    static void markAligned (MainWindow& w, const bridge::LiveSession& s) { w.setAlignedSessionKey (MainWindow::alignSessionKey (s)); }
    static std::function<void (const juce::File&)>& liveFileReadHook (MainWindow& w) { return w.liveFileReadHook; }
};
using Access = MainWindowAlignCommitTestAccess;

using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
namespace ta = zarn::test::ara;

namespace
{
constexpr double rate = 48000.0;
constexpr int takeLength = 144000; // 3 s: 6 beats at 120 beats per minute
constexpr double tempo = 120.0;
constexpr int late = 7200;         // 150 ms

int occurrences (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int i = text.indexOf (part); i >= 0; i = text.indexOf (i + 1, part))
        ++count;
    return count;
}

juce::var readJson (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

/** The real engine, with the results of rendering Dubs together changed as a test says:
    a Dub reported failed, or a Dub's file replaced after the engine wrote it. */
class ReportingEngine final : public zarn::test::ForwardingEngine
{
public:
    using ForwardingEngine::ForwardingEngine;

    std::function<void (std::vector<DubRender>&, const std::vector<std::pair<int, juce::File>>&)> alterTogether;

    std::vector<DubRender> renderDubsTogether (const std::vector<std::pair<int, juce::File>>& jobs, int bits) override
    {
        auto results = ForwardingEngine::renderDubsTogether (jobs, bits);
        if (alterTogether)
            alterTogether (results, jobs);
        return results;
    }
    bool renderDubTo (int dub, const juce::File& t, int b, juce::String& e) override
    {
        ++singleRenders;
        return ForwardingEngine::renderDubTo (dub, t, b, e);
    }
    bool renderTo (const juce::File& t, int b, juce::String& e) override
    {
        ++singleRenders;
        return ForwardingEngine::renderTo (t, b, e);
    }

    int singleRenders = 0;
};

/** The real engine, whose renders of Dub 1 meet a disk that is full `limit` bytes into the
    file while the limit is set. */
class FullDiskEngine final : public zarn::test::ForwardingEngine
{
public:
    using ForwardingEngine::ForwardingEngine;

    rlim_t limit = 0; // 0: the disk has room

    bool renderTo (const juce::File& t, int b, juce::String& e) override
    {
        std::optional<zarn::test::ScopedFileSizeLimit> full;
        if (limit > 0)
            full.emplace (limit);
        return ForwardingEngine::renderTo (t, b, e);
    }
};

/** Fails member write number failAt (1-based); calls before it are written for real. */
struct FailingWriter
{
    int calls = 0;
    int failAt = 0;
    std::function<void()> onFailure;

    void install()
    {
        clipreplacement::setRecordWriterForTesting ([this] (const juce::File& f, const clipreplacement::RecoveryRecord& r, juce::String& e)
        {
            if (++calls == failAt)
            {
                if (onFailure)
                    onFailure();
                e = "The disk refused the record.";
                return false;
            }
            return clipreplacement::writeRecoveryRecordAtomically (f, r, e);
        });
    }
    ~FailingWriter() { clipreplacement::setRecordWriterForTesting (nullptr); }
};

const char* const sharedRootVariable = "ZARN_COMMIT_TEST_ROOT";

class AlignCommit : public ::testing::Test
{
public:
    void SetUp() override
    {
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        base = home.path();
        if (auto* shared = std::getenv (sharedRootVariable))
            base = juce::File (shared);
        options.workingRoot = base.getChildFile ("Zarn");
        window = std::make_unique<MainWindow> ("Zarn", options);

        description = ta::describe (format, ta::alignerBundle());
        ASSERT_NE (description, nullptr);
        juce::String error;
        ASSERT_NE (window->getAlignEngine(), nullptr);
        ASSERT_TRUE (window->getAlignEngine()->selectIntegration (zarn::test::proAlignerCandidate (*description), error)) << error;

        take = ta::makeTake (takeLength, rate);
        liveFolder = base.getChildFile ("Live Sets/Song Project/Samples/Recorded");
        ASSERT_TRUE (liveFolder.createDirectory());
        session.sessionId = "session-7";
        session.sampleRate = rate;
        session.hasGuide = true;
        session.guide = clip ("Guide", 0);
        writeLive (session.guide, take);
    }

    void TearDown() override
    {
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    bridge::ClipAssignment clip (const juce::String& name, int track)
    {
        bridge::ClipAssignment c;
        c.name = name;
        c.track = name + " track";
        c.filePath = liveFolder.getChildFile (name + ".wav").getFullPathName();
        c.liveClipPath = "live_set tracks " + juce::String (track) + " arrangement_clips 0";
        c.lifecycleId = "lifecycle-1";
        c.isArrangement = true;
        c.stateCaptured = true;
        c.trackIndex = track;
        c.startBeats = 16.0;
        c.lengthBeats = (double) takeLength / rate * tempo / 60.0;
        c.durationSeconds = (double) takeLength / rate;
        c.sampleRate = rate;
        return c;
    }

    static void writeLive (const bridge::ClipAssignment& c, const std::vector<float>& samples)
    {
        ta::writeWav (juce::File (c.filePath), samples, rate, 2);
    }

    /** Adds Dub n (1 the main Dub) arriving `lag` samples late, stages every clip as the
        session update would (same rate, same window) and loads the engine. */
    void addDub (int lag)
    {
        const int n = session.hasDub ? 2 + (int) session.extraDubs.size() : 1;
        auto c = clip ("Take " + juce::String (n), n);
        writeLive (c, ta::delayed (take, lag));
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

    bool stageAndLoad (juce::String& error)
    {
        const auto guide = window->sessionGuideFile (session);
        guide.getParentDirectory().createDirectory();
        juce::File (session.guide.filePath).copyFileTo (guide);
        juce::Array<juce::File> extras;
        const int dubs = 1 + (int) session.extraDubs.size();
        for (int n = 1; n <= dubs; ++n)
        {
            const auto staged = window->sessionDubFile (session, n);
            staged.getParentDirectory().createDirectory();
            const auto& c = n == 1 ? session.dub : session.extraDubs[(size_t) n - 2];
            juce::File (c.filePath).copyFileTo (staged);
            if (n >= 2)
                extras.add (staged);
        }
        // The staged files already share one window: nothing to trim.
        auto& plan = Access::plan (*window);
        plan.valid = dubs > 1;
        plan.windowSamples = takeLength;
        plan.dubLeadSamples = 0;
        plan.dubSourceSamples = takeLength;
        plan.extraDubSlots.assign ((size_t) dubs - 1, { 0, takeLength, 0 });

        auto* engine = window->getAlignEngine();
        return extras.isEmpty() ? engine->reloadSession (guide, window->sessionDubFile (session, 1), rate, error)
                                : engine->reloadSession (guide, window->sessionDubFile (session, 1), extras, rate, error);
    }

    bool prepareOne (juce::String& error, juce::File& commit, clipreplacement::RecoveryRecord& record,
                     const juce::String& setPath = {})
    {
        return window->prepareCommitFiles (session, tempo, setPath, "project-key", "request-1", "operation-1", error, commit, record,
                                           1, true);
    }

    bool prepareGroup (juce::String& error, juce::File& commit, clipreplacement::RecoveryRecord& record,
                       std::vector<bridge::ReplacementEntry>& replacements)
    {
        return window->prepareGroupCommitFiles (session, tempo, setPath(), "project-key", "request-1", "device-lifecycle",
                                                "operation-1", error, commit, record, replacements);
    }

    /** The device's "commit" for the session, answered here on the message thread. */
    bridge::CommandResponse commitRequest (const juce::String& id)
    {
        bridge::CommandRequest request;
        request.cmd = "commit";
        request.id = id;
        request.sessionId = session.sessionId;
        request.lifecycleId = "device-lifecycle";
        request.tempo = tempo;
        request.projectPath = setPath();
        return window->handleLiveBridgeAction (request, session);
    }

    juce::String setPath() const { return base.getChildFile ("Live Sets/Song Project/Song.als").getFullPathName(); }
    juce::File mediaFolder() const { return base.getChildFile ("Live Sets/Song Project/Samples/Imported"); }

    /** The lag at which the committed file best matches the Guide, in samples. */
    int lagToGuide (const juce::File& committed) const
    {
        return ta::bestLag (take, ta::readFirstChannel (committed), 2 * late).first;
    }

    /** Every protected copy and aligned file below the working root and the media folder. */
    juce::Array<juce::File> madeFiles() const
    {
        juce::Array<juce::File> found;
        for (const auto& root : { window->getWorkingFolders().getSessionsFolder(), mediaFolder() })
            for (const auto& f : root.findChildFiles (juce::File::findFiles, true, "*"))
                if (f.getFileName().startsWith ("prepared-dub") || f.getFileName().startsWith ("aligned-"))
                    found.add (f);
        return found;
    }

    juce::File groupFile() const { return window->sessionGroupFile (session); }
    juce::File recordFile (int n) const { return window->sessionRecoveryFile (session, n); }

    zarn::test::TemporaryHome home;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    std::unique_ptr<MainWindow> window;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::vector<float> take;
    juce::File base, liveFolder;
    bridge::LiveSession session;
};
} // namespace

TEST_F (AlignCommit, ADubArriving150msLateIsCommittedInLineWithTheGuideAndRecordedPending)
{
    addDub (late);
    juce::String error;
    ASSERT_TRUE (stageAndLoad (error)) << error;
    EXPECT_NEAR (lagToGuide (juce::File (session.dub.filePath)), late, 1) << "the Dub really is late";

    juce::File commit;
    clipreplacement::RecoveryRecord record;
    ASSERT_TRUE (prepareOne (error, commit, record, setPath())) << error;

    // The aligned file goes to the saved Set's media folder and lines up within 1 ms.
    EXPECT_EQ (commit.getParentDirectory(), mediaFolder());
    EXPECT_TRUE (commit.getFileName().startsWith ("aligned-"));
    EXPECT_LE (std::abs (lagToGuide (commit)), (int) (rate / 1000));
    const auto facts = inspectAudioFile (commit);
    EXPECT_EQ (facts.numChannels, 2);
    EXPECT_EQ (facts.lengthInSamples, takeLength);

    // "recovery.json": one line, "pendingCommit", the four files with their signatures.
    const auto json = readJson (recordFile (1));
    EXPECT_EQ (json["state"].toString(), "pendingCommit");
    EXPECT_EQ (json["operationId"].toString(), "operation-1");
    EXPECT_EQ (json["requestId"].toString(), "request-1");
    EXPECT_EQ (json["pendingPath"].toString(), commit.getFullPathName());
    EXPECT_EQ (json["activePath"].toString(), session.dub.filePath);
    const auto copy = window->sessionDubFile (session, 1).getSiblingFile ("prepared-dub.wav");
    EXPECT_EQ (json["preparedPath"].toString(), copy.getFullPathName());
    EXPECT_TRUE (audioFilesHaveSameSamples (copy, juce::File (session.dub.filePath)));
    const struct
    {
        const char* key;
        juce::File file;
    } signatures[] { { "pending", commit }, { "prepared", copy }, { "active", juce::File (session.dub.filePath) },
                     { "source", juce::File (session.dub.filePath) }, { "guide", window->sessionGuideFile (session) } };
    clipreplacement::RecoveryRecord stored;
    ASSERT_EQ (clipreplacement::readRecoveryRecord (recordFile (1), stored, error), clipreplacement::recordRead) << error;
    const std::map<juce::String, const clipreplacement::FileSignature*> fields {
        { "pending", &stored.pending }, { "prepared", &stored.prepared }, { "active", &stored.active },
        { "source", &stored.source }, { "guide", &stored.guide } };
    for (auto& s : signatures)
    {
        SCOPED_TRACE (s.key);
        EXPECT_TRUE (json[s.key].isObject());
        EXPECT_TRUE (clipreplacement::matchesFileSignature (s.file, *fields.at (s.key)));
    }

    // The pending replacement now blocks, and the timings are in the render trace.
    EXPECT_TRUE (Access::unsettled (*window, session));
    const auto trace = zarn::align::alignRenderTraceFile (window->getWorkingFolders().getRoot()).loadFileAsString();
    EXPECT_TRUE (trace.contains ("Commit preparation ms: queued=")) << trace;
    EXPECT_TRUE (window->getLogCopy().contains ("\nALIGN: committed audio goes to the Live Project's media folder."))
        << window->getLogCopy().getLastCharacters (400);

    // A second Commit while that one is pending is refused and leaves the record alone.
    const auto before = recordFile (1).loadFileAsString();
    EXPECT_FALSE (prepareOne (error, commit, record, setPath()));
    EXPECT_EQ (error, "ALIGN recovery is uncertain. Files were kept; set a new Dub before trying again.");
    EXPECT_EQ (recordFile (1).loadFileAsString(), before);
}

TEST_F (AlignCommit, ASetFolderThatNeverAnswersLeavesTheCommittedAudioInZarnStorage)
{
    addDub (late);
    juce::String error;
    ASSERT_TRUE (stageAndLoad (error)) << error;
    const auto stall = zarn::test::StallingFolderLook::install (*window, 300);
    struct Release
    {
        ~Release() { stall->release.signal(); }
        std::shared_ptr<zarn::test::StallingFolderLook> stall;
    } releaseAtEnd { stall };

    juce::File commit;
    clipreplacement::RecoveryRecord record;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (prepareOne (error, commit, record, setPath())) << error;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 15000.0) << "the look held the Commit";
    EXPECT_TRUE (stall->entered.wait (0));
    EXPECT_EQ (stall->left.load(), 0);

    // The aligned file is made in Zarn's storage instead, still in line with the Guide.
    EXPECT_TRUE (commit.isAChildOf (window->getWorkingFolders().getRoot())) << commit.getFullPathName();
    EXPECT_LE (std::abs (lagToGuide (commit)), (int) (rate / 1000));
    EXPECT_EQ (record.pendingPath, commit.getFullPathName());
    EXPECT_TRUE (window->getLogCopy().contains ("\nALIGN: the look at the Set's folder did not finish within 300 ms; "
                                                "committed audio stays in Zarn storage."))
        << window->getLogCopy().getLastCharacters (400);

    // The late look ends: the Commit it no longer serves stays as it was made.
    const auto recorded = recordFile (1).loadFileAsString();
    stall->release.signal();
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return stall->left.load() == 1; }, 10000));
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (recordFile (1).loadFileAsString(), recorded);
    EXPECT_TRUE (commit.existsAsFile());
    EXPECT_TRUE (mediaFolder().findChildFiles (juce::File::findFiles, true, "*").isEmpty());
}

TEST_F (AlignCommit, AnUnchangedRenderAndAClipOfAnotherLengthAreRefused)
{
    addDub (0); // already in time: the aligner has nothing to change
    juce::String error;
    ASSERT_TRUE (stageAndLoad (error)) << error;

    Access::markAligned (*window, session);

    // Pressed again, as the answer says, it answers the same: nothing of the first is left.
    for (int press = 1; press <= 2; ++press)
    {
        SCOPED_TRACE (press);
        const auto reply = commitRequest ("commit-" + juce::String (press));
        EXPECT_FALSE (reply.ok);
        EXPECT_TRUE (reply.error.startsWith ("VocAlign has not changed this Dub yet. Wait until VocAlign has finished, then press "
                                             "Commit again."))
            << reply.error;
        EXPECT_FALSE (recordFile (1).exists());
        EXPECT_EQ (madeFiles().size(), 0);
    }

    juce::File commit;
    clipreplacement::RecoveryRecord record;

    // The next lifecycle's clip claims 8 beats for 6 beats of audio.
    session.dub.lifecycleId = "lifecycle-2";
    session.dub.lengthBeats = 8.0;
    ASSERT_TRUE (stageAndLoad (error)) << error;
    EXPECT_FALSE (prepareOne (error, commit, record));
    EXPECT_EQ (error, "Consolidate the Dub clip, then set Dub again. Its audio is 6.00 beats but the clip is 8.00 beats. "
                      "Nothing in Live was changed.");
    EXPECT_FALSE (window->sessionDubFile (session, 1).getSiblingFile ("prepared-dub.wav").exists()) << "the refused copy goes";
    EXPECT_FALSE (recordFile (1).exists());
}

TEST_F (AlignCommit, ARenderCutShortByAFullDiskIsNeitherAppliedNorLeftAndCommitAgainApplies)
{
    addDub (late);
    juce::String error;
    ASSERT_TRUE (stageAndLoad (error)) << error;
    Access::markAligned (*window, session);
    auto& engine = zarn::test::wrapEngine<FullDiskEngine> (Access::engineSlot (*window));

    // The render's 24-bit stereo samples are 864,000 bytes: the disk fills in the last buffer,
    // which the stream writes only while the header is finished and the file closes.
    engine.limit = (rlim_t) takeLength * 2 * 3 - 1000;
    const auto cut = commitRequest ("commit-1");
    engine.limit = 0;
    EXPECT_FALSE (cut.ok) << cut.state << " " << cut.commitPath;
    EXPECT_TRUE (cut.error.startsWith ("ALIGN could not render the aligned Dub. Match the clips in VocAlign, then try Commit again."))
        << cut.error;
    EXPECT_TRUE (mediaFolder().findChildFiles (juce::File::findFiles, true, "*").isEmpty()) << "nothing, hidden or not";
    EXPECT_TRUE (madeFiles().isEmpty()) << madeFiles()[0].getFullPathName();
    EXPECT_FALSE (recordFile (1).exists());

    const auto again = commitRequest ("commit-2");
    ASSERT_TRUE (again.ok) << again.error;
    EXPECT_EQ (again.state, "applying");
    const juce::File committed (again.commitPath);
    EXPECT_EQ (committed.getParentDirectory(), mediaFolder());
    EXPECT_TRUE (zarn::storage::wavDataFitsFile (committed));
    EXPECT_LE (std::abs (lagToGuide (committed)), (int) (rate / 1000));
}

//==============================================================================
TEST_F (AlignCommit, TheReadsOfAGroupsLiveFilesEndWithTheBridgeWorkersWait)
{
    for (int lag : { late, 2400 })
        addDub (lag);
    juce::String error;
    ASSERT_TRUE (stageAndLoad (error)) << error;
    Access::markAligned (*window, session);

    // Every read of a Live file takes 2 s and would succeed; the worker waits 1 s in all.
    struct Reads
    {
        std::atomic<int> started { 0 }, ended { 0 };
    };
    auto reads = std::make_shared<Reads>();
    Access::liveFileReadHook (*window) = [reads] (const juce::File&)
    {
        ++reads->started;
        std::this_thread::sleep_for (std::chrono::milliseconds (2000));
        ++reads->ended;
    };
    MainWindow::FinalizeLimits limits;
    limits.commitWaitMs = 1000;
    window->setFinalizeLimits (limits);

    bridge::CommandRequest request;
    request.cmd = "commit";
    request.id = "commit-1";
    request.sessionId = session.sessionId;
    request.lifecycleId = "device-lifecycle";
    request.tempo = tempo;
    request.projectPath = setPath();

    // The job runs on this, the message thread: the loop returns only once it has returned.
    bridge::CommandResponse reply;
    std::atomic<bool> answered { false };
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::thread worker ([&] { reply = window->handleLiveBridgeAction (request, session); answered = true; });
    const bool ended = zarn::test::runMessageLoopUntil ([&] { return answered.load(); }, 60000);
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
    worker.join();
    ASSERT_TRUE (ended);
    zarn::test::dispatchPendingMessages();

    EXPECT_FALSE (reply.ok);
    EXPECT_LE (reads->started.load(), 1) << "no read starts after the worker's wait";
    EXPECT_LT (tookMs, 6000.0) << "the six reads of the two Dubs would hold the message thread for 12 s";
    EXPECT_TRUE (window->getLogCopy().contains ("\nALIGN: the read of Live's Dub file ")) << window->getLogCopy().getLastCharacters (600);
    EXPECT_TRUE (window->getLogCopy().contains ("\n\nLive bridge: commit failed.")) << window->getLogCopy().getLastCharacters (600);
    EXPECT_FALSE (groupFile().exists());
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return reads->ended.load() == reads->started.load(); }, 10000));
}

//==============================================================================
TEST_F (AlignCommit, AGroupOfThreeWritesOneGroupRecordAndThreeMembersFromTheDubsRenderedTogether)
{
    for (int lag : { late, 2400, 4800 })
        addDub (lag);
    juce::String error;
    ASSERT_TRUE (stageAndLoad (error)) << error;

    // Scratch renders of a preparation that a crash cut short go; other files stay.
    const auto scratch = window->getWorkingFolders().getRoot().getChildFile ("renders-together");
    ASSERT_TRUE (scratch.createDirectory());
    for (const auto* name : { "dub-1.wav", "dub-2 (2).wav", "notes.txt" })
        ASSERT_TRUE (scratch.getChildFile (name).replaceWithText ("left over"));

    juce::File commit;
    clipreplacement::RecoveryRecord record;
    std::vector<bridge::ReplacementEntry> replacements;
    ASSERT_TRUE (prepareGroup (error, commit, record, replacements)) << error;

    // "group.json": pending, the three Dubs in order.
    clipreplacement::GroupRecord group;
    ASSERT_EQ (clipreplacement::readGroupRecord (groupFile(), group, error), 0) << error;
    EXPECT_EQ (group.state, "pending");
    EXPECT_EQ (group.kind, "commit");
    EXPECT_EQ (group.operationId, "operation-1");
    EXPECT_EQ (group.lifecycleId, "lifecycle-1");
    EXPECT_EQ (group.members, (std::vector<std::int32_t> { 1, 2, 3 }));

    ASSERT_EQ (replacements.size(), 3u);
    for (int n = 1; n <= 3; ++n)
    {
        SCOPED_TRACE (n);
        clipreplacement::RecoveryRecord member;
        ASSERT_EQ (clipreplacement::readRecoveryRecord (recordFile (n), member, error), clipreplacement::recordRead) << error;
        EXPECT_EQ (member.state, "pendingCommit");
        const auto& entry = replacements[(size_t) n - 1];
        const auto& c = n == 1 ? session.dub : session.extraDubs[(size_t) n - 2];
        EXPECT_EQ (entry.dubNumber, n);
        EXPECT_EQ (entry.commitPath, member.pendingPath);
        EXPECT_EQ (entry.targetPath, member.pendingPath);
        EXPECT_EQ (entry.backupPath, member.preparedPath);
        EXPECT_EQ (entry.expectedPath, c.filePath);
        EXPECT_EQ (entry.expectedLiveClipPath, c.liveClipPath);
        EXPECT_EQ (entry.trackIndex, n);
        EXPECT_EQ (entry.clipName, c.name);
        EXPECT_EQ (juce::File (member.pendingPath).getParentDirectory(), mediaFolder());
        EXPECT_LE (std::abs (lagToGuide (juce::File (member.pendingPath))), (int) (rate / 1000));
    }
    EXPECT_EQ (commit.getFullPathName(), replacements[0].commitPath);
    EXPECT_EQ (record.pendingPath, replacements[0].commitPath);

    // The group is installed; the scratch renders were all taken.
    auto installed = window->takeReplacementGroup();
    ASSERT_NE (installed, nullptr);
    EXPECT_EQ (installed->members.size(), 3u);
    EXPECT_EQ (installed->next, 0u);
    EXPECT_EQ (installed->lifecycleId, "device-lifecycle");
    EXPECT_EQ (installed->projectPath, setPath());
    EXPECT_FALSE (installed->isRevert);
    EXPECT_EQ (window->takeReplacementGroup(), nullptr) << "taken once";

    // Installing a group replaces the one held.
    auto older = std::make_unique<MainWindow::ReplacementGroup>();
    older->operationId = "operation-0";
    window->installReplacementGroup (std::move (older));
    window->installReplacementGroup (std::move (installed));
    auto held = window->takeReplacementGroup();
    ASSERT_NE (held, nullptr);
    EXPECT_EQ (held->operationId, "operation-1");
    EXPECT_EQ (window->takeReplacementGroup(), nullptr);
    EXPECT_EQ (Access::preRendered (*window), 0u);
    const auto left = scratch.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (left.size(), 1);
    EXPECT_EQ (left[0].getFileName(), "notes.txt");
    const auto trace = zarn::align::alignRenderTraceFile (window->getWorkingFolders().getRoot()).loadFileAsString();
    EXPECT_TRUE (trace.contains ("Rendered 3 of 3 Dubs together in ")) << trace;
    EXPECT_EQ (occurrences (trace, "\r\n(rendered together with the other Dubs)\r\n"), 3);
}

TEST_F (AlignCommit, DubsRenderedTogetherAreTakenOnlyWhenTheyStillMatch)
{
    for (int lag : { late, 2400, 4800 })
        addDub (lag);
    juce::String error;
    ASSERT_TRUE (stageAndLoad (error)) << error;
    auto& engine = zarn::test::wrapEngine<ReportingEngine> (Access::engineSlot (*window));

    juce::File commit;
    clipreplacement::RecoveryRecord record;
    std::vector<bridge::ReplacementEntry> replacements;
    const auto trace = [this] { return zarn::align::alignRenderTraceFile (window->getWorkingFolders().getRoot()).loadFileAsString(); };

    // Dub 2 came out of the pass failed: 2 of 3 are taken, Dub 2 is rendered alone.
    engine.alterTogether = [] (auto& results, auto&) { results[1].ok = false; };
    ASSERT_TRUE (prepareGroup (error, commit, record, replacements)) << error;
    EXPECT_EQ (engine.singleRenders, 1);
    EXPECT_TRUE (trace().contains ("Rendered 2 of 3 Dubs together in ")) << trace();
    EXPECT_EQ (occurrences (trace(), "\r\n(rendered together with the other Dubs)\r\n"), 2);
    for (auto& r : replacements)
        EXPECT_LE (std::abs (lagToGuide (juce::File (r.commitPath))), (int) (rate / 1000)) << r.dubNumber;
    const auto scratch = window->getWorkingFolders().getRoot().getChildFile ("renders-together");
    EXPECT_EQ (scratch.getNumberOfChildFiles (juce::File::findFiles), 0);

    // A new lifecycle; Dub 3's render is replaced by one at another rate after the pass:
    // it is refused, and the whole group with it, labelled with Dub 3's clip name.
    for (auto* c : { &session.dub, &session.extraDubs[0], &session.extraDubs[1] })
        c->lifecycleId = "lifecycle-2";
    session.guide.lifecycleId = "lifecycle-2";
    ASSERT_TRUE (stageAndLoad (error)) << error;
    const auto madeBefore = madeFiles();
    engine.alterTogether = [this] (auto&, auto& jobs) { ta::writeWav (jobs[2].second, take, 44100.0, 2); };
    EXPECT_FALSE (prepareGroup (error, commit, record, replacements));
    EXPECT_EQ (error, "Take 3: Aligned output sample rate does not match the source. Export cancelled.");
    EXPECT_EQ (madeFiles(), madeBefore) << "nothing of this preparation is left";
    EXPECT_FALSE (groupFile().exists());
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE (recordFile (n).exists()) << n;
    EXPECT_EQ (Access::preRendered (*window), 0u);
    EXPECT_EQ (scratch.getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (AlignCommit, AFailedMemberWriteIsRolledBackAndAFailedRollBackLeavesTheResultUncertain)
{
    for (int lag : { late, 2400, 4800 })
        addDub (lag);
    juce::String error;
    ASSERT_TRUE (stageAndLoad (error)) << error;

    juce::File commit;
    clipreplacement::RecoveryRecord record;
    std::vector<bridge::ReplacementEntry> replacements;
    for (int k = 1; k <= 3; ++k)
    {
        SCOPED_TRACE ("member write " + juce::String (k) + " fails");
        FailingWriter writer;
        writer.failAt = k;
        writer.install();
        EXPECT_FALSE (prepareGroup (error, commit, record, replacements));
        EXPECT_EQ (error, "The disk refused the record.");
        EXPECT_FALSE (groupFile().exists());
        for (int n = 1; n <= 3; ++n)
            EXPECT_FALSE (recordFile (n).exists()) << n;
        EXPECT_TRUE (madeFiles().isEmpty()) << madeFiles().size();
        EXPECT_FALSE (Access::uncertain (*window));
        EXPECT_EQ (window->takeReplacementGroup(), nullptr);
        EXPECT_FALSE (Access::unsettled (*window, session));
    }

    // The third write fails and Dub 1's record cannot be taken back (something else now
    // stands at its name): the group stays "pending", the files stay, the result is uncertain.
    FailingWriter writer;
    writer.failAt = 3;
    writer.onFailure = [this]
    {
        recordFile (1).deleteFile();
        recordFile (1).getChildFile ("held").create();
    };
    writer.install();
    EXPECT_FALSE (prepareGroup (error, commit, record, replacements));
    EXPECT_TRUE (Access::uncertain (*window));
    EXPECT_TRUE (window->hasUncertainAlignResult());
    clipreplacement::GroupRecord group;
    ASSERT_EQ (clipreplacement::readGroupRecord (groupFile(), group, error), 0) << error;
    EXPECT_EQ (group.state, "pending");
    EXPECT_EQ (madeFiles().size(), 6) << "three protected copies and three aligned files are kept";
    clipreplacement::RecoveryRecord second;
    ASSERT_EQ (clipreplacement::readRecoveryRecord (recordFile (2), second, error), clipreplacement::recordMissing)
        << "Dub 2's record went back to none";
    EXPECT_EQ (window->takeReplacementGroup(), nullptr);
}

// A process that dies after writing "group.json" and before any member record: the next
// start's checks find the pending group and block further ALIGN work on the session.
TEST_F (AlignCommit, AProcessDyingBetweenTheGroupAndTheMemberWritesLeavesAGroupThatBlocks)
{
    // The child runs this test again from the start with its files in the parent's folder.
    std::unique_ptr<zarn::test::TemporaryFolder> shared;
    if (std::getenv (sharedRootVariable) == nullptr)
    {
        shared = std::make_unique<zarn::test::TemporaryFolder>();
        ::setenv (sharedRootVariable, shared->path().getFullPathName().toRawUTF8(), 1);
    }
    const auto root = juce::File (std::getenv (sharedRootVariable));

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            for (int lag : { late, 2400, 4800 })
                addDub (lag);
            juce::String error;
            if (! stageAndLoad (error))
                std::_Exit (2);
            // Gone between the group record and the first member record; the child's own
            // temporary home goes first, since no destructor runs after this.
            clipreplacement::setRecordWriterForTesting ([ownHome = home.path()] (const juce::File&, const clipreplacement::RecoveryRecord&,
                                                                                 juce::String&)
            {
                ownHome.deleteRecursively();
                std::_Exit (9);
                return false;
            });
            juce::File commit;
            clipreplacement::RecoveryRecord record;
            std::vector<bridge::ReplacementEntry> replacements;
            prepareGroup (error, commit, record, replacements);
            std::_Exit (3);
        },
        ::testing::ExitedWithCode (9), "");
    ::unsetenv (sharedRootVariable);

    // The restart, on the files the child left.
    window.reset();
    auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
    options.workingRoot = root.getChildFile ("Zarn");
    window = std::make_unique<MainWindow> ("Zarn", options);
    for (int lag : { late, 2400, 4800 })
        addDub (lag);

    juce::String error;
    clipreplacement::GroupRecord group;
    ASSERT_EQ (clipreplacement::readGroupRecord (groupFile(), group, error), 0) << error;
    EXPECT_EQ (group.state, "pending");
    EXPECT_EQ (group.members, (std::vector<std::int32_t> { 1, 2, 3 }));
    EXPECT_TRUE (clipreplacement::groupRecordBlocksWork (group));
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE (recordFile (n).exists()) << n;
    EXPECT_TRUE (Access::unsettled (*window, session)) << "further ALIGN work on the session is refused";
    EXPECT_FALSE (Access::uncertain (*window)) << "the latch is this run's own";
}
