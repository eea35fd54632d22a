// The EDIT recovery holds' checks on the controller: whether an unfinished EDIT change blocks
// a clip, and the sentence the callers refuse with. Bridge workers and the message thread:
// the EDIT folder is read afresh at every call and the run's latch is atomic.
#include "app/MainWindow.h"

bool MainWindow::editHoldBlocksClip (std::int32_t trackIndex, double startBeats, double lengthBeats, editrecovery::Hold* holdOut) const
{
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
