/*
 * Drives LiveBridgeServer three ways: through handleLine directly, through real UDP and TCP
 * sockets, and through the session-edit hand-shake. In the hand-shake, a request on a worker
 * thread posts a proposed session to the message thread. It then waits until
 * acknowledgeSessionAssignment answers with the same id, cmd and session id. The fixture records
 * every posted callback in Posted, and records land only when the test runs the message loop.
 * Refusals are expected in a fixed order: reading, identity, lifecycle, stopping, then the lease.
 */
#include "BridgeServerTestSupport.h"

#include "bridge/OscFraming.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sys/stat.h>

using namespace zarn::test::bridgeserver;

namespace
{
// What the error, ping and session callbacks delivered. The server posts these callbacks, so they
// show up only after dispatchPendingMessages or a message-loop run.
struct Posted
{
    juce::StringArray errors;
    int pings = 0;
    // Each proposed session, paired with the request that caused it. Tests answer back() and then
    // clear the list, so the next wait sees only new proposals.
    std::vector<std::pair<bridge::CommandRequest, bridge::LiveSession>> sessions;
};

/** A started server on free ports whose pushes (and replies without a usable reply port)
    go to `pushDevice`, with every callback recording what it got. */
class BridgeServerTest : public ::testing::Test
{
protected:
    // A 30 s edit wait means hand-shake tests never time out by accident;
    // ShortWaitBridgeServerTest passes 300 ms instead.
    explicit BridgeServerTest (int waitMs = 30000) { makeServer (waitMs); }

    void makeServer (int waitMs)
    {
        LiveBridgeServer::Options options;
        // Port 0 lets the server pick free ports. Pushes, and replies without a usable reply port,
        // go to pushDevice.
        options.port = 0;
        options.pushPort = pushDevice.port();
        options.finalisationTrace = folder.file ("finalisation.log");
        options.sessionEditWaitMs = waitMs;
        // The 400 ms TCP deadline is what closes the silent-peer connection in
        // TcpServesOneLinePerConnection.
        options.tcpConnectionDeadlineMs = 400;
        server = std::make_unique<LiveBridgeServer> (options);
        // These callbacks capture this, which is why TearDown drains pending messages before the
        // fixture is destroyed.
        server->setErrorCallback ([this] (const juce::String& t) { posted.errors.add (t); });
        server->setPingCallback ([this] { ++posted.pings; });
        server->setSessionCallback ([this] (const bridge::CommandRequest& r, const bridge::LiveSession& s) { posted.sessions.emplace_back (r, s); });
        server->start();
        // An ASSERT here returns only from makeServer. A server that never listens fails the test
        // but does not abort the constructor.
        ASSERT_TRUE (waitUntilListening (*server));
    }

    // Posted callbacks point into this fixture: run them before it goes.
    void TearDown() override
    {
        // Stopping first means no new jobs get posted; dispatching then runs the queued callbacks
        // while posted still exists.
        server->stop();
        zarn::test::dispatchPendingMessages();
    }

    juce::String lifecycle() const { return server->getHelperLifecycleId(); }

    juce::var handle (const juce::DynamicObject::Ptr& object)
    {
        // Goes through the same handleLine a socket line would reach and parses the response's
        // json back, so tests inspect fields by name.
        return bridge::parseJson (server->handleLine (text (object)).json);
    }

    juce::var handle (const juce::String& line) { return bridge::parseJson (server->handleLine (line).json); }

    /** Runs a request on a thread of its own (as a worker would) while this, the message
        thread, serves posted jobs. */
    std::future<juce::var> handleOnWorker (const juce::DynamicObject::Ptr& object)
    {
        auto line = text (object);
        // The line is captured by value for the other thread. handleLine blocks there until the
        // hand-shake is answered, and only the message thread can serve the posted session job.
        return std::async (std::launch::async, [this, line] { return bridge::parseJson (server->handleLine (line).json); });
    }

    static juce::var settle (std::future<juce::var>& pending, int timeoutMs = 10000)
    {
        // wait_for with zero time is a non-blocking poll, so the message loop keeps running until
        // the future is ready. If the timeout passes, the EXPECT fails and get() then blocks until
        // the worker ends.
        EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&] { return pending.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, timeoutMs));
        return pending.get();
    }

    static juce::DynamicObject::Ptr clipObject (const juce::String& name, const juce::String& path, bool arrangement = true)
    {
        juce::DynamicObject::Ptr clip (new juce::DynamicObject());
        clip->setProperty ("name", name);
        clip->setProperty ("filePath", path);
        // The defaults make a valid Arrangement clip on track "Vox". Tests pass an empty name or
        // path, or false, to reach each refusal.
        clip->setProperty ("isArrangement", arrangement);
        clip->setProperty ("track", "Vox");
        return clip;
    }

    juce::DynamicObject::Ptr edit (const juce::String& cmd, const juce::String& id, const juce::String& sessionId,
                                   juce::DynamicObject::Ptr clip = nullptr)
    {
        // Uses the current lifecycle id, so edits pass the lifecycle check and are judged on their
        // session fields.
        auto r = request (cmd, lifecycle(), id);
        r->setProperty ("sessionId", sessionId);
        if (clip != nullptr)
            r->setProperty ("clip", juce::var (clip.get()));
        return r;
    }

    /** Sets a Guide through the whole hand-shake, with the controller accepting it. */
    void acceptGuide (const juce::String& sessionId, const juce::String& name)
    {
        // Runs setGuide on a worker and waits for its proposal on the message thread. It accepts
        // that exact proposal, then settles the worker's reply.
        auto pending = handleOnWorker (edit ("setGuide", "g-" + name, sessionId, clipObject (name, "/audio/" + name + ".wav")));
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! posted.sessions.empty(); }, 5000));
        auto [req, s] = posted.sessions.back();
        // Cleared so later waits trigger only on their own proposals.
        posted.sessions.clear();
        server->acknowledgeSessionAssignment (req.id, req.cmd, req.sessionId, s, true, {});
        auto reply = settle (pending);
        ASSERT_TRUE ((bool) reply["ok"]);
    }

    zarn::test::TemporaryFolder folder;
    // Members are destroyed in reverse order, so server goes first, while the folder, pushDevice
    // and posted it uses still exist.
    UdpDevice pushDevice;
    Posted posted;
    std::unique_ptr<LiveBridgeServer> server;
};

