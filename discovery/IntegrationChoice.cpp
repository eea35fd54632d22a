/*
 * Picks the ALIGN integration and the EDIT editor from the scanner's DiscoveredPlugin rows, builds
 * the EDIT choice list by merging those rows with the editor search's FoundAraEditor results, and
 * turns rows and search outcomes into page and log texts. workflowSafety folds the controller's
 * flags and gate operation into one WorkflowSafety value, which selectionRejection turns into a
 * refusal sentence. Readiness tests (isReadyState, isOwnerSelectableAlignCandidate,
 * isReadyEditEditor) feed the choosers, and catalog lookups decide which hand-found editors are
 * offered and marked untested. Every function keeps no state between calls; only
 * integrationDisplayName writes to an argument, its version.
 */
#include "discovery/IntegrationChoice.h"

namespace zarn::discovery
{
using platform::CompatibilityStatus;
using platform::IntegrationState;
using platform::ModuleId;
using platform::PlatformId;

namespace
{
    // The three ALIGN ids that isVocAlignId, chooseAlignPlugin and multiDubAllowed recognise;
    // juce::String equality makes each comparison exact and case-sensitive.
    const char* const vocAlign7 = "integration.synchroarts.vocalign-7.vst3";
    const char* const vocAlignPro = "integration.synchroarts.vocalign-pro.vst3";
    const char* const vocAlignStandard = "integration.synchroarts.vocalign-standard.vst3";

    // Builds a juce::String from UTF-8 bytes, so the non-ASCII punctuation in the texts below is
    // decoded as UTF-8 rather than as plain chars.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    bool isVocAlignId (const juce::String& id)
    {
        return id == vocAlign7 || id == vocAlignPro || id == vocAlignStandard;
    }

