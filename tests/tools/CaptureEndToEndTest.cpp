// The capture chain from end to end: the built Zarn in a temporary home with the catalogued
// aligner whose editor has "Capture Guide" and "Capture Dub" controls, and the device
// simulator setting the Guide and the Dub and asking for Align. Zarn then selects the clips,
// pulses the Capture parameters and presses both controls in the aligner's own window (its
// image read from the X server, Tesseract, XTest). The aligner runs with its capture
// requirement on and writes what it captured and aligned to a report file.

#include "ara/TestHost.h"
#include "DeviceHeartbeat.h"
#include "DeviceSimulatorRun.h"
#include "bridge/JsonValue.h"
#include "discovery/ScanFixtures.h"
#include "storage/AudioTestFiles.h"
#include "support/MachineWideLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
constexpr double rate = 48000.0;
constexpr double takeSeconds = 2.0;
constexpr int dubDelaySamples = 7200; // 150 ms
const char* const device = "device-capture-e2e";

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

juce::String clipObject (const juce::String& name, int track, const juce::File& file)
{
    return "{\"name\":\"" + name + "\",\"track\":\"Track " + juce::String (track) + "\",\"trackIndex\":" + juce::String (track)
           + ",\"filePath\":\"" + file.getFullPathName() + "\",\"startBeats\":0,\"lengthBeats\":4,\"durationSeconds\":2,"
           + "\"isArrangement\":true,\"stateCaptured\":true,\"sampleRate\":48000,\"gain\":0.4,\"lifecycleId\":\"L1\",\"clipId\":\"" + name + "\"}";
}

juce::String clipJson (const juce::String& name, int track, const juce::File& file)
{
    return "clip=" + clipObject (name, track, file);
}

/** One request through the simulator as this test's device; the reply's JSON. */
juce::var send (const juce::String& cmd, const juce::StringArray& keys, int timeoutMs = 40000)
{
    return zarn::test::simulateDevice (device, "s1", cmd, {}, keys, timeoutMs).json;
}

bool ok (const juce::var& reply) { return (bool) reply.getProperty ("ok", false); }

/** The built Zarn with the catalogued aligner, Guide and Dub set and Align asked for. */
struct CaptureRun
{
    zarn::test::MachineWideLock machineWide;
    zarn::test::PrivateApplicationRegion applicationRegion;
    zarn::test::TemporaryHome home;
    juce::File report, trace, project, guide;
    std::vector<juce::File> dubs;
    juce::String setPath;
    juce::ChildProcess app;
    std::unique_ptr<zarn::test::DeviceHeartbeat> heartbeat;
    juce::var alignReply;
    double alignSentMs = 0.0;

    /** How late each Dub runs against the Guide, in samples: Dub 1 first. */
    std::vector<int> dubDelays { dubDelaySamples };