class ShortWaitBridgeServerTest : public BridgeServerTest
{
protected:
    // 300 ms lets an unanswered edit time out quickly.
    ShortWaitBridgeServerTest() : BridgeServerTest (300) {}
};
} // namespace

//==============================================================================
TEST_F (BridgeServerTest, RefusesInTheOrderReadingIdentityLifecycleStoppingLease)
{
    int leaseCalls = 0;
    // This guard always refuses with ALIGN wording and counts each time it is asked.
    server->setLeaseGuard ([&] (const juce::String&, juce::String& error) { ++leaseCalls; error = "ALIGN lease says no."; return false; });

    auto wrongIdentity = request ("getSession", lifecycle());
    wrongIdentity->setProperty ("launcherId", "someone.else");
    auto staleGetSession = request ("getSession", "helper-old");
    auto missingLifecycle = request ("getSession", "");

    struct Case { const char* name; juce::String line; const char* error; const char* state; };
    // Each line fails at one stage, and some fail several, to show the earliest stage wins.
    // wrongIdentity carries the current lifecycle but another launcher, so the identity error
    // shows up instead of a lifecycle error. An empty lifecycle counts as changed. For an EDIT
    // command, the lease message's "ALIGN" is reworded to "EDIT".
    const Case cases[] = {
        { "not JSON", "{nope", "Invalid JSON.", "" },
        { "version 2", "{\"v\":2,\"id\":\"7\",\"cmd\":\"getSession\"}", "Unsupported protocol version.", "" },
        { "identity before lifecycle", text (wrongIdentity), "Unsupported runtime identity. Install the current Zarn.amxd and runtime.", "" },
        { "stale lifecycle", text (staleGetSession), "Runtime lifecycle changed. Resynchronize Zarn before retrying.", "" },
        { "missing lifecycle", text (missingLifecycle), "Runtime lifecycle changed. Resynchronize Zarn before retrying.", "" },
        { "lease after lifecycle", text (request ("getSession", lifecycle())), "ALIGN lease says no.", "lease-error" },
        { "lease rewords for EDIT", text (request ("editCommit", lifecycle())), "EDIT lease says no.", "lease-error" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto reply = handle (c.line);
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (reply["error"].toString(), c.error);
        EXPECT_EQ (reply["state"].toString(), c.state);
        // Every refusal still carries the helper's lifecycle, runtime lifecycle and version, so
        // the device can resynchronise.
        EXPECT_EQ (reply["helperLifecycleId"].toString(), lifecycle());
        EXPECT_EQ (reply["runtimeLifecycleId"].toString(), lifecycle());
        EXPECT_EQ (reply["helperVersion"].toString(), "1.0.1");
    }
    // Only the two cases that get past lifecycle reach the guard.
    EXPECT_EQ (leaseCalls, 2);

    zarn::test::dispatchPendingMessages();
    // Only the reading errors (bad JSON, wrong version) go to the error callback. Identity,
    // lifecycle and lease refusals are answered but not posted.
    EXPECT_EQ (posted.errors.joinIntoString ("|"), "Invalid JSON.|Unsupported protocol version."); // only reading errors

    // What a refused line names is echoed as text; an object or array names nothing (the
    // framework's placeholder would hand the device a memory address).
    auto odd = handle ("{\"v\":2,\"id\":{\"a\":1},\"cmd\":[\"ping\"],\"lifecycleId\":{}}");
    EXPECT_EQ (odd["error"].toString(), "Unsupported protocol version.");
    EXPECT_EQ (odd["id"].toString(), "");
    EXPECT_EQ (odd["cmd"].toString(), "");
    EXPECT_EQ (odd["lifecycleId"].toString(), "");

    // Stopping comes before the lease: the guard is not asked any more.
    server->stop();
    // After stop, the stopping check comes before the lease, so leaseCalls stays 2 and the reply
    // reports the connection as stopped.
    auto align = handle (request ("getSession", lifecycle()));
    auto editSelect = handle (request ("editSelectClip", lifecycle()));
    EXPECT_EQ (align["error"].toString(), "ALIGN is shutting down.");
    EXPECT_EQ (editSelect["error"].toString(), "EDIT is shutting down.");
    EXPECT_EQ (leaseCalls, 2);
    EXPECT_EQ (align["runtimeConnection"].toString(), "stopped");
}

TEST_F (BridgeServerTest, PingSkipsTheLifecycleCheckButNotTheLease)
{
    // A ping is answered even with a stale lifecycle, and it raises the runtime revision by
    // exactly one.
    auto before = server->getRuntimeSnapshot().revision;
    auto reply = handle (request ("ping", "helper-stale"));
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["runtimeLifecycleId"].toString(), lifecycle());
    EXPECT_EQ (reply["runtimeConnection"].toString(), "ready");
    EXPECT_EQ ((juce::int64) reply["runtimeRevision"], (juce::int64) before + 1);
    EXPECT_EQ (reply["recordModuleState"].toString(), "hidden");
    EXPECT_EQ (reply["alignModuleState"].toString(), "starting");
    EXPECT_EQ (reply["editModuleState"].toString(), "unavailable");
    EXPECT_TRUE (reply.hasProperty ("updateAvailable"));
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (posted.pings, 1);

    // This guard passes only the owner "owner" and writes no error text, so the server falls back
    // to its own unreachable-device message.
    server->setLeaseGuard ([] (const juce::String& owner, juce::String&) { return owner == "owner"; });
    reply = handle (request ("ping", lifecycle()));
    EXPECT_EQ (reply["state"].toString(), "lease-error");
    EXPECT_EQ (reply["error"].toString(), "ALIGN can't reach the Zarn device in Live. Wait a moment, then try again. If this stays, add the device again.");
    zarn::test::dispatchPendingMessages();
    // A ping refused by the lease does not fire the ping callback, so the count stays at 1.
    EXPECT_EQ (posted.pings, 1);
}

