#pragma once

/*  The alignment document's archive: the bytes the plug-in writes when it
    stores its document and reads when it restores one, kept in memory for
    one store or restore, and the ARA archiving controller through which the
    plug-in reaches them. Reads and writes are bounded: a range whose end
    overflows, or that lies beyond kMaxArchiveBytes, is refused. */

#include "ara/ARAHost.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::align::ara_session_detail
{
/** The largest archive the host keeps; a write that would grow past it fails. */
inline constexpr size_t kMaxArchiveBytes = size_t { 256 } * 1024 * 1024;

/** One archive in memory. The ARA archive reader and writer refs handed to the
    plug-in are this object's address (readerRef, writerRef). The session
    creates it for one store or restore, on the message thread; the plug-in
    may touch it from its own threads only during that call. */
struct MemoryArchive
{
    std::vector<uint8_t> bytes;
    std::string documentArchiveId;

    /** Copies length bytes from position; false when position + length
        overflows or exceeds the size, or buffer is null with length > 0. */
    bool read (size_t position, size_t length, uint8_t* buffer) const noexcept;

    /** Grows the bytes with zeros to position + length when shorter, then
        copies; false (nothing changed) when position + length overflows or
        exceeds kMaxArchiveBytes, buffer is null with length > 0, or memory
        runs out. */
    bool write (size_t position, size_t length, const uint8_t* buffer) noexcept;

    ARA::ARAArchiveReaderHostRef readerRef() noexcept { return reinterpret_cast<ARA::ARAArchiveReaderHostRef> (this); }
    ARA::ARAArchiveWriterHostRef writerRef() noexcept { return reinterpret_cast<ARA::ARAArchiveWriterHostRef> (this); }
};

/** The ARA archiving controller: no state; the refs are MemoryArchive
    addresses. A null ref gives 0, false or null. Progress is ignored. */
class ArchivingController final : public ARA::Host::ArchivingControllerInterface
{
public:
    ARA::ARASize getArchiveSize (ARA::ARAArchiveReaderHostRef) noexcept override;
    bool readBytesFromArchive (ARA::ARAArchiveReaderHostRef, ARA::ARASize position, ARA::ARASize length, ARA::ARAByte buffer[]) noexcept override;
    bool writeBytesToArchive (ARA::ARAArchiveWriterHostRef, ARA::ARASize position, ARA::ARASize length, const ARA::ARAByte buffer[]) noexcept override;
    void notifyDocumentArchivingProgress (float) noexcept override {}
    void notifyDocumentUnarchivingProgress (float) noexcept override {}
    /** The archive's document archive ID (an empty text when it has none). */
    ARA::ARAPersistentID getDocumentArchiveID (ARA::ARAArchiveReaderHostRef) noexcept override;
};
} // namespace zarn::align::ara_session_detail
