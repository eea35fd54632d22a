/*
 * Turns texts read from Live's Arrangement through Accessibility into beat positions, ranges and
 * selection summaries, checks such a range against the clip's range from Live's object model, and
 * builds the selection fingerprint. A range goes through parseArrangementRange, which skips an
 * optional "Timeline" label, splits at " to " and cuts each end with takeMusicalToken.
 * parseDisplayedPosition then strips a rounding "+" and hands the rest to parseMusicalPosition,
 * which converts bar.beat.sixteenth into beats under the time signature. The resulting TimeRange
 * feeds axRangeCorroboratesLom and makeSelectionFingerprint. No state is kept between calls.
 */
#include "warped/ArrangementTexts.h"

#include "warped/TextRules.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace zarn::warpedpoc
{
namespace
{
using text::isDigit;
using text::isSpace;
using text::toLowerCopy;
using text::trimCopy;

// Every bar, beat, sixteenth and clip count is capped here, so the long long accumulators cannot
// overflow and the cast to int always fits.
constexpr int maxExactInteger = 100000;
// The one tolerance in beats, both for "end lies after start" and for an exact match with the
// object model's range.
constexpr double beatTolerance = 0.001;

// Digits only, 1..100000; anything else (a sign, a blank, overflow) refuses.
bool parsePositiveInt (std::string_view s, int& value)
{
    // The empty text refuses here, so "9..1" or a trailing "9.1." fails on its empty piece.
    if (s.empty())
        return false;
    long long v = 0;
    for (char c : s)
    {
        if (! isDigit (c))
            return false;
        v = v * 10 + (c - '0');
        // Checked after each digit, so "100001" refuses at its sixth digit and longer strings
        // never grow the sum.
        if (v > maxExactInteger)
            return false;
    }
    // Only an all-zero text such as "0" or "00" reaches here with 0.
    if (v < 1)
        return false;
    value = static_cast<int> (v);
    return true;
}

// The leading run of digits and dots of the trimmed text, with one "+" right after it.
std::string takeMusicalToken (std::string_view s)
{
    const auto t = trimCopy (s);
    size_t n = 0;
    // Letters end the token, so "9.1.1 (end)" gives "9.1.1" and "Bar 9" gives the empty token,
    // which callers treat as a missing endpoint.
    while (n < t.size() && (isDigit (t[n]) || t[n] == '.'))
        ++n;
    if (n == 0)
        return {};
    if (n < t.size() && t[n] == '+')
        ++n;
    return t.substr (0, n);
}

bool isApproximate (const std::string& trimmed)
{
    // Any of these marks makes the text approximate, including "+", which is why a rounded display
    // must lose its "+" before it reaches parseMusicalPosition.
    if (text::contains (trimmed, "+") || text::contains (trimmed, "\xE2\x80\xA6") || text::contains (trimmed, "...")
        || text::contains (trimmed, "~") || text::contains (trimmed, "?"))
        return true;
    const auto lower = toLowerCopy (trimmed);
    // The words are looked for in the lowered copy so "About" and "APPROX" also count.
    return text::contains (lower, "approx") || text::contains (lower, "about");
}

// A rounded display ends in "+": it parses, but is not exact.
bool parseDisplayedPosition (std::string_view s, const TimeSignature& signature, MusicalPosition& position,
                             std::string& error)
{
    auto token = takeMusicalToken (s);
    bool rounded = false;
    // "13.1.1+" becomes "13.1.1", marked rounded; with its "+" left on, parseMusicalPosition would
    // refuse it as approximate.
    if (! token.empty() && token.back() == '+')
    {
        token.pop_back();
        token = trimCopy (token);
        rounded = true;
    }
    const bool ok = parseMusicalPosition (token, signature, position, error);
    // Rounding marks only a position that parsed; a failed parse keeps what parseMusicalPosition
    // left.
    if (ok && rounded)
        position.exact = false;
    return ok;
}

bool fail (std::string& error, const char* sentence)
{
    // Returning false lets each caller fail in one statement.
    error = sentence;
    return false;
}
} // namespace

bool parseMusicalPosition (const std::string& input, const TimeSignature& signature, MusicalPosition& position,
                           std::string& error)
{
    // The reset comes first so nothing from an earlier call survives; the trimmed text stays in
    // the record even on failure.
    position = {};
    position.text = trimCopy (input);
    const auto& t = position.text;
    if (t.empty())
        return fail (error, "Musical position is empty.");
    if (isApproximate (t))
        return fail (error, "Musical position is approximate and cannot prove an exact Arrangement boundary.");
    if (! signature.isSupported())
        return fail (error, "Time signature is unknown or unsupported.");

    // Spaces left inside after trimming, as in "9. 1", refuse rather than being skipped.
    for (char c : t)
        if (isSpace (c))
            return fail (error, "Musical position contains spaces.");

    std::vector<std::string_view> pieces;
    std::string_view rest (t);
    for (;;)
    {
        const auto dot = rest.find ('.');
        pieces.push_back (rest.substr (0, dot));
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix (dot + 1);
    }
    if (pieces.size() > 3)
        return fail (error, "Musical position must be bar, bar.beat, or bar.beat.sixteenth.");

    // Omitted parts count as 1, so "9" means 9.1.1 and "9.3" means 9.3.1.
    int bar = 0, beat = 1, sixteenth = 1;
    if (! parsePositiveInt (pieces[0], bar))
        return fail (error, "Bar number is not an exact positive integer.");
    if (pieces.size() > 1 && ! parsePositiveInt (pieces[1], beat))
        return fail (error, "Beat number is not an exact positive integer.");
    if (pieces.size() > 2 && ! parsePositiveInt (pieces[2], sixteenth))
        return fail (error, "Sixteenth number is not an exact positive integer.");

    // In 3/4, "1.4" refuses; beat 0 has already refused above.
    if (beat > signature.numerator)
        return fail (error, "Beat is outside the supplied time signature.");
    // The sixteenth range is 1..4 under every denominator.
    if (sixteenth >= 5)
        return fail (error, "Sixteenth is outside the exact 1-4 display range.");

    // Beats are quarter notes and unit is one signature beat in them: 1 in 4/4, 0.5 in 6/8.
    // "9.1.1" in 4/4 is 8*4*1 = 32; "2.3.2" in 6/8 is 3 + 1 + 0.125 = 4.125.
    const double unit = 4.0 / signature.denominator;
    position.bar = bar;
    position.beat = beat;
    position.sixteenth = sixteenth;
    position.beats = (bar - 1) * static_cast<double> (signature.numerator) * unit + (beat - 1) * unit
                     + (sixteenth - 1) * unit / 4.0;
    position.exact = true;
    error.clear();
    return true;
}

bool parseArrangementRange (const std::string& input, const TimeSignature& signature, TimeRange& range,
                            std::string& error)
{
    range = {};
    const auto trimmed = trimCopy (input);
    if (trimmed.empty())
        return fail (error, "Arrangement range text is empty.");
    const auto lower = toLowerCopy (trimmed);

    // Positions found in the lowered copy are used to cut the trimmed text, which relies on
    // lowering keeping every index in place.
    std::string working = trimmed;
    const std::string label = "timeline";
    auto at = lower.find (label);
    if (at != std::string::npos)
    {
        bool found = false;
        // Each "timeline" is tried in turn; the first one followed by spaces, at most one ':' or
        // ',', more spaces and a digit wins, so "Timeline: 9.1.1 to 13.1.1" leaves "9.1.1 to
        // 13.1.1".
        for (; at != std::string::npos; at = lower.find (label, at + label.size()))
        {
            auto p = at + label.size();
            while (p < lower.size() && isSpace (lower[p]))
                ++p;
            if (p < lower.size() && (lower[p] == ':' || lower[p] == ','))
                ++p;
            while (p < lower.size() && isSpace (lower[p]))
                ++p;
            if (p < lower.size() && isDigit (lower[p]))
            {
                working = trimCopy (std::string_view (trimmed).substr (p));
                found = true;
                break;
            }
        }
        if (! found)
            return fail (error, "Timeline label is not followed by a range.");
    }

    // The first " to " in any case splits the text; the 4 skipped below is its length.
    const auto to = toLowerCopy (working).find (" to ");
    if (to == std::string::npos)
        return fail (error, "Arrangement range must contain 'to'.");

    range.startText = takeMusicalToken (std::string_view (working).substr (0, to));
    range.endText = takeMusicalToken (std::string_view (working).substr (to + 4));
    if (range.startText.empty() || range.endText.empty())
        return fail (error, "Arrangement range is missing an endpoint.");

    // Both ends are parsed and written into the range even when one fails, so a caller can still
    // compare ends that parsed but are not exact.
    std::string startError, endError;
    const bool startOk = parseDisplayedPosition (range.startText, signature, range.start, startError);
    const bool endOk = parseDisplayedPosition (range.endText, signature, range.end, endError);
    range.startBeats = range.start.beats;
    range.endBeats = range.end.beats;

    // Exact needs two exact ends and an end more than 0.001 beats after the start; "9.1.1 to
    // 9.1.1" parses but is not exact.
    if (startOk && endOk && range.start.exact && range.end.exact
        && range.endBeats > range.startBeats + beatTolerance)
    {
        range.exact = true;
        error.clear();
        return true;
    }

    range.exact = false;
    // When both ends parsed, the fault is rounding or order; otherwise the start's error is
    // reported first, the end's only when the start parsed.
    if (startOk && endOk)
        error = "Arrangement range is not an exact closed span.";
    else
        error = startOk ? endError : startError;
    return false;
}

bool parseArrangementSelectionSummary (const std::string& input, ArrangementSelectionSummary& summary,
                                       std::string& error)
{
    summary = {};
    const auto t = trimCopy (input);
    if (t.empty())
        return fail (error, "Selection summary is empty.");
    const auto lower = toLowerCopy (t);

    // A name runs to the next comma or to the end.
    auto nameAfter = [&t] (size_t from)
    {
        const auto comma = t.find (',', from);
        return trimCopy (std::string_view (t).substr (from, comma == std::string::npos ? std::string::npos
                                                                                      : comma - from));
    };

    const std::string trackMarker = "selected on ";
    if (const auto on = lower.find (trackMarker); on != std::string::npos)
        summary.trackName = nameAfter (on + trackMarker.size());

    const auto p = lower.find ("selected clip");
    if (p == std::string::npos)
        return fail (error, "Selection summary does not name selected clips.");

    // The count is the run of digits right before "selected clip", with at most one space between,
    // so "2 selected clips" gives 2 and "selected clips" fails.
    auto q = p;
    if (q > 0 && isSpace (t[q - 1]))
        --q;
    auto r = q;
    while (r > 0 && isDigit (t[r - 1]))
        --r;
    if (r == q)
        return fail (error, "Selected clip count is missing.");
    long long count = 0;
    for (auto i = r; i < q; ++i)
    {
        count = count * 10 + (t[i] - '0');
        if (count > maxExactInteger)
            return fail (error, "Selected clip count is missing.");
    }
    summary.selectedClipCount = static_cast<std::int32_t> (count);

    // The clip name is looked for only after "selected clip", so a colon earlier in the text is
    // ignored.
    if (const auto colon = t.find (':', p); colon != std::string::npos)
        summary.clipName = nameAfter (colon + 1);

    error.clear();
    return true;
}

bool axRangeCorroboratesLom (const TimeRange& axRange, double lomStartBeats, double lomEndBeats,
                             const TimeSignature& signature, std::string& error)
{
    if (! signature.isSupported())
        return fail (error, "Time signature is unknown or unsupported.");
    // Written as "not after" so that a range holding NaN never counts as a span.
    if (! (lomEndBeats > lomStartBeats + beatTolerance))
        return fail (error, "LOM Arrangement range is not an exact closed span.");
    if (! (axRange.endBeats > axRange.startBeats + beatTolerance))
        return fail (error, "AX Arrangement range is missing or incomplete.");

    // Both ends must lie within the tolerance; one close end is not enough.
    auto within = [&] (double tolerance)
    {
        return std::abs (axRange.startBeats - lomStartBeats) <= tolerance
               && std::abs (axRange.endBeats - lomEndBeats) <= tolerance;
    };
    if (axRange.exact)
    {
        if (! within (beatTolerance))
            return fail (error, "AX range does not match the LOM Arrangement range.");
    }
    else
    {
        // One sixteenth in beats: 0.25 in 4/4 and 0.125 in 6/8, so a rounded 4/4 range may be off
        // by up to 0.251 at each end.
        const double sixteenth = (4.0 / signature.denominator) / 4.0;
        if (! within (sixteenth + beatTolerance))
            return fail (error, "AX Timeline display does not corroborate the LOM Arrangement range.");
    }
    error.clear();
    return true;
}

bool axTextIndicatesArrangement (const std::string& s)
{
    const auto lower = toLowerCopy (s);
    if (text::contains (lower, "arrangement"))
        return true;
    const auto at = lower.find ("timeline");
    // The search for " to " starts past the 8 letters of "timeline", so only a range after the
    // label counts.
    return at != std::string::npos && lower.find (" to ", at + 8) != std::string::npos;
}

bool axTextIndicatesSessionView (const std::string& s)
{
    const auto lower = toLowerCopy (s);
    return text::contains (lower, "session view") || text::contains (lower, "session clip");
}

namespace
{
std::string fixed6 (double value)
{
    char buffer[512];
    // Fixed notation with six decimals, as std::to_chars writes it without any locale, so 32
    // becomes "32.000000" and equal beats always give equal text.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 6);
    return std::string (buffer, result.ptr);
}
} // namespace

std::string makeSelectionFingerprint (const ArrangementSelectionEvidence& evidence, const std::string& clipName,
                                      const std::string& trackName)
{
    // A non-empty argument replaces the evidence's name, so a caller passing the object model's
    // names gets the same text whatever Accessibility reported.
    const auto& clip = clipName.empty() ? evidence.clipName : clipName;
    const auto& track = trackName.empty() ? evidence.trackName : trackName;
    std::string out;
    out.reserve (128 + clip.size() + track.size() + evidence.startText.size() + evidence.endText.size());
    // Field order and spelling are part of the value: fingerprints are compared as whole strings,
    // so any change here stops earlier ones from matching.
    out += "arr=";
    out += evidence.arrangementVisible ? "1" : "0";
    out += "|focus=";
    out += evidence.arrangementFocused ? "1" : "0";
    out += "|clips=" + std::to_string (evidence.selectedClipCount);
    out += "|clip=" + clip;
    out += "|track=" + track;
    out += "|start=" + evidence.startText;
    out += "|end=" + evidence.endText;
    out += "|startBeats=" + fixed6 (evidence.range.startBeats);
    out += "|endBeats=" + fixed6 (evidence.range.endBeats);
    return out;
}
} // namespace zarn::warpedpoc
