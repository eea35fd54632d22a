#pragma once

#include "storage/RecoveryRecord.h"

#include <functional>
#include <vector>

/** The record that ties the Dubs of one multi-Dub Commit or Revert together ("group.json"
    beside the session's "recovery.json"), written before any member record so that a crash
    part-way leaves a "pending" group that blocks further work. All calls run on the thread
    of the one ALIGN operation the gate admits; no lock of their own. */
namespace clipreplacement
{
struct GroupRecord
{
    std::int32_t version = 1;
    juce::String sessionId;
    juce::String lifecycleId;
    juce::String operationId;
    juce::String kind;  // "commit" or "revert"
    juce::String state; // "pending", "complete", "partial" or "uncertain"
    std::vector<std::int32_t> members;
};

/** One Dub of a group, in memory only. */
struct GroupMember
{
    std::int32_t dub = 0;
    juce::File recoveryFile;
    RecoveryRecord record;
    RecoveryRecord previous;
    bool hadPrevious = false; // previous holds the record that stood in recoveryFile before
};

bool isValidGroupState (const juce::String& state);

/** "pending" and "uncertain" groups block further work on the session. */
bool groupRecordBlocksWork (const GroupRecord& group);

bool writeGroupRecordAtomically (const juce::File& file, const GroupRecord& group, juce::String& errorOut);

/** 0 read and checked, 1 no file, 2 refused (with one sentence). */
int readGroupRecord (const juce::File& file, GroupRecord& groupOut, juce::String& errorOut);

/** Writes the group as "pending", then every member's record in order. When member k fails,
    members 0..k-1 are put back as they were and the group file is deleted; cleanRollbackOut
    turns false when any of that could not be done (the group then stays "pending"). */
bool writeGroupAndMemberRecords (const juce::File& groupFile, const GroupRecord& group, const std::vector<GroupMember>& members,
                                 juce::String& errorOut, bool& cleanRollbackOut);

/** Puts members fromIndex.. back as they were before the group (deleting their own pending
    files); true when every write succeeded. */
bool restoreUnappliedMembers (const std::vector<GroupMember>& members, size_t fromIndex, juce::String& errorOut);

/** Writes one replacement's recovery record, a group member's or a single Dub's, through the
    writer that tests replace to inject failures. */
bool writeReplacementRecord (const juce::File& file, const RecoveryRecord& record, juce::String& errorOut);
using RecordWriter = std::function<bool (const juce::File&, const RecoveryRecord&, juce::String&)>;
void setRecordWriterForTesting (RecordWriter writer);
} // namespace clipreplacement
