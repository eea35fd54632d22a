/*
 * Carries a warped clip through the steps that prepare it for EDIT. handleWarpedClipPreparation
 * routes each editWarped command to one handler; every handler checks the request against the
 * shared warpedPreparation state, keyed by operation id and generation, moves it on, and answers
 * with a reply filled from one snapshot of it. Consolidate posts the shortcut to the host on the
 * message thread, MarkCopied copies and level-matches the consolidated file and binds an Undo
 * proof read from the Edit menu, Authorize checks that proof against the menu again, and Complete
 * or Abort end the preparation. Whenever the host may have changed without a verified result,
 * warpedLock persists an uncertain lock on disk, and it refuses Consolidate and EDIT preflight
 * until the clip's current source shows the original is back. Each step is written to a
 * size-limited trace file and to the log.
 */
#include "app/MainWindow.h"

#include "platform/LimitedWait.h"
#include "shared/Product.h"
#include "storage/AudioFileFacts.h"
#include "storage/EditRecoveryHolds.h"
#include "ui/ErrorPresenter.h"
#include "warped/ConsolidatedGain.h"
#include "warped/HostUndoProof.h"

#include <cmath>

namespace
{
using warpedpoc::PreparationPhase;

// warpedComplete compares the error from complete() with this exact text, and only an equal error
// skips persisting the lock, so its wording matters beyond display. Consolidate also sends it when
// its preparation stopped being current before anything was posted.
const char* const staleSentence = "Warped EDIT preparation response is stale.";
// Sent when the shortcut may already have reached the host: by Abort when the dispatch was claimed
// before the cancel, and by Consolidate when its preparation was released or replaced while it was
// posting.
const char* const postedBeforeCancelSentence =
    "Warped EDIT abort was rejected because the mutation may already have been posted.";
// Returned by runCancellableMessageHop (code 1) when the job was withdrawn from the message queue
// before it started, so nothing reached the host.
const char* const hopWithdrawnSentence = "EDIT timed out waiting for the runtime.";
// Returned by runCancellableMessageHop (code 2) when the job had started but was still running
// after the grace wait; the shortcut may still be posted later, so this reply never claims nothing
// was posted.
const char* const hopRunningSentence =
    "EDIT timed out while preparing this warped clip. Undo Consolidate in Live if it ran, then Open EDIT.";

// Keeps empty identity fields visible in the recovery message instead of printing nothing between
// two labels.
juce::String orMissing (const juce::String& text)
{
    return text.isEmpty() ? juce::String ("<missing>") : text;
}

// Passed as the second argument of plainWarpedPrepError, so an operation id starting with
// "align-warped" gets that caller's wording and any other id gets the other wording.
bool forSetDub (const bridge::CommandRequest& request)
{
    return request.operationId.startsWith ("align-warped");
}

// A non-empty warpedSourcePath wins over the clip's file. The recovery preflight blanks it first,
// so there the clip's file is always the current source.
juce::String currentSourceOf (const bridge::CommandRequest& request)
{
    return request.warpedSourcePath.isNotEmpty() ? request.warpedSourcePath : request.clip.filePath;
}

// The size check comes first so that missing or zero-byte files are never parsed. Sample rate,
// channels, length and bit depth must all be positive. Both the host's consolidated file and the
// finished copy pass through this check.
bool isPlayableAudio (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() <= 0)
        return false;
    const auto info = inspectAudioFile (file);
    return info.sampleRate > 0.0 && info.numChannels > 0 && info.lengthInSamples > 0 && info.bitsPerSample > 0;
}

/** Answers look(), a look at a file Live names, asked on a thread of its own so that a share
    that stopped answering never holds this bridge worker: false when the wait ended first
    (logged; the late answer is dropped). */
bool lookWithin (MainWindow& window, int limitMs, std::function<bool()> look, const juce::String& what)
{
    // Filled by answerWithin only when no answer arrives; it becomes the logged reason.
    juce::String why;
    // The wait also watches quitPendingForReads. If the time limit or a pending quit ends it
    // first, no answer comes back and the look counts as false.
    if (const auto answer = zarn::platform::answerWithin (std::move (look), limitMs, [&window] { return window.quitPendingForReads(); },
                                                          what, why))
        return *answer;
    window.appendLog ("\nEDIT: warped preparation: " + why);
    return false;
}

// A relative path yields a default File. It never exists, so isPlayableAudio rejects it instead of
// resolving it against the working directory.
juce::File fileFromRequestPath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// Every reply starts by echoing the request's ids with ok false, so any early return that never
// sets ok reports failure.
bridge::CommandResponse startReply (const bridge::CommandRequest& request)
{
    bridge::CommandResponse reply;
    reply.id = request.id;
    reply.cmd = request.cmd;
    reply.helperVersion = zarn::product::version;
    reply.sessionId = request.sessionId;
    reply.lifecycleId = request.lifecycleId;
    reply.operationId = request.operationId;
    reply.ok = false;
    return reply;
}

/** The Undo proof of this request, before the Edit menu is read into it. */
zarn::warpedpoc::HostUndoProof proofFor (const bridge::CommandRequest& request)
{
    zarn::warpedpoc::HostUndoProof proof;
    // The evidence kind is always the Undo title. Callers fill the three menu fields from an
    // observation taken right before binding.
    proof.evidence = zarn::warpedpoc::UndoEvidence::undoTitle;
    proof.generation = request.warpedGeneration;
    proof.operationId = request.operationId.toStdString();
    proof.clipId = request.clip.clipId.toStdString();
    proof.track = std::to_string (request.clip.trackIndex);
    proof.selectionFingerprint = request.warpedSelectionFingerprint.toStdString();
    proof.hostFingerprint = request.warpedHostFingerprint.toStdString();
    proof.sourcePath = request.warpedSourcePath.toStdString();
    return proof;
}
} // namespace

//==============================================================================
zarn::platform::TraceFile::Options MainWindow::warpedTraceOptions()
{
    // Each trace entry is stamped in local time to the millisecond. Once the file passes
    // limitBytes, cutToTail keeps a tail of keepCharacters; that kept tail takes "\r\n" line
    // breaks, while new entries end in "\n".
    zarn::platform::TraceFile::Options trace;
    trace.stamp = zarn::platform::TraceFile::Stamp::isoLocalMillis;
    trace.lineEnding = "\n";
    trace.sizeRule = zarn::platform::TraceFile::SizeRule::cutToTail;
    trace.limitBytes = 262144;
    trace.keepCharacters = 65536;
    trace.keptTailLineBreaksAsLineEnding = true;
    trace.keptTailLineEnding = "\r\n";
    return trace;
}

