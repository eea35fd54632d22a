// VocAlign 7's session archive: the bytes the writer produces, what the reader
// takes from them and from damaged archives, and the roles check.

#include "align/VocAlign7Session.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <regex>

using namespace zarn::align;

namespace
{
// Builds the Guide row plus `dubs` Dub rows; Dub i starts 0.25 times i seconds in and lasts 2 s,
// so rows(2) has Dubs at 0.25 and 0.5.
std::vector<VocAlign7Region> rows (int dubs)
{
    std::vector<VocAlign7Region> r { { "mod-guide", "Guide", 0.0, 2.5 } };
    for (int i = 1; i <= dubs; ++i)
        r.push_back ({ "mod-dub-" + juce::String (i), "Dub " + juce::String (i), 0.25 * i, 2.0 });
    return r;
}

// Assembles the bytes little-endian, from the last byte down. Four-byte values are sign-extended
// through int32_t, so FF FF FF FF reads as -1; eight-byte values are taken as they are.
int64_t readLE (const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int b = bytes - 1; b >= 0; --b)
        v = (v << 8) | p[b];
    return bytes == 4 ? (int64_t) (int32_t) v : (int64_t) v;
}

// Inflates a whole zlib stream into a 1 MiB buffer; uncompress sets length to the bytes produced,
// and a failure is recorded without stopping the test.
std::string inflateAll (const uint8_t* data, size_t size)
{
    std::vector<Bytef> out (1 << 20);
    uLongf length = (uLongf) out.size();
    EXPECT_EQ (uncompress (out.data(), &length, data, (uLong) size), Z_OK);
    return std::string (reinterpret_cast<const char*> (out.data()), length);
}

/** The two documents of an archive, checked for the block layout on the way. */
struct Blocks
{
    std::string session, regionMap;
};

// Checks the layout: magic and version 1 in bytes 0 to 7, the first length at 8, and block 1 from
// 16. The second length follows block 1, and block 2 after it ends the archive. For a first length
// of 100, the second length sits at 116 and block 2 starts at 124. The ASSERTs return from split
// only, leaving blocks empty, and gtest still records the failure for the caller.
void split (const juce::MemoryBlock& archive, Blocks& blocks)
{
    const auto* p = static_cast<const uint8_t*> (archive.getData());
    const auto size = archive.getSize();
    // 24 is the 16-byte header plus the 8-byte second length, the least an archive with two blocks
    // can hold.
    ASSERT_GE (size, 24u);
    EXPECT_EQ (std::memcmp (p, "VA7\0", 4), 0);
    EXPECT_EQ (readLE (p + 4, 4), 1);
    const auto l1 = readLE (p + 8, 8);
    // Kept above 2 so that the two header bytes checked below lie inside block 1.
    ASSERT_GT (l1, 2);
    // Block 1 and the second length must both fit.
    ASSERT_LE ((size_t) l1 + 24, size);
    const auto l2 = readLE (p + 16 + l1, 8);
    ASSERT_EQ ((size_t) (24 + l1 + l2), size) << "nothing follows block 2";
    // A zlib stream header that declares the strongest compression level.
    EXPECT_EQ (p[16], 0x78);
    EXPECT_EQ (p[17], 0xDA);
    EXPECT_EQ (p[24 + l1], 0x78);
    EXPECT_EQ (p[25 + l1], 0xDA);
    blocks.session = inflateAll (p + 16, (size_t) l1);
    blocks.regionMap = inflateAll (p + 24 + l1, (size_t) l2);
}

// Writes a header with the given first length, followed by payload as it is and no second length,
// so a length can disagree with the bytes behind it.
juce::MemoryBlock archiveWithLength (int64_t l1, const juce::MemoryBlock& payload)
{
    juce::MemoryOutputStream out;
    out.write ("VA7\0", 4);
    out.writeInt (1);
    out.writeInt64 (l1);
    out.write (payload.getData(), payload.getSize());
    return out.getMemoryBlock();
}

