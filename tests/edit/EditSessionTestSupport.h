#pragma once

// An EDIT host with the built test editor and a real WAV clip, for the tests of
// the clip's document, rendering, transport and window. Header-only.

#include "edit/EditAraDocument.h"
#include "ara/TestHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace zarn::test::edit
{
using zarnedit::EditAraHost;

constexpr double kRate = 48000.0;

/** Writes the buffer as a WAV file of the given depth (32: floating point). */
inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

/** A clip of numChannels channels: the tone-burst take, each channel at its own level. */
inline juce::AudioBuffer<float> makeClip (int numSamples, int numChannels, int seed = 5)
{
    const auto take = zarn::test::ara::makeTake (numSamples, kRate, seed);
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (c, i, take[(size_t) i] * (c == 0 ? 1.0f : 0.5f));
    return audio;
}

/** Reads a whole audio file; empty on failure. */
inline juce::AudioBuffer<float> readAudio (const juce::File& file, int* bits = nullptr)
{
    std::unique_ptr<juce::AudioFormatReader> reader (zarnedit::edit_ara::formats().createReaderFor (file));
    if (reader == nullptr)
        return {};
    if (bits != nullptr)
        *bits = (int) reader->bitsPerSample;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

/** The test editor's own state, unwrapped from the VST3 state blob of the host's instance. */
inline std::unique_ptr<juce::XmlElement> editorState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock blob;
    instance.getStateInformation (blob);
    auto wrapper = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
        return std::make_unique<juce::XmlElement> ("none");
    juce::MemoryBlock component;
    component.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText());
    auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    return xml != nullptr ? std::move (xml) : std::make_unique<juce::XmlElement> ("none");
}

/** Sets an environment variable for its own lifetime. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToUse, const juce::String& value) : name (nameToUse) { ::setenv (name, value.toRawUTF8(), 1); }
    ~ScopedEnvironment() { ::unsetenv (name); }

private:
    const char* name;
};

/** A host with the test editor loaded at 48 kHz and one clip file in a temporary folder. */
class EditSession : public ::testing::Test
{
protected:
    void loadEditor()
    {
        ASSERT_TRUE (host.loadPlugin (zarn::test::ara::editorBundle(), kRate, {})) << host.getStatus();
    }

    /** Writes the clip and opens a session for it at the given start on the timeline. */
    void open (const juce::AudioBuffer<float>& audio, juce::int64 clipStart, int bits = 24, double tempo = 0, int numerator = 0,
               int denominator = 0)
    {
        clipFile = folder.file ("prepared.wav");
        writeWav (clipFile, audio, kRate, bits);
        loadEditor();
        EditAraHost::ClipPlacement placement;
        placement.file = clipFile;
        placement.clipStartSample = clipStart;
        placement.lengthSamples = audio.getNumSamples();
        placement.sampleRate = kRate;
        placement.channels = audio.getNumChannels();
        placement.tempo = tempo;
        placement.signatureNumerator = numerator;
        placement.signatureDenominator = denominator;
        ASSERT_TRUE (host.openSession (placement)) << host.getStatus();
    }

    /** Renders [from, from + count) of the timeline in 512-sample real-time blocks. */
    juce::AudioBuffer<float> renderRealtime (juce::int64 from, int count, int channels)
    {
        juce::AudioBuffer<float> out (channels, count);
        juce::AudioBuffer<float> block (channels, 512);
        for (int offset = 0; offset < count; offset += 512)
        {
            const int n = std::min (512, count - offset);
            block.clear();
            EXPECT_TRUE (host.renderProjectRange (block.getArrayOfWritePointers(), channels, from + offset, n));
            for (int c = 0; c < channels; ++c)
                out.copyFrom (c, offset, block, c, 0, n);
        }
        return out;
    }

    zarn::test::TemporaryFolder folder;
    juce::File clipFile;
    EditAraHost host;
};

/** The largest difference between rendered and expected samples. */
inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    float worst = 0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}
} // namespace zarn::test::edit
