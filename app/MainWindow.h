#pragma once

#include "align/AlignClipRows.h"
#include "align/AlignmentEngineAdapter.h"
#include "align/ArrangementWindowPlan.h"
#include "align/CaptureSteps.h"
#include "align/CaptureTiming.h"
#include "align/CommitPreparation.h"
#include "align/PluginEditorWindow.h"
#include "app/DiagnosticsLog.h"
#include "bridge/DeviceLease.h"
#include "bridge/LiveBridgeServer.h"
#include "discovery/AraEditorSearch.h"
#include "discovery/IntegrationChoice.h"
#include "discovery/PluginScanner.h"
#include "discovery/SearchProgressThrottle.h"
#include "edit/EditModule.h"
#include "platform/Clock.h"
#include "platform/LiveAccessibility.h"
#include "platform/TraceFile.h"
#include "storage/ClipImportJob.h"
#include "storage/DubTrackMemory.h"
#include "storage/EditRecoveryHolds.h"
#include "storage/GroupRecord.h"
#include "storage/OperationGate.h"
#include "storage/RecoveryRecord.h"
#include "storage/WaveformCache.h"
#include "storage/WorkingFolders.h"
#include "ui/DiagnosticsWindow.h"
#include "ui/HelperMainView.h"
#include "ui/PageModels.h"
#include "ui/PlugInsPageModel.h"
#include "shared/StatusIndicator.h"
#include "ui/StatusWording.h"
#include "ui/UpdateChecker.h"
#include "warped/MacHostCommandAdapter.h"
#include "warped/PreparationTransaction.h"
#include "warped/UncertainLock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
        std::string editRegionName;                   // the real shared region when empty
        bool discoverAtStart = true;                  // the first discovery pass starts with the controller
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
    /** Shutting down or asked to quit by a signal: a wait for a file read stops. Any thread. */
    bool quitPendingForReads() const;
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
        int readLiveFileMs = 12000;  // each look at a file Live names (a share may stop answering)
        /** The copy of the consolidated file; WorkingFolders::importAudioFile of the whole file when unset. */
        std::function<bool (const juce::File& source, const juce::File& target, juce::String& error)> importAudio;
        /** Tests: runs on the worker of a newly admitted Consolidate just before (false) and
            just after (true) the transaction's state is taken for its first lock write. */
        std::function<void (bool stateTaken)> aroundAdmittedLockState;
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
    warpedpoc::UncertainLockHeader warpedLockHeader (const juce::String& reason) const;
    enum class WarpedLockWrite
    {
        written,
        notCurrent, // the writer's preparation is no longer the one the lock belongs to
        failed
    };
    /** Writes the lock for the preparation named by operationId and generation; refused
        unless the header and the lock's owner both name it. Logs what was not written. */
    WarpedLockWrite writeWarpedUncertainLock (const warpedpoc::UncertainLockHeader& header, const juce::String& operationId,
                                              juce::int64 generation);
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
    /** "Copy support report": the sanitized log on the system clipboard. */
    void copySupportReport();
    /** "Show in Finder" of the audio files: reveals the working root when it is a folder. */
    void showAudioFiles();
    /** How files and folders are shown to the user (the file manager unless replaced). */
    void setFileRevealer (std::function<void (const juce::File&)> reveal);
    /** The ALIGN page's "Open VocAlign": the road of the device's "align", refusals shown. */
    void openAlignEditorFromView();
    /** The ALIGN page's "Export": only the aligned result of the current Guide and Dub. */
    void exportAlignedFromView();
    bool hasAlignedResult() const;

private:
    void createMainView();
    void wireViewCallbacks();

    std::function<void (const juce::File&)> fileRevealer = [] (const juce::File& file) { file.revealToUser(); };

    std::unique_ptr<ui::HelperMainView> mainView;
    std::unique_ptr<ui::DiagnosticsWindow> diagnosticsWindow;
    juce::String technicalLines; // the runtime's facts above the log in "Technical details"
    // End of the main view's block.

    //==============================================================================
    // EDIT module: what Live's quitting, the quit question and the auto-quit rule read of
    // the EDIT session (MainWindowEdit.cpp). Message thread only.
public:
    zarnedit::EditModule* getEditModule() const noexcept { return editModule.get(); }
    bool isEditQuitQuestionShown() const noexcept { return editQuitQuestionShown; }

