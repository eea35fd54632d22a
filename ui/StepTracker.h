#pragma once

#include <juce_core/juce_core.h>

namespace ui
{
/** A workflow's steps as the activity pages show them. */
struct StepTracker
{
    /** One step: its title, the short state word under it, the detail shown as
        the title's tooltip, and its state (0 done, 1 current, 2 waiting; other
        values draw no marker). */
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
};
} // namespace ui
