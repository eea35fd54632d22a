/*
 * Loads the capture chain's four delays from an optional JSON file in the working root, and holds
 * the stateless rules the chain follows after each press: the label, marker and returned-line
 * texts, the retry ceiling and the next step. loadCaptureTiming starts from the struct's defaults
 * and overrides each numeric key on its own. decideAfterPress copies those delays into the step it
 * returns, and lastCaptureAttempt bounds its retries. Nothing is kept between calls, so the caller
 * passes in the attempt, the Dub number and the previous detail every time.
 */
#include "align/CaptureTiming.h"

#include "platform/TraceFile.h"

#include <cmath>
#include <limits>

namespace zarn::align
{
namespace
{
    // Used for a capture error when each Dub is captured separately. The literal contains escaped
    // bytes, so decideAfterPress reads it with juce::String::fromUTF8.
    const char* const vocAlign7Sentence = "VocAlign 7 did not take the track assignments. In VocAlign, set the Guide\xe2\x80\x99s menu to Set as Guide and "
                                          "each Dub\xe2\x80\x99s to Dub track (Guide); VocAlign then aligns them.";
    // Used for a capture error outside the separate mode.
    const char* const captureControlsSentence =
        "ALIGN could not find VocAlign's Capture controls. Press Capture Guide and Capture Dub in VocAlign, then Match.";

    // A number converted to a 32-bit integer, the fraction cut off, then clamped.
    int clampedMs (double value)
    {
        // NaN would make the int cast below undefined, so it takes the lower bound. For example,
        // NaN gives 50.
        if (std::isnan (value))
            return 50;
        const double cut = std::trunc (value);
        // The value is clamped to int's range before the cast, which keeps the conversion defined
        // for huge values and infinities. For example, 1e12 becomes INT_MAX and then 5000.
        const double limited = juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), cut);
        // For example, 12.9 truncates to 12 and rises to 50, and -3 also gives 50.
        return juce::jlimit (50, 5000, (int) limited);
    }
} // namespace

// Each early return gives the defaults with loadedFromFile false: a missing file, invalid JSON, or
// a top level that is not an object.
CaptureTiming loadCaptureTiming (const juce::File& workingRoot)
{
    CaptureTiming timing;
    const auto file = workingRoot.getChildFile ("capture-timing.json");
    if (! file.existsAsFile())
        return timing;

    juce::var parsed;
    if (juce::JSON::parse (file.loadFileAsString(), parsed).failed())
        return timing;
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return timing;

    // Each key is paired with the field it overrides, so one loop handles all four.
    const std::pair<const char*, int*> keys[] = {
        { "editorPaintMs", &timing.editorPaintMs },
        { "selectionMs", &timing.selectionMs },
        { "settleMs", &timing.settleMs },
        { "betweenLanesMs", &timing.betweenLanesMs },
    };
    for (const auto& [key, field] : keys)
    {
        const auto& value = object->getProperty (key);
        // Missing keys, strings and booleans leave that field's default. Any numeric key sets
        // loadedFromFile, even when clamping changes its value.
        if (! (value.isInt() || value.isInt64() || value.isDouble()))
            continue;
        *field = clampedMs ((double) value);
        timing.loadedFromFile = true;
    }
    return timing;
}

juce::String describe (const CaptureTiming& t)
{
    // The suffix only says whether at least one key was taken, so a file that sets a single key
    // still reads as loaded from the file.
    return "paint=" + juce::String (t.editorPaintMs) + " selection=" + juce::String (t.selectionMs) + " settle=" + juce::String (t.settleMs)
           + " betweenLanes=" + juce::String (t.betweenLanesMs) + (t.loadedFromFile ? " (capture-timing.json)" : " (defaults)");
}

juce::String captureLabel (CaptureLane lane, int dubNumber)
{
    if (lane == CaptureLane::guide)
        return "Capture Guide";
    // Dub numbers of 1 and below give the unnumbered label, and 2 gives "Capture Dub 2".
    return dubNumber <= 1 ? juce::String ("Capture Dub") : "Capture Dub " + juce::String (dubNumber);
}

