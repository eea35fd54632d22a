#include "platform/AtomicFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using zarn::platform::writeTextAtomically;

namespace
{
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
    ASSERT_TRUE (target.createDirectory());
    ASSERT_TRUE (target.getChildFile ("inside").replaceWithText ("x"));

    juce::String error;
    EXPECT_FALSE (writeTextAtomically (target, "new", &error));
    EXPECT_TRUE (error.contains (target.getFullPathName())) << error;
    EXPECT_TRUE (target.isDirectory());
    EXPECT_EQ (filesIn (temp.path()), 1);
}

TEST (AtomicFile, TemporaryNamesAreRecognised)
{
    EXPECT_TRUE (zarn::platform::isAtomicWriteTemporaryName (".recovery.json.1a2b.tmp"));
    EXPECT_FALSE (zarn::platform::isAtomicWriteTemporaryName ("recovery.json"));
    EXPECT_FALSE (zarn::platform::isAtomicWriteTemporaryName ("take.tmp"));
}
