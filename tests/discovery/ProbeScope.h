#pragma once

#include "discovery/AraEditorSearch.h"

namespace zarn::test
{
/** Sets the search's process-wide probe and its time limit for one test, and puts the
    defaults back afterwards. */
struct ProbeScope
{
    explicit ProbeScope (const juce::File& probe, int limitMs = zarn::plugins::AraEditorSearch::defaultProbeTimeLimitMs)
    {
        zarn::plugins::AraEditorSearch::setProbeExecutable (probe);
        zarn::plugins::AraEditorSearch::setProbeTimeLimitMs (limitMs);
    }
    ~ProbeScope()
    {
        zarn::plugins::AraEditorSearch::setProbeExecutable ({});
        zarn::plugins::AraEditorSearch::setProbeTimeLimitMs (zarn::plugins::AraEditorSearch::defaultProbeTimeLimitMs);
    }

    ProbeScope (const ProbeScope&) = delete;
    ProbeScope& operator= (const ProbeScope&) = delete;
};
} // namespace zarn::test
