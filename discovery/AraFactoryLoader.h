#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zarn::discovery
{
/** What creating a plug-in's ARA factory showed. Absent factory texts are empty. */
struct AraFactoryResult
{
    bool created = false;
    juce::String plugInName;
    juce::String manufacturerName;
    juce::String version;
    juce::String error; // why no factory was created, when the loader knows
};

/** Creates the ARA main factory named by a description (its name is the factory's class
    name) from the plug-in's module, loading that module into this process. Called on the
    discovery thread; implementations must answer before they return. */
class AraFactoryLoader
{
public:
    virtual ~AraFactoryLoader() = default;
    virtual AraFactoryResult createFactory (juce::VST3PluginFormat& format, const juce::PluginDescription& description) = 0;
};

/** The loader the application uses: the ARA layer's factory creation. The factory is
    initialised, read and released again before the call returns. */
AraFactoryLoader& systemAraFactoryLoader();

/** Every plug-in class description of a VST3 bundle, as the VST3 format reports it, with
    the ARA extension flag set on each when the bundle's module lists an ARA main factory
    (the format itself does not look for one here). Loads the module into this process. */
void findVst3Descriptions (juce::VST3PluginFormat& format, const juce::File& bundle,
                           juce::OwnedArray<juce::PluginDescription>& results);
} // namespace zarn::discovery
