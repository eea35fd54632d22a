/*
 * Implements the bounded in-memory archive and the ARA archiving callbacks that lead to it. The
 * plug-in gets a MemoryArchive's address as its reader or writer ref. Each callback casts that ref
 * back to the archive and forwards the call to read or write, or answers from the archive's
 * fields.
 */
#include "align/ArchivingController.h"

#include <cstring>
#include <new>

namespace zarn::align::ara_session_detail
{
namespace
{
    /** position + length, or false when it overflows or passes the limit. */
    bool rangeEnd (size_t position, size_t length, size_t limit, size_t& end) noexcept
    {
        // __builtin_add_overflow returns true when the sum wraps, so the limit is only compared
        // against a real sum. For example, position 10 with length 5 and limit 12 gives end 15,
        // which is over the limit, so the result is false.
        return ! __builtin_add_overflow (position, length, &end) && end <= limit;
    }

    MemoryArchive* archiveOf (const void* ref) noexcept
    {
        // Reader refs and writer refs share this helper. The const_cast lets the writer path
        // change the same archive that the reader path only reads.
        return const_cast<MemoryArchive*> (static_cast<const MemoryArchive*> (ref));
    }
} // namespace

bool MemoryArchive::read (size_t position, size_t length, uint8_t* buffer) const noexcept
{
    size_t end = 0;
    // The range check comes before the zero-length shortcut, so an empty read past the end still
    // fails. With 4 bytes, position 4 and length 0 succeeds, but position 5 and length 0 fails.
    if (! rangeEnd (position, length, bytes.size(), end))
        return false;
    if (length == 0)
        return true;
    if (buffer == nullptr)
        return false;
    std::memcpy (buffer, bytes.data() + position, length);
    return true;
}

bool MemoryArchive::write (size_t position, size_t length, const uint8_t* buffer) noexcept
{
    size_t end = 0;
    // Writes are bounded by kMaxArchiveBytes, not by the current size, so a write may extend the
    // archive. Writing 10 bytes at position 100 into an empty archive leaves bytes 0 to 99 as
    // zeros and a size of 110.
    if (! rangeEnd (position, length, kMaxArchiveBytes, end))
        return false;
    if (length > 0 && buffer == nullptr)
        return false;

    try
    {
        // The archive only grows. A write inside the existing bytes leaves the bytes after it
        // unchanged.
        if (bytes.size() < end)
            bytes.resize (end, 0);
    }
    catch (const std::bad_alloc&)
    {
        // A resize of a vector of bytes that throws leaves the vector as it was, so a failed write
        // changes nothing.
        return false;
    }

    if (length > 0)
        std::memcpy (bytes.data() + position, buffer, length);
    return true;
}

ARA::ARASize ArchivingController::getArchiveSize (ARA::ARAArchiveReaderHostRef ref) noexcept
{
    auto* archive = archiveOf (ref);
    return archive != nullptr ? archive->bytes.size() : 0;
}

bool ArchivingController::readBytesFromArchive (ARA::ARAArchiveReaderHostRef ref, ARA::ARASize position, ARA::ARASize length,
                                                ARA::ARAByte buffer[]) noexcept
{
    auto* archive = archiveOf (ref);
    return archive != nullptr && archive->read (position, length, buffer);
}

bool ArchivingController::writeBytesToArchive (ARA::ARAArchiveWriterHostRef ref, ARA::ARASize position, ARA::ARASize length,
                                               const ARA::ARAByte buffer[]) noexcept
{
    auto* archive = archiveOf (ref);
    return archive != nullptr && archive->write (position, length, buffer);
}

ARA::ARAPersistentID ArchivingController::getDocumentArchiveID (ARA::ARAArchiveReaderHostRef ref) noexcept
{
    auto* archive = archiveOf (ref);
    // The returned pointer points into the archive's own string, so it stays valid only while that
    // archive and its ID are unchanged.
    return archive != nullptr ? archive->documentArchiveId.c_str() : nullptr;
}
} // namespace zarn::align::ara_session_detail
