/*
 * Checks the helpers that bring audio files into a working folder: importing a whole file, a range
 * or a resampled copy; repairing an unpadded last chunk; padding, gain and slicing in place;
 * writing the session format record. Each test writes its own sources into a temporary folder. It
 * then checks the written bytes, sample rate, bit depth, length and samples, and that no temporary
 * file is left behind. Failure tests check the exact error text, the optional write-failure flag,
 * and that the source and an existing destination keep their bytes.
 */
#include "storage/WorkingFolders.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"
#include "AudioTestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using zarn::test::readAudioFile;
using zarn::test::testSignal;
using zarn::test::writeAudioFile;

namespace
{
// Returns an empty block when the file cannot be read, so comparing two unreadable files compares
// equal.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

/** Marks a file immutable while it lives (no rename may replace it, not even root's); false
    where the file system or the process's rights do not allow it. */
class ImmutableFile
{
public:
    // Tries to set the flag at once and records whether it worked, so the destructor clears only a
    // flag it set.
    explicit ImmutableFile (const juce::File& f) : file (f) { held = setImmutable (true); }
    ~ImmutableFile()
    {
        if (held)
            setImmutable (false);
    }
    bool isHeld() const noexcept { return held; }

private:
    // Reads the inode flags and writes them back with only the immutable bit changed, keeping
    // every other flag. Any failed open or ioctl returns false.
    bool setImmutable (bool on) const
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close (fd);
        return ok;
    }

    juce::File file;
    // True only when the constructor's set succeeded.
    bool held = false;
};

/** A WAV file whose last chunk has an odd size and lacks its pad byte. */
void writeWavWithUnpaddedLastChunk (const juce::File& file, juce::int64 frames)
{
    // Writes a plain 16-bit mono WAV first. Its chunks are all even-sized, so the odd chunk
    // appended below is the only one needing a pad byte.
    ASSERT_TRUE (writeAudioFile (file, 44100, 1, 16, frames, testSignal));
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    // Appends a chunk with a four-letter id, a little-endian size of 3 and three data bytes, with
    // no fourth byte.
    data.append ("note", 4);
    const juce::uint32 size = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 3);
    data.append (&size, 4);
    data.append ("abc", 3);
    // The RIFF size at offset 4 counts every byte after the first 8, so it must be rewritten to
    // cover the appended 11 bytes.
    const auto riff = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (data.getSize() - 8));
    data.copyFrom (&riff, 4, 4);
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}
} // namespace

