/*
 * Reads and writes the aligner's role archive: a 4-byte magic, a 4-byte version, then zlib
 * streams, each with an 8-byte length before it. readRoleArchive inflates only the first stream,
 * the session document, and rebuilds from it the Guide modification, the Dubs that name that
 * Guide, and the stored alignments. writeRoleArchive builds a session with one track per role,
 * plus a region map, and serialises each with CRLF line ends. It then deflates both after the
 * header, using the element and attribute names the reader looks for.
 */
#include "RoleArchive.h"

namespace zarn::testplugins
{
namespace
{
    constexpr char magic[4] = { 'V', 'A', '7', '\0' };

    std::optional<juce::String> inflate (const juce::MemoryBlock& archive, size_t offset, int64_t length)
    {
        // The length must be positive and must fit in the bytes after offset. The check compares
        // against getSize() - offset instead of adding offset to the length, so a huge length
        // cannot wrap around. The caller passes offset 16, which is already known to lie within
        // the block.
        if (length <= 0 || (uint64_t) length > archive.getSize() - offset)
            return std::nullopt;
        juce::MemoryInputStream compressed (static_cast<const char*> (archive.getData()) + offset, (size_t) length, false);
        juce::GZIPDecompressorInputStream unzip (&compressed, false, juce::GZIPDecompressorInputStream::zlibFormat);
        juce::MemoryOutputStream text;
        text.writeFromInputStream (unzip, -1);
        // A stream that does not inflate, or that inflates to nothing, gives no text at all rather
        // than an empty string.
        if (text.getDataSize() > 0)
            return text.toUTF8();
        return std::nullopt;
    }

    void appendDeflated (juce::MemoryOutputStream& out, const juce::String& text)
    {
        juce::MemoryOutputStream compressed;
        {
            // The inner scope destroys the compressor, which finishes the zlib stream before the
            // compressed size is taken.
            juce::GZIPCompressorOutputStream zip (compressed, 9);
            zip.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
            zip.flush();
        }
        // The length prefix is written with writeInt64, the same layout that readInt64 reads back
        // in readRoleArchive.
        out.writeInt64 ((juce::int64) compressed.getDataSize());
        out.write (compressed.getData(), compressed.getDataSize());
    }

