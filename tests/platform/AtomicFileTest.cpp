/*
 * Tests the atomic text writer and its helpers in real temporary folders: a write goes to a hidden
 * temporary beside the target and is renamed into place, so a reader finds the old or the new file
 * whole. FolderSyncFails swaps the folder flush for a hook that records or fails it, CapturedLog
 * catches what the writer logs, and filesIn checks that no temporary was left behind.
 */
#include "platform/AtomicFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using zarn::platform::writeTextAtomically;

namespace
{
// Counts visible entries plus hidden files, so a leftover dot-named temporary shows up; the first
// pass skips hidden names, so none is counted twice.
int filesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
           + folder.getNumberOfChildFiles (juce::File::findFiles, ".*");
}
} // namespace

TEST (AtomicFile, CreatesParentFoldersAndReplacesWholeFile)
{
    zarn::test::TemporaryFolder temp;
    auto target = temp.file ("a/b/record.json");

    juce::String error;
    ASSERT_TRUE (writeTextAtomically (target, "first", &error)) << error;
    EXPECT_EQ (target.loadFileAsString(), "first");

    ASSERT_TRUE (writeTextAtomically (target, juce::String::fromUTF8 ("zweite \xc3\xa4"), &error)) << error;
    EXPECT_EQ (target.loadFileAsString(), juce::String::fromUTF8 ("zweite \xc3\xa4"));

    // Nothing but the record itself is left in the folder.
    EXPECT_EQ (filesIn (target.getParentDirectory()), 1);
}

TEST (AtomicFile, FailureLeavesTheOldFileAndNoTemporary)
{
    zarn::test::TemporaryFolder temp;
    auto target = temp.file ("occupied");
    // A non-empty folder occupies the target's name, so the write must fail.
    ASSERT_TRUE (target.createDirectory());
    ASSERT_TRUE (target.getChildFile ("inside").replaceWithText ("x"));

    juce::String error;
    EXPECT_FALSE (writeTextAtomically (target, "new", &error));
    EXPECT_TRUE (error.contains (target.getFullPathName())) << error;
    EXPECT_TRUE (target.isDirectory());
    // Only the folder itself: no temporary is left beside it.
    EXPECT_EQ (filesIn (temp.path()), 1);
}

TEST (AtomicFile, TemporaryNamesAreRecognised)
{
    EXPECT_TRUE (zarn::platform::isAtomicWriteTemporaryName (".recovery.json.1a2b.tmp"));
    EXPECT_FALSE (zarn::platform::isAtomicWriteTemporaryName ("recovery.json"));
    EXPECT_FALSE (zarn::platform::isAtomicWriteTemporaryName ("take.tmp"));

    // Per these cases a temporary is a dot, the final name, a dot, a hex run and .tmp: runs of 4
    // and 16 digits are accepted, 'xyz' and 17 digits refused, and a temporary of a temporary
    // resolves to the innermost final name.
    const std::pair<const char*, const char*> finalNames[] {
        { ".recovery.json.1a2b.tmp", "recovery.json" },
        { "..dub.wav.1A2B.tmp.ff.tmp", "dub.wav" }, // a copy made beside a file still being made
        { ".prepared-dub.aif.0123456789abcdef.tmp", "prepared-dub.aif" },
        { "take.tmp", "" },
        { ".take.tmp", "" },
        { ".take.wav.xyz.tmp", "" },
        { ".take.wav.0123456789abcdef0.tmp", "" },
        { "prepared-dub.wav", "" },
    };
    for (const auto& [name, finalName] : finalNames)
        EXPECT_EQ (zarn::platform::finalNameOfTemporary (name), finalName) << name;

    const juce::File target ("/tmp/x/reverted-20260101-120000.wav");
    const auto made = zarn::platform::temporarySiblingOf (target);
    EXPECT_EQ (made.getParentDirectory(), target.getParentDirectory());
    EXPECT_EQ (zarn::platform::finalNameOfTemporary (made.getFileName()), target.getFileName());
    // Each call gives a fresh name, so two writers to one target do not share a temporary.
    EXPECT_NE (made, zarn::platform::temporarySiblingOf (target));
}