TEST_F (BridgeServerTest, OnlyTheFinalisationGuardSettlesAPendingReplacement)
{
    // Finalisation commands go to the replacement guard, never the plain one. That guard passes
    // only lifecycle "starter" and always sets its refusal text.
    std::vector<std::pair<juce::String, juce::String>> rejected;
    int plainGuardCalls = 0;
    server->setLeaseGuard ([&] (const juce::String&, juce::String&) { ++plainGuardCalls; return true; });
    server->setReplacementFinalizationLeaseGuard ([] (const juce::String& id, juce::String& error)
    {
        error = "This Live device did not start the pending replacement. Files were kept.";
        return id == "starter";
    });
    server->setReplacementFinalizationRejectedCallback ([&] (const bridge::CommandRequest& r, const juce::String& reason)
    {
        rejected.emplace_back (r.cmd, reason);
    });

    // Requests that never reach the guard prove nothing about their device.
    auto wrongIdentity = request ("commitResult", lifecycle());
    wrongIdentity->setProperty ("runtimeId", "other");
    for (const auto& line : { juce::String ("{\"v\":2,\"id\":7,\"cmd\":\"commitResult\"}"), text (wrongIdentity),
                              text (request ("editCommitResult", "helper-stale")) })
        EXPECT_FALSE ((bool) handle (line)["ok"]);
    EXPECT_TRUE (rejected.empty());

    // A numeric id 7 on a refused line is echoed as the text "7".
    auto v2 = handle ("{\"v\":2,\"id\":7,\"cmd\":\"commitResult\"}");
    EXPECT_EQ (v2["id"].toString(), "7");
    EXPECT_EQ (v2["cmd"].toString(), "commitResult");

    auto fromOther = request ("commitResult", lifecycle());
    fromOther->setProperty ("lifecycleId", "other-device");
    fromOther->setProperty ("sessionId", "s1");
    // "other-device" isn't "starter", so the guard refuses with its text. The rejection is
    // reported once, and the plain guard is never asked.
    auto reply = handle (fromOther);
    EXPECT_EQ (reply["state"].toString(), "lease-error");
    EXPECT_EQ (reply["error"].toString(), "This Live device did not start the pending replacement. Files were kept.");
    ASSERT_EQ (rejected.size(), 1u);
    EXPECT_EQ (rejected[0].first, "commitResult");
    EXPECT_EQ (plainGuardCalls, 0);

    auto trace = folder.file ("finalisation.log").loadFileAsString();
    // The trace records reading refusals with their reason and every received finalisation
    // command, but not the guard's refusal.
    EXPECT_TRUE (trace.contains ("reject commitResult op= reason=Unsupported protocol version.\r\n")) << trace;
    EXPECT_TRUE (trace.contains ("recv commitResult id=r1 op= lifecycle=" + lifecycle() + " jsonChars="));
    EXPECT_FALSE (trace.contains ("reason=This Live device")); // the guard's refusal is not traced
}

