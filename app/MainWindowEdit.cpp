// The controller's EDIT session as the Live watch, quitting and the auto-quit rule see it.

#include "app/MainWindow.h"

#include "platform/ApplicationFocus.h"
#include "platform/QuestionBox.h"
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

    zarn::platform::Question question;
    question.title = "Quit " + juce::String (zarn::product::name) + "?";
    question.message = "An EDIT session is open.\n\nQuitting discards any edits you have not committed. Commit them first to keep them.";
    question.buttons = { "Keep Editing", "Quit and Discard" };
    zarn::platform::askQuestion (question, [this, token = alive] (int pressed)
    {
        if (! token->load() || shuttingDown.load())
            return;
        // Only "Quit and Discard" itself quits; Escape and closing the box keep editing.
        if (pressed != 1)
        {
            editQuitQuestionShown = false;
            return;
        }
        // The bridge kept working while the box was up: the quit goes through the request's
        // own refusals and status lines, without the question again. After a refusal the
        // next quit asks again.
        const bool stillAsked = editQuitQuestionShown;
        if (! requestQuit() && stillAsked)
            editQuitQuestionShown = false;
    });
}