void MainWindow::setWarpedPreparationOptions (WarpedPreparationOptions newOptions)
{
    // Handlers read time limits, copy attempts, the import function and the accessibility and key
    // hooks from warpedOptions each time they are used, so a new set takes effect at the next
    // step.
    warpedOptions = std::move (newOptions);
}

zarn::warpedpoc::MacHostCommandAdapter MainWindow::warpedHostAdapter() const
{
    // A null hook falls back to the system accessibility tree or key poster. A set hook replaces
    // it for every adapter built after it is set.
    auto& tree = warpedOptions.liveAccessibility != nullptr ? *warpedOptions.liveAccessibility
                                                            : zarn::platform::systemAccessibilityTree();
    auto& keys = warpedOptions.liveKeys != nullptr ? *warpedOptions.liveKeys : zarn::platform::systemKeyEventPoster();
    return zarn::warpedpoc::MacHostCommandAdapter (tree, keys);
}

//==============================================================================
// The lock

void MainWindow::rememberWarpedLockIdentity (const bridge::CommandRequest& request)
{
    // Holds the clip the lock will protect. Consolidate calls this before it takes the lock
    // header, so the persisted lock carries this identity.
    warpedpoc::RememberedLockIdentity identity;
    identity.originalSourcePath = request.warpedSourcePath;
    identity.clipId = request.clip.clipId;
    identity.sessionId = request.sessionId;
    identity.projectPath = request.projectPath;
    identity.trackIndex = request.clip.trackIndex;
    identity.startBeats = request.clip.startBeats;
    identity.lengthBeats = request.clip.lengthBeats;
    // Follows the length, not the start. A clip with lengthBeats 0 is remembered without a start,
    // so matching ignores the start and the recovery message prints "<missing>" for it.
    identity.hasStart = request.clip.lengthBeats > 0.0;
    identity.clipName = request.clip.name;
    identity.timeSigNumerator = request.warpedSigNum;
    identity.timeSigDenominator = request.warpedSigDen;
    warpedLock.remember (identity, request.operationId, request.warpedGeneration);
}

warpedpoc::UncertainLockHeader MainWindow::warpedLockHeader (const juce::String& reason) const
{
    // Operation, generation and phase come from whichever preparation is current when this is
    // called, not from any request.
    const auto state = warpedPreparation.snapshot();
    return { state.operationId, state.generation, reason, warpedpoc::preparationPhaseName (state.phase) };
}

bool MainWindow::persistWarpedUncertainLock (const juce::String& reason)
{
    const auto header = warpedLockHeader (reason);
    // The header's own id and generation are passed as owner, so the check in
    // writeWarpedUncertainLock always passes here and only the store's persist can answer
    // notOwner.
    return writeWarpedUncertainLock (header, header.operationId, header.generation) == WarpedLockWrite::written;
}

MainWindow::WarpedLockWrite MainWindow::writeWarpedUncertainLock (const warpedpoc::UncertainLockHeader& header,
                                                                  const juce::String& operationId, juce::int64 generation)
{
    using Outcome = warpedpoc::UncertainLockStore::WriteOutcome;
    // Consolidate takes its header before writing. If another preparation was current by then, the
    // ids differ and the file is never touched; the outcome is notOwner.
    const auto outcome = header.operationId == operationId && header.generation == generation ? warpedLock.persist (header)
                                                                                              : Outcome::notOwner;
    switch (outcome)
    {
        case Outcome::written:
            return WarpedLockWrite::written;
        case Outcome::notOwner:
            appendLog ("\nEDIT: warped preparation " + operationId + " generation " + juce::String (generation)
                       + " is no longer current; its lock write was dropped.");
            return WarpedLockWrite::notCurrent;
        case Outcome::folderFailed:
            appendLog ("\nEDIT: could not create the warped preparation lock directory.");
            return WarpedLockWrite::failed;
        case Outcome::writeFailed:
            // writeFailed leaves the switch and reaches the shared log line and failed result
            // below.
            break;
    }
    appendLog ("\nEDIT: could not persist the warped preparation lock.");
    return WarpedLockWrite::failed;
}

void MainWindow::restoreWarpedUncertainLock()
{
    // A lock read while this run's own preparation is active must never take it over: the
    // file is read only while nothing is active and no identity is held.
    if (warpedPreparation.isBusy())
        return;

    // Any read outcome other than read leaves both memory and the file as they are.
    warpedpoc::UncertainLockReading reading;
    if (warpedLock.readWhileForgotten (reading) != warpedpoc::UncertainLockStore::ReadOutcome::read)
        return;

    // Starts from the reading's own reason for corruption; a valid lock that memory refuses
    // replaces it below.
    juce::String corrupt = reading.corruptSentence;
    if (reading.valid)
    {
        // Succeeds only while nothing is active. The identity is then adopted only if none is
        // held, so a preparation that began meanwhile keeps its own.
        if (warpedPreparation.restoreUncertainWhileIdle (reading.operationId, reading.generation, reading.reason))
        {
            warpedLock.adoptIfForgotten (reading.identity, reading.operationId, reading.generation);
            return;
        }
        if (warpedPreparation.isBusy())
            return; // a preparation began meanwhile; its own lock replaces this file
        corrupt = "The warped preparation lock could not be restored in memory.";
    }

    // An unusable lock is still not dropped: the identity is forgotten and the preparation is made
    // uncertain under the fixed id "warped-lock-corrupt", generation 1, so EDIT stays blocked with
    // no clip identity until someone clears it.
    warpedLock.forget();
    if (! warpedPreparation.restoreUncertainWhileIdle ("warped-lock-corrupt", 1, corrupt))
        return;
    appendLog ("\nEDIT: warped preparation lock is invalid; recovery is blocked. " + corrupt);
}

void MainWindow::clearWarpedUncertainLock()
{
    // Only the stored lock is removed. Callers end the preparation state themselves, through
    // complete, cancelBeforeDispatch or clearUncertainAfterVerifiedOriginal, before calling this.
    warpedLock.clear();
}

bool MainWindow::warpedLockBlocksClip (int trackIndex, double startBeats, double lengthBeats) const
{
    // Without an uncertain preparation no clip is blocked. Consolidate uses the answer only to say
    // whether the unfinished change is on this clip or another one.
    if (! warpedPreparation.isUncertain())
        return false;
    return warpedpoc::uncertainLockCoversClip (warpedLock.identity().lockIdentity(), trackIndex, startBeats, lengthBeats);
}

