/*
 * Creates, drives and shuts down the alignment engine for the main window. The editor window is
 * built around the engine's current instance and tagged with its instance generation. A later show
 * either reuses that window or rebuilds it, and the engine's instance-ending callback tears it
 * down first. Aligned audio is rendered into a target file, either by moving a Dub rendered
 * earlier with the others or by asking the engine now. Each result is then read back: a file with
 * a non-positive fact, or a sample rate that does not match the engine's, is deleted. Export
 * renders Dub 1 under a hidden sibling name and replaces the export file only after that render
 * passed.
 */
#include "app/MainWindow.h"

#include "align/AlignRenderTrace.h"
#include "align/VocAlignAdapter.h"
#include "platform/ApplicationFocus.h"
#include "platform/AtomicFile.h"
#include "platform/FileCopy.h"
#include "storage/AudioFileFacts.h"

namespace
{
// Returned when there is no engine, no playback or no plugin instance, so nothing can be rendered
// yet.
const char* const alignInVocAlignFirst = "Align in VocAlign first, then Commit.";
const char* const rateMismatch = "Aligned output sample rate does not match the source. Export cancelled.";
} // namespace

void MainWindow::createAlignEngine()
{
    // The callback set on the next line captures this window; shutDownAlignEngine clears it before
    // the engine shuts down, so no instance ending later can call back into this window.
    alignEngine = std::make_unique<zarn::align::VocAlignAdapter>();
    // The editor window shows an instance the engine owns: it goes before any instance does.
    alignEngine->setInstancesEndingCallback ([this] { destroyPluginEditor(); });
}

void MainWindow::shutDownAlignEngine (double shutdownStartMs)
{
    auto stepStart = juce::Time::getMillisecondCounterHiRes();
    // The editor goes first, while the instance it shows still exists.
    destroyPluginEditor();
    logShutdownStep ("editor closed", stepStart, shutdownStartMs);

    stepStart = juce::Time::getMillisecondCounterHiRes();
    if (alignEngine != nullptr)
    {
        // Cleared before shutdown so the instances ending inside it do not call back into this
        // window; the editor is already gone by now.
        alignEngine->setInstancesEndingCallback (nullptr);
        alignEngine->shutdown();
    }
    logShutdownStep ("ARA closed and plugin destroyed", stepStart, shutdownStartMs);
}

//==============================================================================
bool MainWindow::showPluginEditor()
{
    auto* instance = alignEngine != nullptr ? alignEngine->getEditorInstance() : nullptr;
    if (instance == nullptr)
        return false;

    const auto generation = alignEngine->instanceGeneration();
    // Same generation: the open window still shows the current instance and is only brought back.
    // Otherwise the old window is destroyed and a new one is built and tagged with the current
    // generation.
    if (pluginEditorWindow != nullptr && pluginEditorWindow->instanceGeneration == generation)
    {
        pluginEditorWindow->setVisible (true);
        pluginEditorWindow->toFront (true);
    }
    else
    {
        destroyPluginEditor();
        // Closing the window runs handlePluginEditorClosed.
        pluginEditorWindow = std::make_unique<zarn::align::PluginEditorWindow> (*instance, [this] { handlePluginEditorClosed(); });
        pluginEditorWindow->instanceGeneration = generation;
    }
    takeApplicationFocusFor (pluginEditorWindow.get());
    return true;
}

void MainWindow::destroyPluginEditor()
{
    // Moved out first so pluginEditorWindow is already null during the teardown; the window itself
    // is destroyed when this local ends.
    auto window = std::move (pluginEditorWindow);
    if (window == nullptr)
        return;
    // Unhooked so taking the window down does not run handlePluginEditorClosed and bump the editor
    // session.
    window->onClose = nullptr;
    window->clearContentComponent();
}

void MainWindow::hidePluginEditor()
{
    // Hiding keeps the window and its generation, so showPluginEditor can show it again without
    // rebuilding.
    if (pluginEditorWindow != nullptr)
        pluginEditorWindow->setVisible (false);
}