TEST (ClipImport, ImportPathsCopyRewriteOrConvert)
{
    zarn::test::TemporaryFolder folder;
    // Sources cover WAV at 8, 16, 24 and 32 bits, an upper-case extension, AIFF and FLAC, so each
    // import path is reached.
    struct Source { const char* name; double rate; int channels, bits; juce::int64 length; };
    const Source sources[] = {
        { "s24.wav", 44100, 2, 24, 30000 }, { "UPPER.WAV", 48000, 1, 16, 5000 }, { "s8.wav", 22050, 1, 8, 4000 },
        { "f32.wav", 48000, 2, 32, 6000 }, { "a16.aiff", 44100, 2, 16, 8000 }, { "f24.flac", 96000, 1, 24, 9000 },
    };
    for (const auto& s : sources)
        ASSERT_TRUE (writeAudioFile (folder.file (s.name), s.rate, s.channels, s.bits, s.length, testSignal)) << s.name;

    struct Case
    {
        // A count of -1 asks for everything from start to the end, and a target of 0 keeps the
        // source's rate.
        const char* name; const char* source; juce::int64 start, count; double target;
        // byteCopy is true when the destination must hold exactly the source's bytes. rate, bits
        // and length are what the destination must read back as.
        bool byteCopy; double rate; int bits; juce::int64 length;
    };
    // Expected lengths follow the rate ratio, rounded. For example 30000 frames from 44100 to
    // 48000 give 32653.06, so 32653. 6000 float frames from 48000 to 44100 give 5512.5, so 5513. A
    // range of 4410 frames gives exactly 4800.
    const Case cases[] = {
        { "whole WAV at its rate is a byte copy", "s24.wav", 0, -1, 0, true, 44100, 24, 30000 },
        { "same rate asked explicitly", "s24.wav", 0, 30000, 44100, true, 44100, 24, 30000 },
        { "upper-case extension", "UPPER.WAV", -5, -1, 48000, true, 48000, 16, 5000 },
        { "rates compared after rounding", "UPPER.WAV", 0, -1, 48000.4, true, 48000, 16, 5000 },
        { "a range is rewritten", "s24.wav", 1000, 2000, 0, false, 44100, 24, 2000 },
        { "a count past the end is cut", "s24.wav", 29000, 5000, 0, false, 44100, 24, 1000 },
        { "whole AIFF is rewritten", "a16.aiff", 0, -1, 0, false, 44100, 16, 8000 },
        { "FLAC 24 stays 24", "f24.flac", 0, -1, 0, false, 96000, 24, 9000 },
        { "8-bit becomes 16-bit", "s8.wav", 10, -1, 0, false, 22050, 16, 3990 },
        { "float stays 32", "f32.wav", 1, 100, 0, false, 48000, 32, 100 },
        { "conversion up", "s24.wav", 0, -1, 48000, false, 48000, 24, 32653 },
        { "conversion of a range", "s24.wav", 441, 4410, 48000, false, 48000, 24, 4800 },
        { "conversion down keeps float", "f32.wav", 0, -1, 44100, false, 44100, 32, 5513 },
        { "conversion of 8-bit", "s8.wav", 0, -1, 44100, false, 44100, 16, 8000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = folder.file (c.source);
        const auto before = bytesOf (source);
        // Each case writes to its own name under out/, so the leftover check below sees only this
        // case's files.
        const auto destination = folder.file ("out/" + juce::String (c.name).replaceCharacter (' ', '_') + ".wav");
        juce::String error;
        ASSERT_TRUE (WorkingFolders::importAudioFile (source, destination, c.start, c.count, c.target, &error)) << error;
        EXPECT_TRUE (error.isEmpty());
        // Read before the import and compared after it, which would catch a rewrite of the source
        // in place.
        EXPECT_EQ (bytesOf (source), before) << "the source is never changed";
        // A byte-for-byte match is expected only for whole WAVs at their own rate. Every rewrite
        // or conversion must differ from the source's bytes.
        EXPECT_EQ (bytesOf (destination) == before, c.byteCopy);

        double rate = 0;
        int bits = 0;
        const auto written = readAudioFile (destination, &rate, &bits);
        EXPECT_EQ (rate, c.rate);
        EXPECT_EQ (bits, c.bits);
        EXPECT_EQ (written.getNumSamples(), c.length);
        // The channel count is compared with the source's own, because no case lists it.
        EXPECT_EQ (written.getNumChannels(), inspectAudioFile (source).numChannels);

        // Converted cases are skipped, since their frames do not line up with the source's frames.
        if (! c.byteCopy && c.target == 0)
        {
            // Same rate: the frames are the source's range, within the output depth's step.
            const auto original = readAudioFile (source);
            // A negative start is read as 0, as in the upper-case case with start -5.
            const auto from = (int) std::max<juce::int64> (0, c.start);
            // 24-bit and float output carry the samples almost exactly. 16-bit output from an
            // 8-bit source is only as fine as the 8-bit step of 1/128.
            const float step = c.bits >= 24 ? 1.0e-6f : 1.0f / 128.0f;
            // Every 97th frame is checked, which keeps the loop short while still covering the
            // whole range.
            for (int ch = 0; ch < written.getNumChannels(); ++ch)
                for (int i = 0; i < written.getNumSamples(); i += 97)
                    ASSERT_NEAR (written.getSample (ch, i), original.getSample (ch, from + i), step) << ch << ":" << i;
        }
        // The wildcard matches only names beginning with a dot, so the clips written into out/ are
        // not counted.
        EXPECT_EQ (folder.file ("out").getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no temporary file is left";
    }
}

TEST (ClipImport, ConversionKeepsTimingAndMatchesTheBufferConversion)
{
    zarn::test::TemporaryFolder folder;
    const auto source = folder.file ("click.wav");
    const juce::int64 clickAt = 22050;
    // A single full-scale impulse in silence makes it easy to find the converted position of one
    // frame.
    ASSERT_TRUE (writeAudioFile (source, 44100, 1, 32, 44100, [clickAt] (int, juce::int64 i) { return i == clickAt ? 1.0f : 0.0f; }));

    const auto destination = folder.file ("click48.wav");
    ASSERT_TRUE (WorkingFolders::importAudioFile (source, destination, 0, -1, 48000));
    const auto converted = readAudioFile (destination);
    // 44100 frames at 44100 Hz is one second, so 48000 frames at 48000 Hz keeps the whole second.
    ASSERT_EQ (converted.getNumSamples(), 48000) << "the tail is not cut";

    int peakAt = 0;
    for (int i = 0; i < converted.getNumSamples(); ++i)
        if (std::abs (converted.getSample (0, i)) > std::abs (converted.getSample (0, peakAt)))
            peakAt = i;
    // 22050 of 44100 is half way, so the peak belongs at 24000 of 48000, give or take one frame.
    EXPECT_NEAR (peakAt, 24000, 1) << "the click keeps its time: no interpolator latency";

    juce::AudioBuffer<float> input (1, 44100), output;
    input.clear();
    input.setSample (0, (int) clickAt, 1.0f);
    // The same impulse resampled in memory must equal the file conversion sample for sample, so
    // both paths share one result.
    ASSERT_TRUE (WorkingFolders::resampleBuffer (input, 44100, output, 48000));
    ASSERT_EQ (output.getNumSamples(), 48000);
    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ (output.getSample (0, i), converted.getSample (0, i)) << i;

    juce::AudioBuffer<float> two (1, 2), one;
    // Two frames from 48000 to 8000 give 2 × 8000 / 48000 = 0.33 frames, which rounds to 0 and is
    // then raised to 1.
    ASSERT_TRUE (WorkingFolders::resampleBuffer (two, 48000, one, 8000));
    EXPECT_EQ (one.getNumSamples(), 1) << "a rounded length of 0 is raised to 1";
    // A source rate of 0 fails, and so does an empty input buffer on the next line.
    EXPECT_FALSE (WorkingFolders::resampleBuffer (two, 0, one, 8000));
    EXPECT_FALSE (WorkingFolders::resampleBuffer (juce::AudioBuffer<float> (1, 0), 48000, one, 8000));
}

TEST (ClipImport, FailuresNameWhatWentWrong)
{
    zarn::test::TemporaryFolder folder;
    const auto wav = folder.file ("a.wav");
    ASSERT_TRUE (writeAudioFile (wav, 44100, 1, 16, 1000, testSignal));
    ASSERT_TRUE (folder.file ("text.wav").replaceWithText ("plain text"));
    // A plain file named blocked makes blocked/out.wav impossible to create, because its parent
    // cannot be a folder.
    ASSERT_TRUE (folder.file ("blocked").replaceWithText ("a file where a folder must be"));
    const auto blocked = folder.file ("blocked/out.wav");

    // fragment is compared with the error text in full, not searched for inside it.
    struct Case { const char* name; juce::File source, destination; juce::int64 start, count; double target; juce::String fragment; };
    // The range message reports the source length and the asked count and start as given,
    // including -1 for "to the end". A range starting past the end fails even when a conversion is
    // asked.
    const Case cases[] = {
        { "missing source", folder.file ("gone.wav"), folder.file ("o.wav"), 0, -1, 0, "the source file is gone" },
        { "a folder as source", folder.path(), folder.file ("o.wav"), 0, -1, 0, "the source file is gone" },
        { "not audio", folder.file ("text.wav"), folder.file ("o.wav"), 0, -1, 0, "no reader for this audio format" },
        { "zero count", wav, folder.file ("o.wav"), 10, 0, 0, "the clip range is 0 samples of 1000 (asked for 0 from 10)" },
        { "start at the end", wav, folder.file ("o.wav"), 1000, -1, 0, "the clip range is 0 samples of 1000 (asked for -1 from 1000)" },
        { "start beyond the end", wav, folder.file ("o.wav"), 5000, 10, 48000, "the clip range is 0 samples of 1000 (asked for 10 from 5000)" },
        { "copy not writable", wav, blocked, 0, -1, 0, "the working copy could not be written" },
        { "rewrite not writable", wav, blocked, 1, 10, 0, "the working copy could not be opened for writing" },
        { "conversion not writable", wav, blocked, 0, -1, 48000, "the converted working copy could not be written" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        EXPECT_FALSE (WorkingFolders::importAudioFile (c.source, c.destination, c.start, c.count, c.target, &error));
        EXPECT_EQ (error, c.fragment);
        // No failure may leave a destination file behind, not even an empty or partial one.
        EXPECT_FALSE (folder.file ("o.wav").exists());
    }
    // Passing no error string must still fail without crashing.
    EXPECT_FALSE (WorkingFolders::importAudioFile (folder.file ("gone.wav"), folder.file ("o.wav"), 0, -1, 0)) << "no error text wanted";

    // A file cut short (or still being written) claims frames it does not hold: refused
    // rather than filled up with made-up silence.
    for (auto name : { "cut.wav", "cut.aiff" })
    {
        SCOPED_TRACE (name);
        const auto cut = folder.file (name);
        ASSERT_TRUE (writeAudioFile (cut, 44100, 2, 24, 100000, testSignal));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (cut.loadFileAsData (bytes));
        // Halving the bytes keeps the header and its claimed 100000 frames but drops about half
        // the sample data.
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 2));
        juce::String error;
        EXPECT_FALSE (WorkingFolders::importAudioFile (cut, folder.file ("o.wav"), 0, -1, 0, &error));
        EXPECT_EQ (error, "the clip range could not be read");
        // A converting import of a short range from the start also fails. Its error text is not
        // checked here.
        EXPECT_FALSE (WorkingFolders::importAudioFile (cut, folder.file ("o.wav"), 0, 10, 48000, &error));
    }
}

TEST (ClipImport, OddLastChunkIsReadFromAPaddedCopy)
{
    zarn::test::TemporaryFolder folder;
    const auto source = folder.file ("odd.wav");
    // The chunk is 1001 frames of 16-bit mono, an odd number of frames.
    writeWavWithUnpaddedLastChunk (source, 1001);
    const auto original = bytesOf (source);
    ASSERT_TRUE (WorkingFolders::lastRiffChunkNeedsPadByte (source));
    // A missing file reports no repair needed rather than failing.
    EXPECT_FALSE (WorkingFolders::lastRiffChunkNeedsPadByte (folder.file ("missing.wav")));

    // Whole file at its own rate: the repaired copy is what is copied.
    const auto copy = folder.file ("copy.wav");
    juce::String error;
    ASSERT_TRUE (WorkingFolders::importAudioFile (source, copy, 0, -1, 0, &error)) << error;
    EXPECT_EQ (bytesOf (source), original) << "the source is not changed";
    // The expected copy is the source plus one zero pad byte, with the RIFF size raised by one to
    // match.
    auto expected = original;
    expected.append ("\0", 1);
    const auto riff = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (expected.getSize() - 8));
    expected.copyFrom (&riff, 4, 4);
    EXPECT_EQ (bytesOf (copy), expected);
    EXPECT_FALSE (WorkingFolders::lastRiffChunkNeedsPadByte (copy));
    EXPECT_EQ (inspectAudioFile (copy).lengthInSamples, 1001);

    ASSERT_TRUE (WorkingFolders::importAudioFile (source, folder.file ("slice.wav"), 1, 500, 48000, &error)) << error;
    // 500 frames from 44100 to 48000 give 544.2, so 544. The odd chunk does not stop a converting
    // read.
    EXPECT_EQ (inspectAudioFile (folder.file ("slice.wav")).lengthInSamples, 544);
    // The peak is read from the unrepaired source, so reading works without a repaired copy.
    EXPECT_GT (WorkingFolders::peakAmplitude (source), 0.5f);

    // A plain WAV with even chunks needs no repair.
    ASSERT_TRUE (writeAudioFile (folder.file ("even.wav"), 44100, 2, 16, 1000, testSignal));
    EXPECT_FALSE (WorkingFolders::lastRiffChunkNeedsPadByte (folder.file ("even.wav")));
    // A file that does not exist here reports false, as the missing file above does.
    EXPECT_FALSE (WorkingFolders::lastRiffChunkNeedsPadByte (folder.file ("text.wav")));
}

