// The device's "commit" and "revert": the already-completed check, the Commit job on the
// message thread with its wait limit, the single-Dub Revert prepared on the worker, and the
// one wording that every failure of both passes through.
#include "app/MainWindow.h"

#include "align/AlignSessionFiles.h"
#include "storage/AudioFileFacts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace
{
// Returned when the request carries no id, before any lock or record is read.
const char* const msgIncomplete = "The ALIGN request is incomplete.";
// Used both when the id matches the last finished request and when the session's recovery record
// already names this id in a settled state.
const char* const msgAlreadyCompleted = "This ALIGN request was already completed. No Live change was made.";
const char* const msgCommitTimedOut = "Commit timed out. Audio was kept; restart Zarn before trying again.";
// Its lower-case form contains "no prepared dub", so it is re-worded by the last table row and
// then given the plain " No Live clip was changed." suffix.
const char* const msgNoPreparedDub = "No prepared Dub is available for Revert in this lifecycle.";
// Already contains "No Live change was made", so safePreflightMessage returns it unchanged with no
// suffix.
const char* const msgRecoveryUncertain = "ALIGN recovery is uncertain. Files were kept; no Live change was made.";

// One table row: any one of several substrings selects a single user sentence.
struct Wording
{
    // Kept in lower case because they are matched case-sensitively against text that has already
    // been lowered.
    std::initializer_list<const char*> patterns;
    const char* sentence;
};

// First match wins; the patterns are compared in lower case.
const Wording preflightWording[] {
    { { "finish the current", "operation is busy" }, "ALIGN is busy. Wait for the current operation to finish, then try again." },
    { { "sample rate", "sample rates" }, "Guide and Dub use different sample rates. Convert the clips in Live, then try again." },
    { { "writable", "write access", "could not protect" },
      "ALIGN could not save its protected audio copy. Check free disk space, then try again." },
    { { "could not render", "offline render", "could not create output", "could not write rendered" },
      "ALIGN could not render the aligned Dub. Match the clips in VocAlign, then try Commit again." },
    { { "align in vocalign" }, "Match the clips in VocAlign, then press Commit." },
    { { "prepared dub changed" }, "The prepared Dub changed, so Commit stopped. Set Dub again before retrying." },
    { { "prepared guide changed" }, "The prepared Guide changed, so Commit stopped. Set Guide and Set Dub again." },
    { { "selected dub no longer matches" }, "The selected Dub changed, so Commit stopped. Set Dub again before retrying." },
    { { "dub clip identity" }, "The Dub clip identity is incomplete. Set Dub again before Commit." },
    { { "prepared audio could not be validated" }, "ALIGN could not validate the prepared audio. Set Guide and Set Dub again." },
    { { "could not choose a distinct aligned output" },
      "ALIGN could not prepare a distinct aligned Dub. Restart Zarn, then try Commit again." },
    { { "fresh aligned render could not be validated" },
      "ALIGN could not verify the aligned Dub. Match in VocAlign, then try Commit again." },
    { { "recovery record", "recovery storage" }, "ALIGN could not verify its recovery state. Restart Zarn, then set Dub again." },
    { { "could not verify the protected prepared dub" },
      "ALIGN could not verify the protected prepared Dub. Set Dub again before retrying." },
    { { "no prepared dub" }, "Revert could not find a prepared Dub. Set Dub again, then try Revert." },
};

// Returns true at the first part found and false for an empty list; the flag picks
// case-insensitive or exact matching.
bool containsAny (const juce::String& text, std::initializer_list<const char*> parts, bool ignoringCase)
{
    for (const auto* part : parts)
        if (ignoringCase ? text.containsIgnoreCase (part) : text.contains (part))
            return true;
    return false;
}

// True only when the record holds a valid signature, a non-empty path, and the file at that path
// still matches the signature; any one failing drops the "safe" wording from failure messages.
bool preparedDubIsSafe (const clipreplacement::RecoveryRecord& record)
{
    return record.prepared.isValid() && record.preparedPath.isNotEmpty()
           && clipreplacement::matchesFileSignature (juce::File (record.preparedPath), record.prepared);
}

/** Marks the record as waiting for its Revert: the new "reverted-" copy when one was made
    (none: the prepared file itself goes back in). */
void setPendingRevert (clipreplacement::RecoveryRecord& record, const juce::File& copy,
                       const clipreplacement::FileSignature& copySignature, const juce::String& operationId,
                       const juce::String& requestId)
{
    record.operationId = operationId;
    record.requestId = requestId;
    // A default-constructed File means no copy was made.
    if (copy != juce::File())
    {
        record.pendingPath = copy.getFullPathName();
        record.pending = copySignature;
    }
    else
    {
        record.pendingPath = record.preparedPath;
        record.pending = record.prepared;
    }
    // Both revert paths refuse a record in this state on a later request, treating it as
    // uncertain.
    record.state = "pendingRevert";
}
} // namespace

