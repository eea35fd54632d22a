#include "warped/HostUndoProof.h"

#include "warped/TextRules.h"

#include <array>
#include <limits>
#include <string_view>

namespace zarn::warpedpoc
{
namespace
{
bool fail (std::string& error, const char* sentence)
{
    error = sentence;
    return false;
}

bool isUnreserved (unsigned char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~';
}

int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentEncode (const std::string& value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve (value.size() * 3);
    for (const char ch : value)
    {
        const auto c = static_cast<unsigned char> (ch);
        if (isUnreserved (c))
        {
            out += ch;
        }
        else
        {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

bool percentDecode (std::string_view value, std::string& out)
{
    out.clear();
    out.reserve (value.size());
    for (size_t i = 0; i < value.size(); ++i)
    {
        const auto c = static_cast<unsigned char> (value[i]);
        if (isUnreserved (c))
        {
            out += value[i];
            continue;
        }
        if (c != '%' || i + 2 >= value.size())
            return false;
        const int hi = hexValue (value[i + 1]);
        const int lo = hexValue (value[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char> ((hi << 4) | lo);
        i += 2;
    }
    return true;
}

// Base-10 signed 64-bit from the start of the text: leading white space and a sign
// allowed, reading stops at the first non-digit. No digits or overflow refuses.
bool readGeneration (std::string_view s, std::int64_t& value)
{
    size_t i = 0;
    while (i < s.size() && text::isSpace (s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const auto firstDigit = i;
    // Accumulate as a negative number so that the minimum value fits.
    std::int64_t v = 0;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < s.size() && text::isDigit (s[i]); ++i)
    {
        const int d = s[i] - '0';
        if (v < (lowest + d) / 10)
            return false;
        v = v * 10 - d;
    }
    if (i == firstDigit)
        return false;
    if (! negative)
    {
        if (v == lowest)
            return false;
        v = -v;
    }
    value = v;
    return true;
}

std::string stateName (UndoTopState state)
{
    return toString (state);
}

UndoTopState parseState (const std::string& s)
{
    if (s == "no-item")
        return UndoTopState::noItem;
    if (s == "item-present")
        return UndoTopState::itemPresent;
    return UndoTopState::unknown;
}

constexpr std::array<std::string_view, 11> proofKeys { "gen",  "op", "clip",  "track",   "sel",  "host",
                                                       "src",  "ev", "undo",  "enabled", "state" };
} // namespace

std::string toString (UndoEvidence evidence)
{
    return evidence == UndoEvidence::consolidateFile ? "consolidate-file" : "undo-title";
}

bool parseUndoEvidence (const std::string& s, UndoEvidence& evidence)
{
    if (s.empty() || s == "undo-title")
    {
        evidence = UndoEvidence::undoTitle;
        return true;
    }
    if (s == "consolidate-file")
    {
        evidence = UndoEvidence::consolidateFile;
        return true;
    }
    return false;
}

bool hostUndoProofIsBound (const HostUndoProof& proof, std::string& error)
{
    if (proof.generation < 1 || proof.operationId.empty() || proof.clipId.empty() || proof.track.empty()
        || proof.selectionFingerprint.empty() || proof.hostFingerprint.empty() || proof.sourcePath.empty()
        || proof.undoTitle.empty() || ! proof.undoEnabled)
        return fail (error, "Undo proof is missing bound host identity.");

    if (proof.evidence == UndoEvidence::consolidateFile)
    {
        if (proof.undoTopState != UndoTopState::itemPresent)
            return fail (error, "Undo menu observation did not show a present top item.");
        error.clear();
        return true;
    }

    // The shortcut after a tab ("Undo Consolidate\tCmd+Z") is not part of the title.
    auto title = text::toLowerCopy (proof.undoTitle);
    if (const auto tab = title.find ('\t'); tab != std::string::npos)
        title.erase (tab);
    title = text::trimCopy (title);

    if (title == "1" || title == "true" || text::contains (title, "can_undo"))
        return fail (error, "can_undo alone does not prove this Consolidate is the top Undo entry.");
    if (proof.undoTopState != UndoTopState::itemPresent)
        return fail (error, "Undo menu observation did not show a present top item.");
    if (! text::contains (title, "undo") || ! text::contains (title, "consolidate") || text::contains (title, "redo")
        || text::contains (title, "time to new scene"))
        return fail (error, "Undo title does not name Consolidate, so this mutation is not owned.");
    error.clear();
    return true;
}

bool makeHostUndoProof (const HostUndoProof& proof, std::string& out, std::string& error)
{
    if (! hostUndoProofIsBound (proof, error))
        return false;
    std::string t = "v1";
    t += "|gen=" + std::to_string (proof.generation);
    t += "|op=" + percentEncode (proof.operationId);
    t += "|clip=" + percentEncode (proof.clipId);
    t += "|track=" + percentEncode (proof.track);
    t += "|sel=" + percentEncode (proof.selectionFingerprint);
    t += "|host=" + percentEncode (proof.hostFingerprint);
    t += "|src=" + percentEncode (proof.sourcePath);
    t += "|ev=" + toString (proof.evidence);
    t += "|undo=" + percentEncode (proof.undoTitle);
    t += proof.undoEnabled ? "|enabled=1" : "|enabled=0";
    t += "|state=" + stateName (proof.undoTopState);
    out = std::move (t);
    error.clear();
    return true;
}

bool parseHostUndoProof (const std::string& input, HostUndoProof& proof, std::string& error)
{
    proof = {};
    if (input.rfind ("v1|", 0) != 0)
        return fail (error, "Undo proof is not a bound host observation.");

    std::array<std::string, proofKeys.size()> values;
    std::array<bool, proofKeys.size()> seen {};

    const std::string_view all (input);
    size_t start = 3;
    for (;;)
    {
        const auto bar = all.find ('|', start);
        const auto field = all.substr (start, bar == std::string_view::npos ? std::string_view::npos : bar - start);

        const auto eq = field.find ('=');
        if (eq == std::string_view::npos || eq == 0)
            return fail (error, "Undo proof contains a malformed field.");
        const auto key = field.substr (0, eq);
        size_t index = 0;
        while (index < proofKeys.size() && proofKeys[index] != key)
            ++index;
        if (index == proofKeys.size())
            return fail (error, "Undo proof contains an unknown field.");
        if (seen[index])
            return fail (error, "Undo proof contains a duplicate field.");
        seen[index] = true;
        if (! percentDecode (field.substr (eq + 1), values[index]))
            return fail (error, "Undo proof contains an invalid escaped field.");

        if (bar == std::string_view::npos)
            break;
        if (bar == all.size() - 1)
            return fail (error, "Undo proof contains a trailing separator.");
        start = bar + 1;
    }

    for (const bool s : seen)
        if (! s)
            return fail (error, "Undo proof is missing a bound field.");

    auto value = [&values] (std::string_view key) -> std::string&
    {
        size_t i = 0;
        while (proofKeys[i] != key)
            ++i;
        return values[i];
    };

    if (! readGeneration (value ("gen"), proof.generation))
        return fail (error, "Undo proof generation is missing or invalid.");
    proof.operationId = value ("op");
    proof.clipId = value ("clip");
    proof.track = value ("track");
    proof.selectionFingerprint = value ("sel");
    proof.hostFingerprint = value ("host");
    proof.sourcePath = value ("src");
    if (! parseUndoEvidence (value ("ev"), proof.evidence))
        return fail (error, "Undo proof names an unknown kind of evidence.");
    proof.undoTitle = value ("undo");
    proof.undoEnabled = value ("enabled") == "1";
    proof.undoTopState = parseState (value ("state"));

    return hostUndoProofIsBound (proof, error);
}

bool hostUndoProofMatchesUndoObservation (const std::string& proofText, const MenuObservation& menu,
                                          std::string& error)
{
    HostUndoProof proof;
    if (! parseHostUndoProof (proofText, proof, error))
        return false;
    if (! menu.available)
        return fail (error, "Fresh Undo menu observation is unavailable.");
    if (menu.undoTopState != UndoTopState::itemPresent || ! menu.undoEnabled)
        return fail (error, "Fresh Undo observation does not show an enabled top item.");
    if (menu.undoTitle != proof.undoTitle)
        return fail (error, "Fresh Undo title does not match the copied Consolidate proof.");
    if (proof.evidence == UndoEvidence::consolidateFile && menu.consolidateFound && ! menu.consolidateEnabled)
        return fail (error, "Live no longer offers Consolidate for the selection this proof was made for.");
    error.clear();
    return true;
}
} // namespace zarn::warpedpoc
