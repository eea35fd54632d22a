// Clip audio staging of WorkingFolders: import (copy, slice, resample), peak, gain, padding
// and the session format record. Audio is streamed in blocks, so memory stays small
// whatever the clip's length; every rewrite goes to a temporary sibling that replaces the
// target only once it is complete.

#include "storage/WorkingFolders.h"
#include "storage/AudioFormats.h"
#include "storage/SincResampler.h"
#include "platform/AtomicFile.h"
#include "platform/FileCopy.h"
#include "platform/RegularFileInput.h"
#include "shared/SampleCounts.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace
{
// The largest value an int holds. Frame counts above it are refused, because the paths below cast
// counts to int (buffer sizes, block lengths, resampleBuffer's output size).
constexpr juce::int64 maxFramesInOnePiece = 2147483647;
// Bytes buffered by each FileOutputStream that openWavWriter makes.
constexpr int outputStreamBuffer = 32768;

/** A hidden temporary file beside a target (named as the crash-safe writer names its own,
    so folder scans skip it), removed unless it was moved over the target. */
class TemporarySibling
{
public:
    // Only the name is worked out here; nothing exists on disk until a writer or copy creates the
    // file.
    explicit TemporarySibling (const juce::File& targetFile)
        : target (targetFile),
          file (zarn::platform::temporarySiblingOf (targetFile))
    {
    }

    // Runs on every early return of the callers, so a half-written copy never stays behind. Once a
    // rename has moved it over the target, the temporary name is gone and must not be deleted.
    ~TemporarySibling()
    {
        if (! committed)
            file.deleteFile();
    }

    const juce::File& getFile() const noexcept { return file; }

    // Marks the sibling committed only when std::rename returns 0. A failed rename leaves the
    // sibling for the destructor to remove and the target untouched.
    bool replaceTarget()
    {
        committed = std::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
        return committed;
    }

private:
    juce::File target, file;
    bool committed = false;
};

// Any old file is deleted first because FileOutputStream writes after an existing file's contents.
// streamOpened lets a caller tell a file that could not be opened (a write failure) from a WAV
// writer that refused the rate, channels or depth. The stream is handed to createWavWriter, which
// deletes it when no writer results.
std::unique_ptr<juce::AudioFormatWriter> openWavWriter (const juce::File& file, double rate, int channels, int bitsPerSample,
                                                        bool* streamOpened = nullptr)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file, outputStreamBuffer);
    const bool opened = stream->openedOk();
    if (streamOpened != nullptr)
        *streamOpened = opened;
    if (! opened)
        return {};
    return zarn::storage::createWavWriter (std::move (stream), rate, channels, bitsPerSample);
}

/** Ends the file (finishWavFile: the header is written and the file must hold every byte of
    data it declares) and checks that it holds the frames that were written. */
bool finishWriting (std::unique_ptr<juce::AudioFormatWriter>& writer, const juce::File& file, juce::int64 expectedFrames)
{
    // finishWavFile resets the writer, which writes the final header, and checks that the data
    // chunk fits the file.
    if (! zarn::storage::finishWavFile (writer, file))
        return false;
    // Read back with the WAV reader because the temporary name does not carry a .wav extension.
    // Comparing lengths catches frames that were dropped without an error.
    const auto written = zarn::storage::createWavReader (file);
    return written != nullptr && written->lengthInSamples == expectedFrames;
}

/** Passes a reader's blocks on and remembers whether one could not be read, so that a copy
    that failed can tell the source's read from its own write. */
class WatchedReader : public juce::AudioFormatReader
{
public:
    // The base gets no stream of its own. Its facts are copied from the watched reader so that
    // writeFromAudioReader sees the same length, channels and sample type.
    explicit WatchedReader (juce::AudioFormatReader& readerToWatch)
        : juce::AudioFormatReader (nullptr, readerToWatch.getFormatName()), source (readerToWatch)
    {
        sampleRate = source.sampleRate;
        bitsPerSample = source.bitsPerSample;
        lengthInSamples = source.lengthInSamples;
        numChannels = source.numChannels;
        usesFloatingPointData = source.usesFloatingPointData;
    }

