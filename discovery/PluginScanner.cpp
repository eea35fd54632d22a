/*
 * Finds the catalog's VST3 plug-ins on disk, grades them, and keeps the user's custom locations
 * and default choices, with the shared state behind one lock. scanCandidates turns catalog rows
 * and custom locations into candidate bundles. scanInternal then either republishes the discovery
 * cache when it still matches every candidate, or loads each bundle, qualifies its descriptions,
 * validates the ARA factory where the row allows it, and writes a fresh cache before publishing
 * through publishScanResult. During each load a crash marker file names the bundle, so a run that
 * dies inside a plug-in leaves that path behind and the next scan lists it as failed instead of
 * loading it again. Settings are read on the first loadSettings call and rewritten in full by
 * saveSettings after each accepted change.
 */
#include "discovery/PluginScanner.h"

#include "discovery/CandidateQualification.h"
#include "discovery/IntegrationSettings.h"
#include "platform/AtomicFile.h"
#include "storage/DataRoots.h"

#include <algorithm>
#include <optional>
#include <set>

using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;
using zarn::platform::PlatformId;
using zarn::discovery::fromUtf8;

namespace zarn::discovery
{
// The three fixed roots, searched in this order; the last one lies under the home folder from
// storage::homeFolder.
std::vector<juce::File> standardVst3Roots()
{
    return { juce::File ("/usr/lib/vst3"), juce::File ("/usr/local/lib/vst3"),
             storage::homeFolder().getChildFile (".vst3") };
}

void addCandidate (std::vector<CandidateSpec>& candidates, const CatalogEntry& entry, const juce::File& bundle,
                   LocationSource source)
{
    // A default-constructed File names no path, so it never becomes a candidate.
    if (bundle == juce::File())
        return;
    // Same integration, same bundle and same source counts as a duplicate; the first one is kept
    // and insertion order is preserved.
    for (auto& c : candidates)
        if (c.entry->id == entry.id && c.bundle == bundle && c.source == source)
            return;
    candidates.push_back ({ &entry, bundle, source });
}

std::vector<CandidateSpec> scanCandidates (const std::map<juce::String, juce::String>& customLocations)
{
    std::vector<CandidateSpec> candidates;
    const auto roots = standardVst3Roots();
    for (auto& row : kCatalog)
    {
        // Only macOS rows produce candidates.
        if (row.platform != platform::PlatformId::macOS)
            continue;

        // A custom location replaces the standard roots for that row entirely: even when its text
        // is relative and ignored, the row gets no automatic candidates.
        auto custom = customLocations.find (fromUtf8 (row.id));
        if (custom != customLocations.end())
        {
            // A relative text would resolve against the working folder: it names no bundle.
            if (juce::File::isAbsolutePath (custom->second))
                addCandidate (candidates, row, juce::File (custom->second), LocationSource::custom);
            continue;
        }

        // Every root is joined with every non-empty bundle name, whether or not the result exists:
        // three roots and two names give six candidates for one row.
        for (auto& root : roots)
            for (auto name : row.bundleNames)
                if (! name.empty())
                    addCandidate (candidates, row, root.getChildFile (fromUtf8 (name)), LocationSource::automatic);
    }
    return candidates;
}

// Fills only the catalog fields and the matching description fields; state, compatibility and
// failure stay at their defaults for the caller to set.
DiscoveredPlugin basePlugin (const CatalogEntry& entry, const juce::File& bundle, LocationSource source)
{
    DiscoveredPlugin plugin;
    plugin.integrationId = fromUtf8 (entry.id);
    plugin.module = entry.module;
    plugin.name = fromUtf8 (entry.product);
    plugin.manufacturer = fromUtf8 (entry.vendor);
    plugin.path = bundle.getFullPathName();
    plugin.source = source;
    plugin.launchVisible = entry.launchVisible;
    plugin.loadValidationPermitted = entry.loadValidationPermitted;
    plugin.description.name = plugin.name;
    plugin.description.descriptiveName = plugin.name;
    plugin.description.manufacturerName = plugin.manufacturer;
    plugin.description.pluginFormatName = fromUtf8 (entry.format);
    plugin.description.fileOrIdentifier = plugin.path;
    return plugin;
}
} // namespace zarn::discovery

