#pragma once

#include <juce_core/juce_core.h>

namespace zarn::platform
{
/** Crash-safe replacement of a whole file: the parent folder is created, the bytes go to a
    temporary file ".<name>.<random>.tmp" in the same folder, which is flushed to disk and
    renamed over the target, and then the folder itself is flushed, so that a reader finds
    either the old file or the new one, even after a power cut. The temporary file is
    removed on any failure. Safe to call from any thread; concurrent writers of one target
    each leave a whole file (the last rename wins).

    On failure returns false and, when error is given, one sentence naming the file. */
bool writeFileAtomically (const juce::File& target, const void* data, size_t size, juce::String* error = nullptr);

/** writeFileAtomically with the text's UTF-8 bytes (no byte-order mark). */
bool writeTextAtomically (const juce::File& target, const juce::String& text, juce::String* error = nullptr);

/** True for the names writeFileAtomically gives its temporary files, so that folder scans
    never mistake one left by a killed process for a record. */
bool isAtomicWriteTemporaryName (const juce::String& fileName);
} // namespace zarn::platform
