#pragma once

#include "discovery/AraEditorSearch.h"
#include "discovery/IntegrationCatalog.h"

#include <cstdint>
#include <optional>
#include <vector>

/*  Which ALIGN integration and which EDIT editor the system uses, the EDIT editors a user
    can choose from, and the texts the controller's discovery pipeline reports. Pure
    functions over copies of the scanner's and the editor search's lists: callable from any
    thread (the controller calls them on the message thread and on bridge workers). */
namespace zarn::discovery
{
/** Why integration changes are refused. */
enum class WorkflowSafety : std::uint8_t
{
    safe = 0,
    preparing = 1,
    editorOpen = 2,
    aligning = 3,
    committing = 4,
    reverting = 5,
    recoveryPending = 6,
    uncertain = 7
};

/** The first reason that holds: an uncertain result, a replacement awaiting Live, the
    alignment editor showing, then the gate's operation (0 idle .. 4 reverting; any other
    value is uncertain). */
WorkflowSafety workflowSafety (bool uncertainResult, bool recoveryPending, bool editorOpen, int gateOperation);

/** The refusal sentence for a safety value; empty for safe. */
juce::String selectionRejection (WorkflowSafety safety);

/** "notDetected" .. "ready" for 1 to 7, "none" otherwise. */
juce::String stateLabel (platform::IntegrationState state);

/** Supported (3) or ready (7). */
bool isReadyState (platform::IntegrationState state);

/** An ALIGN, ARA-capable VocAlign with a path, supported, unsupportedVersion or ready. */
bool isOwnerSelectableAlignCandidate (const DiscoveredPlugin& plugin);

/** EDIT, ARA-capable, supported or ready. */
bool isReadyEditEditor (const DiscoveredPlugin& plugin);

/** One of the three VocAlign integrations is chosen. */
bool multiDubAllowed (const std::optional<DiscoveredPlugin>& choice);

/** The saved default when it is selectable, else VocAlign 7, Pro, Standard (a later plug-in
    of one id replacing an earlier one). */
std::optional<DiscoveredPlugin> chooseAlignPlugin (const std::vector<DiscoveredPlugin>& plugins, const juce::String& savedDefault);

/** The scanner's EDIT plug-ins in order, then the search's editors whose bundle exists, that
    the scanner did not list at the same path and that no catalogued alignment product
    matches. */
std::vector<DiscoveredPlugin> editEditorCandidates (const std::vector<DiscoveredPlugin>& plugins,
                                                    const std::vector<zarn::plugins::FoundAraEditor>& editors);

/** A catalogued EDIT editor under manual qualification, else the saved default among the ready
    editors, else the first ready editor. */
std::optional<DiscoveredPlugin> chooseEditPlugin (const std::vector<DiscoveredPlugin>& plugins,
                                                  const std::vector<DiscoveredPlugin>& candidates,
                                                  const juce::String& savedDefault,
                                                  const juce::String& qualificationSelection);

/** The plug-in's version for the pages: its qualified version, or its description's. */
juce::String displayVersion (const DiscoveredPlugin& plugin);

/** Name (or "EDIT candidate"), " · " and the version, "  (untested)" when untested. */
juce::String editChoiceLabel (const DiscoveredPlugin& plugin);

/** The row's name for an integration id; fills an empty version from the row. The id when
    no row has it (the version then stays as it was). */
juce::String integrationDisplayName (const std::vector<DiscoveredPlugin>& rows, const juce::String& integrationId,
                                     juce::String& version);

/** What the pipeline reports when no ALIGN integration can be chosen. */
struct MissingAlignReport
{
    juce::String logText;   // appended to the discovery log
    juce::String problem;   // the remembered ALIGN problem
    juce::String hint;      // what the user should do about it
    juce::String integrationId, version, failure;
    platform::IntegrationState state = platform::IntegrationState::notDetected;
    platform::CompatibilityStatus compatibility = platform::CompatibilityStatus::unknown;
};

/** From the first ALIGN row above notDetected, or from none. */
MissingAlignReport missingAlignReport (const std::vector<DiscoveredPlugin>& rows, const juce::String& productName);

/** The discovery part of the log that every update writes after the working-folder
    description. */
juce::String discoveryLogText (const std::vector<DiscoveredPlugin>& plugins, bool usedCache, std::uint64_t generation);

/** The page's sentence after a search. */
juce::String searchResultMessage (const zarn::plugins::AraEditorSearch::Outcome& outcome);

/** The page's sentence after a hand-added editor. */
juce::String manualAddMessage (const zarn::plugins::FoundAraEditor& editor);

/** "Checking plug-ins: done of total…". */
juce::String searchProgressLine (int done, int total);
} // namespace zarn::discovery
