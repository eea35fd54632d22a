/*
 * Drives PluginCaptureControl through FakeDesktop, a CaptureDesktop whose queries answer from
 * public fields and which records every click, drag, trust prompt, menu choice and PNG write it
 * receives. With rows empty the fake recognises fixedHits, and the tests check which label the
 * control picks, the screen point it clicks and the debugLine it reports. With rows set, the fake
 * acts as a scrolling track list whose assignment menus open on clicks and whose thumb moves on
 * drags. The VocAlign 7 path is a step machine paced by uptimeSeconds, so those tests call
 * pressCaptureControl repeatedly and advance now between calls; pressUntilDone spaces its attempts
 * one second apart.
 */
#include "align/PluginCaptureControl.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zarn::align;

namespace
{
// A desktop with one plug-in window whose recognised text the test sets, or (for VocAlign
// 7) a track list that reacts to the clicks, menu choices and thumb drags it receives.
class FakeDesktop final : public CaptureDesktop
{
public:
    // Window id of the plug-in; the handle below is this number cast to a pointer, and
    // resolveWindow returns it for any non-null handle.
    static constexpr WindowId plugin = 7;
    // Screen frame at x 100, y 200, 400 wide and 300 high; a recognised point (0.75, 0.5) lands on
    // screen at (400, 350), which is what the label-click test expects.
    Frame pluginFrame { 100.0, 200.0, 400.0, 300.0 };

    bool blocking = false;
    // Each flag answers the matching desktop query; hasImage false makes windowImage return no
    // image, and nativeControl true lets pressNativeControl succeed.
    bool key = true, visible = true, trusted = true, hasImage = true, nativeControl = false;
    // Recognised texts returned while rows is empty; ignored once rows has entries.
    CaptureHits fixedHits;

    struct Row
    {
        juce::String name, assignment;
    };
    std::vector<Row> rows; // non-empty: VocAlign 7's list
    int firstShown = 0;    // the list's scroll position, in rows
    int rowsInView = 3;
    // Index of the row whose assignment menu is open, -1 when none; a postClick on an assignment
    // text sets it and every chooseEntryAt clears it.
    int menuFor = -1;
    // False keeps an opened menu's entries out of the recognised texts, so the control never sees
    // an entry it could choose.
    bool menuShowsEntries = true;

    // Seconds returned by uptimeSeconds; tests advance it to move the control's timed steps on.
    double now = 100.0;
    std::vector<std::pair<double, double>> clicks;
    std::vector<double> drags;
    // One entry per isTrusted call, holding the prompt flag it was called with.
    std::vector<bool> prompts;
    int chooses = 0;

    // Where row r (relative to the first shown) puts its texts.
    static double labelY (int k) { return 0.9 - 0.3 * k; }

    // Lists three texts per row in view, spaced down from labelY: the name at y, "Capture" 0.08
    // below it and the assignment 0.14 below it. The two menu entries follow 0.19 and 0.24 below
    // when that row's menu is open and shown. For the first row shown, y is 0.9, so Capture sits
    // at 0.82, the assignment at 0.76 and the entries at 0.71 and 0.66; the third row in view
    // starts at 0.3.
    CaptureHits hits()
    {
        if (rows.empty())
            return fixedHits;
        CaptureHits h;
        // Stops at whichever comes first: the list's end, or rowsInView rows past the scroll
        // position.
        for (int r = firstShown; r < (int) rows.size() && r < firstShown + rowsInView; ++r)
        {
            const double y = labelY (r - firstShown);
            h.push_back ({ rows[(size_t) r].name, 0.10, y });
            h.push_back ({ "Capture", 0.12, y - 0.08 });
            h.push_back ({ rows[(size_t) r].assignment, 0.14, y - 0.14 });
            if (menuFor == r && menuShowsEntries)
            {
                h.push_back ({ "Set as Guide", 0.30, y - 0.19 });
                h.push_back ({ "Dub track (Guide)", 0.30, y - 0.24 });
            }
        }
        // Added on every call with rows; editionSeen later reports "Standard" from it.
        h.push_back ({ "VocAlign 7 Standard", 0.5, 0.98 });
        return h;
    }

    // Inverts the frame mapping with y flipped: sy equal to frame.y gives 1, and frame.y plus the
    // height gives 0. For example, (400, 350) gives (0.75, 0.5).
    std::pair<double, double> normalised (double sx, double sy) const
    {
        return { (sx - pluginFrame.x) / pluginFrame.width, 1.0 - (sy - pluginFrame.y) / pluginFrame.height };
    }

