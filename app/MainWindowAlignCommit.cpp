/*
 * Prepares the files and recovery records for an ALIGN Commit, either for one Dub or for every Dub
 * as a group. prepareCommitFiles passes one Dub's work to prepareCommitForDub, along with a read
 * deadline and callbacks into this window. prepareGroupCommitFiles first renders all Dubs
 * together, then prepares each Dub without writing its record. It writes the group and member
 * records in one step and installs the resulting replacement group under replacementGroupLock for
 * takeReplacementGroup.
 */
#include "app/MainWindow.h"

#include "align/AlignRenderTrace.h"
#include "align/AlignSessionFiles.h"

namespace
{
const char* const rendering = "Rendering current VocAlign state...";

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Each failed deletion is ignored.
void deleteAll (const juce::Array<juce::File>& files)
{
    for (auto& f : files)
        f.deleteFile();
}
} // namespace

// The staged Guide is shared by all Dubs; the staged Dub and the record file depend on dub. The
// protected copy keeps only the file name of the session's prepared Dub file and sits in this
// Dub's folder. A session copy named d.wav becomes d.wav beside the staged Dub.
zarn::align::CommitDubFiles MainWindow::commitDubFiles (const bridge::LiveSession& session, int dub) const
{
    zarn::align::CommitDubFiles files;
    files.stagedGuide = sessionGuideFile (session);
    files.stagedDub = sessionDubFile (session, dub);
    files.dubFolder = files.stagedDub.getParentDirectory();
    files.recordFile = sessionRecoveryFile (session, dub);
    const auto sessionCopy = workingFolders.getSessionPreparedDubFile (session.sessionId, lifecycleIdFor (session), {});
    files.protectedCopy = files.dubFolder.getChildFile (sessionCopy.getFileName());
    return files;
}

bool MainWindow::prepareCommitFiles (const bridge::LiveSession& session, double tempo, const juce::String& setPath,
                                     const juce::String& projectKey, const juce::String& requestId,
                                     const juce::String& operationId, juce::String& error, juce::File& commitFile,
                                     clipreplacement::RecoveryRecord& record, int dub, bool writeRecord,
                                     juce::File* protectedCopyOut)
{
    zarn::align::CommitPreparationInput input;
    input.session = &session;
    input.dub = dub;
    input.tempo = tempo;
    input.setPath = setPath;
    input.projectKey = projectKey;
    input.requestId = requestId;
    input.operationId = operationId;
    input.lifecycleId = lifecycleIdFor (session);
    input.writeRecord = writeRecord;
    input.queueDelayMs = commitQueueDelayMs;
    // The reads of Live's file end with the bridge worker's wait for the Commit job; called
    // outside that job, the preparation gets a wait of its own.
    const auto ownWaitMs = std::min<std::int64_t> (std::numeric_limits<int>::max(),
                                                   zarn::align::commitWaitLimitMs (session.dub.durationSeconds,
                                                                                   zarn::align::dubCountOf (session)));
    // The fallback wait is clamped to the int maximum. A preset commitReadDeadline is used as is.
    input.liveFileReadDeadline = commitReadDeadline.value_or (std::chrono::steady_clock::now() + std::chrono::milliseconds (ownWaitMs));

    zarn::align::CommitPreparationSteps steps;
    steps.ensureFolders = [this] { return workingFolders.ensureCreated(); };
    steps.checkSampleRates = [this, &session] (juce::String& e)
    { return checkSessionSampleRates (session, e); };
    steps.validateRecoveryFiles = [this] (const clipreplacement::RecoveryRecord& r, juce::String& e)
    { return validateRecoveryFiles (r, e); };
    steps.chooseOutputFolder = [this] (const juce::String& set, const juce::File& own)
    { return chooseCommittedOutputFolder (set, own, "ALIGN"); };
    // render and trim capture dub, so each call acts on that Dub's output.
    steps.render = [this, dub] (const juce::File& target, juce::String& e) { return renderAlignedAudioTo (target, e, dub); };
    steps.trim = [this, dub] (const juce::File& file, juce::String& e) { return trimAlignedOutputToDubClip (file, e, dub); };
    steps.busy = [this] (const juce::String& text) { setStatus (ui::StatusIndicator::busy, text); };
    steps.log = [this] (const juce::String& text) { appendLog (text); };
    steps.nowMs = nowMs;
    steps.workingRoot = workingFolders.getRoot();
    steps.stopWaiting = [this] { return quitPendingForReads(); };
    steps.beforeLiveFileRead = liveFileReadHook;

    return zarn::align::prepareCommitForDub (input, commitDubFiles (session, dub), steps, error, commitFile, record,
                                             protectedCopyOut);
}

