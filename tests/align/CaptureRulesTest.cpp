/*
 * Checks the pure rules that pick a VocAlign capture control out of recognised screen text, each
 * hit holding its text and a position whose y grows upwards, as the reading-order cases show.
 * Tests cover lane words, reading order, the two-pass choice of a Capture label, the seen list,
 * the edition note, blocking dialogs, and the VocAlign 7 helpers for lane names, role menus, row
 * location, thumb measurement and scrolling. Hits come from hit and screenshots from
 * imageWithColumn. Only the scroll tests keep state: a Va7ScrollState that each va7ScrollStep call
 * reads and updates, so those calls must run in the order written.
 */
#include "align/CaptureRules.h"

#include <gtest/gtest.h>

using namespace zarn::align;

namespace
{
// Fields go in the aggregate order text, x, y; the tests keep both coordinates between 0 and 1.
CaptureHit hit (const char* text, double x, double y) { return { text, x, y }; }

// A 200 x 200 image, black, with the column at 0.9235 of the width painted with value
// (R = G = B, alpha 255) over rows [from, to).
CaptureImage imageWithColumn (int from, int to, int value, int width = 200, int height = 200)
{
    CaptureImage image;
    image.width = width;
    image.height = height;
    // Four bytes per pixel in row order; the size is multiplied as size_t so a large image cannot
    // overflow int.
    image.rgba.assign ((size_t) width * (size_t) height * 4, 0);
    // Starting at index 3 and stepping by 4 touches only the alpha bytes, which leaves an opaque
    // black image.
    for (size_t i = 3; i < image.rgba.size(); i += 4)
        image.rgba[i] = 255;
    // Truncation picks the pixel column: 184 for width 200 (from 184.7) and 91 for width 99.
    const int column = (int) (width * 0.9235);
    // Rows count from the top of the image, so row 50 of 200 later reads as a thumb top of 1 -
    // 50/200 = 0.75.
    for (int row = from; row < to; ++row)
    {
        // Byte offset of the pixel is (row * width + column) * 4, with the red byte first.
        auto* p = image.rgba.data() + ((size_t) row * (size_t) width + (size_t) column) * 4;
        p[0] = p[1] = p[2] = (std::uint8_t) value;
    }
    return image;
}
} // namespace

// Lane 0 asks for the Guide words and lanes 1 and 3 for the Dub words; 'Capture Guide Capture Dub'
// counts only as a Dub label, and a lone 'Capture' or 'Guide' matches neither lane.
TEST (CaptureRules, LaneWordsTellGuideFromDub)
{
    struct Case
    {
        const char* text;
        bool guide, dub;
    } cases[] = {
        { "Capture Guide", true, false },
        { "CAPTURE LEAD", true, false },
        { "Get from Dub", false, true },
        { "Capture Dub (Guide)", false, true },
        { "Assign to Dub", false, true },
        { "Capture", false, false },
        { "Guide", false, false },
        { "Capture Guide Capture Dub", false, true },
    };
    // Lanes 1 and 3 share one expectation, so both must read as Dub lanes.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (matchesLane (c.text, 0), c.guide);
        EXPECT_EQ (matchesLane (c.text, 1), c.dub);
        EXPECT_EQ (matchesLane (c.text, 3), c.dub);
    }
}

// pickHitForLane orders the hits for reading, highest y first, and returns the hit at the lane's
// index.
TEST (CaptureRules, ReadingOrderPutsHigherFirstAndLeftWithinTheTolerance)
{
    const auto high = hit ("Capture", 0.8, 0.70);
    const auto low = hit ("Capture", 0.1, 0.50);
    // The hits are given low first, yet lane 0 gets y 0.70 and lane 1 gets y 0.50, so the input
    // order does not decide.
    EXPECT_EQ (pickHitForLane ({ low, high }, 0)->y, 0.70);
    EXPECT_EQ (pickHitForLane ({ low, high }, 1)->y, 0.50);

    // Heights within 0.04 count as one line: the left one comes first.
    const auto right = hit ("Capture", 0.8, 0.52);
    // 0.52 and 0.50 differ by 0.02, inside the 0.04 tolerance, so x decides and the hit at 0.2
    // comes first.
    const auto left = hit ("Capture", 0.2, 0.50);
    EXPECT_EQ (pickHitForLane ({ right, left }, 0)->x, 0.2);
    EXPECT_EQ (pickHitForLane ({ right, left }, 1)->x, 0.8);
    // Two hits give only indexes 0 and 1; index 2 and a negative lane both yield no hit.
    EXPECT_FALSE (pickHitForLane ({ right, left }, 2).has_value());
    EXPECT_FALSE (pickHitForLane ({ right, left }, -1).has_value());
}

