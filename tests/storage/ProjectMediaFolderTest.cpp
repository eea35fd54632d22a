// The committed-audio path rules: which Set folders count as Live's own holding areas, and
// where committed audio goes for a Set path.

#include "storage/ProjectMediaFolder.h"

#include <gtest/gtest.h>

using namespace zarn::project;

namespace
{
// The holding areas are built with the flag off, which yields the two Ableton folders under the
// Music path. Every resolution case below is tested against this list.
const std::vector<std::string> areas = liveHoldingAreasFor (false, "/Users/ann/Music", "/Users/ann/Documents", {});
// The reason sentences are compared exactly, so any change to the wording of
// resolveCommittedDestination must be mirrored here.
const char* const savedReason = "The Set is saved, so Live's own reference graph can govern this.";
const char* const holdingReason = "The Set is in one of Live's own temporary locations.";
const char* const unreadableReason = "The Set's location could not be read.";
} // namespace

TEST (ProjectMediaFolder, NormalisesJoinsAndTestsContainment)
{
    // normalise lowercases, turns backslashes into forward slashes, collapses repeated separators
    // and drops trailing ones, so "/" becomes empty.
    EXPECT_EQ (detail::normalise ("C:\\Users\\Ann\\Music\\"), "c:/users/ann/music");
    EXPECT_EQ (detail::normalise ("/"), "");
    EXPECT_EQ (detail::normalise ("/A//"), "/a");

    // An empty base yields an empty path. A backslash is used only when the base has no forward
    // slash, so "C:\a/b" joins with "/", and a trailing separator is not doubled.
    EXPECT_EQ (detail::joinPath ("", "x"), "");
    EXPECT_EQ (detail::joinPath ("/a", "x"), "/a/x");
    EXPECT_EQ (detail::joinPath ("/a/", "x"), "/a/x");
    EXPECT_EQ (detail::joinPath ("C:\\a", "x"), "C:\\a\\x");
    EXPECT_EQ (detail::joinPath ("C:\\a/b", "x"), "C:\\a/b/x");

    // Containment compares normalised forms and must be strict and end at a separator: "/a/bc" is
    // not inside "/a/b", and an empty parent contains nothing.
    EXPECT_TRUE (detail::isInside ("/a/b/c", "/A/B/"));
    EXPECT_FALSE (detail::isInside ("/a/b", "/a/b")) << "a folder is not inside itself";
    EXPECT_FALSE (detail::isInside ("/a/bc", "/a/b")) << "a name that only starts alike";
    EXPECT_FALSE (detail::isInside ("/a/b", ""));
}

TEST (ProjectMediaFolder, HoldingAreasFollowTheFlag)
{
    EXPECT_EQ (areas, (std::vector<std::string> { "/Users/ann/Music/Ableton/User Library", "/Users/ann/Music/Ableton/Live Recordings" }));
    // With the flag on, the second root is used instead and the extra folders are appended after
    // the Ableton pair, skipping empty entries such as "" here.
    EXPECT_EQ (liveHoldingAreasFor (true, "/m", "/d", { "", "/x" }),
               (std::vector<std::string> { "/d/Ableton/User Library", "/d/Ableton/Live Recordings", "/x" }));
    EXPECT_EQ (liveHoldingAreasFor (false, "/m", "/d", { "/x" }).size(), 2u) << "extra folders only with the flag";
    // With the flag off and an empty Music root, no areas are produced, rather than relative
    // paths.
    EXPECT_TRUE (liveHoldingAreasFor (false, "", "/d", {}).empty());
}

TEST (ProjectMediaFolder, ResolvesTheDestinationOfASetPath)
{
    struct Case
    {
        const char* name;
        std::string setPath;
        std::string ownFolder;
        // The expected value is written as 0 or 1 and compared as an int.
        int usesOwnStorage;
        std::string destination;
        std::string reason;
    };
    const std::string own = "/Users/ann/Music/Zarn/sessions/s-1";
    // A saved Set resolves to its folder plus Samples/Imported. An empty path, a path with no
    // separator, or one whose only separator is leading falls back to own storage. A Set at or
    // under a holding area is sent to own storage. So is a folder whose name ends in "temp
    // project" in any case, but only when something precedes it. A Set strictly inside the own
    // folder falls back too, though one directly in that folder does not. An empty own folder
    // disables that rule.
    const Case cases[] {
        { "saved Set", "/Users/ann/Songs/Set Project/Set.als", own, 0, "/Users/ann/Songs/Set Project/Samples/Imported", savedReason },
        { "unsaved Set", "", own, 1, own, "The Set has not been saved, so it has no project folder." },
        { "no separator", "Set.als", own, 1, own, unreadableReason },
        { "only a leading separator", "/Set.als", own, 1, own, unreadableReason },
        { "inside the User Library", "/Users/ann/Music/Ableton/User Library/Set Project/Set.als", own, 1, own, holdingReason },
        { "the User Library itself", "/Users/ann/Music/Ableton/User Library/Set.als", own, 1, own, holdingReason },
        { "Live Recordings, other case and trailing slash", "/users/ann/music/ableton/live recordings//Set.als", own, 1, own, holdingReason },
        { "a temp project", "/tmp/Untitled temp project/Set.als", own, 1, own, holdingReason },
        { "TEMP PROJECT in capitals", "/tmp/Song TEMP PROJECT/Set.als", own, 1, own, holdingReason },
        { "exactly temp project", "/tmp/temp project/Set.als", own, 0, "/tmp/temp project/Samples/Imported", savedReason },
        { "inside the caller's folder", own + "/proj/Set.als", own, 1, own, "The Live source is inside Zarn's own storage." },
        { "the caller's folder itself", own + "/Set.als", own, 0, own + "/Samples/Imported", savedReason },
        { "no own folder given", own + "/proj/Set.als", "", 0, own + "/proj/Samples/Imported", savedReason },
        { "backslashes only", "C:\\Songs\\Set Project\\Set.als", "C:\\Zarn", 0, "C:\\Songs\\Set Project\\Samples\\Imported", savedReason },
        { "a folder that is not the Set's own", "/Users/ann/Music/Ableton Projects/Set.als", own, 0,
          "/Users/ann/Music/Ableton Projects/Samples/Imported", savedReason },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = resolveCommittedDestination (c.setPath, c.ownFolder, areas);
        EXPECT_EQ (r.usesOwnStorage, c.usesOwnStorage);
        EXPECT_EQ (r.destinationFolder, c.destination);
        EXPECT_EQ (r.reason, c.reason);
        // A saved Set's destination is its project folder plus Samples/Imported, joined with
        // backslashes only when the Set path has no forward slash. Own storage leaves
        // projectFolder empty.
        if (c.usesOwnStorage == 0)
            EXPECT_EQ (r.destinationFolder, r.projectFolder + (c.setPath.find ('/') == std::string::npos ? "\\Samples\\Imported" : "/Samples/Imported"));
        else
            EXPECT_EQ (r.projectFolder, "");
    }
}
