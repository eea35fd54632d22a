/*
 * Reads and writes the integration settings JSON: the ALIGN and EDIT defaults, an EDIT
 * qualification selection and one custom bundle location per catalogued integration.
 * readIntegrationSettings checks the whole document against a fixed key set and schema versions 2
 * to 4 before filling IntegrationSettings, and sets needsSave when it moves a production editor
 * from the selection into the EDIT default. writeIntegrationSettings emits schema 4 with the same
 * row filter the reader uses. customSettingKey links catalog ids to JSON keys in both directions.
 */
#include "discovery/IntegrationSettings.h"

#include "discovery/IntegrationCatalog.h"
#include "discovery/StrictJson.h"

namespace zarn::discovery
{
namespace
{
    // Pairs a catalog id with its JSON key; both are compared exactly.
    struct KeyOfId
    {
        std::string_view id;
        std::string_view key;
    };

    // Two of these ids have no catalog row: their keys are allowed in the file but never read.
    constexpr KeyOfId kCustomKeys[] = {
        { "integration.synchroarts.vocalign-pro.vst3", "proCustom" },
        { "integration.synchroarts.vocalign-standard.vst3", "standardCustom" },
        { "integration.synchroarts.vocalign-7.vst3", "vocalign7Custom" },
        { "integration.celemony.melodyne.vst3", "melodyneCustom" },
        { "integration.synchroarts.repitch.vst3", "repitchCustom" },
        { "integration.antares.autotune-pro.vst3", "autotuneCustom" },
        { "integration.steinberg.spectralayers.vst3", "spectralayersCustom" },
        { "integration.izotope.rx11-spectral-editor.vst3", "rxSpectralEditorCustom" },
        { "integration.vovious.vovious.vst3", "voviousCustom" },
        { "integration.noiseworks.voiceassist.vst3", "voiceassistCustom" },
    };

    // Required in every schema version; the other custom keys came later and are optional.
    constexpr std::string_view kRequiredCustomKeys[] = { "proCustom", "standardCustom", "melodyneCustom", "voviousCustom" };


    // Linear search of the four required keys.
    bool isRequiredCustomKey (std::string_view key)
    {
        for (auto required : kRequiredCustomKeys)
            if (required == key)
                return true;
        return false;
    }
} // namespace

// An empty view for an id without a key; both loops below treat empty as "skip this row".
std::string_view customSettingKey (std::string_view integrationId)
{
    for (auto& entry : kCustomKeys)
        if (entry.id == integrationId)
            return entry.key;
    return {};
}

bool readIntegrationSettings (std::string_view text, IntegrationSettings& settings, bool& needsSave)
{
    // The outputs are reset first, so every false return leaves settings empty and needsSave
    // false.
    settings = {};
    needsSave = false;

    auto root = jsonlite::parse (text);
    if (! root)
        return false;

    // Any key outside this list fails the whole file; the list covers every key
    // writeIntegrationSettings can emit.
    if (! objectHasOnlyKeys (*root, { "schemaVersion", "alignDefault", "editDefault", "editQualificationSelection",
                                      "proCustom", "standardCustom", "vocalign7Custom", "melodyneCustom", "repitchCustom",
                                      "autotuneCustom", "spectralayersCustom", "rxSpectralEditorCustom", "voviousCustom",
                                      "voiceassistCustom" }))
        return false;

    auto schema = requiredInt (*root, "schemaVersion");
    // Versions 2, 3 and 4 are read by the same code; 1 or 5 fails.
    if (! schema || *schema < 2 || *schema > 4)
        return false;

    auto alignDefault = requiredString (*root, "alignDefault", kMaxSettingTextBytes);
    auto editDefault = requiredString (*root, "editDefault", kMaxSettingTextBytes);
    if (! alignDefault || ! editDefault)
        return false;

    // The four required custom keys must be strings in every version; their values are used only
    // for ids with a macOS host row in the loop below.
    std::map<std::string_view, std::string> requiredCustom;
    for (auto key : kRequiredCustomKeys)
    {
        auto value = requiredString (*root, key, kMaxSettingTextBytes);
        if (! value)
            return false;
        requiredCustom[key] = *value;
    }

    IntegrationSettings read;
    if (! alignDefault->empty())
        read.defaults["align"] = fromUtf8 (*alignDefault);
    if (! editDefault->empty())
        read.defaults["edit"] = fromUtf8 (*editDefault);

    bool valid = true;
    // An absent optional key reads as empty; a present one that requiredString rejects marks the
    // file invalid, but reading goes on until the final check.
    auto optionalSetting = [&] (std::string_view key) -> std::string
    {
        if (jsonlite::child (*root, key) == nullptr)
            return {};
        auto value = requiredString (*root, key, kMaxSettingTextBytes);
        if (! value)
        {
            valid = false;
            return {};
        }
        return *value;
    };

    auto selection = optionalSetting ("editQualificationSelection");
    if (! selection.empty())
    {
        // Only a macOS EDIT catalog row is accepted. A recordedSetupOnly row keeps the selection;
        // any other EDIT row overwrites the EDIT default with the id, and needsSave asks the
        // caller to rewrite the file.
        auto* row = findCatalogEntry (selection, platform::PlatformId::macOS);
        if (row == nullptr || row->module != platform::ModuleId::edit)
            valid = false;
        else if (row->recordedSetupOnly)
            read.editQualificationSelection = fromUtf8 (selection);
        else
        {
            // A production editor is simply the EDIT default; the file is migrated.
            read.defaults["edit"] = fromUtf8 (selection);
            needsSave = true;
        }
    }

    // Locations are read only for host rows with a key; empty values add nothing.
    for (auto& row : kCatalog)
    {
        auto key = customSettingKey (row.id);
        if (key.empty() || ! isHostCatalogRow (row, platform::PlatformId::macOS))
            continue;
        auto value = isRequiredCustomKey (key) ? requiredCustom[key] : optionalSetting (key);
        if (! value.empty())
            read.customLocations[juce::String (row.id.data(), row.id.size())] = fromUtf8 (value);
    }

    // needsSave is reported only on success.
    if (! valid)
    {
        needsSave = false;
        return false;
    }

    settings = std::move (read);
    return true;
}

std::string writeIntegrationSettings (const IntegrationSettings& settings)
{
    // A missing map key is written as an empty string, which the reader treats as absent.
    auto valueOf = [] (const std::map<juce::String, juce::String>& map, const juce::String& key) -> std::string
    {
        auto found = map.find (key);
        return found != map.end() ? found->second.toStdString() : std::string();
    };

    std::string text = "{";
    // Always written as schema 4, with editQualificationSelection present even when empty.
    text += quoteJson ("schemaVersion") + ":4";
    text += "," + quoteJson ("alignDefault") + ":" + quoteJson (valueOf (settings.defaults, "align"));
    text += "," + quoteJson ("editDefault") + ":" + quoteJson (valueOf (settings.defaults, "edit"));
    text += "," + quoteJson ("editQualificationSelection") + ":" + quoteJson (settings.editQualificationSelection.toStdString());

    // The same filter as the reader: only host rows with a key are written, each as an empty
    // string when no location is set.
    for (auto& row : kCatalog)
    {
        auto key = customSettingKey (row.id);
        if (key.empty() || ! isHostCatalogRow (row, platform::PlatformId::macOS))
            continue;
        text += "," + quoteJson (key) + ":"
                + quoteJson (valueOf (settings.customLocations, juce::String (row.id.data(), row.id.size())));
    }
    return text + "}";
}
} // namespace zarn::discovery
