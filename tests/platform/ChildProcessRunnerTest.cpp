// The child-process runner against real programs run by /bin/sh: endings, the time limit
// with a silent child, the kept tail of a flood, helpers that outlive the child, and
// descriptors that must not leak.

#include "platform/ChildProcessRunner.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using zarn::platform::ChildProcessOptions;
using zarn::platform::ChildProcessResult;
using zarn::platform::runChildProcess;
using Ending = ChildProcessResult::Ending;

namespace
{
juce::StringArray shell (const juce::String& script)
{
    return { "/bin/sh", "-c", script };
}

long long millisecondsOf (const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST (ChildProcessRunner, ReportsHowTheChildEnded)
{
    struct Case
    {
        const char* name;
        juce::String script;
        Ending ending;
        int exitCode;
        int signal;
        std::string output;
    };
    const Case cases[] = {
        { "exit 0 with output", "printf 'one\\ntwo\\n'", Ending::exited, 0, 0, "one\ntwo\n" },
        { "exit code 2", "echo no; exit 2", Ending::exited, 2, 0, "no\n" },
        { "standard error is discarded", "echo out; echo err >&2; exit 1", Ending::exited, 1, 0, "out\n" },
        { "killed by a signal", "echo before; kill -KILL $$", Ending::signalled, -1, SIGKILL, "before\n" },
        { "standard input is empty", "cat; echo end", Ending::exited, 0, 0, "end\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChildProcessOptions options;
        options.timeLimitMs = 10000;
        const auto result = runChildProcess (shell (c.script), options);
        EXPECT_EQ (result.ending, c.ending);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_EQ (result.signal, c.signal);
        EXPECT_EQ (result.output, c.output);
        EXPECT_FALSE (result.outputTruncated);
    }

    ChildProcessOptions merged;
    merged.includeStandardError = true;
    EXPECT_EQ (runChildProcess (shell ("echo err >&2"), merged).output, "err\n");
}

TEST (ChildProcessRunner, AProgramThatCannotStartSaysWhy)
{
    const auto missing = runChildProcess ({ "/nonexistent/zarn-no-such-program", "x" });
    EXPECT_EQ (missing.ending, Ending::notStarted);
    EXPECT_TRUE (missing.error.contains ("/nonexistent/zarn-no-such-program")) << missing.error;

    zarn::test::TemporaryFolder folder;
    auto notExecutable = folder.file ("plain.txt");
    ASSERT_TRUE (notExecutable.replaceWithText ("#!/bin/sh\necho hi\n"));
    EXPECT_EQ (runChildProcess ({ notExecutable.getFullPathName() }).ending, Ending::notStarted);

    EXPECT_EQ (runChildProcess ({}).ending, Ending::notStarted);
}

TEST (ChildProcessRunner, ASilentHungChildIsKilledAtTheLimit)
{
    // The child prints nothing and never exits: a blocking read would wait for ever.
    ChildProcessOptions options;
    options.timeLimitMs = 300;
    ChildProcessResult result;
    const auto ms = millisecondsOf ([&] { result = runChildProcess (shell ("exec sleep 60"), options); });
    EXPECT_EQ (result.ending, Ending::timedOut);
    EXPECT_GE (ms, 290);
    EXPECT_LT (ms, 5000);

    // Its output so far is kept.
    result = runChildProcess (shell ("echo started; exec sleep 60"), options);
    EXPECT_EQ (result.ending, Ending::timedOut);
    EXPECT_EQ (result.output, "started\n");
}

TEST (ChildProcessRunner, AKillReachesTheHelpersTheChildStarted)
{
    // The child and a helper of its own both hold the pipe and hang; after the kill no
    // process of the group is left.
    zarn::test::TemporaryFolder folder;
    auto pidFile = folder.file ("helper.pid");
    ChildProcessOptions options;
    options.timeLimitMs = 300;
    const auto script = "sleep 60 & echo $! > '" + pidFile.getFullPathName() + "'; wait";
    ChildProcessResult result;
    const auto ms = millisecondsOf ([&] { result = runChildProcess (shell (script), options); });
    EXPECT_EQ (result.ending, Ending::timedOut);
    EXPECT_LT (ms, 5000);

    const auto helper = pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (helper, 0);
    // Gone, or a zombie waiting for whoever adopted it to reap it.
    const auto isGone = [helper]
    {
        const auto stat = juce::File ("/proc/" + juce::String (helper) + "/stat").loadFileAsString();
        return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('Z');
    };
    bool gone = false;
    for (int i = 0; i < 500 && ! gone; ++i)
    {
        gone = isGone();
        if (! gone)
            juce::Thread::sleep (10);
    }
    EXPECT_TRUE (gone) << "helper " << helper << " still runs";
}

TEST (ChildProcessRunner, AHelperLeftHoldingTheOutputDoesNotHoldTheCaller)
{
    // The child answers and exits; the helper it left behind keeps the pipe open for a
    // minute. The call returns with the answer at once.
    ChildProcessOptions options;
    options.timeLimitMs = 10000;
    ChildProcessResult result;
    const auto ms = millisecondsOf ([&] { result = runChildProcess (shell ("sleep 60 & echo answer; exit 0"), options); });
    EXPECT_TRUE (result.exitedWith (0));
    EXPECT_EQ (result.output, "answer\n");
    EXPECT_LT (ms, 3000);
}

TEST (ChildProcessRunner, AFloodKeepsOnlyTheTail)
{
    // 8 MiB of lines, then the one line that matters.
    ChildProcessOptions options;
    options.timeLimitMs = 20000;
    options.maxOutputBytes = 1024 * 1024;
    const auto result = runChildProcess (shell ("head -c 8388608 /dev/zero | tr '\\0' 'x'; echo; echo LAST"), options);
    EXPECT_TRUE (result.exitedWith (0));
    EXPECT_TRUE (result.outputTruncated);
    EXPECT_EQ (result.output.size(), options.maxOutputBytes);
    EXPECT_EQ (result.output.substr (result.output.size() - 6), "\nLAST\n");

    // A child that writes as fast as it is read, for ever, still ends at the limit; and so
    // does the call when a helper it left behind does so after it exited.
    options.timeLimitMs = 300;
    zarn::test::TemporaryFolder folder;
    const auto pidFile = folder.file ("writer.pid");
    const juce::String scripts[] = { "exec cat /dev/zero", "cat /dev/zero & echo $! > '" + pidFile.getFullPathName() + "'; exit 0" };
    for (const auto& script : scripts)
    {
        SCOPED_TRACE (script);
        ChildProcessResult endless;
        const auto ms = millisecondsOf ([&] { endless = runChildProcess (shell (script), options); });
        EXPECT_LT (ms, 5000);
        EXPECT_LE (endless.output.size(), options.maxOutputBytes);
    }
    if (const auto writer = pidFile.loadFileAsString().trim().getIntValue(); writer > 0)
        ::kill (writer, SIGKILL);

    // Exactly at the limit nothing is dropped.
    options.maxOutputBytes = 6;
    const auto exact = runChildProcess (shell ("printf 'abcdef'"), options);
    EXPECT_EQ (exact.output, "abcdef");
    EXPECT_FALSE (exact.outputTruncated);
}

TEST (ChildProcessRunner, AStopRequestKillsTheChildAtOnce)
{
    std::atomic<bool> stop { false };
    ChildProcessOptions options;
    options.timeLimitMs = 60000;
    options.shouldStop = [&] { return stop.load(); };

    std::thread stopper ([&] { juce::Thread::sleep (200); stop = true; });
    ChildProcessResult result;
    const auto ms = millisecondsOf ([&] { result = runChildProcess (shell ("exec sleep 60"), options); });
    stopper.join();
    EXPECT_EQ (result.ending, Ending::stopped);
    EXPECT_LT (ms, 5000);
}

TEST (ChildProcessRunner, TheChildInheritsNoOtherDescriptors)
{
    // A descriptor opened without close-on-exec stays out of the child.
    const int fd = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (fd, 3);
    const auto result = runChildProcess (shell ("ls /proc/self/fd"));
    ::close (fd);
    ASSERT_TRUE (result.exitedWith (0));
    auto listed = juce::StringArray::fromTokens (juce::String (result.output), "\n", "");
    listed.removeEmptyStrings();
    // 0, 1, 2 and the descriptor ls opens to read the folder.
    EXPECT_FALSE (listed.contains (juce::String (fd))) << result.output;
    EXPECT_LE (listed.size(), 4) << result.output;
}

TEST (ChildProcessRunner, ManyChildrenAtOnceEachGetTheirOwnOutput)
{
    std::vector<std::thread> threads;
    std::atomic<int> right { 0 };
    for (int i = 0; i < 16; ++i)
        threads.emplace_back ([i, &right]
        {
            ChildProcessOptions options;
            options.timeLimitMs = 10000;
            const auto result = runChildProcess (shell ("echo " + juce::String (i)), options);
            if (result.exitedWith (0) && result.output == std::to_string (i) + "\n")
                ++right;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (right.load(), 16);
}
