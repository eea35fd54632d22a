#include "platform/ChildProcessRunner.h"

#include <chrono>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zarn::platform
{
namespace
{
    using SteadyClock = std::chrono::steady_clock;

    class OutputTail
    {
    public:
        OutputTail (std::string& out, bool& truncated, std::size_t cap) : bytes (out), dropped (truncated), limit (cap) {}

        void append (const char* data, std::size_t size)
        {
            bytes.append (data, size);
            // Trimming only past twice the limit keeps a flood linear in its size.
            if (bytes.size() > limit * 2 + 65536)
                trim();
        }

        void trim()
        {
            if (bytes.size() > limit)
            {
                bytes.erase (0, bytes.size() - limit);
                dropped = true;
            }
        }

    private:
        std::string& bytes;
        bool& dropped;
        std::size_t limit;
    };

    /** Reads what the pipe holds now, but no more than a few reads' worth, so that a child
        that writes as fast as it is read still lets the caller look at the clock; false
        once every writer has closed the pipe. */
    bool readAvailable (int fd, OutputTail& tail)
    {
        char buffer[65536];
        for (int reads = 0; reads < 16; ++reads)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got > 0)
            {
                tail.append (buffer, (std::size_t) got);
                continue;
            }
            if (got == 0)
                return false;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        return true;
    }

    /** True when the pipe holds data now or its writers closed it (a read will not block). */
    bool readsMore (int fd)
    {
        pollfd p { fd, POLLIN, 0 };
        return ::poll (&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    }

    void reap (pid_t pid, int& status)
    {
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }

    void killGroup (pid_t pid)
    {
        ::kill (-pid, SIGKILL);
        ::kill (pid, SIGKILL);
    }

    struct SpawnSetup
    {
        SpawnSetup() { ::posix_spawn_file_actions_init (&actions); ::posix_spawnattr_init (&attributes); }
        ~SpawnSetup() { ::posix_spawn_file_actions_destroy (&actions); ::posix_spawnattr_destroy (&attributes); }
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
    };
} // namespace

ChildProcessResult runChildProcess (const juce::StringArray& arguments, const ChildProcessOptions& options)
{
    ChildProcessResult result;
    if (arguments.isEmpty() || arguments[0].isEmpty())
    {
        result.error = "No program was named.";
        return result;
    }

    int pipeEnds[2];
    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
    {
        result.error = "No pipe could be made for the program's output: " + juce::String (std::strerror (errno));
        return result;
    }

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen (&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2 (&setup.actions, pipeEnds[1], 1);
    if (options.includeStandardError)
        ::posix_spawn_file_actions_adddup2 (&setup.actions, pipeEnds[1], 2);
    else
        ::posix_spawn_file_actions_addopen (&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors the caller opened without close-on-exec (sockets, other children's
    // pipes) must not leak into the child, where they would keep them open.
    ::posix_spawn_file_actions_addclosefrom_np (&setup.actions, 3);

    // Its own process group, so that a kill reaches the helpers it starts; default signal
    // handling and an empty mask, whatever the calling thread had.
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (int s : { SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM })
        sigaddset (&defaults, s);
    ::posix_spawnattr_setflags (&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup (&setup.attributes, 0);
    ::posix_spawnattr_setsigmask (&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault (&setup.attributes, &defaults);

    std::vector<std::string> texts;
    for (auto& a : arguments)
        texts.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn (&pid, texts[0].c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    ::close (pipeEnds[1]);
    if (spawned != 0)
    {
        ::close (pipeEnds[0]);
        result.error = "The program " + arguments[0] + " could not be started: " + juce::String (std::strerror (spawned));
        return result;
    }

    const int fd = pipeEnds[0];
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);

    OutputTail tail (result.output, result.outputTruncated, options.maxOutputBytes);
    const auto start = SteadyClock::now();
    bool pipeOpen = true;
    int status = 0;
    bool exited = false;

    for (;;)
    {
        const auto done = ::waitpid (pid, &status, WNOHANG);
        if (done == pid)
        {
            exited = true;
            break;
        }
        if (done < 0 && errno == ECHILD)
        {
            // Someone else reaped it (SIGCHLD ignored): it is gone, its ending unknown.
            // Never kill by this pid again, it may already be another process's.
            result.ending = ChildProcessResult::Ending::signalled;
            result.error = "The program's ending could not be observed.";
            ::close (fd);
            tail.trim();
            return result;
        }

        if (options.shouldStop && options.shouldStop())
        {
            result.ending = ChildProcessResult::Ending::stopped;
            break;
        }

        int waitMs = 20;
        if (options.timeLimitMs > 0)
        {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (SteadyClock::now() - start).count();
            if (elapsed >= options.timeLimitMs)
            {
                result.ending = ChildProcessResult::Ending::timedOut;
                break;
            }
            waitMs = (int) std::min<long long> (waitMs, options.timeLimitMs - elapsed);
        }

        if (pipeOpen)
        {
            pollfd p { fd, POLLIN, 0 };
            const auto ready = ::poll (&p, 1, waitMs);
            if (ready > 0)
                pipeOpen = readAvailable (fd, tail);
        }
        else
        {
            // The child closed its output but runs on: only its exit is left to wait for.
            std::this_thread::sleep_for (std::chrono::milliseconds (std::min (waitMs, 5)));
        }
    }

    if (exited)
    {
        // What the child wrote before it exited is still in the pipe; helpers it left
        // behind may hold the pipe open, so read only what is there now.
        // Bounded: a helper could go on writing for ever; a few rounds empty any pipe.
        for (int round = 0; round < 4 && pipeOpen && readsMore (fd); ++round)
            pipeOpen = readAvailable (fd, tail);
        if (WIFEXITED (status))
        {
            result.ending = ChildProcessResult::Ending::exited;
            result.exitCode = WEXITSTATUS (status);
        }
        else
        {
            result.ending = ChildProcessResult::Ending::signalled;
            result.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
        }
    }
    else
    {
        killGroup (pid);
        reap (pid, status);
    }

    ::close (fd);
    tail.trim();
    return result;
}
} // namespace zarn::platform
