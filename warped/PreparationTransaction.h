#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

/* The single record of the warped-clip preparation in progress. It admits one
   preparation at a time, checks that every later step names the active one, moves
   the phase on only in the permitted order and remembers how the last 32
   preparations ended, so that a repeated request is answered from memory instead
   of repeating a Consolidate.

   Shared by the bridge's two worker threads and the message thread: every member
   takes the one lock for its whole body and getters hand out copies. A sequence
   of calls is not atomic as a whole, so each step re-checks operation, generation
   and phase itself. The controller owns exactly one for the life of the process. */
namespace warpedpoc
{
enum class PreparationPhase : juce::int32
{
    idle = 0,
    consolidateDispatched = 1,
    copied = 2,
    undoAuthorized = 3,
    uncertain = 4
};

enum class RecoveryPreflightVerdict : juce::int32
{
    proceed = 0,
    proceedAfterRelease = 1,
    refuseIncomplete = 2,
    refuseUncertain = 3,
    refuseBusy = 4,
    proceedOtherClipWhileLocked = 5
};

/** The names the device and the lock file see; "unknown" for any other value. */
juce::String preparationPhaseName (PreparationPhase phase);
juce::String recoveryPreflightVerdictName (RecoveryPreflightVerdict verdict);

/* Dispatch state of one posted message-thread job: 0 queued, 1 running, 2 finished,
   3 cancelled. Exactly one of claiming (by the job) and cancelling (by its waiting
   worker) can succeed. */
bool claimAsyncDispatchRun (std::atomic<int>& state);
bool cancelAsyncDispatchIfQueued (std::atomic<int>& state);
int finishAsyncDispatch (std::atomic<int>& state);

class PreparationTransaction
{
public:
    struct TerminalRecord
    {
        juce::String operationId;
        juce::int64 generation = 0;
        juce::String outcome;  // "completed", "refused" or "human-restored"
    };

    struct BeginResult
    {
        bool accepted = false;
        bool duplicate = false;  // repeats a preparation that is active or already ended
        bool replayed = false;   // answered from a terminal record
        juce::String outcome;
        juce::String error;
    };

    PreparationTransaction() = default;
    PreparationTransaction (const PreparationTransaction&) = delete;
    PreparationTransaction& operator= (const PreparationTransaction&) = delete;

    BeginResult begin (const juce::String& operation, const juce::String& request, juce::int64 gen);

    /** Ends a preparation whose shortcut was never posted ("refused"). Once the
        shortcut's dispatch was claimed it is refused and the preparation becomes
        uncertain instead: Live may already have consolidated the clip. */
    bool cancelBeforeDispatch (const juce::String& operation, juce::int64 gen);

    /** Called right before the Consolidate shortcut may be posted to Live; succeeds
        once per preparation, and only while it is consolidate-dispatched and not
        cancelled. Post nothing unless this returned true. */
    bool claimShortcutDispatch (const juce::String& operation, juce::int64 gen);

    /** Withdraws the claim when the injector reported that nothing was posted, so
        that cancelBeforeDispatch ends the preparation cleanly again. */
    bool releaseShortcutDispatch (const juce::String& operation, juce::int64 gen);

    bool markCopied (const juce::String& operation, juce::int64 gen, const juce::String& path, juce::String& error);
    bool recordUndoProof (const juce::String& operation, juce::int64 gen, const juce::String& proof,
                          juce::String& error);
    bool authorizeUndo (const juce::String& operation, juce::int64 gen, const juce::String& proof,
                        juce::String& error);
    bool authorizeRollback (const juce::String& operation, juce::int64 gen, const juce::String& proof,
                            juce::String& error);
    bool complete (const juce::String& operation, juce::int64 gen, bool restoreVerified, juce::String& error);
    bool markUncertain (const juce::String& operation, juce::int64 gen, const juce::String& reason);

    /** Start-up: takes over a preparation left uncertain by an earlier run (the persisted lock). */
    bool restoreUncertain (const juce::String& operation, juce::int64 gen, const juce::String& reason);

    /** Like restoreUncertain, but only while no preparation is active: a lock read again
        later in the run never takes over the preparation that wrote it. */
    bool restoreUncertainWhileIdle (const juce::String& operation, juce::int64 gen, const juce::String& reason);

    /** A person verified the original clip in Live: returns true when it was uncertain. */
    bool clearUncertainAfterVerifiedOriginal();

    bool matches (const juce::String& operation, juce::int64 gen) const;
    bool isBusy() const;
    bool isUncertain() const;
    bool shortcutDispatchClaimed() const;

    PreparationPhase phase() const;

    /** The whole state at one instant, for a lock file or a reply. */
    struct Snapshot
    {
        PreparationPhase phase = PreparationPhase::idle;
        juce::String operationId;
        juce::int64 generation = 0;
        juce::String copyPath;
        juce::String undoProof;
        juce::String failure;
    };
    Snapshot snapshot() const;

    juce::String operationId() const;
    juce::int64 generation() const;
    juce::String copyPath() const;
    juce::String undoProof() const;
    juce::String failure() const;

private:
    bool isActiveLocked() const noexcept { return currentPhase != PreparationPhase::idle; }
    bool matchesLocked (const juce::String& operation, juce::int64 gen) const noexcept;
    bool proofMatchesTransaction (const juce::String& operation, juce::int64 gen, const juce::String& proof,
                                  juce::String& error) const;
    void resetToIdleLocked();
    void rememberLocked (const juce::String& operation, juce::int64 gen, const juce::String& outcome);

    mutable juce::CriticalSection lock;
    PreparationPhase currentPhase = PreparationPhase::idle;
    juce::String currentOperationId;
    juce::String requestId;
    juce::int64 currentGeneration = 0;
    juce::String currentCopyPath;
    juce::String currentUndoProof;
    juce::String currentFailure;
    bool dispatchClaimed = false;
    std::vector<TerminalRecord> terminals;  // oldest first, at most 32
};
} // namespace warpedpoc