private:
    bool editSessionOrEditorOpen() const;
    void closeEditSessionAfterLiveQuit();
    void askEditQuitQuestion();

    std::unique_ptr<zarnedit::EditModule> editModule;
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

    /** <EDIT folder>/"edit-recovery.json". */
    juce::File editRecoveryFile() const;
    /** Message thread (the EDIT commit job): records the open session's pending replacement,
        first moving another clip's unresolved record aside. */
    bool writeEditRecoveryRecord (const juce::String& state, const juce::String& operationId, const juce::File& pendingFile);
    /** Any thread: sets the state of an existing, readable record of that operation; any
        other record, or none, is left alone. */
    void updateEditRecoveryState (const juce::String& state, const juce::String& operationId);
    bool editRecordNamesOperation (const juce::String& operationId) const;
    /** The run's latch, or a recovery record (not the warped lock) among the holds. */
    bool hasUncertainEditResult() const;
    /** Message thread: moves every hold's file into "discarded", unless work is running. */
    bool releaseEditHolds (juce::String& message);
    /** What the question to clear listed: the holds and the two latches the release clears. */
    struct ShownEditHolds { std::vector<editrecovery::Hold> holds; bool editUncertain = false, warpedUncertain = false; };
    /** As above, for exactly what was shown: false with changed set, nothing released, when it is no longer what is there. */
    bool releaseEditHolds (const ShownEditHolds& shown, juce::String& message, bool& changed);
    /** Message thread: asks the user, then releases; the view's "clear unfinished changes". */
    void requestReleaseEditHolds();
    /** With refresh, lists the holds on the calling thread and posts the list to the message
        thread; returns the count the message thread still has. */
    int heldClipCount (bool refresh);
    const juce::Array<editrecovery::Hold>& getHeldClips() const noexcept { return heldClips; }

private:
    std::atomic<bool> editResultUncertain { false }; // an EDIT result of this run could not be recorded
    bool editRecordSetAsideFailed = false;           // message thread: the last record write could not set one aside
    juce::Array<editrecovery::Hold> heldClips;       // message thread
    std::atomic<int> heldClipsSize { 0 };            // its size, for the discovery thread
    // End of the EDIT recovery holds' block.

    //==============================================================================
    // EDIT commands from the device: dispatch, guards, session commands, Commit, Revert and
    // Live's results, the editor list and choice (MainWindowEditCommands*.cpp). Bridge
    // worker threads; work on the EDIT module crosses to the message thread by a hop with
    // a limit per command.
public:
    /** Answers one of the EDIT commands on the bridge worker that received it. */
    bridge::CommandResponse handleEditBridgeAction (const bridge::CommandRequest& request);

    /** The clip is the ALIGN session's Guide or Dub (same track, same id or start within
        0.05 beats). */
    bool editConflictsWithAlign (std::int32_t trackIndex, const juce::String& clipId, double startBeats, juce::String& message) const;
    /** The clip is the one open in EDIT. */
    bool alignConflictsWithEdit (const bridge::ClipAssignment& clip, juce::String& message) const;
    /** Message thread: "editors", "selectedEditor" and "editorChangeAllowed". */
    void fillEditEditors (bridge::CommandResponse& reply);
    bool editEditorChangeAllowed() const;

    /** How long a worker waits for each message-thread job; tests shorten them. */
    struct EditCommandLimits
    {
        int selectClipMs = 90000;
        int readClipMs = 30000;   // Live's file, before the session start: a third of its wait
        int openEditorMs = 60000;
        int closeSessionMs = 15000;
        int commitMs = 25000;     // the whole clip renders inside it
        int resultMs = 15000;     // then as long again for the job's own completion
        int editorsMs = 5000;
    };
    void setEditCommandLimits (EditCommandLimits limits) { editLimits = limits; }
    /** Tests: stands in for the snapshot's copy of Live's file (importAudioFile when unset). */
    void setEditSnapshotImport (zarn::storage::ClipImportOptions::Import import) { editSnapshotImport = std::move (import); }

    /** Live's largest clip gain as the device shows it, in dB. */
    static constexpr double maxClipGainDb = 24.0;
    /** The linear gain of a clip-gain text ("-6 dB"); 1 when it is not a number. */
    static float clipGainLinearFromDisplay (const juce::String& text, bool* clampedOut = nullptr);

