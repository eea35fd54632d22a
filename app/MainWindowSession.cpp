// The device's ALIGN session edits as they reach the controller: the checks an edit must
// pass, the clip import, the clip facts the device shows, the shared Arrangement window,
// the engine load for a Guide and one Dub, and the one acknowledgement that answers the
// bridge's hand-shake.
#include "app/MainWindow.h"

#include "align/AlignSessionFiles.h"
#include "align/AlignSessionRules.h"

#include <cstdio>

namespace
{
const char* const shuttingDownSentence = "ALIGN is shutting down.";
const char* const closeEditorSentence = "Close the VocAlign editor before setting a new Guide or Dub.";
const char* const busySentence = "ALIGN is busy. Wait for the current operation to finish, then try again.";
const char* const notAvailableSentence = "The selected ALIGN integration is not available.";
const char* const notActivatedSentence = "The selected ALIGN integration could not be activated.";
const char* const importFailedSentence = "ALIGN could not read the clip audio. Consolidate the clip in Live, then try again.";
const char* const loadFailedSentence = "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.";

// These commands, and any session carrying extraDubs, must pass checkMultiDubSession before
// anything else runs.
bool isMultiDubCommand (const juce::String& cmd)
{
    return cmd == "addDub" || cmd == "addDubs" || cmd == "setDubs";
}

/** One line in the capture trace for every role change, whichever way the update ends. */
class RoleChangeTimer
{
public:
    // The clock starts at construction and the destructor writes the trace line, so every return
    // path of the handler is timed and traced.
    RoleChangeTimer (juce::String commandName, const bridge::LiveSession& s, std::function<void (const juce::String&)> traceLine)
        : command (std::move (commandName)), session (s), trace (std::move (traceLine)),
          startMs (juce::Time::getMillisecondCounterHiRes())
    {
    }

    ~RoleChangeTimer()
    {
        char elapsed[32];
        // %.6g keeps six significant digits, e.g. 12.3456789 ms prints as 12.3457.
        std::snprintf (elapsed, sizeof (elapsed), "%.6g", juce::Time::getMillisecondCounterHiRes() - startMs);
        trace ("role change " + command + " took " + juce::String (elapsed) + " ms, leaving "
               + juce::String (zarn::align::dubCountOf (session)) + " Dub(s)");
    }

private:
    juce::String command;
    // Held by reference and read in the destructor, so the Dub count reflects the session as it
    // stands when the handler returns; the session must outlive the timer.
    const bridge::LiveSession& session;
    std::function<void (const juce::String&)> trace;
    double startMs;
};
} // namespace

