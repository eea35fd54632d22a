#include "storage/AudioFormats.h"

#include "platform/AtomicFile.h"
#include "platform/RegularFileInput.h"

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

    // Every audio file may be one whose name came from Live: opened so that a FIFO or a
    // device is refused rather than left blocking the reading thread.
    std::unique_ptr<juce::AudioFormatReader> readWith (juce::AudioFormat& format, const juce::File& file)
    {
        auto stream = zarn::platform::openRegularFileStream (file);
        if (stream == nullptr)
            return {};
        auto* created = format.createReaderFor (stream.get(), false);
        if (created != nullptr)
            stream.release(); // now owned by the reader
        return sane (created);
    }
} // namespace

std::unique_ptr<juce::AudioFormatReader> createAudioReader (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    // A file still being made under its hidden temporary name is what its final name says.
    const auto finalName = zarn::platform::finalNameOfTemporary (file.getFileName());
    const auto named = finalName.isEmpty() ? file : file.getSiblingFile (finalName);
    for (auto* format : audioFormats())
        if (format->canHandleFile (named))
            if (auto reader = readWith (*format, file))
                return reader;
    return {};
}

std::unique_ptr<juce::AudioFormatReader> createWavReader (const juce::File& file)
{
    auto* wav = audioFormats().findFormatForFileExtension (".wav");
    return wav != nullptr ? readWith (*wav, file) : nullptr;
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
