#pragma once

/*  The archive in which an alignment plug-in of the VocAlign 7 kind keeps its tracks and
    their roles: four magic bytes "VA7" and a zero, a version, then two length-prefixed
    zlib streams, the session document (its tracks, each with its region's audio
    modification and its role) and a region map. The aligner reads the roles from it on
    restore and writes its own roles and alignments back in the same form. */

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::testplugins
{
struct RoleArchive
{
    struct Aligned
    {
        std::string modification; // persistent ID
        int64_t lag = 0;
        int64_t sampleCount = 0;
    };

    std::string guide;              // the Guide track's audio modification, persistent ID
    std::vector<std::string> dubs;  // the Dub tracks that name the Guide track as their guide
    std::vector<Aligned> alignments;
};

/** True when the block starts with the role archive's magic. */
bool isRoleArchive (const juce::MemoryBlock&);

/** The roles and alignments, or nothing for a damaged archive (short, wrong magic, a
    length out of range, a stream that does not inflate, no session with a tracks list). */
std::optional<RoleArchive> readRoleArchive (const juce::MemoryBlock&);

juce::MemoryBlock writeRoleArchive (const RoleArchive&);
} // namespace zarn::testplugins
