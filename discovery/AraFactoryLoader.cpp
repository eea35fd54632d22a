/*
 * Provides the application's ARA factory loader and the VST3 description finder. The loader wraps
 * the ARA layer's factory creation and copies the factory's name, manufacturer and version into
 * the result, or the layer's error message when there is no factory. findVst3Descriptions appends
 * the format's descriptions for a bundle. It then sets the ARA flag on the new entries when the
 * bundle names any ARA main factory class.
 */
#include "discovery/AraFactoryLoader.h"

#include "ara/ARAHosting.h"

namespace zarn::discovery
{
namespace
{
    juce::String factoryText (const char* text)
    {
        // A null factory text becomes an empty string, so absent fields read as empty rather than
        // failing.
        return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
    }

    class LayerAraFactoryLoader final : public AraFactoryLoader
    {
    public:
        AraFactoryResult createFactory (juce::VST3PluginFormat&, const juce::PluginDescription& description) override
        {
            // Captured by reference in the callback below; this is valid only because the callback
            // has already run when the call returns.
            AraFactoryResult result;
            // The layer answers before it returns. This reference goes with the wrapper;
            // ARA stays initialised while an ALIGN or EDIT document still uses the factory.
            arahost::createARAFactoryAsync (description, [&result] (arahost::ARAFactoryResult created)
            {
                if (const auto* factory = created.araFactory.get())
                {
                    result.created = true;
                    result.plugInName = factoryText (factory->plugInName);
                    result.manufacturerName = factoryText (factory->manufacturerName);
                    result.version = factoryText (factory->version);
                }
                else
                {
                    result.error = created.errorMessage;
                }
            });
            return result;
        }
    };
} // namespace

AraFactoryLoader& systemAraFactoryLoader()
{
    // A function-local static, so every caller shares one loader, built on the first call.
    static LayerAraFactoryLoader loader;
    return loader;
}

void findVst3Descriptions (juce::VST3PluginFormat& format, const juce::File& bundle,
                           juce::OwnedArray<juce::PluginDescription>& results)
{
    const auto before = results.size();
    format.findAllTypesForFile (results, bundle.getFullPathName());
    // When the format found no class in this bundle, the bundle's factory class names are not
    // looked up.
    if (results.size() == before)
        return;

    const bool offersAra = ! arahost::araMainFactoryClassNames (bundle).isEmpty();
    // Starting at before leaves entries added by earlier calls untouched, and the OR keeps a flag
    // the format already set.
    for (int i = before; i < results.size(); ++i)
        if (auto* description = results[i])
            description->hasARAExtension = description->hasARAExtension || offersAra;
}
} // namespace zarn::discovery
