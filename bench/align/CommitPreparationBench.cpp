// The Commit preparation of one 10-minute stereo Dub (48 kHz, 16-bit, 150 ms late) through
// the controller in process with the built test aligner: from the call to the record on
// disk (protected copy, aligned render, checks, trim, signatures, "recovery.json").
// Run: build/bench/align/zarn_align_commit_bench
//
// Figures:
// - preparation_ms: wall time of one preparation, against wait_limit_ms, the time the
//   Commit request waits for it (20 s plus 2 s per second of the Dub, times the Dubs), and
//   their ratio share_of_wait_limit (goal well under 1);
// - peak_above_start_MiB: the peak resident memory during the preparation above the
//   resident memory just before it.
// Both with (flushed:1) and without (flushed:0) the flush of the protected copy and the
// aligned render to disk before the record names them: the difference is its cost.
// Each iteration starts from a Dub that has not been committed yet (the record, the
// protected copy and the aligned file of the previous one are removed, outside the timing).

#include "align/CommitPreparation.h"
#include "app/ControllerTestOptions.h"
#include "app/MainWindow.h"
#include "platform/AtomicFile.h"
#include "platform/LoopbackUdp.h"
#include "support/BenchHome.h"
#include "support/BenchMain.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <fstream>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
constexpr double tempo = 120.0;
constexpr juce::int64 dubFrames = (juce::int64) (10 * 60 * rate);
constexpr juce::int64 late = 7200;

long statusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string prefix = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.rfind (prefix, 0) == 0)
            return std::stol (line.substr (prefix.size()));
    return -1;
}

void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

/** Tone bursts of changing pitch over quiet noise, written in pieces, moved by shift. */
void writeTake (const juce::File& file, juce::int64 shift)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
    if (writer == nullptr)
        return;
    stream.release();
    juce::Random random (7);
    const juce::int64 noteLength = (juce::int64) (rate * 0.12);
    double phase = 0, frequency = 220;
    juce::int64 index = 0;
    constexpr int piece = 65536;
    juce::AudioBuffer<float> buffer (2, piece);
    for (juce::int64 written = 0; written < dubFrames; written += piece)
    {
        const int n = (int) std::min<juce::int64> (piece, dubFrames - written);
        for (int i = 0; i < n; ++i)
        {
            float s = 0.0f;
            if (written + i >= shift)
            {
                const int inNote = (int) (index++ % noteLength);
                if (inNote == 0)
                    frequency = 150.0 + random.nextDouble() * 650.0;
                const double envelope = std::sin (juce::MathConstants<double>::pi * inNote / noteLength);
                phase += juce::MathConstants<double>::twoPi * frequency / rate;
                s = (float) (0.5 * envelope * std::sin (phase) + 0.02 * (random.nextDouble() * 2.0 - 1.0));
            }
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, 0.8f * s);
        }
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
}

