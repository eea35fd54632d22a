// The counting allocator sees every heap entry point on the counted thread and nothing on
// other threads, so that a count of zero in a real-time test means no heap call at all.

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <new>
#include <thread>

using zarn::test::AllocationCounter;

namespace
{
// Reached through volatile pointers, so that the compiler can neither drop an unused
// allocation nor fuse an allocation with its release.
void* (*volatile callMalloc) (std::size_t) = std::malloc;
void* (*volatile callCalloc) (std::size_t, std::size_t) = std::calloc;
void* (*volatile callRealloc) (void*, std::size_t) = std::realloc;
void (*volatile callFree) (void*) = std::free;
void* (*volatile callAlignedAlloc) (std::size_t, std::size_t) = std::aligned_alloc;
int (*volatile callPosixMemalign) (void**, std::size_t, std::size_t) = ::posix_memalign;
void* (*volatile callMemalign) (std::size_t, std::size_t) = ::memalign;
// The static_cast picks the plain one-argument overload out of the operator new overload set,
// whose address would otherwise be ambiguous; the casts below pick the matching delete and the
// aligned pair the same way.
void* (*volatile callNew) (std::size_t) = static_cast<void* (*) (std::size_t)> (::operator new);
void (*volatile callDelete) (void*) noexcept = static_cast<void (*) (void*) noexcept> (::operator delete);
void* (*volatile callAlignedNew) (std::size_t, std::align_val_t) = static_cast<void* (*) (std::size_t, std::align_val_t)> (::operator new);
void (*volatile callAlignedDelete) (void*, std::align_val_t) noexcept = static_cast<void (*) (void*, std::align_val_t) noexcept> (::operator delete);

// Used as the first statement of a test: where isAvailable() is false the test is reported as
// skipped instead of failing on counts that stay at zero.
#define ZARN_SKIP_WITHOUT_COUNTING_ALLOCATOR()                                                               \
    if (! AllocationCounter::isAvailable())                                                                  \
    GTEST_SKIP() << "this build's sanitizer owns malloc, so heap calls cannot be counted here"
} // namespace

TEST (AllocationCounter, CountsEveryHeapEntryPointOnTheCountedThread)
{
    ZARN_SKIP_WITHOUT_COUNTING_ALLOCATOR();

    struct Case
    {
        const char* name;
        void (*calls)();
        std::uint64_t allocations;
        std::uint64_t releases;
        std::uint64_t bytes;
    };
    // Each case lists the allocations, releases and minimum bytes one run of its calls must add;
    // for "realloc growing a block" the malloc and the realloc are two allocations of 16 + 4096 =
    // 4112 bytes, and only the final free is a release.
    const Case cases[] = {
        { "malloc and free", [] { callFree (callMalloc (100)); }, 1, 1, 100 },
        { "calloc", [] { callFree (callCalloc (10, 30)); }, 1, 1, 300 },
        { "realloc growing a block", [] { callFree (callRealloc (callMalloc (16), 4096)); }, 2, 1, 16 + 4096 },
        { "realloc of null", [] { callFree (callRealloc (nullptr, 64)); }, 1, 1, 64 },
        { "realloc to size 0 frees", [] { callRealloc (callMalloc (32), 0); }, 1, 1, 32 },
        { "aligned_alloc", [] { callFree (callAlignedAlloc (64, 256)); }, 1, 1, 256 },
        { "posix_memalign", [] { void* p = nullptr; ASSERT_EQ (callPosixMemalign (&p, 64, 128), 0); callFree (p); }, 1, 1, 128 },
        { "memalign", [] { callFree (callMemalign (32, 96)); }, 1, 1, 96 },
        { "operator new in the C++ runtime", [] { callDelete (callNew (48)); }, 1, 1, 48 },
        { "aligned operator new", [] { callAlignedDelete (callAlignedNew (64, std::align_val_t { 128 }), std::align_val_t { 128 }); }, 1, 1, 64 },
        { "free of null is no release", [] { callFree (nullptr); }, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh counter per case keeps the counts of earlier cases out, and the scope ends
        // before the checks so that GoogleTest's own heap use while reporting is not counted.
        AllocationCounter counter;
        {
            const AllocationCounter::Scope scope (counter);
            c.calls();
        }
        EXPECT_EQ (counter.allocations(), c.allocations);
        EXPECT_EQ (counter.releases(), c.releases);
        // Only a lower bound on bytes, since the counted request can exceed what the case asked
        // for.
        EXPECT_GE (counter.bytesRequested(), c.bytes); // operator new may round up
    }
}

TEST (AllocationCounter, CountsOnlyTheThreadInsideTheInnermostScope)
{
    ZARN_SKIP_WITHOUT_COUNTING_ALLOCATOR();

    // Started before counting begins: creating a thread allocates on the creating thread.
    std::atomic<int> step { 0 };
    // The other thread allocates only after step becomes 1, which happens while the outer scope is
    // active on this thread, so its heap call falls inside the counting period but on an uncounted
    // thread.
    std::thread other ([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        callFree (callMalloc (64));
        step = 2;
    });

    AllocationCounter outer, inner;
    {
        const AllocationCounter::Scope counting (outer);
        step = 1;
        // Waiting for step 2 makes sure the other thread's malloc and free have finished before
        // this thread's counted calls begin.
        while (step.load() != 2)
            std::this_thread::yield();
        callFree (callMalloc (8));
        {
            const AllocationCounter::Scope nested (inner);
            callFree (callMalloc (8));
            callFree (callMalloc (8));
        }
        callFree (callMalloc (8));
    }
    callFree (callMalloc (8)); // after the scopes: nobody counts
    other.join();

    // Worked counts: outer sees the 8-byte calls just before and just after the nested scope (2),
    // inner sees the two inside it (2); the other thread's 64-byte call and the one after both
    // scopes reach neither counter.
    EXPECT_EQ (outer.allocations(), 2u);
    EXPECT_EQ (outer.releases(), 2u);
    EXPECT_EQ (inner.allocations(), 2u);
    EXPECT_EQ (inner.releases(), 2u);
}

TEST (AllocationCounter, AttributesDirectCallsToTheWatchedModule)
{
    ZARN_SKIP_WITHOUT_COUNTING_ALLOCATOR();

    AllocationCounter counter;
    // The empty fragment selects the executable itself, so the direct calls made from this test's
    // code are the watched ones.
    ASSERT_TRUE (counter.watchCallersInModule ("")); // this executable
    // A throwaway counter: a fragment that matches no loaded module yields false.
    EXPECT_FALSE (AllocationCounter().watchCallersInModule ("no-such-module.so"));
    {
        const AllocationCounter::Scope scope (counter);
        callFree (callMalloc (8));      // called from this executable's code
        // operator new lives in the C++ runtime's library, so the malloc it makes has a caller
        // outside the executable: one allocation of the two is attributed to watched code.
        callDelete (callNew (8));       // malloc called from the C++ runtime's library
    }
    EXPECT_EQ (counter.allocations(), 2u);
    EXPECT_EQ (counter.allocationsFromWatchedCode(), 1u);
}