    bool dialogIsBlocking() override { return blocking; }
    // A null handle yields nullopt, which the control reports as "No plugin window handle."
    std::optional<WindowId> resolveWindow (void* handle) override
    {
        return handle == nullptr ? std::nullopt : std::optional<WindowId> (plugin);
    }
    void raise (WindowId) override {}
    bool isKey (WindowId) override { return key; }
    bool isVisible (WindowId) override { return visible; }
    Frame frame (WindowId) override { return pluginFrame; }
    std::vector<WindowId> otherWindows (WindowId) override { return {}; }
    // When enabled, it writes the debug text that the control then reports verbatim, and this
    // route takes precedence over the text route.
    bool pressNativeControl (WindowId, int lane, juce::String& debug) override
    {
        if (! nativeControl)
            return false;
        debug = "performClick 'Capture Guide'";
        return true;
    }
    bool isTrusted (bool prompt) override
    {
        prompts.push_back (prompt);
        return trusted;
    }
    bool pressAccessibilityElement (WindowId, int, juce::String&) override { return false; }

    // Returns a 200 by 200 all-zero RGBA image, or none when hasImage is false; its source name
    // appears in the control's debug line.
    ImageResult windowImage (WindowId) override
    {
        ImageResult r;
        r.source = "window-server";
        if (! hasImage)
            return r;
        CaptureImage image;
        image.width = image.height = 200;
        image.rgba.assign (200u * 200u * 4u, 0);
        // The thumb is drawn only when rows overflow the view; with two rows and three in view
        // nothing is drawn, so the control finds nothing to drag.
        if (! rows.empty() && (int) rows.size() > rowsInView)
        {
            // The thumb: its share of the track column, at its scroll position.
            const int total = (int) rows.size();
            // Example: five rows with three in view fill rows 0 to 119 of the column at the top of
            // the list, and 40 to 159 after one row of scroll.
            const int top = 200 * firstShown / total, bottom = 200 * (firstShown + rowsInView) / total;
            // Column 184, from 200 times 0.9235 truncated.
            const int column = (int) (200 * 0.9235);
            for (int y = top; y < bottom; ++y)
            {
                auto* p = image.rgba.data() + ((size_t) y * 200u + (size_t) column) * 4;
                // Opaque white on the black background.
                p[0] = p[1] = p[2] = p[3] = 255;
            }
        }
        r.image = image;
        return r;
    }
    // Ignores the image and returns hits(), so recognition follows the fake's state at the moment
    // of the call.
    CaptureHits recognise (const CaptureImage&) override { return hits(); }

    // Records every click. A click within 0.01 of an in-view row's assignment text (x 0.14, y
    // labelY minus 0.14) opens that row's menu; clicks on Capture are only recorded.
    bool postClick (WindowId, double sx, double sy, std::int64_t) override
    {
        clicks.emplace_back (sx, sy);
        const auto [x, y] = normalised (sx, sy);
        for (int r = firstShown; r < (int) rows.size() && r < firstShown + rowsInView; ++r)
            if (std::abs (y - (labelY (r - firstShown) - 0.14)) < 0.01 && std::abs (x - 0.14) < 0.01)
                menuFor = r;
        return true;
    }
    // A negative distance scrolls one row down unless the last row already shows; a positive one
    // jumps back to the top; the size of the distance is ignored.
    void postThumbDrag (WindowId, double, double, double distance, std::int64_t) override
    {
        drags.push_back (distance);
        if (distance < 0 && firstShown + rowsInView < (int) rows.size())
            ++firstShown;
        if (distance > 0)
            firstShown = 0;
    }
    // Counts every call, even with no menu open. With a menu open, a point 0.05 below the
    // assignment text (where "Set as Guide" is listed) assigns "Guide (Main)", and 0.10 below
    // assigns "Dub track (Guide)"; any call closes the menu.
    void chooseEntryAt (WindowId, double sx, double sy) override
    {
        ++chooses;
        const auto [x, y] = normalised (sx, sy);
        if (menuFor < 0)
            return;
        const double ay = labelY (menuFor - firstShown) - 0.14;
        if (std::abs (y - (ay - 0.05)) < 0.01)
            rows[(size_t) menuFor].assignment = "Guide (Main)";
        else if (std::abs (y - (ay - 0.10)) < 0.01)
            rows[(size_t) menuFor].assignment = "Dub track (Guide)";
        menuFor = -1;
    }
    double uptimeSeconds() override { return now; }
    // Records the path only; nothing reaches the disk.
    bool writePng (const CaptureImage&, const juce::File& file) override
    {
        written.add (file.getFullPathName());
        return true;
    }
    juce::StringArray written;
};

// Non-null pointer carrying the plug-in id, passed as the window handle.
void* const handle = reinterpret_cast<void*> (FakeDesktop::plugin);

// Presses until true or the attempts run out, a second apart (past every deadline).
int pressUntilDone (PluginCaptureControl& control, FakeDesktop& desktop, int lane, int attempts)
{
    // Returns the 1-based attempt on which the press returned true, or 0 if none did; now advances
    // by one second after each false result.
    for (int i = 1; i <= attempts; ++i)
    {
        if (control.pressCaptureControl (handle, lane, true))
            return i;
        desktop.now += 1.0;
    }
    return 0;
}
} // namespace

