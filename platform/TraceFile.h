#pragma once

#include "platform/Clock.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace zarn::platform
{
/** One append-only trace file ("clip-import.log", "zarn-lease.log", ...). Each entry is
    stamped, ended with the file's line break and appended at once; the file is opened
    without following links and only as a regular file of the current user (created with
    mode 0600), so a planted link or someone else's file is never written. Thread-safe:
    entries never interleave. Failures are silent apart from the false result: a trace
    must never stop the work it describes. */
class TraceFile
{
public:
    enum class Stamp
    {
        isoLocalMillis,   // 2025-01-31T14:05:09.123+01:00 ("Z" when the offset is zero)
        dayMonthYearTime, // 5 Jan 2026 9:07:03
        none
    };

    enum class SizeRule
    {
        unlimited,
        cutToTail,   // over limitBytes: keep the last keepCharacters characters
        deleteFirst  // over limitBytes: start a new file
    };

    struct Options
    {
        Stamp stamp = Stamp::isoLocalMillis;
        juce::String separator = " ";       // between the stamp and the text
        juce::String lineEnding = "\n";     // after the text
        bool lineBreaksInTextAsLineEnding = false; // rewrite every line break of the text as lineEnding
        SizeRule sizeRule = SizeRule::unlimited;
        int64_t limitBytes = 0;
        int keepCharacters = 0;
        bool keptTailLineBreaksAsLineEnding = false; // cutToTail: rewrite the kept text's line breaks as lineEnding
        juce::String keptTailLineEnding;    // with the flag above: this instead of lineEnding when not empty
        bool skipRepeated = false;          // an entry equal to the last one written is skipped
    };

    TraceFile (juce::File file, Options options, const Clock& clock = systemClock());

    /** Appends one entry; returns false when the file could not be written. */
    bool append (const juce::String& text);

    const juce::File& getFile() const noexcept { return file; }

    /** The stamps, for other writers that need the same forms. */
    static juce::String isoLocalMillis (int64_t epochMs);
    static juce::String dayMonthYearTime (int64_t epochMs);

private:
    juce::String entryFor (const juce::String& text) const;

    const juce::File file;
    const Options options;
    const Clock& clock;
    std::mutex lock;
    juce::String lastText;
    bool hasLast = false;
};

/** Opens path for appending without following a link at its last component; refuses
    anything but a regular file owned by the current user. Creates it with mode 0600.
    Returns the descriptor or -1. */
int openOwnRegularFileForAppend (const juce::File& path);
} // namespace zarn::platform
