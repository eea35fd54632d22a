/*
 * Drives one PreparationTransaction through its phases and checks each public step's return value,
 * error text and resulting state. The fixture's helpers build the ordinary road (begin,
 * markCopied, recordUndoProof, authorizeUndo) so later tests start from a known phase, and
 * expectIdle checks that every accessor has been reset. Ended preparations are remembered by
 * operation and generation: begin on a remembered pair replays its outcome ("completed",
 * "refused", "human-restored") instead of starting again, and the tests pin that this memory holds
 * 32 records. A table test applies every step from every phase and compares the resulting phase
 * names.
 */
#include "warped/PreparationTransaction.h"
#include "warped/TransactionTestSupport.h"

#include <gtest/gtest.h>

using namespace warpedpoc;
using zarn::test::undoProofFor;

namespace
{
// Operation id of every fixture preparation; other tests use ids such as edit-warped-2 or op-N so
// they never match it.
const juce::String op = "edit-warped-1";
constexpr juce::int64 gen = 5;

// Error text that each error-reporting step gives when its operation or generation does not match
// the active preparation, including while idle.
const char* const stale = "Warped EDIT preparation response is stale.";

// Gives each test a fresh transaction, a shared error string that failing steps fill, and a bound
// proof for op and gen.
struct Transaction : ::testing::Test
{
    PreparationTransaction t;
    juce::String error;
    // Built with the default Undo title; a proof for another operation, generation or title is a
    // different proof and is refused where this one is expected.
    juce::String proof = undoProofFor (op, gen);

    // Only operation and generation identify a preparation; the request id does not, as BeginTable
    // shows.
    void beginNew()
    {
        const auto r = t.begin (op, "req-1", gen);
        ASSERT_TRUE (r.accepted);
        ASSERT_FALSE (r.duplicate);
    }
    // Leaves the preparation copied with the proof retained; recording the proof does not move the
    // phase.
    void toCopied()
    {
        beginNew();
        ASSERT_TRUE (t.markCopied (op, gen, "/w/edit/edit-prep-s-5.wav", error)) << error;
        ASSERT_TRUE (t.recordUndoProof (op, gen, proof, error)) << error;
    }
    void toUndoAuthorized()
    {
        toCopied();
        ASSERT_TRUE (t.authorizeUndo (op, gen, proof, error)) << error;
    }
    // Idle means every field is reset: empty id, generation 0, no copy path, proof or failure, and
    // not busy.
    void expectIdle()
    {
        EXPECT_EQ (t.phase(), PreparationPhase::idle);
        EXPECT_FALSE (t.isBusy());
        EXPECT_TRUE (t.operationId().isEmpty());
        EXPECT_EQ (t.generation(), 0);
        EXPECT_TRUE (t.copyPath().isEmpty());
        EXPECT_TRUE (t.undoProof().isEmpty());
        EXPECT_TRUE (t.failure().isEmpty());
    }
};
} // namespace