namespace
{
constexpr const char* kCrashMarkerName = "RecentlyCrashedPluginsList";

// The marker holds a path or two; anything longer is not a marker this program wrote.
constexpr std::int64_t kMaxCrashMarkerBytes = 64 * 1024;

// The pass writes and accepts the cache under these texts whatever it runs on.
const juce::String kPassPlatform = "macos";
const juce::String kPassArchitecture = "x86_64";

const char* const kNotFound = "No matching plugin bundle was found at this location.";
const char* const kInterrupted = "The previous discovery was interrupted while inspecting this candidate. Press Rescan to retry.";
const char* const kNoDescription = "The candidate was found but did not expose a readable VST3 description.";
const char* const kNoIdentity = "The candidate identity did not match an explicit P05 integration.";
const char* const kOtherIntegration = "The selected path does not contain the expected integration.";
// Ends with a space because the validator's message is appended directly after it.
const char* const kValidationFailed = "The exact product/version was found, but its expected ARA factory could not be validated. ";
const char* const kCacheNotWritten = "Discovery completed, but its cache could not be written; the next launch may rescan.";
const char* const kNoInstallation = "No qualified installation was found in the bounded locations.";

// Looks up the macOS row only; an id without one gives nullptr, and each setter treats that as a
// refusal.
const zarn::discovery::CatalogEntry* macRow (const juce::String& integrationId)
{
    return zarn::discovery::findCatalogEntry (integrationId.toStdString(), PlatformId::macOS);
}

// The marker's lines, split at LF or CR LF; a text that ends with a line break yields a
// final empty line.
juce::StringArray splitMarkerLines (const juce::String& text)
{
    juce::StringArray lines;
    int start = 0;
    for (;;)
    {
        auto lf = text.indexOfChar (start, '\n');
        if (lf < 0)
        {
            lines.add (text.substring (start));
            return lines;
        }
        // Only a CR directly before the LF is dropped: "a\r\nb" gives "a" and "b", while a lone CR
        // elsewhere stays in its line. The lf > start test keeps an empty line from reaching back
        // before start.
        auto end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
        lines.add (text.substring (start, end));
        start = lf + 1;
    }
}

// The first line of the marker, trimmed; empty when the marker is absent, empty or not one.
juce::String readInterruptedCandidate (const juce::File& marker)
{
    if (! marker.existsAsFile())
        return {};
    juce::FileInputStream in (marker);
    if (! in.openedOk())
        return {};
    juce::MemoryBlock bytes;
    // At most kMaxCrashMarkerBytes are read, so an oversized file gives only its start. Index 0
    // always exists because the split returns at least one line.
    in.readIntoMemoryBlock (bytes, (ssize_t) kMaxCrashMarkerBytes);
    return splitMarkerLines (bytes.toString())[0].trim();
}

// Reads a file of 1 to maxBytes bytes as UTF-8 text; nullopt when it is missing or out of size.
std::optional<std::string> readBoundedText (const juce::File& file, std::int64_t maxBytes)
{
    if (! file.existsAsFile())
        return std::nullopt;
    auto size = file.getSize();
    // A size of 0 is refused, so an empty settings or cache file counts as missing.
    if (size < 1 || size > maxBytes)
        return std::nullopt;
    return file.loadFileAsString().toStdString();
}
} // namespace

PluginScanner::PluginScanner()
{
    // Sets cacheFile and settingsFile before any other member can use them.
    refreshPaths();
}

void PluginScanner::refreshPaths()
{
    const juce::ScopedLock sl (lock);
    // An unset folder falls back to the application data root; once set, later refreshes keep it.
    if (storageFolder == juce::File())
        storageFolder = zarn::storage::applicationDataRoot();
    cacheFile = storageFolder.getChildFile ("discovery-cache.json");
    settingsFile = storageFolder.getChildFile ("integration-settings.json");
}

void PluginScanner::setStorageFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);
    storageFolder = folder;
    // Makes the next loadSettings read the settings file of the new folder instead of keeping the
    // old values.
    settingsLoaded = false;
    refreshPaths();
}

