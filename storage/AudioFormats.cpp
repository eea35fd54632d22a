#include "storage/AudioFormats.h"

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

std::unique_ptr<juce::AudioFormatReader> createAudioReader (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    return std::unique_ptr<juce::AudioFormatReader> (audioFormats().createReaderFor (file));
}

std::unique_ptr<juce::AudioFormatReader> createWavReader (const juce::File& file)
{
    auto* wav = audioFormats().findFormatForFileExtension (".wav");
    auto stream = file.createInputStream();
    if (wav == nullptr || stream == nullptr)
        return {};
    std::unique_ptr<juce::AudioFormatReader> reader (wav->createReaderFor (stream.get(), true));
    if (reader != nullptr)
        stream.release(); // now owned by the reader
    return reader;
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
