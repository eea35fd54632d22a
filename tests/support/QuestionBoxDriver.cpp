#include "support/QuestionBoxDriver.h"

#include "platform/X11Windows.h"
#include "support/TestSupport.h"

#include <algorithm>

namespace zarn::test::questionbox
{
namespace x11 = zarn::platform::x11;

namespace
{
juce::AlertWindow* modalBox()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (i)))
            if (box->isShowing() && box->getPeer() != nullptr)
                return box;
    return nullptr;
}

/** The box's buttons in the order they were given: their answer codes rise with it. */
juce::Array<juce::TextButton*> buttonsOf (juce::AlertWindow& box)
{
    juce::Array<juce::TextButton*> buttons;
    for (auto* child : box.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            buttons.add (button);
    std::sort (buttons.begin(), buttons.end(), [] (auto* a, auto* b) { return a->getCommandID() < b->getCommandID(); });
    return buttons;
}

bool press (juce::AlertWindow& box, Press how)
{
    const auto window = static_cast<x11::WindowId> (reinterpret_cast<juce::pointer_sized_uint> (box.getPeer()->getNativeHandle()));
    if (how == Press::firstButton || how == Press::secondButton)
    {
        const auto buttons = buttonsOf (box);
        const int index = how == Press::firstButton ? 0 : 1;
        if (index >= buttons.size())
            return false;
        const auto centre = buttons[index]->getScreenBounds().getCentre();
        if (! x11::movePointer (centre.x, centre.y))
            return false;
        runMessageLoopFor (100); // the button sees the pointer arrive before the press
        return x11::pressButton (true) && x11::pressButton (false);
    }

    x11::raiseAndFocus (x11::topLevelOf (window).value_or (window));
    runMessageLoopUntil ([&] { return x11::hasFocus (window); }, 2000);
    runMessageLoopFor (100);
    const auto key = how == Press::returnKey ? &x11::pressReturn : &x11::pressEscape;
    return key (true) && key (false);
}
} // namespace

const char* name (Press press)
{
    switch (press)
    {
        case Press::firstButton:  return "first button";
        case Press::secondButton: return "second button";
        case Press::returnKey:    return "Return";
        case Press::escapeKey:    return "Escape";
    }
    return "?";
}

juce::String messageOf (const juce::AlertWindow& box)
{
    return box.getDescription().fromFirstOccurrenceOf (box.getName() + ". ", false, false);
}

juce::AlertWindow* showingBox (int limitMs)
{
    juce::AlertWindow* box = nullptr;
    runMessageLoopUntil ([&] { return (box = modalBox()) != nullptr; }, limitMs);
    return box;
}

bool answer (Press how, int limitMs)
{
    auto* shown = showingBox();
    if (shown == nullptr)
        return false;
    juce::Component::SafePointer<juce::AlertWindow> box (shown);

    // A press the server delivered before the window took the focus is lost, not
    // misdirected: try again while the box still shows.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (box != nullptr && juce::Time::getMillisecondCounter() < end)
    {
        if (! press (*box, how))
            return false;
        runMessageLoopUntil ([&] { return box == nullptr; }, 3000);
    }
    // The answer's callback runs a turn after the box is dismissed.
    dispatchPendingMessages();
    return box == nullptr;
}
} // namespace zarn::test::questionbox
