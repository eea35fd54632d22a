// Work run on a thread of its own and waited for within a limit: which side owns what the
// work made when it ends inside the wait, at the limit, or when the caller stops waiting.

#include "platform/AtomicFile.h"
#include "platform/LimitedWait.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

using zarn::platform::LimitedWaitEnd;

TEST (LimitedWait, OnlyAWorkThatEndsInsideTheWaitIsTheCallers)
{
    // The test and the work thread share Work through a shared_ptr, so it outlives runWithin when
    // the work is left blocked.
    struct Work
    {
        // A manual-reset event: once signalled, every later wait returns at once.
        juce::WaitableEvent release { true };
        // sawAbandonedAtItsEnd records what abandoned() returned when the work ended. dropped is
        // set by the callback that disposes of a late work's result.
        std::atomic<bool> sawAbandonedAtItsEnd { false }, dropped { false }, ended { false };
    };
    struct Case
    {
        const char* name;
        bool blocks;
        int limitMs;
        bool stop;
        LimitedWaitEnd end;
    };
    const Case cases[] {
        { "ends at once", false, 60000, false, LimitedWaitEnd::finished },
        { "blocks past the limit", true, 200, false, LimitedWaitEnd::timedOut },
        { "blocks until a quit", true, 60000, true, LimitedWaitEnd::stopped },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto work = std::make_shared<Work>();
        const auto start = std::chrono::steady_clock::now();
        // runWithin takes the work, the limit in ms, a predicate that says the caller stops
        // waiting, and that disposal callback. The work receives an abandoned() query.
        const auto end = zarn::platform::runWithin ([work, blocks = c.blocks] (const std::function<bool()>& abandoned)
        {
            if (blocks)
                work->release.wait();
            work->sawAbandonedAtItsEnd = abandoned();
            work->ended = true;
        }, c.limitMs, [stop = c.stop] { return stop; }, [work] { work->dropped = true; });
        const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        EXPECT_EQ (end, c.end);
        EXPECT_LT (took, 10.0);
        if (c.end == LimitedWaitEnd::timedOut)
        {
            // A 200 ms limit must keep the caller at least 0.19 s, a 10 ms margin for clock
            // rounding.
            EXPECT_GE (took, 0.19);
        }
        // runWithin returns while a blocked work is still waiting on release.
        EXPECT_EQ (work->ended.load(), ! c.blocks) << "the caller never waits for a blocked work";

        // Releasing lets a left-behind work finish on its own thread. waitUntil allows it up to 10
        // s to end and, if it was late, to be dropped.
        work->release.signal();
        ASSERT_TRUE (zarn::test::waitUntil ([&] { return work->ended.load() && work->dropped.load() == c.blocks; }, 10000));
        // Works that outlived the wait see abandoned() as true at their end, and the finished one
        // sees false.
        EXPECT_EQ (work->sawAbandonedAtItsEnd.load(), c.blocks);
        EXPECT_EQ (work->dropped.load(), c.blocks) << "what a late work made is dropped on its own thread";
    }
}

// makeFileWithin has the work write a temporary file next to the destination, whose name
// finalNameOfTemporary maps back to the destination name. AtDestination then decides whether an
// existing file is kept or replaced.
TEST (LimitedWait, AMadeFileIsMadeHiddenAndReplacesAFileAlreadyThereOnlyWhenAsked)
{
    zarn::test::TemporaryFolder folder;
    const auto destination = folder.file ("prepared-dub.wav");
    struct Case
    {
        const char* name;
        zarn::platform::AtDestination atDestination;
        const char* left;
        bool moveFailed;
    };
    const Case cases[] {
        { "kept", zarn::platform::AtDestination::keep, "already there", true },
        { "replaced", zarn::platform::AtDestination::replace, "made", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (destination.replaceWithText ("already there"));
        juce::String madeAs;
        // moveFailed starts as the opposite of the expected value, so the check below proves that
        // makeFileWithin writes it.
        bool moveFailed = ! c.moveFailed;
        const auto end = zarn::platform::makeFileWithin (destination, [&madeAs] (const juce::File& writeTo, const std::function<bool()>&)
        {
            madeAs = writeTo.getFileName();
            writeTo.replaceWithText ("made");
        }, 60000, {}, &moveFailed, c.atDestination);

        EXPECT_EQ (end, LimitedWaitEnd::finished);
        EXPECT_EQ (moveFailed, c.moveFailed);
        EXPECT_EQ (destination.loadFileAsString(), c.left);
        EXPECT_EQ (zarn::platform::finalNameOfTemporary (madeAs), destination.getFileName()) << madeAs;
        // After each case, exactly one file is left: the temporary was either moved into place or
        // removed.
        EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFiles), 1) << "the made file is gone or in place";
    }
}
