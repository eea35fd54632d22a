/*
 * Exercises how SharedRegionMap opens, sizes, permission-checks and resets a POSIX shared-memory
 * object. The helpers below create objects straight through shm_open to mimic what another process
 * might have left, and read back size and permission bits with fstat. Each test gets a fresh
 * object name from ScopedRegionName. A map must succeed in openOrCreate before initialiseAsOwner
 * has any effect, and a second map of the same name sees the first map's writes. Failure text from
 * lastError is passed to regionMapFailureSentence to check the wording the user sees.
 */
#include "edit/SharedRegionWriter.h"
#include "shared/SharedRegionMap.h"
#include "support/RegionTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zarnedit;

namespace
{
/** Makes the named object as another process might have left it. */
void makeObject (const std::string& name, off_t size, mode_t mode)
{
    // O_EXCL makes creation fail if the name already exists, so every case starts from an object
    // made here. fchmod then sets the requested mode exactly, independent of the process umask
    // that masks the 0600 given to shm_open.
    const int fd = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::fchmod (fd, mode), 0);
    // With size 0 the object keeps the zero length shm_open gives it, which models a creator that
    // never sized it.
    if (size > 0)
    {
        ASSERT_EQ (::ftruncate (fd, size), 0);
    }
    ::close (fd);
}

struct ObjectFacts
{
    // These defaults remain when the object cannot be opened or stat'ed, so a missing object reads
    // as size -1 rather than as an empty one.
    off_t size = -1;
    mode_t mode = 0;
};

ObjectFacts factsOf (const std::string& name)
{
    ObjectFacts facts;
    const int fd = ::shm_open (name.c_str(), O_RDONLY, 0);
    struct stat st {};
    if (fd >= 0 && ::fstat (fd, &st) == 0)
        facts = { st.st_size, static_cast<mode_t> (st.st_mode & 0777) };
    if (fd >= 0)
        ::close (fd);
    return facts;
}
} // namespace

// A new object must be exactly kRegionSize bytes long, have mode 0600 and be all zero bytes, and
// isValid stays false until initialiseAsOwner runs.
TEST (SharedRegionMap, CreatesAPrivateZeroedRegionThatIsInvalidUntilTheApplicationResetsIt)
{
    zarn::test::ScopedRegionName name;
    SharedRegionMap map;
    ASSERT_TRUE (map.openOrCreate (name.get())) << map.lastError();
    EXPECT_TRUE (map.lastError().empty());
    EXPECT_EQ (map.name(), name.get());

    const auto facts = factsOf (name.get());
    EXPECT_EQ (facts.size, static_cast<off_t> (kRegionSize));
    EXPECT_EQ (facts.mode, 0600u);

    const auto* bytes = static_cast<const unsigned char*> (map.address());
    EXPECT_TRUE (std::all_of (bytes, bytes + kRegionSize, [] (unsigned char b) { return b == 0; }));
    EXPECT_FALSE (isValid (map.region()));
}

TEST (SharedRegionMap, ResetMakesTheRegionValidAndKeepsTheInstanceCounterAndTransport)
{
    zarn::test::ScopedRegionName name;
    SharedRegionMap map;
    ASSERT_TRUE (map.openOrCreate (name.get()));
    // Every field is first set to a non-zero value, so the expectations after the reset show which
    // fields it clears and which it keeps.
    auto& r = *map.region();
    r.instanceCounter = 41;
    r.leaseOwner = 3;
    r.leaseHeartbeat = 99;
    r.transport.sequence = 9;
    r.transport.position = 1234;
    r.status.sequence = 5;
    r.status.rendererHeartbeat = 77;
    r.status.clipLength = 500;
    r.status.buildStamp = 0xABCD;
    r.ring.ringToken = 4;
    r.ring.committed = 2048;
    r.ring.claimed = 2560;
    r.ring.channelCount = 2;
    r.ring.sampleRate = 48000.0;
    r.samples[1][10] = 0.5f;

    // 12 is written as the session id into both status.sessionId and ring.ringSessionId.
    map.initialiseAsOwner (12);

    // The magic's bytes read backwards in memory: "TIDENRAZ".
    EXPECT_EQ (std::memcmp (map.address(), "TIDENRAZ", 8), 0);
    EXPECT_TRUE (isValid (&r));
    EXPECT_EQ (r.layoutVersion, 3u);
    EXPECT_EQ (r.initialised, 1u);
    // The reset zeroes the lease, the sequence counters, the heartbeat, the clip length and the
    // ring bookkeeping. It keeps instanceCounter, transport.position, buildStamp and the sample
    // data.
    EXPECT_EQ (r.leaseOwner, 0u);
    EXPECT_EQ (r.leaseHeartbeat, 0u);
    EXPECT_EQ (r.instanceCounter, 41u);
    EXPECT_EQ (r.transport.sequence, 0u);
    EXPECT_EQ (r.transport.position, 1234);
    EXPECT_EQ (r.status.sequence, 0u);
    EXPECT_EQ (r.status.version, 3u);
    EXPECT_EQ (r.status.sessionId, 12u);
    EXPECT_EQ (r.status.rendererHeartbeat, 0u);
    EXPECT_EQ (r.status.clipLength, 0);
    EXPECT_EQ (r.status.buildStamp, 0xABCDu);
    EXPECT_EQ (r.ring.ringToken, 0u);
    EXPECT_EQ (r.ring.ringSessionId, 12u);
    EXPECT_EQ (r.ring.committed, 0u);
    EXPECT_EQ (r.ring.claimed, 0u);
    EXPECT_EQ (r.ring.channelCount, 0u);
    EXPECT_EQ (r.ring.sampleRate, 0.0);
    EXPECT_EQ (r.ring.resetting, 0u);
    EXPECT_EQ (r.samples[1][10], 0.5f);
}

