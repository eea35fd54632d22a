#pragma once

/*  The trace of aligned renders, "align-render.log" in the folder "diagnostics"
    of the working root: each entry is the local time (ISO 8601 with
    milliseconds and offset), a line break, the text and a line break, every
    line break written as CR LF. Past 131072 bytes the file is first cut to its
    last 32768 characters. Any thread; failures are ignored. */

#include <juce_core/juce_core.h>

namespace zarn::align
{
juce::File alignRenderTraceFile (const juce::File& workingRoot);

void appendAlignRenderDiagnostic (const juce::File& workingRoot, const juce::String& text);
} // namespace zarn::align
