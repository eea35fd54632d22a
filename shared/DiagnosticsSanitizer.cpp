/*
 * Implements the report sanitizer. sanitizeInternal splits the log into lines, takes the root from
 * the first "Root:" line as [PATH_1], and numbers Set names from every "Session: " line in order;
 * it then passes each line through sanitizeLine and joins the lines again. sanitizeLine tries
 * labelled lines, assignment, prefix, converting, imported, observed-clip and indented-path shapes
 * in turn, falls back to a free-text path search, and then sweeps the result for home folders.
 * Each name or path goes through a per-kind table held by the Sanitizer, so repeated text gets the
 * same number within one report. sanitizeDiagnostics wraps all of this so that no exception
 * escapes.
 */
#include "shared/DiagnosticsSanitizer.h"

#include "shared/DiagnosticsLineMatchers.h"

#include <array>
#include <utility>
#include <vector>

namespace zarn::diagnostics
{
namespace
{
constexpr auto npos = std::string_view::npos;

// Messages whose rest is one path, tried in this order.
constexpr std::array<std::string_view, 8> prefixPatterns {
    "Could not find Guide file: ",        "Could not find Dub file: ",
    "No read access for Guide file: ",    "No read access for Dub file: ",
    "No write access for session folder: ", "Could not import Guide audio from ",
    "Could not import Dub audio from ",   "Exported to ",
};

// "Label: " or "Label:\t" at the start of the line (label given with its colon).
bool beginsWithLabel (std::string_view line, std::string_view labelWithColon)
{
    // A space or tab must follow the colon directly, so "Root:" alone or "Root:x" is not a label
    // line and falls through to the later rules.
    return line.starts_with (labelWithColon) && line.size() > labelWithColon.size()
           && (line[labelWithColon.size()] == ' ' || line[labelWithColon.size()] == '\t');
}

// The text after the line's first colon, trimmed.
std::string_view valueAfterColon (std::string_view line)
{
    // The first colon is the label's own, so a drive letter further on, as in "Input:  C:\Music",
    // stays inside the value.
    const auto colon = line.find (':');
    return colon == npos ? std::string_view {} : detail::trim (line.substr (colon + 1));
}

// Looks up the trimmed name in one kind's table. A new name takes the counter's value and advances
// it, so with next at 3, "Bass " and "Bass" both get "[TRACK_3]" and next becomes 4. A blank name
// gives empty text and uses no number.
std::string placeholderFor (Sanitizer::Table& table, std::uint64_t& next, std::string_view prefix, std::string_view name)
{
    const auto key = detail::trim (name);
    if (key.empty())
        return {};
    if (const auto found = table.find (key); found != table.end())
        return found->second;
    auto placeholder = std::string (prefix) + std::to_string (next++) + "]";
    table.emplace (std::string (key), placeholder);
    return placeholder;
}

// The sizes are summed first so the result is allocated only once.
std::string concat (std::initializer_list<std::string_view> parts)
{
    std::string out;
    std::size_t size = 0;
    for (auto part : parts)
        size += part.size();
    out.reserve (size);
    for (auto part : parts)
        out.append (part);
    return out;
}
} // namespace

// The first handler catches any failure of sanitizing, such as std::bad_alloc. The second covers
// copying the failure text itself, and the empty string is then the last resort, so this noexcept
// function never throws.
std::string sanitizeDiagnostics (std::string_view text) noexcept
{
    try
    {
        Sanitizer sanitizer;
        return sanitizer.sanitizeInternal (text);
    }
    catch (...)
    {
    }
    try
    {
        return std::string (sanitizationFailureText);
    }
    catch (...)
    {
        return {};
    }
}

std::string Sanitizer::sanitizeInternal (std::string_view text)
{
    // Starting with one empty line makes text without a line feed a single line. Carriage returns
    // are dropped so CRLF logs split the same way. A trailing line feed leaves an empty last line,
    // which the join turns back into the line feed: "a\r\nb\n" gives "a", "b", "" and then
    // "a\nb\n".
    std::vector<std::string> lines (1);
    for (const auto c : text)
    {
        if (c == '\r')
            continue;
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }

    for (const auto& line : lines)
    {
        // Only the first "Root:" line can set the root; the loop breaks after it even when its
        // value is blank.
        if (! (beginsWithLabel (line, "Root:")))
            continue;
        auto value = valueAfterColon (line);
        // Trailing separators are stripped so the root compares against paths below it, turning
        // "/Users/a/Music/" into "/Users/a/Music". A root made only of separators ends up empty
        // and is not set.
        while (! value.empty() && (value.back() == '/' || value.back() == '\\'))
            value.remove_suffix (1);
        if (! value.empty())
        {
            root = value;
            // The root takes [PATH_1] before any other path is seen, so all other paths count from
            // 2.
            pathPlaceholders[root] = "[PATH_1]";
            nextPath = 2;
        }
        break;
    }

    // Set names first, so that their numbers follow the order of these lines.
    for (const auto& line : lines)
        if (const auto at = line.find ("Session: "); at != npos)
            getOrCreateSetPlaceholder (std::string_view (line).substr (at + 9));

    // Each line's length plus one for its line feed, so the join below allocates only once.
    std::size_t size = 0;
    for (auto& line : lines)
    {
        sanitizeLine (line);
        size += line.size() + 1;
    }

    std::string joined;
    joined.reserve (size);
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (i > 0)
            joined += '\n';
        joined += lines[i];
    }

