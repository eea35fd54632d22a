// The ALIGN session update through the controller, with the catalogued test aligner that the
// controller's own discovery pass chooses: edits go through the bridge as the device sends
// them and each is answered by the controller's one acknowledgement.

#include "DeviceController.h"
#include "ForwardingEngine.h"

#include "storage/AudioFileFacts.h"
#include "support/FileSizeLimit.h"

#include <sys/stat.h>

// Gives the tests direct hold of four window members: the operation gate, the shutting-down flag,
// the deferred-import flag and the slot that owns the alignment engine.
struct MainWindowSessionTestAccess
{
    static clipreplacement::OperationGate& gate (MainWindow& w) { return w.operationGate; }
    static void setShuttingDown (MainWindow& w, bool b) { w.shuttingDown = b; }
    static bool importPending (const MainWindow& w) { return w.sessionImportPending; }

    // Returns the owning slot itself rather than the engine, so wrapEngine can put a
    // RefusingEngine in place inside the running window.
    static std::unique_ptr<zarn::align::AlignmentEngineAdapter>& engineSlot (MainWindow& w) { return w.alignEngine; }
};
using Access = MainWindowSessionTestAccess;

namespace
{
// At 120 beats per minute one beat is 24000 samples at this rate, which is how the beat positions
// below become the sample counts the tests expect.
constexpr double rate = 48000.0;
// The lease owner this file's controllers claim as and send their edits under.
const char* const deviceOwner = "device-session";

// A device controller that passes deviceOwner and true to its base, plus helpers for the files its
// edits leave under the temporary home.
struct Controller : zarn::test::DeviceController
{
    Controller() : DeviceController (deviceOwner, true) {}

    // The folder where the session's working copies are staged; the tests read padded lengths and
    // modification times there.
    juce::File sessionFolder() const { return home.path().getChildFile ("Music/Zarn/sessions/s1-life"); }

    // Reads the whole capture log on each call, so a test that needs only one edit's entries
    // records the length first and searches the substring after it.
    juce::String captureTrace() const
    {
        return home.path().getChildFile ("Music/Zarn/diagnostics/vocalign-capture.log").loadFileAsString();
    }
};

// The reply's "error" text, or an empty string when there is none, so it can be streamed after a
// failed ASSERT.
juce::String error (const juce::var& reply)
{
    return reply.getProperty ("error", {}).toString();
}

/** The real engine, whose plug-in refuses the clips or Live's rate when the test says so. */
class RefusingEngine final : public zarn::test::ForwardingEngine
{
public:
    using ForwardingEngine::ForwardingEngine;

    // Used both as the refusal text and as status(), so the load failure's log line quotes it
    // verbatim: "[VOCALIGN-LOAD] The plug-in refused the clips."
    static constexpr const char* refusedClips = "The plug-in refused the clips.";
    // Set and cleared by each case's arrange and restore lambdas; while both flags are false every
    // call goes to the forwarded engine.
    bool refuseLoad = false;
    bool refuseRate = false;

    // Both reload overloads refuse the same way, so a refusal is seen whether the window loads one
    // Dub or passes extra Dub files.
    bool reloadSession (const juce::File& g, const juce::File& d, double r, juce::String& e) override
    {
        return refuseLoad ? refuse (e) : ForwardingEngine::reloadSession (g, d, r, e);
    }
    bool reloadSession (const juce::File& g, const juce::File& d, const juce::Array<juce::File>& x, double r, juce::String& e) override
    {
        return refuseLoad ? refuse (e) : ForwardingEngine::reloadSession (g, d, x, r, e);
    }
    // The rate is rounded into the message, so 48000.0 becomes "The plug-in cannot run at 48000
    // Hz.", the exact log line the align test expects.
    bool prepareForEditor (double r, int b, juce::String& e) override
    {
        if (! refuseRate)
            return ForwardingEngine::prepareForEditor (r, b, e);
        e = "The plug-in cannot run at " + juce::String (juce::roundToInt (r)) + " Hz.";
        return false;
    }
    juce::String status() const override { return refuseLoad ? juce::String (refusedClips) : ForwardingEngine::status(); }

private:
    // Writes the shared refusal text into the caller's error and returns false, the result both
    // reload overloads pass back.
    static bool refuse (juce::String& e)
    {
        e = refusedClips;
        return false;
    }
};
} // namespace

