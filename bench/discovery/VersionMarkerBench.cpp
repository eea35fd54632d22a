// Version-marker search over a 60 MB plug-in executable, beside a plain read of the same
// file. Run: build/bench/discovery/zarn_discovery_bench
// The file (random bytes, the marker only in its last bytes, so the whole file is searched)
// goes to the temporary folder and is removed at the end. The first read warms the page
// cache, so both figures are from memory, not from the disk.

#include "discovery/CandidateQualification.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <cstring>
#include <random>
#include <unistd.h>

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

void MarkerSearch (benchmark::State& state)
{
    const auto& file = executable();
    for (auto _ : state)
    {
        bool found = zarn::discovery::fileContainsMarker (file, kMarker);
        if (! found)
            state.SkipWithError ("marker not found");
        benchmark::DoNotOptimize (found);
    }
    state.SetBytesProcessed (state.iterations() * kFileBytes);
}

// The same 4096-byte reads without searching: the floor the search stands on.
void PlainRead (benchmark::State& state)
{
    const auto& file = executable();
    std::vector<char> buffer ((size_t) state.range (0));
    for (auto _ : state)
    {
        int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        std::int64_t total = 0;
        for (ssize_t got; (got = ::read (fd, buffer.data(), buffer.size())) > 0;)
            total += got;
        ::close (fd);
        benchmark::DoNotOptimize (total);
    }
    state.SetBytesProcessed (state.iterations() * kFileBytes);
}
} // namespace

BENCHMARK (MarkerSearch)->Unit (benchmark::kMillisecond);
BENCHMARK (PlainRead)->Arg (4096)->Arg (1 << 20)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    executable();
    benchmark::RunSpecifiedBenchmarks();
    executable().deleteFile();
    return 0;
}
