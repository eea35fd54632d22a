#pragma once

/*  Plug-in instances destroyed on a later turn of the message loop than the one that lets
    them go.

    JUCE's VST3 host lends plug-ins one run loop, which lives only while an instance or an
    editor of one does. A plug-in's editor unregisters its descriptors from that loop when it
    goes, but a handler of the plug-in's already copied into the current turn of the message
    loop still runs after that and calls into the loop. Destroying the last instance in that
    same turn therefore leaves the handler a dead loop; a later turn cannot list the handler
    any more. */

#include "ara/ARAHosting.h"
#include "platform/LaterLoopTurn.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace arahost
{
class InstanceRetirement
{
public:
    InstanceRetirement() = default;
    /** Whatever is still kept goes now. */
    ~InstanceRetirement();

    /** On the message thread, keeps the instance (with the factory reference that keeps its
        plug-in initialised and its code loaded) until a later turn; elsewhere destroys it now.
        The instance's play head is cleared first: its owner may go before it. */
    void retire (std::unique_ptr<juce::AudioPluginInstance>, const ARAFactoryWrapper& factory);

    /** Destroys every kept instance now. Message thread only. */
    void releaseNow();

    size_t kept() const noexcept { return retired.size(); }

    InstanceRetirement (const InstanceRetirement&) = delete;
    InstanceRetirement& operator= (const InstanceRetirement&) = delete;

private:
    struct Retired
    {
        ARAFactoryWrapper factory;
        std::unique_ptr<juce::AudioPluginInstance> instance; // goes first
    };
    std::vector<Retired> retired;
    zarn::platform::LaterLoopTurn later;
};
} // namespace arahost
