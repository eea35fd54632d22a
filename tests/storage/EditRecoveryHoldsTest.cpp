/*
 * Tests EDIT recovery holds: record files and prep locks in an edit folder that block clip changes
 * until they are cleared. listHolds gathers, in this order, the current record when it is not
 * committed or cannot be read, every held record in name order and a warped-prep lock, each as a
 * Hold. holdCovers decides which clip queries a hold blocks, and barBeat and describeHold turn a
 * hold into the line shown to the user. setAsideCurrentRecordForOtherClip moves the current record
 * to a timestamped held name when a different clip is named, and releaseHolds moves the listed
 * holds into a "discarded" folder, keeping a record in place if its copy fails.
 */
#include "storage/EditRecoveryHolds.h"
#include "storage/RecordTestSupport.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

using namespace editrecovery;

namespace
{
// Writes a valid recovery record with the given state and clip position through the atomic writer;
// a state starting with "pending" also gets a pending file, copied from the prepared one.
void writeRecord (const juce::File& file, const juce::String& state, int track, double start, double length,
                  const juce::String& operationId = "editCommit-1")
{
    auto r = zarn::test::validRecord (file.getParentDirectory());
    r.state = state;
    r.trackIndex = track;
    r.startBeats = start;
    r.lengthBeats = length;
    r.operationId = operationId;
    if (state.startsWith ("pending"))
    {
        r.pendingPath = r.preparedPath;
        r.pending = r.prepared;
    }
    juce::String error;
    ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (file, r, error)) << error;
}

// A hold on one clip covering beats start to start + length, in state "uncertain", with every
// other field left at its default so describeHold falls back to its plain wording.
Hold clipHold (int track, double start, double length)
{
    Hold h;
    h.hasClip = true;
    h.trackIndex = track;
    h.startBeats = start;
    h.lengthBeats = length;
    h.state = "uncertain";
    return h;
}

// The separator that describeHold puts between the reason and the clip.
const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
} // namespace

TEST (EditRecoveryHolds, ListingOrderAndWhatHolds)
{
    zarn::test::TemporaryFolder temp;
    auto edit = temp.file ("sessions/edit");
    // A committed current record is not a hold, while a held copy counts whatever its state.
    writeRecord (edit.getChildFile ("edit-recovery.json"), "committed", 1, 0, 4);
    writeRecord (edit.getChildFile ("edit-recovery-held-20260105-100000.json"), "committed", 1, 0, 4);
    writeRecord (edit.getChildFile ("edit-recovery-held-20260104-090000.json"), "uncertain", 1, 0, 4);

    auto holds = listHolds (edit);
    ASSERT_EQ (holds.size(), 2u);
    // Held files are listed in name order, which for these timestamped names is oldest first.
    EXPECT_EQ (holds[0].file.getFileName(), "edit-recovery-held-20260104-090000.json");
    EXPECT_EQ (holds[1].file.getFileName(), "edit-recovery-held-20260105-100000.json");

    // Breaking the current record turns it into a hold, and the prep lock adds another.
    edit.getChildFile ("edit-recovery.json").replaceWithText ("{\"version\": 1, broken");
    edit.getChildFile ("warped-prep-uncertain.lock").replaceWithText (
        "{\"trackIndex\": 3, \"startBeats\": 16.0, \"hasStart\": false, \"originalSourcePath\": \"/a.wav\"}");
    holds = listHolds (edit);
    // The unreadable current record comes first and the lock last, with the two held files between
    // them.
    ASSERT_EQ (holds.size(), 4u);
    EXPECT_EQ (holds[0].state, "unreadable");
    EXPECT_FALSE (holds[0].hasClip);
    // An unreadable record has no clip, so its description says every clip is blocked.
    EXPECT_EQ (describeHold (holds[0]), "Record couldn't be read" + dash + "clip unknown, so no clip can be changed until this is cleared");
    // kind 1 marks a hold that comes from a prep lock, described further down as Consolidate.
    EXPECT_EQ (holds[3].kind, 1);
    EXPECT_EQ (holds[3].state, "warped");
    EXPECT_FALSE (holds[3].hasClip); // "hasStart" false: the lock blocks every clip
    EXPECT_EQ (holds[3].sourcePath, "/a.wav");

    // A missing edit folder has no holds.
    EXPECT_TRUE (listHolds (temp.file ("nowhere")).empty());
}

