// The controller's EDIT session as the Live watch, quitting and the auto-quit rule see it.

#include "app/MainWindow.h"

#include "platform/ApplicationFocus.h"
#include "shared/Product.h"

bool MainWindow::editSessionOrEditorOpen() const
{
    return editModule != nullptr && (editModule->hasSession() || editModule->isEditorOpen());
}

void MainWindow::closeEditSessionAfterLiveQuit()
{
    appendLog ("\n[EDIT] Ableton Live quit with a clip open in EDIT; closing the session.");
    editModule->closeSession();
    editQuitQuestionShown = false;
    liveBridgeServer.setEditBridgeSessionState (false, false, false);
    refreshEditActivity();
    evaluateAutoQuit();
}

void MainWindow::askEditQuitQuestion()
{
    editQuitQuestionShown = true;
    takeApplicationFocus();

    auto answered = [this, token = alive] (int button)
    {
        if (! token->load() || shuttingDown.load())
            return;
        if (button == 1)
            quitApplication();
        else
            editQuitQuestionShown = false;
    };

    if (editQuitQuestion)
    {
        editQuitQuestion (std::move (answered));
        return;
    }
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle ("Quit " + juce::String (zarn::product::name) + "?")
                             .withMessage ("An EDIT session is open.\n\nQuitting discards any edits you have not committed. Commit them first to keep them.")
                             .withButton ("Keep Editing")
                             .withButton ("Quit and Discard");
    juce::NativeMessageBox::showAsync (options, std::move (answered));
}
