// The ALIGN session edits from end to end: the built Zarn in a temporary home with the
// catalogued test aligner installed, and the device simulator, which claims the lease and
// sends the edits over the real loopback ports. The takes are real WAV files: a Guide at
// Live's 48 kHz and the same take 150 ms late at 44.1 kHz.

#include "DeviceSimulatorRun.h"
#include "bridge/JsonValue.h"
#include "discovery/ScanFixtures.h"
#include "storage/AudioFileFacts.h"
#include "storage/AudioTestFiles.h"
#include "support/MachineWideLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double liveRate = 48000.0;
constexpr double takeSeconds = 2.0;
const char* const sessionId = "set-e2e";
const char* const device = "device-align-e2e";

/** Sung-like bursts: tones with a soft envelope, a new pitch every 250 ms, silence between. */
float take (double seconds)
{
    if (seconds < 0.0 || seconds >= takeSeconds)
        return 0.0f;
    const auto note = (int) (seconds / 0.25);
    const auto within = seconds - note * 0.25;
    if (within > 0.18)
        return 0.0f;
    const auto envelope = std::sin (juce::MathConstants<double>::pi * within / 0.18);
    const auto pitch = 220.0 * std::pow (2.0, ((note * 5) % 12) / 12.0);
    return (float) (0.6 * envelope * std::sin (2.0 * juce::MathConstants<double>::pi * pitch * seconds));
}

void writeTake (const juce::File& file, double rate, double delaySeconds)
{
    ASSERT_TRUE (zarn::test::writeAudioFile (file, rate, 2, 24, (juce::int64) (takeSeconds * rate),
                                             [rate, delaySeconds] (int, juce::int64 i) { return take ((double) i / rate - delaySeconds); }));
}

juce::var clipJson (const juce::String& name, const juce::File& file, int track, double startBeats, const juce::String& clipId)
{
    auto* clip = new juce::DynamicObject();
    juce::var holder (clip);
    clip->setProperty ("name", name);
    clip->setProperty ("track", "Track " + juce::String (track + 1));
    clip->setProperty ("trackIndex", track);
    clip->setProperty ("clipId", clipId);
    clip->setProperty ("filePath", file.getFullPathName());
    clip->setProperty ("startBeats", startBeats);
    clip->setProperty ("lengthBeats", 4.0);     // 120 BPM: two seconds
    clip->setProperty ("durationSeconds", takeSeconds);
    clip->setProperty ("isArrangement", true);
    clip->setProperty ("lifecycleId", "life-1");
    return holder;
}

struct Reply
{
    juce::var json;
    juce::String text;
    bool ok() const { return (bool) json.getProperty ("ok", false); }
    juce::String error() const { return json.getProperty ("error", {}).toString(); }
    juce::var session() const { return json.getProperty ("session", {}); }
};

/** One edit through the simulator as this test's device, with its time and outcome printed. */
Reply send (const juce::String& cmd, const juce::StringArray& keys, int timeoutMs = 40000)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto run = zarn::test::simulateDevice (device, sessionId, cmd, {}, keys, timeoutMs);
    Reply reply { run.json, run.text };
    std::printf ("%s: %.0f ms, %s\n", cmd.toRawUTF8(), juce::Time::getMillisecondCounterHiRes() - started,
                 reply.ok() ? "ok" : reply.error().toRawUTF8());
    return reply;
}

juce::String clipArgument (const juce::String& key, const juce::var& clip)
{
    return key + "=" + bridge::writeJsonLine (clip).trim();
}

void expectConfirmed (const juce::var& clip, const char* role)
{
    SCOPED_TRACE (role);
    EXPECT_TRUE ((bool) clip.getProperty ("confirmed", false));
    EXPECT_NEAR ((double) clip.getProperty ("durationSeconds", 0.0), takeSeconds, 1e-3) << "measured before the padding";
    const auto* peaks = clip.getProperty ("waveformPeaks", {}).getArray();
    ASSERT_NE (peaks, nullptr);
    ASSERT_EQ (peaks->size(), 64);
    for (const auto& p : *peaks)
        EXPECT_TRUE ((double) p >= 0.0 && (double) p <= 1.0);
}
} // namespace

