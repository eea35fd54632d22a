/*
 * Tests the home-isolation helpers. TemporaryHome must swap HOME and restore it. WatchedHome must
 * report what appeared, changed or went in the former home's watched places and nothing inside
 * itself. A stray write must become a test failure, caught here with gtest-spi's
 * EXPECT_NONFATAL_FAILURE from TemporaryHome's destructor.
 */
#include "support/TestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST (TemporaryHome, PointsHomeAtAFreshFolderAndRestoresIt)
{
    auto before = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    juce::File inside;
    {
        zarn::test::TemporaryHome home;
        inside = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        EXPECT_EQ (inside, home.path());
        EXPECT_TRUE (inside.isDirectory());
        EXPECT_NE (inside, before);
    }
    // Once the scope ends, the folder is deleted and HOME is back to the earlier value.
    EXPECT_FALSE (inside.exists());
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory), before);
}

// The home that was in force before the watched one is itself a temporary home here, so
// what is written "outside" lands in a folder this test owns.
TEST (WatchedHome, NamesWhatAppearedChangedOrWentInTheFormerHomeAndNothingInside)
{
    zarn::test::TemporaryHome outer;
    const auto former = outer.path();
    const auto kept = former.getChildFile ("Music/Zarn/kept.txt");
    const auto rewritten = former.getChildFile ("Music/Zarn/rewritten.txt");
    // These three files exist before the watch starts, so they form the baseline it compares
    // against.
    const auto removed = former.getChildFile (".vst3/Gone.vst3/Contents/x86_64-linux/Gone.so");
    for (auto& f : { kept, rewritten, removed })
    {
        ASSERT_TRUE (f.getParentDirectory().createDirectory());
        ASSERT_TRUE (f.replaceWithText ("before"));
    }
    const auto beside = former.getChildFile ("Library/Other/untouched.txt");
    const auto stray = former.getChildFile ("Library/Zarn/cache.json");

    // Constructed only after the baseline exists, so later writes in the former home count as
    // changes.
    zarn::test::WatchedHome home ("zarn-watch-test-");
    // Inside the watched home, and beside the watched places: neither is reported.
    ASSERT_TRUE (home.path().getChildFile ("Library/Zarn").createDirectory());
    ASSERT_TRUE (home.path().getChildFile ("Library/Zarn/cache.json").replaceWithText ("{}"));
    ASSERT_TRUE (home.path().getChildFile (".vst3/Mine.vst3").createDirectory());
    ASSERT_TRUE (beside.getParentDirectory().createDirectory() && beside.replaceWithText ("x"));

    ASSERT_TRUE (stray.getParentDirectory().createDirectory() && stray.replaceWithText ("{}"));
    ASSERT_TRUE (rewritten.replaceWithText ("after, longer"));
    // Three parents up from Gone.so is Gone.vst3, so the whole bundle goes and both the file and
    // the bundle folder are expected as gone.
    ASSERT_TRUE (removed.getParentDirectory().getParentDirectory().getParentDirectory().deleteRecursively());

    const auto lines = home.finish();
    const auto has = [&] (const juce::String& what, const juce::File& f) { return lines.contains (what + ": " + f.getFullPathName()); };
    EXPECT_TRUE (has ("appeared", stray)) << lines.joinIntoString ("\n");
    // A new folder is reported as well as the new file inside it.
    EXPECT_TRUE (has ("appeared", stray.getParentDirectory())) << lines.joinIntoString ("\n");
    EXPECT_TRUE (has ("changed", rewritten)) << lines.joinIntoString ("\n");
    EXPECT_TRUE (has ("went", removed)) << lines.joinIntoString ("\n");
    EXPECT_TRUE (has ("went", former.getChildFile (".vst3/Gone.vst3"))) << lines.joinIntoString ("\n");
    // The unchanged file, the file outside the watched places and anything inside the watched home
    // must appear in no line.
    for (auto& line : lines)
    {
        EXPECT_FALSE (line.contains (kept.getFullPathName())) << line;
        EXPECT_FALSE (line.contains (beside.getFullPathName())) << line;
        EXPECT_FALSE (line.contains (home.path().getFullPathName())) << line;
    }
    EXPECT_FALSE (home.path().exists());
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory), former);
    // A second finish returns nothing, so each path is reported only once.
    EXPECT_TRUE (home.finish().isEmpty());
}

namespace
{
// EXPECT_NONFATAL_FAILURE cannot refer to local variables, so the path lives at file scope; the
// test resets it at the end.
juce::File strayBundle;

void writeIntoTheFormerHome()
{
    zarn::test::TemporaryHome inner;
    // Created in the outer home while inner is HOME, so inner's destructor reports it as appeared.
    strayBundle.createDirectory();
}
} // namespace

TEST (TemporaryHome, FailsTheTestThatWroteOutsideIt)
{
    zarn::test::TemporaryHome outer;
    strayBundle = outer.path().getChildFile (".vst3/Stray.vst3");
    // The expected failure text only has to contain this substring, naming the stray bundle.
    EXPECT_NONFATAL_FAILURE (writeIntoTheFormerHome(), ("appeared: " + strayBundle.getFullPathName()).toStdString());
    strayBundle = juce::File();
}
