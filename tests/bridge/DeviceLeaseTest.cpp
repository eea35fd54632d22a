/*
 * Tests DeviceLease, the ownership lease that a device claims and renews over loopback UDP, and
 * validateOwner, which checks a requested owner against that lease. The fixture starts a lease on
 * a free port with a ManualClock and a loopback fallback reply receiver. deliver waits on
 * packetsHandled and then dispatches the posted messages, and advance moves the clock and
 * dispatches, so stage changes happen at exact millisecond steps. The stage goes from
 * waiting-for-claim to loss-detection while heartbeats arrive, to reconnect-grace 3 s after the
 * last one and to expired 3 s after that. Further tests cover reply texts, trace lines, the
 * shutdown notice, concurrent use, real time and an independent OSC reader.
 */
#include "DeviceLeaseTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <atomic>
#include <thread>

using zarn::platform::ManualClock;
using zarn::test::lease::FakeDevice;
using zarn::test::lease::leasePacket;
using zarn::test::lease::toJsonText;

namespace
{
// The refusal sentence validateOwner gives when there is no present owner to match: before any
// claim, for an empty owner, for another device during grace, and after expiry.
const juce::String unreachable = "ALIGN can't reach the Zarn device in Live. Wait a moment, then try again. If this stays, add the device again.";

/** A lease on free ports with a manual clock. Packets are exchanged for real over loopback;
    after each one the test thread (the message thread) runs the re-arm job the lease posted,
    so the clock can be moved on deterministically. */
class DeviceLeaseTest : public ::testing::Test
{
protected:
    void SetUp() override { startLease(); }

    // Port 0 lets the system pick a free port. The clock pointer makes the lease read the
    // ManualClock, which is declared before the lease and so is destroyed after it.
    void startLease()
    {
        DeviceLease::Options options;
        options.port = 0;
        options.fallbackReplyPort = fallback.port();
        options.clock = &clock;
        options.traceFile = traceFile();
        // Replacing the pointer destroys any earlier lease, because several tests call startLease
        // again after stop.
        lease = std::make_unique<DeviceLease> (options);
        lease->setStateCallback ([this] { ++stateCalls; });
        // Errors are appended under errorLock because the test thread reads the list under the
        // same lock while waiting for one.
        lease->setErrorCallback ([this] (const juce::String& text) { const std::lock_guard<std::mutex> held (errorLock); errors.add (text); });
        ASSERT_TRUE (lease->start());
        // listeningPort stays 0 until the socket is bound, so the fixture polls before any test
        // sends.
        waitForListening();
    }

    void waitForListening()
    {
        for (int i = 0; i < 2000 && lease->listeningPort() == 0; ++i)
            juce::Thread::sleep (1);
        ASSERT_NE (lease->listeningPort(), 0);
    }

    juce::File traceFile() const { return folder.file ("zarn-lease.log"); }

    /** Sends a datagram and waits until the lease has handled it (and runs what it posted). */
    void deliver (FakeDevice& device, const juce::String& bytes)
    {
        // Waiting on the handled-packet count rather than on a reply also covers packets that are
        // dropped without any reply.
        auto before = lease->packetsHandled();
        device.send (lease->listeningPort(), bytes);
        waitForHandled (before + 1);
    }

    void waitForHandled (std::uint64_t count)
    {
        for (int i = 0; i < 5000 && lease->packetsHandled() < count; ++i)
            juce::Thread::sleep (1);
        ASSERT_GE (lease->packetsHandled(), count);
        // Dispatching runs the jobs the lease posted for this packet, such as the timer re-arm, so
        // the next advance is measured from the new deadline.
        zarn::test::dispatchPendingMessages();
    }

    /** One request and its reply. */
    juce::var exchange (FakeDevice& device, const juce::var& packet)
    {
        deliver (device, toJsonText (packet));
        // A missing reply fails the test here and gives a void var, whose fields all read as empty
        // or false.
        auto reply = device.receive();
        EXPECT_TRUE (reply.has_value());
        return reply.value_or (juce::var());
    }

    juce::var claim (FakeDevice& device, const juce::String& owner) { return exchange (device, leasePacket ("claim", owner, device.port())); }
    juce::var heartbeat (FakeDevice& device, const juce::String& owner) { return exchange (device, leasePacket ("heartbeat", owner, device.port())); }

    // Moving the clock alone changes nothing in the test thread. Dispatching runs whatever the
    // lease has posted for the new time.
    void advance (int ms)
    {
        clock.advance (ms);
        zarn::test::dispatchPendingMessages();
    }

    juce::StringArray traceTexts() const
    {
        juce::StringArray texts;
        auto content = traceFile().loadFileAsString();
        for (auto& line : juce::StringArray::fromTokens (content, "\n", ""))
        {
            if (line.isEmpty())
                continue;
            // Every trace line must end with CR before its LF.
            EXPECT_TRUE (line.endsWith ("\r"));
            // "5 Jan 2026 9:07:03 text": the stamp is four blank-separated fields.
            auto text = line.trimCharactersAtEnd ("\r");
            for (int field = 0; field < 4; ++field)
                text = text.fromFirstOccurrenceOf (" ", false, false);
            texts.add (text);
        }
        return texts;
    }

    zarn::test::TemporaryFolder folder;
    ManualClock clock;
    zarn::platform::LoopbackUdpReceiver fallback;
    std::unique_ptr<DeviceLease> lease;
    std::atomic<int> stateCalls { 0 };
    std::mutex errorLock;
    juce::StringArray errors;
};

// Reads a reply field as text, and a missing key gives an empty string.
juce::String text (const juce::var& reply, const char* key) { return reply.getProperty (key, {}).toString(); }
} // namespace