    // failed stays true once any block has failed, even if later blocks read.
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const bool ok = source.readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
        failed = failed || ! ok;
        return ok;
    }

    bool failed = false;

private:
    juce::AudioFormatReader& source;
};

// "%g" drops a zero fraction: 48000.0 becomes "48000" and 44100.5 becomes "44100.5".
juce::String rateText (double rate)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%g", rate);
    return text;
}

// Callers may pass null when they do not want the message.
void setError (juce::String* errorOut, const juce::String& fragment)
{
    if (errorOut != nullptr)
        *errorOut = fragment;
}

/** True when an uncompressed file's header claims more frames than its bytes can hold, as
    in a file that is still being written or was cut short: its reader would make up the
    rest as silence. Counts the smallest possible frame size, so it never refuses a whole file. */
bool claimsMoreThanItHolds (const juce::AudioFormatReader& reader, const juce::File& file)
{
    // Compressed formats have no fixed bytes per frame, so only WAV and AIFF are checked.
    const auto name = reader.getFormatName();
    if (name != "WAV file" && name != "AIFF file")
        return false;
    // Bytes per sample round up, so 20-bit stereo counts 2 * 3 = 6 bytes. The header bytes are not
    // subtracted, which keeps the test lenient. For example, 1,000,000 claimed frames of 24-bit
    // stereo need a file of at least 6,000,000 bytes.
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) ((reader.bitsPerSample + 7) / 8);
    return bytesPerFrame > 0 && reader.lengthInSamples > file.getSize() / bytesPerFrame;
}

/** The reader to use for a file whose last chunk may lack its pad byte: a repaired copy in
    the temporary folder when it does. */
struct RepairedSource
{
    // The temporary copy lives as long as this object. Callers declare it before the reader they
    // open on fileToRead, so the reader is destroyed first.
    juce::TemporaryFile temporary { ".wav" };
    juce::File fileToRead;
    bool repairFailed = false;

    // fileToRead stays the source unless a padded copy was made. repairFailed lets each caller
    // choose: import refuses, while peakAmplitude reads the original.
    explicit RepairedSource (const juce::File& source) : fileToRead (source)
    {
        if (WorkingFolders::lastRiffChunkNeedsPadByte (source))
        {
            if (WorkingFolders::writePaddedRiffCopy (source, temporary.getFile()))
                fileToRead = temporary.getFile();
            else
                repairFailed = true;
        }
    }
};
} // namespace

