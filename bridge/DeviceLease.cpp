/*
 * Runs the one-owner lease: a thread reads loopback datagrams, checks protocol and identity, lets
 * acceptPacketOwner decide whether the sender holds the lease, and answers each claim or heartbeat
 * with an OSC message carrying a JSON reply. A timer on the message thread moves the stage from
 * loss detection to reconnect grace to expiry once heartbeats stop. Owner, stage, heartbeat time
 * and callbacks are shared across threads under one mutex; the methods copy what they need under
 * it, then arm the timer, trace or call callbacks after releasing it. The packet path never
 * touches the timer directly: it posts a re-arm guarded by a per-run token that stop clears.
 */
#include "bridge/DeviceLease.h"

#include "bridge/JsonValue.h"
#include "bridge/OscFraming.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// graceMs and graceSeconds state the same 3 s window in two units: millisecond comparisons use the
// first, timer delays and the reply's "graceSeconds" the second, so changing only one makes the
// timer and the ownership checks disagree.
constexpr std::int64_t graceMs = 3000;
constexpr int graceSeconds = 3;
constexpr int receiveBufferBytes = 8192;
// run passes this as the receive timeout, so between packets the thread rechecks its exit request
// about every 250 ms; this bounds how long stop's join waits.
constexpr int pollMs = 250;

// A claim or heartbeat must carry exactly these two ids or it gets the identity rejection; every
// reply echoes them.
const char* const expectedRuntimeId = "example.zarn.runtime";
const char* const expectedLauncherId = "example.zarn.m4l.launcher";
const char* const replyAddress = "/align-lease-response";

const char* const msgUnsupportedProtocol = "Unsupported ALIGN lease protocol version.";
const char* const msgUnsupportedIdentity = "Unsupported Zarn runtime identity. Install the current Zarn.amxd.";
const char* const msgNoOwner = "ALIGN device lease request did not include an owner.";
const char* const msgOwnedElsewhere = "Another ALIGN device currently owns Zarn. Wait for its lease to lapse.";
const char* const msgAccepted = "ALIGN device lease accepted.";
const char* const msgTakenOver = "ALIGN device lease taken over after the former lease lapsed.";
const char* const msgRenewed = "ALIGN device lease renewed.";
const char* const msgStopped = "Zarn runtime stopped normally.";
const char* const msgGuardUnreachable = "ALIGN can't reach the Zarn device in Live. Wait a moment, then try again. If this stays, add the device again.";
const char* const msgGuardOtherDevice = "Another Zarn device in Live is connected. Remove it, then add this one again.";

/** The last 14 characters of an id, for trace lines. */
juce::String idTail (const juce::String& id)
{
    if (id.isEmpty())
        return "<none>";
    return id.length() <= 14 ? id : id.substring (id.length() - 14);
}

// Plain difference, negative when toMs comes before fromMs; callers that need a non-negative age
// clamp it themselves.
double secondsBetween (std::int64_t fromMs, std::int64_t toMs)
{
    return (double) (toMs - fromMs) / 1000.0;
}

zarn::platform::TraceFile::Options leaseTraceOptions()
{
    zarn::platform::TraceFile::Options options;
    options.stamp = zarn::platform::TraceFile::Stamp::dayMonthYearTime;
    options.separator = " ";
    options.lineEnding = "\r\n";
    options.sizeRule = zarn::platform::TraceFile::SizeRule::deleteFirst;
    options.limitBytes = 512 * 1024;
    options.skipRepeated = true;
    return options;
}

juce::File defaultTraceFile()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zarn-lease.log");
}
} // namespace

//==============================================================================
DeviceLease::DeviceLease() : DeviceLease (Options {}) {}

// clock is declared before trace in the header, so it is already bound when trace is built with
// it. replyPort starts at the fallback until an owner's packet names a usable port.
DeviceLease::DeviceLease (Options options)
    : juce::Thread ("ALIGN device lease"),
      port (options.port),
      fallbackReplyPort (options.fallbackReplyPort),
      clock (options.clock != nullptr ? *options.clock : zarn::platform::systemClock()),
      trace (options.traceFile != juce::File() ? options.traceFile : defaultTraceFile(), leaseTraceOptions(), clock),
      replyPort (options.fallbackReplyPort)
{
    // The timer is only created here; it first runs when start calls armGraceTimer.
    graceTimer = clock.createTimer ([this] { timerCallback(); });
}

