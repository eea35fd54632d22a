/*
 * Test helpers that write a real audio file from a per-sample signal function and read one back
 * whole as floats, plus a repeatable signal to feed them. writeAudioFile picks the format from the
 * extension and streams the signal in blocks of 4096 frames. readAudioFile decodes through a
 * format manager of its own, so what a test reads back does not pass through the code under test.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace zarn::test
{
/** Sample value of channel ch at frame i. */
using SignalFn = std::function<float (int ch, juce::int64 i)>;

/** Writes a real audio file (WAV, AIFF or FLAC by extension) of the given facts. */
inline bool writeAudioFile (const juce::File& file, double rate, int channels, int bits, juce::int64 length,
                            const SignalFn& signal)
{
    // juce::FileOutputStream writes after any existing content, so an old file is removed first to
    // keep the new audio from landing after its bytes.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;
    const auto ext = file.getFileExtension().toLowerCase();
    // The extension is compared in lower case; any other extension, or none, gives WAV.
    if (ext == ".aif" || ext == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (ext == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream only once it exists: released after the null check, so on every
    // failure above the unique_ptr still deletes the stream.
    stream.release();

    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer (channels, block);
    for (juce::int64 pos = 0; pos < length; pos += block)
    {
        // The last block is shorter: a length of 10000 writes 4096, 4096, then 1808 frames.
        const int n = (int) std::min<juce::int64> (block, length - pos);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, signal (ch, pos + i));
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return false;
    }
    // The writer's destructor, run on return, finishes the header and closes the file; an early
    // false return runs it too.
    return true;
}

/** The whole file as floats, through a plain reader of its own. */
inline juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* rate = nullptr, int* bits = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // A file no registered format opens gives an empty buffer and leaves rate and bits untouched.
    if (reader == nullptr)
        return {};
    // Channel and sample counts are cast to int, so a file must fit in an AudioBuffer.
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    if (rate != nullptr) *rate = reader->sampleRate;
    if (bits != nullptr) *bits = (int) reader->bitsPerSample;
    return buffer;
}

/** A deterministic test signal: a few sines and a little noise, within [-0.8, 0.8]. */
inline float testSignal (int ch, juce::int64 i)
{
    const double t = (double) i;
    // Noise comes from a hash of frame and channel: the modulo gives 0 to 2000, mapped onto -1 to
    // 1, so the same frame and channel always give the same value.
    const auto noise = (float) (((i * 2654435761u + (juce::uint64) ch * 40503u) >> 7) % 2001) / 1000.0f - 1.0f;
    // Peak magnitude is at most 0.4 + 0.25 + 0.1 = 0.75, inside the stated bound.
    return (float) (0.4 * std::sin (t * 0.031 + ch) + 0.25 * std::sin (t * 0.2913 + 2 * ch)) + 0.1f * noise;
}
} // namespace zarn::test
