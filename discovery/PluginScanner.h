#pragma once

#include "discovery/CandidateQualification.h"
#include "discovery/DiscoveryCache.h"
#include "discovery/IntegrationCatalog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

namespace zarn::discovery
{
/** The two standard VST3 folders' equivalents on this system, system folders first:
    "/usr/lib/vst3", "/usr/local/lib/vst3", then the user's "~/.vst3". */
std::vector<juce::File> standardVst3Roots();

/** One candidate bundle of a scan pass. */
struct CandidateSpec
{
    const CatalogEntry* entry = nullptr;
    juce::File bundle;
    LocationSource source = LocationSource::automatic;
};

/** Appends a candidate unless its file is the empty file or the list already holds one with
    the same row id, file and source. */
void addCandidate (std::vector<CandidateSpec>& candidates, const CatalogEntry& entry, const juce::File& bundle,
                   LocationSource source);

/** The candidates of a pass: for each macOS row in catalog order, its custom location when
    one is held (a text that is no absolute path gives none), else every bundle name of the
    row under every standard root. Without custom locations that is 30 candidates here. */
std::vector<CandidateSpec> scanCandidates (const std::map<juce::String, juce::String>& customLocations);

/** The record of a candidate before it is inspected: the row's names, the bundle's path,
    nothing observed yet. */
DiscoveredPlugin basePlugin (const CatalogEntry& entry, const juce::File& bundle, LocationSource source);
} // namespace zarn::discovery

/** Finds and publishes the catalog integrations installed on the machine, and keeps the
    user's plug-in settings ("integration-settings.json") and the discovery cache
    ("discovery-cache.json") in its storage folder.

    One recursive lock guards everything. Every public member takes it for its whole run
    (the setters include their file writes and, for a custom location, the loading of
    plug-in code); getters return copies. The controller calls it from the message thread,
    the discovery thread ("VST3 scan") runs the pass and may apply a queued custom location. */
class PluginScanner
{
public:
    using CacheData = zarn::discovery::CacheData;

    /** Scan phases. 4 is never set. */
    enum Phase : std::uint8_t
    {
        phaseIdle = 0,
        phaseStarting = 1,
        phaseInspecting = 2,
        phaseComplete = 3,
        phaseStopped = 5
    };

    /** What one pass hands to publishScanResult. */
    struct ScanResult
    {
        std::vector<DiscoveredPlugin> plugins;
        bool hasARAPlugins = false;
        bool usedCache = false;
        std::uint8_t phase = phaseIdle;
        juce::String lastInterruptedCandidate;
        juce::String failure;
    };

    PluginScanner();

    /** Sets the storage folder to the application data root when none is set, and the
        cache and settings file paths from it. */
    void refreshPaths();

    /** Moves the scanner's files to another folder; the settings are read again on next use. */
    void setStorageFolder (const juce::File& folder);

    /** One discovery pass: reuses the discovery cache when nothing relevant changed on disk,
        otherwise inspects every candidate bundle, loading plug-in code into this process.
        force ignores the cache and the crash marker. Runs on the discovery thread and ends
        early (phase stopped) when that juce::Thread is asked to exit. */
    void scan();
    void scan (bool force);

    /** One row per catalog integration of this platform for the Plug-Ins pages: the
        published plug-ins of that integration, or a notDetected placeholder. */
    std::vector<DiscoveredPlugin> getIntegrationRows();

    // Published state.
    std::vector<DiscoveredPlugin> getPlugins() const;
    bool hasARAPlugins() const;
    std::uint8_t getScanPhase() const;
    std::uint64_t getScanGeneration() const;
    bool usedCache() const;
    juce::String getLastInterruptedCandidate() const;
    juce::String getLastFailure() const;
    juce::File getCacheFile() const;
    juce::File getSettingsFile() const;
    juce::File getCrashMarkerFile() const;

    // Settings. Each reads the file on first use; setters write it after every change and
    // report a failure as one sentence in errorText (cleared first).
    bool loadSettings();
    bool saveSettings();
    bool setCustomLocation (const juce::String& integrationId, const juce::File& bundle, juce::String& errorText);
    bool useAutomaticLocation (const juce::String& integrationId, juce::String& errorText);
    juce::String getCustomLocation (const juce::String& integrationId);
    bool setDefaultIntegration (zarn::platform::ModuleId module, const juce::String& integrationId, juce::String& errorText);
    bool setFoundEditDefault (const juce::String& editorId, juce::String& errorText);
    juce::String getDefaultIntegration (zarn::platform::ModuleId module);
    bool setEditQualificationIntegration (const juce::String& integrationId, juce::String& errorText);
    juce::String getEditQualificationIntegration();

    /** The standard VST3 folders (no lock). */
    static std::vector<juce::File> standardSearchRoots();

    /** The discovery cache. loadCache clears items and fills them, and the platform texts,
        only from a file it accepts whole; saveCache replaces the file in one move. */
    bool loadCache (std::vector<CacheData>& items, juce::String& platform, juce::String& architecture);
    bool saveCache (const std::vector<CacheData>& items, std::string_view platform, std::string_view architecture);

private:
    friend struct PluginScannerTestAccess;

    void scanInternal (bool force);
    void publishScanResult (ScanResult result);
    void writeCrashMarker (const juce::File& bundle);
    void removeFromCrashMarker (const juce::File& bundle);
    void deleteCrashMarker();

    juce::CriticalSection lock;
    std::vector<DiscoveredPlugin> plugins;
    bool araPluginsPresent = false;
    bool settingsLoaded = false;
    bool cacheUsed = false;
    std::uint8_t scanPhase = phaseIdle;
    std::uint64_t scanGeneration = 0;
    juce::File storageFolder;
    juce::File cacheFile;
    juce::File settingsFile;
    juce::String lastInterruptedCandidate;
    juce::String lastFailure;
    std::map<juce::String, juce::String> customLocations;
    std::map<juce::String, juce::String> defaults;
    juce::String editQualificationSelection;

    // The build's grading; tests of the pass set it to reach the qualified road.
    bool gradeArchitectureQualified = zarn::discovery::architectureQualified;

    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};
