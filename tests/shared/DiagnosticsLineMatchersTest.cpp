/*
 * Cross-checks the hand-written diagnostics line matchers against the regular-expression
 * reference, requiring every expected and actual result to be equal. Lines come from a fixed-seed
 * generator: half are random concatenations of pieces and half are built on one of six line
 * shapes. A hand-picked list adds lines where lazy and greedy parts compete. Two further tests pin
 * the exact byte set isSpace accepts and the positions HomeFolderSearch reports.
 */
#include "shared/DiagnosticsLineMatchers.h"
#include "shared/DiagnosticsRegexReference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace zarn::diagnostics;

namespace
{
// Pieces of every line shape, glued at random: most lines come out as near misses
// of a shape, which is where a hand-written matcher and the expression part.
const std::vector<std::string> pieces {
    "Guide:", "Dub:", "Converting Guide from", "Converting Dub from", "Imported Guide ->", "Imported Dub ->",
    " ", " ", " ", "  ", "    ", "\t", "\v", "\f", "on", " on ", "\"", "\"", "'", "@", " @ ", "1.5", "16.50", "4", ".",
    "beats,", "beats long", " beats long", "[", "]", "take3.wav", "x", "a b", "to", " to ", "(", ")", "44100",
    "samples", "samples)", "[observed clip:", "path=", " lengthBeats=", "lengthBeats=", "/", "~/", "C:\\", "d:/",
    "\\\\", "=", "<", "/Users/", "/home/", "/tmp/", "/Volumes/", "/Library/", "/Applications/", "a=b", "k=/Users/x",
    "from=", "\xc3\xa9", "\x85", "\xa0", ":", "Users", "me",
};

// Joins between 0 and maxPieces pieces drawn with repetition, so the empty line is among the
// outputs.
std::string randomLine (std::mt19937& rng, int maxPieces)
{
    std::uniform_int_distribution<int> count (0, maxPieces);
    std::uniform_int_distribution<std::size_t> pick (0, pieces.size() - 1);
    std::string line;
    for (int i = count (rng); i > 0; --i)
        line += pieces[pick (rng)];
    return line;
}

// A line of a shape with its parts drawn from the pieces, so that full matches
// are frequent too.
std::string shapedLine (std::mt19937& rng)
{
    // Each part is up to three random pieces, so a part may be empty or contain the shape's own
    // separators, which forces the matchers to decide where it ends.
    auto part = [&] { return randomLine (rng, 3); };
    // The six shapes are chosen uniformly; the default case mixes quoted paths with a key=/Users/
    // assignment.
    switch (std::uniform_int_distribution<int> (0, 5) (rng))
    {
        case 0: return "Dub:" + part() + " on " + part() + "\"" + part() + "\" @ 1.5 beats, 4 beats long" + part();
        case 1: return "Converting Guide from " + part() + " to " + part();
        case 2: return "Imported Dub -> " + part() + " (" + part() + " samples)" + part();
        case 3: return part() + "[observed clip: path=" + part() + " lengthBeats=" + part() + "]" + part();
        case 4: return "    " + part() + "/" + part();
        default: return part() + "'/" + part() + "' " + part() + "=/Users/" + part();
    }
}
} // namespace

// The matchers give the same groups as the expressions, run by a backtracking
// engine, on many short lines.
TEST (DiagnosticsLineMatchers, AgreeWithTheExpressionsOnGeneratedLines)
{
    // A fixed seed gives the same 30000 lines on every run, so the traced line reproduces a
    // failure.
    std::mt19937 rng (20260514);
    for (int i = 0; i < 30000; ++i)
    {
        // Even iterations take up to 12 random pieces and odd ones take a shaped line.
        const auto line = i % 2 == 0 ? randomLine (rng, 12) : shapedLine (rng);
        SCOPED_TRACE ("line: [" + line + "]");
        // ASSERT stops at the first disagreement, so the trace names a single line.
        ASSERT_EQ (reference::expectedAssignment (line), reference::actualAssignment (line));
        ASSERT_EQ (reference::expectedConverting (line), reference::actualConverting (line));
        ASSERT_EQ (reference::expectedImported (line), reference::actualImported (line));
        ASSERT_EQ (reference::expectedObservedClip (line), reference::actualObservedClip (line));
        ASSERT_EQ (reference::expectedIndentedPath (line), reference::actualIndentedPath (line));
        ASSERT_EQ (reference::expectedQuotedPaths (line), reference::actualQuotedPaths (line));
        ASSERT_EQ (reference::expectedSplit (line), reference::actualSplit (line));
        // Tries UnquotedStart from several points in steps of 1 + size / 4: a 10-byte line checks
        // 0, 3, 6 and 9, while an empty line checks only 0.
        for (std::size_t from = 0; from <= line.size(); from += 1 + line.size() / 4)
            ASSERT_EQ (reference::expectedUnquotedStart (line, from), reference::actualUnquotedStart (line, from));
    }
}

