// Start-up as the device sees it: from the exec of a program to the first "ping" it answers
// on the bridge's UDP port (127.0.0.1:47150, the reply as "/r" to the request's replyPort).
//
// Timed the same way, in the same run and interleaved round by round:
//   zarn              the built application; the device claims the lease (UDP 47153) first,
//                     as it must before the bridge serves it, then pings;
//   bare_socket       a program that only binds the port and answers (the floor of any process);
//   juce_gui          a JUCE GUI application that starts the framework and builds a document
//                     window off the desktop, as the application's main window must be built
//                     before its sockets, then binds and answers: the X and JUCE start-up alone;
//   juce_no_desktop   the same without the window: the framework's start without X.
//
// Each run starts one process with HOME in a temporary folder on the benchmark's own X
// display, which the benchmark keeps as a desktop session does (a connection held open and a
// system tray), asks every millisecond until the answer comes, then stops the process with
// SIGTERM and reaps it before the next run starts; the runs never overlap. The reported time
// of each benchmark is the mean; the counters give the median and the spread (min, quartiles,
// max) in milliseconds, and for the application its median over each reference's median.
//
// The ports are machine-wide: the benchmark takes the same lock as the application's
// end-to-end tests and refuses to run while anything else holds the ports.
//
// ZARN_STARTUP_RUNS sets the number of timed rounds (20); one more round runs first, untimed.
// ZARN_STARTUP_BASELINE names another build of the application (an older one, say) to time
// as "zarn_baseline" in the same rounds.
//
// A second benchmark builds the controller in this process on free ports and times it to the
// first answered ping: what the controller's own construction costs once the framework and
// the display are up.
#include "app/MainWindow.h"
#include "bridge/JsonValue.h"
#include "bridge/OscFraming.h"
#include "platform/LoopbackUdp.h"
#include "support/BenchHome.h"
#include "support/BenchMain.h"
#include "tests/support/MachineWideLock.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr int bridgePort = LiveBridgeServer::defaultPort;
constexpr int leasePort = DeviceLease::defaultPort;
constexpr double answerLimitMs = 20000.0;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

struct Subject
{
    std::string name;
    std::string executable;
    std::vector<std::string> arguments;
    bool claimsLease;
};

const std::vector<Subject>& subjects()
{
    static const std::vector<Subject> all = []
    {
        std::vector<Subject> list {
            { "zarn", ZARN_APP_EXECUTABLE, {}, true },
            { "bare_socket", ZARN_BARE_RESPONDER, { std::to_string (bridgePort) }, false },
            { "juce_gui", ZARN_JUCE_RESPONDER, { std::to_string (bridgePort) }, false },
            { "juce_no_desktop", ZARN_JUCE_RESPONDER, { std::to_string (bridgePort), "--no-desktop" }, false },
        };
        if (const auto* baseline = std::getenv ("ZARN_STARTUP_BASELINE"); baseline != nullptr && *baseline != 0)
            list.push_back ({ "zarn_baseline", baseline, {}, true });
        return list;
    }();
    return all;
}

/** The desktop the programs start on: one connection to the display held for the whole run,
    and a system tray owned by it where the display has none (set ZARN_STARTUP_NO_TRAY to
    leave it without). A desktop session always has clients of its own, its panel among them;
    without one, a bare X server resets each time a started program closes the last
    connection, and the next program waits for that reset at its connection. The dock
    requests sent to the tray are dropped: the icons are placed as on a real desktop, only
    not shown. */
class DesktopSession
{
public:
    DesktopSession() : display (::XOpenDisplay (nullptr))
    {
        const auto* noTray = std::getenv ("ZARN_STARTUP_NO_TRAY");
        if (display == nullptr || (noTray != nullptr && *noTray != 0))
            return;

        const auto screen = DefaultScreen (display);
        const auto selection = ::XInternAtom (display, ("_NET_SYSTEM_TRAY_S" + std::to_string (screen)).c_str(), False);
        if (::XGetSelectionOwner (display, selection) != 0)
            return;

        tray = ::XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 1, 1, 0, 0, 0);
        ::XSetSelectionOwner (display, selection, tray, CurrentTime);
        ::XSync (display, False);
    }

    /** Drops what the started programs sent to the tray. */
    void dropEvents()
    {
        if (display != nullptr)
            ::XSync (display, True);
    }

    ~DesktopSession()
    {
        if (display == nullptr)
            return;
        if (tray != 0)
            ::XDestroyWindow (display, tray);
        ::XCloseDisplay (display);
    }
    DesktopSession (const DesktopSession&) = delete;
    DesktopSession& operator= (const DesktopSession&) = delete;

private:
    Display* display;
    Window tray = 0;
};

