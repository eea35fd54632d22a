#pragma once

// Counts heap calls made on chosen threads, for tests of code that must never allocate
// (an audio callback). Linking zarn_test_allocation_counter puts counting versions of
// malloc, calloc, realloc, free and the aligned allocators into the test executable; they
// forward to the C library's own allocator, so loaded plug-ins and the C++ runtime (whose
// operator new calls malloc) are counted as well. Counting happens only on a thread inside
// an AllocationCounter::Scope; every other call passes straight through.
//
// Sanitizer builds keep the sanitizer's allocator and count nothing: check isAvailable()
// and skip the test there.

#include <atomic>
#include <cstdint>

namespace zarn::test
{
class AllocationCounter
{
public:
    /** False where the build leaves malloc to a sanitizer runtime: nothing is ever counted. */
    static bool isAvailable() noexcept;

    /** Counts the calls its thread makes while it lives into one counter. Scopes nest; the
        innermost one on a thread counts. Construct and destroy it on the same thread. */
    class Scope
    {
    public:
        explicit Scope (AllocationCounter& counter) noexcept;
        ~Scope();

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        AllocationCounter* previous;
    };

    /** Also counts, apart, the counted allocations called directly from the code of one
        loaded module: the first whose path contains pathFragment (an empty fragment names
        the executable). Shows that a module's own heap calls reach the counter. False when
        no loaded module matches. Call it before counting starts. */
    bool watchCallersInModule (const char* pathFragment);

    /** malloc, calloc, realloc (also when it frees), the aligned allocators and so
        operator new. */
    std::uint64_t allocations() const noexcept { return allocationCount.load (std::memory_order_relaxed); }
    /** free of a non-null pointer (and realloc to size 0). */
    std::uint64_t releases() const noexcept { return releaseCount.load (std::memory_order_relaxed); }
    /** Bytes asked for by the counted allocations. */
    std::uint64_t bytesRequested() const noexcept { return byteCount.load (std::memory_order_relaxed); }
    /** Counted allocations called from the watched range. */
    std::uint64_t allocationsFromWatchedCode() const noexcept { return watchedCount.load (std::memory_order_relaxed); }

    // Called by the interposed allocator functions only.
    void noteAllocation (std::uint64_t bytes, const void* caller) noexcept;
    void noteRelease() noexcept { releaseCount.fetch_add (1, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> allocationCount { 0 };
    std::atomic<std::uint64_t> releaseCount { 0 };
    std::atomic<std::uint64_t> byteCount { 0 };
    std::atomic<std::uint64_t> watchedCount { 0 };
    std::atomic<std::uintptr_t> watchBegin { 0 };
    std::atomic<std::uintptr_t> watchEnd { 0 };
};
} // namespace zarn::test