private:
    /** What a message-thread job hands back to the worker that waits for it; shared, so it
        outlives whichever side finishes last. The job signals done as its last step. */
    struct EditJob
    {
        std::atomic<bool> ok { false };
        juce::String message, status, renderFile, preparedOriginal, expectedPath, warpedCopyPath;
        std::int32_t trackIndex = -1;
        double startBeats = 0;
        juce::WaitableEvent done { true };
    };
    bridge::CommandResponse editReplyBase (const bridge::CommandRequest& request) const;
    bool runEditHop (std::function<void()> job, int limitMs, juce::String& error);
    bridge::CommandResponse editSelectClip (const bridge::CommandRequest& request);
    bridge::CommandResponse editOpenEditor (const bridge::CommandRequest& request);
    bridge::CommandResponse editEngage (const bridge::CommandRequest& request);
    bridge::CommandResponse editCloseSession (const bridge::CommandRequest& request);
    bridge::CommandResponse editCommitOrRevert (const bridge::CommandRequest& request, bool revert);
    bridge::CommandResponse editResult (const bridge::CommandRequest& request, bool revert);
    bridge::CommandResponse editEditorsCommand (const bridge::CommandRequest& request);
    /** The commit controller failed a replacement that Live never answered. */
    void handleEditCommitTimedOut (const juce::String& operationId);

    /** The EDIT editor a session opens with: the Set's choice when it is usable, else the
        saved default, else the first ready editor. Any thread. */
    struct EditEditorChoice
    {
        juce::File bundle;
        juce::String id, name, version, araClass;
    };
    std::optional<EditEditorChoice> editEditorForSession();

    EditCommandLimits editLimits;
    zarn::storage::ClipImportOptions::Import editSnapshotImport;
    juce::CriticalSection editEditorSelectionLock;
    juce::String editEditorSelection; // the integration id this Live Set chose; empty: the default
    friend struct MainWindowEditCommandsTestAccess;
    // End of the EDIT commands' block.

    //==============================================================================
    // EDIT module binding, the pushes to the device and the EDIT activity page
    // (MainWindowEditBinding.cpp). Message thread, except sendEditTransport, which runs on
    // the thread the hosted editor raises its request on.
public:
    void bindEditModule();
    void sendEditBridgeState (bool connected);
    void sendEditBridgeNeedsUpdate();
    void sendEditTransport (zarnedit::EditAraHost::TransportRequest request, double a, double b);
    void refreshEditActivity();
    juce::String editBridgeSentence() const;
    juce::File bundledBridgeFile() const;
    void revealBundledBridge();
    // End of the EDIT binding's block.

    //==============================================================================
    // ALIGN actions of the device: the dispatcher behind the bridge's action callback, the
    // align request and its job, the editor opening, the committed-audio destination and
    // the shared replacement checks (MainWindowAlignActions.cpp, MainWindowAlignEditor.cpp,
    // MainWindowAlignRecovery.cpp). The dispatcher and the checks run on bridge workers (or
    // the message thread); the align job and openPluginEditor on the message thread.
