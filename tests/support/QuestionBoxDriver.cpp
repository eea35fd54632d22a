/*
 * Answers a modal juce::AlertWindow in a test by real X11 input. showingBox() pumps the message
 * loop until a modal AlertWindow is showing with a native window; answer() then, before each
 * attempt, checks through press() that a safe label stands leftmost, and either moves the pointer
 * to the button with the wanted label and clicks it or focuses the window and sends Return or
 * Escape, repeating while the box still shows. button(), returnKey() and escapeKey() build the
 * Press values and name() turns one into text for messages. Layout faults and missing buttons are
 * reported with ADD_FAILURE.
 */
#include "support/QuestionBoxDriver.h"

#include "platform/X11Windows.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zarn::test::questionbox
{
namespace x11 = zarn::platform::x11;

namespace
{
const juce::StringArray safeLabels { "Keep Editing", "Cancel" };

juce::AlertWindow* modalBox()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    // Only a box that is showing and has a native peer is taken, since X11 input and the window id
    // in press() need that peer.
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (i)))
            if (box->isShowing() && box->getPeer() != nullptr)
                return box;
    return nullptr;
}

/** The box's buttons from left to right as the box shows them. */
juce::Array<juce::TextButton*> buttonsOf (juce::AlertWindow& box)
{
    juce::Array<juce::TextButton*> buttons;
    for (auto* child : box.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            buttons.add (button);
    // Sorting by screen x makes index 0 the leftmost button.
    std::sort (buttons.begin(), buttons.end(), [] (auto* a, auto* b) { return a->getScreenX() < b->getScreenX(); });
    return buttons;
}

/** The box is read by its labels alone, never by the answer codes the box itself hands out:
    the safe answer must stand first, wholly left of every other button. */
bool safeAnswerStandsFirst (juce::AlertWindow& box)
{
    const auto buttons = buttonsOf (box);
    juce::StringArray labels;
    for (auto* b : buttons)
        labels.add (b->getButtonText());

    // Needs at least two buttons, a safe label on the leftmost, and every other button unsafe and
    // starting at or right of the leftmost one's right edge: "Cancel", "Discard" passes,
    // "Discard", "Cancel" fails.
    const bool ok = buttons.size() >= 2 && safeLabels.contains (labels[0])
                    && std::all_of (buttons.begin() + 1, buttons.end(), [&] (auto* b)
                                    { return ! safeLabels.contains (b->getButtonText())
                                             && b->getScreenX() >= buttons[0]->getScreenBounds().getRight(); });
    if (! ok)
        ADD_FAILURE() << "the box's buttons from left to right read \"" << labels.joinIntoString ("\", \"")
                      << "\"; the one safe answer (" << safeLabels.joinIntoString (" or ") << ") must stand first";
    return ok;
}

juce::TextButton* buttonReading (juce::AlertWindow& box, const juce::String& label)
{
    for (auto* b : buttonsOf (box))
        if (b->getButtonText() == label)
            return b;
    ADD_FAILURE() << "the box has no button that reads \"" << label << "\"";
    return nullptr;
}

bool press (juce::AlertWindow& box, const Press& how)
{
    // The layout is checked before every press, including keyboard answers, so a wrongly ordered
    // box fails however it is answered.
    if (! safeAnswerStandsFirst (box))
        return false;
    // The peer's native handle goes through a pointer-sized integer to become the X11 window id.
    const auto window = static_cast<x11::WindowId> (reinterpret_cast<juce::pointer_sized_uint> (box.getPeer()->getNativeHandle()));
    if (how.key == Press::Key::none)
    {
        auto* target = buttonReading (box, how.label);
        if (target == nullptr)
            return false;
        const auto centre = target->getScreenBounds().getCentre();
        if (! x11::movePointer (centre.x, centre.y))
            return false;
        runMessageLoopFor (100); // the button sees the pointer arrive before the press
        return x11::pressButton (true) && x11::pressButton (false);
    }

    // The window's top level is raised when one is found, the box's own window otherwise; the wait
    // for focus is bounded at 2000 ms, and answer() retries if the key press is lost.
    x11::raiseAndFocus (x11::topLevelOf (window).value_or (window));
    runMessageLoopUntil ([&] { return x11::hasFocus (window); }, 2000);
    runMessageLoopFor (100);
    // Both keys are sent as a press (true) followed by a release (false), like the pointer button
    // above.
    const auto key = how.key == Press::Key::returnKey ? &x11::pressReturn : &x11::pressEscape;
    return key (true) && key (false);
}
} // namespace

Press button (const juce::String& label)
{
    return { label, Press::Key::none };
}

Press returnKey()
{
    return { {}, Press::Key::returnKey };
}

Press escapeKey()
{
    return { {}, Press::Key::escapeKey };
}

juce::String name (const Press& press)
{
    switch (press.key)
    {
        case Press::Key::none:      return "\"" + press.label + "\"";
        case Press::Key::returnKey: return "Return";
        case Press::Key::escapeKey: return "Escape";
    }
    return "?";
}

juce::String messageOf (const juce::AlertWindow& box)
{
    // The description is read past "name. "; JUCE's fromFirstOccurrenceOf yields an empty string
    // when that prefix is absent.
    return box.getDescription().fromFirstOccurrenceOf (box.getName() + ". ", false, false);
}

juce::AlertWindow* showingBox (int limitMs)
{
    juce::AlertWindow* box = nullptr;
    // box is assigned inside the predicate, so the last value looked up is returned: null when the
    // limit passed with no box showing.
    runMessageLoopUntil ([&] { return (box = modalBox()) != nullptr; }, limitMs);
    return box;
}

bool answer (const Press& how, int limitMs)
{
    auto* shown = showingBox();
    if (shown == nullptr)
        return false;
    // A SafePointer becomes null once the box is deleted, which is how dismissal is detected
    // below.
    juce::Component::SafePointer<juce::AlertWindow> box (shown);

    // A press the server delivered before the window took the focus is lost, not
    // misdirected: try again while the box still shows.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    // Each turn presses once and then waits up to 3000 ms for the box to go; an attempt in which
    // press() itself fails ends the whole answer with false.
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
