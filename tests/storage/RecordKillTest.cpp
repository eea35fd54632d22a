#include "storage/RecoveryRecord.h"
#include "support/TestSupport.h"

#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// A writer killed at any moment (up to 200 times, at most ten seconds: a kill waits for
// the fsync in progress, which is slow on a busy disk) leaves the old record or the new one, never a torn one;
// its leftover temporary files are recognisable as such and never taken for a record.
TEST (RecordKill, SigkillNeverLeavesATornRecord)
{
    zarn::test::TemporaryFolder temp;
    auto record = temp.file ("session/recovery.json");
    std::mt19937 random (20261214);
    std::uniform_int_distribution<int> delayMicros (0, 4000);

    int kills = 0, readsAfterKill = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (kills < 200 && std::chrono::steady_clock::now() < deadline)
    {
        std::string childPath = ZARN_RECORD_WRITER_CHILD;
        std::string target = record.getFullPathName().toStdString();
        char* args[] = { childPath.data(), target.data(), nullptr };
        int fromChild[2];
        ASSERT_EQ (::pipe (fromChild), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, fromChild[0]);
        pid_t pid = 0;
        auto spawned = posix_spawn (&pid, childPath.c_str(), &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (fromChild[1]);
        ASSERT_EQ (spawned, 0);

        // Kill only once the child is writing, at a random moment of its loop.
        char ready[8] {};
        auto got = ::read (fromChild[0], ready, sizeof (ready));
        ::close (fromChild[0]);
        ASSERT_GT (got, 0);
        std::this_thread::sleep_for (std::chrono::microseconds (delayMicros (random)));
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        ++kills;

        if (! record.exists())
            continue; // killed before its first rename

        clipreplacement::RecoveryRecord r;
        juce::String error;
        ASSERT_EQ (clipreplacement::readRecoveryRecord (record, r, error), clipreplacement::recordRead) << error;
        ASSERT_TRUE ((r.operationId == "first" && r.clipName == juce::String::repeatedString ("a", 4000))
                     || (r.operationId == "second" && r.clipName == juce::String::repeatedString ("b", 4000)));
        ++readsAfterKill;
    }

    EXPECT_GE (kills, 5);
    std::printf ("%d kills, %d records read after a kill\n", kills, readsAfterKill);
    EXPECT_GT (readsAfterKill, 0);

    for (auto& f : record.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
    {
        if (f != record)
        {
            EXPECT_TRUE (zarn::platform::isAtomicWriteTemporaryName (f.getFileName())) << f.getFileName();
        }
    }
}