// Each getter copies under the lock, so the caller gets a snapshot that a running scan cannot
// change underneath it.
std::vector<DiscoveredPlugin> PluginScanner::getPlugins() const { const juce::ScopedLock sl (lock); return plugins; }
bool PluginScanner::hasARAPlugins() const { const juce::ScopedLock sl (lock); return araPluginsPresent; }
std::uint8_t PluginScanner::getScanPhase() const { const juce::ScopedLock sl (lock); return scanPhase; }
std::uint64_t PluginScanner::getScanGeneration() const { const juce::ScopedLock sl (lock); return scanGeneration; }
bool PluginScanner::usedCache() const { const juce::ScopedLock sl (lock); return cacheUsed; }
juce::String PluginScanner::getLastInterruptedCandidate() const { const juce::ScopedLock sl (lock); return lastInterruptedCandidate; }
juce::String PluginScanner::getLastFailure() const { const juce::ScopedLock sl (lock); return lastFailure; }
juce::File PluginScanner::getCacheFile() const { const juce::ScopedLock sl (lock); return cacheFile; }
juce::File PluginScanner::getSettingsFile() const { const juce::ScopedLock sl (lock); return settingsFile; }
// Derived on each call from the current storage folder, so it follows setStorageFolder.
juce::File PluginScanner::getCrashMarkerFile() const { const juce::ScopedLock sl (lock); return storageFolder.getChildFile (kCrashMarkerName); }

std::vector<juce::File> PluginScanner::standardSearchRoots() { return zarn::discovery::standardVst3Roots(); }

void PluginScanner::publishScanResult (ScanResult result)
{
    const juce::ScopedLock sl (lock);
    // All fields are replaced together under the lock, so a reader never sees the plug-ins of one
    // pass with the phase or failure of another.
    plugins = std::move (result.plugins);
    araPluginsPresent = result.hasARAPlugins;
    cacheUsed = result.usedCache;
    scanPhase = result.phase;
    lastInterruptedCandidate = result.lastInterruptedCandidate;
    lastFailure = result.failure;
}

// Replaces the whole marker with this bundle's path and a CR LF, so it names one path, which
// readInterruptedCandidate reads back as the first line.
void PluginScanner::writeCrashMarker (const juce::File& bundle)
{
    // A marker that cannot be written is not reported: the inspection goes on regardless.
    zarn::platform::writeTextAtomically (getCrashMarkerFile(), bundle.getFullPathName() + "\r\n");
}

void PluginScanner::removeFromCrashMarker (const juce::File& bundle)
{
    const auto marker = getCrashMarkerFile();
    const auto path = bundle.getFullPathName();

    juce::StringArray kept;
    // An absent or oversized marker leaves kept empty, and the file is deleted below. Example:
    // "/a.vst3\r\n" splits into "/a.vst3" and "", so removing /a.vst3 keeps one empty line and
    // writes an empty file.
    if (marker.existsAsFile() && marker.getSize() <= kMaxCrashMarkerBytes)
        for (auto& line : splitMarkerLines (marker.loadFileAsString()))
            if (line != path)
                kept.add (line);

    // A marker that ended with a line break keeps its final empty line: after a normal
    // inspection the file stays, empty.
    if (kept.isEmpty())
        marker.deleteFile();
    else
        zarn::platform::writeTextAtomically (marker, kept.joinIntoString ("\n").replace ("\n", "\r\n"));
}

void PluginScanner::deleteCrashMarker()
{
    // Unlike removeFromCrashMarker, this deletes the file whatever paths it holds.
    getCrashMarkerFile().deleteFile();
}

//==============================================================================
// Settings

bool PluginScanner::loadSettings()
{
    // Callers that already hold the lock call this again; a juce CriticalSection lets the same
    // thread re-enter it.
    const juce::ScopedLock sl (lock);
    // Paths are refreshed on every call, even once loaded, so a changed storage folder is picked
    // up.
    refreshPaths();
    if (settingsLoaded)
        return true;

    // A missing or refused file is not read again in this run: the settings stay empty and
    // the next successful change replaces it.
    settingsLoaded = true;
    // Cleared before reading, so a refused file leaves all three settings empty rather than
    // keeping values from an earlier folder.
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
    // A migrated file is rewritten once; the result is then the save's, so false can also mean the
    // settings were read but not written back.
    return needsSave ? saveSettings() : true;
}

