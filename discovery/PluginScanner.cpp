#include "discovery/PluginScanner.h"

#include "discovery/CandidateQualification.h"
#include "discovery/IntegrationSettings.h"
#include "platform/AtomicFile.h"
#include "storage/DataRoots.h"

using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;
using zarn::platform::PlatformId;

namespace zarn::discovery
{
std::vector<juce::File> standardVst3Roots()
{
    return { juce::File ("/usr/lib/vst3"), juce::File ("/usr/local/lib/vst3"),
             storage::homeFolder().getChildFile (".vst3") };
}
} // namespace zarn::discovery

namespace
{
constexpr const char* kCrashMarkerName = "RecentlyCrashedPluginsList";

const zarn::discovery::CatalogEntry* macRow (const juce::String& integrationId)
{
    return zarn::discovery::findCatalogEntry (integrationId.toStdString(), PlatformId::macOS);
}

// Reads a file of 1 to maxBytes bytes as UTF-8 text; nullopt when it is missing or out of size.
std::optional<std::string> readBoundedText (const juce::File& file, std::int64_t maxBytes)
{
    if (! file.existsAsFile())
        return std::nullopt;
    auto size = file.getSize();
    if (size < 1 || size > maxBytes)
        return std::nullopt;
    return file.loadFileAsString().toStdString();
}
} // namespace

PluginScanner::PluginScanner()
{
    refreshPaths();
}

void PluginScanner::refreshPaths()
{
    const juce::ScopedLock sl (lock);
    if (storageFolder == juce::File())
        storageFolder = zarn::storage::applicationDataRoot();
    cacheFile = storageFolder.getChildFile ("discovery-cache.json");
    settingsFile = storageFolder.getChildFile ("integration-settings.json");
}

void PluginScanner::setStorageFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);
    storageFolder = folder;
    settingsLoaded = false;
    refreshPaths();
}

std::vector<DiscoveredPlugin> PluginScanner::getPlugins() const { const juce::ScopedLock sl (lock); return plugins; }
bool PluginScanner::hasARAPlugins() const { const juce::ScopedLock sl (lock); return araPluginsPresent; }
std::uint8_t PluginScanner::getScanPhase() const { const juce::ScopedLock sl (lock); return scanPhase; }
std::uint64_t PluginScanner::getScanGeneration() const { const juce::ScopedLock sl (lock); return scanGeneration; }
bool PluginScanner::usedCache() const { const juce::ScopedLock sl (lock); return cacheUsed; }
juce::String PluginScanner::getLastInterruptedCandidate() const { const juce::ScopedLock sl (lock); return lastInterruptedCandidate; }
juce::String PluginScanner::getLastFailure() const { const juce::ScopedLock sl (lock); return lastFailure; }
juce::File PluginScanner::getCacheFile() const { const juce::ScopedLock sl (lock); return cacheFile; }
juce::File PluginScanner::getSettingsFile() const { const juce::ScopedLock sl (lock); return settingsFile; }
juce::File PluginScanner::getCrashMarkerFile() const { const juce::ScopedLock sl (lock); return storageFolder.getChildFile (kCrashMarkerName); }

std::vector<juce::File> PluginScanner::standardSearchRoots() { return zarn::discovery::standardVst3Roots(); }

void PluginScanner::publishScanResult (ScanResult result)
{
    const juce::ScopedLock sl (lock);
    plugins = std::move (result.plugins);
    araPluginsPresent = result.hasARAPlugins;
    cacheUsed = result.usedCache;
    scanPhase = result.phase;
    lastInterruptedCandidate = result.lastInterruptedCandidate;
    lastFailure = result.failure;
}

void PluginScanner::writeCrashMarker (const juce::File& bundle)
{
    // A marker that cannot be written is not reported: the inspection goes on regardless.
    zarn::platform::writeTextAtomically (getCrashMarkerFile(), bundle.getFullPathName() + "\r\n");
}

void PluginScanner::deleteCrashMarker()
{
    getCrashMarkerFile().deleteFile();
}

//==============================================================================
// Settings

bool PluginScanner::loadSettings()
{
    const juce::ScopedLock sl (lock);
    refreshPaths();
    if (settingsLoaded)
        return true;

    // A missing or refused file is not read again in this run: the settings stay empty and
    // the next successful change replaces it.
    settingsLoaded = true;
    customLocations.clear();
    defaults.clear();
    editQualificationSelection.clear();

    auto text = readBoundedText (settingsFile, zarn::discovery::kMaxSettingsFileBytes);
    if (! text)
        return false;

    zarn::discovery::IntegrationSettings read;
    bool needsSave = false;
    if (! zarn::discovery::readIntegrationSettings (*text, read, needsSave))
        return false;

    customLocations = std::move (read.customLocations);
    defaults = std::move (read.defaults);
    editQualificationSelection = read.editQualificationSelection;
    return needsSave ? saveSettings() : true;
}

