// The main view as the controller fills it (on an X display, xvfb-run): the ALIGN page follows
// the session that the device edits through the bridge (clip rows with their waveforms, the
// stage sentence, extra Dubs), the workflow status reaches the view with every status and the
// busy sentence and errors reach the activity pages at once; and the view's callbacks reach the
// controller's methods: the support report lands on the X clipboard sanitized, and the audio
// files and the EDIT Bridge are revealed only when they exist.

#include "DeviceController.h"

#include "storage/RecordTestSupport.h"
#include "ui/ErrorPresenter.h"
#include "plugin/XDisplayAccess.h"

#include <future>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
const char* const deviceOwner = "device-view";

struct Controller : zarn::test::DeviceController
{
    explicit Controller (bool withAligner) : DeviceController (deviceOwner, withAligner)
    {
        window->setFileRevealer ([this] (const juce::File& file) { revealed.push_back (file); });
    }

    /** One edit that must be taken. */
    bool edit (const juce::String& cmd, const juce::String& extra)
    {
        const auto json = DeviceController::edit (cmd, extra);
        EXPECT_TRUE ((bool) json.getProperty ("ok", false)) << juce::JSON::toString (json);
        return (bool) json.getProperty ("ok", false);
    }

    std::vector<juce::File> revealed;
};

void expectClip (ui::ClipRow& row, const juce::String& track, const juce::String& name)
{
    SCOPED_TRACE (name.toStdString());
    EXPECT_EQ (row.getNameLabel().getText(), track + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + name);
    EXPECT_EQ (row.getPreview().getState(), ui::WaveformPreview::State::waveform);
}

void savePage (ui::HelperMainView& view, const char* name)
{
    auto folder = zarn::test::binaryRoot().getChildFile ("test-output/main-view");
    folder.createDirectory();
    auto file = folder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (view.createComponentSnapshot (view.getLocalBounds()), out));
}
} // namespace

TEST (MainWindowActivityView, TheAlignPageFollowsTheSessionAndTheStatusReachesTheView)
{
    Controller c (true);
    auto& window = *c.window;
    auto& view = window.getMainView();
    auto& page = view.getAlignPage();
    const auto sentence = [&] { return page.getStepTracker().getSentence().getText(); };

    ASSERT_TRUE (c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0)));
    expectClip (page.guideRow, "T0", "guide");
    EXPECT_NE (page.dubRow.getPreview().getState(), ui::WaveformPreview::State::waveform);
    EXPECT_EQ (sentence(), "Guide is set. Select the Dub clip, then press Set Dub.");

    ASSERT_TRUE (c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 2)));
    expectClip (page.guideRow, "T0", "guide");
    expectClip (page.dubRow, "T1", "dub");
    EXPECT_EQ (view.getWorkflowState(), ui::StatusIndicator::ready);
    EXPECT_EQ (view.getWorkflowText(), "Guide and dub loaded. Ready to align.");
    EXPECT_EQ (sentence(), "Ready to align. Press ALIGN on the ALIGN panel.");
    EXPECT_FALSE (page.getStatusBanner().isVisible());
    EXPECT_EQ (page.getStepTracker().getSyncLine().getText(), "Matches the ALIGN panel");

    ASSERT_TRUE (c.edit ("addDubs", ",\"clips\":[" + c.clip ("dub2", 2, 0) + "," + c.clip ("dub3", 3, 1) + "]"));
    EXPECT_EQ (page.getExtraDubRowCount(), 2);
    expectClip (page.getExtraDubRow (0), "T2", "dub2");
    expectClip (page.getExtraDubRow (1), "T3", "dub3");

    view.showPage (ui::RuntimePage::align);
    savePage (view, "controller-align-session.png");

    // A busy sentence about the alignment is on the page at once, and the next status ends it.
    window.setStatus (ui::StatusIndicator::busy, "VocAlign is aligning the Dub.");
    EXPECT_EQ (view.getWorkflowState(), ui::StatusIndicator::busy);
    EXPECT_EQ (sentence(), "VocAlign is aligning the Dub.");
    window.setStatus (ui::StatusIndicator::ready, "Ready");
    EXPECT_EQ (sentence(), "Ready to align. Press ALIGN on the ALIGN panel.");

    // Errors show beside the activity they belong to, reworded, and in the view's status.
    const juce::String alignFailure = "ALIGN could not render the Dub.";
    window.setErrorStatus ("ALIGN-RENDER", alignFailure, {});
    ASSERT_TRUE (page.getDeviceErrorBanner().isVisible());
    EXPECT_EQ (page.getDeviceErrorBanner().getTitle().getText(), ui::copy::presentError (alignFailure));
    EXPECT_FALSE (view.getEditPage().getDeviceErrorBanner().isVisible());

    const juce::String editFailure = "EDIT could not open the clip.";
    window.setStatus (ui::StatusIndicator::error, editFailure);
    EXPECT_EQ (view.getWorkflowState(), ui::StatusIndicator::error);
    EXPECT_EQ (view.getWorkflowText(), ui::copy::presentError (editFailure));
    window.setErrorStatus ("EDIT-OPEN", editFailure, {});
    ASSERT_TRUE (view.getEditPage().getDeviceErrorBanner().isVisible());
    EXPECT_EQ (view.getEditPage().getDeviceErrorBanner().getTitle().getText(), ui::copy::presentError (editFailure));

    // The device's "showActivity" brings the window forward on the ALIGN page.
    view.showPage (ui::RuntimePage::overview);
    window.showRuntimeActivity ("align");
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return view.getCurrentPage() == ui::RuntimePage::align; }, 2000));
    EXPECT_TRUE (window.isVisible());
    window.closeButtonPressed();
}

