#include "storage/ClipImportTrace.h"
#include "platform/TraceFile.h"

namespace zarn::storage
{
juce::File clipImportTraceFile (const juce::File& workingRoot)
{
    return workingRoot.getChildFile ("diagnostics").getChildFile ("clip-import.log");
}

void traceClipImport (const juce::File& workingRoot, const juce::String& message)
{
    const auto file = clipImportTraceFile (workingRoot);
    file.getParentDirectory().createDirectory();

    zarn::platform::TraceFile::Options options;
    options.stamp = zarn::platform::TraceFile::Stamp::isoLocalMillis;
    options.separator = " ";
    options.lineEnding = "\r\n";
    options.sizeRule = zarn::platform::TraceFile::SizeRule::cutToTail;
    options.limitBytes = 262144;
    options.keepCharacters = 65536;
    options.keptTailLineBreaksAsLineEnding = true;

    zarn::platform::TraceFile (file, options).append (message);
}
} // namespace zarn::storage
