// The alignment document's in-memory archive as the plug-in reaches it.

#include "align/ArchivingController.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>

using namespace zarn::align::ara_session_detail;

namespace
{
// Drives ArchivingController against a MemoryArchive the way a plug-in would: writes go through
// writerRef, while reads, size and ID queries go through readerRef, and all of them land on the
// archive's bytes vector and documentArchiveId field. The first test checks that a write past the
// end grows the archive with a zero-filled gap. The second feeds ranges at the edges of the
// archive, of size_t and of kMaxArchiveBytes. The third passes null references and null buffers.
// sizeMax is the position or length that makes position plus length wrap past the largest size_t.
constexpr size_t sizeMax = std::numeric_limits<size_t>::max();
} // namespace

TEST (Archiving, AWriteBeyondTheEndFillsTheGapWithZerosAndReadsStayInBounds)
{
    ArchivingController controller;
    MemoryArchive archive;
    archive.documentArchiveId = "com.example.document";

    const uint8_t payload[] = { 1, 2, 3 };
    // Writing 3 bytes at position 100 into an empty archive ends at 100 + 3 = 103, so the size is
    // 103 and bytes 0 through 99 are the fill.
    ASSERT_TRUE (controller.writeBytesToArchive (archive.writerRef(), 100, sizeof (payload), payload));
    ASSERT_EQ (controller.getArchiveSize (archive.readerRef()), 103u);
    // The bytes are unsigned and summed as ints, so any nonzero byte in the gap makes the sum
    // positive.
    EXPECT_EQ (std::accumulate (archive.bytes.begin(), archive.bytes.begin() + 100, 0), 0);

    // Overwriting inside the archive does not grow it.
    ASSERT_TRUE (controller.writeBytesToArchive (archive.writerRef(), 0, sizeof (payload), payload));
    EXPECT_EQ (controller.getArchiveSize (archive.readerRef()), 103u);

    // The read asks for 3 bytes into a 4-byte buffer prefilled with 9, so buffer[3] still being 9
    // shows the read writes no more than its length.
    uint8_t buffer[4] = { 9, 9, 9, 9 };
    EXPECT_TRUE (controller.readBytesFromArchive (archive.readerRef(), 100, 3, buffer));
    EXPECT_EQ (buffer[0], 1);
    EXPECT_EQ (buffer[2], 3);
    EXPECT_EQ (buffer[3], 9);
    EXPECT_STREQ (controller.getDocumentArchiveID (archive.readerRef()), "com.example.document");
}

TEST (Archiving, RangesThatOverflowOrPassTheEndOrTheCapAreRefused)
{
    ArchivingController controller;
    MemoryArchive archive;
    // 64 bytes of 7, so a refused write that still resized the vector shows in the size check at
    // the end of each case.
    archive.bytes.assign (64, 7);
    uint8_t buffer[16] {};

    struct Case
    {
        const char* name;
        bool write;
        size_t position, length;
        bool expected;
    };
    // Each row gives name, write or read, position, length and the expected result. 48 + 16 = 64
    // ends exactly at the end and passes, while 49 + 16 = 65 is one past it. Position sizeMax with
    // length 2 wraps to an end of 1, which lies below 64, yet it must still be refused. Writes are
    // bounded by kMaxArchiveBytes: starting at kMaxArchiveBytes - 8 with 9 bytes ends one byte
    // over it.
    const Case cases[] = {
        { "read to the end", false, 48, 16, true },
        { "read of nothing at the end", false, 64, 0, true },
        { "read one past the end", false, 49, 16, false },
        { "read starting past the end", false, 65, 0, false },
        { "read whose end overflows", false, 1, sizeMax, false },
        { "read whose end wraps to a small number", false, sizeMax, 2, false },
        { "write whose end overflows", true, 16, sizeMax - 8, false },
        { "write whose end wraps to a small number", true, sizeMax, 2, false },
        { "write ending one byte past the cap", true, kMaxArchiveBytes - 8, 9, false },
        { "write starting at the cap", true, kMaxArchiveBytes, 1, false },
        { "write of nothing far away", true, kMaxArchiveBytes + 1, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One 16-byte buffer serves every row; no row expected to pass asks for more than 16
        // bytes.
        const bool ok = c.write ? controller.writeBytesToArchive (archive.writerRef(), c.position, c.length, buffer)
                                : controller.readBytesFromArchive (archive.readerRef(), c.position, c.length, buffer);
        EXPECT_EQ (ok, c.expected);
        EXPECT_EQ (archive.bytes.size(), 64u) << "a refused write leaves the archive as it was";
    }
}

TEST (Archiving, NullReferencesAndBuffersAreRefused)
{
    ArchivingController controller;
    MemoryArchive archive;
    archive.bytes.assign (8, 1);
    uint8_t buffer[4] {};

    EXPECT_EQ (controller.getArchiveSize (nullptr), 0u);
    EXPECT_FALSE (controller.readBytesFromArchive (nullptr, 0, 4, buffer));
    EXPECT_FALSE (controller.writeBytesToArchive (nullptr, 0, 4, buffer));
    EXPECT_EQ (controller.getDocumentArchiveID (nullptr), nullptr);
    EXPECT_FALSE (controller.readBytesFromArchive (archive.readerRef(), 0, 4, nullptr));
    EXPECT_FALSE (controller.writeBytesToArchive (archive.writerRef(), 0, 4, nullptr));
    EXPECT_STREQ (controller.getDocumentArchiveID (archive.readerRef()), "") << "an archive without an ID gives an empty text";
    // The progress notifications take no archive; the call only has to return, and the comparison
    // below shows the bytes were left untouched.
    controller.notifyDocumentArchivingProgress (0.5f);
    controller.notifyDocumentUnarchivingProgress (1.0f);
    EXPECT_EQ (archive.bytes, std::vector<uint8_t> (8, 1));
}