bool PluginScanner::saveSettings()
{
    const juce::ScopedLock sl (lock);
    zarn::discovery::IntegrationSettings current { customLocations, defaults, editQualificationSelection };
    auto text = zarn::discovery::writeIntegrationSettings (current);
    return zarn::platform::writeFileAtomically (settingsFile, text.data(), text.size());
}

bool PluginScanner::setCustomLocation (const juce::String& integrationId, const juce::File& bundle, juce::String& errorText)
{
    const juce::ScopedLock sl (lock);
    errorText.clear();
    loadSettings();

    auto* row = macRow (integrationId);
    if (row == nullptr || ! row->launchVisible)
    {
        errorText = "This integration is not an explicit P05 location target.";
        return false;
    }

    const juce::String product (row->product.data(), row->product.size());
    const juce::String vendor (row->vendor.data(), row->vendor.size());

    if (! bundle.isDirectory() || ! bundle.getFileExtension().equalsIgnoreCase (".vst3"))
    {
        errorText = "Choose the exact VST3 plug-in for " + product + ".";
        return false;
    }

    // Counted in bytes: the settings reader refuses a text longer than this, so a longer
    // path would be stored and then lost with the whole file at the next start.
    if (bundle.getFullPathName().getNumBytesAsUTF8() > zarn::discovery::kMaxSettingTextBytes)
    {
        errorText = "That plugin location is too long to store safely.";
        return false;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    writeCrashMarker (bundle);
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());
    deleteCrashMarker();

    const auto noIdentity = "The selected bundle did not expose the expected " + vendor + " identity.";
    if (descriptions.isEmpty())
    {
        errorText = noIdentity;
        return false;
    }

    bool sawOtherIntegration = false, sawRejectedVersion = false, validationFailed = false;
    for (auto* description : descriptions)
    {
        if (description == nullptr)
            continue;
        auto grade = zarn::discovery::qualifyDescription (*description, bundle);
        if (grade.entry == nullptr)
            continue;
        if (grade.entry->id != row->id)
        {
            sawOtherIntegration = true;
            continue;
        }
        if (grade.state == IntegrationState::unsupportedVersion)
            sawRejectedVersion = true;
        if (grade.state != IntegrationState::supported && grade.state != IntegrationState::ready)
            continue;

        if (row->loadValidationPermitted)
        {
            juce::String validationError;
            writeCrashMarker (bundle);
            bool valid = zarn::discovery::validateAraFactory (format, *description, *row, validationError);
            deleteCrashMarker();
            if (! valid)
            {
                errorText = "The exact product/version was found, but its expected ARA factory could not be validated. "
                            + validationError;
                validationFailed = true;
                continue;
            }
        }

        customLocations[integrationId] = bundle.getFullPathName();
        if (saveSettings())
        {
            errorText.clear();
            return true;
        }
        errorText = "The exact plugin was validated, but its custom location could not be saved.";
        return false;
    }

    if (sawRejectedVersion)
        errorText = "This installed version has not been qualified for Zarn.";
    else if (sawOtherIntegration)
        errorText = "The selected bundle is a different integration. Choose the exact " + product + " bundle.";
    else if (! validationFailed)
        errorText = noIdentity;
    return false;
}

bool PluginScanner::useAutomaticLocation (const juce::String& integrationId, juce::String& errorText)
{
    const juce::ScopedLock sl (lock);
    errorText.clear();
    loadSettings();

    if (macRow (integrationId) == nullptr)
    {
        errorText = "This integration is not an explicit P05 location target.";
        return false;
    }

    customLocations.erase (integrationId);
    if (! saveSettings())
    {
        errorText = "Automatic location could not be saved.";
        return false;
    }
    return true;
}

juce::String PluginScanner::getCustomLocation (const juce::String& integrationId)
{
    const juce::ScopedLock sl (lock);
    loadSettings();
    auto found = customLocations.find (integrationId);
    return found != customLocations.end() ? found->second : juce::String();
}

