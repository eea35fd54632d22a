#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/*  The release manifest that the release server publishes, and the version numbers it
    carries: the strict reader, the order of versions and the decision whether a manifest
    offers this machine a newer release.

    A manifest is accepted whole or refused with the one short English reason of the first
    rule it breaks. Pure functions without state; any thread.
*/
namespace zarn::updates
{
/** major.minor.patch, optionally followed by "-" label "." number for a pre-release. */
struct Version
{
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
    juce::String label;        // lower case; empty for a release
    std::int32_t number = 0;   // pre-release number; 0 for a release
};

/** What the reader made of a manifest. A refused one has only error set. An accepted one
    without a package for the asked platform keeps the release fields (version to
    downloadUrl) and leaves the package fields empty. */
struct ParseResult
{
    bool ok = false;
    juce::String error;
    bool hasPackage = false;
    juce::String version;
    juce::String released;
    juce::String summary;      // trimmed
    juce::String notesUrl;
    juce::String downloadUrl;
    juce::String minimumOs;
    juce::String minimumLive;
    juce::String file;
    std::int64_t bytes = 0;
    juce::String sha256;
};

/** The largest manifest read, in UTF-8 bytes; the fetch stops at the same size. */
constexpr int maximumManifestBytes = 65536;

/** Reads "1.2.3" or "1.2.3-beta.4"; nothing is trimmed. out is written only on success. */
bool parseVersion (const juce::String& text, Version& out);

/** -1 when a is older than b, 0 when they are the same version, 1 when a is newer. */
int compareVersions (const Version& a, const Version& b);

/** Checks a manifest's text, rule by rule, and reads the package for platformKey. */
ParseResult parseManifest (const juce::String& json, const juce::String& platformKey);

/** True only for an accepted manifest with a package for the platform whose version
    is newer than currentVersion (a current version that does not parse never sees one). */
bool isUpdate (const ParseResult& manifest, const juce::String& currentVersion);

/** This application's platform key in the manifest's packages: "macos". */
juce::String currentPlatformKey();

/** The manifest's link rule: "https://", at most 2048 characters, a host without blank,
    "@" or "\", and no blank, tab, line break, double quote, "<" or ">" anywhere. */
bool isHttpsLink (const juce::String& text);
} // namespace zarn::updates