void MainWindow::handlePluginEditorClosed()
{
    if (shuttingDown.load())
        return;
    // Bumping the generation cancels a hide that settleReplacementResult scheduled for the editor
    // session that just closed.
    ++editorSessionGeneration;
    yieldApplicationFocusIfNoVisibleWindowsDeferred();
    evaluateAutoQuit();
}

//==============================================================================
bool MainWindow::renderAlignedAudioTo (const juce::File& target, juce::String& error, int dub)
{
    error.clear();
    if (alignEngine == nullptr || ! alignEngine->hasPlayback() || ! alignEngine->hasInstance())
    {
        error = alignInVocAlignFirst;
        return false;
    }

    // An older file at the target is removed first, so a failed render cannot leave stale audio
    // behind for the check below.
    target.deleteFile();
    const auto root = workingFolders.getRoot();

    // A Dub rendered earlier with the others is used once: its file and note leave both maps
    // before the move, so a failed move cannot offer the same file again.
    if (auto pre = preRenderedDubFiles.find (dub); pre != preRenderedDubFiles.end())
    {
        const auto file = pre->second;
        juce::String note;
        if (auto n = preRenderedDubNotes.find (dub); n != preRenderedDubNotes.end())
            note = n->second;
        preRenderedDubFiles.erase (dub);
        preRenderedDubNotes.erase (dub);

        // The scratch folder may lie on another disk than the target: a move that copies
        // checks every write.
        if (! zarn::platform::moveFileContents (file, target))
        {
            file.deleteFile();
            error = "The aligned render could not be moved into place. Commit cancelled.";
            return false;
        }
        appendLog ("\n" + note);
        zarn::align::appendAlignRenderDiagnostic (root, note + "\n(rendered together with the other Dubs)");
    }
    else
    {
        const int bits = alignEngine->getBitsPerSample();
        // A dub number below 2 takes the main render, which also logs the engine status; higher
        // numbers render that Dub on its own.
        if (dub < 2)
        {
            if (! alignEngine->renderTo (target, bits, error))
                return false;
            appendLog ("\n" + alignEngine->status());
            zarn::align::appendAlignRenderDiagnostic (root, alignEngine->status());
        }
        else if (! alignEngine->renderDubTo (dub, target, bits, error))
        {
            return false;
        }
    }

    // Checked on both paths. If any fact is zero or negative, or sampleRatesMatch rejects the
    // file's rate against the engine's, the file is deleted and the rate message returned.
    const auto facts = inspectAudioFile (target);
    if (facts.sampleRate > 0 && facts.bitsPerSample > 0 && facts.numChannels > 0 && facts.lengthInSamples > 0
        && sampleRatesMatch (facts.sampleRate, alignEngine->getSampleRate()))
        return true;

    target.deleteFile();
    error = rateMismatch;
    return false;
}

void MainWindow::exportAlignedAudio()
{
    setStatus (ui::StatusIndicator::busy, "Exporting aligned audio...");

    // The render waits under a hidden name and replaces the last export only when whole.
    const auto exportFile = workingFolders.getExportFile();
    // The sibling sits beside the export file, and a failed render check deletes only this
    // sibling.
    const auto made = zarn::platform::temporarySiblingOf (exportFile);
    juce::String error;
    bool exported = renderAlignedAudioTo (made, error, 1);
    if (exported && ! zarn::platform::replaceWithMadeFile (made, exportFile))
    {
        exported = false;
        error = "The aligned audio could not replace " + exportFile.getFullPathName() + ".";
    }
    if (exported)
    {
        appendLog ("\n\n--- Export ---\n" + alignEngine->status() + "\nExported to " + exportFile.getFullPathName());
        // Shows the done state and clears the remembered busy text.
        setStatus (ui::StatusIndicator::done, "Exported to the ALIGN folder in your Music folder.");
        return;
    }

    appendLog ("\n\nExport failed.\n" + error);
    setErrorStatus ("EXPORT", "ALIGN could not export the aligned audio. Match in VocAlign, then try Export again.", error);
}
