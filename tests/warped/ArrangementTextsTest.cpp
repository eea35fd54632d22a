/*
 * Table-driven gtest checks for the text parsers that turn accessibility readouts into musical
 * positions, Arrangement ranges and selection summaries. They also cover the check of such a range
 * against LOM beats, the words that mark Arrangement and Session View, and the selection
 * fingerprint. Each row gives the input, the time signature, and either the exact error sentence
 * expected or the parsed values. The loops pass in outputs that already hold stale values, so
 * every row also proves which outputs are reset and which are kept. Beats count quarter notes from
 * the start of bar 1.
 */
#include "warped/ArrangementTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zarn::warpedpoc;

namespace
{
// known defaults to true, so only the rows about unknown signatures have to pass false.
TimeSignature sig (int numerator, int denominator, bool known = true)
{
    TimeSignature s;
    s.numerator = numerator;
    s.denominator = denominator;
    s.known = known;
    return s;
}

// These error sentences are shared by several rows of the tables below, and every check compares
// the whole sentence.
const char* const approximate = "Musical position is approximate and cannot prove an exact Arrangement boundary.";
const char* const unsupported = "Time signature is unknown or unsupported.";
const char* const barNotInteger = "Bar number is not an exact positive integer.";
const char* const notClosed = "Arrangement range is not an exact closed span.";
} // namespace

