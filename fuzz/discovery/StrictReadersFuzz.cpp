// Any bytes through the settings and cache readers: each either refuses the whole text or
// gives values that its own writer writes back into a text it accepts again.
#include "discovery/DiscoveryCache.h"
#include "discovery/IntegrationSettings.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::string_view text (reinterpret_cast<const char*> (data), size);

    zarn::discovery::IntegrationSettings settings;
    bool needsSave = false;
    if (zarn::discovery::readIntegrationSettings (text, settings, needsSave))
    {
        zarn::discovery::IntegrationSettings again;
        if (! zarn::discovery::readIntegrationSettings (zarn::discovery::writeIntegrationSettings (settings), again, needsSave)
            || again.defaults != settings.defaults || again.customLocations.size() != settings.customLocations.size())
            std::abort();
    }
    else if (! settings.customLocations.empty() || ! settings.defaults.empty() || settings.editQualificationSelection.isNotEmpty())
        std::abort();

    std::vector<zarn::discovery::CacheData> items;
    juce::String platform, architecture;
    if (zarn::discovery::readDiscoveryCache (text, items, platform, architecture))
    {
        auto written = zarn::discovery::writeDiscoveryCache (items, platform.toStdString(), architecture.toStdString());
        std::vector<zarn::discovery::CacheData> again;
        if (! written || ! zarn::discovery::readDiscoveryCache (*written, again, platform, architecture)
            || again.size() != items.size())
            std::abort();
    }
    else if (! items.empty())
        std::abort();

    return 0;
}