bool PluginScanner::saveSettings()
{
    const juce::ScopedLock sl (lock);
    // The whole file is rebuilt from the in-memory settings each time, never patched.
    zarn::discovery::IntegrationSettings current { customLocations, defaults, editQualificationSelection };
    auto text = zarn::discovery::writeIntegrationSettings (current);
    return zarn::platform::writeFileAtomically (settingsFile, text.data(), text.size());
}

bool PluginScanner::setCustomLocation (const juce::String& integrationId, const juce::File& bundle, juce::String& errorText)
{
    const juce::ScopedLock sl (lock);
    errorText.clear();
    // Loaded first, so the save below writes the other stored settings back instead of empty ones.
    loadSettings();

    auto* row = macRow (integrationId);
    // Only launch-visible macOS rows accept a custom location.
    if (row == nullptr || ! row->launchVisible)
    {
        errorText = "This integration is not an explicit P05 location target.";
        return false;
    }

    const juce::String product (row->product.data(), row->product.size());
    const juce::String vendor (row->vendor.data(), row->vendor.size());

    // Checks only the shape: a directory whose extension is .vst3 in any letter case. Whether it
    // holds the right plug-in is judged by loading it below.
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
    // The marker is around the load, so a crash inside the plug-in names this bundle at the next
    // scan; deleteCrashMarker then removes the whole file.
    writeCrashMarker (bundle);
    zarn::discovery::findVst3Descriptions (format, bundle, descriptions);
    deleteCrashMarker();

    const auto noIdentity = "The selected bundle did not expose the expected " + vendor + " identity.";
    if (descriptions.isEmpty())
    {
        errorText = noIdentity;
        return false;
    }

    bool sawOtherIntegration = false, sawRejectedVersion = false, validationFailed = false;
    // The first description that matches this row with a supported or ready grade, and passes
    // validation where required, is stored. Every other description only sets the flags that
    // choose the message after the loop.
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
        // Only supported and ready grades can be stored; an unsupported version was already noted
        // just above.
        if (grade.state != IntegrationState::supported && grade.state != IntegrationState::ready)
            continue;

        // On a failed validation errorText keeps the validator's message and the loop tries the
        // next description; a later success clears it.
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

    // Messages in priority order: a rejected version, then another integration, then the missing
    // identity. After a failed validation none of these is set and errorText keeps the validator's
    // message.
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

    // Any macOS row is accepted here, launch-visible or not.
    if (macRow (integrationId) == nullptr)
    {
        errorText = "This integration is not an explicit P05 location target.";
        return false;
    }

    // Erasing an id with no custom location still rewrites the file.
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

    // Defaults are judged against the published list, so a finished pass is required; both a fresh
    // pass and a cache-based one end in phaseComplete.
    if (scanPhase != phaseComplete)
    {
        errorText = isEdit ? "Wait for plugin discovery to finish before choosing an EDIT default."
                           : "Wait for plugin discovery to finish before choosing an ALIGN default.";
        return false;
    }

    bool qualifies = false;
    // One qualifying plug-in with this id is enough; several can share an id at different paths or
    // versions.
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

    // Setting the EDIT default also clears the EDIT qualification selection.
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

    // Only the "ara." prefix is checked: unlike setDefaultIntegration, no catalog row and no
    // finished scan are needed.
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
    // ModuleId::edit maps to "edit" and every other module to "align".
    auto found = defaults.find (module == ModuleId::edit ? "edit" : "align");
    return found != defaults.end() ? found->second : juce::String();
}

bool PluginScanner::setEditQualificationIntegration (const juce::String& integrationId, juce::String& errorText)
{
    const juce::ScopedLock sl (lock);
    errorText.clear();
    loadSettings();

    // Kept so a failed save can put the in-memory value back to what was last stored.
    const auto previous = editQualificationSelection;

    // An empty id clears the selection with no catalog or scan check.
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
    // Only a listed plug-in with a path and a not-yet-qualified state (detectedUnqualified,
    // experimental or loadFailed) can be chosen for qualification.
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
    // Cleared first, so a missing or refused cache returns false with an empty list; platform and
    // architecture are left as given when the file cannot be read.
    items.clear();
    auto text = readBoundedText (cacheFile, zarn::discovery::kMaxCacheFileBytes);
    return text && zarn::discovery::readDiscoveryCache (*text, items, platform, architecture);
}

