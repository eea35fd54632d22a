#pragma once

// Runs zarn-bridge-host (the built host program) as a process of its own and collects its
// exit status, its output text and its closing report. Header-only; the test target defines
// ZARN_BRIDGE_HOST (the program) and ZARN_EDIT_BRIDGE_BUNDLE (the built Bridge).

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace zarn::test
{
struct BridgeHostRun
{
    bool started = false;
    bool finished = false;
    juce::uint32 exitCode = 255;
    juce::String output; // standard output and error together
    juce::var report;    // the "ZARN-BRIDGE-HOST {...}" line's object; void without one

    juce::String describe() const { return "exit " + juce::String (exitCode) + ", output: " + output; }
};

/** Starts the host with args, calls whileRunning about every 10 ms until it ends (at most
    timeoutMs, then it is killed), and returns what it did. */
inline BridgeHostRun runBridgeHost (juce::StringArray args, const std::function<void()>& whileRunning = {}, int timeoutMs = 60000)
{
    args.insert (0, ZARN_BRIDGE_HOST);
    BridgeHostRun run;
    juce::ChildProcess child;
    run.started = child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    if (! run.started)
        return run;

    // The host prints one short report at its end, far below a pipe's capacity: nothing
    // blocks it while the caller's work runs here.
    // JUCE 7.0.5's isRunning overwrites the stored exit status with 0 when asked again
    // after the child has been reaped: ask until it first says no, and never after.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! (run.finished = ! child.isRunning()) && juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (whileRunning)
            whileRunning();
        juce::Thread::sleep (10);
    }
    if (! run.finished)
        child.kill();
    run.output = child.readAllProcessOutput();
    run.exitCode = child.getExitCode();
    for (const auto& line : juce::StringArray::fromLines (run.output))
        if (line.startsWith ("ZARN-BRIDGE-HOST "))
            run.report = juce::JSON::parse (line.fromFirstOccurrenceOf (" ", false, false));
    return run;
}

/** The bundle and the timeline files: the arguments every run starts with. */
inline juce::StringArray bridgeHostArguments (const juce::File& input, const juce::File& output)
{
    return { "--plugin", ZARN_EDIT_BRIDGE_BUNDLE, "--input", input.getFullPathName(), "--output", output.getFullPathName() };
}

/** Writes 32-bit floating-point WAV, so that what the host reads is what the test made. */
inline bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

inline juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    if (rate != nullptr)
        *rate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}
} // namespace zarn::test