TEST (AtomicFile, MovingIntoPlaceNeverReplacesAFile)
{
    zarn::test::TemporaryFolder temp;
    const auto made = temp.file (".take.wav.1.tmp");
    const auto other = temp.file (".take.wav.2.tmp");
    const auto target = temp.file ("take.wav");
    ASSERT_TRUE (made.replaceWithText ("made"));
    ASSERT_TRUE (other.replaceWithText ("other"));

    ASSERT_TRUE (zarn::platform::moveWithoutReplacing (made, target));
    EXPECT_FALSE (made.exists());
    // Cleared first so the EEXIST seen comes from this call.
    errno = 0;
    EXPECT_FALSE (zarn::platform::moveWithoutReplacing (other, target));
    EXPECT_EQ (errno, EEXIST);
    EXPECT_EQ (target.loadFileAsString(), "made");
    EXPECT_EQ (other.loadFileAsString(), "other");

    // A link at the name is a file too, even one whose target is gone.
    const auto link = temp.file ("link.wav");
    // A dangling link: the name exists though its target does not, and the move must still refuse
    // it.
    ASSERT_EQ (::symlink (temp.file ("gone.wav").getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (zarn::platform::moveWithoutReplacing (other, link));
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (other.existsAsFile());
}

namespace
{
/** Keeps what juce::Logger is given while it lives. */
struct CapturedLog : juce::Logger
{
    // Installs itself as the current logger for its lifetime; the destructor removes it so nothing
    // logs into a destroyed object.
    CapturedLog() { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override
    {
        // The lock keeps logMessage and copy from touching text at once.
        const juce::ScopedLock held (lock);
        text << message << "\n";
    }
    juce::String copy() const
    {
        const juce::ScopedLock held (lock);
        return text;
    }
    juce::CriticalSection lock;
    juce::String text;
};

struct FolderSyncFails
{
    // Installs the hook for its scope and puts back the real flush with an empty function on
    // destruction, whether the hook fails or only records.
    explicit FolderSyncFails (std::function<bool (const juce::File&)> sync) { zarn::platform::setFolderSyncForTesting (std::move (sync)); }
    ~FolderSyncFails() { zarn::platform::setFolderSyncForTesting ({}); }
};
} // namespace

TEST (AtomicFile, AFolderFlushThatFailsAfterTheRenameStillCountsAsWritten)
{
    zarn::test::TemporaryFolder temp;
    const auto target = temp.file ("records/recovery.json");
    ASSERT_TRUE (writeTextAtomically (target, "old"));

    CapturedLog log;
    juce::StringArray flushed;
    const FolderSyncFails failing ([&flushed] (const juce::File& folder)
    {
        flushed.add (folder.getFullPathName());
        errno = EIO;
        return false;
    });

    juce::String error;
    // The rename has already happened, so a failing folder flush is logged, not returned as an
    // error.
    EXPECT_TRUE (writeTextAtomically (target, "new", &error)) << "readers already find the new file";
    EXPECT_EQ (error, "");
    EXPECT_EQ (target.loadFileAsString(), "new");
    // Only the parent is flushed because records/ was made by the first write, before the hook was
    // installed.
    EXPECT_EQ (flushed, juce::StringArray (target.getParentDirectory().getFullPathName()));
    EXPECT_TRUE (log.copy().contains ("Could not flush the folder of " + target.getFullPathName())) << log.copy();
    EXPECT_EQ (filesIn (target.getParentDirectory()), 1) << "no temporary left";

    // A failure before the rename is still a failure, and the old file stands.
    const auto occupied = temp.file ("records/occupied");
    ASSERT_TRUE (occupied.createDirectory());
    EXPECT_FALSE (writeTextAtomically (occupied, "x", &error));
    EXPECT_TRUE (occupied.isDirectory());
}

TEST (AtomicFile, SyncFileToDiskFlushesTheFileAndItsFolder)
{
    zarn::test::TemporaryFolder temp;
    const auto file = temp.file ("render.wav");
    ASSERT_TRUE (file.replaceWithText ("audio"));

    juce::StringArray flushed;
    {
        const FolderSyncFails recording ([&flushed] (const juce::File& folder)
        {
            flushed.add (folder.getFullPathName());
            return true;
        });
        EXPECT_TRUE (zarn::platform::syncFileToDisk (file));
        EXPECT_TRUE (zarn::platform::syncFileToDisk (file, false));
        // Two calls flush the folder once: passing false skips the folder.
        EXPECT_EQ (flushed, juce::StringArray (temp.path().getFullPathName())) << "the folder only when asked";
    }
    {
        const FolderSyncFails failing ([] (const juce::File&) { return false; });
        EXPECT_FALSE (zarn::platform::syncFileToDisk (file)) << "a file whose folder entry may be lost is not on disk";
    }
    // With the real flush back, a missing file still fails.
    EXPECT_FALSE (zarn::platform::syncFileToDisk (temp.file ("missing.wav")));
}

TEST (AtomicFile, FoldersMadeForAFileAreFlushedIntoTheirParents)
{
    zarn::test::TemporaryFolder temp;
    juce::StringArray flushed;
    const FolderSyncFails recording ([&flushed] (const juce::File& folder)
    {
        flushed.add (folder.getFullPathName());
        return true;
    });

    ASSERT_TRUE (writeTextAtomically (temp.file ("sessions/s-1/dub-2/recovery.json"), "record"));
    const juce::StringArray expected { temp.path().getFullPathName(), temp.file ("sessions").getFullPathName(),
                                       temp.file ("sessions/s-1").getFullPathName(), temp.file ("sessions/s-1/dub-2").getFullPathName() };
    // Each new folder's parent is flushed, outermost first, then dub-2 for the record's own entry:
    // four flushes for three new folders.
    EXPECT_EQ (flushed, expected);

    // Folders that were there already are not flushed again.
    flushed.clear();
    ASSERT_TRUE (writeTextAtomically (temp.file ("sessions/s-1/dub-2/recovery.json"), "again"));
    // Folders already there need no flush; dub-2 is still flushed because the rename changes its
    // entry.
    EXPECT_EQ (flushed, juce::StringArray (temp.file ("sessions/s-1/dub-2").getFullPathName()));
    flushed.clear();
    // An existing folder is reported as made, with nothing flushed.
    EXPECT_TRUE (zarn::platform::createFolderDurably (temp.file ("sessions/s-1")));
    EXPECT_TRUE (flushed.isEmpty());
}
