// Where committed audio is written, and the recovery lookups that the Commit, Revert and
// finalisation steps share: the record of a session or an operation, whether the files a
// record protects are unchanged, and the names of Dubs in texts. Caller's thread; no lock.
#include "app/MainWindow.h"

#include "platform/AtomicFile.h"
#include "platform/FileCopy.h"
#include "storage/GroupRecord.h"
#include "storage/ProjectMediaFolder.h"

namespace
{
/** Live's holding areas of the current user. */
std::vector<std::string> liveHoldingAreas()
{
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getFullPathName();
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getFullPathName();
    return zarn::project::liveHoldingAreasFor (false, music.toStdString(), documents.toStdString(), {});
}

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

//==============================================================================
juce::File MainWindow::chooseCommittedOutputFolder (const juce::String& setPath, const juce::File& ownFolder,
                                                    const juce::String& tag)
{
    const auto resolution = zarn::project::resolveCommittedDestination (setPath.toStdString(),
                                                                        ownFolder.getFullPathName().toStdString(),
                                                                        liveHoldingAreas());
    if (resolution.usesOwnStorage != 0)
    {
        appendLog ("\n" + tag + ": committed audio stays in Zarn storage. " + fromUtf8 (resolution.reason));
        return ownFolder;
    }

    const juce::File media (fromUtf8 (resolution.destinationFolder));
    if (! media.isDirectory() && ! media.createDirectory().wasOk())
    {
        appendLog ("\n" + tag + ": could not create the project's media folder; committed audio stays in Zarn storage.");
        return ownFolder;
    }
    if (media.hasWriteAccess())
    {
        appendLog ("\n" + tag + ": committed audio goes to the Live Project's media folder. " + fromUtf8 (resolution.reason));
        return media;
    }
    appendLog ("\n" + tag + ": the project's media folder is not writable; committed audio stays in Zarn storage.");
    return ownFolder;
}

juce::File MainWindow::projectMediaFolderFor (const juce::String& setPath) const
{
    if (setPath.isEmpty())
        return {};
    const auto resolution = zarn::project::resolveCommittedDestination (setPath.toStdString(), {}, liveHoldingAreas());
    if (resolution.usesOwnStorage != 0)
        return {};
    return juce::File (fromUtf8 (resolution.destinationFolder));
}

juce::File MainWindow::makeRevertOutputFile (const clipreplacement::RecoveryRecord& record, const juce::String& setPath)
{
    const juce::File prepared (record.preparedPath);
    if (record.preparedPath.isEmpty() || ! prepared.existsAsFile())
        return {};

    const auto folder = chooseCommittedOutputFolder (setPath, prepared.getParentDirectory(), "ALIGN");
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto out = folder.getNonexistentChildFile ("reverted-" + stamp, prepared.getFileExtension(), true);

    if (out == prepared || (record.activePath.isNotEmpty() && out == juce::File (record.activePath)))
        return {};

    // The pending record written next names the copy: it must be on disk before it.
    if (! zarn::platform::copyFileContents (prepared, out) || ! zarn::platform::syncFileToDisk (out))
    {
        out.deleteFile();
        appendLog ("\nALIGN: could not place the reverted audio; using the protected original directly.");
        return {};
    }
    if (! clipreplacement::matchesFileContent (out, record.prepared))
    {
        out.deleteFile();
        appendLog ("\nALIGN: the reverted copy did not verify; using the protected original directly.");
        return {};
    }
    return out;
}

//==============================================================================
bool MainWindow::readRecoveryForSession (const bridge::LiveSession& session, clipreplacement::RecoveryRecord& record,
                                         juce::String& error) const
{
    return clipreplacement::readRecoveryRecord (sessionRecoveryFile (session), record, error) == clipreplacement::recordRead;
}

bool MainWindow::resolveRecoveryForOperation (const bridge::LiveSession& session, const juce::String& operationId,
                                              clipreplacement::RecoveryRecord& record, juce::File& recordFile,
                                              juce::String& error) const
{
    const auto own = sessionRecoveryFile (session);
    clipreplacement::RecoveryRecord candidate;
    juce::String readError;
    if (clipreplacement::readRecoveryRecord (own, candidate, readError) == clipreplacement::recordRead
        && candidate.operationId == operationId)
    {
        record = candidate;
        recordFile = own;
        return true;
    }
    return clipreplacement::findRecoveryRecordForOperation (workingFolders.getSessionsFolder(), session.sessionId,
                                                            operationId, record, recordFile, error);
}

bool MainWindow::validateRecoveryFiles (const clipreplacement::RecoveryRecord& record, juce::String& error) const
{
    struct Check
    {
        juce::String path;
        const clipreplacement::FileSignature* signature;
        bool applies;
        const char* sentence;
    };
    const Check checks[] {
        { record.preparedPath, &record.prepared, true,
          "The prepared Dub changed or is missing. Revert is blocked to protect your audio." },
        { record.source.path, &record.source, true, "The prepared Live Dub changed. Commit is blocked to protect your audio." },
        { record.guide.path, &record.guide, record.guide.isValid(),
          "The prepared Guide changed. Commit is blocked until the clips are set again." },
        { record.activePath, &record.active, true,
          "The active ALIGN Dub changed or is missing. Revert is blocked to protect your audio." },
        { record.pendingPath, &record.pending, record.pendingPath.isNotEmpty() && record.pending.isValid(),
          "A pending ALIGN render is incomplete. Files were kept and no Live clip was changed." },
    };

    for (const auto& check : checks)
    {
        if (! check.applies)
            continue;
        // An empty path names no file: it cannot match.
        if (check.path.isEmpty() || ! clipreplacement::matchesFileSignature (juce::File (check.path), *check.signature))
        {
            error = check.sentence;
            return false;
        }
    }
    return true;
}

//==============================================================================
juce::String MainWindow::groupDubLabel (const bridge::LiveSession& session, int dubNumber)
{
    if (dubNumber > 0 && session.hasDub)
    {
        juce::String name;
        if (dubNumber == 1)
            name = session.dub.name;
        else if ((size_t) (dubNumber - 2) < session.extraDubs.size())
            name = session.extraDubs[(size_t) (dubNumber - 2)].name;
        if (name.isNotEmpty())
            return name;
    }
    return "Dub " + juce::String (dubNumber);
}

juce::String MainWindow::shortGroupDubLabel (const bridge::LiveSession& session, int dubNumber)
{
    const auto label = groupDubLabel (session, dubNumber);
    if (label.length() < 29)
        return label;
    return label.substring (0, 27).trimEnd() + juce::String::charToString ((juce::juce_wchar) 0x2026);
}

//==============================================================================
void MainWindow::stopReplacementGroup (const bridge::LiveSession& session, bool uncertain)
{
    const auto group = takeReplacementGroup();
    if (group == nullptr)
        return;

    juce::String error;
    const bool restored = clipreplacement::restoreUnappliedMembers (group->members, group->next + 1, error);

    clipreplacement::GroupRecord record;
    record.version = 1;
    record.sessionId = session.sessionId;
    record.lifecycleId = lifecycleIdFor (session);
    record.operationId = group->operationId;
    record.kind = group->isRevert ? "revert" : "commit";
    record.state = (uncertain || ! restored) ? "uncertain" : "partial";
    for (const auto& member : group->members)
        record.members.push_back (member.dub);

    const bool written = clipreplacement::writeGroupRecordAtomically (sessionGroupFile (session), record, error);
    if (! written || ! restored)
        alignRecoveryUncertain.store (true);

    const int stoppedAt = group->next < group->members.size() ? (int) group->members[group->next].dub : 0;
    appendLog ("\n\nLive bridge: group " + record.kind + " stopped at " + groupDubLabel (session, stoppedAt) + " ("
               + juce::String ((juce::int64) group->next) + " of " + juce::String ((int) group->members.size())
               + " verified); group record " + record.state + ".");
}
