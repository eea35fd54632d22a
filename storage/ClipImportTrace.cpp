#include "storage/ClipImportTrace.h"
#include "platform/TraceFile.h"

#include <mutex>

namespace zarn::storage
{
juce::File clipImportTraceFile (const juce::File& workingRoot)
{
    return workingRoot.getChildFile ("diagnostics").getChildFile ("clip-import.log");
}

void traceClipImport (const juce::File& workingRoot, const juce::String& message, const std::function<bool()>& late)
{
    // The file's own lock: an import left behind at its limit may still trace beside a newer
    // one, and the cut to the tail is a read, a truncation and a write.
    static std::mutex fileLock;
    const std::lock_guard<std::mutex> held (fileLock);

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

    zarn::platform::TraceFile (file, options).append (late && late() ? lateClipImportMark + message : message);
}
} // namespace zarn::storage
