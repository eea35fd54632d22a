#pragma once

/*  VocAlign 7's own document archive, written by the host to assign the
    Guide and Dub roles without touching the plug-in window, and read back
    from the plug-in's stored archive to check that the roles took.

    Byte format (integers little-endian): the magic "VA7" + a zero byte, a
    signed 32-bit version (1), then two blocks, each a signed 64-bit length
    followed by that many bytes of one zlib stream (level 9): block 1 the
    session document, block 2 the region map document (both UTF-8 XML with
    CR LF line ends). Pure functions; any thread. */

#include <juce_core/juce_core.h>

#include <vector>

namespace zarn::align
{
/** One row of the region layout: row 0 the Guide, row 1 the main Dub, then
    the additional Dubs in Dub-number order. */
struct VocAlign7Region
{
    juce::String audioModificationId; // host identifier of the clip's ARA audio modification
    juce::String name;
    double start = 0;    // seconds on the playback timeline
    double duration = 0; // seconds
};

/** What a stored archive says about the roles. */
struct VocAlign7Roles
{
    bool valid = false; // the archive held a session document with a tracks list
    juce::String guideModificationId;
    juce::StringArray dubModificationIds; // Dub tracks that name the Guide track as their guide, in track order
};

namespace vocalign7
{
    /** The first four bytes of an archive. */
    inline constexpr unsigned char kMagic[4] = { 0x56, 0x41, 0x37, 0x00 };

    /** Inflated documents larger than this are refused by the reader. */
    inline constexpr size_t kMaxDocumentBytes = size_t { 16 } * 1024 * 1024;

    /** Nesting deeper than this is refused by the reader before parsing. */
    inline constexpr int kMaxElementDepth = 64;

    /** The value with exactly six digits after the point, rounded half up
        (away from zero), "-" first when negative; non-finite values as 0. */
    juce::String formatSeconds (double value);

    /** "&" -> "&amp;", then '"' -> "&quot;", then "<" -> "&lt;"; nothing else. */
    juce::String escapeAttribute (const juce::String& text);

    /** The session and region map documents (uncompressed) for the rows with
        the given identifiers; used by the writer and by tests. */
    struct Identifiers
    {
        juce::String guideTrack, guideRegion;                      // dashed upper case; 32 lower-case hex
        juce::StringArray dubRegions, processes, dubTracks, alignments; // one per Dub row
    };
    Identifiers generateIdentifiers (int rowCount);
    juce::String sessionDocument (const std::vector<VocAlign7Region>& regions, const Identifiers& ids);
    juce::String regionMapDocument (const std::vector<VocAlign7Region>& regions, const Identifiers& ids);

    /** Magic, version 1, and each document as its zlib (level 9) length and bytes. */
    juce::MemoryBlock assemble (const juce::String& sessionDocumentText, const juce::String& regionMapText);
} // namespace vocalign7

/** The archive declaring one Guide track and one Dub track per Dub row, with
    new identifiers on every call; an empty block for fewer than two rows. */
juce::MemoryBlock writeVocAlign7Session (const std::vector<VocAlign7Region>& regions);

/** The roles a stored archive declares; never fails: a damaged archive gives
    valid false (or a partial result) and empty fields. Accepts a block-1
    length L1 only with 0 < L1 <= size - 16; block 2 is never read. */
VocAlign7Roles readVocAlign7Roles (const juce::MemoryBlock& archive);

/** True when the roles are valid, there are at least two rows, the Guide is
    row 0's modification, there is one Dub identifier per Dub row and every
    Dub row's identifier is among them (order free, case-sensitive). */
bool vocAlign7HoldsRoles (const VocAlign7Roles& roles, const std::vector<VocAlign7Region>& regions);
} // namespace zarn::align
