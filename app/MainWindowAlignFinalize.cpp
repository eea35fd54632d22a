// Live's report of an ALIGN Commit or Revert ("commitResult", "revertResult"): the hop to
// the message thread with its shared job state, the proof of which file the Dub clip now
// plays, and the settling of the recovery record, the gate and a group in progress. The
// worker waits; the verification runs on the message thread, its reads of Live's files on a
// thread of their own within a limit.
#include "app/MainWindow.h"

#include "align/AlignSessionFiles.h"
#include "platform/LimitedWait.h"
#include "storage/GroupRecord.h"

#include <cmath>
#include <functional>
#include <memory>

namespace
{
const char* const msgShuttingDown = "ALIGN is shutting down. No Live change was made.";
const char* const msgNoLongerActive = "This ALIGN operation is no longer active. No recovery action was taken.";
const char* const msgRecordMismatch = "The recovery record does not match this operation. Files were kept.";
const char* const msgVerifyTimedOut = "Commit/Revert verification timed out. Audio was kept; restart Zarn before trying again.";
const char* const msgVerifyRunning = "Commit/Revert verification is still running. Restart Zarn before trying again.";

/** Both name the same file; relative or empty paths name none. */
bool sameFile (const juce::String& a, const juce::String& b)
{
    // An empty path never matches, so an unset path proves nothing. Two relative paths match only
    // as identical text, and two absolute ones match when juce::File compares them equal.
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (! juce::File::isAbsolutePath (a) || ! juce::File::isAbsolutePath (b))
        return a == b;
    return juce::File (a) == juce::File (b);
}

/** The clip still sits where the record says; exact also compares the captured clip state. */
bool placementMatches (const clipreplacement::RecoveryRecord& record, const bridge::ClipAssignment& clip, bool exact)
{
    // Start must lie within 0.08 beats and length within 0.2 beats of the record. With a recorded
    // start of 32.0, a clip at 32.05 passes and one at 32.1 fails. The comparisons are written
    // negated so that a NaN start or length also fails.
    if (clip.trackIndex != record.trackIndex)
        return false;
    if (record.trackName.isNotEmpty() && clip.track != record.trackName)
        return false;
    if (! clip.isArrangement)
        return false;
    if (! (clip.startBeats >= 0.0) || ! (std::abs (clip.startBeats - record.startBeats) <= 0.08))
        return false;
    if (! (clip.lengthBeats > 0.0) || ! (std::abs (clip.lengthBeats - record.lengthBeats) <= 0.2))
        return false;

    const auto& snapshot = record.clipSnapshot;
    // Only when exact is asked and the record captured the clip's state: name, gain within 0.01,
    // colour, mute and both pitch values must then also match.
    if (exact && snapshot.stateCaptured)
    {
        if (clip.name != snapshot.name || ! (std::abs (clip.gain - snapshot.gain) <= 0.01))
            return false;
        // A negative recorded colour skips the colour test.
        if (snapshot.color >= 0 && clip.color != snapshot.color)
            return false;
        if (clip.muted != snapshot.muted || clip.pitchCoarse != snapshot.pitchCoarse || clip.pitchFine != snapshot.pitchFine)
            return false;
    }
    return true;
}

using SignatureCheck = MainWindow::SignatureCheck;

bool playsExpectedFile (const clipreplacement::RecoveryRecord& record, const bridge::ClipAssignment& clip,
                        const juce::String& path, const clipreplacement::FileSignature& signature, bool exact,
                        const SignatureCheck& matches)
{
    // Path and placement are tested before matches, which reads the file, so a clip in the wrong
    // place costs no read.
    return sameFile (clip.filePath, path) && placementMatches (record, clip, exact) && matches (juce::File (path), signature);
}

/** A readable file whose identity does not change between two looks. */
bool readStableSignature (const juce::String& path, clipreplacement::FileSignature& out, const SignatureCheck& matches)
{
    // Relative or empty paths are never read.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    out = clipreplacement::inspectFileSignature (file);
    // The first look is inspectFileSignature; matches then compares the file against it a second
    // time, and both must succeed.
    return out.isValid() && matches (file, out);
}

/** What the files prove about Live's report; all unproven until the reads finished. */
struct ReplacementProof
{
    juce::String newActivePath; // empty: the replacement is not proven
    clipreplacement::FileSignature newActive;
    bool activePlays = false;   // asked only for an unchanged clip not proven otherwise
    bool preparedPlays = false; // asked only when Live says it put the prepared Dub back
};

/** Every look at the files of Live's report, in the order the settling asks them. */
ReplacementProof proveReplacement (const bridge::CommandRequest& request, const clipreplacement::RecoveryRecord& record,
                                   bool askActive, const SignatureCheck& matches)
{
    // The pending file Live was to install is tried first, then whatever the clip plays if it sits
    // exactly in place. Whichever holds becomes the new active file, and the remaining questions
    // are not asked.
    ReplacementProof proof;
    const auto& clip = request.clip;
    if (request.resultProvided && request.operationOk)
    {
        if (playsExpectedFile (record, clip, record.pendingPath, record.pending, true, matches))
        {
            proof.newActivePath = record.pendingPath;
            proof.newActive = record.pending;
            clipreplacement::FileSignature live;
            // When Live reports the clip plays a different copy of the pending file, that copy's
            // own stable signature and full path become the active file instead.
            if (clip.liveFilePath.isNotEmpty() && clip.liveFilePath != record.pendingPath
                && readStableSignature (clip.liveFilePath, live, matches))
            {
                proof.newActivePath = juce::File (clip.liveFilePath).getFullPathName();
                proof.newActive = live;
            }
        }
        else if (clipreplacement::FileSignature live; placementMatches (record, clip, true)
                                                     && readStableSignature (clip.filePath, live, matches))
        {
            proof.newActivePath = juce::File (clip.filePath).getFullPathName();
            proof.newActive = live;
        }
    }
    if (proof.newActivePath.isNotEmpty())
        return proof;
    // askActive is false when the caller already has proof without reading, so the active file is
    // not read for nothing.
    if (request.unchanged && askActive)
        proof.activePlays = playsExpectedFile (record, clip, record.activePath, record.active, true, matches);
    if (request.recovered)
        proof.preparedPlays = playsExpectedFile (record, clip, record.preparedPath, record.prepared, ! request.recoveryDegraded, matches);
    return proof;
}

juce::String failureSentence (bool isRevert, bool recovered, bool degraded)
{
    // One sentence per case: Revert or Commit, each either recovered with or without degraded
    // settings, or not recovered. Degraded counts only together with recovered.
    if (isRevert)
    {
        if (recovered && degraded)
            return "The Dub audio is back, but some clip settings are not. Restart Zarn, then press Revert again.";
        if (recovered)
            return "Live could not verify Revert, but the prepared Dub was restored. Restart Zarn, then press Revert again.";
        return "Revert could not be verified. ALIGN kept the recovery files and did not guess. Restart Zarn, then set Dub again.";
    }
    if (recovered && degraded)
        return "Live could not apply the aligned Dub; the prepared Dub is active, but some clip settings could not be restored. "
               "Restart Zarn, then set Dub again.";
    if (recovered)
        return "Live could not apply the aligned Dub; the prepared Dub was restored. Restart Zarn, then set Dub again.";
    return "Commit could not be verified. ALIGN kept the recovery files and did not guess. Restart Zarn, then set Dub again.";
}

juce::String beatText (double value)
{
    return juce::String (value);
}
} // namespace