// The name lists are indexed by enum value; phase 5, verdict 6 and phase -1 all map to "unknown".
TEST (PreparationNames, PhasesAndVerdicts)
{
    const char* const phases[] = { "idle", "consolidate-dispatched", "copied", "undo-authorized", "uncertain", "unknown" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (preparationPhaseName (static_cast<PreparationPhase> (i)), phases[i]);
    const char* const verdicts[] = { "proceed", "proceed-after-release", "refuse-incomplete", "refuse-uncertain",
                                     "refuse-busy", "proceed-other-clip-while-locked", "unknown" };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (recoveryPreflightVerdictName (static_cast<RecoveryPreflightVerdict> (i)), verdicts[i]);
    EXPECT_EQ (preparationPhaseName (static_cast<PreparationPhase> (-1)), "unknown");
}

// The async-dispatch state is an int the helpers move between values: cancel takes 0 to 3, claim
// takes 0 to 1, finish takes 1 to 2. Once claimed, cancel fails, and once cancelled, claim fails,
// so a queued job either runs or is withdrawn, never both.
TEST (AsyncDispatch, ClaimAndCancelExcludeEachOther)
{
    std::atomic<int> state { 0 };
    EXPECT_TRUE (cancelAsyncDispatchIfQueued (state));
    EXPECT_FALSE (claimAsyncDispatchRun (state));
    EXPECT_EQ (state.load(), 3);

    state = 0;
    EXPECT_TRUE (claimAsyncDispatchRun (state));
    EXPECT_FALSE (cancelAsyncDispatchIfQueued (state));
    EXPECT_FALSE (claimAsyncDispatchRun (state));
    // finish reports 1, the running value, and leaves 2; a late cancel still fails.
    EXPECT_EQ (finishAsyncDispatch (state), 1);
    EXPECT_EQ (state.load(), 2);
    EXPECT_FALSE (cancelAsyncDispatchIfQueued (state));
}

// Follows the ordinary road from idle back to idle, then checks that the ended preparation is
// remembered.
TEST_F (Transaction, MainRoadThroughEveryPhase)
{
    expectIdle();
    beginNew();
    EXPECT_EQ (t.phase(), PreparationPhase::consolidateDispatched);
    EXPECT_TRUE (t.matches (op, gen));
    EXPECT_EQ (t.operationId(), op);
    EXPECT_EQ (t.generation(), gen);

    ASSERT_TRUE (t.markCopied (op, gen, "/copy.wav", error));
    EXPECT_EQ (t.phase(), PreparationPhase::copied);
    EXPECT_EQ (t.copyPath(), "/copy.wav");

    ASSERT_TRUE (t.recordUndoProof (op, gen, proof, error));
    EXPECT_EQ (t.phase(), PreparationPhase::copied);
    EXPECT_EQ (t.undoProof(), proof);

    ASSERT_TRUE (t.authorizeUndo (op, gen, proof, error));
    EXPECT_EQ (t.phase(), PreparationPhase::undoAuthorized);
    EXPECT_TRUE (t.authorizeUndo (op, gen, proof, error));  // a repeated authorization

    // A successful complete leaves the error string as it was, so callers should read it only
    // after a false return.
    error = "untouched";
    ASSERT_TRUE (t.complete (op, gen, true, error));
    EXPECT_EQ (error, "untouched");
    expectIdle();

    // Another request id for the same operation and generation is still a duplicate: it is
    // accepted as a replay of the remembered outcome and starts nothing.
    const auto again = t.begin (op, "req-9", gen);
    EXPECT_TRUE (again.accepted && again.duplicate && again.replayed);
    EXPECT_EQ (again.outcome, "completed");
    expectIdle();
}

// Rollback skips the copy: with a proof recorded in consolidate-dispatched, authorizeRollback goes
// straight to undo-authorized, and a repeat with the same proof succeeds.
TEST_F (Transaction, RollbackRoad)
{
    beginNew();
    ASSERT_TRUE (t.recordUndoProof (op, gen, proof, error));
    EXPECT_EQ (t.phase(), PreparationPhase::consolidateDispatched);
    ASSERT_TRUE (t.authorizeRollback (op, gen, proof, error)) << error;
    EXPECT_EQ (t.phase(), PreparationPhase::undoAuthorized);
    EXPECT_TRUE (t.authorizeRollback (op, gen, proof, error));
    ASSERT_TRUE (t.complete (op, gen, true, error));
    expectIdle();
}

// Every case runs while op/gen is active; only the same pair under another request is accepted, as
// a non-replayed duplicate, and no case disturbs the active preparation.
TEST_F (Transaction, BeginTable)
{
    struct Case
    {
        const char* name;
        juce::String operation, request;
        juce::int64 generation;
        bool accepted, duplicate;
        const char* error;
    };
    // An empty operation or request, or a generation of 0 or below, gets this text.
    const char* const incomplete = "Warped EDIT preparation requires an operation, request, and generation.";
    const Case cases[] = {
        { "no operation", "", "r", 1, false, false, incomplete },
        { "no request", "op", "", 1, false, false, incomplete },
        { "generation 0", "op", "r", 0, false, false, incomplete },
        { "negative generation", "op", "r", -4, false, false, incomplete },
        { "same preparation, other request", op, "req-2", gen, true, true, "" },
        { "same id, other generation", op, "req-2", gen + 1, false, false,
          "Finish the current warped EDIT preparation before starting another one." },
        { "other operation", "edit-warped-2", "req-2", gen, false, false,
          "Finish the current warped EDIT preparation before starting another one." },
    };
    beginNew();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = t.begin (c.operation, c.request, c.generation);
        EXPECT_EQ (r.accepted, c.accepted);
        EXPECT_EQ (r.duplicate, c.duplicate);
        EXPECT_FALSE (r.replayed);
        EXPECT_EQ (r.error, c.error);
        EXPECT_TRUE (t.matches (op, gen));
        EXPECT_EQ (t.phase(), PreparationPhase::consolidateDispatched);
    }
}