    /** dialog: every Capture opens the aligner's sample-rate window; vocAlign7: the
        catalogued aligner of the VocAlign 7 kind, which takes its roles from its archive or,
        when it refuses the session data, from its track list. */
    void start (bool dialog, bool vocAlign7 = false, bool refuseSessionData = false)
    {
        if (vocAlign7)
            zarn::test::installBundle (home.path().getChildFile (".vst3"), "VocAlign.vst3", zarn::test::scan::catalogAlignerModule(),
                                       zarn::test::scan::vocAlign7Plist());
        else
            zarn::test::installBundle (home.path().getChildFile (".vst3"), "VocAlign6Pro.vst3", juce::File (ZARN_PRO_ALIGNER_MODULE),
                                       { { "CFBundleIdentifier", "com.synchroarts.VocAlignVst3" },
                                         { "CFBundleName", "VocAlign Pro" },
                                         { "CFBundleVersion", "6.1.30" },
                                         { "CFBundlePackageType", "BNDL" } });
        // The takes lie in a saved Set's project, where a Commit puts its aligned Dubs too.
        project = home.path().getChildFile ("Set Project");
        const auto takes = project.getChildFile ("Samples/Recorded");
        ASSERT_TRUE (takes.createDirectory());
        setPath = "projectPath=" + project.getChildFile ("Song.als").getFullPathName();
        guide = takes.getChildFile ("Guide.wav");
        dubs.clear();
        for (size_t n = 1; n <= dubDelays.size(); ++n)
            dubs.push_back (takes.getChildFile (n == 1 ? juce::String ("Dub.wav") : "Dub " + juce::String ((int) n) + ".wav"));
        ASSERT_TRUE (zarn::test::writeAudioFile (guide, rate, 2, 24, (juce::int64) (takeSeconds * rate),
                                                 [] (int, juce::int64 i) { return take ((double) i / rate); }));
        for (size_t n = 0; n < dubs.size(); ++n)
            ASSERT_TRUE (zarn::test::writeAudioFile (dubs[n], rate, 2, 24, (juce::int64) (takeSeconds * rate),
                                                     [d = dubDelays[n] / rate] (int, juce::int64 i) { return take ((double) i / rate - d); }));
        report = home.path().getChildFile ("aligner-report.txt");
        trace = home.path().getChildFile ("Music/Zarn/diagnostics/vocalign-capture.log");

        // Inherited by Zarn and so by the aligner it hosts.
        zarn::test::ScopedVariable capture ("ZARN_TEST_ALIGNER_CAPTURE", "1");
        zarn::test::ScopedVariable reportTo ("ZARN_TEST_ALIGNER_REPORT", report.getFullPathName());
        zarn::test::ScopedVariable dialogOn ("ZARN_TEST_ALIGNER_DIALOG", dialog ? "1" : "0");
        zarn::test::ScopedVariable refuse ("ZARN_TEST_ALIGNER_REFUSE_SESSION_DATA", refuseSessionData ? "1" : "0");
        ASSERT_TRUE (app.start (juce::StringArray { zarn::test::binaryRoot().getChildFile ("app/Zarn").getFullPathName() }, 0));
        heartbeat = std::make_unique<zarn::test::DeviceHeartbeat> (device);

        // The first scan chooses the aligner; until then the edit is refused.
        juce::var reply;
        for (int attempt = 0; attempt < 60; ++attempt)
        {
            ASSERT_TRUE (app.isRunning()) << "Zarn ended at its start (another Zarn holding the single-instance lock?)";
            reply = send ("setGuide", { clipJson ("Guide", 1, guide) }, 3000);
            if (reply.isObject() && reply.getProperty ("error", {}).toString() != "The selected ALIGN integration is not available.")
                break;
            juce::Thread::sleep (500);
        }
        ASSERT_TRUE (ok (reply)) << juce::JSON::toString (reply);
        reply = send ("setDub", { clipJson ("Dub", 2, dubs[0]) });
        ASSERT_TRUE (ok (reply)) << juce::JSON::toString (reply);
        if (dubs.size() > 1)
        {
            juce::StringArray more;
            for (size_t n = 1; n < dubs.size(); ++n)
                more.add (clipObject ("Dub " + juce::String ((int) n + 1), (int) n + 2, dubs[n]));
            reply = send ("addDubs", { "clips=[" + more.joinIntoString (",") + "]" });
            ASSERT_TRUE (ok (reply)) << juce::JSON::toString (reply);
        }

        alignSentMs = juce::Time::getMillisecondCounterHiRes();
        alignReply = send ("align", {});
        ASSERT_TRUE (ok (alignReply)) << juce::JSON::toString (alignReply);
    }

    /** Waits until the chain finished or stopped; the milliseconds from "align" to then. */
    double waitForTheChain()
    {
        zarn::test::waitUntil ([this]
        {
            const auto text = trace.loadFileAsString();
            return text.contains ("VocAlign Capture sequence finished.") || text.contains ("stopped [");
        }, 120000);
        return juce::Time::getMillisecondCounterHiRes() - alignSentMs;
    }

    ~CaptureRun()
    {
        app.kill();
        app.waitForProcessToFinish (5000);
    }
};
} // namespace

/** The aligner captured both lanes and aligned the captured Dub to the Guide: moved back by
    the 150 ms it runs late, within a millisecond. */
