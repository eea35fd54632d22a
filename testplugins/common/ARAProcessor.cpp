/*
 * Base processor for the test plug-ins. Construction and destruction move the processorsAlive
 * counter, and prepareToPlay sizes the real-time scratch vectors. Each processBlock either passes
 * input through while unbound, or clears the buffer and, only while playing, hands the block's
 * start sample to renderRegions offline or to processRealtime.
 */
#include "ARAProcessor.h"
#include "PlugInCounters.h"

namespace zarn::araplug
{
ARAProcessor::ARAProcessor (const ARA::ARAFactory& factory)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      entryPoint (factory)
{
    counters::add (counters::Counter::processorsAlive);
}

ARAProcessor::~ARAProcessor()
{
    counters::add (counters::Counter::processorsAlive, -1);
}

void ARAProcessor::prepareToPlay (double rate, int)
{
    sampleRate = rate;
    // Both vectors are sized here, off the audio thread, so that processRealtime never allocates.
    realtimePlacements.resize (maximumRealtimeRegions);
    realtimeAudio.resize (maximumRealtimeRegions);
}

bool ARAProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto out = layout.getMainOutputChannelSet();
    const auto in = layout.getMainInputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    // A disabled input is accepted; otherwise the input must match the output, so mono in with
    // stereo out is refused.
    return in.isDisabled() || in == out;
}

void ARAProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    auto* extension = entryPoint.getExtension();
    if (extension == nullptr)
    {
        // Channels below the input count still hold the input, which gives the pass-through; only
        // the extra output channels are silenced.
        for (int c = getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, buffer.getNumSamples());
        return;
    }

    // The buffer is cleared before the later early returns, so a bound instance that is stopped or
    // has no play head outputs silence.
    buffer.clear();
    auto* dc = extension->getDocumentController();
    auto* head = getPlayHead();
    if (dc == nullptr || head == nullptr)
        return;

    const auto position = head->getPosition();
    if (! position.hasValue() || ! position->getIsPlaying())
        return;

    // A position without a sample time starts at 0.
    const auto blockStart = position->getTimeInSamples().orFallback (0);
    if (isNonRealtime())
        renderRegions (*extension, *dc, buffer, blockStart);
    else
        processRealtime (*extension, *dc, buffer, blockStart);
}

void ARAProcessor::processRealtime (PlugInExtension& extension, DocumentController& dc, juce::AudioBuffer<float>& buffer, int64_t blockStart)
{
    // Before prepareToPlay both vectors are empty, so capacity is 0 and nothing is copied.
    const int capacity = (int) std::min (realtimePlacements.size(), realtimeAudio.size());
    int dropped = 0;
    const int count = tryCopyPlacements (dc, extension.getPlaybackRendererRegions(), realtimePlacements.data(), capacity, &dropped);
    // 70 regions against capacity 64 give count 64 and dropped 6: the 64 are rendered, but the
    // block is still reported.
    if (count < 0 || dropped > 0)
        realtimeBlockIncomplete();
    if (count <= 0)
        return;

    renderRegionsRealtime (extension, dc, buffer, blockStart, realtimePlacements.data(), count, realtimeAudio.data());

    // The document still holds every buffer here, so this only drops a count.
    for (int i = 0; i < count; ++i)
        realtimeAudio[(size_t) i].reset();
}
} // namespace zarn::araplug

/** Posts an empty message to the plug-in's own message queue, so that the descriptor the
    host watches for it becomes ready: for tests of the host's message loop. */
extern "C" __attribute__ ((visibility ("default"))) void zarnTestPlugInPostMessage()
{
    juce::MessageManager::callAsync ([] {});
}
