/*
 * Renders a bound plug-in instance offline into a WAV file in three steps on one RenderJob.
 * beginRender prepares the instance and opens the writer. runRenderBlocks feeds cleared buffers
 * while moving the play head, writes what the plug-in produces and tracks each channel's peak and
 * last audible sample. finishRender restores the instance, closes the file, copies channel 0 into
 * near-silent channels and builds the report. renderWith runs the steps for one instance;
 * renderDubsTogether begins every dub, renders all started jobs on parallel threads, then finishes
 * them. Paced jobs sleep after each block to cap their speed against real time.
 */
#include "align/RenderJob.h"

#include "align/ARASession.h"
#include "storage/AudioFileFacts.h"
#include "storage/AudioFormats.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace zarn::align
{
namespace
{
    constexpr int fastBlockSize = 512;
    // Paced blocks are clamped into 512 to 8192 samples; dub renders request 4096.
    constexpr int smallestPacedBlock = 512;
    constexpr int largestPacedBlock = 8192;
    constexpr int requestedPacedBlock = 4096;
    // The default pace cap is 32 times real time.
    constexpr double defaultMaximumSpeed = 32;
    constexpr int outputBufferBytes = 32768;

    // A channel this much quieter than channel 0 counts as silent, and is
    // filled with channel 0, when channel 0 itself is above the floor.
    constexpr float channelZeroFloor = 0.0001f;
    constexpr float silentFraction = 0.001f;
    // A sample above this magnitude counts as audible for the last-audible position.
    constexpr float audibleLevel = 0.00001f;

    const char* const renderFailed = "Offline render failed.";
    const char* const boundRequired = "Bound playback session and plugin instance are required.";

    juce::String noInstanceFor (int dub) { return "Dub " + juce::String (dub) + " has no bound plug-in instance to render it."; }

    // Undoes beginRender's changes to the play head and instance; called on each failure after the
    // instance was prepared, and at finish.
    void restoreInstance (ARAHost::RenderJob& job)
    {
        job.playHead.playing = false;
        job.instance.releaseResources();
        job.instance.setNonRealtime (job.wasNonRealtime);
    }

    /** The channels the fill overwrites with channel 0. */
    std::vector<int> channelsToFill (const ARAHost::RenderJob& job)
    {
        std::vector<int> result;
        // No fill for a single channel, or when channel 0's peak is at or below the floor; the
        // negated comparison also rejects NaN.
        if (job.channels < 2 || ! (job.peaks[0] > channelZeroFloor))
            return result;
        // For example, with a channel 0 peak of 0.5 the threshold is 0.0005: a channel peaking at
        // 0.0004 is filled, one at 0.001 is kept.
        for (int c = 1; c < job.channels; ++c)
            if (job.peaks[(size_t) c] <= silentFraction * job.peaks[0])
                result.push_back (c);
        return result;
    }
} // namespace

//==============================================================================
bool copyChannelZeroInWav (const juce::File& file, const std::vector<int>& channels)
{
    // Nothing to copy counts as success, and the file is not opened.
    if (channels.empty())
        return true;
    auto reader = storage::createWavReader (file);
    if (reader == nullptr)
        return false;
    const auto numChannels = (int) reader->numChannels;
    const auto bytesPerSample = (int) reader->bitsPerSample / 8;
    const auto frames = reader->lengthInSamples;
    // The reader is closed before the read-write stream opens.
    reader.reset();
    // Sample sizes under 8 bits give 0 bytes and are refused. Channel 0 itself and any index
    // outside the file are refused too, all before any byte changes.
    if (bytesPerSample <= 0)
        return false;
    for (int c : channels)
        if (c <= 0 || c >= numChannels)
            return false;

    const auto chunk = storage::findWavDataChunk (file);
    if (! chunk)
        return false;
    const auto dataOffset = (std::streamoff) chunk->offset;
    std::fstream stream (file.getFullPathName().toStdString(), std::ios::in | std::ios::out | std::ios::binary);
    if (! stream)
        return false;

    // Frames are interleaved. With 2 channels of 24-bit audio, each frame is 6 bytes and channel 1
    // starts at byte 3, which the memcpy overwrites with bytes 0 to 2.
    const auto frameBytes = (size_t) (numChannels * bytesPerSample);
    constexpr juce::int64 framesPerPass = 16384;
    std::vector<char> data ((size_t) framesPerPass * frameBytes);
    // Works in passes of 16384 frames, each rewritten in place; a failed read or write returns
    // false with the earlier passes already changed.
    for (juce::int64 first = 0; first < frames; first += framesPerPass)
    {
        const auto n = (size_t) std::min (framesPerPass, frames - first);
        const auto at = dataOffset + (std::streamoff) ((size_t) first * frameBytes);
        // A file stream needs a seek between reading and writing, so each pass seeks before the
        // read and again before the write.
        stream.seekg (at);
        if (! stream.read (data.data(), (std::streamsize) (n * frameBytes)))
            return false;
        for (size_t f = 0; f < n; ++f)
        {
            auto* frame = data.data() + f * frameBytes;
            for (int c : channels)
                std::memcpy (frame + c * bytesPerSample, frame, (size_t) bytesPerSample);
        }
        stream.seekp (at);
        if (! stream.write (data.data(), (std::streamsize) (n * frameBytes)))
            return false;
    }
    stream.close(); // fails when the last bytes cannot be written
    return ! stream.fail();
}

//==============================================================================
bool beginRender (ARAHost::RenderJob& job, const ARASession& document, int bits, int requestedBlock)
{
    job.startTime = juce::Time::getMillisecondCounterHiRes();
    // Paced jobs clamp the request into 512 to 8192 (16384 becomes 8192); fast jobs use 512.
    job.blockSize = job.paced ? juce::jlimit (smallestPacedBlock, largestPacedBlock, requestedBlock) : fastBlockSize;
    job.sampleRate = document.getSampleRate();
    const int documentChannels = document.getChannelCount();
    // A bits value of zero or below takes the document's, and either one passes through
    // wavBitsPerSample.
    job.bitsPerSample = wavBitsPerSample (bits > 0 ? bits : document.getBitsPerSample());

    // The negated comparison also fails a NaN rate; the instance has not been touched yet, so
    // there is nothing to restore.
    if (! (job.sampleRate > 0) || job.sampleCount < 1)
    {
        job.message = "Audio sample rate is unknown. Reload the guide and dub before rendering.";
        return false;
    }

    auto& instance = job.instance;
    // Only plug-ins with buses get their first input and output set: mono for a mono document,
    // stereo otherwise.
    if (instance.getBusCount (true) > 0 || instance.getBusCount (false) > 0)
    {
        auto layout = instance.getBusesLayout();
        const auto set = documentChannels < 2 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        if (! layout.inputBuses.isEmpty())
            layout.inputBuses.getReference (0) = set;
        if (! layout.outputBuses.isEmpty())
            layout.outputBuses.getReference (0) = set;
        instance.setBusesLayout (layout); // a refused layout keeps the old one
    }

    job.playHead.sampleRate = job.sampleRate;
    job.playHead.position = 0;
    job.playHead.playing = true;

    // Offline processing may wait for the plug-in's analysis; in real time it
    // would play silence until that is ready.
    job.wasNonRealtime = instance.isNonRealtime();
    instance.setNonRealtime (true);
    instance.setRateAndBufferSizeDetails (job.sampleRate, job.blockSize);
    instance.prepareToPlay (job.sampleRate, job.blockSize);

    // The widest of the document and both sides of the instance, at least 1: a mono document in a
    // stereo plug-in renders 2 channels. The buffer, peaks and writer all use this count.
    job.channels = std::max ({ 1, documentChannels, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels() });
    job.peaks.assign ((size_t) job.channels, 0.0f);
    job.lastAudible.assign ((size_t) job.channels, -1);
    job.writeFailed = false;

    job.outputFile.getParentDirectory().createDirectory();
    // Any earlier file at the path is removed first, so a failed begin leaves no file there.
    job.outputFile.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (job.outputFile, outputBufferBytes);
    if (! stream->openedOk())
    {
        stream.reset();
        job.outputFile.deleteFile();
        job.message = "Could not create output WAV.";
        restoreInstance (job);
        return false;
    }
    job.writer = storage::createWavWriter (std::move (stream), job.sampleRate, job.channels, job.bitsPerSample);
    if (job.writer == nullptr)
    {
        job.outputFile.deleteFile();
        job.message = "Could not create WAV writer.";
        restoreInstance (job);
        return false;
    }
    return true;
}

void runRenderBlocks (ARAHost::RenderJob& job)
{
    // One buffer serves every block and is cleared each time, so the plug-in's input is always
    // silence.
    juce::AudioBuffer<float> block (job.channels, job.blockSize);
    juce::MidiBuffer midi;
    // Speeds below 1 become 1, and speeds above 64 become 64.
    const double speed = job.maximumSpeed < 1 ? 1.0 : std::min (job.maximumSpeed, 64.0);

    for (juce::int64 position = 0; position < job.sampleCount;)
    {
        // The last block may be short: 10000 samples in blocks of 4096 run as 4096, 4096 and 1808.
        // The plug-in still processes a full buffer, but only n samples are measured and written.
        const int n = (int) std::min<juce::int64> (job.blockSize, job.sampleCount - position);
        block.clear();
        midi.clear();
        job.playHead.position = position;
        job.instance.processBlock (block, midi);

        for (int c = 0; c < job.channels; ++c)
        {
            const auto* samples = block.getReadPointer (c);
            auto& peak = job.peaks[(size_t) c];
            auto& last = job.lastAudible[(size_t) c];
            for (int i = 0; i < n; ++i)
            {
                const auto level = std::abs (samples[i]);
                peak = std::max (peak, level);
                if (level > audibleLevel)
                    last = position + i;
            }
        }
        // After the first failed write, the remaining blocks are still processed and measured but
        // no longer written.
        if (! job.writeFailed && ! job.writer->writeFromAudioSampleBuffer (block, 0, n))
            job.writeFailed = true;

        if (job.paced)
        {
            // The sleep is the block's duration divided by the speed, and at least 1 ms: 4096
            // samples at 48 kHz and 32x sleep about 2.67 ms.
            const double seconds = std::max (0.001, (double) n / job.sampleRate / speed);
            std::this_thread::sleep_for (std::chrono::nanoseconds ((juce::int64) std::ceil (seconds * 1.0e9)));
        }
        position += n;
    }
}

bool finishRender (ARAHost::RenderJob& job)
{
    // The instance is restored before the file is checked, so it goes back to its earlier mode
    // whether or not the write succeeded.
    restoreInstance (job);

    // The channels to fill are chosen from the peaks measured during rendering, before the file is
    // closed.
    const auto filled = channelsToFill (job);
    const bool whole = storage::finishWavFile (job.writer, job.outputFile);
    // A failed block write, a failed close or a failed channel fill each delete the output.
    if (job.writeFailed || ! whole || ! copyChannelZeroInWav (job.outputFile, filled))
    {
        // Nothing of a failed render stays: it is this job's file, never a whole one.
        job.outputFile.deleteFile();
        job.message = "Could not write rendered WAV.";
        return false;
    }

    // A filled channel now holds channel 0's samples, whatever it held before.
    juce::int64 lastAudible = -1;
    for (int c = 0; c < job.channels; ++c)
        if (std::find (filled.begin(), filled.end(), c) == filled.end())
            lastAudible = std::max (lastAudible, job.lastAudible[(size_t) c]);

    juce::String report;
    report << "Offline playback rendered.\n"
           << "Output: " << job.outputFile.getFullPathName() << "\n"
           << "Samples: " << juce::String (job.sampleCount) << "  Channels: " << juce::String (job.channels) << "  "
           << juce::String (juce::roundToInt (job.sampleRate)) << " Hz / " << juce::String (job.bitsPerSample) << "-bit";
    if (job.paced)
        report << "\nVocAlign 7 paced audio thread (maximum " << juce::String (job.maximumSpeed) << "x; block " << juce::String (job.blockSize) << ")";
    else
        report << "\nOriginal fast render";
    report << "; last audible sample: " << juce::String (lastAudible) << "; render elapsed ms: "
           << juce::String (juce::Time::getMillisecondCounterHiRes() - job.startTime, 1);
    job.message = report;
    return true;
}

//==============================================================================
bool ARAHost::renderWith (ARASession& document, juce::AudioPluginInstance& plugin, SimplePlayHead& head, juce::int64 sampleCount,
                          const juce::File& output, int bits, bool paced, double maximumSpeed, int blockSize)
{
    RenderJob job (plugin, head);
    job.sampleCount = sampleCount;
    job.outputFile = output;
    job.paced = paced;
    job.maximumSpeed = maximumSpeed;

    bool ok = beginRender (job, document, bits, blockSize);
    if (ok)
    {
        if (paced)
            std::thread ([&job] { runRenderBlocks (job); }).join();
        else
            runRenderBlocks (job);
        ok = finishRender (job);
    }
    status = job.message;
    return ok;
}

bool ARAHost::renderOffline (ARASession& document, const juce::File& output, int bits, bool paced, double maximumSpeed, int blockSize)
{
    // status starts as the generic failure; every path past the check below replaces it with
    // renderWith's message.
    status = renderFailed;
    if (instance == nullptr || playHead == nullptr || ! document.hasPlayback())
    {
        status = boundRequired;
        return false;
    }
    return renderWith (document, *instance, *playHead, document.getSampleCount(), output, bits, paced, maximumSpeed, blockSize);
}

bool ARAHost::renderDubOffline (ARASession& document, int dub, const juce::File& output, int bits, bool paced)
{
    // Dubs up to 1 use the main instance with the default cap and block size. Dub n from 2 upwards
    // uses extra instance n - 2, so dub 2 is extra instance 0.
    if (dub <= 1)
        return renderOffline (document, output, bits, paced, defaultMaximumSpeed, requestedPacedBlock);

    status = renderFailed;
    auto* extra = getExtraInstance (dub - 2);
    auto* head = getExtraPlayHead (dub - 2);
    if (extra == nullptr || head == nullptr || ! document.hasPlayback())
    {
        status = noInstanceFor (dub);
        return false;
    }
    return renderWith (document, *extra, *head, document.getDubSampleCount (dub), output, bits, paced, defaultMaximumSpeed, requestedPacedBlock);
}

std::vector<ARAHost::DubRender> ARAHost::renderDubsTogether (ARASession& document, const std::vector<std::pair<int, juce::File>>& dubs, int bits,
                                                             bool paced)
{
    std::vector<DubRender> rows;
    // jobs stays indexed like dubs and rows; only the indices in started hold a prepared job.
    std::vector<std::unique_ptr<RenderJob>> jobs (dubs.size());
    std::vector<size_t> started;

    for (size_t i = 0; i < dubs.size(); ++i)
    {
        const int dub = dubs[i].first;
        // Every dub gets a row in input order, whether or not it renders.
        rows.push_back ({ dub, false, {} });

        if (! document.hasPlayback())
        {
            rows[i].message = "Bound playback session is required.";
            continue;
        }
        auto* plugin = dub <= 1 ? instance.get() : getExtraInstance (dub - 2);
        auto* head = dub <= 1 ? playHead.get() : getExtraPlayHead (dub - 2);
        if (plugin == nullptr || head == nullptr)
        {
            rows[i].message = dub <= 1 ? juce::String (boundRequired) : noInstanceFor (dub);
            continue;
        }

        auto& job = jobs[i];
        job = std::make_unique<RenderJob> (*plugin, *head);
        job->sampleCount = dub <= 1 ? document.getSampleCount() : document.getDubSampleCount (dub);
        job->outputFile = dubs[i].second;
        job->paced = paced;
        job->maximumSpeed = defaultMaximumSpeed;
        if (beginRender (*job, document, bits, requestedPacedBlock))
            started.push_back (i);
        else
            rows[i].message = job->message;
    }

    {
        std::vector<std::thread> threads;
        threads.reserve (started.size());
        // All started jobs render at once, one thread each, and the scope joins them all before
        // any job is finished.
        for (auto i : started)
            threads.emplace_back ([job = jobs[i].get()] { runRenderBlocks (*job); });
        for (auto& t : threads)
            t.join();
    }

    // Finishing runs one job after another on the calling thread, only after every render thread
    // is done.
    for (auto i : started)
    {
        rows[i].success = finishRender (*jobs[i]);
        rows[i].message = jobs[i]->message;
    }
    return rows;
}
} // namespace zarn::align
