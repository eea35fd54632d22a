// The Bridge's audio callback never touches the heap. The counting allocator
// (support/AllocationCounter.h) watches the audio thread: malloc, calloc, realloc, free and
// operator new alike, in the processor linked in and in the built bundle loaded through
// JUCE's VST3 host.

#include "BridgeTestSupport.h"
#include "support/AllocationCounter.h"
#if defined(ZARN_EDIT_BRIDGE_BUNDLE)
 #include "LoadedBridge.h"
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

using zarnedit::FallbackReason;
using zarn::test::AllocationCounter;
using zarn::test::BridgeRig;

namespace
{
// Reached through volatile pointers, so that the compiler cannot drop the deliberate calls.
void* (*volatile callMalloc) (std::size_t) = std::malloc;
void* (*volatile callRealloc) (void*, std::size_t) = std::realloc;
void (*volatile callFree) (void*) = std::free;

/** A deliberate heap call on the calling thread, counted apart: the counter must see it,
    or a count of zero from the same thread would prove nothing. */
void allocateDeliberately (AllocationCounter& counter)
{
    const AllocationCounter::Scope scope (counter);
    callFree (callRealloc (callMalloc (64), 4096));
}

#define ZARN_SKIP_WITHOUT_COUNTING_ALLOCATOR()                                                               \
    if (! AllocationCounter::isAvailable())                                                                  \
    GTEST_SKIP() << "this build's sanitizer owns malloc, so the audio thread's heap calls cannot be counted here"
} // namespace

TEST (EditBridgeAllocation, LinkedProcessorsAudioCallbackNeverAllocates)
{
    ZARN_SKIP_WITHOUT_COUNTING_ALLOCATOR();

    BridgeRig rig (256);
    rig.startSubstituting (0, 1000, 1 << 20);
    AllocationCounter deliberate, audioThread;
    std::thread audio ([&] {
        allocateDeliberately (deliberate);
        auto block = [&] (std::int64_t position, bool playing) {
            const AllocationCounter::Scope scope (audioThread);
            rig.run (position, playing);
        };
        std::int64_t position = 256;
        for (int i = 0; i < 400; ++i, position += 256)
        {
            rig.app.publish (i % 50 < 40, 1000, 1 << 20); // engaged, then not: both paths and their ramps
            rig.app.fill (256);
            block (position, true);
        }
        rig.app.publish (true, 1000, 1 << 20);
        block (position + 4096, true);                               // a jump: out of date
        block (0, false);                                            // stopped
        const juce::SpinLock::ScopedLockType busy (rig.bridge->getRegionLock());
        block (position, true);                                      // lock busy
    });
    audio.join();

    EXPECT_EQ (deliberate.allocations(), 2u);
    EXPECT_EQ (deliberate.releases(), 1u);
    EXPECT_GT (rig.bridge->getTelemetry().blocksSubstituted.load(), 200u);
    EXPECT_GT (rig.bridge->getTelemetry().staleRejections.load(), 0u);
    EXPECT_EQ (audioThread.allocations(), 0u) << audioThread.bytesRequested() << " bytes";
    EXPECT_EQ (audioThread.releases(), 0u);
}