TEST_F (DeviceLeaseTest, ClaimRightAfterStartIsAcceptedWithTheFullReply)
{
    FakeDevice device;
    // The lease's start time is the clock reading at start, before the 500 ms advance, so it is
    // taken here.
    auto startedAt = clock.nowMs();
    advance (500);

    deliver (device, toJsonText (leasePacket ("claim", "device-one-lifecycle", device.port())));
    auto replyText = device.receiveText();
    ASSERT_TRUE (replyText.has_value());

    // The lifecycle id is "lease-" followed by 32 lowercase hex digits.
    auto id = lease->getLeaseLifecycleId();
    EXPECT_TRUE (id.startsWith ("lease-"));
    EXPECT_EQ (id.length(), 6 + 32);
    EXPECT_TRUE (id.substring (6).containsOnly ("0123456789abcdef"));
    EXPECT_EQ (lease->getLeaseStartedAtMs(), startedAt);

    // The reply is pretty-printed JSON with CRLF line ends, two-space indent and this fixed key
    // order. Both owner fields name the claimant.
    const juce::String expected = "{\r\n"
                                  "  \"type\": \"lease\",\r\n"
                                  "  \"accepted\": true,\r\n"
                                  "  \"rejected\": false,\r\n"
                                  "  \"released\": false,\r\n"
                                  "  \"owner\": \"device-one-lifecycle\",\r\n"
                                  "  \"message\": \"ALIGN device lease accepted.\",\r\n"
                                  "  \"runtimeId\": \"example.zarn.runtime\",\r\n"
                                  "  \"launcherId\": \"example.zarn.m4l.launcher\",\r\n"
                                  "  \"authoritativeOwner\": \"device-one-lifecycle\",\r\n"
                                  "  \"stage\": \"loss-detection\",\r\n"
                                  "  \"graceSeconds\": 3,\r\n"
                                  "  \"leaseLifecycleId\": \"" + id + "\",\r\n"
                                  "  \"leaseStartedAtMs\": " + juce::String (startedAt) + "\r\n"
                                  "}";
    EXPECT_EQ (*replyText, expected);

    auto state = lease->getState();
    EXPECT_EQ (state.owner, "device-one-lifecycle");
    EXPECT_EQ (state.stage, DeviceLease::lossDetection);
    EXPECT_TRUE (state.present);
    EXPECT_DOUBLE_EQ (state.heartbeatAgeSeconds, 0.0);
    // The first claim counts as one owner change and fires the state callback once.
    EXPECT_EQ (state.ownerChanges, 1u);
    EXPECT_EQ (stateCalls.load(), 1);

    advance (1250);
    // The heartbeat age is worked out from the clock at the moment of the call, so 1250 ms after
    // the claim it reads 1.25 s.
    EXPECT_DOUBLE_EQ (lease->getState().heartbeatAgeSeconds, 1.25);
}

TEST_F (DeviceLeaseTest, OwnerRenewsWithHeartbeatsAndRepeatedClaimsWithoutStateCallbacks)
{
    FakeDevice device;
    claim (device, "owner-a");
    ASSERT_EQ (stateCalls.load(), 1);

    // Heartbeats 2 s apart stay under the 3 s limit, so the stage never leaves loss detection.
    for (int i = 0; i < 10; ++i)
    {
        advance (2000);
        auto reply = heartbeat (device, "owner-a");
        EXPECT_TRUE ((bool) reply["accepted"]);
        EXPECT_EQ (text (reply, "message"), "ALIGN device lease renewed.");
        EXPECT_EQ (lease->getState().stage, DeviceLease::lossDetection);
    }

    advance (1000);
    // A repeated claim by the current owner is accepted with an empty message, no owner change and
    // no state callback.
    auto again = claim (device, "owner-a");
    EXPECT_TRUE ((bool) again["accepted"]);
    EXPECT_FALSE ((bool) again["rejected"]);
    EXPECT_EQ (text (again, "message"), "");
    EXPECT_EQ (lease->getState().ownerChanges, 1u);
    EXPECT_EQ (stateCalls.load(), 1);

    // The timer follows the last heartbeat: grace begins exactly 3 s after it.
    advance (2999);
    EXPECT_EQ (lease->getState().stage, DeviceLease::lossDetection);
    advance (1);
    // The repeated claim also re-armed the timer, so grace comes 3000 ms after that claim, which
    // is 4000 ms after the last heartbeat. Grace keeps the owner but marks it absent, and this
    // stage change is the second state callback.
    EXPECT_EQ (lease->getState().stage, DeviceLease::reconnectGrace);
    EXPECT_EQ (lease->getState().owner, "owner-a");
    EXPECT_FALSE (lease->getState().present);
    EXPECT_EQ (stateCalls.load(), 2);
}

TEST_F (DeviceLeaseTest, SecondDeviceIsRefusedUntilTheOwnersHeartbeatIsThreeSecondsOld)
{
    FakeDevice first, second;
    claim (first, "owner-a");

    advance (2000);
    // At 2000 ms the owner's claim is still fresh. The refusal echoes the requester in owner and
    // names the holder in authoritativeOwner.
    auto refused = claim (second, "owner-b");
    EXPECT_FALSE ((bool) refused["accepted"]);
    EXPECT_TRUE ((bool) refused["rejected"]);
    EXPECT_EQ (text (refused, "message"), "Another ALIGN device currently owns Zarn. Wait for its lease to lapse.");
    EXPECT_EQ (text (refused, "owner"), "owner-b");
    EXPECT_EQ (text (refused, "authoritativeOwner"), "owner-a");

    advance (999);
    // At 2999 ms a heartbeat from the other device is refused the same way, and it changes no
    // state.
    EXPECT_FALSE ((bool) heartbeat (second, "owner-b")["accepted"]);
    EXPECT_EQ (lease->getState().owner, "owner-a");
    EXPECT_EQ (stateCalls.load(), 1);

    advance (1);
    // At 3000 ms the lease enters grace, and a claim from another device is then enough to take it
    // over.
    EXPECT_EQ (lease->getState().stage, DeviceLease::reconnectGrace);

    auto taken = claim (second, "owner-b");
    EXPECT_TRUE ((bool) taken["accepted"]);
    EXPECT_EQ (text (taken, "message"), "ALIGN device lease taken over after the former lease lapsed.");
    EXPECT_EQ (text (taken, "authoritativeOwner"), "owner-b");
    EXPECT_EQ (text (taken, "stage"), "loss-detection");

    auto state = lease->getState();
    EXPECT_EQ (state.owner, "owner-b");
    EXPECT_EQ (state.stage, DeviceLease::lossDetection);
    EXPECT_EQ (state.ownerChanges, 2u);
    // Three callbacks so far: the first claim, the move to grace and the takeover.
    EXPECT_EQ (stateCalls.load(), 3);

    // The former owner is now the one refused.
    advance (1000);
    EXPECT_EQ (text (heartbeat (first, "owner-a"), "message"), "Another ALIGN device currently owns Zarn. Wait for its lease to lapse.");
}