// Maps raw error text to a fixed sentence via the table, then adds the outcome suffix unless the
// sentence already states one. For example, "Set Guide and Dub in Live first." matches no row,
// stays as it is, and with preparedDubSafe false gains " No Live clip was changed.".
juce::String MainWindow::safePreflightMessage (const juce::String& text, bool preparedDubSafe)
{
    const auto lower = text.toLowerCase();
    // Text that matches no row passes through unchanged.
    juce::String sentence = text;
    for (const auto& row : preflightWording)
    {
        // An exact match is enough here because both sides are already lower case.
        if (containsAny (lower, row.patterns, false))
        {
            sentence = row.sentence;
            break;
        }
    }

    // Sentences that already state their outcome are returned as they are, so the suffix is never
    // doubled.
    if (containsAny (sentence, { "No Live clip was changed", "No Live change was made", "prepared Dub is safe",
                                 "Revert is blocked", "protect your audio" }, true))
        return sentence;

    // The suffix follows what was passed in: a changed or missing prepared Dub is never "safe".
    if (containsAny (lower, { "prepared dub changed", "prepared guide changed", "selected dub no longer matches",
                              "could not verify the protected prepared dub", "no prepared dub" }, false))
        return sentence + " No Live clip was changed.";

    // The "safe" clause is added only when the caller has verified the prepared Dub.
    return sentence + (preparedDubSafe ? " No Live clip was changed; the prepared Dub is safe." : " No Live clip was changed.");
}

//==============================================================================
bool MainWindow::alignRequestAlreadyCompleted (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                               bridge::CommandResponse& reply)
{
    // Returns true when the caller must stop, with reply.error already set; false means the
    // request is new.
    if (request.id.isEmpty())
    {
        reply.error = msgIncomplete;
        return true;
    }
    {
        // lastFinishedRequestId is shared state, read under the same lock that guards replacement
        // bookkeeping.
        const juce::ScopedLock held (replacementLock);
        if (request.id == lastFinishedRequestId)
        {
            reply.error = msgAlreadyCompleted;
            return true;
        }
    }

    clipreplacement::RecoveryRecord record;
    juce::String error;
    // Only settled states count as completed; pending or uncertain records fall through so the
    // callers apply their own refusals.
    if (readRecoveryForSession (session, record, error) && record.requestId == request.id
        && (record.state == "prepared" || record.state == "committed" || record.state == "reverted" || record.state == "recovered"))
    {
        reply.error = msgAlreadyCompleted;
        // Points the caller at the prepared copy that the earlier run kept.
        reply.backupPath = record.preparedPath;
        return true;
    }
    return false;
}

//==============================================================================
/** Shared by the waiting worker and the job, so that either may finish last. */
struct MainWindow::CommitJob
{
    // A copy of the session, so the job does not depend on the caller's reference after posting.
    bridge::LiveSession session;
    double tempo = 0.0;
    juce::String projectPath, projectKey, requestId, lifecycleId;
    // Stamped just before posting; runCommitJob subtracts it to record how long the job waited in
    // the queue.
    double postedAtMs = 0.0;
    std::chrono::steady_clock::time_point deadline; // when the worker stops waiting, counted from the posting

