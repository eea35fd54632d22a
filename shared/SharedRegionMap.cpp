#include "shared/SharedRegionMap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarnedit
{
namespace
{
    std::string systemText (int code) { return std::strerror (code); }
} // namespace

SharedRegionMap::~SharedRegionMap() { close(); }

void SharedRegionMap::close() noexcept
{
    if (mapped != nullptr)
    {
        ::munmap (mapped, kRegionSize);
        mapped = nullptr;
    }
    if (descriptor >= 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }
}

bool SharedRegionMap::openOrCreate (const std::string& name)
{
    close();
    error.clear();
    objectName = name;

    auto fail = [this] (const char* prefix, int code)
    {
        error = prefix + systemText (code);
        close();
        return false;
    };

    // Create exclusively first, so that we know whether the object is ours to size:
    // ftruncate on Linux would silently resize a region that the other side already uses.
    bool created = true;
    descriptor = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0 && errno == EEXIST)
    {
        created = false;
        descriptor = ::shm_open (name.c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    if (descriptor < 0)
        return fail ("shm_open failed: ", errno);

    struct stat facts {};
    if (::fstat (descriptor, &facts) != 0)
        return fail ("shared region is the wrong size: ", errno);

    // The region steers what the plug-in plays: only trust one that is ours alone.
    if (facts.st_uid != ::geteuid() || (facts.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail ("shm_open failed: ", EACCES);

    // A size of 0 is an object that its creator has not sized yet (or never could):
    // nobody uses it, so sizing it takes nothing from a peer.
    if (created || facts.st_size == 0)
    {
        if (::ftruncate (descriptor, static_cast<off_t> (kRegionSize)) != 0)
            return fail ("shared region is the wrong size: ", errno);
    }
    else if (facts.st_size < static_cast<off_t> (kRegionSize))
    {
        return fail ("shared region is the wrong size: ", EINVAL);
    }

    void* address = ::mmap (nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (address == MAP_FAILED)
        return fail ("mmap failed: ", errno);

    mapped = static_cast<SharedRegion*> (address);
    ::close (descriptor);
    descriptor = -1;
    return true;
}

void SharedRegionMap::initialiseAsOwner (std::uint64_t sessionId) noexcept
{
    auto* r = mapped;
    if (r == nullptr)
        return;

    storeWord (r->initialised, 0u, std::memory_order_seq_cst);

    auto& ring = r->ring;
    storeWord (ring.resetting, 1u, std::memory_order_seq_cst);
    storeWord (ring.ringToken, 0u);
    // The not-ready words before any field they guard, as a sequence writer's odd word:
    // pairs with the acquire fence after the ring reader's copy (readEditedAudio), so that a
    // reader that saw a reset field finds the token gone when it checks it again.
    std::atomic_thread_fence (std::memory_order_release);
    storeWord (ring.committed, 0u);
    storeWord (ring.claimed, 0u);
    storeWord (ring.ringOrigin, 0);
    storeWord (ring.ringSessionId, sessionId);
    storeWord (ring.channelCount, 0u);
    storeWord (ring.sampleRate, 0.0);
    storeWord (r->leaseOwner, 0u);
    storeWord (r->leaseHeartbeat, 0u);
    storeWord (ring.resetting, 0u, std::memory_order_release);

    storeWord (r->transport.sequence, 0u);
    storeWord (r->status.sequence, 0u);
    // The new sequence words before the status fields: pairs with the acquire fence before
    // the status reader's second look at its sequence word.
    std::atomic_thread_fence (std::memory_order_release);

    auto& status = r->status;
    storeWord (status.version, kBlockVersion);
    storeWord (status.sessionId, sessionId);
    storeWord (status.rendererHeartbeat, 0u);
    storeWord (status.processId, 0u);
    storeWord (status.sessionState, 0u);
    storeWord (status.editorLoaded, 0u);
    storeWord (status.araReady, 0u);
    storeWord (status.renderedThrough, 0);
    storeWord (status.leadFrames, 0u);
    storeWord (status.lastBlockMicros, 0u);
    storeWord (status.longestBlockMicros, 0u);
    storeWord (status.runtimeEngaged, 0u);
    storeWord (status.clipStart, 0);
    storeWord (status.clipLength, 0);

    storeWord (r->layoutVersion, kLayoutVersion);
    storeWord (r->magic, kRegionMagic);
    storeWord (r->initialised, 1u, std::memory_order_seq_cst);
}
} // namespace zarnedit
