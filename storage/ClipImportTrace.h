#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The clip import's trace "clip-import.log" in the folder "diagnostics" of the working root:
    one line per entry (local ISO-8601 time with milliseconds and offset, a blank, the message,
    CR LF); over 256 KiB it is first cut to its last 65536 characters, with CR LF line ends. */
namespace zarn::storage
{
juce::File clipImportTraceFile (const juce::File& workingRoot);

/** What begins an entry written by an import after its caller had stopped waiting for it. */
inline constexpr const char* lateClipImportMark = "late, from an abandoned import: ";

/** Appends one entry; a failure to write is silent. Any thread: the entries of every
    import are appended one at a time under one lock. When `late` answers true (asked under
    that lock), the entry is marked with lateClipImportMark, so that a reader never takes
    it for the current import's. */
void traceClipImport (const juce::File& workingRoot, const juce::String& message, const std::function<bool()>& late = {});
} // namespace zarn::storage