//==============================================================================
void MainWindow::awaitLiveResult (ReplacementWorkflow workflow, const juce::String& operationId, const juce::String& lifecycleId)
{
    const juce::ScopedLock held (replacementLock);
    // All three fields and the flag are set under one lock; the watchdog reads them together under
    // the same lock.
    replacementWorkflow = workflow;
    replacementOperationId = operationId;
    replacementStartedBy = lifecycleId;
    replacementAwaitingLive.store (true);
}

bool MainWindow::releaseAwaitedResult (ReplacementWorkflow workflow, const juce::String& operationId)
{
    const juce::ScopedLock held (replacementLock);
    // Only the exact workflow and operation release the wait. An empty id or another operation
    // leaves it in place and returns false, so a late result cannot clear a newer wait.
    if (replacementWorkflow != workflow || operationId.isEmpty() || replacementOperationId != operationId)
        return false;
    replacementWorkflow = ReplacementWorkflow::none;
    replacementOperationId.clear();
    replacementStartedBy.clear();
    replacementAwaitingLive.store (false);
    return true;
}

bool MainWindow::isAwaitingLiveResult (ReplacementWorkflow workflow, const juce::String& operationId) const
{
    const juce::ScopedLock held (replacementLock);
    return replacementAwaitingLive.load() && replacementWorkflow == workflow && operationId.isNotEmpty()
           && replacementOperationId == operationId;
}

