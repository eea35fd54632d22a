/*
 * Each detail matcher is paired with two functions that reduce a line to the same text, one
 * through a regex from the table and one through the hand-written code, so a test only compares
 * two strings. A line that does not match becomes "none", and an optional part that is absent
 * becomes "<unset>". Line matchers are described by their captured fields joined with '|'.
 * Searches are described by offsets. The annotation split is rebuilt step by step from the
 * keyValue expression and then compared with the matcher's split length.
 */
#pragma once

// The line patterns as ECMAScript regular expressions, run by std::regex: the
// oracle that the hand-written matchers are checked against. Only for short lines:
// std::regex recurses once per character and overflows the stack on long ones.
// Header-only; used by the unit tests and the fuzz target.

#include "shared/DiagnosticsLineMatchers.h"

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

namespace zarn::diagnostics::reference
{
// The table is a function-local static, so the expressions are compiled once, on the first call.
// `which` indexes it directly, so the array order must stay the same as the Pattern enum order.
inline const std::regex& pattern (int which)
{
    static const std::regex patterns[] = {
        std::regex (R"re(^(Guide|Dub):\s*(.*?)\s+on\s+"(.*?)"\s+@\s+([0-9.]+\s+beats,\s+[0-9.]+\s+beats long)(?:\s+\[(.*?)\])?$)re"),
        std::regex (R"re(^Converting (Guide|Dub) from\s+(.+?)\s+to\s+(.+)$)re"),
        std::regex (R"re(^Imported (Guide|Dub) ->\s+(.+?)(?:\s+\((\d+\s+samples)\))?$)re"),
        std::regex (R"re((\[observed clip:\s*path=)(.+?)(\s+lengthBeats=.*\]))re"),
        std::regex (R"re(^(\s{4,})((?:/|[A-Za-z]:\\|[A-Za-z]:/|\\\\).*[^\s])\s*$)re"),
        std::regex (R"re((["'])((?:/|~/|[A-Za-z]:[\\/]|\\\\)[^"'\r\n]+)\1)re"),
        std::regex (R"re((^|[\s(\[<='"])((?:/(?:Users|home|Volumes|private|tmp|var|Library)/|~/|[A-Za-z]:\\|[A-Za-z]:/|\\\\)))re"),
        std::regex (R"re(\s+[^\s=/\\]+=[^\s]*\s*$)re"),
    };
    return patterns[which];
}

// Each value is the index of its expression in the table in pattern(): assignment is 0 and
// keyValue is 7. Reordering the enum or the array pairs every test with the wrong expression.
enum Pattern
{
    assignment,
    converting,
    imported,
    observedClip,
    indentedPath,
    quotedPath,
    unquotedPathStart,
    keyValue
};

// A group that took no part in the match prints "<unset>", and a group that matched empty text
// prints "". optionalText() writes absent optionals the same way, so "[]" and no brackets at all
// stay distinct on both sides.
inline std::string group (const std::smatch& m, int i)
{
    return m[i].matched ? m[i].str() : std::string ("<unset>");
}

inline std::string optionalText (const std::optional<std::string_view>& v)
{
    return v ? std::string (*v) : std::string ("<unset>");
}

// Each function describes the match as one text, so that a test or the fuzz
// target compares the oracle's and the matcher's descriptions.

inline std::string expectedAssignment (const std::string& line)
{
    std::smatch m;
    // regex_match must cover the whole line. Group 5 only takes part when the bracketed file name
    // is present.
    if (! std::regex_match (line, m, pattern (assignment)))
        return "none";
    // For example, `Dub: Take 3 on "Vox" @ 16.50 beats, 4.00 beats long [take3.wav]` gives
    // "Dub|Take 3|Vox|16.50 beats, 4.00 beats long|take3.wav".
    return group (m, 1) + "|" + group (m, 2) + "|" + group (m, 3) + "|" + group (m, 4) + "|" + group (m, 5);
}

inline std::string actualAssignment (const std::string& line)
{
    const auto m = detail::matchAssignmentLine (line);
    if (! m)
        return "none";
    return std::string (m->kind) + "|" + std::string (m->clip) + "|" + std::string (m->track) + "|"
           + std::string (m->beats) + "|" + optionalText (m->audio);
}

inline std::string expectedConverting (const std::string& line)
{
    std::smatch m;
    if (! std::regex_match (line, m, pattern (converting)))
        return "none";
    // The lazy "from" group ends at the first " to " that leaves text after it. "Converting Dub
    // from a to b to c" gives "Dub|a|b to c", and "from 44100 Hz to Live 48000 Hz" gives "44100
    // Hz|Live 48000 Hz".
    return group (m, 1) + "|" + group (m, 2) + "|" + group (m, 3);
}

inline std::string actualConverting (const std::string& line)
{
    const auto m = detail::matchConvertingLine (line);
    if (! m)
        return "none";
    return std::string (m->kind) + "|" + std::string (m->from) + "|" + std::string (m->to);
}

inline std::string expectedImported (const std::string& line)
{
    std::smatch m;
    if (! std::regex_match (line, m, pattern (imported)))
        return "none";
    // The lazy path stops where the optional sample count can finish the line. "Imported Guide ->
    // /tmp/g.wav (44100 samples)" gives "Guide|/tmp/g.wav|44100 samples", and without the count
    // the third field is "<unset>".
    return group (m, 1) + "|" + group (m, 2) + "|" + group (m, 3);
}

