#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <string>

namespace zarn::platform
{
/** How runChildProcess runs one program. */
struct ChildProcessOptions
{
    /** Milliseconds from the start after which a child that still runs is killed; 0 or
        less: no limit. */
    int timeLimitMs = 0;

    /** At most this many bytes of standard output are kept: the last ones, since a
        program's answer usually comes at its end. */
    std::size_t maxOutputBytes = 1024 * 1024;

    /** Standard error goes into the output too; otherwise it is discarded. */
    bool includeStandardError = false;

    /** Asked every few milliseconds while the child runs; true kills it at once (the caller
        is shutting down and must not wait for it). */
    std::function<bool()> shouldStop;
};

/** How the child ended and what it printed. */
struct ChildProcessResult
{
    enum class Ending
    {
        notStarted, // the program could not be started
        exited,     // it exited by itself: exitCode
        signalled,  // a signal ended it (a crash): signal
        timedOut,   // it still ran at the time limit and was killed
        stopped     // shouldStop asked for the end and it was killed
    };

    Ending ending = Ending::notStarted;
    int exitCode = -1;
    int signal = 0;
    std::string output;          // the kept tail of standard output
    bool outputTruncated = false; // more was printed than was kept
    juce::String error;          // why it could not be started

    bool exitedWith (int code) const noexcept { return ending == Ending::exited && exitCode == code; }
};

/** Starts the program arguments[0] (a full path, no search of PATH) with the other
    arguments, standard input from /dev/null, and reads its standard output through a pipe
    without ever blocking past the time limit: the wait polls the pipe and the child, so a
    silent, hung child is killed at the limit. The child leads its own process group and
    the whole group is killed, so helpers it started cannot hold the caller either; output
    still buffered in the pipe when the child exits is read, but the call never waits for
    other holders of the pipe. The child inherits no descriptor of the caller but the
    three standard ones.

    Blocks the calling thread for at most the time limit (plus the moment a kill takes);
    any thread, several at once. */
ChildProcessResult runChildProcess (const juce::StringArray& arguments, const ChildProcessOptions& options = {});
} // namespace zarn::platform