// The blocking dialog is checked before anything else and stops the press whatever the last
// argument is; a null handle is refused next; neither case clicks.
TEST (PluginCaptureControl, BlockingDialogOrMissingWindowPressesNothing)
{
    FakeDesktop desktop;
    desktop.fixedHits = { { "Capture Guide", 0.25, 0.5 } };
    PluginCaptureControl control (desktop);

    desktop.blocking = true;
    EXPECT_FALSE (control.pressCaptureControl (handle, 0, false));
    EXPECT_EQ (control.debugLine(), "Blocked capture; a File Import dialog is already open.");
    EXPECT_FALSE (control.pressCaptureControl (handle, 0, true));

    desktop.blocking = false;
    EXPECT_FALSE (control.pressCaptureControl (nullptr, 0, false));
    EXPECT_EQ (control.debugLine(), "No plugin window handle.");
    EXPECT_TRUE (desktop.clicks.empty());
}

// Lane 1 takes "Capture Dub" over "Capture Guide"; the edition comes from the "VocAlign Pro" text,
// and the debug line lists every recognised text with two-decimal coordinates.
TEST (PluginCaptureControl, RecognisedLabelIsClickedAtItsScreenPoint)
{
    FakeDesktop desktop;
    desktop.fixedHits = { { "VocAlign Pro", 0.5, 0.95 }, { "Capture Guide", 0.25, 0.5 }, { "Capture Dub", 0.75, 0.5 } };
    PluginCaptureControl control (desktop);

    ASSERT_TRUE (control.pressCaptureControl (handle, 1, false));
    ASSERT_EQ (desktop.clicks.size(), 1u);
    EXPECT_DOUBLE_EQ (desktop.clicks[0].first, 100.0 + 0.75 * 400.0);
    EXPECT_DOUBLE_EQ (desktop.clicks[0].second, 200.0 + 0.5 * 300.0);
    EXPECT_EQ (control.syntheticClickNumber(), 20034);
    EXPECT_EQ (control.editionSeen(), "Pro");
    EXPECT_EQ (control.debugLine(), "OCR clicked 'Capture Dub' in window (0.75, 0.50); screenshot=window-server; key=1. Also saw: "
                                    "'VocAlign Pro' (0.50, 0.95), 'Capture Guide' (0.25, 0.50), 'Capture Dub' (0.75, 0.50)");
}

TEST (PluginCaptureControl, FailuresOfTheTextRoute)
{
    struct Case
    {
        const char* name;
        bool hasImage, key, trusted;
        CaptureHits hits;
        bool pressed;
        const char* debugStart;
    } cases[] = {
        { "no image", false, true, true, {}, false, "Could not screenshot VocAlign window." },
        { "no label", true, true, true, {}, false, "OCR found no Capture label for lane 1. Saw: (no text)" },
        { "one label, Dub lane", true, true, true, { { "Capture", 0.5, 0.5 } }, false, "OCR found no Capture label for lane 1. Saw: 'Capture' (0.50, 0.50)" },
        { "window not key", true, false, true, { { "Capture Dub", 0.5, 0.5 } }, false, "OCR did not click 'Capture Dub' in window (0.50, 0.50); screenshot=window-server; key=0." },
        { "untrusted, no click", true, true, false, {}, false, "Zarn needs permission to control VocAlign. Allow Zarn in System Settings > Privacy & Security > " },
        { "untrusted, clicked", true, true, false, { { "Capture Dub", 0.5, 0.5 } }, true, "OCR clicked 'Capture Dub'" },
    };
    // Each case runs on a fresh desktop and control. Missing permission is reported only when no
    // label was found; a found label is still clicked and counts as pressed. A non-key window gets
    // a "did not click" line and no click.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeDesktop desktop;
        desktop.hasImage = c.hasImage;
        desktop.key = c.key;
        desktop.trusted = c.trusted;
        desktop.fixedHits = c.hits;
        PluginCaptureControl control (desktop);
        EXPECT_EQ (control.pressCaptureControl (handle, 1, false), c.pressed);
        EXPECT_TRUE (control.debugLine().startsWith (c.debugStart)) << control.debugLine();
        EXPECT_EQ (desktop.clicks.size(), c.pressed ? 1u : 0u);
    }
}

