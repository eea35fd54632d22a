#pragma once

#include "platform/Clock.h"
#include "platform/LoopbackUdp.h"
#include "platform/TraceFile.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

/*  The one-owner device lease: one Live device at a time owns the application. A device
    claims the lease and keeps it with heartbeats (UDP datagrams to 127.0.0.1:47153), each
    answered with "/align-lease-response" on the device's reply port. When the owner's
    heartbeats stop, 3 s of loss detection and 3 s of reconnect grace pass before the lease
    expires; once the owner's last heartbeat is 3 s old another device may take it over.
    The bridge asks validateOwner before it serves a device's request.

    Threads: the lease thread ("ALIGN device lease") receives and answers packets; the
    grace timer runs on the message thread; getState and validateOwner may be called from
    any thread. The state callback runs on the thread where the change happened (lease
    thread, a bridge worker reviving the owner, or the message thread) and the error
    callback on the lease thread; both are called without the lease's lock held. Construct,
    start, stop and destroy on the message thread.
*/
class DeviceLease : private juce::Thread
{
public:
    enum GraceStage : std::int32_t
    {
        waitingForClaim = 0, // started, nobody has claimed yet
        lossDetection = 1,   // an owner is present; the timer fires 3 s after its last heartbeat
        reconnectGrace = 2,  // heartbeats stopped; the owner stays the owner 3 s more
        expired = 3          // no owner; the timer is stopped
    };

    /** The copy of the lease that the controller reads. */
    struct State
    {
        juce::String owner;
        std::int32_t stage = waitingForClaim;
        bool present = false;
        double heartbeatAgeSeconds = -1.0; // -1 when no heartbeat was seen
        std::uint64_t ownerChanges = 0;
    };

    static constexpr int defaultPort = 47153;
    static constexpr int defaultReplyPort = 47154;

    struct Options
    {
        int port = defaultPort;                    // 0 picks a free port (see listeningPort)
        int fallbackReplyPort = defaultReplyPort;  // where replies go without a usable "replyPort"
        const zarn::platform::Clock* clock = nullptr; // the system clock when null
        juce::File traceFile;                      // "zarn-lease.log" in the temporary folder when unset
    };

    DeviceLease();
    explicit DeviceLease (Options options);
    ~DeviceLease() override;

    /** The wire name of a stage ("waiting-for-claim", ...), "unknown" for any other value. */
    static juce::String stageName (std::int32_t stage);

    /** Install before start. */
    void setStateCallback (std::function<void()> callback);
    void setErrorCallback (std::function<void (const juce::String&)> callback);

    /** Resets the lease (new lease id, no owner), arms the grace timer and starts the
        lease thread. Always true; a socket that cannot be bound is reported through the
        error callback. */
    bool start();

    /** Tells the owner, if any, that the application stopped, stops the timer and joins
        the lease thread. */
    void stop();

    State getState() const;

    /** The bridge's guard: true when requestedOwner owns a live lease. A request from the
        owner during reconnect grace revives it. Otherwise fills error with a sentence for
        the user. */
    bool validateOwner (const juce::String& requestedOwner, juce::String& error);

    /** The port the lease thread listens on, 0 while it is not listening. */
    int listeningPort() const noexcept { return boundPort.load(); }

    /** How many datagrams the lease thread has handled (answered or dropped) since
        construction; each is counted after everything it caused was done or posted. */
    std::uint64_t packetsHandled() const noexcept { return handledPackets.load(); }

    /** This run's lease id ("lease-" and 32 hexadecimal digits) and its start time. */
    juce::String getLeaseLifecycleId() const;
    std::int64_t getLeaseStartedAtMs() const;

private:
    struct PacketOutcome
    {
        bool accepted = false;
        juce::String message;
        bool ownerChanged = false;
        bool stageChanged = false;
    };

    void run() override;
    void timerCallback();

    void handlePacket (const void* data, int size, zarn::platform::LoopbackUdpReceiver& socket);
    PacketOutcome acceptPacketOwner (const juce::String& packetOwner, bool isClaim);
    juce::String replyJson (bool accepted, bool rejected, bool released, const juce::String& packetOwner, const juce::String& message) const;
    void sendShutdownNotice();

    void armGraceTimer();
    void requestGraceTimerArm();
    void notifyStateChanged();
    void notifyError (const juce::String& text);
    void traceLease (const juce::String& text);

    const int port;
    const int fallbackReplyPort;
    const zarn::platform::Clock& clock;
    zarn::platform::TraceFile trace;
    std::unique_ptr<zarn::platform::Timer> graceTimer;
    std::atomic<int> boundPort { 0 };
    std::atomic<std::uint64_t> handledPackets { 0 };

    mutable std::mutex lock;
    juce::String owner;
    std::int32_t stage = waitingForClaim;
    bool present = false;
    bool heartbeatSeen = false;
    std::int64_t lastHeartbeatMs = 0;             // steady clock; valid while heartbeatSeen
    std::optional<std::int64_t> graceStartedAtMs; // steady clock; set only in reconnect grace
    std::uint64_t ownerChanges = 0;
    int replyPort;
    juce::String leaseLifecycleId;
    std::int64_t leaseStartedAtMs = 0;
    std::function<void()> stateCallback;
    std::function<void (const juce::String&)> errorCallback;
    std::shared_ptr<std::atomic<bool>> alive;     // shared with posted re-arm jobs; a new one per start
    double nextDelaySeconds = 0.0;                // one-shot delay for the next arming; 0 means none

    std::atomic<bool> running { false };

    JUCE_DECLARE_NON_COPYABLE (DeviceLease)
};
