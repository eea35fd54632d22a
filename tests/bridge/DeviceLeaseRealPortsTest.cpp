/*
 * Runs a DeviceLease on its fixed default ports with the real clock. A FakeDevice sends the
 * requests, and a loopback receiver on the default reply port stands in for the device's replies.
 */
#include "DeviceLeaseTestSupport.h"

#include <gtest/gtest.h>

using zarn::test::lease::FakeDevice;
using zarn::test::lease::leasePacket;
using zarn::test::lease::toJsonText;

// The lease on its real ports: requests on 47153, replies without a usable "replyPort" and
// the shutdown notice on 47154.
TEST (DeviceLeaseRealPorts, ListensOn47153AndFallsBackTo47154)
{
    zarn::test::TemporaryFolder folder;
    // Bound before the lease starts, so every fallback reply and the shutdown notice land here.
    // The test stops at once if the port is already taken.
    zarn::platform::LoopbackUdpReceiver deviceDefault (DeviceLease::defaultReplyPort);
    ASSERT_TRUE (deviceDefault.isBound());

    DeviceLease::Options options;
    options.traceFile = folder.file ("zarn-lease.log");
    DeviceLease lease (options);
    lease.start();
    // Polls for up to about two seconds until listeningPort turns non-zero.
    for (int i = 0; i < 2000 && lease.listeningPort() == 0; ++i)
        juce::Thread::sleep (1);
    ASSERT_EQ (lease.listeningPort(), 47153);

    auto receiveDefault = [&] () -> juce::var {
        std::vector<char> buffer (65536);
        // Waits up to 3 s for one datagram and decodes the lease reply text in it. A timeout or an
        // unreadable reply gives a void var, which makes the checks that follow fail.
        auto got = deviceDefault.receive (buffer.data(), buffer.size(), 3000);
        if (got <= 0)
            return {};
        buffer.resize ((size_t) got);
        auto text = zarn::test::lease::leaseReplyText (buffer);
        return text ? juce::JSON::parse (*text) : juce::var();
    };

    FakeDevice device;
    auto withoutPort = leasePacket ("claim", "real-port-device", 0);
    withoutPort.getDynamicObject()->removeProperty ("replyPort");
    device.send (47153, toJsonText (withoutPort));
    auto reply = receiveDefault();
    EXPECT_TRUE ((bool) reply["accepted"]);
    EXPECT_EQ (reply["message"].toString(), "ALIGN device lease accepted.");

    device.send (47153, toJsonText (leasePacket ("heartbeat", "real-port-device", 80)));
    reply = receiveDefault();
    EXPECT_EQ (reply["message"].toString(), "ALIGN device lease renewed.");
    // Runs the message loop briefly so that whatever the lease posted after the heartbeat has run
    // before stop.
    zarn::test::runMessageLoopFor (20);

    lease.stop();
    auto notice = receiveDefault();
    EXPECT_TRUE ((bool) notice["released"]);
    EXPECT_EQ (notice["message"].toString(), "Zarn runtime stopped normally.");
    // The device's own port gets nothing, because neither of its packets named a usable reply
    // port.
    EXPECT_FALSE (device.receive (0).has_value());
}
