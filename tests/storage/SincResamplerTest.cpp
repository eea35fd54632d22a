/*
 * Checks the streaming sinc resampler against JUCE's WindowedSincInterpolator, and checks its
 * timing, length rule and channel handling. `ours` drives resampleStream with a reader that copies
 * frames out of a vector and a writer that appends each converted block in order. `juceReference`
 * primes JUCE's interpolator so that both outputs start at the same input time. For each case, the
 * lengths must match exactly and the difference must stay below -90 dB.
 */
#include "storage/SincResampler.h"
#include "AudioTestFiles.h"

#include <gtest/gtest.h>

using zarn::storage::SincResampler;

namespace
{
/** JUCE's streaming interpolator with its latency compensated: 100 outputs at speed 1
    consume the first 100 inputs and are dropped, so that output j then lies at input time
    j * ratio; beyond the input's end it reads silence. */
std::vector<float> juceReference (const std::vector<float>& input, double sourceRate, double targetRate)
{
    // The length comes from the resampler's own rule, so the reference and our output are the same
    // size. For example, 44100 inputs at 44100 -> 48000 give 48000 outputs.
    const auto length = (int) SincResampler::outputLength ((juce::int64) input.size(), sourceRate, targetRate);
    std::vector<float> output ((size_t) length), primed (100);
    juce::WindowedSincInterpolator interpolator;
    // Priming at speed 1.0 turns 100 inputs into 100 outputs that go into `primed` and are thrown
    // away. Checking that 100 inputs were used confirms the offset that the second call starts
    // from.
    const int used = interpolator.process (1.0, input.data(), primed.data(), 100, (int) input.size(), 0);
    EXPECT_EQ (used, 100);
    // The speed is input samples per output. For 44100 -> 48000 it is 0.91875, so output j reads
    // from input time 100 + j * 0.91875 in the buffer.
    interpolator.process (sourceRate / targetRate, input.data() + used, output.data(), length,
                          (int) input.size() - used, 0);
    return output;
}

std::vector<float> ours (const std::vector<float>& input, double sourceRate, double targetRate)
{
    std::vector<float> output;
    // One channel. The reader is asked for `num` frames starting at absolute frame `first`, and
    // returning true lets the conversion go on.
    const bool ok = zarn::storage::resampleStream (
        1, (juce::int64) input.size(), sourceRate, targetRate,
        [&] (float* const* dest, juce::int64 first, int num)
        {
            std::copy_n (input.data() + first, num, dest[0]);
            return true;
        },
        [&] (const float* const* source, int num)
        {
            output.insert (output.end(), source[0], source[0] + num);
            return true;
        });
    EXPECT_TRUE (ok);
    return output;
}

// Gives the error energy over the signal energy in dB, so -90 means the error carries one
// billionth of the signal's energy. It reads `actual` at every index of `reference`, so callers
// check the sizes first.
double relativeErrorDb (const std::vector<float>& reference, const std::vector<float>& actual)
{
    double signal = 0, error = 0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        signal += (double) reference[i] * reference[i];
        const double d = (double) reference[i] - actual[i];
        error += d * d;
    }
    return 10.0 * std::log10 (error / signal);
}
} // namespace

TEST (SincResampler, MatchesJuceWindowedSincWithLatencyCompensated)
{
    // `polyphase` is the path each ratio is expected to choose. Both paths are held to the same
    // -90 dB bound below.
    struct Case { double source, target; bool polyphase; };
    const Case cases[] = {
        { 44100, 48000, true }, { 48000, 44100, true }, { 22050, 48000, true }, { 96000, 44100, true },
        { 8000, 44100, true }, { 48000, 8000, true }, { 44100, 44100, true },
        { 44100, 47999.5, false }, { 44056, 48000, true }, { 44101, 48000, false },
    };

    std::vector<float> input (40000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = zarn::test::testSignal (0, (juce::int64) i);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " -> " + juce::String (c.target));
        EXPECT_EQ (SincResampler (c.source, c.target).usesPolyphaseTable(), c.polyphase);
        const auto reference = juceReference (input, c.source, c.target);
        const auto actual = ours (input, c.source, c.target);
        ASSERT_EQ (actual.size(), reference.size());
        EXPECT_LT (relativeErrorDb (reference, actual), -90.0);
    }
}

