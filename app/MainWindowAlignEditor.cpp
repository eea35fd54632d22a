// Opening the hosted aligner's editor for an Align: the editor instance prepared at Live's
// rate, its window shown, and the aligned set remembered. Message thread only.
#include "app/MainWindow.h"

bool MainWindow::openPluginEditor()
{
    // Every step still scheduled for the previous window becomes stale.
    ++editorSessionGeneration;

    if (alignEngine == nullptr)
    {
        setErrorStatus ("ALIGN-ENGINE", "ALIGN is not ready. Restart Zarn, then press Align again.",
                        "No alignment-engine adapter is available.");
        return false;
    }
    if (alignEngine->getEditorInstance() == nullptr)
    {
        setErrorStatus ("VOCALIGN-INSTANCE", "VocAlign is not ready. Restart Zarn, then press Align again.",
                        "No active VocAlign instance.");
        return false;
    }

    const bool hadPlayback = alignEngine->hasPlayback();
    const auto rate = alignEngine->getSampleRate() > 0 ? alignEngine->getSampleRate()
                                                       : liveBridgeServer.getSession().sampleRate;

    juce::String error;
    if (! alignEngine->prepareForEditor (rate, 512, error))
    {
        appendLog ("\n\nVocAlign could not run at the Live sample rate.");
        setErrorStatus ("VOCALIGN-RATE", "VocAlign could not start at Live's sample rate. Restart Zarn, then press Align again.",
                        error.isNotEmpty() ? error : alignEngine->status());
        return false;
    }
    if (! hadPlayback)
        updateClipRows();

    const bool windowReused = pluginEditorWindow != nullptr
                              && pluginEditorWindow->instanceGeneration == alignEngine->instanceGeneration();
    if (! showPluginEditor())
    {
        setErrorStatus ("VOCALIGN-INSTANCE", "VocAlign is not ready. Restart Zarn, then press Align again.",
                        "No active VocAlign instance.");
        return false;
    }

    setAlignedSessionKey (alignSessionKey (liveBridgeServer.getSession()));

    appendLog ("\n\nOpened plugin UI at " + juce::String (juce::roundToInt (rate)) + " Hz.\nARA editor view: "
               + (alignEngine->hasEditorView() ? "available" : "missing") + "\n" + alignEngine->status());

    // The Guide and Dubs are assigned in the plug-in by the steps that follow; the align
    // request waits only for the window.
    beginAlignmentEngineCapture (windowReused);
    return true;
}