TEST (EditRecoveryHolds, CoverRules)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Each case asks whether a hold blocks editing a clip at the given track, start and length.
    struct Case { const char* name; Hold hold; int track; double start, length; bool covered; };
    // The hold (2, 8, 4) spans beats 8 to 12. An overlap must exceed a small tolerance: 11.9995 +
    // 1.0005 = 13 overlaps by only 0.0005, and touching at 12 does not count. An infinite query
    // length, a query on track -1 and a hold without a clip block everything. A zero-length hold
    // or query counts when it lies inside the other span but not at its end, and two equal points
    // do not overlap.
    const Case cases[] = {
        { "overlap", clipHold (2, 8, 4), 2, 11.5, 2, true },
        { "touching", clipHold (2, 8, 4), 2, 12, 4, false },
        { "overlap below tolerance", clipHold (2, 8, 4), 2, 11.9995, 1.0005, false },
        { "other track", clipHold (2, 8, 4), 3, 8, 4, false },
        { "infinite query length", clipHold (2, 8, 4), 3, 8, inf, true },
        { "negative query track", clipHold (2, 8, 4), -1, 8, 4, true },
        { "hold without clip", Hold(), 5, 100, 1, true },
        { "point hold inside", clipHold (2, 9, 0), 2, 8, 4, true },
        { "point hold at query end", clipHold (2, 12, 0), 2, 8, 4, false },
        { "point query inside hold", clipHold (2, 8, 4), 2, 10, 0, true },
        { "two points", clipHold (2, 8, 0), 2, 8, 0, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (holdCovers (c.hold, c.track, c.start, c.length), c.covered);
    }
}

TEST (EditRecoveryHolds, BarBeatAndDescriptions)
{
    struct Case { double beats; int num, den; const char* text; };
    // Beats count quarter notes. In 4/4, 6.5 is bar 2 (beats 4 to 8) plus 2.5 beats, shown as beat
    // 3. In 6/8, 3 quarters are 6 eighths, one full bar, so "2.1". 7.9999999999 is taken as 8, bar
    // 3. A zero denominator, a negative beat or a NaN gives an empty string.
    const Case cases[] = {
        { 0, 4, 4, "1.1" }, { 6.5, 4, 4, "2.3" }, { 3, 6, 8, "2.1" }, { 7.9999999999, 4, 4, "3.1" },
        { 1, 4, 0, "" }, { -1, 4, 4, "" }, { std::numeric_limits<double>::quiet_NaN(), 4, 4, "" },
    };
    for (auto& c : cases)
        EXPECT_EQ (barBeat (c.beats, c.num, c.den), c.text) << c.beats;

    auto h = clipHold (2, 9.5, 2);
    // Without a time signature the position is a beat number: track index 2 is shown as 3 and beat
    // 9.5 as 10.
    EXPECT_EQ (describeHold (h), "Commit didn't finish" + dash + "track 3, at beat 10");
    h.operationId = "editRevert-7";
    h.clipName = "Vox";
    h.timeSigNumerator = 4;
    h.timeSigDenominator = 4;
    // In 4/4, 9.5 beats is bar 3 plus 1.5 beats, shown as 3.2, and the editRevert prefix makes it
    // a Revert.
    EXPECT_EQ (describeHold (h), "Revert didn't finish" + dash + "track 3, Vox, at bar 3.2");
    h.state = "pendingCommit";
    // A pendingCommit state reads as a Commit even though the operation names a revert.
    EXPECT_TRUE (describeHold (h).startsWith ("Commit didn't finish"));
    h.kind = 1;
    // kind 1 overrides both and reads as Consolidate.
    EXPECT_TRUE (describeHold (h).startsWith ("Consolidate didn't finish"));
}

