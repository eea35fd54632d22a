// The EDIT recovery holds' checks on the controller: whether an unfinished EDIT change blocks
// a clip, and the sentence the callers refuse with. Bridge workers and the message thread:
// the EDIT folder is read afresh at every call and the run's latch is atomic.
#include "app/MainWindow.h"

#include "platform/AtomicFile.h"
#include "platform/QuestionBox.h"

bool MainWindow::editHoldBlocksClip (std::int32_t trackIndex, double startBeats, double lengthBeats, editrecovery::Hold* holdOut) const
{
    // The run's latch blocks every clip; the caller gets a placeholder hold whose state
    // "unverified-this-run" selects the "no clip can be changed" sentence.
    if (editResultUncertain.load())
    {
        if (holdOut != nullptr)
        {
            *holdOut = editrecovery::Hold();
            holdOut->state = "unverified-this-run";
        }
        return true;
    }

    // Consolidate locks are judged by the warped lock check instead.
    for (const auto& hold : editrecovery::listHolds (workingFolders.getEditFolder()))
    {
        // Only kind 0 holds count here, and the first one covering the clip's span is reported.
        if (hold.kind == 0 && editrecovery::holdCovers (hold, trackIndex, startBeats, lengthBeats))
        {
            if (holdOut != nullptr)
                *holdOut = hold;
            return true;
        }
    }
    return false;
}

juce::String MainWindow::editRecoveryLockedMessage (const editrecovery::Hold& hold)
{
    // The full detail goes to the log, while the returned sentence stays short and is chosen by
    // case: a held clip, the latch, or otherwise an unreadable record.
    juce::String line ("\nEDIT hold: " + editrecovery::describeHold (hold));
    if (hold.file != juce::File())
        line << ". Record " << hold.file.getFullPathName();
    if (hold.sourcePath.isNotEmpty())
        line << ", prepared original " << hold.sourcePath;
    if (hold.pendingPath.isNotEmpty())
        line << ", replacement " << hold.pendingPath;
    line << ". Other clips can still be edited. Check this clip in Live, then use Diagnostics > Clear unfinished changes. Audio files are kept.";
    appendLog (line);

    if (hold.hasClip)
        return "A change to this clip didn't finish. Check it in Live, then clear it in Diagnostics.";
    if (hold.state == "unverified-this-run")
        return "A change didn't finish and couldn't be recorded, so no clip can be changed. See Diagnostics.";
    return "A record couldn't be read, so no clip can be changed. See Diagnostics.";
}

juce::File MainWindow::editRecoveryFile() const
{
    return workingFolders.getEditFolder().getChildFile ("edit-recovery.json");
}

