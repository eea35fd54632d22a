#include "storage/ClipImportTrace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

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

TEST (ClipImportTrace, TwoImportsTracingAtOnceKeepEveryEntryWholeAndInOrderAcrossTheCut)
{
    zarn::test::TemporaryFolder folder;
    const auto log = zarn::storage::clipImportTraceFile (folder.path());

    // Long entries, so that the file is cut to its tail many times while both write.
    constexpr int entries = 600;
    const auto padding = juce::String::repeatedString ("x", 1500);
    // Neither runs more than a few entries ahead of the other, so both reach the kept tail.
    std::atomic<int> written[2] {};
    const auto write = [&] (const juce::String& who, int self)
    {
        for (int i = 0; i < entries; ++i)
        {
            while (i > written[1 - self].load() + 4)
                std::this_thread::yield();
            zarn::storage::traceClipImport (folder.path(), who + " " + juce::String (i) + " " + padding);
            written[self] = i + 1;
        }
    };
    std::thread guide ([&] { write ("Guide", 0); });
    std::thread dub ([&] { write ("Dub", 1); });
    guide.join();
    dub.join();

    const auto lines = juce::StringArray::fromTokens (log.loadFileAsString(), "\n", "");
    ASSERT_GT (lines.size(), 3);
    std::map<juce::String, std::vector<int>> seen;
    // The first line may be the cut's partial one; the last token is the empty rest.
    for (int n = 1; n < lines.size() - 1; ++n)
    {
        const auto& line = lines[n];
        SCOPED_TRACE (line.substring (0, 80).toStdString());
        ASSERT_TRUE (line.endsWith (" " + padding + "\r")) << "a whole entry ending in CR LF";
        const auto tokens = juce::StringArray::fromTokens (line, " ", "");
        ASSERT_EQ (tokens.size(), 4) << "stamp, import, number, padding";
        seen[tokens[1]].push_back (tokens[2].getIntValue());
    }
    for (const auto* who : { "Guide", "Dub" })
    {
        SCOPED_TRACE (who);
        const auto& numbers = seen[who];
        ASSERT_FALSE (numbers.empty());
        EXPECT_EQ (numbers.back(), entries - 1) << "the last entry is kept";
        for (size_t i = 1; i < numbers.size(); ++i)
            EXPECT_EQ (numbers[i], numbers[i - 1] + 1) << "no entry lost between kept ones";
    }
}