bool MainWindow::maybeReleaseWarpedUncertainLock (const bridge::CommandRequest& request)
{
    // True means no lock stands in the way, either because none is uncertain or because this
    // request released it. False means the lock stays.
    if (! warpedPreparation.isUncertain())
        return true;

    const auto identity = warpedLock.identity();
    const auto current = currentSourceOf (request);
    // Both tests must pass. The current source, judged against the locked original and the EDIT
    // and project media folders, must release the lock. The identity must also match on clip,
    // project, session and track, and on start when the lock holds one.
    const bool releases = warpedpoc::currentSourceReleasesUncertainLock (identity.originalSourcePath, current,
                                                                         workingFolders.getEditFolder(),
                                                                         projectMediaFolderFor (identity.projectPath))
                          && warpedpoc::uncertainLockIdentityMatches (identity.clipId, request.clip.clipId,
                                                                      identity.projectPath, request.projectPath,
                                                                      identity.sessionId, request.sessionId,
                                                                      identity.trackIndex, request.clip.trackIndex,
                                                                      identity.hasStart, identity.startBeats,
                                                                      request.clip.startBeats);
    // Memory is cleared first and can still refuse. The file is removed only after memory agrees,
    // so a refused release leaves both in place.
    if (! releases || ! warpedPreparation.clearUncertainAfterVerifiedOriginal())
        return false;

    clearWarpedUncertainLock();
    logWarpedPrep (request, "human-restored", "locked=" + identity.originalSourcePath + " current=" + current);
    return true;
}

juce::String MainWindow::warpedUncertainRecoveryMessage (const bridge::CommandRequest& request) const
{
    const auto identity = warpedLock.identity();
    // The friendlier wording needs a complete lock identity and a finite start; otherwise the
    // message admits the clip is unknown.
    const bool known = warpedpoc::uncertainLockIdentityComplete (identity.lockIdentity())
                       && std::isfinite (identity.startBeats);
    juce::String text = known ? "An earlier change to this clip didn't finish. Check the clip in Live, then press Open EDIT again."
                              : "An earlier change didn't finish, and Zarn can't tell which clip it was. Check your clips in Live first.";

    // Locked and current values are listed in pairs so a mismatch shows which field kept the lock.
    // Starts print with six decimals, so 16.5 appears as 16.500000; a non-finite current start
    // prints "<invalid>".
    text << " Locked clip=" << orMissing (identity.clipId) << " current clip=" << orMissing (request.clip.clipId)
         << " locked session=" << orMissing (identity.sessionId) << " current session=" << orMissing (request.sessionId)
         << " locked track=" << juce::String (identity.trackIndex)
         << " current track=" << juce::String (request.clip.trackIndex)
         << " locked start=" << (identity.hasStart ? juce::String (identity.startBeats, 6) : juce::String ("<missing>"))
         << " current start="
         << (std::isfinite (request.clip.startBeats) ? juce::String (request.clip.startBeats, 6) : juce::String ("<invalid>"))
         << " locked source=" << orMissing (identity.originalSourcePath)
         << " current source=" << orMissing (currentSourceOf (request));

    // The preparation's stored failure, when set, explains why it became uncertain.
    const auto failure = warpedPreparation.failure();
    if (failure.isNotEmpty())
        text << " Reason=" << failure;
    return text;
}

//==============================================================================
// Recovery preflight

bridge::CommandResponse MainWindow::handleWarpedRecoveryPreflight (const bridge::CommandRequest& original)
{
    // The current source of this command is the clip's file; "warpedSourcePath" plays no part.
    auto request = original;
    request.warpedSourcePath = {};

    // Built from the copy with the blanked source, so the echoed ids are the original's.
    auto reply = startReply (request);

    warpedpoc::RecoveryPreflightClip clip;
    clip.clipId = request.clip.clipId;
    clip.sourcePath = request.clip.filePath;
    clip.sessionId = request.sessionId;
    clip.projectPath = request.projectPath;
    clip.trackIndex = request.clip.trackIndex;
    clip.startBeats = request.clip.startBeats;
    clip.lengthBeats = request.clip.lengthBeats;

    using V = warpedpoc::RecoveryPreflightVerdict;
    const auto identity = warpedLock.identity();
    // The verdict weighs the preparation phase and the lock's identity against this clip, with the
    // same two folders the release test uses.
    auto verdict = warpedpoc::evaluateRecoveryPreflight (warpedPreparation.phase(), identity.lockIdentity(), clip,
                                                         workingFolders.getEditFolder(),
                                                         projectMediaFolderFor (identity.projectPath));
    // A verdict to proceed after release must still see the release happen and the phase reach
    // idle. If the lock stays, or another preparation becomes active meanwhile, it turns into
    // refuseUncertain.
    if (verdict == V::proceedAfterRelease)
    {
        const bool released = maybeReleaseWarpedUncertainLock (request);
        if (! released || warpedPreparation.phase() != PreparationPhase::idle)
            verdict = V::refuseUncertain;
    }

    // These fields report the state after any release attempt, so the caller sees whether the lock
    // is now gone.
    reply.state = warpedpoc::recoveryPreflightVerdictName (verdict);
    reply.warpedPhase = warpedpoc::preparationPhaseName (warpedPreparation.phase());
    reply.warpedUncertain = warpedPreparation.isUncertain();
    reply.warpedMutationDispatched = warpedPreparation.isBusy();

    // Warped refusals return before the ALIGN checks. Only refuseUncertain is logged, because it
    // carries the identity comparison.
    switch (verdict)
    {
        case V::refuseBusy:
            reply.error = "Finish the current warped EDIT preparation before starting EDIT work.";
            return reply;
        case V::refuseUncertain:
            reply.error = warpedUncertainRecoveryMessage (request);
            logWarpedPrep (request, "preflight-refused", reply.error);
            return reply;
        case V::refuseIncomplete:
            reply.error = "EDIT could not read this clip's identity, so Live was not changed. Select the clip again, then Open EDIT.";
            return reply;
        case V::proceed:
        case V::proceedAfterRelease:
        case V::proceedOtherClipWhileLocked:
            break;
    }

    // The warped verdict allowed the clip, but EDIT also waits for a running ALIGN operation, an
    // uncertain ALIGN result and any edit recovery hold covering the clip's range.
    if (operationGate.isBusy())
    {
        reply.error = "Finish the current ALIGN operation before starting EDIT work.";
        return reply;
    }
    if (hasUncertainAlignResult())
    {
        reply.error = "ALIGN recovery is uncertain. Restart Zarn before starting EDIT work.";
        return reply;
    }
    // The hold found is filled in so the refusal can name it.
    if (editrecovery::Hold hold; editHoldBlocksClip (clip.trackIndex, clip.startBeats, clip.lengthBeats, &hold))
    {
        reply.error = editRecoveryLockedMessage (hold);
        return reply;
    }

    // Each proceeding verdict gets its own message. Only a verified release is logged, since it
    // ended a lock.
    reply.ok = true;
    if (verdict == V::proceed)
        reply.message = "No unresolved warped EDIT preparation is active.";
    else if (verdict == V::proceedAfterRelease)
        reply.message = "The previous warped EDIT preparation was verified as restored.";
    else
        reply.message = "Another clip's warped EDIT is unresolved; this clip may be edited but not Consolidated.";
    if (verdict == V::proceedAfterRelease)
        logWarpedPrep (request, "preflight-released", reply.message);
    return reply;
}

