#pragma once

#include "bridge/RuntimeRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace zarn::platform
{
/** The platform whose catalog rows apply. */
enum class PlatformId : std::uint8_t
{
    macOS = 1,
    windows = 2
};
} // namespace zarn::platform

/** The fixed list of plug-ins the system knows by exact identity, and the lookups on it.
    Everything here is constant data and pure functions, callable from any thread. */
namespace zarn::discovery
{
/** A UTF-8 text of the catalog or of a file as a juce::String. */
inline juce::String fromUtf8 (std::string_view text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

/** Where a candidate's bundle was found. */
enum class LocationSource : std::uint8_t
{
    automatic = 0, // a standard VST3 folder
    custom = 1     // a location the user chose
};

/** One catalog row. An empty text means the value is absent. */
struct CatalogEntry
{
    std::string_view id;
    platform::ModuleId module;
    std::string_view product;
    std::string_view vendor;
    std::string_view format;
    std::string_view platformIdentity;
    std::array<std::string_view, 4> nameAliases;
    std::array<std::string_view, 3> vendorAliases;
    std::array<std::string_view, 4> bundleNames;
    std::string_view araValidationClass;
    std::string_view araPlugInName;
    std::string_view araFactoryVersion;
    platform::PlatformId platform;
    std::string_view qualifiedVersions;
    bool launchVisible;
    bool loadValidationPermitted;
    bool recordedSetupOnly;
};

extern const std::array<CatalogEntry, 14> kCatalog;

/** The first row with exactly this id (case-sensitive) and platform, or nullptr. */
const CatalogEntry* findCatalogEntry (std::string_view id, platform::PlatformId platform);

/** The first row with exactly this id, whatever its platform, or nullptr. */
const CatalogEntry* findCatalogEntry (std::string_view id);

/** A platform's own rows, plus the first row of each id that has no row for it. */
bool isHostCatalogRow (const CatalogEntry& row, platform::PlatformId platform);

/** The first host row (or, with exactPlatformOnly, the first row of exactly that platform)
    whose name and vendor aliases both match. */
const CatalogEntry* findCatalogProduct (std::string_view name, std::string_view vendor,
                                        platform::PlatformId platform, bool exactPlatformOnly);

/** The comparison form of product, maker and identity texts: ASCII letters (lower-cased)
    and digits only. */
std::string normalizedIdentity (std::string_view text);

bool matchesAlias (std::string_view value, const std::array<std::string_view, 4>& aliases);
bool matchesAlias (std::string_view value, const std::array<std::string_view, 3>& aliases);

/** Whether version equals one non-empty piece of the "|"-separated list, exactly. */
bool isQualifiedVersion (std::string_view list, std::string_view version);
} // namespace zarn::discovery

/** One integration candidate, as discovery hands it to the controller, the pages and the
    ALIGN engine. */
struct DiscoveredPlugin
{
    juce::PluginDescription description;
    juce::String name;
    juce::String manufacturer;
    juce::String path;
    bool araCapable = false;
    juce::String integrationId;
    zarn::platform::ModuleId module = zarn::platform::ModuleId::align;
    zarn::platform::IntegrationState state = zarn::platform::IntegrationState::none;
    zarn::platform::CompatibilityStatus compatibility = zarn::platform::CompatibilityStatus::unknown;
    zarn::discovery::LocationSource source = zarn::discovery::LocationSource::automatic;
    juce::String failure;
    juce::String qualifiedVersion;
    juce::String identityToken;
    std::uint64_t metadataFingerprint = 0;
    bool launchVisible = false;
    bool loadValidationPermitted = false;
    bool untested = false;
};