// chooseCaptureHit first looks for a hit that carries the lane's words and takes the first one in
// list order. Failing that, it takes the bare 'Capture' nearest the 'Guide' or 'Dub' label. With
// no lane label at all, it falls back to reading order.
TEST (CaptureRules, ChoiceOfTheRecognisedCaptureLabel)
{
    struct Case
    {
        const char* name;
        CaptureHits hits;
        int lane;
        std::optional<double> chosenX; // none: no label for the lane
    } cases[] = {
        { "first lane-word match wins", { hit ("Capture Dub", 0.7, 0.5), hit ("Capture Guide", 0.3, 0.5), hit ("Capture Guide", 0.9, 0.5) }, 0, 0.3 },
        { "dub lane by its words", { hit ("Capture Guide", 0.3, 0.5), hit ("Capture Dub", 0.7, 0.5) }, 1, 0.7 },
        { "nearest Capture to the Guide label",
          { hit ("Guide", 0.2, 0.8), hit ("Capture", 0.7, 0.2), hit ("Dub", 0.7, 0.3), hit ("Capture", 0.2, 0.7) }, 0, 0.2 },
        { "nearest Capture to the Dub label",
          { hit ("Guide", 0.2, 0.8), hit ("Capture", 0.7, 0.2), hit ("Dub", 0.7, 0.3), hit ("Capture", 0.2, 0.7) }, 1, 0.7 },
        { "equal distances: the first pair wins", { hit ("Capture", 0.4, 0.5), hit ("Capture", 0.6, 0.5), hit ("Guide", 0.5, 0.5) }, 0, 0.4 },
        { "no lane label: reading order, Guide the upper", { hit ("Capture", 0.5, 0.3), hit ("Capture", 0.5, 0.8) }, 0, 0.5 },
        { "no lane label, one Capture: none for the Dub", { hit ("Capture", 0.5, 0.3) }, 1, std::nullopt },
        { "assign alone is no Capture label in the second pass", { hit ("Assign", 0.5, 0.3), hit ("Guide", 0.5, 0.4) }, 0, std::nullopt },
        { "no text at all", {}, 0, std::nullopt },
    };
    // In the nearest-label cases, Guide at (0.2, 0.8) is 0.1 from the Capture at (0.2, 0.7) and
    // about 0.78 from the one at (0.7, 0.2). Dub at (0.7, 0.3) is 0.1 from (0.7, 0.2), so each
    // lane gets a different control.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto chosen = chooseCaptureHit (c.hits, c.lane);
        // ASSERT so that the dereference of chosenX below runs only when a hit was both expected
        // and found.
        ASSERT_EQ (chosen.has_value(), c.chosenX.has_value());
        if (chosen.has_value())
            EXPECT_DOUBLE_EQ (chosen->x, *c.chosenX);
    }
}

// 0.41 and 0.40 fall within the 0.04 line tolerance, so the left hit goes to the Guide and the
// right one to the Dub.
TEST (CaptureRules, ChoiceWithTwoCaptureLabelsAndNoLaneLabelsFollowsReadingOrder)
{
    const CaptureHits hits { hit ("Capture", 0.8, 0.41), hit ("Capture", 0.2, 0.40) };
    EXPECT_DOUBLE_EQ (chooseCaptureHit (hits, 0)->x, 0.2);
    EXPECT_DOUBLE_EQ (chooseCaptureHit (hits, 1)->x, 0.8);
}

TEST (CaptureRules, SeenListAndEdition)
{
    const CaptureHits hits { hit ("Capture Guide", 0.254, 0.5), hit ("  VocAlign Standard ", 0.5, 0.9), hit ("VocAlign Pro", 0.5, 0.95) };
    // Each text is quoted as it came, with its spaces kept, and both coordinates are printed to
    // two places: 0.254 becomes 0.25.
    EXPECT_EQ (seenList (hits).joinIntoString (", "),
               "'Capture Guide' (0.25, 0.50), '  VocAlign Standard ' (0.50, 0.90), 'VocAlign Pro' (0.50, 0.95)");
    EXPECT_EQ (noteEdition (hits, {}), "Pro"); // the later hit overrides
    // A new edition word replaces the one passed in, here Pro with Standard, even with a version
    // number between 'VocAlign' and the edition.
    EXPECT_EQ (noteEdition ({ hit ("VocAlign 7 Standard", 0, 0) }, "Pro"), "Standard");
    EXPECT_EQ (noteEdition ({ hit ("Capture", 0, 0) }, "Pro"), "Pro"); // never cleared
    // 'VocAlign Pro' inside a longer text does not count, so the empty edition passed in comes
    // back empty.
    EXPECT_EQ (noteEdition ({ hit ("My VocAlign Pro", 0, 0) }, {}), "");
}