TEST (MainWindowActivityView, TheViewsCallbacksReachTheController)
{
    Controller c (false);
    auto& window = *c.window;
    auto& view = window.getMainView();

    // Every callback the view raises has its controller method behind it.
    const std::vector<std::pair<const char*, bool>> wired {
        { "onOpenAlignPanel", (bool) view.onOpenAlignPanel }, { "onOpenEditPanel", (bool) view.onOpenEditPanel },
        { "onShowDiagnostics", (bool) view.onShowDiagnostics }, { "onSearchPlugins", (bool) view.onSearchPlugins },
        { "onChoosePluginLocation", (bool) view.onChoosePluginLocation }, { "onUseStandardLocation", (bool) view.onUseStandardLocation },
        { "onAlignDefaultChosen", (bool) view.onAlignDefaultChosen }, { "onEditDefaultChosen", (bool) view.onEditDefaultChosen },
        { "onFindMoreEditors", (bool) view.onFindMoreEditors }, { "onAddEditor", (bool) view.onAddEditor },
        { "onRemoveEditor", (bool) view.onRemoveEditor }, { "onCopySupportReport", (bool) view.onCopySupportReport },
        { "onTroubleshootingShown", (bool) view.onTroubleshootingShown }, { "onShowAudioFiles", (bool) view.onShowAudioFiles },
        { "onClearUnfinishedChanges", (bool) view.onClearUnfinishedChanges }, { "onFindEditBridge", (bool) view.onFindEditBridge },
        { "onCheckForUpdates", (bool) view.onCheckForUpdates }, { "onOpenDownloadPage", (bool) view.onOpenDownloadPage },
        { "onOpenReleaseNotes", (bool) view.onOpenReleaseNotes } };
    for (const auto& [name, set] : wired)
        EXPECT_TRUE (set) << name;

    // "Copy support report": another X client reads the sanitized log from the clipboard.
    window.appendLog ("\n[AUDIO-IMPORT] Could not read /home/someone/Music/SecretSong/guide.wav");
    const auto root = c.home.path().getChildFile ("Music/Zarn");
    ASSERT_TRUE (root.createDirectory());
    view.showPage (ui::RuntimePage::troubleshooting);
    auto& troubleshooting = view.getTroubleshootingPage();
    troubleshooting.getCopyReportButton().triggerClick();
    zarn::test::dispatchPendingMessages();
    auto reading = std::async (std::launch::async, [] { return zarn::test::xdisplay::readClipboardText (5000); });
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return reading.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready; }, 8000));
    const auto copied = reading.get();
    ASSERT_TRUE (copied.has_value());
    const auto text = juce::String::fromUTF8 (copied->c_str());
    EXPECT_TRUE (text.contains ("[AUDIO-IMPORT] Could not read")) << text;
    EXPECT_FALSE (text.contains ("SecretSong"));
    EXPECT_FALSE (text.contains ("/home/someone"));

    // "Show in Finder" of the audio files: the working root, only while it is a folder.
    ASSERT_TRUE (troubleshooting.getShowFilesButton().isEnabled());
    troubleshooting.getShowFilesButton().triggerClick();
    zarn::test::dispatchPendingMessages();
    ASSERT_EQ (c.revealed.size(), 1u);
    EXPECT_EQ (c.revealed[0], root);
    ASSERT_TRUE (root.deleteRecursively());
    view.onShowAudioFiles();
    EXPECT_EQ (c.revealed.size(), 1u) << "no folder, nothing to show";

    // "Find EDIT Bridge": the bundle that ships beside the application, when there is one.
    c.revealed.clear();
    view.onFindEditBridge();
    const auto bridge = window.bundledBridgeFile();
    if (bridge.exists())
    {
        ASSERT_EQ (c.revealed.size(), 1u);
        EXPECT_EQ (c.revealed[0], bridge);
    }
    else
    {
        EXPECT_TRUE (c.revealed.empty());
    }
}

