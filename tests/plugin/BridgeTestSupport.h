#pragma once

// A Bridge processor linked in, over a private region, with the application's side
// beside it and a play head the test moves.

#include "plugin/EditBridgeProcessor.h"
#include "support/RegionTestSupport.h"

#include <memory>

namespace zarn::test
{
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! available)
            return {};
        return info;
    }

    void set (std::int64_t position, bool playing)
    {
        info.setTimeInSamples (position);
        info.setIsPlaying (playing);
    }

    PositionInfo info;
    bool available = true;
};

struct BridgeRig
{
    explicit BridgeRig (int blockSize = 256, double rate = 48000.0, int channels = 2)
        : app (name.get()), sampleRate (rate), maxBlock (blockSize)
    {
        bridge = makeBridge (channels);
        buffer.setSize (channels, blockSize);
    }

    std::unique_ptr<EditBridgeProcessor> makeBridge (int channels = 2)
    {
        auto b = std::make_unique<EditBridgeProcessor> (juce::String (name.get()));
        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            b->setBusesLayout (mono);
        }
        b->setPlayHead (&head);
        b->prepareToPlay (sampleRate, maxBlock);
        return b;
    }

    /** One block of constant input (channel 0 inputLevel, channel 1 its negative). */
    zarnedit::FallbackReason run (std::int64_t position, bool playing = true, int n = -1, float inputLevel = 0.25f,
                                  EditBridgeProcessor* which = nullptr)
    {
        if (n < 0)
            n = maxBlock;
        auto* p = which != nullptr ? which : bridge.get();
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), ch == 0 ? inputLevel : -inputLevel, n);
        head.set (position, playing);
        p->processBlock (buffer, midi);
        return reasonOf (*p);
    }

    static zarnedit::FallbackReason reasonOf (const EditBridgeProcessor& p)
    {
        return static_cast<zarnedit::FallbackReason> (p.getTelemetry().lastFallbackReason.load());
    }

    /** The renderer's answer to the Bridge's transport: arm the ring for the published
        token and origin and render ahead. */
    void armFromTransport (int framesAhead = 8192, std::uint32_t channels = 2)
    {
        auto& t = app.region().transport;
        app.arm (t.armToken, t.ringOrigin, channels, sampleRate);
        app.fill (framesAhead);
    }

    /** Plays from position until the Bridge substitutes (a first block arms, the ring follows). */
    void startSubstituting (std::int64_t position, std::int64_t clipStart = 0, std::int64_t clipLength = 1 << 30)
    {
        app.publish (true, clipStart, clipLength);
        run (position);
        armFromTransport();
    }

    ScopedRegionName name;
    TestApplication app;
    double sampleRate;
    int maxBlock;
    TestPlayHead head;
    std::unique_ptr<EditBridgeProcessor> bridge;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace zarn::test
