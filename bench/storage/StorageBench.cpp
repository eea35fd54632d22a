// Clip import and waveform speed and memory. Run: build/bench/storage/zarn_storage_bench
// (needs sox on the PATH for the reference conversion; the test files go to the temporary
// folder and are removed at the end).

#include "storage/WaveformCache.h"
#include "storage/WorkingFolders.h"
#include "storage/AudioFormats.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <malloc.h>
#include <sched.h>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

juce::File benchFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zarn-storage-bench-" + juce::String (getpid()));
        f.createDirectory();
        return f;
    }();
    return folder;
}


/** A test file of the given facts (made once per run). */
juce::File makeFile (const juce::String& name, double rate, int channels, int bits, double seconds)
{
    const auto file = benchFolder().getChildFile (name);
    if (file.existsAsFile())
        return file;

    auto stream = std::make_unique<juce::FileOutputStream> (file, 1 << 20);
    auto writer = zarn::storage::createWavWriter (std::move (stream), rate, channels, bits);
    const auto frames = (juce::int64) (seconds * rate);
    constexpr int block = 65536;
    juce::AudioBuffer<float> buffer (channels, block);
    juce::Random random (42);
    for (juce::int64 pos = 0; pos < frames; pos += block)
    {
        const int n = (int) std::min<juce::int64> (block, frames - pos);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin ((float) (pos + i) * 0.01f * (float) (ch + 1)) + 0.1f * (random.nextFloat() - 0.5f));
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
    return file;
}

long statusKiB (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::atol (line.c_str() + std::strlen (key));
    return 0;
}

/** The heap in use (small blocks and mapped blocks), sampled every millisecond while the
    work runs; returns the peak above what was in use before. */
