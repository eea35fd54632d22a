#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace zarn::platform
{
/** Crash-safe replacement of a whole file: the parent folder is created, the bytes go to a
    temporary file ".<name>.<random>.tmp" in the same folder, which is flushed to disk and
    renamed over the target, and then the folder itself is flushed, so that a reader finds
    either the old file or the new one, even after a power cut. Safe to call from any
    thread; concurrent writers of one target each leave a whole file (the last rename wins).

    Returns true once the rename is done: the new file is then what every reader finds, so
    a caller must treat it as written (and never delete what it names). A folder flush that
    fails after the rename is logged (juce::Logger) and still counts as success. Before the
    rename, any failure removes the temporary file and returns false, the target untouched,
    with one sentence naming the file when error is given. */
bool writeFileAtomically (const juce::File& target, const void* data, size_t size, juce::String* error = nullptr);

/** writeFileAtomically with the text's UTF-8 bytes (no byte-order mark). */
bool writeTextAtomically (const juce::File& target, const juce::String& text, juce::String* error = nullptr);

/** True for the names writeFileAtomically gives its temporary files, so that folder scans
    never mistake one left by a killed process for a record. */
bool isAtomicWriteTemporaryName (const juce::String& fileName);

/** Flushes a finished file's bytes to disk and, with withFolder (for a file created just
    now), the folder entry that names it: a record written next then never names a file
    that a power cut could leave empty or short. False when either flush fails. Any thread. */
bool syncFileToDisk (const juce::File& file, bool withFolder = true);

/** Test seam: replaces the flush of a folder (writeFileAtomically's last step and
    syncFileToDisk's) for every later call in the process; an empty function restores it. */
void setFolderSyncForTesting (std::function<bool (const juce::File& folder)> folderSync);

/** Benchmark seam: replaces syncFileToDisk for every later call in the process (to measure
    what the flushes cost); an empty function restores it. */
void setFileSyncForTesting (std::function<bool (const juce::File& file, bool withFolder)> fileSync);
} // namespace zarn::platform
