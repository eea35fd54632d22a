#include "platform/QuestionBox.h"

namespace zarn::platform
{
namespace
{
// The box's own codes: 0 for Escape and closing, button i answers firstButtonCode + i.
constexpr int firstButtonCode = 1;

int pressedButtonFor (int boxResult, int buttonCount)
{
    const auto index = boxResult - firstButtonCode;
    return index >= 0 && index < buttonCount ? index : noButtonPressed;
}
} // namespace

void askQuestion (const Question& question, std::function<void (int pressed)> answered)
{
    auto box = std::make_unique<juce::AlertWindow> (question.title, question.message, question.icon);
    for (int i = 0; i < question.buttons.size(); ++i)
    {
        // Only the first (safe) button has a key; Escape cancels on its own. No letter
        // shortcuts: "Cancel" and "Clear" would share one.
        box->addButton (question.buttons[i], firstButtonCode + i,
                        i == 0 ? juce::KeyPress (juce::KeyPress::returnKey) : juce::KeyPress());
    }
    box->setEscapeKeyCancels (true);

    // Return must reach the box's own shortcut, not whichever button holds the focus.
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
            button->setWantsKeyboardFocus (false);

    const int buttonCount = question.buttons.size();
    auto finished = [buttonCount, answered = std::move (answered)] (int result)
    {
        if (answered)
            answered (pressedButtonFor (result, buttonCount));
    };
    // The modal manager owns the box from here and deletes it once it is dismissed.
    box.release()->enterModalState (true, juce::ModalCallbackFunction::create (std::move (finished)), true);
}
} // namespace zarn::platform
