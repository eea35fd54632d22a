/*
 * Checks the uncertain-lock rules of the warped preparation through table-driven GoogleTest cases:
 * which clips a lock covers, when a clip's identity matches the lock, when a replaced source
 * releases it, and which recovery preflight verdict each phase and clip yields. Further tests
 * round-trip the one-line JSON lock text through its strict reader. They then drive
 * UncertainLockStore through remember, persist, forget, adopt and clear, including several threads
 * writing at once. The helpers build one lock on track 2 spanning beats 16 to 24 by default, plus
 * clips to compare against it. The store tests call remember before persist, because persist
 * writes only for the remembered operation and generation.
 */
#include "warped/UncertainLock.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <limits>
#include <thread>

using namespace warpedpoc;

namespace
{
// Non-finite positions show that a lock or clip whose range cannot be compared is treated as
// covering, so doubt refuses rather than proceeds.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Builds the lock that the coverage and preflight tables compare against: clip-7 of session s1 on
// track 2 with a known start, at beats 16 to 24 unless start or length is given; a length of 0
// makes a point lock.
UncertainLockIdentity lockOnTrack2 (double start = 16.0, double length = 8.0)
{
    return { "/set/Samples/take.wav", "clip-7", "s1", "/set/Song.als", 2, true, start, length };
}

// Builds a clip that differs from lockOnTrack2 in clip id and, by default, in source path, so only
// its track and position decide how the lock treats it.
RecoveryPreflightClip clipAt (int track, double start, double length, juce::String source = "/other.wav")
{
    return { "clip-9", source, "s1", "/set/Song.als", track, start, length };
}

// The identity the file tests write and read back; the clip name holds quotes so the writer's
// escaping shows in the text, and the 6/8 time signature checks fields beyond the range identity.
RememberedLockIdentity remembered()
{
    RememberedLockIdentity id;
    id.originalSourcePath = "/set/Samples/take.wav";
    id.clipId = "clip-7";
    id.sessionId = "s1";
    id.projectPath = "/set/Song.als";
    id.trackIndex = 2;
    id.startBeats = 16.0;
    id.lengthBeats = 8.0;
    id.hasStart = true;
    id.clipName = "Vox \"lead\"";
    id.timeSigNumerator = 6;
    id.timeSigDenominator = 8;
    return id;
}
} // namespace