//==============================================================================
bool MainWindow::finishReplacementResultOnMessageThread (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                                         bool isRevert, bridge::CommandResponse& reply)
{
    // Checked before anything else, so a result arriving during shutdown never reaches the
    // records.
    if (shuttingDown.load())
    {
        reply.ok = false;
        reply.error = msgShuttingDown;
        return false;
    }
    // On the message thread the work runs directly: posting the job and blocking here would wait
    // for a callback that could only run after this returns.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        return finishReplacementResult (request, session, isRevert, reply);

    struct ResultJob
    {
        bridge::CommandResponse response;
        juce::WaitableEvent done { true };
        // Each move is a compare_exchange, so only one side wins. The message-thread job takes 0
        // to 1 to run, the waiting worker takes 0 to 2 to give up, and whichever loses sees the
        // other's state.
        std::atomic<int> state { 0 }; // 0 queued, 1 running, 2 abandoned, 3 finished
    };
    auto job = std::make_shared<ResultJob>();
    // The job starts from the caller's reply, so fields the caller filled in survive in what comes
    // back.
    job->response = reply;

    juce::MessageManager::callAsync ([this, token = alive, request, session, isRevert, job]
    {
        // done is signalled outside this check, so the worker wakes even when the window is
        // already gone.
        if (token->load())
        {
            int expected = 0;
            if (job->state.compare_exchange_strong (expected, 1))
            {
                finishReplacementResult (request, session, isRevert, job->response);
                job->state.store (3);
            }
            else if (expected == 2)
            {
                job->response.ok = false;
                job->response.error = msgVerifyTimedOut;
                job->state.store (3);
            }
        }
        job->done.signal();
    });

    // Shutdown runs on the message thread and waits for this worker: the wait ends with it,
    // and the job, kept from starting, leaves the reply as it was.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + finalizeLimits.verifyMs;
    for (;;)
    {
        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            break;
        // Waits at most 50 ms and at least 1 ms at a time, so shutdown is seen quickly. With 120.4
        // ms left it waits 50; with 0.3 ms left it waits 1.
        if (job->done.wait (juce::jmin (50, juce::jmax (1, (int) std::ceil (left)))))
        {
            reply = job->response;
            return reply.ok;
        }
        if (shuttingDown.load())
        {
            int queued = 0;
            // Only a job still queued can be stopped; one already running is left to finish, and
            // the loop keeps waiting.
            if (job->state.compare_exchange_strong (queued, 2))
            {
                reply.ok = false;
                reply.error = msgShuttingDown;
                return false;
            }
        }
    }

    // Deadline passed: a job still queued is abandoned and the operation marked uncertain here.
    // One that finished just now still gives its answer, and one still running leaves this worker
    // with the running message.
    int expected = 0;
    if (job->state.compare_exchange_strong (expected, 2))
    {
        abandonReplacementResultAfterTimeout (request, session, isRevert, reply);
        return false;
    }
    if (expected == 3)
    {
        reply = job->response;
        return reply.ok;
    }
    reply.ok = false;
    reply.error = msgVerifyRunning;
    return false;
}

