/*
 * Tests the group record, a JSON file that ties one multi-Dub operation to the recovery records of
 * its member Dubs. readGroupRecord returns 0 on success, 2 with a fixed sentence for each kind of
 * bad content, and recordMissing when there is no file; groupRecordBlocksWork says which states
 * stop further work. writeGroupAndMemberRecords stores the group as pending along with each
 * member's record, putting members' previous records back if a write fails.
 * restoreUnappliedMembers returns members from a given index to their prepared state. The
 * GroupWrites fixture builds three Dubs, and only the first has an earlier committed record.
 */
#include "storage/GroupRecord.h"
#include "storage/RecordTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace clipreplacement;

namespace
{
// Writes the text to the file and reads it back, returning the reader's result with its error
// sentence.
std::pair<int, juce::String> readText (const juce::File& file, const juce::String& text, GroupRecord& out)
{
    file.replaceWithText (text);
    juce::String error;
    auto result = readGroupRecord (file, out, error);
    return { result, error };
}

// Builds a version 1 group record in the pending state; an empty members string leaves the members
// key out altogether.
juce::String groupJson (const juce::String& members, const juce::String& kind = "commit", const juce::String& op = "op-1",
                        const juce::String& session = "s")
{
    return "{\"version\": 1, \"sessionId\": \"" + session + "\", \"lifecycleId\": \"l\", \"operationId\": \"" + op
           + "\", \"kind\": \"" + kind + "\", \"state\": \"pending\"" + (members.isEmpty() ? "" : ", \"members\": " + members) + "}";
}

// Installs a replacement record writer for its lifetime and sets an empty writer on destruction,
// so later tests do not inherit it.
struct ScopedRecordWriter
{
    explicit ScopedRecordWriter (RecordWriter w) { setRecordWriterForTesting (std::move (w)); }
    ~ScopedRecordWriter() { setRecordWriterForTesting ({}); }
};
} // namespace

TEST (GroupRecord, ReaderTable)
{
    zarn::test::TemporaryFolder temp;
    auto file = temp.file ("group.json");
    const juce::String invalidDub ("The group record names an invalid Dub.");
    const juce::String noDubs ("The group record names no Dubs.");
    const juce::String incomplete ("The group record is incomplete.");

    struct Case { const char* name; juce::String text; int result; juce::String sentence; std::vector<int> members; };
    // Members must be distinct whole numbers within a range that excludes 0 and 100; 2.0 counts as
    // 2, but 2.5 and "2" do not. An empty list and a missing key share their own sentence. kind is
    // matched case-sensitively, and an empty operation is rejected while an empty session is
    // accepted. Anything other than a JSON object is not valid.
    const Case cases[] = {
        { "two Dubs", groupJson ("[2, 3]"), 0, "", { 2, 3 } },
        { "whole doubles", groupJson ("[2.0, 3]"), 0, "", { 2, 3 } },
        { "repeated Dub", groupJson ("[2, 2]"), 2, invalidDub, {} },
        { "Dub 0", groupJson ("[0]"), 2, invalidDub, {} },
        { "Dub 100", groupJson ("[100]"), 2, invalidDub, {} },
        { "Dub 2.5", groupJson ("[2.5]"), 2, invalidDub, {} },
        { "Dub as text", groupJson ("[\"2\"]"), 2, invalidDub, {} },
        { "no Dubs", groupJson ("[]"), 2, noDubs, {} },
        { "members missing", groupJson (""), 2, noDubs, {} },
        { "capital kind", groupJson ("[2]", "Commit"), 2, incomplete, {} },
        { "empty operation", groupJson ("[2]", "revert", ""), 2, incomplete, {} },
        { "empty session accepted", groupJson ("[2]", "revert", "op", ""), 0, "", { 2 } },
        { "version 2", "{\"version\": 2}", 2, "The group record version is missing or not supported.", {} },
        { "empty file", "", 2, "The group record is not valid JSON.", {} },
        { "array", "[1]", 2, "The group record is not valid JSON.", {} },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GroupRecord out;
        auto [result, sentence] = readText (file, c.text, out);
        EXPECT_EQ (result, c.result);
        // Members are checked only on success, and the sentence only on failure.
        if (c.result == 0)
            EXPECT_EQ (out.members, std::vector<std::int32_t> (c.members.begin(), c.members.end()));
        else
            EXPECT_EQ (sentence, c.sentence);
    }

    GroupRecord out;
    juce::String error;
    EXPECT_EQ (readGroupRecord (temp.file ("none.json"), out, error), recordMissing);
    EXPECT_EQ (error, "No group record is present.");
}