TEST (SharedRegionMap, ExistingObjectsAreAcceptedOnlyWhenLargeEnoughAndNeverResized)
{
    struct Case
    {
        const char* name;
        off_t size;
        bool opens;
        off_t sizeAfter;
    };
    const off_t full = static_cast<off_t> (kRegionSize);
    // An object at least kRegionSize long is accepted and left as it is, so the larger one keeps
    // its extra 4096 bytes. A shorter non-empty object is refused and not grown. A zero-length
    // object is taken as unsized and grown to full size.
    const Case cases[] = {
        { "exact size", full, true, full },
        { "larger, left as it is", full + 4096, true, full + 4096 },
        { "one byte short", full - 1, false, full - 1 },
        { "a quarter", full / 4, false, full / 4 },
        { "never sized by its creator", 0, true, full },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        zarn::test::ScopedRegionName name;
        makeObject (name.get(), c.size, 0600);

        SharedRegionMap map;
        EXPECT_EQ (map.openOrCreate (name.get()), c.opens);
        EXPECT_EQ (map.isMapped(), c.opens);
        if (! c.opens)
        {
            // The text is a fixed prefix followed by strerror(EINVAL), so it matches whatever the
            // C library calls that error code.
            EXPECT_EQ (map.lastError(), std::string ("shared region is the wrong size: ") + std::strerror (EINVAL));
        }
        EXPECT_EQ (factsOf (name.get()).size, c.sizeAfter);
    }
}

TEST (SharedRegionMap, ObjectsOthersCanReachAreRefusedAsAnotherAccountsRegion)
{
    for (const mode_t mode : { 0640u, 0604u, 0660u, 0666u, 0700u })
    {
        SCOPED_TRACE (mode);
        zarn::test::ScopedRegionName name;
        makeObject (name.get(), static_cast<off_t> (kRegionSize), mode);
        SharedRegionMap map;
        const bool opened = map.openOrCreate (name.get());
        if (mode == 0700u)
        {
            // Execute by the owner alone gives nobody else access.
            EXPECT_TRUE (opened) << map.lastError();
            continue;
        }
        EXPECT_FALSE (opened);
        EXPECT_FALSE (map.isMapped());
        EXPECT_EQ (map.lastError(), "shm_open failed: Permission denied");
        EXPECT_EQ (regionMapFailureSentence (map.lastError()),
                   "Zarn is in use in another user account on this computer. Quit Zarn there and sign out of that account, then restart this computer.");
        EXPECT_EQ (factsOf (name.get()).mode, mode);
    }
}

TEST (SharedRegionMap, AnObjectOwnedByAnotherUserIsRefused)
{
    // Giving the object to another user needs root, so the test skips otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the object to another user";
    zarn::test::ScopedRegionName name;
    makeObject (name.get(), static_cast<off_t> (kRegionSize), 0600);
    {
        const int fd = ::shm_open (name.get().c_str(), O_RDWR, 0);
        ASSERT_GE (fd, 0);
        // Only the owner changes and the mode stays 0600, so ownership alone is what makes the
        // object foreign.
        ASSERT_EQ (::fchown (fd, 65534, 65534), 0);
        ::close (fd);
    }
    SharedRegionMap map;
    EXPECT_FALSE (map.openOrCreate (name.get()));
    EXPECT_EQ (map.lastError(), "shm_open failed: Permission denied");
}

TEST (SharedRegionMap, ReopeningDropsTheEarlierMappingAndClearsTheError)
{
    zarn::test::ScopedRegionName good, bad;
    // 100 bytes is less than kRegionSize, so opening this object fails with the wrong-size error.
    makeObject (bad.get(), 100, 0600);

    SharedRegionMap map;
    EXPECT_FALSE (map.openOrCreate (bad.get()));
    EXPECT_FALSE (map.lastError().empty());
    // A successful open after a failed one clears lastError.
    ASSERT_TRUE (map.openOrCreate (good.get()));
    EXPECT_TRUE (map.lastError().empty());
    map.initialiseAsOwner (1);

    // A second map of the same object sees the same memory.
    SharedRegionMap other;
    ASSERT_TRUE (other.openOrCreate (good.get()));
    EXPECT_TRUE (isValid (other.region()));
    // The two maps in one process get different addresses. The session id written through map is
    // still visible through other, which shows both map the same object.
    EXPECT_NE (other.address(), map.address());

    map.close();
    EXPECT_FALSE (map.isMapped());
    map.initialiseAsOwner (5); // nothing mapped: nothing happens
    // The session id is still 1, so initialiseAsOwner after close wrote nothing to the shared
    // memory.
    EXPECT_EQ (other.region()->status.sessionId, 1u);
}

TEST (SharedRegionMap, MapFailuresOtherThanAccessNameTheSystemText)
{
    // A failure that is not about access is wrapped in a general sentence that includes the raw
    // system text.
    EXPECT_EQ (regionMapFailureSentence ("mmap failed: Cannot allocate memory"),
               "Could not map the EDIT Bridge shared region: mmap failed: Cannot allocate memory");
    // Upper-case text is still classed as an access failure, so that match ignores case.
    EXPECT_EQ (regionMapFailureSentence ("shm_open failed: PERMISSION DENIED"),
               "Zarn is in use in another user account on this computer. Quit Zarn there and sign out of that account, then restart this computer.");
}