// One controller carries a session through each edit in turn, so every step starts from the state
// the one before it left.
TEST (MainWindowSession, GuideAndOneDubAreLoadedMoreDubsWaitAndClearingKeepsTheRest)
{
    Controller c;
    auto& window = *c.window;

    auto reply = c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0));
    ASSERT_TRUE ((bool) reply["ok"]) << error (reply);
    // With only a Guide set, only the Guide row holds a clip and the engine has no session yet.
    EXPECT_EQ (window.getAlignClipRows().guide.state, zarn::align::ClipRowModel::State::clip);
    EXPECT_EQ (window.getAlignClipRows().dub.state, zarn::align::ClipRowModel::State::empty);

    reply = c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 2));
    ASSERT_TRUE ((bool) reply["ok"]) << error (reply);
    // The engine session starts only once both a Guide and a Dub are set.
    EXPECT_TRUE (window.getAlignEngine()->hasActiveSession());
    EXPECT_EQ (window.getAlignEngine()->dubCount(), 1);
    EXPECT_TRUE (window.isLiveConnected());
    // plan is a reference to the window's own plan, so the checks after later edits read its
    // current values.
    const auto& plan = window.getArrangementWindowPlan();
    EXPECT_TRUE (plan.valid);
    // Guide from beat 0 and Dub from beat 2, each 4 beats long: the window runs from beat 0 to
    // beat 6, i.e. 6 × 24000 = 144000 samples, and the Dub leads by 2 beats = 48000.
    EXPECT_EQ (plan.windowSamples, 144000) << "the Dub a second later";
    EXPECT_EQ (plan.dubLeadSamples, 48000);
    EXPECT_EQ (plan.liveTempo, 120.0);
    EXPECT_EQ (window.getAlignClipRows().dub.name, "dub");
    EXPECT_EQ (window.getAlignClipRows().dub.secondName, "T1");
    EXPECT_TRUE (window.getLogCopy().contains ("\nHost clips now use the Live Guide and Dub audio."));
    EXPECT_TRUE (window.getLogCopy().contains ("\nGuide: guide on \"T0\" @ 0.00 beats, 4.00 beats long [guide.wav]"));
    // The capture trace records how the session was built; this edit builds it fresh.
    EXPECT_TRUE (c.captureTrace().contains ("session: built fresh ("));

    // Two more Dubs are staged and padded; the engine keeps its one-Dub document for now.
    reply = c.edit ("addDubs", ",\"clips\":[" + c.clip ("dub2", 2, 0) + "," + c.clip ("dub3", 3, 1) + "]");
    // The extra Dubs go only into the plan and the rows; the engine keeps one Dub until the align
    // job imports the rest.
    ASSERT_TRUE ((bool) reply["ok"]) << error (reply);
    EXPECT_EQ (window.getAlignEngine()->dubCount(), 1);
    EXPECT_EQ (plan.extraDubSlots.size(), 2u);
    // The third Dub is a 4-beat clip (96000 samples) but is padded to the whole 144000-sample
    // window.
    EXPECT_EQ (inspectAudioFile (c.sessionFolder().getChildFile ("dub-3/dub.wav")).lengthInSamples, 144000);
    EXPECT_EQ (window.getAlignClipRows().extraDubs.size(), 2u);
    EXPECT_TRUE (c.captureTrace().contains (" ms, leaving 3 Dub(s)"));

    // The same clip again is refused by the rules, and the three Dubs stay.
    reply = c.edit ("addDub", ",\"clip\":" + c.clip ("dub2", 2, 0));
    // The refusal comes from the edit rules, so the bridge's session below still has its two extra
    // Dubs.
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (error (reply), "This clip is already a Dub. Pick another clip.");
    EXPECT_EQ (window.getLiveBridgeServer().getSession().extraDubs.size(), 2u);

    // Clearing one of three Dubs imports nothing.
    const auto staged = c.sessionFolder().getChildFile ("dub.wav").getLastModificationTime();
    reply = c.edit ("clearDub", ",\"dubNumber\":2");
    ASSERT_TRUE ((bool) reply["ok"]) << error (reply);
    EXPECT_EQ (window.getLiveBridgeServer().getSession().extraDubs.size(), 1u);
    EXPECT_EQ (c.sessionFolder().getChildFile ("dub.wav").getLastModificationTime(), staged);
    EXPECT_EQ (window.getAlignClipRows().extraDubs.size(), 1u);

    // Clearing the Guide leaves the Dubs and drops the window; its tempo stays.
    reply = c.edit ("clearGuide", {}, 0);
    ASSERT_TRUE ((bool) reply["ok"]) << error (reply);
    // Without a Guide there is no window: the plan turns invalid and its length drops to zero.
    EXPECT_FALSE (plan.valid);
    EXPECT_EQ (plan.windowSamples, 0);
    EXPECT_EQ (plan.liveTempo, 120.0);
    EXPECT_EQ (window.getAlignClipRows().guide.state, zarn::align::ClipRowModel::State::empty);
}