//==============================================================================
// The trace

void MainWindow::logWarpedPrep (const bridge::CommandRequest& request, const juce::String& step,
                                const juce::String& detail)
{
    // Every step leaves two records: a short line in the trace file and a full line in the log.
    const auto generation = juce::String (request.warpedGeneration);
    // Trace files that cannot be written are skipped; the log line is written regardless.
    warpedTrace.getFile().getParentDirectory().createDirectory();
    // The trace line names step, generation, operation and clip; the file adds its own timestamp.
    warpedTrace.append (step + " gen=" + generation + " op=" + request.operationId + " clip=" + request.clip.clipId + " "
                        + detail);

    // The log's time comes from clock.nowMs and is formatted to the second.
    const auto now = juce::Time (clock.nowMs()).formatted ("%Y-%m-%d %H:%M:%S");
    juce::String line;
    // Unlike the trace line, the log line adds the session, the clip's own file and its warping
    // flag.
    line << "[warped-prep " << now << "] session=" << request.sessionId << " gen=" << generation
         << " op=" << request.operationId << " platform=macOS clip=" << request.clip.clipId
         << " src=" << request.clip.filePath << " warping=" << (request.clip.warping ? "1" : "0") << " step=" << step;
    if (detail.isNotEmpty())
        line << " " << detail;
    appendLog (line);
}

//==============================================================================
// The handlers

void MainWindow::fillWarpedPreparationFields (bridge::CommandResponse& reply, const bridge::CommandRequest& request) const
{
    // One snapshot feeds every field, so phase, copy path and proof in a reply always belong to
    // the same moment.
    const auto state = warpedPreparation.snapshot();
    reply.warpedPhase = warpedpoc::preparationPhaseName (state.phase);
    reply.warpedCopyPath = state.copyPath;
    reply.warpedUndoProof = state.undoProof;
    reply.warpedUncertain = state.phase == PreparationPhase::uncertain;
    reply.warpedUndoAuthorized = state.phase == PreparationPhase::undoAuthorized;
    // True in every phase but idle, uncertain included, so callers must read warpedUncertain to
    // tell a live preparation from an unresolved one.
    reply.warpedMutationDispatched = state.phase != PreparationPhase::idle;
    // Echoes the request's generation, not the state's, so the caller can tell which of its
    // requests this reply answers.
    reply.warpedGeneration = request.warpedGeneration;
}

bridge::CommandResponse MainWindow::handleWarpedClipPreparation (const bridge::CommandRequest& request)
{
    // Routing is by exact command name; the two authorize commands share one handler and differ
    // only in its rollback flag.
    if (request.cmd == "editWarpedConsolidate")
        return warpedConsolidate (request);
    if (request.cmd == "editWarpedMarkCopied")
        return warpedMarkCopied (request);
    if (request.cmd == "editWarpedAuthorizeUndo")
        return warpedAuthorize (request, false);
    if (request.cmd == "editWarpedAuthorizeRollback")
        return warpedAuthorize (request, true);
    if (request.cmd == "editWarpedComplete")
        return warpedComplete (request);
    if (request.cmd == "editWarpedAbort")
        return warpedAbort (request);

    // An unrecognised step gets the failed reply from startReply, so nothing changes.
    auto reply = startReply (request);
    reply.error = "Unknown warped EDIT step.";
    return reply;
}

// Runs job on the message thread and returns 0 when it finished, 1 when it was withdrawn before
// starting, or 2 when it started but was still running after the grace wait. A worker waits at
// most hopLimitMs plus hopGraceMs.
int MainWindow::runCancellableMessageHop (std::function<void()> job, juce::String& error)
{
    // Already on the message thread: the job runs inline with no time limit, since waiting here
    // for a posted call would block its own thread.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        job();
        return 0;
    }

    // Shared between the worker and the posted call, so the call can still run safely after the
    // worker has returned.
    struct Hop
    {
        std::atomic<int> state { 0 };
        std::function<void()> job;
        juce::WaitableEvent done { false };
    };
    auto hop = std::make_shared<Hop>();
    hop->job = std::move (job);

    juce::MessageManager::callAsync ([hop]
    {
        // The run is claimed through the shared state; once the worker has withdrawn it, the job
        // is skipped entirely.
        if (! warpedpoc::claimAsyncDispatchRun (hop->state))
            return; // withdrawn by the worker: never runs
        hop->job();
        warpedpoc::finishAsyncDispatch (hop->state);
        hop->done.signal();
    });

    if (hop->done.wait (warpedOptions.hopLimitMs))
        return 0;
    // Withdrawal works only while the call is still queued. After that the job has begun and must
    // be allowed to finish.
    if (warpedpoc::cancelAsyncDispatchIfQueued (hop->state))
    {
        error = hopWithdrawnSentence;
        return 1;
    }
    // The job is running, so it gets one more bounded wait before the host's state is treated as
    // unknown.
    if (hop->done.wait (warpedOptions.hopGraceMs))
        return 0;
    error = hopRunningSentence;
    return 2;
}

