#pragma once

#include <juce_core/juce_core.h>

namespace zarn::platform
{
enum class CopyFailure
{
    none,
    source,     // the source could not be opened or read
    destination // the copy could not be created or written (a full disk, a file-size limit, ...)
};

/** Copies source's bytes into destination, which must not exist yet (a link or file planted
    under that name makes it fail rather than be written through). Uses the kernel's
    in-place copy where it can, so a large WAV copies about as fast as cp; falls back to
    reading and writing in 1 MiB blocks. The source is opened as a file named from outside
    (platform/RegularFileInput.h): anything but a regular file is refused unopened. On
    failure the partial destination is removed and failedSide, when given, says which side
    failed. Any thread. */
bool copyFileContents (const juce::File& source, const juce::File& destination, CopyFailure* failedSide = nullptr);

/** Moves source to destination, which must not exist yet: one rename where both lie on one
    file system, else copyFileContents and a flush of the copy, and only then is the source
    removed. On failure the source stays and nothing is left under destination. The copy's
    every write is checked: a disk that fills part way fails the move rather than leaving a
    short file in place of a whole one. Any thread. */
bool moveFileContents (const juce::File& source, const juce::File& destination);
} // namespace zarn::platform
