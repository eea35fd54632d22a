/*
 * Tests the storage inventory. classifyFile sorts a file by its name and by its folder's verdict,
 * sessionRecordIsUncertain reads that verdict from a recovery record, and describeBytes words
 * sizes. takeInventory walks a tree and adds up files and bytes per class, and ui::storageModelFor
 * turns an Inventory into page text. The walk test joins them: a session folder's recovery.json
 * decides whether the files beside it count as unverified operations.
 */
#include "storage/StorageInventory.h"
#include "support/TestSupport.h"
#include "ui/StoragePageModel.h"

#include <gtest/gtest.h>

using namespace zarn::storage;

namespace
{
// Repeats `fill` and cuts it to exactly `bytes`, after creating the parent folder. For example, 21
// bytes of a 21-character record write it once, and 30 bytes add the first 9 characters of a
// second copy.
void write (const juce::File& file, size_t bytes, const char* fill = "x")
{
    file.getParentDirectory().createDirectory();
    std::string text;
    while (text.size() < bytes)
        text += fill;
    text.resize (bytes);
    file.replaceWithData (text.data(), text.size());
}

// Reads the literal as UTF-8, so the non-ASCII separator in the expected summaries compares equal
// to what the model builds.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
} // namespace

TEST (StorageInventory, FilesAreClassifiedByNameAndFolderVerdict)
{
    struct Case
    {
        const char* name;
        bool uncertain;
        ArtifactClass expected;
    };
    // Per these cases, an uncertain folder turns everything except analysis files into unverified
    // operations. Name prefixes are matched without regard to case ("Aligned-Take.WAV"), and they
    // only count at the start of the name ("xaligned-1.wav" is unknown).
    const Case cases[] = {
        { "clip.asd", true, ArtifactClass::analysisFiles },
        { "guide.wav", true, ArtifactClass::unverifiedOperations },
        { "Aligned-Take.WAV", false, ArtifactClass::committedAudio },
        { "edited-1.wav", false, ArtifactClass::committedAudio },
        { "committed-x.wav", false, ArtifactClass::committedAudio },
        { "reverted-x.wav", false, ArtifactClass::committedAudio },
        { "prepared-dub-2.wav", false, ArtifactClass::recoveryCopies },
        { "prepared.wav", false, ArtifactClass::recoveryCopies },
        { "recovery.json", false, ArtifactClass::recoveryCopies },
        { "edit-recovery.json", false, ArtifactClass::recoveryCopies },
        { "guide.wav", false, ArtifactClass::workingSources },
        { "DUB.wav", false, ArtifactClass::workingSources },
        { "format.json", false, ArtifactClass::workingSources },
        { "m4l-guide.wav", false, ArtifactClass::workingSources },
        { "session-host-rate-48000.wav", false, ArtifactClass::workingSources },
        { "notes.txt", false, ArtifactClass::unknown },
        { "xaligned-1.wav", false, ArtifactClass::unknown },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (classifyFile (c.name, c.uncertain), c.expected);
    }
}

