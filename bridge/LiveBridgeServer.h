#pragma once

#include "bridge/CommandRequest.h"
#include "bridge/CommandResponse.h"
#include "bridge/RuntimeRegistry.h"
#include "platform/TraceFile.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

/*  The application's end of the loopback protocol with the Live device: one TCP worker
    ("Live bridge TCP", one JSON line per connection) and one UDP worker ("Live bridge UDP",
    plain JSON, an OSC string or OSC int32 code points) on 127.0.0.1:47150. Every request
    line gets exactly one reply: the server checks the runtime identity and lifecycle, its
    own shutdown and the device lease, answers "ping" and "getSession" itself, applies the
    ALIGN session edits to a copy of its session and waits for the controller to confirm
    them, and hands every other command to the action callback on the worker thread.
    Pushes go to UDP 127.0.0.1:47151.

    It reaches the controller only through eight callbacks installed before start: the
    session, error and ping callbacks are posted to the message thread; the mutation
    guard, the action callback, the two lease guards and the finalisation-rejected
    callback run on the worker that received the request. Construct, start, stop and
    destroy on the message thread; the accessors and sendPush are safe from any thread.
*/
class LiveBridgeServer
{
public:
    static constexpr int defaultPort = 47150;
    static constexpr int defaultPushPort = 47151;

    struct Options
    {
        int port = defaultPort;          // TCP and UDP; 0 lets each pick a free port (tests)
        int pushPort = defaultPushPort;  // pushes, and replies without a usable "replyPort"
        juce::File finalisationTrace;    // "/tmp/align-p05-native-trace.log" when unset
        int sessionEditWaitMs = 30000;   // how long a session edit waits for the controller
        int tcpConnectionDeadlineMs = 5000; // a connection must deliver its line within this
        std::size_t tcpLineCapBytes = 1024 * 1024;
    };

    /** What handleLine gives a worker: the reply and the request's "replyPort" (0 when it
        named none that is a number). */
    struct HandledLine
    {
        juce::String json;
        std::int32_t replyPort = 0;
    };

    using SessionCallback = std::function<void (const bridge::CommandRequest&, const bridge::LiveSession&)>;
    using ErrorCallback = std::function<void (const juce::String&)>;
    using PingCallback = std::function<void()>;
    using SessionMutationGuard = std::function<bool (const bridge::CommandRequest&, juce::String&)>;
    using ActionCallback = std::function<bridge::CommandResponse (const bridge::CommandRequest&, const bridge::LiveSession&)>;
    using LeaseGuard = std::function<bool (const juce::String& lifecycleId, juce::String& error)>;
    using FinalizationRejectedCallback = std::function<void (const bridge::CommandRequest&, const juce::String&)>;

    LiveBridgeServer();
    explicit LiveBridgeServer (Options options);
    ~LiveBridgeServer();

    /** Draws a new lifecycle id, restarts the registry and starts both workers; does
        nothing while running. Always true: sockets that cannot be opened are reported
        through the error callback. */
    bool start();

    /** Refuses every further request, wakes a waiting session edit, joins both workers.
        May run more than once. */
    void stop();

    bool isRunning() const noexcept { return running.load(); }

    /** The ports the workers listen on, 0 while a worker is not listening. */
    int tcpPort() const noexcept { return boundTcpPort.load(); }
    int udpPort() const noexcept { return boundUdpPort.load(); }

    juce::String getHelperLifecycleId() const;

    bridge::LiveSession getSession() const;
    void clearClipAssignments();

    zarn::platform::RuntimeSnapshot getRuntimeSnapshot() const;
    void setRuntimeConnection (zarn::platform::RuntimeConnectionState state);
    void setRuntimeAlignIntegration (const juce::String& integrationId, const juce::String& integrationName,
                                     zarn::platform::IntegrationState integrationState,
                                     zarn::platform::CompatibilityStatus compatibility, const juce::String& failureText);
    void setRuntimeEditIntegration (const juce::String& integrationId, const juce::String& integrationName,
                                    zarn::platform::IntegrationState integrationState,
                                    zarn::platform::CompatibilityStatus compatibility, const juce::String& failureText);
    void setRuntimeDefaultIntegration (zarn::platform::ModuleId moduleId, const juce::String& integrationId);
    void setRuntimeDeviceLease (const juce::String& owner, bool held, std::uint64_t ownerChanges);

