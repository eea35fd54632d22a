#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace zarn::platform
{
/** The one way to open a file whose name came from outside Zarn (Live's clip files, the
    device's paths) for reading. A FIFO nobody writes, a device or a socket could hold an
    open or a read for good, so anything that is not a regular file is refused before it is
    opened; the open itself cannot block (non-blocking, then checked to be the same regular
    file that was looked at), and the descriptor is switched back to blocking reads.

    Returns the descriptor, which the caller closes, or -1 with errno set: ENOENT when the
    file is missing, EINVAL when it is not a regular file, else the open's own error.
    Any thread. */
int openRegularFileForReading (const juce::File& file);

/** True when openRegularFileForReading opens the file (the descriptor is closed again);
    false with its errno otherwise. */
bool isReadableRegularFile (const juce::File& file);

/** A seekable stream over openRegularFileForReading; null when it refuses. */
std::unique_ptr<juce::InputStream> openRegularFileStream (const juce::File& file);
} // namespace zarn::platform
