#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The line shapes that the diagnostics sanitizer recognises, matched by hand in
// linear time. Each matcher gives exactly the groups that a backtracking
// (ECMAScript) engine gives for the pattern quoted above it, where \s is the
// white-space set of isSpace. A backtracking engine recurses once per character
// on some of these patterns and overflows the stack on a long line; these never
// recurse and never fail.
//
// Every function takes one line of the log: no carriage return and no line feed.
// All are pure and may be called from any thread.
namespace zarn::diagnostics::detail
{
/** Space, tab, line feed, vertical tab, form feed and carriage return; bytes of
    0x80 and above are never white space. */
constexpr bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/** ^(Guide|Dub):\s*(.*?)\s+on\s+"(.*?)"\s+@\s+([0-9.]+\s+beats,\s+[0-9.]+\s+beats long)(?:\s+\[(.*?)\])?$
    against the whole line. */
struct AssignmentLine
{
    std::string_view kind, clip, track, beats;
    std::optional<std::string_view> audio;
};
std::optional<AssignmentLine> matchAssignmentLine (std::string_view line);

/** ^Converting (Guide|Dub) from\s+(.+?)\s+to\s+(.+)$ against the whole line. */
struct ConvertingLine
{
    std::string_view kind, from, to;
};
std::optional<ConvertingLine> matchConvertingLine (std::string_view line);

/** ^Imported (Guide|Dub) ->\s+(.+?)(?:\s+\((\d+\s+samples)\))?$ against the whole line. */
struct ImportedLine
{
    std::string_view kind, path;
    std::optional<std::string_view> samples;
};
std::optional<ImportedLine> matchImportedLine (std::string_view line);

/** The first occurrence of (\[observed clip:\s*path=)(.+?)(\s+lengthBeats=.*\]) in
    the line. Positions are offsets into the line: the match is [begin, end), the
    three groups follow each other from begin to end, the path being [pathBegin, pathEnd). */
struct ObservedClip
{
    std::size_t begin = 0, pathBegin = 0, pathEnd = 0, end = 0;
};
std::optional<ObservedClip> findObservedClip (std::string_view line);

/** ^(\s{4,})((?:/|[A-Za-z]:\\|[A-Za-z]:/|\\\\).*[^\s])\s*$ against the whole line. */
struct IndentedPath
{
    std::string_view indent, path;
};
std::optional<IndentedPath> matchIndentedPath (std::string_view line);

/** The first occurrence, at or after `from`, of
    (["'])((?:/|~/|[A-Za-z]:[\\/]|\\\\)[^"'\r\n]+)\1
    The match is [begin, end): the quote, the path [begin + 1, end - 1), the same quote. */
struct QuotedPath
{
    std::size_t begin = 0, end = 0;
};
std::optional<QuotedPath> findQuotedPath (std::string_view line, std::size_t from);

/** Where group 2 of the first match of
    (^|[\s(\[<='"])((?:/(?:Users|home|Volumes|private|tmp|var|Library)/|~/|[A-Za-z]:\\|[A-Za-z]:/|\\\\))
    starts, searching the text from `from` on as if it began there (so ^ matches
    at `from`); npos when there is none. */
std::size_t findUnquotedPathStart (std::string_view line, std::size_t from);

/** Finds home folders ("/Users/" or "/home/" followed by a name) anywhere in one
    line, for calls with `from` never decreasing; it remembers its last hits so that
    a pass over the line stays linear. */
class HomeFolderSearch
{
public:
    /** Where the first home folder at or after `from` starts; npos when there is none. */
    std::size_t next (std::string_view line, std::size_t from);

private:
    std::size_t users = 0, home = 0;
    bool started = false;
};

/** Splits a path that runs to the end of the text from the key=value annotations
    that trail it: the annotations are the text's trailing matches of
    \s+[^\s=/\\]+=[^\s]*\s*$, peeled one by one while something other than white
    space stays before them, plus the white space that then ends the path.
    Returns the length of the path; the annotations are the rest of the text. */
std::size_t trailingAnnotationsStart (std::string_view text);
} // namespace zarn::diagnostics::detail
