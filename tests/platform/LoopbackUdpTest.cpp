/*
 * Checks loopback UDP: a datagram sent to a receiver's port arrives whole together with its
 * sender's port, and a reply sent from a receiver's own socket names that receiver's port as
 * sender. receive returns 0 when its wait times out. Sends to port 0 or above 65535 fail, as does
 * binding a port that is already held.
 */
#include "platform/LoopbackUdp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using zarn::platform::LoopbackUdpReceiver;

TEST (LoopbackUdp, DatagramsArriveWholeWithTheSendersPort)
{
    LoopbackUdpReceiver server;
    ASSERT_TRUE (server.isBound());
    ASSERT_GT (server.port(), 0);

    // Embedded NULs count too: sizeof gives 5 bytes including the terminator, so the
    // whole-datagram check covers bytes that come after a NUL.
    const char message[] = "/r\0\0";
    ASSERT_TRUE (zarn::platform::sendLoopbackDatagram (server.port(), message, sizeof (message)));

    char buffer[64] {};
    int sender = 0;
    ASSERT_EQ (server.receive (buffer, sizeof (buffer), 2000, &sender), (int) sizeof (message));
    EXPECT_EQ (std::memcmp (buffer, message, sizeof (message)), 0);
    EXPECT_GT (sender, 0);

    // A reply from the bound socket reaches a second receiver with the server's port as sender.
    LoopbackUdpReceiver client;
    ASSERT_TRUE (server.sendTo (client.port(), "ok", 2));
    ASSERT_EQ (client.receive (buffer, sizeof (buffer), 2000, &sender), 2);
    EXPECT_EQ (sender, server.port());
}

TEST (LoopbackUdp, TimeOutAndBadPorts)
{
    LoopbackUdpReceiver quiet;
    char buffer[8];
    EXPECT_EQ (quiet.receive (buffer, sizeof (buffer), 20), 0);
    EXPECT_FALSE (zarn::platform::sendLoopbackDatagram (0, "x", 1));
    EXPECT_FALSE (zarn::platform::sendLoopbackDatagram (70000, "x", 1));

    // quiet still holds this port, so a second bind to it must fail.
    LoopbackUdpReceiver taken (quiet.port());
    EXPECT_FALSE (taken.isBound());
}