bool MainWindow::writeEditRecoveryRecord (const juce::String& state, const juce::String& operationId, const juce::File& pendingFile)
{
    if (editModule == nullptr)
        return false;

    // The clip of the prepared original, which a Revert after the session closed still has.
    const auto spec = editModule->getPreparedClip();
    const auto editFolder = workingFolders.getEditFolder();
    juce::String error;
    // Another clip's record is moved aside before this one overwrites the single recovery file; on
    // failure the flag tells the commit path to refuse and close the session.
    if (! editrecovery::setAsideCurrentRecordForOtherClip (editFolder, spec.trackIndex, spec.startBeats, spec.lengthBeats, error))
    {
        appendLog ("\nEDIT: " + error);
        editRecordSetAsideFailed = true;
        return false;
    }
    // A successful set-aside clears the flag left by any earlier failure.
    editRecordSetAsideFailed = false;

    const auto prepared = editModule->getCommitController().preparedSource;
    clipreplacement::RecoveryRecord record;
    record.version = 1;
    record.sessionId = spec.sessionId.isNotEmpty() ? spec.sessionId : juce::String ("edit-session");
    record.lifecycleId = spec.lifecycleId.isNotEmpty() ? spec.lifecycleId : juce::String ("edit-lifecycle");
    record.projectId = spec.projectId;
    record.requestId = operationId;
    record.operationId = operationId;
    record.state = state;
    record.preparedPath = prepared.getFullPathName();
    record.activePath = record.preparedPath;
    if (pendingFile != juce::File())
        record.pendingPath = pendingFile.getFullPathName();
    record.trackName = spec.trackName;
    record.clipName = spec.clipName;
    // Out-of-range values are clamped before writing: a track index of -1 becomes 0, negative
    // start beats become 0.0, and a length of 0 beats becomes 1.0.
    record.trackIndex = std::max (0, spec.trackIndex);
    record.startBeats = spec.startBeats > 0 ? spec.startBeats : 0.0;
    record.lengthBeats = spec.lengthBeats > 0 ? spec.lengthBeats : 1.0;
    record.timeSigNumerator = spec.timeSigNumerator;
    record.timeSigDenominator = spec.timeSigDenominator;
    // The record vouches for both files by signature: they reach the disk before it does.
    if ((pendingFile != juce::File() && ! zarn::platform::syncFileToDisk (pendingFile))
        || (prepared.existsAsFile() && ! zarn::platform::syncFileToDisk (prepared)))
    {
        appendLog ("\nEDIT: could not flush the rendered audio to disk before its recovery record.");
        return false;
    }
    record.prepared = clipreplacement::inspectFileSignature (prepared);
    // Active and source share the prepared file's signature because the prepared original is what
    // Live plays until the replacement is verified.
    record.active = record.prepared;
    record.source = record.prepared;
    if (pendingFile != juce::File())
        record.pending = clipreplacement::inspectFileSignature (pendingFile);

    // The EDIT folder may not exist yet on a first commit.
    editFolder.createDirectory();
    if (! clipreplacement::writeReplacementRecord (editRecoveryFile(), record, error))
    {
        appendLog ("\nEDIT: could not persist the recovery record. " + error);
        return false;
    }
    return true;
}

bool MainWindow::editRecordNamesOperation (const juce::String& operationId) const
{
    clipreplacement::RecoveryRecord record;
    juce::String error;
    // An empty id never matches, even against a record whose id is empty.
    return operationId.isNotEmpty()
           && clipreplacement::readRecoveryRecord (editRecoveryFile(), record, error) == clipreplacement::recordRead
           && record.operationId == operationId;
}

void MainWindow::updateEditRecoveryState (const juce::String& state, const juce::String& operationId)
{
    clipreplacement::RecoveryRecord record;
    juce::String error;
    // A missing, unreadable or newer record is left untouched; only the record of this operation
    // changes state.
    if (clipreplacement::readRecoveryRecord (editRecoveryFile(), record, error) != clipreplacement::recordRead
        || record.operationId != operationId)
        return;
    record.state = state;
    if (! clipreplacement::writeRecoveryRecordAtomically (editRecoveryFile(), record, error))
        appendLog ("\nEDIT: could not update the recovery record. " + error);
}

bool MainWindow::hasUncertainEditResult() const
{
    if (editResultUncertain.load())
        return true;
    // Any kind 0 hold in the folder counts as uncertain, whichever clip it covers.
    for (const auto& hold : editrecovery::listHolds (workingFolders.getEditFolder()))
        if (hold.kind == 0)
            return true;
    return false;
}

bool MainWindow::releaseEditHolds (juce::String& message)
{
    bool changed = false;
    // This snapshot is taken at call time, so the shown holds match the current ones and the
    // "changed" result is discarded.
    return releaseEditHolds ({ editrecovery::listHolds (workingFolders.getEditFolder()), editResultUncertain.load(), warpedPreparation.isUncertain() },
                             message, changed);
}

