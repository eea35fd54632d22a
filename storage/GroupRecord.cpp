/*
 * Writes and reads the group record and keeps each member's recovery record consistent with it.
 * writeGroupAndMemberRecords writes the group as "pending" before any member, then writes each
 * member. When a member write fails, it puts the earlier members back and removes the group file.
 * restoreUnappliedMembers returns later members to their record from before the group, or to a
 * "prepared" record. Every member write passes through one replaceable writer, held in a
 * function-local static and guarded by writerLock.
 */
#include "storage/GroupRecord.h"

#include "bridge/JsonValue.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <mutex>

namespace clipreplacement
{
namespace
{
    std::mutex writerLock;
    RecordWriter& writerSlot()
    {
        // Created on first use; empty means writes go to writeRecoveryRecordAtomically.
        static RecordWriter writer;
        return writer;
    }


    // A member that was not there before goes; one that was gets its old record back.
    bool putBack (const GroupMember& member, juce::String& error)
    {
        // The old record is rewritten, or the file is removed when none stood before; a file
        // already absent counts as put back.
        if (member.hadPrevious)
            return writeReplacementRecord (member.recoveryFile, member.previous, error);
        return ! member.recoveryFile.exists() || member.recoveryFile.deleteFile();
    }
} // namespace

bool writeReplacementRecord (const juce::File& file, const RecoveryRecord& record, juce::String& errorOut)
{
    RecordWriter writer;
    {
        std::lock_guard<std::mutex> guard (writerLock);
        // Copied under the lock and called outside it, so a slow writer never holds writerLock.
        writer = writerSlot();
    }
    return writer ? writer (file, record, errorOut) : writeRecoveryRecordAtomically (file, record, errorOut);
}

void setRecordWriterForTesting (RecordWriter writer)
{
    std::lock_guard<std::mutex> guard (writerLock);
    writerSlot() = std::move (writer);
}

bool isValidGroupState (const juce::String& state)
{
    return state == "pending" || state == "complete" || state == "partial" || state == "uncertain";
}

bool groupRecordBlocksWork (const GroupRecord& group)
{
    return group.state == "pending" || group.state == "uncertain";
}

bool writeGroupRecordAtomically (const juce::File& file, const GroupRecord& group, juce::String& errorOut)
{
    auto folder = file.getParentDirectory();
    if (! zarn::platform::createFolderDurably (folder))
    {
        errorOut = "Recovery storage is not writable.";
        return false;
    }

    auto* o = new juce::DynamicObject();
    // The var holds a reference to the DynamicObject, so it owns it from here on.
    juce::var root (o);
    o->setProperty ("version", (int) group.version);
    o->setProperty ("sessionId", group.sessionId);
    o->setProperty ("lifecycleId", group.lifecycleId);
    o->setProperty ("operationId", group.operationId);
    o->setProperty ("kind", group.kind);
    o->setProperty ("state", group.state);
    juce::Array<juce::var> members;
    for (auto m : group.members)
        members.add ((int) m);
    o->setProperty ("members", members);

    if (! zarn::platform::writeTextAtomically (file, bridge::writeJsonLine (root, 15) + "\r\n"))
    {
        errorOut = "Could not write the group record.";
        return false;
    }
    return true;
}

int readGroupRecord (const juce::File& file, GroupRecord& groupOut, juce::String& errorOut)
{
    // Cleared first, so a refusal never leaves fields from an earlier read.
    groupOut = GroupRecord();
    auto refuse = [&errorOut] (const char* sentence)
    {
        errorOut = sentence;
        return (int) recordRefused;
    };

    if (! file.existsAsFile())
    {
        errorOut = "No group record is present.";
        return recordMissing;
    }

    auto root = bridge::parseJson (file.loadFileAsString());
    if (root.getDynamicObject() == nullptr)
        return refuse ("The group record is not valid JSON.");

    std::int32_t version = 0;
    // Only version 1 is accepted.
    if (! readExactInt (root, "version", version) || version != 1)
        return refuse ("The group record version is missing or not supported.");

    juce::String texts[5];
    const char* keys[] = { "sessionId", "lifecycleId", "operationId", "kind", "state" };
    for (int i = 0; i < 5; ++i)
    {
        auto v = root.getProperty (keys[i], {});
        if (! v.isString())
            return refuse ("The group record is incomplete.");
        texts[i] = v.toString();
    }
    groupOut.sessionId = texts[0];
    groupOut.lifecycleId = texts[1];
    groupOut.operationId = texts[2];
    groupOut.kind = texts[3];
    groupOut.state = texts[4];
    // Empty session and lifecycle ids are accepted; only operationId must be non-empty.
    if (groupOut.operationId.isEmpty() || (groupOut.kind != "commit" && groupOut.kind != "revert") || ! isValidGroupState (groupOut.state))
        return refuse ("The group record is incomplete.");

    auto* list = root.getProperty ("members", {}).getArray();
    if (list == nullptr || list->isEmpty())
        return refuse ("The group record names no Dubs.");

    for (auto& element : *list)
    {
        std::int32_t dub = 0;
        // Dub numbers run 1..99 with no repeats; for [1, 3, 3] the second 3 refuses the record and
        // the partly filled members are cleared.
        if (! exactInt32 (element, dub) || dub < 1 || dub > 99
            || std::find (groupOut.members.begin(), groupOut.members.end(), dub) != groupOut.members.end())
        {
            groupOut.members.clear();
            return refuse ("The group record names an invalid Dub.");
        }
        groupOut.members.push_back (dub);
    }

    groupOut.version = 1;
    return recordRead;
}

bool writeGroupAndMemberRecords (const juce::File& groupFile, const GroupRecord& group, const std::vector<GroupMember>& members,
                                 juce::String& errorOut, bool& cleanRollbackOut)
{
    // Stays true when the group write itself fails, since nothing had been written to undo.
    cleanRollbackOut = true;

    auto pending = group;
    pending.state = "pending";
    if (! writeGroupRecordAtomically (groupFile, pending, errorOut))
        return false;

    for (size_t k = 0; k < members.size(); ++k)
    {
        if (writeReplacementRecord (members[k].recoveryFile, members[k].record, errorOut))
            continue;

        // Members 0..k-1 are put back in order, and the loop continues past a put-back that fails.
        for (size_t i = 0; i < k; ++i)
        {
            juce::String ignored;
            if (! putBack (members[i], ignored))
                cleanRollbackOut = false;
        }
        // The group file goes only when every put-back worked, so a half-restored set stays behind
        // a "pending" group that blocks work.
        if (cleanRollbackOut && ! groupFile.deleteFile())
            cleanRollbackOut = false;
        return false;
    }
    return true;
}

bool restoreUnappliedMembers (const std::vector<GroupMember>& members, size_t fromIndex, juce::String& errorOut)
{
    bool allWritten = true;
    for (size_t i = fromIndex; i < members.size(); ++i)
    {
        auto& member = members[i];
        // The pending file is deleted only for a disposable record with an absolute path, and a
        // failed delete is not reported.
        if (isDisposableReplacementFile (member.record) && juce::File::isAbsolutePath (member.record.pendingPath))
            juce::File (member.record.pendingPath).deleteFile();

        bool ok;
        if (member.hadPrevious)
        {
            ok = writeReplacementRecord (member.recoveryFile, member.previous, errorOut);
        }
        else
        {
            // A member with no earlier record returns to "prepared", with its pending path and
            // pending data cleared.
            auto prepared = member.record;
            prepared.state = "prepared";
            prepared.pendingPath = {};
            prepared.pending = {};
            ok = writeReplacementRecord (member.recoveryFile, prepared, errorOut);
        }
        // Later members are still written after a failure; errorOut keeps the sentence from the
        // last failed write.
        allWritten = allWritten && ok;
    }
    return allWritten;
}
} // namespace clipreplacement
