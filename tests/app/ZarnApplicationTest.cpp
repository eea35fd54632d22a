// The built application, started as a person starts it, and a device that talks to it
// over the real loopback ports.
#include "app/MainWindow.h"

#include "bridge/JsonValue.h"
#include "bridge/OscFraming.h"
#include "platform/LoopbackUdp.h"
#include "support/MachineWideLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>

extern char** environ;

namespace
{
/** A child process with its standard output and error collected. */
class Spawned
{
public:
    explicit Spawned (const juce::StringArray& arguments)
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);
        posix_spawn_file_actions_addclose (&actions, fds[0]);

        std::vector<std::string> storage;
        for (auto& a : arguments)
            storage.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        reader = std::thread ([this, fd = fds[0]]
        {
            char buffer[4096];
            for (;;)
            {
                auto n = ::read (fd, buffer, sizeof (buffer));
                if (n <= 0)
                    break;
                const std::lock_guard<std::mutex> held (lock);
                output.append (buffer, (size_t) n);
            }
            ::close (fd);
        });
    }

    ~Spawned()
    {
        if (pid > 0 && exitCode < 0)
        {
            ::kill (pid, SIGKILL);
            waitForExit (5000);
        }
        if (reader.joinable())
            reader.join();
    }

    /** The exit code, or -1 when it did not end in time (-2 when a signal ended it). */
    int waitForExit (int timeoutMs)
    {
        for (int waited = 0; exitCode < 0 && waited <= timeoutMs; waited += 10)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -2;
                break;
            }
            juce::Thread::sleep (10);
        }
        return exitCode;
    }

    juce::String text()
    {
        const std::lock_guard<std::mutex> held (lock);
        return juce::String::fromUTF8 (output.data(), (int) output.size());
    }

    pid_t pid = -1;
    int exitCode = -1;

private:
    std::thread reader;
    std::mutex lock;
    std::string output;
};

juce::File zarnExecutable()
{
    return zarn::test::binaryRoot().getChildFile ("app/Zarn");
}

/** The JSON of a reply datagram ("/r", ",s", "j:" + JSON) or of an OSC string message. */
juce::var replyJson (const char* data, int size)
{
    std::string bytes (data, (size_t) size);
    auto start = bytes.find ("j:{");
    if (start != std::string::npos)
        start += 2;
    else
        start = bytes.find ('{');
    if (start == std::string::npos)
        return {};
    auto end = bytes.find ('\0', start);
    return bridge::parseJson (juce::String::fromUTF8 (bytes.data() + start, (int) ((end == std::string::npos ? bytes.size() : end) - start)));
}

juce::var exchange (zarn::platform::LoopbackUdpReceiver& socket, int port, const juce::String& json, int timeoutMs)
{
    if (! socket.sendTo (port, json.toRawUTF8(), json.getNumBytesAsUTF8()))
        return {};
    char buffer[65536];
    auto n = socket.receive (buffer, sizeof (buffer), timeoutMs);
    return n > 0 ? replyJson (buffer, n) : juce::var();
}

juce::String claimJson (int replyPort)
{
    return "{\"type\":\"claim\",\"owner\":\"device-e2e\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
           "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":" + juce::String (replyPort) + "}";
}

juce::String pingJson (int replyPort)
{
    return "{\"v\":1,\"id\":\"p1\",\"cmd\":\"ping\",\"runtimeId\":\"example.zarn.runtime\","
           "\"launcherId\":\"example.zarn.m4l.launcher\",\"lifecycleId\":\"device-e2e\",\"replyPort\":"
           + juce::String (replyPort) + "}";
}

/** Claims the lease, retrying until the application listens. */
bool claimLease (zarn::platform::LoopbackUdpReceiver& device, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100)
    {
        auto reply = exchange (device, DeviceLease::defaultPort, claimJson (device.port()), 100);
        if (reply.isObject())
            return (bool) reply.getProperty ("accepted", false);
    }
    return false;
}

/** A system tray on the test's display: owns the tray selection while it lives and collects
    the dock requests sent to it. Not usable when the display has a tray already. */
