#pragma once

#include <juce_core/juce_core.h>

namespace zarn::platform
{
/** Copies source's bytes into destination, which must not exist yet (a link or file planted
    under that name makes it fail rather than be written through). Uses the kernel's
    in-place copy where it can, so a large WAV copies about as fast as cp; falls back to
    reading and writing in 1 MiB blocks. The source is opened as a file named from outside
    (platform/RegularFileInput.h): anything but a regular file is refused unopened. On
    failure the partial destination is removed.
    Any thread. */
bool copyFileContents (const juce::File& source, const juce::File& destination);
} // namespace zarn::platform
