#pragma once

/*  The capture chain's delays, read from the optional "capture-timing.json" in
    the working root, and the small rules of the chain that need no controller:
    the press label, the in-flight marker text, how often a lane is pressed and
    what the chain does after each press. */

#include "align/AlignmentEngineAdapter.h"

#include <juce_core/juce_core.h>

namespace zarn::align
{
struct CaptureTiming
{
    int editorPaintMs = 400;
    int selectionMs = 100;
    int settleMs = 400;
    int betweenLanesMs = 400;
    bool loadedFromFile = false;
};

/** The defaults, overridden key by key (numbers only, clamped to 50..5000) by the file
    "capture-timing.json" in workingRoot. A missing or unreadable file gives the defaults. */
CaptureTiming loadCaptureTiming (const juce::File& workingRoot);

/** "paint=400 selection=100 settle=400 betweenLanes=400 (defaults)". */
juce::String describe (const CaptureTiming& timing);

//==============================================================================
/** "Capture Guide", "Capture Dub", then "Capture Dub 2" ... */
juce::String captureLabel (CaptureLane lane, int dubNumber);

/** The in-flight marker's text: label, " attempt ", attempt + 1, " at ", the local time. */
juce::String captureMarkerText (const juce::String& label, int attempt, int64_t epochMs);

/** The last attempt number of a lane (attempts count from 0): 4, or 400 for an engine
    that captures each Dub on its own. */
int lastCaptureAttempt (bool capturesEachDubSeparately);

/** "returned <label> assigned | <detail>", line breaks of the detail as " | ". */
juce::String captureReturnedLine (const juce::String& label, const CaptureResult& result);

/** Whether the returned line is traced: a new detail, or an assigned or dialog result. */
bool traceCaptureResult (const CaptureResult& result, const juce::String& lastDetail);

/** What the chain does after one press of a lane. */
struct CaptureNextStep
{
    enum Kind
    {
        nextLane,     // the Guide was assigned: prepare the Dub lane after delayMs
        nextDub,      // a Dub was assigned and more follow: prepare the next Dub after delayMs
        finished,     // every lane holds its clip
        retry,        // press the same lane again after delayMs
        fallback,     // the Guide could not be pressed: go on with the Dub lane after delayMs
        dialogError,  // a plug-in dialog blocks: stop with "VOCALIGN-DIALOG"
        captureError  // the lane could not be pressed: stop with errorCode and errorMessage
    };
    Kind kind = finished;
    int delayMs = 0;
    juce::String errorCode, errorMessage;
};

/** The decision after a press of lane (attempt counted from 0) that gave result. */
CaptureNextStep decideAfterPress (CaptureLane lane, int attempt, const CaptureResult& result, bool capturesEachDubSeparately,
                                  int captureDubNumber, int dubCount, const CaptureTiming& timing, const juce::String& permissionName);
} // namespace zarn::align
