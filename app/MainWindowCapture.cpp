// The capture chain after "align" opened the hosted aligner's window: select the clips,
// try VocAlign 7's direct role set-up, else press each lane's Capture control with
// retries, until the aligner holds the Guide and every Dub or the chain stops with an
// error the user can act on. Message thread only.
#include "app/MainWindow.h"

#include "platform/ApplicationFocus.h"

#include <cstdio>

using zarn::align::CaptureLane;
using zarn::align::CaptureNextStep;
using zarn::align::CaptureResult;

namespace
{
const char* laneName (CaptureLane lane) { return lane == CaptureLane::guide ? "Guide" : "Dub"; }

// Six significant digits, for example 12.3456789 gives "12.3457".
juce::String significant (double value)
{
    char buffer[48];
    std::snprintf (buffer, sizeof (buffer), "%.6g", value);
    return buffer;
}
} // namespace

// The marker lives under the working root, so a press that never returned is still seen at the
// next Align, even after a restart.
juce::File MainWindow::vocAlignCaptureMarkerFile() const
{
    return workingFolders.getRoot().getChildFile ("diagnostics").getChildFile ("vocalign-capture.inflight");
}

juce::File MainWindow::vocAlignCaptureTraceFile() const
{
    return workingFolders.getRoot().getChildFile ("diagnostics").getChildFile ("vocalign-capture.log");
}

// Every scheduled step checks this first. Raising editorSessionGeneration, or closing or hiding
// the editor window, therefore cancels all pending steps of the chain.
bool MainWindow::captureStepIsCurrent (int generation) const
{
    return generation == editorSessionGeneration && pluginEditorWindow != nullptr && pluginEditorWindow->isVisible();
}

// The step runs only while the alive token is still true and no shutdown has begun. Otherwise it
// is dropped without a call.
void MainWindow::afterCaptureDelay (int ms, std::function<void()> step)
{
    captureSteps.after (ms, [this, token = alive, step = std::move (step)]
    {
        if (token->load() && ! shuttingDown.load())
            step();
    });
}

// A marker left by a press that never settled skips automatic Capture for this one Align: the
// marker is deleted, the clips are only selected, and the user is told to press Capture in
// VocAlign. Otherwise a reused window also gets an early selection after 80 ms, and assignment
// follows after editorPaintMs.
void MainWindow::beginAlignmentEngineCapture (bool windowReused)
{
    captureTiming = zarn::align::loadCaptureTiming (workingFolders.getRoot());
    const int generation = editorSessionGeneration;

    const auto marker = vocAlignCaptureMarkerFile();
    if (marker.existsAsFile())
    {
        traceVocAlignCapture ("previous press did not finish (" + marker.loadFileAsString().trim()
                              + "); automatic Capture skipped for this Align");
        marker.deleteFile();
        appendLog ("\nThe last automatic Capture press did not finish; skipped automatic Capture once.");
        setStatus (ui::StatusIndicator::busy, "VocAlign is open. Press Capture Guide and Capture Dub in VocAlign, then Match.");
        afterCaptureDelay (captureTiming.editorPaintMs, [this, generation] { runCaptureSelectStep (generation); });
        return;
    }

    setStatus (ui::StatusIndicator::busy, "VocAlign is open. Assigning Guide and Dub...");
    if (windowReused)
        afterCaptureDelay (80, [this, generation] { runCaptureSelectStep (generation); });
    afterCaptureDelay (captureTiming.editorPaintMs, [this, generation]
    {
        if (captureStepIsCurrent (generation))
            assignClipsIntoAlignmentEngine();
    });
}

void MainWindow::runCaptureSelectStep (int generation)
{
    if (captureStepIsCurrent (generation) && alignEngine != nullptr && alignEngine->hasEditorView())
        alignEngine->selectBothClips();
}

// A failed or impossible ARA selection is only logged; capture starts either way.
void MainWindow::assignClipsIntoAlignmentEngine()
{
    if (pluginEditorWindow == nullptr || ! pluginEditorWindow->isVisible())
        return;
    if (alignEngine != nullptr && alignEngine->hasEditorView())
    {
        if (alignEngine->selectBothClips())
            appendLog ("\nARA selected Guide and Dub for VocAlign.");
        else
            appendLog ("\nARA selection notify failed: " + alignEngine->status());
    }
    else
        appendLog ("\nARA editor view missing; Capture will use parameters / Accessibility.");
    startAlignmentEngineCapture();
}

