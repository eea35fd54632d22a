/*
 * Builds the controller in a fixed order and tears it down again. The constructor creates the
 * view, the alignment engine and the EDIT module, wires callbacks into the bridge and lease,
 * starts both, and posts the first Live check. Jobs run through post and the timers are dropped
 * once alive is cleared or shutdown has begun. Bridge callbacks are guarded by existing instead,
 * which only the destructor clears.
 */
#include "app/MainWindow.h"

#include "platform/ApplicationFocus.h"
#include "storage/DataRoots.h"

namespace
{
DeviceLease::Options leaseOptions (const MainWindow::Options& options)
{
    DeviceLease::Options lease;
    lease.port = options.leasePort;
    lease.fallbackReplyPort = options.leaseReplyPort;
    lease.clock = options.clock;
    lease.traceFile = options.leaseTrace;
    return lease;
}

LiveBridgeServer::Options bridgeOptions (const MainWindow::Options& options)
{
    LiveBridgeServer::Options bridge;
    bridge.port = options.bridgePort;
    bridge.pushPort = options.pushPort;
    bridge.finalisationTrace = options.finalisationTrace;
    return bridge;
}

juce::Colour windowBackground()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
}
} // namespace

MainWindow::MainWindow (const juce::String& name)
    : MainWindow (name, Options())
{
}

// Members initialise in declaration order: clock binds to the options' clock or the system clock,
// and workingFolders exists before dubTrackMemory reads its root.
MainWindow::MainWindow (const juce::String& name, Options opts)
    : juce::DocumentWindow (name, windowBackground(), juce::DocumentWindow::allButtons, false),
      juce::Thread ("VST3 scan"),
      options (std::move (opts)),
      clock (options.clock != nullptr ? *options.clock : zarn::platform::systemClock()),
      workingFolders (options.workingRoot),
      deviceLease (leaseOptions (options)),
      liveBridgeServer (bridgeOptions (options)),
      dubTrackMemory (workingFolders.getRoot().getChildFile ("dub-tracks.json")),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    // Each timer stops itself before its job, so it fires once per start; the captured alive token
    // makes a late tick do nothing.
    transientMenuTimer = clock.createTimer ([this, token = alive]
    {
        transientMenuTimer->stopTimer();
        if (token->load() && ! shuttingDown.load())
            publishMenuLine();
    });
    liveWatchTimer = clock.createTimer ([this, token = alive]
    {
        liveWatchTimer->stopTimer();
        if (token->load() && ! shuttingDown.load())
            watchLiveProcess();
    });

    createMainView();

    createAlignEngine();

    bindEditModule();

    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (920, 600, 1360, 900);
    // mainView stays owned by its unique_ptr member; true makes the window follow the view's size.
    setContentNonOwned (mainView.get(), true);
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        setCentrePosition (display->userArea.getCentre());

    wireViewCallbacks();

    createUpdateChecker();

    // A lock left by an earlier run blocks its clip before the first request is served.
    restoreWarpedUncertainLock();

    // Files an earlier run was still making when it quit or crashed; none of this run's yet.
    workingFolders.removeUnfinishedFiles();

    // Callbacks are installed before deviceLease and liveBridgeServer start, so no request or
    // state change arrives without a handler.
    installBridgeCallbacks();

    deviceLease.start();
    liveBridgeServer.start();

    appendLog ("Live bridge listening on 127.0.0.1:" + juce::String (options.bridgePort));

    setStatus (ui::StatusIndicator::busy, "Starting up");
    refreshWorkflow();
    updateClipRows();

    setVisible (false);

    // The first pass scans without forcing; its update chooses the integrations.
    if (options.discoverAtStart)
        startDiscoveryPass();

    // Posted so that the first Live check runs on the message thread after construction returns.
    post ([this]
    {
        checkLiveProcess();
        watchLiveProcess();
    });
}

// existing is cleared before shutdown, so that bridge callbacks already posted through
// untilDestroyed do nothing.
MainWindow::~MainWindow()
{
    existing->store (false);
    shutdown();
}