public:
    /** Every device command but "ping", "getSession" and the session edits; the reply goes
        back to the device. On the message thread the align job runs at once. */
    bridge::CommandResponse handleLiveBridgeAction (const bridge::CommandRequest& request, const bridge::LiveSession& session);

    /** The latch, or an unsettled or unreadable record of the bridge's session. Any thread. */
    bool hasUncertainAlignResult() const;
    /** An uncertain ALIGN or EDIT result. Any thread. */
    bool hasUncertainDestructiveResult() const;

    /** Message thread: prepares the engine's editor instance at Live's rate and shows its
        window; false, with an error status, when it cannot. */
    bool openPluginEditor();

    /** The saved Set's media folder (created when needed) or ownFolder, with a log line
        that names the choice; tag is "ALIGN" or "EDIT". The Set's folder may lie on a share
        that stopped answering: it is looked at on a thread of its own, waited for within
        alignLimits.setFolderMs, and ownFolder is the answer when the look does not finish.
        setPathMayBeEcho: setPath is Live's echo of the Set's path (resolved in that look).
        Caller's thread. */
    juce::File chooseCommittedOutputFolder (const juce::String& setPath, const juce::File& ownFolder, const juce::String& tag,
                                            bool setPathMayBeEcho = false);
    using OutputFolderChoice = std::function<juce::File (const juce::String& setPath, const juce::File& ownFolder,
                                                         const juce::String& tag, juce::String& log)>;
    /** The look of chooseCommittedOutputFolder; any thread, it touches no controller state. */
    static juce::File lookForCommittedOutputFolder (const juce::String& setPath, const juce::File& ownFolder,
                                                    const juce::String& tag, juce::String& log);
    /** Tests: stands in for that look (lookForCommittedOutputFolder when unset). */
    void setOutputFolderChoice (OutputFolderChoice choice)
    {
        outputFolderChoice = choice ? std::move (choice) : OutputFolderChoice (&MainWindow::lookForCommittedOutputFolder);
    }
    /** The Set's media folder when it would be used, else an empty file; creates nothing. */
    juce::File projectMediaFolderFor (const juce::String& setPath) const;
    /** A verified "reverted-" copy of the record's protected Dub and its signature, or an
        empty file, which tells the Revert to place the protected copy itself. Made on a
        thread of its own, waited for within alignLimits.recoveryReadMs: a late copy is deleted.
        Written under a hidden name and moved to its "reverted-" name only when complete and
        verified, never over a file already there. */
    juce::File makeRevertOutputFile (const clipreplacement::RecoveryRecord& record, const juce::String& setPath,
                                     clipreplacement::FileSignature* signature = nullptr);

    /** The session's Dub 1 record; true only when it was read and is valid. */
    bool readRecoveryForSession (const bridge::LiveSession& session, clipreplacement::RecoveryRecord& record,
                                 juce::String& error) const;
    /** The record of one operation: the session's own, else one found under "sessions". */
    bool resolveRecoveryForOperation (const bridge::LiveSession& session, const juce::String& operationId,
                                      clipreplacement::RecoveryRecord& record, juce::File& recordFile,
                                      juce::String& error) const;
    /** Whether every file the record protects is still the recorded file; the files are read
        on a thread of their own, waited for within alignLimits.recoveryReadMs. */
    bool validateRecoveryFiles (const clipreplacement::RecoveryRecord& record, juce::String& error);
    /** Ends the group replacement in progress early: puts back the records of the members
        after the one being finished and writes the group record "partial", or "uncertain"
        when asked or when that fails. Message thread or a bridge worker. */
    void stopReplacementGroup (const bridge::LiveSession& session, bool uncertain);
    /** The key of an aligned Guide/Dub set: paths, beats at four decimals and lifecycle ids;
        empty without Guide and Dub. Commit requires the key of the Align. */
    static juce::String alignSessionKey (const bridge::LiveSession& session);
    /** The Dub's clip name, else "Dub " + n; the short form fits 28 characters. */
    static juce::String groupDubLabel (const bridge::LiveSession& session, int dubNumber);
    static juce::String shortGroupDubLabel (const bridge::LiveSession& session, int dubNumber);

    /** Posts a job that shows the main window on the product's page ("edit", "updates",
        else ALIGN); returns at once. */
    void showRuntimeActivity (const juce::String& product);
    /** Keeps a failure that the device reports for "align" or "edit" (posted); returns at once. */
    void recordDeviceReportedError (const juce::String& product, const juce::String& failure);

    /** How long the worker waits for the align job; tests shorten it. */
    struct AlignActionLimits
    {
        int alignJobMs = 20000;
        int recoveryReadMs = 15000; // each look at the recorded files, and the copy, while a Revert is prepared;
                                    // the reads that prove a Commit or Revert result
        int setFolderMs = 5000;     // the look at the Set's folder for committed audio (ALIGN and EDIT): inside
                                    // the EDIT Commit's wait, with the render still to come
    };
    void setAlignActionLimits (AlignActionLimits limits) { alignLimits = limits; }
    using SignatureCheck = std::function<bool (const juce::File&, const clipreplacement::FileSignature&)>;
    /** Tests: stands in for the look at one recorded file (matchesFileSignature when unset). */
    void setRecoverySignatureCheck (SignatureCheck check)
    {
        recoverySignatureCheck = check ? std::move (check) : SignatureCheck (&clipreplacement::matchesFileSignature);
    }

    const clipreplacement::OperationGate& getOperationGate() const noexcept { return operationGate; }
    /** Any thread: the key of the clips the editor was last opened for. */
    juce::String getAlignedSessionKey() const;

private:
    struct AlignJob;
    void fillAlignReplyBase (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                             const bridge::LiveSession& session) const;
    bool alignShuttingDownOrQuitting();
    bool alignGuardsRefuse (bridge::CommandResponse& reply, const bridge::LiveSession& current);
    void fillDubOptions (bridge::CommandResponse& reply, const bridge::CommandRequest& request);
    void runAlignRequest (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                          const bridge::LiveSession& session);
    void runAlignJob (AlignJob& job);
    /** A bridge worker's wait for a job it posted to the message thread: until done is
        signalled, limitMs has passed, or shutdown begins (shutdown runs on the message
        thread and waits for the workers, so the job could not run meanwhile). */
    enum class PostedJobWait { done, timedOut, shuttingDown };
    PostedJobWait waitForPostedJob (juce::WaitableEvent& done, double limitMs) const;
    void runAlignResult (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                         const bridge::LiveSession& session);
    /** The record checks of hasUncertainAlignResult for one session. */
    bool hasUnsettledAlignRecords (const bridge::LiveSession& session) const;

    AlignActionLimits alignLimits;
    SignatureCheck recoverySignatureCheck { &clipreplacement::matchesFileSignature };
    OutputFolderChoice outputFolderChoice { &MainWindow::lookForCommittedOutputFolder };
    void setAlignedSessionKey (const juce::String& key); // message thread
    juce::String alignedSessionKey;          // under alignedSessionKeyLock: a Commit worker reads it
    juce::CriticalSection alignedSessionKeyLock;
    bool sessionImportPending = false;       // message thread
    juce::String lastFinishedRequestId;      // under replacementLock: read by result workers
    double commitQueueDelayMs = 0.0;
    friend struct MainWindowAlignActionsTestAccess;
    friend struct MainWindowSessionTestAccess;
    // End of the ALIGN actions' block.

    //==============================================================================
    // ALIGN Commit preparation: the protected copy, the aligned render and the pending
    // records of one Dub or of a group, the Dubs rendered together beforehand and the
    // group replacement in flight (MainWindowAlignCommit.cpp). Message thread only; the
    // group pointer alone is shared, under replacementGroupLock.
