#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace zarn::storage
{
/** Sample-rate conversion with the kernel of juce::WindowedSincInterpolator: a Hann-windowed
    sinc (zeros every 0.99 input samples, window half-width 99), tabulated at 1/100 of a
    sample and linearly interpolated, 200 taps. Unlike the streaming interpolator, it has no
    latency: output j is the input interpolated at input time j * sourceRate / targetRate,
    with silence before the first and after the last input sample.

    When the rates are whole numbers whose ratio has a small denominator, the taps of every
    phase are computed once (a polyphase filter); otherwise each output computes its own.
    Immutable after construction: any number of threads may call process() at once. */
class SincResampler
{
public:
    static constexpr int numTaps = 200;
    static constexpr int interpolatorLatency = 100; // of the streaming interpolator, in input samples

    SincResampler (double sourceRate, double targetRate);

    /** The converted length of inputLength samples: rounded, and at least 1. */
    static juce::int64 outputLength (juce::int64 inputLength, double sourceRate, double targetRate);

    /** The input samples that output j reads: [firstInputFor (j), firstInputFor (j) + numTaps). */
    juce::int64 firstInputFor (juce::int64 outputIndex) const noexcept;

    /** Computes outputs [firstOutput, firstOutput + numOutputs) of one channel. window holds
        the input from index windowStart on and must cover every sample those outputs read. */
    void process (const float* window, juce::int64 windowStart,
                  float* output, juce::int64 firstOutput, int numOutputs) const;

    /** The taps for an input position whose fraction is offset, as the streaming interpolator
        computes them; taps[m] weighs input floor (position) - 99 + m. */
    static void computeTaps (float offset, float* taps) noexcept;

    bool usesPolyphaseTable() const noexcept { return phases > 0; }

private:
    double ratio = 1.0;           // input samples per output sample
    juce::int64 step = 0;         // with the table: position of output j is j * step / phases
    juce::int64 phases = 0;       // 0 when there is no table
    std::vector<float> table;     // phases * numTaps

    void positionOf (juce::int64 outputIndex, juce::int64& whole, juce::int64& phase, float& offset) const noexcept;
};

/** Converts a stream of numChannels channels of inputLength samples from sourceRate to
    targetRate in blocks, so that memory stays small whatever the length. readInput fills
    dest[ch][0 .. num) with input samples [first, first + num) (always inside the input);
    writeOutput takes the next num converted samples of every channel. Channels are computed
    in parallel. Returns false when a rate is not above 0, the input is empty, or a callback
    fails. Produces SincResampler::outputLength samples. */
bool resampleStream (int numChannels, juce::int64 inputLength, double sourceRate, double targetRate,
                     const std::function<bool (float* const* dest, juce::int64 first, int num)>& readInput,
                     const std::function<bool (const float* const* source, int num)>& writeOutput);
} // namespace zarn::storage