void expectTheDubCapturedAndAligned (const CaptureRun& run)
{
    juce::String report;
    const bool aligned = zarn::test::waitUntil ([&]
    {
        report = run.report.loadFileAsString();
        return report.contains ("Guide captured; Dubs captured: 1") && report.contains ("dub-mod: moved ");
    }, 20000);
    ASSERT_TRUE (aligned) << report;
    const auto moved = report.fromFirstOccurrenceOf ("dub-mod: moved ", false, false).getIntValue();
    EXPECT_NEAR (moved, -dubDelaySamples, 48) << report;
}

TEST (CaptureEndToEnd, AlignPressesBothCaptureControlsAndTheAlignerAlignsTheCapturedDub)
{
    CaptureRun run;
    run.start (false);
    if (HasFatalFailure())
        return;
    EXPECT_EQ (run.alignReply.getProperty ("message", {}).toString(), "VocAlign opened with the Live Guide and Dub.");
    const auto elapsed = run.waitForTheChain();
    const auto trace = run.trace.loadFileAsString();
    ASSERT_TRUE (trace.contains ("VocAlign Capture sequence finished.")) << trace;
    EXPECT_TRUE (trace.contains ("prepare Guide: selected Guide; Capture parameter pulsed")) << trace;
    EXPECT_TRUE (trace.contains ("press Capture Guide attempt 1 at ")) << trace;
    EXPECT_TRUE (trace.contains ("returned Capture Guide assigned | OCR clicked 'Capture Guide' in window")) << trace;
    EXPECT_TRUE (trace.contains ("press Capture Dub attempt 1 at ")) << trace;
    EXPECT_TRUE (trace.contains ("returned Capture Dub assigned | OCR clicked 'Capture Dub' in window")) << trace;

    expectTheDubCapturedAndAligned (run);
    std::printf ("[ figures  ] align to \"VocAlign Capture sequence finished.\" (presses): %.0f ms\n", elapsed);
}

TEST (CaptureEndToEnd, TheVocAlign7KindTakesItsRolesFromTheSessionArchiveWithoutPresses)
{
    CaptureRun run;
    run.start (false, true);
    if (HasFatalFailure())
        return;
    const auto elapsed = run.waitForTheChain();
    const auto trace = run.trace.loadFileAsString();
    ASSERT_TRUE (trace.contains ("VocAlign Capture sequence finished.")) << trace;
    EXPECT_TRUE (trace.contains ("VocAlign 7 session data set up the tracks in ")) << trace;
    EXPECT_TRUE (trace.contains (" ms | VocAlign holds the Guide and 1 Dub(s)")) << trace;
    EXPECT_FALSE (trace.contains ("press Capture")) << trace;
    expectTheDubCapturedAndAligned (run);
    std::printf ("[ figures  ] align to \"VocAlign Capture sequence finished.\" (session data): %.0f ms\n", elapsed);
}

TEST (CaptureEndToEnd, TheAlignersSampleRateDialogStopsTheChainWithItsCode)
{
    CaptureRun run;
    run.start (true);
    if (HasFatalFailure())
        return;
    run.waitForTheChain();
    const auto trace = run.trace.loadFileAsString();
    // The Guide's Capture parameter already opened the dialog: the Guide's press meets it.
    EXPECT_TRUE (trace.contains ("returned Capture Guide dialog | VocAlign is waiting for a File Import or sample-rate dialog.")) << trace;
    EXPECT_TRUE (trace.contains ("stopped [VOCALIGN-DIALOG] VocAlign is waiting for an import dialog. Close it, then press Align again."))
        << trace;
    EXPECT_FALSE (trace.contains ("VocAlign Capture sequence finished.")) << trace;
    EXPECT_FALSE (trace.contains ("press Capture Dub")) << "pending steps of a stopped chain do nothing\n" << trace;
}

