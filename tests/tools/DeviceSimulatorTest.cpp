/*
 * Runs the built device simulator as a child process against servers started in the test, checking
 * its exit code and the JSON it prints. The TCP and UDP requests, a request read from a file, the
 * push listener and the lease claim each get a real server. runSimulator prepends the binary's
 * path, waits up to 10 seconds and keeps the trimmed standard output. The tests expect exit code 0
 * for an answered request, 1 when nothing answers in time and 2 for an unknown option.
 */
#include "bridge/DeviceLease.h"
#include "bridge/JsonValue.h"
#include "bridge/LiveBridgeServer.h"
#include "platform/LoopbackUdp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::File simulator()
{
    return zarn::test::binaryRoot().getChildFile ("tools/zarn-device-sim");
}

struct Run
{
    juce::String output;
    // Stays 255 when the child cannot be started, so no expectation of 0, 1 or 2 passes by
    // accident.
    juce::uint32 exitCode = 255;
};

Run runSimulator (juce::StringArray args)
{
    args.insert (0, simulator().getFullPathName());
    juce::ChildProcess child;
    Run run;
    if (! child.start (args, juce::ChildProcess::wantStdOut))
        return run;
    run.output = child.readAllProcessOutput().trim();
    // The exit code is read only after this wait, which gives the simulator up to 10 seconds to
    // finish.
    child.waitForProcessToFinish (10000);
    run.exitCode = child.getExitCode();
    return run;
}
} // namespace

TEST (DeviceSimulator, AsksATestServerOverBothTransports)
{
    ASSERT_TRUE (simulator().existsAsFile());
    zarn::test::TemporaryFolder folder;
    LiveBridgeServer::Options options;
    options.port = 0;
    options.finalisationTrace = folder.file ("trace.log");
    LiveBridgeServer server (options);
    server.start();
    // With port 0 the server's ports read 0 until it has bound them, so this polls about every
    // millisecond, up to 3000 times, until both are known.
    for (int i = 0; i < 3000 && (server.tcpPort() == 0 || server.udpPort() == 0); ++i)
        juce::Thread::sleep (1);
    ASSERT_NE (server.udpPort(), 0);

    auto ping = runSimulator ({ "--port", juce::String (server.udpPort()), "ping" });
    EXPECT_EQ (ping.exitCode, 0u);
    auto reply = bridge::parseJson (ping.output);
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["cmd"].toString(), "ping");
    // The reply carries the server's own lifecycle id, which shows that the answer came from this
    // server.
    EXPECT_EQ (reply["runtimeLifecycleId"].toString(), server.getHelperLifecycleId());

    // Over TCP, synchronised with the server's lifecycle, with keys from the arguments.
    auto session = runSimulator ({ "--tcp", "--port", juce::String (server.tcpPort()), "--sync", "getSession", "id=abc" });
    EXPECT_EQ (session.exitCode, 0u);
    reply = bridge::parseJson (session.output);
    EXPECT_TRUE ((bool) reply["ok"]) << session.output;
    EXPECT_EQ (reply["id"].toString(), "abc");

    auto requestFile = folder.file ("request.json");
    requestFile.replaceWithText ("{\"v\":1,\"id\":\"from-file\",\"cmd\":\"frobnicate\",\"runtimeId\":\"example.zarn.runtime\","
                                 "\"launcherId\":\"example.zarn.m4l.launcher\"}");
    // The file's JSON is sent as it is: its unknown command still gets a reply that echoes the
    // file's id.
    auto fromFile = runSimulator ({ "--port", juce::String (server.udpPort()), "--sync", "--json", requestFile.getFullPathName() });
    reply = bridge::parseJson (fromFile.output);
    EXPECT_EQ (reply["id"].toString(), "from-file");
    EXPECT_EQ (reply["error"].toString(), "Unknown command: frobnicate");

    server.stop();
    // After the stop, port 1 gets no answer within 200 ms, which must give exit code 1; an unknown
    // option must give 2.
    auto silent = runSimulator ({ "--port", "1", "--timeout", "200", "ping" });
    EXPECT_EQ (silent.exitCode, 1u);
    EXPECT_EQ (runSimulator ({ "--bogus" }).exitCode, 2u);
}

TEST (DeviceSimulator, PrintsPushes)
{
    int port = 0;
    {
        // The probe holds a free port only for this scope and releases it, so the simulator's
        // listener can bind the same number.
        zarn::platform::LoopbackUdpReceiver probe; // a free port for the listener
        port = probe.port();
    }

    LiveBridgeServer::Options options;
    options.port = 0;
    options.pushPort = port;
    zarn::test::TemporaryFolder folder;
    options.finalisationTrace = folder.file ("trace.log");
    LiveBridgeServer server (options);

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { simulator().getFullPathName(), "--listen", "--push-port", juce::String (port),
                                                  "--count", "1", "--timeout", "5000" },
                              juce::ChildProcess::wantStdOut));
    // The listener binds at some point after it starts: push until it has one.
    for (int i = 0; i < 50 && child.isRunning(); ++i)
    {
        // Pushes repeat every 100 ms for up to about 5 seconds; the loop ends early once the
        // listener exits after its one push (--count 1).
        server.sendPush ("{\"v\":1,\"ok\":true,\"cmd\":\"editState\",\"push\":true}");
        juce::Thread::sleep (100);
    }
    auto output = child.readAllProcessOutput().trim();
    child.waitForProcessToFinish (10000);
    EXPECT_EQ (child.getExitCode(), 0u);
    EXPECT_TRUE ((bool) bridge::parseJson (output)["push"]) << output;
}

TEST (DeviceSimulator, ClaimsTheLeaseBeforeItsRequest)
{
    zarn::test::TemporaryFolder folder;
    DeviceLease::Options leaseOptions;
    leaseOptions.port = 0;
    leaseOptions.traceFile = folder.file ("lease.log");
    DeviceLease lease (leaseOptions);
    lease.start();
    // The lease's port is polled through the message loop for up to 3 seconds, and the test stops
    // if it never becomes known.
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.listeningPort() != 0; }, 3000));

    LiveBridgeServer::Options options;
    options.port = 0;
    options.finalisationTrace = folder.file ("trace.log");
    LiveBridgeServer server (options);
    server.start();
    for (int i = 0; i < 3000 && server.udpPort() == 0; ++i)
        juce::Thread::sleep (1);
    ASSERT_NE (server.udpPort(), 0);

    auto run = runSimulator ({ "--lease-port", juce::String (lease.listeningPort()), "--claim", "--lifecycle", "sim-owner",
                               "--port", juce::String (server.udpPort()), "ping" });
    EXPECT_EQ (run.exitCode, 0u);
    EXPECT_TRUE ((bool) bridge::parseJson (run.output)["ok"]) << run.output;
    // The owner recorded by the lease is the --lifecycle value, so the claim arrived before the
    // ping was answered.
    EXPECT_EQ (lease.getState().owner, "sim-owner");

    // When the claim cannot be made on an unreachable lease port, the request is not sent and the
    // exit code is 1.
    EXPECT_EQ (runSimulator ({ "--lease-port", "1", "--timeout", "200", "--claim", "ping" }).exitCode, 1u);
    server.stop();
    lease.stop();
}