public:
    /** The multi-Dub replacement in progress: its members in the order Live applies them
        and the index of the one whose result is awaited. */
    struct ReplacementGroup
    {
        juce::String operationId;
        bool isRevert = false;
        juce::String lifecycleId; // of the device that started it
        juce::String projectPath; // the Set of a group Commit; empty for a Revert
        std::vector<clipreplacement::GroupMember> members;
        size_t next = 0;
    };

    /** Protects Dub n (or reuses its record), renders, checks and trims the aligned Dub and
        moves the record to "pendingCommit", written when writeRecord is set. */
    bool prepareCommitFiles (const bridge::LiveSession& session, double tempo, const juce::String& setPath,
                             const juce::String& projectKey, const juce::String& requestId, const juce::String& operationId,
                             juce::String& error, juce::File& commitFile, clipreplacement::RecoveryRecord& record, int dub,
                             bool writeRecord, juce::File* protectedCopyOut = nullptr);
    /** Every Dub of the session as one replacement: one group record, one record per Dub,
        the replacement list and the installed group; nothing is left of it on failure. */
    bool prepareGroupCommitFiles (const bridge::LiveSession& session, double tempo, const juce::String& setPath,
                                  const juce::String& projectKey, const juce::String& requestId,
                                  const juce::String& requestLifecycleId, const juce::String& operationId, juce::String& error,
                                  juce::File& commitFile, clipreplacement::RecoveryRecord& record,
                                  std::vector<bridge::ReplacementEntry>& replacements);
    /** Renders all Dubs in one pass of the engine into "renders-together"; Dubs that came
        out are taken by the aligned render, the others are rendered alone. */
    void preRenderDubsTogether (const bridge::LiveSession& session);
    void discardPreRenderedDubs();
    /** The group record, then every member's record; a failed write is rolled back, and a
        roll-back that fails leaves the ALIGN result uncertain. */
    bool writeGroupRecords (const bridge::LiveSession& session, const juce::String& operationId, bool isRevert,
                            const std::vector<clipreplacement::GroupMember>& members, juce::String& error);

    /** Installs a group (destroying the one it replaces) or takes it away (null). */
    void installReplacementGroup (std::unique_ptr<ReplacementGroup> group);
    std::unique_ptr<ReplacementGroup> takeReplacementGroup();

private:
    zarn::align::CommitDubFiles commitDubFiles (const bridge::LiveSession& session, int dub) const;

    juce::CriticalSection replacementGroupLock;
    std::unique_ptr<ReplacementGroup> replacementGroup; // under replacementGroupLock
    // While a Commit job runs: when its bridge worker stops waiting (message thread).
    std::optional<std::chrono::steady_clock::time_point> commitReadDeadline;
    std::function<void (const juce::File&)> liveFileReadHook; // tests: runs in each read of Live's Dub file
    friend struct MainWindowAlignCommitTestAccess;
    // End of the ALIGN Commit preparation's block.

    //==============================================================================
    // Discovery: the "VST3 scan" pass and the update after it, the ALIGN choice and the EDIT
    // publishing, the user's plug-in requests, the Plug-Ins page model and the storage
    // inventory (MainWindowDiscovery.cpp, MainWindowDiscoveryRequests.cpp,
    // MainWindowDiscoveryPages.cpp). The pass runs on the "VST3 scan" thread; the choice
    // rules on any thread; everything else on the message thread.
