// Where committed audio is written, and the recovery lookups that the Commit, Revert and
// finalisation steps share: the record of a session or an operation, whether the files a
// record protects are unchanged, and the names of Dubs in texts. Caller's thread; no lock.
#include "app/MainWindow.h"

#include "platform/AtomicFile.h"
#include "platform/FileCopy.h"
#include "platform/LimitedWait.h"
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
juce::File MainWindow::lookForCommittedOutputFolder (const juce::String& setPath, const juce::File& ownFolder,
                                                     const juce::String& tag, juce::String& log)
{
    // Three outcomes, in order: the resolver keeps audio in Zarn storage, the media folder cannot
    // be created, or it is created but not writable. Each of these returns ownFolder, so the
    // caller always gets a folder. Only a created, writable media folder is returned instead. Each
    // outcome appends one line to log, prefixed by tag. It is called inside a worker lambda that
    // does not capture this, so it reads only its arguments.
    const auto resolution = zarn::project::resolveCommittedDestination (setPath.toStdString(),
                                                                        ownFolder.getFullPathName().toStdString(),
                                                                        liveHoldingAreas());
    // A nonzero usesOwnStorage means the resolver itself chose Zarn storage; its reason is
    // appended so the log says why.
    if (resolution.usesOwnStorage != 0)
    {
        log << "\n" << tag << ": committed audio stays in Zarn storage. " << fromUtf8 (resolution.reason);
        return ownFolder;
    }

    const juce::File media (fromUtf8 (resolution.destinationFolder));
    // The folder is created before the write-access check, because a folder that does not exist
    // yet would fail that check.
    if (! zarn::platform::createFolderDurably (media))
    {
        log << "\n" << tag << ": could not create the project's media folder; committed audio stays in Zarn storage.";
        return ownFolder;
    }
    if (media.hasWriteAccess())
    {
        log << "\n" << tag << ": committed audio goes to the Live Project's media folder. " << fromUtf8 (resolution.reason);
        return media;
    }
    log << "\n" << tag << ": the project's media folder is not writable; committed audio stays in Zarn storage.";
    return ownFolder;
}

// Runs the folder look on a thread of its own through answerWithin, bounded by
// alignLimits.setFolderMs and cut short once quitPendingForReads() is true. The worker's captures
// are copies, so it keeps no reference into this call. If no answer comes, the caller gets
// ownFolder and a log line naming why.
juce::File MainWindow::chooseCommittedOutputFolder (const juce::String& setPath, const juce::File& ownFolder,
                                                    const juce::String& tag, bool setPathMayBeEcho)
{
    // The folder and its log travel together, so the worker's log lines are appended here only
    // when its answer arrived.
    struct Choice
    {
        juce::File folder;
        juce::String log;
    };
    juce::String why;
    const auto choice = zarn::platform::answerWithin<Choice> ([look = outputFolderChoice, setPath, ownFolder, tag, setPathMayBeEcho]
    {
        auto path = setPath;
        // The echoed path replaces setPath only when it names an existing file; otherwise the
        // given path is looked at as it is.
        if (setPathMayBeEcho)
        {
            const auto echoed = WorkingFolders::resolveLivePathEcho (setPath);
            if (echoed.existsAsFile())
                path = echoed.getFullPathName();
        }
        Choice c;
        c.folder = look (path, ownFolder, tag, c.log);
        return c;
    }, alignLimits.setFolderMs, [this] { return quitPendingForReads(); }, "the look at the Set's folder", why);

    // An empty choice means no answer in time or a pending quit; answerWithin has put the reason
    // in why.
    if (! choice)
    {
        appendLog ("\n" + tag + ": " + why + "; committed audio stays in Zarn storage.");
        return ownFolder;
    }
    appendLog (choice->log);
    return choice->folder;
}

// Unlike the committed-folder choice, nothing is created, checked or threaded here. It returns the
// resolved media folder, or an empty File when setPath is empty or the resolver keeps Zarn
// storage. An empty own folder is passed, since none is needed for the answer.
juce::File MainWindow::projectMediaFolderFor (const juce::String& setPath) const
{
    if (setPath.isEmpty())
        return {};
    const auto resolution = zarn::project::resolveCommittedDestination (setPath.toStdString(), {}, liveHoldingAreas());
    if (resolution.usesOwnStorage != 0)
        return {};
    return juce::File (fromUtf8 (resolution.destinationFolder));
}

