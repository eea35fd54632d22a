/*
 * Turns the discovery inputs into the plain DiscoveryPageModel that the Plug-Ins and Default
 * Plug-Ins pages show, and fills product facts from the same discovered rows.
 * buildPlugInsPageModel works in one pass: integration rows, ALIGN options and choice, EDIT
 * options and choice, then the scan and editor lines, the empty state, the editor lists and the
 * busy flags. PlugInsPageState is the only state kept between builds; it remembers the last scan
 * generation seen, the time recorded for the last search and a result line for a search the user
 * asked for, so each call must get the same state object.
 */
#include "ui/PlugInsPageModel.h"

#include "discovery/IntegrationChoice.h"
#include "ui/ErrorPresenter.h"

namespace ui
{
namespace
{
    using zarn::platform::IntegrationState;
    using zarn::platform::ModuleId;

    // Linear search by id; the builders use it to keep only the first option for each id.
    bool hasOption (const std::vector<DiscoveryPageModel::Option>& options, const juce::String& id)
    {
        for (const auto& option : options)
            if (option.first == id)
                return true;
        return false;
    }

    // Phases 1 and 2 both count as a scan in progress, for the scan line and the busy flag.
    bool scanRunning (std::uint8_t phase) { return phase == 1 || phase == 2; }

    IntegrationRowModel rowModel (const DiscoveredPlugin& row)
    {
        IntegrationRowModel model;
        model.id = row.integrationId;
        model.name = row.name;
        // A ready row with a qualified version shows that; any other row falls back to the version
        // from its description.
        model.version = zarn::discovery::isReadyState (row.state) && row.qualifiedVersion.isNotEmpty() ? row.qualifiedVersion
                                                                                                      : row.description.version;
        model.state = zarn::discovery::stateLabel (row.state);
        const bool custom = row.source == zarn::discovery::LocationSource::custom;
        model.locationSource = custom ? "custom" : "automatic";
        model.reason = copy::plainScanReason (row.failure);
        // The catalog lists qualified versions with "|" between them, shown as "11, 12" for
        // "11|12"; with no catalog entry the field stays empty.
        if (const auto* entry = zarn::discovery::findCatalogEntry (row.integrationId.toStdString(), zarn::platform::PlatformId::macOS))
            model.qualifiedVersions = zarn::discovery::fromUtf8 (entry->qualifiedVersions).replace ("|", ", ");
        // Compares the state label, so a row labelled "experimental" never offers a location, and
        // only a custom location can be reset to the standard one.
        model.offersLocation = row.launchVisible && model.state != "experimental";
        model.offersStandardLocation = custom && model.offersLocation;
        model.isEdit = row.module == ModuleId::edit;
        return model;
    }
} // namespace

juce::String pageClockTime (juce::Time time)
{
    // Hours are not padded and minutes are, giving 9:05 and 14:07.
    return juce::String (time.getHours()) + ":" + juce::String (time.getMinutes()).paddedLeft ('0', 2);
}

DiscoveryPageModel buildPlugInsPageModel (const PlugInsPageInputs& in, PlugInsPageState& state)
{
    DiscoveryPageModel model;

    for (const auto& row : in.rows)
        model.integrations.push_back (rowModel (row));

    for (const auto& plugin : in.plugins)
    {
        // Only selectable ALIGN candidates become options, each id once; an untested version keeps
        // its slot with a note added to its label.
        if (plugin.module != ModuleId::align || ! zarn::discovery::isOwnerSelectableAlignCandidate (plugin)
            || hasOption (model.alignOptions, plugin.integrationId))
            continue;
        auto label = plugin.name;
        if (plugin.state == IntegrationState::unsupportedVersion)
            label << "  (not yet tested)";
        model.alignOptions.emplace_back (plugin.integrationId, label);
    }

    // The given default is used even if it names no option; only an empty one falls back to the
    // first option, and with no options the choice stays empty.
    model.alignChoice = in.alignDefault;
    if (model.alignChoice.isEmpty() && ! model.alignOptions.empty())
        model.alignChoice = model.alignOptions.front().first;

    // EDIT options come first from ready, ARA-capable rows that have an id and a path, then from
    // "ara." candidates; a candidate whose id a row already gave is skipped, so the row's label
    // wins.
    for (const auto& row : in.rows)
        if (row.module == ModuleId::edit && row.integrationId.isNotEmpty() && row.path.isNotEmpty()
            && zarn::discovery::isReadyState (row.state) && row.araCapable && ! hasOption (model.editOptions, row.integrationId))
            model.editOptions.emplace_back (row.integrationId, zarn::discovery::editChoiceLabel (row));
    for (const auto& entry : in.editCandidates)
        if (entry.integrationId.startsWith ("ara.") && zarn::discovery::isReadyEditEditor (entry)
            && ! hasOption (model.editOptions, entry.integrationId))
            model.editOptions.emplace_back (entry.integrationId, zarn::discovery::editChoiceLabel (entry));

    // Unlike ALIGN, the EDIT default is kept only when it is one of the options; otherwise the
    // first ready editor in plugin order that is an option, else the first option.
    if (hasOption (model.editOptions, in.editDefault))
        model.editChoice = in.editDefault;
    if (model.editChoice.isEmpty())
        for (const auto& plugin : in.plugins)
            if (zarn::discovery::isReadyEditEditor (plugin) && hasOption (model.editOptions, plugin.integrationId))
            {
                model.editChoice = plugin.integrationId;
                break;
            }
    if (model.editChoice.isEmpty() && ! model.editOptions.empty())
        model.editChoice = model.editOptions.front().first;

    // The single-option label comes only from in.rows, so a choice that only a candidate gave
    // leaves it empty; the version is appended after a separator only when one exists.
    for (const auto& row : in.rows)
        if (row.integrationId == model.editChoice && model.editChoice.isNotEmpty())
        {
            model.editOnlyOptionLabel = row.name;
            const auto version = zarn::discovery::displayVersion (row);
            if (version.isNotEmpty())
                model.editOnlyOptionLabel << juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) << version;
            break;
        }