inline std::string actualImported (const std::string& line)
{
    const auto m = detail::matchImportedLine (line);
    if (! m)
        return "none";
    return std::string (m->kind) + "|" + std::string (m->path) + "|" + optionalText (m->samples);
}

inline std::string expectedObservedClip (const std::string& line)
{
    std::smatch m;
    // The search is unanchored, so the bracket can stand anywhere in the line. The greedy tail
    // runs to the last ']' of the line.
    if (! std::regex_search (line, m, pattern (observedClip)))
        return "none";
    const auto begin = static_cast<std::size_t> (m.position (0));
    const auto pathBegin = static_cast<std::size_t> (m.position (2));
    // The four offsets are the match start, the path start, the path end and the match end.
    // "[observed clip: path=/a b lengthBeats=1]" gives "0|21|25|40".
    return std::to_string (begin) + "|" + std::to_string (pathBegin) + "|" + std::to_string (pathBegin + m[2].str().size())
           + "|" + std::to_string (begin + m[0].str().size());
}

inline std::string actualObservedClip (const std::string& line)
{
    const auto m = detail::findObservedClip (line);
    if (! m)
        return "none";
    return std::to_string (m->begin) + "|" + std::to_string (m->pathBegin) + "|" + std::to_string (m->pathEnd) + "|"
           + std::to_string (m->end);
}

inline std::string expectedIndentedPath (const std::string& line)
{
    std::smatch m;
    // This needs at least four whitespace characters and then a path start. The path ends at its
    // last non-blank character, so "    /x y.wav   " gives "    |/x y.wav".
    if (! std::regex_match (line, m, pattern (indentedPath)))
        return "none";
    return group (m, 1) + "|" + group (m, 2);
}

inline std::string actualIndentedPath (const std::string& line)
{
    const auto m = detail::matchIndentedPath (line);
    if (! m)
        return "none";
    return std::string (m->indent) + "|" + std::string (m->path);
}

// Every quoted path, each search starting where the previous match ended.
inline std::string expectedQuotedPaths (const std::string& line)
{
    std::ostringstream out;
    // Each entry is begin-end of the whole match, quotes included. The \1 back-reference makes the
    // closing quote equal the opening one. "a '/tmp/x' b" gives "2-10;", and a line with no quoted
    // path gives "", not "none".
    for (std::sregex_iterator it (line.begin(), line.end(), pattern (quotedPath)), end; it != end; ++it)
        out << it->position (0) << "-" << it->position (0) + it->length (0) << ";";
    return out.str();
}

inline std::string actualQuotedPaths (const std::string& line)
{
    std::ostringstream out;
    for (auto m = detail::findQuotedPath (line, 0); m; m = detail::findQuotedPath (line, m->end))
        out << m->begin << "-" << m->end << ";";
    return out.str();
}

// The search in the text from `from` on, as a text of its own.
inline std::string expectedUnquotedStart (const std::string& line, std::size_t from)
{
    // `from` must be at most line.size(), or substr throws std::out_of_range. Because the search
    // runs on the substring, ^ matches at `from` itself.
    const auto rest = line.substr (from);
    std::smatch m;
    if (! std::regex_search (rest, m, pattern (unquotedPathStart)))
        return "none";
    // The answer is the start of group 2, the path prefix, not of the delimiter before it. It is
    // shifted back into line offsets, so "x (/tmp/a.wav)" from 0 gives "3".
    return std::to_string (from + static_cast<std::size_t> (m.position (2)));
}

inline std::string actualUnquotedStart (const std::string& line, std::size_t from)
{
    const auto at = detail::findUnquotedPathStart (line, from);
    return at == std::string_view::npos ? "none" : std::to_string (at);
}

// splitTrailingAnnotations as its steps read, with the keyValue expression.
inline std::string expectedSplit (const std::string& text)
{
    // Each round removes the last " key=value" token together with the blanks around it. "/a done
    // k=v" gives "/a done| k=v". "/a x/y=1" gives no split, because a key may not contain '/'.
    std::string rest = text, annotations;
    for (;;)
    {
        std::smatch m;
        if (! std::regex_search (rest, m, pattern (keyValue)))
            break;
        const auto head = rest.substr (0, static_cast<std::size_t> (m.position (0)));
        // The split stops once only blanks would remain before the token, so a text such as " k=v"
        // stays whole as the path.
        if (head.find_first_not_of (" \t\n\v\f\r") == std::string::npos)
            break;
        // Tokens are removed from the end, so each one is put in front to keep the original order.
        // "/x a=1 b=2" ends with " a=1 b=2".
        annotations = m.str (0) + annotations;
        rest = head;
    }
    const auto last = rest.find_last_not_of (" \t\n\v\f\r");
    const auto pathLength = last == std::string::npos ? 0 : last + 1;
    // Trailing blanks of the remaining path move into the annotations: "/a/b  " gives path "/a/b"
    // and annotations "  ".
    annotations = rest.substr (pathLength) + annotations;
    return rest.substr (0, pathLength) + "|" + annotations;
}

inline std::string actualSplit (const std::string& text)
{
    // trailingAnnotationsStart returns the length of the path part. Everything from there on
    // counts as annotations.
    const auto length = detail::trailingAnnotationsStart (text);
    return text.substr (0, length) + "|" + text.substr (length);
}
} // namespace zarn::diagnostics::reference