bool PluginScanner::saveCache (const std::vector<CacheData>& items, std::string_view platform, std::string_view architecture)
{
    const juce::ScopedLock sl (lock);
    auto text = zarn::discovery::writeDiscoveryCache (items, platform, architecture);
    // No file is written when writeDiscoveryCache produces no text.
    if (! text)
        return false;
    return zarn::platform::writeFileAtomically (cacheFile, text->data(), text->size());
}

//==============================================================================
// Scan pass

namespace
{
using zarn::discovery::CandidateSpec;

struct Inspection
{
    std::vector<DiscoveredPlugin> listed;
    zarn::discovery::CacheData cacheItem;
};

// Collects the published list: a plug-in whose integration, path and version were listed
// before in this pass is dropped.
class Listing
{
public:
    void add (DiscoveredPlugin plugin)
    {
        // Example: two descriptions in one bundle with the same id and version give the same key,
        // and only the first is kept. Foreign plug-ins have an empty id and are told apart by path
        // and version.
        auto key = plugin.integrationId + "\n" + plugin.path + "\n" + plugin.description.version;
        if (keys.insert (key).second)
            plugins.push_back (std::move (plugin));
    }

    std::vector<DiscoveredPlugin> plugins;

private:
    std::set<juce::String> keys;
};

bool anyAraCapable (const std::vector<DiscoveredPlugin>& list)
{
    return std::any_of (list.begin(), list.end(), [] (const DiscoveredPlugin& p) { return p.araCapable; });
}

// The cache is reused only with exactly as many items as candidates, and when each candidate has
// an item of the same id, source and path whose stored observation still passes
// canReuseCachedObservation.
bool cacheDescribesCandidates (const std::vector<zarn::discovery::CacheData>& items, const std::vector<CandidateSpec>& candidates)
{
    if (items.size() != candidates.size())
        return false;

    for (auto& candidate : candidates)
    {
        const auto id = fromUtf8 (candidate.entry->id);
        const auto path = candidate.bundle.getFullPathName().toStdString();
        bool found = false;
        for (auto& item : items)
        {
            if (item.plugin.integrationId != id || item.plugin.source != candidate.source
                || juce::File (item.plugin.path) != candidate.bundle)
                continue;
            // Fresh file facts are taken with the cached identity token, so the check compares the
            // bundle as it is now with what the cache recorded.
            const auto facts = zarn::discovery::fileFactsFor (candidate.bundle, item.facts.identityToken);
            const auto observation = zarn::discovery::observationOf (item, kPassPlatform.toStdString(), kPassArchitecture.toStdString());
            if (zarn::discovery::canReuseCachedObservation (observation, facts, path, kPassPlatform.toStdString(),
                                                            kPassArchitecture.toStdString()))
            {
                found = true;
                break;
            }
        }
        if (! found)
            return false;
    }
    return true;
}
} // namespace

// Both overloads run the same pass; the one without an argument never forces.
void PluginScanner::scan() { scanInternal (false); }
void PluginScanner::scan (bool force) { scanInternal (force); }

