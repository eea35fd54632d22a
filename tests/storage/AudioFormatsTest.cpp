#include "storage/AudioFormats.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int channels = 2;
constexpr int bits = 24;
constexpr juce::int64 frames = 100000;                  // 600,000 bytes of samples
constexpr juce::int64 dataBytes = frames * channels * 3;

/** Writes `frames` frames through the shared writer and ends the file with finishWavFile. */
bool writeAndFinish (const juce::File& file)
{
    auto writer = zarn::storage::createWavWriter (std::make_unique<juce::FileOutputStream> (file, 32768), rate, channels, bits);
    if (writer == nullptr)
        return false;
    juce::AudioBuffer<float> block (channels, 4096);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, 0.25f * std::sin ((float) i * 0.01f * (float) (c + 1)));
    bool written = true;
    for (juce::int64 done = 0; done < frames; done += block.getNumSamples())
        written = writer->writeFromAudioSampleBuffer (block, 0, (int) std::min<juce::int64> (block.getNumSamples(), frames - done)) && written;
    return zarn::storage::finishWavFile (writer, file) && written;
}
} // namespace

TEST (AudioFormats, AWavCutShortWithinItsLastBufferIsNotFinished)
{
    zarn::test::TemporaryFolder folder;
    const auto whole = folder.file ("whole.wav");
    ASSERT_TRUE (writeAndFinish (whole));
    const auto size = whole.getSize();
    ASSERT_GE (size, dataBytes);

    // The last buffer of 32 KiB is flushed only while the header is finished and the stream
    // closes, where the stream drops the write's result: every write the writer made succeeded.
    const auto cut = folder.file ("cut.wav");
    {
        zarn::test::ScopedFileSizeLimit diskFull ((rlim_t) (size - 1)); // one byte short: less than a frame
        EXPECT_FALSE (writeAndFinish (cut));
    }
    ASSERT_TRUE (cut.existsAsFile());
    EXPECT_LT (cut.getSize(), size);

    // A reader takes the header's word for it: the short file looks whole.
    auto reader = zarn::storage::createWavReader (cut);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, frames);
    EXPECT_FALSE (zarn::storage::wavDataFitsFile (cut));
    EXPECT_TRUE (zarn::storage::wavDataFitsFile (whole));
}

TEST (AudioFormats, TheDataChunkMustFitTheFileByteForByte)
{
    zarn::test::TemporaryFolder folder;
    const auto whole = folder.file ("whole.wav");
    ASSERT_TRUE (writeAndFinish (whole));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    const auto data = zarn::storage::findWavDataChunk (whole);
    ASSERT_TRUE (data.has_value());
    EXPECT_EQ (data->size, dataBytes);

    // An RF64 file keeps its data size in "ds64": a header of that form around a few bytes.
    auto rf64 = [] (juce::uint64 declared, size_t held)
    {
        juce::MemoryOutputStream out;
        out.write ("RF64", 4);
        out.writeInt (-1);
        out.write ("WAVEds64", 8);
        out.writeInt (28);
        out.writeInt64 (0);
        out.writeInt64 ((juce::int64) declared);
        out.writeInt64 (0);
        out.writeInt (0);
        out.write ("data", 4);
        out.writeInt (-1);
        for (size_t i = 0; i < held; ++i)
            out.writeByte (0);
        return out.getMemoryBlock();
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock content;
        bool fits;
    };
    const Case cases[] {
        { "whole", bytes, true },
        // Less than a header's worth short: the division of the file's size by the frame size
        // still counts every frame.
        { "one byte short", juce::MemoryBlock (bytes.getData(), bytes.getSize() - 1), false },
        { "header only", juce::MemoryBlock (bytes.getData(), (size_t) data->offset), false },
        { "cut inside the header", juce::MemoryBlock (bytes.getData(), 20), false },
        { "not a WAVE file", juce::MemoryBlock ("OggS and more bytes than a header", 33), false },
        { "RF64 whole", rf64 (16, 16), true },
        { "RF64 short", rf64 (16, 15), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file ("case.wav");
        ASSERT_TRUE (file.replaceWithData (c.content.getData(), c.content.getSize()));
        EXPECT_EQ (zarn::storage::wavDataFitsFile (file), c.fits);
    }
}