    // Set names can also appear in lines that no rule rewrote, so every known name is replaced
    // once more across the whole joined text.
    for (const auto& [name, placeholder] : setPlaceholders)
        detail::replaceAll (joined, name, placeholder);
    return joined;
}

void Sanitizer::sanitizeLine (std::string& line)
{
    if (line.empty())
        return;

    // The view stays valid because the line is overwritten only after rewrite has returned a new
    // string.
    const std::string_view view = line;
    // Rules are tried in order and the first match returns the whole new line. Label lines come
    // before the generic shapes, and free text is the fallback.
    auto rewrite = [&]() -> std::string
    {
        if (beginsWithLabel (view, "Root:"))
            return "Root: " + getOrCreatePathPlaceholder (valueAfterColon (view));
        if (beginsWithLabel (view, "Input:"))
            return sanitizeFolderLine ("Input:  ", view);
        if (beginsWithLabel (view, "Output:"))
            return sanitizeFolderLine ("Output: ", view);
        if (beginsWithLabel (view, "Sessions:"))
            return "Sessions: " + getOrCreatePathPlaceholder (valueAfterColon (view));
        if (beginsWithLabel (view, "Backups:"))
            return "Backups: " + getOrCreatePathPlaceholder (valueAfterColon (view));
        if (beginsWithLabel (view, "Export:"))
            return "Export: " + getOrCreatePathPlaceholder (valueAfterColon (view));

        // A Guide or Dub line with a status suffix is a file check. Without the suffix it may
        // still be an assignment line further down.
        const bool presentOrMissing = view.find (" (present)") != npos || view.find (" (missing)") != npos;
        if (view.starts_with ("Guide:  ") && presentOrMissing)
            return sanitizePresentMissingLine ("Guide:  ", view);
        if (view.starts_with ("Dub:    ") && presentOrMissing)
            return sanitizePresentMissingLine ("Dub:    ", view);

        if (const auto m = detail::matchAssignmentLine (view))
        {
            // The kind and the beat positions are kept as they are, and the clip and track names
            // get their own placeholders. With fresh counters, "Dub: Take 2 on \"Vox\" @ 1 beats,
            // 4 beats long" becomes "Dub: [CLIP_1] on \"[TRACK_1]\" @ 1 beats, 4 beats long".
            auto out = concat ({ m->kind, ": ", getOrCreateClipPlaceholder (m->clip), " on \"",
                                 getOrCreateTrackPlaceholder (m->track), "\" @ ", m->beats });
            // An audio group that is absent or empty drops the brackets altogether.
            if (m->audio && ! m->audio->empty())
                out += concat ({ " [", getOrCreateFilePlaceholder (*m->audio), "]" });
            return out;
        }

        if (view.starts_with ("Session: "))
            return "Session: " + getOrCreateSetPlaceholder (view.substr (9));

        // Prefixes are tried in array order. Each keeps its own text, and the rest after it,
        // trimmed, is treated as one path.
        for (const auto prefix : prefixPatterns)
            if (view.starts_with (prefix))
                return std::string (prefix) + getOrCreatePathPlaceholder (detail::trim (view.substr (prefix.size())));

        if (const auto m = detail::matchConvertingLine (view))
        {
            // The source path is numbered first, so it gets the lower number when both paths are
            // new.
            const auto from = getOrCreatePathPlaceholder (m->from);
            return concat ({ "Converting ", m->kind, " from ", from, " to ", getOrCreatePathPlaceholder (m->to) });
        }

        if (const auto m = detail::matchImportedLine (view))
        {
            auto out = concat ({ "Imported ", m->kind, " -> ", getOrCreatePathPlaceholder (m->path) });
            // The sample count is copied back unchanged.
            if (m->samples && ! m->samples->empty())
                out += concat ({ " (", *m->samples, ")" });
            return out;
        }

        if (const auto m = detail::findObservedClip (view))
        {
            // The device's failure text before the clip and anything after it may
            // name files too: they get the same treatment as any other text.
            std::string before (view.substr (0, m->begin)), after (view.substr (m->end));
            // Before and after are sanitized as separate strings, so their searches cannot run
            // into the clip's path. The bracketed text around the path is kept verbatim.
            sanitizeFreeText (before);
            sanitizeFreeText (after);
            const auto path = getOrCreatePathPlaceholder (view.substr (m->pathBegin, m->pathEnd - m->pathBegin));
            return concat ({ before, view.substr (m->begin, m->pathBegin - m->begin), path,
                             view.substr (m->pathEnd, m->end - m->pathEnd), after });
        }

        if (const auto m = detail::matchIndentedPath (view))
            return std::string (m->indent) + getOrCreatePathPlaceholder (m->path);

        std::string text (view);
        sanitizeFreeText (text);
        return text;
    };

    auto rewritten = rewrite();

    // Whatever rule applied, a home folder that is still there (after a character
    // that no rule treats as the start of a path, say "file://") would carry the
    // user's name into the report.
    detail::HomeFolderSearch homes;
    // The search object keeps its last hits across calls. This holds because
    // replacePathsRunningToEnd only asks from positions that never go back.
    replacePathsRunningToEnd (
        rewritten, [&homes] (std::string_view text, std::size_t from) { return homes.next (text, from); }, true);
    line = std::move (rewritten);
}