// Pairs the session text with an empty region map, so only block 1 varies between cases.
juce::MemoryBlock archiveOfSession (const juce::String& sessionXml)
{
    return vocalign7::assemble (sessionXml, "<regionIdMap/>");
}
} // namespace

// Fixed identifiers make the output deterministic. The Dub's name and modification id carry
// quotes, ampersands and angle brackets to show the escaping, and its duration of 2.0078125 shows
// the six-decimal rounding.
TEST (VocAlign7Session, TheSessionAndRegionMapDocumentsAreWrittenByteForByte)
{
    const std::vector<VocAlign7Region> regions { { "mod-guide", "Guide", 0.0, 2.5 }, { "mod&\"dub\"<1>", "Dub \"A\" & <B>", 0.25, 2.0078125 } };
    vocalign7::Identifiers ids;
    ids.guideTrack = "11111111-1111-4111-8111-111111111111";
    ids.guideRegion = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    ids.dubRegions.add ("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    ids.processes.add ("22222222-2222-4222-8222-222222222222");
    ids.dubTracks.add ("33333333-3333-4333-8333-333333333333");
    ids.alignments.add ("cccccccccccccccccccccccccccccccc");

    // One line after the declaration and a blank line. Tracks are numbered from 1 with
    // nextTrackNumber one past the last. The Dub's region names the Guide region and the process
    // that its alignment shares.
    const std::string expectedSession =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
        "<session formatVersion=\"1\" name=\"\" bypass=\"0\" isARA=\"1\" isAudioSuite=\"0\" nextTrackNumber=\"3\" nextGuideNumber=\"2\">"
        "<tracks>"
        "<track guid=\"11111111-1111-4111-8111-111111111111\" name=\"Guide\" orderIndex=\"0\" roleAssignmentIsImmutable=\"0\" isCapturing=\"0\""
        " isProcessing=\"0\" groupIndex=\"0\" autoTrackNumber=\"1\" autoGuideNumber=\"1\">"
        "<regions><region guid=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" audioModificationId=\"mod-guide\" name=\"Guide\" start=\"0.000000\""
        " duration=\"2.500000\" offset=\"0.0\" renderState=\"Original\" hasTrackRegion=\"1\"/></regions>"
        "<RoleAssignmentValue role=\"Guide\" __propertyName__=\"roleAssignment\"/>"
        "</track>"
        "<track guid=\"33333333-3333-4333-8333-333333333333\" name=\"Dub &quot;A&quot; &amp; &lt;B>\" orderIndex=\"1\""
        " roleAssignmentIsImmutable=\"0\" isCapturing=\"0\" isProcessing=\"0\" groupIndex=\"0\" autoTrackNumber=\"2\">"
        "<regions><region guid=\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\" audioModificationId=\"mod&amp;&quot;dub&quot;&lt;1>\""
        " name=\"Dub &quot;A&quot; &amp; &lt;B>\" start=\"0.250000\" duration=\"2.007813\" offset=\"0.0\" renderState=\"Original\""
        " hasTrackRegion=\"1\" alignedGuideRegionIds=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" processGuid=\"22222222-2222-4222-8222-222222222222\"/>"
        "</regions>"
        "<processSettings>"
        "<timing matchTiming=\"1\" maxDifferenceMs=\"0.0\" alignmentRule=\"NormalFlexibility\" smartAlign=\"1\" maxShift=\"NoLimit\""
        " highResolution=\"0\"/>"
        "<pitch matchPitch=\"0\" tightnessOfPitch=\"2.0\" tuningStrength=\"100.0\" pitchMode=\"NearestOctave\""
        " strengthOfPitchCorrection=\"100.0\" variation=\"10.0\" pitchMatchingMode=\"MatchAllToGuide\" displayMode=\"Dialog\""
        " offsetOfPitchCorrection=\"0.0\"/>"
        "<other guidePitchRange=\"Normal\" dubPitchRange=\"Normal\" formantShift=\"0\" formantShiftAmount=\"0.0\"/>"
        "</processSettings>"
        "<RoleAssignmentValue role=\"Dub\" guideTrackGuid=\"11111111-1111-4111-8111-111111111111\" __propertyName__=\"roleAssignment\"/>"
        "</track>"
        "</tracks>"
        "<alignments>"
        "<alignment guid=\"cccccccccccccccccccccccccccccccc\" processGuid=\"22222222-2222-4222-8222-222222222222\""
        " dubRegionGuid=\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\" dubMarkerStart=\"0.0\" dubMarkerEnd=\"2.007813\">"
        "<guideMarker guideRegionGuid=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" guideMarkerStart=\"0.0\" guideMarkerEnd=\"2.500000\"/>"
        "</alignment>"
        "</alignments>"
        "<presets/><synchroLink serverIsActive=\"0\" connectedClientCount=\"0\"/>"
        "</session>\r\n";

    // Unlike the session, this document is indented and uses CRLF line ends.
    const std::string expectedRegionMap =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
        "<regionIdMap>\r\n"
        "  <regions>\r\n"
        "    <region guid=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" audioModificationId=\"mod-guide\"/>\r\n"
        "    <region guid=\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\" audioModificationId=\"mod&amp;&quot;dub&quot;&lt;1>\"/>\r\n"
        "  </regions>\r\n"
        "</regionIdMap>\r\n";

    const auto session = vocalign7::sessionDocument (regions, ids);
    const auto regionMap = vocalign7::regionMapDocument (regions, ids);
    EXPECT_EQ (session.toStdString(), expectedSession);
    EXPECT_EQ (regionMap.toStdString(), expectedRegionMap);

    Blocks blocks;
    // The blocks inflate back to exactly the two documents.
    split (vocalign7::assemble (session, regionMap), blocks);
    EXPECT_EQ (blocks.session, expectedSession);
    EXPECT_EQ (blocks.regionMap, expectedRegionMap);

    // What VocAlign 7 takes back from it: the escaped identifiers decode to the rows' own.
    const auto roles = readVocAlign7Roles (vocalign7::assemble (session, regionMap));
    EXPECT_TRUE (roles.valid);
    EXPECT_EQ (roles.guideModificationId, "mod-guide");
    EXPECT_EQ (roles.dubModificationIds, juce::StringArray ("mod&\"dub\"<1>"));
    EXPECT_TRUE (vocAlign7HoldsRoles (roles, regions));
}

TEST (VocAlign7Session, NumbersHaveSixDecimalsRoundedHalfUpAndTextsEscapeThreeCharacters)
{
    // Negative ties round away from zero, NaN is written as zero, and large values are written in
    // full without an exponent.
    const std::pair<double, const char*> numbers[] = {
        { 0.0, "0.000000" },         { 2.5, "2.500000" },           { 0.0078125, "0.007813" }, // an exact tie rounds up
        { -0.0078125, "-0.007813" }, { 0.0234375, "0.023438" },     { 0.9999996, "1.000000" },
        { 99.99999951, "100.000000" }, { 1.0000004, "1.000000" },   { -1.25, "-1.250000" },
        { 12345678.5, "12345678.500000" }, { 1.0e-7, "0.000000" }, { 3.0e15, "3000000000000000.000000" },
        { std::nan (""), "0.000000" },
    };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ (vocalign7::formatSeconds (value), text) << value;

    // Only &, " and < are escaped; > stays as it is.
    const std::pair<const char*, const char*> texts[] = {
        { "plain", "plain" },
        { "a&b\"c<d>e", "a&amp;b&quot;c&lt;d>e" },
        { "&lt;", "&amp;lt;" },           // the ampersand first, so nothing is escaped twice
        { "'tab\there'", "'tab\there'" }, // nothing else is touched
    };
    for (const auto& [in, out] : texts)
        EXPECT_EQ (vocalign7::escapeAttribute (in), out) << in;
}

// Two writes of the same layout differ in their identifiers yet read back to the same roles.
TEST (VocAlign7Session, EveryWriteHasNewIdentifiersInTheirTwoFormsAndReadsBackToTheSameRoles)
{
    const auto layout = rows (2);
    const auto first = writeVocAlign7Session (layout);
    const auto second = writeVocAlign7Session (layout);
    ASSERT_GT (first.getSize(), 24u);
    EXPECT_NE (first, second);

    Blocks a, b;
    split (first, a);
    split (second, b);
    EXPECT_NE (a.session, b.session);

    // Track and process identifiers are upper case with dashes, with '4' as the first digit of the
    // third group and 8, 9, A or B opening the fourth.
    const std::regex dashed (R"(^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$)");
    // Region and alignment identifiers use the same 32 digits, in lower case and without dashes.
    const std::regex plain (R"(^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$)");
    auto document = juce::parseXML (juce::String::fromUTF8 (a.session.data(), (int) a.session.size()));
    ASSERT_NE (document, nullptr);
    int trackIds = 0, regionIds = 0;
    // One track per row, each checked on its first region; only Dub regions carry a processGuid.
    for (auto* track : document->getChildByName ("tracks")->getChildIterator())
    {
        EXPECT_TRUE (std::regex_match (track->getStringAttribute ("guid").toStdString(), dashed));
        const auto* region = track->getChildByName ("regions")->getFirstChildElement();
        EXPECT_TRUE (std::regex_match (region->getStringAttribute ("guid").toStdString(), plain));
        if (region->hasAttribute ("processGuid"))
        {
            EXPECT_TRUE (std::regex_match (region->getStringAttribute ("processGuid").toStdString(), dashed));
        }
        ++trackIds;
        ++regionIds;
    }
    for (auto* alignment : document->getChildByName ("alignments")->getChildIterator())
        EXPECT_TRUE (std::regex_match (alignment->getStringAttribute ("guid").toStdString(), plain));
    // rows(2) gives a Guide and two Dubs, and nextTrackNumber is one past them.
    EXPECT_EQ (trackIds, 3);
    EXPECT_EQ (document->getIntAttribute ("nextTrackNumber"), 4);

    for (const auto* archive : { &first, &second })
    {
        const auto roles = readVocAlign7Roles (*archive);
        EXPECT_TRUE (roles.valid);
        EXPECT_EQ (roles.guideModificationId, "mod-guide");
        EXPECT_EQ (roles.dubModificationIds, juce::StringArray ({ "mod-dub-1", "mod-dub-2" }));
        EXPECT_TRUE (vocAlign7HoldsRoles (roles, layout));
        // The roles held must cover every row of the layout.
        EXPECT_FALSE (vocAlign7HoldsRoles (roles, rows (3))) << "a third Dub the archive does not hold";
    }
}

// Nothing, or a Guide alone from rows(0), writes an empty block; a Guide and one Dub are the least
// that write anything.
TEST (VocAlign7Session, FewerThanTwoRowsWriteNothing)
{
    EXPECT_EQ (writeVocAlign7Session ({}).getSize(), 0u);
    EXPECT_EQ (writeVocAlign7Session (rows (0)).getSize(), 0u);
    EXPECT_GT (writeVocAlign7Session (rows (1)).getSize(), 0u);
}

TEST (VocAlign7Session, DamagedArchivesReadAsInvalid)
{
    const auto good = writeVocAlign7Session (rows (1));
    const auto* goodBytes = static_cast<const uint8_t*> (good.getData());
    // Block 1's length is read from the good archive, so the damaged ones can be built around its
    // real block.
    const auto goodL1 = readLE (goodBytes + 8, 8);
    const juce::MemoryBlock goodBlock1 (goodBytes + 16, (size_t) goodL1);

    juce::MemoryBlock wrongMagic (good);
    // Byte 2 of the magic is changed.
    static_cast<char*> (wrongMagic.getData())[2] = '8';

    // Ends one byte short of block 1's end.
    juce::MemoryBlock cutInBlock1 (goodBytes, (size_t) (16 + goodL1 - 1));
    // Its first block, four bytes long, is not a zlib stream.
    const juce::MemoryBlock notDeflate ("VA7\0\1\0\0\0\4\0\0\0\0\0\0\0abcd", 20);

    struct Case
    {
        const char* name;
        juce::MemoryBlock archive;
    };
    // Each case damages one layer: the header, the lengths, block 1's bounds, its zlib stream, or
    // the XML inside. In the overflow case, max minus 8 plus the 16-byte header would pass the
    // int64 range. The DOCTYPE case declares an entity that expands into itself twice, and the
    // nesting case opens 100000 elements.
    const Case cases[] = {
        { "empty", {} },
        { "shorter than 16 bytes", juce::MemoryBlock (goodBytes, 15) },
        { "wrong magic", wrongMagic },
        { "first length 0", archiveWithLength (0, goodBlock1) },
        { "negative first length", archiveWithLength (-1, goodBlock1) },
        { "first length whose end overflows", archiveWithLength (std::numeric_limits<int64_t>::max() - 8, goodBlock1) },
        { "most negative first length", archiveWithLength (std::numeric_limits<int64_t>::min(), goodBlock1) },
        { "first length one past the end", archiveWithLength (goodL1 + 1, goodBlock1) },
        { "block 1 cut short", cutInBlock1 },
        { "block 1 a stream that stops before its end",
          archiveWithLength (goodL1 - 5, juce::MemoryBlock (goodBlock1.getData(), (size_t) goodL1 - 5)) },
        { "block 1 not a zlib stream", notDeflate },
        { "block 1 not XML", archiveOfSession ("this is not markup") },
        { "no tracks element", archiveOfSession ("<session><alignments/></session>") },
        { "a document type with entities",
          archiveOfSession ("<!DOCTYPE s [<!ENTITY a \"&a;&a;\">]><session><tracks><track guid=\"&a;\"/></tracks></session>") },
        { "nesting deeper than any session",
          archiveOfSession ("<session><tracks>" + juce::String::repeatedString ("<t>", 100000) + "</tracks></session>") },
    };
    // Every damaged archive gives invalid roles with both identifiers empty, and the check fails.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto roles = readVocAlign7Roles (c.archive);
        EXPECT_FALSE (roles.valid);
        EXPECT_TRUE (roles.guideModificationId.isEmpty());
        EXPECT_TRUE (roles.dubModificationIds.isEmpty());
        EXPECT_FALSE (vocAlign7HoldsRoles (roles, rows (1)));
    }

    // The first length exactly filling the archive is in bounds: block 2 is never read.
    const auto onlyBlock1 = archiveWithLength (goodL1, goodBlock1);
    EXPECT_TRUE (readVocAlign7Roles (onlyBlock1).valid);
}