TEST_F (BridgeServerTest, FinalisationTraceIsOwnFileCutToItsTail)
{
    auto traceFile = folder.file ("finalisation.log");
    // 30000 lines of 10 bytes make 300000 bytes. After one more record the file must be cut to its
    // last 64 KiB, with 200 bytes of slack for the new line.
    traceFile.replaceWithText (juce::String::repeatedString ("old line\r\n", 30000)); // 300 000 bytes
    handle (request ("revertResult", lifecycle()));
    auto size = traceFile.getSize();
    EXPECT_LE (size, 65536 + 200);
    // The last line after trimming must be the record just written.
    EXPECT_TRUE (traceFile.loadFileAsString().trimEnd().fromLastOccurrenceOf ("\r\n", false, false).contains ("recv revertResult id=r1"));
    struct stat info {};
    ASSERT_EQ (::stat (traceFile.getFullPathName().toRawUTF8(), &info), 0);

    // A planted link is never followed.
    auto target = folder.file ("victim.txt");
    target.replaceWithText ("keep");
    auto linkPath = folder.file ("linked.log");
    // The trace path is a symlink to victim.txt. The server must not write through it, so
    // victim.txt keeps "keep".
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), linkPath.getFullPathName().toRawUTF8()), 0);
    LiveBridgeServer::Options options;
    options.port = 0;
    options.finalisationTrace = linkPath;
    LiveBridgeServer other (options);
    // Lifecycle "any" fails the check, but the receipt is traced before that, as the fresh-file
    // case below shows, so this line does try to write.
    other.handleLine (text (request ("commitResult", "any")));
    EXPECT_EQ (target.loadFileAsString(), "keep");

    auto fresh = folder.file ("fresh.log");
    options.finalisationTrace = fresh;
    LiveBridgeServer third (options);
    third.handleLine (text (request ("commitResult", "any")));
    ASSERT_EQ (::stat (fresh.getFullPathName().toRawUTF8(), &info), 0);
    // A newly created trace is readable and writable by its owner only.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    // A record is a timestamp followed by "recv", the command and its id.
    EXPECT_TRUE (fresh.loadFileAsString().matchesWildcard ("* 20* *:*:* recv commitResult id=r1 *\r\n", false));
}

TEST_F (BridgeServerTest, RoutesCommandsToActionCallbackAndAnswersTheRest)
{
    // An unknown command is refused by name. A known one is refused when no action callback is
    // set.
    auto unknown = handle (request ("frobnicate", lifecycle()));
    EXPECT_EQ (unknown["error"].toString(), "Unknown command: frobnicate");
    EXPECT_EQ (handle (request ("reportStatus", lifecycle()))["error"].toString(), "Action handler not configured.");

    std::vector<std::pair<juce::String, juce::String>> calls; // cmd, session id given
    server->setActionCallback ([&] (const bridge::CommandRequest& r, const bridge::LiveSession& s)
    {
        calls.emplace_back (r.cmd, s.sessionId);
        bridge::CommandResponse out;
        out.ok = true;
        out.id = r.id;
        out.cmd = r.cmd;
        out.message = "handled";
        // The handler sets its own connection text, which the server must overwrite with its real
        // metadata.
        out.runtimeConnection = "made up";
        return out;
    });

    auto reply = handle (request ("editSelectClip", lifecycle()));
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["message"].toString(), "handled");
    EXPECT_EQ (reply["lifecycleId"].toString(), "device-1");
    // The reply keeps the request's lifecycleId next to the helper's own.
    EXPECT_EQ (reply["helperLifecycleId"].toString(), lifecycle());
    EXPECT_EQ (reply["runtimeConnection"].toString(), "starting"); // metadata written over the handler's

    // ALIGN actions need the current session, except the result reports.
    acceptGuide ("s1", "Guide");
    // ALIGN actions need the current session: a commit without sessionId, or one for s2 while s1
    // is current, is refused. Result reports such as commitResult pass for any session.
    auto commitNoId = request ("commit", lifecycle());
    EXPECT_EQ (handle (commitNoId)["error"].toString(), "sessionId is required.");
    auto commitOther = request ("commit", lifecycle());
    commitOther->setProperty ("sessionId", "s2");
    EXPECT_EQ (handle (commitOther)["error"].toString(), "Set Guide and Dub again after reloading the device.");
    auto resultOther = request ("commitResult", lifecycle());
    resultOther->setProperty ("sessionId", "s2");
    EXPECT_TRUE ((bool) handle (resultOther)["ok"]);
    auto alignCurrent = request ("align", lifecycle());
    alignCurrent->setProperty ("sessionId", "s1");
    EXPECT_TRUE ((bool) handle (alignCurrent)["ok"]);

    // The three calls are editSelectClip, commitResult for s2 and align for s1; the refused
    // commits never reach the handler.
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[1], std::make_pair (juce::String ("commitResult"), juce::String ("s2")));
    EXPECT_EQ (calls[2], std::make_pair (juce::String ("align"), juce::String ("s1")));

    auto session = handle (request ("getSession", lifecycle()));
    EXPECT_TRUE ((bool) session["ok"]);
    EXPECT_EQ (session["sessionId"].toString(), "s1");

    zarn::test::dispatchPendingMessages();
    // Of this test's refusals, only the stale-session one is posted to the error callback.
    EXPECT_EQ (posted.errors.joinIntoString ("|"), juce::StringArray ({ "Set Guide and Dub again after reloading the device." }).joinIntoString ("|"));
}

