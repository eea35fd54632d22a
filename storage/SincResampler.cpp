/*
 * Converts audio between sample rates by windowed-sinc interpolation over numTaps input samples
 * per output. When both rates are whole numbers and the reduced target rate is at most 8192, the
 * constructor precomputes one tap set per phase and process runs the polyphase path; otherwise
 * taps are computed for each output. resampleStream pulls input in blocks through readInput and
 * keeps a sliding per-channel window, reading zeros before the start and past the end of the
 * input. It converts all channels in step through ChannelWorkers and hands each block to
 * writeOutput.
 */
#include "storage/SincResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <barrier>
#include <thread>

#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(ZARN_INSTRUMENTED)
 // On GCC for x86-64 this builds an AVX2-level variant and a default variant of each marked
 // function, and the variant is chosen when the program loads.
 #define ZARN_SIMD_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
 #define ZARN_SIMD_CLONES
#endif

// The vector type below only lives inside inlined helpers; the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zarn::storage
{
namespace
{
    // The kernel: sinc with its zeros every 0.99 samples under a Hann window of half-width 99,
    // sampled at 1/100 of a sample. Entries from 99 samples on are zero.
    constexpr int kernelResolution = 100;
    // The 10001 entries cover distances from 0 to 100 samples in steps of 0.01; the loop below
    // stops at 99, so entries from 9900 on stay zero.
    constexpr int kernelEntries = 100 * kernelResolution + 1;

    const std::vector<float>& kernelTable()
    {
        // The function-local static is built once, and C++ makes its first initialisation
        // thread-safe.
        static const std::vector<float> table = []
        {
            std::vector<float> t ((size_t) kernelEntries, 0.0f);
            const double pi = juce::MathConstants<double>::pi;
            for (int k = 0; k < kernelEntries; ++k)
            {
                const double x = (double) k / kernelResolution;
                if (x >= 99.0)
                    break;
                // At x = 0.99 the sinc argument is pi, giving the first zero; k = 0 takes the
                // limit value 1.
                const double s = k == 0 ? 1.0 : std::sin (pi * x / 0.99) / (pi * x / 0.99);
                // The window falls from 1 at x = 0 to 0 at x = 99.
                const double window = 0.5 * (1.0 + std::cos (pi * x / 99.0));
                t[(size_t) k] = (float) (s * window);
            }
            return t;
        }();
        return table;
    }

    // A GCC vector of eight floats (32 bytes), used only inside the inlined helpers.
    typedef float Vec8 __attribute__ ((vector_size (32)));

    __attribute__ ((always_inline)) inline Vec8 load8 (const float* p) noexcept
    {
        Vec8 v;
        // memcpy lets the load read from any float address, whatever its alignment.
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    __attribute__ ((always_inline)) inline float dotTaps (const float* x, const float* c) noexcept
    {
        static_assert (SincResampler::numTaps == 25 * 8);
        Vec8 a0 {}, a1 {}, a2 {}, a3 {};
        // The first 192 taps go in six rounds of 32 over four accumulators, and the last 8 taps
        // (192 to 199) follow, for 200 in all.
        for (int k = 0; k < 24 * 8; k += 32)
        {
            a0 += load8 (x + k) * load8 (c + k);
            a1 += load8 (x + k + 8) * load8 (c + k + 8);
            a2 += load8 (x + k + 16) * load8 (c + k + 16);
            a3 += load8 (x + k + 24) * load8 (c + k + 24);
        }
        a0 += load8 (x + 192) * load8 (c + 192);
        const Vec8 s = (a0 + a1) + (a2 + a3);
        return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
    }

    /** Four outputs that share one phase (one period of the pattern apart) share the loads
        of its taps; two sums per output keep the additions from waiting on each other. */
    __attribute__ ((always_inline)) inline void dotTaps4 (const float* x, juce::int64 apart, const float* c, float* out, juce::int64 outApart) noexcept
    {
        const float* x0 = x;
        const float* x1 = x + apart;
        const float* x2 = x + 2 * apart;
        const float* x3 = x + 3 * apart;
        Vec8 a0 {}, b0 {}, a1 {}, b1 {}, a2 {}, b2 {}, a3 {}, b3 {};
        // Twelve rounds of 16 cover the first 192 taps, and taps 192 to 199 follow after the loop.
        for (int k = 0; k < 24 * 8; k += 16)
        {
            const auto c0 = load8 (c + k), c1 = load8 (c + k + 8);
            a0 += load8 (x0 + k) * c0; b0 += load8 (x0 + k + 8) * c1;
            a1 += load8 (x1 + k) * c0; b1 += load8 (x1 + k + 8) * c1;
            a2 += load8 (x2 + k) * c0; b2 += load8 (x2 + k + 8) * c1;
            a3 += load8 (x3 + k) * c0; b3 += load8 (x3 + k + 8) * c1;
        }
        const auto c24 = load8 (c + 192);
        a0 += load8 (x0 + 192) * c24;
        a1 += load8 (x1 + 192) * c24;
        a2 += load8 (x2 + 192) * c24;
        a3 += load8 (x3 + 192) * c24;
        const auto sum = [] (Vec8 s) { return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7])); };
        out[0] = sum (a0 + b0);
        out[outApart] = sum (a1 + b1);
        out[2 * outApart] = sum (a2 + b2);
        out[3 * outApart] = sum (a3 + b3);
    }

    /** Outputs [0, numOutputs) of a block; input points at the first tap's sample of output 0,
        whose phase is phase. Output j + phases lies step input samples after output j. */
    ZARN_SIMD_CLONES
    void runPolyphase (const float* input, const float* table, juce::int64 phases, juce::int64 step,
                       juce::int64 phase, float* output, int numOutputs) noexcept
    {
        // For 44100 to 48000 Hz, step is 147 and phases is 160, so wholeStep is 0 and phaseStep is
        // 147. Each residue start moves 147/160 of a sample, carrying into input when phase wraps.
        const auto wholeStep = step / phases, phaseStep = step % phases;
        // Residue r handles outputs r, r + phases and so on, which all share one phase; with fewer
        // outputs than phases, only the residues present are run.
        const auto residues = std::min<juce::int64> (phases, numOutputs);

        for (juce::int64 r = 0; r < residues; ++r)
        {
            const float* taps = table + phase * SincResampler::numTaps;
            const float* x = input;
            auto j = r;
            // Groups of four run while the fourth output of the group exists, and the remaining
            // outputs go one at a time.
            for (; j + 3 * phases < numOutputs; j += 4 * phases, x += 4 * step)
                dotTaps4 (x, step, taps, output + j, phases);
            for (; j < numOutputs; j += phases, x += step)
                output[j] = dotTaps (x, taps);

            input += wholeStep;
            phase += phaseStep;
            if (phase >= phases)
            {
                phase -= phases;
                ++input;
            }
        }
    }

    ZARN_SIMD_CLONES
    void runDirect (const float* window, juce::int64 windowStart, double ratio,
                    float* output, juce::int64 firstOutput, int numOutputs) noexcept
    {
        // The taps are rebuilt for each output because the positions form no repeating pattern
        // here.
        alignas (32) float taps[SincResampler::numTaps];
        for (int j = 0; j < numOutputs; ++j)
        {
            const double position = (double) (firstOutput + j) * ratio;
            const auto whole = (juce::int64) std::floor (position);
            SincResampler::computeTaps ((float) (position - (double) whole), taps);
            // The first tap reads 99 samples before the floor of the position, counted from the
            // window's start index.
            output[j] = dotTaps (window + (whole - 99 - windowStart), taps);
        }
    }

    /** Threads that each convert their share of the channels, block after block, in step
        with the caller, which converts the first share itself. Started once per stream. */
    class ChannelWorkers
    {
    public:
        // The worker count is the channel count capped by the hardware thread count, and at least
        // 1; the barrier counts the caller as one of them.
        ChannelWorkers (int numChannels, std::function<void (int channel)> convertChannel)
            : channels (numChannels),
              workers (std::min (numChannels, (int) std::max (1u, std::thread::hardware_concurrency()))),
              convert (std::move (convertChannel)),
              sync (workers)
        {
            // Only workers 1 and up get threads, because the caller acts as worker 0.
            for (int w = 1; w < workers; ++w)
                threads.emplace_back ([this, w]
                                      {
                                          for (;;)
                                          {
                                              // Each block takes two barrier phases: the first
                                              // releases the workers into the conversion and the
                                              // second reports that every share is done.
                                              sync.arrive_and_wait();
                                              if (stopping)
                                                  return;
                                              convertShare (w);
                                              sync.arrive_and_wait();
                                          }
                                      });
        }

        ~ChannelWorkers()
        {
            // The flag is set before a single arrival, which releases workers waiting at their
            // first barrier; they then see it and return.
            stopping = true;
            sync.arrive_and_wait();
            for (auto& t : threads)
                t.join();
        }

        /** Converts every channel of the current block; returns when all are done. */
        void convertBlock()
        {
            sync.arrive_and_wait();
            convertShare (0);
            sync.arrive_and_wait();
        }

    private:
        void convertShare (int worker)
        {
            // Channel ch goes to worker ch % workers.
            for (int ch = worker; ch < channels; ch += workers)
                convert (ch);
        }

        const int channels, workers;
        const std::function<void (int)> convert;
        std::barrier<> sync;
        bool stopping = false; // written before a barrier, read after it
        std::vector<std::thread> threads;
    };

    bool wholeNumber (double rate) noexcept
    {
        // A rate with a fraction, such as 44100.5, or one above 1e9 falls back to the direct path.
        return rate == std::floor (rate) && rate <= 1.0e9;
    }
} // namespace

