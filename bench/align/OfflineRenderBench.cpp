// Eight 10-minute stereo Dubs (48 kHz, 16-bit), each a copy of a 10-minute
// Guide moved by its own amount, rendered together through the built test
// aligner. Run: build/bench/align/zarn_align_render_bench
//
// Figures:
// - Fast: the render's wall time against the aligner's own processing of the
//   same audio on the same eight instances and threads, with nothing written
//   (overhead_ratio, goal at most 1.5); the peak resident memory above the
//   process's baseline before the session was built (peak_above_baseline_MiB,
//   goal under 256) and above the resident memory just before the render
//   (render_peak_above_start_MiB).
// - Paced: the real-time factor of each Dub (seconds of audio per second).
// The WAV files (about 2 GB) are written under a temporary home, removed at the end.

#include "align/ARAHost.h"
#include "align/ARASession.h"
#include "support/BenchHome.h"
#include "support/BenchMain.h"
#include "support/ProcessMemory.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace
{
using zarn::align::ARAHost;
using zarn::align::ARASession;
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
constexpr juce::int64 dubFrames = (juce::int64) (10 * 60 * rate);
constexpr int dubCount = 8;

using zarn::bench::resetPeak;
using zarn::bench::statusKiB;

double mib (long kib) { return (double) kib / 1024.0; }

/** Tone bursts of changing pitch over quiet noise, one sample at a time, from a fixed seed. */
class Take
{
public:
    float next()
    {
        const int inNote = (int) (index++ % noteLength);
        if (inNote == 0)
            frequency = 150.0 + random.nextDouble() * 650.0;
        const double envelope = std::sin (juce::MathConstants<double>::pi * inNote / noteLength);
        phase += juce::MathConstants<double>::twoPi * frequency / rate;
        return (float) (0.5 * envelope * std::sin (phase) + 0.02 * (random.nextDouble() * 2.0 - 1.0));
    }

private:
    juce::Random random { 7 };
    const juce::int64 noteLength = (juce::int64) (rate * 0.12);
    juce::int64 index = 0;
    double phase = 0, frequency = 220;
};

/** Writes the take moved by shift samples (later when positive) as a stereo 16-bit WAV, in pieces. */
void writeTake (const juce::File& file, juce::int64 shift)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
    if (writer == nullptr)
        return;
    stream.release();

    Take take;
    for (juce::int64 skipped = 0; skipped < -shift; ++skipped)
        take.next();
    constexpr int piece = 65536;
    juce::AudioBuffer<float> buffer (2, piece);
    for (juce::int64 written = 0; written < dubFrames; written += piece)
    {
        const int n = (int) std::min<juce::int64> (piece, dubFrames - written);
        for (int i = 0; i < n; ++i)
        {
            const float s = written + i < shift ? 0.0f : take.next();
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, 0.8f * s);
        }
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
}

/** The Guide, the eight Dubs, and a session bound to one instance per Dub. */
struct Rig
{
    Rig()
    {
        guide = home.path().getChildFile ("guide.wav");
        writeTake (guide, 0);
        for (int d = 1; d <= dubCount; ++d)
        {
            dubs.push_back (home.path().getChildFile ("dub-" + juce::String (d) + ".wav"));
            writeTake (dubs.back(), (d % 2 == 0 ? -1 : 1) * 240 * d);
            outputs.push_back (home.path().getChildFile ("out").getChildFile ("aligned-" + juce::String (d) + ".wav"));
        }

        resetPeak();
        baselineKiB = statusKiB ("VmRSS");

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, juce::File (ZARN_TEST_ALIGNER_MODULE_DIR).getParentDirectory().getParentDirectory().getFullPathName());
        if (found.isEmpty())
            return;
        description = *found[0];

