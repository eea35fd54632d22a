// The Bridge's audio callback never allocates: global operator new counts the calls made
// on the audio thread.

#include "BridgeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <thread>

using zarnedit::FallbackReason;
using zarn::test::BridgeRig;

namespace
{
thread_local bool countAllocations = false;
std::atomic<std::uint64_t> audioThreadAllocations { 0 };

void* allocate (std::size_t size)
{
    if (countAllocations)
        audioThreadAllocations.fetch_add (1);
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (EditBridgeRealtime, AudioCallbackNeverAllocates)
{
    BridgeRig rig (256);
    rig.startSubstituting (0, 1000, 1 << 20);
    std::thread audio ([&] {
        auto block = [&] (std::int64_t position, bool playing) {
            countAllocations = true;
            rig.run (position, playing);
            countAllocations = false;
        };
        std::int64_t position = 256;
        for (int i = 0; i < 400; ++i, position += 256)
        {
            rig.app.publish (i % 50 < 40, 1000, 1 << 20); // engaged, then not: both paths and their ramps
            rig.app.fill (256);
            block (position, true);
        }
        block (0, false);                                            // stopped
        const juce::SpinLock::ScopedLockType busy (rig.bridge->getRegionLock());
        block (position, true);                                      // lock busy
    });
    audio.join();
    EXPECT_GT (rig.bridge->getTelemetry().blocksSubstituted.load(), 200u);
    EXPECT_EQ (audioThreadAllocations.load(), 0u);
}

