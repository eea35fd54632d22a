// The whole ALIGN road as a Live device drives it: the built Zarn in a temporary home with
// the catalogued test aligner, and the device simulator on the real loopback ports sending
// "setGuide", "setDub", "align" (the capture chain assigns the lanes), "commit" and Live's
// "commitResult", then "revert" and "revertResult"; and, in a second run, a Commit whose
// result never comes. The takes are real WAV files, the Dub 150 ms late; the watchdog's
// minute per clip is shortened for the test.

#include "DeviceHeartbeat.h"
#include "DeviceSimulatorRun.h"
#include "ara/TestHost.h"
#include "bridge/JsonValue.h"
#include "discovery/ScanFixtures.h"
#include "storage/AudioFileFacts.h"
#include "storage/RecoveryRecord.h"
#include "support/MachineWideLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
namespace ta = zarn::test::ara;

constexpr double rate = 48000.0;
constexpr int takeLength = 96000; // 2 s: 4 beats at 120 beats per minute
constexpr int late = 7200;        // 150 ms
constexpr int watchdogMs = 15000; // per replaced clip
const char* const device = "device-commit-e2e";

juce::String clipJson (const juce::String& name, int track, const juce::String& file)
{
    return "{\"name\":\"" + name + "\",\"track\":\"Track " + juce::String (track) + "\",\"trackIndex\":" + juce::String (track)
           + ",\"filePath\":\"" + file + "\",\"startBeats\":8,\"lengthBeats\":4,\"durationSeconds\":2,\"sampleRate\":48000,"
           + "\"isArrangement\":true,\"stateCaptured\":true,\"lifecycleId\":\"L1\",\"clipId\":\"" + name + "\",\"gain\":0.4,\"color\":-1}";
}

/** One request through the simulator as this test's device; the reply's JSON. */
juce::var send (const juce::String& cmd, const juce::String& id, const juce::StringArray& keys, int timeoutMs = 40000)
{
    return zarn::test::simulateDevice (device, "s1", cmd, id, keys, timeoutMs).json;
}

bool ok (const juce::var& reply) { return (bool) reply.getProperty ("ok", false); }
juce::String text (const juce::var& reply, const char* key) { return reply.getProperty (key, {}).toString(); }

clipreplacement::RecoveryRecord readRecord (const juce::File& file)
{
    clipreplacement::RecoveryRecord record;
    juce::String error;
    EXPECT_EQ (clipreplacement::readRecoveryRecord (file, record, error), clipreplacement::recordRead) << error;
    return record;
}

/** The record's state, or nothing while it cannot be read; for polling. */
juce::String stateOf (const juce::File& file)
{
    clipreplacement::RecoveryRecord record;
    juce::String error;
    return clipreplacement::readRecoveryRecord (file, record, error) == clipreplacement::recordRead ? record.state : juce::String();
}

/** Live's report that the Dub clip now plays file. */
juce::StringArray resultKeys (const juce::var& applying, const juce::String& file)
{
    return { "operationId=" + text (applying, "operationId"), "dubNumber=1", "resultProvided=true", "operationOk=true",
             "clip=" + clipJson ("Dub", 2, file) };
}
/** The built Zarn with the catalogued aligner whose editor has one Capture control per lane,
    a Set with a Guide take and the same take 150 ms late, both set in the session. */
struct Road
{
    zarn::test::MachineWideLock machineWide;
    zarn::test::PrivateApplicationRegion applicationRegion;
    zarn::test::TemporaryHome home;
    juce::ChildProcess app;
    std::unique_ptr<zarn::test::DeviceHeartbeat> heartbeat;
    juce::File project, guide, dub, record, captureTrace;
    std::vector<float> take;
    juce::String setPath;

