#pragma once

// The test aligner as ALIGN's discovery would hand it over: the catalogued Pro edition,
// supported and compatible, from the given description of the built aligner.

#include "align/AlignmentEngineAdapter.h"
#include "discovery/IntegrationCatalog.h"

namespace zarn::test
{
inline DiscoveredPlugin proAlignerCandidate (const juce::PluginDescription& description)
{
    DiscoveredPlugin p;
    p.description = description;
    p.araCapable = true;
    p.integrationId = zarn::align::vocAlignProId;
    p.module = zarn::platform::ModuleId::align;
    p.state = zarn::platform::IntegrationState::supported;
    p.compatibility = zarn::platform::CompatibilityStatus::compatible;
    p.qualifiedVersion = "6.3";
    return p;
}
} // namespace zarn::test
