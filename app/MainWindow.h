#pragma once

#include "align/AlignmentEngineAdapter.h"
#include "align/PluginEditorWindow.h"
#include "app/DiagnosticsLog.h"
#include "bridge/DeviceLease.h"
#include "bridge/LiveBridgeServer.h"
#include "discovery/AraEditorSearch.h"
#include "discovery/PluginScanner.h"
#include "edit/EditModule.h"
#include "platform/Clock.h"
#include "platform/LiveAccessibility.h"
#include "platform/TraceFile.h"
#include "storage/DubTrackMemory.h"
#include "storage/EditRecoveryHolds.h"
#include "storage/OperationGate.h"
#include "storage/WaveformCache.h"
#include "storage/WorkingFolders.h"
#include "ui/DiagnosticsWindow.h"
#include "ui/HelperMainView.h"
#include "ui/PageModels.h"
#include "shared/StatusIndicator.h"
#include "ui/StatusWording.h"
#include "ui/UpdateChecker.h"
#include "warped/MacHostCommandAdapter.h"
#include "warped/PreparationTransaction.h"
#include "warped/UncertainLock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

/*  The application's one controller. It is the main window, the discovery worker thread
    and an asynchronous updater at once, and it owns every runtime component for the life
    of the process: the working folders, the plug-in scanner, the ARA editor search, the
    device lease, the Live bridge server, the waveform cache, the Dub track memory, the
    update checker, the operation gate and the warped-clip preparation. It reaches the components through
    their own interfaces and is reached by them only through the callbacks it installs
    before it starts them.

    Its methods live with their roles: construction, wiring and shutdown in
    MainWindow.cpp; status, log, menu line and window in MainWindowStatus.cpp; the Live
    watch and quitting in MainWindowLive.cpp; the bridge and lease callbacks in
    MainWindowBridge.cpp; the working files in MainWindowWorkingFiles.cpp.

    Threads: construction, shutdown, destruction and everything not marked otherwise run on
    the message thread. appendLog, setLog, publishDiagnosticsSoon, postLeaseStateUpdate,
    requestPanelOpen and requestEditPanelOpen may be called from any thread; the bridge's
    guards run on its workers.
*/
class MainWindow : public juce::DocumentWindow,
                   private juce::Thread,
                   private juce::AsyncUpdater
{
public:
    /** Where the controller's parts live; the defaults are the real ones. Tests move the
        ports, the working root, the clock and the traces aside. */
    struct Options
    {
        juce::File workingRoot;                       // empty: the music data root
        int bridgePort = LiveBridgeServer::defaultPort;
        int pushPort = LiveBridgeServer::defaultPushPort;
        int leasePort = DeviceLease::defaultPort;
        int leaseReplyPort = DeviceLease::defaultReplyPort;
        juce::File leaseTrace;                        // the lease's default when unset
        juce::File finalisationTrace;                 // the bridge's default when unset
        const zarn::platform::Clock* clock = nullptr; // the system clock when null
        std::function<void()> quitApplication;        // the framework's quit when unset
        std::function<void (const juce::String&)> openUrl; // the default browser when unset
    };

    struct ErrorRecord
    {
        juce::String text;
        juce::Time time;
        juce::String shownKey;
    };

    explicit MainWindow (const juce::String& name);
    MainWindow (const juce::String& name, Options options);
    ~MainWindow() override;

    /** Stops everything once, in order, with one timed line per step on standard error. */
    void shutdown();

    //==============================================================================
    // Status, log, menu line and window

    void setStatus (ui::StatusIndicator::State state, const juce::String& text);
    void setErrorStatus (const juce::String& code, const juce::String& message, const juce::String& detail);
    void setIdleStatus();

    void appendLog (const juce::String& text);
    void setLog (const juce::String& text);
    void publishDiagnostics();
    void publishDiagnosticsSoon();

    void publishMenuLine();
    void setTransientMenuStatus (const juce::String& text);
    void setStatusCallback (std::function<void (const juce::String&)> callback);
    void setPanelsAvailableCallback (std::function<void (bool)> callback);

    void showHelperWindow();
    void closeButtonPressed() override;
    void activatePreferredWindow();

    /** The facts the wording is made from. */
    ui::copy::PlatformFacts platformFacts() const;

    //==============================================================================
    // Live watch and quitting

    void watchLiveProcess();
    void checkLiveProcess();
    bool canAutoQuit() const;
    void evaluateAutoQuit();
    bool requestQuit();

    //==============================================================================
    // Bridge and lease callbacks

    void handleLiveBridgeError (const juce::String& text);
    void handleLiveBridgePing();
    void postLeaseStateUpdate();
    void applyLeaseState();
    void clearAuthoritativeSessionForLeaseChange();
    static void requestPanelOpen();
    static void requestEditPanelOpen();

    //==============================================================================
    // Update check

    /** The checker's change callback: rebuilds the Updates page's model and tells the
        device when the offered version changed. */
    void refreshUpdates();
    /** The Updates page's "Check for updates". */
    void checkForUpdates();
    /** Open the offer's download or release-notes address in the browser; only https. */
    void openUpdateDownloadPage();
    void openUpdateReleaseNotes();
    /** The checker's snapshot; the default state once shutdown has stopped the checker. */
    zarn::updates::UpdateChecker::State getUpdateState() const;
    const ui::UpdateModel& getUpdateModel() const noexcept { return updateModel; }

    //==============================================================================
    // Working files

    void setupWorkingFiles();

    //==============================================================================
    // What the application object, the tests and later workflows read.

    juce::String getMenuLine() const { return menuLine; }
    juce::String getLogCopy() const { return log.copy(); }
    /** The sanitized log as last published; what the Troubleshooting page and the
        Diagnostics window show. */
    juce::String getPublishedDiagnostics() const { return publishedDiagnostics; }
    int getDiagnosticsPublicationCount() const noexcept { return diagnosticsPublications; }
    const ErrorRecord& getLastAlignError() const noexcept { return lastAlignError; }
    const ErrorRecord& getLastEditError() const noexcept { return lastEditError; }
    juce::String getBusyText() const { return busyText; }
    bool isLiveConnected() const noexcept { return liveConnected; }
    bool isShuttingDown() const noexcept { return shuttingDown.load(); }
    bool wasLeaseEverGranted() const noexcept { return leaseEverGranted.load(); }
    const WorkingFolders& getWorkingFolders() const noexcept { return workingFolders; }
    PluginScanner& getPluginScanner() noexcept { return pluginScanner; }
    zarn::plugins::AraEditorSearch& getAraEditorSearch() noexcept { return araEditorSearch; }
    DubTrackMemory& getDubTrackMemory() noexcept { return dubTrackMemory; }
    DeviceLease& getDeviceLease() noexcept { return deviceLease; }
    LiveBridgeServer& getLiveBridgeServer() noexcept { return liveBridgeServer; }

private:
    using Liveness = std::shared_ptr<std::atomic<bool>>;

    void run() override;
    void handleAsyncUpdate() override;

    /** Posts a job of the controller's own: it does nothing once shutdown has begun. */
    void post (std::function<void()> job);

    /** Wraps a callback that the bridge posts to the message thread: the posted job may run
        after the controller is gone, and then it does nothing. It still runs while shutting
        down, so that the handler itself decides what a late request gets (a session edit is
        answered even then). Check and destruction both happen on the message thread. */
    template <typename Handler>
    auto untilDestroyed (Handler handler) const
    {
        return [token = existing, handler = std::move (handler)] (const auto&... arguments)
        {
            if (token->load())
                handler (arguments...);
        };
    }

    void quitApplication();
    void installBridgeCallbacks();
    bool sessionEditAllowed (const bridge::CommandRequest& request, juce::String& error);
    bool finalisationLeaseAllowed (const juce::String& lifecycleId, juce::String& error);
    void postLeaseError (const juce::String& text);
    void recordError (const juce::String& code, const juce::String& message);
    void logShutdownStep (const char* step, double stepStartMs, double shutdownStartMs) const;
    void createUpdateChecker();
    void openUpdateAddress (const juce::String& address);

    const Options options;
    const zarn::platform::Clock& clock;

    // Members in the order of construction; destroyed in reverse.
    bool editQuitQuestionShown = false;
    ErrorRecord lastAlignError, lastEditError;
    WorkingFolders workingFolders;
    PluginScanner pluginScanner;
    zarn::plugins::AraEditorSearch araEditorSearch;
    DeviceLease deviceLease;
    LiveBridgeServer liveBridgeServer;
    WaveformCache waveformCache;
    DubTrackMemory dubTrackMemory;
    std::unique_ptr<zarn::updates::UpdateChecker> updateChecker;
    juce::String lastPushedUpdateVersion;
    ui::UpdateModel updateModel;
    juce::CriticalSection commitLock;
    int editorSessionGeneration = 0;
    int operationGeneration = 0;
    bool alignCommitted = false, alignReverted = false;
    juce::String busyText;
    bool liveConnected = false;
    juce::String authoritativeSessionId, authoritativeSessionLifecycleId;
    clipreplacement::OperationGate operationGate;
    warpedpoc::PreparationTransaction warpedPreparation;
    juce::String alignProblem, alignProblemHint;
    juce::String menuLine;
    std::function<void (const juce::String&)> statusCallback;
    std::function<void (bool)> panelsAvailableCallback;
    juce::String transientMenuText;
    std::int64_t transientMenuExpiryMs = 0;
    std::unique_ptr<zarn::platform::Timer> transientMenuTimer;
    std::unique_ptr<zarn::platform::Timer> liveWatchTimer;
    DiagnosticsLog log;
    juce::String publishedDiagnostics;
    int diagnosticsPublications = 0;
    juce::String appliedLeaseOwner;
    std::uint64_t appliedOwnerChanges = 0;
    std::atomic<bool> leaseEverGranted { false };
    bool liveRunning = false;
    std::atomic<bool> alignRecoveryUncertain { false };
    std::atomic<bool> replacementAwaitingLive { false }, replacementBeingFinalised { false };
    juce::CriticalSection replacementLock;
    juce::String replacementStartedBy;
    std::atomic<bool> quitRequested { false };
    std::atomic<bool> shuttingDown { false };
    Liveness alive;
    Liveness existing = std::make_shared<std::atomic<bool>> (true); // cleared by the destructor

    //==============================================================================
    // Alignment engine, its editor window, aligned render and export
    // (MainWindowAlignEngine.cpp). Message thread only.
public:
    /** Shows the engine's editor instance in the editor window: the same window again
        while the engine still has the instance it was built for, else a new one.
        False when the engine has no editor instance. */
    bool showPluginEditor();
    void destroyPluginEditor();
    void hidePluginEditor();
    void handlePluginEditorClosed();
    bool renderAlignedAudioTo (const juce::File& target, juce::String& error, int dub);
    void exportAlignedAudio();

    zarn::align::AlignmentEngineAdapter* getAlignEngine() const noexcept { return alignEngine.get(); }
    zarn::align::PluginEditorWindow* getPluginEditorWindow() const noexcept { return pluginEditorWindow.get(); }
    bool isPluginEditorVisible() const { return pluginEditorWindow != nullptr && pluginEditorWindow->isVisible(); }
    int getEditorSessionGeneration() const noexcept { return editorSessionGeneration; }

private:
    void createAlignEngine();
    void shutDownAlignEngine (double shutdownStartMs);

    // The engine is declared before the window, so that the window goes first.
    std::unique_ptr<zarn::align::AlignmentEngineAdapter> alignEngine;
    std::unique_ptr<zarn::align::PluginEditorWindow> pluginEditorWindow;
    std::map<int, juce::File> preRenderedDubFiles;   // filled by the group Commit preparation
    std::map<int, juce::String> preRenderedDubNotes;
    friend struct MainWindowAlignEngineTestAccess;
    // End of the alignment engine's block.

    //==============================================================================
    // Warped-clip preparation: the uncertain lock, the recovery preflight and the
    // handlers of the device's warped step commands (MainWindowWarped.cpp). Bridge worker
    // threads unless marked; the Cmd+J post alone hops to the message thread.
public:
    /** The platform the warped preparation acts on and its limits; the system's and the
        real ones by default. Tests set a simulated Live and short limits once, before the
        first warped request. */
    struct WarpedPreparationOptions
    {
        zarn::platform::AccessibilityTree* liveAccessibility = nullptr; // the system's when null
        zarn::platform::KeyEventPoster* liveKeys = nullptr;             // the system's when null
        int hopLimitMs = 15000;      // the Cmd+J job must have started by then
        int hopGraceMs = 250;        // more for a job that has started
        int copyAttempts = 16;
        int copyRetryPauseMs = 120;
        /** The copy of the consolidated file; WorkingFolders::importAudioFile of the whole file when unset. */
        std::function<bool (const juce::File& source, const juce::File& target, juce::String& error)> importAudio;
    };
    void setWarpedPreparationOptions (WarpedPreparationOptions warpedOptions);

    /** The six warped step commands; the reply goes back to the device. */
    bridge::CommandResponse handleWarpedClipPreparation (const bridge::CommandRequest& request);
    /** "editWarpedRecoveryPreflight": may new EDIT work start on the request's clip. */
    bridge::CommandResponse handleWarpedRecoveryPreflight (const bridge::CommandRequest& request);

    bool persistWarpedUncertainLock (const juce::String& reason);
    /** Message thread. Reads the lock file at start-up, and later only while no preparation
        is active and no lock identity is held. */
    void restoreWarpedUncertainLock();
    void clearWarpedUncertainLock();
    bool warpedLockBlocksClip (int trackIndex, double startBeats, double lengthBeats) const;
    bool maybeReleaseWarpedUncertainLock (const bridge::CommandRequest& request);
    juce::String warpedUncertainRecoveryMessage (const bridge::CommandRequest& request) const;
    juce::File copyConsolidatedAudioForPreparation (const bridge::CommandRequest& request, const juce::File& consolidated,
                                                    juce::String& error);
    void logWarpedPrep (const bridge::CommandRequest& request, const juce::String& step, const juce::String& detail);

    const warpedpoc::PreparationTransaction& getWarpedPreparation() const noexcept { return warpedPreparation; }
    warpedpoc::RememberedLockIdentity getWarpedLockIdentity() const { return warpedLock.identity(); }
    juce::File getWarpedLockFile() const { return warpedLock.getFile(); }

private:
    zarn::warpedpoc::MacHostCommandAdapter warpedHostAdapter() const;
    void rememberWarpedLockIdentity (const bridge::CommandRequest& request);
    juce::File warpedMediaFolderFor (const juce::String& setPath) const;
    void fillWarpedPreparationFields (bridge::CommandResponse& reply, const bridge::CommandRequest& request) const;
    bridge::CommandResponse warpedConsolidate (const bridge::CommandRequest& request);
    bridge::CommandResponse warpedMarkCopied (const bridge::CommandRequest& request);
    void warpedRollbackProofStep (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                                  const juce::String& message, const juce::String& step);
    bridge::CommandResponse warpedAuthorize (const bridge::CommandRequest& request, bool rollback);
    bridge::CommandResponse warpedComplete (const bridge::CommandRequest& request);
    bridge::CommandResponse warpedAbort (const bridge::CommandRequest& request);
    int runCancellableMessageHop (std::function<void()> job, juce::String& error);

    WarpedPreparationOptions warpedOptions;
    warpedpoc::UncertainLockStore warpedLock { workingFolders.getEditFolder().getChildFile ("warped-prep-uncertain.lock") };
    zarn::platform::TraceFile warpedTrace { workingFolders.getRoot().getChildFile ("diagnostics/warped-prep.log"),
                                            warpedTraceOptions(), clock };
    static zarn::platform::TraceFile::Options warpedTraceOptions();
    // End of the warped-clip preparation's block.

    //==============================================================================
    // Main view and Diagnostics window: the view created at its place in the construction,
    // its callbacks wired to the controller, the sanitized log shown in it and in the
    // Diagnostics window (MainWindowView.cpp). Message thread only.
public:
    ui::HelperMainView& getMainView() noexcept { return *mainView; }
    /** Ctrl+Shift+D: creates the window when none exists, shows the sanitized log in it
        and brings it to the front. */
    void showDiagnosticsWindow();
    void closeDiagnosticsWindow();
    ui::DiagnosticsWindow* getDiagnosticsWindow() const noexcept { return diagnosticsWindow.get(); }
    bool isDiagnosticsWindowVisible() const { return diagnosticsWindow != nullptr && diagnosticsWindow->isVisible(); }
    /** Hands the last published (sanitized) log to the view and the open window. */
    void showPublishedDiagnostics();
    /** The connection line, the Overview and the Troubleshooting problems from the current
        facts; runs with every menu line. */
    void refreshViewStatus();
    void visibilityChanged() override;

private:
    void createMainView();
    void wireViewCallbacks();

    std::unique_ptr<ui::HelperMainView> mainView;
    std::unique_ptr<ui::DiagnosticsWindow> diagnosticsWindow;
    // End of the main view's block.

    //==============================================================================
    // EDIT module: what Live's quitting, the quit question and the auto-quit rule read of
    // the EDIT session (MainWindowEdit.cpp). Message thread only.
public:
    zarnedit::EditModule* getEditModule() const noexcept { return editModule.get(); }
    bool isEditQuitQuestionShown() const noexcept { return editQuitQuestionShown; }
    /** Shows the EDIT quit question and calls back with the index of the button pressed
        (0 "Keep Editing", 1 "Quit and Discard"); a native message box unless set. */
    using EditQuitQuestion = std::function<void (std::function<void (int)> answered)>;
    void setEditQuitQuestion (EditQuitQuestion question) { editQuitQuestion = std::move (question); }

private:
    bool editSessionOrEditorOpen() const;
    void closeEditSessionAfterLiveQuit();
    void askEditQuitQuestion();

    std::unique_ptr<zarnedit::EditModule> editModule;
    EditQuitQuestion editQuitQuestion;
    friend struct MainWindowEditTestAccess;
    // End of the EDIT module's block.

    //==============================================================================
    // EDIT recovery holds: whether an unfinished EDIT change blocks a clip, and the
    // sentence a caller refuses with (MainWindowEditRecovery.cpp). Bridge workers and the
    // message thread: the EDIT folder is read afresh at every call.
public:
    /** True when an EDIT recovery record (not the warped lock) covers the range, or when
        this run could not record an EDIT result; fills holdOut with that hold. */
    bool editHoldBlocksClip (std::int32_t trackIndex, double startBeats, double lengthBeats,
                             editrecovery::Hold* holdOut = nullptr) const;
    /** Logs the hold and returns the sentence for the user. */
    juce::String editRecoveryLockedMessage (const editrecovery::Hold& hold);

private:
    std::atomic<bool> editResultUncertain { false }; // an EDIT result of this run could not be recorded
    // End of the EDIT recovery holds' block.

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};