//==============================================================================
bool WorkingFolders::lastRiffChunkNeedsPadByte (const juce::File& file)
{
    // Opened as a regular file only, so a FIFO or a device gives false instead of blocking.
    const auto stream = zarn::platform::openRegularFileStream (file);
    if (stream == nullptr)
        return false;
    auto& in = *stream;

    const auto fileSize = in.getTotalLength();
    char header[12];
    // Files under 44 bytes, or ones that do not start with a RIFF WAVE header, are reported as
    // needing no pad.
    if (fileSize < 44 || in.read (header, 12) != 12)
        return false;
    if (std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
        return false;

    // lastSize stays -1 until a chunk header has been read, so a file with no chunks gives false.
    juce::int64 position = 12, lastSize = -1, lastDataEnd = -1;
    while (fileSize - position >= 8 && ! in.isExhausted())
    {
        char chunk[8];
        if (! in.setPosition (position) || in.read (chunk, 8) != 8)
            break;
        const auto size = (juce::int64) juce::ByteOrder::littleEndianInt (chunk + 4);
        const auto dataStart = position + 8;
        lastSize = size;
        lastDataEnd = dataStart + size;

        // A RIFF chunk with an odd size is followed by one pad byte, so the next chunk header
        // starts after it.
        const auto next = dataStart + size + (size % 2);
        // Stops at the final chunk, leaving lastSize and lastDataEnd describing it.
        if (next >= fileSize)
            break;
        position = next;
    }

    // Example: the last chunk's data starts at 44 with odd size 1,000,001 and the file is
    // 1,000,045 bytes long. The data ends exactly at the end of the file, so its pad byte is
    // missing and the result is true. With the pad present, lastDataEnd is one short of fileSize
    // and the result is false.
    return lastSize >= 0 && (lastSize % 2) == 1 && lastDataEnd == fileSize;
}

bool WorkingFolders::writePaddedRiffCopy (const juce::File& source, const juce::File& destination)
{
    const auto stream = zarn::platform::openRegularFileStream (source);
    if (stream == nullptr || stream->getTotalLength() < 44)
        return false;
    auto& in = *stream;

    char header[8];
    if (in.read (header, 8) != 8)
        return false;
    // The RIFF size field grows by one to count the pad byte appended below. swapIfBigEndian
    // stores it little-endian on any host.
    const auto riffSize = juce::ByteOrder::littleEndianInt (header + 4);
    const auto grown = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (riffSize + 1));
    std::memcpy (header + 4, &grown, 4);

    // Deleted first because FileOutputStream would otherwise write after old contents.
    destination.deleteFile();
    juce::FileOutputStream out (destination, 1 << 20);
    if (! out.openedOk() || ! out.write (header, 8))
        return false;
    // Everything after the 8-byte header is copied unchanged. Comparing with the bytes that remain
    // catches a short read.
    const auto remaining = in.getTotalLength() - 8;
    if (out.writeFromInputStream (in, -1) != remaining || ! out.writeByte (0))
        return false;
    // Flushing before the status check makes a failed final write report false.
    out.flush();
    return out.getStatus().wasOk();
}