// Each case reads a hand-written session and checks which Guide and Dubs count, and whether the
// two-row layout is held.
TEST (VocAlign7Session, OnlyDubTracksThatNameTheGuideTrackCount)
{
    struct Case
    {
        const char* name;
        const char* tracks;
        bool holds;
        const char* guide;
        juce::StringArray dubs;
    };
    // In the second case the Dub names G2 before that Guide appears and still counts, and the
    // Guide element need not be named track. In the fourth, an empty guideTrackGuid does not match
    // a Guide that has no guid.
    const Case cases[] = {
        { "Dubs name another track as their guide",
          "<track guid=\"G\"><regions><region audioModificationId=\"g\"/></regions><RoleAssignmentValue role=\"Guide\"/></track>"
          "<track guid=\"D\"><regions><region audioModificationId=\"d\"/></regions><RoleAssignmentValue role=\"Dub\" guideTrackGuid=\"X\"/></track>",
          false, "g", {} },
        { "a later Guide track replaces an earlier one",
          "<track guid=\"G1\"><regions><region audioModificationId=\"old\"/></regions><RoleAssignmentValue role=\"Guide\"/></track>"
          "<track guid=\"D\"><regions><region audioModificationId=\"d\"/></regions><RoleAssignmentValue role=\"Dub\" guideTrackGuid=\"G2\"/></track>"
          "<other guid=\"G2\"><regions><region audioModificationId=\"g\"/></regions><RoleAssignmentValue role=\"Guide\"/></other>",
          true, "g", { "d" } },
        { "roles compare exactly",
          "<track guid=\"G\"><regions><region audioModificationId=\"g\"/></regions><RoleAssignmentValue role=\"Guide\"/></track>"
          "<track guid=\"D\"><regions><region audioModificationId=\"d\"/></regions><RoleAssignmentValue role=\"dub\" guideTrackGuid=\"G\"/></track>",
          false, "g", {} },
        { "a Guide track without an identifier takes no Dubs",
          "<track><regions><region audioModificationId=\"g\"/></regions><RoleAssignmentValue role=\"Guide\"/></track>"
          "<track guid=\"D\"><regions><region audioModificationId=\"d\"/></regions><RoleAssignmentValue role=\"Dub\" guideTrackGuid=\"\"/></track>",
          false, "g", {} },
        { "a Dub without regions gives an empty identifier",
          "<track guid=\"G\"><regions><region audioModificationId=\"g\"/></regions><RoleAssignmentValue role=\"Guide\"/></track>"
          "<track guid=\"D\"><RoleAssignmentValue role=\"Dub\" guideTrackGuid=\"G\"/></track>",
          false, "g", { "" } },
    };
    // A Guide "g" and one Dub "d": the layout is held only when the Dubs are exactly "d".
    const std::vector<VocAlign7Region> layout { { "g", "Guide", 0, 1 }, { "d", "Dub", 0, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto roles = readVocAlign7Roles (archiveOfSession (juce::String ("<session><tracks>") + c.tracks + "</tracks></session>"));
        EXPECT_TRUE (roles.valid);
        EXPECT_EQ (roles.guideModificationId, c.guide);
        EXPECT_EQ (roles.dubModificationIds, c.dubs);
        EXPECT_EQ (vocAlign7HoldsRoles (roles, layout), c.holds);
    }
}

// layout[0] must be the Guide, and the remaining rows must match the Dubs as a set, in any order.
TEST (VocAlign7Session, TheCheckWantsTheGuideFirstAndEveryDubOnceInAnyOrder)
{
    VocAlign7Roles roles;
    roles.valid = true;
    roles.guideModificationId = "g";
    roles.dubModificationIds = { "d2", "d1" };
    const std::vector<VocAlign7Region> layout { { "g", "", 0, 1 }, { "d1", "", 0, 1 }, { "d2", "", 0, 1 } };
    EXPECT_TRUE (vocAlign7HoldsRoles (roles, layout));

    auto swapped = layout;
    std::swap (swapped[0], swapped[1]);
    // The check fails when the Guide is not first.
    EXPECT_FALSE (vocAlign7HoldsRoles (roles, swapped));
    // It also fails when the archive holds a Dub that the layout lacks.
    EXPECT_FALSE (vocAlign7HoldsRoles (roles, { layout[0], layout[1] }));
    EXPECT_FALSE (vocAlign7HoldsRoles (roles, { layout[0] }));

    auto upper = layout;
    upper[2].audioModificationId = "D2";
    // Identifiers compare case-sensitively.
    EXPECT_FALSE (vocAlign7HoldsRoles (roles, upper));

    roles.valid = false;
    // Invalid roles never hold, whatever they list.
    EXPECT_FALSE (vocAlign7HoldsRoles (roles, layout));
}
