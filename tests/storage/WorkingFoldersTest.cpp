/*
 * Tests WorkingFolders, which names a fixed tree under one root: in, out, sessions, Backups and
 * sessions/edit. It builds session folder names from cleaned ids, creates the fixed folders,
 * removes stale session folders unless they hold protected files, and describes the layout. Its
 * static helpers turn a pasted path, or a path echoed without separators, into an existing file.
 */
#include "storage/WorkingFolders.h"
#include "storage/DataRoots.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// ASSERT in a void helper only returns from the helper, and the calling test goes on.
void touch (const juce::File& file)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("x"));
}
} // namespace

TEST (WorkingFolders, NamesTheTreeBelowItsRoot)
{
    zarn::test::TemporaryFolder folder;
    const WorkingFolders w (folder.path());
    const auto r = [&] (const char* relative) { return folder.path().getChildFile (relative); };

    EXPECT_EQ (w.getInputFolder(), r ("in"));
    EXPECT_EQ (w.getGuideFile(), r ("in/guide.wav"));
    EXPECT_EQ (w.getDubFile(), r ("in/dub.wav"));
    EXPECT_EQ (w.getExportFile(), r ("out/aligned.wav"));
    EXPECT_EQ (w.getBackupsFolder(), r ("Backups"));
    EXPECT_EQ (w.getEditFolder(), r ("sessions/edit"));

    struct Case { juce::File actual; const char* expected; };
    // Per these cases, ids lose slashes and spaces, and an id left empty becomes "session". A
    // lifecycle id is added after '-', an empty one adds nothing, and one cleaned to nothing
    // becomes "session". The prepared-dub extension is trimmed, gets a dot, and defaults to wav.
    // Dub numbers 0 and 1 share the session folder, while 2 gets dub-2.
    const Case cases[] = {
        { w.getSessionFolder ("a/b/c"), "sessions/abc" },
        { w.getSessionFolder (""), "sessions/session" },
        { w.getSessionFolder ("///"), "sessions/session" },
        { w.getSessionFolder ("s1", ""), "sessions/s1" },
        { w.getSessionFolder ("s1", "!!"), "sessions/s1-session" },
        { w.getSessionGuideFile ("s 1", "life_2"), "sessions/s1-life_2/guide.wav" },
        { w.getSessionDubFile ("s1"), "sessions/s1/dub.wav" },
        { w.getSessionFormatFile ("s1"), "sessions/s1/format.json" },
        { w.getSessionRecoveryFile ("s1", "L"), "sessions/s1-L/recovery.json" },
        { w.getSessionPreparedDubFile ("s1", "", " aif "), "sessions/s1/prepared-dub.aif" },
        { w.getSessionPreparedDubFile ("s1", "", ".flac"), "sessions/s1/prepared-dub.flac" },
        { w.getSessionPreparedDubFile ("s1", "", ""), "sessions/s1/prepared-dub.wav" },
        { w.getSessionDubFolder ("s1", "L", 1), "sessions/s1-L" },
        { w.getSessionDubFolder ("s1", "L", 0), "sessions/s1-L" },
        { w.getSessionDubFolder ("s1", "L", 2), "sessions/s1-L/dub-2" },
        { w.getEditSessionFolder ("", "", ""), "sessions/edit/edit-session" },
        { w.getEditSessionFolder ("Vox 1", "42", ""), "sessions/edit/Vox1-42" },
        { w.getEditSessionFolder ("a", "", "?"), "sessions/edit/a-session" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, r (c.expected)) << c.expected;

    // The getters only build paths and create nothing.
    EXPECT_FALSE (folder.path().getChildFile ("sessions").exists()) << "getters touch nothing";
}

TEST (WorkingFolders, DefaultRootIsTheMusicDataRoot)
{
    zarn::test::TemporaryHome home;
    EXPECT_EQ (WorkingFolders().getRoot(), zarn::storage::musicDataRoot());
    // With the home folder redirected, the default root is the Music data root under it.
    EXPECT_EQ (WorkingFolders().getRoot(), home.path().getChildFile ("Music/Zarn"));
}

TEST (WorkingFolders, EnsureCreatedMakesTheFourFixedFolders)
{
    zarn::test::TemporaryFolder folder;
    const WorkingFolders w (folder.file ("deep/root"));
    // Missing parents such as "deep" are created. The edit folder is not one of the fixed four.
    ASSERT_TRUE (w.ensureCreated());
    for (auto name : { "in", "out", "sessions", "Backups" })
        EXPECT_TRUE (folder.file ("deep/root").getChildFile (name).isDirectory()) << name;
    EXPECT_FALSE (w.getEditFolder().exists());
    EXPECT_TRUE (w.ensureCreated()) << "repeatable";

    const WorkingFolders blocked (folder.file ("blocked"));
    // The fixed folders are created in the order in, out, sessions, Backups, so a file at
    // "sessions" stops the run before Backups.
    touch (folder.file ("blocked/sessions")); // a plain file where a folder must go
    EXPECT_FALSE (blocked.ensureCreated());
    EXPECT_FALSE (folder.file ("blocked/Backups").exists()) << "stops at the first failure";
}

TEST (WorkingFolders, CleanupKeepsTheSessionEditAndProtectedFolders)
{
    zarn::test::TemporaryFolder folder;
    const WorkingFolders w (folder.path());
    const auto s = [&] (const char* relative) { return w.getSessionsFolder().getChildFile (relative); };

    struct Case { const char* folderName; std::vector<const char*> files; bool kept; };
    // The session kept is "current-L", along with edit. A stale folder survives only for a
    // top-level prepared-dub file (any case), an aligned file one level inside a lower-case dub-N
    // folder (any case), or an exact "recovery.json" or "group.json". Deeper matches, hidden
    // folders and a folder named like a record are all removed.
    const std::vector<Case> cases = {
        { "current-L", { "guide.wav" }, true },
        { "edit", { "anything.wav" }, true },
        { "stale", { "guide.wav", "dub.wav" }, false },
        { "stale-prepared", { "Prepared-Dub.wav" }, true },
        { "stale-aligned-in-dub3", { "dub-3/ALIGNED-x.wav" }, true },
        { "stale-recovery", { "recovery.json" }, true },
        { "stale-group", { "group.json" }, true },
        { "stale-recovery-wrong-case", { "Recovery.json" }, false },
        { "stale-deep", { "dub-2/inner/aligned-x.wav", "nested/recovery.json" }, false },
        { "stale-Dub-folder", { "Dub-2/aligned-x.wav" }, false },
        { ".hidden-stale", { "dub.wav" }, false },
        { "stale-folder-named-like-record", { "recovery.json/inner.wav" }, false },
        { "current", { "dub.wav" }, false }, // the kept name includes the lifecycle id
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (s (c.folderName).createDirectory());
        for (auto* f : c.files)
            touch (s (c.folderName).getChildFile (f));
    }

    // A link inside a deleted folder is removed, not followed.
    const auto outside = folder.file ("outside");
    touch (outside.getChildFile ("precious.wav"));
    ASSERT_TRUE (outside.createSymbolicLink (s ("stale").getChildFile ("link"), true));

    w.cleanupSessionsExcept ("current", "L");

    for (const auto& c : cases)
        EXPECT_EQ (s (c.folderName).isDirectory(), c.kept) << c.folderName;
    // The link pointed outside the stale folder, so the file outside must survive its deletion.
    EXPECT_TRUE (outside.getChildFile ("precious.wav").existsAsFile());

    // No sessions folder: nothing happens.
    const WorkingFolders empty (folder.file ("nothing"));
    // Without a sessions folder, even the root is not created.
    empty.cleanupSessionsExcept ("x");
    EXPECT_FALSE (folder.file ("nothing").exists());
}

TEST (WorkingFolders, DescribeListsTheLayout)
{
    zarn::test::TemporaryFolder folder;
    const WorkingFolders w (folder.path());
    touch (w.getGuideFile());
    const auto p = folder.path().getFullPathName();
    // The guide was touched, so it reads as present, while the dub reads as missing.
    EXPECT_EQ (w.describe(),
               "Root: " + p + "\nInput:  " + p + "/in\nOutput: " + p + "/out\nSessions: " + p + "/sessions\nBackups: " + p
                   + "/Backups\nGuide:  " + p + "/in/guide.wav (present)\nDub:    " + p + "/in/dub.wav (missing)\nExport: " + p
                   + "/out/aligned.wav");
}

TEST (WorkingFolders, ResolveLivePathEchoTakesOnlyExistingAbsoluteFiles)
{
    zarn::test::TemporaryFolder folder;
    touch (folder.file ("clip.wav"));
    const auto path = folder.file ("clip.wav").getFullPathName();

    // Surrounding whitespace and a trailing newline are trimmed. Only an absolute path to an
    // existing file is accepted.
    EXPECT_EQ (WorkingFolders::resolveLivePathEcho (path), folder.file ("clip.wav"));
    EXPECT_EQ (WorkingFolders::resolveLivePathEcho ("  " + path + "\n"), folder.file ("clip.wav"));
    EXPECT_EQ (WorkingFolders::resolveLivePathEcho (path + ".missing"), juce::File());
    EXPECT_EQ (WorkingFolders::resolveLivePathEcho ("clip.wav"), juce::File()) << "relative";
    EXPECT_EQ (WorkingFolders::resolveLivePathEcho (folder.path().getFullPathName()), juce::File()) << "a folder";
    EXPECT_EQ (WorkingFolders::resolveLivePathEcho ("C:UsersmeSetclip.wav"), juce::File()) << "no drive roots here";
    EXPECT_EQ (WorkingFolders::resolveLivePathEcho (""), juce::File());
}

TEST (WorkingFolders, EchoSearchNeedsExactlyOneMatchWithinItsBudget)
{
    zarn::test::TemporaryFolder folder;
    const auto root = folder.file ("drive");
    touch (root.getChildFile ("Users/me/Music/Set Project/Samples/take 1.wav"));
    touch (root.getChildFile ("Users/me/Music/Other/take 2.wav"));
    touch (root.getChildFile ("Twins/a/b.wav"));
    touch (root.getChildFile ("Twins/A/B.wav"));
    touch (root.getChildFile ("Twins/ab.wav"));

    // The echo is a path with its separators removed, and it is matched without regard to case
    // against each file's path below the root with the separators removed as well.
    EXPECT_EQ (WorkingFolders::resolveEchoUnder (root, "usersmemusicset projectsamplestake 1.wav"),
               root.getChildFile ("Users/me/Music/Set Project/Samples/take 1.wav"));
    EXPECT_EQ (WorkingFolders::resolveEchoUnder (root, "UsersmeMusicmissing.wav"), juce::File());
    // a/b.wav, A/B.wav and ab.wav all collapse to "ab.wav", and more than one match resolves to
    // nothing.
    EXPECT_EQ (WorkingFolders::resolveEchoUnder (root, "Twinsab.wav"), juce::File()) << "ambiguous";
    EXPECT_EQ (WorkingFolders::resolveEchoUnder (root.getChildFile ("nowhere"), "x.wav"), juce::File());

    // A match beside a folder whose links lead back to itself under two names: following them
    // would list far more than 4000 folders, so the search gives up and resolves nothing.
    const auto loop = folder.file ("loop");
    const juce::String rest = juce::String::repeatedString ("a", 20) + "z.wav";
    touch (loop.getChildFile (rest));
    EXPECT_EQ (WorkingFolders::resolveEchoUnder (loop, rest), loop.getChildFile (rest)) << "found without the loop";
    ASSERT_TRUE (loop.getChildFile ("a").createDirectory());
    // Two links back to "a" double the folders at each level of depth, so following them passes
    // the folder budget long before the 20 levels the echo would allow.
    ASSERT_TRUE (loop.getChildFile ("a").createSymbolicLink (loop.getChildFile ("a/a"), true));
    ASSERT_TRUE (loop.getChildFile ("a").createSymbolicLink (loop.getChildFile ("a/aa"), true));
    EXPECT_EQ (WorkingFolders::resolveEchoUnder (loop, rest), juce::File()) << "budget exhausted";
}
