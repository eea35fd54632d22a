/*
 * Appends one diagnostic entry to the aligned-render trace under the working root, giving
 * TraceFile its stamp, line-ending and size-cut settings.
 */
#include "align/AlignRenderTrace.h"

#include "platform/TraceFile.h"

namespace zarn::align
{
juce::File alignRenderTraceFile (const juce::File& workingRoot)
{
    return workingRoot.getChildFile ("diagnostics").getChildFile ("align-render.log");
}

void appendAlignRenderDiagnostic (const juce::File& workingRoot, const juce::String& text)
{
    const auto file = alignRenderTraceFile (workingRoot);
    // The diagnostics folder is created first so that the first append finds its parent directory.
    file.getParentDirectory().createDirectory();

    zarn::platform::TraceFile::Options options;
    options.stamp = zarn::platform::TraceFile::Stamp::isoLocalMillis;
    options.separator = "\r\n";
    options.lineEnding = "\r\n";
    options.lineBreaksInTextAsLineEnding = true;
    options.sizeRule = zarn::platform::TraceFile::SizeRule::cutToTail;
    options.limitBytes = 131072;
    options.keepCharacters = 32768;
    options.keptTailLineBreaksAsLineEnding = true;

    zarn::platform::TraceFile (file, options).append (text);
}
} // namespace zarn::align
