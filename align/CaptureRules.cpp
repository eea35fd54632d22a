/*
 * Implements the pure rules that turn recognised text hits, window descriptions and a window image
 * into decisions about a Capture control. The generic route matches lane words, orders hits for
 * reading and picks the Capture label nearest to a lane label. The VocAlign 7 route finds a lane's
 * row label, its Capture control and its assignment text by vertical proximity. It also measures
 * the scroll thumb from one pixel column and steps a scroll state machine. Each va7ScrollStep call
 * mutates its Va7ScrollState, and it returns nothing until thumbTop has been set to 0 or more.
 */
#include "align/CaptureRules.h"

#include <cmath>
#include <cstdio>

namespace zarn::align
{
namespace
{
    bool isCaptureLabel (const juce::String& lower) { return lower.contains ("capture") || lower.contains ("get from"); }
    // "lead guide" names the Guide, but "guide dub" does not, because any "dub" excludes it.
    bool namesGuide (const juce::String& lower) { return (lower.contains ("guide") || lower.contains ("lead")) && ! lower.contains ("dub"); }

    juce::String trimmed (const juce::String& s) { return s.trim(); }

    // The vertically nearest of the hits that pass accept; a later one replaces only
    // when strictly nearer. distance returns a negative value for hits out of range.
    template <typename Accept, typename Distance>
    std::optional<CaptureHit> nearest (const CaptureHits& hits, Accept accept, Distance distance)
    {
        std::optional<CaptureHit> best;
        // Compared only once best holds a hit, so the starting value never decides.
        double bestDistance = 0.0;
        for (const auto& h : hits)
        {
            if (! accept (h))
                continue;
            const double d = distance (h);
            // A distance of exactly 0 is accepted; only negative values mark a hit out of range.
            if (d < 0.0)
                continue;
            if (! best.has_value() || d < bestDistance)
            {
                best = h;
                bestDistance = d;
            }
        }
        return best;
    }
} // namespace

juce::String fixedDecimals (double value, int decimals)
{
    char buffer[64];
    // The precision comes from decimals through "%.*f", so fixedDecimals (3.14159, 2) gives
    // "3.14".
    std::snprintf (buffer, sizeof (buffer), "%.*f", decimals, value);
    return buffer;
}

bool matchesLane (const juce::String& text, int laneNumber)
{
    const auto lower = text.toLowerCase();
    // "assign" qualifies here but not in isCaptureLabel, so only chooseCaptureHit's first pass
    // accepts assign texts.
    if (! (lower.contains ("capture") || lower.contains ("get from") || lower.contains ("assign")))
        return false;
    return laneNumber == 0 ? namesGuide (lower) : lower.contains ("dub");
}

bool comesBeforeInReadingOrder (const CaptureHit& a, const CaptureHit& b)
{
    // Heights 0.50 and 0.47 differ by 0.03, so the left hit comes first; 0.50 against 0.45 puts
    // the higher hit first whatever x is.
    if (std::abs (a.y - b.y) > 0.04)
        return a.y > b.y;
    return a.x < b.x;
}

std::optional<CaptureHit> pickHitForLane (CaptureHits labels, int laneNumber)
{
    // Insertion sort: the order is a plain comparison that never calls two hits equal,
    // not a strict weak ordering, so std::sort is not safe with it.
    for (size_t i = 1; i < labels.size(); ++i)
        for (size_t j = i; j > 0 && comesBeforeInReadingOrder (labels[j], labels[j - 1]); --j)
            std::swap (labels[j], labels[j - 1]);
    // Negative or too-large lane numbers give nothing; lane 1 takes the second label in reading
    // order.
    if (laneNumber < 0 || (size_t) laneNumber >= labels.size())
        return std::nullopt;
    return labels[(size_t) laneNumber];
}

juce::StringArray seenList (const CaptureHits& hits)
{
    juce::StringArray seen;
    for (const auto& h : hits)
        seen.add ("'" + h.text + "' (" + fixedDecimals (h.x, 2) + ", " + fixedDecimals (h.y, 2) + ")");
    return seen;
}

std::optional<CaptureHit> chooseCaptureHit (const CaptureHits& hits, int laneNumber)
{
    // The first pass follows the input order, not reading order, and skips empty texts.
    for (const auto& h : hits)
        if (h.text.isNotEmpty() && matchesLane (h.text, laneNumber))
            return h;

    CaptureHits captures, guides, dubs;
    for (const auto& h : hits)
    {
        const auto lower = h.text.toLowerCase();
        // The else-if chain means a text with a capture word is never also counted as a guide or
        // dub label.
        if (isCaptureLabel (lower))
            captures.push_back (h);
        else if (namesGuide (lower))
            guides.push_back (h);
        else if (lower.contains ("dub"))
            dubs.push_back (h);
    }
    if (captures.empty())
        return std::nullopt;

    // Every lane above 0 measures against the same dub labels, so they all get the same hit from
    // the distance search.
    const auto& laneLabels = laneNumber == 0 ? guides : dubs;
    if (laneLabels.empty())
        return pickHitForLane (captures, laneNumber);

    std::optional<CaptureHit> best;
    double bestDistance = 0.0;
    for (const auto& c : captures)
        for (const auto& l : laneLabels)
        {
            // Euclidean distance in normalised units; on equal distances the earliest
            // capture/label pair is kept.
            const double d = std::hypot (c.x - l.x, c.y - l.y);
            if (! best.has_value() || d < bestDistance)
            {
                best = c;
                bestDistance = d;
            }
        }
    return best;
}

juce::String noteEdition (const CaptureHits& hits, const juce::String& current)
{
    auto edition = current;
    // Later hits override earlier ones, so "VocAlign Pro" followed by "VocAlign 7 Standard" yields
    // "Standard".
    for (const auto& h : hits)
    {
        const auto t = trimmed (h.text);
        if (! t.startsWith ("VocAlign"))
            continue;
        // "Standard" counts anywhere in the text, but "Pro" only at its end.
        if (t.contains ("Standard"))
            edition = "Standard";
        else if (t.endsWith ("Pro"))
            edition = "Pro";
    }
    return edition;
}

bool dialogBlocks (bool applicationHasModalWindow, const std::vector<DialogScanWindow>& windows)
{
    if (applicationHasModalWindow)
        return true;
    for (const auto& w : windows)
    {
        if (! w.visible)
            continue;
        // The first visible window with any sheet relation blocks; hidden windows are never
        // examined.
        if (w.hasAttachedSheet || w.isSheet || w.hasSheetParent)
            return true;
        const auto lower = w.title.toLowerCase();
        // The title is matched case-insensitively.
        if (lower.contains ("file import") || lower.contains ("sample rate"))
            return true;
    }
    return false;
}

//==============================================================================
juce::String va7LaneName (int laneNumber)
{
    if (laneNumber == 0)
        return "Guide";
    if (laneNumber == 1)
        return "Dub";
    // Lane 2 gives "Dub 2", matching the labels that va7Signature accepts.
    return "Dub " + juce::String (laneNumber);
}

bool va7RoleIsDone (const juce::String& assignmentText, int laneNumber)
{
    // Leading whitespace is trimmed, but the prefix match is case-sensitive.
    return trimmed (assignmentText).startsWith (laneNumber == 0 ? "Guide (" : "Dub track (");
}

bool va7IsWantedEntry (const juce::String& text, int laneNumber)
{
    const auto t = trimmed (text);
    return laneNumber == 0 ? t == "Set as Guide" : t.startsWith ("Dub track (");
}

bool va7IsAssignmentText (const juce::String& text)
{
    const auto t = trimmed (text);
    return t == "No assignment" || t.startsWith ("Guide (") || t.startsWith ("Dub track (");
}

Va7Row va7Locate (const CaptureHits& hits, int laneNumber)
{
    Va7Row row;
    const auto name = va7LaneName (laneNumber);
    const auto nextName = va7LaneName (laneNumber + 1);
    for (const auto& h : hits)
    {
        // Row labels are taken only from the left 30% of the image; if a name repeats, the last
        // hit wins.
        if (h.x >= 0.3)
            continue;
        const auto t = trimmed (h.text);
        if (t == name)
            row.label = h;
        if (t == nextName)
            row.nextLabel = h;
    }

    const auto isCapture = [] (const CaptureHit& h) { return isCaptureLabel (h.text.toLowerCase()); };
    const auto isAssignment = [] (const CaptureHit& h) { return va7IsAssignmentText (h.text); };
    // y grows upwards, so a positive dy means the hit lies below the anchor. With a label at y
    // 0.60 and a capture at 0.50, dy is 0.10, under the 0.2 limit, and is accepted if within 0.15
    // horizontally.
    const auto below = [] (const CaptureHit& anchor, double limit)
    {
        return [anchor, limit] (const CaptureHit& h)
        {
            const double dy = anchor.y - h.y;
            return dy > 0.0 && dy < limit && std::abs (h.x - anchor.x) <= 0.15 ? dy : -1.0;
        };
    };

    if (row.label.has_value())
    {
        row.capture = nearest (hits, isCapture, below (*row.label, 0.2));
        if (row.capture.has_value())
            row.assignment = nearest (hits, isAssignment, below (*row.capture, 0.15));
    }
    else if (row.nextLabel.has_value())
    {
        // Without the lane's own label, both controls are sought up to 0.25 above the next lane's
        // label.
        const auto next = *row.nextLabel;
        const auto above = [next] (const CaptureHit& h)
        {
            const double dy = h.y - next.y;
            return dy > 0.0 && dy < 0.25 && std::abs (h.x - next.x) <= 0.15 ? dy : -1.0;
        };
        row.capture = nearest (hits, isCapture, above);
        row.assignment = nearest (hits, isAssignment, above);
        // The capture must sit above the assignment; otherwise it is dropped and only the
        // assignment remains.
        if (row.capture.has_value() && row.assignment.has_value() && row.capture->y <= row.assignment->y)
            row.capture.reset();
    }
    return row;
}

std::optional<ThumbEdges> va7MeasureThumb (const CaptureImage& image)
{
    // Images under 100 pixels in either dimension give nothing.
    if (image.isEmpty() || image.width < 100 || image.height < 100)
        return std::nullopt;
    const int column = (int) (image.width * 0.9235);
    int bestFirst = -1, bestLength = 0, runFirst = -1;
    // The loop runs one row past the end, so a bright run reaching the bottom row still gets
    // closed.
    for (int row = 0; row <= image.height; ++row)
    {
        bool bright = false;
        if (row < image.height)
        {
            const auto* p = image.rgba.data() + ((size_t) row * (size_t) image.width + (size_t) column) * 4;
            // All four channels are summed, alpha included, before the comparison.
            bright = (int) p[0] + p[1] + p[2] + p[3] >= 376;
        }
        if (bright && runFirst < 0)
            runFirst = row;
        if (! bright && runFirst >= 0)
        {
            // The strict comparison keeps the upper run when two runs are equally long.
            if (row - runFirst > bestLength)
            {
                bestLength = row - runFirst;
                bestFirst = runFirst;
            }
            runFirst = -1;
        }
    }
    // At a height of 500, the run must exceed 10 rows.
    if (bestLength <= image.height / 50)
        return std::nullopt;
    const int last = bestFirst + bestLength - 1;
    // Rows count from the top but edges are upward, so they are flipped: at a height of 1000, rows
    // 100 to 199 give top 0.9 and bottom 0.8.
    return ThumbEdges { 1.0 - (double) bestFirst / image.height, 1.0 - (double) (last + 1) / image.height };
}

juce::String va7Signature (const CaptureHits& hits)
{
    juce::String signature;
    for (const auto& h : hits)
    {
        if (h.x >= 0.3)
            continue;
        const auto t = trimmed (h.text);
        // "Dub 1" and a non-numeric suffix are excluded, since only values of 2 and up pass.
        const bool numberedDub = t.startsWith ("Dub ") && t.substring (4).getIntValue() >= 2;
        if (t == "Guide" || t == "Dub" || numberedDub)
            signature << h.text << "@" << fixedDecimals (h.y, 2) << ";";
    }
    return signature;
}

std::optional<double> va7ScrollStep (Va7ScrollState& s, const CaptureHits& hits, double frameHeight, bool windowIsKey)
{
    // No drag after 64 scrolls, before a thumb has been measured, or while the window is not key.
    if (s.scrolls > 63 || s.thumbTop < 0.0 || ! windowIsKey)
        return std::nullopt;

    const auto signature = va7Signature (hits);
    const bool unchanged = signature == s.seenSignature;
    // Stored on every call, so the next call compares against this one.
    s.seenSignature = signature;

    // With frameHeight 400 and a thumb from 0.8 down to 0.6, d = max(20, 0.56 × 400) = 224, and
    // upwards is about 268.8.
    const double d = std::max (0.05 * frameHeight, (s.thumbBottom - s.thumbTop + 0.76) * frameHeight);
    const double upwards = (double) 1.2f * d;

    std::optional<double> drag;
    // Phase 1 keeps dragging upwards until thumbTop falls to 0.773 or below, then switches to
    // phase 2 with the multiplier reset.
    if (s.scrollPhase == 1 && s.thumbTop <= 0.773)
        drag = upwards;
    else
    {
        if (s.scrollPhase == 1)
        {
            s.scrollPhase = 2;
            s.stepMultiplier = 1.0;
        }
        const bool atEnd = s.thumbBottom < 0.03700000000000002 || (s.stepMultiplier >= 16.0 && unchanged);
        if (! atEnd)
        {
            // With d 224, the step is 14 × multiplier downwards; the multiplier grows by 1 per
            // unchanged signature, up to 16, and resets on any change.
            s.stepMultiplier = unchanged ? std::min (16.0, s.stepMultiplier + 1.0) : 1.0;
            drag = d / 16.0 < 2.0 ? -2.0 * s.stepMultiplier : -(d / 16.0) * s.stepMultiplier;
        }
        else if (s.scrollPhase == 2)
            return std::nullopt;
        else
        {
            // The end is reached in phase 0, so the lane restarts from the top in phase 1; in
            // phase 2 the end stops scrolling.
            s.scrollPhase = 1;
            drag = upwards;
        }
    }
    // Only calls that return a drag are counted toward the 64-scroll limit.
    ++s.scrolls;
    return drag;
}

juce::String va7ScrollMessage (const Va7ScrollState& s, int laneNumber)
{
    // The multiplier is printed without decimals, and the thumb is shown bottom first.
    return "VocAlign 7 " + va7LaneName (laneNumber) + ": scrolling the track list (step x" + fixedDecimals (s.stepMultiplier, 0) + "; thumb "
           + fixedDecimals (s.thumbBottom, 2) + "-" + fixedDecimals (s.thumbTop, 2) + "; seen " + s.seenSignature + ")";
}
} // namespace zarn::align