    // Atomic because the job sets it on the message thread and the waiting worker reads it.
    std::atomic<bool> success { false };
    juce::String error; // the fields below are written by the job before it signals
    juce::File commitFile;
    clipreplacement::RecoveryRecord record;
    std::vector<bridge::ReplacementEntry> replacements;
    juce::String operationId;
    // Constructed as a manual-reset event, so once signalled it stays signalled for any later
    // wait.
    juce::WaitableEvent done { true };
};

// Refuses repeats and unprepared sessions, opens a committing operation on the gate, runs the
// commit preparation on the message thread within a wait limit, then fills the reply for the Live
// side to apply.
void MainWindow::runCommitRequest (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                                   const bridge::LiveSession& session)
{
    if (alignRequestAlreadyCompleted (request, session, reply))
        return;

    if (! session.hasGuide || ! session.hasDub)
    {
        reply.error = safePreflightMessage ("Set Guide and Dub in Live first.", false);
        return;
    }
    // The key must equal the one openPluginEditor stored when the aligner window opened; an empty
    // key never passes.
    const auto key = alignSessionKey (session);
    if (key.isEmpty() || key != getAlignedSessionKey())
    {
        reply.error = safePreflightMessage ("Press ALIGN for these clips before Commit.", false);
        appendLog ("\r\nCommit refused: these clips have not been aligned.");
        return;
    }
    juce::String rateError;
    if (! checkSessionSampleRates (session, rateError))
    {
        reply.error = safePreflightMessage (rateError, false);
        return;
    }

    // Shared so the posted lambda and this worker can each outlive the other.
    auto job = std::make_shared<CommitJob>();
    job->session = session;
    job->tempo = request.tempo;
    job->projectPath = request.projectPath;
    // Falls back to the session id when the request names no project.
    job->projectKey = request.projectId.isNotEmpty() ? request.projectId : session.sessionId;
    job->requestId = request.id;
    job->lifecycleId = request.lifecycleId;

    juce::String gateError;
    // From here, every exit must end the operation: shutdown and timeout below, a failed job
    // inside runCommitJob; the success path leaves it open while the Live result is awaited.
    if (! operationGate.begin (clipreplacement::Operation::committing, request.id, job->operationId, gateError))
    {
        reply.error = safePreflightMessage (gateError, false);
        return;
    }

    // The limit is known before the job is posted: the job's reads of Live's file end with
    // the worker's wait, both counted from the posting.
    const auto facts = inspectAudioFile (sessionDubFile (session));
    // Any zero or negative field makes the file unusable, and the length falls back to 0 seconds.
    const bool usable = facts.sampleRate > 0 && facts.bitsPerSample > 0 && facts.numChannels > 0 && facts.lengthInSamples > 0;
    // For example, 441000 samples at 44100 Hz gives 10 seconds.
    const double seconds = usable ? (double) facts.lengthInSamples / facts.sampleRate : 0.0;
    // A positive configured wait overrides the limit computed from the Dub length and the Dub
    // count.
    const auto limit = finalizeLimits.commitWaitMs > 0 ? (std::int64_t) finalizeLimits.commitWaitMs
                                                       : zarn::align::commitWaitLimitMs (seconds, zarn::align::dubCountOf (session));

    bool finished = true;
    job->postedAtMs = juce::Time::getMillisecondCounterHiRes();
    // Clamped so the millisecond count fits in an int.
    job->deadline = std::chrono::steady_clock::now()
                  + std::chrono::milliseconds (std::min<std::int64_t> (limit, std::numeric_limits<int>::max()));
    // Run inline on the message thread, so finished stays true and no timeout can occur on this
    // path.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        runCommitJob (*job);
    }
    else
    {
        // No liveness share: the worker's limit bounds the wait, and the job, never
        // withdrawn, ends the gate operation itself when it fails.
        juce::MessageManager::callAsync ([this, job, token = existing]
        {
            // When the flag reads false the job is skipped, but done is still signalled so the
            // worker's wait ends at once.
            if (token->load())
                runCommitJob (*job);
            else
                job->done.signal();
        });

        // When shutdown begins the job never runs.
        const auto left = std::chrono::duration<double, std::milli> (job->deadline - std::chrono::steady_clock::now());
        const auto waited = waitForPostedJob (job->done, left.count());
        if (waited == PostedJobWait::shuttingDown)
        {
            operationGate.finish (job->operationId);
            reply.error = "ALIGN is shutting down. No Live change was made.";
            return;
        }
        // Any result other than done is treated as a timeout below.
        finished = waited == PostedJobWait::done;
    }

    if (! finished)
    {
        // The job may still run after this point, so the recovery state cannot be trusted.
        alignRecoveryUncertain.store (true);
        operationGate.finish (job->operationId);
        // Status and log updates are posted to the message thread rather than made from this
        // worker.
        post ([this]
        {
            setStatus (ui::StatusIndicator::error, msgCommitTimedOut);
            appendLog ("\n\nLive bridge: commit preparation timed out; recovery was marked uncertain.");
            refreshWorkflow (liveBridgeServer.getSession());
        });
        reply.error = msgCommitTimedOut;
        return;
    }

    // Errors and the record are read only after done, which the job signals after writing them.
    if (! job->success.load())
    {
        const auto text = job->error.isNotEmpty() ? job->error : juce::String ("Commit failed.");
        reply.error = safePreflightMessage (text, preparedDubIsSafe (job->record));
        return;
    }

    const auto& record = job->record;
    reply.ok = true;
    reply.state = "applying";
    // Only the group path fills the replacements list, so an empty list means a single Dub.
    reply.message = job->replacements.empty() ? "Applying aligned Dub..." : "Applying aligned Dubs...";
    reply.operationId = job->operationId;
    reply.commitPath = job->commitFile.getFullPathName();
    reply.backupPath = record.preparedPath;
    reply.expectedPath = record.activePath;
    // The Live clip path is expected only when the clip still plays the original source file.
    if (record.activePath == record.source.path)
        reply.expectedLiveClipPath = record.clipSnapshot.liveClipPath;
    reply.targetPath = record.pendingPath;
    reply.trackIndex = record.trackIndex;
    reply.startBeats = record.startBeats;
    reply.clipName = record.clipSnapshot.name;
    reply.replacements = job->replacements;

    awaitLiveResult (ReplacementWorkflow::align, job->operationId, request.lifecycleId);
    // The single path has no replacement entries, so at least 1 is passed as the count.
    armReplacementFinalizationWatchdog (request, session, false, job->operationId,
                                        std::max (1, (int) job->replacements.size()));
}