void MainWindow::installBridgeCallbacks()
{
    // The session, error and ping callbacks are posted to the message thread and so are wrapped by
    // untilDestroyed. The guards and the action callback return their answers to the bridge and
    // are installed unwrapped.
    liveBridgeServer.setSessionCallback (untilDestroyed ([this] (const bridge::CommandRequest& request, const bridge::LiveSession& session) { handleLiveSessionUpdate (request, session); }));
    liveBridgeServer.setErrorCallback (untilDestroyed ([this] (const juce::String& text) { handleLiveBridgeError (text); }));
    liveBridgeServer.setPingCallback (untilDestroyed ([this] { handleLiveBridgePing(); }));
    liveBridgeServer.setSessionMutationGuard ([this] (const bridge::CommandRequest& request, juce::String& error)
    {
        return sessionEditAllowed (request, error);
    });
    liveBridgeServer.setActionCallback ([this] (const bridge::CommandRequest& request, const bridge::LiveSession& session) { return handleLiveBridgeAction (request, session); });
    liveBridgeServer.setLeaseGuard ([this] (const juce::String& lifecycleId, juce::String& error)
    {
        return deviceLease.validateOwner (lifecycleId, error);
    });
    liveBridgeServer.setReplacementFinalizationLeaseGuard ([this] (const juce::String& lifecycleId, juce::String& error)
    {
        return finalisationLeaseAllowed (lifecycleId, error);
    });
    liveBridgeServer.setReplacementFinalizationRejectedCallback ([this] (const bridge::CommandRequest& request, const juce::String& refusal) { rejectReplacementFinalization (request, refusal); });

    deviceLease.setStateCallback ([this] { postLeaseStateUpdate(); });
    deviceLease.setErrorCallback ([this] (const juce::String& text) { postLeaseError (text); });
}

// The token is captured by value, so a job that runs after destruction sees the cleared flag and
// never touches this.
void MainWindow::post (std::function<void()> job)
{
    juce::MessageManager::callAsync ([this, token = alive, job = std::move (job)]
    {
        if (token->load() && ! shuttingDown.load())
            job();
    });
}

void MainWindow::quitApplication()
{
    if (options.quitApplication)
        options.quitApplication();
    else
        juce::JUCEApplicationBase::quit();
}

// A step started at 1000.0 ms and logged at 1012.46 ms reads "12.5 ms".
void MainWindow::logShutdownStep (const char* step, double stepStartMs, double shutdownStartMs) const
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    juce::Logger::writeToLog ("ALIGN shutdown: " + juce::String (step) + " " + juce::String (now - stepStartMs, 1)
                              + " ms; total " + juce::String (now - shutdownStartMs, 1) + " ms");
}

bool MainWindow::quitPendingForReads() const
{
    return shuttingDown.load() || zarn::platform::quitRequestedBySignal();
}

// The exchange makes any second call, such as the destructor's after an explicit shutdown, return
// at once. Clearing alive and bumping both generations first makes posted jobs, timer ticks and
// generation-checked steps stand down before the parts stop.
void MainWindow::shutdown()
{
    if (shuttingDown.exchange (true))
        return;

    alive->store (false);
    ++editorSessionGeneration;
    ++operationGeneration;
    cancelPendingUpdate();
    transientMenuTimer->stopTimer();
    liveWatchTimer->stopTimer();
    // Cancels a check in flight; its result is dropped and nothing is written.
    updateChecker.reset();

    const auto shutdownStart = juce::Time::getMillisecondCounterHiRes();
    auto stepStart = shutdownStart;

    // Dry first and move the region to the next session id, so that a Bridge stops trusting
    // the ring; then close the session, which leaves the region idle.
    if (editModule != nullptr)
    {
        editModule->invalidateForRuntimeLoss();
        editModule->closeSession();
    }
    logShutdownStep ("EDIT runtime released", stepStart, shutdownStart);

    stepStart = juce::Time::getMillisecondCounterHiRes();
    deviceLease.stop();
    logShutdownStep ("device lease stopped", stepStart, shutdownStart);

    stepStart = juce::Time::getMillisecondCounterHiRes();
    liveBridgeServer.stop();
    logShutdownStep ("bridge stopped", stepStart, shutdownStart);

    stepStart = juce::Time::getMillisecondCounterHiRes();
    signalThreadShouldExit();
    // -1 waits with no time limit for the VST3 scan thread to notice threadShouldExit.
    waitForThreadToExit (-1);
    logShutdownStep ("scanner stopped", stepStart, shutdownStart);

    closeDiagnosticsWindow();
    // The alignment engine shuts down last, after the scanner thread has stopped, and is given the
    // shutdown start time.
    shutDownAlignEngine (shutdownStart);
}
