// Any bytes through the settings and cache readers: each either refuses the whole text and
// keeps nothing, or gives values that its own writer writes into a text that it accepts
// again and writes back unchanged.
#include "discovery/DiscoveryCache.h"
#include "discovery/IntegrationSettings.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void checkSettings (std::string_view text)
{
    zarn::discovery::IntegrationSettings settings;
    bool needsSave = false;
    if (! zarn::discovery::readIntegrationSettings (text, settings, needsSave))
    {
        if (! settings.customLocations.empty() || ! settings.defaults.empty() || settings.editQualificationSelection.isNotEmpty())
            std::abort();
        return;
    }

    auto written = zarn::discovery::writeIntegrationSettings (settings);
    zarn::discovery::IntegrationSettings again;
    if (! zarn::discovery::readIntegrationSettings (written, again, needsSave) || needsSave
        || zarn::discovery::writeIntegrationSettings (again) != written)
        std::abort();
}

void checkCache (std::string_view text)
{
    std::vector<zarn::discovery::CacheData> items;
    juce::String platform, architecture;
    if (! zarn::discovery::readDiscoveryCache (text, items, platform, architecture))
    {
        if (! items.empty())
            std::abort();
        return;
    }

    auto written = zarn::discovery::writeDiscoveryCache (items, platform.toStdString(), architecture.toStdString());
    std::vector<zarn::discovery::CacheData> again;
    if (! written || ! zarn::discovery::readDiscoveryCache (*written, again, platform, architecture)
        || again.size() != items.size()
        || zarn::discovery::writeDiscoveryCache (again, platform.toStdString(), architecture.toStdString()) != written)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::string_view text (reinterpret_cast<const char*> (data), size);
    checkSettings (text);
    checkCache (text);
    return 0;
}