TEST (ClipImport, PaddingAndGainRewriteInPlace)
{
    zarn::test::TemporaryFolder folder;
    const auto file = folder.file ("take.wav");
    // Channel 0 peaks at 0.5 and channel 1 at -0.25. Odd frames are halved, so frame 999 on
    // channel 1 is -0.125.
    const auto level = [] (int ch, juce::int64 i) { return (ch == 0 ? 0.5f : -0.25f) * (i % 2 == 0 ? 1.0f : 0.5f); };
    ASSERT_TRUE (writeAudioFile (file, 44100, 2, 16, 1000, level));

    // The peak is the largest magnitude over all channels, here channel 0's 0.5.
    EXPECT_FLOAT_EQ (WorkingFolders::peakAmplitude (file), 0.5f);
    EXPECT_EQ (WorkingFolders::peakAmplitude (folder.file ("missing.wav")), 0.0f);

    // Runs an operation that must succeed without touching the file: same bytes and same
    // modification time, so no rewrite happened at all.
    const auto untouched = [&] (auto&& operation)
    {
        const auto before = bytesOf (file);
        const auto time = file.getLastModificationTime();
        EXPECT_TRUE (operation());
        EXPECT_EQ (bytesOf (file), before);
        EXPECT_EQ (file.getLastModificationTime(), time);
    };
    untouched ([&] { return WorkingFolders::padAudioFile (file, 0, 0); });
    // A gain this close to 1 is treated as no change.
    untouched ([&] { return WorkingFolders::applyLinearGain (file, 1.00005f); });

    // A negative pad fails, and so does padding a missing file.
    EXPECT_FALSE (WorkingFolders::padAudioFile (file, -1, 5));
    EXPECT_FALSE (WorkingFolders::padAudioFile (folder.file ("missing.wav"), 1, 1));
    // Zero, negative, infinite and NaN gains all fail.
    for (float bad : { 0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf ("") })
        EXPECT_FALSE (WorkingFolders::applyLinearGain (file, bad)) << bad;

    // 10 silent frames before and 20 after give 1000 + 10 + 20 = 1030 frames. Source frame 0 moves
    // to frame 10.
    ASSERT_TRUE (WorkingFolders::padAudioFile (file, 10, 20));
    double rate = 0;
    int bits = 0;
    auto padded = readAudioFile (file, &rate, &bits);
    ASSERT_EQ (padded.getNumSamples(), 1030);
    EXPECT_EQ (bits, 16);
    EXPECT_EQ (rate, 44100);
    EXPECT_EQ (padded.getMagnitude (0, 10), 0.0f);
    EXPECT_EQ (padded.getMagnitude (1010, 20), 0.0f);
    EXPECT_FLOAT_EQ (padded.getSample (0, 10), 0.5f);
    EXPECT_FLOAT_EQ (padded.getSample (1, 1009), -0.125f);

    ASSERT_TRUE (WorkingFolders::applyLinearGain (file, 0.5f));
    padded = readAudioFile (file, &rate, &bits);
    // 0.5 × 0.5 = 0.25, so every sample still fits in 16-bit integers and the depth is kept.
    EXPECT_EQ (bits, 16) << "no sample went above 1";
    EXPECT_FLOAT_EQ (padded.getSample (0, 10), 0.25f);

    ASSERT_TRUE (WorkingFolders::applyLinearGain (file, 6.0f));
    padded = readAudioFile (file, &rate, &bits);
    // 0.25 × 6 = 1.5 is above full scale, so the file is rewritten as 32-bit float to hold it.
    EXPECT_EQ (bits, 32) << "1.5 needs floating point";
    EXPECT_FLOAT_EQ (padded.getSample (0, 10), 1.5f);
    EXPECT_EQ (padded.getNumSamples(), 1030);
    // The wildcard matches names beginning with a dot, so take.wav itself is not counted.
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no temporary file is left";
}