//==============================================================================
bool WorkingFolders::importAudioFile (const juce::File& source, const juce::File& destination,
                                      juce::int64 startSample, juce::int64 numSamples,
                                      double targetSampleRate, juce::String* errorOut, bool* writeFailedOut)
{
    // Cleared first, so a caller sees true only for a failure at the destination.
    if (writeFailedOut != nullptr)
        *writeFailedOut = false;
    // Failures at the destination go through here and also set writeFailedOut. Failures of the
    // source set only the message.
    const auto writeFailure = [errorOut, writeFailedOut] (const juce::String& fragment)
    {
        setError (errorOut, fragment);
        if (writeFailedOut != nullptr)
            *writeFailedOut = true;
        return false;
    };

    if (! source.existsAsFile())
    {
        setError (errorOut, "the source file is gone");
        return false;
    }

    // The result is not checked; a folder that cannot be made shows up later as a write failure.
    destination.getParentDirectory().createDirectory();

    if (! zarn::platform::isReadableRegularFile (source))
    {
        // EINVAL: a FIFO, a device or a folder, refused before it was opened.
        setError (errorOut, errno == EINVAL ? "the source is not a regular file" : "the file is still in use by another program");
        return false;
    }

    // Made before the reader so that a chunk missing its pad byte is read from the padded copy.
    RepairedSource repaired (source);
    if (repaired.repairFailed)
    {
        setError (errorOut, "this file's audio chunk is one byte short and could not be padded for reading");
        return false;
    }

    auto reader = zarn::storage::createAudioReader (repaired.fileToRead);
    if (reader == nullptr)
    {
        setError (errorOut, "no reader for this audio format");
        return false;
    }

    // Refusing here keeps made-up silence out of the working copy.
    if (claimsMoreThanItHolds (*reader, repaired.fileToRead))
    {
        setError (errorOut, "the clip range could not be read");
        return false;
    }

    const auto length = reader->lengthInSamples;
    // A negative start counts from 0, and a negative numSamples means through to the end.
    const auto start = startSample < 1 ? juce::int64 (0) : startSample;
    auto count = numSamples < 0 ? length : numSamples;
    // A start at or past the end leaves nothing of the clip: that is a failure, never the
    // whole file, which would be audio the clip does not play.
    count = std::max<juce::int64> (0, std::min (count, length - start));

    if (count < 1 || count > maxFramesInOnePiece)
    {
        setError (errorOut, "the clip range is " + juce::String (count) + " samples of " + juce::String (length)
                                + " (asked for " + juce::String (numSamples) + " from " + juce::String (startSample) + ")");
        return false;
    }

    const auto sourceRate = reader->sampleRate;
    // A target rate of zero or less keeps the source's rate.
    const auto targetRate = targetSampleRate > 0.0 ? targetSampleRate : sourceRate;
    // Rates are compared by sampleRatesMatch, so 44100.0 and 44100.4 count as equal and no
    // resampling is done.
    const bool ratesMatch = sampleRatesMatch (sourceRate, targetRate);
    const auto channels = (int) reader->numChannels;
    const auto sourceBits = (int) reader->bitsPerSample;

    TemporarySibling output (destination);

    const auto extension = repaired.fileToRead.getFileExtension().toLowerCase();
    // For the whole file at the same rate with a WAV extension, the bytes are copied as they are,
    // keeping the header and depth. The reader is released first so the copy reads a file no
    // reader holds.
    if (start == 0 && count == length && ratesMatch && (extension == ".wav" || extension == ".wave"))
    {
        reader.reset();
        auto failed = zarn::platform::CopyFailure::none;
        if (! zarn::platform::copyFileContents (repaired.fileToRead, output.getFile(), &failed))
        {
            // Only a failure reading the source is kept out of writeFailedOut.
            if (failed == zarn::platform::CopyFailure::source)
            {
                setError (errorOut, "the clip's file could not be read to its end");
                return false;
            }
            return writeFailure ("the working copy could not be written");
        }
        if (! output.replaceTarget())
            return writeFailure ("the working copy could not be written");
        return true;
    }

    // Same rate but a slice, or a non-WAV source: the frames are re-encoded as WAV at
    // wavBitsPerSample of the source depth, so 20-bit becomes 16 and 24-bit stays 24.
    if (ratesMatch)
    {
        bool opened = false;
        auto writer = openWavWriter (output.getFile(), sourceRate, channels, wavBitsPerSample (sourceBits), &opened);
        if (! opened)
            return writeFailure ("the working copy could not be opened for writing");
        // The file opened but no writer accepted these facts, which is not a write failure.
        if (writer == nullptr)
        {
            setError (errorOut, "no WAV writer for " + juce::String (channels) + " channels at " + juce::String (sourceBits) + " bit");
            return false;
        }
        WatchedReader watched (*reader);
        const bool copied = writer->writeFromAudioReader (watched, start, count);
        // A failed copy with a failed source read is blamed on the source. Any other failed copy
        // is blamed on the write.
        if (! copied && watched.failed)
        {
            setError (errorOut, "the clip range could not be written");
            return false;
        }
        if (! copied || ! finishWriting (writer, output.getFile(), count) || ! output.replaceTarget())
            return writeFailure ("the clip range could not be written");
        return true;
    }

    bool opened = false;
    auto writer = openWavWriter (output.getFile(), targetRate, channels, wavBitsPerSample (sourceBits), &opened);
    if (writer == nullptr)
    {
        if (! opened)
            return writeFailure ("the converted working copy could not be written");
        setError (errorOut, "the converted working copy could not be written");
        return false;
    }

    bool readFailed = false, writeFailed = false;
    // resampleStream asks for source frames by their offset within the clip, hence start + first,
    // and hands each converted block to the writer. The flags record which side stopped it.
    const bool converted = zarn::storage::resampleStream (
        channels, count, sourceRate, targetRate,
        [&] (float* const* dest, juce::int64 first, int num)
        {
            readFailed = ! reader->read (dest, channels, start + first, num);
            return ! readFailed;
        },
        [&] (const float* const* samples, int num)
        {
            writeFailed = ! writer->writeFromFloatArrays (samples, channels, num);
            return ! writeFailed;
        });

    // Checked first because a read failure also makes converted false.
    if (readFailed)
    {
        setError (errorOut, "the clip range could not be read");
        return false;
    }
    // Neither side failed, so the resampler itself refused the conversion.
    if (! converted && ! writeFailed)
    {
        setError (errorOut, "the sample rate could not be converted from " + rateText (sourceRate) + " to " + rateText (targetRate));
        return false;
    }
    // The same length function the resampler uses, so finishWriting can demand exactly that many
    // frames.
    const auto expected = zarn::storage::SincResampler::outputLength (count, sourceRate, targetRate);
    if (writeFailed || ! finishWriting (writer, output.getFile(), expected) || ! output.replaceTarget())
        return writeFailure ("the converted working copy could not be written");
    return true;
}