//==============================================================================
bool MainWindow::finishReplacementResult (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                          bool isRevert, bridge::CommandResponse& reply)
{
    const auto operation = isRevert ? clipreplacement::Operation::reverting : clipreplacement::Operation::committing;
    const auto& operationId = request.operationId;

    // The gate no longer holds this operation, so the result is refused; the awaited pair is
    // released only while the gate is idle.
    if (! operationGate.matches (operation, operationId))
    {
        if (! operationGate.isBusy())
            releaseAwaitedResult (ReplacementWorkflow::align, operationId);
        reply.ok = false;
        reply.error = msgNoLongerActive;
        return false;
    }

    // Released before settling, so the watchdog, which fires only while the wait is set, stands
    // down. A group with Dubs left sets the wait again in settleReplacementResult.
    releaseAwaitedResult (ReplacementWorkflow::align, operationId);

    int groupDub = 0;
    size_t groupIndex = 0, groupSize = 0;
    juce::String groupLifecycleId, groupProjectPath;
    {
        // The group's fields are copied under the lock; the settling then works on these copies
        // without holding it.
        const juce::ScopedLock held (replacementGroupLock);
        if (replacementGroup != nullptr && replacementGroup->operationId == operationId
            && replacementGroup->next < replacementGroup->members.size())
        {
            groupIndex = replacementGroup->next;
            groupSize = replacementGroup->members.size();
            groupDub = replacementGroup->members[groupIndex].dub;
            groupLifecycleId = replacementGroup->lifecycleId;
            groupProjectPath = replacementGroup->projectPath;
        }
    }

    clipreplacement::RecoveryRecord record;
    juce::File recordFile;
    juce::String error;
    if (groupDub > 0)
    {
        recordFile = sessionRecoveryFile (session, groupDub);
        if (request.dubNumber != groupDub
            || clipreplacement::readRecoveryRecord (recordFile, record, error) != clipreplacement::recordRead
            || record.operationId != operationId)
        {
            stopReplacementGroup (session, true);
            alignRecoveryUncertain.store (true);
            operationGate.finish (operationId);
            evaluateAutoQuit();
            reply.ok = false;
            reply.error = msgRecordMismatch;
            return false;
        }
    }
    else if (! resolveRecoveryForOperation (session, operationId, record, recordFile, error) || record.operationId != operationId)
    {
        operationGate.finish (operationId);
        evaluateAutoQuit();
        reply.ok = false;
        reply.error = msgRecordMismatch;
        return false;
    }

    return settleReplacementResult (request, session, isRevert, reply, std::move (record), recordFile, groupDub, groupIndex,
                                    groupSize, groupLifecycleId, groupProjectPath);
}

