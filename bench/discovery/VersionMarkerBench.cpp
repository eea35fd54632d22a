// Version-marker search over a 60 MB plug-in executable, beside plain reads of the same
// file. Run: build/bench/discovery/zarn_discovery_bench
// The file (random bytes, the marker only in its last bytes, so the whole file is searched)
// goes to the temporary folder and is removed at the end. The first read warms the page
// cache, so every figure is from memory, not from the disk.

#include "discovery/CandidateQualification.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <unistd.h>
#include <vector>

namespace
{
constexpr std::int64_t kFileBytes = 60 * 1000 * 1000;
const std::string kMarker = "7.0.11";

const juce::File& executable()
{
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("zarn-discovery-bench-" + juce::String (getpid()) + ".so");
        std::string bytes ((size_t) kFileBytes, '\0');
        std::mt19937_64 random (7);
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8)
        {
            auto word = random();
            std::memcpy (bytes.data() + i, &word, 8);
        }
        // No marker by chance: digits and dots are rare enough, but make sure.
        for (auto& c : bytes)
            if (c == '7')
                c = '8';
        bytes.replace (bytes.size() - kMarker.size(), kMarker.size(), kMarker);
        f.replaceWithData (bytes.data(), bytes.size());
        return f;
    }();
    return file;
}

/** Seconds of one pass of reads of chunk bytes over the whole file, without searching. */
double plainReadSeconds (const juce::File& file, std::vector<char>& buffer)
{
    const auto start = std::chrono::steady_clock::now();
    int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    std::int64_t total = 0;
    for (ssize_t got; fd >= 0 && (got = ::read (fd, buffer.data(), buffer.size())) > 0;)
        total += got;
    if (fd >= 0)
        ::close (fd);
    benchmark::DoNotOptimize (total);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return total == kFileBytes ? seconds : -1.0;
}

// The search, each iteration beside the floor it stands on: the same 4096-byte reads
// without searching, and reads of 1 MiB. The three take turns in changing order, so none
// always runs right after another; the case's time is the search alone.
void MarkerSearch (benchmark::State& state)
{
    const auto& file = executable();
    std::vector<char> small (4096), large (1 << 20);
    double read4k = 0, read1M = 0;
    int round = 0;
    for (auto _ : state)
    {
        double searchSeconds = 0;
        bool readsWhole = true;
        const std::function<void()> steps[] = {
            [&]
            {
                const auto start = std::chrono::steady_clock::now();
                bool found = zarn::discovery::fileContainsMarker (file, kMarker);
                benchmark::DoNotOptimize (found);
                searchSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                if (! found)
                    searchSeconds = -1.0;
            },
            [&] { const auto s = plainReadSeconds (file, small); readsWhole = readsWhole && s >= 0; read4k += s; },
            [&] { const auto s = plainReadSeconds (file, large); readsWhole = readsWhole && s >= 0; read1M += s; },
        };
        for (int i = 0; i < 3; ++i)
            steps[(round + i) % 3]();
        ++round;
        if (searchSeconds < 0 || ! readsWhole)
        {
            state.SkipWithError (searchSeconds < 0 ? "marker not found" : "the file could not be read whole");
            break;
        }
        state.SetIterationTime (searchSeconds);
    }
    state.SetBytesProcessed (state.iterations() * kFileBytes);
    if (state.iterations() > 0)
    {
        state.counters["read_4KiB_ms"] = 1000.0 * read4k / (double) state.iterations();
        state.counters["read_1MiB_ms"] = 1000.0 * read1M / (double) state.iterations();
    }
}
} // namespace

BENCHMARK (MarkerSearch)->Unit (benchmark::kMillisecond)->UseManualTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    executable();
    benchmark::RunSpecifiedBenchmarks();
    executable().deleteFile();
    return 0;
}
