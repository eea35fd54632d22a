#pragma once

// The built "Zarn EDIT Bridge.vst3" loaded through JUCE's VST3 host in this process, with a
// play head the test moves and the Bridge's telemetry interface. Tests that use it take
// RealRegionLock (the bundle always opens the real region).

#include "plugin/BridgeTelemetryInterface.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zarn::test
{
class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

struct LoadedBridge
{
    LoadedBridge()
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, ZARN_EDIT_BRIDGE_BUNDLE);
        if (types.size() != 1)
            return;
        description = *types[0];
        juce::String error;
        instance = format.createInstanceFromDescription (description, 48000.0, kBlock, error);
        loadError = error;
        if (instance == nullptr)
            return;
        instance->setPlayHead (&head);
        instance->prepareToPlay (48000.0, kBlock);
        // IComponent derives from FUnknown alone, so its address is the FUnknown's.
        struct FindComponent : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = static_cast<void*> (client.getIComponentPtr()); }
            void* component = nullptr;
        } visitor;
        instance->getExtensions (visitor);
        void* object = nullptr;
        auto* component = static_cast<Steinberg::FUnknown*> (visitor.component);
        if (component != nullptr && component->queryInterface (zarnedit::kBridgeTelemetryIid, &object) == Steinberg::kResultOk)
            telemetry = static_cast<zarnedit::IBridgeTelemetry*> (object);
    }

    ~LoadedBridge()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    zarnedit::BridgeTelemetryRecord record() const
    {
        zarnedit::BridgeTelemetryRecord r {};
        telemetry->getTelemetry (&r);
        return r;
    }

    /** One block of input level 0.25 / -0.25 at the given position; bypassed, the host's
        bypass reaches the plug-in's VST3 adapter, which then leaves the Bridge's callback out. */
    void run (std::int64_t position, bool playing = true, bool bypassed = false)
    {
        head.info.setTimeInSamples (position);
        head.info.setIsPlaying (playing);
        head.info.setBpm (120.0);
        buffer.setSize (2, kBlock, false, false, true);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.25f, kBlock);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), -0.25f, kBlock);
        if (bypassed)
            instance->processBlockBypassed (buffer, midi);
        else
            instance->processBlock (buffer, midi);
    }

    static constexpr int kBlock = 256;
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String loadError;
    zarnedit::IBridgeTelemetry* telemetry = nullptr;
    HostPlayHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace zarn::test
