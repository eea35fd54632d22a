// One ALIGN session edit that sets eight 10-minute stereo Dubs (44.1 kHz, 24-bit) beside a
// 10-minute Guide in a 48 kHz Live Set, through the controller as the device sends it: from
// the edit arriving at the bridge to the acknowledgement (import with conversion to 48 kHz,
// clip facts, padding onto one window). Run it on two cores:
//   taskset -c 0,1 build/bench/align/zarn_align_session_update_bench
//
// Also run with 1-minute clips, to show that the peak memory does not grow with the length.
// Figures: edit_to_ack_s (goal under 30, the bridge's hand-shake limit), peak_above_start_MiB
// (the peak resident memory above the resident memory just before the edit; it must not grow
// with the clips' length), peak_MiB (the process's peak during the edit), and where the time goes: the same three steps run again on their
// own (import_s, clip_facts_s, padding_s).
// About 3 GB of WAV files are written under a temporary home and removed at the end.

#include "app/MainWindow.h"
#include "align/ArrangementWindowPlan.h"
#include "align/AlignSessionRules.h"
#include "bridge/JsonValue.h"
#include "discovery/ScanFixtures.h"
#include "platform/LoopbackUdp.h"
#include "storage/ClipImportJob.h"
#include "support/BenchHome.h"
#include "support/BenchMain.h"
#include "support/ProcessMemory.h"

#include <atomic>
#include <thread>

namespace juce
{
// The Linux message queue's one-step dispatcher; runDispatchLoopUntil is compiled out here.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double sourceRate = 44100.0;
constexpr double liveRate = 48000.0;
constexpr int dubCount = 8;
const char* const owner = "bench-device";

using zarn::bench::resetPeak;
using zarn::bench::statusKiB;

/** Minutes of tone bursts over quiet noise, stereo 24-bit, written in pieces. */
void writeTake (const juce::File& file, double minutes)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sourceRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return;
    stream.release();

    juce::Random random (11);
    const auto frames = (juce::int64) (minutes * 60.0 * sourceRate);
    const auto note = (juce::int64) (0.12 * sourceRate);
    double phase = 0.0, frequency = 220.0;
    constexpr int piece = 65536;
    juce::AudioBuffer<float> buffer (2, piece);
    for (juce::int64 written = 0; written < frames; written += piece)
    {
        const int n = (int) std::min<juce::int64> (piece, frames - written);
        for (int i = 0; i < n; ++i)
        {
            const auto in = (written + i) % note;
            if (in == 0)
                frequency = 150.0 + random.nextDouble() * 650.0;
            phase += juce::MathConstants<double>::twoPi * frequency / sourceRate;
            const auto s = (float) (0.5 * std::sin (juce::MathConstants<double>::pi * (double) in / (double) note) * std::sin (phase)
                                    + 0.02 * (random.nextDouble() * 2.0 - 1.0));
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, 0.8f * s);
        }
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
}

juce::String clipJson (const juce::File& file, int track, double startBeats, double minutes)
{
    return "{\"name\":\"Take " + juce::String (track) + "\",\"track\":\"T" + juce::String (track) + "\",\"trackIndex\":" + juce::String (track)
           + ",\"clipId\":\"c" + juce::String (track) + "\",\"filePath\":\"" + file.getFullPathName() + "\",\"startBeats\":"
           + juce::String (startBeats) + ",\"lengthBeats\":" + juce::String (minutes * 120.0) + ",\"durationSeconds\":"
           + juce::String (minutes * 60.0) + ",\"isArrangement\":true,\"lifecycleId\":\"life\"}";
}

struct Rig
{
    zarn::bench::BenchHome home { "zarn-session-bench" };
    juce::File takes = home.path().getChildFile ("Set Project/Samples");
    std::vector<juce::File> sources;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    std::unique_ptr<MainWindow> window;
    int sent = 0;