TEST (MainWindowSession, RefusedEditsAreTracedAndKeepTheirTempoAndTheSessionTheyRefuse)
{
    Controller c;
    auto& window = *c.window;
    ASSERT_TRUE ((bool) c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0))["ok"]);
    ASSERT_TRUE ((bool) c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 0))["ok"]);
    // Guide and Dub both start at beat 0 with the same length, so the plan has nothing to cover
    // and stays invalid.
    EXPECT_FALSE (window.getArrangementWindowPlan().valid) << "clips that start and end together need no window";

    // A refused edit still stores its tempo and traces its role change.
    auto reply = c.edit ("addDub", ",\"clip\":" + c.clip ("dub", 1, 0), 96);
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (error (reply), "This clip is already a Dub. Pick another clip.");
    EXPECT_EQ (window.getLiveBridgeServer().getSession().extraDubs.size(), 0u) << "the session stays";
    EXPECT_EQ (window.getArrangementWindowPlan().liveTempo, 96.0) << "stored before the refusal";
    EXPECT_TRUE (c.captureTrace().contains ("role change addDub took ")) << c.captureTrace();
    EXPECT_TRUE (window.getLogCopy().contains ("\nThis clip is already a Dub. Pick another clip."));

    // A Dub whose file is unreadable: the edit is refused and the device must set both again.
    c.take ("dub3").replaceWithText ("not audio");
    std::vector<int> pauses;
    zarn::storage::ClipImportOptions noWaiting;
    // The pause hook records each wait instead of sleeping, so the retries run at once and their
    // delays can be checked.
    noWaiting.pause = [&] (int ms) { pauses.push_back (ms); };
    window.setClipImportOptions (noWaiting);
    reply = c.edit ("setDub", ",\"clip\":" + c.clip ("dub3", 1, 0));
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (error (reply), "ALIGN could not read the Dub audio. Consolidate the clip in Live, then press Set Dub.");
    // This refusal also drops the Guide from the bridge's session, so the device must set both
    // clips again.
    EXPECT_FALSE (window.getLiveBridgeServer().getSession().hasGuide);
    EXPECT_TRUE (window.getLogCopy().contains ("[AUDIO-IMPORT]"));
    const auto trace = c.home.path().getChildFile ("Music/Zarn/diagnostics/clip-import.log").loadFileAsString();
    // Four attempts and one failure line give five trace lines, with a 120 ms pause between each
    // pair of attempts.
    EXPECT_EQ (juce::StringArray::fromLines (trace.trimEnd()).size(), 5) << "four attempts and the failure";
    EXPECT_EQ (pauses, std::vector<int> ({ 120, 120, 120 }));
    EXPECT_FALSE (window.getOperationGate().isBusy()) << "every path releases the gate";
}

TEST (MainWindowSession, AFullSessionFolderAsksForDiskSpaceNotForTheClipsAgain)
{
    Controller c;
    auto& window = *c.window;
    zarn::storage::ClipImportOptions noWaiting;
    noWaiting.pause = [] (int) {};
    window.setClipImportOptions (noWaiting);

    // One full-disk case: a per-process file size cap held only for the length of one edit, and
    // the sentence the reply must carry.
    struct Case
    {
        const char* name;
        rlim_t fileSizeLimit;
        const char* sentence;
    };
    // The takes are 576,044 bytes: 300,000 stops the first copy, while 700,000 lets both copies
    // through but stops the padded Guide of 864,044 bytes, 1.5 times a take's data as 144000
    // samples is to 96000.
    const Case cases[] {
        // The takes (576,044 bytes each) cannot be copied into the session folder; the edit
        // stages the Guide again first.
        { "the working copies", 300000, "ALIGN cannot save the Guide working copy. Check free disk space, then try again." },
        // Both are copied; the Guide padded onto the window (864,044 bytes) is not.
        { "the padding onto one window", 700000, "ALIGN cannot save its working audio. Check free disk space, then try again." },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        // Each case sets the Guide again first, so every failing setDub starts from the same
        // loaded Guide.
        ASSERT_TRUE ((bool) c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0))["ok"]);
        juce::var reply;
        {
            // The cap lasts only for this block, so the checks below and the next case write files
            // without it.
            zarn::test::ScopedFileSizeLimit diskFull (k.fileSizeLimit);
            reply = c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 2));
        }
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (error (reply), k.sentence);
        // A disk failure still frees the operation gate, so the next edit can start.
        EXPECT_FALSE (window.getOperationGate().isBusy());
    }

    // With room again the same clips are set.
    ASSERT_TRUE ((bool) c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0))["ok"]);
    const auto reply = c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 2));
    EXPECT_TRUE ((bool) reply["ok"]) << error (reply);
}

