// VocAlign 7's track list: per lane, press the row's Capture control, open its
// assignment menu, choose the entry and read the menu text back, one action per
// call, scrolling the list by its thumb when the row is out of view.

#include "align/PluginCaptureControl.h"

#include <cmath>

namespace zarn::align
{
namespace
{
    // Wraps text in single quotes so that menu texts stand out in the debug sentences.
    juce::String quoted (const juce::String& s) { return "'" + s + "'"; }
} // namespace

// Starts the lane over from step 0, with no tries counted and no wait, while every other field
// returns to its default. Callers pass window 0 and lane -1 after a success, so the next call for
// any lane starts fresh, because va7Advance resets whenever the window or lane differs.
void PluginCaptureControl::va7Reset (CaptureDesktop::WindowId window, int laneNumber)
{
    va7 = Va7State {};
    va7.window = window;
    va7.lane = laneNumber;
}

// Puts the reason in debug, prefixed with the lane, and returns false so that callers can return
// its result directly. It changes neither the step nor the try count.
bool PluginCaptureControl::va7Fail (const juce::String& reason)
{
    debug = "VocAlign 7 " + va7LaneName (va7.lane) + ": " + reason;
    return false;
}

// Captures the window and, when a dump folder is set, saves each capture as a numbered PNG. It
// measures the scroll thumb only for the editor window, then recognises text. It returns false,
// with empty hits, when no image came back.
bool PluginCaptureControl::va7Read (CaptureDesktop::WindowId window, CaptureHits& hits, juce::String& seen)
{
    hits.clear();
    seen.clear();
    auto image = desktop.windowImage (window);
    imageSource = image.source;
    if (! image.image.has_value())
        return false;

    if (dumpFolder != juce::File())
    {
        ++dumpCounter;
        desktop.writePng (*image.image, dumpFolder.getChildFile (juce::String::formatted ("va7-%03d.png", dumpCounter)));
    }

    if (window == va7.window)
    {
        // The thumb is cleared to -1 before measuring, so a capture without a visible thumb keeps
        // no stale position from an earlier capture.
        va7.scroll.thumbTop = -1.0;
        va7.scroll.thumbBottom = -1.0;
        if (const auto thumb = va7MeasureThumb (*image.image))
        {
            va7.scroll.thumbTop = thumb->top;
            va7.scroll.thumbBottom = thumb->bottom;
        }
    }

    hits = recogniseAndNote (*image.image);
    seen = seenList (hits).joinIntoString (", ");
    return true;
}

// Asks va7ScrollStep for a drag distance from the last thumb measurement and the hits. When it
// gives none, nothing is posted and the result is false.
bool PluginCaptureControl::va7Scroll (CaptureDesktop::WindowId window, const CaptureHits& hits)
{
    const auto f = desktop.frame (window);
    const auto distance = va7ScrollStep (va7.scroll, hits, f.height, desktop.isKey (window));
    if (! distance.has_value())
        return false;

    // The thumb's middle is a fraction of the window height counted from the bottom, hence 1 -
    // middle for the screen y. For example, top 0.8 and bottom 0.6 give middle 0.7, and the press
    // lands 30% down the window at a fixed fraction of its width.
    const double middle = (va7.scroll.thumbTop + va7.scroll.thumbBottom) / 2.0;
    ++clickNumber;
    desktop.postThumbDrag (window, f.x + 0.9235 * f.width, f.y + (1.0 - middle) * f.height, *distance, clickNumber);
    va7.notBefore = desktop.uptimeSeconds() + 0.3;
    debug = va7ScrollMessage (va7.scroll, va7.lane);
    return true;
}

// Takes at most one action per call and returns true only once the lane's menu reads as done.
// False means call again later, or that this try failed when debug holds a failure. Step 0 presses
// Capture, step 1 opens the assignment menu, step 2 chooses the entry, and any later step
// verifies.
bool PluginCaptureControl::va7Advance (CaptureDesktop::WindowId window, int laneNumber)
{
    if (va7.window != window || va7.lane != laneNumber)
        va7Reset (window, laneNumber);

    const auto lane = va7LaneName (laneNumber);
    // After three failed tries, every call fails at once until a different window or lane resets
    // the state.
    if (va7.tries >= 3)
        return va7Fail ("the assignment did not verify; stopped after three tries");
    if (desktop.uptimeSeconds() < va7.notBefore)
    {
        debug = "VocAlign 7 " + lane + ": waiting for VocAlign";
        return false;
    }

    CaptureHits hits;
    juce::String seen;
    if (! va7Read (window, hits, seen))
        return va7Fail ("could not read VocAlign's window");
    const auto row = va7Locate (hits, laneNumber);

    switch (va7.step)
    {
        case 0:
        {
            // A Capture hit with y at or below 0.03 counts as out of view, so the list is scrolled
            // instead.
            if (! row.capture.has_value() || row.capture->y <= 0.03)
            {
                // When no scroll is possible the failure is recorded in debug, but the step stays
                // 0, so the next call looks again.
                if (! va7Scroll (window, hits))
                    va7Fail ("track or its Capture not found; saw: " + seen);
                return false;
            }
            if (row.assignment.has_value() && va7RoleIsDone (row.assignment->text, laneNumber))
            {
                debug = "VocAlign 7 " + lane + ": already " + quoted (row.assignment->text);
                va7Reset (0, -1);
                return true;
            }
            const auto [sx, sy] = screenPoint (window, *row.capture);
            // Only a successful click advances the step; otherwise the next call presses again.
            if (clickWindowLocal (window, sx, sy))
            {
                va7.step = 1;
                va7.notBefore = desktop.uptimeSeconds() + 0.5;
                debug = "VocAlign 7 " + lane + ": pressed Capture";
            }
            return false;
        }

        case 1:
        {
            if (! row.assignment.has_value() || row.assignment->y <= 0.02)
            {
                if (! va7Scroll (window, hits))
                    va7Fail ("assignment menu not found; saw: " + seen);
                return false;
            }
            if (va7RoleIsDone (row.assignment->text, laneNumber))
            {
                debug = "VocAlign 7 " + lane + ": " + quoted (row.assignment->text);
                va7Reset (0, -1);
                return true;
            }
            // Records where Dub track entries are already on show before the menu opens, so that
            // step 2 does not pick one of them instead of the new menu's entry.
            va7.existingDubEntries.clear();
            for (const auto& h : hits)
                if (h.text.trim().startsWith ("Dub track ("))
                    va7.existingDubEntries.emplace_back (h.x, h.y);
            const auto [sx, sy] = screenPoint (window, *row.assignment);
            if (clickWindowLocal (window, sx, sy))
            {
                // The click point in screen coordinates is kept as the menu's opening point. Step
                // 2 uses it to find a menu window and the nearest entry.
                va7.menuX = sx;
                va7.menuY = sy;
                va7.step = 2;
                va7.notBefore = desktop.uptimeSeconds() + 0.35;
                debug = "VocAlign 7 " + lane + ": opened its menu (" + quoted (row.assignment->text) + ")";
            }
            return false;
        }

        case 2:
            return va7ChooseEntry (window, laneNumber);

        default:
        {
            // With no assignment hit, a possible scroll uses up this call. If no scroll is
            // possible, the code falls through and counts a failed try.
            if (! row.assignment.has_value() && va7Scroll (window, hits))
                return false;
            if (row.assignment.has_value() && va7RoleIsDone (row.assignment->text, laneNumber))
            {
                debug = "VocAlign 7 " + lane + ": assigned " + quoted (row.assignment->text);
                va7Reset (0, -1);
                return true;
            }
            // A failed verification counts a try and goes back to step 1 to reopen the menu; the
            // third failure stops the lane.
            ++va7.tries;
            va7.step = 1;
            va7.notBefore = desktop.uptimeSeconds() + 0.3;
            return va7Fail ("the menu reads '" + (row.assignment.has_value() ? row.assignment->text : juce::String ("(not found)"))
                            + "' after picking; trying again");
        }
    }
}

// Looks in a separate menu window first, then in the editor itself. A choice moves to step 3 and
// returns false, since only verification returns true. Finding nothing, or an inactive editor,
// counts a try and returns to step 1.
bool PluginCaptureControl::va7ChooseEntry (CaptureDesktop::WindowId window, int laneNumber)
{
    const auto lane = va7LaneName (laneNumber);
    const auto chosen = [&] (const juce::String& text, const char* where, double sx, double sy)
    {
        desktop.chooseEntryAt (window, sx, sy);
        va7.step = 3;
        va7.notBefore = desktop.uptimeSeconds() + 0.45;
        debug = "VocAlign 7 " + lane + ": chose " + quoted (text) + " in the " + where;
        return false;
    };

    // A menu that opened as a window of its own around the point where it was opened.
    for (const auto other : desktop.otherWindows (window))
    {
        // A window is taken as the menu only when its frame, with the 40.0 tolerance, contains the
        // point where the menu opened.
        if (! desktop.frame (other).contains (va7.menuX, va7.menuY, 40.0))
            continue;
        CaptureHits hits;
        juce::String seen;
        va7Read (other, hits, seen);
        for (const auto& h : hits)
            if (va7IsWantedEntry (h.text, laneNumber))
            {
                const auto [sx, sy] = screenPoint (other, h);
                return chosen (h.text, "menu window", sx, sy);
            }
    }

    // A menu drawn inside the editor: the entry nearest to where the menu opened, never a
    // Dub's assignment that was already on show before.
    CaptureHits hits;
    juce::String seen;
    va7Read (window, hits, seen);
    std::optional<CaptureHit> best;
    double bestX = 0.0, bestY = 0.0, bestDistance = 0.0;
    for (const auto& h : hits)
    {
        if (! va7IsWantedEntry (h.text, laneNumber))
            continue;
        // An entry within 0.02 in both x and y of a Dub entry seen before the menu opened is taken
        // to be that old entry and skipped.
        const bool shownBefore = std::any_of (va7.existingDubEntries.begin(), va7.existingDubEntries.end(), [&] (const auto& p)
                                              { return std::abs (p.first - h.x) <= 0.02 && std::abs (p.second - h.y) <= 0.02; });
        if (shownBefore)
            continue;
        const auto [sx, sy] = screenPoint (window, h);
        // The distance is in screen units from the opening point. On a tie, the first entry found
        // is kept.
        const double d = std::hypot (sx - va7.menuX, sy - va7.menuY);
        if (! best.has_value() || d < bestDistance)
        {
            best = h;
            bestX = sx;
            bestY = sy;
            bestDistance = d;
        }
    }

    juce::String failure;
    if (! best.has_value())
        failure = "the menu entry was not found; saw: " + seen;
    else if (! desktop.isKey (window))
        failure = "VocAlign's window was not active; the menu entry was not chosen.";
    else
        return chosen (best->text, "editor", bestX, bestY);

    ++va7.tries;
    va7.step = 1;
    va7.notBefore = desktop.uptimeSeconds() + 0.4;
    return va7Fail (failure);
}
} // namespace zarn::align
