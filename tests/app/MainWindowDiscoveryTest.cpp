// The controller's discovery pipeline in process, against the built test plug-ins installed
// in a temporary home: the catalogued test aligner (a VocAlign 7 by name and maker) and the
// test editor, found by the ARA editor search.
#include "app/ControllerTestOptions.h"
#include "app/MainWindow.h"

#include "discovery/ScanFixtures.h"
#include "platform/LoopbackUdp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using zarn::platform::IntegrationState;

namespace
{
const juce::String va7 = "integration.synchroarts.vocalign-7.vst3";
constexpr int passLimitMs = 120000;

struct Home
{
    zarn::test::TemporaryHome home;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;

    juce::File vst3() const { return home.path().getChildFile (".vst3"); }

    void installAligner()
    {
        zarn::test::scan::installBundle (vst3(), "VocAlign.vst3", zarn::test::scan::catalogAlignerModule(),
                                         zarn::test::scan::vocAlign7Plist());
    }

    juce::File installEditor()
    {
        return zarn::test::scan::installBundle (vst3(), "Test Editor.vst3", zarn::test::scan::testEditorModule());
    }

    std::unique_ptr<MainWindow> start()
    {
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        options.discoverAtStart = true;
        return std::make_unique<MainWindow> ("Zarn", options);
    }
};

/** Runs the message loop until the controller has taken the result of a finished pass. */
bool settle (MainWindow& window, int updatesBefore = 0)
{
    return zarn::test::runMessageLoopUntil ([&]
    {
        return ! window.isDiscoveryPassRunning() && window.getDiscoveryUpdateCount() > updatesBefore
               && window.getPluginScanner().getScanPhase() == PluginScanner::phaseComplete;
    }, passLimitMs);
}

void stop (std::unique_ptr<MainWindow>& window)
{
    window.reset();
    zarn::test::dispatchPendingMessages();
}
} // namespace