SincResampler::SincResampler (double sourceRate, double targetRate)
    : ratio (sourceRate / targetRate)
{
    jassert (sourceRate > 0.0 && targetRate > 0.0);

    // Whole-number rates give a periodic pattern of input positions: one set of taps per
    // phase, computed once. The bound keeps the table a few megabytes at most.
    constexpr juce::int64 maxPhases = 8192;
    // With 44100 to 48001 Hz the gcd is 1, so phases would be 48001, which exceeds maxPhases, and
    // the direct path is used.
    if (wholeNumber (sourceRate) && wholeNumber (targetRate))
    {
        const auto s = (juce::int64) sourceRate, t = (juce::int64) targetRate;
        const auto g = std::gcd (s, t);
        if (t / g <= maxPhases)
        {
            step = s / g;
            phases = t / g;
            table.resize ((size_t) (phases * numTaps));
            for (juce::int64 k = 0; k < phases; ++k)
                computeTaps ((float) ((double) k / (double) phases), table.data() + k * numTaps);
        }
    }
}

juce::int64 SincResampler::outputLength (juce::int64 inputLength, double sourceRate, double targetRate)
{
    // For example, 1000 samples from 44100 to 48000 Hz gives 1088.43, which rounds to 1088; the
    // result is never below 1.
    const auto length = (juce::int64) std::llround ((double) inputLength * targetRate / sourceRate);
    return std::max<juce::int64> (1, length);
}

