#pragma once

#include "discovery/AraFactoryLoader.h"
#include "discovery/IntegrationCatalog.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Whether one plug-in found on disk is a catalog integration, and in which state it may be
    offered: identity from the plug-in description and the bundle's Info.plist, the exact
    catalog row, version evidence inside the bundle, the grade, and the ARA factory check of a
    qualified installation. Free functions without state; they run on the calling thread
    (the discovery thread) and read files, and validateAraFactory loads plug-in code. */
namespace zarn::discovery
{
/** Whether catalog versions were qualified on this build's processor architecture. They
    were not, so every catalog match is graded unsupportedVersion and rejected. */
inline constexpr bool architectureQualified = false;

/** The observed identity of one candidate. Texts are UTF-8. */
struct IdentityFacts
{
    std::string name;
    std::string vendor;
    std::string platformIdentity; // bundle identifier, or a substitute
    std::string version;
    std::string format;
    bool araCapable = false;
};

/** The result of grading one candidate. */
struct Qualification
{
    const CatalogEntry* entry = nullptr;
    juce::String integrationId;
    platform::ModuleId module = platform::ModuleId::align;
    platform::IntegrationState state = platform::IntegrationState::none;
    platform::CompatibilityStatus compatibility = platform::CompatibilityStatus::unknown;
    bool araCapable = false;
    juce::String qualifiedVersion;
    juce::String message;
};

/** Stands for the bundle identifier of a bundle whose Info.plist names none; it matches no row. */
inline constexpr const char* kMissingBundleIdentifier = "missing.bundle.identifier";

/** Grades facts against the rows of exactly the given platform. */
Qualification qualify (const IdentityFacts& facts, platform::PlatformId platform, bool architectureQualified);

/** Format, name aliases, vendor aliases and (unless it is short, undotted or a path) the
    platform identity all match the row. */
bool exactIdentityMatches (const CatalogEntry& row, const IdentityFacts& facts);

/** Grades one description found in the bundle folder against the macOS rows, with version
    evidence from the bundle. The flag exists for tests; the system passes the constant. */
Qualification qualifyDescription (const juce::PluginDescription& description, const juce::File& bundle,
                                  bool archQualified = architectureQualified);

/** The bundle's CFBundleIdentifier, or empty. */
juce::String platformBundleIdentity (const juce::File& bundle);

/** One string value of bundle/Contents/Info.plist read as an XML property list, or empty.
    A binary property list yields nothing here. */
juce::String plistValue (const juce::File& bundle, const juce::String& key);

/** Whether the version text occurs, as plain bytes, in one of the bundle's executable files
    of 1 byte to 64 MiB. Files are read in 4096-byte chunks, so memory stays small. */
bool findQualifiedVersionMarker (const juce::File& bundle, std::string_view version);

/** The same search in one file; exposed for the benchmark. */
bool fileContainsMarker (const juce::File& file, std::string_view version);

/** Decimal 63-bit hash of name, manufacturer, version and file of the description. */
juce::String identityTokenFor (const juce::PluginDescription& description);

/** The candidate record of a graded description. */
DiscoveredPlugin pluginFromDescription (const juce::PluginDescription& description, const CatalogEntry& row,
                                        const Qualification& qualification, LocationSource source,
                                        const juce::File& bundle);

/** Creates the row's ARA factory from the plug-in's module and checks its identity (and, for
    ALIGN rows, its version). True without loading anything when the row cannot be validated.
    errorText is cleared first and receives one sentence on failure. */
bool validateAraFactory (juce::VST3PluginFormat& format, const juce::PluginDescription& description,
                         const CatalogEntry& row, juce::String& errorText,
                         AraFactoryLoader& loader = systemAraFactoryLoader());
} // namespace zarn::discovery
