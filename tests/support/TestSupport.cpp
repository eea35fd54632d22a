/*
 * Implements the shared test helpers: a scoped HOME and temporary folders, waits on a condition
 * with or without running JUCE's message loop, and the source and build roots. The message-loop
 * helpers dispatch JUCE's Linux queue one message at a time and must run on the message thread.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace juce
{
// The Linux message queue's one-step dispatcher (JUCE's own plug-in client uses it the
// same way); runDispatchLoopUntil is compiled out without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zarn::test
{
namespace
{
    juce::File fromEnvironment (const char* name)
    {
        // An unset or empty variable yields the default File, which sourceRoot and binaryRoot take
        // as the cue to fall back to the compiled-in path.
        if (auto* value = std::getenv (name); value != nullptr && *value != 0)
            return juce::File (juce::String::fromUTF8 (value));
        return {};
    }
} // namespace

TemporaryHome::TemporaryHome() : home ("zarn-home-") {}

TemporaryHome::~TemporaryHome()
{
    // finish lists what was written outside the temporary home; each entry becomes one indented
    // line of a non-fatal failure.
    if (auto lines = home.finish(); ! lines.isEmpty())
        ADD_FAILURE() << "written outside the temporary home:\n  " << lines.joinIntoString ("\n  ").toStdString();
}

TemporaryFolder::TemporaryFolder() : folder (makeUniqueTemporaryFolder ("zarn-test-")) {}

TemporaryFolder::~TemporaryFolder() { folder.deleteRecursively(); }

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
    auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        // done is checked before the first dispatch and after each one, so a condition already
        // true returns at once. An empty done never holds, which is how runMessageLoopFor runs for
        // the full time.
        if (done && done())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        // With nothing pending, the loop sleeps 1 ms rather than spinning.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

void runMessageLoopFor (int ms)
{
    runMessageLoopUntil ({}, ms);
}

void dispatchPendingMessages()
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
    // Stops at the first call that finds the queue empty, so messages posted by dispatched ones
    // also run.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

bool waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        // done is checked before the deadline, so a timeoutMs of 0 still tests it once.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

juce::File sourceRoot()
{
    auto f = fromEnvironment ("ZARN_SOURCE_DIR");
    return f != juce::File() ? f : juce::File (ZARN_TEST_SOURCE_DIR);
}

juce::File binaryRoot()
{
    auto f = fromEnvironment ("ZARN_BINARY_DIR");
    return f != juce::File() ? f : juce::File (ZARN_TEST_BINARY_DIR);
}
} // namespace zarn::test
