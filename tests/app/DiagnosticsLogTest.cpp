#include "app/DiagnosticsLog.h"

#include <gtest/gtest.h>

TEST (DiagnosticsLog, TrimsOnlyPastTheLimitAndStartsAtAWholeLine)
{
    DiagnosticsLog log;
    const auto line = juce::String::repeatedString ("x", 99) + "\n"; // 100 characters a line

    // Exactly 120000 characters: nothing is trimmed.
    log.set ({});
    log.append (juce::String::repeatedString (line, 1200));
    EXPECT_EQ (log.copy().length(), DiagnosticsLog::maxCharacters);

    // One line more: the newest 60000 characters are kept; the cut falls on a line boundary.
    log.append (line);
    auto kept = log.copy();
    EXPECT_EQ (kept.length(), DiagnosticsLog::keptCharacters);
    EXPECT_EQ (kept, juce::String::repeatedString (line, 600));

    // A cut inside a line drops the fragment up to and including its line feed, so a path
    // cut to "sers/alice/Music/..." never reaches the sanitizer.
    log.set (juce::String::repeatedString ("a", 60000) + "/Users/alice/Music/Set.als\n"
             + juce::String::repeatedString (line, 599));
    log.append (juce::String::repeatedString ("z", 75)); // the cut lands on "/U|sers/alice..."
    kept = log.copy();
    EXPECT_LT (kept.length(), DiagnosticsLog::keptCharacters);
    EXPECT_FALSE (kept.contains ("sers/alice"));
    EXPECT_TRUE (kept.startsWith (juce::String::repeatedString ("x", 99) + "\n"));
    EXPECT_EQ (kept, juce::String::repeatedString (line, 599) + juce::String::repeatedString ("z", 75));
}

TEST (DiagnosticsLog, TrimmedTable)
{
    const auto n = DiagnosticsLog::keptCharacters;
    struct Case { const char* name; juce::String text; juce::String expected; };
    const Case cases[] = {
        { "short", "abc\ndef", "abc\ndef" },
        { "cut right after a line feed", juce::String::repeatedString ("a", 9) + "\n" + juce::String::repeatedString ("b", n),
          juce::String::repeatedString ("b", n) },
        { "cut inside the only line, no white space", juce::String::repeatedString ("c", n + 10), DiagnosticsLog::cutNote },
        { "cut inside the only line, words after the cut", juce::String::repeatedString ("c", n + 10) + " tail\tend",
          "tail\tend" },
        { "cut right after a blank of the only line", juce::String::repeatedString ("e", 9) + " " + juce::String::repeatedString ("f", n),
          juce::String::repeatedString ("f", n) },
        { "cut inside a line", juce::String::repeatedString ("d", n + 5) + "\nend", "end" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (DiagnosticsLog::trimmed (c.text), c.expected);
    }
}

TEST (DiagnosticsLog, OnePublicationIsClaimedUntilItRuns)
{
    DiagnosticsLog log;
    EXPECT_TRUE (log.claimPublication());
    EXPECT_FALSE (log.claimPublication());
    log.publicationRan();
    EXPECT_TRUE (log.claimPublication());
}