void Sanitizer::sanitizeFreeText (std::string& text)
{
    // Quoted paths keep their quote character.
    if (auto match = detail::findQuotedPath (text, 0))
    {
        std::string out;
        std::size_t done = 0;
        for (; match; match = detail::findQuotedPath (text, done))
        {
            const std::string_view view = text;
            const auto quote = view.substr (match->begin, 1);
            out += concat ({ view.substr (done, match->begin - done), quote,
                             getOrCreatePathPlaceholder (view.substr (match->begin + 1, match->end - match->begin - 2)),
                             quote });
            // Searching resumes after the closing quote, so one quote character cannot both close
            // one path and open the next.
            done = match->end;
        }
        out.append (text, done);
        text = std::move (out);
    }

    // An unquoted path must follow white space, ( [ < =, a quote or the start of the text, never
    // ']'. So a "[PATH_2]/Users/..." left by the pass above does not start a new match.
    replacePathsRunningToEnd (text, detail::findUnquotedPathStart, false);
}

bool Sanitizer::replacePathsRunningToEnd (std::string& text,
                                          const std::function<std::size_t (std::string_view, std::size_t)>& findStart,
                                          bool wholePathsOnly)
{
    // Nothing is built until a start is found; text with no match is left untouched and false is
    // returned.
    const std::string_view view = text;
    std::string out;
    std::size_t done = 0;
    bool found = false;
    for (std::size_t start; (start = findStart (view, done)) != npos;)
    {
        out.append (view.substr (done, start - done));
        const auto rest = view.substr (start);
        // Past the first path the rest is nothing but key=value annotations (the
        // key holds no slash, so a path can only begin in a value): a path found
        // there ends where its annotation ends.
        const auto length = found ? std::min (rest.find_first_of (" \t\n\v\f\r"), rest.size())
                                  : detail::trailingAnnotationsStart (rest);
        // The first path runs to the end of the text minus its trailing annotations, so "/a/b
        // c.wav lengthBeats=4" gives "/a/b c.wav".
        const auto path = rest.substr (0, length);
        auto replacement = getOrCreatePathPlaceholder (path);
        // Below an odd root the rest of a path could still name a home folder.
        if (wholePathsOnly && detail::HomeFolderSearch().next (replacement, 0) != npos)
            replacement = wholePathPlaceholder (detail::trim (path));
        out += replacement;
        // Copying resumes after the path and the next search starts there, so positions passed to
        // findStart never decrease.
        done = start + length;
        found = true;
    }
    if (found)
    {
        out.append (view.substr (done));
        text = std::move (out);
    }
    return found;
}

std::string Sanitizer::sanitizeLabelledValue (std::string_view label, std::string_view line)
{
    // Without a colon there is no value to take, and the line is returned unchanged.
    if (line.find (':') == npos)
        return std::string (line);
    auto value = valueAfterColon (line);
    std::string_view suffix;
    // Ten is the length of both " (present)" and " (missing)". The suffix is split off and
    // appended again, so with a root set and a new path, "Guide:  /a/b.wav (missing)" gives
    // "Guide:  [PATH_2] (missing)".
    if (value.size() >= 10 && (value.ends_with (" (present)") || value.ends_with (" (missing)")))
    {
        suffix = value.substr (value.size() - 10);
        value = detail::trim (value.substr (0, value.size() - 10));
    }
    return concat ({ label, getOrCreatePathPlaceholder (value), suffix });
}

