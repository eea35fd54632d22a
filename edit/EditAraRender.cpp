// Rendering the edited clip: one block of Live's timeline at a time through
// the plug-in's playback renderer, in real time or for the whole clip into a
// WAV file.

#include "edit/EditAraDocument.h"

#include "storage/AudioFormats.h"

namespace zarnedit
{
bool EditAraHost::renderProjectRange (float* const* out, int numOutChannels, juce::int64 projectSample, int numSamples)
{
    auto& d = *impl;
    if (d.instance == nullptr || d.playHead == nullptr || numSamples < 1 || d.playbackRegion == nullptr)
        return false;

    // Sized by openSession: grows only for blocks beyond 512 samples or more outputs.
    const int n = std::max (1, d.instance->getTotalNumOutputChannels());
    if (d.renderBuffer.getNumChannels() < n || d.renderBuffer.getNumSamples() < numSamples)
        d.renderBuffer.setSize (n, std::max (512, numSamples));

    auto& head = *d.playHead;
    head.renderPlaying = true;
    head.renderInProgress = true;
    head.position = projectSample;

    d.renderBuffer.clear();
    {
        // A view of the first n channels; refers to the buffer's memory without allocating.
        juce::AudioBuffer<float> block (d.renderBuffer.getArrayOfWritePointers(), n, numSamples);
        juce::MidiBuffer midi;
        d.instance->processBlock (block, midi);
    }
    head.renderInProgress = false;

    for (int k = 0; k < numOutChannels; ++k)
        if (out[k] != nullptr)
            juce::FloatVectorOperations::copy (out[k], d.renderBuffer.getReadPointer (std::min (k, n - 1)), numSamples);
    return true;
}

bool EditAraHost::renderToFile (const juce::File& file, int bitsPerSample)
{
    auto& d = *impl;
    if (d.instance == nullptr || d.playbackRegion == nullptr || d.audioSource == nullptr)
    {
        d.status = "No session to render.";
        return false;
    }
    const auto* source = d.audioSource->getSharedReader();
    if (source == nullptr)
    {
        d.status = "Session has no renderable material.";
        return false;
    }

    const juce::int64 length = d.placement.lengthSamples >= 1 ? d.placement.lengthSamples : (juce::int64) source->lengthInSamples;
    const int channels = std::max (1, (int) source->numChannels);
    const int bits = source->bitsPerSample >= 32 ? 32 : bitsPerSample;
    if (length < 1 || source->sampleRate <= 0 || length > std::numeric_limits<int>::max())
    {
        d.status = "Session has no renderable material.";
        return false;
    }
    if (channels > 2)
    {
        d.status = "Session has " + juce::String (channels) + " channels; EDIT can render mono and stereo only.";
        return false;
    }

    juce::AudioBuffer<float> whole (channels, (int) length);
    whole.clear();
    juce::AudioBuffer<float> block (channels, d.blockSize);
    for (juce::int64 offset = 0; offset < length; offset += d.blockSize)
    {
        const int count = (int) std::min ((juce::int64) d.blockSize, length - offset);
        if (! renderProjectRange (block.getArrayOfWritePointers(), channels, d.placement.clipStartSample + offset, count))
        {
            d.status = "Offline render failed mid-way.";
            return false;
        }
        for (int c = 0; c < channels; ++c)
            whole.copyFrom (c, (int) offset, block, c, 0, count);
    }
    if (d.playHead != nullptr)
        d.playHead->renderPlaying = false;

    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (stream->failedToOpen())
    {
        d.status = "Could not create " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), source->sampleRate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
    {
        d.status = "Could not create a WAV writer.";
        return false;
    }
    stream.release(); // the writer owns it now

    // The last buffer reaches the disk only when the writer closes, and the stream drops that
    // write's result: a file cut short there is seen only by finishWavFile's check.
    if (! writer->writeFromAudioSampleBuffer (whole, 0, (int) length) || ! zarn::storage::finishWavFile (writer, file))
    {
        d.status = "Render write failed.";
        return false;
    }
    d.status = "Rendered " + file.getFileName();
    return true;
}
} // namespace zarnedit
