/*
 * Checks the capture timing and press-handling rules: loading four delays from
 * capture-timing.json, naming each lane's Capture label and marker, choosing which returned
 * results to trace, and deciding the step after each press. Each test builds its inputs afresh,
 * with result as shorthand for a CaptureResult. Only the first test touches the file system,
 * through a temporary folder per case.
 */
#include "align/CaptureTiming.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zarn::align;

namespace
{
// Builds a result from a raw code and an optional detail text; the press cases pass raw codes
// directly.
CaptureResult result (std::uint8_t code, const char* detail = "")
{
    CaptureResult r;
    r.code = code;
    r.detail = detail;
    return r;
}
} // namespace

// The defaults are paint 400, selection 100, settle 400 and between-lanes 400. Only numeric values
// of the four keys count: a string such as "300" or a boolean is skipped, and fractions are cut
// off (250.9 gives 250). Paint and selection are raised to at least 50 (20 and -3 both give 50),
// and settle is held to 5000 even for 1e30.
TEST (CaptureTiming, FileKeysAreNumbersClampedAndCounted)
{
    struct Case
    {
        const char* name;
        const char* json; // nullptr: no file
        int paint, selection, settle, between;
        const char* described;
    } cases[] = {
        { "no file", nullptr, 400, 100, 400, 400, "paint=400 selection=100 settle=400 betweenLanes=400 (defaults)" },
        { "clamped, cut and a string ignored", R"({"editorPaintMs":20,"settleMs":9000.7,"selectionMs":"300","other":1})", 50, 100, 5000,
          400, "paint=50 selection=100 settle=5000 betweenLanes=400 (capture-timing.json)" },
        { "fraction cut off", R"({"betweenLanesMs":250.9,"selectionMs":-3})", 400, 50, 400, 250,
          "paint=400 selection=50 settle=400 betweenLanes=250 (capture-timing.json)" },
        { "empty object", "{}", 400, 100, 400, 400, "paint=400 selection=100 settle=400 betweenLanes=400 (defaults)" },
        { "not an object", "[1,2]", 400, 100, 400, 400, "paint=400 selection=100 settle=400 betweenLanes=400 (defaults)" },
        { "not JSON", "{editorPaintMs: ", 400, 100, 400, 400, "paint=400 selection=100 settle=400 betweenLanes=400 (defaults)" },
        { "booleans are no numbers", R"({"settleMs":true})", 400, 100, 400, 400, "paint=400 selection=100 settle=400 betweenLanes=400 (defaults)" },
        { "huge number", R"({"settleMs":1e30})", 400, 100, 5000, 400, "paint=400 selection=100 settle=5000 betweenLanes=400 (capture-timing.json)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh folder per case, so no earlier case's file can be read.
        zarn::test::TemporaryFolder root;
        if (c.json != nullptr)
            ASSERT_TRUE (root.file ("capture-timing.json").replaceWithText (c.json));
        const auto t = loadCaptureTiming (root.path());
        EXPECT_EQ (t.editorPaintMs, c.paint);
        EXPECT_EQ (t.selectionMs, c.selection);
        EXPECT_EQ (t.settleMs, c.settle);
        EXPECT_EQ (t.betweenLanesMs, c.between);
        // describe names the file as the source only when some key was taken from it; an empty
        // object, a non-object, broken JSON or a lone boolean all read as defaults.
        EXPECT_EQ (describe (t), c.described);
    }
}

// A Guide label ignores the number passed; a Dub gets its number appended only above 1.
TEST (CaptureTiming, LabelsAndMarkerText)
{
    EXPECT_EQ (captureLabel (CaptureLane::guide, 3), "Capture Guide");
    EXPECT_EQ (captureLabel (CaptureLane::dub, 1), "Capture Dub");
    EXPECT_EQ (captureLabel (CaptureLane::dub, 2), "Capture Dub 2");
    // The zero-based attempt 0 is printed as attempt 1, and the millisecond part of the time, 123,
    // shows after a dot.
    const auto marker = captureMarkerText ("Capture Dub 2", 0, 1700000000123);
    EXPECT_TRUE (marker.startsWith ("Capture Dub 2 attempt 1 at ")) << marker;
    EXPECT_TRUE (marker.contains (".123")) << marker;
}

TEST (CaptureTiming, ReturnedLinesAreTracedOnlyWhenTheyTellSomethingNew)
{
    // Detail lines become parts separated by ' | ' after the code's name; an empty detail still
    // leaves the separator.
    EXPECT_EQ (captureReturnedLine ("Capture Dub", result (CaptureResult::unavailable, "one\ntwo")), "returned Capture Dub unavailable | one | two");
    EXPECT_EQ (captureReturnedLine ("Capture Guide", result (CaptureResult::assigned)), "returned Capture Guide assigned | ");
    EXPECT_EQ (captureReturnedLine ("Capture Dub", result (CaptureResult::dialog, "d")), "returned Capture Dub dialog | d");

    // An unavailable result whose detail equals the last traced one is skipped. A new detail, an
    // assignment or a dialog is always traced.
    EXPECT_FALSE (traceCaptureResult (result (CaptureResult::unavailable, "same"), "same"));
    EXPECT_TRUE (traceCaptureResult (result (CaptureResult::unavailable, "new"), "same"));
    EXPECT_TRUE (traceCaptureResult (result (CaptureResult::assigned, "same"), "same"));
    EXPECT_TRUE (traceCaptureResult (result (CaptureResult::dialog, "same"), "same"));
}

// decideAfterPress maps a press outcome to the next step and its delay. An assigned Guide moves on
// after betweenLanesMs, or after 50 ms under VocAlign 7, and an assigned Dub finishes unless
// VocAlign 7 has further Dubs. An unavailable control is retried after 400 ms until the fifth
// press, when the Guide falls back after selectionMs and the Dub fails; VocAlign 7 instead retries
// every 50 ms until attempt 400.
TEST (CaptureTiming, NextStepAfterEachPress)
{
    CaptureTiming timing;
    // Distinct values, so each expected delay shows which timing field it came from.
    timing.betweenLanesMs = 321;
    timing.selectionMs = 77;
    using K = CaptureNextStep;
    struct Case
    {
        const char* name;
        CaptureLane lane;
        int attempt;
        CaptureResult r;
        bool va7;
        int dubNumber, dubCount;
        K::Kind kind;
        int delay;
        const char* code;
    } cases[] = {
        { "guide assigned", CaptureLane::guide, 0, result (0), false, 1, 1, K::nextLane, 321, "" },
        { "guide assigned, VocAlign 7", CaptureLane::guide, 3, result (0), true, 1, 3, K::nextLane, 50, "" },
        { "dub assigned", CaptureLane::dub, 0, result (0), false, 1, 3, K::finished, 0, "" },
        { "VocAlign 7 dub 1 of 3", CaptureLane::dub, 0, result (0), true, 1, 3, K::nextDub, 50, "" },
        { "VocAlign 7 dub 3 of 3", CaptureLane::dub, 0, result (0), true, 3, 3, K::finished, 0, "" },
        { "dialog", CaptureLane::dub, 0, result (2, "x"), false, 1, 1, K::dialogError, 0, "VOCALIGN-DIALOG" },
        { "retry", CaptureLane::guide, 3, result (1), false, 1, 1, K::retry, 400, "" },
        { "guide after five presses goes on", CaptureLane::guide, 4, result (1), false, 1, 1, K::fallback, 77, "" },
        { "VocAlign 7 retry", CaptureLane::guide, 399, result (1), true, 1, 1, K::retry, 50, "" },
        { "VocAlign 7 guide after 401 presses", CaptureLane::guide, 400, result (1), true, 1, 1, K::captureError, 0, "VOCALIGN-CAPTURE" },
        { "dub after five presses", CaptureLane::dub, 4, result (1, "nothing"), false, 1, 1, K::captureError, 0, "VOCALIGN-CAPTURE" },
        { "dub without permission", CaptureLane::dub, 4, result (1, "Zarn needs PERMISSION TO CONTROL VocAlign."), false, 1, 1, K::captureError,
          0, "ACCESSIBILITY" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The final argument is the settings name used in the permission error's path, as the
        // denied message below shows.
        const auto next = decideAfterPress (c.lane, c.attempt, c.r, c.va7, c.dubNumber, c.dubCount, timing, "Accessibility");
        EXPECT_EQ (next.kind, c.kind);
        EXPECT_EQ (next.delayMs, c.delay);
        EXPECT_EQ (next.errorCode, c.code);
    }

    // A detail mentioning permission to control, in any letter case, turns the capture error into
    // the accessibility error.
    const auto denied = decideAfterPress (CaptureLane::dub, 4, result (1, "permission to control"), false, 1, 1, timing, "Accessibility");
    EXPECT_EQ (denied.errorMessage, "macOS blocked ALIGN from controlling VocAlign. Allow Zarn in Privacy & Security > Accessibility, then press Align again.");
    const auto va7 = decideAfterPress (CaptureLane::dub, 400, result (1), true, 2, 3, timing, "Accessibility");
    // fromUTF8 so that the escaped bytes compare as UTF-8 text.
    EXPECT_EQ (va7.errorMessage, juce::String::fromUTF8 ("VocAlign 7 did not take the track assignments. In VocAlign, set the Guide\xe2\x80\x99s menu to Set as "
                                                         "Guide and each Dub\xe2\x80\x99s to Dub track (Guide); VocAlign then aligns them."));
}