// Consolidates a warped clip in the host by posting its shortcut, but only after refusing any
// request whose identity is incomplete, whose original file is missing or which another unresolved
// preparation blocks, and after persisting a lock that marks the preparation as admitted.
bridge::CommandResponse MainWindow::warpedConsolidate (const bridge::CommandRequest& request)
{
    const auto& clip = request.clip;
    const auto operation = request.operationId;
    const auto gen = request.warpedGeneration;
    auto reply = startReply (request);

    // refuse writes into reply through the capture, so its return value may be discarded. The
    // lock-failure paths below do this, then log and return reply.
    const auto refuse = [&] (const juce::String& error)
    {
        reply.ok = false;
        reply.error = error;
        reply.warpedNothingPosted = true;
        fillWarpedPreparationFields (reply, request);
        return reply;
    };

    logWarpedPrep (request, "begin",
                   "clip=" + clip.clipId + " src=" + request.warpedSourcePath + " sel=" + request.warpedSelectionFingerprint);

    // Refuses only when an uncertain lock stays and belongs to another operation or generation. A
    // retry of the same operation and generation passes on to begin, which recognises it as a
    // duplicate.
    if (! maybeReleaseWarpedUncertainLock (request) && warpedPreparation.isUncertain()
        && ! warpedPreparation.matches (operation, gen))
        return refuse (warpedLockBlocksClip (clip.trackIndex, clip.startBeats, clip.lengthBeats)
                           ? "A Consolidate of this clip didn't finish. Check it in Live, then clear it in Diagnostics."
                           : "A Consolidate of another clip didn't finish. Check it in Live, then clear it in Diagnostics.");

    // Every identity field and a positive, finite Arrangement range are required before anything
    // is written or posted.
    if (request.id.isEmpty() || operation.isEmpty() || request.sessionId.isEmpty() || clip.clipId.isEmpty()
        || request.warpedSourcePath.isEmpty() || gen <= 0 || clip.trackIndex < 0 || ! std::isfinite (clip.startBeats)
        || ! std::isfinite (clip.lengthBeats) || clip.lengthBeats <= 0.0 || request.warpedSelectionFingerprint.isEmpty())
        return refuse ("Warped EDIT Consolidate requires a complete clip identity and Arrangement range.");

    // The original file is resolved through resolveLivePathEcho and checked on a thread of its own
    // within readLiveFileMs, so a path the host no longer serves fails here before any change.
    if (! lookWithin (*this, warpedOptions.readLiveFileMs,
                      [path = request.warpedSourcePath] { return WorkingFolders::resolveLivePathEcho (path).existsAsFile(); },
                      "the look at the original clip's file"))
    {
        logWarpedPrep (request, "original-missing", "src=" + request.warpedSourcePath);
        return refuse ("The original clip's audio could not be found, so its level cannot be matched. Nothing was changed in Live.");
    }

    // begin decides whether this preparation may start; a rejected request gets begin's own error.
    const auto begun = warpedPreparation.begin (operation, request.id, gen);
    if (! begun.accepted)
        return refuse (begun.error);
    // A repeated request is answered from its recorded outcome and never posts the shortcut again.
    // Only an earlier refusal answers ok false.
    if (begun.duplicate)
    {
        reply.ok = begun.outcome != "refused";
        if (! reply.ok)
            reply.error = "This warped EDIT request was already refused.";
        reply.message = begun.outcome == "completed" ? juce::String ("This warped EDIT preparation already completed.")
                                                     : juce::String ("Duplicate warped EDIT request ignored; Cmd+J was not sent again.");
        fillWarpedPreparationFields (reply, request);
        logWarpedPrep (request, "duplicate", reply.message);
        return reply;
    }

    // Remembered before the header is taken, so the admitted lock carries this clip's identity.
    rememberWarpedLockIdentity (request);
    // The hook is called with false before the header is taken and with true after it, bracketing
    // that read of the state.
    if (warpedOptions.aroundAdmittedLockState)
        warpedOptions.aroundAdmittedLockState (false);
    const auto admitted = warpedLockHeader ("Warped EDIT Consolidate was admitted and has not finished.");
    if (warpedOptions.aroundAdmittedLockState)
        warpedOptions.aroundAdmittedLockState (true);
    const auto written = writeWarpedUncertainLock (admitted, operation, gen);
    // When the lock cannot be written, the preparation is cancelled. The lock is cleared only when
    // the cancel succeeds, so a lock that might belong to something else is left in place.
    if (written == WarpedLockWrite::failed)
    {
        if (warpedPreparation.cancelBeforeDispatch (operation, gen))
            clearWarpedUncertainLock();
        refuse ("Could not persist the warped EDIT safety lock; Live was not changed.");
        logWarpedPrep (request, "lock-fail-before-inject", reply.error);
        return reply;
    }
    // An Abort handled on another worker since begin ended this preparation, and a newer one
    // may own the lock by now: the write changed nothing, or the Abort's own clear removes
    // what it wrote. Nothing may reach Live for this one.
    if (written == WarpedLockWrite::notCurrent || ! warpedPreparation.matches (operation, gen))
    {
        // The result is ignored: the reply is stale whether or not this preparation could still be
        // cancelled.
        warpedPreparation.cancelBeforeDispatch (operation, gen);
        refuse (staleSentence);
        logWarpedPrep (request, "lock-fail-before-inject", reply.error);
        return reply;
    }

    // Shared with the hop's job, which may still be running after this call returns with code 2,
    // so the result must not live on this stack.
    struct InjectJob
    {
        zarn::warpedpoc::CommandGuard guard;
        zarn::warpedpoc::InjectionResult result;
    };
    auto record = std::make_shared<InjectJob>();
    auto& guard = record->guard;
    guard.livePid = 0;
    guard.liveLaunchTimeNanos = 0;
    guard.lomClipId = clip.clipId.toStdString();
    guard.lomTrack = std::to_string (clip.trackIndex);
    guard.lomClipName = clip.name.toStdString();
    guard.lomTrackName = clip.track.toStdString();
    guard.lomIsAudio = true;
    // Missing or non-positive values fall back to 4 each way, and the signature is then always
    // marked known. A request with 0 and 8 yields 4/8.
    guard.timeSignature.numerator = request.warpedSigNum > 0 ? request.warpedSigNum : 4;
    guard.timeSignature.denominator = request.warpedSigDen > 0 ? request.warpedSigDen : 4;
    guard.timeSignature.known = true;
    guard.lomStartBeats = clip.startBeats;
    // The range runs from start to start plus length; start 16 and length 8 give 16 to 24.
    guard.lomEndBeats = clip.startBeats + clip.lengthBeats;
    guard.hasLomRange = clip.lengthBeats > 0.0;
    guard.selectionFingerprint = request.warpedSelectionFingerprint.toStdString();
    guard.requireConsolidateMenu = true;

    const auto adapter = warpedHostAdapter();
    juce::String hopError;
    // alive is checked first: if it reads false, the job does nothing and record->result keeps its
    // default value.
    const int hop = runCancellableMessageHop ([this, record, adapter, operation, gen, token = alive]
    {
        if (! token->load())
            return;
        // The adapter claims the post only after its two observations, right before Cmd+J:
        // an Abort during the observations still finds nothing posted and ends the
        // preparation cleanly, and one after the claim can no longer read as "nothing posted".
        record->result = adapter.injectLiveShortcut (zarn::warpedpoc::HostShortcut::consolidate, record->guard,
                                                     [this, operation, gen]
                                                     { return warpedPreparation.claimShortcutDispatch (operation, gen); });
    }, hopError);

    // The job may still post the shortcut, so the preparation is marked uncertain and the lock is
    // persisted. The persist happens only when markUncertain accepts this operation and
    // generation, and nothing-posted is not claimed.
    if (hop == 2)
    {
        if (warpedPreparation.markUncertain (operation, gen, hopError))
            persistWarpedUncertainLock (hopError);
        reply.error = hopRunningSentence;
        fillWarpedPreparationFields (reply, request);
        logWarpedPrep (request, "inject-timeout-running", hopError);
        return reply;
    }
    // The job never ran, so the preparation is cancelled and the lock cleared, and the host is
    // reported untouched.
    if (hop == 1)
    {
        if (warpedPreparation.cancelBeforeDispatch (operation, gen))
            clearWarpedUncertainLock();
        reply.error = hopWithdrawnSentence;
        reply.warpedNothingPosted = true;
        fillWarpedPreparationFields (reply, request);
        logWarpedPrep (request, "inject-timeout", hopError);
        return reply;
    }

    const auto& result = record->result;
    const auto& live = result.preflight.live;
    // Identifies the host process the adapter saw as pid, launch time and bundle id joined by
    // colons; pid 412, launch time 9 and bundle x give "412:9:x".
    reply.warpedHostFingerprint = juce::String (live.pid) + ":" + juce::String (live.launchTimeNanos) + ":"
                                  + juce::String (live.bundleIdentifier);
    logWarpedPrep (request, "foreground",
                   juce::String (zarn::warpedpoc::toString (result.preflight.status)) + " frontmost="
                       + (live.frontmost ? "1" : "0") + " ax=" + (result.preflight.accessibilityTrusted ? "1" : "0"));
    logWarpedPrep (request, "inject",
                   juce::String (zarn::warpedpoc::toString (result.status)) + " sent=" + (result.sent ? "1" : "0") + " "
                       + juce::String (result.message));

    // Nothing was posted. A preparation that can still be cancelled ends cleanly with its lock
    // cleared. One that can no longer be cancelled but is still this one keeps a persisted lock
    // with its failure.
    if (! result.sent)
    {
        if (warpedPreparation.cancelBeforeDispatch (operation, gen))
            clearWarpedUncertainLock();
        else if (warpedPreparation.matches (operation, gen))
            persistWarpedUncertainLock (warpedPreparation.failure());
        reply.warpedNothingPosted = true;
        reply.error = ui::copy::plainWarpedPrepError (juce::String (result.message), forSetDub (request));
        fillWarpedPreparationFields (reply, request);
        return reply;
    }

    // Cmd+J reached Live. Only a preparation that is still this one and still running may
    // answer "ok"; anything else is made uncertain so that the clip stays guarded.
    const bool stillOurs = warpedPreparation.matches (operation, gen) && ! warpedPreparation.isUncertain();
    if (! stillOurs)
    {
        // Released or cleared meanwhile: take the preparation back as uncertain, unless
        // another one has begun (its own lock then guards Live).
        if (! warpedPreparation.matches (operation, gen)
            && warpedPreparation.restoreUncertainWhileIdle (operation, gen, postedBeforeCancelSentence))
            rememberWarpedLockIdentity (request);
        const auto failure = warpedPreparation.failure();
        // The failure is persisted only when this preparation is the current one again.
        if (warpedPreparation.matches (operation, gen))
            persistWarpedUncertainLock (failure);
        reply.error = failure.isNotEmpty() ? failure : juce::String (postedBeforeCancelSentence);
        fillWarpedPreparationFields (reply, request);
        logWarpedPrep (request, "uncertain", reply.error);
        return reply;
    }

    // Success needs the lock rewritten with the posted reason. The phase is left as it is, so the
    // clip stays guarded until Complete or Abort.
    if (persistWarpedUncertainLock ("Cmd+J was posted; waiting for a verified Consolidate result."))
    {
        reply.ok = true;
        reply.message = "Preparing warped clip...";
        fillWarpedPreparationFields (reply, request);
        return reply;
    }

    // The shortcut was posted but the lock could not be saved, so only memory records the
    // uncertainty.
    warpedPreparation.markUncertain (operation, gen, "Cmd+J was posted, but the warped EDIT safety lock could not be persisted.");
    reply.error = "Cmd+J was posted, but the warped EDIT safety lock could not be persisted. Verify Live before retrying.";
    fillWarpedPreparationFields (reply, request);
    logWarpedPrep (request, "lock-fail-after-inject", reply.error);
    return reply;
}

