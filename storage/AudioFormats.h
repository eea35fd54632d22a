#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** The one audio format manager through which Zarn reads and writes every audio file:
    WAV, AIFF, FLAC and Ogg Vorbis. Set up once on first use (thread-safe) and only read
    afterwards, so any thread may use it. */
namespace zarn::storage
{
juce::AudioFormatManager& audioFormats();

/** More channels than this mark a corrupt header. */
constexpr unsigned int maxChannels = 1024;

/** A reader for the file from the first registered format that accepts its extension (for
    a file still being made under its hidden temporary name, its final name's) and opens it;
    null when none does, or when what it reports cannot be a real file (no channels, more
    than maxChannels, a negative length, a non-finite rate). */
std::unique_ptr<juce::AudioFormatReader> createAudioReader (const juce::File& file);

/** A reader for a WAV file whatever its name (for temporary files). */
std::unique_ptr<juce::AudioFormatReader> createWavReader (const juce::File& file);

/** A WAV writer that owns the stream on success; the stream is deleted on failure. */
std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream> stream,
                                                          double sampleRate, int numChannels, int bitsPerSample);
} // namespace zarn::storage