// Returns an empty File when there is no prepared path, when the prepared file is missing, or when
// the new name equals the prepared or active file. It also returns one when the copy fails, does
// not verify, is abandoned or does not finish in time. Otherwise it returns a new "reverted-" file
// in the chosen folder and, if signature is non-null, its signature.
juce::File MainWindow::makeRevertOutputFile (const clipreplacement::RecoveryRecord& record, const juce::String& setPath,
                                             clipreplacement::FileSignature* signature)
{
    const juce::File prepared (record.preparedPath);
    if (record.preparedPath.isEmpty())
        return {};

    // The Set's media folder may lie on a share that stops answering: the copy is made on a
    // thread of its own. Only a copy made in time is the caller's; a late one is deleted.
    struct Placing
    {
        juce::File out;
        clipreplacement::FileSignature signature;
        juce::String log;
    };
    // Shared so that the worker, and the late-copy cleanup below, can still reach it after this
    // call has returned. The caller reads it only after a finished end.
    auto placing = std::make_shared<Placing>();
    const auto end = zarn::platform::runWithin ([placing, prepared, setPath, record] (const std::function<bool()>& abandoned)
    {
        if (! prepared.existsAsFile())
            return;
        // ownFolder here is the prepared file's own folder, so the fallback places the copy beside
        // the protected original.
        const auto folder = lookForCommittedOutputFolder (setPath, prepared.getParentDirectory(), "ALIGN", placing->log);
        // The stamp has one-second resolution. Two Reverts in the same second rely on
        // getNonexistentChildFile adding a bracketed number to the later name.
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        const auto out = folder.getNonexistentChildFile ("reverted-" + stamp, prepared.getFileExtension(), true);
        // Writing onto the prepared or active file would overwrite the audio the record protects.
        // In that case nothing is placed and out stays empty.
        if (out == prepared || (record.activePath.isNotEmpty() && out == juce::File (record.activePath)))
            return;

        // Made under a hidden name and given its own only when complete and verified, so a quit
        // midway leaves no short "reverted-" file. A failed copy deleted its own partial file:
        // nothing else is deleted for it.
        const auto making = zarn::platform::temporarySiblingOf (out);
        const auto notPlaced = "\nALIGN: could not place the reverted audio; using the protected original directly.";
        if (! zarn::platform::copyFileContents (prepared, making))
        {
            placing->log << notPlaced;
            return;
        }
        // The copy is checked against the prepared signature in the record, not against the live
        // file, so a copy of a changed original is rejected.
        if (! clipreplacement::matchesFileContent (making, record.prepared))
        {
            making.deleteFile();
            placing->log << "\nALIGN: the reverted copy did not verify; using the protected original directly.";
            return;
        }
        // The pending record written next names the copy, so it is on disk first. The name may
        // have been taken meanwhile (a late copy of an abandoned Revert): that file is kept,
        // this one dropped.
        if (abandoned() || ! zarn::platform::placeMadeFile (making, out))
        {
            making.deleteFile(); // gone already when the placement failed
            placing->log << notPlaced;
            return;
        }
        // out is set last: the caller sees a file only when the copy was placed, and the cleanup
        // has a file to delete only in that case.
        placing->signature = clipreplacement::inspectFileSignature (out);
        placing->out = out;
    }, alignLimits.recoveryReadMs, [this] { return quitPendingForReads(); }, [placing] { placing->out.deleteFile(); });

    // Any end other than finished drops the worker's log and returns an empty File. A copy placed
    // later is deleted by the cleanup passed above.
    if (end != zarn::platform::LimitedWaitEnd::finished)
    {
        appendLog ("\nALIGN: " + zarn::platform::unfinishedReason (end, alignLimits.recoveryReadMs, "the reverted copy")
                   + "; using the protected original directly.");
        return {};
    }
    if (placing->log.isNotEmpty())
        appendLog (placing->log);
    if (signature != nullptr)
        *signature = placing->signature;
    return placing->out;
}

//==============================================================================
bool MainWindow::readRecoveryForSession (const bridge::LiveSession& session, clipreplacement::RecoveryRecord& record,
                                         juce::String& error) const
{
    // True only for recordRead. Every other read result returns false, with error as the reader
    // left it.
    return clipreplacement::readRecoveryRecord (sessionRecoveryFile (session), record, error) == clipreplacement::recordRead;
}