TEST (MainWindowSession, EditWorkMeetsTheAlignSessionsClipsAndItsUnsettledRecords)
{
    Controller c;
    auto& window = *c.window;
    ASSERT_TRUE ((bool) c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0))["ok"]);
    ASSERT_TRUE ((bool) c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 2))["ok"]);

    // An EDIT clip is ALIGN's when it is on the Guide's or the Dub's track and has its id or
    // starts within 0.05 beat of it.
    struct Case
    {
        const char* name;
        int track;
        const char* clipId;
        double start;
        bool conflict;
    };
    // The Guide starts at beat 0 and the Dub at beat 2: 0.04 is within 0.05 of the Guide, 2.06 is
    // 0.06 past the Dub, a matching id counts at any start, and an id on another track does not
    // count.
    const Case cases[] = {
        { "the Guide, 0.04 beat later, another id", 0, "other", 0.04, true },
        { "the Dub by its id, far from its start", 1, "dub", 9.0, true },
        { "the Dub's track, 0.06 beat later", 1, "other", 2.06, false },
        { "another track with the Guide's id", 4, "guide", 0.0, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        juce::String message;
        EXPECT_EQ (window.editConflictsWithAlign (k.track, k.clipId, k.start, message), k.conflict);
        // The message is written only on a conflict; otherwise it stays the empty string it
        // started as.
        EXPECT_EQ (message, k.conflict ? juce::String::fromUTF8 ("This clip is ALIGN\xe2\x80\x99s Guide or Dub. Clear it with \xc3\x97 on the ALIGN panel, then try again.")
                                       : juce::String());
    }

    // The warped recovery preflight of another clip: its identity must be complete, and an
    // ALIGN record of the session that cannot be read refuses it as "editSelectClip" would.
    auto preflight = [&] (const juce::String& clipId)
    {
        // Built as a request and handed straight to the window's EDIT handler; track 6 is neither
        // the Guide's nor the Dub's track, so no clip conflict applies.
        bridge::CommandRequest r;
        r.cmd = "editWarpedRecoveryPreflight";
        r.id = "preflight";
        r.sessionId = "s1";
        r.operationId = "op-preflight";
        r.clip.clipId = clipId;
        r.clip.filePath = c.take ("dub3").getFullPathName();
        r.clip.trackIndex = 6;
        r.clip.lengthBeats = 4;
        return window.handleEditBridgeAction (r);
    };
    // An empty clip id makes the identity incomplete, so the preflight is refused before anything
    // else is looked at.
    const auto incomplete = preflight ({});
    EXPECT_FALSE (incomplete.ok);
    EXPECT_EQ (incomplete.state, "refuse-incomplete");
    EXPECT_EQ (incomplete.error, "EDIT could not read this clip's identity, so Live was not changed. Select the clip again, then Open EDIT.");
    const auto clear = preflight ("clip-6");
    EXPECT_TRUE (clear.ok) << clear.error;
    EXPECT_EQ (clear.message, "No unresolved warped EDIT preparation is active.");

    // Overwriting the session's recovery record with "{" leaves a record that cannot be read,
    // which makes the ALIGN result uncertain.
    ASSERT_TRUE (window.sessionRecoveryFile (window.getLiveBridgeServer().getSession()).replaceWithText ("{"));
    ASSERT_TRUE (window.hasUncertainAlignResult());
    const auto refused = preflight ("clip-6");
    EXPECT_FALSE (refused.ok);
    // The state says "proceed" even though the reply is refused; the refusal is carried by ok and
    // error.
    EXPECT_EQ (refused.state, "proceed");
    EXPECT_EQ (refused.error, "ALIGN recovery is uncertain. Restart Zarn before starting EDIT work.");
}