//==============================================================================
TEST_F (BridgeServerTest, SessionEditRefusalsAreReportedAndChangeNothing)
{
    acceptGuide ("s1", "Guide");
    const auto before = server->getSession();

    juce::String guardText;
    bool guardAllows = true;
    server->setSessionMutationGuard ([&] (const bridge::CommandRequest&, juce::String& error) { error = guardText; return guardAllows; });

    // Builds a batch request with one clip plus a "clips" list; an empty list stands for nothing
    // ticked.
    auto batch = [&] (const juce::String& cmd, std::vector<juce::DynamicObject::Ptr> clips)
    {
        auto r = edit (cmd, "b", "s1", clipObject ("Dub", "/audio/dub.wav"));
        juce::Array<juce::var> list;
        for (auto& c : clips)
            list.add (juce::var (c.get()));
        r->setProperty ("clips", list);
        return r;
    };

    struct Case { const char* name; juce::DynamicObject::Ptr request; bool guard; const char* guardText; const char* error; };
    // Each case is refused for one missing or wrong field, or by the mutation guard. The guard's
    // own text is used when it gives one, and a generic busy message when it doesn't.
    const Case cases[] = {
        { "no session id", edit ("setGuide", "a", "", clipObject ("G", "/g.wav")), true, "", "sessionId is required." },
        { "no clip name", edit ("setDub", "a", "s1", clipObject ("", "/d.wav")), true, "", "clip.name is required." },
        { "session view clip", edit ("setDub", "a", "s1", clipObject ("D", "/d.wav", false)), true, "", "Arrangement View only. Select an Arrangement audio clip." },
        { "no file", edit ("setDub", "a", "s1", clipObject ("D", "")), true, "", "clip.filePath is required. Use an audio clip that exists on disk." },
        { "no clips ticked", batch ("addDubs", {}), true, "", "Tick at least one clip, then add the Dubs." },
        { "second clip has no file", batch ("setDubs", { clipObject ("D1", "/d1.wav"), clipObject ("D2", "") }), true, "",
          "clip.filePath is required. Use an audio clip that exists on disk." },
        { "guard with text", edit ("setDub", "a", "s1", clipObject ("D", "/d.wav")), false, "Finish the current ALIGN or EDIT replacement before changing the selected clips.",
          "Finish the current ALIGN or EDIT replacement before changing the selected clips." },
        { "guard without text", edit ("setDub", "a", "s1", clipObject ("D", "/d.wav")), false, "", "ALIGN is busy. Wait for the current operation to finish." },
        { "add before first Dub", edit ("addDub", "a", "s1", clipObject ("D", "/d.wav")), true, "", "Set the first Dub with Set Dub, then add more." },
        { "clear for another session", edit ("clearGuide", "a", "s9"), true, "", "This ALIGN session is no longer current. Refresh it before clearing a clip." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        guardAllows = c.guard;
        guardText = c.guardText;
        posted.errors.clear();
        auto reply = handle (c.request);
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (reply["error"].toString(), c.error);
        // Even a refusal carries the session as it stands, here still with the Guide.
        EXPECT_EQ (reply["session"]["guide"]["name"].toString(), "Guide"); // the session as it is now
        zarn::test::dispatchPendingMessages();
        // Each refusal is posted exactly once, and no session proposal is made.
        EXPECT_EQ (posted.errors.joinIntoString ("|"), juce::StringArray (juce::String (c.error)).joinIntoString ("|"));
        EXPECT_TRUE (posted.sessions.empty());
    }
    EXPECT_EQ (server->getSession().guide.name, before.guide.name);
    EXPECT_EQ (server->getSession().sessionId, "s1");
}

TEST_F (BridgeServerTest, HandshakeTakesTheControllersAnswer)
{
    acceptGuide ("s1", "Guide");
    EXPECT_EQ (server->getSession().guide.name, "Guide");

    // The controller refuses the Dub but keeps the Guide it has.
    auto pending = handleOnWorker (edit ("setDub", "d1", "s1", clipObject ("Dub", "/audio/dub.wav")));
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! posted.sessions.empty(); }, 5000));
    // The proposal already has the Dub, but the server's session changes only when the controller
    // answers.
    auto [req, edited] = posted.sessions.back();
    EXPECT_TRUE (edited.hasDub);
    EXPECT_FALSE (server->getSession().hasDub); // only the answer changes the session

    // Answers for other keys are ignored.
    server->acknowledgeSessionAssignment ("other", req.cmd, req.sessionId, edited, true, {});
    server->acknowledgeSessionAssignment (req.id, "setGuide", req.sessionId, edited, true, {});
    auto kept = server->getSession();
    // The controller refuses but sends back the session it kept, without the Dub. The server
    // adopts that session and replies with the controller's error.
    kept.dub = {};
    server->acknowledgeSessionAssignment (req.id, req.cmd, req.sessionId, kept, false, "ALIGN could not import the Dub.");
    auto reply = settle (pending);
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (reply["state"].toString(), "error");
    EXPECT_EQ (reply["error"].toString(), "ALIGN could not import the Dub.");
    EXPECT_EQ (server->getSession().guide.name, "Guide");
    EXPECT_FALSE (server->getSession().hasDub);

    // A refusal with a session of another id empties it, keeping the id.
    posted.sessions.clear();
    pending = handleOnWorker (edit ("setDub", "d2", "s1", clipObject ("Dub", "/audio/dub.wav")));
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! posted.sessions.empty(); }, 5000));
    // A refusal with a default session, whose id isn't s1, clears the clips but keeps the id s1.
    server->acknowledgeSessionAssignment ("d2", "setDub", "s1", bridge::LiveSession(), false, "ALIGN is shutting down.");
    reply = settle (pending);
    EXPECT_EQ (reply["sessionId"].toString(), "s1");
    EXPECT_FALSE (server->getSession().hasGuide);
    EXPECT_EQ (server->getSession().sessionId, "s1");
}