DeviceLease::~DeviceLease()
{
    // stop stops the timer and joins the thread first, so no callback or packet handler can still
    // reach graceTimer when it is destroyed.
    stop();
    graceTimer.reset();
}

juce::String DeviceLease::stageName (std::int32_t value)
{
    switch (value)
    {
        case waitingForClaim: return "waiting-for-claim";
        case lossDetection:   return "loss-detection";
        case reconnectGrace:  return "reconnect-grace";
        case expired:         return "expired";
        default:              return "unknown";
    }
}

void DeviceLease::setStateCallback (std::function<void()> callback)
{
    std::lock_guard<std::mutex> held (lock);
    stateCallback = std::move (callback);
}

void DeviceLease::setErrorCallback (std::function<void (const juce::String&)> callback)
{
    std::lock_guard<std::mutex> held (lock);
    errorCallback = std::move (callback);
}

juce::String DeviceLease::getLeaseLifecycleId() const
{
    std::lock_guard<std::mutex> held (lock);
    return leaseLifecycleId;
}

std::int64_t DeviceLease::getLeaseStartedAtMs() const
{
    std::lock_guard<std::mutex> held (lock);
    return leaseStartedAtMs;
}

//==============================================================================
bool DeviceLease::start()
{
    // exchange makes a second start a no-op that returns true, without resetting the lease or
    // starting a second thread.
    if (running.exchange (true))
        return true;

    {
        std::lock_guard<std::mutex> held (lock);
        // Every lease field is reset under the lock, so a restart after stop begins with no owner,
        // a fresh lease id and zero owner changes; nextDelaySeconds of 3 makes the first arming
        // wait the full grace.
        owner.clear();
        stage = waitingForClaim;
        present = false;
        heartbeatSeen = false;
        lastHeartbeatMs = 0;
        graceStartedAtMs.reset();
        ownerChanges = 0;
        replyPort = fallbackReplyPort;
        leaseLifecycleId = "lease-" + juce::Uuid().toString();
        leaseStartedAtMs = clock.nowMs();
        nextDelaySeconds = (double) graceSeconds;
        // A fresh token per run, so that jobs posted before an earlier stop stay dead.
        alive = std::make_shared<std::atomic<bool>> (true);
    }

    // Arming before any claim means an unclaimed lease still ends: after 3 s the timer enters
    // reconnect grace with no owner, and 3 s later the stage becomes expired.
    armGraceTimer();
    startThread();
    return true;
}

void DeviceLease::stop()
{
    // Only the call that flips running from true to false goes on; repeated calls, and calls
    // before start, return at once.
    if (! running.exchange (false))
        return;

    // Sent first, while owner and replyPort still hold this run's values; it uses its own loopback
    // send rather than the lease thread's socket.
    sendShutdownNotice();

    std::shared_ptr<std::atomic<bool>> token;
    {
        std::lock_guard<std::mutex> held (lock);
        token = alive;
    }
    // Clearing the token makes any re-arm already posted with callAsync do nothing when it finally
    // runs on the message thread.
    if (token != nullptr)
        token->store (false);

    graceTimer->stopTimer();
    signalThreadShouldExit();
    // -1 waits without a time limit; the receive timeout in run is what bounds the wait.
    stopThread (-1);
}

DeviceLease::State DeviceLease::getState() const
{
    // The time is read before taking the lock; the age is clamped to 0 so a heartbeat stamped
    // after this reading never shows as negative.
    auto now = clock.steadyMs();
    std::lock_guard<std::mutex> held (lock);
    State state;
    state.owner = owner;
    state.stage = stage;
    state.present = present;
    state.heartbeatAgeSeconds = heartbeatSeen ? std::max (0.0, secondsBetween (lastHeartbeatMs, now)) : -1.0;
    state.ownerChanges = ownerChanges;
    return state;
}

