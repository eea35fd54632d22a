#pragma once

#include "discovery/FileFacts.h"
#include "discovery/IntegrationCatalog.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** The text of "discovery-cache.json" (strict reader, byte-exact one-line writer) and the
    test that lets a scan pass publish a cached result without loading any plug-in. Pure
    functions, callable from any thread; PluginScanner owns the file itself. */
namespace zarn::discovery
{
constexpr std::int32_t kCacheSchemaVersion = 5;
constexpr std::int32_t kCatalogVersion = 12;
constexpr size_t kMaxCacheEntries = 64;
constexpr std::int64_t kMaxCacheFileBytes = 65536;

/** Longest text an entry may hold. It must cover everything the writer can put there:
    paths up to the system's limit (custom locations alone may hold 2048 bytes) and failure
    sentences that quote a plug-in's own names. */
constexpr size_t kMaxCacheTextBytes = 8192;

/** The platform and architecture texts this build writes and accepts. */
inline constexpr std::string_view kCachePlatform = "macos";
inline constexpr std::string_view kCacheArchitecture = "x86_64";

/** One cache item: a candidate's best plug-in and the facts of its bundle. */
struct CacheData
{
    DiscoveredPlugin plugin;
    FileFacts facts;
};

/** One cache entry in text form. */
struct CacheObservation
{
    std::int32_t schemaVersion = kCacheSchemaVersion;
    std::int32_t catalogVersion = kCatalogVersion;
    std::string integrationId, module, name, manufacturer, format, path, source, platform, architecture, version;
    std::int32_t deprecatedUid = 0;
    std::int32_t uniqueId = 0;
    std::string qualifiedVersion, identityToken, state, compatibility, failure;
    FileFacts facts;
    bool araCapable = false;
    bool launchVisible = false;
    bool loadValidationPermitted = false;
};

// Stored names read back. Unknown texts: no module, state none, no compatibility.
std::optional<platform::ModuleId> moduleFromName (std::string_view text);
platform::IntegrationState integrationStateFromName (std::string_view text);
std::optional<platform::CompatibilityStatus> compatibilityFromName (std::string_view text);

/** The entry that the writer would write for an item, with the given platform texts. */
CacheObservation observationOf (const CacheData& item, std::string_view platform, std::string_view architecture);

/** Schema and catalog versions current, every text within its bound, a known source. */
bool boundedCacheObservation (const CacheObservation& observation);

/** The observation is bounded, names this path, platform and architecture, and its facts
    equal the bundle's current facts. */
bool canReuseCachedObservation (const CacheObservation& observation, const FileFacts& facts, std::string_view path,
                                std::string_view platform, std::string_view architecture);

/** The whole file text; nullopt when there are more than kMaxCacheEntries items. */
std::optional<std::string> writeDiscoveryCache (const std::vector<CacheData>& items, std::string_view platform,
                                                std::string_view architecture);

/** Reads a whole cache text; any doubt refuses it, and then items is empty and the texts
    are untouched. */
bool readDiscoveryCache (std::string_view text, std::vector<CacheData>& items, juce::String& platform,
                         juce::String& architecture);
} // namespace zarn::discovery
