/*
 * Finds processes matching the identity table by scanning /proc. isLiveRunning first calls
 * discoverNewProcesses, which lists the numeric /proc entries, reads command lines only for pids
 * not in `seen`, and records matches in `pids`. It then probes each remembered pid with signal 0
 * and drops those that no longer exist. Because `seen` is replaced on every scan, a pid's command
 * line is read once while it stays listed.
 */
#include "platform/LiveProcessWatch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zarn::platform
{
namespace
{
struct IdentityPattern
{
    const char* commandLineContains;
    const char* identity;
};

// Process names stand in for bundle identifiers; only Live matters to the application.
constexpr IdentityPattern identityPatterns[] = {
    { "Ableton Live", "com.ableton.live" },
};

bool isLiveIdentity (const std::string& identity)
{
    // rfind starting at position 0 can only match at the start, which makes this a prefix test.
    return identity.rfind ("com.ableton.live", 0) == 0;
}

int pidFromName (const char* name)
{
    // Names such as "." or "..", or any name containing a non-digit, are not process ids and give
    // -1.
    if (name == nullptr || *name == 0)
        return -1;

    long value = 0;
    for (auto* p = name; *p != 0; ++p)
    {
        if (*p < '0' || *p > '9')
            return -1;
        value = value * 10 + (*p - '0');
        // Rejecting values past this bound keeps a long run of digits from overflowing `value`.
        if (value > 0x3fffffff)
            return -1;
    }
    return static_cast<int> (value);
}
} // namespace

std::string LiveProcessWatch::applicationIdentity (const std::string& commandLine)
{
    for (auto& pattern : identityPatterns)
        if (commandLine.find (pattern.commandLineContains) != std::string::npos)
            return pattern.identity;

    return {};
}

std::string LiveProcessWatch::commandLineOf (int pid)
{
    auto path = "/proc/" + std::to_string (pid) + "/cmdline";
    auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};

    std::string text;
    char buffer[4096];
    for (;;)
    {
        auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append (buffer, static_cast<size_t> (n));
        if (text.size() > 65536) // a command line this long is no application's name
            break;
    }
    ::close (fd);

    // /proc cmdline separates arguments with NUL bytes and ends with one; trailing NULs are
    // dropped and inner ones become spaces, so "a\0b\0" reads as "a b".
    while (! text.empty() && text.back() == '\0')
        text.pop_back();
    for (auto& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

void LiveProcessWatch::discoverNewProcesses()
{
    std::set<int> listed;
    if (auto* dir = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (dir))
        {
            auto pid = pidFromName (entry->d_name);
            if (pid <= 0)
                continue;

            listed.insert (pid);
            // A pid listed at the previous check was classified then, so its command line is not
            // read again.
            if (seen.count (pid) != 0)
                continue;

            if (isLiveIdentity (applicationIdentity (commandLineOf (pid))))
                pids.insert (pid);
        }
        ::closedir (dir);
    }
    // Only pids present in this scan are kept, so a vanished pid leaves `seen`.
    seen = std::move (listed);
}

bool LiveProcessWatch::isLiveRunning()
{
    // The first check reads every process; later ones only the processes that appeared
    // since, as a launch notice would report them.
    discoverNewProcesses();

    for (auto it = pids.begin(); it != pids.end();)
    {
        // Signal 0 tests for existence without delivering anything; only ESRCH removes a pid, and
        // a permission error keeps it.
        if (::kill (*it, 0) != 0 && errno == ESRCH)
            it = pids.erase (it);
        else
            ++it;
    }
    return ! pids.empty();
}

bool abletonLiveIsRunning()
{
    // A single watch shared by every call, so later calls scan only new pids.
    static LiveProcessWatch watch;
    return watch.isLiveRunning();
}
} // namespace zarn::platform