TEST_F (DeviceLeaseTest, RefusedPacketsChangeNothing)
{
    FakeDevice device;

    // trace is the expected last trace line for the case. When it is empty, the refusal must write
    // no line, as with every protocol refusal here.
    struct Case
    {
        const char* name;
        std::function<void (juce::DynamicObject&)> change;
        const char* message;
        const char* trace; // empty: no trace line
    };
    // Protocol is checked before type, so protocol -1 with the unknown type "ping" still gets a
    // refusal reply, while an unknown type alone is dropped. 4294967297, which is 2^32 + 1, is
    // refused as well.
    const Case cases[] = {
        { "protocol 2", [] (auto& o) { o.setProperty ("protocol", 2); }, "Unsupported ALIGN lease protocol version.", "" },
        { "protocol -1, unknown type", [] (auto& o) { o.setProperty ("protocol", -1); o.setProperty ("type", "ping"); }, "Unsupported ALIGN lease protocol version.", "" },
        { "protocol far out of range", [] (auto& o) { o.setProperty ("protocol", 4294967297.0); }, "Unsupported ALIGN lease protocol version.", "" },
        { "wrong runtime", [] (auto& o) { o.setProperty ("runtimeId", "example.other.runtime"); }, "Unsupported Zarn runtime identity. Install the current Zarn.amxd.", "packet claim owner=claimant rejected: runtime identity" },
        { "launcher missing", [] (auto& o) { o.removeProperty ("launcherId"); }, "Unsupported Zarn runtime identity. Install the current Zarn.amxd.", "packet claim owner=claimant rejected: runtime identity" },
        { "no owner", [] (auto& o) { o.removeProperty ("owner"); }, "ALIGN device lease request did not include an owner.", "packet claim owner=<none> rejected: ALIGN device lease request did not include an owner." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto packet = leasePacket ("claim", "claimant", device.port());
        c.change (*packet.getDynamicObject());
        // The trace lines are counted before each exchange, so a refusal that writes nothing can
        // be told apart.
        auto linesBefore = traceTexts().size();

        auto reply = exchange (device, packet);
        EXPECT_FALSE ((bool) reply["accepted"]);
        EXPECT_TRUE ((bool) reply["rejected"]);
        EXPECT_FALSE ((bool) reply["released"]);
        EXPECT_EQ (text (reply, "message"), c.message);
        EXPECT_EQ (text (reply, "authoritativeOwner"), "");
        // A refusal reports the lease's current stage, still waiting for a claim here, and an
        // empty authoritativeOwner.
        EXPECT_EQ (text (reply, "stage"), "waiting-for-claim");

        auto lines = traceTexts();
        if (juce::String (c.trace).isEmpty())
            EXPECT_EQ (lines.size(), linesBefore);
        else
            EXPECT_EQ (lines[lines.size() - 1], c.trace);

        auto state = lease->getState();
        EXPECT_EQ (state.owner, "");
        EXPECT_EQ (state.stage, DeviceLease::waitingForClaim);
        EXPECT_EQ (state.ownerChanges, 0u);
    }
    // No refused packet fired a state callback.
    EXPECT_EQ (stateCalls.load(), 0);
}

TEST_F (DeviceLeaseTest, AcceptedProtocolValuesAndDroppedPackets)
{
    FakeDevice device;

    // Dropped without a reply: no JSON object, or an unknown type with an accepted protocol.
    auto ping = leasePacket ("ping", "claimant", device.port());
    auto noProtocol = leasePacket ("claim", "claimant", device.port());
    noProtocol.getDynamicObject()->removeProperty ("protocol");
    for (auto bytes : { juce::String ("not json at all"), juce::String ("[1, 2, 3]"), toJsonText (ping) })
    {
        SCOPED_TRACE (bytes);
        // Dropped packets still raise packetsHandled, so deliver returns for them too.
        deliver (device, bytes);
        // With a zero timeout, receive only looks for a reply that is already waiting.
        EXPECT_FALSE (device.receive (0).has_value());
    }
    EXPECT_EQ (lease->getState().stage, DeviceLease::waitingForClaim);

    // An absent protocol reads 0, which is accepted.
    EXPECT_TRUE ((bool) exchange (device, noProtocol)["accepted"]);
    auto asText = leasePacket ("heartbeat", "claimant", device.port());
    // A protocol given as the text "1" is accepted like the number 1.
    asText.getDynamicObject()->setProperty ("protocol", "1");
    EXPECT_TRUE ((bool) exchange (device, asText)["accepted"]);
}

TEST_F (DeviceLeaseTest, ReadsEveryDatagramFormTheDeviceSends)
{
    FakeDevice device;
    auto json = toJsonText (leasePacket ("heartbeat", "owner-a", device.port()));

    // Builds an OSC message by hand: the address /lease, a type tag string with one "i" per
    // character, then each character as a 32-bit big-endian integer written with shifts of 24, 16,
    // 8 and 0.
    std::vector<std::uint8_t> codePoints;
    bridge::appendOscPadded (codePoints, "/lease");
    juce::String tags (",");
    for (int i = 0; i < json.length(); ++i)
        tags << "i";
    bridge::appendOscPadded (codePoints, tags);
    for (auto c : json)
        for (int shift = 24; shift >= 0; shift -= 8)
            codePoints.push_back ((std::uint8_t) (((std::uint32_t) c >> shift) & 0xff));

    // Three forms of the same heartbeat: bare JSON with surrounding whitespace, an OSC message
    // with the JSON as one padded string argument, and the integer-per-character message.
    const std::vector<std::vector<std::uint8_t>> forms {
        [&] { auto s = "  " + json + "\n"; return std::vector<std::uint8_t> (s.toRawUTF8(), s.toRawUTF8() + s.getNumBytesAsUTF8()); }(),
        bridge::oscStringMessage ("/lease", " " + json + " "),
        codePoints,
    };

    for (size_t i = 0; i < forms.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto before = lease->packetsHandled();
        device.sendBytes (lease->listeningPort(), forms[i]);
        waitForHandled (before + 1);
        auto reply = device.receive();
        ASSERT_TRUE (reply.has_value());
        EXPECT_TRUE ((bool) (*reply)["accepted"]);
        EXPECT_EQ (text (*reply, "owner"), "owner-a");
    }
    // The first form takes the free lease and the other two renew it, so there is only one owner
    // change.
    EXPECT_EQ (lease->getState().ownerChanges, 1u);
}

TEST_F (DeviceLeaseTest, UnusableReplyPortsFallBackAndTheShutdownNoticeFollowsTheOwner)
{
    FakeDevice device, later;

    // Each of these reply ports is treated as unusable, so the reply goes to the fallback receiver
    // and the device's own port gets nothing.
    for (int port : { 80, 70000, 0, -5 })
    {
        SCOPED_TRACE (port);
        // The first heartbeat takes the free lease, and the later ones renew it.
        deliver (device, toJsonText (leasePacket ("heartbeat", "owner-a", port)));
        std::vector<char> buffer (65536);
        auto got = fallback.receive (buffer.data(), buffer.size(), 3000);
        ASSERT_GT (got, 0);
        buffer.resize ((size_t) got);
        auto reply = zarn::test::lease::leaseReplyText (buffer);
        ASSERT_TRUE (reply.has_value());
        EXPECT_TRUE ((bool) juce::JSON::parse (*reply)["accepted"]);
        EXPECT_FALSE (device.receive (0).has_value());
    }

    // The owner's last accepted packet names the port of the notice.
    heartbeat (device, "owner-a");
    // The same owner now speaks from a second device. The packet is accepted, and that device's
    // port becomes the one the shutdown notice goes to.
    exchange (later, leasePacket ("heartbeat", "owner-a", later.port()));
    // A packet with an empty owner is refused, and the notice port does not move back to device.
    auto afterRefusal = exchange (device, leasePacket ("heartbeat", "", device.port()));
    EXPECT_FALSE ((bool) afterRefusal["accepted"]);

    lease->stop();
    auto notice = later.receive();
    ASSERT_TRUE (notice.has_value());
    EXPECT_FALSE ((bool) (*notice)["accepted"]);
    EXPECT_FALSE ((bool) (*notice)["rejected"]);
    EXPECT_TRUE ((bool) (*notice)["released"]);
    EXPECT_EQ (text (*notice, "owner"), "owner-a");
    EXPECT_EQ (text (*notice, "authoritativeOwner"), "owner-a");
    EXPECT_EQ (text (*notice, "message"), "Zarn runtime stopped normally.");
    // The notice reports the stage at the moment of stop and names the owner in both fields. Only
    // later receives it.
    EXPECT_EQ (text (*notice, "stage"), "loss-detection");
    EXPECT_FALSE (device.receive (100).has_value());

    // A second stop does nothing.
    lease->stop();
    EXPECT_FALSE (later.receive (100).has_value());
}

TEST_F (DeviceLeaseTest, StopWithoutAnOwnerSendsNothing)
{
    FakeDevice device;
    // Nothing was ever claimed, so stop sends no notice, not even to the fallback port, within 300
    // ms.
    lease->stop();
    std::vector<char> buffer (65536);
    EXPECT_EQ (fallback.receive (buffer.data(), buffer.size(), 300), 0);

    // Nor once the owner's lease has expired.
    startLease();
    claim (device, "owner-a");
    // 6000 ms after the claim the lease has passed grace at 3000 ms and expired at 6000 ms, and
    // expiry cleared the owner.
    advance (6000);
    ASSERT_EQ (lease->getState().stage, DeviceLease::expired);
    lease->stop();
    EXPECT_FALSE (device.receive (300).has_value());
    EXPECT_EQ (fallback.receive (buffer.data(), buffer.size(), 0), 0);
}

TEST_F (DeviceLeaseTest, WithoutAnyClaimTheLeaseReachesGraceAtThreeAndExpiresAtSixSeconds)
{
    // With no claim, the timer runs from start, so at 2999 ms the lease is still waiting.
    advance (2999);
    EXPECT_EQ (lease->getState().stage, DeviceLease::waitingForClaim);
    EXPECT_EQ (stateCalls.load(), 0);

    advance (1);
    auto state = lease->getState();
    EXPECT_EQ (state.stage, DeviceLease::reconnectGrace);
    EXPECT_EQ (state.owner, "");
    // -1 means no heartbeat has been seen.
    EXPECT_DOUBLE_EQ (state.heartbeatAgeSeconds, -1.0);
    EXPECT_EQ (stateCalls.load(), 1);

    advance (2999);
    EXPECT_EQ (lease->getState().stage, DeviceLease::reconnectGrace);
    advance (1);
    state = lease->getState();
    EXPECT_EQ (state.stage, DeviceLease::expired);
    EXPECT_DOUBLE_EQ (state.heartbeatAgeSeconds, -1.0);
    EXPECT_EQ (stateCalls.load(), 2);

    // Once the lease has expired, no further stage change comes, however long the clock runs.
    advance (60000);
    EXPECT_EQ (lease->getState().stage, DeviceLease::expired);
    EXPECT_EQ (stateCalls.load(), 2);
    EXPECT_EQ (traceTexts(), juce::StringArray ({ "timer: stage=2 owner=<none>", "timer: stage=3 owner=<none>" }));

    // An expired lease stays expired until a device claims it.
    FakeDevice device;
    auto reply = claim (device, "late-device-lifecycle-id");
    EXPECT_EQ (text (reply, "message"), "ALIGN device lease accepted.");
    EXPECT_EQ (lease->getState().stage, DeviceLease::lossDetection);
    // Trace lines keep only the last 14 characters of an owner, so late-device-lifecycle-id is
    // written as e-lifecycle-id.
    EXPECT_EQ (traceTexts()[2], "packet claim owner=e-lifecycle-id accepted: ALIGN device lease accepted.");
}

TEST_F (DeviceLeaseTest, BridgeRequestRevivesTheOwnerInGraceAndIsRefusedAfterExpiry)
{
    FakeDevice device;
    claim (device, "owner-a");
    juce::String error;
    // An accepted validateOwner call leaves the error text empty.
    EXPECT_TRUE (lease->validateOwner ("owner-a", error));
    EXPECT_EQ (error, "");

    advance (3000);
    ASSERT_EQ (lease->getState().stage, DeviceLease::reconnectGrace);
    auto calls = stateCalls.load();

    // 1500 ms into grace, the owner's own request revives the lease without any packet. Pending
    // messages are dispatched so that the state callback has run before the checks.
    advance (1500);
    EXPECT_TRUE (lease->validateOwner ("owner-a", error));
    zarn::test::dispatchPendingMessages();
    auto state = lease->getState();
    EXPECT_EQ (state.stage, DeviceLease::lossDetection);
    EXPECT_TRUE (state.present);
    EXPECT_DOUBLE_EQ (state.heartbeatAgeSeconds, 0.0);
    // Revival is not an owner change. It shows only as one more state callback.
    EXPECT_EQ (state.ownerChanges, 1u);
    EXPECT_EQ (stateCalls.load(), calls + 1);
    EXPECT_EQ (traceTexts()[traceTexts().size() - 1], "validate revived the owner's lease from its request");

    // The revival re-armed the timer: grace again 3 s later, expiry 3 s after that.
    advance (2999);
    EXPECT_EQ (lease->getState().stage, DeviceLease::lossDetection);
    advance (1);
    EXPECT_EQ (lease->getState().stage, DeviceLease::reconnectGrace);
    // Expiry comes 3000 ms after grace began, and it clears the owner.
    advance (3000);
    EXPECT_EQ (lease->getState().stage, DeviceLease::expired);
    EXPECT_EQ (lease->getState().owner, "");

    EXPECT_FALSE (lease->validateOwner ("owner-a", error));
    EXPECT_EQ (error, unreachable);
    // The refusal trace lists the owner, the requested owner, the stage number, presence, the
    // heartbeat flag and the age. After expiry these read as none or zero.
    EXPECT_EQ (traceTexts()[traceTexts().size() - 1], "validate refused: owner=<none> requested=owner-a stage=3 present=0 heartbeat=0 age=0.0");
}

TEST_F (DeviceLeaseTest, BridgeGuardRefusals)
{
    juce::String error;

    // Before any claim.
    EXPECT_FALSE (lease->validateOwner ("0123456789-owner-a-tail", error));
    EXPECT_EQ (error, unreachable);
    // The requested owner is cut to its last 14 characters in the trace, in the same way as the
    // owner.
    EXPECT_EQ (traceTexts()[0], "validate refused: owner=<none> requested=9-owner-a-tail stage=0 present=0 heartbeat=0 age=0.0");

    // An empty owner gets the same sentence but its own short trace line.
    EXPECT_FALSE (lease->validateOwner ("", error));
    EXPECT_EQ (error, unreachable);
    EXPECT_EQ (traceTexts()[1], "validate refused: request names no owner");

    // A second device while the owner is present: its own sentence and no trace line.
    FakeDevice device;
    claim (device, "owner-a");
    auto lines = traceTexts().size();
    error.clear();
    EXPECT_FALSE (lease->validateOwner ("owner-b", error));
    // While the owner is present, another device gets this sentence instead, and no trace line is
    // written.
    EXPECT_EQ (error, "Another Zarn device in Live is connected. Remove it, then add this one again.");
    EXPECT_EQ (traceTexts().size(), lines);

    // In reconnect grace another device is not revived and the owner is left as it is.
    advance (3000);
    EXPECT_FALSE (lease->validateOwner ("owner-b", error));
    EXPECT_EQ (error, unreachable);
    // In grace the owner is absent, so a stranger gets the unreachable sentence and a full trace
    // line, here with heartbeat=1 and an age of 3.0 s. The stage is left as it was.
    EXPECT_EQ (traceTexts()[traceTexts().size() - 1], "validate refused: owner=owner-a requested=owner-b stage=2 present=0 heartbeat=1 age=3.0");
    EXPECT_EQ (lease->getState().stage, DeviceLease::reconnectGrace);
}

TEST_F (DeviceLeaseTest, RepeatedTraceLinesAreWrittenOnce)
{
    juce::String error;
    // Five identical refusals write one line. After a different line in between, the same text is
    // written again.
    for (int i = 0; i < 5; ++i)
        lease->validateOwner ("", error);
    lease->validateOwner ("someone", error);
    lease->validateOwner ("", error);
    lease->validateOwner ("", error);

    EXPECT_EQ (traceTexts(), juce::StringArray ({ "validate refused: request names no owner",
                                                  "validate refused: owner=<none> requested=someone stage=0 present=0 heartbeat=0 age=0.0",
                                                  "validate refused: request names no owner" }));

    auto firstLine = juce::StringArray::fromLines (traceFile().loadFileAsString())[0];
    // The stamp comes from TraceFile::dayMonthYearTime applied to the manual clock, so it can be
    // matched exactly.
    EXPECT_TRUE (firstLine.startsWith (zarn::platform::TraceFile::dayMonthYearTime (clock.nowMs()) + " validate refused"));
}

TEST_F (DeviceLeaseTest, TraceIsDeletedPastItsLimitAndNeverFollowsALink)
{
    lease->stop();
    // After a start over a trace this large, the old content is gone and only the new line
    // remains.
    traceFile().replaceWithText (juce::String::repeatedString ("x", 524289));
    startLease();
    juce::String error;
    lease->validateOwner ("", error);
    EXPECT_EQ (traceTexts(), juce::StringArray ({ "validate refused: request names no owner" }));

    // A link planted at the trace's name is never written through.
    lease->stop();
    auto target = folder.file ("elsewhere.txt");
    target.replaceWithText ("kept");
    ASSERT_TRUE (traceFile().deleteFile());
    // The trace's path is now a symbolic link to another file. The lease must not write through
    // it, and validateOwner still refuses as normal.
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), traceFile().getFullPathName().toRawUTF8()), 0);
    startLease();
    lease->validateOwner ("someone-else", error);
    EXPECT_EQ (target.loadFileAsString(), "kept");
    EXPECT_EQ (error, unreachable);
}