//==============================================================================
namespace
{
/** The largest sample magnitude of the whole file; false when a block cannot be read. */
bool readPeak (juce::AudioFormatReader& reader, float& peak)
{
    // One buffer of 65536 frames is reused for every block; the last block may be shorter.
    constexpr int block = 65536;
    const auto channels = (int) reader.numChannels;
    juce::AudioBuffer<float> buffer (channels, block);
    peak = 0.0f;
    for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += block)
    {
        const auto n = (int) std::min<juce::int64> (block, reader.lengthInSamples - pos);
        if (! reader.read (buffer.getArrayOfWritePointers(), channels, pos, n))
            return false;
        for (int ch = 0; ch < channels; ++ch)
            peak = std::max (peak, buffer.getMagnitude (ch, 0, n));
    }
    return true;
}
} // namespace

// Returns 0 for a file that cannot be opened, is empty or fails a read, which looks the same as
// silence.
float WorkingFolders::peakAmplitude (const juce::File& file)
{
    RepairedSource repaired (file); // when the repair fails the file itself is read
    const auto reader = zarn::storage::createAudioReader (repaired.fileToRead);
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return 0.0f;

    float peak = 0.0f;
    return readPeak (*reader, peak) ? peak : 0.0f;
}

namespace
{
/** Rewrites file through a temporary sibling: leading silence, the file's frames, each
    block passed through transform, trailing silence. writeFailed (when given) is set when
    the rewrite failed at its write rather than at the read of file. */
template <typename Transform>
bool rewriteStreamed (const juce::File& file, juce::AudioFormatReader& reader, int bitDepth,
                      juce::int64 leading, juce::int64 trailing, Transform&& transform, bool* writeFailed = nullptr)
{
    // Blocks of 65536 frames keep memory fixed whatever the file's length.
    constexpr int block = 65536;
    const auto channels = (int) reader.numChannels;
    const auto length = reader.lengthInSamples;
    const auto failedWrite = [writeFailed]
    {
        if (writeFailed != nullptr)
            *writeFailed = true;
        return false;
    };

    TemporarySibling output (file);
    // The depth passes through wavBitsPerSample, so the copy's depth is one the WAV writer is
    // given for any input.
    auto writer = openWavWriter (output.getFile(), reader.sampleRate, channels, wavBitsPerSample (bitDepth));
    if (writer == nullptr)
        return failedWrite();

    juce::AudioBuffer<float> buffer (channels, block);
    const auto writeSilence = [&] (juce::int64 frames)
    {
        // Cleared on every call because after the main loop the buffer still holds the last block
        // of audio.
        buffer.clear();
        for (juce::int64 done = 0; done < frames; done += block)
            if (! writer->writeFromAudioSampleBuffer (buffer, 0, (int) std::min<juce::int64> (block, frames - done)))
                return false;
        return true;
    };

    if (! writeSilence (leading))
        return failedWrite();

    for (juce::int64 pos = 0; pos < length; pos += block)
    {
        const auto n = (int) std::min<juce::int64> (block, length - pos);
        // A failed read of the source returns false without marking a write failure.
        if (! reader.read (buffer.getArrayOfWritePointers(), channels, pos, n))
            return false;
        transform (buffer, n);
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return failedWrite();
    }

    // The finished file must hold leading + length + trailing frames before it replaces the
    // original.
    if (! writeSilence (trailing)
        || ! finishWriting (writer, output.getFile(), leading + length + trailing) || ! output.replaceTarget())
        return failedWrite();
    return true;
}
} // namespace

