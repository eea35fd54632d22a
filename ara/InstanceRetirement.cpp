#include "ara/InstanceRetirement.h"

namespace arahost
{
InstanceRetirement::~InstanceRetirement()
{
    // No later turn for these: they go with their owner, instances before factories.
    for (auto& r : retired)
        r.instance.reset();
    retired.clear();
}

void InstanceRetirement::retire (std::unique_ptr<juce::AudioPluginInstance> instance, const ARAFactoryWrapper& factory)
{
    if (instance == nullptr)
        return;
    instance->setPlayHead (nullptr);
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || ! messages->isThisTheMessageThread())
        return; // destroyed here, with no message loop of this thread to share a turn with
    retired.push_back ({ factory, std::move (instance) });
    later.post ([this] { releaseNow(); });
}

void InstanceRetirement::releaseNow()
{
    auto doomed = std::exchange (retired, {});
    for (auto& r : doomed)
        r.instance.reset();
}
} // namespace arahost
