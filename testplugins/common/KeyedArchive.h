#pragma once

/*  The test plug-ins' document archives share one layout: four magic bytes, a
    version, a count, then per entry the persistent ID (length and bytes) and a
    value of a fixed size. The reader is strict: any damage refuses the whole
    archive and leaves nothing behind. */

#include <juce_core/juce_core.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zarn::araplug
{
struct ArchiveFormat
{
    char magic[4];
    int version;
    int valueBytes; // what writeValue writes and readValue reads of each entry
};

template <typename Value, typename WriteValue>
void writeKeyedArchive (juce::MemoryBlock& out, const ArchiveFormat& format, const std::vector<std::pair<std::string, Value>>& entries,
                        WriteValue&& writeValue)
{
    juce::MemoryOutputStream stream (out, false);
    stream.write (format.magic, sizeof (format.magic));
    stream.writeInt (format.version);
    stream.writeInt ((int) entries.size());
    for (auto& [id, value] : entries)
    {
        stream.writeInt ((int) id.size());
        stream.write (id.data(), id.size());
        writeValue (stream, value);
    }
}

/** readValue (stream, value) returns false for a value it refuses. */
template <typename Value, typename ReadValue>
bool readKeyedArchive (const juce::MemoryBlock& in, const ArchiveFormat& format, std::map<std::string, Value>& result, ReadValue&& readValue)
{
    constexpr int maximumEntries = 4096, maximumIdBytes = 4096;
    juce::MemoryInputStream stream (in, false);
    char magic[4] {};
    if (stream.read (magic, 4) != 4 || std::memcmp (magic, format.magic, 4) != 0 || stream.readInt() != format.version)
        return false;
    const int count = stream.readInt();
    if (count < 0 || count > maximumEntries)
        return false;

    std::map<std::string, Value> entries;
    for (int i = 0; i < count; ++i)
    {
        const int length = stream.readInt();
        if (length < 0 || length > maximumIdBytes || stream.getNumBytesRemaining() < (juce::int64) length + format.valueBytes)
            return false;
        std::string id ((size_t) length, '\0');
        stream.read (id.data(), length);
        Value value {};
        if (! readValue (stream, value))
            return false;
        entries[id] = value;
    }
    if (! stream.isExhausted())
        return false;
    result = std::move (entries);
    return true;
}
} // namespace zarn::araplug
