#include "storage/AudioFormats.h"

#include "platform/AtomicFile.h"
#include "platform/RegularFileInput.h"

#include <cmath>
#include <cstring>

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

std::optional<WavDataChunk> findWavDataChunk (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;
    const auto fileSize = in.getTotalLength();

    char header[12] {};
    if (in.read (header, 12) != 12 || std::memcmp (header + 8, "WAVE", 4) != 0)
        return std::nullopt;
    const bool rf64 = std::memcmp (header, "RF64", 4) == 0;
    if (! rf64 && std::memcmp (header, "RIFF", 4) != 0)
        return std::nullopt;

    // An RF64 file keeps the sizes that do not fit 32 bits in its "ds64" chunk.
    std::optional<juce::int64> ds64DataSize;
    for (juce::int64 position = 12; position + 8 <= fileSize;)
    {
        char chunk[8] {};
        if (! in.setPosition (position) || in.read (chunk, 8) != 8)
            return std::nullopt;
        const auto size = (juce::int64) juce::ByteOrder::littleEndianInt (chunk + 4);
        if (std::memcmp (chunk, "data", 4) == 0)
        {
            WavDataChunk data { position + 8, size };
            if (rf64 && size == 0xffffffff)
            {
                if (! ds64DataSize)
                    return std::nullopt;
                data.size = *ds64DataSize;
            }
            return data;
        }
        if (rf64 && std::memcmp (chunk, "ds64", 4) == 0)
        {
            char sizes[16] {};
            if (size < 16 || in.read (sizes, 16) != 16)
                return std::nullopt;
            ds64DataSize = (juce::int64) juce::ByteOrder::littleEndianInt64 (sizes + 8);
        }
        position += 8 + size + (size & 1);
    }
    return std::nullopt;
}

bool wavDataFitsFile (const juce::File& file)
{
    const auto data = findWavDataChunk (file);
    return data && data->size >= 0 && data->offset + data->size <= file.getSize();
}

bool finishWavFile (std::unique_ptr<juce::AudioFormatWriter>& writer, const juce::File& file)
{
    if (writer == nullptr)
        return false;
    writer.reset();
    return wavDataFitsFile (file);
}
} // namespace zarn::storage