TEST (ArrangementTexts, MusicalPositionTable)
{
    struct Case
    {
        const char* text;
        TimeSignature signature;
        const char* error;  // nullptr: parses
        int bar, beat, sixteenth;
        double beats;
    };
    // A sixteenth is a quarter of the signature's beat. In 3/4, 3.2.3 is 2 bars of 3 beats, plus 1
    // beat, plus 2 sixteenths of 0.25, which gives 7.5. In 6/8, 2.1.2 is one bar of 3 quarter
    // beats plus one sixteenth of 0.125, which gives 3.125. In 2/2, 2.2.2 is 4 plus 2 plus 0.5,
    // which gives 6.5. A missing beat or sixteenth counts as 1, leading zeros are accepted, and
    // 100000 is the highest bar accepted: 99999 × 4 = 399996.
    const Case cases[] = {
        { "1.1.1", sig (4, 4), nullptr, 1, 1, 1, 0.0 },
        { "2", sig (4, 4), nullptr, 2, 1, 1, 4.0 },
        { " \t9.1.1\r\n", sig (4, 4), nullptr, 9, 1, 1, 32.0 },
        { "3.2.3", sig (3, 4), nullptr, 3, 2, 3, 7.5 },
        { "2.1.2", sig (6, 8), nullptr, 2, 1, 2, 3.125 },
        { "2.2.2", sig (2, 2), nullptr, 2, 2, 2, 6.5 },
        { "1.3", sig (4, 4), nullptr, 1, 3, 1, 2.0 },
        { "007.01.04", sig (4, 4), nullptr, 7, 1, 4, 24.75 },
        { "100000", sig (4, 4), nullptr, 100000, 1, 1, 399996.0 },
        { "1.5.1", sig (4, 4), "Beat is outside the supplied time signature.", 0, 0, 0, 0 },
        { "1.4.1", sig (3, 4), "Beat is outside the supplied time signature.", 0, 0, 0, 0 },
        { "1.1.5", sig (4, 4), "Sixteenth is outside the exact 1-4 display range.", 0, 0, 0, 0 },
        { "1.1.0", sig (4, 4), "Sixteenth number is not an exact positive integer.", 0, 0, 0, 0 },
        { "0.1.1", sig (4, 4), barNotInteger, 0, 0, 0, 0 },
        { "100001", sig (4, 4), barNotInteger, 0, 0, 0, 0 },
        { "99999999999999999999999", sig (4, 4), barNotInteger, 0, 0, 0, 0 },
        { "-1", sig (4, 4), barNotInteger, 0, 0, 0, 0 },
        { "x.1.1", sig (4, 4), barNotInteger, 0, 0, 0, 0 },
        { ".1.1", sig (4, 4), barNotInteger, 0, 0, 0, 0 },
        { "1.1.1.1", sig (4, 4), "Musical position must be bar, bar.beat, or bar.beat.sixteenth.", 0, 0, 0, 0 },
        { "1. 1.1", sig (4, 4), "Musical position contains spaces.", 0, 0, 0, 0 },
        { "1..1", sig (4, 4), "Beat number is not an exact positive integer.", 0, 0, 0, 0 },
        { "1.1.", sig (4, 4), "Sixteenth number is not an exact positive integer.", 0, 0, 0, 0 },
        { "1...1", sig (4, 4), approximate, 0, 0, 0, 0 },
        { "about 9.1.1", sig (4, 4), approximate, 0, 0, 0, 0 },
        { "APPROX 9", sig (4, 4), approximate, 0, 0, 0, 0 },
        { "9.1.1+", sig (4, 4), approximate, 0, 0, 0, 0 },
        { "9.1.1\xE2\x80\xA6", sig (4, 4), approximate, 0, 0, 0, 0 },
        { "~9.1.1", sig (4, 4), approximate, 0, 0, 0, 0 },
        { "9.1.1?", sig (4, 4), approximate, 0, 0, 0, 0 },
        { "about 9", sig (4, 4, false), approximate, 0, 0, 0, 0 },  // approximate is decided first
        { "", sig (4, 4), "Musical position is empty.", 0, 0, 0, 0 },
        { "  \t ", sig (4, 4), "Musical position is empty.", 0, 0, 0, 0 },
        { "1.1.1", sig (4, 4, false), unsupported, 0, 0, 0, 0 },
        { "1.1.1", sig (5, 3), unsupported, 0, 0, 0, 0 },
        { "1.1.1", sig (17, 4), unsupported, 0, 0, 0, 0 },
        { "1.1.1", sig (0, 4), unsupported, 0, 0, 0, 0 },
    };

    // Approximation markers are reported before the signature is checked, as the unknown-signature
    // 'about 9' row shows. These markers are a word, a trailing plus, a leading tilde, a question
    // mark, or three dots in a row. A signature is refused when it is unknown, when its
    // denominator is 3, or when its numerator is 0 or 17.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        MusicalPosition position;
        position.beats = 99.0;
        // The error text starts non-empty because a passing row must leave it empty.
        std::string error = "stale";
        const bool ok = parseMusicalPosition (c.text, c.signature, position, error);
        if (c.error == nullptr)
        {
            ASSERT_TRUE (ok) << error;
            EXPECT_TRUE (error.empty());
            EXPECT_EQ (position.bar, c.bar);
            EXPECT_EQ (position.beat, c.beat);
            EXPECT_EQ (position.sixteenth, c.sixteenth);
            EXPECT_DOUBLE_EQ (position.beats, c.beats);
            // exact is true only after a successful parse, and the failing branch below checks
            // that it is false.
            EXPECT_TRUE (position.exact);
        }
        else
        {
            EXPECT_FALSE (ok);
            EXPECT_EQ (error, c.error);
            EXPECT_FALSE (position.exact);
            EXPECT_EQ (position.beats, 0.0);  // reset, never left from an earlier use
        }
    }
}

TEST (ArrangementTexts, PositionKeepsItsTrimmedTextOnFailure)
{
    MusicalPosition position;
    std::string error;
    // The beat 5 is outside 4/4, yet text still holds the input with the surrounding whitespace
    // trimmed.
    EXPECT_FALSE (parseMusicalPosition ("  1.5.1 ", sig (4, 4), position, error));
    EXPECT_EQ (position.text, "1.5.1");
}