//==============================================================================
bool MainWindow::prepareGroupCommitFiles (const bridge::LiveSession& session, double tempo, const juce::String& setPath,
                                          const juce::String& projectKey, const juce::String& requestId,
                                          const juce::String& requestLifecycleId, const juce::String& operationId,
                                          juce::String& error, juce::File& commitFile, clipreplacement::RecoveryRecord& record,
                                          std::vector<bridge::ReplacementEntry>& replacements)
{
    // replacements is emptied first. finish discards the joint renders on every exit, so none
    // outlive this call.
    replacements.clear();
    preRenderDubsTogether (session);

    auto finish = [this] (bool ok)
    {
        discardPreRenderedDubs();
        return ok;
    };

    juce::Array<juce::File> made; // this preparation's protected copies and aligned files
    std::vector<clipreplacement::GroupMember> members;
    const int dubs = zarn::align::dubCountOf (session);
    for (int n = 1; n <= dubs; ++n)
    {
        clipreplacement::GroupMember member;
        member.dub = n;
        member.recoveryFile = sessionRecoveryFile (session, n);
        juce::String readError;
        // A readable record already on disk is kept in previous and travels with the member to
        // writeGroupAndMemberRecords.
        member.hadPrevious = clipreplacement::readRecoveryRecord (member.recoveryFile, member.previous, readError)
                          == clipreplacement::recordRead;

        juce::File aligned, copy;
        juce::String dubError;
        const bool ok = prepareCommitFiles (session, tempo, setPath, projectKey, requestId, operationId, dubError, aligned,
                                            member.record, n, false, &copy);
        // The protected copy is tracked even when this Dub fails. For example, a failure at Dub 3
        // deletes the files made for Dubs 1 and 2 and Dub 3's copy.
        if (copy != juce::File())
            made.add (copy);
        if (! ok)
        {
            deleteAll (made);
            error = groupDubLabel (session, n) + ": " + dubError;
            return finish (false);
        }
        made.add (aligned);
        members.push_back (std::move (member));
    }

    // When the rollback wasn't clean, writeGroupRecords has set alignRecoveryUncertain, and the
    // files are kept.
    if (! writeGroupRecords (session, operationId, false, members, error))
    {
        // Records that could not be put back may name these files: keep them then.
        if (! alignRecoveryUncertain.load())
            deleteAll (made);
        return finish (false);
    }

    // The pending file is both the commit path and the target path. The snapshot's clip path is
    // expected only while the active file is still the source.
    for (auto& m : members)
    {
        const auto& r = m.record;
        bridge::ReplacementEntry entry;
        entry.dubNumber = m.dub;
        entry.commitPath = r.pendingPath;
        entry.targetPath = r.pendingPath;
        entry.backupPath = r.preparedPath;
        entry.expectedPath = r.activePath;
        if (r.activePath == r.source.path)
            entry.expectedLiveClipPath = r.clipSnapshot.liveClipPath;
        entry.trackIndex = r.trackIndex;
        entry.startBeats = r.startBeats;
        entry.clipName = r.clipSnapshot.name;
        replacements.push_back (entry);
    }

    commitFile = juce::File (members.front().record.pendingPath);
    record = members.front().record;

    auto group = std::make_unique<ReplacementGroup>();
    group->operationId = operationId;
    group->isRevert = false;
    group->lifecycleId = requestLifecycleId;
    group->projectPath = setPath;
    group->members = std::move (members);
    installReplacementGroup (std::move (group));
    return finish (true);
}