bridge::CommandResponse MainWindow::warpedMarkCopied (const bridge::CommandRequest& request)
{
    auto reply = startReply (request);
    logWarpedPrep (request, "copy-begin", "liveSrc=" + request.warpedSourcePath);

    // Only an absolute path from the request is read; any other path fails the playable check
    // below.
    const auto consolidated = fileFromRequestPath (request.warpedSourcePath);
    // The consolidated file is read within readLiveFileMs. A missing, empty or unreadable one goes
    // to the rollback-proof step so the host's Consolidate can still be undone.
    if (! lookWithin (*this, warpedOptions.readLiveFileMs, [consolidated] { return isPlayableAudio (consolidated); },
                      "the read of the consolidated file"))
    {
        warpedRollbackProofStep (reply, request, "The consolidated Live file is missing, empty, or not valid audio.",
                                 "copy-source-fail");
        return reply;
    }

    workingFolders.getEditFolder().createDirectory();
    juce::String copyError;
    // An empty File means the copy failed and copyError says why; no partial copy is left at the
    // target.
    const auto copy = copyConsolidatedAudioForPreparation (request, consolidated, copyError);
    if (copy == juce::File())
    {
        warpedRollbackProofStep (reply, request, copyError, "copy-fail");
        return reply;
    }

    juce::String markError;
    // The copy's path is recorded in the preparation. If the record is refused, the copy is
    // deleted so no unrecorded file stays in the EDIT folder.
    if (! warpedPreparation.markCopied (request.operationId, request.warpedGeneration, copy.getFullPathName(), markError))
    {
        copy.deleteFile();
        warpedRollbackProofStep (reply, request, markError, "copy-mark-fail");
        return reply;
    }

    // The Undo proof binds this request's identity to the Edit menu as it reads now, just after
    // the Consolidate.
    auto proof = proofFor (request);
    const auto observation = warpedHostAdapter().observeEditUndoMenu();
    proof.undoTitle = observation.menu.undoTitle;
    proof.undoEnabled = observation.menu.undoEnabled;
    proof.undoTopState = observation.menu.undoTopState;

    std::string proofText, bindingError;
    // When the proof cannot be bound, the copy is still kept and the reply is ok, but no proof is
    // recorded, so a later authorize finds nothing to match.
    if (! zarn::warpedpoc::makeHostUndoProof (proof, proofText, bindingError))
    {
        reply.ok = true;
        reply.message = "Copied consolidated audio. Undo is not authorized: " + juce::String (bindingError);
        fillWarpedPreparationFields (reply, request);
        logWarpedPrep (request, "copy-ok-undo-unbound",
                       juce::String (bindingError) + " title=" + juce::String (observation.menu.undoTitle)
                           + " menu=" + juce::String (observation.message) + " dest=" + copy.getFullPathName());
        return reply;
    }

    juce::String recordError;
    // A proof that binds but cannot be recorded leaves no way to authorize Undo. The copy is
    // deleted and the preparation made uncertain, with its lock persisted.
    if (! warpedPreparation.recordUndoProof (request.operationId, request.warpedGeneration, juce::String (proofText),
                                             recordError))
    {
        copy.deleteFile();
        if (warpedPreparation.markUncertain (request.operationId, request.warpedGeneration, recordError))
            persistWarpedUncertainLock (recordError);
        reply.error = recordError;
        fillWarpedPreparationFields (reply, request);
        logWarpedPrep (request, "copy-proof-retain-fail", recordError);
        return reply;
    }

    // Filled first, then the copy path and proof are set to this step's values.
    fillWarpedPreparationFields (reply, request);
    reply.ok = true;
    reply.warpedCopyPath = copy.getFullPathName();
    reply.message = "Copied consolidated audio.";
    reply.warpedUndoProof = juce::String (proofText);
    logWarpedPrep (request, "copy-ok",
                   "dest=" + copy.getFullPathName() + " undo=" + juce::String (observation.menu.undoTitle));
    return reply;
}