void SincResampler::positionOf (juce::int64 outputIndex, juce::int64& whole, juce::int64& phase, float& offset) const noexcept
{
    if (phases > 0)
    {
        // Integer arithmetic here keeps the positions exact, with no drift over long streams.
        const auto n = outputIndex * step;
        whole = n / phases;
        phase = n % phases;
        offset = (float) ((double) phase / (double) phases);
    }
    else
    {
        const double position = (double) outputIndex * ratio;
        whole = (juce::int64) std::floor (position);
        phase = 0;
        offset = (float) (position - (double) whole);
    }
}

juce::int64 SincResampler::firstInputFor (juce::int64 outputIndex) const noexcept
{
    juce::int64 whole, phase;
    float offset;
    positionOf (outputIndex, whole, phase, offset);
    // This is the input index of the first tap for the output, and the start of the window span it
    // needs.
    return whole - (interpolatorLatency - 1);
}

void SincResampler::computeTaps (float offset, float* taps) noexcept
{
    // Tap m weighs the input at distance x = (1 - offset) + (m - 100) from the position. The
    // table index and fraction are taken once on each side of zero and stepped by a whole
    // sample, so every tap uses the same fraction as the interpolator does.
    const auto& kernel = kernelTable();
    const float start = 1.0f - offset;
    float last = -1.0f, fraction = 0.0f;
    int index = 0, direction = -1;

    for (int m = 0; m < numTaps; ++m)
    {
        const float x = start + (float) (m - 100);
        // The index is taken afresh at m = 0 and again when x crosses to non-negative. For offset
        // 0.25, m = 0 gives x = -99.25 and index 9925, counting down by 100 to index 25 at m = 99,
        // and m = 100 gives x = 0.75 and index 75, counting up.
        if (m == 0 || (x >= 0.0f && last < 0.0f))
        {
            const float scaled = (x >= 0.0f ? x : -x) * (float) kernelResolution;
            const float floored = std::floor (scaled);
            index = (int) floored;
            fraction = scaled - floored;
            direction = x < 0.0f ? -1 : 1;
        }

        float weight = 0.0f;
        if (x == 0.0f)
            weight = 1.0f;
        else if (x < 100.0f && x > -100.0f && index >= 0 && index + 1 < kernelEntries)
        {
            const float a = kernel[(size_t) index], b = kernel[(size_t) index + 1];
            weight = a + fraction * (b - a);
        }

        taps[m] = weight;
        last = x;
        index += kernelResolution * direction;
    }
}

