/*
 * Reads the EDIT folder's recovery files into Hold values, decides which clip each hold blocks,
 * and moves records out of the way without deleting them. listHolds gathers three kinds of hold:
 * the current record (only when unresolved or unreadable), the "edit-recovery-held-*" records, and
 * the warped-preparation lock. holdCovers tests one hold against a requested clip.
 * setAsideCurrentRecordForOtherClip renames a current record that concerns a different clip.
 * releaseHolds moves a listed set into a stamped folder under "discarded", but only when a fresh
 * listing still matches it hold for hold. The only shared state is the move seam, guarded by its
 * own mutex.
 */
#include "storage/EditRecoveryHolds.h"

#include "bridge/JsonValue.h"
#include "platform/FileCopy.h"
#include "storage/RecoveryRecord.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace editrecovery
{
namespace
{
    const char* const currentRecordName = "edit-recovery.json";
    const char* const warpedLockName = "warped-prep-uncertain.lock";
    constexpr double tolerance = 0.001;

    std::mutex seamLock;
    // Empty until setSetAsideMoveForTesting installs a move; read and written only under seamLock.
    std::function<bool (const juce::File&, const juce::File&)> setAsideMoveSeam;

    // Never over a record that took the free name meanwhile.
    bool moveRecordAside (const juce::File& record, const juce::File& target)
    {
        // The function is copied out under the lock and called after the lock is released, so a
        // slow move never holds seamLock and a concurrent replacement cannot change it mid-call.
        std::function<bool (const juce::File&, const juce::File&)> seam;
        {
            const std::lock_guard<std::mutex> held (seamLock);
            seam = setAsideMoveSeam;
        }
        return seam ? seam (record, target) : zarn::platform::moveFileContents (record, target);
    }

    // A query with a negative track or a non-finite start or length cannot be placed; holdCovers
    // then treats it as blocked by every hold. The sign of the length is left to holdCovers.
    bool queryUsable (std::int32_t trackIndex, double startBeats, double lengthBeats)
    {
        return std::isfinite (startBeats) && std::isfinite (lengthBeats) && trackIndex >= 0;
    }

    Hold holdFromRecordFile (const juce::File& file)
    {
        Hold hold;
        hold.file = file;
        clipreplacement::RecoveryRecord record;
        juce::String ignored;
        // Any result but recordRead makes the hold "unreadable" with no clip, so it blocks every
        // clip until released.
        if (clipreplacement::readRecoveryRecord (file, record, ignored) != clipreplacement::recordRead)
        {
            hold.state = "unreadable";
            return hold;
        }
        hold.state = record.state;
        hold.operationId = record.operationId;
        hold.clipName = record.clipName;
        hold.timeSigNumerator = record.timeSigNumerator;
        hold.timeSigDenominator = record.timeSigDenominator;
        hold.sourcePath = record.preparedPath;
        hold.pendingPath = record.pendingPath;
        hold.trackIndex = record.trackIndex;
        hold.startBeats = record.startBeats;
        hold.lengthBeats = record.lengthBeats;
        // A clip needs a track, a finite non-negative start and a positive length; a record for
        // track -1 or of length 0 stays a hold with no known clip.
        hold.hasClip = record.trackIndex >= 0 && std::isfinite (record.startBeats) && record.startBeats >= 0.0
                    && std::isfinite (record.lengthBeats) && record.lengthBeats > 0.0;
        return hold;
    }

    Hold holdFromWarpedLock (const juce::File& file)
    {
        Hold hold;
        // Kind 1 marks the lock, and its state is always "warped" whatever the file contains.
        hold.kind = 1;
        hold.state = "warped";
        hold.file = file;

        auto root = bridge::parseJson (file.loadFileAsString());
        // Anything but a JSON object still yields a hold, with no clip, so a damaged lock keeps
        // blocking everything.
        if (root.getDynamicObject() == nullptr || root.isArray())
            return hold;

        hold.sourcePath = bridge::jsonToText (root.getProperty ("originalSourcePath", {}));
        hold.clipName = bridge::jsonToText (root.getProperty ("clipName", {}));

        std::int32_t numerator = 0, denominator = 0;
        // Both parts must read for either to be kept; a numerator alone leaves both at 0, which
        // barBeat rejects, so the position is shown as a whole beat.
        if (clipreplacement::readTimeSignaturePart (root, "timeSigNumerator", numerator)
            && clipreplacement::readTimeSignaturePart (root, "timeSigDenominator", denominator))
        {
            hold.timeSigNumerator = numerator;
            hold.timeSigDenominator = denominator;
        }

        auto track = root.getProperty ("trackIndex", {});
        auto start = root.getProperty ("startBeats", {});
        auto hasStart = root.getProperty ("hasStart", {});
        // Only an integer from 0 to the int32 maximum passes, so the later cast to std::int32_t
        // cannot wrap; a double such as 2.0 is refused.
        bool trackIsInteger = (track.isInt() || track.isInt64()) && (juce::int64) track >= 0 && (juce::int64) track <= 2147483647;
        // A start past the records' beat limit is damage: the lock then holds without a clip.
        bool startIsNumber = (start.isInt() || start.isInt64() || start.isDouble()) && std::isfinite ((double) start)
                             && (double) start >= 0.0 && (double) start <= clipreplacement::maxStoredBeats;
        // hasStart must be the JSON value true, not merely something truthy; otherwise the lock
        // holds without a clip.
        if (trackIsInteger && startIsNumber && hasStart.isBool() && (bool) hasStart)
        {
            hold.hasClip = true;
            hold.trackIndex = (std::int32_t) (juce::int64) track;
            hold.startBeats = (double) start;
            // Length is optional: when missing, non-finite or not positive it stays 0.0, and
            // holdCovers treats the hold as a single point at its start.
            auto length = root.getProperty ("lengthBeats", {});
            if ((length.isInt() || length.isInt64() || length.isDouble()) && std::isfinite ((double) length) && (double) length > 0.0)
                hold.lengthBeats = (double) length;
        }
        return hold;
    }

    // Year through second, with a dash between date and time; two calls in the same second give
    // the same stamp, which firstFreeName then tells apart with a suffix.
    juce::String stamp (juce::Time time) { return time.formatted ("%Y%m%d-%H%M%S"); }

    // The beat counted from 1. The readers keep a hold's start within the beat limit; a hold
    // made some other way is held to it here, so the count always fits its integer.
    juce::String wholeBeat (double beats)
    {
        // Example: 3.7 beats floors to 3 and shows "4"; NaN or a negative value shows "1".
        auto bounded = std::isfinite (beats) ? std::clamp (beats, 0.0, clipreplacement::maxStoredBeats) : 0.0;
        return juce::String ((juce::int64) std::floor (bounded) + 1);
    }

    // name(stamp) when free, else name(stamp + "_2"), "_3", ...
    template <typename MakeFile>
    juce::File firstFreeName (const juce::String& baseStamp, MakeFile makeFile)
    {
        auto candidate = makeFile (baseStamp);
        // With "a" taken the next tries are "a_2", "a_3", and so on; the first name carries no
        // suffix.
        for (int n = 2; candidate.exists(); ++n)
            candidate = makeFile (baseStamp + "_" + juce::String (n));
        return candidate;
    }
} // namespace

bool isUnresolvedState (const juce::String& state)
{
    return state == "uncertain" || state == "pendingCommit" || state == "pendingRevert";
}

std::vector<Hold> listHolds (const juce::File& editFolder)
{
    std::vector<Hold> holds;
    // A missing folder, or a path that is a file, gives no holds at all.
    if (! editFolder.isDirectory())
        return holds;

    auto current = editFolder.getChildFile (currentRecordName);
    if (current.exists())
    {
        auto hold = holdFromRecordFile (current);
        // A current record in a resolved state is not a hold and is left out of the list.
        if (hold.state == "unreadable" || isUnresolvedState (hold.state))
            holds.push_back (std::move (hold));
    }

    std::vector<juce::File> held;
    for (const auto& entry : juce::RangedDirectoryIterator (editFolder, false, "edit-recovery-held-*.json", juce::File::findFiles))
        held.push_back (entry.getFile());
    // Sorting by full path puts the fixed-width stamps in time order, and a same-second "_2" name
    // sorts after its base name.
    std::sort (held.begin(), held.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
    for (auto& file : held)
        holds.push_back (holdFromRecordFile (file));

    auto lock = editFolder.getChildFile (warpedLockName);
    if (lock.exists())
        holds.push_back (holdFromWarpedLock (lock));

    return holds;
}

bool holdCovers (const Hold& hold, std::int32_t trackIndex, double startBeats, double lengthBeats)
{
    // An unplaceable query or a hold with no known clip is always covered, so uncertainty blocks
    // rather than lets through.
    if (! queryUsable (trackIndex, startBeats, lengthBeats) || ! hold.hasClip)
        return true;
    if (hold.trackIndex != trackIndex)
        return false;

    // A negative query length counts as zero.
    auto queryEnd = startBeats + std::max (lengthBeats, 0.0);
    auto holdEnd = hold.startBeats + hold.lengthBeats;

    // Point hold, example: hold at 8.0, query 8..12 gives 8.0 >= 7.999 and 8.0 < 11.999, covered;
    // query 4..8 fails 8.0 < 7.999, not covered.
    if (hold.lengthBeats <= 0.0)
        return hold.startBeats >= startBeats - tolerance && hold.startBeats < queryEnd - tolerance;
    if (lengthBeats <= 0.0)
        return startBeats >= hold.startBeats - tolerance && startBeats < holdEnd - tolerance;
    // Each start must lie more than tolerance before the other's end, so ranges that only touch,
    // 0..4 and 4..8, do not cover each other.
    return hold.startBeats < queryEnd - tolerance && startBeats < holdEnd - tolerance;
}

bool setAsideCurrentRecordForOtherClip (const juce::File& editFolder, std::int32_t trackIndex, double startBeats,
                                        double lengthBeats, juce::String& errorOut)
{
    auto current = editFolder.getChildFile (currentRecordName);
    // No current record means nothing to set aside, which counts as success.
    if (! current.exists())
        return true;

    auto hold = holdFromRecordFile (current);
    // A resolved record is not a hold and stays where it is.
    if (hold.state != "unreadable" && ! isUnresolvedState (hold.state))
        return true;

    if (hold.hasClip)
    {
        // An unplaceable query leaves a record with a known clip in place. A record with no clip
        // always moves, since it cannot belong to this clip.
        if (! queryUsable (trackIndex, startBeats, lengthBeats))
            return true;
        // A record whose range overlaps the requested clip on the same track stays the current
        // record.
        if (hold.trackIndex == trackIndex && holdCovers (hold, trackIndex, startBeats, lengthBeats))
            return true;
    }

    auto target = firstFreeName (stamp (juce::Time::getCurrentTime()), [&editFolder] (const juce::String& s)
                                 { return editFolder.getChildFile ("edit-recovery-held-" + s + ".json"); });
    // The move counts only when the record is gone from its old name; a reported success that
    // leaves the file is treated as failure.
    if (! moveRecordAside (current, target) || current.exists())
    {
        errorOut = "EDIT could not set aside the unverified record for another clip.";
        return false;
    }
    return true;
}

void setSetAsideMoveForTesting (std::function<bool (const juce::File& record, const juce::File& target)> move)
{
    const std::lock_guard<std::mutex> held (seamLock);
    setAsideMoveSeam = std::move (move);
}

namespace
{
    bool moveHoldsAside (const juce::File& editFolder, const std::vector<Hold>& holds, juce::Time time,
                         juce::File& releasedFolderOut, juce::String& errorOut)
    {
        // Each release gets its own stamped folder under "discarded", with "_2" and so on when
        // that name exists.
        auto discarded = editFolder.getChildFile ("discarded");
        releasedFolderOut = firstFreeName (stamp (time), [&discarded] (const juce::String& s) { return discarded.getChildFile (s); });
        if (! releasedFolderOut.createDirectory() || ! releasedFolderOut.isDirectory())
        {
            errorOut = "EDIT could not create the folder for released records.";
            return false;
        }

        // "discarded" may lie on another file system (a link or a mount): the move then copies,
        // and every write of the copy is checked before the record leaves the EDIT folder.
        bool allMoved = true;
        // Every hold is tried even after one fails, so a stuck file does not stop the rest; holds
        // that did move stay in the release folder.
        for (auto& hold : holds)
        {
            // Each file keeps its own name inside the release folder.
            auto moved = zarn::platform::moveFileContents (hold.file, releasedFolderOut.getChildFile (hold.file.getFileName()));
            if (! moved || hold.file.exists())
                allMoved = false;
        }
        if (! allMoved)
            errorOut = "Some EDIT records could not be moved; nothing was deleted.";
        return allMoved;
    }
} // namespace

bool sameHold (const Hold& a, const Hold& b)
{
    // Every field is compared, doubles exactly; a hold whose file now reads differently in any
    // field counts as a different hold.
    return a.kind == b.kind && a.file == b.file && a.state == b.state && a.operationId == b.operationId
           && a.hasClip == b.hasClip && a.trackIndex == b.trackIndex && a.startBeats == b.startBeats
           && a.lengthBeats == b.lengthBeats && a.sourcePath == b.sourcePath && a.pendingPath == b.pendingPath
           && a.clipName == b.clipName && a.timeSigNumerator == b.timeSigNumerator && a.timeSigDenominator == b.timeSigDenominator;
}

ListedRelease releaseHolds (const juce::File& editFolder, const std::vector<Hold>& listed, juce::Time time,
                            juce::File& releasedFolderOut, juce::String& errorOut)
{
    releasedFolderOut = juce::File();
    // The fresh listing must match the caller's in length, order and content; any added, missing
    // or changed hold returns changed before anything moves.
    const auto now = listHolds (editFolder);
    if (! std::equal (now.begin(), now.end(), listed.begin(), listed.end(), sameHold))
        return ListedRelease::changed;
    // An empty list that still matches moves nothing and creates no folder, so releasedFolderOut
    // stays empty.
    if (listed.empty())
        return ListedRelease::released;
    // Only the listed files count: one that appears after this look waits for the next question.
    return moveHoldsAside (editFolder, listed, time, releasedFolderOut, errorOut) ? ListedRelease::released : ListedRelease::failed;
}

juce::String barBeat (double beats, std::int32_t numerator, std::int32_t denominator)
{
    if (numerator < 1 || denominator < 1 || ! std::isfinite (beats) || beats < 0.0)
        return {};

    // Example in 4/4: beatLength 1, barLength 4, and 9.5 beats gives bar 2 and beat 1, shown as
    // "3.2". In 6/8, beatLength is 0.5 and barLength is 3.
    auto beatLength = 4.0 / denominator;
    auto barLength = numerator * beatLength;
    // The small offset lets a value just short of a bar line through float error, such as
    // 7.9999999999 in 4/4, count as the next bar.
    auto bar = std::floor (beats / barLength + 0.000000001);
    if (bar >= 9.0e18) // no bar number to give: it would not fit the integer it is written as
        return {};
    auto beat = std::floor ((beats - bar * barLength) / beatLength + 0.000000001);
    // The clamp keeps the beat within the bar when that offset pushes it one past the last beat.
    beat = std::clamp (beat, 0.0, (double) (numerator - 1));
    return juce::String ((juce::int64) bar + 1) + "." + juce::String ((juce::int64) beat + 1);
}

juce::String describeHold (const Hold& hold)
{
    juce::String title;
    // The lock's title comes first, whatever its state.
    if (hold.kind == 1)
        title = juce::String ("Consolidate didn't finish");
    else if (hold.state == "unreadable")
        title = juce::String ("Record couldn't be read");
    else if (hold.state == "pendingRevert")
        title = juce::String ("Revert didn't finish");
    else if (hold.state == "pendingCommit")
        title = juce::String ("Commit didn't finish");
    else
        title = hold.operationId.startsWith ("editRevert") ? juce::String ("Revert didn't finish")
                                                           : juce::String ("Commit didn't finish");

    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    if (! hold.hasClip)
        return title + dash + "clip unknown, so no clip can be changed until this is cleared";

    // Tracks are shown counted from 1.
    auto line = title + dash + "track " + juce::String ((juce::int64) hold.trackIndex + 1);
    if (hold.clipName.isNotEmpty())
        line << ", " << hold.clipName;
    // Without a usable time signature, barBeat is empty and the position is shown as a whole beat
    // instead.
    auto position = barBeat (hold.startBeats, hold.timeSigNumerator, hold.timeSigDenominator);
    if (position.isNotEmpty())
        line << ", at bar " << position;
    else
        line << ", at beat " << wholeBeat (hold.startBeats);
    return line;
}
} // namespace editrecovery