bool MainWindow::resolveRecoveryForOperation (const bridge::LiveSession& session, const juce::String& operationId,
                                              clipreplacement::RecoveryRecord& record, juce::File& recordFile,
                                              juce::String& error) const
{
    // The session's own record file is tried first and accepted only when its operationId matches.
    // Its read error is discarded, because a miss here falls through to the search below, which
    // sets error.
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

// The checks run in a fixed order: prepared, Live source, Guide (only when its signature is
// valid), active, and pending (only with a path and a valid signature). The first file that fails
// gives the error sentence. When the reading times out, the sentence is that of the file being
// read at the time.
bool MainWindow::validateRecoveryFiles (const clipreplacement::RecoveryRecord& record, juce::String& error)
{
    struct Check
    {
        juce::String path;
        clipreplacement::FileSignature signature;
        const char* sentence;
    };
    const bool checkGuide = record.guide.isValid();
    const bool checkPending = record.pendingPath.isNotEmpty() && record.pending.isValid();
    std::vector<Check> checks {
        { record.preparedPath, record.prepared, "The prepared Dub changed or is missing. Revert is blocked to protect your audio." },
        { record.source.path, record.source, "The prepared Live Dub changed. Commit is blocked to protect your audio." },
    };
    if (checkGuide)
        checks.push_back ({ record.guide.path, record.guide,
                            "The prepared Guide changed. Commit is blocked until the clips are set again." });
    checks.push_back ({ record.activePath, record.active,
                        "The active ALIGN Dub changed or is missing. Revert is blocked to protect your audio." });
    if (checkPending)
        checks.push_back ({ record.pendingPath, record.pending,
                            "A pending ALIGN render is incomplete. Files were kept and no Live clip was changed." });

    // Live's files may lie on a share that stops answering: they are read on a thread of
    // their own, so that a bridge worker (and the bridge's stop, which joins it) is never
    // held. A read that did not finish in time fails the check it belongs to.
    struct Reading
    {
        // The index of the check in progress. It is atomic because the caller reads it after a
        // timeout while the worker may still be running.
        std::atomic<int> at { 0 };
        int failed = -1; // the caller reads it only once the reading finished in time
    };
    auto reading = std::make_shared<Reading>();
    // A copy of the checker, so the worker uses no member of this window.
    const auto matches = recoverySignatureCheck;
    // checks is captured by value, so the worker's list outlives this call if the wait ends early.
    const auto end = zarn::platform::runWithin ([reading, checks, matches] (const std::function<bool()>&)
    {
        for (int n = 0; n < (int) checks.size(); ++n)
        {
            reading->at = n;
            // An empty path names no file: it cannot match.
            const auto& check = checks[(size_t) n];
            if (check.path.isEmpty() || ! matches (juce::File (check.path), check.signature))
            {
                reading->failed = n;
                return;
            }
        }
    }, alignLimits.recoveryReadMs, [this] { return quitPendingForReads(); });

    if (end == zarn::platform::LimitedWaitEnd::finished)
    {
        if (reading->failed < 0)
            return true;
        error = checks[(size_t) reading->failed].sentence;
        return false;
    }

    // The unfinished read is blamed on the check at index at, clamped into range. For example,
    // with no Guide and no pending render, the checks are prepared, source and active, so at = 2
    // reports the active Dub's sentence.
    const auto& check = checks[(size_t) juce::jlimit (0, (int) checks.size() - 1, reading->at.load())];
    error = check.sentence;
    appendLog ("\nALIGN: recovery check failed: "
               + zarn::platform::unfinishedReason (end, alignLimits.recoveryReadMs, "the read of " + check.path));
    return false;
}

//==============================================================================
juce::String MainWindow::groupDubLabel (const bridge::LiveSession& session, int dubNumber)
{
    // Dub 1 is session.dub; Dub n ≥ 2 is extraDubs[n - 2], so dubNumber 3 reads extraDubs[1]. When
    // the number is not positive, there is no Dub, the index is past the list or the name is
    // empty, the label falls back to "Dub n", for example "Dub 0".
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
    // Labels of up to 28 characters are kept. A longer one keeps its first 27 characters, minus
    // trailing whitespace, plus one appended character. A 40-character name therefore becomes at
    // most 28 characters.
    if (label.length() < 29)
        return label;
    return label.substring (0, 27).trimEnd() + juce::String::charToString ((juce::juce_wchar) 0x2026);
}

//==============================================================================
void MainWindow::stopReplacementGroup (const bridge::LiveSession& session, bool uncertain)
{
    // Does nothing when no group is in progress. Otherwise it restores members from index next + 1
    // on and writes a group record listing every member's Dub. The record is "uncertain" when the
    // caller says so or the restore failed, and "partial" otherwise. A failed write or restore
    // latches alignRecoveryUncertain.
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

    // When next is past the last member, there is no member to name and the label becomes "Dub 0".
    // next is also reported as the count verified.
    const int stoppedAt = group->next < group->members.size() ? (int) group->members[group->next].dub : 0;
    appendLog ("\n\nLive bridge: group " + record.kind + " stopped at " + groupDubLabel (session, stoppedAt) + " ("
               + juce::String ((juce::int64) group->next) + " of " + juce::String ((int) group->members.size())
               + " verified); group record " + record.state + ".");
}