//==============================================================================
void DeviceLease::run()
{
    // The socket belongs to the lease thread and is closed when run returns.
    zarn::platform::LoopbackUdpReceiver socket (port);
    if (! socket.isBound())
    {
        // The grace timer keeps running, so the lease still goes on to expire.
        notifyError ("ALIGN device lease could not listen on port " + juce::String (port) + ".");
        return;
    }

    // The socket's own port is published, which differs from port when the options asked for 0.
    boundPort = socket.port();
    std::vector<std::uint8_t> buffer ((size_t) receiveBufferBytes);

    while (! threadShouldExit())
    {
        auto got = socket.receive (buffer.data(), buffer.size(), pollMs);
        // A negative result ends the loop for good; 0 is only a poll timeout.
        if (got < 0)
            break;
        if (got > 0)
        {
            handlePacket (buffer.data(), got, socket);
            // Counted after handlePacket returns, so dropped datagrams count too and a reader of
            // packetsHandled sees everything that packet caused as done or posted.
            ++handledPackets;
        }
    }

    boundPort = 0;
}

void DeviceLease::handlePacket (const void* data, int size, zarn::platform::LoopbackUdpReceiver& socket)
{
    // Anything that is not a JSON object, including a top-level array or unreadable text, yields
    // no DynamicObject and is dropped without a reply.
    auto parsed = bridge::parseJson (bridge::extractJsonFromUdp (data, size));
    auto* object = parsed.getDynamicObject();
    if (object == nullptr || ! parsed.isObject())
        return;

    auto type = bridge::jsonToText (object->getProperty ("type"));
    auto packetOwner = bridge::jsonToText (object->getProperty ("owner"));
    auto runtimeId = bridge::jsonToText (object->getProperty ("runtimeId"));
    auto launcherId = bridge::jsonToText (object->getProperty ("launcherId"));
    // A missing "protocol" reads as 0 through jsonToInt32, and 0 is accepted below alongside 1.
    auto protocol = bridge::jsonToInt32 (object->getProperty ("protocol"));
    auto requestedReplyPort = bridge::jsonToInt32 (object->getProperty ("replyPort"));
    // Example: "replyPort": 50000 answers on 50000; 80, 70000 or a missing field all fall back to
    // fallbackReplyPort.
    auto replyTo = (requestedReplyPort >= 1024 && requestedReplyPort <= 65535) ? (int) requestedReplyPort : fallbackReplyPort;

    auto reply = [&] (bool accepted, bool rejected, const juce::String& message)
    {
        auto datagram = bridge::oscStringMessage (replyAddress, replyJson (accepted, rejected, false, packetOwner, message));
        socket.sendTo (replyTo, datagram.data(), datagram.size());
    };

    // Protocol is checked before type, so a datagram with an unsupported version is answered with
    // a rejection even when its type would otherwise be ignored.
    if (protocol != 0 && protocol != 1)
    {
        reply (false, true, msgUnsupportedProtocol);
        return;
    }

    // Other types are dropped silently, without a reply or a trace line.
    if (type != "claim" && type != "heartbeat")
        return;

    if (runtimeId != expectedRuntimeId || launcherId != expectedLauncherId)
    {
        reply (false, true, msgUnsupportedIdentity);
        traceLease ("packet " + type + " owner=" + idTail (packetOwner) + " rejected: runtime identity");
        return;
    }

    // Claim and heartbeat share the ownership rules; isClaim only changes the reply message.
    auto outcome = acceptPacketOwner (packetOwner, type == "claim");

    traceLease ("packet " + type + " owner=" + idTail (packetOwner) + (outcome.accepted ? " accepted" : " rejected")
                + (outcome.message.isNotEmpty() ? ": " + outcome.message : juce::String()));

    // Each claim or heartbeat that passed the identity check gets exactly one reply, accepted or
    // rejected.
    reply (outcome.accepted, ! outcome.accepted, outcome.message);

    if (! outcome.accepted)
        return;

    {
        // The owner may have changed since acceptPacketOwner released the lock; the reply port is
        // adopted only if the sender still owns the lease, so a stale accept cannot redirect the
        // shutdown notice meant for the new owner.
        std::lock_guard<std::mutex> held (lock);
        if (owner == packetOwner)
            replyPort = replyTo;
    }

    // Posted rather than called, because the timer lives on the message thread; the re-arm
    // recomputes the delay from the heartbeat just recorded.
    requestGraceTimerArm();

    // The callback runs on the lease thread and only when owner or stage actually changed, not on
    // every renewal.
    if (outcome.ownerChanged || outcome.stageChanged)
        notifyStateChanged();
}