    // Each new generation is taken once, so repeated builds during the same phase do not move the
    // search time or recount.
    if (in.phase == 3 && in.generation != state.lastSeenScanGeneration)
    {
        state.lastSeenScanGeneration = in.generation;
        state.lastSearchedTime = in.now;
        // Only a scan the user asked for produces a result line, such as "Searched at 14:07: 1
        // supported plug-in found"; it stays until the next such scan and is shown whenever no
        // scan runs.
        if (state.scanRequestedByUser)
        {
            state.scanRequestedByUser = false;
            int count = 0;
            // Counts ready rows only; a count of 1 gets the singular wording.
            for (const auto& row : in.rows)
                count += zarn::discovery::isReadyState (row.state) ? 1 : 0;
            state.scanResultLine = "Searched at " + pageClockTime (in.now) + ": " + juce::String (count)
                                   + (count == 1 ? " supported plug-in found" : " supported plug-ins found");
        }
    }

    if (! scanRunning (in.phase) && state.scanResultLine.isNotEmpty())
        model.scanLine = state.scanResultLine;
    else
        model.scanLine = copy::scanLine (scanRunning (in.phase), false,
                                         state.lastSearchedTime.toMilliseconds() != 0 ? pageClockTime (state.lastSearchedTime) : juce::String());

    // The editor search line appears for an interrupted candidate or in phases 4 and 5.
    if (in.lastInterruptedCandidate.isNotEmpty() || in.phase == 4 || in.phase == 5)
        model.editorSearchLine = copy::scanLine (false, true, {});

    if (model.alignOptions.size() == 1)
        model.alignOnlyOptionLabel = model.alignOptions.front().second;

    // The empty state is built only in phase 3 and names each product not detected.
    if (in.phase == 3)
    {
        std::vector<copy::Product> missing;
        if (! in.alignDetected)
            missing.push_back (copy::ALIGN);
        if (! in.editDetected)
            missing.push_back (copy::EDIT);
        model.emptyState = copy::pluginsEmptyState (missing);
    }

    for (const auto& entry : in.editCandidates)
    {
        if (! entry.integrationId.startsWith ("ara."))
            continue;
        // An editor missing from in.editors counts as not added by the user.
        bool manual = false;
        for (const auto& editor : in.editors)
            if (editor.id == entry.integrationId)
            {
                manual = editor.manual;
                break;
            }
        model.foundEditors.push_back ({ entry.integrationId, entry.name, entry.qualifiedVersion, entry.untested, manual });
    }

    // Every alignment plug-in is listed as untested and never as added by the user.
    for (const auto& plugin : in.alignmentPlugins)
        model.unsupportedAlignCandidates.push_back ({ plugin.id, plugin.name, plugin.version, true, false });

    model.message = in.message;
    // The busy flags stay set until nowMs reaches the recorded busy deadlines, even after the
    // phase or search has stopped.
    model.scanning = scanRunning (in.phase) || in.nowMs < state.scanBusyUntil;
    model.searchingEditors = in.searchBusy || in.nowMs < state.searchBusyUntil;
    model.addingEditor = in.addBusy;
    return model;
}

void fillPluginFacts (copy::PlatformFacts& facts, const std::vector<DiscoveredPlugin>& rows)
{
    // For each product the first counting row sets its name and ready flag; ALIGN also counts an
    // unsupported version. Nothing here clears a record, so one already marked ready stays ready.
    for (auto product : { copy::ALIGN, copy::EDIT })
    {
        const auto module = product == copy::ALIGN ? ModuleId::align : ModuleId::edit;
        auto& record = facts.products[(size_t) product];
        for (const auto& row : rows)
        {
            const bool counts = row.module == module
                                && (zarn::discovery::isReadyState (row.state)
                                    || (product == copy::ALIGN && row.state == IntegrationState::unsupportedVersion));
            if (counts)
            {
                record.pluginReady = true;
                record.pluginName = row.name;
                break;
            }
        }
    }
}
} // namespace ui
