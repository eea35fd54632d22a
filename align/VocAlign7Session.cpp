/*
 * Builds and reads the session archive, where row 0 of the regions is the guide and each later row
 * a dub. writeVocAlign7Session turns those regions into a session XML and a region map that share
 * freshly generated identifiers. It compresses both with zlib and packs them behind a magic and
 * version header. readVocAlign7Roles works on archive bytes from the plug-in, inflating only the
 * session document under size, encoding, nesting and declaration limits before the XML parser sees
 * it, then collecting the guide's modification and its dubs. vocAlign7HoldsRoles checks those
 * roles against the regions the session was written from.
 */
#include "align/VocAlign7Session.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zarn::align
{
namespace vocalign7
{
    namespace
    {
        const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        const char* const kLineEnd = "\r\n";

        // Two identifier spellings are used: dashed and upper case for tracks and processes, plain
        // hex for regions and alignments.
        juce::String dashedUpper() { return juce::Uuid().toDashedString().toUpperCase(); }
        juce::String plainHex() { return juce::Uuid().toString(); }

        /** Appends ` name="value"`; the value is written as given. */
        void attribute (juce::String& out, const char* name, const juce::String& value)
        {
            // Callers escape free text with escapeAttribute first; fixed values and identifiers go
            // in as they are.
            out << " " << name << "=\"" << value << "\"";
        }

        void regionList (juce::String& out, const VocAlign7Region& row, const juce::String& regionId, const juce::String& alignedGuideRegionId,
                         const juce::String& processId)
        {
            // Each track holds exactly one region; only a dub passes an aligned guide region, and
            // then its process identifier goes with it.
            out << "<regions><region";
            attribute (out, "guid", regionId);
            attribute (out, "audioModificationId", escapeAttribute (row.audioModificationId));
            attribute (out, "name", escapeAttribute (row.name));
            attribute (out, "start", formatSeconds (row.start));
            attribute (out, "duration", formatSeconds (row.duration));
            attribute (out, "offset", "0.0");
            attribute (out, "renderState", "Original");
            attribute (out, "hasTrackRegion", "1");
            if (alignedGuideRegionId.isNotEmpty())
            {
                attribute (out, "alignedGuideRegionIds", alignedGuideRegionId);
                attribute (out, "processGuid", processId);
            }
            out << "/></regions>";
        }

        // Leaves the tag open so the caller can add its own attributes before closing it with '>'.
        // autoTrackNumber is one-based while orderIndex is zero-based.
        void trackHead (juce::String& out, const juce::String& trackId, const VocAlign7Region& row, int orderIndex)
        {
            out << "<track";
            attribute (out, "guid", trackId);
            attribute (out, "name", escapeAttribute (row.name));
            attribute (out, "orderIndex", juce::String (orderIndex));
            attribute (out, "roleAssignmentIsImmutable", "0");
            attribute (out, "isCapturing", "0");
            attribute (out, "isProcessing", "0");
            attribute (out, "groupIndex", "0");
            attribute (out, "autoTrackNumber", juce::String (orderIndex + 1));
        }

        // Fixed timing, pitch and formant settings written into every dub track.
        void processSettings (juce::String& out)
        {
            out << "<processSettings><timing";
            attribute (out, "matchTiming", "1");
            attribute (out, "maxDifferenceMs", "0.0");
            attribute (out, "alignmentRule", "NormalFlexibility");
            attribute (out, "smartAlign", "1");
            attribute (out, "maxShift", "NoLimit");
            attribute (out, "highResolution", "0");
            out << "/><pitch";
            attribute (out, "matchPitch", "0");
            attribute (out, "tightnessOfPitch", "2.0");
            attribute (out, "tuningStrength", "100.0");
            attribute (out, "pitchMode", "NearestOctave");
            attribute (out, "strengthOfPitchCorrection", "100.0");
            attribute (out, "variation", "10.0");
            attribute (out, "pitchMatchingMode", "MatchAllToGuide");
            attribute (out, "displayMode", "Dialog");
            attribute (out, "offsetOfPitchCorrection", "0.0");
            out << "/><other";
            attribute (out, "guidePitchRange", "Normal");
            attribute (out, "dubPitchRange", "Normal");
            attribute (out, "formantShift", "0");
            attribute (out, "formantShiftAmount", "0.0");
            out << "/></processSettings>";
        }

        bool compress (const juce::String& text, juce::MemoryBlock& out)
        {
            const auto* source = reinterpret_cast<const Bytef*> (text.toRawUTF8());
            const auto sourceLength = (uLong) text.getNumBytesAsUTF8();
            // compressBound is the worst-case size, so one call always fits; compress2 then
            // rewrites bound with the actual size and the block is cut down to it. Level 9 favours
            // size over speed, and any zlib error gives false.
            auto bound = compressBound (sourceLength);
            out.setSize ((size_t) bound, false);
            if (compress2 (static_cast<Bytef*> (out.getData()), &bound, source, sourceLength, 9) != Z_OK)
                return false;
            out.setSize ((size_t) bound);
            return true;
        }

        /** Inflates one whole zlib stream; false when it is damaged, incomplete
            or inflates past the limit. */
        bool inflateBlock (const uint8_t* data, size_t size, size_t limit, std::string& out)
        {
            z_stream stream {};
            if (inflateInit (&stream) != Z_OK)
                return false;

            bool ended = false;
            // Output comes in 16 KiB pieces so the limit can be checked before each piece is
            // appended.
            unsigned char chunk[16384];
            size_t remaining = size;
            stream.next_in = const_cast<Bytef*> (data);

            for (;;)
            {
                if (stream.avail_in == 0 && remaining > 0)
                {
                    // avail_in is a 32-bit count, so input longer than 1 GiB is fed in slices of
                    // at most 2^30 bytes.
                    const auto take = (uInt) std::min<size_t> (remaining, 1u << 30);
                    stream.avail_in = take;
                    remaining -= take;
                }

                stream.next_out = chunk;
                stream.avail_out = sizeof (chunk);
                const int result = inflate (&stream, Z_NO_FLUSH);
                const auto produced = sizeof (chunk) - stream.avail_out;

                // Any result other than progress or the stream's end, including a buffer error
                // when nothing more can be done, ends the loop with the stream unfinished.
                if (result != Z_OK && result != Z_STREAM_END)
                    break;
                // The check comes before appending, so out never grows past the limit.
                if (out.size() + produced > limit)
                    break;
                out.append (reinterpret_cast<const char*> (chunk), produced);

                // Bytes after the end of the zlib stream are ignored.
                if (result == Z_STREAM_END)
                {
                    ended = true;
                    break;
                }
                if (produced == 0 && stream.avail_in == 0 && remaining == 0)
                    break; // the input ran out before the stream's end
            }

            // Success means only that the stream reached its end; inflateEnd runs on every path
            // after a successful init.
            inflateEnd (&stream);
            return ended;
        }

        /** Refuses element nesting beyond the limit, so that the parser's
            recursion stays shallow, and any document type declaration (the
            parser expands its entities recursively; a session has none). */
        bool shapeIsAcceptable (const std::string& text, int maxDepth)
        {
            // A single linear pass that counts open elements: an opening tag not ending in "/>"
            // adds one level and a closing tag removes one, so "<a><b/></a>" peaks at depth 1. Any
            // comment, CDATA section or processing instruction left unterminated rejects the whole
            // text.
            const auto n = text.size();
            int depth = 0;
            size_t i = 0;

            auto skipPast = [&] (const char* terminator) {
                const auto at = text.find (terminator, i);
                if (at == std::string::npos)
                    return false;
                i = at + std::strlen (terminator);
                return true;
            };

            while (i < n)
            {
                if (text[i] != '<')
                {
                    ++i;
                    continue;
                }

                if (text.compare (i, 4, "<!--") == 0)
                {
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (text.compare (i, 9, "<![CDATA[") == 0)
                {
                    if (! skipPast ("]]>"))
                        return false;
                }
                else if (text.compare (i, 2, "<!") == 0)
                {
                    // Every other "<!" construct, such as a document type or entity declaration,
                    // is refused.
                    return false;
                }
                else if (text.compare (i, 2, "<?") == 0)
                {
                    if (! skipPast ("?>"))
                        return false;
                }
                else if (text.compare (i, 2, "</") == 0)
                {
                    --depth;
                    if (! skipPast (">"))
                        return false;
                }
                else
                {
                    // An opening tag: to its '>' outside quoted values.
                    char quote = 0;
                    // Quotes are tracked so a '>' inside an attribute value does not end the tag.
                    size_t j = i + 1;
                    for (; j < n; ++j)
                    {
                        const char c = text[j];
                        if (quote != 0)
                        {
                            if (c == quote)
                                quote = 0;
                        }
                        else if (c == '"' || c == '\'')
                        {
                            quote = c;
                        }
                        else if (c == '>')
                        {
                            break;
                        }
                    }
                    if (j >= n)
                        return false;
                    // The character before '>' marks a self-closing tag, which opens no level.
                    if (text[j - 1] != '/' && ++depth > maxDepth)
                        return false;
                    i = j + 1;
                }
            }
            return true;
        }

        int64_t littleEndian64 (const uint8_t* p)
        {
            uint64_t v = 0;
            // p[0] is the least significant byte, so the hex bytes 10 00 00 00 00 00 00 00 give
            // 16; this is the order in which JUCE's writeInt64 writes.
            for (int b = 7; b >= 0; --b)
                v = (v << 8) | p[b];
            return (int64_t) v;
        }
    } // namespace

    juce::String formatSeconds (double value)
    {
        // NaN and infinities are written as 0.000000.
        if (! std::isfinite (value))
            value = 0.0;
        const bool negative = value < 0.0;

        // The exact decimal expansion of a double has at most 1074 digits after
        // the point, so this prints it without rounding; rounding half up then
        // needs only the seventh digit.
        char text[1500];
        const int written = std::snprintf (text, sizeof (text), "%.1100f", std::fabs (value));
        if (written <= 0 || (size_t) written >= sizeof (text))
            return "0.000000";

        std::string digits (text);
        const auto point = digits.find ('.');
        // kept is the integer digits followed by the first six fraction digits, and the seventh
        // fraction digit alone decides rounding: 2.5 gives kept "2500000" and prints "2.500000".
        std::string kept = digits.substr (0, point) + digits.substr (point + 1, 6);
        const bool roundUp = digits[point + 7] >= '5';

        // The carry runs from the last digit leftward, turning nines into zeros; if every digit
        // was a nine a leading 1 is added, so kept "9999999" with a seventh digit of 5 or more
        // becomes "10000000" and prints "10.000000".
        if (roundUp)
        {
            int k = (int) kept.size() - 1;
            for (; k >= 0; --k)
            {
                if (kept[(size_t) k] == '9')
                {
                    kept[(size_t) k] = '0';
                }
                else
                {
                    ++kept[(size_t) k];
                    break;
                }
            }
            if (k < 0)
                kept.insert (kept.begin(), '1');
        }

        // kept always ends in exactly six fraction digits, so everything before them is the
        // integer part.
        const auto integerDigits = kept.size() - 6;
        std::string result = (negative ? "-" : "") + kept.substr (0, integerDigits) + "." + kept.substr (integerDigits);
        return juce::String (result);
    }

    juce::String escapeAttribute (const juce::String& text)
    {
        // The ampersand is replaced first so the entities added for quotes and angle brackets are
        // not escaped again. Values are written in double quotes, so apostrophes and '>' are left
        // as they are.
        return text.replace ("&", "&amp;").replace ("\"", "&quot;").replace ("<", "&lt;");
    }

    Identifiers generateIdentifiers (int rowCount)
    {
        Identifiers ids;
        ids.guideTrack = dashedUpper();
        ids.guideRegion = plainHex();
        // Row 0 is the guide, so each later row needs its own dub region, process and track;
        // rowCount 3 gives two of each, and two alignments below. Index d of each list belongs to
        // row d + 1.
        for (int i = 1; i < rowCount; ++i)
        {
            ids.dubRegions.add (plainHex());
            ids.processes.add (dashedUpper());
            ids.dubTracks.add (dashedUpper());
        }
        for (int i = 1; i < rowCount; ++i)
            ids.alignments.add (plainHex());
        return ids;
    }

    juce::String sessionDocument (const std::vector<VocAlign7Region>& regions, const Identifiers& ids)
    {
        // regions must be non-empty because row 0 is read without a check; writeVocAlign7Session
        // passes at least two rows.
        const int n = (int) regions.size();
        juce::String out;
        // Room is reserved up front so the many small appends rarely reallocate.
        out.preallocateBytes (4096 + (size_t) n * 2048);
        out << kDeclaration << kLineEnd << kLineEnd;

        out << "<session";
        attribute (out, "formatVersion", "1");
        attribute (out, "name", "");
        attribute (out, "bypass", "0");
        attribute (out, "isARA", "1");
        attribute (out, "isAudioSuite", "0");
        attribute (out, "nextTrackNumber", juce::String (n + 1));
        attribute (out, "nextGuideNumber", "2");
        out << "><tracks>";

        // The guide track carries the guide number and a Guide role, and has no process settings.
        trackHead (out, ids.guideTrack, regions[0], 0);
        attribute (out, "autoGuideNumber", "1");
        out << ">";
        regionList (out, regions[0], ids.guideRegion, {}, {});
        out << "<RoleAssignmentValue";
        attribute (out, "role", "Guide");
        attribute (out, "__propertyName__", "roleAssignment");
        out << "/></track>";

        for (int i = 1; i < n; ++i)
        {
            // Dub lists are indexed from zero while dub rows start at 1.
            const auto d = i - 1;
            trackHead (out, ids.dubTracks[d], regions[(size_t) i], i);
            out << ">";
            regionList (out, regions[(size_t) i], ids.dubRegions[d], ids.guideRegion, ids.processes[d]);
            processSettings (out);
            out << "<RoleAssignmentValue";
            attribute (out, "role", "Dub");
            attribute (out, "guideTrackGuid", ids.guideTrack);
            attribute (out, "__propertyName__", "roleAssignment");
            out << "/></track>";
        }

        out << "</tracks><alignments>";
        for (int i = 1; i < n; ++i)
        {
            // Each alignment pairs a dub's whole region, from 0 to its duration, with the guide's
            // whole region, tied together by the dub's process identifier.
            const auto d = i - 1;
            out << "<alignment";
            attribute (out, "guid", ids.alignments[d]);
            attribute (out, "processGuid", ids.processes[d]);
            attribute (out, "dubRegionGuid", ids.dubRegions[d]);
            attribute (out, "dubMarkerStart", "0.0");
            attribute (out, "dubMarkerEnd", formatSeconds (regions[(size_t) i].duration));
            out << "><guideMarker";
            attribute (out, "guideRegionGuid", ids.guideRegion);
            attribute (out, "guideMarkerStart", "0.0");
            attribute (out, "guideMarkerEnd", formatSeconds (regions[0].duration));
            out << "/></alignment>";
        }
        out << "</alignments><presets/><synchroLink";
        attribute (out, "serverIsActive", "0");
        attribute (out, "connectedClientCount", "0");
        out << "/></session>" << kLineEnd;
        return out;
    }

    juce::String regionMapDocument (const std::vector<VocAlign7Region>& regions, const Identifiers& ids)
    {
        juce::String out;
        out << kDeclaration << kLineEnd << kLineEnd;
        out << "<regionIdMap>" << kLineEnd << "  <regions>" << kLineEnd;
        for (size_t i = 0; i < regions.size(); ++i)
        {
            out << "    <region";
            // Uses the same identifiers as the session document, so each region guid maps back to
            // its row's modification id.
            attribute (out, "guid", i == 0 ? ids.guideRegion : ids.dubRegions[(int) i - 1]);
            attribute (out, "audioModificationId", escapeAttribute (regions[i].audioModificationId));
            out << "/>" << kLineEnd;
        }
        out << "  </regions>" << kLineEnd << "</regionIdMap>" << kLineEnd;
        return out;
    }

    juce::MemoryBlock assemble (const juce::String& sessionDocumentText, const juce::String& regionMapText)
    {
        // If either document fails to compress, the whole archive comes back empty.
        juce::MemoryBlock first, second;
        if (! compress (sessionDocumentText, first) || ! compress (regionMapText, second))
            return {};

        juce::MemoryOutputStream out;
        // Layout: the magic, version 1 as a 32-bit integer, then each compressed block preceded by
        // its 64-bit byte length; JUCE writes these integers little-endian, which is what the
        // reader expects.
        out.write (kMagic, sizeof (kMagic));
        out.writeInt (1);
        out.writeInt64 ((juce::int64) first.getSize());
        out.write (first.getData(), first.getSize());
        out.writeInt64 ((juce::int64) second.getSize());
        out.write (second.getData(), second.getSize());
        return out.getMemoryBlock();
    }
} // namespace vocalign7

juce::MemoryBlock writeVocAlign7Session (const std::vector<VocAlign7Region>& regions)
{
    // A session needs a guide and at least one dub; fewer rows give an empty block.
    if (regions.size() < 2)
        return {};

    const auto ids = vocalign7::generateIdentifiers ((int) regions.size());
    return vocalign7::assemble (vocalign7::sessionDocument (regions, ids), vocalign7::regionMapDocument (regions, ids));
}

VocAlign7Roles readVocAlign7Roles (const juce::MemoryBlock& archive)
{
    // Every early return gives roles back before valid is set to true at the end.
    VocAlign7Roles roles;
    const auto size = archive.getSize();
    const auto* data = static_cast<const uint8_t*> (archive.getData());

    if (size < 16 || std::memcmp (data, vocalign7::kMagic, sizeof (vocalign7::kMagic)) != 0)
        return roles;

    // The length comes from the plug-in: only 0 < L1 <= size - 16 is in bounds.
    const auto firstLength = vocalign7::littleEndian64 (data + 8);
    if (firstLength <= 0 || (uint64_t) firstLength > (uint64_t) (size - 16))
        return roles;

    std::string text;
    if (! vocalign7::inflateBlock (data + 16, (size_t) firstLength, vocalign7::kMaxDocumentBytes, text))
        return roles;
    // Embedded NULs and invalid UTF-8 are refused before the text is turned into a juce::String.
    if (text.find ('\0') != std::string::npos || ! juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size()))
        return roles;
    if (! vocalign7::shapeIsAcceptable (text, vocalign7::kMaxElementDepth))
        return roles;

    juce::XmlDocument document (juce::String::fromUTF8 (text.data(), (int) text.size()));
    const auto root = document.getDocumentElement();
    if (root == nullptr)
        return roles;

    const auto* tracks = root->getChildByName ("tracks");
    if (tracks == nullptr)
        return roles;

    struct Track
    {
        juce::String guid, modificationId, role, guideTrackGuid;
    };
    std::vector<Track> list;
    juce::String guideTrackId;

    for (const auto* track : tracks->getChildIterator())
    {
        Track t;
        // A track's modification id is that of the first element inside its regions; a track
        // without a role is neither guide nor dub.
        t.guid = track->getStringAttribute ("guid");
        if (const auto* regions = track->getChildByName ("regions"))
            if (const auto* first = regions->getFirstChildElement())
                t.modificationId = first->getStringAttribute ("audioModificationId");
        if (const auto* role = track->getChildByName ("RoleAssignmentValue"))
        {
            t.role = role->getStringAttribute ("role");
            t.guideTrackGuid = role->getStringAttribute ("guideTrackGuid");
        }
        // If several tracks claim the Guide role, the last one wins.
        if (t.role == "Guide")
        {
            guideTrackId = t.guid;
            roles.guideModificationId = t.modificationId;
        }
        list.push_back (std::move (t));
    }

    // Dubs are collected in a second pass so a dub listed before its guide still counts; only dubs
    // naming this guide track are kept.
    if (guideTrackId.isNotEmpty())
        for (const auto& t : list)
            if (t.role == "Dub" && t.guideTrackGuid == guideTrackId)
                roles.dubModificationIds.add (t.modificationId);

    // The archive counts as valid once it parses with a tracks element, even when no guide or dub
    // was found.
    roles.valid = true;
    return roles;
}

bool vocAlign7HoldsRoles (const VocAlign7Roles& roles, const std::vector<VocAlign7Region>& regions)
{
    if (! roles.valid || regions.size() < 2)
        return false;
    // The guide must match row 0 exactly.
    if (roles.guideModificationId != regions[0].audioModificationId)
        return false;
    // The dub count must equal the number of later rows, and each row's modification id must be
    // among the dubs, compared case-sensitively. Order does not matter: rows A, B, C match guide A
    // with dubs C, B.
    if ((size_t) roles.dubModificationIds.size() + 1 != regions.size())
        return false;

    for (size_t i = 1; i < regions.size(); ++i)
        if (! roles.dubModificationIds.contains (regions[i].audioModificationId, false))
            return false;
    return true;
}
} // namespace zarn::align