// dialogBlocks is true when its first argument is true, or when a visible window carries a known
// dialog title in any letter case, is a sheet, or has a sheet attached.
TEST (CaptureRules, BlockingDialogScan)
{
    const auto window = [] (const char* title, bool visible)
    {
        DialogScanWindow w;
        w.title = title;
        w.visible = visible;
        return w;
    };
    EXPECT_FALSE (dialogBlocks (false, {}));
    EXPECT_TRUE (dialogBlocks (true, {}));
    EXPECT_TRUE (dialogBlocks (false, { window ("Zarn", true), window ("Sample Rate Conversion", true) }));
    EXPECT_TRUE (dialogBlocks (false, { window ("FILE IMPORT", true) }));
    // With the dialog hidden, only the visible 'Zarn' window remains, and it does not block.
    EXPECT_FALSE (dialogBlocks (false, { window ("Sample Rate Conversion", false), window ("Zarn", true) }));

    auto sheet = window ("", true);
    sheet.isSheet = true;
    EXPECT_TRUE (dialogBlocks (false, { sheet }));
    // Once hidden, the sheet no longer blocks.
    sheet.visible = false;
    EXPECT_FALSE (dialogBlocks (false, { sheet }));
    auto parent = window ("", true);
    parent.hasAttachedSheet = true;
    EXPECT_TRUE (dialogBlocks (false, { parent }));
}

// Lane 0 is the Guide, lane 1 the plain Dub, and later lanes are numbered from 2. After trimming,
// a role counts as done when the Guide shows 'Guide (Set)' and a Dub lane shows 'Dub track
// (Guide)'; 'No assignment' is never done.
TEST (CaptureRules, Va7LaneNamesRolesAndEntries)
{
    EXPECT_EQ (va7LaneName (0), "Guide");
    EXPECT_EQ (va7LaneName (1), "Dub");
    EXPECT_EQ (va7LaneName (2), "Dub 2");
    EXPECT_TRUE (va7RoleIsDone ("  Guide (Set)\n", 0));
    EXPECT_FALSE (va7RoleIsDone ("Dub track (Guide)", 0));
    EXPECT_TRUE (va7RoleIsDone ("Dub track (Guide)", 3));
    EXPECT_FALSE (va7RoleIsDone ("No assignment", 1));
    // Wanted menu entries are matched after trimming: 'Set as Guide' only for lane 0, and 'Dub
    // track (Guide)' for a Dub lane.
    EXPECT_TRUE (va7IsWantedEntry (" Set as Guide ", 0));
    EXPECT_FALSE (va7IsWantedEntry ("Set as Guide", 1));
    EXPECT_TRUE (va7IsWantedEntry ("Dub track (Guide)", 2));
}

// Each row puts its label at x 0.10, its Capture 0.08 lower at x 0.12, and the assignment text
// 0.06 lower again at x 0.14. va7Locate should return those three for the lane's row.
TEST (CaptureRules, Va7LocatesRowCaptureAndAssignment)
{
    const CaptureHits list {
        hit ("Guide", 0.10, 0.90), hit ("Capture", 0.12, 0.82), hit ("No assignment", 0.14, 0.76),
        hit ("Dub", 0.10, 0.60),   hit ("Capture", 0.12, 0.52), hit ("Dub track (Guide)", 0.14, 0.46),
        hit ("Dub 2", 0.10, 0.30), hit ("Capture", 0.12, 0.22), hit ("No assignment", 0.14, 0.16),
        hit ("Capture", 0.60, 0.82), // too far to the side
    };
    struct Case
    {
        int lane;
        double captureY, assignmentY;
    } cases[] = { { 0, 0.82, 0.76 }, { 1, 0.52, 0.46 }, { 2, 0.22, 0.16 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lane);
        // The row holds optional label, capture and assignment hits, each one empty when it is not
        // found.
        const auto row = va7Locate (list, c.lane);
        ASSERT_TRUE (row.label.has_value());
        ASSERT_TRUE (row.capture.has_value());
        ASSERT_TRUE (row.assignment.has_value());
        EXPECT_DOUBLE_EQ (row.capture->y, c.captureY);
        EXPECT_DOUBLE_EQ (row.assignment->y, c.assignmentY);
    }

    // A label at x 0.3 or more is no row label.
    EXPECT_FALSE (va7Locate ({ hit ("Guide", 0.35, 0.9), hit ("Capture", 0.35, 0.82) }, 0).capture.has_value());

    // Row scrolled off the top: found above the next row's label.
    const auto above = va7Locate ({ hit ("Capture", 0.12, 0.98), hit ("No assignment", 0.14, 0.93), hit ("Dub", 0.10, 0.80) }, 0);
    // With no Guide label, the Capture at 0.98 and its assignment at 0.93 are taken from above the
    // Dub label at 0.80, and no label is reported.
    EXPECT_FALSE (above.label.has_value());
    ASSERT_TRUE (above.capture.has_value());
    ASSERT_TRUE (above.assignment.has_value());

    // Above the next label, a Capture not higher than the assignment text is dropped.
    const auto swapped = va7Locate ({ hit ("Capture", 0.12, 0.90), hit ("No assignment", 0.14, 0.95), hit ("Dub", 0.10, 0.80) }, 0);
    EXPECT_FALSE (swapped.capture.has_value());
    EXPECT_TRUE (swapped.assignment.has_value());

    // Without a Capture control there is no assignment text either.
    const auto noCapture = va7Locate ({ hit ("Guide", 0.10, 0.90), hit ("No assignment", 0.14, 0.86) }, 0);
    EXPECT_FALSE (noCapture.capture.has_value());
    EXPECT_FALSE (noCapture.assignment.has_value());
}