    void setUpdateAvailable (const juce::String& text);
    void setEditBridgeSessionState (bool sessionActive, bool bridgeConnected, bool bridgeReportedMissing);

    /** Sends one push ("/r", ",s", "j:" + JSON) to the push port from a new socket, whatever
        the server's state. Empty text sends nothing. */
    void sendPush (const juce::String& json);

    /** Install all eight before start; they are not guarded while the workers run. */
    void setSessionCallback (SessionCallback callback);
    void setErrorCallback (ErrorCallback callback);
    void setPingCallback (PingCallback callback);
    void setSessionMutationGuard (SessionMutationGuard callback);
    void setActionCallback (ActionCallback callback);
    void setLeaseGuard (LeaseGuard callback);
    void setReplacementFinalizationLeaseGuard (LeaseGuard callback);
    void setReplacementFinalizationRejectedCallback (FinalizationRejectedCallback callback);

    /** One request line to one reply; never fails. Called by the workers. */
    HandledLine handleLine (const juce::String& line);

    /** The controller's answer to one posted session change (message thread). An answer
        whose keys do not match the waiting edit is ignored. */
    void acknowledgeSessionAssignment (const juce::String& requestId, const juce::String& command,
                                       const juce::String& sessionId, const bridge::LiveSession& session,
                                       bool ok, const juce::String& message);

    /** Writes the runtime keys of a reply from one copy of the registry. */
    void populateRuntimeMetadata (bridge::CommandResponse& response) const;

private:
    class TcpWorker;
    class UdpWorker;

    bridge::CommandResponse processRequest (const bridge::CommandRequest& request);
    void routeRequest (bridge::CommandResponse& reply, const bridge::CommandRequest& request);
    // Both return true when the reply is the action callback's, metadata included.
    bool runActionPath (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                        const bridge::LiveSession& session);
    bool runAlignActionPath (bridge::CommandResponse& reply, const bridge::CommandRequest& request);
    void runSessionEditPath (bridge::CommandResponse& reply, const bridge::CommandRequest& request);
    void takeAcknowledgedAnswerLocked (bridge::CommandResponse& reply);
    void closeHandshakeLocked();
    void rejectFinalization (const bridge::CommandRequest& request, const juce::String& reason);
    void traceFinalization (const juce::String& text);

    void notifySession (const bridge::CommandRequest& request, const bridge::LiveSession& session);
    void notifyError (const juce::String& text);
    void notifyPing();

    void serveTcp (TcpWorker& worker);
    void serveUdp (UdpWorker& worker);

    const Options options;

    juce::CriticalSection sessionLock; // re-entrant
    bridge::LiveSession session;
    zarn::platform::RuntimeRegistry registry;
    std::atomic<bool> editSessionActive { false }, editBridgeConnected { false }, editBridgeMissing { false };
    juce::CriticalSection updateLock;
    juce::String updateAvailable;
    juce::SpinLock idLock;
    juce::String helperLifecycleId; // guarded by idLock

    // The hand-shake block, guarded by sessionLock.
    juce::WaitableEvent assignmentEvent; // resets itself when a wait succeeds
    bool assignmentPending = false;
    bool assignmentAcknowledged = false;
    juce::String pendingRequestId, pendingCommand, pendingSessionId;
    bridge::LiveSession acknowledgedSession;
    bool acknowledgedOk = false;
    juce::String acknowledgedMessage;

    SessionCallback sessionCallback;
    ErrorCallback errorCallback;
    PingCallback pingCallback;
    SessionMutationGuard sessionMutationGuard;
    ActionCallback actionCallback;
    LeaseGuard leaseGuard;
    LeaseGuard finalizationLeaseGuard;
    FinalizationRejectedCallback finalizationRejectedCallback;

    zarn::platform::TraceFile finalisationTrace;

    std::unique_ptr<TcpWorker> tcpWorker;
    std::unique_ptr<UdpWorker> udpWorker;
    std::atomic<bool> running { false };
    std::atomic<bool> stopping { false };
    std::atomic<int> boundTcpPort { 0 }, boundUdpPort { 0 };

    JUCE_DECLARE_NON_COPYABLE (LiveBridgeServer)
};
