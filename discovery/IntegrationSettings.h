#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <string_view>

/** The text of "integration-settings.json": its strict reader and its byte-exact one-line
    writer. Pure functions, callable from any thread; PluginScanner owns the file itself. */
namespace zarn::discovery
{
/** The user's plug-in choices as the file holds them. */
struct IntegrationSettings
{
    std::map<juce::String, juce::String> customLocations; // catalog integration id -> bundle path
    std::map<juce::String, juce::String> defaults;        // "align" / "edit" -> integration id
    juce::String editQualificationSelection;
};

/** A text member of the file holds at most this many bytes. */
constexpr size_t kMaxSettingTextBytes = 2048;

/** The file is read only when it holds 1 to this many bytes. */
constexpr std::int64_t kMaxSettingsFileBytes = 65536;

/** The file key of an integration's custom location, or empty for an id it does not know. */
std::string_view customSettingKey (std::string_view integrationId);

/** Reads a whole settings text. On refusal returns false and leaves settings empty. When
    the file names a production EDIT editor as its qualification selection, that editor
    becomes the EDIT default and needsSave is set, so that the file is rewritten. */
bool readIntegrationSettings (std::string_view text, IntegrationSettings& settings, bool& needsSave);

/** The one-line text of the current schema, without white space or line break. */
std::string writeIntegrationSettings (const IntegrationSettings& settings);
} // namespace zarn::discovery