// Each path through the handler answers the device once through acknowledge. Once
// operationGate.begin succeeds, each path also releases the gate before returning. Refusals before
// the gate return an empty session or the server's current one.
void MainWindow::handleLiveSessionUpdate (const bridge::CommandRequest& request, bridge::LiveSession session)
{
    // The tempo is stored before any refusal, so even a refused request updates the plan's tempo;
    // zero or a negative value keeps the previous one.
    if (request.tempo > 0.0)
        arrangementWindowPlan.liveTempo = request.tempo;

    RoleChangeTimer timer (request.cmd, session, [this] (const juce::String& line) { traceVocAlignCapture (line); });

    const auto acknowledge = [this, &request] (bool ok, const bridge::LiveSession& acknowledged, const juce::String& message)
    {
        liveBridgeServer.acknowledgeSessionAssignment (request.id, request.cmd, request.sessionId, acknowledged, ok, message);
    };

    if (shuttingDown.load())
    {
        acknowledge (false, {}, shuttingDownSentence);
        return;
    }

    // An open editor refuses the edit and returns the server's current session, so the device
    // falls back to the roles it already had.
    if (isPluginEditorVisible())
    {
        appendLog (juce::String ("\n") + closeEditorSentence);
        setErrorStatus ("VOCALIGN-BUSY", closeEditorSentence, closeEditorSentence);
        acknowledge (false, liveBridgeServer.getSession(), closeEditorSentence);
        return;
    }

    if (isMultiDubCommand (request.cmd) || ! session.extraDubs.empty())
    {
        juce::String rule;
        if (! checkMultiDubSession (request, session, rule))
        {
            appendLog ("\n" + rule);
            acknowledge (false, liveBridgeServer.getSession(), rule);
            return;
        }
    }

    const auto lifecycleId = lifecycleIdFor (session);
    juce::String operationId, gateSentence;
    // The operation key is "session-<sessionId>-<lifecycleId>". On refusal, gateSentence goes only
    // to the log detail, and the device gets busySentence.
    if (! operationGate.begin (clipreplacement::Operation::preparing, "session-" + session.sessionId + "-" + lifecycleId,
                               operationId, gateSentence))
    {
        setErrorStatus ("WORKFLOW-BUSY", busySentence, gateSentence);
        acknowledge (false, {}, busySentence);
        return;
    }
    // Captures operationId by reference; each later return calls it first.
    const auto releaseGate = [this, &operationId] { operationGate.finish (operationId); };

    const auto& cmd = request.cmd;
    const bool bothRoles = session.hasGuide && session.hasDub;

    // With both roles still present after a Dub went, nothing is unloaded; sessionImportPending
    // marks that the import is still owed.
    if ((cmd == "clearDub" || cmd == "clearDubs") && bothRoles)
    {
        // One of several Dubs went: the others are imported again by the next align.
        setAlignedSessionKey ({});
        alignCommitted = alignReverted = false;
        sessionImportPending = true;
        refreshSessionDisplays (session);
        setStatus (ui::StatusIndicator::hint, "Dub cleared.");
        releaseGate();
        evaluateAutoQuit();
        acknowledge (true, session, {});
        return;
    }

    // Clearing that leaves fewer than both roles releases the clips but keeps the engine session.
    // A clearGuide that still leaves both roles falls through to the load path.
    if (cmd == "clearDub" || cmd == "clearDubs" || (cmd == "clearGuide" && ! bothRoles))
    {
        setAlignedSessionKey ({});
        hidePluginEditor();
        alignCommitted = alignReverted = false;
        arrangementWindowPlan.invalidate (false);
        if (alignEngine != nullptr)
        {
            alignEngine->releaseClipsKeepingSession();
            traceVocAlignCapture ("session after clearing a role: " + alignEngine->sessionReuseState());
        }
        refreshSessionDisplays (session);
        // The status follows the roles left, e.g. only a Dub gives "Dub set. Now set a guide."
        setStatus (ui::StatusIndicator::hint, session.hasGuide ? "Guide set. Now set a dub."
                                              : session.hasDub ? "Dub set. Now set a guide."
                                                               : "Guide and dub cleared.");
        releaseGate();
        evaluateAutoQuit();
        acknowledge (true, session, {});
        return;
    }

    if (cmd == "clearGuide")
        alignCommitted = alignReverted = false;

    // The load path.
    const auto chosen = choosePlugin();
    if (! chosen.has_value() || alignEngine == nullptr)
    {
        releaseGate();
        acknowledge (false, liveBridgeServer.getSession(), notAvailableSentence);
        return;
    }

    // A change of plugin file or integration destroys the editor and resets the session before the
    // new integration is selected.
    if (alignEngine->selectedPluginIdentifier() != chosen->description.fileOrIdentifier
        || juce::String (alignEngine->descriptor().integrationId) != chosen->integrationId)
    {
        destroyPluginEditor();
        alignEngine->resetSession();
        juce::String error;
        if (! alignEngine->selectIntegration (*chosen, error))
        {
            releaseGate();
            acknowledge (false, liveBridgeServer.getSession(), error.isNotEmpty() ? error : juce::String (notActivatedSentence));
            return;
        }
    }

    // A new lifecycle clears the commit and revert flags, and lastFinishedRequestId under
    // replacementLock.
    if (lifecycleId != authoritativeSessionLifecycleId)
    {
        authoritativeSessionLifecycleId = lifecycleId;
        alignCommitted = alignReverted = false;
        const juce::ScopedLock held (replacementLock);
        lastFinishedRequestId = {};
    }
    // Set only after a plugin is available; from here on checkLiveProcess stops polling.
    liveConnected = true;

    auto described = "\n\n--- Live bridge ---\nSession: " + session.sessionId;
    if (session.hasGuide)
        described << "\nGuide: " << zarn::align::describeClip (session.guide);
    if (session.hasDub)
        described << "\nDub: " << zarn::align::describeClip (session.dub);
    appendLog (described);

    // Failures after the gate log the code, release the gate, re-evaluate auto-quit and answer
    // with an empty session.
    const auto fail = [&] (const juce::String& code, const juce::String& message, const juce::String& detail)
    {
        setErrorStatus (code, message, detail);
        releaseGate();
        evaluateAutoQuit();
        acknowledge (false, {}, message);
    };

    // Cleared here because the import happens now.
    sessionImportPending = false;
    juce::String sentence;
    const bool imported = importLiveClipAudio (session, sentence);
    // Displays are refreshed even when the import failed, so rows show whatever was staged.
    refreshSessionDisplays (session);
    if (! imported)
    {
        fail ("AUDIO-IMPORT", sentence.isNotEmpty() ? sentence : juce::String (importFailedSentence), {});
        return;
    }

    if (! preparePanelState (session, sentence))
    {
        fail ("PANEL-STATE", sentence, sentence);
        return;
    }

    // Re-evaluated on each use, since it reads the staged files from disk each time.
    const auto stagedBoth = [&]
    {
        return session.hasGuide && session.hasDub && sessionGuideFile (session).existsAsFile()
               && sessionDubFile (session).existsAsFile();
    };

    if (stagedBoth() && ! padSessionAudioToArrangement (session, sentence))
    {
        fail ("AUDIO-IMPORT", sentence, sentence);
        return;
    }

    refreshSessionDisplays (session);

    // The engine loads here only for one Dub; with extra Dubs, loading waits for the align action.
    if (stagedBoth() && session.extraDubs.empty())
    {
        if (! reloadAraFromLiveSession (session))
        {
            fail ("VOCALIGN-LOAD", loadFailedSentence, alignEngine != nullptr ? alignEngine->status() : juce::String());
            return;
        }
        appendLog ("\nHost clips now use the Live Guide and Dub audio.");
        refreshSessionDisplays (session);
        setStatus (ui::StatusIndicator::ready, "Guide and dub loaded. Ready to align.");
        releaseGate();
        evaluateAutoQuit();
        acknowledge (true, session, {});
        return;
    }

    if (session.hasGuide && ! session.hasDub)
    {
        setStatus (ui::StatusIndicator::hint, "Guide set. Now set a dub.");
        releaseGate();
        evaluateAutoQuit();
        acknowledge (true, session, {});
        return;
    }

    // A Dub without Guide, a Guide with several Dubs (loaded by the align action), or a
    // staged file missing.
    releaseGate();
    setIdleStatus();
    evaluateAutoQuit();
    acknowledge (true, session, {});
}

bool MainWindow::checkMultiDubSession (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                       juce::String& sentence)
{
    return zarn::align::checkMultiDubSession (request, session, choosePlugin(), sentence);
}

bool MainWindow::preparePanelState (bridge::LiveSession& session, juce::String& sentence)
{
    // The lambda maps a Dub number n to that Dub's staged file for this session.
    return zarn::align::preparePanelState (session, waveformCache, [this, &session] (int n) { return sessionDubFile (session, n); },
                                           sessionGuideFile (session), sentence);
}