// Always runs on the message thread, either inline or from the posted lambda, and writes its
// results into the shared job before signalling.
void MainWindow::runCommitJob (CommitJob& job)
{
    commitQueueDelayMs = juce::Time::getMillisecondCounterHiRes() - job.postedAtMs;
    setStatus (ui::StatusIndicator::busy, "Preparing aligned Dub...");

    bool ok = false;
    // Sets the deadline for the preparation's reads for the length of this call and clears it
    // afterwards.
    commitReadDeadline = job.deadline;
    // A session with extra Dubs takes the group path, which also fills the replacement entries.
    if (job.session.hasDub && ! job.session.extraDubs.empty())
        ok = prepareGroupCommitFiles (job.session, job.tempo, job.projectPath, job.projectKey, job.requestId, job.lifecycleId,
                                      job.operationId, job.error, job.commitFile, job.record, job.replacements);
    else
        ok = prepareCommitFiles (job.session, job.tempo, job.projectPath, job.projectKey, job.requestId, job.operationId,
                                 job.error, job.commitFile, job.record, 1, true);
    commitReadDeadline.reset();

    // Stored before the signal so the worker never sees done with a stale result.
    job.success.store (ok);
    if (! ok)
    {
        appendLog ("\n\nLive bridge: commit failed. " + job.error);
        setStatus (ui::StatusIndicator::error, "Commit stopped before Live changed. Your prepared Dub is safe.");
        // Ended here because the worker may already have stopped waiting and cannot end it.
        operationGate.finish (job.operationId);
        if (! shuttingDown.load() && canAutoQuit())
            quitApplication();
    }
    // Signalled last so every field above is written before the worker reads it.
    job.done.signal();
}