// Tries to leave the host's Consolidate undoable after a failed copy step. The reply always fails;
// when a proof of the current Undo title binds and is recorded, it is returned, and otherwise the
// preparation becomes uncertain with a persisted lock.
void MainWindow::warpedRollbackProofStep (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                                          const juce::String& message, const juce::String& step)
{
    reply.ok = false;
    reply.error = message;
    fillWarpedPreparationFields (reply, request);

    auto proof = proofFor (request);
    const auto observation = warpedHostAdapter().observeEditUndoMenu();
    proof.undoTitle = observation.menu.undoTitle;
    proof.undoEnabled = observation.menu.undoEnabled;
    proof.undoTopState = observation.menu.undoTopState;

    std::string proofText, bindingError;
    juce::String recordError;
    if (zarn::warpedpoc::makeHostUndoProof (proof, proofText, bindingError)
        && warpedPreparation.recordUndoProof (request.operationId, request.warpedGeneration, juce::String (proofText),
                                              recordError))
    {
        reply.warpedUndoProof = juce::String (proofText);
        logWarpedPrep (request, step, message + " rollback-proof title=" + juce::String (observation.menu.undoTitle));
        return;
    }

    if (warpedPreparation.markUncertain (request.operationId, request.warpedGeneration, message))
        persistWarpedUncertainLock (message);
    // Logs the binding error when there is one, else the error from recording the proof.
    logWarpedPrep (request, step,
                   message + " unbound=" + (bindingError.empty() ? recordError : juce::String (bindingError)));
}

bridge::CommandResponse MainWindow::warpedAuthorize (const bridge::CommandRequest& request, bool rollback)
{
    auto reply = startReply (request);
    const auto observation = warpedHostAdapter().observeEditUndoMenu();

    std::string mismatch;
    // The request's proof must still match the live Edit menu before the state is touched; on a
    // mismatch nothing changes.
    if (! zarn::warpedpoc::hostUndoProofMatchesUndoObservation (request.warpedUndoProof.toStdString(), observation.menu,
                                                               mismatch))
    {
        reply.error = ui::copy::plainWarpedPrepError (juce::String (mismatch), forSetDub (request));
        fillWarpedPreparationFields (reply, request);
        logWarpedPrep (request, rollback ? "rollback-menu-reject" : "undo-menu-reject",
                       reply.error + " menu=" + juce::String (observation.message));
        return reply;
    }

    juce::String error;
    // Rollback and Undo are separate transitions of the state, and each checks the proof against
    // the preparation it names.
    reply.ok = rollback ? warpedPreparation.authorizeRollback (request.operationId, request.warpedGeneration,
                                                               request.warpedUndoProof, error)
                        : warpedPreparation.authorizeUndo (request.operationId, request.warpedGeneration,
                                                           request.warpedUndoProof, error);
    reply.error = reply.ok ? juce::String() : error;
    fillWarpedPreparationFields (reply, request);
    logWarpedPrep (request, rollback ? "undo-rollback" : "undo-auth", reply.ok ? juce::String ("authorized") : error);
    return reply;
}

bridge::CommandResponse MainWindow::warpedComplete (const bridge::CommandRequest& request)
{
    auto reply = startReply (request);
    // Counts as verified only when the operation succeeded and the restore proof is exactly
    // "verified".
    const bool verified = request.operationOk && request.warpedRestoreProof == "verified";
    // Read before complete(), so the reply and log keep the path whatever complete() does to the
    // state.
    const auto copyPath = warpedPreparation.copyPath();

    juce::String error;
    if (warpedPreparation.complete (request.operationId, request.warpedGeneration, verified, error))
    {
        // The lock is removed only after the state accepted completion.
        clearWarpedUncertainLock();
        reply.ok = true;
        fillWarpedPreparationFields (reply, request);
        reply.warpedCopyPath = copyPath;
        logWarpedPrep (request, "complete", "PASS restore=ok copy=" + copyPath);
        return reply;
    }

    // Any failure other than a stale request keeps the clip guarded by persisting the lock.
    if (error != staleSentence)
        persistWarpedUncertainLock (error);
    reply.error = error;
    fillWarpedPreparationFields (reply, request);
    logWarpedPrep (request, "complete", "FAIL " + error + " copy=" + copyPath);
    return reply;
}

