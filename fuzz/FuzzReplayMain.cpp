// Replays files (or every file in folders) through LLVMFuzzerTestOneInput, so that a
// fuzz target's corpus runs as an ordinary regression test without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
int replayFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        std::fprintf (stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    int failures = 0;
    size_t count = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::filesystem::path p (argv[i]);
        if (std::filesystem::is_directory (p))
        {
            for (auto& entry : std::filesystem::recursive_directory_iterator (p))
                if (entry.is_regular_file())
                {
                    failures += replayFile (entry.path());
                    ++count;
                }
        }
        else
        {
            failures += replayFile (p);
            ++count;
        }
    }
    // An empty input is always worth one run.
    LLVMFuzzerTestOneInput (nullptr, 0);
    std::printf ("replayed %zu inputs\n", count);
    return failures == 0 && count > 0 ? 0 : 1;
}
