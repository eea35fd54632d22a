/*
 * Tests DubTrackMemory, which maps a Set's path and a guide track name to a list of Dub names and
 * keeps that map in a JSON file. Set paths match exactly, while track names match regardless of
 * case; entries under an empty path stay in memory and are never written. A use clock stamps each
 * Set and Guide when it is remembered, and past the limits these tests reach, 32 Guides per Set
 * and 200 Sets, the entry with the oldest stamp is dropped. Reading drops unsupported versions and
 * bad values, and clamps very large stored stamps so that later uses still count as the newest.
 */
#include "storage/DubTrackMemory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (DubTrackMemory, RecallRememberAndCase)
{
    zarn::test::TemporaryFolder temp;
    auto file = temp.file ("dub-tracks.json");
    DubTrackMemory memory (file);

    // Recalling from a memory that was never written returns nothing and does not create the file.
    EXPECT_TRUE (memory.recall ("/sets/a.als", "Vox").isEmpty());
    EXPECT_FALSE (file.exists());

    ASSERT_TRUE (memory.remember ("/sets/a.als", "Vox", { "Dub 1", "Dub 2" }));
    EXPECT_EQ (memory.recall ("/sets/a.als", "vox"), juce::StringArray ({ "Dub 1", "Dub 2" }));
    // The path match is case-sensitive, so A.als is another Set.
    EXPECT_TRUE (memory.recall ("/sets/A.als", "Vox").isEmpty());

    // Remembering "VOX" replaces the "Vox" entry rather than adding a second one, and the stored
    // name takes the latest spelling.
    ASSERT_TRUE (memory.remember ("/sets/a.als", "VOX", { "Dub 3" }));
    EXPECT_EQ (memory.recall ("/sets/a.als", "Vox"), juce::StringArray ({ "Dub 3" }));
    // The use clock has ticked twice, so the Set and the Guide both carry use 2; the file ends
    // with CRLF.
    EXPECT_EQ (file.loadFileAsString(),
               "{\"version\": 1, \"sets\": [{\"path\": \"/sets/a.als\", \"used\": 2, \"guides\": [{\"track\": \"VOX\", \"dubs\": [\"Dub 3\"], \"used\": 2}]}]}\r\n");

    // A new process reads the file back.
    DubTrackMemory again (file);
    EXPECT_EQ (again.recall ("/sets/a.als", "vox"), juce::StringArray ({ "Dub 3" }));
}

TEST (DubTrackMemory, UnsavedSetsStayInMemory)
{
    zarn::test::TemporaryFolder temp;
    auto file = temp.file ("dub-tracks.json");
    DubTrackMemory memory (file);
    // An empty path stands for a Set that is not yet saved.
    ASSERT_TRUE (memory.remember ("", "Vox", { "Dub" }));
    EXPECT_EQ (memory.recall ("", "vox"), juce::StringArray ({ "Dub" }));
    EXPECT_FALSE (file.exists());
    ASSERT_TRUE (memory.remember ("/s.als", "Lead", { "Dub" }));
    // Writing for a saved Set still leaves the empty-path entry out of the file.
    EXPECT_FALSE (file.loadFileAsString().contains ("\"path\": \"\""));
}

TEST (DubTrackMemory, LimitsDropTheLeastRecentlyUsed)
{
    zarn::test::TemporaryFolder temp;
    DubTrackMemory memory (temp.file ("dub-tracks.json"));
    // With 33 Guides in one Set, only the first, used longest ago, is dropped, so the cap is 32.
    for (int g = 0; g < 33; ++g)
        memory.remember ("/s.als", "Guide " + juce::String (g), { "Dub" });
    EXPECT_TRUE (memory.recall ("/s.als", "Guide 0").isEmpty());
    EXPECT_FALSE (memory.recall ("/s.als", "Guide 1").isEmpty());

    // With /s.als already held, 201 more Sets make 202; the two dropped are /s.als, used before
    // any of them, and then /set-0.als.
    for (int s = 0; s < 201; ++s)
        memory.remember ("/set-" + juce::String (s) + ".als", "Vox", { "Dub" });
    // 202 Sets were remembered: the two used longest ago went, in that order.
    EXPECT_TRUE (memory.recall ("/s.als", "Guide 1").isEmpty());
    EXPECT_TRUE (memory.recall ("/set-0.als", "Vox").isEmpty());
    EXPECT_FALSE (memory.recall ("/set-1.als", "Vox").isEmpty());
    EXPECT_FALSE (memory.recall ("/set-200.als", "Vox").isEmpty());
}