bool MainWindow::releaseEditHolds (const ShownEditHolds& shown, juce::String& message, bool& changed)
{
    changed = false;
    // Release is refused while any replacement is running, being awaited or being finalised,
    // because those still own the record.
    if (operationGate.isBusy() || replacementAwaitingLive.load() || replacementBeingFinalised.load())
    {
        message = "An operation is running. Let it finish, then clear unfinished changes.";
        return false;
    }
    if (warpedPreparation.isBusy() && ! warpedPreparation.isUncertain())
    {
        message = "A clip is being prepared. Let it finish, then clear unfinished changes.";
        return false;
    }
    if (editModule != nullptr)
    {
        const auto state = editModule->getCommitController().state;
        // This range check relies on the commit states from preparing through verifying being
        // declared consecutively.
        if (state >= zarnedit::EditCommitController::preparing && state <= zarnedit::EditCommitController::verifying)
        {
            message = "EDIT is committing or reverting. Let it finish, then clear unfinished changes.";
            return false;
        }
    }

    // The user released what the question showed; a latch set since then was never shown.
    if (editResultUncertain.load() != shown.editUncertain || warpedPreparation.isUncertain() != shown.warpedUncertain)
    {
        changed = true;
        return false;
    }
    juce::File destination;
    juce::String error;
    // Only the holds that were shown are released; if the folder no longer matches them, the
    // result is "changed" and nothing moves.
    const auto outcome = editrecovery::releaseHolds (workingFolders.getEditFolder(), shown.holds, juce::Time::getCurrentTime(), destination, error);
    if (outcome == editrecovery::ListedRelease::changed)
    {
        changed = true;
        return false;
    }
    if (outcome == editrecovery::ListedRelease::failed)
    {
        appendLog ("\nEDIT: release of held clips failed. " + error);
        message = error;
        return false;
    }

    // Only latches that were shown are cleared; the warped latch is cleared only if it is still
    // set.
    if (shown.editUncertain)
        editResultUncertain.store (false);
    if (shown.warpedUncertain && warpedPreparation.isUncertain())
    {
        warpedPreparation.clearUncertainAfterVerifiedOriginal();
        clearWarpedUncertainLock();
    }
    appendLog ("\nEDIT: held clips released by the owner. Records moved to "
               + (destination != juce::File() ? destination.getFullPathName() : juce::String ("(none)")) + ". No audio was deleted.");
    message = "Held clips released. Their records were kept in the EDIT folder.";
    return true;
}

void MainWindow::requestReleaseEditHolds()
{
    ShownEditHolds shown { editrecovery::listHolds (workingFolders.getEditFolder()), editResultUncertain.load(),
                           warpedPreparation.isUncertain() };
    // A warped uncertainty alone does not open the question; it only refreshes the inventory.
    if (shown.holds.empty() && ! shown.editUncertain)
    {
        refreshStorageInventory();
        return;
    }

    juce::String list;
    for (const auto& hold : shown.holds)
        list << "\n- " << editrecovery::describeHold (hold);
    if (shown.editUncertain && shown.holds.empty())
        list << "\n- An EDIT result in this session could not be recorded";

    const auto text = "These changes didn't finish:\n" + list
                      + "\n\nYour audio is safe: nothing is deleted. Check each clip in Live first, then clear them so Zarn can change them again.";

    zarn::platform::Question question;
    question.title = "Clear unfinished changes?";
    question.message = text;
    question.buttons = { "Cancel", "Clear" };
    // The alive token and the shutdown check keep a late answer from acting on a closing window;
    // button index 1 is "Clear".
    zarn::platform::askQuestion (question, [this, token = alive, shown] (int pressed)
    {
        // Only "Clear" itself releases the holds; Escape and closing the box keep them.
        if (pressed != 1 || ! token->load() || shuttingDown.load())
            return;
        juce::String message;
        bool changed = false;
        const bool released = releaseEditHolds (shown, message, changed);
        // Something was held or changed while the box was up: the user sees the new list first.
        if (changed)
        {
            // The question is asked again with a fresh snapshot rather than releasing anything
            // unseen.
            requestReleaseEditHolds();
            return;
        }
        setStatus (released ? ui::StatusIndicator::State (0) : ui::StatusIndicator::error, message);
        refreshStorageInventory();
    });
}

// With refresh, the folder is listed on the calling thread and the cache is updated later on the
// message thread, so the returned count may still be the previous one.
int MainWindow::heldClipCount (bool refresh)
{
    if (! refresh)
        return heldClipsSize.load();

    juce::Array<editrecovery::Hold> found;
    for (const auto& hold : editrecovery::listHolds (workingFolders.getEditFolder()))
        found.add (hold);

    post ([this, found]
    {
        // The workflow is refreshed only when the number of holds differs; a same-size change of
        // holds does not trigger it.
        const bool changed = found.size() != heldClips.size();
        heldClips = found;
        heldClipsSize.store (heldClips.size());
        if (changed)
            refreshWorkflow();
    });
    return heldClipsSize.load();
}