// The native control succeeds without any trust query; the text route then asks isTrusted on each
// press, prompting only the first time.
TEST (PluginCaptureControl, NativeControlWinsAndThePermissionPromptComesOnce)
{
    FakeDesktop desktop;
    desktop.nativeControl = true;
    PluginCaptureControl control (desktop);
    EXPECT_TRUE (control.pressCaptureControl (handle, 0, false));
    EXPECT_EQ (control.debugLine(), "performClick 'Capture Guide'");
    EXPECT_TRUE (desktop.prompts.empty());

    desktop.nativeControl = false;
    desktop.fixedHits = { { "Capture Guide", 0.2, 0.2 } };
    control.pressCaptureControl (handle, 0, false);
    control.pressCaptureControl (handle, 0, false);
    ASSERT_EQ (desktop.prompts.size(), 2u);
    EXPECT_FALSE (desktop.prompts[1]); // whoever asked first, never twice
}

// The clock steps 0.2, 0.4, 0.4 and 0.5 s between calls, and the step after 0.2 s only waits. Only
// two clicks are made, on Capture and on the assignment text, because the entry is chosen through
// chooseEntryAt.
TEST (PluginCaptureControl, Va7AssignsALaneInFourActions)
{
    FakeDesktop desktop;
    desktop.rows = { { "Guide", "No assignment" }, { "Dub", "No assignment" } };
    PluginCaptureControl control (desktop);

    EXPECT_FALSE (control.pressCaptureControl (handle, 0, true));
    EXPECT_EQ (control.debugLine(), "VocAlign 7 Guide: pressed Capture");
    desktop.now += 0.2;
    EXPECT_FALSE (control.pressCaptureControl (handle, 0, true));
    EXPECT_EQ (control.debugLine(), "VocAlign 7 Guide: waiting for VocAlign");
    desktop.now += 0.4;
    EXPECT_FALSE (control.pressCaptureControl (handle, 0, true));
    EXPECT_EQ (control.debugLine(), "VocAlign 7 Guide: opened its menu ('No assignment')");
    desktop.now += 0.4;
    EXPECT_FALSE (control.pressCaptureControl (handle, 0, true));
    EXPECT_EQ (control.debugLine(), "VocAlign 7 Guide: chose 'Set as Guide' in the editor");
    desktop.now += 0.5;
    EXPECT_TRUE (control.pressCaptureControl (handle, 0, true));
    EXPECT_EQ (control.debugLine(), "VocAlign 7 Guide: assigned 'Guide (Main)'");
    EXPECT_EQ (control.editionSeen(), "Standard");
    EXPECT_EQ (desktop.clicks.size(), 2u);

    // Done already: true at once, nothing clicked.
    EXPECT_TRUE (control.pressCaptureControl (handle, 0, true));
    EXPECT_EQ (control.debugLine(), "VocAlign 7 Guide: already 'Guide (Main)'");
    EXPECT_EQ (desktop.clicks.size(), 2u);
}

// With entries hidden, twelve one-second attempts on the Dub lane end after three tries, and a
// further press on that lane clicks nothing. Pressing lane 0 clears this, and lane 1 then succeeds
// with the Dub entry.
TEST (PluginCaptureControl, Va7StopsAfterThreeTriesUntilAnotherLane)
{
    FakeDesktop desktop;
    desktop.rows = { { "Guide", "No assignment" }, { "Dub", "No assignment" } };
    desktop.menuShowsEntries = false;
    PluginCaptureControl control (desktop);

    EXPECT_EQ (pressUntilDone (control, desktop, 1, 12), 0);
    EXPECT_EQ (control.va7State().tries, 3);
    EXPECT_EQ (control.debugLine(), "VocAlign 7 Dub: the assignment did not verify; stopped after three tries");
    const auto clicks = desktop.clicks.size();
    EXPECT_FALSE (control.pressCaptureControl (handle, 1, true));
    EXPECT_EQ (desktop.clicks.size(), clicks);

    // Another lane starts afresh; back on the Dub, too.
    desktop.menuShowsEntries = true;
    EXPECT_GT (pressUntilDone (control, desktop, 0, 8), 0);
    EXPECT_GT (pressUntilDone (control, desktop, 1, 8), 0);
    EXPECT_EQ (desktop.rows[1].assignment, "Dub track (Guide)");
}