TEST (EditRecoveryHolds, SetAsideForAnotherClipAndRelease)
{
    zarn::test::TemporaryFolder temp;
    auto edit = temp.file ("edit");
    auto current = edit.getChildFile ("edit-recovery.json");
    juce::String error;

    writeRecord (current, "pendingCommit", 2, 8, 4);
    // Track 2 at beats 9 to 10 overlaps the record's clip at 8 to 12, so the record is not set
    // aside.
    ASSERT_TRUE (setAsideCurrentRecordForOtherClip (edit, 2, 9, 1, error)); // the same clip: stays
    EXPECT_TRUE (current.existsAsFile());

    // Take the plain names of this second and the next, so the set-aside must number its name.
    auto now = juce::Time::getCurrentTime();
    // Both placeholder files hold "{}", which listHolds later reads as unreadable holds.
    for (auto t : { now, now + juce::RelativeTime::seconds (1) })
        edit.getChildFile ("edit-recovery-held-" + t.formatted ("%Y%m%d-%H%M%S") + ".json").replaceWithText ("{}");

    // Track 4 is a different clip, so the pending record moves to a held name.
    ASSERT_TRUE (setAsideCurrentRecordForOtherClip (edit, 4, 9, 1, error)) << error;
    EXPECT_FALSE (current.exists());
    auto numbered = edit.findChildFiles (juce::File::findFiles, false, "edit-recovery-held-*_2.json");
    ASSERT_EQ (numbered.size(), 1);
    clipreplacement::RecoveryRecord moved;
    EXPECT_EQ (clipreplacement::readRecoveryRecord (numbered[0], moved, error), 0) << error;
    EXPECT_EQ (moved.state, "pendingCommit");

    writeRecord (current, "uncertain", 2, 8, 4);
    ASSERT_TRUE (setAsideCurrentRecordForOtherClip (edit, 4, 9, 1, error)) << error;
    // The two placeholders, the _2 file and this second set-aside make four held files.
    EXPECT_EQ (edit.findChildFiles (juce::File::findFiles, false, "edit-recovery-held-*.json").size(), 4);

    juce::File released;
    // Releasing every listed hold empties the list and sets released to the new folder under
    // discarded.
    ASSERT_EQ (releaseHolds (edit, listHolds (edit), juce::Time::getCurrentTime(), released, error), ListedRelease::released) << error;
    EXPECT_TRUE (listHolds (edit).empty());
    EXPECT_EQ (released.getParentDirectory(), edit.getChildFile ("discarded"));
    EXPECT_EQ (released.findChildFiles (juce::File::findFiles, false).size(), 4); // the two "{}" files hold as unreadable

    // Nothing to release: no folder is made.
    auto empty = temp.file ("empty-edit");
    empty.createDirectory();
    // With no holds the call still reports released, but released is left as a default File.
    ASSERT_EQ (releaseHolds (empty, listHolds (empty), juce::Time::getCurrentTime(), released, error), ListedRelease::released);
    EXPECT_EQ (released, juce::File());
    EXPECT_FALSE (empty.getChildFile ("discarded").exists());
}

// "discarded" on another file system: the release copies each record there, and a copy that
// the disk cuts short keeps the record where it was rather than leaving only a short one.
TEST (EditRecoveryHolds, AReleaseToAnotherFileSystemKeepsTheRecordWhenTheCopyIsCutShort)
{
    zarn::test::TemporaryFolder temp;
    // The test runs only when /dev/shm gives a folder whose device number differs from the
    // temporary folder's, and it is skipped otherwise.
    const auto elsewhere = juce::File ("/dev/shm").getNonexistentChildFile ("zarn-discarded-", "");
    struct stat here {}, there {};
    if (! elsewhere.createDirectory() || ::stat (temp.path().getFullPathName().toRawUTF8(), &here) != 0
        || ::stat (elsewhere.getFullPathName().toRawUTF8(), &there) != 0 || here.st_dev == there.st_dev)
    {
        elsewhere.deleteRecursively();
        GTEST_SKIP() << "no second file system beside the temporary folder";
    }
    // Removes the outside folder on every exit from the test, including a failed ASSERT.
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup { elsewhere };

    auto edit = temp.file ("edit");
    auto current = edit.getChildFile ("edit-recovery.json");
    writeRecord (current, "uncertain", 2, 8, 4);
    const auto recordText = current.loadFileAsString();
    // The discarded folder is a link to the other file system, so the record has to be copied
    // across rather than renamed.
    ASSERT_TRUE (elsewhere.createSymbolicLink (edit.getChildFile ("discarded"), true));

    juce::File released;
    juce::String error;
    {
        // A size cap of half the record cuts the copy short.
        const zarn::test::ScopedFileSizeLimit diskFull ((rlim_t) current.getSize() / 2);
        EXPECT_EQ (releaseHolds (edit, listHolds (edit), juce::Time::getCurrentTime(), released, error), ListedRelease::failed);
    }
    EXPECT_EQ (error, "Some EDIT records could not be moved; nothing was deleted.");
    // The original record is unchanged, byte for byte.
    EXPECT_EQ (current.loadFileAsString(), recordText);
    EXPECT_EQ (released.findChildFiles (juce::File::findFiles, false).size(), 0) << "no short copy is left";
    // The record still holds, so a later release can try again.
    ASSERT_EQ (listHolds (edit).size(), 1u);

    // With room, the record moves across whole.
    ASSERT_EQ (releaseHolds (edit, listHolds (edit), juce::Time::getCurrentTime(), released, error), ListedRelease::released) << error;
    EXPECT_FALSE (current.exists());
    EXPECT_EQ (released.getChildFile ("edit-recovery.json").loadFileAsString(), recordText);
}