TEST (SincResampler, AnImpulseKeepsItsTime)
{
    struct Case { double source, target; juce::int64 at; };
    const Case cases[] = { { 44100, 48000, 1000 }, { 48000, 44100, 1000 }, { 96000, 44100, 4000 },
                           { 22050, 48000, 7 }, { 44100, 48000, 4990 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " -> " + juce::String (c.target) + " at " + juce::String (c.at));
        std::vector<float> input (5000, 0.0f);
        input[(size_t) c.at] = 1.0f;
        const auto output = ours (input, c.source, c.target);
        ASSERT_EQ ((juce::int64) output.size(), SincResampler::outputLength (5000, c.source, c.target));

        const auto peak = std::max_element (output.begin(), output.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        // The impulse should land at its input time scaled by target/source. For example, 1000 at
        // 44100 -> 48000 gives 1088.4, and the loudest output must lie within one sample of it.
        // Impulses at 7 and at 4990 of 5000 test both ends of the input.
        const double expected = (double) c.at * c.target / c.source;
        EXPECT_LE (std::abs ((double) (peak - output.begin()) - expected), 1.0);
    }
}

TEST (SincResampler, LengthRuleAndBadInput)
{
    // 2 samples at 48000 -> 8000 scale to 0.33, which rounds to 0 and is then raised to the
    // minimum of 1.
    EXPECT_EQ (SincResampler::outputLength (2, 48000, 8000), 1) << "rounded 0 is raised to 1";
    EXPECT_EQ (SincResampler::outputLength (44100, 44100, 48000), 48000);
    EXPECT_EQ (SincResampler::outputLength (3, 44100, 48000), 3);

    // Any callback call fails the test, so a zero rate, a negative rate and a zero length must
    // each be rejected before anything is read or written.
    const auto never = [] (auto&&...) { ADD_FAILURE() << "no callback expected"; return false; };
    EXPECT_FALSE (zarn::storage::resampleStream (1, 100, 0, 48000, never, never));
    EXPECT_FALSE (zarn::storage::resampleStream (1, 100, 44100, -1, never, never));
    EXPECT_FALSE (zarn::storage::resampleStream (1, 0, 44100, 48000, never, never));

    // A failing reader stops the conversion.
    EXPECT_FALSE (zarn::storage::resampleStream (
        2, 1000, 44100, 48000, [] (float* const*, juce::int64, int) { return false; },
        [] (const float* const*, int) { return true; }));
}

// Each of the five channels carries its own signal and is compared with a single-channel JUCE
// conversion of that signal alone. Any leak between channels would show up as error.
TEST (SincResampler, ChannelsAreConvertedIndependently)
{
    constexpr int channels = 5;
    constexpr juce::int64 length = 100000;
    std::vector<std::vector<float>> output (channels);
    const bool ok = zarn::storage::resampleStream (
        channels, length, 48000, 44100,
        [] (float* const* dest, juce::int64 first, int num)
        {
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < num; ++i)
                    dest[ch][i] = zarn::test::testSignal (ch, first + i);
            return true;
        },
        [&] (const float* const* source, int num)
        {
            for (int ch = 0; ch < channels; ++ch)
                output[(size_t) ch].insert (output[(size_t) ch].end(), source[ch], source[ch] + num);
            return true;
        });
    ASSERT_TRUE (ok);

    for (int ch = 0; ch < channels; ++ch)
    {
        SCOPED_TRACE (ch);
        std::vector<float> input ((size_t) length);
        for (juce::int64 i = 0; i < length; ++i)
            input[(size_t) i] = zarn::test::testSignal (ch, i);
        EXPECT_LT (relativeErrorDb (juceReference (input, 48000, 44100), output[(size_t) ch]), -90.0);
    }
}
