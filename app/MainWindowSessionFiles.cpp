// The ALIGN session's files as the controller uses them: the accessors, the clip import
// into the session folder, the padding onto one Arrangement window, the engine reload
// with the sample-rate rule, and the ALIGN clip rows.
#include "app/MainWindow.h"

#include "align/AlignClipRows.h"
#include "align/AlignSessionFiles.h"
#include "platform/ApplicationFocus.h"
#include "platform/AtomicFile.h"
#include "storage/AudioFileFacts.h"
#include "storage/ClipImportJob.h"
#include "storage/ClipImportTrace.h"

namespace
{
juce::File fileFromDevicePath (const juce::String& path)
{
    // A relative or empty path names no file here; it then reads as missing.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::createFileWithoutCheckingPath (path);
}
} // namespace

//==============================================================================
juce::String MainWindow::lifecycleIdFor (const bridge::LiveSession& session) const
{
    return zarn::align::lifecycleIdFor (session);
}

// These accessors forward to the align helpers with workingFolders, so the folder layout is
// decided there; one-argument sessionDubFile calls use the header's default Dub number.
juce::File MainWindow::sessionGuideFile (const bridge::LiveSession& session) const
{
    return zarn::align::sessionGuideFile (workingFolders, session);
}

juce::File MainWindow::sessionDubFile (const bridge::LiveSession& session, int dubNumber) const
{
    return zarn::align::sessionDubFile (workingFolders, session, dubNumber);
}

juce::File MainWindow::sessionRecoveryFile (const bridge::LiveSession& session, int dubNumber) const
{
    return zarn::align::sessionRecoveryFile (workingFolders, session, dubNumber);
}

juce::File MainWindow::sessionGroupFile (const bridge::LiveSession& session) const
{
    return zarn::align::sessionGroupFile (workingFolders, session);
}

bool MainWindow::checkSessionSampleRates (const bridge::LiveSession& session, juce::String& sentence) const
{
    return zarn::align::checkSessionSampleRates (workingFolders, session, sentence);
}

//==============================================================================
void MainWindow::traceClipImport (const juce::String& message)
{
    zarn::storage::traceClipImport (workingFolders.getRoot(), message);
}