bool portsAreFree()
{
    zarn::platform::LoopbackUdpReceiver bridge (bridgePort), lease (leasePort);
    return bridge.isBound() && lease.isBound();
}

/** Starts the subject with its output in logFile; -1 when it could not be started. */
pid_t spawn (const Subject& subject, const juce::File& logFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    std::vector<std::string> storage { subject.executable };
    storage.insert (storage.end(), subject.arguments.begin(), subject.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    pid_t pid = -1;
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

/** Stops the process with SIGTERM and reaps it; SIGKILL after 20 s. */
void stopAndReap (pid_t pid)
{
    ::kill (pid, SIGTERM);
    for (const auto limit = nowMs() + 20000.0; nowMs() < limit; juce::Thread::sleep (1))
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return;

    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
}

/** True once the child has ended (it is left to be reaped); never for 0, the benchmark itself. */
bool exited (pid_t pid)
{
    if (pid == 0)
        return false;
    siginfo_t info {};
    return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

juce::var replyJson (const char* data, int size)
{
    auto text = bridge::extractJsonFromUdp (data, size);
    return bridge::parseJson (text.startsWith ("j:") ? text.substring (2) : text);
}

/** Sends the request every millisecond until a reply that accept takes arrives, the child
    (0: none) ends or the limit passes. */
template <typename Accept>
bool askUntilAnswered (zarn::platform::LoopbackUdpReceiver& device, int port, const juce::String& json, pid_t child,
                       double limit, Accept accept)
{
    char buffer[65536];
    while (nowMs() < limit && ! exited (child))
    {
        device.sendTo (port, json.toRawUTF8(), json.getNumBytesAsUTF8());
        for (const auto next = nowMs() + 1.0; nowMs() < next;)
        {
            const auto got = device.receive (buffer, sizeof (buffer), 1);
            if (got > 0 && accept (replyJson (buffer, got)))
                return true;
        }
    }
    return false;
}

juce::String claimJson (int replyPort)
{
    return "{\"type\":\"claim\",\"owner\":\"startup-bench\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
           "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":" + juce::String (replyPort) + "}";
}

juce::String pingJson (int replyPort)
{
    return "{\"v\":1,\"id\":\"bench\",\"cmd\":\"ping\",\"runtimeId\":\"example.zarn.runtime\","
           "\"launcherId\":\"example.zarn.m4l.launcher\",\"lifecycleId\":\"startup-bench\",\"replyPort\":"
           + juce::String (replyPort) + "}";
}

bool leaseAccepted (const juce::var& reply)
{
    return (bool) reply.getProperty ("accepted", false);
}

bool pingAnswered (const juce::var& reply)
{
    return (bool) reply.getProperty ("ok", false) && reply.getProperty ("cmd", {}).toString() == "ping";
}

/** One start of the subject: milliseconds from exec to the first answered ping, or a
    negative value with error filled. */
double timeOneStart (const Subject& subject, const juce::File& home, juce::String& error)
{
    for (const auto limit = nowMs() + 5000.0; ! portsAreFree(); juce::Thread::sleep (10))
    {
        if (nowMs() > limit)
        {
            error = "another process holds 127.0.0.1:47150 or :47153";
            return -1.0;
        }
    }

    zarn::platform::LoopbackUdpReceiver device;
    const auto log = home.getChildFile (juce::String (subject.name) + ".log");

    const auto started = nowMs();
    const auto pid = spawn (subject, log);
    if (pid <= 0)
    {
        error = juce::String ("cannot start ") + subject.executable;
        return -1.0;
    }

    const auto limit = started + answerLimitMs;
    bool answered = ! subject.claimsLease
                    || askUntilAnswered (device, leasePort, claimJson (device.port()), pid, limit, leaseAccepted);
    answered = answered && askUntilAnswered (device, bridgePort, pingJson (device.port()), pid, limit, pingAnswered);
    const auto elapsed = nowMs() - started;

    // An answer from a process that already ended came from someone else.
    const bool ownAnswer = answered && ! exited (pid);
    stopAndReap (pid);

    if (! ownAnswer)
    {
        error = juce::String (subject.name) + (answered ? " ended before it answered" : " did not answer") + ": "
                + log.loadFileAsString().getLastCharacters (400);
        return -1.0;
    }
    return elapsed;
}

int timedRounds()
{
    const auto* text = std::getenv ("ZARN_STARTUP_RUNS");
    const int runs = text != nullptr ? std::atoi (text) : 20;
    return std::clamp (runs, 1, 1000);
}

struct Trials
{
    std::map<std::string, std::vector<double>> samples;
    juce::String error;
};

/** All subjects, one start each per round, the order turned by one every round. */
const Trials& trials()
{
    static const Trials result = []
    {
        Trials t;
        zarn::test::MachineWideLock machineWide;
        zarn::test::PrivateApplicationRegion applicationRegion;
        DesktopSession desktop;
        zarn::bench::BenchHome home { "zarn-startup-bench-" };
        const auto& all = subjects();
        const int rounds = timedRounds();

        for (int round = -1; round < rounds && t.error.isEmpty(); ++round)
        {
            for (size_t i = 0; i < all.size() && t.error.isEmpty(); ++i)
            {
                desktop.dropEvents();
                const auto& subject = all[(i + (size_t) std::max (round, 0)) % all.size()];
                const auto ms = timeOneStart (subject, home.path(), t.error);
                if (ms >= 0.0 && round >= 0)
                    t.samples[subject.name].push_back (ms);
            }
        }
        return t;
    }();
    return result;
}

double quantile (std::vector<double> values, double q)
{
    std::sort (values.begin(), values.end());
    const auto at = q * (double) (values.size() - 1);
    const auto below = (size_t) at;
    const auto above = std::min (below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - (double) below);
}

void BM_ExecToFirstAnsweredPing (benchmark::State& state, const std::string& name)
{
    const auto& t = trials();
    const auto found = t.samples.find (name);
    if (! t.error.isEmpty() || found == t.samples.end())
    {
        state.SkipWithError (t.error.isEmpty() ? "no samples" : t.error.toRawUTF8());
        return;
    }

    const auto& ms = found->second;
    size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime (ms[i++ % ms.size()] / 1000.0);

    state.counters["median_ms"] = quantile (ms, 0.5);
    state.counters["min_ms"] = quantile (ms, 0.0);
    state.counters["q1_ms"] = quantile (ms, 0.25);
    state.counters["q3_ms"] = quantile (ms, 0.75);
    state.counters["max_ms"] = quantile (ms, 1.0);

    if (name.rfind ("zarn", 0) == 0)
        for (auto* reference : { "bare_socket", "juce_gui" })
            if (auto other = t.samples.find (reference); other != t.samples.end())
                state.counters[std::string ("x_") + reference] = quantile (ms, 0.5) / quantile (other->second, 0.5);
}

/** The controller built in this process on free ports, to its first answered ping. */
void BM_ControllerConstructionToAnsweredPing (benchmark::State& state)
{
    zarn::bench::BenchHome home { "zarn-controller-bench-" };
    MainWindow::Options options;
    options.bridgePort = 0;
    options.pushPort = 0;
    options.leasePort = 0;
    options.leaseReplyPort = 0;
    options.leaseTrace = home.path().getChildFile ("zarn-lease.log");
    options.finalisationTrace = home.path().getChildFile ("native-trace.log");
    options.quitApplication = [] {};

    zarn::platform::LoopbackUdpReceiver device;
    double shutdownMs = 0;
    for (auto _ : state)
    {
        const auto started = nowMs();
        auto window = std::make_unique<MainWindow> ("Zarn", options);

        int lease = 0, bridgeUdp = 0;
        while ((lease = window->getDeviceLease().listeningPort()) == 0 || (bridgeUdp = window->getLiveBridgeServer().udpPort()) == 0)
        {
            if (nowMs() - started > answerLimitMs)
                break;
            std::this_thread::yield();
        }

        const auto limit = started + answerLimitMs;
        const bool answered = lease != 0 && bridgeUdp != 0
                              && askUntilAnswered (device, lease, claimJson (device.port()), 0, limit, leaseAccepted)
                              && askUntilAnswered (device, bridgeUdp, pingJson (device.port()), 0, limit, pingAnswered);
        state.SetIterationTime ((nowMs() - started) / 1000.0);

        const auto stopStart = nowMs();
        window.reset();
        shutdownMs += nowMs() - stopStart;

        if (! answered)
        {
            state.SkipWithError ("the controller did not answer a ping");
            break;
        }
    }
    state.counters["shutdown_ms"] = benchmark::Counter (shutdownMs / (double) std::max<benchmark::IterationCount> (state.iterations(), 1));
}
} // namespace

int main (int argc, char** argv)
{
    for (const auto& subject : subjects())
        benchmark::RegisterBenchmark (("BM_ExecToFirstAnsweredPing/" + subject.name).c_str(),
                                      BM_ExecToFirstAnsweredPing, subject.name)
            ->Unit (benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations (timedRounds());

    benchmark::RegisterBenchmark ("BM_ControllerConstructionToAnsweredPing", BM_ControllerConstructionToAnsweredPing)
        ->Unit (benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations (20);

    return zarn::bench::runWithJuce (argc, argv);
}