    void start (bool capture)
    {
        zarn::test::installBundle (home.path().getChildFile (".vst3"), "VocAlign6Pro.vst3", juce::File (ZARN_PRO_ALIGNER_MODULE),
                                   { { "CFBundleIdentifier", "com.synchroarts.VocAlignVst3" },
                                     { "CFBundleName", "VocAlign Pro" },
                                     { "CFBundleVersion", "6.1.30" },
                                     { "CFBundlePackageType", "BNDL" } });
        project = home.path().getChildFile ("Set Project");
        const auto samples = project.getChildFile ("Samples/Recorded");
        ASSERT_TRUE (samples.createDirectory());
        take = ta::makeTake (takeLength, rate);
        guide = samples.getChildFile ("Guide.wav");
        dub = samples.getChildFile ("Dub.wav");
        ta::writeWav (guide, take, rate, 2);
        ta::writeWav (dub, ta::delayed (take, late), rate, 2);
        setPath = "projectPath=" + project.getChildFile ("Song.als").getFullPathName();
        record = home.path().getChildFile ("Music/Zarn/sessions/s1-L1/recovery.json");
        captureTrace = home.path().getChildFile ("Music/Zarn/diagnostics/vocalign-capture.log");

        {
            zarn::test::ScopedVariable watchdog ("ZARN_TEST_FINALIZE_WATCHDOG_MS", juce::String (watchdogMs));
            // With it the aligner aligns only the lanes that Zarn's capture chain assigned.
            zarn::test::ScopedVariable captureOnly ("ZARN_TEST_ALIGNER_CAPTURE", capture ? "1" : "0");
            ASSERT_TRUE (app.start (juce::StringArray { zarn::test::binaryRoot().getChildFile ("app/Zarn").getFullPathName() }, 0));
        }
        heartbeat = std::make_unique<zarn::test::DeviceHeartbeat> (device);

        // The first scan chooses the aligner; until then the edit is refused.
        juce::var reply;
        for (int attempt = 0; attempt < 60; ++attempt)
        {
            reply = send ("setGuide", "guide-1", { "clip=" + clipJson ("Guide", 1, guide.getFullPathName()) }, 3000);
            if (reply.isObject() && text (reply, "error") != "The selected ALIGN integration is not available.")
                break;
            juce::Thread::sleep (500);
        }
        ASSERT_TRUE (ok (reply)) << juce::JSON::toString (reply);
        reply = send ("setDub", "dub-1", { "clip=" + clipJson ("Dub", 2, dub.getFullPathName()) });
        ASSERT_TRUE (ok (reply)) << juce::JSON::toString (reply);
    }

    int count (const char* line) const
    {
        const auto trace = captureTrace.loadFileAsString();
        int found = 0;
        for (int i = trace.indexOf (line); i >= 0; i = trace.indexOf (i + 1, line))
            ++found;
        return found;
    }

    /** "align", then the capture chain to its end; true when it finished. */
    bool alignAndCapture (const juce::String& id)
    {
        const int finishedBefore = count ("VocAlign Capture sequence finished."), stoppedBefore = count ("stopped [");
        const auto aligned = send ("align", id, {});
        EXPECT_TRUE (ok (aligned)) << juce::JSON::toString (aligned);
        const bool ended = zarn::test::waitUntil ([&]
        {
            return count ("VocAlign Capture sequence finished.") > finishedBefore || count ("stopped [") > stoppedBefore;
        }, 60000);
        return ended && count ("VocAlign Capture sequence finished.") > finishedBefore;
    }

    /** "commit", again while the aligner has not finished, as a person would press it. */
    juce::var commit (const juce::String& id)
    {
        juce::var reply;
        for (int attempt = 0; attempt < 10 && ! ok (reply); ++attempt)
        {
            if (attempt > 0)
                juce::Thread::sleep (1000);
            reply = send ("commit", id + "-" + juce::String (attempt), { setPath });
            std::printf ("[ figures  ] Commit attempt %d: %s\n", attempt + 1, ok (reply) ? "applying" : text (reply, "error").toRawUTF8());
        }
        return reply;
    }

    ~Road()
    {
        app.kill();
        app.waitForProcessToFinish (5000);
    }
};
} // namespace