// With the preparation copied, each step given a mismatched operation or generation fails with the
// stale text and leaves phase and proof as they were.
TEST_F (Transaction, StaleStepsChangeNothing)
{
    toCopied();
    const auto other = undoProofFor (op, gen + 1);
    struct Case
    {
        const char* name;
        std::function<bool()> step;
    };
    const Case cases[] = {
        { "markCopied", [&] { return t.markCopied (op, gen + 1, "/copy.wav", error); } },
        { "recordUndoProof", [&] { return t.recordUndoProof (op, gen + 1, other, error); } },
        { "authorizeUndo", [&] { return t.authorizeUndo ("edit-warped-2", gen, proof, error); } },
        { "authorizeRollback", [&] { return t.authorizeRollback (op, 0, proof, error); } },
        { "complete", [&] { return t.complete (op, gen + 1, true, error); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        error.clear();
        EXPECT_FALSE (c.step());
        EXPECT_EQ (error, stale);
        EXPECT_EQ (t.phase(), PreparationPhase::copied);
        EXPECT_EQ (t.undoProof(), proof);
    }
    // These two return only a bool, with no error text, and also leave the phase alone.
    EXPECT_FALSE (t.cancelBeforeDispatch (op, gen + 1));
    EXPECT_FALSE (t.markUncertain (op, gen + 1, "x"));
    EXPECT_EQ (t.phase(), PreparationPhase::copied);
}

TEST_F (Transaction, WhileIdleEveryNamedStepIsStale)
{
    EXPECT_FALSE (t.markCopied (op, gen, "/copy.wav", error));
    EXPECT_EQ (error, stale);
    EXPECT_FALSE (t.complete (op, gen, true, error));
    EXPECT_EQ (error, stale);
    EXPECT_FALSE (t.markUncertain (op, gen, "x"));
    // An empty id with generation 0 matches nothing, so idle fields never look like an active
    // preparation.
    EXPECT_FALSE (t.markUncertain ("", 0, "x"));
    EXPECT_FALSE (t.matches ("", 0));
    expectIdle();
}

// An empty path is refused before a copy exists; once a path is stored, repeating it succeeds, any
// other path (empty included) is a mismatch, and after uncertain the step is not ready.
TEST_F (Transaction, MarkCopiedRules)
{
    beginNew();
    EXPECT_FALSE (t.markCopied (op, gen, "", error));
    EXPECT_EQ (error, "Warped EDIT preparation is not ready to record its copied audio.");
    ASSERT_TRUE (t.markCopied (op, gen, "/copy.wav", error));
    EXPECT_TRUE (t.markCopied (op, gen, "/copy.wav", error));
    EXPECT_FALSE (t.markCopied (op, gen, "/other.wav", error));
    EXPECT_EQ (error, "Warped EDIT preparation copy does not match its active transaction.");
    EXPECT_FALSE (t.markCopied (op, gen, "", error));
    EXPECT_EQ (error, "Warped EDIT preparation copy does not match its active transaction.");
    EXPECT_EQ (t.copyPath(), "/copy.wav");

    ASSERT_TRUE (t.markUncertain (op, gen, "lost"));
    EXPECT_FALSE (t.markCopied (op, gen, "/copy.wav", error));
    EXPECT_EQ (error, "Warped EDIT preparation is not ready to record its copied audio.");
}

// Each bad proof is refused in consolidate-dispatched and nothing is retained; the texts tell
// apart an empty proof, one missing a bound field, one with enabled set to 0, and one bound to
// another operation or generation.
TEST_F (Transaction, RecordUndoProofRules)
{
    beginNew();
    struct Case
    {
        const char* name;
        juce::String proofText;
        const char* error;
    };
    const Case cases[] = {
        { "empty", "", "Warped EDIT preparation proof is empty." },
        { "unparsable", "v1|gen=5", "Undo proof is missing a bound field." },
        { "unbound", proof.replace ("enabled=1", "enabled=0"), "Undo proof is missing bound host identity." },
        { "other generation", undoProofFor (op, gen + 1), "Undo proof does not match this warped EDIT transaction." },
        { "other operation", undoProofFor ("edit-warped-2", gen), "Undo proof does not match this warped EDIT transaction." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (t.recordUndoProof (op, gen, c.proofText, error));
        EXPECT_EQ (error, c.error);
        EXPECT_TRUE (t.undoProof().isEmpty());
    }

    ASSERT_TRUE (t.markCopied (op, gen, "/copy.wav", error));
    ASSERT_TRUE (t.recordUndoProof (op, gen, proof, error));
    // Recording the same proof again succeeds; a proof differing only in its Undo title is a
    // mismatch, and the retained proof stays.
    EXPECT_TRUE (t.recordUndoProof (op, gen, proof, error));
    EXPECT_FALSE (t.recordUndoProof (op, gen, undoProofFor (op, gen, "Undo Consolidate\tCmd+Z"), error));
    EXPECT_EQ (error, "Warped EDIT preparation proof does not match its active transaction.");
    EXPECT_EQ (t.undoProof(), proof);

    ASSERT_TRUE (t.authorizeUndo (op, gen, proof, error));
    // Once Undo is authorized the proof is fixed, so recording even the same proof is refused.
    EXPECT_FALSE (t.recordUndoProof (op, gen, proof, error));
    EXPECT_EQ (error, "Warped EDIT preparation cannot record a proof in its current phase.");
}

// Undo needs a copy and then a retained proof; an empty proof counts as not ready, a proof unlike
// the retained one is refused without moving the phase, and after authorization only the same
// proof is accepted.
TEST_F (Transaction, AuthorizeUndoRules)
{
    const char* const notReady = "Warped EDIT preparation cannot authorize Undo before a verified copy and host proof.";
    beginNew();
    EXPECT_FALSE (t.authorizeUndo (op, gen, proof, error));
    EXPECT_EQ (error, notReady);

    ASSERT_TRUE (t.markCopied (op, gen, "/copy.wav", error));
    EXPECT_FALSE (t.authorizeUndo (op, gen, "", error));
    EXPECT_EQ (error, notReady);
    EXPECT_FALSE (t.authorizeUndo (op, gen, proof, error));
    EXPECT_EQ (error, "Undo proof was not retained from the verified copy observation.");

    ASSERT_TRUE (t.recordUndoProof (op, gen, proof, error));
    EXPECT_FALSE (t.authorizeUndo (op, gen, undoProofFor (op, gen, "Undo Consolidate\tCmd+Z"), error));
    EXPECT_EQ (error, "Undo proof was not retained from the verified copy observation.");
    EXPECT_EQ (t.phase(), PreparationPhase::copied);

    ASSERT_TRUE (t.authorizeUndo (op, gen, proof, error));
    EXPECT_FALSE (t.authorizeUndo (op, gen, "", error));
    EXPECT_EQ (error, "Warped EDIT Undo authorization does not match its active transaction.");
    EXPECT_EQ (t.phase(), PreparationPhase::undoAuthorized);
}

// Rollback succeeds only with a proof retained in consolidate-dispatched, or as a repeat once
// undo-authorized; from copied with a retained proof it gets the same text as an empty proof.
TEST_F (Transaction, AuthorizeRollbackRules)
{
    const char* const needsProof = "Warped EDIT rollback requires a verified post-Consolidate host proof.";
    beginNew();
    EXPECT_FALSE (t.authorizeRollback (op, gen, "", error));
    EXPECT_EQ (error, needsProof);
    // A well-formed proof that was never recorded is still refused.
    EXPECT_FALSE (t.authorizeRollback (op, gen, proof, error));
    EXPECT_EQ (error, "Rollback proof was not retained from the verified host observation.");

    ASSERT_TRUE (t.markCopied (op, gen, "/copy.wav", error));
    ASSERT_TRUE (t.recordUndoProof (op, gen, proof, error));
    EXPECT_FALSE (t.authorizeRollback (op, gen, proof, error));
    EXPECT_EQ (error, needsProof);

    ASSERT_TRUE (t.authorizeUndo (op, gen, proof, error));
    EXPECT_TRUE (t.authorizeRollback (op, gen, proof, error));
    EXPECT_FALSE (t.authorizeRollback (op, gen, undoProofFor (op, gen, "Undo Consolidate\tCmd+Z"), error));
    EXPECT_EQ (error, "Warped EDIT rollback authorization does not match its active transaction.");
}

// complete only acts in undo-authorized. An unverified restore moves to uncertain, stores the
// error as the failure and stays busy, so other begins and complete are refused until
// clearUncertainAfterVerifiedOriginal returns to idle and records "human-restored".
TEST_F (Transaction, UnverifiedRestoreTurnsUncertainUntilAPersonClearsIt)
{
    toCopied();
    EXPECT_FALSE (t.complete (op, gen, true, error));
    EXPECT_EQ (error, "Warped EDIT preparation is not waiting for a verified restore.");
    EXPECT_EQ (t.phase(), PreparationPhase::copied);

    ASSERT_TRUE (t.authorizeUndo (op, gen, proof, error));
    EXPECT_FALSE (t.complete (op, gen, false, error));
    EXPECT_EQ (error, "Live did not verify the original warped clip after Undo.");
    EXPECT_EQ (t.failure(), error);
    EXPECT_TRUE (t.isUncertain());
    EXPECT_TRUE (t.isBusy());

    const auto other = t.begin ("edit-warped-2", "req-2", 1);
    EXPECT_FALSE (other.accepted);
    EXPECT_EQ (other.error, "Undo Consolidate in Live, then Open EDIT.");
    EXPECT_FALSE (t.complete (op, gen, true, error));

    EXPECT_TRUE (t.clearUncertainAfterVerifiedOriginal());
    expectIdle();
    // With nothing uncertain the clear has no effect and returns false.
    EXPECT_FALSE (t.clearUncertainAfterVerifiedOriginal());
    EXPECT_EQ (t.begin (op, "req-1", gen).outcome, "human-restored");
}

// An empty reason is replaced by a default text, and a later call replaces the stored failure
// while the identity is kept.
TEST_F (Transaction, MarkUncertainRules)
{
    beginNew();
    EXPECT_TRUE (t.markUncertain (op, gen, ""));
    EXPECT_EQ (t.failure(), "Warped EDIT preparation did not receive a conclusive host result.");
    EXPECT_TRUE (t.markUncertain (op, gen, "Cmd+J timed out."));
    EXPECT_EQ (t.failure(), "Cmd+J timed out.");
    EXPECT_TRUE (t.matches (op, gen));
}

// restoreUncertain can build an uncertain preparation from idle: it refuses generation 0 or an
// empty operation, refuses another operation once one is held, and for the same one replaces the
// failure text, which has a default when empty.
TEST_F (Transaction, RestoreUncertainRules)
{
    EXPECT_FALSE (t.restoreUncertain (op, 0, "x"));
    EXPECT_FALSE (t.restoreUncertain ("", gen, "x"));
    expectIdle();

    ASSERT_TRUE (t.restoreUncertain (op, gen, ""));
    EXPECT_TRUE (t.isUncertain());
    EXPECT_EQ (t.failure(), "Undo Consolidate in Live, then Open EDIT.");
    EXPECT_TRUE (t.matches (op, gen));
    EXPECT_FALSE (t.restoreUncertain ("edit-warped-2", gen, "x"));
    EXPECT_TRUE (t.restoreUncertain (op, gen, "from the lock"));
    EXPECT_EQ (t.failure(), "from the lock");

    // From an active phase the same call only switches to uncertain, as the kept copy path shows.
    PreparationTransaction active;
    ASSERT_TRUE (active.begin (op, "r", gen).accepted);
    ASSERT_TRUE (active.markCopied (op, gen, "/copy.wav", error));
    EXPECT_TRUE (active.restoreUncertain (op, gen, "restart"));
    EXPECT_EQ (active.copyPath(), "/copy.wav");  // other fields are kept
}

// Cancel succeeds only from consolidate-dispatched with the matching generation; it ends the
// preparation and records "refused" for replays. Once copied it fails and the phase stays.
TEST_F (Transaction, CancelBeforeDispatchRemembersARefusal)
{
    beginNew();
    EXPECT_FALSE (t.cancelBeforeDispatch (op, gen + 1));
    EXPECT_TRUE (t.cancelBeforeDispatch (op, gen));
    expectIdle();
    const auto replay = t.begin (op, "req-1", gen);
    EXPECT_TRUE (replay.accepted && replay.duplicate && replay.replayed);
    EXPECT_EQ (replay.outcome, "refused");

    PreparationTransaction copied;
    ASSERT_TRUE (copied.begin (op, "r", gen).accepted);
    ASSERT_TRUE (copied.markCopied (op, gen, "/copy.wav", error));
    EXPECT_FALSE (copied.cancelBeforeDispatch (op, gen));
    EXPECT_EQ (copied.phase(), PreparationPhase::copied);
}

// The shortcut can be claimed once; after that a cancel cannot show nothing was posted, so it
// fails and turns the preparation uncertain, keeping its identity and holding off other begins.
TEST_F (Transaction, CancelAfterTheShortcutWasClaimedTurnsUncertain)
{
    beginNew();
    ASSERT_TRUE (t.claimShortcutDispatch (op, gen));
    EXPECT_TRUE (t.shortcutDispatchClaimed());
    EXPECT_FALSE (t.claimShortcutDispatch (op, gen));  // posted once at most

    EXPECT_FALSE (t.cancelBeforeDispatch (op, gen));
    EXPECT_TRUE (t.isUncertain());
    EXPECT_TRUE (t.matches (op, gen));
    EXPECT_EQ (t.failure(), "Warped EDIT abort was rejected because the mutation may already have been posted.");

    // Never reported as done: the preparation is neither "refused" nor completable.
    EXPECT_FALSE (t.complete (op, gen, true, error));
    EXPECT_FALSE (t.begin ("edit-warped-2", "req-2", 1).accepted);
}

// A cancel that won first leaves nothing to claim, and the claimed flag stays false.
TEST_F (Transaction, CancelledPreparationCannotBeClaimed)
{
    beginNew();
    ASSERT_TRUE (t.cancelBeforeDispatch (op, gen));
    EXPECT_FALSE (t.claimShortcutDispatch (op, gen));
    EXPECT_FALSE (t.shortcutDispatchClaimed());
}

// Release needs an earlier claim and the matching generation; once released, cancel succeeds
// again, and the flag is reset for the next preparation.
TEST_F (Transaction, ReleasedClaimLetsNothingPostedEndCleanly)
{
    beginNew();
    EXPECT_FALSE (t.releaseShortcutDispatch (op, gen));
    ASSERT_TRUE (t.claimShortcutDispatch (op, gen));
    EXPECT_FALSE (t.releaseShortcutDispatch (op, gen + 1));
    ASSERT_TRUE (t.releaseShortcutDispatch (op, gen));
    EXPECT_TRUE (t.cancelBeforeDispatch (op, gen));
    expectIdle();

    // A later preparation starts without the earlier claim.
    ASSERT_TRUE (t.begin ("edit-warped-2", "req-2", 1).accepted);
    EXPECT_FALSE (t.shortcutDispatchClaimed());
}

// Trace: op is recorded, then op-1 to op-32 make 33 records, so op, the oldest, is dropped. When
// op ends again its new record pushes out op-1, while op-2 onward stay.
TEST_F (Transaction, RemembersTheLast32Outcomes)
{
    beginNew();
    ASSERT_TRUE (t.cancelBeforeDispatch (op, gen));
    for (int i = 1; i <= 32; ++i)
    {
        const juce::String other = "op-" + juce::String (i);
        ASSERT_TRUE (t.begin (other, "r", i).accepted);
        ASSERT_TRUE (t.cancelBeforeDispatch (other, i));
    }
    // The first outcome was forgotten: the same request starts anew.
    const auto fresh = t.begin (op, "req-1", gen);
    EXPECT_TRUE (fresh.accepted);
    EXPECT_FALSE (fresh.duplicate);
    EXPECT_FALSE (fresh.replayed);
    ASSERT_TRUE (t.cancelBeforeDispatch (op, gen));

    // op-1 fell out when op came back; op-3 is still known.
    EXPECT_FALSE (t.begin ("op-1", "r", 1).replayed);
    ASSERT_TRUE (t.cancelBeforeDispatch ("op-1", 1));
    EXPECT_TRUE (t.begin ("op-3", "r", 3).replayed);
}

// op is recorded first, then op-1 to op-5; its later human-restored outcome rewrites that first
// record. Adding op-6 to op-32 makes 33 records, so op is still dropped first.
TEST_F (Transaction, ARememberedOutcomeIsReplacedInPlace)
{
    beginNew();
    ASSERT_TRUE (t.cancelBeforeDispatch (op, gen));
    for (int i = 1; i <= 5; ++i)
    {
        ASSERT_TRUE (t.begin ("op-" + juce::String (i), "r", i).accepted);
        ASSERT_TRUE (t.cancelBeforeDispatch ("op-" + juce::String (i), i));
    }
    // A person resolves the same preparation later: its record changes outcome, not place.
    ASSERT_TRUE (t.restoreUncertain (op, gen, "lock"));
    ASSERT_TRUE (t.clearUncertainAfterVerifiedOriginal());
    EXPECT_EQ (t.begin (op, "r", gen).outcome, "human-restored");

    for (int i = 6; i <= 32; ++i)
    {
        ASSERT_TRUE (t.begin ("op-" + juce::String (i), "r", i).accepted);
        ASSERT_TRUE (t.cancelBeforeDispatch ("op-" + juce::String (i), i));
    }
    // Still the oldest record, so it went first.
    EXPECT_FALSE (t.begin (op, "r", gen).replayed);
}

// Each row applies one operation from each of the five phases and compares phase names; a step
// that does not apply leaves the phase as it was.
TEST (PreparationTransactionPhases, EveryOperationFromEveryPhase)
{
    using P = PreparationPhase;
    const auto proof = undoProofFor (op, gen);
    const P phases[] = { P::idle, P::consolidateDispatched, P::copied, P::undoAuthorized, P::uncertain };

    // Reaches each phase by the shortest road: uncertain through markUncertain right after begin,
    // consolidate-dispatched with a proof but no copy so rollback can apply, undo-authorized
    // through copy, proof and authorizeUndo.
    auto setUp = [&] (PreparationTransaction& t, P phase)
    {
        juce::String error;
        if (phase == P::idle)
            return;
        ASSERT_TRUE (t.begin (op, "req", gen).accepted);
        if (phase == P::uncertain)
        {
            ASSERT_TRUE (t.markUncertain (op, gen, "lost"));
            return;
        }
        if (phase != P::consolidateDispatched)
        {
            ASSERT_TRUE (t.markCopied (op, gen, "/copy.wav", error));
        }
        ASSERT_TRUE (t.recordUndoProof (op, gen, proof, error));
        if (phase == P::undoAuthorized)
        {
            ASSERT_TRUE (t.authorizeUndo (op, gen, proof, error));
        }
        ASSERT_EQ (t.phase(), phase);
    };

    struct Row
    {
        const char* operation;
        std::function<void (PreparationTransaction&)> run;
        P to[5];             // resulting phase, from each phase in the order above
        const char* outcome; // remembered when a preparation ends
    };
    juce::String e;
    const Row rows[] = {
        { "cancelBeforeDispatch", [&] (auto& t) { t.cancelBeforeDispatch (op, gen); },
          { P::idle, P::idle, P::copied, P::undoAuthorized, P::uncertain }, "refused" },
        { "markCopied", [&] (auto& t) { t.markCopied (op, gen, "/copy.wav", e); },
          { P::idle, P::copied, P::copied, P::undoAuthorized, P::uncertain }, "" },
        { "authorizeRollback", [&] (auto& t) { t.authorizeRollback (op, gen, proof, e); },
          { P::idle, P::undoAuthorized, P::copied, P::undoAuthorized, P::uncertain }, "" },
        { "authorizeUndo", [&] (auto& t) { t.authorizeUndo (op, gen, proof, e); },
          { P::idle, P::consolidateDispatched, P::undoAuthorized, P::undoAuthorized, P::uncertain }, "" },
        { "complete verified", [&] (auto& t) { t.complete (op, gen, true, e); },
          { P::idle, P::consolidateDispatched, P::copied, P::idle, P::uncertain }, "completed" },
        { "complete unverified", [&] (auto& t) { t.complete (op, gen, false, e); },
          { P::idle, P::consolidateDispatched, P::copied, P::uncertain, P::uncertain }, "" },
        { "markUncertain", [&] (auto& t) { t.markUncertain (op, gen, "r"); },
          { P::idle, P::uncertain, P::uncertain, P::uncertain, P::uncertain }, "" },
        { "restoreUncertain", [&] (auto& t) { t.restoreUncertain (op, gen, "r"); },
          { P::uncertain, P::uncertain, P::uncertain, P::uncertain, P::uncertain }, "" },
        { "clearUncertainAfterVerifiedOriginal", [&] (auto& t) { t.clearUncertainAfterVerifiedOriginal(); },
          { P::idle, P::consolidateDispatched, P::copied, P::undoAuthorized, P::idle }, "human-restored" },
    };

    for (const auto& row : rows)
    {
        for (int from = 0; from < 5; ++from)
        {
            SCOPED_TRACE (juce::String (row.operation) + " from " + preparationPhaseName (phases[from]));
            PreparationTransaction t;
            setUp (t, phases[from]);
            row.run (t);
            EXPECT_EQ (preparationPhaseName (t.phase()), preparationPhaseName (row.to[from]));

            // A preparation that ended here is remembered; one that was never active is not.
            if (phases[from] != P::idle && row.to[from] == P::idle)
            {
                // Rows with an empty outcome never reach idle from an active phase, so only ending
                // rows check a replayed outcome here.
                EXPECT_EQ (t.begin (op, "req", gen).outcome, row.outcome);
            }
            else if (row.to[from] == P::idle)
            {
                // Starting idle and staying idle records nothing, so begin starts fresh instead of
                // replaying.
                EXPECT_FALSE (t.begin (op, "req", gen).replayed);
            }
        }
    }
}
