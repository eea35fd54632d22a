/*
 * Keeps the module's test counters as a fixed array of relaxed atomics indexed by Counter, plus a
 * bounded log of broken-rule lines behind a mutex. violation formats a line, prints it to standard
 * error, appends it to the log and adds one to the violations counter. The two exported C
 * functions let a test look a counter up by its name and read logged lines by a running index that
 * stays meaningful after older lines have been dropped.
 */
#include "PlugInCounters.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace zarn::araplug::counters
{
namespace
{
    std::array<std::atomic<int>, (size_t) Counter::count> values {};

    // zarnTestPlugInCounter casts a position in this array to a Counter, so the names must follow
    // the enum's order; the static_assert checks only that the counts agree.
    constexpr const char* names[] = { "araInitialisations", "araInitialiseCalls", "violations", "realtimeBlocksNotReady",
                                      "realtimeBlocksSkipped", "processorsAlive" };
    static_assert (std::size (names) == (size_t) Counter::count);

    constexpr size_t keptLines = 256;

    struct Lines
    {
        std::mutex lock;
        std::deque<std::string> lines;
        int dropped = 0; // lines before the kept ones
    };

    // The log is constructed on the first call, by whichever function reaches it first.
    Lines& lines()
    {
        static Lines l;
        return l;
    }
} // namespace

void add (Counter c, int delta) { values[(size_t) c].fetch_add (delta, std::memory_order_relaxed); }
int get (Counter c) { return values[(size_t) c].load (std::memory_order_relaxed); }

void violation (const char* format, ...)
{
    char text[512];
    va_list args;
    va_start (args, format);
    // Longer messages are cut to 511 characters plus the terminator.
    std::vsnprintf (text, sizeof (text), format, args);
    va_end (args);

    std::string line = std::string ("ARA rule broken: ") + text;
    std::fprintf (stderr, "%s\n", line.c_str());
    std::fflush (stderr);

    auto& l = lines();
    std::lock_guard lock (l.lock);
    l.lines.push_back (std::move (line));
    // The log holds at most 256 lines: pushing the 257th drops the oldest, and dropped records how
    // many have gone.
    if (l.lines.size() > keptLines)
    {
        l.lines.pop_front();
        ++l.dropped;
    }
    add (Counter::violations);
}
} // namespace zarn::araplug::counters

extern "C" int zarnTestPlugInCounter (const char* name)
{
    using namespace zarn::araplug::counters;
    if (name == nullptr)
        return -1;
    for (size_t i = 0; i < std::size (names); ++i)
        if (std::strcmp (name, names[i]) == 0)
            return get ((Counter) i);
    return -1;
}

extern "C" int zarnTestPlugInViolationLine (int index, char* buffer, int bufferSize)
{
    using namespace zarn::araplug::counters;
    auto& l = lines();
    std::lock_guard lock (l.lock);
    // index counts every line since the module started. With dropped = 10, index 10 is the oldest
    // kept line, and indices 0 to 9 return -1.
    const int i = index - l.dropped;
    if (i < 0 || i >= (int) l.lines.size())
        return -1;
    const auto& line = l.lines[(size_t) i];
    if (buffer != nullptr && bufferSize > 0)
    {
        // Copies at most bufferSize - 1 bytes and always terminates. The full length is returned,
        // so a caller sees truncation when the result is at least bufferSize.
        const auto n = std::min ((size_t) bufferSize - 1, line.size());
        std::memcpy (buffer, line.data(), n);
        buffer[n] = 0;
    }
    return (int) line.size();
}
