#include "discovery/AraFactoryLoader.h"

namespace zarn::discovery
{
namespace
{
    class UnavailableAraFactoryLoader final : public AraFactoryLoader
    {
    public:
        AraFactoryResult createFactory (juce::VST3PluginFormat&, const juce::PluginDescription&) override
        {
            return {};
        }
    };
} // namespace

AraFactoryLoader& systemAraFactoryLoader()
{
    static UnavailableAraFactoryLoader loader;
    return loader;
}
} // namespace zarn::discovery
