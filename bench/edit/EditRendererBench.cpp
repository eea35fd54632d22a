// The EDIT renderer feeding a Bridge-paced reader in real time, with the built test editor
// doing the rendering: the renderer thread's CPU per second of played audio beside the
// editor's own cost for the same audio, the worst block, the heartbeat intervals as a
// Bridge would see them, and the blocks a Bridge plays dry after a start and after a locate.
//
// Each case plays 10 s (one minute over the six cases): a start, then a locate every 2 s.
// Counters (per second = per second of played audio):
//   editor_ms_per_s     the editor's render of 512-frame blocks, alone on this thread
//   renderer_ms_per_s   the renderer thread's CPU while playing (everything it does)
//   render_fn_ms_per_s  of which inside the render function (the editor's part)
//   renderer_vs_editor  renderer_ms_per_s / editor_ms_per_s
//   worst_block_us      the renderer's longest block (render and ring write)
//   block_p50_us, block_p99_us, block_max_us   render calls' wall time
//   hb_p50_ms, hb_p99_ms, hb_max_ms   renderer heartbeat intervals while playing
//   hb_stopped_max_ms   the longest interval in 1 s of stopped transport afterwards
//   dry_per_start, dry_per_locate     Bridge blocks that found the ring not yet filled
//   faults              reads that failed for any other reason (must be 0), and
//   faults_reason_N     how many for each FallbackReason N

#include "edit/EditAraHost.h"
#include "edit/EditRealtimeRenderer.h"
#include "plugin/EditedAudioReader.h"
#include "support/BenchHome.h"
#include "support/BenchMain.h"
#include "support/RegionTestSupport.h"
#include "edit/FakeBridgeTransport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <pthread.h>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using zarnedit::loadWord;

constexpr double kPlaySeconds = 10.0;
constexpr double kLocateEverySeconds = 2.0;
constexpr double kClipSeconds = 14.0;

double threadCpuSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

double percentile (std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort (values.begin(), values.end());
    return values[(size_t) std::min<double> ((double) values.size() - 1, std::floor (q * (double) values.size()))];
}

juce::File editorBundle()
{
    // The module binary's folder is <bundle>/Contents/<arch>-linux.
    return juce::File (ZARN_TEST_EDITOR_MODULE_DIR).getParentDirectory().getParentDirectory();
}

