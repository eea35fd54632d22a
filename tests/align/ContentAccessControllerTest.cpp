// The musical facts the host offers a plug-in: the alignment document's
// tables, and any document's tables served the same way.

#include "align/ContentAccessController.h"

#include <gtest/gtest.h>

#include <climits>

using namespace ::ARA;

namespace
{
// asTempo and asBar cast the untyped pointer a reader returns to the struct for one content type;
// nothing checks the type, so each call must match the type the reader was made for.
const auto* asTempo (const void* p) { return static_cast<const ARAContentTempoEntry*> (p); }
const auto* asBar (const void* p) { return static_cast<const ARAContentBarSignature*> (p); }

// Passes a null musical context and a null range, so every reader these tests make is chosen only
// by its content type; only the two readers in the first test are destroyed.
ARAContentReaderHostRef readerOf (zarn::aracontrollers::ContentAccessController& c, ARAContentType type)
{
    return c.createMusicalContextContentReader (nullptr, type, nullptr);
}
} // namespace

TEST (ContentAccess, TheAlignmentDocumentOffersTwoTempoEntriesAndTwoBarSignatures)
{
    zarn::align::ara_session_detail::ContentAccessController content (zarn::align::ara_session_detail::contentTablesForAlignment());
    int context = 0;
    auto* someContext = reinterpret_cast<ARAMusicalContextHostRef> (&context);

    for (ARAContentType type : { kARAContentTypeTempoEntries, kARAContentTypeBarSignatures })
    {
        EXPECT_TRUE (content.isMusicalContextContentAvailable (someContext, type));
        EXPECT_TRUE (content.isMusicalContextContentAvailable (nullptr, type));
        EXPECT_EQ (content.getMusicalContextContentGrade (someContext, type), kARAContentGradeInitial);
        EXPECT_EQ (content.getContentReaderEventCount (readerOf (content, type)), 2);
    }

    auto* tempo = readerOf (content, kARAContentTypeTempoEntries);
    // The two tempo entries put quarter 0 at 0 s and quarter 4 at 2 s: 4 quarters in 2 s, which is
    // 120 quarters per minute.
    EXPECT_EQ (asTempo (content.getContentReaderDataForEvent (tempo, 0))->timePosition, 0.0);
    EXPECT_EQ (asTempo (content.getContentReaderDataForEvent (tempo, 0))->quarterPosition, 0.0);
    EXPECT_EQ (asTempo (content.getContentReaderDataForEvent (tempo, 1))->timePosition, 2.0);
    EXPECT_EQ (asTempo (content.getContentReaderDataForEvent (tempo, 1))->quarterPosition, 4.0);

    auto* bars = readerOf (content, kARAContentTypeBarSignatures);
    for (int i : { 0, 1 })
    {
        const auto* bar = asBar (content.getContentReaderDataForEvent (bars, i));
        // ASSERT stops this test on a null entry so the field reads below never dereference null.
        ASSERT_NE (bar, nullptr);
        EXPECT_EQ (bar->numerator, 4);
        EXPECT_EQ (bar->denominator, 4);
        // Both signatures are 4/4, at quarter positions 0.0 and 1.0.
        EXPECT_EQ (bar->position, (double) i);
    }
    content.destroyContentReader (tempo);
    content.destroyContentReader (bars);
}

TEST (ContentAccess, OnlyIndicesZeroAndOneOfTheOfferedTypesGiveData)
{
    zarn::aracontrollers::ContentTables tables;
    tables.tempo[0] = { 0.0, 0.0 };
    tables.tempo[1] = { 1.5, 4.0 }; // what another document would fill in: 160 quarters per minute
    tables.barSignatures[0] = { 3, 4, 0.0 };
    // Two 3/4 signatures, at quarter 0 and quarter 3, one bar apart.
    tables.barSignatures[1] = { 3, 4, 3.0 };
    zarn::aracontrollers::ContentAccessController content (tables);

    struct Case
    {
        ARAContentType type;
        int index;
        const void* expected;
    };
    // The expected pointers come from getTables(), not from the local tables, so each case checks
    // that the reader hands back the address inside the controller's own tables.
    const auto* t = content.getTables().tempo;
    const auto* b = content.getTables().barSignatures;
    // The out-of-range cases are 2, -1, INT_MIN and INT_MAX. The notes type and the raw values 0
    // and -20 check that a type that is not offered gives null at every index.
    const Case cases[] = {
        { kARAContentTypeTempoEntries, 0, &t[0] },     { kARAContentTypeTempoEntries, 1, &t[1] },
        { kARAContentTypeTempoEntries, 2, nullptr },   { kARAContentTypeTempoEntries, -1, nullptr },
        { kARAContentTypeTempoEntries, INT_MIN, nullptr }, { kARAContentTypeTempoEntries, INT_MAX, nullptr },
        { kARAContentTypeBarSignatures, 0, &b[0] },    { kARAContentTypeBarSignatures, 1, &b[1] },
        { kARAContentTypeBarSignatures, 2, nullptr },  { kARAContentTypeBarSignatures, -1, nullptr },
        { kARAContentTypeBarSignatures, INT_MIN, nullptr },
        { kARAContentTypeNotes, 0, nullptr },          { kARAContentTypeNotes, 1, nullptr },
        { 0, 0, nullptr },                             { -20, 0, nullptr },
    };
    for (const auto& c : cases)
    {
        // Labels a failing case with its type and index, since all cases share one EXPECT.
        SCOPED_TRACE (testing::Message() << "type " << c.type << " index " << c.index);
        EXPECT_EQ (content.getContentReaderDataForEvent (readerOf (content, c.type), c.index), c.expected);
    }
    // The pointer checks above do not look at values; these two read back numbers set before
    // construction (1.5 s, numerator 3).
    EXPECT_EQ (asTempo (content.getContentReaderDataForEvent (readerOf (content, kARAContentTypeTempoEntries), 1))->timePosition, 1.5);
    EXPECT_EQ (asBar (content.getContentReaderDataForEvent (readerOf (content, kARAContentTypeBarSignatures), 1))->numerator, 3);
}

TEST (ContentAccess, NotesAndAudioSourceContentAreNotOffered)
{
    zarn::aracontrollers::ContentAccessController content (zarn::align::ara_session_detail::contentTablesForAlignment());
    EXPECT_FALSE (content.isMusicalContextContentAvailable (nullptr, kARAContentTypeNotes));
    EXPECT_EQ (content.getContentReaderEventCount (readerOf (content, kARAContentTypeNotes)), 0);
    EXPECT_EQ (content.getContentReaderEventCount (nullptr), 0);

    int source = 0;
    auto* someSource = reinterpret_cast<ARAAudioSourceHostRef> (&source);
    for (ARAContentType type : { kARAContentTypeNotes, kARAContentTypeTempoEntries, kARAContentTypeBarSignatures })
    {
        EXPECT_FALSE (content.isAudioSourceContentAvailable (someSource, type));
        EXPECT_EQ (content.getAudioSourceContentGrade (someSource, type), kARAContentGradeInitial);
        EXPECT_EQ (content.createAudioSourceContentReader (someSource, type, nullptr), nullptr);
    }
}
