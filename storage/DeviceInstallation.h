#pragma once

#include <juce_core/juce_core.h>

/** Installing the Live device "Zarn.amxd" into Live's User Library, and the pointer file
    "helper-app.txt" that tells the device where the application is. Free functions without
    state; the installation runs on the message thread of the "--install-device" start. */
namespace zarn::platform
{
/** The application bundle: on Linux, the folder that holds the executable. */
juce::File applicationBundle();

/** Copies "Zarn.amxd" from beside the bundle into
    (User Library)/"Presets"/"Audio Effects"/"Max Audio Effect", replacing an older copy, and
    writes "helper-app.txt" into the music data root. True when the device was copied. A
    missing device file changes nothing at all; a failing copy still writes the pointer. */
bool installDeviceForCurrentUser (const juce::File& bundle);
bool installDeviceForCurrentUser();

/** Writes "helper-app.txt" into folder (created when missing): the bundle's full path as UTF-8,
    nothing else, crash-safe. */
bool writeHelperAppFile (const juce::File& folder, const juce::File& bundle);
} // namespace zarn::platform