// Copies the Guide, then the Dub, then each extra Dub into the session folder, stopping at the
// first failure with sentence set. With only one role it returns true right after the copies. With
// both, it also checks sample rates and records the audio format.
bool MainWindow::importLiveClipAudio (const bridge::LiveSession& session, juce::String& sentence)
{
    sentence.clear();
    // The plan is invalidated before any copy, so a failed import leaves no stale plan behind.
    arrangementWindowPlan.invalidate (true);

    if (! workingFolders.ensureCreated())
    {
        sentence = "ALIGN cannot save its working audio. Check free disk space, then try again.";
        appendLog ("\n[AUDIO-FOLDER] Could not create the ALIGN working folders.");
        return false;
    }

    const auto lifecycleId = lifecycleIdFor (session);
    workingFolders.cleanupSessionsExcept (session.sessionId, lifecycleId);

    const bool severalDubs = ! session.extraDubs.empty();
    // The clips are read off the message thread within one limit for the whole session, so
    // a source that never answers cannot keep the gate or hold up a quit.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + clipImportOptions.sessionLimitMs;
    const auto stopWaiting = [this] { return quitPendingForReads(); };
    const auto runJob = [&] (const bridge::ClipAssignment& clip, const juce::File& destination, const juce::String& label,
                             const juce::String& action)
    {
        zarn::storage::ClipImportRequest job;
        // With several Dubs, the clip's liveFilePath is used when present; otherwise filePath.
        job.source = fileFromDevicePath (severalDubs && clip.liveFilePath.isNotEmpty() ? clip.liveFilePath : clip.filePath);
        job.destination = destination;
        job.label = label;
        job.action = action;
        job.sampleStart = clip.sampleStart;
        job.sampleEnd = clip.sampleEnd;
        job.liveSampleRate = session.sampleRate;
        // Short clips are filled only in a session with several Dubs.
        job.fillShortClip = severalDubs;
        job.liveTempo = arrangementWindowPlan.liveTempo;
        job.lengthBeats = clip.lengthBeats;
        job.startMarker = clip.startMarker;
        job.stretched = clip.stretched;
        // A clip counts as warped if it was warped before or is warping now.
        job.warped = clip.wasWarped || clip.warping;

        // Every job shares one deadline. For example, with a 30000 ms limit and a Guide that takes
        // 12000 ms, the Dub gets about 18000 ms. Past the deadline, 0 is passed rather than a
        // negative.
        const auto remainingMs = juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
        const auto outcome = zarn::storage::importClipWithin (workingFolders.getRoot(), job, clipImportOptions, remainingMs, stopWaiting);
        if (outcome.log.isNotEmpty())
            appendLog (outcome.log);
        // Only a failure writes sentence, and no later job runs, so the first failing clip's
        // sentence is returned.
        if (! outcome.ok)
            sentence = outcome.sentence;
        return outcome.ok;
    };

    if (session.hasGuide && ! runJob (session.guide, sessionGuideFile (session), "Guide", "press Set Guide"))
        return false;
    if (session.hasDub)
    {
        if (! runJob (session.dub, sessionDubFile (session), "Dub", "press Set Dub"))
            return false;
        // Dub n is read from extraDubs[n - 2], so Dub 2 is extraDubs[0].
        for (int n = 2; n <= zarn::align::dubCountOf (session); ++n)
        {
            const auto& clip = session.extraDubs[(size_t) (n - 2)];
            const auto destination = sessionDubFile (session, n);
            // Each extra Dub lies in its own folder, which must exist before its copy starts.
            zarn::platform::createFolderDurably (destination.getParentDirectory()); // a new "dub-" folder
            // A clip with no name is labelled by number, e.g. "Dub 3".
            if (! runJob (clip, destination, clip.name.isNotEmpty() ? clip.name : "Dub " + juce::String (n), "add it again with Add Dub"))
                return false;
        }
    }

    // The sample-rate check and the format record need both a Guide and a Dub.
    if (! (session.hasGuide && session.hasDub))
        return true;

    if (! checkSessionSampleRates (session, sentence))
    {
        appendLog ("\n" + sentence);
        return false;
    }

    // Stores both files' inspected facts together with Live's sample rate and bit depth for this
    // session and lifecycle.
    workingFolders.writeSessionAudioFormat (session.sessionId, lifecycleId, inspectAudioFile (sessionGuideFile (session)),
                                            inspectAudioFile (sessionDubFile (session)), session.sampleRate, session.bitDepth);
    return true;
}

//==============================================================================
bool MainWindow::padSessionAudioToArrangement (const bridge::LiveSession& session, juce::String& sentence)
{
    // Log text is collected by the helper and appended only when non-empty; the same pattern holds
    // for the multi-Dub padding and the trim below.
    juce::String logText;
    const bool ok = zarn::align::padSessionAudioToArrangement (session, sessionGuideFile (session),
                                                               [this, &session] (int n) { return sessionDubFile (session, n); },
                                                               arrangementWindowPlan, sentence, logText);
    if (logText.isNotEmpty())
        appendLog (logText);
    return ok;
}

bool MainWindow::padMultiDubSessionAudio (const bridge::LiveSession& session, juce::String& sentence)
{
    juce::String logText;
    const bool ok = zarn::align::padMultiDubSessionAudio (session, sessionGuideFile (session),
                                                          [this, &session] (int n) { return sessionDubFile (session, n); },
                                                          arrangementWindowPlan, sentence, logText);
    if (logText.isNotEmpty())
        appendLog (logText);
    return ok;
}

bool MainWindow::trimAlignedOutputToDubClip (const juce::File& rendered, juce::String& sentence, int dubNumber)
{
    juce::String logText;
    const bool ok = zarn::align::trimAlignedOutputToDubClip (arrangementWindowPlan, rendered, dubNumber, sentence, logText);
    if (logText.isNotEmpty())
        appendLog (logText);
    return ok;
}