void MainWindow::startAlignmentEngineCapture()
{
    // Dub numbering restarts at 1 for each capture chain, so a retry or the next Dub continues
    // from here.
    captureDubNumber = 1;
    traceVocAlignCapture ("timing: " + zarn::align::describe (captureTiming));
    if (alignEngine != nullptr)
    {
        const auto summary = alignEngine->parameterSummary();
        appendLog ("\nVocAlign parameters:");
        appendLog ("\n  " + summary);
        traceVocAlignCapture ("parameters: " + summary.replace ("\n", ", "));
    }
    const int generation = editorSessionGeneration;
    afterCaptureDelay (captureTiming.selectionMs, [this, generation]
    {
        if (! captureStepIsCurrent (generation))
            return;
        // Engines that capture each Dub separately first try the direct role set-up; the others go
        // straight to pressing the Guide lane.
        if (alignEngine != nullptr && alignEngine->capturesEachDubSeparately())
            setUpVocAlign7Directly (generation);
        else
            prepareAlignmentEngineLane (CaptureLane::guide, generation);
    });
}

void MainWindow::setUpVocAlign7Directly (int generation)
{
    if (alignEngine == nullptr)
        return;
    void* handle = pluginEditorWindow != nullptr && pluginEditorWindow->getPeer() != nullptr ? pluginEditorWindow->getPeer()->getNativeHandle() : nullptr;
    juce::String detail;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The native handle of the editor's peer is passed, or null when the window has no peer. The
    // call is timed for the trace.
    const bool done = alignEngine->setUpRolesDirectly (handle, detail);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    traceVocAlignCapture ("VocAlign 7 session data " + juce::String (done ? "set up the tracks" : "not used") + " in " + significant (elapsed)
                          + " ms | " + detail);
    if (done)
    {
        appendLog ("\nVocAlign 7 set up from its session data: " + detail + ".");
        appendLog ("\nVocAlign Capture sequence finished.");
        traceVocAlignCapture ("VocAlign Capture sequence finished.");
        setStatus (ui::StatusIndicator::busy, "VocAlign is open. Match, then Commit in Live.");
        return;
    }
    appendLog ("\nVocAlign 7 did not take its session data (" + detail + "); using its controls.");
    // A failed direct set-up falls back to the control path, starting with the Guide lane.
    prepareAlignmentEngineLane (CaptureLane::guide, generation);
}

void MainWindow::prepareAlignmentEngineLane (CaptureLane lane, int generation)
{
    if (! captureStepIsCurrent (generation) || alignEngine == nullptr)
        return;
    // The Guide lane always uses number 1, and the Dub lane uses the current captureDubNumber.
    const auto text = alignEngine->prepareCaptureLane (lane, lane == CaptureLane::dub ? captureDubNumber : 1);
    traceVocAlignCapture ("prepare " + juce::String (laneName (lane)) + ": " + text);
    afterCaptureDelay (captureTiming.settleMs, [this, lane, generation] { captureAlignmentEngineLane (lane, generation, 0); });
}

void MainWindow::settleCaptureMarker (const juce::String& markerText)
{
    const auto marker = vocAlignCaptureMarkerFile();
    // The marker is deleted only if it still holds this press's text, so settling an old press
    // never removes the marker of a newer one.
    if (marker.existsAsFile() && marker.loadFileAsString() == markerText)
    {
        marker.deleteFile();
        traceVocAlignCapture ("settled " + markerText);
    }
}

