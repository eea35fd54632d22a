#pragma once

#include "app/DiagnosticsLog.h"
#include "bridge/DeviceLease.h"
#include "bridge/LiveBridgeServer.h"
#include "discovery/AraEditorSearch.h"
#include "discovery/PluginScanner.h"
#include "platform/Clock.h"
#include "storage/DubTrackMemory.h"
#include "storage/OperationGate.h"
#include "storage/WaveformCache.h"
#include "storage/WorkingFolders.h"
#include "ui/StatusIndicator.h"
#include "ui/StatusWording.h"
#include "warped/PreparationTransaction.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

/*  The application's one controller. It is the main window, the discovery worker thread
    and an asynchronous updater at once, and it owns every runtime component for the life
    of the process: the working folders, the plug-in scanner, the ARA editor search, the
    device lease, the Live bridge server, the waveform cache, the Dub track memory, the
    operation gate and the warped-clip preparation. It reaches the components through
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

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};
