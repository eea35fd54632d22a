/*
 * Builds the controller fixture for EDIT command tests. requestJson and resultJson write device
 * requests and Live's replacement reports as JSON. EditCommandsController builds a MainWindow on a
 * manual clock and a private shared region, adds the built test editor, and writes a two-beat clip
 * file. Its ask method runs handleEditBridgeAction on a worker thread while the test thread runs
 * the message loop. The two access structs reach private latches, locks and holds, so a test can
 * put the controller into states that Live's clips would leave. writeHeldRecord leaves a recovery
 * record as an unfinished Commit would.
 */
#pragma once

// The EDIT commands' controller fixture: the built test editor behind a real controller,
// requests answered on a worker while the test thread runs the message loop, and the
// records and holds as Live's clips would leave them.

#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"

#include "EditSessionTestSupport.h"
#include "bridge/BridgeServerTestSupport.h"
#include "bridge/OscFraming.h"
#include "edit/EditAraEditorWindow.h"
#include "platform/AtomicFile.h"
#include "platform/LoopbackUdp.h"
#include "shared/Product.h"
#include "storage/EditRecoveryHolds.h"
#include "storage/GroupRecord.h"
#include "storage/RecoveryRecord.h"
#include "support/QuestionBoxDriver.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zarnedit
{
struct EditModuleTestAccess
{
    static void setPreparedClip (EditModule& m, const EditModule::SessionSpec& spec)
    {
        // Takes the module's own specLock, so a request being handled on another thread reads
        // either the old spec or this whole new one.
        const std::lock_guard<std::mutex> held (m.specLock);
        m.preparedClip = spec;
    }
};
} // namespace zarnedit

// Reaches MainWindow's private replacement state, uncertainty latches, operation gate and lease
// checks, so tests can set or read them directly instead of driving Live through every step.
struct MainWindowEditCommandsTestAccess
{
    static bool awaiting (MainWindow& w) { return w.replacementAwaitingLive.load(); }
    static juce::String startedBy (MainWindow& w) { return w.replacementStartedBy; }
    static void setAlignUncertain (MainWindow& w, bool b) { w.alignRecoveryUncertain = b; }
    static void setEditUncertain (MainWindow& w, bool b) { w.editResultUncertain = b; }
    static bool editUncertainLatch (MainWindow& w) { return w.editResultUncertain.load(); }
    static void setAwaiting (MainWindow& w, bool b, const juce::String& operationId)
    {
        // Holds replacementLock so that the awaiting flag, the workflow and the operation id
        // change together, as one step.
        const juce::ScopedLock held (w.replacementLock);
        w.replacementAwaitingLive = b;
        // Without an operation id the pair is an ALIGN replacement's.
        w.replacementWorkflow = ! b                   ? MainWindow::ReplacementWorkflow::none
                                : operationId.isEmpty() ? MainWindow::ReplacementWorkflow::align
                                                        : MainWindow::ReplacementWorkflow::edit;
        // The id is written even when b is false. For example, setAwaiting (w, true, "") gives
        // workflow align with id "align-operation", while setAwaiting (w, true, "op-7") gives
        // workflow edit with id "op-7".
        w.replacementOperationId = operationId.isEmpty() ? juce::String ("align-operation") : operationId;
    }
    static clipreplacement::OperationGate& gate (MainWindow& w) { return w.operationGate; }
    static warpedpoc::PreparationTransaction& warped (MainWindow& w) { return w.warpedPreparation; }
    static bool sessionEditAllowed (MainWindow& w, const bridge::CommandRequest& r, juce::String& e) { return w.sessionEditAllowed (r, e); }
    static bool finalisationAllowed (MainWindow& w, const juce::String& id, juce::String& e) { return w.finalisationLeaseAllowed (id, e); }
};