std::string Sanitizer::sanitizeFolderLine (std::string_view label, std::string_view line)
{
    return sanitizeLabelledValue (label, line);
}

std::string Sanitizer::sanitizePresentMissingLine (std::string_view label, std::string_view line)
{
    return sanitizeLabelledValue (label, line);
}

std::string Sanitizer::getOrCreateSetPlaceholder (std::string_view name)
{
    return placeholderFor (setPlaceholders, nextSet, "[SET_", name);
}

std::string Sanitizer::getOrCreateTrackPlaceholder (std::string_view name)
{
    return placeholderFor (trackPlaceholders, nextTrack, "[TRACK_", name);
}

std::string Sanitizer::getOrCreateClipPlaceholder (std::string_view name)
{
    return placeholderFor (clipPlaceholders, nextClip, "[CLIP_", name);
}

std::string Sanitizer::getOrCreateFilePlaceholder (std::string_view name)
{
    return placeholderFor (audioPlaceholders, nextAudio, "[AUDIO_", name);
}

std::string Sanitizer::getOrCreatePathPlaceholder (std::string_view path)
{
    constexpr std::string_view regionName = "/zedit.v1"; // the shared region's name is not personal
    if (path.empty())
        return {};
    // The region name is returned as given, here and again after unquoting below.
    if (path == regionName)
        return std::string (path);

    auto inner = path;
    // A path counts as quoted only when the same quote character opens and closes it. Either kind
    // of quote comes back as double quotes.
    const bool quoted = inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front();
    if (quoted)
        inner = inner.substr (1, inner.size() - 2);
    const auto value = detail::trim (inner);
    if (value.empty())
        return {};
    if (value == regionName)
        return std::string (path);

    std::string result;
    // The comparison with the root is byte for byte, so a path that differs only in letter case
    // gets a number of its own.
    if (! root.empty() && value == root)
    {
        result = "[PATH_1]";
    }
    else if (! root.empty() && value.size() > root.size() && value.starts_with (root)
             && (value[root.size()] == '/' || value[root.size()] == '\\'))
    {
        // A separator must follow the root, so "/Users/a/MusicOld" is not below "/Users/a/Music".
        // Below the root, only Set names are replaced in the rest: with root "/Users/a/Music" and
        // Set "Song" as [SET_1], "/Users/a/Music/Song/x.wav" gives "[PATH_1]/[SET_1]/x.wav". These
        // results are not stored in the path table.
        std::string rest (value.substr (root.size()));
        for (const auto& [name, placeholder] : setPlaceholders)
            detail::replaceAll (rest, name, placeholder);
        result = "[PATH_1]" + rest;
    }
    else
    {
        result = wholePathPlaceholder (value);
    }
    return quoted ? "\"" + result + "\"" : result;
}

std::string Sanitizer::wholePathPlaceholder (std::string_view value)
{
    if (value.empty())
        return {};
    // Paths are keyed by their trimmed text, so the same path anywhere in the report gets the same
    // number. Numbering continues from nextPath, which is 2 once a root is set.
    if (const auto found = pathPlaceholders.find (value); found != pathPlaceholders.end())
        return found->second;
    auto placeholder = "[PATH_" + std::to_string (nextPath++) + "]";
    pathPlaceholders.emplace (std::string (value), placeholder);
    return placeholder;
}

namespace detail
{
// Uses isSpace, so bytes of 0x80 and above, as found in UTF-8 text, are never trimmed.
std::string_view trim (std::string_view text) noexcept
{
    while (! text.empty() && isSpace (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isSpace (text.back()))
        text.remove_suffix (1);
    return text;
}

void replaceAll (std::string& text, std::string_view needle, std::string_view replacement)
{
    if (needle.empty())
        return;
    // Returns before allocating anything when the needle does not occur.
    auto at = text.find (needle);
    if (at == std::string::npos)
        return;
    std::string out;
    out.reserve (text.size());
    std::size_t done = 0;
    // Each search resumes after the last match in the original text. Replacement text is therefore
    // never searched, and a needle that occurs in its own replacement cannot loop.
    for (; at != std::string::npos; at = text.find (needle, done))
    {
        out.append (text, done, at - done);
        out.append (replacement);
        done = at + needle.size();
    }
    out.append (text, done);
    text = std::move (out);
}

void splitTrailingAnnotations (std::string_view text, std::string& path, std::string& annotations)
{
    const auto length = trailingAnnotationsStart (text);
    path.assign (text.substr (0, length));
    annotations.assign (text.substr (length));
}
} // namespace detail
} // namespace zarn::diagnostics