bool WorkingFolders::applyLinearGain (const juce::File& file, float gain)
{
    // Rejects NaN, infinity, zero and negative gains.
    if (! std::isfinite (gain) || ! (gain > 0.0f))
        return false;
    // A gain within 0.0001 of unity leaves the file untouched and counts as done.
    if (std::abs (gain - 1.0f) <= 0.0001f)
        return true;

    auto reader = zarn::storage::createAudioReader (file);
    if (reader == nullptr || reader->lengthInSamples < 1 || reader->lengthInSamples > maxFramesInOnePiece)
        return false;

    // First pass: the peak after the gain decides whether the copy needs floating point.
    float peak = 0.0f;
    if (! readPeak (*reader, peak))
        return false;

    // Example: peak 0.8 with gain 1.5 gives 1.2, above full scale, so the copy is 32-bit. Peak 0.5
    // gives 0.75 and keeps the source depth.
    const int depth = peak * gain > 1.0f ? 32 : (int) reader->bitsPerSample;
    return rewriteStreamed (file, *reader, depth, 0, 0,
                            [gain] (juce::AudioBuffer<float>& b, int n) { b.applyGain (0, n, gain); });
}

bool WorkingFolders::padAudioFile (const juce::File& file, juce::int64 leadingSamples, juce::int64 trailingSamples,
                                   bool* writeFailedOut)
{
    if (writeFailedOut != nullptr)
        *writeFailedOut = false;
    // Negative padding is refused; zero on both sides is done without rewriting.
    if (leadingSamples < 0 || trailingSamples < 0)
        return false;
    if (leadingSamples == 0 && trailingSamples == 0)
        return true;

    auto reader = zarn::storage::createAudioReader (file);
    if (reader == nullptr)
        return false;
    const auto length = reader->lengthInSamples;
    if (length < 1 || length > maxFramesInOnePiece)
        return false;
    // The total and each pad must fit maxFramesInOnePiece. For example, 1000 frames with
    // 2,147,483,000 leading frames total more than 2,147,483,647 and are refused.
    const auto total = zarn::samples::addSaturating (zarn::samples::addSaturating (length, leadingSamples), trailingSamples);
    if (total < 1 || total > maxFramesInOnePiece || leadingSamples > maxFramesInOnePiece || trailingSamples > maxFramesInOnePiece)
        return false;

    return rewriteStreamed (file, *reader, (int) reader->bitsPerSample, leadingSamples, trailingSamples,
                            [] (juce::AudioBuffer<float>&, int) {}, writeFailedOut);
}

