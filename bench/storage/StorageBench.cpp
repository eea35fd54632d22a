// Clip import and waveform speed and memory. Run: build/bench/storage/zarn_storage_bench
// (sox and cp on the PATH give the comparisons; the test files go to the temporary folder
// and are removed at the end). Where a case has a comparison, each iteration runs both, in
// alternating order, and the case's time is its own work alone.

#include "storage/WaveformCache.h"
#include "storage/WorkingFolders.h"
#include "storage/AudioFormats.h"
#include "platform/ChildProcessRunner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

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

/** The resident set's peak over a whole case, above what was resident before its first
    iteration. Freed heap is handed back to the system first, so that memory kept from
    earlier cases does not hide this one's. */
class PeakResidentMemory
{
public:
    PeakResidentMemory()
    {
        ::malloc_trim (0);
        baseline = statusKiB ("VmRSS:");
        std::ofstream ("/proc/self/clear_refs") << "5"; // the peak mark starts from here
    }

    double MiBAboveBaseline() const { return (double) (statusKiB ("VmHWM:") - baseline) / 1024.0; }

private:
    long baseline = 0;
};

double secondsOf (const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** The executable of that name in a folder of PATH; none when there is none. */
juce::File programOnPath (const juce::String& name)
{
    const char* path = std::getenv ("PATH");
    for (auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "", ":", {}))
        if (juce::File::isAbsolutePath (folder))
            if (auto candidate = juce::File (folder).getChildFile (name);
                candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
    return {};
}

/** A comparison program run beside a measured case, started directly, without a shell: its
    figure is the program's work plus one process start (a few milliseconds). */
class Anchor
{
public:
    explicit Anchor (const juce::String& programName) : program (programOnPath (programName)), name (programName) {}

    bool available() const { return program != juce::File(); }

    /** Runs the program once with the arguments and adds its time; false (and the reason in
        the case's error) when it failed. */
    bool run (benchmark::State& state, const juce::StringArray& arguments)
    {
        juce::StringArray command (program.getFullPathName());
        command.addArray (arguments);
        zarn::platform::ChildProcessResult result;
        seconds += secondsOf ([&] { result = zarn::platform::runChildProcess (command); });
        ++runs;
        if (result.exitedWith (0))
            return true;
        failure = name.toStdString() + " failed: "
                  + (result.error.isNotEmpty() ? result.error.toStdString() : "exit " + std::to_string (result.exitCode));
        state.SkipWithError (failure.c_str());
        return false;
    }

    /** Its mean time per run as the counter of that name; a label when it is missing. */
    void report (benchmark::State& state, const std::string& counter) const
    {
        if (! available())
            state.SetLabel ((name + " not found on the PATH: no comparison").toStdString());
        else if (runs > 0)
            state.counters[counter] = seconds / runs;
    }

private:
    juce::File program;
    juce::String name;
    double seconds = 0;
    int runs = 0;
    std::string failure; // kept alive for SkipWithError
};

/** Writes the test folder's file system still holds back to the disk, so that the next
    step does not pay for the last one's writes. */
void settleWrites()
{
    const int fd = ::open (benchFolder().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::syncfs (fd);
        ::close (fd);
    }
}

/** Runs the measured work and its anchor in one iteration, the anchor first in every
    other iteration so that neither always finds the caches the other warmed; before each
    of them, outside the time, the writes of the one before are settled. */
class Alternation
{
public:
    /** The measured work's seconds, for SetIterationTime. */
    double run (const std::function<void()>& measured, const std::function<void()>& anchor)
    {
        const bool anchorFirst = (round++ % 2) == 1;
        if (anchorFirst)
        {
            settleWrites();
            anchor();
        }
        settleWrites();
        const auto seconds = secondsOf (measured);
        if (! anchorFirst)
        {
            settleWrites();
            anchor();
        }
        return seconds;
    }

private:
    int round = 0;
};

/** Pins the calling thread (and the threads it starts meanwhile) to its first n allowed
    cores, and gives back the cores it had when the object goes. */
class ScopedCoreLimit
{
public:
    explicit ScopedCoreLimit (int cores)
    {
        CPU_ZERO (&original);
        saved = ::sched_getaffinity (0, sizeof (original), &original) == 0;
        cpu_set_t set;
        CPU_ZERO (&set);
        for (int cpu = 0, taken = 0; saved && cpu < CPU_SETSIZE && taken < cores; ++cpu)
            if (CPU_ISSET (cpu, &original))
            {
                CPU_SET (cpu, &set);
                ++taken;
            }
        pinned = saved && ::sched_setaffinity (0, sizeof (set), &set) == 0;
    }

    ~ScopedCoreLimit()
    {
        if (pinned)
            ::sched_setaffinity (0, sizeof (original), &original);
    }

    ScopedCoreLimit (const ScopedCoreLimit&) = delete;
    ScopedCoreLimit& operator= (const ScopedCoreLimit&) = delete;

    bool isPinned() const noexcept { return pinned; }

private:
    cpu_set_t original;
    bool saved = false, pinned = false;
};

//==============================================================================
// One 10-minute stereo 24-bit 44.1 kHz Dub imported into a 48 kHz session, each
// iteration beside sox converting the same file.
void BM_ImportDubTo48k (benchmark::State& state)
{
    const auto source = makeFile ("dub-10min-44k-24.wav", 44100, 2, 24, 600);
    const auto destination = benchFolder().getChildFile ("dub-48k.wav");
    const auto soxOut = benchFolder().getChildFile ("sox-48k.wav");
    Anchor sox ("sox");
    Alternation alternation;

    PeakResidentMemory resident;
    double heapPeak = 0;
    for (auto _ : state)
    {
        destination.deleteFile();
        soxOut.deleteFile();
        juce::String error;
        bool imported = true;
        const auto seconds = alternation.run ([&]
        {
            heapPeak = std::max (heapPeak, peakHeapMiBDuring ([&] { imported = WorkingFolders::importAudioFile (source, destination, 0, -1, 48000, &error); }));
        },
        [&]
        {
            if (sox.available())
                sox.run (state, { source.getFullPathName(), "-r", "48000", soxOut.getFullPathName() });
        });
        if (! imported)
            state.SkipWithError (error.toRawUTF8());
        if (state.error_occurred())
            break;
        state.SetIterationTime (seconds);
    }

    state.counters["heap_peak_MiB"] = heapPeak;
    state.counters["rss_peak_MiB_above_baseline"] = resident.MiBAboveBaseline();
    state.counters["realtime_x"] = benchmark::Counter (600.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
    sox.report (state, "sox_s");
    destination.deleteFile();
    soxOut.deleteFile();
}
BENCHMARK (BM_ImportDubTo48k)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (4);

// Eight such Dubs one after the other, as the session hand-shake waits for them, on 2 cores.
void BM_EightDubsOnTwoCores (benchmark::State& state)
{
    const auto source = makeFile ("dub-10min-44k-24.wav", 44100, 2, 24, 600);
    ScopedCoreLimit twoCores (2);
    if (! twoCores.isPinned())
        state.SkipWithError ("could not pin the thread to 2 cores");
    for (auto _ : state)
        for (int i = 0; i < 8; ++i)
            if (! WorkingFolders::importAudioFile (source, benchFolder().getChildFile ("dub-" + juce::String (i) + ".wav"), 0, -1, 48000))
            {
                state.SkipWithError ("import failed");
                break;
            }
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

// Same rate and depth: a byte copy, each iteration beside cp of the same file; both write
// a name that does not exist yet.
void BM_PlainCopy (benchmark::State& state)
{
    const auto source = makeFile ("dub-10min-44k-24.wav", 44100, 2, 24, 600);
    const auto destination = benchFolder().getChildFile ("copy.wav");
    const auto cpOut = benchFolder().getChildFile ("cp.wav");
    Anchor cp ("cp");
    Alternation alternation;
    for (auto _ : state)
    {
        destination.deleteFile();
        cpOut.deleteFile();
        bool copied = true;
        const auto seconds = alternation.run ([&] { copied = WorkingFolders::importAudioFile (source, destination, 0, -1, 44100); },
                                                   [&] { if (cp.available()) cp.run (state, { source.getFullPathName(), cpOut.getFullPathName() }); });
        if (! copied)
            state.SkipWithError ("copy failed");
        if (state.error_occurred())
            break;
        state.SetIterationTime (seconds);
    }
    cp.report (state, "cp_s");
    state.counters["bytes_per_second"] = benchmark::Counter ((double) source.getSize() * (double) state.iterations(), benchmark::Counter::kIsRate);
    destination.deleteFile();
    cpOut.deleteFile();
}
BENCHMARK (BM_PlainCopy)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (6);

// The waveform summary of a 1-hour file, each iteration beside one plain read of the same
// file.
void BM_WaveformSummaryOneHour (benchmark::State& state)
{
    const auto file = makeFile ("hour-44k-16.wav", 44100, 2, 16, 3600);
    double readSeconds = 0;
    Alternation alternation;
    for (auto _ : state)
    {
        bool valid = true;
        const auto seconds = alternation.run ([&] { valid = WaveformCache::read (file).valid; }, [&]
        {
            readSeconds += secondsOf ([&]
            {
                auto reader = zarn::storage::createAudioReader (file);
                juce::AudioBuffer<float> buffer (2, 65536);
                for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += 65536)
                    reader->read (buffer.getArrayOfWritePointers(), 2, pos, 65536);
            });
        });
        if (! valid)
        {
            state.SkipWithError ("summary failed");
            break;
        }
        state.SetIterationTime (seconds);
    }
    if (state.iterations() > 0)
        state.counters["read_once_s"] = readSeconds / (double) state.iterations();
}
BENCHMARK (BM_WaveformSummaryOneHour)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (4);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchFolder().deleteRecursively();
    return 0;
}
