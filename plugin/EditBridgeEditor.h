#pragma once

// The Bridge's plug-in window. Four times a second it gathers a few facts from its
// processor, has the status model built and hands it to the view. It only reads the
// processor (telemetry, parameter, region header) and never takes the region lock, so a
// tick never waits for the audio thread. The host owns and deletes it; message thread only.

#include "plugin/EditBridgeProcessor.h"
#include "plugin/EditBridgeView.h"

#include <functional>

class EditBridgeEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit EditBridgeEditor (EditBridgeProcessor& owner);
    ~EditBridgeEditor() override;

    void resized() override;
    /** One refresh: facts, model, view; resizes to the content when its height may change. */
    void timerCallback() override;

    zarnedit::ui::EditBridgeView& getView() noexcept { return view; }

    /** Whether the application runs; the process look-up by default, replaceable in tests. */
    std::function<bool()> applicationRunningCheck;

    static constexpr int kRefreshPeriodMs = 250;

private:
    void fitToContent();

    EditBridgeProcessor& processor;
    zarnedit::ui::EditBridgeView view;
    bool applicationRunning = false;
    int runningCheckCountdown = 0;
    bool windowScaled = false;
    int scaleCheckCountdown = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditBridgeEditor)
};