bool WorkingFolders::replaceWithSlice (const juce::File& file, juce::int64 startSample, juce::int64 numSamples)
{
    // Made under a hidden name, so that no folder scan takes a slice left by a crash for
    // audio of its own.
    const auto slice = zarn::platform::temporarySiblingOf (file);
    // A target rate of 0.0 keeps the file's own rate. Source and slice are different paths, so
    // importAudioFile never writes over the file it reads.
    if (! importAudioFile (file, slice, startSample, numSamples, 0.0, nullptr))
    {
        slice.deleteFile();
        return false;
    }
    // A rename replaces the original in one step, so the file is never missing.
    if (std::rename (slice.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0)
        return true;
    slice.deleteFile();
    return false;
}

//==============================================================================
bool WorkingFolders::resampleBuffer (const juce::AudioBuffer<float>& input, double sourceRate,
                                     juce::AudioBuffer<float>& output, double targetRate)
{
    // The negated comparisons also reject NaN rates.
    if (! (sourceRate > 0.0) || ! (targetRate > 0.0) || input.getNumSamples() <= 0 || input.getNumChannels() <= 0)
        return false;

    const auto length = zarn::storage::SincResampler::outputLength (input.getNumSamples(), sourceRate, targetRate);
    if (length > maxFramesInOnePiece)
        return false;
    // Output is sized and cleared before streaming; written is where the next converted block
    // goes.
    output.setSize (input.getNumChannels(), (int) length);
    output.clear();

    int written = 0;
    return zarn::storage::resampleStream (
        input.getNumChannels(), input.getNumSamples(), sourceRate, targetRate,
        [&input] (float* const* dest, juce::int64 first, int num)
        {
            for (int ch = 0; ch < input.getNumChannels(); ++ch)
                std::copy_n (input.getReadPointer (ch, (int) first), num, dest[ch]);
            return true;
        },
        [&output, &written] (const float* const* samples, int num)
        {
            for (int ch = 0; ch < output.getNumChannels(); ++ch)
                output.copyFrom (ch, written, samples[ch], num);
            written += num;
            return true;
        });
}

bool WorkingFolders::writeWavBuffer (const juce::File& file, const juce::AudioBuffer<float>& buffer,
                                     double sampleRate, int bitDepth)
{
    // The writer is declared after output, so on an early return it closes before the sibling is
    // deleted.
    TemporarySibling output (file);
    auto writer = openWavWriter (output.getFile(), sampleRate, buffer.getNumChannels(), wavBitsPerSample (bitDepth));
    if (writer == nullptr)
        return false;
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        return false;
    return finishWriting (writer, output.getFile(), buffer.getNumSamples()) && output.replaceTarget();
}

//==============================================================================
bool WorkingFolders::writeSessionAudioFormat (const juce::String& sessionId, const juce::String& lifecycleId,
                                              const AudioFormatInfo& guideInfo, const AudioFormatInfo& dubInfo,
                                              double liveSampleRate, int liveBitDepth) const
{
    // Non-finite rates become 0, and finite ones are clamped to plus or minus 2e9 so lround's
    // result fits an int. For example, 44100.4 becomes 44100.
    const auto rounded = [] (double rate) { return std::isfinite (rate) ? (int) std::lround (juce::jlimit (-2.0e9, 2.0e9, rate)) : 0; };
    const auto facts = [&rounded] (const AudioFormatInfo& info)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("sampleRate", rounded (info.sampleRate));
        o->setProperty ("bitDepth", info.bitsPerSample);
        o->setProperty ("channels", info.numChannels);
        return juce::var (o);
    };

    auto* record = new juce::DynamicObject();
    // The var holds the reference-counted object, so record is freed when holder goes.
    juce::var holder (record);
    // A shared sampleRate is written only when both files round to the same positive rate, and
    // bitDepth only when both depths agree and are above zero.
    if (sampleRatesMatch (guideInfo.sampleRate, dubInfo.sampleRate) && rounded (guideInfo.sampleRate) > 0)
        record->setProperty ("sampleRate", rounded (guideInfo.sampleRate));
    if (guideInfo.bitsPerSample == dubInfo.bitsPerSample && guideInfo.bitsPerSample > 0)
        record->setProperty ("bitDepth", guideInfo.bitsPerSample);
    if (liveSampleRate > 0.0)
        record->setProperty ("liveSampleRate", rounded (liveSampleRate));
    if (liveBitDepth > 0)
        record->setProperty ("liveBitDepth", liveBitDepth);
    // Each file's own rate, depth and channels are always recorded, even when the shared fields
    // are left out.
    record->setProperty ("guide", facts (guideInfo));
    record->setProperty ("dub", facts (dubInfo));

    // The record is written on one line, with at most 15 decimal places, through
    // writeTextAtomically.
    return zarn::platform::writeTextAtomically (getSessionFormatFile (sessionId, lifecycleId),
                                                juce::JSON::toString (holder, true, 15));
}