namespace
{
using Access = MainWindowEditCommandsTestAccess;
using zarn::test::edit::makeClip;
using zarn::test::edit::readAudio;
using zarn::test::edit::writeWav;

// Expected error text when a result names an operation other than the EDIT replacement in flight.
const juce::String notInFlight = "This result does not belong to the EDIT replacement in flight, so nothing was changed.";
constexpr double kTempo = 120.0;  // 0.5 s a beat
constexpr double kRate = 48000.0;

/** The JSON of a device request for a clip of `beats` beats at `startBeats` on `track`. */
juce::String requestJson (const juce::String& id, const juce::String& cmd, const juce::File& clipFile = {}, int track = 2,
                          double startBeats = 8, double beats = 2, std::function<void (juce::DynamicObject&)> more = {})
{
    // The clipId comes from the track and the start, so the defaults give "clip-2-8". Requests for
    // the same position therefore name the same clip.
    auto clip = juce::DynamicObject::Ptr (new juce::DynamicObject());
    clip->setProperty ("name", "Vox take");
    clip->setProperty ("track", "Vox");
    clip->setProperty ("filePath", clipFile.getFullPathName());
    clip->setProperty ("trackIndex", track);
    clip->setProperty ("startBeats", startBeats);
    clip->setProperty ("lengthBeats", beats);
    clip->setProperty ("sampleRate", kRate);
    clip->setProperty ("clipId", "clip-" + juce::String (track) + "-" + juce::String (startBeats));
    clip->setProperty ("sampleRangeResolved", true);

    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("v", 1);
    object->setProperty ("id", id);
    object->setProperty ("cmd", cmd);
    object->setProperty ("sessionId", "set-1");
    object->setProperty ("lifecycleId", "device-1");
    object->setProperty ("tempo", kTempo);
    object->setProperty ("sampleRate", kRate);
    object->setProperty ("editBridgeCount", 1);
    object->setProperty ("gainDisplay", "0 dB");
    object->setProperty ("clip", juce::var (clip.get()));
    // Runs last, so the callback can add fields or override any field set above. resultJson uses
    // it to add the operation fields.
    if (more)
        more (*object);
    // The second argument asks for the JSON on one line, as a single device request line.
    return juce::JSON::toString (juce::var (object.get()), true);
}

// Uses EXPECT rather than ASSERT: a request that fails to parse records a failure and returns a
// default-constructed request, and the test carries on.
bridge::CommandRequest parse (const juce::String& json)
{
    bridge::CommandRequest request;
    juce::String error;
    EXPECT_TRUE (bridge::parseRequest (json, request, error)) << error;
    return request;
}

struct EditCommandsController
{
    explicit EditCommandsController (MainWindow::EditCommandLimits limits = {})
    {
        // A ManualClock, so time moves only when the test advances it.
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        // Replaces the process-wide region name with this controller's own ScopedRegionName, so
        // two controllers in one test never share a region.
        options.editRegionName = region.get();
        // Counts quit requests in quits instead of ending the test process.
        options.quitApplication = [this] { ++quits; };
        window = std::make_unique<MainWindow> ("Zarn", options);
        window->setEditCommandLimits (limits);
        juce::String error;
        // Registers the built test editor by hand and fills editor with what was found. Discovery
        // stays off in these options.
        EXPECT_TRUE (window->getAraEditorSearch().addManual (zarn::test::ara::editorBundle(), error, &editor)) << error;
        clipFile = home.path().getChildFile ("Live Set/Samples/take.wav");
        clipFile.getParentDirectory().createDirectory();
        // Two beats at 120 bpm: the clip's whole file.
        writeWav (clipFile, makeClip (static_cast<int> (kRate), 2), kRate, 24);
        // Posted start-up work rewrites the log; let it run before the requests do.
        zarn::test::runMessageLoopFor (100);
    }

