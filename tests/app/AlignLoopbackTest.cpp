// "align" end to end: the built application in a temporary home with the catalogued test
// aligner installed, and the device simulator on the real loopback ports setting the Guide
// and the Dub and asking for Align, as the Live device does.

#include "ara/TestHost.h"
#include "bridge/JsonValue.h"
#include "discovery/ScanFixtures.h"
#include "storage/RecoveryRecord.h"
#include "support/MachineWideLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace
{
namespace ta = zarn::test::ara;

constexpr double rate = 48000.0;
const char* const busyText = "ALIGN is busy. Wait for the current operation to finish, then press Align again.";

/** The built application as a child process, ended with SIGTERM as a person's Ctrl+C would. */
class Application
{
public:
    Application()
    {
        const auto path = zarn::test::binaryRoot().getChildFile ("app/Zarn").getFullPathName().toStdString();
        std::vector<char*> argv { const_cast<char*> (path.c_str()), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Application()
    {
        if (pid > 0 && ! ended)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    /** The exit code after SIGTERM, or -1 when it did not end within the limit. */
    int terminate (int timeoutMs)
    {
        ::kill (pid, SIGTERM);
        for (int waited = 0; waited <= timeoutMs; waited += 10)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                ended = true;
                return WIFEXITED (status) ? WEXITSTATUS (status) : -2;
            }
            juce::Thread::sleep (10);
        }
        return -1;
    }

    pid_t pid = -1;

private:
    bool ended = false;
};

/** One request through the device simulator; its reply's JSON, or void. */
juce::var device (const juce::StringArray& arguments, int timeoutMs = 35000)
{
    juce::StringArray command { zarn::test::binaryRoot().getChildFile ("tools/zarn-device-sim").getFullPathName(),
                                "--claim", "--sync", "--lifecycle", "device-align", "--timeout", juce::String (timeoutMs) };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    const auto output = process.readAllProcessOutput();
    return bridge::parseJson (output.fromLastOccurrenceOf ("\n{", true, false).trim());
}

juce::String clipJson (const juce::String& name, int track, const juce::File& file)
{
    return "clip={\"name\":\"" + name + "\",\"track\":\"Track " + juce::String (track) + "\",\"trackIndex\":" + juce::String (track)
           + ",\"filePath\":\"" + file.getFullPathName() + "\",\"startBeats\":8,\"lengthBeats\":4,\"sampleRate\":48000,"
           + "\"isArrangement\":true,\"stateCaptured\":true,\"lifecycleId\":\"L1\",\"clipId\":\"" + name + "\"}";
}

/** Names of the top-level windows on the display, children of the root and one level below. */
juce::StringArray windowNames()
{
    juce::StringArray names;
    Display* display = ::XOpenDisplay (nullptr);
    if (display == nullptr)
        return names;
    std::function<void (Window, int)> visit = [&] (Window window, int depth)
    {
        // The application writes its titles as UTF-8, which XFetchName does not return.
        XTextProperty name {};
        if (::XGetWMName (display, window, &name) != 0 && name.value != nullptr)
        {
            names.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), (int) name.nitems));
            ::XFree (name.value);
        }
        if (depth == 0)
            return;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (::XQueryTree (display, window, &root, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count; ++i)
                visit (children[i], depth - 1);
            if (children != nullptr)
                ::XFree (children);
        }
    };
    visit (DefaultRootWindow (display), 2);
    ::XCloseDisplay (display);
    return names;
}

bool ok (const juce::var& reply) { return (bool) reply.getProperty ("ok", false); }
juce::String text (const juce::var& reply, const char* key) { return reply.getProperty (key, {}).toString(); }

/** The machine as one run of the built application needs it: the real ports and the shared
    region to itself, and a temporary home with the catalogued test aligner installed. */
struct AlignerHome
{
    AlignerHome()
    {
        zarn::test::scan::installBundle (home.path().getChildFile (".vst3"), "VocAlign.vst3",
                                         zarn::test::scan::catalogAlignerModule(), zarn::test::scan::vocAlign7Plist());
    }

    zarn::test::MachineWideLock machineWide;
    zarn::test::PrivateApplicationRegion applicationRegion;
    zarn::test::TemporaryHome home;
};

/** True once the started application answers the device's ping (up to 40 tries). */
bool answersPing()
{
    juce::var ping;
    for (int attempt = 0; attempt < 40 && ! ok (ping); ++attempt)
        ping = device ({ "ping" }, 500);
    return ok (ping);
}
} // namespace