TEST (GroupRecord, BlockingStatesAndRoundTrip)
{
    zarn::test::TemporaryFolder temp;
    GroupRecord g;
    g.sessionId = "s";
    g.operationId = "op";
    g.kind = "revert";
    g.members = { 2, 4 };
    // pending and uncertain block work; complete and partial do not.
    for (auto [state, blocks] : { std::pair { "pending", true }, { "uncertain", true }, { "complete", false }, { "partial", false } })
    {
        g.state = state;
        EXPECT_EQ (groupRecordBlocksWork (g), blocks) << state;
    }

    juce::String error;
    // g.state is still "partial", the last value the loop set; an unset lifecycleId is written as
    // an empty string, and the line ends with CRLF.
    ASSERT_TRUE (writeGroupRecordAtomically (temp.file ("s/group.json"), g, error));
    EXPECT_EQ (temp.file ("s/group.json").loadFileAsString(),
               "{\"version\": 1, \"sessionId\": \"s\", \"lifecycleId\": \"\", \"operationId\": \"op\", \"kind\": \"revert\", \"state\": \"partial\", \"members\": [2, 4]}\r\n");
    GroupRecord back;
    ASSERT_EQ (readGroupRecord (temp.file ("s/group.json"), back, error), 0) << error;
    EXPECT_EQ (back.members, g.members);
}

class GroupWrites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        group.sessionId = "s";
        group.operationId = "op";
        group.kind = "commit";
        group.state = "complete"; // the writer must store "pending" whatever it is given
        group.members = { 1, 2, 3 };

        // Dubs 1 to 3, each with a pending commit record whose pending file is its prepared file.
        for (int dub = 1; dub <= 3; ++dub)
        {
            GroupMember m;
            m.dub = dub;
            m.recoveryFile = temp.file ("s/dub-" + juce::String (dub) + "/recovery.json");
            m.record = zarn::test::validRecord (temp.path());
            m.record.state = "pendingCommit";
            m.record.operationId = "op";
            m.record.pendingPath = m.record.preparedPath;
            m.record.pending = m.record.prepared;
            m.hadPrevious = dub == 1; // Dub 1 had a record before; Dub 2 had none
            // Dub 3 has no earlier record either, so Dub 1's committed record is the only one a
            // rollback can put back.
            if (m.hadPrevious)
            {
                m.previous = m.record;
                m.previous.state = "committed";
                juce::String error;
                writeRecoveryRecordAtomically (m.recoveryFile, m.previous, error);
            }
            members.push_back (m);
        }
    }

    // Returns a record's state, or the read error in angle brackets, so a missing or broken file
    // shows up in the assertion.
    juce::String stateOf (const juce::File& file)
    {
        RecoveryRecord r;
        juce::String error;
        return readRecoveryRecord (file, r, error) == 0 ? r.state : juce::String ("<" + error + ">");
    }

    zarn::test::TemporaryFolder temp;
    GroupRecord group;
    std::vector<GroupMember> members;
};

TEST_F (GroupWrites, AllWrittenLeavesAPendingGroup)
{
    juce::String error;
    bool clean = false;
    ASSERT_TRUE (writeGroupAndMemberRecords (temp.file ("s/group.json"), group, members, error, clean)) << error;
    // clean stays true when every write succeeded.
    EXPECT_TRUE (clean);
    GroupRecord back;
    ASSERT_EQ (readGroupRecord (temp.file ("s/group.json"), back, error), 0);
    EXPECT_EQ (back.state, "pending");
    for (auto& m : members)
        EXPECT_EQ (stateOf (m.recoveryFile), "pendingCommit");
}