    // Plain text comparison: both sides must already be full path names from
    // juce::File::getFullPathName, or two spellings of one bundle are not seen as the same.
    bool listsPath (const std::vector<juce::String>& paths, const juce::String& path)
    {
        return std::find (paths.begin(), paths.end(), path) != paths.end();
    }
} // namespace

// The checks run in priority order, so the earliest flag that holds wins: uncertainResult false,
// recoveryPending true and editorOpen true gives recoveryPending, not editorOpen.
WorkflowSafety workflowSafety (bool uncertainResult, bool recoveryPending, bool editorOpen, int gateOperation)
{
    if (uncertainResult)
        return WorkflowSafety::uncertain;
    if (recoveryPending)
        return WorkflowSafety::recoveryPending;
    if (editorOpen)
        return WorkflowSafety::editorOpen;
    // gateOperation 0 to 4 maps to safe through reverting; any other number, such as -1 or 5,
    // falls to uncertain, so an unknown gate value never reads as safe.
    switch (gateOperation)
    {
        case 0: return WorkflowSafety::safe;
        case 1: return WorkflowSafety::preparing;
        case 2: return WorkflowSafety::aligning;
        case 3: return WorkflowSafety::committing;
        case 4: return WorkflowSafety::reverting;
        default: return WorkflowSafety::uncertain;
    }
}

// Only safe yields an empty string, so a caller can accept a change by testing the result for
// emptiness.
juce::String selectionRejection (WorkflowSafety safety)
{
    switch (safety)
    {
        case WorkflowSafety::safe:            return {};
        case WorkflowSafety::preparing:       return "Integration change rejected while Guide or Dub preparation is active.";
        case WorkflowSafety::editorOpen:      return "Integration change rejected while a third-party editor is open.";
        case WorkflowSafety::aligning:        return "Integration change rejected while Align is active.";
        case WorkflowSafety::committing:      return "Integration change rejected while Commit is active.";
        case WorkflowSafety::reverting:       return "Integration change rejected while Revert is active.";
        case WorkflowSafety::recoveryPending: return "Integration change rejected while ALIGN recovery is pending.";
        case WorkflowSafety::uncertain:       return "Integration change rejected while ALIGN state is uncertain.";
    }
    // Reached only for a value outside the eight enumerators, such as a cast integer; every named
    // value returns inside the switch.
    return "Integration change rejected while ALIGN is busy.";
}

// The labels are the enumerator names written into the discovery log; none and any out-of-range
// value fall through to "none".
juce::String stateLabel (IntegrationState state)
{
    switch (state)
    {
        case IntegrationState::notDetected:         return "notDetected";
        case IntegrationState::detectedUnqualified: return "detectedUnqualified";
        case IntegrationState::supported:           return "supported";
        case IntegrationState::experimental:        return "experimental";
        case IntegrationState::unsupportedVersion:  return "unsupportedVersion";
        case IntegrationState::loadFailed:          return "loadFailed";
        case IntegrationState::ready:               return "ready";
        case IntegrationState::none:                break;
    }
    return "none";
}

bool isReadyState (IntegrationState state)
{
    return state == IntegrationState::supported || state == IntegrationState::ready;
}

// unsupportedVersion is accepted alongside the ready states, so an installed but unqualified
// version can still be chosen by chooseAlignPlugin; detectedUnqualified, experimental and
// loadFailed rows cannot.
bool isOwnerSelectableAlignCandidate (const DiscoveredPlugin& plugin)
{
    return plugin.module == ModuleId::align && plugin.araCapable && plugin.path.isNotEmpty() && isVocAlignId (plugin.integrationId)
           && (isReadyState (plugin.state) || plugin.state == IntegrationState::unsupportedVersion);
}

// No path or id check here, unlike the ALIGN test: any EDIT row that is ARA-capable and in a ready
// state passes, whatever its integrationId.
bool isReadyEditEditor (const DiscoveredPlugin& plugin)
{
    return plugin.module == ModuleId::edit && plugin.araCapable && isReadyState (plugin.state);
}

// An empty optional gives false.
bool multiDubAllowed (const std::optional<DiscoveredPlugin>& choice)
{
    return choice.has_value() && isVocAlignId (choice->integrationId);
}

// One pass: a selectable plug-in whose id equals a non-empty savedDefault returns at once;
// otherwise the last selectable plug-in of each id is kept. Example: rows [Pro, 7] with an empty
// savedDefault gives 7; with savedDefault set to the Pro id, the Pro row returns on the first
// iteration.
std::optional<DiscoveredPlugin> chooseAlignPlugin (const std::vector<DiscoveredPlugin>& plugins, const juce::String& savedDefault)
{
    std::optional<DiscoveredPlugin> seven, pro, standard;
    for (const auto& plugin : plugins)
    {
        // The module and ARA tests repeat part of isOwnerSelectableAlignCandidate. A savedDefault
        // outside the three ids never matches, because such rows fail isVocAlignId.
        if (plugin.module != ModuleId::align || ! plugin.araCapable || ! isOwnerSelectableAlignCandidate (plugin))
            continue;
        if (savedDefault.isNotEmpty() && savedDefault == plugin.integrationId)
            return plugin;
        if (plugin.integrationId == vocAlign7)
            seven = plugin;
        else if (plugin.integrationId == vocAlignPro)
            pro = plugin;
        else if (plugin.integrationId == vocAlignStandard)
            standard = plugin;
    }
    // With no saved match the preference is vocAlign7, then vocAlignPro, then vocAlignStandard; an
    // empty optional when none was selectable.
    if (seven)
        return seven;
    if (pro)
        return pro;
    return standard;
}

// Every scanner row of module edit goes first, in order and whatever its state; then one built row
// for each search result that passes the checks below.
std::vector<DiscoveredPlugin> editEditorCandidates (const std::vector<DiscoveredPlugin>& plugins,
                                                    const std::vector<zarn::plugins::FoundAraEditor>& editors)
{
    std::vector<DiscoveredPlugin> list;
    // Full path names of the scanner's EDIT rows, used to drop search results for a bundle the
    // scanner already listed.
    std::vector<juce::String> scannedPaths;
    for (const auto& plugin : plugins)
    {
        if (plugin.module != ModuleId::edit)
            continue;
        list.push_back (plugin);
        if (plugin.path.isNotEmpty())
            scannedPaths.push_back (juce::File (plugin.path).getFullPathName());
    }

    for (const auto& editor : editors)
    {
        const juce::File bundle (editor.path);
        // Relative paths and bundles missing from disk are skipped before the path comparison,
        // which uses full path names on both sides.
        if (! juce::File::isAbsolutePath (editor.path) || ! bundle.exists() || listsPath (scannedPaths, bundle.getFullPathName()))
            continue;

        const auto name = editor.name.toStdString();
        const auto vendor = editor.vendor.toStdString();
        bool alignmentProduct = false;
        // Only the first macOS host row whose name and vendor aliases both match decides: an ALIGN
        // row drops the editor, so a catalogued alignment product found by the search is not
        // offered as an editor; any other matching row just ends the scan.
        for (const auto& row : kCatalog)
        {
            if (! isHostCatalogRow (row, PlatformId::macOS) || ! matchesAlias (name, row.nameAliases)
                || ! matchesAlias (vendor, row.vendorAliases))
                continue;
            alignmentProduct = row.module == ModuleId::align;
            break;
        }
        if (alignmentProduct)
            continue;

        // exactPlatformOnly limits the lookup to macOS rows; no match, or a match whose module is
        // not edit, marks the editor untested.
        const auto* product = findCatalogProduct (name, vendor, PlatformId::macOS, true);
        const bool untested = product == nullptr || product->module != ModuleId::edit;

        DiscoveredPlugin plugin;
        plugin.description.name = editor.name;
        plugin.description.manufacturerName = editor.vendor;
        plugin.description.version = editor.version;
        plugin.description.fileOrIdentifier = editor.path;
        plugin.name = editor.name;
        plugin.manufacturer = editor.vendor;
        plugin.path = editor.path;
        plugin.integrationId = editor.id;
        plugin.module = ModuleId::edit;
        plugin.araCapable = true;
        // Hand-found editors get supported and compatible whether tested or not, so
        // isReadyEditEditor accepts them; the untested flag and the failure text carry the caveat
        // instead.
        plugin.state = IntegrationState::supported;
        plugin.compatibility = CompatibilityStatus::compatible;
        // qualifiedVersion takes the search's version so displayVersion and editChoiceLabel show
        // it.
        plugin.qualifiedVersion = editor.version;
        plugin.source = editor.manual ? LocationSource::custom : LocationSource::automatic;
        plugin.untested = untested;
        // failure holds a note for the page here, not an error: one text for untested editors,
        // another for catalogued ones.
        plugin.failure = untested ? "Not tested by Zarn. It may not work as expected." : "A tested editor, found outside its usual location.";
        list.push_back (std::move (plugin));
    }
    return list;
}

// A non-empty qualificationSelection is looked up first among the scanner rows, not the
// candidates, and it can only return a row that is not yet ready: detectedUnqualified,
// experimental or loadFailed.
std::optional<DiscoveredPlugin> chooseEditPlugin (const std::vector<DiscoveredPlugin>& plugins,
                                                  const std::vector<DiscoveredPlugin>& candidates,
                                                  const juce::String& savedDefault,
                                                  const juce::String& qualificationSelection)
{
    if (qualificationSelection.isNotEmpty())
    {
        for (const auto& plugin : plugins)
        {
            if (plugin.module != ModuleId::edit || plugin.integrationId != qualificationSelection || plugin.integrationId.isEmpty()
                || plugin.path.isEmpty())
                continue;
            // The row must be EDIT, carry exactly that id and a path, and have a macOS catalog row
            // marked launchVisible; otherwise the search falls through to the ready candidates.
            const auto* entry = findCatalogEntry (plugin.integrationId.toStdString(), PlatformId::macOS);
            if (entry != nullptr && entry->launchVisible
                && (plugin.state == IntegrationState::detectedUnqualified || plugin.state == IntegrationState::experimental
                    || plugin.state == IntegrationState::loadFailed))
                return plugin;
        }
    }

    // Among ready candidates a matching non-empty savedDefault wins at once, else the first ready
    // one in list order. Example: [A ready, B ready] with savedDefault B gives B; with
    // savedDefault C it gives A.
    std::optional<DiscoveredPlugin> first;
    for (const auto& candidate : candidates)
    {
        if (! isReadyEditEditor (candidate))
            continue;
        if (savedDefault.isNotEmpty() && candidate.integrationId == savedDefault)
            return candidate;
        if (! first)
            first = candidate;
    }
    return first;
}

juce::String displayVersion (const DiscoveredPlugin& plugin)
{
    return plugin.qualifiedVersion.isNotEmpty() ? plugin.qualifiedVersion : plugin.description.version;
}

juce::String editChoiceLabel (const DiscoveredPlugin& plugin)
{
    // The separator and version are added only when displayVersion is non-empty, so a nameless,
    // versionless untested editor reads "EDIT candidate  (untested)".
    auto label = plugin.name.isNotEmpty() ? plugin.name : juce::String ("EDIT candidate");
    const auto version = displayVersion (plugin);
    if (version.isNotEmpty())
        label << utf8 (" \xc2\xb7 ") << version;
    if (plugin.untested)
        label << "  (untested)";
    return label;
}

// version is in and out: a caller's non-empty version is kept; an empty one is filled from the
// first row with the id, from qualifiedVersion unless that row is unsupportedVersion, in which
// case from its description.
juce::String integrationDisplayName (const std::vector<DiscoveredPlugin>& rows, const juce::String& integrationId,
                                     juce::String& version)
{
    for (const auto& row : rows)
    {
        if (row.integrationId != integrationId)
            continue;
        if (version.isEmpty())
            version = row.qualifiedVersion.isNotEmpty() && row.state != IntegrationState::unsupportedVersion
                          ? row.qualifiedVersion
                          : row.description.version;
        return row.name.isNotEmpty() ? row.name : integrationId;
    }
    return integrationId;
}

// found is the first ALIGN row whose state is above notDetected by enumerator value; with none,
// the report keeps its defaults and the switch takes the notDetected branch.
MissingAlignReport missingAlignReport (const std::vector<DiscoveredPlugin>& rows, const juce::String& productName)
{
    MissingAlignReport report;
    const DiscoveredPlugin* found = nullptr;
    for (const auto& row : rows)
        if (row.module == ModuleId::align && (int) row.state > (int) IntegrationState::notDetected)
        {
            found = &row;
            break;
        }

    if (found != nullptr)
    {
        report.integrationId = found->integrationId;
        // The same version rule as integrationDisplayName: an unsupportedVersion row reports its
        // description's version.
        report.version = found->qualifiedVersion.isNotEmpty() && found->state != IntegrationState::unsupportedVersion
                             ? found->qualifiedVersion
                             : found->description.version;
        report.failure = found->failure;
        report.state = found->state;
    }

    // supported, experimental and ready rows share the default not-found texts with the
    // notDetected case.
    switch (found != nullptr ? found->state : IntegrationState::notDetected)
    {
        case IntegrationState::detectedUnqualified:
            report.logText = "An ARA candidate was detected but is not in the explicit P05 catalog.\n" + report.failure;
            report.problem = "The detected ARA integration is not qualified";
            report.hint = "Install a qualified VocAlign edition, then press Rescan plugins.";
            break;
        case IntegrationState::loadFailed:
            report.logText = "The selected VocAlign candidate could not be loaded.\nPress Rescan plugins after checking the installation.";
            report.problem = "VocAlign could not be loaded";
            report.hint = "VocAlign was found but could not be started. Check the installation, then press Rescan plugins.";
            break;
        case IntegrationState::unsupportedVersion:
            // report.version is spliced into the sentence and is empty when the row reports no
            // version.
            report.logText = "A VocAlign installation was detected, but version " + report.version + " is not qualified for this build.\n"
                             "Use a recorded qualified version or see Plugins for recovery details.";
            report.problem = "VocAlign version is not supported";
            report.hint = "This VocAlign version has not been tested with Zarn. Install a qualified version, then press Rescan plugins.";
            break;
        default:
            report.logText = "No qualified VocAlign (ARA) VST3 was found.\n"
                             "Install VocAlign under the standard VST3 location or use Change location in Plugins.";
            report.problem = "VocAlign was not found";
            report.hint = productName + " needs a qualified VocAlign VST3. Install it, then press Rescan plugins.";
            break;
    }

    // Appended after whichever branch ran.
    report.logText << "\r\nUnrelated VST3 bundles are not scanned because arbitrary plugin loading is unsafe.";
    // unknown only when no row above notDetected was found; any found row, whatever its state, is
    // reported as rejected.
    report.compatibility = report.state == IntegrationState::notDetected ? CompatibilityStatus::unknown : CompatibilityStatus::rejected;
    return report;
}

// Two count lines and the cache line head the text, then each row gets two lines: marker, name,
// maker, state label and id, then its path indented.
juce::String discoveryLogText (const std::vector<DiscoveredPlugin>& plugins, bool usedCache, std::uint64_t generation)
{
    int araCapable = 0;
    for (const auto& plugin : plugins)
        araCapable += plugin.araCapable ? 1 : 0;

    juce::String text;
    text << "Explicit integration observations: " << (int) plugins.size() << "\r\n"
         << "ARA-capable observations: " << araCapable << "\r\n"
         << "Discovery: " << (usedCache ? "versioned cache hit" : "bounded scan") << "  generation "
         << juce::String ((juce::uint64) generation) << "\r\n";
    for (const auto& plugin : plugins)
    {
        text << (plugin.araCapable ? "[ARA] " : "      ") << (plugin.name.isNotEmpty() ? plugin.name : juce::String ("Unknown candidate"));
        if (plugin.manufacturer.isNotEmpty())
            text << "  (" << plugin.manufacturer << ")";
        text << "  state=" << stateLabel (plugin.state) << "  id=" << plugin.integrationId << "\r\n"
             << "       " << plugin.path << "\r\n";
    }
    text << "\r\n--- ARA factory ---\r\nDeferred until a complete Guide and Dub session requires the selected integration.\n";
    return text;
}

// An error outranks the found count; skipped and unchecked plug-ins are summed into one trailing
// sentence, singular only for exactly one. Example: two found, one skipped and two unchecked gives
// "Found 2 more editors." then a skipped count of 3.
juce::String searchResultMessage (const zarn::plugins::AraEditorSearch::Outcome& outcome)
{
    juce::String message;
    if (outcome.error.isNotEmpty())
        message = "The list of editors couldn't be saved. Try again.";
    else if (outcome.foundCount == 1)
        message = "Found 1 more editor.";
    else if (outcome.foundCount > 1)
        message = "Found " + juce::String (outcome.foundCount) + " more editors.";
    else
        message = "No other editors found.";

    const int skipped = outcome.skipped.size() + outcome.unchecked.size();
    if (skipped > 0)
        message << " Skipped " << skipped << (skipped == 1 ? " plug-in" : " plug-ins") << utf8 (" that couldn\xe2\x80\x99t be checked.");
    return message;
}

juce::String manualAddMessage (const zarn::plugins::FoundAraEditor& editor)
{
    return "Added " + editor.name + ". Zarn has not tested it; it may not work as expected.";
}

// done and total are printed as given, with no range check.
juce::String searchProgressLine (int done, int total)
{
    return "Checking plug-ins: " + juce::String (done) + " of " + juce::String (total) + utf8 ("\xe2\x80\xa6");
}
} // namespace zarn::discovery
