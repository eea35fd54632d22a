/*
 * Answers a hosted ARA plug-in's content requests from the ContentTables given at construction:
 * the musical context offers tempo entries and bar signatures, and the audio sources offer
 * nothing. A reader is not an object but the requested content type cast to a handle. Creating one
 * allocates nothing and destroying one has nothing to free. The count and event lookups turn the
 * handle back into a type through typeOf.
 */
#include "align/ContentAccessController.h"

#include <cstdint>

namespace zarn::aracontrollers
{
namespace
{
    bool offered (ARA::ARAContentType type) noexcept
    {
        return type == ARA::kARAContentTypeTempoEntries || type == ARA::kARAContentTypeBarSignatures;
    }

    ARA::ARAContentType typeOf (ARA::ARAContentReaderHostRef reader) noexcept
    {
        // Any value outside the offered types reads as "not offered".
        const auto value = reinterpret_cast<intptr_t> (reader);
        return value == ARA::kARAContentTypeTempoEntries || value == ARA::kARAContentTypeBarSignatures ? (ARA::ARAContentType) value : -1;
    }
} // namespace

bool ContentAccessController::isMusicalContextContentAvailable (ARA::ARAMusicalContextHostRef, ARA::ARAContentType type) noexcept
{
    return offered (type);
}

ARA::ARAContentGrade ContentAccessController::getMusicalContextContentGrade (ARA::ARAMusicalContextHostRef, ARA::ARAContentType) noexcept
{
    return ARA::kARAContentGradeInitial;
}

ARA::ARAContentReaderHostRef ContentAccessController::createMusicalContextContentReader (ARA::ARAMusicalContextHostRef, ARA::ARAContentType type,
                                                                                        const ARA::ARAContentTimeRange*) noexcept
{
    // The type is not checked here: an unoffered type yields a handle that typeOf later maps to
    // -1, so that reader reports no events.
    return reinterpret_cast<ARA::ARAContentReaderHostRef> ((intptr_t) type);
}

bool ContentAccessController::isAudioSourceContentAvailable (ARA::ARAAudioSourceHostRef, ARA::ARAContentType) noexcept
{
    return false;
}

ARA::ARAContentGrade ContentAccessController::getAudioSourceContentGrade (ARA::ARAAudioSourceHostRef, ARA::ARAContentType) noexcept
{
    return ARA::kARAContentGradeInitial;
}

ARA::ARAContentReaderHostRef ContentAccessController::createAudioSourceContentReader (ARA::ARAAudioSourceHostRef, ARA::ARAContentType,
                                                                                     const ARA::ARAContentTimeRange*) noexcept
{
    return nullptr;
}

ARA::ARAInt32 ContentAccessController::getContentReaderEventCount (ARA::ARAContentReaderHostRef reader) noexcept
{
    // Either offered type has exactly two events; any other handle has none.
    return typeOf (reader) < 0 ? 0 : 2;
}

const void* ContentAccessController::getContentReaderDataForEvent (ARA::ARAContentReaderHostRef reader, ARA::ARAInt32 eventIndex) noexcept
{
    // Only indices 0 and 1 reach the tables. The returned pointer points into this controller's
    // own const copy of the tables, so it stays valid as long as the controller does.
    if (eventIndex < 0 || eventIndex > 1)
        return nullptr;

    switch (typeOf (reader))
    {
        case ARA::kARAContentTypeTempoEntries: return &tables.tempo[eventIndex];
        case ARA::kARAContentTypeBarSignatures: return &tables.barSignatures[eventIndex];
        default: return nullptr;
    }
}

void ContentAccessController::destroyContentReader (ARA::ARAContentReaderHostRef) noexcept
{
}
} // namespace zarn::aracontrollers

namespace zarn::align::ara_session_detail
{
aracontrollers::ContentTables contentTablesForAlignment() noexcept
{
    aracontrollers::ContentTables t;
    t.tempo[0] = { 0.0, 0.0 };
    t.tempo[1] = { 2.0, 4.0 };
    t.barSignatures[0] = { 4, 4, 0.0 };
    t.barSignatures[1] = { 4, 4, 1.0 };
    return t;
}
} // namespace zarn::align::ara_session_detail
