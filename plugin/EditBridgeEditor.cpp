/*
 * Refreshes the Bridge window on a timer. Each tick gathers facts from the processor and its
 * region, has buildBridgeViewModel turn them and the telemetry into a model, and hands that model
 * to the view. When a change could alter the content's height, the view's height callback runs
 * fitToContent, which resizes the editor to the height the view's layout reports.
 */
#include "plugin/EditBridgeEditor.h"

#include "plugin/ApplicationPresence.h"

EditBridgeEditor::EditBridgeEditor (EditBridgeProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      applicationRunningCheck ([] { return zarnedit::isApplicationRunning(); }),
      processor (owner)
{
    addAndMakeVisible (view);
    view.onContentHeightChanged = [this] { fitToContent(); };

    // The tick runs before any sizing so that view.layout below measures the real content rather
    // than an empty model.
    timerCallback(); // the window opens with a model

    setResizable (true, true);
    setResizeLimits (480, 240, 1600, 1600);
    setSize (560, 400);
    // layout returns the content height for the given width, and that width is never below 560.
    setSize (560, view.layout (juce::jmax (560, view.getWidth()), false));
    startTimer (kRefreshPeriodMs);
}

EditBridgeEditor::~EditBridgeEditor() { stopTimer(); }

void EditBridgeEditor::resized() { view.setBounds (getLocalBounds()); }

void EditBridgeEditor::fitToContent()
{
    const int width = juce::jmax (560, getWidth());
    const int height = view.layout (juce::jmax (560, view.getWidth()), false);
    // The editor keeps its position; resized() then gives the view the new bounds.
    setBounds (getX(), getY(), width, height);
}

void EditBridgeEditor::timerCallback()
{
    const auto& telemetry = processor.getTelemetry();

    // A connected renderer proves the application runs. Otherwise the process look-up runs on one
    // tick in four, about once a second at 250 ms, because the countdown goes 0, 3, 2, 1, 0.
    if (telemetry.connected.load (std::memory_order_relaxed) != 0)
    {
        applicationRunning = true;
        runningCheckCountdown = 0;
    }
    else if (runningCheckCountdown-- <= 0)
    {
        applicationRunning = applicationRunningCheck != nullptr && applicationRunningCheck();
        runningCheckCountdown = 3;
    }

    // How a host enlarges the window is not known on this platform: the flag stays false,
    // and the model's scaling hint with it.
    if (scaleCheckCountdown-- <= 0)
    {
        windowScaled = false;
        scaleCheckCountdown = 3;
    }

    // Read without the region lock: the mapping changes only on this thread (the timer).
    const auto& region = processor.getRegion();
    const auto* header = region.region();
    zarnedit::BridgeFacts facts;
    facts.engaged = processor.getBridgeEngaged() != 0;
    const auto* active = processor.getActiveParameter();
    // A missing parameter counts as active; otherwise the value must be at least 0.5, the same
    // rule as the processor's isActive.
    facts.active = active == nullptr || static_cast<const juce::AudioProcessorParameter*> (active)->getValue() >= 0.5f;
    facts.regionMapped = region.isMapped();
    facts.versionMismatch = zarnedit::hasLayoutVersionMismatch (header);
    facts.regionVersion = header != nullptr ? zarnedit::loadWord (header->layoutVersion) : 0u;
    facts.lastRegionError = juce::String (region.lastError());
    facts.applicationRunning = applicationRunning;
    facts.windowScaled = windowScaled;

    auto model = zarnedit::buildBridgeViewModel (telemetry, facts);
    const auto& current = view.getModel();
    // The comparison must come before setModel, because current refers to the view's model, which
    // setModel replaces.
    const bool heightMayChange = model.technicalGroups.size() != current.technicalGroups.size()
                              || model.body != current.body || model.footnote != current.footnote
                              || model.scaleHint != current.scaleHint;

    view.setModel (std::move (model));
    view.refreshContent();
    view.layout (view.getWidth(), true);
    if (heightMayChange && view.onContentHeightChanged)
        view.onContentHeightChanged();
    view.repaint();
}