double peakHeapMiBDuring (const std::function<void()>& work)
{
    const auto inUse = [] { const auto m = mallinfo2(); return (double) (m.uordblks + m.hblkhd); };
    const double baseline = inUse();
    std::atomic<bool> done { false };
    double peak = baseline;
    std::thread sampler ([&]
    {
        while (! done.load())
        {
            peak = std::max (peak, inUse());
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    work();
    done = true;
    sampler.join();
    return (std::max (peak, inUse()) - baseline) / (1024.0 * 1024.0);
}

/** Resets the kernel's peak-RSS mark to the current RSS. */
void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

double secondsOf (const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double> (Clock::now() - start).count();
}

double commandSeconds (const juce::String& command)
{
    double seconds = 0;
    const auto run = [&] { seconds = secondsOf ([&] { [[maybe_unused]] auto r = std::system (command.toRawUTF8()); }); };
    run();
    return seconds;
}

void restrictToCores (int cores)
{
    cpu_set_t set;
    CPU_ZERO (&set);
    cpu_set_t current;
    sched_getaffinity (0, sizeof (current), &current);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET (cpu, &current))
        {
            CPU_SET (cpu, &set);
            ++taken;
        }
    sched_setaffinity (0, sizeof (set), &set);
}

//==============================================================================
// One 10-minute stereo 24-bit 44.1 kHz Dub imported into a 48 kHz session.
void BM_ImportDubTo48k (benchmark::State& state)
{
    const auto source = makeFile ("dub-10min-44k-24.wav", 44100, 2, 24, 600);
    const auto destination = benchFolder().getChildFile ("dub-48k.wav");

    for (auto _ : state)
    {
        const long baseline = statusKiB ("VmRSS:");
        resetPeakMemory();
        juce::String error;
        state.counters["heap_peak_MiB"] = peakHeapMiBDuring ([&]
        {
            if (! WorkingFolders::importAudioFile (source, destination, 0, -1, 48000, &error))
                state.SkipWithError (error.toRawUTF8());
        });
        state.counters["rss_peak_MiB_above_baseline"] = (double) (statusKiB ("VmHWM:") - baseline) / 1024.0;
    }

    state.counters["realtime_x"] = benchmark::Counter (600.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
    const auto soxOut = benchFolder().getChildFile ("sox-48k.wav");
    state.counters["sox_s"] = commandSeconds ("sox '" + source.getFullPathName() + "' -r 48000 '" + soxOut.getFullPathName() + "'");
    soxOut.deleteFile();
}
BENCHMARK (BM_ImportDubTo48k)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (3);

// Eight such Dubs one after the other, as the session hand-shake waits for them, on 2 cores.
void BM_EightDubsOnTwoCores (benchmark::State& state)
{
    const auto source = makeFile ("dub-10min-44k-24.wav", 44100, 2, 24, 600);
    restrictToCores (2);
    for (auto _ : state)
        for (int i = 0; i < 8; ++i)
            if (! WorkingFolders::importAudioFile (source, benchFolder().getChildFile ("dub-" + juce::String (i) + ".wav"), 0, -1, 48000))
                state.SkipWithError ("import failed");
    restrictToCores (CPU_SETSIZE);
    for (int i = 0; i < 8; ++i)
        benchFolder().getChildFile ("dub-" + juce::String (i) + ".wav").deleteFile();
}
// The converter alone: one channel, 60 s at 44.1 kHz to 48 kHz, in memory.
void BM_ResampleOneChannel (benchmark::State& state)
{
    juce::AudioBuffer<float> input (1, 44100 * 60), output;
    juce::Random random (1);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, random.nextFloat() - 0.5f);
    for (auto _ : state)
        WorkingFolders::resampleBuffer (input, 44100, output, 48000);
    state.counters["output_samples_per_s"] = benchmark::Counter (48000.0 * 60 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_ResampleOneChannel)->Unit (benchmark::kMillisecond)->Iterations (5);

// Same rate, a range: decoding and encoding alone, for comparison.
void BM_RewriteDubSameRate (benchmark::State& state)
{
    const auto source = makeFile ("dub-10min-44k-24.wav", 44100, 2, 24, 600);
    for (auto _ : state)
        if (! WorkingFolders::importAudioFile (source, benchFolder().getChildFile ("rewrite.wav"), 1, -1, 0))
            state.SkipWithError ("rewrite failed");
}
BENCHMARK (BM_RewriteDubSameRate)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (2);

BENCHMARK (BM_EightDubsOnTwoCores)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);

// Same rate and depth: a byte copy, beside cp of the same file.
void BM_PlainCopy (benchmark::State& state)
{
    const auto source = makeFile ("dub-10min-44k-24.wav", 44100, 2, 24, 600);
    const auto destination = benchFolder().getChildFile ("copy.wav");
    for (auto _ : state)
    {
        state.PauseTiming(); // like cp below, into a name that does not exist yet
        destination.deleteFile();
        state.ResumeTiming();
        if (! WorkingFolders::importAudioFile (source, destination, 0, -1, 44100))
            state.SkipWithError ("copy failed");
    }

    const auto cpOut = benchFolder().getChildFile ("cp.wav");
    double cp = 0;
    for (int i = 0; i < 3; ++i)
    {
        cpOut.deleteFile();
        cp += commandSeconds ("cp '" + source.getFullPathName() + "' '" + cpOut.getFullPathName() + "'");
    }
    state.counters["cp_s"] = cp / 3.0;
    state.counters["bytes_per_second"] = benchmark::Counter ((double) source.getSize() * (double) state.iterations(), benchmark::Counter::kIsRate);
    cpOut.deleteFile();
}
BENCHMARK (BM_PlainCopy)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

// The waveform summary of a 1-hour file, beside one plain read of the same file.
void BM_WaveformSummaryOneHour (benchmark::State& state)
{
    const auto file = makeFile ("hour-44k-16.wav", 44100, 2, 16, 3600);
    for (auto _ : state)
        if (! WaveformCache::read (file).valid)
            state.SkipWithError ("summary failed");

    state.counters["read_once_s"] = secondsOf ([&]
    {
        auto reader = zarn::storage::createAudioReader (file);
        juce::AudioBuffer<float> buffer (2, 65536);
        for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += 65536)
            reader->read (buffer.getArrayOfWritePointers(), 2, pos, 65536);
    });
}
BENCHMARK (BM_WaveformSummaryOneHour)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (2);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchFolder().deleteRecursively();
    return 0;
}
