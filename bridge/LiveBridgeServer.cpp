/*
 * Runs a loopback request server in two worker threads. The TCP worker reads one
 * newline-terminated JSON line per connection, and the UDP worker reads one JSON request per
 * datagram; both hand the text to handleLine, which parses it, checks the runtime and launcher
 * identity and the runtime lifecycle id, and routes the command. Session edits post the edited
 * session to the session callback on the message thread, then block the worker until
 * acknowledgeSessionAssignment answers or the wait times out; the hand-shake fields and the
 * session are guarded by sessionLock. Session, error and ping notices are posted asynchronously,
 * while the action callback, the guards and the finalization-rejected callback run on the worker
 * thread. start launches both workers and stop signals and joins them.
 */
#include "bridge/LiveBridgeServer.h"

#include "bridge/AlignSessionEdit.h"
#include "bridge/JsonValue.h"
#include "bridge/OscFraming.h"
#include "platform/LoopbackUdp.h"
#include "shared/Product.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace
{
// Slice in milliseconds that every poll and receive waits before the loop checks threadShouldExit
// again; it bounds how long a worker takes to notice stop.
constexpr int pollMs = 250;
// Bytes taken per recv; they are appended to a growing buffer until a line feed arrives or the
// line cap is passed.
constexpr int tcpReadPieceBytes = 1024;
constexpr int udpBufferBytes = 65507; // the largest UDP payload over IPv4
// Backlog passed to listen for connections not yet accepted.
constexpr int listenQueueLength = 16;

// Every request must name exactly this pair in runtimeId and launcherId, or it is refused with
// msgIdentity before any routing.
const char* const expectedRuntimeId = "example.zarn.runtime";
const char* const expectedLauncherId = "example.zarn.m4l.launcher";

// Sentences returned to the device in the reply's error field; msgLeaseDefault is used only when
// the lease guard gives no text of its own.
const char* const msgIdentity = "Unsupported runtime identity. Install the current Zarn.amxd and runtime.";
const char* const msgLifecycle = "Runtime lifecycle changed. Resynchronize Zarn before retrying.";
const char* const msgLeaseDefault = "ALIGN can't reach the Zarn device in Live. Wait a moment, then try again. If this stays, add the device again.";
const char* const msgNoActionHandler = "Action handler not configured.";
const char* const msgSessionIdRequired = "sessionId is required.";
const char* const msgSetAgain = "Set Guide and Dub again after reloading the device.";
const char* const msgClipName = "clip.name is required.";
const char* const msgArrangementOnly = "Arrangement View only. Select an Arrangement audio clip.";
const char* const msgClipFile = "clip.filePath is required. Use an audio clip that exists on disk.";
const char* const msgNoDubsTicked = "Tick at least one clip, then add the Dubs.";
const char* const msgGuardBusy = "ALIGN is busy. Wait for the current operation to finish.";
const char* const msgNeedsFirstDub = "Set the first Dub with Set Dub, then add more.";
const char* const msgNotCurrent = "This ALIGN session is no longer current. Refresh it before clearing a clip.";
const char* const msgEditBusy = "ALIGN is busy preparing the selected clip. Wait, then try again.";
const char* const msgAlignShuttingDown = "ALIGN is shutting down.";
const char* const msgNotConfirmed = "ALIGN could not confirm the prepared audio. Set the clip again, then retry.";

// Trace file used when Options names none, that is, when it holds a default-constructed
// juce::File.
juce::File defaultFinalisationTrace()
{
    return juce::File ("/tmp/align-p05-native-trace.log");
}

// Trace line format: a day, month, year and time stamp, a space, CR LF endings, and the cutToTail
// size rule with a 256 KiB limit and 65536 kept characters.
zarn::platform::TraceFile::Options finalisationTraceOptions()
{
    zarn::platform::TraceFile::Options o;
    o.stamp = zarn::platform::TraceFile::Stamp::dayMonthYearTime;
    o.separator = " ";
    o.lineEnding = "\r\n";
    o.sizeRule = zarn::platform::TraceFile::SizeRule::cutToTail;
    o.limitBytes = 256 * 1024;
    o.keepCharacters = 65536;
    return o;
}

// Empty names become "unknown" so a reply never carries an empty state field; the view's length is
// used, so the name need not end in a NUL.
juce::String nameOrUnknown (std::string_view name)
{
    return name.empty() ? juce::String ("unknown") : juce::String (juce::CharPointer_UTF8 (name.data()), name.size());
}

// The length is passed explicitly, so the text is not cut at an embedded NUL byte.
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// Commands routed to runSessionEditPath: five that assign clips and three that only clear them.
bool isSessionEditCommand (const juce::String& cmd)
{
    return cmd == "setGuide" || cmd == "setDub" || cmd == "addDub" || cmd == "addDubs" || cmd == "setDubs"
        || cmd == "clearGuide" || cmd == "clearDub" || cmd == "clearDubs";
}

// Assigning commands, whose request.clip must pass clipRefusal before the session is touched.
bool isAssigningCommand (const juce::String& cmd)
{
    return cmd == "setGuide" || cmd == "setDub" || cmd == "addDub" || cmd == "addDubs" || cmd == "setDubs";
}

/** The sentence of the first check a clip fails, or empty text. */
juce::String clipRefusal (const bridge::ClipAssignment& clip)
{
    // Checks run in a fixed order: name, then arrangement, then file path. For example, a named
    // non-arrangement clip with no file path is refused as arrangement-only, not for its path.
    if (clip.name.isEmpty())
        return msgClipName;
    if (! clip.isArrangement)
        return msgArrangementOnly;
    if (clip.filePath.isEmpty())
        return msgClipFile;
    return {};
}

/** A datagram addressed "/r" is a reply or a push, never a request: answering it could
    start a loop between the bridge and whoever echoes replies. */
bool isReplyDatagram (const std::uint8_t* data, int size)
{
    // Matches an OSC address "/r" followed by its NUL terminator in the first three bytes;
    // datagrams shorter than three bytes never match.
    return size >= 3 && data[0] == '/' && data[1] == 'r' && data[2] == 0;
}

// Steady clock, so connection deadlines do not move when the wall clock is changed.
std::int64_t steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** Waits up to timeoutMs for events on fd; like poll, but retried on EINTR. */
int pollOne (int fd, short events, int timeoutMs)
{
    // Returns a positive count when fd is ready, 0 on timeout, and a negative value for any error
    // other than EINTR; each retry waits the full timeout again.
    pollfd waiting { fd, events, 0 };
    int ready = 0;
    do
        ready = ::poll (&waiting, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready;
}
} // namespace

//==============================================================================
class LiveBridgeServer::TcpWorker final : public juce::Thread
{
public:
    // Thread whose only job is serveTcp on the owning server; the destructor waits without limit,
    // so serveTcp must return once threadShouldExit is set.
    explicit TcpWorker (LiveBridgeServer* s) : juce::Thread ("Live bridge TCP"), server (s) {}
    ~TcpWorker() override { stopThread (-1); }
    void run() override { server->serveTcp (*this); }

private:
    // Not owned; the server owns the worker and resets it in stop, so the pointer never outlives
    // the server.
    LiveBridgeServer* server;
};

class LiveBridgeServer::UdpWorker final : public juce::Thread
{
public:
    // Same arrangement as TcpWorker, running serveUdp instead.
    explicit UdpWorker (LiveBridgeServer* s) : juce::Thread ("Live bridge UDP"), server (s) {}
    ~UdpWorker() override { stopThread (-1); }
    void run() override { server->serveUdp (*this); }

private:
    LiveBridgeServer* server;
};

//==============================================================================
LiveBridgeServer::LiveBridgeServer() : LiveBridgeServer (Options {}) {}

// A default-constructed juce::File in the options selects the default trace path.
LiveBridgeServer::LiveBridgeServer (Options o)
    : options (std::move (o)),
      finalisationTrace (options.finalisationTrace != juce::File() ? options.finalisationTrace : defaultFinalisationTrace(),
                         finalisationTraceOptions())
{
}

// stop runs here so both worker threads have ended before the members they use are destroyed.
LiveBridgeServer::~LiveBridgeServer()
{
    stop();
}

bool LiveBridgeServer::start()
{
    // start does nothing while serving or while either worker thread still runs. It always returns
    // true, even when a worker later fails to bind.
    auto workerAlive = [] (const auto& worker) { return worker != nullptr && worker->isThreadRunning(); };
    if (running.load() || workerAlive (tcpWorker) || workerAlive (udpWorker))
        return true;

    // Cleared before the workers start, so a server restarted after stop accepts requests again.
    stopping = false;

    // Each start creates a fresh helper lifecycle id and restarts the registry with it, so replies
    // after a restart carry a different helperLifecycleId.
    auto id = "helper-" + juce::Uuid().toString();
    {
        const juce::SpinLock::ScopedLockType held (idLock);
        helperLifecycleId = id;
    }
    registry.start (id.toStdString());
    // Reset before the workers exist, so a signal left over from the previous stop cannot satisfy
    // the first edit's wait.
    assignmentEvent.reset();

    // Both workers are created before either starts; each holds a raw pointer back to this server.
    tcpWorker = std::make_unique<TcpWorker> (this);
    udpWorker = std::make_unique<UdpWorker> (this);
    tcpWorker->startThread();
    udpWorker->startThread();
    return true;
}

void LiveBridgeServer::stop()
{
    // Set first, so routeRequest refuses new commands and the notify functions post nothing while
    // the workers wind down.
    stopping = true;
    setRuntimeConnection (zarn::platform::RuntimeConnectionState::shuttingDown);

    {
        // Under the lock, so that an edit opening its hand-shake either sees stopping or is
        // woken by this signal.
        const juce::ScopedLock held (sessionLock);
        assignmentEvent.signal();
    }

    // Both workers are asked to exit before either is joined, so their poll slices run out in
    // parallel rather than one after the other.
    for (auto* worker : { static_cast<juce::Thread*> (tcpWorker.get()), static_cast<juce::Thread*> (udpWorker.get()) })
        if (worker != nullptr)
            worker->signalThreadShouldExit();

    // Joined without a time limit. Each loop leaves within about one poll slice, and a worker
    // blocked in a session-edit wait has already been woken by the signal above.
    if (tcpWorker != nullptr)
    {
        tcpWorker->stopThread (-1);
        tcpWorker.reset();
    }
    if (udpWorker != nullptr)
    {
        udpWorker->stopThread (-1);
        udpWorker.reset();
    }

    // Cleared only after both threads have ended, so start cannot race a worker that is still
    // serving.
    running = false;
    setRuntimeConnection (zarn::platform::RuntimeConnectionState::stopped);
}

juce::String LiveBridgeServer::getHelperLifecycleId() const
{
    // A spin lock is enough here: the id is read on every request by both workers and written only
    // in start.
    const juce::SpinLock::ScopedLockType held (idLock);
    return helperLifecycleId;
}

//==============================================================================
bridge::LiveSession LiveBridgeServer::getSession() const
{
    const juce::ScopedLock held (sessionLock);
    return session;
}

void LiveBridgeServer::clearClipAssignments()
{
    // sessionId is kept, so align commands naming this session still match while both clips are
    // emptied.
    const juce::ScopedLock held (sessionLock);
    session.hasGuide = false;
    session.hasDub = false;
    session.guide = bridge::ClipAssignment();
    session.dub = bridge::ClipAssignment();
}

zarn::platform::RuntimeSnapshot LiveBridgeServer::getRuntimeSnapshot() const
{
    return registry.snapshot();
}

void LiveBridgeServer::setRuntimeConnection (zarn::platform::RuntimeConnectionState state)
{
    registry.setConnection (state);
}

void LiveBridgeServer::setRuntimeAlignIntegration (const juce::String& integrationId, const juce::String& integrationName,
                                                   zarn::platform::IntegrationState integrationState,
                                                   zarn::platform::CompatibilityStatus compatibility, const juce::String& failureText)
{
    registry.setAlignIntegration (integrationId.toStdString(), integrationName.toStdString(), integrationState, compatibility,
                                  failureText.toStdString());
}

void LiveBridgeServer::setRuntimeEditIntegration (const juce::String& integrationId, const juce::String& integrationName,
                                                  zarn::platform::IntegrationState integrationState,
                                                  zarn::platform::CompatibilityStatus compatibility, const juce::String& failureText)
{
    registry.setEditIntegration (integrationId.toStdString(), integrationName.toStdString(), integrationState, compatibility,
                                 failureText.toStdString());
}

void LiveBridgeServer::setRuntimeDefaultIntegration (zarn::platform::ModuleId moduleId, const juce::String& integrationId)
{
    registry.setDefaultIntegration (moduleId, integrationId.toStdString());
}

void LiveBridgeServer::setRuntimeDeviceLease (const juce::String& owner, bool held, std::uint64_t ownerChanges)
{
    // The owner is stored only while the lease is held, and the lease is tagged with the
    // registry's current lifecycle id.
    zarn::platform::DeviceLeaseSnapshot lease;
    lease.held = held;
    lease.owner = held ? owner.toStdString() : std::string();
    lease.runtimeLifecycleId = registry.lifecycleId();
    lease.ownerChanges = ownerChanges;
    registry.setDeviceLease (lease);
}

void LiveBridgeServer::setUpdateAvailable (const juce::String& text)
{
    const juce::ScopedLock held (updateLock);
    updateAvailable = text;
}

void LiveBridgeServer::setEditBridgeSessionState (bool sessionActive, bool bridgeConnected, bool bridgeReportedMissing)
{
    // Example: with a session active, no bridge connected and no report, editBridgeConnected
    // becomes false and editBridgeMissing keeps its old value. A report sets it true, and ending
    // the session or connecting clears it.
    editSessionActive = sessionActive;
    editBridgeConnected = sessionActive && bridgeConnected;
    // While a session runs without the Bridge, only an explicit report moves the flag.
    if (bridgeReportedMissing || ! sessionActive || bridgeConnected)
        editBridgeMissing = sessionActive && ! bridgeConnected;
}

void LiveBridgeServer::sendPush (const juce::String& json)
{
    // Empty text sends nothing. Pushes go to options.pushPort as "/r" datagrams, which the UDP
    // worker skips if they reach its own socket.
    if (json.isEmpty())
        return;
    auto datagram = bridge::replyDatagram (json);
    zarn::platform::sendLoopbackDatagram (options.pushPort, datagram.data(), datagram.size());
}

// The setters take no lock while the workers read these callbacks, so they belong before start.
void LiveBridgeServer::setSessionCallback (SessionCallback c) { sessionCallback = std::move (c); }
void LiveBridgeServer::setErrorCallback (ErrorCallback c) { errorCallback = std::move (c); }
void LiveBridgeServer::setPingCallback (PingCallback c) { pingCallback = std::move (c); }
void LiveBridgeServer::setSessionMutationGuard (SessionMutationGuard c) { sessionMutationGuard = std::move (c); }
void LiveBridgeServer::setActionCallback (ActionCallback c) { actionCallback = std::move (c); }
void LiveBridgeServer::setLeaseGuard (LeaseGuard c) { leaseGuard = std::move (c); }
void LiveBridgeServer::setReplacementFinalizationLeaseGuard (LeaseGuard c) { finalizationLeaseGuard = std::move (c); }
void LiveBridgeServer::setReplacementFinalizationRejectedCallback (FinalizationRejectedCallback c) { finalizationRejectedCallback = std::move (c); }

//==============================================================================
void LiveBridgeServer::populateRuntimeMetadata (bridge::CommandResponse& response) const
{
    // One snapshot is taken so that all registry fields in the reply agree with each other.
    auto snapshot = registry.snapshot();
    response.runtimeId = expectedRuntimeId;
    response.runtimeLifecycleId = fromUtf8 (snapshot.lifecycleId);
    response.launcherId = expectedLauncherId;
    response.runtimeProtocolVersion = 1;
    response.runtimeCompatibilityVersion = 1;
    response.runtimeRevision = (std::int64_t) snapshot.revision;
    response.runtimeConnection = nameOrUnknown (zarn::platform::connectionStateName (snapshot.connection));
    response.alignModuleState = nameOrUnknown (zarn::platform::moduleStateName (snapshot.align.state));
    response.editModuleState = nameOrUnknown (zarn::platform::moduleStateName (snapshot.edit.state));
    // The record module state, both version numbers and hasUpdateAvailable are fixed values, not
    // read from the registry.
    response.recordModuleState = "hidden";
    response.editSessionActive = editSessionActive.load();
    response.editBridgeConnected = editBridgeConnected.load();
    response.editBridgeMissing = editBridgeMissing.load();
    response.hasUpdateAvailable = true;
    // updateLock guards only the update text; it is taken last, after the atomic flags are read
    // without a lock.
    const juce::ScopedLock held (updateLock);
    response.updateAvailable = updateAvailable;
}

LiveBridgeServer::HandledLine LiveBridgeServer::handleLine (const juce::String& line)
{
    // Always returns a serialised response, whether a result or a refusal.
    HandledLine handled;
    auto parsed = bridge::parseJson (line);
    // replyPort is read from the loose parse even when strict parsing later fails, so the UDP
    // reply to a malformed request still goes to the port it asked for.
    if (parsed.isObject())
    {
        auto port = parsed.getProperty ("replyPort", {});
        // Only numeric values count; a string such as "9000" is ignored and replyPort keeps
        // HandledLine's default. Out-of-range numbers are clamped by jsonToInt32.
        if (port.isInt() || port.isInt64() || port.isDouble())
            handled.replyPort = bridge::jsonToInt32 (port);
    }

    const auto helperId = getHelperLifecycleId();
    bridge::CommandRequest request;
    juce::String readingError;
    bridge::CommandResponse reply;

    // Builds a refusal that echoes the request's id, cmd and lifecycleId (but not operationId) and
    // carries the full runtime metadata.
    auto refusal = [&] (const juce::String& sentence)
    {
        reply.id = request.id;
        reply.cmd = request.cmd;
        reply.lifecycleId = request.lifecycleId;
        reply.helperLifecycleId = helperId;
        reply.helperVersion = zarn::product::version;
        reply.ok = false;
        reply.error = sentence;
        populateRuntimeMetadata (reply);
        rejectFinalization (request, sentence);
    };

    // On a strict-parse failure, request is reset and refilled field by field from the loose
    // parse, so the refusal still echoes whatever identifiers it can. Input that is not an object
    // leaves them all empty.
    if (! bridge::parseRequest (line, request, readingError))
    {
        request = bridge::CommandRequest();
        if (parsed.isObject())
        {
            request.id = bridge::jsonToText (parsed.getProperty ("id", {}));
            request.cmd = bridge::jsonToText (parsed.getProperty ("cmd", {}));
            request.lifecycleId = bridge::jsonToText (parsed.getProperty ("lifecycleId", {}));
            request.sessionId = bridge::jsonToText (parsed.getProperty ("sessionId", {}));
            request.operationId = bridge::jsonToText (parsed.getProperty ("operationId", {}));
            request.runtimeLifecycleId = bridge::jsonToText (parsed.getProperty ("runtimeLifecycleId", {}));
        }
        refusal (readingError);
        notifyError (readingError);
    }
    else
    {
        if (bridge::isReplacementFinalizationCommand (request.cmd))
            traceFinalization ("recv " + request.cmd + " id=" + request.id + " op=" + request.operationId
                               + " lifecycle=" + request.runtimeLifecycleId + " jsonChars=" + juce::String (line.length()));

        // Identity is checked before the lifecycle id. ping is exempt from the lifecycle check, so
        // a device can learn runtimeLifecycleId from a ping reply's metadata before sending other
        // commands. An empty lifecycle id is always refused.
        if (request.runtimeId != expectedRuntimeId || request.launcherId != expectedLauncherId)
            refusal (msgIdentity);
        else if (request.cmd != "ping"
                 && (request.runtimeLifecycleId.isEmpty() || request.runtimeLifecycleId != fromUtf8 (registry.lifecycleId())))
            refusal (msgLifecycle);
        else
            reply = processRequest (request);
    }

    // Both the refusal path and processRequest leave a complete reply, so this single
    // serialisation covers every outcome.
    handled.json = bridge::serialiseResponse (reply);
    return handled;
}

void LiveBridgeServer::rejectFinalization (const bridge::CommandRequest& request, const juce::String& reason)
{
    // Only traced: a request that failed before the lease guard proves nothing about its
    // device, so it must not settle the pending replacement.
    if (bridge::isReplacementFinalizationCommand (request.cmd) && finalizationRejectedCallback)
        traceFinalization ("reject " + request.cmd + " op=" + request.operationId + " reason=" + reason);
}

void LiveBridgeServer::traceFinalization (const juce::String& text)
{
    // Appends one line to the trace file.
    finalisationTrace.append (text);
}

bridge::CommandResponse LiveBridgeServer::processRequest (const bridge::CommandRequest& request)
{
    // The reply starts as a failure echoing the request's identifiers, including operationId;
    // routeRequest sets ok only on success.
    bridge::CommandResponse reply;
    reply.id = request.id;
    reply.cmd = request.cmd;
    reply.lifecycleId = request.lifecycleId;
    reply.operationId = request.operationId;
    reply.helperLifecycleId = getHelperLifecycleId();
    reply.helperVersion = zarn::product::version;
    reply.ok = false;
    routeRequest (reply, request);
    return reply;
}

void LiveBridgeServer::routeRequest (bridge::CommandResponse& reply, const bridge::CommandRequest& request)
{
    // The metadata is written once, after the command: "ping" changes the connection state
    // that it reports, and the action path writes its own.
    bool metadataWritten = false;
    // Its destructor runs on every return from routeRequest, including the early refusals, so the
    // metadata is written exactly once unless a path has already written it.
    struct MetadataOnReturn
    {
        LiveBridgeServer& server;
        bridge::CommandResponse& reply;
        bool& written;
        ~MetadataOnReturn() { if (! written) server.populateRuntimeMetadata (reply); }
    } metadataOnReturn { *this, reply, metadataWritten };

    const auto& cmd = request.cmd;

    if (stopping.load())
    {
        // The sentence names the module by whether cmd is an edit command.
        reply.error = juce::String (bridge::isEditCommand (cmd) ? "EDIT" : "ALIGN") + " is shutting down.";
        return;
    }

    const bool isFinalization = bridge::isReplacementFinalizationCommand (cmd);
    // Finalization commands use their own lease guard when one is set and fall back to the general
    // guard otherwise; with neither guard set, every command passes.
    const auto& guard = (isFinalization && finalizationLeaseGuard) ? finalizationLeaseGuard : leaseGuard;
    if (guard)
    {
        juce::String guardText;
        if (! guard (request.lifecycleId, guardText))
        {
            // This is the only place the finalization-rejected callback runs, after the lease
            // guard itself has refused; it is called synchronously on the worker thread.
            if (isFinalization && finalizationRejectedCallback)
                finalizationRejectedCallback (request, guardText);
            reply.state = "lease-error";
            // The guard's own text takes precedence over the default sentence.
            reply.error = bridge::messageForProduct (guardText.isNotEmpty() ? guardText : juce::String (msgLeaseDefault), cmd);
            return;
        }
    }

    if (cmd == "ping")
    {
        // Marked ready before the metadata destructor runs, so the ping reply already reports the
        // ready connection.
        registry.setConnection (zarn::platform::RuntimeConnectionState::ready);
        reply.ok = true;
        notifyPing();
    }
    else if (cmd == "showActivity" || cmd == "dubOptions" || cmd == "reportStatus" || bridge::isEditCommand (cmd))
    {
        // The action path gets a copy of the session taken under the lock, so the callback runs
        // without holding sessionLock.
        metadataWritten = runActionPath (reply, request, getSession());
    }
    else if (cmd == "getSession")
    {
        // Read under the lock, so the copied session and its id come from the same state.
        const juce::ScopedLock held (sessionLock);
        reply.ok = true;
        reply.session = session;
        reply.sessionId = session.sessionId;
    }
    else if (isSessionEditCommand (cmd))
    {
        runSessionEditPath (reply, request);
    }
    else if (cmd == "align" || cmd == "commit" || cmd == "commitResult" || cmd == "revert" || cmd == "revertResult")
    {
        metadataWritten = runAlignActionPath (reply, request);
    }
    else
    {
        reply.error = "Unknown command: " + cmd;
    }
}

bool LiveBridgeServer::runActionPath (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                                      const bridge::LiveSession& sessionCopy)
{
    // Returning false lets the metadata destructor complete the refusal.
    if (! actionCallback)
    {
        reply.error = msgNoActionHandler;
        return false;
    }

    // The callback's response replaces the prepared reply entirely. Only empty lifecycle ids are
    // filled in, from the request and from this helper. The return value of true tells
    // routeRequest that the metadata has already been written.
    auto result = actionCallback (request, sessionCopy);
    if (result.lifecycleId.isEmpty())
        result.lifecycleId = request.lifecycleId;
    if (result.helperLifecycleId.isEmpty())
        result.helperLifecycleId = getHelperLifecycleId();
    populateRuntimeMetadata (result);
    reply = std::move (result);
    return true;
}

bool LiveBridgeServer::runAlignActionPath (bridge::CommandResponse& reply, const bridge::CommandRequest& request)
{
    if (request.sessionId.isEmpty())
    {
        reply.error = msgSessionIdRequired;
        return false;
    }

    bridge::LiveSession sessionCopy;
    {
        const juce::ScopedLock held (sessionLock);
        // A current session with a matching id is passed on whole. commitResult and revertResult
        // may name a session that is no longer current and get an otherwise empty session holding
        // just that id; any other command is refused.
        if (session.sessionId.isNotEmpty() && session.sessionId == request.sessionId)
        {
            sessionCopy = session;
        }
        else if (request.cmd == "commitResult" || request.cmd == "revertResult")
        {
            sessionCopy.sessionId = request.sessionId;
        }
        else
        {
            reply.error = msgSetAgain;
            notifyError (reply.error);
            return false;
        }
    }

    return runActionPath (reply, request, sessionCopy);
}

void LiveBridgeServer::runSessionEditPath (bridge::CommandResponse& reply, const bridge::CommandRequest& request)
{
    // The pre-edit session goes into the reply first, so every refusal below reports the session
    // as it stands.
    reply.session = getSession();

    auto refuse = [&] (const juce::String& sentence)
    {
        reply.error = sentence;
        notifyError (sentence);
    };

    if (request.sessionId.isEmpty())
        return refuse (msgSessionIdRequired);

    if (isAssigningCommand (request.cmd))
    {
        auto refusal = clipRefusal (request.clip);
        if (refusal.isNotEmpty())
            return refuse (refusal);
    }

    if (bridge::isDubBatchCommand (request.cmd))
    {
        if (request.clips.empty())
            return refuse (msgNoDubsTicked);
        for (const auto& clip : request.clips)
        {
            auto refusal = clipRefusal (clip);
            if (refusal.isNotEmpty())
                return refuse (refusal);
        }
    }

    // Called without sessionLock held; a refusal without its own text is reported as busy.
    if (sessionMutationGuard)
    {
        juce::String guardText;
        if (! sessionMutationGuard (request, guardText))
            return refuse (guardText.isNotEmpty() ? guardText : juce::String (msgGuardBusy));
    }

    bridge::LiveSession edited;
    {
        const juce::ScopedLock held (sessionLock);
        // Checked under the same lock that stop takes to signal, so this edit either sees stopping
        // here or has its wait below woken.
        if (stopping.load())
        {
            reply.state = "error";
            reply.error = msgAlignShuttingDown;
            return;
        }
        // Only one hand-shake runs at a time; a second edit while one is pending is refused as
        // busy, not queued.
        if (assignmentPending)
            return refuse (msgEditBusy);

        // The edit is applied to a copy. session itself changes only in
        // acknowledgeSessionAssignment.
        edited = session;
        auto result = bridge::applyAlignSessionEdit (edited, request);
        if (result == bridge::alignEditNeedsFirstDub)
            return refuse (msgNeedsFirstDub);
        if (result != bridge::alignEditApplied)
            return refuse (msgNotCurrent);

        // These fields identify the hand-shake that an acknowledgement must match: the request id,
        // the command and the session id.
        assignmentPending = true;
        assignmentAcknowledged = false;
        pendingRequestId = request.id;
        pendingCommand = request.cmd;
        pendingSessionId = request.sessionId;
        acknowledgedOk = false;
        acknowledgedMessage.clear();
        assignmentEvent.reset();
    }

    // Posted after the lock is released, so the message thread can acknowledge without waiting on
    // sessionLock held by this worker.
    notifySession (request, edited);

    // Blocks the worker for up to sessionEditWaitMs; the signal comes from a matching
    // acknowledgement or from stop.
    const bool woken = assignmentEvent.wait (options.sessionEditWaitMs);

    bool reportTimeout = false;
    {
        const juce::ScopedLock held (sessionLock);
        // ours is false if the hand-shake was closed or replaced while this worker waited.
        const bool ours = assignmentPending && pendingRequestId == request.id;

        if (woken || (ours && assignmentAcknowledged))
        {
            // A late answer that came in before the lock was taken still counts.
            takeAcknowledgedAnswerLocked (reply);
        }
        else
        {
            // Only the worker that owns the hand-shake closes it, so a timeout never clears a
            // later edit's pending fields.
            if (ours)
            {
                closeHandshakeLocked();
                reportTimeout = true;
            }
            reply.state = "error";
            reply.error = stopping.load() ? msgAlignShuttingDown : msgNotConfirmed;
        }
    }

    // Posted after the lock is released.
    if (reportTimeout)
        notifyError (reply.error);
}

void LiveBridgeServer::takeAcknowledgedAnswerLocked (bridge::CommandResponse& reply)
{
    // Called with sessionLock held, and it closes the hand-shake on every branch. For example,
    // when stop has woken the wait, the reply says shutting down and the pending fields are still
    // cleared.
    if (stopping.load())
    {
        reply.state = "error";
        reply.error = msgAlignShuttingDown;
    }
    else if (assignmentPending && assignmentAcknowledged && pendingRequestId == reply.id)
    {
        reply.ok = acknowledgedOk;
        reply.state = acknowledgedOk ? "ready" : "error";
        reply.error = acknowledgedMessage;
        reply.session = acknowledgedSession;
        reply.sessionId = acknowledgedSession.sessionId;
    }
    else
    {
        reply.state = "error";
        reply.error = msgNotConfirmed;
    }
    closeHandshakeLocked();
}

void LiveBridgeServer::closeHandshakeLocked()
{
    // Clearing assignmentPending makes any later acknowledgement for this request be ignored.
    assignmentPending = false;
    assignmentAcknowledged = false;
    pendingRequestId.clear();
    pendingCommand.clear();
    pendingSessionId.clear();
}

void LiveBridgeServer::acknowledgeSessionAssignment (const juce::String& requestId, const juce::String& command,
                                                     const juce::String& sessionId, const bridge::LiveSession& given,
                                                     bool ok, const juce::String& message)
{
    {
        const juce::ScopedLock held (sessionLock);
        // Ignored unless the hand-shake is pending and all three fields match, so an answer for a
        // closed or different hand-shake changes nothing and wakes no one.
        if (! assignmentPending || requestId != pendingRequestId || command != pendingCommand || sessionId != pendingSessionId)
            return;

        // A successful answer is taken as given. A failed one keeps the given session only if it
        // has this session id and still holds a guide or dub; otherwise the session is emptied. In
        // every case sessionId is then forced to the acknowledged id.
        if (ok || (given.sessionId == sessionId && (given.hasGuide || given.hasDub)))
            session = given;
        else
            session = bridge::LiveSession();
        session.sessionId = sessionId;

        acknowledgedSession = session;
        acknowledgedOk = ok;
        acknowledgedMessage = message;
        assignmentAcknowledged = true;
        // Signalled under the lock, so that it can never wake a later edit.
        assignmentEvent.signal();
    }
}

//==============================================================================
void LiveBridgeServer::notifySession (const bridge::CommandRequest& request, const bridge::LiveSession& edited)
{
    // The lambda captures the callback and its arguments by value, so the message thread works on
    // its own copies after the worker moves on.
    if (stopping.load() || ! sessionCallback)
        return;
    juce::MessageManager::callAsync ([callback = sessionCallback, request, edited] { callback (request, edited); });
}

void LiveBridgeServer::notifyError (const juce::String& text)
{
    if (stopping.load() || ! errorCallback)
        return;
    juce::MessageManager::callAsync ([callback = errorCallback, text] { callback (text); });
}

void LiveBridgeServer::notifyPing()
{
    if (stopping.load() || ! pingCallback)
        return;
    juce::MessageManager::callAsync ([callback = pingCallback] { callback(); });
}

//==============================================================================
namespace
{
/** Writes all bytes to a non-blocking stream socket, giving up at the deadline, when the
    peer stops reading or when the worker is asked to exit. */
bool writeAll (int fd, const char* data, std::size_t size, std::int64_t deadlineMs, juce::Thread& worker)
{
    while (size > 0)
    {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; the failure comes back as an
        // error return instead.
        auto sent = ::send (fd, data, size, MSG_NOSIGNAL);
        if (sent > 0)
        {
            data += sent;
            size -= (std::size_t) sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // A zero return, EAGAIN or EWOULDBLOCK falls through to wait for the socket to become
        // writable.
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;

        auto remaining = deadlineMs - steadyNowMs();
        if (remaining <= 0 || worker.threadShouldExit())
            return false;
        // Each wait is capped by both the poll slice and the remaining time, so both the deadline
        // and an exit request are checked at least once per slice.
        if (pollOne (fd, POLLOUT, (int) std::min<std::int64_t> (remaining, pollMs)) < 0)
            return false;
    }
    return true;
}
} // namespace

void LiveBridgeServer::serveTcp (TcpWorker& worker)
{
    const int port = options.port;
    int listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    // Bound to the loopback address only, so only local processes can connect.
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (listener >= 0)
    {
        int one = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one)); // a restart right after a stop
        if (::bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (listener, listenQueueLength) != 0)
        {
            ::close (listener);
            listener = -1;
        }
    }

    // On failure the thread ends with running still false, and the error is posted.
    if (listener < 0)
    {
        notifyError ("TCP bridge could not listen on port " + juce::String (port) + ".");
        return;
    }

    sockaddr_in bound {};
    socklen_t length = sizeof (bound);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&bound), &length);
    // getsockname reads the port actually bound, which differs from options.port when that is 0
    // and the system picks one.
    boundTcpPort = ntohs (bound.sin_port);
    running = true;

    std::vector<std::uint8_t> buffer;
    std::uint8_t piece[tcpReadPieceBytes];

    while (! worker.threadShouldExit())
    {
        auto ready = pollOne (listener, POLLIN, pollMs);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;

        // The connection is non-blocking, so recv and writeAll never wait longer than their own
        // polls.
        int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            continue;

        // One line per connection, within a deadline and a size cap, so that a silent or
        // endless peer cannot hold the only TCP worker or grow its buffer without bound.
        const auto deadline = steadyNowMs() + options.tcpConnectionDeadlineMs;
        buffer.clear();

        while (! worker.threadShouldExit())
        {
            auto remaining = deadline - steadyNowMs();
            if (remaining <= 0)
                break;

            auto waited = pollOne (connection, POLLIN, (int) std::min<std::int64_t> (remaining, pollMs));
            if (waited < 0)
                break;
            if (waited == 0)
                continue;

            auto got = ::recv (connection, piece, sizeof (piece), 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (got <= 0)
                break; // error, or end of stream before a line feed

            // Only the newly appended bytes are searched, so a line arriving in many pieces is
            // scanned once overall.
            const auto scannedUpTo = buffer.size();
            buffer.insert (buffer.end(), piece, piece + got);
            auto lineFeed = std::find (buffer.begin() + (std::ptrdiff_t) scannedUpTo, buffer.end(), (std::uint8_t) '\n');

            if (lineFeed != buffer.end())
            {
                // Only the bytes before the first line feed are used; anything after it in the
                // same read is dropped along with the connection. A line that trims to empty gets
                // no reply.
                auto text = bridge::textFromUtf8Bytes (buffer.data(), (std::size_t) (lineFeed - buffer.begin())).trim();
                if (text.isNotEmpty())
                {
                    auto out = handleLine (text).json + "\n";
                    const char* utf8 = out.toRawUTF8();
                    // The write gets a fresh deadline of its own, separate from the one for
                    // reading.
                    writeAll (connection, utf8, std::strlen (utf8), steadyNowMs() + options.tcpConnectionDeadlineMs, worker);
                }
                break;
            }

            // The cap is checked after the line-feed search, so a line that ends within the piece
            // crossing the cap is still served.
            if (buffer.size() > options.tcpLineCapBytes)
                break;
        }

        ::close (connection);
        // The buffer is kept between connections to reuse its memory, but is released after a
        // connection that grew it past 65536 bytes of capacity.
        if (buffer.capacity() > 65536)
        {
            buffer.clear();
            buffer.shrink_to_fit();
        }
    }

    ::close (listener);
    boundTcpPort = 0;
}

