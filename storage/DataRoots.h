#pragma once

#include <juce_core/juce_core.h>

/** Where Zarn keeps its files in the user's home, and where Live keeps its User Library.
    Free functions without state: any thread may call them. None of them creates a folder. */
namespace zarn::storage
{
/** ~/Music/"Zarn"; the legacy ~/Music/"Tovan Helper" only while it is a folder and nothing
    at all exists under the current name. */
juce::File musicDataRoot();

/** ~/Library/"Zarn"; the legacy ~/Library/"Tovan Helper" only while it holds settings
    ("integration-settings.json" or "discovery-cache.json") and the current folder holds none. */
juce::File applicationDataRoot();

/** The user's home folder ($HOME). */
juce::File homeFolder();
} // namespace zarn::storage

namespace zarn::platform
{
/** The User Library named by the newest "Library.cfg" of the installed Live versions, or
    ~/Documents/"Ableton"/"User Library" when none names a usable one. Never empty; the folder
    need not exist. */
juce::File liveUserLibrary();

/** The User Library that the text of one "Library.cfg" names (ProjectName inside the absolute,
    existing ProjectPath), or the empty file when it names no usable folder. */
juce::File userLibraryFromLibraryCfg (const juce::String& libraryCfgText);
} // namespace zarn::platform
