/*
 * The tests drive a Sanitizer object directly through its placeholder registry, its per-kind
 * counters and its handling of paths below the root. They then test the helpers trim, replaceAll
 * and splitTrailingAnnotations, and end with the whole sanitizeDiagnostics pipeline on tables of
 * logs grouped by line kind. Every expected output is an exact string. The order in which
 * placeholders are numbered is therefore checked as well, and each table row starts again at
 * number 1.
 */
#include "shared/DiagnosticsExport.h"
#include "shared/DiagnosticsSanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zarn::diagnostics;

namespace
{
// A row holds the trace name, the input log and the exact expected report.
struct Case
{
    const char* name;
    std::string log;
    std::string expected;
};

// SCOPED_TRACE names the failing row, and EXPECT_EQ goes on to the next row, so every failing row
// is reported.
void expectSanitized (const std::vector<Case>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.expected, sanitizeDiagnostics (c.log));
    }
}
} // namespace

// ---- Placeholder registry -------------------------------------------------------

TEST (DiagnosticsPlaceholders, NamesAreNumberedPerKindAndTrimmed)
{
    Sanitizer s;
    // An empty or blank name gives "" and uses no number.
    EXPECT_EQ ("", s.getOrCreateSetPlaceholder (""));
    EXPECT_EQ ("", s.getOrCreateSetPlaceholder (" \t "));
    // Names are trimmed, so " Demo " and "Demo" share [SET_1]. The comparison is case-sensitive,
    // so "demo" gets [SET_2].
    EXPECT_EQ ("[SET_1]", s.getOrCreateSetPlaceholder (" Demo "));
    EXPECT_EQ ("[SET_1]", s.getOrCreateSetPlaceholder ("Demo"));
    EXPECT_EQ ("[SET_2]", s.getOrCreateSetPlaceholder ("demo"));
    EXPECT_EQ ("[TRACK_1]", s.getOrCreateTrackPlaceholder ("Demo"));
    EXPECT_EQ ("[CLIP_1]", s.getOrCreateClipPlaceholder ("Demo"));
    EXPECT_EQ ("[AUDIO_1]", s.getOrCreateFilePlaceholder ("Demo"));
    EXPECT_EQ ("[TRACK_2]", s.getOrCreateTrackPlaceholder ("Vox"));
    // Each kind has its own counter, and it holds the next free number, so it is 3 after two
    // names.
    EXPECT_EQ (3u, s.nextTrack);
    EXPECT_EQ (3u, s.nextSet);

    // This registers T3 to T10 as [TRACK_3] to [TRACK_10]. Asking for T10 again returns its
    // two-digit placeholder and does not create a new one.
    for (int i = 3; i <= 10; ++i)
        s.getOrCreateTrackPlaceholder ("T" + std::to_string (i));
    EXPECT_EQ ("[TRACK_10]", s.getOrCreateTrackPlaceholder ("T10"));
}