    ~EditCommandsController()
    {
        // Destroys the window first, then dispatches any messages it posted, before the home and
        // region members are torn down.
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    /** Answers the request on a worker thread while this thread runs the message loop. */
    bridge::CommandResponse ask (const juce::String& json, bool runMessages = true)
    {
        const auto request = parse (json);
        bridge::CommandResponse reply;
        std::atomic<bool> done { false };
        // The worker writes reply and sets done; the atomic is what lets the loop below see
        // completion.
        std::thread worker ([&] { reply = window->handleEditBridgeAction (request); done = true; });
        if (runMessages)
            zarn::test::runMessageLoopUntil ([&] { return done.load(); }, 180000);
        worker.join();
        return reply;
    }

    // The defaults, track 2 at beat 8, match the position resultJson reports, so a selected clip
    // and Live's later result describe the same clip.
    bridge::CommandResponse select (int track = 2, double startBeats = 8, const juce::String& id = "sel-1")
    {
        return ask (requestJson (id, "editSelectClip", clipFile, track, startBeats));
    }

    juce::String recordState()
    {
        clipreplacement::RecoveryRecord record;
        juce::String error;
        const auto read = clipreplacement::readRecoveryRecord (window->editRecoveryFile(), record, error);
        // Returns the record's state, or "read " followed by the read result code, so a failed
        // read shows its code in the test's comparison.
        return read == clipreplacement::recordRead ? record.state : "read " + juce::String (read);
    }

    /** Live's report of a replacement with the given file at the session's clip. */
    juce::String resultJson (const juce::String& id, const juce::String& cmd, const juce::String& operationId,
                             const juce::String& filePath, bool ok, bool unchanged = false, bool oldClipDeleted = true)
    {
        // Fixed at track 2, beat 8, two beats long: the clip that select picks with its defaults.
        return requestJson (id, cmd, juce::File (filePath), 2, 8, 2, [=] (juce::DynamicObject& o)
        {
            o.setProperty ("operationId", operationId);
            o.setProperty ("operationOk", ok);
            o.setProperty ("unchanged", unchanged);
            o.setProperty ("oldClipDeleted", oldClipDeleted);
        });
    }

    /** The pushes that arrived so far, as JSON objects. */
    juce::Array<juce::var> pushes (int waitMs = 200)
    {
        juce::Array<juce::var> list;
        char buffer[65536];
        // Waits waitMs for the first datagram and 50 ms for each later one. Stops at the first
        // receive that returns nothing or an error.
        for (int n; (n = pushSink.receive (buffer, sizeof (buffer), waitMs)) > 0; waitMs = 50)
        {
            const auto text = bridge::extractJsonFromUdp (buffer, n);
            // Strips a leading "j:" before parsing; text without the prefix is parsed as it is.
            list.add (juce::JSON::parse (text.startsWith ("j:") ? text.substring (2) : text));
        }
        return list;
    }

    zarn::test::TemporaryHome home;
    zarn::test::ScopedRegionName region;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    zarn::plugins::FoundAraEditor editor;
    juce::File clipFile;
    int quits = 0;
    // Declared last, so the window is destroyed before the clock, receivers, region and home it
    // was built with.
    std::unique_ptr<MainWindow> window;
};

/** Writes "edit-recovery.json" for a clip, as a Commit that never finished leaves it, with
    its prepared and edited files beside it. */
void writeHeldRecord (const juce::File& file, int track, double start, double length, const juce::String& state = "pendingCommit")
{
    const auto prepared = file.getSiblingFile ("old-session/prepared.wav");
    const auto edited = file.getSiblingFile ("old-session/committed/edited-old.wav");
    edited.getParentDirectory().createDirectory();
    // The third makeClip argument makes the edited file differ from the prepared one, so their
    // signatures differ.
    writeWav (prepared, makeClip (4800, 2), kRate, 24);
    writeWav (edited, makeClip (4800, 2, 9), kRate, 24);

    clipreplacement::RecoveryRecord record;
    record.sessionId = "old";
    record.lifecycleId = "old";
    // The request id and the operation id are the same, "op-old", as one Commit would leave them.
    record.requestId = record.operationId = "op-old";
    record.state = state;
    record.preparedPath = record.activePath = prepared.getFullPathName();
    record.pendingPath = edited.getFullPathName();
    // Prepared, active and source all carry the prepared file's signature; only pending carries
    // the edited file's.
    record.prepared = record.active = record.source = clipreplacement::inspectFileSignature (prepared);
    record.pending = clipreplacement::inspectFileSignature (edited);
    record.trackIndex = track;
    record.startBeats = start;
    record.lengthBeats = length;
    record.clipName = "Old take";
    juce::String error;
    file.getParentDirectory().createDirectory();
    // ASSERT inside a void helper returns only from this helper. The calling test keeps running
    // unless it checks for fatal failures.
    ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (file, record, error)) << error;
}
} // namespace