struct Rig
{
    Rig()
    {
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        window = std::make_unique<MainWindow> ("Zarn", options);

        const auto live = home.path().getChildFile ("Live Sets/Song Project/Samples/Recorded");
        live.createDirectory();
        session.sessionId = "bench";
        session.sampleRate = rate;
        session.hasGuide = session.hasDub = true;
        for (auto* c : { &session.guide, &session.dub })
        {
            c->filePath = live.getChildFile (c == &session.guide ? "guide.wav" : "dub.wav").getFullPathName();
            c->track = c == &session.guide ? "Guide" : "Dub";
            c->lifecycleId = "bench-lifecycle";
            c->isArrangement = true;
            c->stateCaptured = true;
            c->trackIndex = c == &session.guide ? 0 : 1;
            c->startBeats = 16.0;
            c->lengthBeats = (double) dubFrames / rate * tempo / 60.0;
        }
        writeTake (juce::File (session.guide.filePath), 0);
        writeTake (juce::File (session.dub.filePath), late);

        const auto guide = window->sessionGuideFile (session);
        const auto dub = window->sessionDubFile (session);
        guide.getParentDirectory().createDirectory();
        juce::File (session.guide.filePath).copyFileTo (guide);
        juce::File (session.dub.filePath).copyFileTo (dub);

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, juce::File (ZARN_TEST_ALIGNER_MODULE_DIR).getParentDirectory().getParentDirectory().getFullPathName());
        if (found.isEmpty())
            return;
        DiscoveredPlugin plugin;
        plugin.description = *found[0];
        plugin.araCapable = true;
        plugin.integrationId = zarn::align::vocAlignProId;
        plugin.state = zarn::platform::IntegrationState::supported;
        plugin.compatibility = zarn::platform::CompatibilityStatus::compatible;
        plugin.qualifiedVersion = "6.3";
        auto* engine = window->getAlignEngine();
        juce::String error;
        ready = engine != nullptr && engine->selectIntegration (plugin, error) && engine->reloadSession (guide, dub, rate, error);
        // The aligner's analysis finishes here, outside every timing.
        const auto warmUp = home.path().getChildFile ("warm-up.wav");
        ready = ready && window->renderAlignedAudioTo (warmUp, error, 1);
        warmUp.deleteFile();
        if (! ready)
            std::fprintf (stderr, "set-up failed: %s\n", error.toRawUTF8());
    }

    /** Back to a Dub that was never committed. */
    void forget()
    {
        window->sessionRecoveryFile (session).deleteFile();
        window->sessionDubFile (session).getSiblingFile ("prepared-dub.wav").deleteFile();
        if (commit != juce::File())
            commit.deleteFile();
    }

    zarn::bench::BenchHome home { "zarn-commit-bench-" };
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    std::unique_ptr<MainWindow> window;
    juce::VST3PluginFormat format;
    bridge::LiveSession session;
    juce::File commit;
    bool ready = false;
};

std::unique_ptr<Rig> rig;

/** Argument 1: the protected copy and the aligned render are flushed to disk before the
    record names them (as shipped); 0: that flush is skipped, to show what it costs. */
void BM_CommitPreparationOfATenMinuteStereoDub (benchmark::State& state)
{
    if (rig == nullptr)
        rig = std::make_unique<Rig>();
    if (! rig->ready)
        return state.SkipWithError ("the session could not be set up");

    const bool flushed = state.range (0) != 0;
    struct FlushChoice
    {
        explicit FlushChoice (bool flush)
        {
            if (! flush)
                zarn::platform::setFileSyncForTesting ([] (const juce::File&, bool) { return true; });
        }
        ~FlushChoice() { zarn::platform::setFileSyncForTesting ({}); }
    } flushChoice (flushed);

    const auto limitMs = (double) zarn::align::commitWaitLimitMs ((double) dubFrames / rate, 1);
    double peakMiB = 0, worstMs = 0;
    for (auto _ : state)
    {
        rig->forget();
        ::sync(); // no earlier iteration's writes left for this one's flushes
        resetPeak();
        const long startKiB = statusKiB ("VmRSS");
        juce::String error;
        clipreplacement::RecoveryRecord record;
        const auto start = Clock::now();
        const bool ok = rig->window->prepareCommitFiles (rig->session, tempo, {}, "bench", "request", "operation", error,
                                                         rig->commit, record, 1, true);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        if (! ok || ! rig->window->sessionRecoveryFile (rig->session).existsAsFile())
            return state.SkipWithError (("the preparation failed: " + error).toRawUTF8());
        state.SetIterationTime (seconds);
        peakMiB = std::max (peakMiB, (double) (statusKiB ("VmHWM") - startKiB) / 1024.0);
        worstMs = std::max (worstMs, seconds * 1000.0);
    }
    state.counters["preparation_ms"] = benchmark::Counter (worstMs);
    state.counters["wait_limit_ms"] = limitMs;
    state.counters["share_of_wait_limit"] = worstMs / limitMs;
    state.counters["peak_above_start_MiB"] = peakMiB;
    state.counters["audio_seconds_per_second"] = (double) dubFrames / rate / (worstMs / 1000.0);
}
BENCHMARK (BM_CommitPreparationOfATenMinuteStereoDub)->ArgName ("flushed")->Arg (0)->Arg (1)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return zarn::bench::runWithJuce (argc, argv, [] { rig.reset(); });
}
