#pragma once

// Test helpers around the shared region: private object names, the lock that guards the
// real "/zedit.v1" and a stand-in for the application's renderer side. Header-only; users
// link zarn_edit.

#include "edit/SharedRegionWriter.h"
#include "shared/SharedRegionMap.h"

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace zarn::test
{
/** A region object name of this test alone, unlinked before and after use. */
class ScopedRegionName
{
public:
    ScopedRegionName()
    {
        static std::atomic<int> counter { 0 };
        name = "/zedit.test." + std::to_string (::getpid()) + "." + std::to_string (counter++);
        ::shm_unlink (name.c_str());
    }
    ~ScopedRegionName() { ::shm_unlink (name.c_str()); }
    ScopedRegionName (const ScopedRegionName&) = delete;
    ScopedRegionName& operator= (const ScopedRegionName&) = delete;

    const std::string& get() const noexcept { return name; }

private:
    std::string name;
};

/** The built plug-in always opens the real "/zedit.v1": tests that load it take this
    machine-wide lock (other build trees run the same tests) and start from a fresh object. */
class RealRegionLock
{
public:
    RealRegionLock()
    {
        descriptor = ::open ("/tmp/zarn-zedit-v1-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor >= 0)
            ::flock (descriptor, LOCK_EX);
        ::shm_unlink (zarnedit::kRegionName);
    }
    ~RealRegionLock()
    {
        ::shm_unlink (zarnedit::kRegionName);
        if (descriptor >= 0)
            ::close (descriptor);
    }
    RealRegionLock (const RealRegionLock&) = delete;
    RealRegionLock& operator= (const RealRegionLock&) = delete;

private:
    int descriptor = -1;
};

/** The value the test renderer writes for project sample p of channel ch: distinct for
    neighbouring frames and for frames one ring length apart. */
inline float ringSample (std::int64_t p, int ch)
{
    const auto v = 0.05f + 0.9f * static_cast<float> (p % 7919) / 7919.0f;
    return ch == 0 ? v : -v;
}

/** The application's side as the renderer drives it, without a renderer thread. */
class TestApplication
{
public:
    explicit TestApplication (const std::string& regionName, std::uint64_t session = 7)
        : sessionId (session)
    {
        ok = map.openOrCreate (regionName);
        if (ok)
            map.initialiseAsOwner (sessionId);
    }

    zarnedit::SharedRegion& region() { return *map.region(); }
    bool isOpen() const { return ok; }

    /** One status publication with a fresh renderer heartbeat. */
    void publish (bool engaged, std::int64_t clipStart, std::int64_t clipLength, std::uint32_t stamp = zarnedit::kBuildStamp)
    {
        zarnedit::StatusValues v;
        v.sessionId = sessionId;
        v.rendererHeartbeat = ++heartbeat;
        v.processId = static_cast<std::uint32_t> (::getpid());
        v.state = engaged ? zarnedit::SessionState::realtimePlayback : zarnedit::SessionState::editing;
        v.editorLoaded = v.araReady = true;
        v.runtimeEngaged = engaged;
        v.clipStart = clipStart;
        v.clipLength = clipLength;
        zarnedit::writeStatusBlock (region(), v);
        if (stamp != zarnedit::kBuildStamp)
            zarnedit::storeWord (region().status.buildStamp, stamp);
    }

    void arm (std::uint32_t token, std::int64_t origin, std::uint32_t channels, double rate)
    {
        zarnedit::rearmRing (region(), token, origin, sessionId, channels, rate);
        armedOrigin = origin;
        armedChannels = channels;
    }

    /** Renders frames more frames at the committed count with ringSample. */
    void fill (int frames)
    {
        std::vector<float> a (static_cast<size_t> (frames)), b (static_cast<size_t> (frames));
        const auto first = armedOrigin + static_cast<std::int64_t> (zarnedit::loadWord (region().ring.committed));
        for (int i = 0; i < frames; ++i)
        {
            a[(size_t) i] = ringSample (first + i, 0);
            b[(size_t) i] = ringSample (first + i, 1);
        }
        const float* channels[] = { a.data(), b.data() };
        zarnedit::writeRingBlock (region(), channels, static_cast<int> (armedChannels), frames);
    }

    zarnedit::SharedRegionMap map;
    std::uint64_t sessionId;
    std::uint64_t heartbeat = 0;
    std::int64_t armedOrigin = 0;
    std::uint32_t armedChannels = 2;
    bool ok = false;
};
} // namespace zarn::test