bool PluginScanner::setDefaultIntegration (ModuleId module, const juce::String& integrationId, juce::String& errorText)
{
    const juce::ScopedLock sl (lock);
    errorText.clear();
    loadSettings();

    const bool isEdit = module == ModuleId::edit;
    auto* row = macRow (integrationId);
    if (row == nullptr || row->module != module)
    {
        errorText = "That integration is not a valid default for this product.";
        return false;
    }

    if (scanPhase != phaseComplete)
    {
        errorText = isEdit ? "Wait for plugin discovery to finish before choosing an EDIT default."
                           : "Wait for plugin discovery to finish before choosing an ALIGN default.";
        return false;
    }

    bool qualifies = false;
    for (auto& plugin : plugins)
    {
        if (plugin.integrationId != integrationId)
            continue;
        const bool ready = plugin.state == IntegrationState::supported || plugin.state == IntegrationState::ready;
        // ALIGN also accepts an ARA-capable VocAlign of an untested version.
        if (ready || (! isEdit && plugin.state == IntegrationState::unsupportedVersion && plugin.araCapable))
        {
            qualifies = true;
            break;
        }
    }
    if (! qualifies)
    {
        errorText = isEdit ? "Only a qualified, ready EDIT integration can be a default."
                           : "Choose an installed VocAlign integration; untested versions remain marked as untested.";
        return false;
    }

    defaults[isEdit ? "edit" : "align"] = integrationId;
    if (isEdit)
        editQualificationSelection.clear();
    if (! saveSettings())
    {
        errorText = "The default could not be saved.";
        return false;
    }
    return true;
}

bool PluginScanner::setFoundEditDefault (const juce::String& editorId, juce::String& errorText)
{
    const juce::ScopedLock sl (lock);
    errorText.clear();
    loadSettings();

    if (! editorId.startsWith ("ara."))
    {
        errorText = "That editor is not a valid default for EDIT.";
        return false;
    }

    defaults["edit"] = editorId;
    editQualificationSelection.clear();
    if (! saveSettings())
    {
        errorText = "The default could not be saved.";
        return false;
    }
    return true;
}

juce::String PluginScanner::getDefaultIntegration (ModuleId module)
{
    const juce::ScopedLock sl (lock);
    loadSettings();
    auto found = defaults.find (module == ModuleId::edit ? "edit" : "align");
    return found != defaults.end() ? found->second : juce::String();
}

bool PluginScanner::setEditQualificationIntegration (const juce::String& integrationId, juce::String& errorText)
{
    const juce::ScopedLock sl (lock);
    errorText.clear();
    loadSettings();

    const auto previous = editQualificationSelection;

    if (integrationId.isEmpty())
    {
        editQualificationSelection.clear();
        if (! saveSettings())
        {
            editQualificationSelection = previous;
            errorText = "The EDIT qualification selection could not be cleared.";
            return false;
        }
        return true;
    }

    auto* row = macRow (integrationId);
    if (row == nullptr || row->module != ModuleId::edit)
    {
        errorText = "That integration is not an explicit EDIT qualification candidate.";
        return false;
    }
    if (scanPhase != phaseComplete)
    {
        errorText = "Wait for plugin discovery to finish before choosing an EDIT editor.";
        return false;
    }

    bool available = false;
    for (auto& plugin : plugins)
        if (plugin.integrationId == integrationId && plugin.path.isNotEmpty()
            && (plugin.state == IntegrationState::detectedUnqualified || plugin.state == IntegrationState::experimental
                || plugin.state == IntegrationState::loadFailed))
            available = true;
    if (! available)
    {
        errorText = "That EDIT qualification candidate is no longer available.";
        return false;
    }

    editQualificationSelection = integrationId;
    if (! saveSettings())
    {
        editQualificationSelection = previous;
        errorText = "The EDIT qualification selection could not be saved.";
        return false;
    }
    return true;
}

juce::String PluginScanner::getEditQualificationIntegration()
{
    const juce::ScopedLock sl (lock);
    loadSettings();
    return editQualificationSelection;
}

//==============================================================================
// Discovery cache

bool PluginScanner::loadCache (std::vector<CacheData>& items, juce::String& platform, juce::String& architecture)
{
    const juce::ScopedLock sl (lock);
    items.clear();
    auto text = readBoundedText (cacheFile, zarn::discovery::kMaxCacheFileBytes);
    return text && zarn::discovery::readDiscoveryCache (*text, items, platform, architecture);
}

bool PluginScanner::saveCache (const std::vector<CacheData>& items, std::string_view platform, std::string_view architecture)
{
    const juce::ScopedLock sl (lock);
    auto text = zarn::discovery::writeDiscoveryCache (items, platform, architecture);
    if (! text)
        return false;
    return zarn::platform::writeFileAtomically (cacheFile, text->data(), text->size());
}