TEST (MainWindowSession, EditsAreRefusedWhileTheAlignerIsNotReadyBusyShownOrClosing)
{
    {
        // Built with false and claimed by hand; as the reply below shows, this controller has no
        // ALIGN integration to use.
        zarn::test::DeviceController bare ("device-bare", false);
        bare.claim();
        const auto reply = bare.edit ("setGuide", ",\"clip\":" + bare.clip ("guide", 0, 0));
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (error (reply), "The selected ALIGN integration is not available.");
        EXPECT_FALSE (bare.window->getOperationGate().isBusy());

        // Nothing loaded: the editor has no instance to show.
        EXPECT_FALSE (bare.window->openPluginEditor());
        EXPECT_TRUE (bare.window->getLogCopy().contains ("\n[VOCALIGN-INSTANCE] No active VocAlign instance."));
    }

    Controller c;
    auto& window = *c.window;
    ASSERT_TRUE ((bool) c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0))["ok"]);
    ASSERT_TRUE ((bool) c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 2))["ok"]);
    // An operation that took the gate after the bridge's own check: the update is refused.
    {
        // Taking the gate directly stands for an operation that started after the bridge's own
        // check; the update goes straight to handleLiveSessionUpdate.
        auto& gate = MainWindowSessionTestAccess::gate (window);
        juce::String operationId, gateError;
        ASSERT_TRUE (gate.begin (clipreplacement::Operation::aligning, "align-1", operationId, gateError)) << gateError;
        bridge::CommandRequest r;
        r.cmd = "setDub";
        r.id = "busy";
        r.sessionId = "s1";
        auto session = window.getLiveBridgeServer().getSession();
        // The Dub's name is changed so the update differs from the stored session.
        session.dub.name = "dub2";
        window.handleLiveSessionUpdate (r, session);
        EXPECT_TRUE (window.getLogCopy().contains ("\n[WORKFLOW-BUSY] ")) << window.getLogCopy();
        EXPECT_TRUE (gate.matches (clipreplacement::Operation::aligning, operationId)) << "the running operation keeps the gate";
        // The gate is finished here so the cases below find it free.
        gate.finish (operationId);
    }

    // Refusals that keep the bridge's session and refusals after which the device must set
    // Guide and Dub again; each starts from a loaded Guide and Dub.
    auto& engine = zarn::test::wrapEngine<RefusingEngine> (Access::engineSlot (window));
    // arrange and restore bracket one edit; logged is the error line expected in the log, and
    // sessionKept says whether the bridge keeps the loaded Guide and Dub.
    struct Case
    {
        const char* name;
        std::function<void()> arrange, restore;
        const char* sentence;
        const char* logged; // the error status's log line; nullptr: no error status
        bool sessionKept;
    };
    const Case cases[] = {
        { "the editor shown", [&] { EXPECT_TRUE (window.openPluginEditor()) << window.getLogCopy(); },
          [&] { window.hidePluginEditor(); }, "Close the VocAlign editor before setting a new Guide or Dub.",
          "\n[VOCALIGN-BUSY] Close the VocAlign editor before setting a new Guide or Dub.", true },
        { "shutting down", [&] { Access::setShuttingDown (window, true); }, [&] { Access::setShuttingDown (window, false); },
          "ALIGN is shutting down.", nullptr, false },
        { "the engine refusing the clips", [&] { engine.refuseLoad = true; }, [&] { engine.refuseLoad = false; },
          "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.", "\n[VOCALIGN-LOAD] The plug-in refused the clips.",
          false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        // A case that dropped the session leaves the next case to set the Guide and Dub again
        // before its own edit.
        if (! window.getLiveBridgeServer().getSession().hasGuide)
        {
            ASSERT_TRUE ((bool) c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0))["ok"]);
        }
        if (! window.getLiveBridgeServer().getSession().hasDub)
        {
            ASSERT_TRUE ((bool) c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 2))["ok"]);
        }
        // Clearing the log and marking the trace length limit the checks to this one edit.
        window.setLog ({});
        const auto traced = c.captureTrace().length();

        k.arrange();
        const auto reply = c.edit ("setDub", ",\"clip\":" + c.clip ("dub2", 1, 0));
        // Restoring right after the edit, before any check, keeps a failing case from leaving the
        // window refusing in the cases after it.
        k.restore();

        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (error (reply), k.sentence);
        const auto log = window.getLogCopy();
        if (k.logged != nullptr)
            EXPECT_TRUE (log.contains (k.logged)) << log;
        else
            EXPECT_FALSE (log.contains ("\n[")) << log;
        const auto kept = window.getLiveBridgeServer().getSession();
        EXPECT_EQ (kept.hasGuide, k.sessionKept);
        // The Dub is still "dub", so the refused "dub2" was never applied; when the session is
        // dropped, hasDub turns false instead.
        EXPECT_EQ (kept.hasDub && kept.dub.name == "dub", k.sessionKept);
        EXPECT_EQ (kept.sessionId, "s1");
        // Only the trace written after the mark counts, so each refusal must leave its own timing
        // entry.
        EXPECT_TRUE (c.captureTrace().substring (traced).contains ("role change setDub took ")) << "every way out is traced";
        EXPECT_FALSE (window.getOperationGate().isBusy());
    }
}