TEST (ClipImport, ReplaceWithSliceKeepsOnlyTheRange)
{
    zarn::test::TemporaryFolder folder;
    const auto file = folder.file ("dub.wav");
    // Each frame's value is its index / 16384, so a sample's value shows which source frame it
    // came from.
    ASSERT_TRUE (writeAudioFile (file, 48000, 1, 24, 10000, [] (int, juce::int64 i) { return (float) i / 16384.0f; }));

    ASSERT_TRUE (WorkingFolders::replaceWithSlice (file, 2000, 3000));
    const auto slice = readAudioFile (file);
    ASSERT_EQ (slice.getNumSamples(), 3000);
    EXPECT_FLOAT_EQ (slice.getSample (0, 0), 2000.0f / 16384.0f);
    // The "*" count includes dub.wav, so 1 means the slice was renamed over it and nothing else
    // remains.
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no slice is left beside it";

    EXPECT_FALSE (WorkingFolders::replaceWithSlice (file, 5000, 10)) << "start past the end";
    EXPECT_EQ (inspectAudioFile (file).lengthInSamples, 3000) << "a failed slice leaves the file as it was";
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFiles, "*"), 1);

    // Importing a file onto itself rewrites it safely.
    ASSERT_TRUE (WorkingFolders::importAudioFile (file, file, 100, 200, 0));
    EXPECT_EQ (inspectAudioFile (file).lengthInSamples, 200);
    EXPECT_FLOAT_EQ (readAudioFile (file).getSample (0, 0), 2100.0f / 16384.0f);
}

