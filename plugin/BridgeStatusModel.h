#pragma once

// What the Bridge's window says: a pure function from the processor's telemetry and a few
// facts the editor gathers to the headline, the two status rows and the fact groups that
// the "Technical details" panel and the support report show. Message thread; no state.

#include "plugin/EditBridgeProcessor.h"
#include "shared/Theme.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace zarnedit
{
/** The facts the editor gathers itself on each tick. */
struct BridgeFacts
{
    bool engaged = false;
    bool active = true;
    bool regionMapped = false;
    bool versionMismatch = false;
    std::uint32_t regionVersion = 0;
    juce::String lastRegionError;
    bool applicationRunning = false;
    bool windowScaled = false;
};

namespace ui
{
struct BridgeViewModel
{
    struct StatusFact
    {
        juce::String label;
        juce::String value;
        ::ui::Tone tone = ::ui::Tone::neutral;
    };

    struct Fact
    {
        juce::String label;
        juce::String value;
    };

    struct FactGroup
    {
        juce::String title;
        std::vector<Fact> facts;
    };

    enum HeadlineTone : int
    {
        success = 0,
        neutral = 1,
        progress = 2,
        attention = 3
    };

    int tone = attention;
    juce::String version;
    juce::String title;
    juce::String body;
    juce::String footnote;
    juce::String scaleHint;
    std::vector<StatusFact> statusFacts;
    std::vector<FactGroup> technicalGroups;
    std::vector<FactGroup> reportGroups;
};
} // namespace ui

/** The model for one tick. Reads only its arguments; cannot fail. */
ui::BridgeViewModel buildBridgeViewModel (const EditBridgeProcessor::Telemetry& telemetry, const BridgeFacts& facts);

/** The display names of a session state and of a fallback reason ("Unknown" out of range). */
juce::String sessionStateName (std::uint32_t state);
juce::String fallbackReasonName (std::uint32_t reason);
} // namespace zarnedit