TEST_F (DeviceLeaseTest, RestartDrawsANewLeaseAndForgetsTheOwner)
{
    FakeDevice device;
    claim (device, "owner-a");
    auto firstId = lease->getLeaseLifecycleId();
    lease->stop();
    // stop sends the shutdown notice to the owner's port, and the device takes it before the
    // restart.
    ASSERT_TRUE (device.receive().has_value()); // the shutdown notice

    advance (1000);
    // The same lease object is started again after stop.
    ASSERT_TRUE (lease->start());
    waitForListening();
    // Each start draws a new lifecycle id and records the current clock reading as its start time.
    EXPECT_NE (lease->getLeaseLifecycleId(), firstId);
    EXPECT_EQ (lease->getLeaseStartedAtMs(), clock.nowMs());
    auto state = lease->getState();
    EXPECT_EQ (state.owner, "");
    EXPECT_EQ (state.stage, DeviceLease::waitingForClaim);
    EXPECT_EQ (state.ownerChanges, 0u);

    // The restarted lease runs its own timer from its start.
    advance (2999);
    EXPECT_EQ (lease->getState().stage, DeviceLease::waitingForClaim);
    advance (1);
    EXPECT_EQ (lease->getState().stage, DeviceLease::reconnectGrace);
}

TEST_F (DeviceLeaseTest, APortThatCannotBeBoundIsReportedAndTheLeaseStillExpires)
{
    lease->stop();
    // This receiver holds the port, so the lease cannot bind it.
    zarn::platform::LoopbackUdpReceiver taken;
    DeviceLease::Options options;
    options.port = taken.port();
    options.fallbackReplyPort = fallback.port();
    options.clock = &clock;
    options.traceFile = traceFile();
    lease = std::make_unique<DeviceLease> (options);
    lease->setErrorCallback ([this] (const juce::String& t) { const std::lock_guard<std::mutex> held (errorLock); errors.add (t); });
    lease->start();

    // The bind failure arrives through the error callback, so the test polls under the lock for up
    // to about three seconds.
    for (int i = 0; i < 3000; ++i)
    {
        {
            const std::lock_guard<std::mutex> held (errorLock);
            if (! errors.isEmpty())
                break;
        }
        juce::Thread::sleep (1);
    }
    {
        const std::lock_guard<std::mutex> held (errorLock);
        EXPECT_EQ (errors, juce::StringArray ({ "ALIGN device lease could not listen on port " + juce::String (taken.port()) + "." }));
    }
    // listeningPort stays 0 when nothing could be bound.
    EXPECT_EQ (lease->listeningPort(), 0);

    // The stage timer still runs without a socket, and 6000 ms takes the lease from waiting to
    // expired.
    advance (6000);
    EXPECT_EQ (lease->getState().stage, DeviceLease::expired);
    juce::String error;
    EXPECT_FALSE (lease->validateOwner ("owner-a", error));
    EXPECT_EQ (error, unreachable);
}