TEST (AlignOverLoopback, AlignOpensTheAlignerWithTheGuideAndDubThatLiveSet)
{
    AlignerHome machine;
    auto& home = machine.home;
    zarn::test::TemporaryFolder takes;
    const auto take = ta::makeTake (96000, rate);
    const auto guide = takes.file ("Guide.wav"), dub = takes.file ("Dub.wav");
    ta::writeWav (guide, take, rate, 2);
    ta::writeWav (dub, ta::delayed (take, 7200), rate, 2);

    Application app;
    ASSERT_GT (app.pid, 0);
    ASSERT_TRUE (answersPing());

    // Before the session has a Dub, Align says what to do.
    auto setGuide = device ({ "setGuide", "sessionId=s1", "sampleRate=48000", clipJson ("Guide", 1, guide) });
    ASSERT_TRUE (ok (setGuide)) << juce::JSON::toString (setGuide);
    auto early = device ({ "align", "sessionId=s1" });
    EXPECT_FALSE (ok (early));
    EXPECT_EQ (text (early, "error"), "Set Guide and Set Dub in Live, then press Align.");

    auto setDub = device ({ "setDub", "sessionId=s1", "sampleRate=48000", clipJson ("Dub", 2, dub) });
    ASSERT_TRUE (ok (setDub)) << juce::JSON::toString (setDub);

    // An unsettled record of the session refuses Align; once it is settled Align goes on.
    const auto record = home.path().getChildFile ("Music/Zarn/sessions/s1-L1/recovery.json");
    ASSERT_TRUE (record.getParentDirectory().isDirectory());
    ASSERT_TRUE (record.replaceWithText ("{\"version\":1"));
    auto refused = device ({ "align", "sessionId=s1" });
    EXPECT_FALSE (ok (refused));
    EXPECT_EQ (text (refused, "error"), "ALIGN recovery is uncertain. Restart Zarn before trying again.");
    auto edit = device ({ "setDub", "sessionId=s1", "sampleRate=48000", clipJson ("Dub", 2, dub) });
    EXPECT_FALSE (ok (edit));
    EXPECT_EQ (text (edit, "error"), "ALIGN recovery is uncertain. Restart Zarn before changing the selected clips.");
    ASSERT_TRUE (record.deleteFile());

    // An EDIT change that did not finish over the Dub's clip refuses it too.
    const auto editRecord = home.path().getChildFile ("Music/Zarn/sessions/edit/edit-recovery.json");
    {
        clipreplacement::RecoveryRecord hold;
        hold.sessionId = "edit-1";
        hold.lifecycleId = "e";
        hold.operationId = "op-e";
        hold.requestId = "r-e";
        hold.state = "pendingCommit";
        const auto pending = takes.file ("edited.wav");
        ta::writeWav (pending, take, rate, 2);
        hold.preparedPath = hold.activePath = dub.getFullPathName();
        hold.prepared = hold.active = hold.source = clipreplacement::inspectFileSignature (dub);
        hold.pendingPath = pending.getFullPathName();
        hold.pending = clipreplacement::inspectFileSignature (pending);
        hold.trackIndex = 2;
        hold.startBeats = 9.0;
        hold.lengthBeats = 1.0;
        juce::String error;
        ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (editRecord, hold, error)) << error;
        ASSERT_EQ (clipreplacement::readRecoveryRecord (editRecord, hold, error), clipreplacement::recordRead) << error;
    }
    auto held = device ({ "align", "sessionId=s1" });
    EXPECT_FALSE (ok (held));
    EXPECT_EQ (text (held, "error"), "A change to this clip didn't finish. Check it in Live, then clear it in Diagnostics.");
    ASSERT_TRUE (editRecord.deleteFile());

    // Two Aligns at once: each opens the aligner or meets the busy gate.
    auto first = std::async (std::launch::async, [] { return device ({ "align", "sessionId=s1" }); });
    auto second = std::async (std::launch::async, [] { return device ({ "--tcp", "align", "sessionId=s1" }); });
    const juce::var replies[] { first.get(), second.get() };
    int opened = 0;
    for (const auto& reply : replies)
    {
        if (ok (reply))
        {
            ++opened;
            EXPECT_EQ (text (reply, "message"), "VocAlign opened with the Live Guide and Dub.");
            EXPECT_FALSE (text (reply, "operationId").isEmpty());
        }
        else
        {
            EXPECT_EQ (text (reply, "error"), busyText) << juce::JSON::toString (reply);
        }
    }
    EXPECT_GE (opened, 1) << juce::JSON::toString (replies[0]) << juce::JSON::toString (replies[1]);
    EXPECT_TRUE (zarn::test::waitUntil ([] { return windowNames().contains ("VocAlign"); }, 10000)) << windowNames().joinIntoString (", ");

    // Commit of the aligned clips hands Live the aligned Dub.
    auto commit = device ({ "commit", "sessionId=s1" });
    EXPECT_TRUE (ok (commit)) << juce::JSON::toString (commit);
    EXPECT_EQ (text (commit, "state"), "applying");

    EXPECT_EQ (app.terminate (20000), 0);
}

TEST (AlignOverLoopback, AClipFileThatIsAFifoIsRefusedAtOnceTheNextEditIsTakenAndSigtermStillEndsZarn)
{
    AlignerHome machine;
    zarn::test::TemporaryFolder takes;
    const auto guide = takes.file ("Guide.wav"), pipe = takes.file ("Pipe.wav");
    ta::writeWav (guide, ta::makeTake (48000, rate), rate, 2);
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    Application app;
    ASSERT_GT (app.pid, 0);
    ASSERT_TRUE (answersPing());

    // Refused as unreadable, without waiting for the 30-second limit of a session edit
    // (the device simulator's own start is part of the time).
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto refused = device ({ "setGuide", "sessionId=s1", "sampleRate=48000", clipJson ("Pipe", 1, pipe) });
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
        EXPECT_FALSE (ok (refused));
        EXPECT_EQ (text (refused, "error"), "Guide audio cannot be read. Make the file readable, then press Set Guide.");

        auto taken = device ({ "setGuide", "sessionId=s1", "sampleRate=48000", clipJson ("Guide", 1, guide) });
        EXPECT_TRUE (ok (taken)) << juce::JSON::toString (taken);
    }

    auto last = device ({ "setGuide", "sessionId=s1", "sampleRate=48000", clipJson ("Pipe", 1, pipe) });
    EXPECT_FALSE (ok (last));
    EXPECT_EQ (app.terminate (20000), 0);
}
