#include "storage/AudioFormats.h"

#include <cmath>

namespace zarn::storage
{
juce::AudioFormatManager& audioFormats()
{
    struct BasicFormats
    {
        BasicFormats() { manager.registerBasicFormats(); }
        juce::AudioFormatManager manager;
    };

    // A function-local static is initialised exactly once even when first uses race.
    static BasicFormats formats;
    return formats.manager;
}

namespace
{
    // A corrupt header can give a reader absurd facts (a channel count read from a negative
    // 16-bit field comes out near 2^32): such a file is treated as one no reader opens.
    std::unique_ptr<juce::AudioFormatReader> sane (juce::AudioFormatReader* created)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (created);
        if (reader == nullptr || reader->numChannels == 0 || reader->numChannels > maxChannels
            || reader->lengthInSamples < 0 || ! std::isfinite (reader->sampleRate))
            return {};
        return reader;
    }
} // namespace

std::unique_ptr<juce::AudioFormatReader> createAudioReader (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    return sane (audioFormats().createReaderFor (file));
}

std::unique_ptr<juce::AudioFormatReader> createWavReader (const juce::File& file)
{
    auto* wav = audioFormats().findFormatForFileExtension (".wav");
    auto stream = file.createInputStream();
    if (wav == nullptr || stream == nullptr)
        return {};
    auto* created = wav->createReaderFor (stream.get(), true);
    if (created != nullptr)
        stream.release(); // now owned by the reader
    return sane (created);
}

std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream> stream,
                                                          double sampleRate, int numChannels, int bitsPerSample)
{
    if (stream == nullptr || numChannels <= 0)
        return {};

    auto* wav = audioFormats().findFormatForFileExtension (".wav");
    if (wav == nullptr)
        return {};

    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
    if (writer != nullptr)
        stream.release(); // now owned by the writer

    return writer;
}
} // namespace zarn::storage