//==============================================================================
void MainWindow::runRevertRequest (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                                   const bridge::LiveSession& session)
{
    // Restores the prepared Dub for one committed Dub: checks the record, opens a reverting
    // operation, marks the record pendingRevert on disk, and replies with the paths to apply.
    if (alignRequestAlreadyCompleted (request, session, reply))
        return;

    if (session.hasDub && ! session.extraDubs.empty())
    {
        prepareGroupRevert (request, session, reply);
        return;
    }

    clipreplacement::RecoveryRecord record;
    juce::String error;
    // An unreadable or absent record is reported as having no prepared Dub.
    if (! readRecoveryForSession (session, record, error))
    {
        reply.error = safePreflightMessage (msgNoPreparedDub, false);
        return;
    }
    // A record left mid-operation blocks Revert until its recovery is settled.
    if (record.state == "uncertain" || record.state == "pendingCommit" || record.state == "pendingRevert")
    {
        reply.error = safePreflightMessage (msgRecoveryUncertain, false);
        return;
    }
    if (! validateRecoveryFiles (record, error))
    {
        reply.error = safePreflightMessage (error, false);
        return;
    }

    juce::String operationId;
    if (! operationGate.begin (clipreplacement::Operation::reverting, request.id, operationId, error))
    {
        reply.error = safePreflightMessage (error, false);
        return;
    }

    clipreplacement::FileSignature copySignature;
    // May return a default File, in which case the prepared file itself becomes the target.
    const auto copy = makeRevertOutputFile (record, request.projectPath, &copySignature);
    setPendingRevert (record, copy, copySignature, operationId, request.id);

    // The record must be on disk before Live is asked to change anything; if the write fails, the
    // operation ends here.
    if (! clipreplacement::writeReplacementRecord (sessionRecoveryFile (session), record, error))
    {
        operationGate.finish (operationId);
        // On this worker the auto-quit check would read windows the message thread may be
        // destroying; it runs there instead.
        post ([this] { evaluateAutoQuit(); });
        // The "safe" wording depends on whether the prepared file still matches its signature.
        reply.error = safePreflightMessage (error, preparedDubIsSafe (record));
        return;
    }

    reply.ok = true;
    reply.state = "applying";
    reply.message = "Applying prepared Dub...";
    reply.operationId = operationId;
    reply.backupPath = record.preparedPath;
    reply.expectedPath = record.activePath;
    reply.targetPath = record.pendingPath;
    reply.trackIndex = record.trackIndex;
    reply.startBeats = record.startBeats;
    reply.clipName = record.clipSnapshot.name;

    awaitLiveResult (ReplacementWorkflow::align, operationId, request.lifecycleId);
    // true selects revert handling; one Dub is expected.
    armReplacementFinalizationWatchdog (request, session, true, operationId, 1);
}