TEST (DeviceLeaseStages, WireNames)
{
    // stageName turns the stage numbers seen in trace lines into the names used in replies.
    // Anything outside 0 to 3 is "unknown".
    EXPECT_EQ (DeviceLease::stageName (0), "waiting-for-claim");
    EXPECT_EQ (DeviceLease::stageName (1), "loss-detection");
    EXPECT_EQ (DeviceLease::stageName (2), "reconnect-grace");
    EXPECT_EQ (DeviceLease::stageName (3), "expired");
    EXPECT_EQ (DeviceLease::stageName (4), "unknown");
    EXPECT_EQ (DeviceLease::stageName (-1), "unknown");
}

TEST_F (DeviceLeaseTest, TwoDevicesAndTwoGuardsHammeringKeepOneConsistentOwner)
{
    // Each device claims and heartbeats only in its own 5 s phase of the manual clock, so
    // the lease changes hands every phase after the 3 s lapse; the guards validate the
    // active device and a stranger all the while.
    const juce::String ids[] = { "device-alpha-lifecycle", "device-beta-lifecycle" };
    constexpr int phaseMs = 5000;
    // The active device follows the manual clock's steady time: 0 to 4999 ms is device 0, 5000 to
    // 9999 ms is device 1, and so on.
    auto activeIndex = [&] { return (int) ((clock.steadyMs() / phaseMs) % 2); };

    std::atomic<bool> done { false };
    std::atomic<int> grants { 0 }, replies { 0 }, lostReplies { 0 }, guardAccepts { 0 };
    std::atomic<int> failures { 0 };
    // Records a failure without stopping any thread. Only the first ten failures are reported.
    auto check = [&] (bool condition, const juce::String& what) {
        if (! condition && failures++ < 10)
            ADD_FAILURE() << what;
    };

    std::vector<std::thread> threads;
    // Two device threads, each with its own socket, send only during their own phase and check
    // every reply they get.
    for (int index = 0; index < 2; ++index)
        threads.emplace_back ([&, index] {
            FakeDevice device;
            int sent = 0;
            while (! done.load())
            {
                if (activeIndex() != index)
                {
                    juce::Thread::sleep (1);
                    continue;
                }
                // Every third packet is a claim and the others are heartbeats.
                auto type = (sent++ % 3 == 0) ? "claim" : "heartbeat";
                device.send (lease->listeningPort(), toJsonText (leasePacket (type, ids[index], device.port())));
                // A reply must come within 2 s, and any lost reply fails the test at the end.
                auto reply = device.receive (2000);
                if (! reply)
                {
                    ++lostReplies;
                    continue;
                }
                ++replies;
                auto accepted = (bool) (*reply)["accepted"];
                auto message = text (*reply, "message");
                auto authority = text (*reply, "authoritativeOwner");
                // Exactly one of accepted and rejected must be set, and released must never be set
                // on these replies.
                check (accepted != (bool) (*reply)["rejected"] && ! (bool) (*reply)["released"], "inconsistent flags");
                check (text (*reply, "owner") == ids[index], "reply names another owner");
                if (accepted)
                {
                    check (authority == ids[index] || authority.isEmpty(), "accepted but another device holds the lease: " + authority);
                    // Only these two messages mark a new grant. Renewals and repeated claims do
                    // not, so the grant count must equal the owner changes at the end.
                    if (message == "ALIGN device lease accepted." || message == "ALIGN device lease taken over after the former lease lapsed.")
                        ++grants;
                }
                else
                {
                    // The only refusal expected is the one for a lease held by the other device.
                    check (message == "Another ALIGN device currently owns Zarn. Wait for its lease to lapse.", "unexpected refusal: " + message);
                    check (authority.isNotEmpty() && authority != ids[index], "refused without another owner: " + authority);
                }
            }
        });

    // Two guard threads call validateOwner alongside the device traffic and compare the state
    // snapshots taken before and after each call.
    for (int index = 0; index < 2; ++index)
        threads.emplace_back ([&, index] {
            int round = 0;
            while (! done.load())
            {
                // Every fourth round asks for a stranger, which must always be refused. The other
                // rounds ask for whichever device the clock makes active.
                auto asked = (round++ % 4 == 0) ? juce::String ("stranger-lifecycle") : ids[activeIndex()];
                auto before = lease->getState();
                juce::String error;
                auto ok = lease->validateOwner (asked, error);
                auto after = lease->getState();
                check (after.ownerChanges >= before.ownerChanges, "owner changes went back");
                if (asked == "stranger-lifecycle")
                    check (! ok, "a stranger was accepted");
                if (ok)
                {
                    ++guardAccepts;
                    check (error.isEmpty(), "accepted with an error");
                    // If no owner change happened around the call, an accepted owner must have
                    // held the lease before the call, and afterwards it either still holds it or
                    // the lease has lost its owner.
                    if (before.ownerChanges == after.ownerChanges)
                    {
                        check (before.owner == asked, "accepted " + asked + " while " + before.owner + " owned the lease");
                        check (after.owner == asked || after.owner.isEmpty(), "accepted " + asked + " but then " + after.owner + " owned it");
                    }
                }
                else
                {
                    check (error.isNotEmpty(), "refused without a sentence");
                }
                juce::ignoreUnused (index);
            }
        });

    std::uint64_t lastChanges = 0;
    for (int step = 0; step < 1000 && failures.load() == 0; ++step)
    {
        // Time moves on only once the devices have made progress, however slow the machine.
        auto target = replies.load() + 1;
        for (int wait = 0; wait < 200 && replies.load() < target; ++wait)
            juce::Thread::sleep (1);

        clock.advance (100);
        zarn::test::dispatchPendingMessages();

        auto state = lease->getState();
        // Each snapshot must keep these rules: the stage is in range, the owner is empty or one of
        // the two ids, owner changes never decrease, presence holds only in loss detection, there
        // is no owner while waiting, and once expired there is neither owner nor heartbeat age.
        check (state.stage >= 0 && state.stage <= 3, "stage out of range");
        check (state.owner.isEmpty() || state.owner == ids[0] || state.owner == ids[1], "torn owner: " + state.owner);
        check (state.ownerChanges >= lastChanges, "owner changes went back");
        check (state.stage != DeviceLease::lossDetection || (state.owner.isNotEmpty() && state.present), "loss detection without a present owner");
        check (! state.present || state.stage == DeviceLease::lossDetection, "present outside loss detection");
        check (state.stage != DeviceLease::waitingForClaim || state.owner.isEmpty(), "owner while waiting for a claim");
        check (state.stage != DeviceLease::expired || (state.owner.isEmpty() && state.heartbeatAgeSeconds == -1.0), "expired with an owner");
        lastChanges = state.ownerChanges;
        juce::Thread::sleep (1);
    }

    // The threads are joined after done is set, and the messages they caused are dispatched before
    // the final counts.
    done = true;
    for (auto& t : threads)
        t.join();
    zarn::test::dispatchPendingMessages();

    RecordProperty ("replies", replies.load());
    RecordProperty ("grants", grants.load());
    RecordProperty ("guardAccepts", guardAccepts.load());
    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (lostReplies.load(), 0);
    EXPECT_GT (replies.load(), 500);
    EXPECT_GT (guardAccepts.load(), 100);
    // Twenty alternating phases leave room for at least ten handovers.
    EXPECT_GE (lease->getState().ownerChanges, 10u);
    // Every owner change came with a grant reply, so no validateOwner call changed the owner in
    // this run.
    EXPECT_EQ (lease->getState().ownerChanges, (std::uint64_t) grants.load());
}