void SincResampler::process (const float* window, juce::int64 windowStart,
                             float* output, juce::int64 firstOutput, int numOutputs) const
{
    // A count of zero or less writes nothing.
    if (numOutputs <= 0)
        return;

    if (phases == 0)
    {
        runDirect (window, windowStart, ratio, output, firstOutput, numOutputs);
        return;
    }

    juce::int64 whole, phase;
    float offset;
    positionOf (firstOutput, whole, phase, offset);
    // The window pointer is moved to the first tap's sample of firstOutput, relative to
    // windowStart.
    runPolyphase (window + (whole - (interpolatorLatency - 1) - windowStart), table.data(), phases,
                  step, phase, output, numOutputs);
}

bool resampleStream (int numChannels, juce::int64 inputLength, double sourceRate, double targetRate,
                     const std::function<bool (float* const*, juce::int64, int)>& readInput,
                     const std::function<bool (const float* const*, int)>& writeOutput)
{
    // The negated comparisons also refuse NaN rates.
    if (! (sourceRate > 0.0) || ! (targetRate > 0.0) || ! std::isfinite (sourceRate) || ! std::isfinite (targetRate)
        || inputLength <= 0 || numChannels <= 0)
        return false;

    const SincResampler resampler (sourceRate, targetRate);
    const auto totalOutputs = SincResampler::outputLength (inputLength, sourceRate, targetRate);
    const double ratio = sourceRate / targetRate;

    // Blocks of outputs whose input span stays near 256 k samples, whatever the ratio.
    const int blockOutputs = (int) juce::jlimit (64.0, 32768.0, 262144.0 / ratio);
    // The capacity is the block's input span plus one tap set and a small margin; the jassert
    // below checks each block against it.
    const auto capacity = (size_t) (std::ceil ((double) blockOutputs * ratio) + SincResampler::numTaps + 2);

    std::vector<std::vector<float>> window ((size_t) numChannels, std::vector<float> (capacity, 0.0f));
    std::vector<std::vector<float>> output ((size_t) numChannels, std::vector<float> ((size_t) blockOutputs, 0.0f));
    std::vector<float*> windowPointers ((size_t) numChannels), outputPointers ((size_t) numChannels);

    juce::int64 windowStart = 0, windowEnd = 0; // input indices held: [windowStart, windowEnd)
    juce::int64 first = 0;
    int count = 0;

    // The lambda reads first and count by reference, and the loop sets both before each
    // convertBlock.
    ChannelWorkers workers (numChannels, [&] (int ch)
                            {
                                resampler.process (window[(size_t) ch].data(), windowStart,
                                                   output[(size_t) ch].data(), first, count);
                            });

    for (first = 0; first < totalOutputs; first += blockOutputs)
    {
        count = (int) std::min<juce::int64> (blockOutputs, totalOutputs - first);
        const auto low = resampler.firstInputFor (first);
        const auto high = resampler.firstInputFor (first + count - 1) + SincResampler::numTaps; // exclusive
        jassert ((size_t) (high - low) <= capacity);

        // Keep what the previous block already holds, then fetch the rest.
        juce::int64 kept = 0;
        // When the new span starts inside the old window, the overlapping samples move to the
        // front and are not read again.
        if (low >= windowStart && low < windowEnd)
        {
            kept = windowEnd - low;
            for (auto& w : window)
                std::memmove (w.data(), w.data() + (low - windowStart), (size_t) kept * sizeof (float));
        }
        windowStart = low;
        windowEnd = high;

        const auto fetchFrom = low + kept;
        // Everything after the kept samples is zeroed, so positions before 0 or past inputLength
        // read as silence.
        for (auto& w : window)
            std::fill (w.begin() + kept, w.begin() + (high - low), 0.0f);

        const auto realFrom = std::max<juce::int64> (fetchFrom, 0);
        const auto realTo = std::min (high, inputLength);
        // Only the part of the span inside [0, inputLength) is read, into each channel at its
        // offset from low.
        if (realFrom < realTo)
        {
            for (size_t ch = 0; ch < window.size(); ++ch)
                windowPointers[ch] = window[ch].data() + (realFrom - low);
            // Any failed read ends the stream with false; blocks already written stay written.
            if (! readInput (windowPointers.data(), realFrom, (int) (realTo - realFrom)))
                return false;
        }

        // Every channel of the block is converted before writeOutput is called.
        workers.convertBlock();

        for (size_t ch = 0; ch < output.size(); ++ch)
            outputPointers[ch] = output[ch].data();
        if (! writeOutput (outputPointers.data(), count))
            return false;
    }

    return true;
}
} // namespace zarn::storage
