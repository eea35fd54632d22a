/*
 * Builds release manifests for update tests as juce::var trees. validManifest makes a fresh,
 * accepted manifest; objectAt finds a nested object by dotted path so a test can edit a field in
 * place; manifestText turns the tree into the JSON text a test writes to a file.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <utility>

namespace zarn::test
{
/** A release manifest that the reader accepts, offering version with a "macos" package;
    a fresh object every call, so a test may change it in place. */
inline juce::var validManifest (const juce::String& version = "1.0.2")
{
    // Each object is held by the var it is wrapped in, which keeps it alive by reference count.
    auto object = [] (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* o = new juce::DynamicObject();
        for (auto& [key, value] : members)
            o->setProperty (key, value);
        return juce::var (o);
    };

    // The package's digest is "0123456789abcdef" repeated 4 times: 64 hex characters.
    return object ({
        { "schema", 1 },
        { "product", "Zarn" },
        { "latest", object ({
              { "version", version },
              { "released", "2026-12-01" },
              { "summary", "Faster start" },
              { "notesUrl", "https://zarn.example/notes/" + version },
              { "downloadUrl", "https://zarn.example/download" },
              { "components", object ({
                    { "runtime", version },
                    { "device", version },
                    { "editBridge", version },
                    { "deviceProtocol", 1 },
                    { "compatibility", 1 },
                    { "editBridgeProtocol", 2 } }) },
              { "packages", object ({
                    { "macos", object ({
                          { "file", "Zarn-" + version + ".pkg" },
                          { "bytes", 48213504 },
                          { "sha256", juce::String::repeatedString ("0123456789abcdef", 4) },
                          { "minimumOs", "14.0" },
                          { "minimumLive", "12.1" } }) } }) } }) },
    });
}

/** The object that a dotted path ("latest.packages.macos") names inside a manifest. */
inline juce::DynamicObject* objectAt (const juce::var& manifest, const juce::String& path)
{
    // Copying a var shares its object, so the pointer returned edits the caller's manifest itself.
    auto value = manifest;
    // Empty tokens are skipped, so an empty path returns the root object.
    for (auto& key : juce::StringArray::fromTokens (path, ".", ""))
        if (key.isNotEmpty())
            value = value.getDynamicObject()->getProperty (key);
    return value.getDynamicObject();
}

inline juce::String manifestText (const juce::var& manifest)
{
    // The true argument puts the whole JSON on a single line.
    return juce::JSON::toString (manifest, true);
}
} // namespace zarn::test