TEST (StorageInventory, RecordScanJudgesByTheFirstWordFound)
{
    zarn::test::TemporaryFolder folder;
    struct Case
    {
        const char* name;
        std::string text;
        bool uncertain;
    };
    // Only a quoted "committed" or "recovered" clears a record. A quoted pendingRevert makes it
    // uncertain even after "committed", and unquoted, unrecognised or empty text also counts as
    // uncertain.
    const Case cases[] = {
        { "uncertain", "{\"state\":\"uncertain\"}", true },
        { "pending beats committed", "{\"state\":\"committed\",\"next\":\"pendingRevert\"}", true },
        { "committed", "{\"state\":\"committed\"}", false },
        { "recovered alone", "{\"state\":\"recovered\"}", false },
        { "a bare word is no JSON string", "{\"state\":committed}", true },
        { "nothing known", "{\"state\":\"other\"}", true },
        { "empty", "", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto record = folder.file (juce::String (c.name).replace (" ", "-") + ".json");
        record.deleteFile();
        ASSERT_TRUE (record.create()); // JUCE deletes a file replaced by no bytes
        if (! c.text.empty())
            record.replaceWithData (c.text.data(), c.text.size());
        EXPECT_EQ (sessionRecordIsUncertain (record.getFullPathName().toStdString()), c.uncertain);
    }

    // A missing record is not uncertain, while an empty one is.
    EXPECT_FALSE (sessionRecordIsUncertain (folder.file ("missing.json").getFullPathName().toStdString()));
    auto big = folder.file ("big.json");
    // Past the size limit, the content is not trusted: 2 MiB of "committed" is uncertain, while
    // exactly 1 MiB is still read as committed.
    write (big, 2 * 1048576, "\"committed\"");
    EXPECT_TRUE (sessionRecordIsUncertain (big.getFullPathName().toStdString()));
    auto exact = folder.file ("exact.json");
    write (exact, 1048576, "\"committed\"");
    EXPECT_FALSE (sessionRecordIsUncertain (exact.getFullPathName().toStdString()));
}

TEST (StorageInventory, SizesAreWordedWithOneDecimalBelowTen)
{
    struct Case
    {
        std::uint64_t bytes;
        const char* text;
    };
    // The units step by 1024, with one decimal below 10 and whole numbers from 10 up. 1048575
    // bytes is 1023.999 KB and shows as "1024 KB" rather than moving on to MB. TB is the largest
    // unit, so 2048 TB stays in TB.
    const Case cases[] = {
        { 0, "0 bytes" },
        { 1, "1 bytes" },
        { 1023, "1023 bytes" },
        { 1024, "1.0 KB" },
        { 10240, "10 KB" },
        { 1048575, "1024 KB" },
        { 1048576, "1.0 MB" },
        { 5ull << 30, "5.0 GB" },
        { 3ull << 40, "3.0 TB" },
        { 2048ull << 40, "2048 TB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeBytes (c.bytes), std::string (c.text)) << c.bytes;
}

TEST (StorageInventory, WalkSumsClassesJudgesEachFolderOnceAndStopsAtItsLimit)
{
    zarn::test::TemporaryFolder folder;
    const auto root = folder.path();
    // An unverified session: everything but the analysis file is unverified.
    write (root.getChildFile ("sessions/a/recovery.json"), 30, "{\"state\":\"uncertain\"}");
    write (root.getChildFile ("sessions/a/guide.wav"), 1000);
    write (root.getChildFile ("sessions/a/guide.asd"), 10);
    // A finished one.
    write (root.getChildFile ("sessions/b/recovery.json"), 21, "{\"state\":\"committed\"}");
    write (root.getChildFile ("sessions/b/aligned-dub.wav"), 5000);
    write (root.getChildFile ("sessions/b/dub.wav"), 2000);
    write (root.getChildFile ("stray.bin"), 7);
    root.getChildFile ("empty").createDirectory();
    root.getChildFile ("link-to-sessions").createSymbolicLink (root.getChildFile ("sessions"), true);

    // Seven files: three per session plus stray.bin. The linked sessions folder is not counted a
    // second time and the empty folder adds nothing. Folder a's record and guide.wav make 30 +
    // 1000 = 1030 unverified bytes, while guide.asd stays under analysis files.
    auto inventory = takeInventory (root.getFullPathName().toStdString(), 200000);
    EXPECT_FALSE (inventory.truncated);
    EXPECT_EQ (inventory.uncertainFolders, 1u);
    EXPECT_EQ (inventory.totalFiles, 7u);
    EXPECT_EQ (inventory.totalBytes, 30u + 1000 + 10 + 21 + 5000 + 2000 + 7);
    EXPECT_EQ (inventory.classes[ArtifactClass::unverifiedOperations].files, 2u);
    EXPECT_EQ (inventory.classes[ArtifactClass::unverifiedOperations].bytes, 1030u);
    EXPECT_EQ (inventory.classes[ArtifactClass::analysisFiles].bytes, 10u);
    EXPECT_EQ (inventory.classes[ArtifactClass::committedAudio].bytes, 5000u);
    EXPECT_EQ (inventory.classes[ArtifactClass::workingSources].bytes, 2000u);
    EXPECT_EQ (inventory.classes[ArtifactClass::recoveryCopies].bytes, 21u);
    EXPECT_EQ (inventory.classes[ArtifactClass::unknown].bytes, 7u);

    // With a limit of three files, the walk stops early, marks the result as truncated, and keeps
    // at most three files.
    const auto limited = takeInventory (root.getFullPathName().toStdString(), 3);
    EXPECT_TRUE (limited.truncated);
    EXPECT_LE (limited.totalFiles, 3u);

    const auto page = ui::storageModelFor (limited, {}, false);
    EXPECT_TRUE (page.summary.endsWith ("  (partial: the folder is unusually large)"));

    // A root that does not exist gives an empty inventory, not a failure.
    EXPECT_EQ (takeInventory (root.getChildFile ("none").getFullPathName().toStdString(), 10).totalFiles, 0u);
}

TEST (StorageInventory, PageModelOrdersClassesAndWordsTheNotes)
{
    Inventory inventory;
    // A default Inventory still gets a summary line but no class rows.
    EXPECT_EQ (ui::storageModelFor (inventory, {}, false).summary, utf8 ("0 bytes  \xc2\xb7  0 files"));
    EXPECT_TRUE (ui::storageModelFor (inventory, {}, false).classes.isEmpty());

    inventory.totalBytes = 3072;
    inventory.totalFiles = 3;
    inventory.classes[ArtifactClass::committedAudio] = { 1024, 1 };
    inventory.classes[ArtifactClass::unverifiedOperations] = { 2048, 2 };
    inventory.uncertainFolders = 1;
    // Classes that have files are listed, and unverified operations come first and are flagged for
    // attention. With no held clips given and one uncertain folder, a single generic line stands
    // for every clip.
    auto model = ui::storageModelFor (inventory, {}, true);
    EXPECT_TRUE (model.available);
    EXPECT_EQ (model.summary, utf8 ("3.0 KB  \xc2\xb7  3 files"));
    ASSERT_EQ (model.classes.size(), 2);
    EXPECT_EQ (model.classes[0].name, "Unverified operations");
    EXPECT_EQ (model.classes[0].size, "2.0 KB");
    EXPECT_EQ (model.classes[0].detail, "Kept: an operation did not finish verifying.");
    EXPECT_TRUE (model.classes[0].attention);
    EXPECT_FALSE (model.classes[1].attention);
    EXPECT_EQ (model.note, "1 operation did not finish verifying. Its files are kept.");
    EXPECT_EQ (model.heldClips, juce::StringArray ("An EDIT result in this session could not be recorded (every clip)"));

    inventory.uncertainFolders = 2;
    // Once clip names are given, they replace the generic line, and the note switches to plural
    // wording for two folders.
    model = ui::storageModelFor (inventory, { "Track 1 at 3.1" }, true);
    EXPECT_EQ (model.note, "2 operations did not finish verifying. Their files are kept.");
    EXPECT_EQ (model.heldClips, juce::StringArray ("Track 1 at 3.1"));

    const auto missing = ui::missingStorageModel();
    EXPECT_FALSE (missing.available);
    EXPECT_EQ (missing.explanation, "Zarn has not created its storage folder yet.");
}
