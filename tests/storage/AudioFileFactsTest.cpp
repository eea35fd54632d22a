/*
 * Checks the storage helpers that read audio file properties, pick a WAV bit depth, compare sample
 * rates and compare decoded sample values. The files are written by writeAudioFile into a
 * temporary folder. inspectAudioFile returns zeros for anything it cannot read.
 * audioFilesHaveSameSamples compares decoded values regardless of format, rate or bit depth, and
 * audioFormats hands out a single shared manager to every caller.
 */
#include "storage/AudioFileFacts.h"
#include "storage/AudioFormats.h"
#include "support/TestSupport.h"
#include "AudioTestFiles.h"

#include <gtest/gtest.h>

#include <thread>

using zarn::test::testSignal;
using zarn::test::writeAudioFile;

TEST (AudioFileFacts, InspectReadsRealFilesAndZeroesEverythingElse)
{
    zarn::test::TemporaryFolder folder;
    ASSERT_TRUE (writeAudioFile (folder.file ("a.wav"), 44100, 2, 24, 1234, testSignal));
    ASSERT_TRUE (writeAudioFile (folder.file ("b.aiff"), 48000, 1, 16, 777, testSignal));
    ASSERT_TRUE (writeAudioFile (folder.file ("c.flac"), 96000, 2, 24, 500, testSignal));
    ASSERT_TRUE (writeAudioFile (folder.file ("d.wav"), 22050, 3, 32, 10, testSignal));
    ASSERT_TRUE (folder.file ("text.wav").replaceWithText ("not audio at all, only text pretending to be a wave file"));
    ASSERT_TRUE (folder.file ("dir.wav").createDirectory());
    // A corrupt header whose channel field reads as a negative 16-bit number.
    ASSERT_TRUE (writeAudioFile (folder.file ("corrupt.wav"), 8000, 1, 16, 100, testSignal));
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (folder.file ("corrupt.wav").loadFileAsData (bytes));
        const auto* begin = static_cast<const char*> (bytes.getData());
        const char tag[] = "fmt ";
        // Finds where the "fmt " chunk starts, so the header fields can be addressed at offsets
        // from it.
        const auto fmt = (size_t) (std::search (begin, begin + bytes.getSize(), tag, tag + 4) - begin);
        // Makes sure the bytes up to fmt + 12 exist before the two channel-count bytes are
        // overwritten.
        ASSERT_LT (fmt + 12, bytes.getSize());
        bytes[fmt + 10] = (char) 0x01; // channel count, after the chunk header and the format tag
        bytes[fmt + 11] = (char) 0xd3;
        ASSERT_TRUE (folder.file ("corrupt.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    struct Case { const char* name; double rate; int bits, channels; juce::int64 length; };
    // Real files must report their rate, depth, channels and length. A text file posing as WAV,
    // the corrupt header, a directory and a missing file must all give zeros.
    const Case cases[] = {
        { "a.wav", 44100, 24, 2, 1234 }, { "b.aiff", 48000, 16, 1, 777 }, { "c.flac", 96000, 24, 2, 500 },
        { "d.wav", 22050, 32, 3, 10 }, { "text.wav", 0, 0, 0, 0 }, { "corrupt.wav", 0, 0, 0, 0 }, { "dir.wav", 0, 0, 0, 0 }, { "missing.wav", 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto info = inspectAudioFile (folder.file (c.name));
        EXPECT_EQ (info.sampleRate, c.rate);
        EXPECT_EQ (info.bitsPerSample, c.bits);
        EXPECT_EQ (info.numChannels, c.channels);
        EXPECT_EQ (info.lengthInSamples, c.length);
    }
}

TEST (AudioFileFacts, WavDepthAndRateRules)
{
    // Depths below 24 (including 0 and negatives) are written as 16, 24 to 31 as 24, and 32 and
    // above as 32.
    const std::pair<int, int> depths[] = { { 8, 16 }, { 16, 16 }, { 20, 16 }, { 24, 24 }, { 31, 24 }, { 32, 32 },
                                           { 64, 32 }, { 0, 16 }, { -24, 16 } };
    for (auto [source, written] : depths)
        EXPECT_EQ (wavBitsPerSample (source), written) << source;

    struct Case { double a, b; bool match; };
    // Non-positive, infinite and NaN rates never match. The other cases fit rounding each rate to
    // the nearest whole number with halves going to the even neighbour: 44101.5 becomes 44102, so
    // it matches 44102 but not 44101.
    const Case rates[] = {
        { 44100, 44100.4, true }, { 44100, 0, false }, { -48000, -48000, false }, { 48000, 47999.5, true },
        { 44100.5, 44100, true }, { 44101.5, 44102, true }, { 44101.5, 44101, false }, { 44100, 48000, false },
        { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), false },
        { std::nan (""), 44100, false },
    };
    for (const auto& c : rates)
        EXPECT_EQ (sampleRatesMatch (c.a, c.b), c.match) << c.a << " vs " << c.b;

    EXPECT_EQ (sampleRateMismatchMessage(), "Selected files have different sample rates. Please convert them before alignment.");
}

TEST (AudioFileFacts, SameSamplesComparesValuesNotFormats)
{
    zarn::test::TemporaryFolder folder;
    constexpr juce::int64 length = 70000; // crosses one 65536-frame block
    // Values on the 24-bit grid, so the 24-bit and float files hold exactly the same numbers.
    const auto grid = [] (int ch, juce::int64 i) { return std::round (testSignal (ch, i) * 8388608.0f) / 8388608.0f; };
    // Builds a signal equal to the grid except on channel 1 at one frame, which is shifted by the
    // given amount.
    const auto changedAt = [grid] (juce::int64 at, float by)
    {
        return [grid, at, by] (int ch, juce::int64 i) { return grid (ch, i) + (ch == 1 && i == at ? by : 0.0f); };
    };

    ASSERT_TRUE (writeAudioFile (folder.file ("ref24.wav"), 44100, 2, 24, length, grid));
    ASSERT_TRUE (writeAudioFile (folder.file ("float.wav"), 44100, 2, 32, length, grid));
    ASSERT_TRUE (writeAudioFile (folder.file ("rate.wav"), 48000, 2, 24, length, grid));
    // A change of 1/65536 at the last frame, past the 65536-frame block boundary, must count as
    // different.
    ASSERT_TRUE (writeAudioFile (folder.file ("changed.wav"), 44100, 2, 32, length, changedAt (69999, 1.0f / 65536.0f)));
    // A change of 1/4194304, twice the 24-bit grid step, still counts as the same.
    ASSERT_TRUE (writeAudioFile (folder.file ("atTolerance.wav"), 44100, 2, 32, length, changedAt (3, 1.0f / 4194304.0f)));
    ASSERT_TRUE (writeAudioFile (folder.file ("shorter.wav"), 44100, 2, 24, length - 1, grid));
    ASSERT_TRUE (writeAudioFile (folder.file ("mono.wav"), 44100, 1, 24, length, grid));
    ASSERT_TRUE (writeAudioFile (folder.file ("empty1.wav"), 44100, 2, 16, 0, grid));
    ASSERT_TRUE (writeAudioFile (folder.file ("empty2.wav"), 48000, 2, 24, 0, grid));

    struct Case { const char* a; const char* b; bool same; };
    // A different sample rate still counts as the same. A different length, channel count or a
    // missing file does not. Two empty files match even with different rates and depths.
    const Case cases[] = {
        { "ref24.wav", "float.wav", true }, { "ref24.wav", "rate.wav", true }, { "ref24.wav", "changed.wav", false },
        { "ref24.wav", "atTolerance.wav", true }, { "ref24.wav", "shorter.wav", false }, { "ref24.wav", "mono.wav", false },
        { "empty1.wav", "empty2.wav", true }, { "ref24.wav", "missing.wav", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.a) + " vs " + c.b);
        EXPECT_EQ (audioFilesHaveSameSamples (folder.file (c.a), folder.file (c.b)), c.same);
    }
}

TEST (AudioFileFacts, SharedFormatsAreSetUpOnceUnderConcurrentFirstUse)
{
    std::vector<std::thread> threads;
    std::vector<juce::AudioFormatManager*> seen (8);
    // Eight threads make the first call at the same time. Each must get the same manager, and it
    // must have its four formats registered.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &zarn::storage::audioFormats(); });
    for (auto& t : threads)
        t.join();

    for (auto* m : seen)
        EXPECT_EQ (m, seen[0]);
    EXPECT_EQ (seen[0]->getNumKnownFormats(), 4); // WAV, AIFF, FLAC, Ogg Vorbis
}