bridge::CommandResponse MainWindow::warpedAbort (const bridge::CommandRequest& request)
{
    auto reply = startReply (request);
    const auto operation = request.operationId;
    const auto gen = request.warpedGeneration;

    // Cancelling is tried only when the state says dispatched and the caller says it stopped
    // before dispatch; every other Abort marks the preparation uncertain.
    if (warpedPreparation.phase() == PreparationPhase::consolidateDispatched && request.warpedPhase == "pre-dispatch")
    {
        if (warpedPreparation.cancelBeforeDispatch (operation, gen))
        {
            clearWarpedUncertainLock();
            reply.ok = true;
        }
        else
        {
            // Cmd+J's dispatch was already claimed: the preparation is uncertain now, and
            // the lock must say so.
            if (warpedPreparation.isUncertain() && warpedPreparation.matches (operation, gen))
                persistWarpedUncertainLock (warpedPreparation.failure());
            reply.error = postedBeforeCancelSentence;
        }
        fillWarpedPreparationFields (reply, request);
        return reply;
    }

    // The caller's failure is used when given, else a fixed reason.
    const auto reason = request.failure.isNotEmpty()
                            ? request.failure
                            : juce::String ("Warped EDIT preparation did not receive a conclusive host result.");
    // Only the matching preparation is marked, and only then is its lock persisted.
    if (warpedPreparation.markUncertain (operation, gen, reason))
        persistWarpedUncertainLock (warpedPreparation.failure());
    // An error is returned only while a preparation is still active; an Abort that finds nothing
    // active fails with an empty error.
    reply.error = warpedPreparation.isBusy() ? warpedPreparation.failure() : juce::String();
    fillWarpedPreparationFields (reply, request);
    logWarpedPrep (request, "uncertain", reply.error);
    return reply;
}

//==============================================================================
// The copy of the consolidated audio

juce::File MainWindow::copyConsolidatedAudioForPreparation (const bridge::CommandRequest& request,
                                                            const juce::File& consolidated, juce::String& error)
{
    // Makes a level-matched, verified copy of the consolidated audio in the EDIT folder and
    // returns it, or returns an empty File and sets error. Every failure after the copy lands
    // deletes the target.
    const auto folder = workingFolders.getEditFolder();
    folder.createDirectory();

    // With sanitised session id S and generation 3 the name is edit-prep-S-3.wav; if that exists,
    // edit-prep-S-3_2.wav, then _3 and so on until a free name is found.
    const auto stem = "edit-prep-" + WorkingFolders::sanitiseSessionId (request.sessionId) + "-"
                      + juce::String (request.warpedGeneration);
    auto target = folder.getChildFile (stem + ".wav");
    for (int n = 2; target.exists(); ++n)
        target = folder.getChildFile (stem + "_" + juce::String (n) + ".wav");

    // A configured import function replaces the default, a call to WorkingFolders::importAudioFile
    // with fixed extra arguments.
    auto import = warpedOptions.importAudio;
    if (! import)
        import = [] (const juce::File& source, const juce::File& destination, juce::String& importError)
        { return WorkingFolders::importAudioFile (source, destination, 0, -1, 0.0, &importError); };

    // The copy reads Live's file on a thread of its own and is moved to the target only when
    // it finished in time; a late copy is deleted and changes nothing.
    struct Copying
    {
        int attempts = 0; // the attempt that succeeded; 0 when none did
        juce::String error;
    };
    auto copying = std::make_shared<Copying>();
    // At least one attempt is always made, even when copyAttempts is zero or negative.
    const int attempts = juce::jmax (1, warpedOptions.copyAttempts);
    const int pauseMs = warpedOptions.copyRetryPauseMs;
    bool moveFailed = false;
    const auto end = zarn::platform::makeFileWithin (target, [copying, import, consolidated, attempts, pauseMs]
                                                            (const juce::File& writeTo, const std::function<bool()>& abandoned)
    {
        // Stops early once the wait is abandoned. From the second attempt on it pauses first. The
        // error is cleared each time, so only the last failure's text remains.
        for (int attempt = 1; attempt <= attempts && ! abandoned(); ++attempt)
        {
            if (attempt > 1)
                juce::Thread::sleep (pauseMs);
            copying->error.clear();
            if (import (consolidated, writeTo, copying->error))
            {
                copying->attempts = attempt;
                return;
            }
        }
        // All attempts failed, so the partial file is removed before makeFileWithin could move it.
        writeTo.deleteFile();
    }, warpedOptions.readLiveFileMs, [this] { return quitPendingForReads(); }, &moveFailed);

    // A copy counts only when the wait finished, the move succeeded and some attempt reported
    // success.
    const bool copied = end == zarn::platform::LimitedWaitEnd::finished && ! moveFailed && copying->attempts > 0;
    // Retries are logged so slow reads of the host's file show up in the log.
    if (copied && copying->attempts > 1)
        logWarpedPrep (request, "copy-waited",
                       "attempts=" + juce::String (copying->attempts) + " src=" + consolidated.getFullPathName());
    if (! copied)
    {
        // Nothing of this copy is at the target: makeFileWithin moves only a finished file
        // there, and never over one that another step placed under the same name meanwhile.
        const auto importError = end != zarn::platform::LimitedWaitEnd::finished
                                     ? zarn::platform::unfinishedReason (end, warpedOptions.readLiveFileMs, "the read of the consolidated file")
                                     : moveFailed ? juce::String ("the copy could not be put in place") : copying->error;
        error = "EDIT could not copy the consolidated audio: " + importError + ".";
        return {};
    }

    const auto quotedGain = "gainDisplay=\"" + request.gainDisplay + "\"";
    // The gain comes from the volume text the host displayed for the consolidated clip. Text that
    // cannot be read refuses the copy rather than guessing a level.
    const auto baked = warpedpoc::bakeGainFromLiveDisplay (request.gainDisplay);
    if (! baked.valid)
    {
        target.deleteFile();
        logWarpedPrep (request, "copy-level-refused", quotedGain);
        error = "EDIT could not read the volume Live gave the consolidated clip, so it cannot keep the clip's level.";
        return {};
    }

    // Gain is applied only when it differs from 1 by more than 0.0001, so 1.00005 leaves the file
    // untouched.
    if (std::abs (baked.gain - 1.0f) > 0.0001f && ! WorkingFolders::applyLinearGain (target, baked.gain))
    {
        target.deleteFile();
        error = "EDIT could not match the consolidated copy to the original clip level.";
        return {};
    }

    // Logs the display text, the gain applied and the copy's resulting peak together, so a level
    // mismatch can be traced.
    logWarpedPrep (request, "copy-level",
                   quotedGain + " gain=" + juce::String (baked.gain, 6) + " peak="
                       + juce::String (WorkingFolders::peakAmplitude (target), 6));

    // The copy is checked again after the gain step, so a file damaged by that rewrite is deleted
    // rather than returned.
    if (! isPlayableAudio (target))
    {
        target.deleteFile();
        error = "The warped EDIT copy failed verification.";
        return {};
    }
    // Cleared on success so a caller's earlier text cannot read as this copy's error.
    error.clear();
    return target;
}