TEST (EditRecoveryHolds, BeatValuesPastTheLimitHoldWithoutAClipAndAreNeverMiscounted)
{
    zarn::test::TemporaryFolder temp;
    auto edit = temp.file ("sessions/edit");
    auto current = edit.getChildFile ("edit-recovery.json");
    const auto unknown = dash + "clip unknown, so no clip can be changed until this is cleared";

    // A record past the limit is refused whole: it holds as unreadable and blocks every clip.
    struct Case { const char* name; double start, length; bool hasClip; juce::String line; };
    // A start of exactly maxStoredBeats is still read, and it is described as beat 1000000001.
    const Case cases[] = {
        { "start past the limit", 1.0e300, 4, false, "Record couldn't be read" + unknown },
        { "length past the limit", 8, 1.0e300, false, "Record couldn't be read" + unknown },
        { "start at the limit", clipreplacement::maxStoredBeats, 4, true,
          "Commit didn't finish" + dash + "track 3, at beat 1000000001" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeRecord (current, "uncertain", 2, c.start, c.length);
        auto holds = listHolds (edit);
        ASSERT_EQ (holds.size(), 1u);
        EXPECT_EQ (holds[0].hasClip, c.hasClip);
        // Track 7 at beats 0 to 1 is far from the clip on track 2, so only a hold without a clip
        // covers it.
        EXPECT_EQ (holdCovers (holds[0], 7, 0, 1), ! c.hasClip);
        EXPECT_EQ (describeHold (holds[0]), c.line);
    }
    current.deleteFile();

    // A lock whose start is past the limit holds without a clip.
    edit.getChildFile ("warped-prep-uncertain.lock").replaceWithText (
        "{\"trackIndex\": 2, \"startBeats\": 1e300, \"hasStart\": true, \"lengthBeats\": 4, \"timeSigNumerator\": 4, \"timeSigDenominator\": 4}");
    auto holds = listHolds (edit);
    ASSERT_EQ (holds.size(), 1u);
    EXPECT_FALSE (holds[0].hasClip);
    EXPECT_EQ (describeHold (holds[0]), "Consolidate didn't finish" + unknown);

    // The descriptions count from the largest values a hold can carry without wrapping.
    EXPECT_EQ (barBeat (1.0e300, 4, 4), "");
    EXPECT_EQ (barBeat (1.0e300, 1, 64), "");
    // In 4/4, maxStoredBeats gives bar 250000001, which fits a limit of 1e9 beats: 1e9 / 4 =
    // 250000000 full bars, plus one.
    EXPECT_EQ (barBeat (clipreplacement::maxStoredBeats, 4, 4), "250000001.1");
    // A hold built in memory can carry the largest int32 track and a start of 1e300. The
    // description shows track 2147483648 without wrapping and counts the start as the limit, beat
    // 1000000001.
    auto h = clipHold (std::numeric_limits<std::int32_t>::max(), 1.0e300, 4);
    EXPECT_EQ (describeHold (h), "Commit didn't finish" + dash + "track 2147483648, at beat 1000000001");
}