public:
    std::optional<DiscoveredPlugin> choosePlugin() const;
    std::optional<DiscoveredPlugin> chooseEditPlugin() const;
    std::vector<DiscoveredPlugin> editEditorCandidates() const;
    juce::String integrationDisplayName (const juce::String& integrationId, juce::String& version) const;
    zarn::discovery::WorkflowSafety currentWorkflowSafety() const;

    void requestPluginRescan();
    void requestAraEditorSearch();
    void requestAddAraEditor (const juce::File& bundle);
    void chooseAraEditorToAdd();
    void removeAddedAraEditor (const juce::String& integrationId);
    void requestPluginLocation (const juce::String& integrationId);
    void useAutomaticPluginLocation (const juce::String& integrationId);
    void setAlignDefault (const juce::String& integrationId);
    void setEditDefault (const juce::String& integrationId);
    bool selectCurrentIntegration (const juce::String& integrationId, juce::String& error);
    /** What the location chooser does with a chosen path (tests call it without a chooser). */
    void applyChosenPluginLocation (const juce::String& integrationId, const juce::File& chosen);
    /** What the add chooser does with a chosen path. */
    void applyChosenAraEditor (const juce::File& chosen);

    void publishEditIntegration();
    void applyDiscoveryUi();
    /** Troubleshooting: the inventory of the working root and the held EDIT changes. */
    void refreshStorageInventory();
    /** The ALIGN workflow display from the given session, or from the bridge's. */
    void refreshWorkflow (std::optional<bridge::LiveSession> session = std::nullopt);
    /** Rebuilds and shows the ALIGN activity from the last record and the current facts. */
    void refreshActivityStatus();
    /** Puts a device-reported error on the activity while its state is the one the error
        arrived in; clears the error for good once the activity moved on. */
    static void showDeviceError (ui::ActivityInfo& info, ErrorRecord& error);
    const ui::ActivityInfo& getLastAlignActivity() const noexcept { return lastAlignActivity; }

    const ui::DiscoveryPageModel& getDiscoveryModel() const noexcept { return discoveryModel; }
    const ui::StorageModel& getStorageModel() const noexcept { return storageModel; }
    bool isEditBridgeInstalled() const noexcept { return editBridgeInstalled.load(); }
    juce::String getAlignProblem() const { return alignProblem; }
    juce::String getAlignProblemHint() const { return alignProblemHint; }
    bool isDiscoveryPassRunning() const { return isThreadRunning(); }
    bool isEditorSearchBusy() const noexcept { return searchBusy.load(); }
    int getDiscoveryUpdateCount() const noexcept { return discoveryUpdates; }
    /** The last progress line an update took from a running search. */
    juce::String getLastSearchProgress() const { return lastSearchProgress; }

    /** The EDIT Bridge's install folders, in the order they are tested. */
    static juce::Array<juce::File> editBridgeInstallCandidates();

private:
    void startDiscoveryPass();
    void runHostPipeline();
    void chooseAlignIntegration (juce::String& logText);
    void reportSearchProgress (int done, int total);
    void holdSearchBusy (double& until);
    bool editorListRequestsIdle() const;
    void openBundleChooser (const juce::String& title, std::function<void (const juce::File&)> chosen);
    void publishEditDefault (const juce::String& integrationId, const juce::String& qualificationSelection);
    juce::String takeDiscoveryText (juce::String& member);

    juce::CriticalSection discoveryLock;
    std::atomic<bool> rescanRequested { false }, searchRequested { false }, searchBusy { false }, addBusy { false };
    std::atomic<bool> editBridgeInstalled { false };
    juce::File pendingManualEditor;                 // under discoveryLock
    bool pendingLocationSet = false;                // under discoveryLock
    juce::String pendingLocationId;                 // under discoveryLock
    juce::File pendingLocationBundle;               // under discoveryLock
    juce::String locationError, searchMessage, searchProgressText; // under discoveryLock
    juce::String discoveryMessage;                  // message thread
    juce::String lastSearchProgress;                // message thread
    zarn::discovery::SearchProgressThrottle searchProgressThrottle;
    ui::PlugInsPageState plugInsPageState;          // message thread
    mutable juce::CriticalSection editSelectionLock;
    juce::String editQualificationSelection;        // under editSelectionLock
    ui::DiscoveryPageModel discoveryModel;          // message thread
    ui::StorageModel storageModel;                  // message thread
    std::unique_ptr<juce::FileChooser> pluginFileChooser;
    std::unique_ptr<zarn::platform::Timer> busyHintTimer; // ends the busy hints of the requests
    std::atomic<bool> discoveryPassEnded { true };  // the running pass has done its last step
    int discoveryUpdates = 0;
    ui::ActivityInfo lastAlignActivity;             // message thread
    bool activityGuideSet = false, activityDubSet = false;
    // End of the discovery block.

    //==============================================================================
    // ALIGN session update: the device's session edits as the bridge posts them, the
    // session's files, the clip import, the shared Arrangement window, the engine reload and
    // the ALIGN clip rows (MainWindowSession.cpp, MainWindowSessionFiles.cpp). Message
    // thread only.
