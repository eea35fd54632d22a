/*
 * Reports whether a process named as the application's executable is running, by scanning /proc.
 * applicationProcessName returns the name from an environment variable when that is set and not
 * empty, and the built-in executable name otherwise. isApplicationRunning compares that name, cut
 * to the kernel's process-name length, with each numeric /proc entry's comm file and stops at the
 * first match.
 */
#include "plugin/ApplicationPresence.h"

#include "shared/Product.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zarnedit
{
namespace
{
bool isNumeric (const char* s)
{
    // An empty name is not numeric, so only /proc entries that name a process are visited.
    if (*s == 0)
        return false;
    for (; *s != 0; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

std::string readComm (const std::string& pid)
{
    const auto path = "/proc/" + pid + "/comm";
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[64];
    // A single read of up to 64 bytes is enough, because comm holds a short name followed by a
    // newline.
    const auto n = ::read (fd, buffer, sizeof (buffer));
    ::close (fd);
    if (n <= 0)
        return {};
    std::string name (buffer, static_cast<size_t> (n));
    // The trailing newline is removed so the name compares equal to the wanted name.
    while (! name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name;
}
} // namespace

std::string applicationProcessName()
{
    if (const char* custom = std::getenv ("ZARN_BRIDGE_APPLICATION_NAME"); custom != nullptr && *custom != 0)
        return custom;
    return zarn::product::applicationExecutable;
}

bool isApplicationRunning()
{
    // The kernel keeps at most 15 characters of a process name.
    const auto wanted = applicationProcessName().substr (0, 15);
    auto* dir = ::opendir ("/proc");
    if (dir == nullptr)
        return false;
    bool found = false;
    while (! found)
    {
        const auto* entry = ::readdir (dir);
        if (entry == nullptr)
            break;
        // An unreadable comm, for example of a process that has exited, reads as an empty string
        // and does not match.
        if (isNumeric (entry->d_name))
            found = readComm (entry->d_name) == wanted;
    }
    ::closedir (dir);
    return found;
}
} // namespace zarnedit