bool MainWindow::settleReplacementResult (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                          bool isRevert, bridge::CommandResponse& reply, clipreplacement::RecoveryRecord record,
                                          const juce::File& recordFile, int groupDub, size_t groupIndex, size_t groupSize,
                                          const juce::String& groupLifecycleId, const juce::String& groupProjectPath)
{
    const auto& operationId = request.operationId;
    const auto& clip = request.clip;
    const bool isGroup = groupDub > 0;
    const juce::String kind = isRevert ? "Revert" : "Commit";
    juce::String error;

    // Prefers the request id kept in the record. It is called on each path that ends the
    // operation, except a failed save of the verified state.
    auto settledRequestId = [&]
    {
        const juce::ScopedLock held (replacementLock);
        lastFinishedRequestId = record.requestId.isNotEmpty() ? record.requestId : request.id;
    };

    // The files Live plays may lie on a share that stops answering: they are read on a thread
    // of their own, so that the message thread is never held. What was not read in time is
    // not proven, and a read that ends late changes nothing.
    const bool proven = record.clipSnapshot.liveClipPath.isNotEmpty() && record.activePath == record.source.path
                        && sameFile (clip.filePath, record.clipSnapshot.liveClipPath) && placementMatches (record, clip, false);
    // Live stopped the group before changing its first clip.
    const bool stoppedFirst = isGroup && groupIndex == 0 && request.stoppedBeforeChange;
    juce::String why;
    // request and record are captured by value, so a read that finishes after the limit works on
    // its own copies.
    const auto proved = zarn::platform::answerWithin<ReplacementProof> (
        [request, record, askActive = ! (proven || stoppedFirst), matches = recoverySignatureCheck]
        { return proveReplacement (request, record, askActive, matches); }, alignLimits.recoveryReadMs, [this] { return quitPendingForReads(); }, "the read of the files Live plays", why);
    if (! proved)
        appendLog ("\nALIGN: the " + kind + " result cannot be proven: " + why);
    // When nothing was read in time, every proof stays false or empty, which leads to the
    // unchanged or failed paths below.
    const auto proof = proved.value_or (ReplacementProof {});

    // Is the replacement verified?
    const auto newActivePath = proof.newActivePath;
    const auto newActive = proof.newActive;

    // Verified: the proven file becomes active, the pending file is dropped and the record is
    // saved with the new state.
    if (newActivePath.isNotEmpty())
    {
        record.activePath = newActivePath;
        record.active = newActive;
        record.pendingPath.clear();
        record.pending = {};
        record.state = isRevert ? "reverted" : "committed";
        record.operationId = operationId;
        // If the verified state cannot be saved, the group stops, the gate is freed and the write
        // error becomes the reply; the commit and revert flags are not touched.
        if (! clipreplacement::writeReplacementRecord (recordFile, record, error))
        {
            if (isGroup)
                stopReplacementGroup (session, true);
            operationGate.finish (operationId);
            evaluateAutoQuit();
            reply.ok = false;
            reply.error = error;
            return false;
        }

        reply.ok = true;
        reply.state = isRevert ? "reverted" : "committed";
        reply.backupPath = record.preparedPath;
        reply.commitPath = isRevert ? juce::String() : record.activePath;
        reply.clipName = record.clipSnapshot.name;

        // Dubs remain: next advances, the wait is set again for the next Dub with the group's
        // lifecycle id, and the gate stays held. After index 1 of 3 the message reads "Committed 2
        // of 3 Dubs...".
        if (isGroup && groupIndex + 1 < groupSize)
        {
            {
                const juce::ScopedLock held (replacementGroupLock);
                if (replacementGroup != nullptr && replacementGroup->operationId == operationId)
                    ++replacementGroup->next;
            }
            awaitLiveResult (ReplacementWorkflow::align, operationId, groupLifecycleId);
            reply.dubNumber = groupDub;
            reply.message = (isRevert ? "Reverted " : "Committed ") + juce::String ((int) groupIndex + 1) + " of "
                            + juce::String ((int) groupSize) + " Dubs...";
            setStatus (ui::StatusIndicator::busy, reply.message);
            appendLog ("\n\nLive bridge: " + kind + " verified for " + groupDubLabel (session, groupDub) + ".");
            return true;
        }

        if (isGroup)
        {
            // Last Dub: the group record is rewritten as complete. It keeps the members already on
            // disk when that file reads, and otherwise lists only this Dub.
            auto group = takeReplacementGroup();
            clipreplacement::GroupRecord written;
            juce::String readError;
            const auto groupFile = sessionGroupFile (session);
            std::vector<std::int32_t> members { groupDub };
            if (clipreplacement::readGroupRecord (groupFile, written, readError) == clipreplacement::recordRead)
                members = written.members;
            clipreplacement::GroupRecord complete;
            complete.version = 1;
            complete.sessionId = session.sessionId;
            complete.lifecycleId = lifecycleIdFor (session);
            complete.operationId = operationId;
            complete.kind = isRevert ? "revert" : "commit";
            complete.state = "complete";
            complete.members = members;
            clipreplacement::writeGroupRecordAtomically (groupFile, complete, readError);

            // A Commit with a guide remembers the Dub tracks under the group's project path; a
            // session without a Dub remembers an empty list.
            if (! isRevert && session.hasGuide)
            {
                juce::StringArray tracks;
                if (session.hasDub)
                {
                    tracks.add (session.dub.track);
                    for (const auto& extra : session.extraDubs)
                        tracks.add (extra.track);
                }
                if (! dubTrackMemory.remember (groupProjectPath, session.guide.track, tracks))
                    appendLog ("\nALIGN: could not save the remembered Dub tracks.");
            }
            group.reset();
        }

        operationGate.finish (operationId);
        evaluateAutoQuit();
        // Reached only once the whole operation verified, since earlier group members returned
        // above; the flags and the uncertain state are set for the finished operation.
        alignCommitted = ! isRevert;
        alignReverted = isRevert;
        alignRecoveryUncertain.store (false);
        settledRequestId();

        if (alignEngine != nullptr)
        {
            // Clips are released but the session is kept. The editor is hidden after the delay
            // only if no editor session ended meanwhile, since handlePluginEditorClosed bumps
            // editorSessionGeneration.
            alignEngine->releaseClipsKeepingSession();
            traceVocAlignCapture ("session after finishing: " + alignEngine->sessionReuseState());
            // On the controller's own one-shot steps: a pending hide goes with the controller.
            afterCaptureDelay (250, [this, generation = editorSessionGeneration]
            {
                if (generation == editorSessionGeneration)
                    hidePluginEditor();
            });
        }
        // Rows and workflow are refreshed from the bridge's current session, not from the one in
        // the request.
        const auto current = liveBridgeServer.getSession();
        updateClipRows (&current);
        refreshWorkflow (current);

        if (isGroup)
        {
            reply.dubNumber = groupDub;
            reply.message = isRevert ? "Reverted " + juce::String ((int) groupSize) + " Dubs to the prepared audio."
                                     : "Committed " + juce::String ((int) groupSize) + " Dubs and verified them in Live.";
        }
        else
        {
            reply.message = isRevert ? "Reverted to the prepared Dub." : "Committed and verified in Live.";
        }
        setStatus (ui::StatusIndicator::done, reply.message);
        appendLog (isRevert ? "\n\nLive bridge: Revert verified - prepared Dub is active."
                            : "\n\nLive bridge: Commit verified - aligned Dub is active.");
        return true;
    }

    // Live left the clip as it was?
    if (request.unchanged)
    {
        // Live left the clip alone and that is proven: the pending file is dropped and the state
        // follows from which file is active.
        if (proven || proof.activePlays || stoppedFirst)
        {
            record.pendingPath.clear();
            record.pending = {};
            // Active equal to prepared gives "reverted", equal to the source gives "prepared", and
            // anything else gives "committed".
            record.state = record.activePath == record.preparedPath ? "reverted"
                           : record.activePath == record.source.path ? "prepared"
                                                                      : "committed";
            record.operationId = operationId;
            clipreplacement::writeRecoveryRecordAtomically (recordFile, record, error);

            if (isGroup)
                stopReplacementGroup (session, false);
            operationGate.finish (operationId);
            evaluateAutoQuit();
            // Past the first Dub, earlier Dubs already changed, so the flags follow the operation
            // rather than this record.
            if (isGroup && groupIndex > 0)
            {
                alignCommitted = ! isRevert;
                alignReverted = isRevert;
            }
            else
            {
                alignCommitted = record.state == "committed";
                alignReverted = record.state == "reverted";
            }
            settledRequestId();

            reply.ok = false;
            reply.backupPath = record.preparedPath;
            reply.error = isRevert ? "Live was left unchanged because Revert could not be verified. Restart Zarn before trying Revert again."
                                   : "Live was left unchanged because the Dub replacement could not be verified. Restart Zarn before trying again.";

            if (stoppedFirst)
            {
                // changedDub is clamped to the session's Dub count: with 3 Dubs, a reported 0
                // becomes 1 and 5 becomes 3.
                const int dubs = std::max (1, zarn::align::dubCountOf (session));
                const int changed = juce::jlimit (1, dubs, (int) request.changedDub);
                reply.dubNumber = groupDub;
                reply.state = "unchanged";
                if (request.stoppedForLength)
                    reply.error = shortGroupDubLabel (session, changed) + ": its clip has empty space with no audio. Trim it to the audio, then press "
                                  + (isRevert ? "Revert." : "Commit.") + " Nothing in Live changed.";
                else if (isRevert)
                    reply.error = groupDubLabel (session, changed)
                                  + " changed after Commit: moved, or undone in Live. Nothing was changed. If you moved it, move it back, then press Revert.";
                else
                    reply.error = groupDubLabel (session, changed)
                                  + " changed after you added it. Your audio is safe. Nothing in Live was changed. Add it again, then press Commit.";
                setStatus (ui::StatusIndicator::error, reply.error);
                appendLog ("\n\nLive bridge: group stopped before any clip changed; " + groupDubLabel (session, changed)
                           + (request.stoppedForLength ? " does not fit its clip." : " moved."));
                return false;
            }

            if (isGroup)
            {
                reply.dubNumber = groupDub;
                reply.error = groupDubLabel (session, groupDub) + ": " + reply.error;
                // Some Dubs already changed, so the reply is partial. At index 2 of 4 in a Commit
                // it reads "2 of 4 Dubs went in." and asks for Revert to bring back the 2.
                if (groupIndex > 0)
                {
                    const auto done = juce::String ((int) groupIndex);
                    reply.state = "partial";
                    reply.error = done + " of " + juce::String ((int) groupSize) + (isRevert ? " Dubs went back. " : " Dubs went in. ")
                                  + shortGroupDubLabel (session, groupDub) + " was left as it was. "
                                  + (isRevert ? juce::String ("Press Revert again for the rest.")
                                              : "Press Revert to bring back the " + done + ".");
                }
            }
            setStatus (ui::StatusIndicator::error, reply.error);
            appendLog ("\n\nLive bridge: replacement stopped before deletion was confirmed.");
            return false;
        }
    }

    // Failed: recovered when Live put the prepared Dub back, else uncertain.
    if (request.recovered && proof.preparedPlays)
    {
        record.activePath = record.preparedPath;
        record.active = record.prepared;
        record.state = "recovered";
    }
    else
    {
        record.state = "uncertain";
    }
    record.pendingPath.clear();
    record.pending = {};
    record.operationId = operationId;
    clipreplacement::writeRecoveryRecordAtomically (recordFile, record, error);

    // The group is stopped, with the second argument true only for an uncertain outcome.
    if (isGroup)
        stopReplacementGroup (session, record.state == "uncertain");
    operationGate.finish (operationId);
    evaluateAutoQuit();
    settledRequestId();

    reply.ok = false;
    // Live's failure text is passed back alongside the sentence chosen by failureSentence.
    reply.failure = request.failure;
    reply.backupPath = record.preparedPath;
    reply.error = failureSentence (isRevert, request.recovered, request.recoveryDegraded);
    if (isGroup)
    {
        reply.dubNumber = groupDub;
        reply.error = groupDubLabel (session, groupDub) + ": " + reply.error;
    }
    setStatus (ui::StatusIndicator::error, reply.error);
    // The log records the observed clip's path, length, start and warping with the failure.
    appendLog ("\n\nLive bridge: replacement failed. " + (request.failure.isNotEmpty() ? request.failure : reply.error)
               + " [observed clip: path=" + clip.filePath + " lengthBeats=" + beatText (clip.lengthBeats)
               + " startBeats=" + beatText (clip.startBeats) + " warping=" + (clip.warping ? "1" : "0") + "]");
    return false;
}
