#pragma once

// A workflow's steps (at most four) as numbered markers on a rail, with a status sentence
// and a sync line under them; the activity pages show it. Message thread only.

#include "shared/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace ui
{
class StepTracker : public juce::Component
{
public:
    /** One step: its title, the short state word under it, the detail shown as the title's
        tooltip, and its state (0 done, 1 current, 2 waiting; other values draw no marker). */
    struct Step
    {
        enum State : int
        {
            done = 0,
            current = 1,
            waiting = 2
        };

        juce::String title;
        juce::String stateWord;
        juce::String detail;
        int state = waiting;
    };

    static constexpr int kMaxSteps = 4;

    StepTracker();
    ~StepTracker() override;

    /** Keeps at most the first four steps. */
    void setSteps (const std::vector<Step>& newSteps);
    void setSentence (const juce::String& text, bool problem);
    void setSyncLine (const juce::String& text, bool ok);
    int sentenceHeight (int width) const;
    int preferredHeight (int width) const;
    void appearanceChanged();

    const std::vector<Step>& getSteps() const noexcept { return steps; }
    const juce::Label& getTitleLabel (int i) const { return titleLabels[i]; }
    const juce::Label& getStateLabel (int i) const { return stateLabels[i]; }
    const juce::Label& getSentence() const noexcept { return sentence; }
    const juce::Label& getSyncLine() const noexcept { return syncLine; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::vector<Step> steps;
    juce::Label titleLabels[kMaxSteps];
    juce::Label stateLabels[kMaxSteps];
    juce::Label sentence;
    juce::Label syncLine;
    bool syncOk = false;
};
} // namespace ui