//==============================================================================
bool MainWindow::reloadAraFromLiveSession (const bridge::LiveSession& session)
{
    const auto guide = sessionGuideFile (session);
    const auto dub = sessionDubFile (session);
    // Missing staged files fail before the engine or editor is touched.
    if (! guide.existsAsFile() || ! dub.existsAsFile())
        return false;

    juce::Array<juce::File> extraDubs;
    for (int n = 2; n <= zarn::align::dubCountOf (session); ++n)
    {
        const auto file = sessionDubFile (session, n);
        // Each extra Dub needs its file and a valid Arrangement window plan; otherwise nothing is
        // loaded.
        if (! file.existsAsFile() || ! arrangementWindowPlan.valid)
            return false;
        extraDubs.add (file);
    }

    juce::String sentence;
    if (! checkSessionSampleRates (session, sentence))
    {
        appendLog ("\n\n" + sentence);
        setStatus (ui::StatusIndicator::error, sentence);
        return false;
    }

    // Live's rate is used when positive; otherwise the staged Dub file's rate.
    const auto rate = session.sampleRate > 0.0 ? session.sampleRate : inspectAudioFile (dub).sampleRate;
    // The aligned key is cleared before any reload, so no earlier alignment counts as matching the
    // new clips.
    setAlignedSessionKey ({});

    const bool reused = alignEngine != nullptr
                        && (extraDubs.isEmpty() ? alignEngine->canReuseSession (rate)
                                                : alignEngine->canReuseSession (rate, extraDubs.size()));
    // A reusable session keeps the editor and only hides it; a fresh build destroys it.
    if (reused)
        hidePluginEditor();
    else
        destroyPluginEditor();

    traceVocAlignCapture (reused ? juce::String ("session: reused")
                                 : "session: built fresh ("
                                       + (alignEngine != nullptr ? alignEngine->sessionReuseState() : juce::String ("no engine")) + ")");

    if (alignEngine == nullptr)
    {
        appendLog ("\n\nALIGN engine adapter is unavailable.");
        alignProblem = "ALIGN engine is unavailable";
        return false;
    }

    // Both playback offsets depend on whether the plan is valid.
    const auto [guideOffset, dubOffset] = zarn::align::clipPlaybackPlacement (session, arrangementWindowPlan.valid);
    alignEngine->setClipPlaybackPlacement (guideOffset, dubOffset);

    juce::String error;
    const bool loaded = extraDubs.isEmpty() ? alignEngine->reloadSession (guide, dub, rate, error)
                                            : alignEngine->reloadSession (guide, dub, extraDubs, rate, error);
    if (loaded)
    {
        // Refreshes from the server's current session, not the argument.
        refreshSessionDisplays (liveBridgeServer.getSession());
        appendLog ("\n\n" + alignEngine->status());
        return true;
    }

    const auto message = error.isNotEmpty() ? error : alignEngine->status();
    appendLog ("\n\nCould not start the selected ALIGN integration.\n" + message);
    const auto& descriptor = alignEngine->descriptor();
    // The failure is reported to the bridge as loadFailed while keeping the integration marked
    // compatible, with the engine's error text.
    liveBridgeServer.setRuntimeAlignIntegration (juce::String (descriptor.integrationId), juce::String (descriptor.qualifiedVersion),
                                                 zarn::platform::IntegrationState::loadFailed,
                                                 zarn::platform::CompatibilityStatus::compatible, error);
    alignProblem = "VocAlign could not be loaded";
    return false;
}

//==============================================================================
void MainWindow::updateClipRows (const bridge::LiveSession* session)
{
    // A null pointer means the server's current session; either way a copy is used.
    const auto current = session != nullptr ? *session : liveBridgeServer.getSession();
    alignClipRows = zarn::align::alignClipRows (current, sessionGuideFile (current),
                                                [this, &current] (int n) { return sessionDubFile (current, n); }, waveformCache);
    showAlignClipRows();
}

void MainWindow::refreshSessionDisplays (const bridge::LiveSession& session)
{
    updateClipRows (&session);
    refreshWorkflow (session);
    publishMenuLine();
}

void MainWindow::traceVocAlignCapture (const juce::String& text)
{
    // The same rules as the warped-preparation trace: LF entries, cut to the tail past 256 KiB.
    const auto file = vocAlignCaptureTraceFile();
    // The parent folder is created on each call, before the append.
    file.getParentDirectory().createDirectory();
    zarn::platform::TraceFile (file, warpedTraceOptions(), clock).append (text);
}