#if defined(ZARN_EDIT_BRIDGE_BUNDLE)
// In the bundle the Bridge's callback runs inside JUCE's VST3 adapter, whose own heap calls
// (JUCE 7.0.5 copies each input bus's channel map, a vector, on every block) are not the
// Bridge's to remove. The same blocks bypassed run the adapter without the callback: the
// callback must add nothing to that.
TEST (EditBridgeAllocation, LoadedBundlesAudioCallbackAddsNoHeapCallToItsHostAdapters)
{
    ZARN_SKIP_WITHOUT_COUNTING_ALLOCATOR();

    zarn::test::RealRegionLock realRegion;
    zarn::test::TestApplication app (zarnedit::kRegionName, 31);
    ASSERT_TRUE (app.isOpen()) << app.map.lastError();
    zarn::test::LoadedBridge bridge;
    ASSERT_NE (bridge.instance, nullptr) << bridge.loadError;
    ASSERT_NE (bridge.telemetry, nullptr);

    // The bundle's own heap calls reach the counter: preparing for a new block size makes
    // its processor resize its scratch buffer, from the bundle's code.
    constexpr int n = zarn::test::LoadedBridge::kBlock;
    AllocationCounter preparing;
    ASSERT_TRUE (preparing.watchCallersInModule ("Zarn EDIT Bridge.so"));
    {
        const AllocationCounter::Scope scope (preparing);
        bridge.instance->prepareToPlay (48000.0, 4 * n);
    }
    EXPECT_GT (preparing.allocationsFromWatchedCode(), 0u);
    bridge.instance->prepareToPlay (48000.0, n);

    const std::int64_t clipStart = 48000 + 2 * n + 100; // starts inside a block: the partial path
    const std::int64_t clipLength = 1 << 20;
    app.publish (true, clipStart, clipLength);
    bridge.run (48000);
    const auto& transport = app.region().transport;
    ASSERT_NE (transport.armToken, 0u);
    app.arm (transport.armToken, transport.ringOrigin, 2, 48000.0);
    app.fill (16384);

    constexpr int kBypassedBlocks = 100;
    constexpr int kBlocks = 400;
    AllocationCounter deliberate, adapterAlone, audioThread;
    std::uint64_t callbacksWhileBypassed = 0;
    std::thread audio ([&] {
        allocateDeliberately (deliberate);
        std::int64_t position = 48000 + n;
        auto block = [&] (AllocationCounter* counter, bool playing, bool bypassed) {
            std::optional<AllocationCounter::Scope> scope;
            if (counter != nullptr)
                scope.emplace (*counter);
            bridge.run (position, playing, bypassed);
        };
        auto advance = [&] (AllocationCounter* counter, bool bypassed) {
            app.fill (n);
            block (counter, true, bypassed);
            position += n;
        };

        // Uncounted: a switch between bypassed and processed changes the host's parameter.
        advance (nullptr, true);
        const auto before = bridge.record().blocksProcessed;
        for (int i = 0; i < kBypassedBlocks; ++i)
            advance (&adapterAlone, true);
        callbacksWhileBypassed = bridge.record().blocksProcessed - before;
        advance (nullptr, false); // the Bridge missed the bypassed blocks: a jump, re-armed
        app.arm (transport.armToken, transport.ringOrigin, 2, 48000.0);
        app.fill (16384);

        for (int i = 0; i < kBlocks; ++i)
        {
            app.publish (i % 50 < 40, clipStart, clipLength); // engaged, then not
            advance (&audioThread, false);
        }
        app.publish (true, clipStart, clipLength);
        position += 4096;
        advance (&audioThread, false); // a jump: out of date
        block (&audioThread, false, false); // stopped
    });
    audio.join();

    EXPECT_EQ (deliberate.allocations(), 2u);
    EXPECT_EQ (deliberate.releases(), 1u);
    EXPECT_EQ (callbacksWhileBypassed, 0u);
    const auto record = bridge.record();
    EXPECT_GT (record.blocksSubstituted, 200u);
    EXPECT_GT (record.staleRejections, 0u);

    // What the adapter does per block, times the callback's blocks: nothing more.
    const auto perBlock = [] (std::uint64_t total) { return static_cast<double> (total) / kBypassedBlocks; };
    const auto blocks = static_cast<double> (kBlocks + 2);
    RecordProperty ("adapterAllocationsPerBlock", std::to_string (perBlock (adapterAlone.allocations())));
    EXPECT_EQ (adapterAlone.allocations() % kBypassedBlocks, 0u);
    EXPECT_EQ (static_cast<double> (audioThread.allocations()), perBlock (adapterAlone.allocations()) * blocks)
        << audioThread.bytesRequested() << " bytes; the adapter alone: " << adapterAlone.allocations() << " in "
        << kBypassedBlocks << " blocks";
    EXPECT_EQ (static_cast<double> (audioThread.releases()), perBlock (adapterAlone.releases()) * blocks);
    EXPECT_EQ (static_cast<double> (audioThread.bytesRequested()), perBlock (adapterAlone.bytesRequested()) * blocks);
}
#endif
