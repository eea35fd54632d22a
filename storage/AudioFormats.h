#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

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
/** Where a WAV file's sample data lies by its header: the data chunk's offset and the size
    its header declares (for an RF64 file, the size in its "ds64" chunk). */
struct WavDataChunk
{
    juce::int64 offset = 0;
    juce::int64 size = 0;
};

/** The data chunk of a RIFF or RF64 WAVE file; none when the file is not one or its chunk
    list ends before a data chunk. Any thread. */
std::optional<WavDataChunk> findWavDataChunk (const juce::File& file);

/** True when the file on disk holds every byte of sample data its header declares (the data
    chunk's offset plus its declared size fits the file's size). A write cut short by a full
    disk still leaves a header that claims the whole, and a reader would make up the rest as
    silence. False for a file that is not a WAVE file with a data chunk. Any thread. */
bool wavDataFitsFile (const juce::File& file);

/** Ends every WAV file Zarn writes: closes the writer, which writes the final header, and then
    checks the file on disk (wavDataFitsFile). The file stream drops the results of the flushes
    it makes while the header is finished and when it closes, so a disk that fills within the
    last buffer is seen only here. False when there was no writer or the file is short; the
    file is left for the caller, whose failure says what becomes of it. Any thread. */
bool finishWavFile (std::unique_ptr<juce::AudioFormatWriter>& writer, const juce::File& file);
} // namespace zarn::storage