// Decision and update happen in one lock hold, so two devices claiming at once cannot both be
// accepted. Example: A's last heartbeat at 10000 ms; B claims at 12500 ms, 2500 < 3000, rejected;
// B claims at 13000 ms, lapsed, accepted with msgTakenOver and ownerChanges incremented.
DeviceLease::PacketOutcome DeviceLease::acceptPacketOwner (const juce::String& packetOwner, bool isClaim)
{
    PacketOutcome outcome;
    auto now = clock.steadyMs();
    std::lock_guard<std::mutex> held (lock);

    if (packetOwner.isEmpty())
    {
        outcome.message = msgNoOwner;
        return outcome;
    }

    auto isFree = owner.isEmpty() || owner == packetOwner;
    // heartbeatSeen stays true through reconnect grace, so another device can take over during
    // grace once 3 s have passed since the last heartbeat; after expiry the owner is empty and any
    // sender is free.
    auto hasLapsed = heartbeatSeen && now - lastHeartbeatMs >= graceMs;

    if (! isFree && ! hasLapsed)
    {
        outcome.message = msgOwnedElsewhere;
        return outcome;
    }

    outcome.accepted = true;

    if (owner != packetOwner)
    {
        // No previous owner gives "accepted"; replacing a lapsed owner gives "taken over".
        outcome.message = owner.isEmpty() ? msgAccepted : msgTakenOver;
        owner = packetOwner;
        ++ownerChanges;
        outcome.ownerChanged = true;
    }

    // Any accepted packet returns the stage to lossDetection and restarts the heartbeat clock,
    // which also ends reconnect grace.
    outcome.stageChanged = stage != lossDetection;
    stage = lossDetection;
    present = true;
    heartbeatSeen = true;
    lastHeartbeatMs = now;
    graceStartedAtMs.reset();

    // A heartbeat from the unchanged owner reads "renewed"; a repeated claim from the current
    // owner is accepted with an empty message.
    if (! isClaim && outcome.message.isEmpty())
        outcome.message = msgRenewed;

    return outcome;
}

// The lease fields are copied under the lock and the JSON is built outside it. "owner" echoes the
// sender while "authoritativeOwner" is the current holder, so a rejected device learns who holds
// the lease.
juce::String DeviceLease::replyJson (bool accepted, bool rejected, bool released, const juce::String& packetOwner, const juce::String& message) const
{
    juce::String authoritativeOwner, stageText, lifecycleId;
    std::int64_t startedAt = 0;
    {
        std::lock_guard<std::mutex> held (lock);
        authoritativeOwner = owner;
        stageText = stageName (stage);
        lifecycleId = leaseLifecycleId;
        startedAt = leaseStartedAtMs;
    }

    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("type", "lease");
    object->setProperty ("accepted", accepted);
    object->setProperty ("rejected", rejected);
    object->setProperty ("released", released);
    object->setProperty ("owner", packetOwner);
    object->setProperty ("message", message);
    object->setProperty ("runtimeId", expectedRuntimeId);
    object->setProperty ("launcherId", expectedLauncherId);
    object->setProperty ("authoritativeOwner", authoritativeOwner);
    object->setProperty ("stage", stageText);
    object->setProperty ("graceSeconds", graceSeconds);
    object->setProperty ("leaseLifecycleId", lifecycleId);
    object->setProperty ("leaseStartedAtMs", (juce::int64) startedAt);
    return bridge::writeJsonMultiLine (juce::var (object.get()));
}

