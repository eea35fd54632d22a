#include "BridgeServerTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace zarn::test::bridgeserver;

namespace
{
/** liblo's oscdump on a port, writing what it receives into a file until destroyed. */
class OscDump
{
public:
    OscDump (int port, const juce::File& output) : file (output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string portText = std::to_string (port);
        char* argv[] = { const_cast<char*> ("oscdump"), const_cast<char*> ("-L"), portText.data(), nullptr };
        if (posix_spawnp (&pid, "oscdump", &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~OscDump()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }

    /** The lines received so far that hold the given text. */
    juce::StringArray linesWith (const juce::String& text) const
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        juce::StringArray found;
        for (auto& l : lines)
            if (l.contains (text))
                found.add (l);
        return found;
    }

private:
    juce::File file;
    pid_t pid = -1;
};

bool oscsend (const juce::StringArray& args)
{
    juce::ChildProcess child;
    juce::StringArray all { "oscsend", "127.0.0.1", "47150" };
    all.addArray (args);
    return child.start (all, 0) && child.waitForProcessToFinish (10000) && child.getExitCode() == 0;
}

/** The JSON of an oscdump line `<time> /r s "j:{...}"`. */
juce::var jsonOfDumpLine (const juce::String& line)
{
    auto text = line.fromFirstOccurrenceOf ("/r s \"j:", false, false);
    return bridge::parseJson (text.dropLastCharacters (1));
}
} // namespace

// The bridge on its real ports, against an OSC implementation we did not write: liblo's
// oscsend sends the requests, oscdump on 47151 receives the "/r" replies and pushes.
TEST (LiveBridgeServerRealPorts, AnswersLiblosOscAndPushesTo47151)
{
    zarn::test::TemporaryFolder folder;
    OscDump dump (LiveBridgeServer::defaultPushPort, folder.file ("dump.txt"));
    ASSERT_TRUE (dump.started());

    LiveBridgeServer::Options options;
    options.finalisationTrace = folder.file ("trace.log");
    LiveBridgeServer server (options);
    server.start();
    ASSERT_TRUE (waitUntilListening (server));
    ASSERT_EQ (server.udpPort(), 47150);
    ASSERT_EQ (server.tcpPort(), 47150);

    // A ping without "replyPort" is answered on 47151; repeat until oscdump is listening.
    auto ping = text (request ("ping", "", "liblo-ping"));
    juce::StringArray replies;
    for (int attempt = 0; attempt < 50 && replies.isEmpty(); ++attempt)
    {
        ASSERT_TRUE (oscsend ({ "/zarn", "s", ping }));
        zarn::test::runMessageLoopFor (100);
        replies = dump.linesWith ("liblo-ping");
    }
    ASSERT_FALSE (replies.isEmpty());
    auto reply = jsonOfDumpLine (replies[0]);
    EXPECT_TRUE ((bool) reply["ok"]) << replies[0];
    EXPECT_EQ (reply["runtimeLifecycleId"].toString(), server.getHelperLifecycleId());

    // Code points as OSC int32 arguments: "{}" is read, refused as a request, and answered.
    ASSERT_TRUE (oscsend ({ "/zarn", "ii", "123", "125" }));
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! dump.linesWith ("Unsupported protocol version.").isEmpty(); }, 3000));

    server.sendPush ("{\"v\":1,\"ok\":true,\"cmd\":\"editState\",\"push\":true,\"marker\":\"liblo-push\"}");
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! dump.linesWith ("liblo-push").isEmpty(); }, 3000));
    EXPECT_TRUE ((bool) jsonOfDumpLine (dump.linesWith ("liblo-push")[0])["push"]);

    // TCP on the same port.
    auto line = text (request ("getSession", server.getHelperLifecycleId(), "tcp-real")).toStdString() + "\n";
    auto outcome = tcpExchange (47150, { { line } });
    EXPECT_EQ (bridge::parseJson (juce::String (outcome.reply))["id"].toString(), "tcp-real");

    server.stop();
}