TEST (UncertainLock, CoverageUsesOverlapWithMarginTrackAndPointRules)
{
    struct Case
    {
        const char* name;
        UncertainLockIdentity lock;
        int track;
        double start, length;
        bool covered;
    };
    // Clearing the session id alone makes the lock incomplete, and the table expects such a lock
    // to cover a clip on track 5 far from its range.
    auto incomplete = lockOnTrack2();
    incomplete.sessionId = {};
    // A NaN start leaves the lock with no position to compare, so it covers a clip on track 7 as
    // well.
    auto noFiniteStart = lockOnTrack2 (notANumber);
    // The lock spans 16 to 24 on track 2. A clip from 23.5 to 30 overlaps by 0.5 beat and is
    // covered, while one from 23.9995 overlaps by only 0.0005 and is not, so a tiny overlap is
    // discounted. A point lock at 16 counts when the clip begins 0.0005 after it, but not when the
    // clip ends 0.0005 after it, and never for a negative length.
    const Case cases[] = {
        { "overlapping end", lockOnTrack2(), 2, 23.5, 6.5, true },
        { "inside the margin", lockOnTrack2(), 2, 23.9995, 6.0005, false },
        { "other track", lockOnTrack2(), 3, 16.0, 8.0, false },
        { "before the lock", lockOnTrack2(), 2, 10.0, 6.0, false },
        { "incomplete lock covers all", incomplete, 5, 100.0, 1.0, true },
        { "lock start not finite", noFiniteStart, 7, 0.0, 1.0, true },
        { "clip start not finite", lockOnTrack2(), 3, notANumber, 1.0, true },
        { "clip length infinite", lockOnTrack2(), 3, 0.0, inf, true },
        { "clip track unknown", lockOnTrack2(), -1, 0.0, 1.0, true },
        { "point lock inside clip", lockOnTrack2 (16.0, 0.0), 2, 15.0, 2.0, true },
        { "point lock at clip start", lockOnTrack2 (16.0, 0.0), 2, 16.0005, 2.0, true },
        { "point lock at clip end", lockOnTrack2 (16.0, 0.0), 2, 14.0, 2.0005, false },
        { "point lock, negative clip length", lockOnTrack2 (16.0, 0.0), 2, 16.0, -3.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (uncertainLockCoversClip (c.lock, c.track, c.start, c.length), c.covered);
    }
}

TEST (UncertainLock, IdentityMatchNeedsSameClipSessionTrackProjectAndNearbyStart)
{
    struct Case
    {
        const char* name;
        juce::String clip, project, session;
        int track;
        bool lockHasStart;
        double start;
        bool matches;
    };
    // The lock starts at 16.0, so a clip start of 16.04 matches and 16.06 does not, which puts the
    // tolerance between 0.04 and 0.06 beats. Clip, session, track and project must be equal, an
    // empty clip project fails against a lock that has one, and a lock without a start or a
    // non-finite clip start never matches.
    const Case cases[] = {
        { "same", "c", "/set/Song.als", "s", 2, true, 16.04, true },
        { "start 0.06 away", "c", "/set/Song.als", "s", 2, true, 16.06, false },
        { "other clip", "d", "/set/Song.als", "s", 2, true, 16.0, false },
        { "missing project", "c", "", "s", 2, true, 16.0, false },
        { "other project", "c", "/set/Other.als", "s", 2, true, 16.0, false },
        { "other session", "c", "/set/Song.als", "t", 2, true, 16.0, false },
        { "other track", "c", "/set/Song.als", "s", 3, true, 16.0, false },
        { "lock without start", "c", "/set/Song.als", "s", 2, false, 16.0, false },
        { "start not finite", "c", "/set/Song.als", "s", 2, true, notANumber, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Arguments come in lock/clip pairs: clip id, project, session and track, followed by
        // whether the lock has a start, the lock's start and the clip's start.
        EXPECT_EQ (uncertainLockIdentityMatches ("c", c.clip, "/set/Song.als", c.project, "s", c.session, 2, c.track,
                                                 c.lockHasStart, 16.0, c.start),
                   c.matches);
    }
    // A lock without a project path accepts any clip project.
    EXPECT_TRUE (uncertainLockIdentityMatches ("c", "c", "", "/x.als", "s", "s", 0, 0, true, 1.0, 1.0));
    // Equal but empty clip ids still fail, so an empty id cannot produce a match.
    EXPECT_FALSE (uncertainLockIdentityMatches ("", "", "", "", "s", "s", 0, 0, true, 1.0, 1.0));
}

TEST (UncertainLock, OwnReplacementFilesReleaseOnlyInTheirFolders)
{
    const juce::File edit ("/work/Zarn/sessions/edit");
    const juce::File media ("/set/Samples/Imported");
    struct Case
    {
        const char* name;
        juce::String current;
        juce::File mediaFolder;
        bool releases;
    };
    // With no media folder, the original path releases the lock. A replacement named edited- in
    // any letter case releases only when it lies directly in the given media folder, not in a
    // subfolder and not when no folder is given. committed- and reverted- files release anywhere
    // below the edit folder, an edit-prep- copy there does not, and an empty current path does
    // not.
    const Case cases[] = {
        { "the original", "/set/Samples/take.wav", {}, true },
        { "edited- in the media folder", "/set/Samples/Imported/edited-take.wav", media, true },
        { "Edited- in any case", "/set/Samples/Imported/Edited-Take.wav", media, true },
        { "name not starting with edited-", "/set/Samples/Imported/take-edited.wav", media, false },
        { "below the media folder", "/set/Samples/Imported/sub/edited-take.wav", media, false },
        { "no media folder", "/set/Samples/Imported/edited-take.wav", {}, false },
        { "committed- anywhere in edit", "/work/Zarn/sessions/edit/a/b/committed-x.wav", {}, true },
        { "reverted- in edit", "/work/Zarn/sessions/edit/reverted-x.wav", {}, true },
        { "consolidated copy in edit", "/work/Zarn/sessions/edit/edit-prep-s-7.wav", {}, false },
        { "empty current", "", media, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (currentSourceReleasesUncertainLock ("/set/Samples/take.wav", c.current, edit, c.mediaFolder), c.releases);
    }
    // With no edit folder passed, an edited- file inside the edit folder and outside the media
    // folder does not release.
    EXPECT_FALSE (currentSourceReleasesUncertainLock ("/set/Samples/take.wav", "/work/Zarn/sessions/edit/edited-x.wav",
                                                     juce::File(), media));
    // An empty original path refuses even when the current path equals the lock's usual source.
    EXPECT_FALSE (currentSourceReleasesUncertainLock ("", "/set/Samples/take.wav", edit, media));
}

TEST (UncertainLock, RecoveryPreflightVerdicts)
{
    using V = RecoveryPreflightVerdict;
    using P = PreparationPhase;
    const juce::File edit ("/work/Zarn/sessions/edit");
    const juce::File media ("/set/Samples/Imported");
    auto corrupt = UncertainLockIdentity();
    // The lock's own clip back at its original source, with the same id, session, project and
    // track and a start 0.02 beats off, inside the match tolerance.
    auto restoredClip = RecoveryPreflightClip { "clip-7", "/set/Samples/take.wav", "s1", "/set/Song.als", 2, 16.02, 8.0 };
    auto zeroClip = clipAt (2, 0.0, 1.0);
    // Given the clip id "0", the first row expects refuseIncomplete even in the uncertain phase,
    // so the clip's completeness is judged before the lock.
    zeroClip.clipId = "0";

    struct Case
    {
        const char* name;
        P phase;
        UncertainLockIdentity lock;
        RecoveryPreflightClip clip;
        V verdict;
    };
    // An incomplete clip, whether by that id or by zero length, is refused before the phase
    // counts. Idle proceeds and a running phase such as copied refuses as busy. In the uncertain
    // phase, the lock's clip restored to its original proceeds after release, a corrupt lock
    // refuses any clip, and a clip the lock does not cover proceeds beside it. A clip it covers
    // whose start is 0.06 beats off refuses.
    const Case cases[] = {
        { "incomplete clip first", P::uncertain, lockOnTrack2(), zeroClip, V::refuseIncomplete },
        { "zero length clip", P::idle, lockOnTrack2(), clipAt (2, 1.0, 0.0), V::refuseIncomplete },
        { "idle", P::idle, lockOnTrack2(), clipAt (2, 16.0, 8.0), V::proceed },
        { "running", P::copied, lockOnTrack2(), clipAt (3, 0.0, 1.0), V::refuseBusy },
        { "original back", P::uncertain, lockOnTrack2(), restoredClip, V::proceedAfterRelease },
        { "corrupt lock", P::uncertain, corrupt, clipAt (9, 0.0, 1.0), V::refuseUncertain },
        { "other track", P::uncertain, lockOnTrack2(), clipAt (3, 16.0, 8.0), V::proceedOtherClipWhileLocked },
        { "start 0.06 away, overlapping", P::uncertain, lockOnTrack2(), clipAt (2, 16.06, 8.0), V::refuseUncertain },
        { "same track, after the lock", P::uncertain, lockOnTrack2(), clipAt (2, 24.0, 4.0), V::proceedOtherClipWhileLocked },
        { "point lock covers", P::uncertain, lockOnTrack2 (16.0, 0.0), clipAt (2, 15.0, 4.0), V::refuseUncertain },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (evaluateRecoveryPreflight (c.phase, c.lock, c.clip, edit, media), c.verdict);
    }
    // The name written out for a verdict is the lowercase, hyphen-joined form of the enumerator
    // checked here.
    EXPECT_EQ (recoveryPreflightVerdictName (V::proceedOtherClipWhileLocked), "proceed-other-clip-while-locked");
}

TEST (UncertainLock, SmallPredicates)
{
    EXPECT_TRUE (isWarpedRecoveryPreflightCommand ("editWarpedRecoveryPreflight"));
    EXPECT_FALSE (isWarpedRecoveryPreflightCommand ("editWarpedConsolidate"));
    // An empty replacement path may proceed without the flag, while a non-empty one proceeds only
    // when the second argument is true.
    EXPECT_TRUE (warpedEditReplacementMayProceed ("", false));
    EXPECT_TRUE (warpedEditReplacementMayProceed ("/e/edit-prep-s-1.wav", true));
    EXPECT_FALSE (warpedEditReplacementMayProceed ("/e/edit-prep-s-1.wav", false));
}

TEST (UncertainLockFile, WritesOneLineInKeyOrderAndReadsBack)
{
    // The braces give operation id, generation, reason and phase; the expected text shows these
    // leading the identity keys in a fixed order, with the quotes in the clip name escaped.
    const auto text = writeUncertainLockText ({ "op-1", 7, "Because.", "consolidate-dispatched" }, remembered());
    // Neither a carriage return nor a new line appears, so the lock is always one line of text.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_EQ (text,
               "{\"operationId\": \"op-1\", \"generation\": 7, \"reason\": \"Because.\", \"phase\": "
               "\"consolidate-dispatched\", \"originalSourcePath\": \"/set/Samples/take.wav\", \"clipId\": \"clip-7\", "
               "\"sessionId\": \"s1\", \"projectPath\": \"/set/Song.als\", \"trackIndex\": 2, \"startBeats\": 16.0, "
               "\"lengthBeats\": 8.0, \"hasStart\": true, \"clipName\": \"Vox \\\"lead\\\"\", \"timeSigNumerator\": 6, "
               "\"timeSigDenominator\": 8}");

    const auto reading = readUncertainLockText (text);
    ASSERT_TRUE (reading.valid) << reading.corruptSentence;
    EXPECT_EQ (reading.operationId, "op-1");
    EXPECT_EQ (reading.generation, 7);
    EXPECT_EQ (reading.reason, "Because.");
    EXPECT_EQ (reading.identity.clipName, "Vox \"lead\"");
    EXPECT_EQ (reading.identity.timeSigNumerator, 6);
    EXPECT_DOUBLE_EQ (reading.identity.lengthBeats, 8.0);
}

TEST (UncertainLockFile, StrictReaderRefusesMissingOrMistypedIdentity)
{
    // Base is a valid lock parsed to a var, and each row changes or removes one key in a copy of
    // it.
    const auto base = juce::JSON::parse (writeUncertainLockText ({ "op-1", 7, "r", "uncertain" }, remembered()));
    // Every identity refusal shares this one sentence, whichever key is wrong.
    const juce::String missing = "Required operation, clip, session, track, or Arrangement range identity is missing.";

    struct Case
    {
        const char* name;
        const char* key;
        juce::var value; // void removes the key
        bool valid;
    };
    // Refused: a missing or false hasStart, generation 0 or as text, a missing, negative or
    // fractional track, a start as text, an empty clip or operation id, or a numeric operation id.
    // Accepted: no phase, an empty project and an integer start. A negative or text length is also
    // accepted but reads as 0 rather than refusing.
    const Case cases[] = {
        { "no hasStart", "hasStart", juce::var(), false },
        { "generation 0", "generation", 0, false },
        { "generation as text", "generation", "7", false },
        { "trackIndex missing", "trackIndex", juce::var(), false },
        { "trackIndex -1", "trackIndex", -1, false },
        { "trackIndex as double", "trackIndex", 2.5, false },
        { "startBeats as text", "startBeats", "16", false },
        { "hasStart false", "hasStart", false, false },
        { "empty clip id", "clipId", "", false },
        { "empty operation", "operationId", "", false },
        { "operation as number", "operationId", 12, false },
        { "no phase is fine", "phase", juce::var(), true },
        { "empty project is fine", "projectPath", "", true },
        { "startBeats as integer", "startBeats", 16, true },
        { "length -2 reads as 0", "lengthBeats", -2, true },
        { "length as text reads as 0", "lengthBeats", "8", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Serialising and parsing again gives a fresh DynamicObject; a plain var copy would share
        // base's reference-counted object, so each row's change would leak into the next.
        auto copy = juce::JSON::parse (juce::JSON::toString (base, true));
        // A void value in the row stands for removing the key.
        if (c.value.isVoid())
            copy.getDynamicObject()->removeProperty (c.key);
        else
            copy.getDynamicObject()->setProperty (c.key, c.value);
        const auto reading = readUncertainLockText (juce::JSON::toString (copy, true));
        EXPECT_EQ (reading.valid, c.valid);
        EXPECT_EQ (reading.corruptSentence, c.valid ? juce::String() : missing);
        if (c.valid && juce::String (c.key) == "lengthBeats")
        {
            EXPECT_EQ (reading.identity.lengthBeats, 0.0);
        }
    }

    // Text that is empty, a JSON array, cut off, a JSON string or null gets the parse sentence
    // instead of the identity one.
    for (const char* text : { "", "[1,2]", "{\"operationId\":", "\"text\"", "null" })
    {
        SCOPED_TRACE (text);
        const auto reading = readUncertainLockText (text);
        EXPECT_FALSE (reading.valid);
        EXPECT_EQ (reading.corruptSentence, "The warped preparation lock could not be parsed.");
    }
}

TEST (UncertainLockStore, PersistClearAndReadOnlyWhileNothingIsRemembered)
{
    zarn::test::TemporaryFolder folder;
    UncertainLockStore store (folder.file ("edit/warped-prep-uncertain.lock"));

    UncertainLockReading reading;
    // Before anything is written, the store reports that there is no file.
    EXPECT_EQ (store.readWhileForgotten (reading), UncertainLockStore::ReadOutcome::noFile);

    // remember sets the owner, operation op at generation 3, that persist then checks before
    // writing.
    store.remember (remembered(), "op", 3);
    ASSERT_EQ (store.persist ({ "op", 3, "r", "copied" }), UncertainLockStore::WriteOutcome::written);
    EXPECT_TRUE (store.getFile().existsAsFile());
    // The stored text carries no trailing new line.
    EXPECT_FALSE (store.getFile().loadFileAsString().endsWith ("\n"));

    // The file belongs to this run's preparation while its identity is held.
    EXPECT_EQ (store.readWhileForgotten (reading), UncertainLockStore::ReadOutcome::skipped);

    store.forget();
    // After forget, the same file is read and parsed into reading.
    ASSERT_EQ (store.readWhileForgotten (reading), UncertainLockStore::ReadOutcome::read);
    EXPECT_TRUE (reading.valid);
    EXPECT_EQ (reading.generation, 3);
    // Adopting succeeds only while nothing is remembered: the first call takes the identity read
    // from the file, and the second is refused because the store now holds one.
    EXPECT_TRUE (store.adoptIfForgotten (reading.identity, reading.operationId, reading.generation));
    EXPECT_FALSE (store.adoptIfForgotten (RememberedLockIdentity(), "other", 1));
    EXPECT_EQ (store.identity().clipId, "clip-7");

    store.clear();
    EXPECT_TRUE (store.identity().isEmpty());
    EXPECT_FALSE (store.getFile().exists());
    store.clear(); // a missing file is no error
}

// Only the preparation that owns the store writes its file: the write of one that ended
// meanwhile changes nothing, whoever owns the lock by then.
TEST (UncertainLockStore, OnlyTheOwnerWritesTheFile)
{
    using W = UncertainLockStore::WriteOutcome;
    zarn::test::TemporaryFolder folder;
    UncertainLockStore store (folder.file ("edit/warped-prep-uncertain.lock"));
    const auto fileText = [&store] { return store.getFile().loadFileAsString(); };

    // With no remembered identity, persist writes nothing and no file appears.
    EXPECT_EQ (store.persist ({ "op", 3, "r", "consolidate-dispatched" }), W::notOwner); // nobody owns it
    EXPECT_FALSE (store.getFile().exists());

    store.remember (remembered(), "op", 3);
    // Only an exact match of the remembered operation and generation writes, so generation 4 or
    // operation other is refused while op at 3 owns the store.
    EXPECT_EQ (store.persist ({ "op", 4, "r", "consolidate-dispatched" }), W::notOwner);
    EXPECT_EQ (store.persist ({ "other", 3, "r", "consolidate-dispatched" }), W::notOwner);
    EXPECT_FALSE (store.getFile().exists());
    ASSERT_EQ (store.persist ({ "op", 3, "r", "consolidate-dispatched" }), W::written);

    // Cleared by an Abort: a late write of that preparation, or the idle state it took, puts nothing back.
    store.clear();
    EXPECT_EQ (store.persist ({ "op", 3, "late", "consolidate-dispatched" }), W::notOwner);
    // After clear, even an idle state with an empty operation and generation 0 is not an owner.
    EXPECT_EQ (store.persist ({ "", 0, "late", "idle" }), W::notOwner);
    EXPECT_FALSE (store.getFile().exists());

    // A newer preparation owns it: the late write leaves its file as it wrote it.
    auto newer = remembered();
    newer.clipId = "clip-9";
    store.remember (newer, "op-2", 8);
    ASSERT_EQ (store.persist ({ "op-2", 8, "newer", "consolidate-dispatched" }), W::written);
    const auto newerText = fileText();
    EXPECT_EQ (store.persist ({ "op", 3, "late", "consolidate-dispatched" }), W::notOwner);
    EXPECT_EQ (fileText(), newerText);

    // Forgotten (a lock read as corrupt): the file on disk stays as it was.
    store.forget();
    // forget also drops ownership, so even op-2 at 8, which wrote the file, is refused.
    EXPECT_EQ (store.persist ({ "op-2", 8, "r", "uncertain" }), W::notOwner);
    EXPECT_EQ (fileText(), newerText);

    // Adopted from the file at a restart: the preparation it names owns the store.
    UncertainLockReading reading;
    ASSERT_EQ (store.readWhileForgotten (reading), UncertainLockStore::ReadOutcome::read);
    ASSERT_TRUE (store.adoptIfForgotten (reading.identity, reading.operationId, reading.generation));
    EXPECT_EQ (store.persist ({ "op", 3, "late", "uncertain" }), W::notOwner);
    EXPECT_EQ (store.persist ({ "op-2", 8, "restored", "uncertain" }), W::written);
    EXPECT_EQ (readUncertainLockText (fileText()).reason, "restored");
}

TEST (UncertainLockStore, ConcurrentWritersAlwaysLeaveOneWholeSnapshot)
{
    zarn::test::TemporaryFolder folder;
    UncertainLockStore store (folder.file ("edit/warped-prep-uncertain.lock"));
    // All writers use the same owner, so every persist must succeed; between writes they replace
    // the remembered identity, with only the clip name changing.
    store.remember (remembered(), "op", 1);

    std::atomic<bool> stop { false };
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back ([&, w]
        {
            for (int i = 0; i < 50; ++i)
            {
                auto id = remembered();
                id.clipName = "writer " + juce::String (w) + " pass " + juce::String (i);
                // remember and persist race with the other threads, yet each persist must still be
                // reported as written.
                store.remember (id, "op", 1);
                EXPECT_EQ (store.persist ({ "op", 1, "pass " + juce::String (i), "uncertain" }),
                           UncertainLockStore::WriteOutcome::written);
            }
        });
    std::thread reader ([&]
    {
        while (! stop.load())
        {
            // Read to the end of the file that was opened: juce::File::loadFileAsString takes
            // the length from the path, which may name a newer snapshot by then.
            std::ifstream in (store.getFile().getFullPathName().toStdString(), std::ios::binary);
            // One ifstream reads everything in the file it opened, so a path replaced mid-read
            // cannot mix two snapshots into the text checked below.
            const std::string bytes { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
            const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
            // An empty read, before the first write lands or when the open fails, is skipped.
            if (text.isNotEmpty())
            {
                EXPECT_TRUE (readUncertainLockText (text).valid) << text;
            }
        }
    });
    for (auto& t : writers)
        t.join();
    // The reader stops only after every writer has joined, so it may also see the final snapshot.
    stop = true;
    reader.join();

    // No temporary .tmp file may remain in the edit folder once the writers are done.
    const auto leftovers = folder.file ("edit").findChildFiles (juce::File::findFiles, false, "*.tmp");
    EXPECT_TRUE (leftovers.isEmpty());
}

TEST (UncertainLockStore, FolderThatCannotBeCreatedIsReported)
{
    zarn::test::TemporaryFolder folder;
    // A plain file named edit blocks creating the lock's folder, so persist must report
    // folderFailed rather than written.
    ASSERT_TRUE (folder.file ("edit").replaceWithText ("a file where the folder should be"));
    UncertainLockStore store (folder.file ("edit/warped-prep-uncertain.lock"));
    store.remember (remembered(), "op", 1);
    EXPECT_EQ (store.persist ({ "op", 1, "r", "uncertain" }), UncertainLockStore::WriteOutcome::folderFailed);
}

TEST (UncertainLockRestore, ALockReadLaterNeverTakesOverAnActivePreparation)
{
    // begin accepts op at generation 3 and leaves the transaction in consolidateDispatched, which
    // the restore must not override.
    PreparationTransaction transaction;
    ASSERT_TRUE (transaction.begin ("op", "r1", 3).accepted);
    // The same operation and generation as the file: restoreUncertain would take it over.
    EXPECT_FALSE (transaction.restoreUncertainWhileIdle ("op", 3, "from the file"));
    EXPECT_EQ (transaction.phase(), PreparationPhase::consolidateDispatched);

    ASSERT_TRUE (transaction.cancelBeforeDispatch ("op", 3));
    // Once idle, an empty operation id or generation 0 is still refused.
    EXPECT_FALSE (transaction.restoreUncertainWhileIdle ("", 3, "r"));
    EXPECT_FALSE (transaction.restoreUncertainWhileIdle ("op", 0, "r"));
    // An empty reason is accepted, and the failure text then takes the fixed sentence checked
    // below.
    ASSERT_TRUE (transaction.restoreUncertainWhileIdle ("op", 3, ""));
    const auto state = transaction.snapshot();
    EXPECT_EQ (state.phase, PreparationPhase::uncertain);
    EXPECT_EQ (state.operationId, "op");
    EXPECT_EQ (state.generation, 3);
    EXPECT_EQ (state.failure, "Undo Consolidate in Live, then Open EDIT.");
}
