#pragma once

// A read-only window on a Bridge instance's block telemetry for a VST3 host in the same
// process (our own tests and tools). The plug-in's component answers queryInterface for
// kBridgeTelemetryIid; the object lives as long as the instance and is not reference
// counted. Only plain records cross the module boundary.

#include <pluginterfaces/base/funknown.h>

#include <cstdint>

namespace zarnedit
{
struct BridgeTelemetryRecord
{
    std::uint64_t blocksProcessed;
    std::uint64_t blocksSubstituted;
    std::uint64_t fallbackBlocks;
    std::uint64_t underruns;
    std::uint64_t staleRejections;
    std::uint64_t discontinuities;
    std::uint64_t tornReads;
    std::int64_t lastPlayheadSample;
    std::int64_t lastSubstitutedSample;
    std::uint32_t armToken;
    std::uint32_t lastFallbackReason;
    std::uint32_t connected;
    std::uint32_t leaseOwned;
    std::uint32_t incompatible;
    std::uint32_t bridgeEngaged;
    std::uint64_t instanceNumber;
};

inline constexpr Steinberg::TUID kBridgeTelemetryIid = { 'Z', 'a', 'r', 'n', 'E', 'd', 'B', 'r',
                                                         'T', 'e', 'l', 'e', 'm', 'e', 't', '1' };

class IBridgeTelemetry : public Steinberg::FUnknown
{
public:
    virtual void PLUGIN_API getTelemetry (BridgeTelemetryRecord* out) = 0;
};
} // namespace zarnedit