TEST (CaptureEndToEnd, TheVocAlign7TrackListTakesTheGuideAndFourDubsWhenTheSessionDataIsRefused)
{
    CaptureRun run;
    run.dubDelays = { dubDelaySamples, 2400, 4800, 9600 }; // 150, 50, 100 and 200 ms late
    run.start (false, true, true);
    if (HasFatalFailure())
        return;
    const auto elapsed = run.waitForTheChain();
    const auto trace = run.trace.loadFileAsString();
    ASSERT_TRUE (trace.contains ("VocAlign Capture sequence finished.")) << trace;
    EXPECT_TRUE (trace.contains ("VocAlign 7 session data not used in ")) << trace;
    EXPECT_TRUE (trace.contains ("press Capture Guide attempt 1 at ")) << trace;
    EXPECT_TRUE (trace.contains ("VocAlign 7 Guide: assigned 'Guide (Guide)'")) << trace;
    for (const auto* dub : { "Dub", "Dub 2", "Dub 3", "Dub 4" })
        EXPECT_TRUE (trace.contains (juce::String ("VocAlign 7 ") + dub + ": assigned 'Dub track (" + dub + ")'")) << trace;
    EXPECT_TRUE (trace.contains ("VocAlign 7 Dub 4: scrolling the track list")) << "the fourth Dub lies below the list's end\n" << trace;

    // Every Dub captured and moved back by the time it runs late, within a millisecond.
    juce::String report;
    const bool aligned = zarn::test::waitUntil ([&]
    {
        report = run.report.loadFileAsString();
        return report.contains ("Guide captured; Dubs captured: 4") && report.contains ("dub-mod: moved ") && report.contains ("dub-mod-4: moved ");
    }, 20000);
    ASSERT_TRUE (aligned) << report;
    const std::pair<const char*, int> expected[] { { "dub-mod: moved ", dubDelaySamples }, { "dub-mod-2: moved ", 2400 },
                                                   { "dub-mod-3: moved ", 4800 }, { "dub-mod-4: moved ", 9600 } };
    for (const auto& [line, delay] : expected)
    {
        ASSERT_TRUE (report.contains (line)) << report;
        EXPECT_NEAR (report.fromFirstOccurrenceOf (line, false, false).getIntValue(), -delay, 48) << line << "\n" << report;
    }
    std::printf ("[ figures  ] align to \"VocAlign Capture sequence finished.\" (track list, four Dubs): %.0f ms\n", elapsed);

    // "commit": one group of four, applied by Live one Dub at a time; each committed Dub
    // lines up with the Guide within a millisecond.
    juce::var commit;
    for (int attempt = 0; attempt < 10 && ! ok (commit); ++attempt)
    {
        if (attempt > 0)
            juce::Thread::sleep (1000);
        commit = send ("commit", { run.setPath });
    }
    ASSERT_TRUE (ok (commit)) << juce::JSON::toString (commit);
    EXPECT_EQ (commit.getProperty ("message", {}).toString(), "Applying aligned Dubs...");
    const auto* replacements = commit.getProperty ("replacements", {}).getArray();
    ASSERT_NE (replacements, nullptr);
    ASSERT_EQ (replacements->size(), 4);
    const auto guide = zarn::test::ara::readFirstChannel (run.guide);
    for (int n = 1; n <= 4; ++n)
    {
        SCOPED_TRACE (n);
        const auto& entry = replacements->getReference (n - 1);
        EXPECT_EQ ((int) entry.getProperty ("dubNumber", 0), n);
        const juce::File committed (entry.getProperty ("commitPath", {}).toString());
        EXPECT_EQ (committed.getParentDirectory(), run.project.getChildFile ("Samples/Imported"));
        const auto name = n == 1 ? juce::String ("Dub") : "Dub " + juce::String (n);
        const auto reply = send ("commitResult", { "operationId=" + commit.getProperty ("operationId", {}).toString(), "dubNumber=" + juce::String (n),
                                                   "resultProvided=true", "operationOk=true",
                                                   "clip=" + clipObject (name, n + 1, committed) });
        ASSERT_TRUE (ok (reply)) << juce::JSON::toString (reply);
        EXPECT_EQ (reply.getProperty ("message", {}).toString(),
                   n < 4 ? "Committed " + juce::String (n) + " of 4 Dubs..." : juce::String ("Committed 4 Dubs and verified them in Live."));
        const auto [lag, match] = zarn::test::ara::bestLag (guide, zarn::test::ara::readFirstChannel (committed), 2 * 9600);
        EXPECT_LE (std::abs (lag), 48) << "more than 1 ms off the Guide";
        EXPECT_GT (match, 0.9);
    }
}