TEST (DiagnosticsPlaceholders, PathsBelowTheRootKeepTheirRest)
{
    Sanitizer s;
    s.root = "/Users/me/Music/Zarn";
    // The root is entered by hand as [PATH_1], with the counter set past it.
    s.pathPlaceholders[s.root] = "[PATH_1]";
    s.nextPath = 2;
    // The Set name is registered so that it is also replaced inside paths below the root.
    s.getOrCreateSetPlaceholder ("Demo Song");

    struct PathCase
    {
        const char* path;
        const char* expected;
    };
    // Below the root the rest of the path is kept, with Set names replaced. A backslash also
    // separates, but "Zarn2" is a different folder and gets [PATH_2]. Single quotes become double
    // quotes around the placeholder. "/zedit.v1" passes unchanged in any form. Blank or empty
    // quotes give "". Mismatched quotes make the whole text one path, [PATH_4].
    const PathCase cases[] {
        { "/Users/me/Music/Zarn", "[PATH_1]" },
        { "/Users/me/Music/Zarn/", "[PATH_1]/" },
        { " /Users/me/Music/Zarn/sessions/Demo Song-1/guide.wav ", "[PATH_1]/sessions/[SET_1]-1/guide.wav" },
        { "/Users/me/Music/Zarn\\in", "[PATH_1]\\in" },
        { "/Users/me/Music/Zarn2/a.wav", "[PATH_2]" },
        { "/Users/me/Music/Zarn2/a.wav ", "[PATH_2]" },
        { "'/tmp/x.wav'", "\"[PATH_3]\"" },
        { "\"/tmp/x.wav\"", "\"[PATH_3]\"" },
        { "\"/Users/me/Music/Zarn/out\"", "\"[PATH_1]/out\"" },
        { "/zedit.v1", "/zedit.v1" },
        { "'/zedit.v1'", "'/zedit.v1'" },
        { "\" /zedit.v1 \"", "\" /zedit.v1 \"" },
        { "", "" },
        { "''", "" },
        { "\"  \"", "" },
        { "'/tmp/y.wav\"", "[PATH_4]" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (c.expected, s.getOrCreatePathPlaceholder (c.path));
    }
    // Three new paths have been numbered after the root, so the next number is 5.
    EXPECT_EQ (5u, s.nextPath);
}

TEST (DiagnosticsPlaceholders, WithoutRootTheFirstPathIsOne)
{
    Sanitizer s;
    // Without a root the numbering starts at 1, and a blank-padded copy of "/a" reuses its number.
    EXPECT_EQ ("[PATH_1]", s.getOrCreatePathPlaceholder ("/a"));
    EXPECT_EQ ("[PATH_2]", s.getOrCreatePathPlaceholder ("/b"));
    EXPECT_EQ ("[PATH_1]", s.getOrCreatePathPlaceholder ("  /a\t"));
}

TEST (DiagnosticsPlaceholders, TrimAndReplaceAll)
{
    // trim removes the six ASCII whitespace characters but leaves byte 0xA0 in place.
    EXPECT_EQ ("x y", detail::trim (" \t\v\f\r\nx y\n "));
    EXPECT_EQ ("\xa0x\xa0", detail::trim ("\xa0x\xa0"));
    EXPECT_EQ ("", detail::trim (" \t "));

    struct ReplaceCase
    {
        std::string text, needle, replacement, expected;
    };
    // Matches are replaced left to right without overlap, and inserted text is not scanned again.
    // So "aaaa" with "a" to "aa" gives eight a's instead of looping. An empty needle changes
    // nothing, and matches inside words are replaced.
    const ReplaceCase cases[] {
        { "aaaa", "aa", "b", "bb" },
        { "aaaa", "a", "aa", "aaaaaaaa" },
        { "abc", "", "x", "abc" },
        { "Demo and Demos", "Demo", "[SET_1]", "[SET_1] and [SET_1]s" },
        { "none here", "zz", "y", "none here" },
    };
    for (const auto& c : cases)
    {
        auto text = c.text;
        detail::replaceAll (text, c.needle, c.replacement);
        EXPECT_EQ (c.expected, text) << c.text << " / " << c.needle;
    }
}

TEST (DiagnosticsPlaceholders, SplitTrailingAnnotations)
{
    struct SplitCase
    {
        std::string text, path, annotations;
    };
    // These rows have the same shapes as expectedSplit in the regex reference. A key containing
    // '/' or empty, or a line made only of annotations, is not split.
    const SplitCase cases[] {
        { "/Users/me/My Song.wav size=12 rate=48000", "/Users/me/My Song.wav", " size=12 rate=48000" },
        { "/Users/a/x.wav to=/Users/b/y.wav  ", "/Users/a/x.wav", " to=/Users/b/y.wav  " },
        { "/a/b c", "/a/b c", "" },
        { "/a/b  ", "/a/b", "  " },
        { "/a x/y=1", "/a x/y=1", "" },
        { "/a =1", "/a =1", "" },
        { "k=v", "k=v", "" },
        { "/a done k=v", "/a done", " k=v" },
    };
    for (const auto& c : cases)
    {
        std::string path, annotations;
        detail::splitTrailingAnnotations (c.text, path, annotations);
        EXPECT_EQ (c.path, path) << c.text;
        EXPECT_EQ (c.annotations, annotations) << c.text;
    }
}

// ---- Pipeline --------------------------------------------------------------------

TEST (DiagnosticsSanitizer, LinesAndCarriageReturns)
{
    // A carriage return is removed wherever it stands, and empty lines and text without paths pass
    // unchanged.
    expectSanitized ({
        { "empty log", "", "" },
        { "CR LF becomes LF", "a\r\nb\r\n", "a\nb\n" },
        { "a lone CR is dropped", "a\rb", "ab" },
        { "empty lines stay", "\n\nx\n", "\n\nx\n" },
        { "unknown text passes", "[ALIGN] Ready (no paths here)", "[ALIGN] Ready (no paths here)" },
    });
}

TEST (DiagnosticsSanitizer, FolderAndPresentMissingLines)
{
    // The first Root line's path becomes [PATH_1], and later paths below it keep their rest. Later
    // Root lines get new numbers. A tab after a label becomes that label's own padding. A
    // "(present)" or "(missing)" at the end is kept after a single blank, but one inside the path
    // is not.
    expectSanitized ({
        { "working-folder description",
          "Root: /Users/me/Music/Zarn\n"
          "Input:  /Users/me/Music/Zarn/in\n"
          "Output: /Users/me/Music/Zarn/out\n"
          "Sessions: /Users/me/Music/Zarn/sessions\n"
          "Backups: /Users/me/Music/Zarn/Backups\n"
          "Guide:  /Users/me/Music/Zarn/in/guide.wav (present)\n"
          "Dub:    /Users/me/Music/Zarn/in/dub.wav (missing)\n"
          "Export: /Users/me/Music/Zarn/out/aligned.wav",
          "Root: [PATH_1]\n"
          "Input:  [PATH_1]/in\n"
          "Output: [PATH_1]/out\n"
          "Sessions: [PATH_1]/sessions\n"
          "Backups: [PATH_1]/Backups\n"
          "Guide:  [PATH_1]/in/guide.wav (present)\n"
          "Dub:    [PATH_1]/in/dub.wav (missing)\n"
          "Export: [PATH_1]/out/aligned.wav" },
        { "root with a trailing slash", "Root: /Users/me/Music/Zarn/\nSessions: /Users/me/Music/Zarn/sessions",
          "Root: [PATH_1]/\nSessions: [PATH_1]/sessions" },
        { "only the first Root line gives the root", "Root: /\nRoot: /Users/me", "Root: [PATH_1]\nRoot: [PATH_2]" },
        { "labels with a tab", "Input:\t/tmp/in\nOutput:\t/tmp/out", "Input:  [PATH_1]\nOutput: [PATH_2]" },
        { "empty value keeps the label", "Input: ", "Input:  " },
        { "no blank after the colon", "Root:/Users/me", "Root:[PATH_1]" },
        { "suffix after more blanks", "Guide:  /a/guide.wav  (missing)", "Guide:  [PATH_1] (missing)" },
        { "Dub with four blanks", "Dub:    /d.wav (present)", "Dub:    [PATH_1] (present)" },
        { "a path that reads (present) elsewhere", "Guide:  /a (present)/b.wav", "Guide:  [PATH_1]" },
    });
}

TEST (DiagnosticsSanitizer, AssignmentLines)
{
    // Clips, tracks and audio files are numbered separately, and a name keeps its number across
    // lines and kinds. Empty brackets are dropped. "Guide:" with one blank is read as an
    // assignment, and a clip name may contain " on " that is not followed by a quoted track.
    expectSanitized ({
        { "Dub with its file", "Dub: Take 3 on \"Vox\" @ 16.50 beats, 4.00 beats long [take3.wav]",
          "Dub: [CLIP_1] on \"[TRACK_1]\" @ 16.50 beats, 4.00 beats long [[AUDIO_1]]" },
        { "Guide without a file", "Guide: Lead on \"Vox\" @ 0.00 beats, 8.00 beats long",
          "Guide: [CLIP_1] on \"[TRACK_1]\" @ 0.00 beats, 8.00 beats long" },
        { "names keep their numbers across lines",
          "Guide: A on \"Vox\" @ 1.00 beats, 2.00 beats long\n"
          "Dub: B on \"Vox\" @ 1.00 beats, 2.00 beats long [b.wav]\n"
          "Dub: A on \"Bus\" @ 1.00 beats, 2.00 beats long [b.wav]",
          "Guide: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long\n"
          "Dub: [CLIP_2] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long [[AUDIO_1]]\n"
          "Dub: [CLIP_1] on \"[TRACK_2]\" @ 1.00 beats, 2.00 beats long [[AUDIO_1]]" },
        { "empty brackets add nothing", "Dub: X on \"T\" @ 1.00 beats, 2.00 beats long []",
          "Dub: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long" },
        { "one blank after Guide: is an assignment", "Guide: Take (missing) on \"Vox\" @ 1.00 beats, 2.00 beats long",
          "Guide: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long" },
        { "a clip name with on in it", "Dub: Hold on tight on \"Vox\" @ 1.00 beats, 2.00 beats long",
          "Dub: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long" },
    });
}

TEST (DiagnosticsSanitizer, SetNames)
{
    // A Set name is replaced as plain text anywhere, even inside a longer word. A "Session:" after
    // other text also registers a name, and numbers follow the order of appearance.
    expectSanitized ({
        { "a Set name is replaced everywhere, inside words too", "Session: Demo\nOpened Demo and Demos",
          "Session: [SET_1]\nOpened [SET_1] and [SET_1]s" },
        { "numbers follow the Session lines", "x Session: B\nSession: A", "x Session: [SET_1]\nSession: [SET_2]" },
        { "below the root", "Root: /r\nSession: Song\nImported Guide -> /r/sessions/Song-2/guide.wav",
          "Root: [PATH_1]\nSession: [SET_1]\nImported Guide -> [PATH_1]/sessions/[SET_1]-2/guide.wav" },
        { "empty Session line", "Session: ", "Session: " },
    });
}

TEST (DiagnosticsSanitizer, MessagePrefixes)
{
    const char* prefixes[] { "Could not find Guide file: ",      "Could not find Dub file: ",
                             "No read access for Guide file: ",  "No read access for Dub file: ",
                             "No write access for session folder: ", "Could not import Guide audio from ",
                             "Could not import Dub audio from ", "Exported to " };
    for (const auto* prefix : prefixes)
    {
        SCOPED_TRACE (prefix);
        // Everything after the prefix is taken as one path, blanks included, and the trailing
        // blank is trimmed.
        EXPECT_EQ (std::string (prefix) + "[PATH_1]", sanitizeDiagnostics (std::string (prefix) + "/Volumes/Ext/a b.wav "));
    }
}

TEST (DiagnosticsSanitizer, ConvertingAndImportedLines)
{
    // Both sides of a Converting line are replaced even when they are rates, not paths. The sample
    // count is kept, and the blanks before it shrink to one.
    expectSanitized ({
        { "converting paths", "Converting Guide from /a/g.wav to /b/g.wav", "Converting Guide from [PATH_1] to [PATH_2]" },
        { "converting rates", "Converting Dub from 44100 Hz to Live 48000 Hz", "Converting Dub from [PATH_1] to [PATH_2]" },
        { "imported with its count", "Imported Guide -> /tmp/g.wav (44100 samples)",
          "Imported Guide -> [PATH_1] (44100 samples)" },
        { "imported without a count", "Imported Dub -> /tmp/d.wav", "Imported Dub -> [PATH_1]" },
        { "imported path with blanks", "Imported Dub -> /tmp/My Take.wav  (12 samples)",
          "Imported Dub -> [PATH_1] (12 samples)" },
    });
}

TEST (DiagnosticsSanitizer, ObservedClip)
{
    // Only the path= value is replaced and the rest of the bracket stays. A path in the failure
    // text before it is numbered first, and the same path reuses its number in both places.
    expectSanitized ({
        { "the observed path",
          "Live bridge: replacement failed. Timed out. [observed clip: path=/Users/me/Music/x y.wav lengthBeats=4.00 "
          "startBeats=8.00 warping=0]",
          "Live bridge: replacement failed. Timed out. [observed clip: path=[PATH_1] lengthBeats=4.00 startBeats=8.00 "
          "warping=0]" },
        { "a path in the failure text before it",
          "Live bridge: replacement failed. Could not open /Users/me/a.wav [observed clip: path=/Users/me/b.wav "
          "lengthBeats=4 startBeats=8 warping=1]",
          "Live bridge: replacement failed. Could not open [PATH_1] [observed clip: path=[PATH_2] lengthBeats=4 "
          "startBeats=8 warping=1]" },
        { "a quoted path in the failure text", "'/tmp/a.wav' gone [observed clip: path=/tmp/a.wav lengthBeats=1]",
          "'[PATH_1]' gone [observed clip: path=[PATH_1] lengthBeats=1]" },
    });
}

TEST (DiagnosticsSanitizer, IndentedQuotedAndUnquotedPaths)
{
    // An unquoted path runs to the line end minus trailing annotations, so "done" and ")" are
    // swallowed. An unquoted path under an unknown folder such as /Applications is kept, but a
    // quoted one is replaced. Three blanks are no indentation, but the path after them is still
    // found.
    expectSanitized ({
        { "indented path", "    /Users/me/x y.wav   ", "    [PATH_1]" },
        { "indented drive path", "\t\t\t\tC:\\Users\\me\\a.wav", "\t\t\t\t[PATH_1]" },
        { "three blanks are not an indentation", "   /tmp/x", "   [PATH_1]" },
        { "single quotes stay", "copy to '/Users/me/x.wav' done", "copy to '[PATH_1]' done" },
        { "double quotes stay", "open \"~/Music/a.wav\" now", "open \"[PATH_1]\" now" },
        { "unquoted runs to the end", "copy to /Users/me/x.wav done", "copy to [PATH_1]" },
        { "annotations after a path", "wrote /Users/me/My Song.wav size=12 rate=48000", "wrote [PATH_1] size=12 rate=48000" },
        { "paths in annotations", "from=/Users/a/x.wav to=/Users/b/y.wav", "from=[PATH_1] to=[PATH_2]" },
        { "same path twice", "a '/tmp/x' b=/tmp/x", "a '[PATH_1]' b=[PATH_1]" },
        { "unknown folder unquoted", "open /Applications/Live.app", "open /Applications/Live.app" },
        { "unknown folder quoted", "open \"/Applications/Live.app\"", "open \"[PATH_1]\"" },
        { "path at the start", "~/Music/x", "[PATH_1]" },
        { "drive and network paths", "a C:/x b=\\\\srv\\share", "a [PATH_1] b=[PATH_2]" },
        { "after a parenthesis", "x (/tmp/a.wav)", "x ([PATH_1]" },
        { "mismatched quotes", "'/tmp/a\" b", "'[PATH_1]" },
    });
}

TEST (DiagnosticsSanitizer, RegionNameIsKept)
{
    // "/zedit.v1" stays as it is in every position a path can take.
    expectSanitized ({
        { "quoted", "opened '/zedit.v1'", "opened '/zedit.v1'" },
        { "indented", "    /zedit.v1", "    /zedit.v1" },
        { "as a message's path", "Exported to /zedit.v1", "Exported to /zedit.v1" },
        { "unquoted in text", "shm /zedit.v1 mapped", "shm /zedit.v1 mapped" },
    });
}

TEST (DiagnosticsSanitizer, HomeFoldersAfterAnyCharacterAreReplaced)
{
    // A home-folder prefix is found after any character, even inside a URL. A path below the root
    // that names another home folder gets a number of its own. In an observed clip's tail the
    // unquoted path runs to the line end, so the closing ']' is lost.
    expectSanitized ({
        { "inside a URL", "url file:///Users/me/a.wav", "url file://[PATH_1]" },
        { "after a comma", "a,/home/me/x", "a,[PATH_1]" },
        { "after a colon, with annotations", "err:/Users/me/x.wav code=2", "err:[PATH_1] code=2" },
        { "below the root", "Root: /Users/me/Music/Zarn\nsee:/Users/me/Music/Zarn/in", "Root: [PATH_1]\nsee:[PATH_1]/in" },
        { "below the root, naming another home", "Root: /Users/me\nsee:/Users/me/x/home/u", "Root: [PATH_1]\nsee:[PATH_2]" },
        { "in an observed clip's tail", "[observed clip: path=/tmp/a lengthBeats=1 note=x,/Users/me/b]",
          "[observed clip: path=[PATH_1] lengthBeats=1 note=x,[PATH_2]" },
        { "the Users folder alone is no home", "in /Users/ and x/Users//y", "in [PATH_1]" },
    });
}

// A long line once overflowed the stack of a recursive matcher and killed the
// process; every rule now takes it in its stride.
TEST (DiagnosticsSanitizer, LongLinesOfEveryShapeAreSanitized)
{
    // Every case uses lines of about 120000 characters.
    const std::string longName (120000, 'a');
    auto repeat = [] (const std::string& piece, int count)
    {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += piece;
        return s;
    };
    // Each piece is 9 characters, so the text is 120600 characters long. Only the final " k=v " is
    // split off, because the "word" before it stops the peeling, which is why "/Users/" plus words
    // gives "[PATH_1] k=v ".
    const auto words = repeat ("word k=v ", 13400);
    struct LongCase
    {
        const char* name;
        std::string line;
        std::string expected;
    };
    const LongCase cases[] {
        { "quoted", "'/" + longName + "'", "'[PATH_1]'" },
        { "unquoted with annotations", "/Users/me" + repeat (" k=/tmp/x", 13400) + " ",
          "[PATH_1]" + repeat (" k=[PATH_2]", 13400) + " " },
        { "unquoted with words", "/Users/" + words, "[PATH_1] k=v " },
        { "indented", "    /" + longName + "    ", "    [PATH_1]" },
        { "assignment", "Dub: " + longName + " on \"T\" @ 1.00 beats, 2.00 beats long [" + longName + "]",
          "Dub: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long [[AUDIO_1]]" },
        { "converting", "Converting Guide from /" + longName + " to /b", "Converting Guide from [PATH_1] to [PATH_2]" },
        { "imported", "Imported Dub -> /" + longName + " (1 samples)", "Imported Dub -> [PATH_1] (1 samples)" },
        { "observed clip", "[observed clip: path=/" + longName + " lengthBeats=1]", "[observed clip: path=[PATH_1] lengthBeats=1]" },
        { "blanks", "x" + std::string (120000, ' ') + "=/tmp/a", "x" + std::string (120000, ' ') + "=[PATH_1]" },
        { "plain words", words, words },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = sanitizeDiagnostics (c.line);
        // EXPECT_TRUE is used so that a failure prints only the first 200 characters, not two
        // strings of about 120000.
        EXPECT_TRUE (result == c.expected) << result.substr (0, 200);
    }
}

TEST (DiagnosticsSanitizer, ExportKeepsUnicodeText)
{
    // Through the export wrapper, CR LF becomes LF, and a non-ASCII Set name and user folder are
    // replaced. Other non-ASCII text survives unchanged.
    const auto text = juce::String::fromUTF8 ("Session: Caf\xc3\xa9\r\nOpened Caf\xc3\xa9 from /Users/zo\xc3\xab/x.wav\n\xe2\x9c\x93 done");
    EXPECT_EQ (juce::String::fromUTF8 ("Session: [SET_1]\nOpened [SET_1] from [PATH_1]\n\xe2\x9c\x93 done"),
               sanitizeDiagnosticsForExport (text));
    // An empty input gives an empty report, not the failure text.
    EXPECT_EQ (juce::String(), sanitizeDiagnosticsForExport (juce::String()));
}
