#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*  Answers the question box on the X display as a person would: a pointer click on one of
    its buttons, or Return or Escape typed into it, all through XTest. The box is the one
    zarn::platform::askQuestion shows; the message loop runs while the driver waits. */
namespace zarn::test::questionbox
{
enum class Press
{
    firstButton,
    secondButton,
    returnKey,
    escapeKey
};

const char* name (Press press);

/** The question box now showing (waits up to limitMs for it), or null. */
juce::AlertWindow* showingBox (int limitMs = 10000);

/** The box's message (the box keeps it as its accessible description, after its title). */
juce::String messageOf (const juce::AlertWindow& box);

/** Presses as asked on the showing box; true once the box has gone away. */
bool answer (Press press, int limitMs = 20000);
} // namespace zarn::test::questionbox
