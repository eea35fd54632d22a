#include "ARAProcessor.h"

namespace zarn::araplug
{
ARAProcessor::ARAProcessor (const ARA::ARAFactory& factory)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      entryPoint (factory)
{
}

ARAProcessor::~ARAProcessor() = default;

bool ARAProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto out = layout.getMainOutputChannelSet();
    const auto in = layout.getMainInputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return in.isDisabled() || in == out;
}

void ARAProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    auto* extension = entryPoint.getExtension();
    if (extension == nullptr)
    {
        for (int c = getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, buffer.getNumSamples());
        return;
    }

    buffer.clear();
    auto* dc = extension->getDocumentController();
    auto* head = getPlayHead();
    if (dc == nullptr || head == nullptr)
        return;

    const auto position = head->getPosition();
    if (! position.hasValue() || ! position->getIsPlaying())
        return;

    renderRegions (*extension, *dc, buffer, position->getTimeInSamples().orFallback (0));
}
} // namespace zarn::araplug
