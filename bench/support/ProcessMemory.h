#pragma once

// The process's resident memory as Linux reports it, for the benchmarks' memory figures.

#include <fstream>
#include <string>

namespace zarn::bench
{
/** Kilobytes of one field of /proc/self/status ("VmRSS", "VmHWM"); -1 when absent. */
inline long statusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string prefix = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.rfind (prefix, 0) == 0)
            return std::stol (line.substr (prefix.size()));
    return -1;
}

/** Starts the peak resident memory (VmHWM) afresh at the current resident memory. */
inline void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}
} // namespace zarn::bench