TEST (MainWindowActivityView, OpenVocAlignAndExportOnTheAlignPageTakeTheRoadOfAlign)
{
    Controller c (true);
    auto& window = *c.window;
    auto& view = window.getMainView();
    auto& page = view.getAlignPage();
    auto& open = page.getOpenEditorButton();
    auto& exportButton = page.getExportButton();
    const auto press = [] (ui::AbletonButton& button)
    {
        button.triggerClick();
        zarn::test::dispatchPendingMessages();
    };
    const auto refusedWith = [&] (const juce::String& sentence)
    {
        EXPECT_EQ (window.getLastAlignError().text, ui::copy::presentError (sentence));
        EXPECT_FALSE (window.isPluginEditorVisible());
        EXPECT_TRUE (window.getAlignedSessionKey().isEmpty()) << "no Commit may follow a refused open";
        EXPECT_FALSE (window.getOperationGate().isBusy());
        EXPECT_FALSE (exportButton.isEnabled());
    };

    // Nothing aligned: Export is off, and its callback refuses all the same.
    EXPECT_FALSE (open.isEnabled()) << "no device yet";
    view.onExportAligned();
    refusedWith ("Open VocAlign with the Guide and Dub first, then export.");

    ASSERT_TRUE (c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0)));
    ASSERT_TRUE (open.isEnabled());
    press (open);
    refusedWith ("Set Guide and Set Dub in Live, then press Align.");

    ASSERT_TRUE (c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 2)));
    const auto session = window.getLiveBridgeServer().getSession();

    // The shared guards of "align": an unsettled record of the session, an EDIT hold on the Dub.
    const auto record = window.sessionRecoveryFile (session);
    ASSERT_TRUE (record.replaceWithText ("{ not a record"));
    press (open);
    refusedWith ("ALIGN recovery is uncertain. Restart Zarn before trying again.");
    ASSERT_TRUE (record.deleteFile());

    const auto hold = window.editRecoveryFile();
    auto held = zarn::test::validRecord (hold.getParentDirectory());
    held.state = "uncertain";
    held.trackIndex = 1;
    held.startBeats = 2;
    held.lengthBeats = 4;
    juce::String error;
    ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (hold, held, error)) << error;
    press (open);
    refusedWith ("A change to this clip didn't finish. Check it in Live, then clear it in Diagnostics.");
    ASSERT_TRUE (hold.deleteFile());

    // Taken: the editor opens for this Guide and Dub, and Export comes on.
    press (open);
    ASSERT_TRUE (window.isPluginEditorVisible()) << window.getLogCopy().getLastCharacters (500);
    EXPECT_EQ (window.getAlignedSessionKey(), MainWindow::alignSessionKey (session));
    EXPECT_FALSE (window.getOperationGate().isBusy());
    EXPECT_TRUE (exportButton.isEnabled());
    press (exportButton);
    EXPECT_TRUE (window.getWorkingFolders().getExportFile().existsAsFile()) << window.getLogCopy().getLastCharacters (500);

    // Another Dub: the result no longer belongs to the session, and Export goes off.
    window.hidePluginEditor();
    ASSERT_TRUE (c.edit ("setDub", ",\"clip\":" + c.clip ("dub2", 2, 0)));
    EXPECT_FALSE (exportButton.isEnabled());
    view.onExportAligned();
    EXPECT_EQ (window.getLastAlignError().text, ui::copy::presentError ("Open VocAlign with the Guide and Dub first, then export."));
}
