#pragma once

// What an ALIGN session edit must satisfy before it is taken up, the clip facts that the
// device shows for each staged clip, and the one-line clip text of the diagnostics log.
// Pure apart from the waveform cache, which the caller owns (message thread).

#include "bridge/CommandRequest.h"
#include "discovery/IntegrationCatalog.h"
#include "storage/WaveformCache.h"

#include <functional>
#include <optional>
#include <vector>

namespace zarn::align
{
inline constexpr int maxDubsPerSession = 8;
inline constexpr int panelPeakCount = 64;

/** False with the rule's sentence when the edit breaks a rule for several Dubs; chosen is
    the ALIGN integration in use when the edit arrives. */
bool checkMultiDubSession (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                           const std::optional<DiscoveredPlugin>& chosen, juce::String& sentence);

/** 64 peaks in 0 ... 1 from a summary's buckets: the largest magnitude of each group. */
std::vector<float> reduceToPanelPeaks (const WaveformData& summary);

/** Fills "confirmed", "durationSeconds" and "waveformPeaks" of every assigned clip from its
    staged file; false with a sentence at the first file that cannot be read (later clips
    keep their values). */
bool preparePanelState (bridge::LiveSession& session, WaveformCache& waveforms,
                        const std::function<juce::File (int dubNumber)>& dubFile, const juce::File& guideFile,
                        juce::String& sentence);

/** name on "track" @ 1.00 beats, 2.00 beats long [file.wav] */
juce::String describeClip (const bridge::ClipAssignment& clip);
} // namespace zarn::align