TEST (CaptureRules, Va7ThumbIsTheLongestBrightRunAtTheColumn)
{
    // Four components summing to 376 or more count as bright: 41 * 3 + 255 = 378.
    const auto thumb = va7MeasureThumb (imageWithColumn (50, 100, 41));
    ASSERT_TRUE (thumb.has_value());
    // Rows 50 to 99 are bright, so top is 1 - 50/200 = 0.75 and bottom uses the end row: 1 -
    // 100/200 = 0.5.
    EXPECT_DOUBLE_EQ (thumb->top, 1.0 - 50.0 / 200.0);
    EXPECT_DOUBLE_EQ (thumb->bottom, 1.0 - 100.0 / 200.0);

    EXPECT_FALSE (va7MeasureThumb (imageWithColumn (50, 100, 40)).has_value()); // 375: dark
    EXPECT_FALSE (va7MeasureThumb (imageWithColumn (50, 54, 200)).has_value()); // 4 rows, not above 200 / 50
    EXPECT_TRUE (va7MeasureThumb (imageWithColumn (50, 55, 200)).has_value());
    EXPECT_FALSE (va7MeasureThumb (imageWithColumn (10, 60, 200, 99, 200)).has_value()); // too narrow

    // Of two runs the longer wins; of equal runs the first.
    auto two = imageWithColumn (10, 30, 200);
    const auto second = imageWithColumn (100, 140, 200);
    // Taking the larger byte of each pair paints both runs into one image; the black and alpha
    // bytes are the same in both images.
    for (size_t i = 0; i < two.rgba.size(); ++i)
        two.rgba[i] = std::max (two.rgba[i], second.rgba[i]);
    // The 40-row run starting at row 100 beats the 20-row run starting at row 10, so top is 1 -
    // 100/200 = 0.5.
    EXPECT_DOUBLE_EQ (va7MeasureThumb (two)->top, 1.0 - 100.0 / 200.0);
}

// va7Signature writes each kept label as text@y with two decimals and a trailing semicolon, in
// list order. 'Dub 1', the 'Dub 3' at x 0.5 and 'Dubbing' are left out.
TEST (CaptureRules, Va7SignatureNamesTrackLabelsOnly)
{
    const CaptureHits hits { hit ("Guide", 0.1, 0.9), hit ("Dub", 0.1, 0.6), hit ("Dub 2", 0.1, 0.3), hit ("Dub 1", 0.1, 0.2),
                             hit ("Dub 3", 0.5, 0.1), hit ("Dubbing", 0.1, 0.1) };
    EXPECT_EQ (va7Signature (hits), "Guide@0.90;Dub@0.60;Dub 2@0.30;");
}