//==============================================================================
bool MainWindow::prepareGroupRevert (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                     bridge::CommandResponse& reply)
{
    // Gathers every Dub whose recovery record is committed, refusing the whole group if any record
    // is unreadable or mid-operation, then writes all records and installs one group for the Live
    // result.
    if (! session.hasDub)
    {
        reply.error = safePreflightMessage (msgNoPreparedDub, false);
        return false;
    }

    std::vector<clipreplacement::GroupMember> members;
    // Walks from the highest Dub number down to 1, so members end up in descending order.
    for (int n = zarn::align::dubCountOf (session); n >= 1; --n)
    {
        clipreplacement::GroupMember member;
        member.dub = n;
        member.recoveryFile = sessionRecoveryFile (session, n);
        juce::String error;
        const auto read = clipreplacement::readRecoveryRecord (member.recoveryFile, member.previous, error);
        // A Dub with no record is simply not part of the revert.
        if (read == clipreplacement::recordMissing)
            continue;
        const auto& state = member.previous.state;
        if (read != clipreplacement::recordRead || state == "uncertain" || state == "pendingCommit" || state == "pendingRevert")
        {
            reply.error = safePreflightMessage (msgRecoveryUncertain, false);
            return false;
        }
        // Only committed Dubs are reverted; prepared or already reverted ones are skipped.
        if (state != "committed")
            continue;
        if (! validateRecoveryFiles (member.previous, error))
        {
            // The wording of the sentence is reviewed; the label in front keeps the Dub named.
            reply.error = groupDubLabel (session, n) + ": " + safePreflightMessage (error, false);
            return false;
        }
        member.hadPrevious = true;
        members.push_back (std::move (member));
    }
    // For example, three Dubs with none committed leave the list empty.
    if (members.empty())
    {
        reply.error = safePreflightMessage (msgNoPreparedDub, false);
        return false;
    }

    juce::String operationId, error;
    if (! operationGate.begin (clipreplacement::Operation::reverting, request.id, operationId, error))
    {
        reply.error = safePreflightMessage (error, false);
        return false;
    }

    // Holds only the new copies, so they can be removed if the records cannot be written.
    juce::Array<juce::File> made;
    for (auto& member : members)
    {
        auto& record = member.record;
        record = member.previous;
        clipreplacement::FileSignature copySignature;
        const auto copy = makeRevertOutputFile (record, request.projectPath, &copySignature);
        if (copy != juce::File())
            made.add (copy);
        setPendingRevert (record, copy, copySignature, operationId, request.id);
    }

    if (! writeGroupRecords (session, operationId, true, members, error))
    {
        // Records that could not be put back may name these files: keep them then.
        if (! alignRecoveryUncertain.load())
            for (auto& f : made)
                f.deleteFile();
        operationGate.finish (operationId);
        post ([this] { evaluateAutoQuit(); });
        // Passes true, so the message states that the prepared Dub is safe.
        reply.error = safePreflightMessage (error, true);
        return false;
    }

    reply.replacements.clear();
    for (const auto& member : members)
    {
        const auto& r = member.record;
        bridge::ReplacementEntry entry;
        entry.dubNumber = member.dub;
        entry.backupPath = r.preparedPath;
        entry.expectedPath = r.activePath;
        entry.targetPath = r.pendingPath;
        entry.trackIndex = r.trackIndex;
        entry.startBeats = r.startBeats;
        entry.clipName = r.clipSnapshot.name;
        reply.replacements.push_back (entry);
    }

    // Copied, not referenced, because members is moved into the group below; with Dubs 3 and 1
    // committed this is Dub 3's record.
    const auto first = members.front().record;
    // Taken before the move for the same reason.
    const auto count = (int) members.size();
    auto group = std::make_unique<ReplacementGroup>();
    group->operationId = operationId;
    group->isRevert = true;
    group->lifecycleId = request.lifecycleId;
    group->members = std::move (members);
    installReplacementGroup (std::move (group));

    reply.ok = true;
    reply.operationId = operationId;
    reply.backupPath = first.preparedPath;
    reply.expectedPath = first.activePath;
    reply.targetPath = first.pendingPath;
    reply.trackIndex = first.trackIndex;
    reply.startBeats = first.startBeats;
    reply.clipName = first.clipSnapshot.name;

    awaitLiveResult (ReplacementWorkflow::align, operationId, request.lifecycleId);
    // The watchdog expects one result per reverted member.
    armReplacementFinalizationWatchdog (request, session, true, operationId, count);

    // Set only after the group is installed and the watchdog is armed.
    reply.state = "applying";
    reply.message = "Applying prepared Dubs...";
    return true;
}