void DeviceLease::sendShutdownNotice()
{
    juce::String currentOwner;
    int port = 0;
    {
        std::lock_guard<std::mutex> held (lock);
        currentOwner = owner;
        port = replyPort;
    }

    // With no owner there is nobody to notify; otherwise the notice has released true and both
    // accepted and rejected false.
    if (currentOwner.isEmpty())
        return;

    auto datagram = bridge::oscStringMessage (replyAddress, replyJson (false, false, true, currentOwner, msgStopped));
    zarn::platform::sendLoopbackDatagram (port, datagram.data(), datagram.size());
}

//==============================================================================
bool DeviceLease::validateOwner (const juce::String& requestedOwner, juce::String& error)
{
    if (requestedOwner.isEmpty())
    {
        traceLease ("validate refused: request names no owner");
        error = msgGuardUnreachable;
        return false;
    }

    auto now = clock.steadyMs();
    bool revived = false;
    juce::String refusal;
    {
        std::lock_guard<std::mutex> held (lock);

        // Only the owner's own request during reconnect grace revives the lease; it records the
        // request as a heartbeat, exactly as an accepted packet would.
        if (owner.isNotEmpty() && stage == reconnectGrace && requestedOwner == owner)
        {
            stage = lossDetection;
            present = true;
            heartbeatSeen = true;
            lastHeartbeatMs = now;
            graceStartedAtMs.reset();
            revived = true;
        }

        // Without a heartbeat the age reads 0, but the live test below also requires
        // heartbeatSeen, so such a lease is still refused.
        auto age = heartbeatSeen ? secondsBetween (lastHeartbeatMs, now) : 0.0;

        // The live test: lossDetection with a heartbeat 2.5 s old passes; at 3.2 s it fails even
        // if the timer has not yet fired, so the request gets the unreachable error while the
        // stage still reads lossDetection.
        if (owner.isNotEmpty() && stage == lossDetection && present && heartbeatSeen && age < (double) graceSeconds)
        {
            // A live lease held by another device: this returns while still inside the locked
            // block and writes no trace line.
            if (requestedOwner != owner)
            {
                error = msgGuardOtherDevice;
                return false;
            }
        }
        else
        {
            // The refusal text is built under the lock because it reads the lease fields; the
            // trace write happens after release.
            refusal = "validate refused: owner=" + idTail (owner) + " requested=" + idTail (requestedOwner)
                      + " stage=" + juce::String (stage) + " present=" + (present ? "1" : "0")
                      + " heartbeat=" + (heartbeatSeen ? "1" : "0") + " age=" + juce::String (age, 1);
        }
    }

    if (refusal.isNotEmpty())
    {
        traceLease (refusal);
        error = msgGuardUnreachable;
        return false;
    }

    if (revived)
    {
        // The timer was counting down grace; the posted re-arm recomputes its delay from the
        // revived heartbeat. The state callback runs on this caller's thread.
        traceLease ("validate revived the owner's lease from its request");
        requestGraceTimerArm();
        notifyStateChanged();
    }
    return true;
}

//==============================================================================
void DeviceLease::armGraceTimer()
{
    // After stop, a late re-arm must not restart the timer.
    if (! running.load())
        return;

    auto now = clock.steadyMs();
    double delay = (double) graceSeconds;
    {
        std::lock_guard<std::mutex> held (lock);
        // Delay precedence: the one-shot value, else what is left of reconnect grace, else what is
        // left of the heartbeat window, else 3 s (waitingForClaim, expired). Example: last
        // heartbeat 1200 ms ago in lossDetection gives 3 − 1.2 = 1.8 s, so 1800 ms.
        if (nextDelaySeconds > 0.0)
        {
            delay = nextDelaySeconds;
            nextDelaySeconds = 0.0;
        }
        else if (stage == reconnectGrace && graceStartedAtMs.has_value())
        {
            delay = std::max (0.001, (double) graceSeconds - secondsBetween (*graceStartedAtMs, now));
        }
        else if (stage == lossDetection && heartbeatSeen)
        {
            delay = std::max (0.001, (double) graceSeconds - secondsBetween (lastHeartbeatMs, now));
        }
    }

    // Rounded half to even (the default rounding mode); juce::Timer needs at least 1 ms.
    auto ms = (int) std::nearbyint (delay * 1000.0);
    // The 0.001 s floor rounds to 1 ms, and any result below 2 ms becomes 1 ms.
    graceTimer->startTimer (ms < 2 ? 1 : ms);
}