void PluginScanner::scanInternal (bool force)
{
    using zarn::discovery::CacheData;
    using zarn::platform::CompatibilityStatus;

    // loadSettings takes the lock itself. The custom locations are then copied under the lock, so
    // the long pass below runs without holding it.
    loadSettings();

    std::map<juce::String, juce::String> locations;
    juce::File marker;
    {
        const juce::ScopedLock sl (lock);
        // Raised once per pass, cache-based or not, so each pass has its own number.
        ++scanGeneration;
        cacheUsed = false;
        scanPhase = phaseStarting;
        lastFailure.clear();
        locations = customLocations;
        marker = getCrashMarkerFile();
        // Creates the storage folder so the crash marker can be written during the pass.
        marker.getParentDirectory().createDirectory();
    }

    auto interrupted = readInterruptedCandidate (marker);
    const auto candidates = zarn::discovery::scanCandidates (locations);

    // A marker naming a path that is no longer a candidate is discarded, so a removed bundle or a
    // changed custom location does not block the cache.
    if (interrupted.isNotEmpty()
        && std::none_of (candidates.begin(), candidates.end(),
                         [&] (const CandidateSpec& c) { return c.bundle.getFullPathName() == interrupted; }))
    {
        marker.deleteFile();
        interrupted.clear();
    }

    // A forced pass or a pending interrupted candidate always inspects bundles. Otherwise the
    // cache is used only when it was written under the same platform and architecture texts and
    // still matches every candidate.
    if (! force && interrupted.isEmpty())
    {
        std::vector<CacheData> items;
        juce::String platform, architecture;
        if (loadCache (items, platform, architecture) && platform == kPassPlatform && architecture == kPassArchitecture
            && cacheDescribesCandidates (items, candidates))
        {
            ScanResult result;
            for (auto& item : items)
                if (item.plugin.state > IntegrationState::notDetected)
                    result.plugins.push_back (std::move (item.plugin));
            result.hasARAPlugins = anyAraCapable (result.plugins);
            result.usedCache = true;
            result.phase = phaseComplete;
            publishScanResult (std::move (result));
            return;
        }
    }

    {
        const juce::ScopedLock sl (lock);
        scanPhase = phaseInspecting;
    }

    // Publishes an empty stopped result that still reports the interrupted candidate; no cache is
    // written.
    auto publishStopped = [this, &interrupted]
    {
        ScanResult result;
        result.phase = phaseStopped;
        result.lastInterruptedCandidate = interrupted;
        publishScanResult (std::move (result));
    };

    juce::VST3PluginFormat format;
    Listing listing;
    std::vector<CacheData> items;
    items.reserve (candidates.size());

    for (auto& candidate : candidates)
    {
        // Checked between candidates only: a load already under way is not cut short.
        if (juce::Thread::currentThreadShouldExit())
            return publishStopped();

        const auto& row = *candidate.entry;
        const auto& bundle = candidate.bundle;
        auto base = zarn::discovery::basePlugin (row, bundle, candidate.source);

        // A missing bundle goes into the cache so the next pass can match it, but it is not
        // listed.
        if (! bundle.exists())
        {
            base.state = IntegrationState::notDetected;
            base.compatibility = CompatibilityStatus::unknown;
            base.failure = kNotFound;
            items.push_back ({ base, zarn::discovery::fileFactsFor (bundle, {}) });
            continue;
        }

        // Without force, the bundle named by the marker is listed as failed and not loaded again;
        // a forced pass loads it.
        if (! force && interrupted.isNotEmpty() && interrupted == bundle.getFullPathName())
        {
            // Loading it again could take the application down with it once more.
            base.state = IntegrationState::loadFailed;
            base.compatibility = CompatibilityStatus::unknown;
            base.failure = kInterrupted;
            listing.add (base);
            items.push_back ({ base, zarn::discovery::fileFactsFor (bundle, {}) });
            continue;
        }

        juce::OwnedArray<juce::PluginDescription> descriptions;
        // The marker names this bundle only while it is loaded; removeFromCrashMarker then drops
        // its line.
        writeCrashMarker (bundle);
        zarn::discovery::findVst3Descriptions (format, bundle, descriptions);
        removeFromCrashMarker (bundle);

        std::optional<DiscoveredPlugin> best;
        for (auto* description : descriptions)
        {
            if (description == nullptr)
                continue;
            const auto grade = zarn::discovery::qualifyDescription (*description, bundle, gradeArchitectureQualified);

            // A description matching no catalog entry is listed only when it has an ARA extension,
            // as an unqualified plug-in with no integration id; it never becomes best and is not
            // cached.
            if (grade.entry == nullptr)
            {
                if (! description->hasARAExtension)
                    continue;
                auto foreign = base;
                foreign.integrationId.clear();
                foreign.description = *description;
                foreign.name = description->name;
                foreign.manufacturer = description->manufacturerName;
                foreign.path = description->fileOrIdentifier;
                foreign.araCapable = true;
                foreign.state = IntegrationState::detectedUnqualified;
                foreign.compatibility = CompatibilityStatus::rejected;
                foreign.failure = grade.message;
                foreign.identityToken = zarn::discovery::identityTokenFor (*description);
                foreign.metadataFingerprint = zarn::discovery::fileFactsFor (bundle, {}).metadataFingerprint;
                listing.add (std::move (foreign));
                continue;
            }

            // A known integration found in another row's bundle is listed as unqualified and never
            // becomes this row's best.
            if (grade.entry->id != row.id)
            {
                auto other = zarn::discovery::pluginFromDescription (*description, *grade.entry, grade, candidate.source, bundle);
                other.state = IntegrationState::detectedUnqualified;
                other.compatibility = CompatibilityStatus::rejected;
                other.failure = kOtherIntegration;
                listing.add (std::move (other));
                continue;
            }

            auto plugin = zarn::discovery::pluginFromDescription (*description, row, grade, candidate.source, bundle);
            // Only a supported grade is load-validated, and only for rows that permit it; a failed
            // validation demotes it to loadFailed with the validator's message appended.
            if (plugin.state == IntegrationState::supported && row.loadValidationPermitted)
            {
                juce::String message;
                writeCrashMarker (bundle);
                const bool valid = zarn::discovery::validateAraFactory (format, *description, row, message);
                removeFromCrashMarker (bundle);
                if (valid)
                {
                    plugin.araCapable = true;
                    plugin.description.hasARAExtension = true;
                }
                else
                {
                    plugin.state = IntegrationState::loadFailed;
                    plugin.compatibility = CompatibilityStatus::rejected;
                    plugin.araCapable = false;
                    plugin.description.hasARAExtension = false;
                    plugin.failure = kValidationFailed + message;
                }
            }
            // A supported match replaces an earlier one; nothing else replaces anything.
            if (! best || plugin.state == IntegrationState::supported)
                best = std::move (plugin);
        }

        // With no usable match the row is still listed as loadFailed: kNoDescription when the
        // bundle gave no descriptions, kNoIdentity when it gave only ones of no or other
        // integrations.
        if (! best)
        {
            base.state = IntegrationState::loadFailed;
            base.compatibility = CompatibilityStatus::rejected;
            base.failure = descriptions.isEmpty() ? kNoDescription : kNoIdentity;
            best = base;
        }
        listing.add (*best);
        // Every path through the loop adds exactly one item per candidate, which keeps the count
        // that cacheDescribesCandidates compares.
        items.push_back ({ *best, zarn::discovery::fileFactsFor (bundle, best->identityToken) });
    }

    // A stop asked for during the last candidate drops the pass before the cache is written.
    if (juce::Thread::currentThreadShouldExit())
        return publishStopped();

    ScanResult result;
    // A failed cache write does not fail the pass: the list is still published as complete, with
    // this failure text.
    if (! saveCache (items, kPassPlatform.toStdString(), kPassArchitecture.toStdString()))
        result.failure = kCacheNotWritten;

    // Only a forced pass clears the marker and the interrupted candidate; otherwise a candidate
    // that is still named stays reported.
    if (force)
    {
        marker.deleteFile();
        interrupted.clear();
    }

    result.plugins = std::move (listing.plugins);
    result.hasARAPlugins = anyAraCapable (result.plugins);
    result.phase = phaseComplete;
    result.lastInterruptedCandidate = interrupted;
    publishScanResult (std::move (result));
}

