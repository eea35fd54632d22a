#pragma once

/*  Musical facts the host offers a hosted ARA plug-in: two tempo entries and
    two bar signatures of the one musical context. Shared by every ARA
    document of ours; each fills its own tables when it creates the document
    (contentTablesForAlignment for the alignment document). No mutable state:
    any thread, several at once.

    A content reader ref is the content type number itself; only the tempo
    entries (20) and the bar signatures (21) are offered, with exactly two
    events each (indices 0 and 1; any other index gives null). The audio
    sources offer no content. */

#include "ara/ARAHost.h"

namespace zarn::aracontrollers
{
struct ContentTables
{
    ARA::ARAContentTempoEntry tempo[2] {};
    ARA::ARAContentBarSignature barSignatures[2] {};
};

class ContentAccessController : public ARA::Host::ContentAccessControllerInterface
{
public:
    explicit ContentAccessController (const ContentTables& tablesToUse) noexcept : tables (tablesToUse) {}

    bool isMusicalContextContentAvailable (ARA::ARAMusicalContextHostRef, ARA::ARAContentType) noexcept override;
    ARA::ARAContentGrade getMusicalContextContentGrade (ARA::ARAMusicalContextHostRef, ARA::ARAContentType) noexcept override;
    ARA::ARAContentReaderHostRef createMusicalContextContentReader (ARA::ARAMusicalContextHostRef, ARA::ARAContentType,
                                                                   const ARA::ARAContentTimeRange*) noexcept override;
    bool isAudioSourceContentAvailable (ARA::ARAAudioSourceHostRef, ARA::ARAContentType) noexcept override;
    ARA::ARAContentGrade getAudioSourceContentGrade (ARA::ARAAudioSourceHostRef, ARA::ARAContentType) noexcept override;
    ARA::ARAContentReaderHostRef createAudioSourceContentReader (ARA::ARAAudioSourceHostRef, ARA::ARAContentType,
                                                                const ARA::ARAContentTimeRange*) noexcept override;
    ARA::ARAInt32 getContentReaderEventCount (ARA::ARAContentReaderHostRef) noexcept override;
    const void* getContentReaderDataForEvent (ARA::ARAContentReaderHostRef, ARA::ARAInt32 eventIndex) noexcept override;
    void destroyContentReader (ARA::ARAContentReaderHostRef) noexcept override;

    const ContentTables& getTables() const noexcept { return tables; }

private:
    const ContentTables tables;
};
} // namespace zarn::aracontrollers

namespace zarn::align::ara_session_detail
{
using ContentAccessController = aracontrollers::ContentAccessController;

/** The alignment document's tables: tempo (0 s, quarter 0) and (2 s, quarter
    4), i.e. 120 quarters per minute; bar signatures 4/4 at quarter 0 and 4/4
    at quarter 1. */
aracontrollers::ContentTables contentTablesForAlignment() noexcept;
} // namespace zarn::align::ara_session_detail