TEST (ArrangementTexts, RangeTable)
{
    struct Case
    {
        const char* text;
        TimeSignature signature;
        const char* error;  // nullptr: parses
        const char* startText;
        const char* endText;
        double startBeats, endBeats;
    };
    // The 'Timeline' label may be followed by a colon, a comma or nothing. The label and 'to' are
    // matched in any case, and text after the end position is ignored. In 4/4, 9.1.1 is 8 bars of
    // 4 beats, which gives 32, and 13.1.1 gives 48. In 6/8, bar 3 starts at 2 × 3 = 6.
    const Case cases[] = {
        { "Timeline: 9.1.1 to 13.1.1", sig (4, 4), nullptr, "9.1.1", "13.1.1", 32, 48 },
        { "9 to 13", sig (4, 4), nullptr, "9", "13", 32, 48 },
        { "Timeline:9.1.1 TO 13.1.1, 1 selected clip", sig (4, 4), nullptr, "9.1.1", "13.1.1", 32, 48 },
        { "timeline , 2.1.2 to 3.1.1", sig (6, 8), nullptr, "2.1.2", "3.1.1", 3.125, 6 },
        // The first label is followed by no range; the second one is.
        { "Timeline, Arrangement timeline 9.1.1 to 13.1.1 selected", sig (4, 4), nullptr, "9.1.1", "13.1.1", 32, 48 },
        // Partial results stay filled when the span is not exact.
        { "Timeline: 9.1.1+ to 13.1.1", sig (4, 4), notClosed, "9.1.1+", "13.1.1", 32, 48 },
        { "9.1.1 to 13.1.1+", sig (4, 4), notClosed, "9.1.1", "13.1.1+", 32, 48 },
        { "9.1.1 to 9.1.1", sig (4, 4), notClosed, "9.1.1", "9.1.1", 32, 32 },
        { "13.1.1 to 9.1.1", sig (4, 4), notClosed, "13.1.1", "9.1.1", 48, 32 },
        { "9.5.1 to 13.1.1", sig (4, 4), "Beat is outside the supplied time signature.", "9.5.1", "13.1.1", 0, 48 },
        { "9.1.1 to 13.1.9", sig (4, 4), "Sixteenth is outside the exact 1-4 display range.", "9.1.1", "13.1.9", 32, 0 },
        { "9.1.1 to 13.1.1", sig (4, 4, false), unsupported, "9.1.1", "13.1.1", 0, 0 },
        { "Timeline", sig (4, 4), "Timeline label is not followed by a range.", "", "", 0, 0 },
        { "Timeline: start to end", sig (4, 4), "Timeline label is not followed by a range.", "", "", 0, 0 },
        { "9.1.1 - 13.1.1", sig (4, 4), "Arrangement range must contain 'to'.", "", "", 0, 0 },
        { "to 13.1.1", sig (4, 4), "Arrangement range must contain 'to'.", "", "", 0, 0 },
        { "Start to 13.1.1", sig (4, 4), "Arrangement range is missing an endpoint.", "", "13.1.1", 0, 0 },
        { "9.1.1 to end", sig (4, 4), "Arrangement range is missing an endpoint.", "9.1.1", "", 0, 0 },
        { "   ", sig (4, 4), "Arrangement range text is empty.", "", "", 0, 0 },
    };

    // When one endpoint fails, its beats stay 0 while both texts stay filled. A word in place of a
    // position leaves that text empty and reports a missing endpoint. Endpoints that are equal or
    // reversed parse, yet they do not form a closed span.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        TimeRange range;
        // exact starts true so that every failing row proves the parser clears it; the check below
        // makes it equal ok.
        range.exact = true;
        std::string error;
        const bool ok = parseArrangementRange (c.text, c.signature, range, error);
        EXPECT_EQ (ok, c.error == nullptr);
        EXPECT_EQ (error, c.error == nullptr ? "" : c.error);
        EXPECT_EQ (range.exact, ok);
        EXPECT_EQ (range.startText, c.startText);
        EXPECT_EQ (range.endText, c.endText);
        EXPECT_DOUBLE_EQ (range.startBeats, c.startBeats);
        EXPECT_DOUBLE_EQ (range.endBeats, c.endBeats);
    }
}

// With a trailing plus the endpoint counts as rounded. start.text drops the marker, while
// startText in the table above keeps it, and only the start loses exact. That alone turns the
// whole range into 'not an exact closed span'.
TEST (ArrangementTexts, RoundedEndpointParsesButIsNotExact)
{
    TimeRange range;
    std::string error;
    EXPECT_FALSE (parseArrangementRange ("Timeline: 9.1.1+ to 13.1.1", sig (4, 4), range, error));
    EXPECT_EQ (range.start.text, "9.1.1");
    EXPECT_FALSE (range.start.exact);
    EXPECT_TRUE (range.end.exact);
}