// Hand-picked cases where the lazy and greedy parts must give way to each other.
TEST (DiagnosticsLineMatchers, AgreeWithTheExpressionsOnBacktrackingCases)
{
    // In each line a separator such as " on ", " to ", " samples" or "]" appears more than once,
    // so the match depends on which occurrence ends a part; EXPECT lets every line report.
    const std::vector<std::string> lines {
        "Guide:  on \"Vox\" @ 1.00 beats, 2.00 beats long",
        "Guide: on \"a\" x on \"b\" @ 1 beats, 2 beats long",
        "Dub: A on B on \"T\" @ 16.50 beats, 4.00 beats long [take3.wav]",
        "Dub: A on \"T\" @ 1 beats, 2 beats long [a] [\" @ 3 beats, 4 beats long [b]",
        "Dub: A on \"T\" @ 1 beats, 2 beats long [x\" @ 3 beats, 4 beats long]",
        "Dub: Take 3 on \"Vox\" @ 16.50 beats, 4.00 beats long []",
        "Dub: Take 3 on \"Vox\" @ 16.50 beats, 4.00 beats long ",
        "Converting Guide from   to x",
        "Converting Guide from  to  to  ",
        "Converting Dub from a to b to c",
        "Converting Dub from a to ",
        "Converting Dub from a to  ",
        "Imported Guide -> (44100 samples)",
        "Imported Guide -> a b  (44100 samples)",
        "Imported Guide -> a (12 34 samples)",
        "Imported Dub ->  ",
        "Imported Dub -> ",
        "x [observed clip: path= a b lengthBeats=1 lengthBeats=2] y ] z",
        "[observed clip:path=a lengthBeats=] [observed clip: path=b lengthBeats=3]",
        "[observed clip: path=a lengthBeats=4",
        "    /",
        "    //",
        "     C:\\x  ",
        "\t \t \\\\server\\share\t",
        "'/a' \"/b' \"~/c\" 'C:/d\" 'e:\\f'",
        "/Users/a x=1 y=2  ",
        "a=/Users/b c=d",
        " =x a=b",
        "k=v",
        " k=v ",
        "/p k/=v",
    };
    for (const auto& line : lines)
    {
        SCOPED_TRACE ("line: [" + line + "]");
        EXPECT_EQ (reference::expectedAssignment (line), reference::actualAssignment (line));
        EXPECT_EQ (reference::expectedConverting (line), reference::actualConverting (line));
        EXPECT_EQ (reference::expectedImported (line), reference::actualImported (line));
        EXPECT_EQ (reference::expectedObservedClip (line), reference::actualObservedClip (line));
        EXPECT_EQ (reference::expectedIndentedPath (line), reference::actualIndentedPath (line));
        EXPECT_EQ (reference::expectedQuotedPaths (line), reference::actualQuotedPaths (line));
        EXPECT_EQ (reference::expectedSplit (line), reference::actualSplit (line));
        EXPECT_EQ (reference::expectedUnquotedStart (line, 0), reference::actualUnquotedStart (line, 0));
    }
}

// White space is exactly the trim set, whatever the byte.
TEST (DiagnosticsLineMatchers, WhiteSpaceIsTheTrimSet)
{
    // Walks all 256 byte values, high bytes included, and only the six ASCII white-space
    // characters may count.
    for (int b = 0; b < 256; ++b)
    {
        const auto c = static_cast<char> (b);
        const bool expected = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        EXPECT_EQ (expected, detail::isSpace (c)) << b;
    }
}

TEST (DiagnosticsLineMatchers, HomeFolderSearchFindsEachHomeInOrder)
{
    const std::string line = "a/Users/ /Users// x:/home/u file:///Users/v/x k=/home/w";
    detail::HomeFolderSearch search;
    std::vector<std::size_t> found;
    for (auto at = search.next (line, 0); at != std::string_view::npos; at = search.next (line, at + 1))
        found.push_back (at);
    EXPECT_EQ ((std::vector<std::size_t> { line.find ("/home/u"), line.find ("/Users/v"), line.find ("/home/w") }), found);
}
