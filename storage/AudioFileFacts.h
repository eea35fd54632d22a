#pragma once

#include <juce_core/juce_core.h>

/** Facts about audio files that every workflow checks: rate, depth, channels and length,
    and whether two files hold the same samples. All reading goes through the shared
    format manager (storage/AudioFormats.h). Any thread; every call opens its own readers. */

/** Sample rate, depth, channel count and length of an audio file; all zero when it is
    missing or unreadable. */
struct AudioFormatInfo
{
    double sampleRate = 0.0;
    int bitsPerSample = 0;      // as the reader reports it (32 for floating point)
    int numChannels = 0;
    juce::int64 lengthInSamples = 0;
};

AudioFormatInfo inspectAudioFile (const juce::File& file);

/** The depth of a WAV copy of a source of that depth: 32 for 32 and more, 24 for 24 to 31,
    16 for everything else. */
int wavBitsPerSample (int sourceBits);

/** True when both rates are above zero and round (ties to even) to the same whole Hz. */
bool sampleRatesMatch (double a, double b);

/** True when both files open, have the same channel count and length, and no two
    corresponding samples differ by more than 2^-22. Rates and depths are not compared.
    Reads in blocks of 65536 frames. */
bool audioFilesHaveSameSamples (const juce::File& fileA, const juce::File& fileB);

/** "Selected files have different sample rates. Please convert them before alignment." */
juce::String sampleRateMismatchMessage();
