#pragma once

#include <juce_core/juce_core.h>

/** The clip import's trace "clip-import.log" in the folder "diagnostics" of the working root:
    one line per entry (local ISO-8601 time with milliseconds and offset, a blank, the message,
    CR LF); over 256 KiB it is first cut to its last 65536 characters, with CR LF line ends. */
namespace zarn::storage
{
juce::File clipImportTraceFile (const juce::File& workingRoot);

/** Appends one entry; a failure to write is silent. Any thread. */
void traceClipImport (const juce::File& workingRoot, const juce::String& message);
} // namespace zarn::storage
