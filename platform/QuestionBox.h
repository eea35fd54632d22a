#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/*  A question to the user with two or more buttons, answered by the index of the button
    pressed in the order the buttons were given. The platform's own two-button box cannot
    be trusted with that: on Linux it reports 1 for the first button and 0 for the second,
    and gives Escape and closing the box to the second button too, so its index says
    neither which button was meant nor whether one was pressed at all. This box keeps its
    own answer codes instead. Message thread only. */
namespace zarn::platform
{
struct Question
{
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::WarningIcon;
    juce::String title;
    juce::String message;
    /** In the order shown; put the safe answer first: Return presses it. */
    juce::StringArray buttons;
};

/** What answered reports when no button was pressed: Escape, the box closed, or an
    answer the box cannot map to one of its buttons. */
constexpr int noButtonPressed = -1;

/** Shows the question without blocking and calls answered once, on the message thread,
    with the pressed button's index or noButtonPressed. */
void askQuestion (const Question& question, std::function<void (int pressed)> answered);
} // namespace zarn::platform
