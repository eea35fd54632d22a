#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*  Answers the question box on the X display as a person would: a pointer click on the
    button that reads a given label, or Return or Escape typed into it, all through XTest.
    The box is the one zarn::platform::askQuestion shows; the message loop runs while the
    driver waits. Every answer first checks that the box's safe button ("Keep Editing",
    "Cancel") stands first, left of the others, and fails the running test when it does not. */
namespace zarn::test::questionbox
{
struct Press
{
    enum class Key
    {
        none,
        returnKey,
        escapeKey
    };

    juce::String label; // the button to click, when key is none
    Key key = Key::none;
};

/** A click on the button that reads label. */
Press button (const juce::String& label);
Press returnKey();
Press escapeKey();

juce::String name (const Press& press);

/** The question box now showing (waits up to limitMs for it), or null. */
juce::AlertWindow* showingBox (int limitMs = 10000);

/** The box's message (the box keeps it as its accessible description, after its title). */
juce::String messageOf (const juce::AlertWindow& box);

/** Presses as asked on the showing box; true once the box has gone away. False, with a
    failure of the running test, when the safe button does not stand first or no button
    reads the label. */
bool answer (const Press& press, int limitMs = 20000);
} // namespace zarn::test::questionbox