TEST_F (GroupWrites, ThirdMemberFailingRollsBackTheFirstTwo)
{
    // A real failure: the third record's folder cannot exist, because a file holds its name.
    ASSERT_TRUE (temp.file ("blocker").replaceWithText ("x"));
    members[2].recoveryFile = temp.file ("blocker/dub-3/recovery.json");

    juce::String error;
    bool clean = false;
    EXPECT_FALSE (writeGroupAndMemberRecords (temp.file ("s/group.json"), group, members, error, clean));
    EXPECT_TRUE (clean);
    // A folder that cannot be created is reported with this storage sentence.
    EXPECT_EQ (error, "Recovery storage is not writable.");
    // clean is true because the rollback after the failure succeeded in full.
    EXPECT_EQ (stateOf (members[0].recoveryFile), "committed"); // its previous record is back
    EXPECT_FALSE (members[1].recoveryFile.exists());           // it had none
    // After a clean rollback no group record is left.
    EXPECT_FALSE (temp.file ("s/group.json").exists());
}

TEST_F (GroupWrites, AFailingRollbackIsReportedAndTheGroupKeepsBlocking)
{
    int writes = 0;
    // The counter sees only member record writes; the group record is not written through this
    // writer.
    ScopedRecordWriter writer ([&writes] (const juce::File& f, const RecoveryRecord& r, juce::String& e)
    {
        ++writes;
        // Writes 1 and 2 are members 1 and 2, write 3 (member 3) fails, write 4 (putting member 1 back) fails.
        if (writes == 3 || writes == 4)
        {
            e = "Could not write the recovery record.";
            return false;
        }
        return writeRecoveryRecordAtomically (f, r, e);
    });

    juce::String error;
    bool clean = true;
    EXPECT_FALSE (writeGroupAndMemberRecords (temp.file ("s/group.json"), group, members, error, clean));
    // clean is false because member 1's previous record could not be put back.
    EXPECT_FALSE (clean);
    EXPECT_EQ (error, "Could not write the recovery record.");
    GroupRecord back;
    ASSERT_EQ (readGroupRecord (temp.file ("s/group.json"), back, error), 0);
    // The group record stays pending, so it keeps blocking work while the rollback is unfinished.
    EXPECT_EQ (back.state, "pending");
    EXPECT_TRUE (groupRecordBlocksWork (back));
}

TEST_F (GroupWrites, RestoreUnappliedMembersKeepsSharedFiles)
{
    // Dub 2 gets a pending file of its own, while Dub 3's pending file is its prepared file.
    auto pendingOwn = zarn::test::writeSmallWav (temp.file ("aligned-2.wav"));
    members[1].record.pendingPath = pendingOwn.getFullPathName();
    members[2].record.pendingPath = members[2].record.preparedPath; // shared with the prepared file

    juce::String error;
    // Restoring from index 1 touches only Dubs 2 and 3.
    ASSERT_TRUE (restoreUnappliedMembers (members, 1, error)) << error;
    // A pending file of the Dub's own is deleted, while a pending file shared with the prepared
    // file is kept.
    EXPECT_FALSE (pendingOwn.exists());
    EXPECT_TRUE (juce::File (members[2].record.preparedPath).exists());

    RecoveryRecord restored;
    ASSERT_EQ (readRecoveryRecord (members[1].recoveryFile, restored, error), 0) << error;
    // The record goes back to prepared, with the pending path and pending fields cleared.
    EXPECT_EQ (restored.state, "prepared");
    EXPECT_TRUE (restored.pendingPath.isEmpty());
    EXPECT_FALSE (restored.pending.isValid());
    EXPECT_EQ (stateOf (members[0].recoveryFile), "committed"); // before fromIndex: untouched
}
