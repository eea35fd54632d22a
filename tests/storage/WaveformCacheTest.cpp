/*
 * Tests WaveformCache::read, which turns an audio file into 480 min/max buckets along with its
 * channel count, rate and length. It also tests a cache instance that keeps at most eight
 * summaries keyed by path and rereads a file when its modification time changes. Entries are
 * dropped in the order they were added, and lookups do not reorder them.
 */
#include "storage/WaveformCache.h"
#include "support/TestSupport.h"
#include "AudioTestFiles.h"

#include <gtest/gtest.h>

using zarn::test::writeAudioFile;

TEST (WaveformCache, ShortStereoFileSharesSamplesBetweenBuckets)
{
    zarn::test::TemporaryFolder folder;
    // Left ramps up, right ramps down: each bucket covers exactly one frame.
    const auto signal = [] (int ch, juce::int64 i) { return (ch == 0 ? 1.0f : -1.0f) * (float) i / 128.0f; };
    // 100 frames of 32-bit stereo, far fewer than the 480 buckets.
    ASSERT_TRUE (writeAudioFile (folder.file ("short.wav"), 48000, 2, 32, 100, signal));

    const auto data = WaveformCache::read (folder.file ("short.wav"));
    ASSERT_TRUE (data.valid);
    // The bucket count stays at 480 even when the file has fewer frames.
    ASSERT_EQ (data.mins.size(), 480u);
    ASSERT_EQ (data.maxs.size(), 480u);
    EXPECT_EQ (data.channels, 2);
    EXPECT_DOUBLE_EQ (data.sampleRate, 48000.0);
    EXPECT_DOUBLE_EQ (data.seconds, 100.0 / 48000.0);

    for (int i = 0; i < 480; ++i)
    {
        // Bucket i shows frame floor(i * 100 / 480). For example, buckets 0 to 4 all show frame 0
        // and bucket 5 shows frame 1. Max follows the rising left channel and min the falling
        // right one, so each bucket spans both channels.
        const auto frame = (juce::int64) ((double) i * 100.0 / 480.0);
        SCOPED_TRACE (i);
        EXPECT_FLOAT_EQ (data.maxs[(size_t) i], (float) frame / 128.0f);
        EXPECT_FLOAT_EQ (data.mins[(size_t) i], -(float) frame / 128.0f);
    }
    EXPECT_EQ (data.maxs[0], data.maxs[1]) << "neighbouring buckets repeat a frame";
}

TEST (WaveformCache, SummarisesTheFirstTwoChannelsAndClamps)
{
    zarn::test::TemporaryFolder folder;
    // Channels 2 to 5 hold 0.9, which would raise every max if they were summarised.
    const auto sixChannels = [] (int ch, juce::int64 i)
    {
        if (ch >= 2)
            return 0.9f; // must not show
        return i == 1000 && ch == 1 ? 1.5f : (i == 2000 && ch == 0 ? -2.0f : 0.25f * (ch == 0 ? 1.0f : -1.0f));
    };
    ASSERT_TRUE (writeAudioFile (folder.file ("six.wav"), 44100, 6, 32, 4800, sixChannels));

    const auto data = WaveformCache::read (folder.file ("six.wav"));
    ASSERT_TRUE (data.valid);
    EXPECT_EQ (data.channels, 6);
    // Frame 1000 of 4800 falls in bucket 1000 * 480 / 4800 = 100, and frame 2000 falls in bucket
    // 200.
    EXPECT_FLOAT_EQ (data.maxs[100], 1.0f) << "a peak of 1.5 is clamped";
    EXPECT_FLOAT_EQ (data.mins[200], -1.0f);
    EXPECT_FLOAT_EQ (data.maxs[0], 0.25f);
    EXPECT_FLOAT_EQ (data.mins[0], -0.25f);

    // 16-bit samples cannot hold 0.5 exactly, hence the tolerance. A constant signal gives equal
    // min and max.
    ASSERT_TRUE (writeAudioFile (folder.file ("mono.wav"), 44100, 1, 16, 4800, [] (int, juce::int64) { return 0.5f; }));
    const auto mono = WaveformCache::read (folder.file ("mono.wav"));
    ASSERT_TRUE (mono.valid);
    EXPECT_NEAR (mono.mins[7], 0.5f, 1.0e-4f);
    EXPECT_NEAR (mono.maxs[7], 0.5f, 1.0e-4f);

    // A file with no frames reads as invalid, with empty bucket arrays.
    ASSERT_TRUE (writeAudioFile (folder.file ("empty.wav"), 44100, 1, 16, 0, [] (int, juce::int64) { return 0.0f; }));
    EXPECT_FALSE (WaveformCache::read (folder.file ("empty.wav")).valid);
    EXPECT_TRUE (WaveformCache::read (folder.file ("empty.wav")).mins.empty());
}

TEST (WaveformCache, KeepsEightEntriesByInsertionOrderAndRefreshesInPlace)
{
    zarn::test::TemporaryFolder folder;
    const auto level = [] (float v) { return [v] (int, juce::int64) { return v; }; };
    std::vector<juce::File> files;
    for (int i = 0; i < 9; ++i)
    {
        files.push_back (folder.file ("f" + juce::String (i) + ".wav"));
        // Each file has its own level, 0.05 * (i + 1), so a summary shows which file it came from.
        ASSERT_TRUE (writeAudioFile (files.back(), 44100, 1, 32, 960, level (0.05f * (float) (i + 1))));
    }

    WaveformCache cache;
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ (cache.get (files[(size_t) i]).maxs[0], 0.05f * (float) (i + 1));
    ASSERT_EQ (cache.entries().size(), 8u);

    cache.get (files[0]); // a hit does not move the entry
    // Even though files[0] was just read, adding a ninth file drops it: the order is by insertion,
    // not by use.
    cache.get (files[8]);
    ASSERT_EQ (cache.entries().size(), 8u);
    EXPECT_EQ (cache.entries().front().path, files[1].getFullPathName()) << "the earliest added entry was dropped";
    EXPECT_EQ (cache.entries().back().path, files[8].getFullPathName());

    // Rewritten with the same size and time: the cached summary stands.
    const auto time = files[3].getLastModificationTime();
    ASSERT_TRUE (writeAudioFile (files[3], 44100, 1, 32, 960, level (0.9f)));
    ASSERT_TRUE (files[3].setLastModificationTime (time));
    // The level of files[3] is still 0.05 * 4 = 0.2, because the size and time match the cached
    // entry.
    EXPECT_FLOAT_EQ (cache.get (files[3]).maxs[0], 0.2f);

    // A new time refreshes the entry where it stands.
    ASSERT_TRUE (files[3].setLastModificationTime (time + juce::RelativeTime::seconds (5)));
    EXPECT_FLOAT_EQ (cache.get (files[3]).maxs[0], 0.9f);
    // files[3] keeps its third place, since files[0] has been dropped.
    EXPECT_EQ (cache.entries()[2].path, files[3].getFullPathName());

    // A deleted file gives an invalid summary; its entry stays.
    ASSERT_TRUE (files[4].deleteFile());
    EXPECT_FALSE (cache.get (files[4]).valid);
    EXPECT_EQ (cache.entries()[3].path, files[4].getFullPathName());

    // An existing file that no reader opens is cached as invalid.
    const auto text = folder.file ("text.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    EXPECT_FALSE (cache.get (text).valid);
    EXPECT_EQ (cache.entries().back().path, text.getFullPathName());
    EXPECT_FALSE (cache.entries().back().data.valid);
}