    juce::String document (const juce::XmlElement& root)
    {
        juce::XmlElement::TextFormat format;
        format.newLineChars = "\r\n";
        return root.toString (format);
    }
} // namespace

bool isRoleArchive (const juce::MemoryBlock& archive)
{
    return archive.getSize() >= 4 && std::memcmp (archive.getData(), magic, 4) == 0;
}

std::optional<RoleArchive> readRoleArchive (const juce::MemoryBlock& archive)
{
    // 16 bytes cover the magic (4), the version (4) and the first stream's length (8).
    if (archive.getSize() < 16 || ! isRoleArchive (archive))
        return std::nullopt;
    juce::MemoryInputStream header (archive, false);
    // This skips the magic and the version, which is not consulted. The length in bytes 8 to 15
    // belongs to the stream that starts at byte 16. The region-map stream after it is never read.
    header.skipNextBytes (8);
    const auto text = inflate (archive, 16, header.readInt64());
    if (! text.has_value())
        return std::nullopt;
    const auto session = juce::parseXML (*text);
    auto* tracks = session != nullptr ? session->getChildByName ("tracks") : nullptr;
    if (tracks == nullptr)
        return std::nullopt;

    struct Track
    {
        juce::String guid, modification, role, guideTrack;
    };
    std::vector<Track> list;
    juce::String guideTrack;
    RoleArchive roles;
    // Every child of tracks counts as a track whatever its tag. A track's modification comes from
    // the first element under its regions only.
    for (auto* t : tracks->getChildIterator())
    {
        Track track { t->getStringAttribute ("guid"), {}, {}, {} };
        if (auto* regions = t->getChildByName ("regions"); regions != nullptr && regions->getFirstChildElement() != nullptr)
            track.modification = regions->getFirstChildElement()->getStringAttribute ("audioModificationId");
        if (auto* role = t->getChildByName ("RoleAssignmentValue"))
        {
            track.role = role->getStringAttribute ("role");
            track.guideTrack = role->getStringAttribute ("guideTrackGuid");
        }
        // When several tracks are Guides, the last one becomes the guide, and only Dubs that name
        // that last track's guid are kept.
        if (track.role == "Guide")
        {
            guideTrack = track.guid;
            roles.guide = track.modification.toStdString();
        }
        list.push_back (track);
    }
    // Dubs are matched in a second pass, so a Dub listed before its Guide is still kept. A Dub
    // that names another guide is dropped, and so is every Dub when there is no Guide.
    for (const auto& t : list)
        if (t.role == "Dub" && guideTrack.isNotEmpty() && t.guideTrack == guideTrack)
            roles.dubs.push_back (t.modification.toStdString());

    // Alignments are optional. A missing or non-numeric lag or sampleCount reads as 0.
    if (auto* aligned = session->getChildByName ("zarnAlignments"))
        for (auto* a : aligned->getChildIterator())
            roles.alignments.push_back ({ a->getStringAttribute ("audioModificationId").toStdString(),
                                          a->getStringAttribute ("lag").getLargeIntValue(),
                                          a->getStringAttribute ("sampleCount").getLargeIntValue() });
    return roles;
}

juce::MemoryBlock writeRoleArchive (const RoleArchive& roles)
{
    juce::XmlElement session ("session");
    session.setAttribute ("formatVersion", 1);
    session.setAttribute ("isARA", 1);
    auto* tracks = session.createNewChildElement ("tracks");
    auto regionMap = std::make_unique<juce::XmlElement> ("regionIdMap");
    auto* mapRegions = regionMap->createNewChildElement ("regions");

    // Track guids are TRACK-<index>, and the Guide always has index 0, which is why every Dub
    // names TRACK-0. The same region guid and modification also go into the region map.
    const auto addTrack = [&] (const std::string& modification, int index, bool guide)
    {
        auto* track = tracks->createNewChildElement ("track");
        track->setAttribute ("guid", "TRACK-" + juce::String (index));
        track->setAttribute ("orderIndex", index);
        auto* region = track->createNewChildElement ("regions")->createNewChildElement ("region");
        region->setAttribute ("guid", "region" + juce::String (index));
        region->setAttribute ("audioModificationId", juce::String (modification));
        auto* role = track->createNewChildElement ("RoleAssignmentValue");
        role->setAttribute ("role", guide ? "Guide" : "Dub");
        if (! guide)
            role->setAttribute ("guideTrackGuid", "TRACK-0");
        auto* mapped = mapRegions->createNewChildElement ("region");
        mapped->setAttribute ("guid", "region" + juce::String (index));
        mapped->setAttribute ("audioModificationId", juce::String (modification));
    };
    // Without a guide, dubs still start at index 1 and name a TRACK-0 that is not written, so
    // readRoleArchive drops them.
    if (! roles.guide.empty())
        addTrack (roles.guide, 0, true);
    for (size_t i = 0; i < roles.dubs.size(); ++i)
        addTrack (roles.dubs[i], (int) i + 1, false);

    auto* aligned = session.createNewChildElement ("zarnAlignments");
    for (const auto& a : roles.alignments)
    {
        auto* e = aligned->createNewChildElement ("alignment");
        e->setAttribute ("audioModificationId", juce::String (a.modification));
        e->setAttribute ("lag", juce::String (a.lag));
        e->setAttribute ("sampleCount", juce::String (a.sampleCount));
    }

    juce::MemoryBlock out;
    juce::MemoryOutputStream stream (out, false);
    stream.write (magic, 4);
    // The version is a 4-byte int, so the first length lands at offset 8 and its stream at offset
    // 16, where readRoleArchive looks for them.
    stream.writeInt (1);
    appendDeflated (stream, document (session));
    appendDeflated (stream, document (*regionMap));
    stream.flush();
    return out;
}
} // namespace zarn::testplugins
