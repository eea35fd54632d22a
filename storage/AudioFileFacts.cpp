/*
 * Reads basic facts about audio files and compares two files sample by sample, through readers
 * from the shared reader factory. A file that yields no reader gives empty information or a
 * mismatch. wavBitsPerSample and sampleRatesMatch work on plain numbers, and
 * sampleRateMismatchMessage gives the fixed text for a rate mismatch.
 */
#include "storage/AudioFileFacts.h"
#include "storage/AudioFormats.h"

#include <cmath>

// A file without a reader gives a default AudioFormatInfo.
AudioFormatInfo inspectAudioFile (const juce::File& file)
{
    const auto reader = zarn::storage::createAudioReader (file);
    if (reader == nullptr)
        return {};

    AudioFormatInfo info;
    info.sampleRate = reader->sampleRate;
    info.bitsPerSample = (int) reader->bitsPerSample;
    info.numChannels = (int) reader->numChannels;
    info.lengthInSamples = reader->lengthInSamples;
    return info;
}

// Rounds down to 16, 24 or 32 bits: 20 gives 16, 48 gives 32, and anything below 24 gives 16.
int wavBitsPerSample (int sourceBits)
{
    if (sourceBits >= 32)
        return 32;
    if (sourceBits >= 24)
        return 24;
    return 16;
}

bool sampleRatesMatch (double a, double b)
{
    // Zero, negative, NaN and infinite rates never match; NaN fails the > 0 test. Example: 44100.4
    // and 44099.6 both round to 44100 and match.
    if (! (a > 0.0 && b > 0.0) || ! std::isfinite (a) || ! std::isfinite (b))
        return false;

    // nearbyint rounds half to even in the default rounding mode.
    return std::nearbyint (a) == std::nearbyint (b);
}

bool audioFilesHaveSameSamples (const juce::File& fileA, const juce::File& fileB)
{
    const auto readerA = zarn::storage::createAudioReader (fileA);
    const auto readerB = zarn::storage::createAudioReader (fileB);
    if (readerA == nullptr || readerB == nullptr)
        return false;

    if (readerA->numChannels != readerB->numChannels || readerA->lengthInSamples != readerB->lengthInSamples)
        return false;

    constexpr int blockSize = 65536;
    constexpr float tolerance = 1.0f / 4194304.0f; // 2^-22
    const auto channels = (int) readerA->numChannels;
    const auto length = readerA->lengthInSamples;

    juce::AudioBuffer<float> a (channels, blockSize), b (channels, blockSize);

    // Reads both files in matching blocks of 65536 samples, with a shorter last block. A
    // zero-length pair skips the loop and counts as equal once channel counts agree.
    for (juce::int64 offset = 0; offset < length; offset += blockSize)
    {
        const auto n = (int) std::min<juce::int64> (blockSize, length - offset);
        if (! readerA->read (a.getArrayOfWritePointers(), channels, offset, n)
            || ! readerB->read (b.getArrayOfWritePointers(), channels, offset, n))
            return false;

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* x = a.getReadPointer (ch);
            const auto* y = b.getReadPointer (ch);
            // The negated comparison also treats a NaN difference as a mismatch.
            for (int i = 0; i < n; ++i)
                if (! (std::abs (x[i] - y[i]) <= tolerance))
                    return false;
        }
    }

    return true;
}

juce::String sampleRateMismatchMessage()
{
    return "Selected files have different sample rates. Please convert them before alignment.";
}