TEST_F (BridgeServerTest, SecondEditIsBusyWhileTheFirstWaits)
{
    auto first = handleOnWorker (edit ("setGuide", "g1", "s1", clipObject ("Guide", "/g.wav")));
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! posted.sessions.empty(); }, 5000));

    // While the first edit waits, a second one is refused at once, so calling it on the message
    // thread doesn't block.
    auto second = handle (edit ("setDub", "d1", "s1", clipObject ("Dub", "/d.wav")));
    EXPECT_EQ (second["error"].toString(), "ALIGN is busy preparing the selected clip. Wait, then try again.");

    auto [req, s] = posted.sessions.back();
    server->acknowledgeSessionAssignment (req.id, req.cmd, req.sessionId, s, true, {});
    auto reply = settle (first);
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["state"].toString(), "ready");
    EXPECT_EQ (reply["session"]["guide"]["name"].toString(), "Guide");
}

TEST_F (ShortWaitBridgeServerTest, UnansweredEditTimesOutAndALateAnswerIsIgnored)
{
    auto pending = handleOnWorker (edit ("setGuide", "g1", "s1", clipObject ("Guide", "/g.wav")));
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! posted.sessions.empty(); }, 5000));
    auto [req, s] = posted.sessions.back();
    // No answer comes, so after 300 ms the worker gets the confirm error, and that error is also
    // posted.
    auto reply = settle (pending);
    EXPECT_EQ (reply["state"].toString(), "error");
    EXPECT_EQ (reply["error"].toString(), "ALIGN could not confirm the prepared audio. Set the clip again, then retry.");
    zarn::test::dispatchPendingMessages();
    EXPECT_TRUE (posted.errors.contains ("ALIGN could not confirm the prepared audio. Set the clip again, then retry."));

    // The late answer to the timed-out edit is ignored, so no Guide is set.
    server->acknowledgeSessionAssignment (req.id, req.cmd, req.sessionId, s, true, {});
    EXPECT_FALSE (server->getSession().hasGuide);

    // The hand-shake was closed: the next edit is not busy, and a stale signal does not
    // answer it before the controller does.
    posted.sessions.clear();
    // The timed-out hand-shake was closed, so a new edit isn't busy. It still completes only on
    // its own explicit answer.
    pending = handleOnWorker (edit ("setGuide", "g2", "s1", clipObject ("Guide", "/g.wav")));
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! posted.sessions.empty(); }, 5000));
    auto [req2, s2] = posted.sessions.back();
    server->acknowledgeSessionAssignment (req2.id, req2.cmd, req2.sessionId, s2, true, {});
    EXPECT_TRUE ((bool) settle (pending)["ok"]);
    EXPECT_TRUE (server->getSession().hasGuide);
}

TEST_F (BridgeServerTest, StopWakesAWaitingEditOverTcp)
{
    auto line = text (edit ("setGuide", "g1", "s1", clipObject ("Guide", "/g.wav"))).toStdString() + "\n";
    auto port = server->tcpPort();
    // The client waits up to 20 s. stop must wake the waiting edit well before that, so the reply
    // arrives within 2 s.
    auto client = std::async (std::launch::async, [port, line] { return tcpExchange (port, { { line } }, false, 20000); });
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! posted.sessions.empty(); }, 5000));

    auto started = juce::Time::getMillisecondCounter();
    server->stop();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);

    auto outcome = client.get();
    // The edit gets a shutting-down reply and the server closes the connection. Shutdown posts no
    // error.
    EXPECT_TRUE (outcome.closedByServer);
    auto reply = bridge::parseJson (juce::String (outcome.reply));
    EXPECT_EQ (reply["error"].toString(), "ALIGN is shutting down.");
    EXPECT_EQ (reply["state"].toString(), "error");
    EXPECT_FALSE (server->isRunning());
    EXPECT_EQ (server->getRuntimeSnapshot().connection, zarn::platform::RuntimeConnectionState::stopped);
    zarn::test::dispatchPendingMessages();
    EXPECT_TRUE (posted.errors.isEmpty());
}