    explicit Rig (double minutes)
    {
        zarn::test::scan::installBundle (home.path().getChildFile (".vst3"), "VocAlign.vst3", zarn::test::scan::catalogAlignerModule(),
                                         zarn::test::scan::vocAlign7Plist());
        takes.createDirectory();
        const auto first = takes.getChildFile ("take-0.wav");
        writeTake (first, minutes);
        sources.push_back (first);
        for (int d = 1; d <= dubCount; ++d)
        {
            sources.push_back (takes.getChildFile ("take-" + juce::String (d) + ".wav"));
            first.copyFileTo (sources.back());
        }

        MainWindow::Options options;
        options.workingRoot = home.path().getChildFile ("Music/Zarn");
        options.bridgePort = 0;
        options.pushPort = pushSink.port();
        options.leasePort = 0;
        options.leaseReplyPort = leaseSink.port();
        options.leaseTrace = home.path().getChildFile ("zarn-lease.log");
        options.finalisationTrace = home.path().getChildFile ("native-trace.log");
        options.editRegionName = "/zedit.bench." + juce::String (juce::Random::getSystemRandom().nextInt64()).toStdString();
        options.quitApplication = [] {};
        window = std::make_unique<MainWindow> ("Zarn", options);
        loopUntil ([this] { return window->choosePlugin().has_value() && window->getDeviceLease().listeningPort() > 0; }, 60000);

        const auto claim = juce::String ("{\"type\":\"claim\",\"owner\":\"") + owner + "\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
                           "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":" + juce::String (leaseSink.port()) + "}";
        const auto before = window->getDeviceLease().packetsHandled();
        zarn::platform::sendLoopbackDatagram (window->getDeviceLease().listeningPort(), claim.toRawUTF8(), claim.getNumBytesAsUTF8());
        loopUntil ([&] { return window->getDeviceLease().packetsHandled() > before; }, 5000);
    }

    ~Rig()
    {
        window.reset();
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    static void loopUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done() && juce::Time::getMillisecondCounter() < until)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    juce::var edit (const juce::String& cmd, const juce::String& extra)
    {
        auto& bridge = window->getLiveBridgeServer();
        const auto line = "{\"v\":1,\"id\":\"" + cmd + juce::String (++sent) + "\",\"cmd\":\"" + cmd
                          + "\",\"runtimeId\":\"example.zarn.runtime\",\"launcherId\":\"example.zarn.m4l.launcher\",\"runtimeLifecycleId\":\""
                          + bridge.getHelperLifecycleId() + "\",\"lifecycleId\":\"" + owner
                          + "\",\"sessionId\":\"bench\",\"sampleRate\":48000,\"bitDepth\":24,\"tempo\":120" + extra + "}";
        juce::String reply;
        std::atomic<bool> done { false };
        std::thread worker ([&] { reply = bridge.handleLine (line).json; done = true; });
        loopUntil ([&] { return done.load(); }, 60000);
        worker.join();
        return bridge::parseJson (reply);
    }
};

void BM_EightLongDubsToAcknowledgement (benchmark::State& state)
{
    const auto minutes = (double) state.range (0);
    Rig rig (minutes);
    if (! (bool) rig.edit ("setGuide", ",\"clip\":" + clipJson (rig.sources[0], 0, 0, minutes))["ok"])
    {
        state.SkipWithError ("the Guide was not accepted");
        return;
    }

    juce::StringArray clips;
    for (int d = 1; d <= dubCount; ++d)
        clips.add (clipJson (rig.sources[(size_t) d], d, 0.5 * d, minutes));
    const auto setDubs = ",\"clips\":[" + clips.joinIntoString (",") + "]";

    for (auto _ : state)
    {
        const auto startKiB = statusKiB ("VmRSS");
        resetPeak();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto reply = rig.edit ("setDubs", setDubs);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        state.SetIterationTime (seconds);
        if (! (bool) reply["ok"])
        {
            state.SkipWithError (reply["error"].toString().toRawUTF8());
            return;
        }
        state.counters["edit_to_ack_s"] = seconds;
        state.counters["peak_above_start_MiB"] = (double) (statusKiB ("VmHWM") - startKiB) / 1024.0;
        state.counters["peak_MiB"] = (double) statusKiB ("VmHWM") / 1024.0;
    }

    // Where the time goes: the edit's three steps again, on their own.
    const auto session = rig.window->getLiveBridgeServer().getSession();
    const auto root = rig.window->getWorkingFolders().getRoot();
    const auto staged = [&] (int n)
    {
        return n == 0 ? rig.window->sessionGuideFile (session) : rig.window->sessionDubFile (session, n);
    };

    auto t = juce::Time::getMillisecondCounterHiRes();
    for (int n = 0; n <= dubCount; ++n)
    {
        zarn::storage::ClipImportRequest job;
        job.source = rig.sources[(size_t) n];
        job.destination = staged (n);
        job.label = "Dub";
        job.action = "press Set Dub";
        job.liveSampleRate = liveRate;
        zarn::storage::importClip (root, job);
    }
    state.counters["import_s"] = (juce::Time::getMillisecondCounterHiRes() - t) / 1000.0;

    t = juce::Time::getMillisecondCounterHiRes();
    auto facts = session;
    WaveformCache cache;
    juce::String sentence;
    zarn::align::preparePanelState (facts, cache, staged, staged (0), sentence);
    state.counters["clip_facts_s"] = (juce::Time::getMillisecondCounterHiRes() - t) / 1000.0;

    t = juce::Time::getMillisecondCounterHiRes();
    zarn::align::ArrangementWindowPlan plan;
    juce::String log;
    zarn::align::padMultiDubSessionAudio (session, staged (0), staged, plan, sentence, log);
    state.counters["padding_s"] = (juce::Time::getMillisecondCounterHiRes() - t) / 1000.0;
}
// The argument is the clips' length in minutes: the peak must not grow with it.
BENCHMARK (BM_EightLongDubsToAcknowledgement)->Arg (1)->Arg (10)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
} // namespace

int main (int argc, char** argv)
{
    return zarn::bench::runWithJuce (argc, argv);
}
