#include "storage/ClipImportTrace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (ClipImportTrace, AppendsStampedCrLfLinesAndCutsPastItsLimit)
{
    zarn::test::TemporaryFolder folder;
    const auto log = zarn::storage::clipImportTraceFile (folder.path());
    EXPECT_EQ (log, folder.file ("diagnostics/clip-import.log"));

    zarn::storage::traceClipImport (folder.path(), "attempt 1 Guide: the source file is gone");
    zarn::storage::traceClipImport (folder.path(), "recovered Guide on attempt 2");
    const auto lines = juce::StringArray::fromTokens (log.loadFileAsString(), "\n", "");
    ASSERT_EQ (lines.size(), 3); // two entries and the empty rest after the last line break
    EXPECT_TRUE (lines[0].endsWith (" attempt 1 Guide: the source file is gone\r"));
    EXPECT_TRUE (lines[1].endsWith (" recovered Guide on attempt 2\r"));
    // 2026-01-05T08:07:03.123+01:00 (or Z): the date, a "T", milliseconds.
    EXPECT_EQ (lines[0][10], 'T');
    EXPECT_EQ (lines[0][19], '.');

    // 300000 bytes of LF lines: cut to the last 65536 characters with CR LF, then the entry.
    // Built in a stream: appending to a juce::String measures it each time (quadratic).
    juce::MemoryOutputStream lines300k;
    for (int i = 0; lines300k.getDataSize() < 300000; ++i)
        lines300k << "line " << i << "\n";
    const auto big = lines300k.toString();
    ASSERT_TRUE (log.replaceWithData (big.toRawUTF8(), big.getNumBytesAsUTF8()));
    zarn::storage::traceClipImport (folder.path(), "failed Dub: no reader for this audio format");
    const auto cut = log.loadFileAsString();
    std::string keptTailBytes;
    for (auto c : big.getLastCharacters (65536).toStdString())
        keptTailBytes += c == '\n' ? std::string ("\r\n") : std::string (1, c);
    const auto keptTail = juce::String (keptTailBytes);
    ASSERT_TRUE (cut.startsWith (keptTail));
    const auto entry = cut.substring (keptTail.length());
    EXPECT_TRUE (entry.endsWith (" failed Dub: no reader for this audio format\r\n"));
    EXPECT_EQ (entry.indexOf ("\n"), entry.length() - 1) << "one entry after the kept tail";
    const auto cutBytes = cut.toStdString();
    for (size_t i = 0; i < cutBytes.size(); ++i)
    {
        if (cutBytes[i] == '\n')
        {
            ASSERT_TRUE (i > 0 && cutBytes[i - 1] == '\r') << "every line end is CR LF (byte " << i << ")";
        }
    }
    EXPECT_TRUE (cut.trimEnd().endsWith (" failed Dub: no reader for this audio format"));
}
