#include "warped/PreparationTransaction.h"

#include "warped/HostUndoProof.h"

namespace warpedpoc
{
namespace
{
constexpr size_t maxTerminalRecords = 32;

const char* const staleSentence = "Warped EDIT preparation response is stale.";
const char* const notWaitingForUndoSentence = "Warped EDIT preparation cannot authorize Undo before a verified copy and host proof.";
const char* const rollbackNeedsProofSentence = "Warped EDIT rollback requires a verified post-Consolidate host proof.";
const char* const postedBeforeCancelSentence = "Warped EDIT abort was rejected because the mutation may already have been posted.";

bool fail (juce::String& error, const char* sentence)
{
    error = sentence;
    return false;
}
} // namespace

juce::String preparationPhaseName (PreparationPhase phase)
{
    switch (phase)
    {
        case PreparationPhase::idle: return "idle";
        case PreparationPhase::consolidateDispatched: return "consolidate-dispatched";
        case PreparationPhase::copied: return "copied";
        case PreparationPhase::undoAuthorized: return "undo-authorized";
        case PreparationPhase::uncertain: return "uncertain";
    }
    return "unknown";
}

juce::String recoveryPreflightVerdictName (RecoveryPreflightVerdict verdict)
{
    switch (verdict)
    {
        case RecoveryPreflightVerdict::proceed: return "proceed";
        case RecoveryPreflightVerdict::proceedAfterRelease: return "proceed-after-release";
        case RecoveryPreflightVerdict::refuseIncomplete: return "refuse-incomplete";
        case RecoveryPreflightVerdict::refuseUncertain: return "refuse-uncertain";
        case RecoveryPreflightVerdict::refuseBusy: return "refuse-busy";
        case RecoveryPreflightVerdict::proceedOtherClipWhileLocked: return "proceed-other-clip-while-locked";
    }
    return "unknown";
}

bool claimAsyncDispatchRun (std::atomic<int>& state)
{
    int expected = 0;
    return state.compare_exchange_strong (expected, 1, std::memory_order_seq_cst);
}

bool cancelAsyncDispatchIfQueued (std::atomic<int>& state)
{
    int expected = 0;
    return state.compare_exchange_strong (expected, 3, std::memory_order_seq_cst);
}

int finishAsyncDispatch (std::atomic<int>& state)
{
    return state.exchange (2, std::memory_order_seq_cst);
}

//==============================================================================
bool PreparationTransaction::matchesLocked (const juce::String& operation, juce::int64 gen) const noexcept
{
    return currentOperationId == operation && currentGeneration == gen;
}

void PreparationTransaction::resetToIdleLocked()
{
    currentPhase = PreparationPhase::idle;
    currentOperationId.clear();
    requestId.clear();
    currentGeneration = 0;
    currentCopyPath.clear();
    currentUndoProof.clear();
    currentFailure.clear();
    dispatchClaimed = false;
}

void PreparationTransaction::rememberLocked (const juce::String& operation, juce::int64 gen,
                                             const juce::String& outcome)
{
    for (auto& record : terminals)
    {
        if (record.operationId == operation && record.generation == gen)
        {
            record.outcome = outcome;
            return;
        }
    }
    terminals.push_back ({ operation, gen, outcome });
    if (terminals.size() > maxTerminalRecords)
        terminals.erase (terminals.begin());
}

bool PreparationTransaction::proofMatchesTransaction (const juce::String& operation, juce::int64 gen,
                                                      const juce::String& proof, juce::String& error) const
{
    zarn::warpedpoc::HostUndoProof parsed;
    std::string parseError;
    if (! zarn::warpedpoc::parseHostUndoProof (proof.toStdString(), parsed, parseError))
    {
        error = juce::String (parseError);
        return false;
    }
    if (parsed.generation != gen || parsed.operationId != operation.toStdString())
        return fail (error, "Undo proof does not match this warped EDIT transaction.");
    return true;
}

//==============================================================================
PreparationTransaction::BeginResult PreparationTransaction::begin (const juce::String& operation,
                                                                   const juce::String& request, juce::int64 gen)
{
    const juce::ScopedLock sl (lock);
    BeginResult result;

    if (operation.isEmpty() || gen < 1 || request.isEmpty())
    {
        result.error = "Warped EDIT preparation requires an operation, request, and generation.";
        return result;
    }

    if (! isActiveLocked())
    {
        for (auto it = terminals.rbegin(); it != terminals.rend(); ++it)
        {
            if (it->operationId == operation && it->generation == gen)
            {
                result.accepted = result.duplicate = result.replayed = true;
                result.outcome = it->outcome;
                return result;
            }
        }
        resetToIdleLocked();
        currentPhase = PreparationPhase::consolidateDispatched;
        currentOperationId = operation;
        requestId = request;
        currentGeneration = gen;
        result.accepted = true;
        return result;
    }

    if (matchesLocked (operation, gen))
    {
        result.accepted = result.duplicate = true;
        return result;
    }

    result.error = currentPhase == PreparationPhase::uncertain
                       ? "Undo Consolidate in Live, then Open EDIT."
                       : "Finish the current warped EDIT preparation before starting another one.";
    return result;
}

bool PreparationTransaction::cancelBeforeDispatch (const juce::String& operation, juce::int64 gen)
{
    const juce::ScopedLock sl (lock);
    if (currentPhase != PreparationPhase::consolidateDispatched || ! matchesLocked (operation, gen))
        return false;

    if (dispatchClaimed)
    {
        // The shortcut may be on its way to Live: only a person can tell what happened.
        currentPhase = PreparationPhase::uncertain;
        currentFailure = postedBeforeCancelSentence;
        return false;
    }

    rememberLocked (operation, gen, "refused");
    resetToIdleLocked();
    return true;
}

bool PreparationTransaction::claimShortcutDispatch (const juce::String& operation, juce::int64 gen)
{
    const juce::ScopedLock sl (lock);
    if (currentPhase != PreparationPhase::consolidateDispatched || ! matchesLocked (operation, gen) || dispatchClaimed)
        return false;
    dispatchClaimed = true;
    return true;
}

bool PreparationTransaction::releaseShortcutDispatch (const juce::String& operation, juce::int64 gen)
{
    const juce::ScopedLock sl (lock);
    if (currentPhase != PreparationPhase::consolidateDispatched || ! matchesLocked (operation, gen) || ! dispatchClaimed)
        return false;
    dispatchClaimed = false;
    return true;
}

bool PreparationTransaction::markCopied (const juce::String& operation, juce::int64 gen, const juce::String& path,
                                         juce::String& error)
{
    const juce::ScopedLock sl (lock);
    if (! matchesLocked (operation, gen))
        return fail (error, staleSentence);

    if (currentPhase == PreparationPhase::copied || currentPhase == PreparationPhase::undoAuthorized)
    {
        if (path.isNotEmpty() && path == currentCopyPath)
            return true;
        return fail (error, "Warped EDIT preparation copy does not match its active transaction.");
    }
    if (currentPhase == PreparationPhase::consolidateDispatched && path.isNotEmpty())
    {
        currentCopyPath = path;
        currentPhase = PreparationPhase::copied;
        return true;
    }
    return fail (error, "Warped EDIT preparation is not ready to record its copied audio.");
}

bool PreparationTransaction::recordUndoProof (const juce::String& operation, juce::int64 gen,
                                              const juce::String& proof, juce::String& error)
{
    const juce::ScopedLock sl (lock);
    if (! matchesLocked (operation, gen))
        return fail (error, staleSentence);
    if (proof.isEmpty())
        return fail (error, "Warped EDIT preparation proof is empty.");
    if (currentPhase != PreparationPhase::consolidateDispatched && currentPhase != PreparationPhase::copied)
        return fail (error, "Warped EDIT preparation cannot record a proof in its current phase.");
    if (! proofMatchesTransaction (operation, gen, proof, error))
        return false;
    if (currentUndoProof.isNotEmpty() && currentUndoProof != proof)
        return fail (error, "Warped EDIT preparation proof does not match its active transaction.");
    currentUndoProof = proof;
    return true;
}

bool PreparationTransaction::authorizeUndo (const juce::String& operation, juce::int64 gen,
                                            const juce::String& proof, juce::String& error)
{
    const juce::ScopedLock sl (lock);
    if (! matchesLocked (operation, gen))
        return fail (error, staleSentence);

    if (currentPhase == PreparationPhase::copied)
    {
        if (proof.isEmpty() || currentCopyPath.isEmpty())
            return fail (error, notWaitingForUndoSentence);
        if (currentUndoProof.isEmpty() || currentUndoProof != proof)
            return fail (error, "Undo proof was not retained from the verified copy observation.");
        if (! proofMatchesTransaction (operation, gen, proof, error))
            return false;
        currentPhase = PreparationPhase::undoAuthorized;
        return true;
    }
    if (currentPhase == PreparationPhase::undoAuthorized)
    {
        if (proof.isNotEmpty() && proof == currentUndoProof)
            return true;
        return fail (error, "Warped EDIT Undo authorization does not match its active transaction.");
    }
    return fail (error, notWaitingForUndoSentence);
}

bool PreparationTransaction::authorizeRollback (const juce::String& operation, juce::int64 gen,
                                                const juce::String& proof, juce::String& error)
{
    const juce::ScopedLock sl (lock);
    if (! matchesLocked (operation, gen))
        return fail (error, staleSentence);

    if (currentPhase == PreparationPhase::consolidateDispatched)
    {
        if (proof.isEmpty())
            return fail (error, rollbackNeedsProofSentence);
        if (currentUndoProof.isEmpty() || currentUndoProof != proof)
            return fail (error, "Rollback proof was not retained from the verified host observation.");
        if (! proofMatchesTransaction (operation, gen, proof, error))
            return false;
        currentPhase = PreparationPhase::undoAuthorized;
        return true;
    }
    if (currentPhase == PreparationPhase::undoAuthorized)
    {
        if (proof.isNotEmpty() && proof == currentUndoProof)
            return true;
        return fail (error, "Warped EDIT rollback authorization does not match its active transaction.");
    }
    return fail (error, rollbackNeedsProofSentence);
}

bool PreparationTransaction::complete (const juce::String& operation, juce::int64 gen, bool restoreVerified,
                                       juce::String& error)
{
    const juce::ScopedLock sl (lock);
    if (! matchesLocked (operation, gen))
        return fail (error, staleSentence);
    if (currentPhase != PreparationPhase::undoAuthorized)
        return fail (error, "Warped EDIT preparation is not waiting for a verified restore.");
    if (! restoreVerified)
    {
        currentPhase = PreparationPhase::uncertain;
        currentFailure = "Live did not verify the original warped clip after Undo.";
        error = currentFailure;
        return false;
    }
    rememberLocked (operation, gen, "completed");
    resetToIdleLocked();
    return true;
}

bool PreparationTransaction::markUncertain (const juce::String& operation, juce::int64 gen,
                                            const juce::String& reason)
{
    const juce::ScopedLock sl (lock);
    if (! isActiveLocked() || ! matchesLocked (operation, gen))
        return false;
    currentPhase = PreparationPhase::uncertain;
    currentFailure = reason.isNotEmpty() ? reason
                                         : juce::String ("Warped EDIT preparation did not receive a conclusive host result.");
    return true;
}

bool PreparationTransaction::restoreUncertain (const juce::String& operation, juce::int64 gen,
                                               const juce::String& reason)
{
    const juce::ScopedLock sl (lock);
    if (operation.isEmpty() || gen < 1)
        return false;
    if (isActiveLocked() && ! matchesLocked (operation, gen))
        return false;
    currentPhase = PreparationPhase::uncertain;
    currentOperationId = operation;
    currentGeneration = gen;
    currentFailure = reason.isNotEmpty() ? reason : juce::String ("Undo Consolidate in Live, then Open EDIT.");
    return true;
}

bool PreparationTransaction::restoreUncertainWhileIdle (const juce::String& operation, juce::int64 gen,
                                                        const juce::String& reason)
{
    const juce::ScopedLock sl (lock);
    if (operation.isEmpty() || gen < 1 || isActiveLocked())
        return false;
    currentPhase = PreparationPhase::uncertain;
    currentOperationId = operation;
    currentGeneration = gen;
    currentFailure = reason.isNotEmpty() ? reason : juce::String ("Undo Consolidate in Live, then Open EDIT.");
    return true;
}

bool PreparationTransaction::clearUncertainAfterVerifiedOriginal()
{
    const juce::ScopedLock sl (lock);
    if (currentPhase != PreparationPhase::uncertain)
        return false;
    rememberLocked (currentOperationId, currentGeneration, "human-restored");
    resetToIdleLocked();
    return true;
}

//==============================================================================
bool PreparationTransaction::matches (const juce::String& operation, juce::int64 gen) const
{
    const juce::ScopedLock sl (lock);
    return isActiveLocked() && matchesLocked (operation, gen);
}

bool PreparationTransaction::isBusy() const
{
    const juce::ScopedLock sl (lock);
    return isActiveLocked();
}

bool PreparationTransaction::isUncertain() const
{
    const juce::ScopedLock sl (lock);
    return currentPhase == PreparationPhase::uncertain;
}

bool PreparationTransaction::shortcutDispatchClaimed() const
{
    const juce::ScopedLock sl (lock);
    return dispatchClaimed;
}

PreparationPhase PreparationTransaction::phase() const
{
    const juce::ScopedLock sl (lock);
    return currentPhase;
}

PreparationTransaction::Snapshot PreparationTransaction::snapshot() const
{
    const juce::ScopedLock sl (lock);
    return { currentPhase, currentOperationId, currentGeneration, currentCopyPath, currentUndoProof, currentFailure };
}

juce::String PreparationTransaction::operationId() const
{
    const juce::ScopedLock sl (lock);
    return currentOperationId;
}

juce::int64 PreparationTransaction::generation() const
{
    const juce::ScopedLock sl (lock);
    return currentGeneration;
}

juce::String PreparationTransaction::copyPath() const
{
    const juce::ScopedLock sl (lock);
    return currentCopyPath;
}

juce::String PreparationTransaction::undoProof() const
{
    const juce::ScopedLock sl (lock);
    return currentUndoProof;
}

juce::String PreparationTransaction::failure() const
{
    const juce::ScopedLock sl (lock);
    return currentFailure;
}
} // namespace warpedpoc