TEST (MainWindowDiscovery, FirstPassChoosesTheAlignerASearchFindsTheEditorAndARestartReusesTheCache)
{
    Home h;
    h.installAligner();
    h.installEditor();

    auto window = h.start();
    ASSERT_TRUE (settle (*window));

    // The update rewrote the log: the working folders first, then what the pass saw.
    const auto log = window->getLogCopy();
    EXPECT_TRUE (log.startsWith (window->getWorkingFolders().describe() + "\r\n\r\n")) << log;
    EXPECT_TRUE (log.contains ("Discovery: bounded scan  generation 1\r\n")) << log;
    EXPECT_TRUE (log.contains ("Trying: VocAlign\r\nIdentity: " + va7)) << log;
    EXPECT_TRUE (window->getWorkingFolders().getRoot().getChildFile ("helper-app.txt").existsAsFile());

    auto snapshot = window->getLiveBridgeServer().getRuntimeSnapshot();
    EXPECT_EQ (juce::String (snapshot.align.integrationId), va7);
    EXPECT_EQ (juce::String (snapshot.align.defaultIntegrationId), va7);
    EXPECT_EQ (snapshot.align.integrationState, IntegrationState::unsupportedVersion);
    EXPECT_EQ (snapshot.edit.integrationState, IntegrationState::notDetected);
    EXPECT_EQ (snapshot.edit.failure.message, "No qualified EDIT editor is ready for new sessions.");
    EXPECT_TRUE (window->getAlignProblem().isEmpty());
    ASSERT_NE (window->getAlignEngine(), nullptr);
    EXPECT_TRUE (window->getAlignEngine()->hasSelectedIntegration());

    auto model = window->getDiscoveryModel();
    ASSERT_EQ (model.alignOptions.size(), 1u);
    EXPECT_EQ (model.alignOptions[0].second, "VocAlign  (not yet tested)");
    EXPECT_EQ (model.scanLine.substring (0, 13), "Last checked ");
    EXPECT_TRUE (model.editOptions.empty());

    // The search: busy at once, then its progress and its result, and EDIT has its editor.
    const auto updates = window->getDiscoveryUpdateCount();
    window->requestAraEditorSearch();
    EXPECT_TRUE (window->getDiscoveryModel().searchingEditors);
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return window->getDiscoveryModel().message.startsWith ("Found"); }, passLimitMs));
    EXPECT_EQ (window->getDiscoveryModel().message, "Found 1 more editor.");
    EXPECT_EQ (window->getLastSearchProgress(), juce::String (juce::CharPointer_UTF8 ("Checking plug-ins: 1 of 1\xe2\x80\xa6")));
    EXPECT_GT (window->getDiscoveryUpdateCount(), updates);

    snapshot = window->getLiveBridgeServer().getRuntimeSnapshot();
    const auto editorId = juce::String (snapshot.edit.integrationId);
    EXPECT_TRUE (editorId.startsWith ("ara.")) << editorId;
    EXPECT_EQ (snapshot.edit.integrationState, IntegrationState::supported);
    model = window->getDiscoveryModel();
    ASSERT_EQ (model.foundEditors.size(), 1u);
    EXPECT_TRUE (model.foundEditors[0].untested);
    ASSERT_EQ (model.editOptions.size(), 1u);
    EXPECT_EQ (model.editChoice, editorId);
    // The busy hint holds for 800 ms after the request and ends with the rebuild at 850 ms.
    EXPECT_TRUE (window->getDiscoveryModel().searchingEditors);
    h.clock.advance (850);
    EXPECT_FALSE (window->getDiscoveryModel().searchingEditors);

    // The EDIT default among the found editors is saved and published.
    window->setEditDefault (editorId);
    EXPECT_EQ (window->getPluginScanner().getDefaultIntegration (zarn::platform::ModuleId::edit), editorId);
    stop (window);

    // A restart reuses the cache, and the search's editor is still EDIT's.
    window = h.start();
    ASSERT_TRUE (settle (*window));
    EXPECT_TRUE (window->getLogCopy().contains ("Discovery: versioned cache hit  generation 1\r\n")) << window->getLogCopy();
    snapshot = window->getLiveBridgeServer().getRuntimeSnapshot();
    EXPECT_EQ (juce::String (snapshot.edit.integrationId), editorId);
    EXPECT_EQ (juce::String (snapshot.align.integrationId), va7);

    // A user's rescan forces a scan and reports its count.
    const auto generation = window->getPluginScanner().getScanGeneration();
    window->requestPluginRescan();
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&]
    {
        return window->getPluginScanner().getScanGeneration() > generation && ! window->isDiscoveryPassRunning()
               && window->getDiscoveryModel().scanLine.startsWith ("Searched at ");
    }, passLimitMs));
    EXPECT_TRUE (window->getDiscoveryModel().scanLine.endsWith (": 0 supported plug-ins found")) << window->getDiscoveryModel().scanLine;
    EXPECT_TRUE (window->getLogCopy().contains ("Discovery: bounded scan"));
    stop (window);
}

TEST (MainWindowDiscovery, AddAndSearchInOnePassShowOnlyTheSearchSentence)
{
    Home h;
    const auto editor = h.installEditor();
    auto window = h.start();
    // Both requests arrive while the first pass runs or right after it.
    window->requestAddAraEditor (editor);
    window->requestAraEditorSearch();
    EXPECT_TRUE (window->getDiscoveryModel().addingEditor);
    h.clock.advance (850); // past the busy hint of the requests
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&]
    {
        const auto& m = window->getDiscoveryModel();
        return ! window->isDiscoveryPassRunning() && ! m.addingEditor && ! m.searchingEditors && m.message.isNotEmpty()
               && window->getAraEditorSearch().editors().size() == 1;
    }, passLimitMs)) << window->getDiscoveryModel().message << " editors " << (int) window->getAraEditorSearch().editors().size()
                     << " adding " << window->getDiscoveryModel().addingEditor << " searching " << window->getDiscoveryModel().searchingEditors
                     << " running " << window->isDiscoveryPassRunning() << " busy " << window->isEditorSearchBusy()
                     << " updates " << window->getDiscoveryUpdateCount();
    // The search finds the hand-added bundle again; the list keeps it once, as added by hand.
    EXPECT_EQ (window->getDiscoveryModel().message, "Found 1 more editor.");
    const auto editors = window->getAraEditorSearch().editors();
    ASSERT_EQ (editors.size(), 1u);
    EXPECT_TRUE (editors[0].manual);
    ASSERT_EQ (window->getDiscoveryModel().foundEditors.size(), 1u);
    EXPECT_TRUE (window->getDiscoveryModel().foundEditors[0].addedByUser);

    // Removing a hand-added editor is always accepted and unpublishes it.
    window->removeAddedAraEditor (editors[0].id);
    EXPECT_TRUE (window->getAraEditorSearch().editors().empty());
    EXPECT_EQ (window->getLiveBridgeServer().getRuntimeSnapshot().edit.integrationState, IntegrationState::notDetected);
    stop (window);
}