juce::String captureMarkerText (const juce::String& label, int attempt, int64_t epochMs)
{
    // attempt counts from 0, so the first press reads "attempt 1".
    return label + " attempt " + juce::String (attempt + 1) + " at " + platform::TraceFile::isoLocalMillis (epochMs);
}

int lastCaptureAttempt (bool capturesEachDubSeparately)
{
    // decideAfterPress retries only while attempt is below this value. That gives five presses
    // (attempts 0 to 4), or 401 presses in separate mode.
    return capturesEachDubSeparately ? 400 : 4;
}

juce::String captureReturnedLine (const juce::String& label, const CaptureResult& result)
{
    // Any code other than assigned or dialog reads as unavailable.
    const char* outcome = result.code == CaptureResult::assigned ? " assigned" : (result.code == CaptureResult::dialog ? " dialog" : " unavailable");
    // CRLF becomes LF first, so each such line break yields one separator rather than two.
    return "returned " + label + outcome + " | " + result.detail.replace ("\r\n", "\n").replace ("\n", " | ");
}

bool traceCaptureResult (const CaptureResult& result, const juce::String& lastDetail)
{
    // A repeated unavailable result with an unchanged detail is not traced, so a long retry run
    // logs only its changes.
    return result.detail != lastDetail || result.code == CaptureResult::assigned || result.code == CaptureResult::dialog;
}

CaptureNextStep decideAfterPress (CaptureLane lane, int attempt, const CaptureResult& result, bool separately, int captureDubNumber, int dubCount,
                                  const CaptureTiming& timing, const juce::String& permissionName)
{
    CaptureNextStep next;
    if (result.code == CaptureResult::assigned)
    {
        if (lane == CaptureLane::guide)
        {
            next.kind = CaptureNextStep::nextLane;
            // In separate mode the Dub lane follows after 50 ms; otherwise it follows after the
            // configured betweenLanesMs.
            next.delayMs = separately ? 50 : timing.betweenLanesMs;
        }
        else if (separately && captureDubNumber < dubCount)
        {
            // For example, Dub 2 of 3 goes on to Dub 3, while Dub 3 of 3, or any Dub outside
            // separate mode, finishes.
            next.kind = CaptureNextStep::nextDub;
            next.delayMs = 50;
        }
        else
            next.kind = CaptureNextStep::finished;
        return next;
    }

    // A dialog stops the chain at once, whatever the attempt number, without a retry.
    if (result.code == CaptureResult::dialog)
    {
        next.kind = CaptureNextStep::dialogError;
        next.errorCode = "VOCALIGN-DIALOG";
        next.errorMessage = "VocAlign is waiting for an import dialog. Close it, then press Align again.";
        return next;
    }

    // The retry delay is 50 ms in separate mode and 400 ms otherwise, independent of the loaded
    // timing.
    if (attempt < lastCaptureAttempt (separately))
    {
        next.kind = CaptureNextStep::retry;
        next.delayMs = separately ? 50 : 400;
        return next;
    }

    next.kind = CaptureNextStep::captureError;
    // Only a Dub-lane failure whose detail mentions the control permission is reported as an
    // accessibility block. permissionName supplies the settings pane to name.
    if (lane == CaptureLane::dub && result.detail.toLowerCase().contains ("permission to control"))
    {
        next.errorCode = "ACCESSIBILITY";
        next.errorMessage = "macOS blocked ALIGN from controlling VocAlign. Allow Zarn in Privacy & Security > " + permissionName
                            + ", then press Align again.";
    }
    else if (lane == CaptureLane::dub || separately)
    {
        // This covers any other Dub failure, or a Guide failure in separate mode.
        next.errorCode = "VOCALIGN-CAPTURE";
        next.errorMessage = juce::String::fromUTF8 (separately ? vocAlign7Sentence : captureControlsSentence);
    }
    else
    {
        // A Guide that could not be pressed outside separate mode is not an error. The chain goes
        // on after selectionMs, and errorCode stays empty.
        next.kind = CaptureNextStep::fallback;
        next.delayMs = timing.selectionMs;
    }
    return next;
}
} // namespace zarn::align