//==============================================================================
TEST_F (BridgeServerTest, UdpRepliesNeverReachTheBridgeItself)
{
    UdpDevice device, third;
    const int own = server->udpPort();

    struct Case { const char* name; juce::var replyPort; bool toPushPort; bool toThird; bool toSender; };
    // The reply always goes back to the sender's address. An unusable replyPort also sends a copy
    // to the push port: missing, non-numeric, 0 or less, privileged like 80, above 65535, or the
    // bridge's own port. A replyPort equal to the sender's port yields only one copy, and any
    // other port gets its own copy.
    const Case cases[] = {
        { "absent", juce::var(), true, false, true },
        { "zero", 0, true, false, true },
        { "negative", -5, true, false, true },
        { "not a number", "abc", true, false, true },
        { "privileged", 80, true, false, true },
        { "too large", 70000, true, false, true },
        { "the bridge's own port", own, true, false, true },
        { "the sender's port", device.port(), false, false, true },
        { "another port", third.port(), false, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = request ("ping", lifecycle());
        if (! c.replyPort.isVoid())
            r->setProperty ("replyPort", c.replyPort);
        device.send (own, text (r));

        // Expected receivers wait 250 ms, while ones that must stay empty wait briefly.
        auto atSender = device.drain (250);
        auto atPush = pushDevice.drain (c.toPushPort ? 250 : 50);
        auto atThird = third.drain (c.toThird ? 250 : 20);
        EXPECT_EQ (atSender.size(), c.toSender ? 1u : 0u);
        EXPECT_EQ (atPush.size(), c.toPushPort ? 1u : 0u);
        EXPECT_EQ (atThird.size(), c.toThird ? 1u : 0u);
        for (auto* all : { &atSender, &atPush, &atThird })
            for (auto& d : *all)
            {
                auto json = replyJson (d);
                ASSERT_TRUE (json.has_value());
                EXPECT_TRUE ((bool) (*json)["ok"]);
            }
    }

    // Replies are never requests: one sent to the bridge is dropped without a word.
    device.sendBytes (own, bridge::replyDatagram ("{\"v\":1,\"cmd\":\"ping\"}"));
    EXPECT_TRUE (device.drain (200).empty());
    EXPECT_TRUE (pushDevice.drain (50).empty());
    zarn::test::dispatchPendingMessages();
    EXPECT_TRUE (posted.errors.isEmpty());
}

TEST_F (BridgeServerTest, UdpReadsEveryFramingAndReportsDatagramsWithoutJson)
{
    UdpDevice device;
    const int own = server->udpPort();
    auto r = request ("getSession", lifecycle(), "osc-int");
    r->setProperty ("replyPort", device.port());
    auto json = text (r);

    // OSC int32 code points, with a non-ASCII id to show they are read as Unicode.
    r->setProperty ("id", juce::String (juce::CharPointer_UTF8 ("osc-int-\xc3\xa9")));
    json = text (r);
    bridge::Datagram ints;
    bridge::appendOscPadded (ints, "/zarn");
    juce::String tags (",");
    for (auto p = json.getCharPointer(); ! p.isEmpty(); ++p)
        tags << "i";
    bridge::appendOscPadded (ints, tags);
    for (auto p = json.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = (std::uint32_t) *p;
        for (int shift : { 24, 16, 8, 0 })
            ints.push_back ((std::uint8_t) (c >> shift));
    }
    device.sendBytes (own, ints);
    auto reply = device.receive();
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ ((*replyJson (*reply))["id"].toString(), juce::String (juce::CharPointer_UTF8 ("osc-int-\xc3\xa9")));

    r->setProperty ("id", "osc-string");
    // The plain OSC form, one string argument at "/zarn", is read as well.
    device.sendBytes (own, bridge::oscStringMessage ("/zarn", text (r)));
    reply = device.receive();
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ ((*replyJson (*reply))["id"].toString(), "osc-string");

    // Three whitespace bytes hold no JSON. They get no reply, and one error naming the byte count
    // is posted.
    device.sendBytes (own, { ' ', '\t', ' ' });
    EXPECT_FALSE (device.receive (200).has_value());
    EXPECT_TRUE (pushDevice.drain (50).empty());
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (posted.errors.joinIntoString ("|"), juce::StringArray ({ "UDP packet had no JSON (3 bytes)." }).joinIntoString ("|"));
}

TEST_F (BridgeServerTest, TcpServesOneLinePerConnection)
{
    const int port = server->tcpPort();
    auto line = [&] (const juce::String& id) { return text (request ("getSession", lifecycle(), id)).toStdString(); };

    // "é" whose two bytes straddle two reads, in a line longer than one read.
    auto longId = std::string (1500, 'x') + "\xc3\xa9";
    auto longLine = line ("ID-PLACEHOLDER");
    // 14 is the length of "ID-PLACEHOLDER", so the raw bytes replace it exactly.
    longLine.replace (longLine.find ("ID-PLACEHOLDER"), 14, longId); // raw UTF-8, not a \u escape
    // The cut falls after the first byte of the two-byte character, so its bytes arrive in
    // separate pieces and must be joined before decoding.
    auto cut = longLine.find ("\xc3\xa9") + 1;
    auto split = tcpExchange (port, { { longLine.substr (0, cut), 60 }, { longLine.substr (cut) + "\n" } });
    ASSERT_TRUE (split.closedByServer);
    auto splitReply = bridge::parseJson (juce::String (juce::CharPointer_UTF8 (split.reply.c_str())));
    EXPECT_EQ (splitReply["id"].toString().toStdString(), longId);
    EXPECT_EQ (std::count (split.reply.begin(), split.reply.end(), '\n'), 1);

    // Two lines on one connection: only the first is answered, and the server then closes the
    // connection.
    auto two = tcpExchange (port, { { line ("first") + "\n" + line ("second") + "\n" } });
    EXPECT_TRUE (two.closedByServer);
    EXPECT_EQ (bridge::parseJson (juce::String (two.reply))["id"].toString(), "first");
    EXPECT_EQ (std::count (two.reply.begin(), two.reply.end(), '\n'), 1);

    struct Quiet { const char* name; std::vector<TcpPiece> pieces; bool endStream; int atMostMs; };
    // None of these ever completes a line, so each is closed with no reply. A line cut by end of
    // stream isn't answered. The endless stream of 1100 KiB passes the 1 MiB cap.
    const Quiet quiet[] = {
        { "blanks only", { { " \t \r\n" } }, false, 300 },
        { "end of stream before a line feed", { { line ("cut") } }, true, 300 },
        { "silent peer", {}, false, 1500 },                      // the 400 ms deadline closes it
        { "endless stream", { { std::string (1100 * 1024, '{') } }, false, 1500 }, // over the 1 MiB cap
    };
    for (const auto& q : quiet)
    {
        SCOPED_TRACE (q.name);
        auto outcome = tcpExchange (port, q.pieces, q.endStream, 5000);
        EXPECT_TRUE (outcome.closedByServer);
        EXPECT_TRUE (outcome.reply.empty());
        EXPECT_LT (outcome.elapsedMs, q.atMostMs);
    }

    // The worker is free again after each of them.
    auto after = tcpExchange (port, { { line ("after") + "\n" } });
    EXPECT_EQ (bridge::parseJson (juce::String (after.reply))["id"].toString(), "after");
    zarn::test::dispatchPendingMessages();
    EXPECT_TRUE (posted.errors.isEmpty());
}

//==============================================================================
TEST_F (BridgeServerTest, PushesGoOutWhateverTheState)
{
    // An empty push sends nothing; a real push goes out even after stop.
    server->sendPush ({});
    EXPECT_TRUE (pushDevice.drain (100).empty());

    server->stop();
    server->sendPush ("{\"v\":1,\"ok\":true,\"cmd\":\"editState\",\"push\":true}");
    auto got = pushDevice.receive();
    ASSERT_TRUE (got.has_value());
    auto json = replyJson (*got);
    ASSERT_TRUE (json.has_value());
    EXPECT_TRUE ((bool) (*json)["push"]);
    EXPECT_EQ ((*json)["cmd"].toString(), "editState");
}

TEST_F (BridgeServerTest, StartStopAndStateAccessors)
{
    auto id = lifecycle();
    EXPECT_TRUE (id.startsWith ("helper-"));
    // "helper-" plus 32 lowercase hex digits is 39 characters.
    EXPECT_EQ (id.length(), 7 + 32);
    EXPECT_TRUE (id.substring (7).containsOnly ("0123456789abcdef"));
    server->start();
    // A second start while running keeps the same lifecycle id.
    EXPECT_EQ (lifecycle(), id); // no second pair of workers

    acceptGuide ("s1", "Guide");
    // Clearing the clips drops the Guide but keeps the session id.
    server->clearClipAssignments();
    auto s = server->getSession();
    EXPECT_FALSE (s.hasGuide);
    EXPECT_TRUE (s.guide.name.isEmpty());
    EXPECT_EQ (s.sessionId, "s1");

    struct Step { bool active, connected, missing; bool expActive, expConnected, expMissing; };
    // Missing is set only by reporting it true, and a false report while disconnected leaves it as
    // it was (steps 2 and 4). Reporting connected clears missing (step 1). Inactive forces
    // connected and missing false, even when they are passed true (step 5).
    const Step steps[] = {
        { true, true, false, true, true, false },
        { true, false, false, true, false, false }, // not reported missing: keeps its value
        { true, false, true, true, false, true },
        { true, false, false, true, false, true },
        { false, true, true, false, false, false },
    };
    for (const auto& step : steps)
    {
        server->setEditBridgeSessionState (step.active, step.connected, step.missing);
        auto reply = handle (request ("getSession", lifecycle()));
        EXPECT_EQ ((bool) reply["editSessionActive"], step.expActive);
        EXPECT_EQ ((bool) reply["editBridgeConnected"], step.expConnected);
        EXPECT_EQ ((bool) reply["editBridgeMissing"], step.expMissing);
    }

    server->setUpdateAvailable ("1.0.2");
    EXPECT_EQ (handle (request ("getSession", lifecycle()))["updateAvailable"].toString(), "1.0.2");

    server->stop();
    // A second stop does nothing more, and a stopped server reports TCP port 0.
    server->stop();
    EXPECT_EQ (server->tcpPort(), 0);
    server->start();
    ASSERT_TRUE (waitUntilListening (*server));
    // A restart makes a new lifecycle id and keeps the session, and requests naming the old id are
    // refused.
    EXPECT_NE (lifecycle(), id);
    EXPECT_EQ (server->getSession().sessionId, "s1"); // the session survives a restart
    EXPECT_EQ (handle (request ("getSession", id))["error"].toString(), "Runtime lifecycle changed. Resynchronize Zarn before retrying.");
}

TEST (LiveBridgeServer, ReportsAPortItCannotOpen)
{
    zarn::test::TemporaryFolder folder;
    LiveBridgeServer::Options options;
    options.port = 0;
    options.finalisationTrace = folder.file ("t.log");
    LiveBridgeServer first (options);
    first.start();
    ASSERT_TRUE (waitUntilListening (first));

    // The second server asks for the first's UDP port; it reports the bind failure and leaves its
    // UDP port at 0.
    options.port = first.udpPort(); // taken for UDP; TCP on the same number may be free
    LiveBridgeServer second (options);
    juce::StringArray errors;
    second.setErrorCallback ([&] (const juce::String& t) { errors.add (t); });
    second.start();
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return errors.contains ("UDP bridge could not bind port " + juce::String (options.port) + "."); }, 3000));
    EXPECT_EQ (second.udpPort(), 0);
}
