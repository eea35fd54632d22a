#pragma once

// Opens or creates the shared region and maps it read/write. One object per user of the
// region (the application's EDIT module, each Bridge instance). Not thread-safe: its owner
// serialises open, close and the reset; the mapped words themselves follow SharedRegion.h.

#include "shared/SharedRegion.h"

#include <string>

namespace zarnedit
{
class SharedRegionMap
{
public:
    SharedRegionMap() = default;
    ~SharedRegionMap();

    SharedRegionMap (const SharedRegionMap&) = delete;
    SharedRegionMap& operator= (const SharedRegionMap&) = delete;

    /** Drops any earlier mapping, then opens the named object (creating it, owner read/write
        only, when missing) and maps it. An object that another account owns or that grants
        access to anyone else is refused; an existing object is never resized. False with the
        last error set on failure. */
    bool openOrCreate (const std::string& name);

    /** Unmaps and closes; the object itself stays for the other side. */
    void close() noexcept;

    /** The application's reset sequence: invalid while it runs, then valid with the ring
        unarmed, the lease free and the status block zeroed under the given session id.
        Does nothing when nothing is mapped. */
    void initialiseAsOwner (std::uint64_t sessionId) noexcept;

    SharedRegion* region() const noexcept { return mapped; }
    void* address() const noexcept { return mapped; }
    bool isMapped() const noexcept { return mapped != nullptr; }
    const std::string& lastError() const noexcept { return error; }
    const std::string& name() const noexcept { return objectName; }

private:
    std::string objectName;
    int descriptor = -1;
    SharedRegion* mapped = nullptr;
    std::string error;
};
} // namespace zarnedit
