#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace zarn::platform
{
/** Writes all bytes to a descriptor, resuming after interruptions and short writes.
    False on the first real error (errno tells which). */
inline bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        auto written = ::write (fd, bytes, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= (size_t) written;
    }
    return true;
}
} // namespace zarn::platform