// Renders all Dubs in one engine call and keeps the successful files and their messages by dub
// number. Earlier renders are always discarded first. Nothing is rendered without an engine that
// has playback, a Dub, and at least one extra Dub.
void MainWindow::preRenderDubsTogether (const bridge::LiveSession& session)
{
    discardPreRenderedDubs();
    if (alignEngine == nullptr || ! alignEngine->hasPlayback() || ! session.hasDub || session.extraDubs.empty())
        return;

    const auto folder = workingFolders.getRoot().getChildFile ("renders-together");
    folder.createDirectory();
    // Renders left by a preparation that never finished (the process ended within it) belong
    // to nothing: no record names this folder, and the maps that did are empty now.
    for (const auto& stale : folder.findChildFiles (juce::File::findFiles, false, "dub-*.wav"))
        stale.deleteFile();

    std::vector<std::pair<int, juce::File>> jobs;
    for (int n = 1; n <= zarn::align::dubCountOf (session); ++n)
    {
        // Names of files still waiting in the list are taken too.
        auto file = folder.getChildFile ("dub-" + juce::String (n) + ".wav");
        // If dub-2.wav exists, the name tries dub-2 (2).wav, then dub-2 (3).wav, and so on.
        for (int k = 2; file.exists(); ++k)
            file = folder.getChildFile ("dub-" + juce::String (n) + " (" + juce::String (k) + ").wav");
        jobs.emplace_back (n, file);
    }

    setStatus (ui::StatusIndicator::busy, rendering);
    const auto start = nowMs();
    const auto results = alignEngine->renderDubsTogether (jobs, alignEngine->getBitsPerSample());

    int count = 0;
    // Jobs and results are paired by index, up to the shorter list. A render is kept only if its
    // result is ok and its file exists.
    for (size_t i = 0; i < jobs.size() && i < results.size(); ++i)
    {
        const auto& [n, file] = jobs[i];
        if (results[i].ok && file.existsAsFile())
        {
            preRenderedDubFiles[n] = file;
            preRenderedDubNotes[n] = results[i].message;
            ++count;
        }
        else
        {
            file.deleteFile();
        }
    }
    // With 3 jobs and 2 kept, this logs "Rendered 2 of 3 Dubs together in ... ms".
    if (! results.empty())
        zarn::align::appendAlignRenderDiagnostic (workingFolders.getRoot(),
                                                  "Rendered " + juce::String (count) + " of " + juce::String ((int) jobs.size())
                                                      + " Dubs together in " + juce::String (nowMs() - start, 1) + " ms");
}

void MainWindow::discardPreRenderedDubs()
{
    for (auto& [n, file] : preRenderedDubFiles)
        file.deleteFile();
    preRenderedDubFiles.clear();
    preRenderedDubNotes.clear();
}

// Writes a pending group record, version 1, along with each member's record. If the write fails
// without a clean rollback, alignRecoveryUncertain makes the ALIGN guards refuse further actions.
bool MainWindow::writeGroupRecords (const bridge::LiveSession& session, const juce::String& operationId, bool isRevert,
                                    const std::vector<clipreplacement::GroupMember>& members, juce::String& error)
{
    clipreplacement::GroupRecord group;
    group.version = 1;
    group.sessionId = session.sessionId;
    group.lifecycleId = lifecycleIdFor (session);
    group.operationId = operationId;
    group.kind = isRevert ? "revert" : "commit";
    group.state = "pending";
    for (auto& m : members)
        group.members.push_back (m.dub);

    bool cleanRollback = true;
    const bool ok = clipreplacement::writeGroupAndMemberRecords (sessionGroupFile (session), group,
                                                                 members, error, cleanRollback);
    if (! ok && ! cleanRollback)
        alignRecoveryUncertain = true;
    return ok;
}

void MainWindow::installReplacementGroup (std::unique_ptr<ReplacementGroup> group)
{
    std::unique_ptr<ReplacementGroup> old;
    {
        const juce::ScopedLock sl (replacementGroupLock);
        old = std::exchange (replacementGroup, std::move (group));
    }
    // The replaced group is destroyed outside the lock.
}

// Leaves no group behind, so a second call returns null until another group is installed.
std::unique_ptr<MainWindow::ReplacementGroup> MainWindow::takeReplacementGroup()
{
    const juce::ScopedLock sl (replacementGroupLock);
    return std::move (replacementGroup);
}