TEST (MainWindowSession, TheAlignJobImportsADeferredSessionAndSaysWhereItStopped)
{
    Controller c;
    auto& window = *c.window;
    ASSERT_TRUE ((bool) c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0))["ok"]);
    ASSERT_TRUE ((bool) c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 2))["ok"]);
    ASSERT_TRUE ((bool) c.edit ("addDubs", ",\"clips\":[" + c.clip ("dub2", 2, 0) + "," + c.clip ("dub3", 3, 1) + "]")["ok"]);
    // Clearing one of three Dubs leaves the others to be imported again by the align job.
    ASSERT_TRUE ((bool) c.edit ("clearDub", ",\"dubNumber\":2")["ok"]);
    // Clearing one of three Dubs marks the session import as pending instead of rebuilding it at
    // once.
    ASSERT_TRUE (Access::importPending (window));
    auto& engine = zarn::test::wrapEngine<RefusingEngine> (Access::engineSlot (window));

    // The remaining extra Dub's clip file goes bad after it was staged: only a new import
    // sees it. The takes hold the same audio, so another one puts it back.
    struct Case
    {
        const char* name;
        std::function<void()> arrange, restore;
        const char* sentence;
        const char* logged;
        bool pendingAfter;
    };
    // The first case keeps the import pending because the bad file stops it; its restore copies
    // dub2 over dub3, since both takes hold the same audio.
    const Case cases[] = {
        { "the deferred import failing", [&] { c.take ("dub3").replaceWithText ("not audio"); },
          [&] { EXPECT_TRUE (c.take ("dub2").copyFileTo (c.take ("dub3"))); },
          "ALIGN could not read the dub3 audio. Consolidate the clip in Live, then add it again with Add Dub.", "\n[AUDIO-IMPORT] ", true },
        { "the engine refusing the clips", [&] { engine.refuseLoad = true; }, [&] { engine.refuseLoad = false; },
          "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.", "\n[VOCALIGN-LOAD] The plug-in refused the clips.",
          false },
        { "the editor refusing Live's rate", [&] { engine.refuseRate = true; }, [&] { engine.refuseRate = false; },
          "VocAlign could not open. Restart Zarn, then press Align again.", "\n[VOCALIGN-RATE] The plug-in cannot run at 48000 Hz.", false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        window.setLog ({});
        k.arrange();
        // Each case runs the align job, which imports the deferred session before showing the
        // editor.
        const auto reply = c.edit ("align", {});
        k.restore();

        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (error (reply), k.sentence);
        EXPECT_TRUE (window.getLogCopy().contains (k.logged)) << window.getLogCopy();
        EXPECT_EQ (Access::importPending (window), k.pendingAfter);
        // None of the failures leaves the editor showing.
        EXPECT_FALSE (window.isPluginEditorVisible());
        EXPECT_FALSE (window.getOperationGate().isBusy()) << "the job ends its gate operation";
    }
    // The log is cleared only at the start of each case, so the rate case, which runs last, leaves
    // this line in place.
    EXPECT_TRUE (window.getLogCopy().contains ("\n\nVocAlign could not run at the Live sample rate."));
    EXPECT_TRUE (window.getAlignedSessionKey().isEmpty()) << "a set that was never shown cannot be committed";

    // With every refusal restored, the job imports the first Dub and the remaining extra Dub, two
    // Dubs in all.
    const auto reply = c.edit ("align", {});
    EXPECT_TRUE ((bool) reply["ok"]) << error (reply);
    EXPECT_EQ (window.getAlignEngine()->dubCount(), 2);
    EXPECT_FALSE (window.getAlignedSessionKey().isEmpty());
    // A successful align shows the editor, so it is hidden again here.
    window.hidePluginEditor();
}