TEST (AlignSessionEndToEnd, TheDeviceSetsGuideAndDubsAndZarnStagesPadsAndLoadsThem)
{
    zarn::test::MachineWideLock machineWide;
    zarn::test::PrivateApplicationRegion applicationRegion;
    zarn::test::TemporaryHome home;
    const auto zarn = zarn::test::binaryRoot().getChildFile ("app/Zarn");
    ASSERT_TRUE (zarn.existsAsFile());
    zarn::test::scan::installBundle (home.path().getChildFile (".vst3"), "VocAlign.vst3", zarn::test::scan::catalogAlignerModule(),
                                     zarn::test::scan::vocAlign7Plist());

    const auto samples = home.path().getChildFile ("Set Project/Samples/Recorded");
    ASSERT_TRUE (samples.createDirectory());
    const auto guideTake = samples.getChildFile ("lead.wav"), dubTake = samples.getChildFile ("double.wav");
    writeTake (guideTake, liveRate, 0.0);
    writeTake (dubTake, 44100.0, 0.150);
    for (const auto* name : { "double 2.wav", "double 3.wav" })
        writeTake (samples.getChildFile (name), liveRate, 0.1);

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { zarn.getFullPathName() }, 0));

    // The first pass scans and chooses the aligner; until then the edit is refused.
    const auto guideClip = clipJson ("Lead", guideTake, 0, 0.0, "clip-guide");
    Reply reply;
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        reply = send ("setGuide", { clipArgument ("clip", guideClip) }, 3000);
        if (reply.json.isObject() && reply.error() != "The selected ALIGN integration is not available.")
            break;
        juce::Thread::sleep (500);
    }
    ASSERT_TRUE (reply.ok()) << reply.text;
    EXPECT_EQ (reply.json.getProperty ("state", {}).toString(), "ready");
    EXPECT_TRUE ((bool) reply.session().getProperty ("guide", {}).getProperty ("confirmed", false));

    // The Dub starts a beat later on the Arrangement: both files are padded onto 2.5 s.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    reply = send ("setDub", { clipArgument ("clip", clipJson ("Double", dubTake, 1, 1.0, "clip-dub")) });
    const auto editMs = juce::Time::getMillisecondCounterHiRes() - started;
    ASSERT_TRUE (reply.ok()) << reply.text;
    EXPECT_LT (editMs, 30000.0);
    expectConfirmed (reply.session().getProperty ("guide", {}), "Guide");
    expectConfirmed (reply.session().getProperty ("dub", {}), "Dub");

    const auto root = home.path().getChildFile ("Music/Zarn");
    const auto folder = root.getChildFile ("sessions/set-e2e-life-1");
    for (const auto* name : { "guide.wav", "dub.wav" })
    {
        SCOPED_TRACE (name);
        const auto facts = inspectAudioFile (folder.getChildFile (name));
        EXPECT_EQ (facts.sampleRate, liveRate) << "converted to Live's rate";
        EXPECT_EQ (facts.lengthInSamples, 120000) << "2 s of take plus the 0.5 s that the other clip adds";
    }
    const auto staged = zarn::test::readAudioFile (folder.getChildFile ("dub.wav"));
    EXPECT_EQ (staged.getMagnitude (0, 24000), 0.0f) << "the Dub's lead";
    EXPECT_LT (staged.getMagnitude (24000, 7200 - 100), 1e-3f) << "then the take's own 150 ms of silence";
    EXPECT_GT (staged.getMagnitude (0, 24000 + 7200, 4800), 0.05f);
    EXPECT_TRUE (folder.getChildFile ("format.json").existsAsFile());

    // The engine was loaded with them (a fresh document for one Dub), and the edits were timed.
    const auto capture = root.getChildFile ("diagnostics/vocalign-capture.log").loadFileAsString();
    EXPECT_TRUE (capture.contains ("session: built fresh (")) << capture;
    EXPECT_TRUE (capture.contains ("role change setDub took ")) << capture;
    EXPECT_TRUE (capture.contains (" ms, leaving 1 Dub(s)")) << capture;

    // Two more Dubs: imported and padded, loaded later by the align action.
    reply = send ("addDubs", { "clips=[" + bridge::writeJsonLine (clipJson ("Double 2", samples.getChildFile ("double 2.wav"), 2, 0.0, "clip-d2")).trim()
                                   + "," + bridge::writeJsonLine (clipJson ("Double 3", samples.getChildFile ("double 3.wav"), 3, 0.5, "clip-d3")).trim()
                                   + "]" });
    ASSERT_TRUE (reply.ok()) << reply.text;
    const auto* extra = reply.session().getProperty ("extraDubs", {}).getArray();
    ASSERT_NE (extra, nullptr);
    EXPECT_EQ (extra->size(), 2);
    for (int n = 2; n <= 3; ++n)
        EXPECT_EQ (inspectAudioFile (folder.getChildFile ("dub-" + juce::String (n) + "/dub.wav")).lengthInSamples, 120000);

    reply = send ("clearDub", { "dubNumber=2" });
    ASSERT_TRUE (reply.ok()) << reply.text;
    extra = reply.session().getProperty ("extraDubs", {}).getArray();
    ASSERT_NE (extra, nullptr);
    ASSERT_EQ (extra->size(), 1);
    EXPECT_EQ ((*extra)[0].getProperty ("name", {}).toString(), "Double 3");

    // A clip whose file is missing is refused with its sentence; the session keeps no roles.
    reply = send ("setDub", { clipArgument ("clip", clipJson ("Gone", samples.getChildFile ("gone.wav"), 1, 1.0, "clip-gone")) });
    EXPECT_FALSE (reply.ok()) << reply.text;
    EXPECT_EQ (reply.error(), "Dub audio is missing. Consolidate the clip in Live, then press Set Dub.");
    EXPECT_EQ (reply.json.getProperty ("state", {}).toString(), "error");
    EXPECT_FALSE ((bool) reply.session().getProperty ("hasGuide", true));

    app.kill();
}
