#pragma once

#include "discovery/AraEditorSearch.h"
#include "discovery/IntegrationCatalog.h"
#include "ui/StatusWording.h"

#include <cstdint>
#include <vector>

/*  The Plug-Ins and Default Plug-Ins pages' model, built from copies of what discovery
    observed, and the plug-in facts of the status wording. Pure functions of their inputs,
    apart from the scan-line state the controller keeps between rebuilds. Message thread. */
namespace ui
{
/** What one rebuild reads; the controller fills it from the scanner, the editor search and
    its own discovery state. */
struct PlugInsPageInputs
{
    std::vector<DiscoveredPlugin> rows;            // PluginScanner::getIntegrationRows
    std::vector<DiscoveredPlugin> plugins;         // PluginScanner::getPlugins
    std::vector<DiscoveredPlugin> editCandidates;  // the controller's editEditorCandidates
    std::vector<zarn::plugins::FoundAraEditor> editors;          // AraEditorSearch::editors
    std::vector<zarn::plugins::FoundAraEditor> alignmentPlugins; // AraEditorSearch::alignmentPlugins
    juce::String alignDefault, editDefault;
    std::uint8_t phase = 0;
    std::uint64_t generation = 0;
    juce::String lastInterruptedCandidate;
    bool alignDetected = false, editDetected = false; // the workflow facts' pluginReady
    juce::String message;
    bool searchBusy = false, addBusy = false;
    double nowMs = 0;         // the high-resolution millisecond counter
    juce::Time now;           // the wall clock for the page's times
};

/** Kept by the controller from one rebuild to the next. */
struct PlugInsPageState
{
    bool scanRequestedByUser = false;
    juce::String scanResultLine;
    juce::Time lastSearchedTime;    // 0: no completed scan seen yet
    std::uint64_t lastSeenScanGeneration = 0;
    double scanBusyUntil = 0, searchBusyUntil = 0;
};

/** "9:05": the hour without a leading zero and the minutes. */
juce::String pageClockTime (juce::Time time);

/** Builds the model; consumes a user-requested scan's result into the state. */
DiscoveryPageModel buildPlugInsPageModel (const PlugInsPageInputs& in, PlugInsPageState& state);

/** pluginReady and pluginName of ALIGN and EDIT from the scanner's integration rows (for
    ALIGN an unsupported version counts too). */
void fillPluginFacts (copy::PlatformFacts& facts, const std::vector<DiscoveredPlugin>& rows);
} // namespace ui