void DeviceLease::requestGraceTimerArm()
{
    // The token is null before the first start, so nothing is posted then.
    std::shared_ptr<std::atomic<bool>> token;
    {
        std::lock_guard<std::mutex> held (lock);
        token = alive;
    }
    if (token == nullptr)
        return;

    // The timer lives on the message thread; the packet path never waits for it.
    juce::MessageManager::callAsync ([this, token] {
        if (token->load() && running.load())
            armGraceTimer();
    });
}

void DeviceLease::timerCallback()
{
    if (! running.load())
        return;

    auto now = clock.steadyMs();
    bool rearm = false, stopTimer = false, stageChanged = false;
    juce::String changeTrace;
    {
        std::lock_guard<std::mutex> held (lock);

        // The one-shot delay makes the next arming wait the full 3 s of grace from now.
        auto enterGrace = [&]
        {
            stage = reconnectGrace;
            present = false;
            graceStartedAtMs = now;
            nextDelaySeconds = (double) graceSeconds;
            rearm = true;
            stageChanged = true;
        };

        switch (stage)
        {
            case reconnectGrace:
                // An early firing re-arms with what is left of the grace; otherwise the lease
                // expires, clearing owner and heartbeat so the next claim from any device is
                // treated as new.
                if (graceStartedAtMs.has_value() && now - *graceStartedAtMs < graceMs)
                {
                    nextDelaySeconds = std::max (0.001, (double) graceSeconds - secondsBetween (*graceStartedAtMs, now));
                    rearm = true;
                }
                else
                {
                    owner.clear();
                    stage = expired;
                    present = false;
                    heartbeatSeen = false;
                    lastHeartbeatMs = 0;
                    graceStartedAtMs.reset();
                    stopTimer = true;
                    stageChanged = true;
                }
                break;

            case lossDetection:
                // Example: heartbeat at 0 ms; the timer fires at 3000 ms, and 3000 is not below
                // 3000, so grace starts; with no packet the lease expires at 6000 ms.
                if (heartbeatSeen && now - lastHeartbeatMs < graceMs)
                {
                    nextDelaySeconds = std::max (0.001, (double) graceSeconds - secondsBetween (lastHeartbeatMs, now));
                    rearm = true;
                }
                else
                {
                    enterGrace();
                }
                break;

            case waitingForClaim:
                // Grace starts with an empty owner; validateOwner never revives an empty owner, so
                // only a claim keeps it from expiring 3 s later.
                enterGrace();
                break;

            default:
                // Expired and unknown stages stop the timer; only an accepted packet or start arms
                // it again.
                stopTimer = true;
                break;
        }

        if (stageChanged)
            changeTrace = "timer: stage=" + juce::String (stage) + " owner=" + idTail (owner);
    }

    // Done after the lock is released because armGraceTimer takes the same non-recursive mutex
    // itself.
    if (stopTimer)
        graceTimer->stopTimer();
    if (rearm)
        armGraceTimer();

    if (stageChanged)
    {
        traceLease (changeTrace);
        notifyStateChanged();
    }
}

//==============================================================================
void DeviceLease::notifyStateChanged()
{
    // The callback is copied under the lock and called without it, so it may call getState or
    // validateOwner without deadlocking.
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> held (lock);
        callback = stateCallback;
    }
    if (callback)
        callback();
}

void DeviceLease::notifyError (const juce::String& text)
{
    // Copied under the lock and called without it, as in notifyStateChanged.
    std::function<void (const juce::String&)> callback;
    {
        std::lock_guard<std::mutex> held (lock);
        callback = errorCallback;
    }
    if (callback)
        callback (text);
}

void DeviceLease::traceLease (const juce::String& text)
{
    // The trace never stops the lease; a failed write is ignored.
    trace.append (text);
}