//==============================================================================
// Integration rows

std::vector<DiscoveredPlugin> PluginScanner::getIntegrationRows()
{
    const juce::ScopedLock sl (lock);
    loadSettings();

    std::vector<DiscoveredPlugin> rows;
    for (auto& row : zarn::discovery::kCatalog)
    {
        // Rows come in catalog order, filtered by isHostCatalogRow.
        if (! zarn::discovery::isHostCatalogRow (row, PlatformId::macOS))
            continue;

        const auto id = fromUtf8 (row.id);
        bool listed = false;
        // Every listed plug-in with this id is copied, so one catalog row can give several
        // entries.
        for (auto& plugin : plugins)
            if (plugin.integrationId == id)
            {
                rows.push_back (plugin);
                listed = true;
            }
        if (listed)
            continue;

        // A row with nothing listed gets a notDetected placeholder, whose path shows the custom
        // location if there is one and is otherwise empty.
        auto custom = customLocations.find (id);
        const bool isCustom = custom != customLocations.end();
        auto placeholder = zarn::discovery::basePlugin (row, juce::File(), isCustom ? zarn::discovery::LocationSource::custom
                                                                                    : zarn::discovery::LocationSource::automatic);
        placeholder.state = IntegrationState::notDetected;
        placeholder.compatibility = zarn::platform::CompatibilityStatus::unknown;
        placeholder.failure = kNoInstallation;
        if (isCustom)
            placeholder.path = custom->second;
        rows.push_back (std::move (placeholder));
    }
    return rows;
}