TEST (AlignCommitEndToEnd, LiveCommitsAndRevertsTheAlignedDubThatTheCaptureChainAssigned)
{
    Road road;
    road.start (true);
    if (HasFatalFailure())
        return;

    // Commit before Align is refused.
    auto reply = send ("commit", "commit-0", { road.setPath });
    EXPECT_FALSE (ok (reply));
    EXPECT_EQ (text (reply, "error"), "Press ALIGN for these clips before Commit. No Live clip was changed.");

    // "align": Zarn opens the aligner's window and its capture chain assigns both lanes.
    ASSERT_TRUE (road.alignAndCapture ("align-1")) << road.captureTrace.loadFileAsString();

    // "commit": the aligned Dub, in the Set's media folder.
    const auto commit = road.commit ("commit-1");
    ASSERT_TRUE (ok (commit)) << juce::JSON::toString (commit);
    EXPECT_EQ (text (commit, "state"), "applying");
    EXPECT_EQ (text (commit, "message"), "Applying aligned Dub...");
    const juce::File aligned (text (commit, "commitPath"));
    EXPECT_EQ (aligned.getParentDirectory(), road.project.getChildFile ("Samples/Imported"));
    EXPECT_EQ (text (commit, "expectedPath"), road.dub.getFullPathName());
    EXPECT_EQ (text (commit, "targetPath"), aligned.getFullPathName());
    EXPECT_EQ (readRecord (road.record).state, "pendingCommit");

    // Live placed it: committed, and it lines up with the Guide within 1 ms.
    reply = send ("commitResult", "result-1", resultKeys (commit, aligned.getFullPathName()));
    ASSERT_TRUE (ok (reply)) << juce::JSON::toString (reply);
    EXPECT_EQ (text (reply, "state"), "committed");
    EXPECT_EQ (text (reply, "message"), "Committed and verified in Live.");
    EXPECT_EQ (readRecord (road.record).state, "committed");
    EXPECT_EQ (readRecord (road.record).activePath, aligned.getFullPathName());
    EXPECT_LE (std::abs (ta::bestLag (road.take, zarn::test::ara::readFirstChannel (aligned), 2 * late).first), (int) (rate / 1000));

    // "revert" and Live's report: the original is back.
    const auto revert = send ("revert", "revert-1", { road.setPath });
    ASSERT_TRUE (ok (revert)) << juce::JSON::toString (revert);
    EXPECT_EQ (text (revert, "state"), "applying");
    const juce::File reverted (text (revert, "targetPath"));
    EXPECT_TRUE (reverted.getFileName().startsWith ("reverted-"));
    reply = send ("revertResult", "result-2", resultKeys (revert, reverted.getFullPathName()));
    ASSERT_TRUE (ok (reply)) << juce::JSON::toString (reply);
    EXPECT_EQ (text (reply, "state"), "reverted");
    EXPECT_EQ (readRecord (road.record).state, "reverted");
    EXPECT_TRUE (audioFilesHaveSameSamples (reverted, road.dub));
}

TEST (AlignCommitEndToEnd, ACommitResultThatNeverComesEndsUncertainWithTheAudioKeptAndTheGateFree)
{
    Road road;
    road.start (false); // the aligner aligns by itself
    if (HasFatalFailure())
        return;
    ASSERT_TRUE (ok (send ("align", "align-1", {})));

    const auto lost = road.commit ("commit-1");
    ASSERT_TRUE (ok (lost)) << juce::JSON::toString (lost);
    const bool settled = zarn::test::waitUntil ([&] { return stateOf (road.record) == "uncertain"; }, watchdogMs + 20000);
    ASSERT_TRUE (settled) << road.record.loadFileAsString();
    EXPECT_TRUE (readRecord (road.record).pendingPath.isEmpty());
    EXPECT_TRUE (juce::File (text (lost, "commitPath")).existsAsFile());
    EXPECT_TRUE (juce::File (text (lost, "backupPath")).existsAsFile());

    // The gate is free: Align meets the uncertain result, not a busy operation.
    const auto reply = send ("align", "align-2", {});
    EXPECT_FALSE (ok (reply));
    EXPECT_EQ (text (reply, "error"), "ALIGN recovery is uncertain. Restart Zarn before trying again.");

    // Live's late result is no longer awaited from anyone, and changes nothing.
    const auto tooLate = send ("commitResult", "result-1", resultKeys (lost, text (lost, "commitPath")));
    EXPECT_FALSE (ok (tooLate));
    EXPECT_EQ (text (tooLate, "state"), "lease-error");
    EXPECT_EQ (text (tooLate, "error"), "This Live device did not start the pending replacement. Files were kept.");
    EXPECT_EQ (readRecord (road.record).state, "uncertain");
}