bool writeClip (const juce::File& file, double rate)
{
    const int frames = (int) (kClipSeconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random (5);
    for (int i = 0; i < frames; ++i)
    {
        const auto t = (double) i / rate;
        const auto x = (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.05 * (random.nextFloat() - 0.5f));
        audio.setSample (0, i, x);
        audio.setSample (1, i, -0.5f * x);
    }
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

void rendererWhilePlaying (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    zarn::bench::BenchHome home ("zarn-edit-renderer-bench");
    const auto clipFile = home.path().getChildFile ("clip.wav");
    if (! writeClip (clipFile, rate))
    {
        state.SkipWithError ("could not write the clip");
        return;
    }
    const auto clipFrames = (std::int64_t) (kClipSeconds * rate);

    zarnedit::EditAraHost host;
    zarnedit::EditAraHost::ClipPlacement placement;
    placement.file = clipFile;
    placement.lengthSamples = clipFrames;
    placement.sampleRate = rate;
    placement.channels = 2;
    if (! host.loadPlugin (editorBundle(), rate, {}) || ! host.openSession (placement))
    {
        state.SkipWithError (host.getStatus().toRawUTF8());
        return;
    }
    host.waitForAnalysis (15000);

    // The editor alone: the same 512-frame blocks the renderer asks for, over the whole clip.
    juce::AudioBuffer<float> scratch (2, zarnedit::EditRealtimeRenderer::kBlockFrames);
    const auto editorCpuBefore = threadCpuSeconds (CLOCK_THREAD_CPUTIME_ID);
    for (std::int64_t p = 0; p + scratch.getNumSamples() <= clipFrames; p += scratch.getNumSamples())
    {
        scratch.clear();
        host.renderProjectRange (scratch.getArrayOfWritePointers(), 2, p, scratch.getNumSamples());
    }
    const auto editorMsPerSecond = (threadCpuSeconds (CLOCK_THREAD_CPUTIME_ID) - editorCpuBefore) * 1000.0 / kClipSeconds;

    zarn::test::ScopedRegionName name;
    zarnedit::SharedRegionMap map;
    if (! map.openOrCreate (name.get()))
    {
        state.SkipWithError ("no region");
        return;
    }
    map.initialiseAsOwner (21);
    auto& region = *map.region();

    // Everything the render function records is allocated here, not on the renderer thread.
    const auto maxCalls = (size_t) (kPlaySeconds * rate / 512.0 * 2 + 64 * 16);
    std::vector<double> callMicros (maxCalls);
    std::atomic<size_t> calls { 0 };
    std::atomic<bool> haveThread { false };
    pthread_t rendererThread {};
    std::atomic<double> renderCpu { 0 };
    juce::CriticalSection hostLock; // as the EDIT module holds it around the editor

    {
        zarnedit::EditRealtimeRenderer renderer (map, 21);
        renderer.setChannelCount (2);
        renderer.setClipRange (0, clipFrames);
        renderer.setRenderFunction ([&] (float* const* channels, int count, std::int64_t first, int frames, double)
        {
            if (! haveThread.load())
            {
                rendererThread = pthread_self();
                haveThread = true;
            }
            const auto cpu = threadCpuSeconds (CLOCK_THREAD_CPUTIME_ID);
            const auto began = Clock::now();
            bool ok = false;
            {
                const juce::ScopedLock held (hostLock);
                ok = host.renderProjectRange (channels, count, first, frames);
            }
            const auto n = calls.fetch_add (1);
            if (n < callMicros.size())
                callMicros[n] = std::chrono::duration<double, std::micro> (Clock::now() - began).count();
            renderCpu = renderCpu.load() + threadCpuSeconds (CLOCK_THREAD_CPUTIME_ID) - cpu;
            return ok;
        });
        renderer.setSessionStatus (zarnedit::SessionState::realtimePlayback, true, true);
        renderer.setRuntimeEngaged (true);
        renderer.start();

        // The heartbeat as a Bridge sees it: intervals between changes.
        std::vector<double> beats, stoppedBeats;
        beats.reserve (1 << 20);
        stoppedBeats.reserve (1 << 16);
        std::atomic<bool> watching { true }, stopped { false };
        std::thread watcher ([&]
        {
            auto last = loadWord (region.status.rendererHeartbeat);
            auto lastChange = Clock::now();
            while (watching)
            {
                const auto now = Clock::now();
                const auto beat = loadWord (region.status.rendererHeartbeat);
                if (beat != last)
                {
                    (stopped ? stoppedBeats : beats).push_back (std::chrono::duration<double, std::milli> (now - lastChange).count());
                    last = beat;
                    lastChange = now;
                }
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
        });

        zarn::test::edit::FakeBridgeTransport bridge;
        bridge.sampleRate = rate;
        bridge.maximumBlockSize = (std::uint32_t) block;
        std::vector<float> left ((size_t) block), right ((size_t) block);
        float* out[] = { left.data(), right.data() };
        const auto blocksPerSecond = rate / block;
        const int totalBlocks = (int) std::ceil (blocksPerSecond * kPlaySeconds);
        const int locateEvery = std::max (1, (int) std::round (blocksPerSecond * kLocateEverySeconds));
        const auto maxStart = clipFrames - (std::int64_t) ((kLocateEverySeconds + 0.5) * rate);
        int dryAfterStart = 0, dryAfterLocate = 0, locates = 0, faults = 0;
        int faultsByReason[16] = {};
        bool filling = false;
        double rendererCpuBefore = 0;
        clockid_t rendererClock {};

        const auto begin = Clock::now();
        for (int b = 0; b < totalBlocks; ++b)
        {
            if (b % locateEvery == 0)
            {
                // Start at 0.3 s, then jump around the clip.
                const auto to = b == 0 ? (std::int64_t) (0.3 * rate) : (std::int64_t) (b * 7919LL * 13) % maxStart;
                bridge.startAt (region, to);
                filling = true;
                locates += b == 0 ? 0 : 1;
            }
            else
            {
                bridge.position += block;
                bridge.publish (region);
            }

            zarnedit::RingReadRequest request { bridge.position, block, bridge.armToken, 21, rate };
            auto reason = zarnedit::FallbackReason::none;
            if (zarnedit::readEditedAudio (region, request, out, 2, reason))
                filling = false;
            else if (filling && (reason == zarnedit::FallbackReason::notReady || reason == zarnedit::FallbackReason::outOfDate))
                ++(locates == 0 ? dryAfterStart : dryAfterLocate);
            else
            {
                ++faults;
                ++faultsByReason[static_cast<int> (reason) & 15];
            }

            if (b == 0)
            {
                // The renderer's CPU is counted from the first render on.
                while (! haveThread.load())
                    std::this_thread::yield();
                pthread_getcpuclockid (rendererThread, &rendererClock);
                rendererCpuBefore = threadCpuSeconds (rendererClock) - renderCpu.load();
            }
            std::this_thread::sleep_until (begin + std::chrono::microseconds ((long long) ((b + 1) * 1.0e6 / blocksPerSecond)));
        }
        const auto playedSeconds = std::chrono::duration<double> (Clock::now() - begin).count();
        const auto rendererMsPerSecond = (threadCpuSeconds (rendererClock) - rendererCpuBefore) * 1000.0 / playedSeconds;
        const auto renderFnMsPerSecond = renderCpu.load() * 1000.0 / playedSeconds;

        // Stopped: only the heartbeat and the status go on.
        bridge.playing = false;
        stopped = true;
        for (int i = 0; i < 40; ++i)
        {
            bridge.publish (region);
            std::this_thread::sleep_for (std::chrono::milliseconds (25));
        }
        watching = false;
        watcher.join();
        const auto counters = renderer.getCounters();
        renderer.stopAndWait();

        std::vector<double> blockTimes (callMicros.begin(), callMicros.begin() + (long) std::min (calls.load(), callMicros.size()));
        // The work ran once above, paced by the clock; its time is the audio it played.
        for (auto _ : state)
            state.SetIterationTime (playedSeconds);
        state.counters["editor_ms_per_s"] = editorMsPerSecond;
        state.counters["renderer_ms_per_s"] = rendererMsPerSecond;
        state.counters["render_fn_ms_per_s"] = renderFnMsPerSecond;
        state.counters["renderer_vs_editor"] = editorMsPerSecond > 0 ? rendererMsPerSecond / editorMsPerSecond : 0;
        state.counters["worst_block_us"] = counters.longestBlockMicros;
        state.counters["block_p50_us"] = percentile (blockTimes, 0.5);
        state.counters["block_p99_us"] = percentile (blockTimes, 0.99);
        state.counters["block_max_us"] = blockTimes.empty() ? 0 : *std::max_element (blockTimes.begin(), blockTimes.end());
        state.counters["hb_p50_ms"] = percentile (beats, 0.5);
        state.counters["hb_p99_ms"] = percentile (beats, 0.99);
        state.counters["hb_max_ms"] = beats.empty() ? 0 : *std::max_element (beats.begin(), beats.end());
        state.counters["hb_stopped_max_ms"] = stoppedBeats.empty() ? 0 : *std::max_element (stoppedBeats.begin(), stoppedBeats.end());
        state.counters["dry_per_start"] = dryAfterStart;
        state.counters["dry_per_locate"] = locates > 0 ? (double) dryAfterLocate / locates : 0;
        state.counters["faults"] = faults;
        state.counters["rendered_blocks"] = (double) counters.blocksRendered;
        for (int r = 0; r < 16; ++r)
            if (faultsByReason[r] != 0)
                state.counters["faults_reason_" + std::to_string (r)] = faultsByReason[r];
    }
    host.closeSession();
    host.unloadPlugin();
}
} // namespace

BENCHMARK (rendererWhilePlaying)
    ->ArgNames ({ "rate", "block" })
    ->Args ({ 44100, 32 })
    ->Args ({ 44100, 512 })
    ->Args ({ 48000, 128 })
    ->Args ({ 48000, 4096 })
    ->Args ({ 96000, 32 })
    ->Args ({ 96000, 1024 })
    ->Iterations (1)
    ->Unit (benchmark::kSecond)
    ->UseManualTime();

int main (int argc, char** argv)
{
    return zarn::bench::runWithJuce (argc, argv);
}
