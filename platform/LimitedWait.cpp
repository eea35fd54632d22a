/*
 * Runs work on a detached thread while the caller waits until it ends, a time limit passes, or a
 * stop predicate says to give up. Both threads share a heap block holding a mutex, a condition
 * variable, a `done` flag and an atomic `abandoned` flag. Whichever flag is set first under the
 * lock decides whether the caller or the worker's cleanup owns the results. makeFileWithin adds a
 * write-to-temporary-then-rename step on top of runWithin, and unfinishedReason turns a wait's end
 * into a log phrase.
 */
#include "platform/LimitedWait.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace zarn::platform
{
LimitedWaitEnd runWithin (std::function<void (const std::function<bool()>& abandoned)> work, int limitMs,
                          const std::function<bool()>& stopWaiting, std::function<void()> whenAbandoned, int pollMs)
{
    // Shared with the thread, which may outlive this call. `abandoned` changes only under
    // the lock, after `done` was seen false, so the two sides never both own the results.
    struct Shared
    {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        std::atomic<bool> abandoned { false };
    };
    auto shared = std::make_shared<Shared>();

    try
    {
        std::thread ([shared, work = std::move (work), whenAbandoned = std::move (whenAbandoned)]
        {
            // The work can poll this predicate and stop early once the caller has given up.
            work ([shared] { return shared->abandoned.load(); });
            bool dropped = false;
            {
                const std::lock_guard<std::mutex> held (shared->lock);
                shared->done = true;
                // Read under the same lock the waiter holds when it sets `abandoned`, so exactly
                // one side sees the other's flag.
                dropped = shared->abandoned.load();
            }
            shared->ended.notify_all();
            // Cleanup runs on the worker thread only for an abandoned run, after the waiter has
            // already returned.
            if (dropped && whenAbandoned)
                whenAbandoned();
        }).detach();
    }
    catch (const std::system_error&)
    {
        // std::thread throws std::system_error when no thread can be created; the work never ran,
        // so nothing needs cleaning up.
        return LimitedWaitEnd::noThread;
    }

    using Clock = std::chrono::steady_clock;
    // A negative limit becomes 0, so the first pass times out unless the work has already ended;
    // the poll interval is at least 1 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, limitMs));
    const auto poll = std::chrono::milliseconds (std::max (1, pollMs));

    std::unique_lock<std::mutex> held (shared->lock);
    for (;;)
    {
        if (shared->done)
            return LimitedWaitEnd::finished;

        auto end = LimitedWaitEnd::finished;
        const auto now = Clock::now();
        if (now >= deadline)
        {
            end = LimitedWaitEnd::timedOut;
        }
        else
        {
            // Sleeps for the shorter of the time left and one poll interval: with limit 1000 and
            // poll 50, stopWaiting is asked about every 50 ms, and the last sleep is cut to the
            // remainder.
            shared->ended.wait_for (held, std::min<Clock::duration> (deadline - now, poll));
            if (shared->done)
                return LimitedWaitEnd::finished;
            if (stopWaiting)
            {
                // Asked without the lock: the question may take locks of its own.
                held.unlock();
                const bool stop = stopWaiting();
                held.lock();
                // The work may have ended while the lock was released; its result then wins over
                // the stop request.
                if (stop && ! shared->done)
                    end = LimitedWaitEnd::stopped;
            }
        }

        if (end != LimitedWaitEnd::finished)
        {
            // Checked once more under the lock before giving up, so a work that ended in time is
            // never abandoned.
            if (shared->done)
                return LimitedWaitEnd::finished;
            shared->abandoned = true;
            return end;
        }
    }
}

LimitedWaitEnd makeFileWithin (const juce::File& destination,
                               std::function<void (const juce::File& writeTo, const std::function<bool()>& abandoned)> work,
                               int limitMs, const std::function<bool()>& stopWaiting, bool* moveFailed, AtDestination atDestination)
{
    if (moveFailed != nullptr)
        *moveFailed = false;
    // The temporary name is fixed before the thread starts, so the cleanup hook deletes the very
    // file the work writes.
    const auto writeTo = temporarySiblingOf (destination);
    const auto end = runWithin ([work = std::move (work), writeTo] (const std::function<bool()>& abandoned) { work (writeTo, abandoned); },
                                limitMs, stopWaiting, [writeTo] { writeTo.deleteFile(); });
    // A finished work that made no file leaves destination untouched, and moveFailed stays false.
    if (end != LimitedWaitEnd::finished || ! writeTo.existsAsFile())
        return end;
    // rename replaces an existing destination in one step; moveWithoutReplacing fails instead when
    // something is already there.
    const bool moved = atDestination == AtDestination::replace
                           ? std::rename (writeTo.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0
                           : moveWithoutReplacing (writeTo, destination);
    if (! moved)
    {
        writeTo.deleteFile();
        if (moveFailed != nullptr)
            *moveFailed = true;
    }
    return end;
}

juce::String unfinishedReason (LimitedWaitEnd end, int limitMs, const juce::String& what)
{
    switch (end)
    {
        case LimitedWaitEnd::timedOut: return what + " did not finish within " + juce::String (limitMs) + " ms";
        case LimitedWaitEnd::stopped: return what + " was stopped, Zarn is quitting";
        case LimitedWaitEnd::noThread: return what + " could not start: no thread to run it on";
        case LimitedWaitEnd::finished: break;
    }
    return what + " finished";
}
} // namespace zarn::platform