class FakeSystemTray
{
public:
    FakeSystemTray() : display (::XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        selection = ::XInternAtom (display, ("_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display))).c_str(), False);
        opcode = ::XInternAtom (display, "_NET_SYSTEM_TRAY_OPCODE", False);
        if (::XGetSelectionOwner (display, selection) != 0)
            return;

        window = ::XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
        ::XSetSelectionOwner (display, selection, window, CurrentTime);
        ::XSync (display, False);
        owned = ::XGetSelectionOwner (display, selection) == window;
    }

    ~FakeSystemTray()
    {
        if (display == nullptr)
            return;
        if (window != 0)
            ::XDestroyWindow (display, window);
        ::XCloseDisplay (display);
    }

    FakeSystemTray (const FakeSystemTray&) = delete;
    FakeSystemTray& operator= (const FakeSystemTray&) = delete;

    bool isOwned() const noexcept { return owned; }

    /** Waits for a "dock" request; true when one came within the limit. */
    bool waitForDockRequest (int timeoutMs)
    {
        for (const auto limit = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
             juce::Time::getMillisecondCounter() < limit;)
        {
            while (::XPending (display) > 0)
            {
                XEvent event;
                ::XNextEvent (display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0)
                    return true;
            }
            pollfd waiting { ConnectionNumber (display), POLLIN, 0 };
            ::poll (&waiting, 1, 50);
        }
        return false;
    }

private:
    Display* display;
    Atom selection = 0, opcode = 0;
    Window window = 0;
    bool owned = false;
};

juce::var tcpRequest (const juce::String& line)
{
    juce::StreamingSocket socket;
    if (! socket.connect ("127.0.0.1", LiveBridgeServer::defaultPort, 3000))
        return {};
    auto text = line + "\n";
    socket.write (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    juce::MemoryBlock received;
    char buffer[4096];
    for (int i = 0; i < 100; ++i)
    {
        if (socket.waitUntilReady (true, 50) <= 0)
            continue;
        auto n = socket.read (buffer, sizeof (buffer), false);
        if (n <= 0)
            break;
        received.append (buffer, (size_t) n);
        if (received.toString().containsChar ('\n'))
            break;
    }
    return bridge::parseJson (received.toString().upToFirstOccurrenceOf ("\n", false, false));
}
} // namespace

TEST (ZarnApplication, StartsAnswersTheDeviceAndShutsDownInOrder)
{
    zarn::test::MachineWideLock machineWide;
    zarn::test::PrivateApplicationRegion applicationRegion;
    zarn::test::TemporaryHome home;
    ASSERT_TRUE (zarnExecutable().existsAsFile());

    const auto started = juce::Time::getMillisecondCounterHiRes();
    Spawned app (juce::StringArray { zarnExecutable().getFullPathName() });
    ASSERT_GT (app.pid, 0);

    zarn::platform::LoopbackUdpReceiver device;
    ASSERT_TRUE (device.isBound());
    ASSERT_TRUE (claimLease (device, 20000)) << app.text();
    std::printf ("start to first lease answer: %.1f ms\n", juce::Time::getMillisecondCounterHiRes() - started);

    // UDP: the reply goes to the device's reply port. The bridge binds on its own worker,
    // which may come after the lease's; the device repeats its ping as the real one does.
    juce::var udpPing;
    for (int attempt = 0; attempt < 50 && ! udpPing.isObject(); ++attempt)
        udpPing = exchange (device, LiveBridgeServer::defaultPort, pingJson (device.port()), 200);
    ASSERT_TRUE (udpPing.isObject()) << app.text();
    EXPECT_TRUE ((bool) udpPing.getProperty ("ok", false));
    EXPECT_EQ (udpPing.getProperty ("cmd", {}).toString(), "ping");

    // TCP: one line, one reply line.
    auto tcpPing = tcpRequest (pingJson (device.port()));
    ASSERT_TRUE (tcpPing.isObject());
    EXPECT_TRUE ((bool) tcpPing.getProperty ("ok", false));

    // A device that does not hold the lease is refused.
    auto other = tcpRequest (pingJson (device.port()).replace ("device-e2e", "device-other"));
    ASSERT_TRUE (other.isObject());
    EXPECT_FALSE ((bool) other.getProperty ("ok", true));

    // A second normal start ends at once without touching the running one.
    {
        Spawned second (juce::StringArray { zarnExecutable().getFullPathName() });
        EXPECT_EQ (second.waitForExit (20000), 0);
        EXPECT_FALSE (second.text().contains ("ALIGN shutdown"));
    }
    auto stillThere = tcpRequest (pingJson (device.port()));
    EXPECT_TRUE ((bool) stillThere.getProperty ("ok", false));

    // "--install-device" runs beside it: without the device file beside the application it fails.
    // The running application's first discovery update writes "helper-app.txt" too: wait for it
    // and remove its copy, so that only the failed install could bring the file back.
    const auto helperApp = home.path().getChildFile ("Music/Zarn/helper-app.txt");
    EXPECT_TRUE (zarn::test::waitUntil ([&] { return helperApp.existsAsFile(); }, 60000));
    helperApp.deleteFile();
    {
        Spawned install (juce::StringArray { zarnExecutable().getFullPathName(), "--install-device" });
        EXPECT_EQ (install.waitForExit (20000), 1);
    }
    EXPECT_FALSE (helperApp.exists());

    ASSERT_EQ (::kill (app.pid, SIGTERM), 0);
    EXPECT_EQ (app.waitForExit (20000), 0) << app.text();

    // The lease tells its owner that the application stopped.
    char buffer[4096];
    bool toldOwner = false;
    for (int i = 0; i < 5 && ! toldOwner; ++i)
    {
        auto n = device.receive (buffer, sizeof (buffer), 200);
        if (n > 0)
            toldOwner = replyJson (buffer, n).isObject();
    }
    EXPECT_TRUE (toldOwner);

    auto output = app.text();
    const char* steps[] = { "EDIT runtime released", "device lease stopped", "bridge stopped", "scanner stopped",
                            "editor closed", "ARA closed and plugin destroyed" };
    int previous = -1;
    for (auto* step : steps)
    {
        SCOPED_TRACE (step);
        auto at = output.indexOf ("ALIGN shutdown: " + juce::String (step) + " ");
        EXPECT_GT (at, previous) << output;
        previous = at;
    }
}

// The tray is looked for only after the start; the icon must still be placed there.
TEST (ZarnApplication, PlacesItsStatusIconInTheSystemTray)
{
    zarn::test::MachineWideLock machineWide;
    zarn::test::PrivateApplicationRegion applicationRegion;
    zarn::test::TemporaryHome home;
    FakeSystemTray tray;
    if (! tray.isOwned())
        GTEST_SKIP() << "the display has a system tray of its own, or none can be made";

    Spawned app (juce::StringArray { zarnExecutable().getFullPathName() });
    ASSERT_GT (app.pid, 0);

    zarn::platform::LoopbackUdpReceiver device;
    ASSERT_TRUE (claimLease (device, 20000)) << app.text();
    EXPECT_TRUE (tray.waitForDockRequest (10000)) << app.text();

    ASSERT_EQ (::kill (app.pid, SIGTERM), 0);
    EXPECT_EQ (app.waitForExit (20000), 0) << app.text();
}

TEST (ZarnApplication, InstallDeviceCopiesTheDeviceAndWritesThePointer)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder bundle;
    // The application "bundle" is the folder of the executable; the device file ships beside it.
    auto executable = bundle.file ("Zarn/Zarn");
    ASSERT_TRUE (executable.getParentDirectory().createDirectory());
    ASSERT_TRUE (zarnExecutable().copyFileTo (executable));
    ASSERT_TRUE (executable.setExecutePermission (true));
    ASSERT_TRUE (bundle.file ("Zarn.amxd").replaceWithText ("device"));

    Spawned install (juce::StringArray { executable.getFullPathName(), "--install-device" });
    EXPECT_EQ (install.waitForExit (30000), 0) << install.text();

    auto installed = home.path().getChildFile ("Documents/Ableton/User Library/Presets/Audio Effects/Max Audio Effect/Zarn.amxd");
    EXPECT_EQ (installed.loadFileAsString(), "device");
    EXPECT_EQ (home.path().getChildFile ("Music/Zarn/helper-app.txt").loadFileAsString(), executable.getParentDirectory().getFullPathName());
    EXPECT_FALSE (install.text().contains ("ALIGN shutdown")); // no controller on this path
}

TEST (ZarnApplication, PanelRequestsReachThePanelPort)
{
    zarn::test::MachineWideLock machineWide;
    zarn::test::PrivateApplicationRegion applicationRegion;
    zarn::platform::LoopbackUdpReceiver panel (zarn::bridge::panelRequestPort);
    ASSERT_TRUE (panel.isBound());
    char buffer[256];

    MainWindow::requestPanelOpen();
    auto n = panel.receive (buffer, sizeof (buffer), 2000);
    ASSERT_EQ (n, 28);
    EXPECT_EQ (std::memcmp (buffer, "/align-panel\0\0\0\0,s\0\0open\0\0\0\0", 28), 0);

    MainWindow::requestEditPanelOpen();
    n = panel.receive (buffer, sizeof (buffer), 2000);
    ASSERT_EQ (n, 32);
    EXPECT_EQ (std::memcmp (buffer, "/align-panel\0\0\0\0,s\0\0open-edit\0\0\0", 32), 0);
}
