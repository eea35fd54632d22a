#pragma once

/*  The rules by which the plug-in window automation finds and judges a Capture
    control: lane words, reading order, the choice among recognised labels, the
    edition, the blocking-dialog scan, and VocAlign 7's track list (row, Capture
    control, assignment text, scroll thumb, scroll steps). Pure functions over
    hit lists, window descriptions and images, so that they are tested without a
    display. Positions are normalised to the image: 0..1, origin at the lower-left
    corner, y upwards. */

#include "platform/RgbaImage.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zarn::align
{
/** One line of recognised text and the centre of its box. */
struct CaptureHit
{
    juce::String text;
    double x = 0.0;
    double y = 0.0;
};

using CaptureHits = std::vector<CaptureHit>;

/** A window image: rows from the top, 4 bytes per pixel (R, G, B, A). */
using CaptureImage = platform::RgbaImage;

//==============================================================================
/** True when text names a Capture action ("capture", "get from", "assign") for the lane
    (0 the Guide: "guide" or "lead" and no "dub"; otherwise "dub"). */
bool matchesLane (const juce::String& text, int laneNumber);

/** Reading order: higher first when the heights differ by more than 0.04, else left first. */
bool comesBeforeInReadingOrder (const CaptureHit& a, const CaptureHit& b);

/** The Capture label at index laneNumber in reading order, when there is one. */
std::optional<CaptureHit> pickHitForLane (CaptureHits captureLabels, int laneNumber);

/** The value with a fixed number of decimals, as printf's "%.2f" writes it. */
juce::String fixedDecimals (double value, int decimals);

/** "'text' (x, y)" per hit, in order. */
juce::StringArray seenList (const CaptureHits& hits);

/** The hit the generic text route clicks for the lane: the first lane-word match, else
    the Capture label nearest to a lane label, else the lane's Capture label in reading
    order. */
std::optional<CaptureHit> chooseCaptureHit (const CaptureHits& hits, int laneNumber);

/** The edition the hits show ("Standard", "Pro"), or current when none names one. */
juce::String noteEdition (const CaptureHits& hits, const juce::String& current);

//==============================================================================
/** What the blocking-dialog scan knows of one window of the application. */
struct DialogScanWindow
{
    juce::String title;
    bool visible = false;
    bool hasAttachedSheet = false;
    bool isSheet = false;
    bool hasSheetParent = false;
};

/** True while a modal window runs, or a visible window is, has or belongs to a sheet, or
    is titled for a file import or a sample rate. */
bool dialogBlocks (bool applicationHasModalWindow, const std::vector<DialogScanWindow>& windows);

//==============================================================================
// VocAlign 7's track list.

/** "Guide" for 0, "Dub" for 1, "Dub n" from 2 on. */
juce::String va7LaneName (int laneNumber);

/** True when the assignment text shows the lane's role: "Guide (" for 0, "Dub track (" otherwise. */
bool va7RoleIsDone (const juce::String& assignmentText, int laneNumber);

/** The wanted menu entry: "Set as Guide" for 0, a "Dub track (" text otherwise. */
bool va7IsWantedEntry (const juce::String& text, int laneNumber);

/** True for "No assignment" and texts starting "Guide (" or "Dub track (". */
bool va7IsAssignmentText (const juce::String& text);

struct Va7Row
{
    std::optional<CaptureHit> label, nextLabel, capture, assignment;
};

/** The lane's row label, its Capture control and its assignment text among the hits. */
Va7Row va7Locate (const CaptureHits& hits, int laneNumber);

/** The scroll thumb's edges (normalised, upwards) from the bright run in the pixel column
    at 0.9235 of the width, or nothing when there is none taller than height / 50. */
struct ThumbEdges
{
    double top = -1.0;
    double bottom = -1.0;
};
std::optional<ThumbEdges> va7MeasureThumb (const CaptureImage& image);

/** The track labels seen, "text@y;" each, for telling whether a drag moved the list. */
juce::String va7Signature (const CaptureHits& hits);

/** The scroll state of one lane and the decision for its next drag. */
struct Va7ScrollState
{
    int scrolls = 0;
    int scrollPhase = 0;
    double stepMultiplier = 1.0;
    juce::String seenSignature;
    double thumbTop = -1.0;
    double thumbBottom = -1.0;
};

/** Decides one scroll step and updates the state; the distance to drag in points
    (positive upwards), or nothing when no drag is to be made. */
std::optional<double> va7ScrollStep (Va7ScrollState& state, const CaptureHits& hits, double frameHeight, bool windowIsKey);

/** "VocAlign 7 <lane>: scrolling the track list (...)", after a drag. */
juce::String va7ScrollMessage (const Va7ScrollState& state, int laneNumber);
} // namespace zarn::align