TEST (ArrangementTexts, SelectionSummaryTable)
{
    struct Case
    {
        const char* text;
        const char* error;  // nullptr: parses
        int count;
        const char* clip;
        const char* track;
    };
    // The count is the number written before 'selected clip' or 'selected clips', in any case,
    // with one space or none between them; 100000 is the highest count accepted. The clip name is
    // what follows the colon up to ', selected on', and the track name is what follows 'selected
    // on' up to the next comma; both are trimmed. A count that fails or is absent leaves -1.
    const Case cases[] = {
        { "2 selected clips: Vox, selected on Lead", nullptr, 2, "Vox", "Lead" },
        { "1 Selected Clip: Vox (Take 2), Selected On Lead Vocal, Bar 9", nullptr, 1, "Vox (Take 2)", "Lead Vocal" },
        { "0 selected clips", nullptr, 0, "", "" },
        { "3selected clips", nullptr, 3, "", "" },
        { "Clips: 12 selected clips", nullptr, 12, "", "" },
        { "100000 selected clips", nullptr, 100000, "", "" },
        { "1 selected clip:  \xC3\x9C" "ber ", nullptr, 1, "\xC3\x9C" "ber", "" },
        { "selected clip", "Selected clip count is missing.", -1, "", "" },
        { "2  selected clips", "Selected clip count is missing.", -1, "", "" },
        { "100001 selected clips", "Selected clip count is missing.", -1, "", "" },
        { "99999999999999999999999 selected clips", "Selected clip count is missing.", -1, "", "" },
        // The track name is read first and stays filled when the count fails.
        { "Nothing selected on Lead", "Selection summary does not name selected clips.", -1, "", "Lead" },
        { "selected clips, selected on Bass", "Selected clip count is missing.", -1, "", "Bass" },
        { "", "Selection summary is empty.", -1, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        ArrangementSelectionSummary summary;
        // The clip name starts stale so that rows without a clip name prove the parser empties it.
        summary.clipName = "stale";
        std::string error = "stale";
        const bool ok = parseArrangementSelectionSummary (c.text, summary, error);
        EXPECT_EQ (ok, c.error == nullptr);
        EXPECT_EQ (error, c.error == nullptr ? "" : c.error);
        EXPECT_EQ (summary.selectedClipCount, c.count);
        EXPECT_EQ (summary.clipName, c.clip);
        EXPECT_EQ (summary.trackName, c.track);
    }
}

TEST (ArrangementTexts, RangeCorroborationTable)
{
    // A NaN LOM end fails the closed-span check in the same way an empty span does.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        bool axExact;
        double axStart, axEnd, lomStart, lomEnd;
        TimeSignature signature;
        const char* error;  // nullptr: corroborates
    };
    const char* const display = "AX Timeline display does not corroborate the LOM Arrangement range.";
    const char* const exactMismatch = "AX range does not match the LOM Arrangement range.";
    // An AX range that is not exact, being read from the display, may differ from LOM by up to one
    // sixteenth of the beat, inclusive. That is 0.25 in 4/4, so 32.25 passes and 32.3 fails, and
    // 0.125 in 6/8, so 32.12 passes and 32.13 fails. An exact range allows only 0.001, so 32.0005
    // passes, while 32.002 and a whole sixteenth off fail with a different sentence. An AX span
    // whose start equals its end counts as missing.
    const Case cases[] = {
        { "display within a sixteenth", false, 32, 48, 32.2, 47.8, sig (4, 4), nullptr },
        { "display at exactly a sixteenth", false, 32, 48, 32.25, 48, sig (4, 4), nullptr },
        { "display beyond a sixteenth", false, 32, 48, 32.3, 48, sig (4, 4), display },
        { "display end beyond a sixteenth", false, 32, 48, 32, 47.7, sig (4, 4), display },
        { "display in 6/8 within an eighth's sixteenth", false, 32, 48, 32.12, 48, sig (6, 8), nullptr },
        { "display in 6/8 beyond", false, 32, 48, 32.13, 48, sig (6, 8), display },
        { "exact within 0.001", true, 32, 48, 32.0005, 47.9995, sig (4, 4), nullptr },
        { "exact beyond 0.001", true, 32, 48, 32.002, 48, sig (4, 4), exactMismatch },
        { "exact a sixteenth off", true, 32, 48, 32.2, 48, sig (4, 4), exactMismatch },
        { "unknown signature", true, 32, 48, 32, 48, sig (4, 4, false), unsupported },
        { "unsupported signature", true, 32, 48, 32, 48, sig (5, 3), unsupported },
        { "empty LOM span", true, 32, 48, 48, 48, sig (4, 4), "LOM Arrangement range is not an exact closed span." },
        { "NaN LOM end", true, 32, 48, 32, nan, sig (4, 4), "LOM Arrangement range is not an exact closed span." },
        { "empty AX span", false, 32, 32, 32, 48, sig (4, 4), "AX Arrangement range is missing or incomplete." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TimeRange range;
        // Only exact and the beat fields are set and the texts stay empty; the passing rows show
        // the check needs nothing more.
        range.exact = c.axExact;
        range.startBeats = c.axStart;
        range.endBeats = c.axEnd;
        // The error starts as "stale" so that passing rows prove it is cleared.
        std::string error = "stale";
        const bool ok = axRangeCorroboratesLom (range, c.lomStart, c.lomEnd, c.signature, error);
        EXPECT_EQ (ok, c.error == nullptr);
        EXPECT_EQ (error, c.error == nullptr ? "" : c.error);
    }
}

TEST (ArrangementTexts, ArrangementAndSessionViewWords)
{
    struct Case
    {
        const char* text;
        bool arrangement;
        bool sessionView;
    };
    // A text counts as Arrangement if it names the view, in any case, or if 'Timeline' is followed
    // by a ' to ' range; the label alone, or after the range, is not enough. Session View is
    // detected from 'Session View' or from a phrase such as '1 session clip selected', but not
    // from 'Session' alone.
    const Case cases[] = {
        { "Arrangement View", true, false },
        { "ARRANGEMENT", true, false },
        { "Timeline 9.1.1 to 13.1.1", true, false },
        { "Timeline", false, false },
        { "9.1.1 to 13.1.1 Timeline", false, false },  // " to " must follow the label
        { "Session View", false, true },
        { "1 session clip selected", false, true },
        { "Session", false, false },
        { "", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (axTextIndicatesArrangement (c.text), c.arrangement);
        EXPECT_EQ (axTextIndicatesSessionView (c.text), c.sessionView);
    }
}

TEST (ArrangementTexts, SelectionFingerprintCarriesTheGivenNames)
{
    ArrangementSelectionEvidence evidence;
    evidence.arrangementVisible = true;
    evidence.arrangementFocused = true;
    evidence.selectedClipCount = 1;
    evidence.clipName = "vox (read)";
    evidence.trackName = "lead (read)";
    std::string error;
    // This parse must succeed: it fills the range beats with 32 and 48 and gives the start and end
    // texts copied below.
    ASSERT_TRUE (parseArrangementRange ("9.1.1 to 13.1.1", sig (4, 4), evidence.range, error));
    evidence.startText = evidence.range.startText;
    evidence.endText = evidence.range.endText;

    // The fields are joined with '|' in a fixed order, with booleans as 1 or 0 and beats to six
    // decimals. Non-empty names passed in replace the names held in the evidence, so 'vox (read)'
    // does not appear.
    EXPECT_EQ (makeSelectionFingerprint (evidence, "Vox", "Lead"),
               "arr=1|focus=1|clips=1|clip=Vox|track=Lead|start=9.1.1|end=13.1.1|startBeats=32.000000|endBeats=48.000000");

    // Empty names fall back to what was read; an unobserved count stays -1.
    evidence.arrangementFocused = false;
    evidence.selectedClipCount = -1;
    evidence.range.startBeats = 3.125;
    // 1/3 shows the rounding to six decimals, 0.333333, and 3.125 prints as 3.125000. The start
    // and end texts still come from the earlier parse.
    evidence.range.endBeats = 1.0 / 3.0;
    EXPECT_EQ (makeSelectionFingerprint (evidence, "", ""),
               "arr=1|focus=0|clips=-1|clip=vox (read)|track=lead (read)|start=9.1.1|end=13.1.1|startBeats=3.125000|endBeats=0.333333");
}