void LiveBridgeServer::serveUdp (UdpWorker& worker)
{
    // Bound on the same port number as the TCP listener.
    zarn::platform::LoopbackUdpReceiver socket (options.port);
    if (! socket.isBound())
    {
        notifyError ("UDP bridge could not bind port " + juce::String (options.port) + ".");
        return;
    }

    const int ownPort = socket.port();
    boundUdpPort = ownPort;
    running = true;

    // Sized for the largest datagram, so no request is truncated on receive.
    std::vector<std::uint8_t> buffer ((std::size_t) udpBufferBytes, 0);

    // A reply must never reach this socket: it would be read as the next request.
    auto usableReplyPort = [ownPort] (std::int32_t p) { return p >= 1024 && p <= 65535 && p != ownPort; };

    while (! worker.threadShouldExit())
    {
        int senderPort = 0;
        // The wait is capped at pollMs, so threadShouldExit is checked at least that often; a
        // negative result ends the worker and 0 is skipped.
        auto got = socket.receive (buffer.data(), buffer.size(), pollMs, &senderPort);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        if (isReplyDatagram (buffer.data(), got))
            continue;

        auto json = bridge::extractJsonFromUdp (buffer.data(), got);
        if (json.isEmpty())
        {
            notifyError ("UDP packet had no JSON (" + juce::String (got) + " bytes).");
            continue;
        }

        auto handled = handleLine (json);
        auto datagram = bridge::replyDatagram (handled.json);

        // Example: own port 9001, replyPort 9002 and sender port 50000 send the reply to 9002 and
        // also to 50000. A replyPort of 80 or 9001 falls back to pushPort instead.
        const int destination = usableReplyPort (handled.replyPort) ? (int) handled.replyPort : options.pushPort;
        // If pushPort equals this socket's port, no reply is sent to it.
        if (destination != ownPort)
            socket.sendTo (destination, datagram.data(), datagram.size());
        if (senderPort > 0 && senderPort != destination && senderPort != ownPort)
            socket.sendTo (senderPort, datagram.data(), datagram.size());
    }

    // Cleared when the loop ends, whether by an exit request or a receive error.
    boundUdpPort = 0;
}
