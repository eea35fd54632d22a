#pragma once

/*  One offline render of one plug-in instance over the bound alignment
    document into one WAV file, and the three steps every render runs:
    beginRender (prepare the instance and open the file), runRenderBlocks
    (process the Dub block by block; the only step that may run on a worker
    thread) and finishRender (release the instance, settle the silent-channel
    fill, complete the file and write the report).

    Each block is written to the file as it is rendered, so memory does not
    grow with the Dub's length. The silent-channel fill needs the peaks of the
    whole Dub: finishRender decides it and then overwrites the affected
    channels in the file with channel 0's bytes, which leaves the file exactly
    as if the whole Dub had been filled in memory and written in one call. */

#include "align/ARAHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace zarn::align
{
struct ARAHost::RenderJob
{
    RenderJob (juce::AudioPluginInstance& i, SimplePlayHead& h) : instance (i), playHead (h) {}

    juce::AudioPluginInstance& instance; // not owned
    SimplePlayHead& playHead;            // not owned
    juce::int64 sampleCount = 0;
    juce::File outputFile;
    bool paced = false;
    double maximumSpeed = 32;
    int blockSize = 512;
    double sampleRate = 0;
    int channels = 1;
    int bitsPerSample = 24;
    bool wasNonRealtime = false;
    double startTime = 0;
    juce::String message;

    // What the blocks leave behind for finishRender.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<float> peaks;               // per channel, of the rendered frames
    std::vector<juce::int64> lastAudible;   // per channel, -1 when never audible
    bool writeFailed = false;
};

/** Prepares the instance and opens the output file; false with the job's
    message on failure (the instance is then left released and no file stays). */
bool beginRender (ARAHost::RenderJob&, const ARASession&, int bitsPerSample, int requestedBlockSize);

/** Processes and writes every block; touches only its own job, instance and
    play head, so several jobs may run on parallel threads. */
void runRenderBlocks (ARAHost::RenderJob&);

/** Releases the instance, applies the silent-channel fill, completes the
    file (finishWavFile: it must hold every byte its header declares) and
    writes the report into the message. A render that fails leaves no file. */
bool finishRender (ARAHost::RenderJob&);

/** Overwrites, in a complete PCM or float WAV file, each listed channel of
    every frame with the bytes of channel 0; false when the file is not such
    a file or cannot be rewritten. */
bool copyChannelZeroInWav (const juce::File&, const std::vector<int>& channels);
} // namespace zarn::align