TEST (MainWindowDiscovery, WithoutAnAlignerTheProblemAndTheDefaultsAreReported)
{
    Home h;
    auto window = h.start();
    ASSERT_TRUE (settle (*window));

    EXPECT_EQ (window->getAlignProblem(), "VocAlign was not found");
    EXPECT_EQ (window->getAlignProblemHint(), "Zarn needs a qualified VocAlign VST3. Install it, then press Rescan plugins.");
    const auto snapshot = window->getLiveBridgeServer().getRuntimeSnapshot();
    EXPECT_EQ (snapshot.align.defaultIntegrationId, "integration.synchroarts.vocalign-pro.vst3");
    EXPECT_EQ (snapshot.align.integrationState, IntegrationState::notDetected);
    EXPECT_TRUE (window->getLogCopy().contains ("No qualified VocAlign (ARA) VST3 was found.\n"));
    EXPECT_TRUE (window->getLogCopy().endsWith ("Unrelated VST3 bundles are not scanned because arbitrary plugin loading is unsafe."));
    EXPECT_TRUE (window->getDiscoveryModel().emptyState.startsWith ("No supported plug-in found for ALIGN or EDIT."));
    EXPECT_FALSE (window->platformFacts().products[ui::copy::ALIGN].pluginReady);
    EXPECT_FALSE (window->isEditBridgeInstalled());

    // The ALIGN activity shows the problem in place of its stage.
    EXPECT_EQ (window->getLastAlignActivity().status, "VocAlign was not found");
    EXPECT_TRUE (window->getLastAlignActivity().details.startsWith ("Stage: VocAlign was not found\nIntegration: None\nState revision: "));
    EXPECT_TRUE (window->getLastAlignActivity().details.endsWith ("\nM4L acknowledgement: pending"));

    // Refusals: each writes its code and detail, and changes nothing else.
    struct Case
    {
        std::function<void()> request;
        const char* logLine;
    };
    const auto plainFile = h.home.path().getChildFile ("Plain.vst3");
    plainFile.replaceWithText ("not a bundle");
    const Case cases[] = {
        { [&] { window->setEditDefault ("ara.gone.editor"); }, "\n[EDIT-DEFAULT] That editor is no longer available." },
        { [&] { window->applyChosenPluginLocation (va7, plainFile); }, "\n[PLUGIN-LOCATION-TYPE] " },
        { [&] { window->applyChosenAraEditor (h.home.path().getChildFile ("notes.txt")); }, "\n[ARA-EDITOR-TYPE] " },
        { [&] { window->setAlignDefault (va7); }, "\n[ALIGN-DEFAULT] Choose an installed VocAlign integration; untested versions remain marked as untested." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.logLine);
        c.request();
        EXPECT_TRUE (window->getLogCopy().contains (c.logLine)) << window->getLogCopy().getLastCharacters (300);
    }
    EXPECT_FALSE (window->isDiscoveryPassRunning());

    // The storage inventory of the working root the update set up.
    window->refreshStorageInventory();
    EXPECT_TRUE (window->getStorageModel().available);
    EXPECT_TRUE (window->getStorageModel().summary.endsWith (" files"));
    stop (window);
}

TEST (MainWindowDiscovery, ShutdownDuringAPassWaitsForItAndTakesNoUpdate)
{
    Home h;
    h.installAligner();
    h.installEditor();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        auto window = h.start();
        window->requestAraEditorSearch();
        window->requestPluginRescan();
        zarn::test::runMessageLoopFor (round * 40);
        window->shutdown();
        EXPECT_FALSE (window->isDiscoveryPassRunning());
        const auto updates = window->getDiscoveryUpdateCount();
        zarn::test::runMessageLoopFor (100);
        EXPECT_EQ (window->getDiscoveryUpdateCount(), updates);
        stop (window);
    }
}