// Dub 2's assignment text equals the Dub entry's text; only an entry seen after the menu opened
// may be chosen, so chooseEntryAt is never called.
TEST (PluginCaptureControl, Va7NeverChoosesADubEntryShownBeforeTheMenuOpened)
{
    FakeDesktop desktop;
    // The menu shows no entries; Dub 2's assignment reads like the wanted entry.
    desktop.rows = { { "Guide", "Guide (Main)" }, { "Dub", "No assignment" }, { "Dub 2", "Dub track (Guide)" } };
    desktop.menuShowsEntries = false;
    PluginCaptureControl control (desktop);
    EXPECT_EQ (pressUntilDone (control, desktop, 1, 3), 0);
    EXPECT_TRUE (control.debugLine().startsWith ("VocAlign 7 Dub: the menu entry was not found; saw: ")) << control.debugLine();
    EXPECT_EQ (desktop.chooses, 0);
}

// Dub 4 is the fifth row and lies outside the three-row view, so the thumb is dragged down first.
// Lane 6 names "Dub 6", which no row has.
TEST (PluginCaptureControl, Va7ScrollsToARowOutOfViewAndStopsAt64Drags)
{
    FakeDesktop desktop;
    desktop.rows = { { "Guide", "Guide (Main)" }, { "Dub", "Dub track (Guide)" }, { "Dub 2", "Dub track (Guide)" },
                     { "Dub 3", "Dub track (Guide)" }, { "Dub 4", "No assignment" } };
    PluginCaptureControl control (desktop);

    EXPECT_GT (pressUntilDone (control, desktop, 4, 20), 0);
    EXPECT_EQ (desktop.rows[4].assignment, "Dub track (Guide)");
    ASSERT_FALSE (desktop.drags.empty());
    EXPECT_LT (desktop.drags.front(), 0.0); // downwards first

    // A row that does not exist: down, back to the top, down again, never more than 64 drags.
    desktop.drags.clear();
    EXPECT_EQ (pressUntilDone (control, desktop, 6, 200), 0);
    EXPECT_LE (desktop.drags.size(), 64u);
    EXPECT_TRUE (std::any_of (desktop.drags.begin(), desktop.drags.end(), [] (double d) { return d > 0.0; }));
    EXPECT_TRUE (control.debugLine().startsWith ("VocAlign 7 Dub 6: track or its Capture not found; saw: ")) << control.debugLine();
}

// Two rows fit the view, so no thumb is drawn and lane 5 fails on its first call.
TEST (PluginCaptureControl, Va7WithoutAThumbNeverScrolls)
{
    FakeDesktop desktop;
    desktop.rows = { { "Guide", "Guide (Main)" }, { "Dub", "No assignment" } }; // fits: no thumb drawn
    PluginCaptureControl control (desktop);
    EXPECT_FALSE (control.pressCaptureControl (handle, 5, true));
    EXPECT_TRUE (control.debugLine().startsWith ("VocAlign 7 Dub 5: track or its Capture not found; saw: ")) << control.debugLine();
    EXPECT_TRUE (desktop.drags.empty());
}

// Nothing is written until dumpFolder is set; after that, files are numbered in the folder from
// va7-001 with three digits, three of them over the next two calls.
TEST (PluginCaptureControl, Va7DumpsEveryWindowImageItReadsWhenAsked)
{
    FakeDesktop desktop;
    desktop.rows = { { "Guide", "No assignment" }, { "Dub", "No assignment" } };
    PluginCaptureControl control (desktop);
    control.pressCaptureControl (handle, 0, true);
    EXPECT_TRUE (desktop.written.isEmpty());

    control.dumpFolder = juce::File ("/tmp/va7-dump");
    desktop.now += 1.0;
    control.pressCaptureControl (handle, 0, true);
    desktop.now += 1.0;
    control.pressCaptureControl (handle, 0, true);
    // The menu step reads the window twice: once for the row, once for the entry.
    EXPECT_EQ (desktop.written.joinIntoString (" "), "/tmp/va7-dump/va7-001.png /tmp/va7-dump/va7-002.png /tmp/va7-dump/va7-003.png");
}
