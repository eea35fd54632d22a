#include "storage/DubTrackMemory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (DubTrackMemory, RecallRememberAndCase)
{
    zarn::test::TemporaryFolder temp;
    auto file = temp.file ("dub-tracks.json");
    DubTrackMemory memory (file);

    EXPECT_TRUE (memory.recall ("/sets/a.als", "Vox").isEmpty());
    EXPECT_FALSE (file.exists());

    ASSERT_TRUE (memory.remember ("/sets/a.als", "Vox", { "Dub 1", "Dub 2" }));
    EXPECT_EQ (memory.recall ("/sets/a.als", "vox"), juce::StringArray ({ "Dub 1", "Dub 2" }));
    EXPECT_TRUE (memory.recall ("/sets/A.als", "Vox").isEmpty());

    ASSERT_TRUE (memory.remember ("/sets/a.als", "VOX", { "Dub 3" }));
    EXPECT_EQ (memory.recall ("/sets/a.als", "Vox"), juce::StringArray ({ "Dub 3" }));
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
    ASSERT_TRUE (memory.remember ("", "Vox", { "Dub" }));
    EXPECT_EQ (memory.recall ("", "vox"), juce::StringArray ({ "Dub" }));
    EXPECT_FALSE (file.exists());
    ASSERT_TRUE (memory.remember ("/s.als", "Lead", { "Dub" }));
    EXPECT_FALSE (file.loadFileAsString().contains ("\"path\": \"\""));
}

TEST (DubTrackMemory, LimitsDropTheLeastRecentlyUsed)
{
    zarn::test::TemporaryFolder temp;
    DubTrackMemory memory (temp.file ("dub-tracks.json"));
    for (int g = 0; g < 33; ++g)
        memory.remember ("/s.als", "Guide " + juce::String (g), { "Dub" });
    EXPECT_TRUE (memory.recall ("/s.als", "Guide 0").isEmpty());
    EXPECT_FALSE (memory.recall ("/s.als", "Guide 1").isEmpty());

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

    file.replaceWithText ("{\"version\": 2, \"sets\": [{\"path\": \"/old.als\", \"used\": 1, \"guides\": [{\"track\": \"V\", \"dubs\": [\"D\"], \"used\": 1}]}]}");
    {
        DubTrackMemory memory (file);
        EXPECT_TRUE (memory.recall ("/old.als", "V").isEmpty());
        ASSERT_TRUE (memory.remember ("/new.als", "V", { "D" }));
        EXPECT_FALSE (file.loadFileAsString().contains ("old.als"));
        EXPECT_TRUE (file.loadFileAsString().startsWith ("{\"version\": 1"));
    }

    file.replaceWithText ("{\"version\": 1, \"sets\": [{\"path\": \"/a.als\", \"used\": 40, \"guides\": ["
                          "{\"track\": \"V\", \"dubs\": [\"\", 3], \"used\": 40}, {\"track\": \"W\", \"dubs\": [\"D\"], \"used\": 39}]}]}");
    DubTrackMemory memory (file);
    EXPECT_TRUE (memory.recall ("/a.als", "V").isEmpty()); // only empty strings and numbers: dropped
    EXPECT_EQ (memory.recall ("/a.als", "W"), juce::StringArray ({ "D" }));
    ASSERT_TRUE (memory.remember ("/b.als", "X", { "E" }));
    EXPECT_TRUE (file.loadFileAsString().contains ("{\"path\": \"/b.als\", \"used\": 41")) << file.loadFileAsString();
}
