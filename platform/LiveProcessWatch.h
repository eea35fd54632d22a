#pragma once

#include <set>
#include <string>

namespace zarn::platform
{
/** Which running processes are Ableton Live. Stands in for the workspace's list of running
    applications and its launch and termination notices: the first check reads every process
    of /proc, later checks read only processes not seen at the previous check, and a process
    id leaves the set once a signal-0 probe says no such process exists (ESRCH; a permission
    error keeps it). A process counts as Live when its application identity starts with
    "com.ableton.live".

    Not thread-safe: the controller uses the process-wide instance on the message thread. */
class LiveProcessWatch
{
public:
    /** True when at least one process of Live is believed to run. */
    bool isLiveRunning();

    /** The process ids believed to be Live, as of the last check. */
    const std::set<int>& livePids() const noexcept { return pids; }

    /** The application identity of a process from its command line (arguments joined by
        spaces): "com.ableton.live" for a command line containing "Ableton Live", empty for
        any process the table does not know. */
    static std::string applicationIdentity (const std::string& commandLine);

    /** The command line of a process, its arguments joined by spaces; empty when unreadable. */
    static std::string commandLineOf (int pid);

private:
    void discoverNewProcesses();

    std::set<int> pids;
    std::set<int> seen; // every process id listed at the previous check
};

/** The process-wide watch's answer (message thread). */
bool abletonLiveIsRunning();
} // namespace zarn::platform