TEST (DeviceLeaseRealTime, WithoutAnyClaimGraceComesAtThreeAndExpiryAtSixSeconds)
{
    zarn::test::TemporaryFolder folder;
    zarn::platform::LoopbackUdpReceiver fallback;
    DeviceLease::Options options;
    options.port = 0;
    options.fallbackReplyPort = fallback.port();
    options.traceFile = folder.file ("zarn-lease.log");
    DeviceLease lease (options);

    std::vector<std::pair<int, double>> changes;
    double startedAt = 0;
    lease.setStateCallback ([&] {
        // The timer's changes arrive on the message thread, which is this one.
        changes.push_back ({ lease.getState().stage, (juce::Time::getMillisecondCounterHiRes() - startedAt) / 1000.0 });
    });

    startedAt = juce::Time::getMillisecondCounterHiRes();
    lease.start();
    // Runs the message loop for up to 9 s, ending early once both stage changes have been seen.
    zarn::test::runMessageLoopUntil ([&] { return changes.size() >= 2; }, 9000);

    ASSERT_EQ (changes.size(), 2u);
    EXPECT_EQ (changes[0].first, DeviceLease::reconnectGrace);
    // Without a claim, grace should come about 3 s after start and expiry about 6 s after, each
    // within 0.25 s.
    EXPECT_NEAR (changes[0].second, 3.0, 0.25);
    EXPECT_EQ (changes[1].first, DeviceLease::expired);
    EXPECT_NEAR (changes[1].second, 6.0, 0.25);
    // After expiry with no heartbeat ever seen, the age reads -1.
    EXPECT_EQ (lease.getState().heartbeatAgeSeconds, -1.0);
}