TEST (CaptureRules, Va7ScrollSearchesDownThenBackToTopThenDownOnce)
{
    const CaptureHits hits { hit ("Dub", 0.1, 0.5) };
    // A default-constructed state has no thumb; the tests set the thumb's top and bottom as
    // fractions with y growing upwards.
    Va7ScrollState s;
    s.thumbTop = 0.9;
    s.thumbBottom = 0.5;
    // The drag size D is 0.76 less the thumb's span, scaled by the window height: (0.5 - 0.9 +
    // 0.76) * 400 = 144.
    const double h = 400.0;
    const double d = (0.5 - 0.9 + 0.76) * h; // 144

    // Nothing without a thumb, without key focus, or after 64 drags.
    {
        Va7ScrollState none;
        // A state with no thumb gives no drag.
        EXPECT_FALSE (va7ScrollStep (none, hits, h, true).has_value());
        auto notKey = s;
        // Without key focus there is no drag either.
        EXPECT_FALSE (va7ScrollStep (notKey, hits, h, false).has_value());
        auto many = s;
        // scrolls counts the drags made: at 64 the search stops, while 63 still allows one more.
        many.scrolls = 64;
        EXPECT_FALSE (va7ScrollStep (many, hits, h, true).has_value());
        many.scrolls = 63;
        EXPECT_TRUE (va7ScrollStep (many, hits, h, true).has_value());
    }

    // First drag: the list changed (new signature), step 1, downwards by D / 16.
    auto first = va7ScrollStep (s, hits, h, true);
    ASSERT_TRUE (first.has_value());
    // The first call sees a signature it has not stored, keeps the step multiplier at 1 and
    // returns -(144 / 16) = -9; negative drags move down the list.
    EXPECT_DOUBLE_EQ (*first, -(d / 16.0));
    EXPECT_EQ (s.scrolls, 1);
    // The message names the lane, the current multiplier, the thumb span and the stored signature.
    EXPECT_EQ (va7ScrollMessage (s, 1), "VocAlign 7 Dub: scrolling the track list (step x1; thumb 0.50-0.90; seen Dub@0.50;)");

    // Unchanged list: the step grows up to 16.
    for (int i = 2; i <= 16; ++i)
        EXPECT_DOUBLE_EQ (*va7ScrollStep (s, hits, h, true), -(d / 16.0) * i);
    // Each unchanged call raised the multiplier by one, giving drags of -9 * i up to -144 at 16.
    EXPECT_DOUBLE_EQ (s.stepMultiplier, 16.0);

    // At 16 and unchanged: the end; back to the top by 1.2 D.
    auto back = va7ScrollStep (s, hits, h, true);
    // A seventeenth unchanged call treats the list as ended, enters phase 1 and drags up by 1.2 D,
    // about 172.8.
    EXPECT_EQ (s.scrollPhase, 1);
    // The factor is a float 1.2, so the expectation widens 1.2f to double instead of using 1.2.
    EXPECT_DOUBLE_EQ (*back, (double) 1.2f * d);

    // Going up until the thumb is above 0.773, then the second pass downwards.
    s.thumbTop = 0.5;
    // With the thumb top at 0.5, not yet above 0.773, phase 1 keeps dragging up; D is again (0.1 -
    // 0.5 + 0.76) * 400 = 144.
    s.thumbBottom = 0.1;
    EXPECT_DOUBLE_EQ (*va7ScrollStep (s, hits, h, true), (double) 1.2f * d);
    EXPECT_EQ (s.scrollPhase, 1);
    // A top of 0.8 is above 0.773, so phase 2 starts the second downward pass with the multiplier
    // back at 1, here with new hits and therefore a new signature.
    s.thumbTop = 0.8;
    s.thumbBottom = 0.4;
    const double d2 = (0.4 - 0.8 + 0.76) * h;
    const CaptureHits moved { hit ("Guide", 0.1, 0.5) };
    EXPECT_DOUBLE_EQ (*va7ScrollStep (s, moved, h, true), -(d2 / 16.0));
    EXPECT_EQ (s.scrollPhase, 2);

    // The end in the second pass: no drag.
    s.thumbBottom = 0.02;
    // A thumb bottom of 0.02 is taken as the end of the list during phase 2.
    EXPECT_FALSE (va7ScrollStep (s, moved, h, true).has_value());
}

TEST (CaptureRules, Va7ScrollTinyWindowsStepByTwoPoints)
{
    // The drag has a floor of 2 points, which the multiplier then scales like any other step.
    Va7ScrollState s;
    s.thumbTop = 0.9;
    s.thumbBottom = 0.5;
    EXPECT_DOUBLE_EQ (*va7ScrollStep (s, { { "Dub", 0.1, 0.5 } }, 40.0, true), -2.0); // D = 14.4, D / 16 below 2
    EXPECT_DOUBLE_EQ (*va7ScrollStep (s, { { "Dub", 0.1, 0.5 } }, 40.0, true), -4.0); // unchanged: twice the step
}