public:
    /** The bridge's session callback; ends in exactly one acknowledgement of the edit. */
    void handleLiveSessionUpdate (const bridge::CommandRequest& request, bridge::LiveSession session);
    bool checkMultiDubSession (const bridge::CommandRequest& request, const bridge::LiveSession& session, juce::String& sentence);
    /** "confirmed", "durationSeconds" and "waveformPeaks" of every assigned clip. */
    bool preparePanelState (bridge::LiveSession& session, juce::String& sentence);
    /** Stages every assigned clip's audio at Live's rate in the session folder. */
    bool importLiveClipAudio (const bridge::LiveSession& session, juce::String& sentence);
    void traceClipImport (const juce::String& message);
    /** One entry in "vocalign-capture.log" (LF; past 256 KiB cut to its last 65536
        characters, kept with CR LF). */
    void traceVocAlignCapture (const juce::String& text);
    bool padSessionAudioToArrangement (const bridge::LiveSession& session, juce::String& sentence);
    bool padMultiDubSessionAudio (const bridge::LiveSession& session, juce::String& sentence);
    /** Cuts an aligned render of the shared window back to Dub n's own range, in place. */
    bool trimAlignedOutputToDubClip (const juce::File& rendered, juce::String& sentence, int dubNumber);
    /** Hands the staged Guide and Dubs to the engine; true when it holds them. */
    bool reloadAraFromLiveSession (const bridge::LiveSession& session);
    bool checkSessionSampleRates (const bridge::LiveSession& session, juce::String& sentence) const;

    juce::String lifecycleIdFor (const bridge::LiveSession& session) const;
    juce::File sessionGuideFile (const bridge::LiveSession& session) const;
    juce::File sessionDubFile (const bridge::LiveSession& session, int dubNumber = 1) const;
    juce::File sessionRecoveryFile (const bridge::LiveSession& session, int dubNumber = 1) const;
    juce::File sessionGroupFile (const bridge::LiveSession& session) const;

    /** Brings the ALIGN clip rows in line with the session (the bridge's when null). */
    void updateClipRows (const bridge::LiveSession* session = nullptr);

    const zarn::align::ArrangementWindowPlan& getArrangementWindowPlan() const noexcept { return arrangementWindowPlan; }
    const zarn::align::AlignClipRowsModel& getAlignClipRows() const noexcept { return alignClipRows; }
    /** Retries and pauses of the clip import; tests make them fail on purpose and not wait. */
    void setClipImportOptions (zarn::storage::ClipImportOptions importOptions) { clipImportOptions = std::move (importOptions); }

private:
    void refreshSessionDisplays (const bridge::LiveSession& session);
    /** Hands the clip rows model to the ALIGN page (MainWindowView.cpp). */
    void showAlignClipRows();

    zarn::align::ArrangementWindowPlan arrangementWindowPlan;
    zarn::align::AlignClipRowsModel alignClipRows;
    zarn::storage::ClipImportOptions clipImportOptions;
    // End of the ALIGN session update's block.

    //==============================================================================
    // The capture chain after the editor window opened: one-shot steps on the message
    // thread that select the clips, try VocAlign 7's direct set-up and press each lane's
    // Capture control with retries (MainWindowCapture.cpp). Message thread only; every
    // step checks the editor-session generation and the window before it acts.
public:
    /** Called by openPluginEditor once its window is shown: reloads the timing, skips the
        automatic presses once when the previous press never finished, else schedules the
        assign step (and the select step when the window was reused). */
    void beginAlignmentEngineCapture (bool windowReused);
    void assignClipsIntoAlignmentEngine();
    void startAlignmentEngineCapture();
    void setUpVocAlign7Directly (int generation);
    void prepareAlignmentEngineLane (zarn::align::CaptureLane lane, int generation);
    void captureAlignmentEngineLane (zarn::align::CaptureLane lane, int generation, int attempt);
    juce::File vocAlignCaptureMarkerFile() const;
    juce::File vocAlignCaptureTraceFile() const;
    const zarn::align::CaptureTiming& getCaptureTiming() const noexcept { return captureTiming; }
    int getCaptureDubNumber() const noexcept { return captureDubNumber; }