TEST (MainWindowDiscovery, ADeviceErrorStaysWithTheActivityStateItArrivedIn)
{
    ui::ActivityInfo info;
    info.steps = { { "Guide", "Set", {}, ui::StepTracker::Step::done }, { "Dub", "Waiting", {}, ui::StepTracker::Step::current } };
    MainWindow::ErrorRecord error { "The device lost the clip.", juce::Time (1000), {} };

    MainWindow::showDeviceError (info, error);
    EXPECT_EQ (info.deviceError, "The device lost the clip.");
    EXPECT_EQ (error.shownKey, "Guide|Set|0;Dub|Waiting|1;|");

    auto same = info;
    same.deviceError = {};
    MainWindow::showDeviceError (same, error);
    EXPECT_EQ (same.deviceError, "The device lost the clip.");

    auto moved = info;
    moved.deviceError = {};
    moved.blocked = true;
    MainWindow::showDeviceError (moved, error);
    EXPECT_TRUE (moved.deviceError.isEmpty());
    EXPECT_TRUE (error.text.isEmpty());
    MainWindow::showDeviceError (info, error); // gone for good
    EXPECT_TRUE (error.shownKey.isEmpty());
}

TEST (MainWindowDiscovery, AChosenLocationIsAppliedByTheNextPassWithAForcedScan)
{
    Home h;
    // The aligner outside the standard folders: only a custom location could find it, and
    // this build qualifies no catalogued version, so the scanner refuses the location.
    const auto custom = zarn::test::scan::installBundle (h.home.path().getChildFile ("Elsewhere"), "VocAlign.vst3",
                                                         zarn::test::scan::catalogAlignerModule(), zarn::test::scan::vocAlign7Plist());
    auto window = h.start();
    ASSERT_TRUE (settle (*window));
    EXPECT_TRUE (window->getLogCopy().contains ("Discovery: bounded scan  generation 1\r\n"));

    auto updates = window->getDiscoveryUpdateCount();
    window->applyChosenPluginLocation (va7, custom);
    ASSERT_TRUE (settle (*window, updates));
    const auto log = window->getLogCopy();
    // The failure is reported by the update, and the scan still ran, forced past the cache.
    EXPECT_TRUE (log.contains ("Discovery: bounded scan  generation 2\r\n")) << log;
    EXPECT_TRUE (log.endsWith ("\n[PLUGIN-LOCATION] This installed version has not been qualified for Zarn.")) << log;
    EXPECT_EQ (window->getAlignProblem(), "VocAlign was not found");

    // Back to the standard folders: a forced rescan as well.
    updates = window->getDiscoveryUpdateCount();
    window->useAutomaticPluginLocation (va7);
    ASSERT_TRUE (settle (*window, updates));
    EXPECT_TRUE (window->getLogCopy().contains ("Discovery: bounded scan  generation 3\r\n")) << window->getLogCopy();
    stop (window);
}

TEST (MainWindowDiscovery, AnAlignDefaultTheLoadedEngineCannotTakeKeepsTheEarlierDefault)
{
    Home h;
    h.installAligner();
    auto window = h.start();
    ASSERT_TRUE (settle (*window));
    ASSERT_NE (window->getAlignEngine(), nullptr);
    ASSERT_TRUE (window->getAlignEngine()->hasSelectedIntegration());
    const juce::String refusal = "\n[ALIGN-DEFAULT-ACTIVATE] Integration change rejected while ALIGN recovery is pending.";
    const auto savedDefault = [&] { return window->getPluginScanner().getDefaultIntegration (zarn::platform::ModuleId::align); };
    const auto reportedDefault = [&] { return juce::String (window->getLiveBridgeServer().getRuntimeSnapshot().align.defaultIntegrationId); };

    // Idle, the loaded engine takes the choice: saved and reported.
    window->setAlignDefault (va7);
    EXPECT_FALSE (window->getLogCopy().contains (refusal));
    EXPECT_EQ (savedDefault(), va7);
    EXPECT_EQ (reportedDefault(), va7);

    // With a replacement awaiting Live the engine refuses: the earlier default is saved and
    // reported again, and the engine keeps its integration.
    window->awaitLiveResult (MainWindow::ReplacementWorkflow::align, "op-1", "device-1");
    window->setAlignDefault (va7);
    EXPECT_TRUE (window->getLogCopy().endsWith (refusal)) << window->getLogCopy().getLastCharacters (300);
    EXPECT_EQ (savedDefault(), va7);
    EXPECT_EQ (reportedDefault(), va7);
    EXPECT_EQ (juce::String (window->getAlignEngine()->descriptor().integrationId), va7);
    window->releaseAwaitedResult (MainWindow::ReplacementWorkflow::align, "op-1");
    stop (window);
}
