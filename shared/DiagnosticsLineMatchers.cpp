#include "shared/DiagnosticsLineMatchers.h"

#include <algorithm>

namespace zarn::diagnostics::detail
{
namespace
{
constexpr auto npos = std::string_view::npos;

bool startsWithAt (std::string_view s, std::size_t at, std::string_view prefix) noexcept
{
    return at <= s.size() && s.substr (at).starts_with (prefix);
}

std::size_t spaceRunEnd (std::string_view s, std::size_t i) noexcept
{
    while (i < s.size() && isSpace (s[i]))
        ++i;
    return i;
}

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
bool isDigitOrDot (char c) noexcept { return isDigit (c) || c == '.'; }
bool isLetter (char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::size_t digitDotRunEnd (std::string_view s, std::size_t i) noexcept
{
    while (i < s.size() && isDigitOrDot (s[i]))
        ++i;
    return i;
}

// Length of a drive path's opening at `at`: a letter, a colon and a slash or backslash.
std::size_t driveOpening (std::string_view s, std::size_t at) noexcept
{
    return at + 2 < s.size() && isLetter (s[at]) && s[at + 1] == ':' && (s[at + 2] == '\\' || s[at + 2] == '/') ? 3 : 0;
}

bool isUncOpening (std::string_view s, std::size_t at) noexcept
{
    return at + 1 < s.size() && s[at] == '\\' && s[at + 1] == '\\';
}

// (?:/|~/|[A-Za-z]:[\\/]|\\\\): the alternatives begin with different characters,
// so at most one can apply.
std::size_t quotedPathOpening (std::string_view s, std::size_t at) noexcept
{
    if (at >= s.size())
        return 0;
    if (s[at] == '/')
        return 1;
    if (startsWithAt (s, at, "~/"))
        return 2;
    if (const auto drive = driveOpening (s, at))
        return drive;
    return isUncOpening (s, at) ? 2 : 0;
}

bool isUnquotedPathOpening (std::string_view s, std::size_t at) noexcept
{
    if (at >= s.size())
        return false;
    switch (s[at])
    {
        case '/':
            for (auto folder : { "/Users/", "/home/", "/Volumes/", "/private/", "/tmp/", "/var/", "/Library/" })
                if (startsWithAt (s, at, folder))
                    return true;
            return false;
        case '~':
            return startsWithAt (s, at, "~/");
        case '\\':
            return isUncOpening (s, at);
        default:
            return driveOpening (s, at) != 0;
    }
}

bool isPathDelimiter (char c) noexcept
{
    return isSpace (c) || c == '(' || c == '[' || c == '<' || c == '=' || c == '\'' || c == '"';
}

// [^\s=/\\]+=[^\s]*: a key without "=", "/" or "\" and then "=".
bool isKeyValueToken (std::string_view token) noexcept
{
    const auto stop = token.find_first_of ("=/\\");
    return stop != npos && stop > 0 && token[stop] == '=';
}
} // namespace

std::optional<AssignmentLine> matchAssignmentLine (std::string_view line)
{
    std::string_view kind;
    if (line.starts_with ("Guide:"))
        kind = line.substr (0, 5);
    else if (line.starts_with ("Dub:"))
        kind = line.substr (0, 3);
    else
        return {};

    const auto n = line.size();
    const auto colonEnd = kind.size() + 1;
    const auto leadEnd = spaceRunEnd (line, colonEnd);

    struct Tail
    {
        std::string_view beats;
        std::optional<std::string_view> audio;
    };

    // "\s+@\s+ beats... beats long" and the optional "[file]" up to the end, after
    // the track's closing quote at q. The text it reads holds no quote, so tails
    // tried at successive quotes never read the same characters.
    auto tailAt = [&] (std::size_t q) -> std::optional<Tail>
    {
        auto i = q + 1;
        auto need = [&] (auto runEnd)
        {
            const auto j = runEnd (line, i);
            const bool any = j > i;
            i = j;
            return any;
        };
        auto word = [&] (std::string_view w)
        {
            if (! startsWithAt (line, i, w))
                return false;
            i += w.size();
            return true;
        };
        if (! need (spaceRunEnd) || ! word ("@") || ! need (spaceRunEnd))
            return {};
        const auto beatsBegin = i;
        if (! need (digitDotRunEnd) || ! need (spaceRunEnd) || ! word ("beats,") || ! need (spaceRunEnd)
            || ! need (digitDotRunEnd) || ! need (spaceRunEnd) || ! word ("beats long"))
            return {};
        Tail tail { line.substr (beatsBegin, i - beatsBegin), std::nullopt };
        if (i == n)
            return tail;
        if (! need (spaceRunEnd) || i >= n - 1 || line[i] != '[' || line[n - 1] != ']')
            return {};
        tail.audio = line.substr (i + 1, n - 1 - (i + 1));
        return tail;
    };

    // The clip name is lazy: it ends at the first run of white space that is
    // followed by "on", white space and a quote. A later end would only move the
    // track's opening quote to the right, so when no closing quote fits after the
    // first, none fits after any later one either.
    auto attempt = [&] (std::size_t clipBegin) -> std::optional<AssignmentLine>
    {
        auto i = clipBegin;
        while (i < n)
        {
            if (! isSpace (line[i]))
            {
                ++i;
                continue;
            }
            const auto runEnd = spaceRunEnd (line, i);
            if (startsWithAt (line, runEnd, "on"))
            {
                const auto quote = spaceRunEnd (line, runEnd + 2);
                if (quote > runEnd + 2 && quote < n && line[quote] == '"')
                {
                    const auto trackBegin = quote + 1;
                    for (auto q = line.find ('"', trackBegin); q != npos; q = line.find ('"', q + 1))
                        if (auto tail = tailAt (q))
                            return AssignmentLine { kind, line.substr (clipBegin, i - clipBegin),
                                                    line.substr (trackBegin, q - trackBegin), tail->beats, tail->audio };
                    return {};
                }
            }
            i = runEnd;
        }
        return {};
    };

    // The blanks after the colon are greedy. Giving one back lets an empty clip name
    // end inside them ("Guide:  on ..."); giving back more only offers ends inside
    // the same run, which behave alike.
    if (auto match = attempt (leadEnd))
        return match;
    if (leadEnd > colonEnd)
        return attempt (leadEnd - 1);
    return {};
}

std::optional<ConvertingLine> matchConvertingLine (std::string_view line)
{
    std::string_view kind;
    std::size_t fromEnd = 0;
    if (line.starts_with ("Converting Guide from"))
        kind = line.substr (11, 5), fromEnd = 21;
    else if (line.starts_with ("Converting Dub from"))
        kind = line.substr (11, 3), fromEnd = 19;
    else
        return {};

    const auto n = line.size();
    const auto leadEnd = spaceRunEnd (line, fromEnd);
    const auto lead = leadEnd - fromEnd;
    if (lead == 0)
        return {};

    // The source is lazy: it ends at the first run of white space followed by "to",
    // white space and at least one more character (the last blank itself when the
    // line ends in blanks).
    auto attempt = [&] (std::size_t sourceBegin) -> std::optional<ConvertingLine>
    {
        auto i = sourceBegin + 1;
        while (i < n)
        {
            if (! isSpace (line[i]))
            {
                ++i;
                continue;
            }
            const auto runEnd = spaceRunEnd (line, i);
            if (startsWithAt (line, runEnd, "to"))
            {
                const auto blanksBegin = runEnd + 2;
                const auto blanksEnd = spaceRunEnd (line, blanksBegin);
                std::optional<std::string_view> target;
                if (blanksEnd > blanksBegin && blanksEnd < n)
                    target = line.substr (blanksEnd);
                else if (blanksEnd == n && n - blanksBegin >= 2)
                    target = line.substr (n - 1);
                if (target)
                    return ConvertingLine { kind, line.substr (sourceBegin, i - sourceBegin), *target };
            }
            i = runEnd;
        }
        return {};
    };

    // The blanks after "from" are greedy. Giving one back adds only the first
    // character after them as an end, which is not white space; giving back two
    // adds ends inside the run, which all behave alike, so nothing beyond helps.
    for (auto taken = lead; taken >= 1 && taken + 2 >= lead; --taken)
        if (auto match = attempt (fromEnd + taken))
            return match;
    return {};
}

std::optional<ImportedLine> matchImportedLine (std::string_view line)
{
    std::string_view kind;
    std::size_t arrowEnd = 0;
    if (line.starts_with ("Imported Guide ->"))
        kind = line.substr (9, 5), arrowEnd = 17;
    else if (line.starts_with ("Imported Dub ->"))
        kind = line.substr (9, 3), arrowEnd = 15;
    else
        return {};

    const auto n = line.size();
    const auto leadEnd = spaceRunEnd (line, arrowEnd);
    if (leadEnd == arrowEnd)
        return {};

    // The optional count can only be the line's own ending: white space, "(",
    // digits, white space and "samples)". The path may end anywhere in the white
    // space before "(".
    std::size_t countOpen = npos, countBlanks = npos;
    if (line.ends_with ("samples)"))
    {
        const auto word = n - 8;
        auto digitsEnd = word;
        while (digitsEnd > 0 && isSpace (line[digitsEnd - 1]))
            --digitsEnd;
        auto digitsBegin = digitsEnd;
        while (digitsBegin > 0 && isDigit (line[digitsBegin - 1]))
            --digitsBegin;
        if (digitsEnd < word && digitsBegin < digitsEnd && digitsBegin > 0 && line[digitsBegin - 1] == '(')
        {
            const auto open = digitsBegin - 1;
            auto blanks = open;
            while (blanks > 0 && isSpace (line[blanks - 1]))
                --blanks;
            if (blanks < open)
                countOpen = open, countBlanks = blanks;
        }
    }

    // Greedy blanks after the arrow; one is given back only when the line ends in them.
    const auto pathBegin = leadEnd < n ? leadEnd : (leadEnd - arrowEnd >= 2 ? n - 1 : npos);
    if (pathBegin == npos)
        return {};
    if (countOpen != npos)
    {
        const auto pathEnd = std::max (countBlanks, pathBegin + 1);
        if (pathEnd < countOpen)
            return ImportedLine { kind, line.substr (pathBegin, pathEnd - pathBegin),
                                  line.substr (countOpen + 1, n - 1 - (countOpen + 1)) };
    }
    return ImportedLine { kind, line.substr (pathBegin), std::nullopt };
}

std::optional<ObservedClip> findObservedClip (std::string_view line)
{
    constexpr std::string_view opening = "[observed clip:";
    const auto n = line.size();
    const auto lastBracket = line.rfind (']');
    for (auto at = line.find (opening); at != npos; at = line.find (opening, at + 1))
    {
        const auto key = spaceRunEnd (line, at + opening.size());
        if (! startsWithAt (line, key, "path="))
            continue;
        // The path is lazy: it ends at the first blanks followed by "lengthBeats="
        // with a "]" somewhere after it. Whether an end fits does not depend on
        // where the path began, so a later opening cannot do better than this one.
        const auto pathBegin = key + 5;
        auto i = pathBegin + 1;
        while (i < n)
        {
            if (! isSpace (line[i]))
            {
                ++i;
                continue;
            }
            const auto runEnd = spaceRunEnd (line, i);
            if (startsWithAt (line, runEnd, "lengthBeats=") && lastBracket != npos && lastBracket >= runEnd + 12)
                return ObservedClip { at, pathBegin, i, lastBracket + 1 };
            i = runEnd;
        }
        return {};
    }
    return {};
}

std::optional<IndentedPath> matchIndentedPath (std::string_view line)
{
    const auto indent = spaceRunEnd (line, 0);
    if (indent < 4)
        return {};
    // Only the whole run can be the indentation: the path cannot begin with a blank.
    std::size_t opening = 0;
    if (indent < line.size() && line[indent] == '/')
        opening = 1;
    else if (driveOpening (line, indent))
        opening = 3;
    else if (isUncOpening (line, indent))
        opening = 2;
    else
        return {};

    auto end = line.size();
    while (end > 0 && isSpace (line[end - 1]))
        --end;
    if (end < indent + opening + 1)
        return {};
    return IndentedPath { line.substr (0, indent), line.substr (indent, end - indent) };
}

std::optional<QuotedPath> findQuotedPath (std::string_view line, std::size_t from)
{
    const auto n = line.size();
    for (auto at = line.find_first_of ("\"'", from); at != npos; at = line.find_first_of ("\"'", at + 1))
    {
        const auto opening = quotedPathOpening (line, at + 1);
        if (opening == 0)
            continue;
        const auto bodyBegin = at + 1 + opening;
        auto end = bodyBegin;
        while (end < n && line[end] != '"' && line[end] != '\'' && line[end] != '\r' && line[end] != '\n')
            ++end;
        if (end > bodyBegin && end < n && line[end] == line[at])
            return QuotedPath { at, end + 1 };
    }
    return {};
}

std::size_t findUnquotedPathStart (std::string_view line, std::size_t from)
{
    for (auto at = from; at < line.size(); ++at)
        if ((at == from || isPathDelimiter (line[at - 1])) && isUnquotedPathOpening (line, at))
            return at;
    return npos;
}

std::size_t HomeFolderSearch::next (std::string_view line, std::size_t from)
{
    auto first = [&] (std::string_view marker)
    {
        for (auto at = line.find (marker, from); at != npos; at = line.find (marker, at + 1))
        {
            const auto name = at + marker.size();
            if (name < line.size() && ! isSpace (line[name]) && line[name] != '/')
                return at;
        }
        return npos;
    };
    // A remembered hit at or after `from` is still the first one there.
    if (! started || (users != npos && users < from))
        users = first ("/Users/");
    if (! started || (home != npos && home < from))
        home = first ("/home/");
    started = true;
    return std::min (users, home);
}

std::size_t trailingAnnotationsStart (std::string_view text)
{
    // Peel key=value tokens off the end while something that is not white space
    // stays before them.
    auto restEnd = text.size();
    for (;;)
    {
        auto tokenEnd = restEnd;
        while (tokenEnd > 0 && isSpace (text[tokenEnd - 1]))
            --tokenEnd;
        auto tokenBegin = tokenEnd;
        while (tokenBegin > 0 && ! isSpace (text[tokenBegin - 1]))
            --tokenBegin;
        if (tokenEnd == 0 || tokenBegin == 0 || ! isKeyValueToken (text.substr (tokenBegin, tokenEnd - tokenBegin)))
            break;
        auto blanksBegin = tokenBegin;
        while (blanksBegin > 0 && isSpace (text[blanksBegin - 1]))
            --blanksBegin;
        if (blanksBegin == 0)
            break;
        restEnd = blanksBegin;
    }
    while (restEnd > 0 && isSpace (text[restEnd - 1]))
        --restEnd;
    return restEnd;
}
} // namespace zarn::diagnostics::detail