        juce::Array<juce::File> extra;
        for (int d = 2; d <= dubCount; ++d)
            extra.add (dubs[(size_t) d - 1]);
        ready = host.createFactory (description) && session.create (host.getFactory()) && session.loadSources (guide, dubs[0], extra)
                && host.createInstance (description, rate) && host.createExtraInstances (description, rate, dubCount - 1)
                && session.bindPlugin (*host.getInstance());
        for (int i = 0; ready && i < dubCount - 1; ++i)
            ready = session.bindExtraPlugin (*host.getExtraInstance (i));
        ready = ready && session.setupPlayback();
        if (! ready)
            std::fprintf (stderr, "set-up failed: %s / %s\n", host.getStatus().toRawUTF8(), session.getStatus().toRawUTF8());
        host.releaseInstanceResources();
    }

    juce::AudioPluginInstance& instance (int dub) const { return dub == 1 ? *host.getInstance() : *host.getExtraInstance (dub - 2); }
    ARAHost::SimplePlayHead& playHead (int dub) const { return dub == 1 ? *host.getPlayHead() : *host.getExtraPlayHead (dub - 2); }

    /** The aligner's own processing of every Dub on its instance, one thread
        each, as a render runs it, with nothing kept or written; blocks
        (frames per instance) limits it, for a warm-up. Seconds of wall time. */
    double processAlone (juce::int64 frames)
    {
        for (int d = 1; d <= dubCount; ++d)
        {
            auto& p = instance (d);
            p.setNonRealtime (true);
            p.setRateAndBufferSizeDetails (rate, 512);
            p.prepareToPlay (rate, 512);
            playHead (d).sampleRate = rate;
            playHead (d).playing = true;
        }

        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int d = 1; d <= dubCount; ++d)
            threads.emplace_back ([this, d, frames]
            {
                auto& p = instance (d);
                auto& head = playHead (d);
                juce::AudioBuffer<float> block (2, 512);
                juce::MidiBuffer midi;
                for (juce::int64 position = 0; position < frames; position += 512)
                {
                    block.clear();
                    head.position = position;
                    p.processBlock (block, midi);
                }
            });
        for (auto& t : threads)
            t.join();
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();

        for (int d = 1; d <= dubCount; ++d)
        {
            playHead (d).playing = false;
            instance (d).releaseResources();
            instance (d).setNonRealtime (false);
        }
        return seconds;
    }

    /** Renders all eight together; seconds of wall time, or -1 when a Dub failed. */
    double render (bool paced)
    {
        std::vector<std::pair<int, juce::File>> list;
        for (int d = 1; d <= dubCount; ++d)
            list.emplace_back (d, outputs[(size_t) d - 1]);
        const auto start = Clock::now();
        const auto rows = host.renderDubsTogether (session, list, 0, paced);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        for (auto& row : rows)
        {
            // A render that played (nearly) nothing measured something else.
            const auto lastAudible = row.message.fromFirstOccurrenceOf ("last audible sample: ", false, false).getLargeIntValue();
            if (! row.success || lastAudible < dubFrames - (juce::int64) rate)
            {
                std::fprintf (stderr, "Dub %d: %s\n", row.dub, row.message.toRawUTF8());
                return -1;
            }
        }
        return seconds;
    }

    zarn::bench::BenchHome home { "zarn-align-bench-" };
    juce::File guide;
    std::vector<juce::File> dubs, outputs;
    long baselineKiB = 0;
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    ARAHost host; // outlives the session's bindings
    ARASession session;
    bool ready = false;
};

std::unique_ptr<Rig> rig;

Rig& getRig()
{
    if (rig == nullptr)
    {
        rig = std::make_unique<Rig>();
        // Both wait here, outside every timing, for the aligner's analysis.
        rig->processAlone (512);
    }
    return *rig;
}

void BM_EightTenMinuteDubsFast (benchmark::State& state)
{
    auto& r = getRig();
    if (! r.ready)
        return state.SkipWithError ("the session could not be set up");

    for (auto _ : state)
    {
        const double alone = r.processAlone (dubFrames);
        r.host.releaseInstanceResources();

        const long setUpPeak = statusKiB ("VmHWM");
        resetPeak();
        const long beforeRender = statusKiB ("VmRSS");
        const double seconds = r.render (false);
        const long renderPeak = statusKiB ("VmHWM");
        if (seconds < 0)
            return state.SkipWithError ("a render failed");
        state.SetIterationTime (seconds);

        state.counters["aligner_alone_s"] = alone;
        state.counters["overhead_ratio"] = seconds / alone;
        state.counters["render_peak_above_start_MiB"] = mib (renderPeak - beforeRender);
        state.counters["peak_above_baseline_MiB"] = mib (std::max (setUpPeak, renderPeak) - r.baselineKiB);
        state.counters["audio_s_per_dub"] = (double) dubFrames / rate;
    }
}
BENCHMARK (BM_EightTenMinuteDubsFast)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void BM_EightTenMinuteDubsPaced (benchmark::State& state)
{
    auto& r = getRig();
    if (! r.ready)
        return state.SkipWithError ("the session could not be set up");

    for (auto _ : state)
    {
        const double seconds = r.render (true);
        if (seconds < 0)
            return state.SkipWithError ("a render failed");
        state.SetIterationTime (seconds);
        state.counters["realtime_factor"] = (double) dubFrames / rate / seconds;
    }
}
BENCHMARK (BM_EightTenMinuteDubsPaced)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
} // namespace

int main (int argc, char** argv)
{
    return zarn::bench::runWithJuce (argc, argv, [] { rig.reset(); });
}
