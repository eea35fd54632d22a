#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string_view>
#include <vector>

/** What a plug-in bundle looks like on disk, cheaply enough to decide at start whether the
    discovery cache still describes it. Free functions without state, callable from any
    thread; they only read file metadata, the bundle's Info.plist and a folder listing. */
namespace zarn::discovery
{
/** Seed of the 63-bit hash shared by identity tokens and metadata fingerprints. It is not
    the usual 64-bit FNV offset basis: stored caches were fingerprinted with this one. */
constexpr std::uint64_t kFingerprintSeed = 0x14650fb0739d0383ull;

/** h := (h XOR byte) * 0x100000001b3 over the bytes, then the top bit cleared. */
std::uint64_t fingerprintOf (std::string_view bytes) noexcept;

/** The folder of a bundle that holds its plug-in module: "Contents/MacOS" on macOS; on Linux
    the architecture folder, "Contents/x86_64-linux" on an x86_64 build. */
juce::File bundleExecutableFolder (const juce::File& bundle);

/** Regular files (links followed, hidden ones included) directly inside the bundle's
    executable folder, sorted by full path in ascending byte order. */
std::vector<juce::File> bundleExecutableFiles (const juce::File& bundle);

struct FileFacts
{
    bool exists = false;
    std::int64_t size = 0;
    std::int64_t modifiedMillis = 0;
    std::uint64_t metadataFingerprint = 0; // top bit always clear
    juce::String identityToken;            // carried alongside, not part of the fingerprint

    bool operator== (const FileFacts&) const = default;
};

/** The facts of a bundle path (folder or single file); identityToken is stored as given. */
FileFacts fileFactsFor (const juce::File& bundle, const juce::String& identityToken);

/** The text that fileFactsFor fingerprints; exposed for tests. */
std::string bundleMetadataText (const juce::File& bundle);
} // namespace zarn::discovery