TEST (ClipImport, AReplacementThatCannotTakeTheFilesNameLeavesNothingBesideIt)
{
    zarn::test::TemporaryFolder folder;
    // The name is only a file name; nothing in it is parsed.
    const auto file = folder.file ("aligned-20261215-132212.wav");
    ASSERT_TRUE (writeAudioFile (file, 48000, 1, 24, 10000, testSignal));
    const auto before = bytesOf (file);
    {
        // The flag is cleared when held leaves this scope, before the checks below, so the
        // temporary folder can be deleted.
        const ImmutableFile held (file);
        if (! held.isHeld())
            GTEST_SKIP() << "no immutable files here";
        EXPECT_FALSE (WorkingFolders::replaceWithSlice (file, 2000, 3000));
    }
    EXPECT_EQ (bytesOf (file), before);
    // The slice written beside the file must be removed when it cannot be renamed over it.
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "the slice is deleted";
}

TEST (ClipImport, AWriteCutShortByAFullDiskFailsAndLeavesTheFileAsItWas)
{
    zarn::test::TemporaryFolder folder;
    const auto source = folder.file ("take.wav");
    ASSERT_TRUE (writeAudioFile (source, 48000, 2, 24, 100000, testSignal));
    const auto audio = readAudioFile (source);
    // Gives the working files a content different from the source's, so an unchanged file can be
    // told apart from a rewritten one.
    const auto earlier = [] (int, juce::int64 i) { return (i % 100) / 400.0f; };

    bool writeFailed = false;
    juce::String error;
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> write;
        // True for the operations that take a write-failure flag and must set it. Gain and buffer
        // writes have no such parameter.
        bool tellsWriteFailure;
    };
    // The whole-file import at the source's own rate is the byte-copy path, while the other
    // imports rewrite or convert.
    const Case cases[] {
        { "padding", [&] (const juce::File& f) { return WorkingFolders::padAudioFile (f, 1000, 2000, &writeFailed); }, true },
        { "gain", [&] (const juce::File& f) { return WorkingFolders::applyLinearGain (f, 0.5f); }, false },
        { "buffer", [&] (const juce::File& f) { return WorkingFolders::writeWavBuffer (f, audio, 48000, 24); }, false },
        { "import of a range", [&] (const juce::File& f)
          { return WorkingFolders::importAudioFile (source, f, 10, 99000, 0, &error, &writeFailed); }, true },
        { "converting import", [&] (const juce::File& f)
          { return WorkingFolders::importAudioFile (source, f, 0, -1, 44100, &error, &writeFailed); }, true },
        { "import of the whole file", [&] (const juce::File& f)
          { return WorkingFolders::importAudioFile (source, f, 0, -1, 48000, &error, &writeFailed); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = folder.file ("whole/working.wav");
        const auto cut = folder.file ("cut/working.wav");
        for (const auto& f : { whole, cut })
        {
            ASSERT_TRUE (f.getParentDirectory().createDirectory());
            // Both files start from the same content, so the first write's output size is a valid
            // limit for the second.
            ASSERT_TRUE (writeAudioFile (f, 48000, 2, 24, 100000, earlier));
        }
        ASSERT_TRUE (c.write (whole)) << error;
        const auto before = bytesOf (cut);

        // One byte short: the disk fills within the last buffer, whose write the stream makes
        // while the header is finished and drops its result.
        writeFailed = false;
        {
            // Limits file size to one byte less than the completed write, so only its very end
            // fails. The limit ends with this scope.
            zarn::test::ScopedFileSizeLimit diskFull ((rlim_t) (whole.getSize() - 1));
            EXPECT_FALSE (c.write (cut));
        }
        EXPECT_EQ (writeFailed, c.tellsWriteFailure);
        // The failed write must leave the destination byte-identical to its earlier content.
        EXPECT_TRUE (bytesOf (cut) == before) << "the file is as it was";
        EXPECT_EQ (cut.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "nothing is left beside it";

        ASSERT_TRUE (folder.file ("whole").deleteRecursively());
        ASSERT_TRUE (folder.file ("cut").deleteRecursively());
    }

    // A source that cannot be read is no write failure.
    ASSERT_TRUE (source.replaceWithText ("not audio"));
    // Set to true first, so the check shows that the function cleared it rather than left it as it
    // was.
    writeFailed = true;
    EXPECT_FALSE (WorkingFolders::importAudioFile (source, folder.file ("o.wav"), 0, -1, 0, &error, &writeFailed));
    EXPECT_FALSE (writeFailed);
    writeFailed = true;
    EXPECT_FALSE (WorkingFolders::padAudioFile (source, 10, 10, &writeFailed));
    EXPECT_FALSE (writeFailed);
}

TEST (ClipImport, SessionFormatRecord)
{
    zarn::test::TemporaryFolder folder;
    const WorkingFolders w (folder.path());
    // The format fields are rate, bit depth, channels and length. The 44100.4 rate shows that a
    // rate is written as a whole number.
    const AudioFormatInfo g44 { 44100.0, 24, 2, 1000 }, d48 { 48000.0, 24, 1, 900 }, d44_16 { 44100.4, 16, 2, 5 };

    ASSERT_TRUE (w.writeSessionAudioFormat ("s1", "L", g44, d48, 48000.0, 24));
    const auto text = w.getSessionFormatFile ("s1", "L").loadFileAsString();
    // The record is compact JSON on one line, in a fixed key order. The live and top-level
    // bit-depth keys come first, then guide and dub.
    EXPECT_EQ (text, "{\"bitDepth\": 24, \"liveSampleRate\": 48000, \"liveBitDepth\": 24, "
                     "\"guide\": {\"sampleRate\": 44100, \"bitDepth\": 24, \"channels\": 2}, "
                     "\"dub\": {\"sampleRate\": 48000, \"bitDepth\": 24, \"channels\": 1}}");

    // With no layout name, a live rate of 0 and a live bit depth of 0, the live keys and the
    // top-level bit depth are left out.
    ASSERT_TRUE (w.writeSessionAudioFormat ("s2", g44, d44_16, 0.0, 0));
    const auto parsed = juce::JSON::parse (w.getSessionFormatFile ("s2").loadFileAsString());
    EXPECT_EQ ((int) parsed["sampleRate"], 44100);
    EXPECT_FALSE (parsed.hasProperty ("bitDepth"));
    EXPECT_FALSE (parsed.hasProperty ("liveSampleRate"));
    EXPECT_FALSE (parsed.hasProperty ("liveBitDepth"));
    EXPECT_EQ ((int) parsed["dub"]["sampleRate"], 44100);
    // The file ends with its closing brace, not a line break.
    EXPECT_FALSE (w.getSessionFormatFile ("s2").loadFileAsString().endsWithChar ('\n'));

    ASSERT_TRUE (folder.file ("blocked").replaceWithText ("x"));
    // The folder root is a plain file, so no record can be written under it.
    const WorkingFolders blocked (folder.file ("blocked"));
    EXPECT_FALSE (blocked.writeSessionAudioFormat ("s", g44, d48, 0.0, 0));
}
