#pragma once

// Work that must not hold its caller without bound (an open or a read of a file on a share
// that stopped answering): it runs on a thread of its own while the caller waits for it
// until a limit, or until the caller is asked to stop.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace zarn::platform
{
enum class LimitedWaitEnd
{
    finished, // the work ended inside the wait: what it made is the caller's
    timedOut, // the limit passed first
    stopped,  // stopWaiting answered true first
    noThread  // no thread could be started; the work never ran
};

/** Runs work on a thread of its own and waits up to limitMs for it, asking stopWaiting
    (when set) at least every pollMs. Unless the answer is finished, the work is abandoned:
    the thread is left to end on its own, the predicate handed to the work answers true from
    then on, and once the work ends whenAbandoned runs on its thread to drop what it made.
    Exactly one side owns the work's results: the caller when finished, whenAbandoned
    otherwise. The work and whenAbandoned must own (copy or share) everything they touch;
    they may outlive the caller. Any thread. */
LimitedWaitEnd runWithin (std::function<void (const std::function<bool()>& abandoned)> work, int limitMs,
                          const std::function<bool()>& stopWaiting = {}, std::function<void()> whenAbandoned = {},
                          int pollMs = 50);
/** What makeFileWithin does with a file that is already at its destination. */
enum class AtDestination
{
    keep,   // the made file never replaces it: the move fails instead
    replace // the made file replaces it (a working copy made again)
};

/** runWithin for work that makes one file. The work writes to a fresh hidden file beside
    destination (temporarySiblingOf, handed to it as writeTo); only this caller moves it to
    destination, in one rename, and only when the work finished inside the wait. An abandoned
    work's file is deleted once the work ends, so a late writer never replaces what a newer
    caller put at destination; one left by a quit or a crash keeps its hidden name.
    moveFailed (when given) is set when the work made its file but the move failed, also
    because a file already there is kept (the made file is then deleted); a work that made
    no file leaves destination alone. */
LimitedWaitEnd makeFileWithin (const juce::File& destination,
                               std::function<void (const juce::File& writeTo, const std::function<bool()>& abandoned)> work,
                               int limitMs, const std::function<bool()>& stopWaiting = {}, bool* moveFailed = nullptr,
                               AtDestination atDestination = AtDestination::keep);
/** Why a wait did not get its work's result, for a log line: what + " did not finish within
    N ms", " was stopped, Zarn is quitting" or " could not start: no thread to run it on". */
juce::String unfinishedReason (LimitedWaitEnd end, int limitMs, const juce::String& what);

/** runWithin for a look that answers one value: the answer when the look finished inside
    the wait; otherwise nothing, with why set to unfinishedReason (end, limitMs, what) and
    the late answer dropped. The look must own (copy or share) everything it touches. */
template <typename Answer>
std::optional<Answer> answerWithin (std::function<Answer()> look, int limitMs, const std::function<bool()>& stopWaiting,
                                    const juce::String& what, juce::String& why)
{
    auto answer = std::make_shared<Answer>();
    const auto end = runWithin ([answer, look = std::move (look)] (const std::function<bool()>&) { *answer = look(); },
                                limitMs, stopWaiting);
    if (end == LimitedWaitEnd::finished)
        return std::move (*answer);
    why = unfinishedReason (end, limitMs, what);
    return std::nullopt;
}
} // namespace zarn::platform