TEST (MainWindowSession, AClipFileThatIsAFifoIsRefusedAtOnceAndTheNextEditIsTaken)
{
    Controller c;
    auto& window = *c.window;
    // Reading a named pipe with no writer would block, so the 5-second bound below shows the edit
    // returns without blocking on this file.
    ASSERT_EQ (::mkfifo (c.take ("pipe").getFullPathName().toRawUTF8(), 0600), 0);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto reply = c.edit ("setGuide", ",\"clip\":" + c.clip ("pipe", 0, 0));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0) << "refused without waiting for any limit";
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (error (reply), "Guide audio cannot be read. Make the file readable, then press Set Guide.");
    // The log names the path that was refused, while the reply only asks for a readable file.
    EXPECT_TRUE (window.getLogCopy().contains ("\nNo read access for Guide file: " + c.take ("pipe").getFullPathName()));
    EXPECT_FALSE (window.getOperationGate().isBusy());

    // The earlier refusal left nothing held, so the next edit with a real take goes through.
    reply = c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0));
    EXPECT_TRUE ((bool) reply["ok"]) << error (reply);
}

TEST (MainWindowSession, AnImportThatNeverReturnsIsAnsweredAtItsLimitAndLeavesTheGateAndTheQuitFree)
{
    Controller c;
    auto& window = *c.window;

    // A read on a share that stopped answering: it returns only when the test lets it.
    struct Stall
    {
        // Manual-reset events stay signalled, so both the import thread and the test's later waits
        // see them.
        juce::WaitableEvent entered { true }, release { true }; // manual reset: every waiter sees them
        // Counts imports that have returned; it stays 0 while the read is blocked.
        std::atomic<int> left { 0 };
    };
    // Shared ownership keeps the events alive for the blocked import thread, which can outlive the
    // window and this test's own locals.
    auto stall = std::make_shared<Stall>();
    zarn::storage::ClipImportOptions stalled;
    // The import blocks until released and then reports failure without writing an error text.
    stalled.import = [stall] (const juce::File&, const juce::File&, juce::int64, juce::int64, double, juce::String*)
    {
        stall->entered.signal();
        stall->release.wait();
        ++stall->left;
        return false;
    };
    // One attempt and a 1500 ms session limit, so the edit is answered at the limit instead of
    // after retries.
    stalled.attempts = 1;
    stalled.sessionLimitMs = 1500;
    window.setClipImportOptions (stalled);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto reply = c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0));
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_TRUE (stall->entered.wait (0));
    // At least 1400 ms, slightly under the 1500 ms limit, leaving room for timer jitter.
    EXPECT_GE (took, 1400.0);
    EXPECT_LT (took, 25000.0) << "answered by the controller, before the device's own wait ends";
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (error (reply), "ALIGN could not read the Guide audio. Consolidate the clip in Live, then press Set Guide.");
    EXPECT_TRUE (window.getLogCopy().contains ("(the import did not finish within ")) << window.getLogCopy();
    EXPECT_FALSE (window.getOperationGate().isBusy()) << "the gate is free while the read still hangs";

    // The next edit is taken while the first read still hangs.
    window.setClipImportOptions ({});
    // Default options bring back the real import for the next edit.
    reply = c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0));
    EXPECT_TRUE ((bool) reply["ok"]) << error (reply);
    // The first read is still blocked while the second edit is answered.
    EXPECT_EQ (stall->left.load(), 0);

    // Shutdown does not wait for the hanging read.
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    // Destroying the window while the read still hangs must not wait for that read.
    c.window.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - closing, 20000.0);

    // The read ends; its trace entries are awaited before the home folder goes.
    stall->release.signal();
    // Waits until the released import has returned and logged its failure, so the temporary home
    // is not removed while the thread still writes to it.
    EXPECT_TRUE (zarn::test::waitUntil ([&]
    {
        const auto trace = c.home.path().getChildFile ("Music/Zarn/diagnostics/clip-import.log").loadFileAsString();
        // The import reported failure without an error text, so the trace records that no reason
        // was given.
        return stall->left.load() == 1 && trace.contains ("failed Guide: no reason recorded");
    }, 10000));
}