TEST (DubTrackMemory, LenientReadingAndTheUseClock)
{
    zarn::test::TemporaryFolder temp;
    auto file = temp.file ("dub-tracks.json");

    // This reader does not support version 2, so the file's content is ignored.
    file.replaceWithText ("{\"version\": 2, \"sets\": [{\"path\": \"/old.als\", \"used\": 1, \"guides\": [{\"track\": \"V\", \"dubs\": [\"D\"], \"used\": 1}]}]}");
    {
        DubTrackMemory memory (file);
        EXPECT_TRUE (memory.recall ("/old.als", "V").isEmpty());
        ASSERT_TRUE (memory.remember ("/new.als", "V", { "D" }));
        // The first write replaces the unsupported file entirely with version 1 content.
        EXPECT_FALSE (file.loadFileAsString().contains ("old.als"));
        EXPECT_TRUE (file.loadFileAsString().startsWith ("{\"version\": 1"));
    }

    file.replaceWithText ("{\"version\": 1, \"sets\": [{\"path\": \"/a.als\", \"used\": 40, \"guides\": ["
                          "{\"track\": \"V\", \"dubs\": [\"\", 3], \"used\": 40}, {\"track\": \"W\", \"dubs\": [\"D\"], \"used\": 39}]}]}");
    // The file's largest use is 40, so the clock resumes from there.
    DubTrackMemory memory (file);
    EXPECT_TRUE (memory.recall ("/a.als", "V").isEmpty()); // only empty strings and numbers: dropped
    EXPECT_EQ (memory.recall ("/a.als", "W"), juce::StringArray ({ "D" }));
    ASSERT_TRUE (memory.remember ("/b.als", "X", { "E" }));
    // 40 + 1 = 41 for the next remembered Set.
    EXPECT_TRUE (file.loadFileAsString().contains ("{\"path\": \"/b.als\", \"used\": 41")) << file.loadFileAsString();
}

TEST (DubTrackMemory, StoredUsesPastTheClockNeverMakeTheNewestEntryTheOldest)
{
    zarn::test::TemporaryFolder temp;
    auto file = temp.file ("dub-tracks.json");
    const juce::String next (DubTrackMemory::maxStoredUse + 1); // the clock after a clamped use

    auto guide = [] (const juce::String& track, const juce::String& used)
    {
        return "{\"track\": \"" + track + "\", \"dubs\": [\"D\"], \"used\": " + used + "}";
    };
    auto set = [] (const juce::String& path, const juce::String& used, const juce::StringArray& guides)
    {
        return "{\"path\": \"" + path + "\", \"used\": " + used + ", \"guides\": [" + guides.joinIntoString (", ") + "]}";
    };
    auto fileOf = [] (const juce::StringArray& sets) { return "{\"version\": 1, \"sets\": [" + sets.joinIntoString (", ") + "]}"; };

    // Stored uses as a damaged or hand-edited file may hold them; the parser turns the
    // longer ones into doubles.
    for (auto* used : { "9223372036854775807", "9223372036854775808", "1e300" })
    {
        SCOPED_TRACE (used);

        // A full list of Sets, one of them used "last" at the largest value.
        juce::StringArray sets { set ("/damaged.als", used, { guide ("V", used) }) };
        // Sets 1 to maxSets - 1 get uses counting up from 1, so the memory is full and /set-1.als
        // holds the smallest ordinary use.
        for (int s = 1; s < (int) DubTrackMemory::maxSets; ++s)
            sets.add (set ("/set-" + juce::String (s) + ".als", juce::String (s), { guide ("V", juce::String (s)) }));
        file.replaceWithText (fileOf (sets));
        {
            DubTrackMemory memory (file);
            // Adding a Set to a full memory must drop /set-1.als rather than /damaged.als, which
            // shows that the huge value was read as a large use and not as a small one.
            ASSERT_TRUE (memory.remember ("/new.als", "V", { "New" }));
            EXPECT_EQ (memory.recall ("/new.als", "V"), juce::StringArray ({ "New" }));
            EXPECT_TRUE (memory.recall ("/set-1.als", "V").isEmpty()); // the one used longest ago went
            EXPECT_FALSE (memory.recall ("/damaged.als", "V").isEmpty());
            const auto written = file.loadFileAsString();
            // The new entry's use is maxStoredUse + 1, which shows the damaged value was read as
            // maxStoredUse.
            EXPECT_TRUE (written.contains ("{\"path\": \"/new.als\", \"used\": " + next + ", ")) << written;
            EXPECT_TRUE (written.contains ("\"dubs\": [\"New\"], \"used\": " + next + "}"));
        }
        // The next process reads those values back and still counts on from them.
        {
            DubTrackMemory memory (file);
            // After a reload, the stored maxStoredUse + 1 still sorts before the next stamp, so
            // remembering /newer.als does not evict /new.als.
            ASSERT_TRUE (memory.remember ("/newer.als", "V", { "Newer" }));
            EXPECT_FALSE (memory.recall ("/new.als", "V").isEmpty());
            EXPECT_EQ (memory.recall ("/newer.als", "V"), juce::StringArray ({ "Newer" }));
        }

        // A full Set whose Guides were used after the Set itself: a new Guide still comes last.
        juce::StringArray guides { guide ("Damaged", used) };
        // Guide uses from 101 upward are above the Set's own use of 1; a new Guide must still be
        // stamped after all of them, so Guide 1 (use 101) goes and neither the new Guide nor
        // Damaged does.
        for (int g = 1; g < (int) DubTrackMemory::maxGuidesPerSet; ++g)
            guides.add (guide ("Guide " + juce::String (g), juce::String (100 + g)));
        file.replaceWithText (fileOf ({ set ("/s.als", "1", guides) }));
        DubTrackMemory memory (file);
        ASSERT_TRUE (memory.remember ("/s.als", "New", { "N" }));
        EXPECT_EQ (memory.recall ("/s.als", "New"), juce::StringArray ({ "N" }));
        EXPECT_TRUE (memory.recall ("/s.als", "Guide 1").isEmpty());
        EXPECT_FALSE (memory.recall ("/s.als", "Damaged").isEmpty());
    }
}