TEST (DeviceLeasePeer, LiblosOscdumpReadsTheLeaseReply)
{
    // liblo's oscdump (Debian liblo-tools) decodes the reply with an OSC implementation we
    // did not write.
    auto oscdump = juce::File ("/usr/bin/oscdump");
    ASSERT_TRUE (oscdump.existsAsFile()) << "install liblo-tools";

    zarn::test::TemporaryFolder folder;
    // A free port is found by binding a receiver and releasing it when the block ends, and oscdump
    // then listens there.
    int peerPort = 0;
    {
        zarn::platform::LoopbackUdpReceiver probe;
        peerPort = probe.port();
    }
    auto dump = folder.file ("oscdump.txt");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // oscdump's standard output goes to the dump file, which is created or truncated and readable
    // by its owner only.
    posix_spawn_file_actions_addopen (&actions, 1, dump.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto portText = std::to_string (peerPort);
    std::string program = oscdump.getFullPathName().toStdString();
    // argv is the null-terminated, mutable array that posix_spawn needs, and its strings live
    // until the call returns.
    char* argv[] = { program.data(), const_cast<char*> ("-L"), portText.data(), nullptr };
    pid_t pid = 0;
    // environ passes this process's environment on to oscdump.
    ASSERT_EQ (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    zarn::platform::LoopbackUdpReceiver fallback;
    DeviceLease::Options options;
    options.port = 0;
    options.fallbackReplyPort = fallback.port();
    options.traceFile = folder.file ("zarn-lease.log");
    DeviceLease lease (options);
    lease.start();
    for (int i = 0; i < 2000 && lease.listeningPort() == 0; ++i)
        juce::Thread::sleep (1);

    // oscdump may still be starting: claim again until it has printed a reply.
    FakeDevice device;
    auto packet = toJsonText (leasePacket ("claim", "peer-device-lifecycle", peerPort));
    juce::String output;
    // Stops once the output holds a closing brace followed by a quote, which ends a printed reply
    // string, or after 100 tries of 50 ms each.
    for (int attempt = 0; attempt < 100 && ! output.contains ("}\""); ++attempt)
    {
        device.send (lease.listeningPort(), packet);
        zarn::test::runMessageLoopFor (50);
        output = dump.loadFileAsString();
    }

    ::kill (pid, SIGTERM);
    int status = 0;
    ::waitpid (pid, &status, 0);

    // "<time tag> /align-lease-response s "<text>"", the text printed as it came.
    auto start = output.indexOf ("/align-lease-response s \"");
    ASSERT_GE (start, 0) << output;
    // Takes the text after the address and the "s" type tag, up to the closing brace, and drops
    // the quote that follows the brace.
    auto body = output.substring (start + juce::String ("/align-lease-response s \"").length());
    body = body.upToFirstOccurrenceOf ("}\"", true, false).dropLastCharacters (1);
    // oscdump prints the text unchanged, so the body must be the same CRLF pretty-printed reply
    // the lease sends.
    EXPECT_TRUE (body.startsWith ("{\r\n  \"type\": \"lease\",\r\n"));
    EXPECT_TRUE (body.endsWith ("\r\n}"));

    auto reply = juce::JSON::parse (body);
    ASSERT_TRUE (reply.isObject()) << body;
    EXPECT_EQ (reply["type"].toString(), "lease");
    EXPECT_TRUE ((bool) reply["accepted"]);
    EXPECT_EQ (reply["owner"].toString(), "peer-device-lifecycle");
    EXPECT_EQ (reply["authoritativeOwner"].toString(), "peer-device-lifecycle");
    EXPECT_EQ (reply["stage"].toString(), "loss-detection");
    EXPECT_EQ ((int) reply["graceSeconds"], 3);
    // The lease id and start time printed by oscdump must match the lease's own values.
    EXPECT_EQ (reply["leaseLifecycleId"].toString(), lease.getLeaseLifecycleId());
    EXPECT_EQ ((juce::int64) reply["leaseStartedAtMs"], lease.getLeaseStartedAtMs());
}