void MainWindow::captureAlignmentEngineLane (CaptureLane lane, int generation, int attempt)
{
    if (! captureStepIsCurrent (generation))
        return;
    // captureStepIsCurrent has already required a non-null, visible editor window.
    void* handle = pluginEditorWindow->getPeer() != nullptr ? pluginEditorWindow->getPeer()->getNativeHandle() : nullptr;
    const bool separately = alignEngine != nullptr && alignEngine->capturesEachDubSeparately();
    const int dub = lane == CaptureLane::dub ? captureDubNumber : 1;
    const auto label = zarn::align::captureLabel (lane, dub);

    const auto markerText = zarn::align::captureMarkerText (label, attempt, clock.nowMs());
    const auto marker = vocAlignCaptureMarkerFile();
    marker.getParentDirectory().createDirectory();
    // The marker is written before the press, so a press that never returns leaves it for the next
    // beginAlignmentEngineCapture to find.
    marker.replaceWithText (markerText);
    // With separate Dub capture, only the first attempt of a lane is traced.
    if (! (attempt > 0 && separately))
        traceVocAlignCapture ("press " + markerText);

    CaptureResult result;
    if (alignEngine != nullptr)
        result = alignEngine->captureLane (lane, handle, dub);

    // The result is traced only when traceCaptureResult decides so against the previous detail.
    // lastCaptureDetail is updated after that comparison.
    if (zarn::align::traceCaptureResult (result, lastCaptureDetail))
        traceVocAlignCapture (zarn::align::captureReturnedLine (label, result));
    lastCaptureDetail = result.detail;

    // The marker is settled 2000 ms after the press, whatever the chosen next step.
    afterCaptureDelay (2000, [this, markerText] { settleCaptureMarker (markerText); });
    if (result.detail.isNotEmpty())
        appendLog ("\n" + result.detail);

    // decideAfterPress chooses the next step and its delay from the lane, attempt, result, Dub
    // numbering and capture timing.
    const auto next = zarn::align::decideAfterPress (lane, attempt, result, separately, captureDubNumber,
                                                     alignEngine != nullptr ? alignEngine->dubCount() : 1, captureTiming,
                                                     zarn::platform::controlPermissionName());
    switch (next.kind)
    {
        case CaptureNextStep::nextLane:
            appendLog ("\nAssigned " + label + " from the VocAlign label.");
            afterCaptureDelay (next.delayMs, [this, generation] { prepareAlignmentEngineLane (CaptureLane::dub, generation); });
            break;
        case CaptureNextStep::nextDub:
            appendLog ("\nAssigned " + label + " from the VocAlign label.");
            ++captureDubNumber;
            // captureDubNumber is raised before the Dub lane is prepared, so
            // prepareAlignmentEngineLane presses the next Dub.
            afterCaptureDelay (next.delayMs, [this, generation] { prepareAlignmentEngineLane (CaptureLane::dub, generation); });
            break;
        case CaptureNextStep::finished:
            appendLog ("\nAssigned " + label + " from the VocAlign label.");
            if (alignEngine != nullptr && alignEngine->hasEditorView())
                alignEngine->selectBothClips();
            appendLog ("\nVocAlign Capture sequence finished.");
            traceVocAlignCapture ("VocAlign Capture sequence finished.");
            setStatus (ui::StatusIndicator::busy, "VocAlign is open. Match, then Commit in Live.");
            break;
        case CaptureNextStep::dialogError:
            // Raising the generation makes captureStepIsCurrent fail for every step already
            // scheduled, which stops the chain.
            ++editorSessionGeneration;
            appendLog ("\nStopped VocAlign capture because a File Import dialog opened.");
            traceVocAlignCapture ("stopped [" + next.errorCode + "] " + next.errorMessage);
            setErrorStatus (next.errorCode, next.errorMessage, result.detail);
            break;
        case CaptureNextStep::retry:
            // The same lane is pressed again with the attempt count raised by one.
            afterCaptureDelay (next.delayMs, [this, lane, generation, attempt] { captureAlignmentEngineLane (lane, generation, attempt + 1); });
            break;
        case CaptureNextStep::fallback:
            appendLog ("\nCould not trigger " + label + " from VocAlign's controls.");
            // The chain moves to the Dub lane with captureDubNumber unchanged.
            afterCaptureDelay (next.delayMs, [this, generation] { prepareAlignmentEngineLane (CaptureLane::dub, generation); });
            break;
        case CaptureNextStep::captureError:
            appendLog ("\nCould not trigger " + label + " from VocAlign's controls.");
            traceVocAlignCapture ("stopped [" + next.errorCode + "] " + next.errorMessage);
            setErrorStatus (next.errorCode, next.errorMessage, result.detail);
            break;
    }
}