private:
    bool captureStepIsCurrent (int generation) const;
    /** Runs step after ms unless the controller is gone or shutting down by then. */
    void afterCaptureDelay (int ms, std::function<void()> step);
    void runCaptureSelectStep (int generation);
    void settleCaptureMarker (const juce::String& markerText);

    zarn::align::CaptureTiming captureTiming = zarn::align::loadCaptureTiming (workingFolders.getRoot());
    int captureDubNumber = 1;
    juce::String lastCaptureDetail;
    zarn::align::CaptureSteps captureSteps { clock };
    friend struct MainWindowCaptureTestAccess;
    // End of the capture chain's block.

    //==============================================================================
    // ALIGN Commit and Revert requests, the finalisation of Live's results, its watchdog,
    // refusal and timeout, and the group Revert (MainWindowAlignCommitRequests.cpp,
    // MainWindowAlignFinalize.cpp, MainWindowAlignFinalizeWatchdog.cpp). Requests and results
    // arrive on bridge workers; the Commit job, the verification and the watchdog run on the
    // message thread.
public:
    /** The workflow whose replacement awaits Live's result; only its own result (by
        operation id) releases the awaiting pair. */
    enum class ReplacementWorkflow
    {
        none,
        align,
        edit
    };

    /** The failure sentence of an ALIGN Commit or Revert for the device: internal texts
        become reviewed sentences that end by saying Live was not changed. */
    static juce::String safePreflightMessage (const juce::String& text, bool preparedDubSafe);

    /** Limits of the finalisation; tests shorten them. */
    struct FinalizeLimits
    {
        int verifyMs = 20000;          // the worker's wait for the verification job
        int watchdogPerClipMs = 60000; // the watchdog fires after max(1, clips) times this
        int commitWaitMs = 0;          // when positive, replaces the Commit job's computed limit
    };
    void setFinalizeLimits (FinalizeLimits limits) { finalizeLimits = limits; }

    /** Any thread: the result of a Commit or Revert, verified on the message thread. */
    bool finishReplacementResultOnMessageThread (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                                 bool isRevert, bridge::CommandResponse& reply);
    /** Message thread: proves which file the Dub clip plays and settles the record. */
    bool finishReplacementResult (const bridge::CommandRequest& request, const bridge::LiveSession& session, bool isRevert,
                                  bridge::CommandResponse& reply);
    void armReplacementFinalizationWatchdog (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                             bool isRevert, const juce::String& operationId, int clipCount);
    void abandonReplacementResultAfterTimeout (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                               bool isRevert, bridge::CommandResponse& reply);
    /** The bridge's callback for a result its finalisation lease guard refused. */
    void rejectReplacementFinalization (const bridge::CommandRequest& request, const juce::String& refusal);
    /** Bridge worker: a Revert of a session with several Dubs. */
    bool prepareGroupRevert (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                             bridge::CommandResponse& reply);

    /** Marks a replacement as handed to Live by the device with that lifecycle id. */
    void awaitLiveResult (ReplacementWorkflow workflow, const juce::String& operationId, const juce::String& lifecycleId);
    /** Clears the awaiting pair when it belongs to that workflow and operation; true when it did. */
    bool releaseAwaitedResult (ReplacementWorkflow workflow, const juce::String& operationId);
    bool isAwaitingLiveResult (ReplacementWorkflow workflow, const juce::String& operationId) const;

private:
    struct CommitJob;
    bool alignRequestAlreadyCompleted (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                       bridge::CommandResponse& reply);
    void runCommitRequest (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                           const bridge::LiveSession& session);
    void runCommitJob (CommitJob& job);
    void runRevertRequest (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                           const bridge::LiveSession& session);
    /** Step 5 onwards of finishReplacementResult, once the record is known. */
    bool settleReplacementResult (const bridge::CommandRequest& request, const bridge::LiveSession& session, bool isRevert,
                                  bridge::CommandResponse& reply, clipreplacement::RecoveryRecord record,
                                  const juce::File& recordFile, int groupDub, size_t groupIndex, size_t groupSize,
                                  const juce::String& groupLifecycleId, const juce::String& groupProjectPath);
    /** Posts the status, log line, workflow refresh and auto-quit check of an uncertain end. */
    void postUncertainEnd (const juce::String& status, const juce::String& logLine);

    FinalizeLimits finalizeLimits;
    std::vector<std::unique_ptr<juce::Timer>> finalizeWatchdogs; // message thread
    ReplacementWorkflow replacementWorkflow = ReplacementWorkflow::none; // under replacementLock
    juce::String replacementOperationId;                                 // under replacementLock
    friend struct MainWindowAlignFinalizeTestAccess;
    // End of the ALIGN finalisation's block.

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};
