// EDIT from the device, end to end: the built Zarn, the device simulator sending the device's
// commands and listening for pushes, the test editor installed as a user-added ARA editor,
// and the built EDIT Bridge played by zarn-bridge-host in a process of its own, all meeting
// on the real loopback ports and the real "/zedit.v1".

#include "EditSessionTestSupport.h"
#include "discovery/AraEditorSearch.h"
#include "storage/DataRoots.h"
#include "storage/RecoveryRecord.h"
#include "support/RegionTestSupport.h"
#include "support/MachineWideLock.h"
#include "support/TestSupport.h"
#include "tools/BridgeHostRun.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// All lengths and positions below are in frames at this rate, so the clip at 120 bpm starts at 8
// beats × 0.5 s × 48000 = 192000.
constexpr double kRate = 48000.0;
constexpr int kClipFrames = 96000;           // 4 beats at 120 bpm
constexpr std::int64_t kClipStart = 192000;  // beat 8
// The timeline runs 24000 frames past the clip's end at 288000, so the playback pass that ends at
// 297600 stays inside the rendered file.
constexpr int kTimelineFrames = 312000;
// Frames skipped at the clip's start and after each switch to the edit, where the Bridge's
// de-click ramp makes the output differ from the edit.
constexpr int kRamp = 96;

/** One run of the device simulator; its printed reply as JSON (void without one). */
juce::var device (juce::StringArray args, int timeoutMs = 30000)
{
    // The simulator's own flags go in front of the caller's command, and its timeout is the
    // caller's timeoutMs, so a slow reply is bounded by the simulator itself.
    args.insert (0, ZARN_DEVICE_SIM);
    args.insert (1, "--sync");
    args.insert (2, "--lifecycle");
    args.insert (3, "device-e2e");
    args.insert (4, "--timeout");
    args.insert (5, juce::String (timeoutMs));
    juce::ChildProcess child;
    if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    // Reading all output blocks until the child closes its pipes; the bounded wait afterwards only
    // reaps it.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (5000);
    // Only the first line that begins with '{' is parsed as the reply, so log lines before it are
    // ignored; with no such line the test is failed and a void var comes back, whose properties
    // read as their defaults.
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.trim().startsWithChar ('{'))
            return juce::JSON::parse (line);
    ADD_FAILURE() << args.joinIntoString (" ") << ": " << output;
    return {};
}

juce::String clipJson (const juce::File& file)
{
    return "clip={\"name\":\"Vox take\",\"track\":\"Vox\",\"filePath\":" + juce::JSON::toString (file.getFullPathName())
           + ",\"trackIndex\":1,\"startBeats\":8,\"lengthBeats\":4,\"sampleRate\":48000,\"clipId\":\"clip-1\","
             "\"sampleRangeResolved\":true}";
}

juce::StringArray sessionKeys()
{
    return { "sessionId=set-e2e", "tempo=120", "sampleRate=48000" };
}

/** Live's report that it placed the file at the session's clip. */
juce::StringArray resultArgs (const juce::String& cmd, const juce::String& operationId, const juce::String& file)
{
    juce::StringArray args { cmd, "id=" + cmd + "-1", "operationId=" + operationId, "operationOk=true", "oldClipDeleted=true" };
    args.addArray (sessionKeys());
    args.add ("clip={\"filePath\":" + juce::JSON::toString (file) + ",\"trackIndex\":1,\"startBeats\":8,\"lengthBeats\":4,\"warping\":false}");
    return args;
}

/** The names of the mapped top-level windows on the display. */
juce::StringArray windowNames()
{
    juce::StringArray names;
    // With no X display there is nothing to list, and the empty result simply makes the
    // editor-window check fail.
    auto* display = ::XOpenDisplay (nullptr);
    if (display == nullptr)
        return names;
    // Windows of other programs come and go while they are listed.
    const auto previous = ::XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // XQueryTree returns nonzero on success; on failure no children were allocated and nothing is
    // freed.
    if (::XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            XTextProperty name {};
            // Only windows that are viewable and carry a WM name are listed; the name's bytes are
            // copied before the X buffer is freed.
            if (::XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                && ::XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
            {
                names.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), (int) name.nitems));
                ::XFree (name.value);
            }
        }
        if (children != nullptr)
            ::XFree (children);
    }
    ::XSync (display, False);
    ::XCloseDisplay (display);
    ::XSetErrorHandler (previous);
    return names;
}

juce::String recordState (const juce::File& file)
{
    clipreplacement::RecoveryRecord record;
    juce::String error;
    // On a failed read the error text comes back in place of a state, so an EXPECT_EQ on the state
    // also prints why the record could not be read.
    return clipreplacement::readRecoveryRecord (file, record, error) == clipreplacement::recordRead ? record.state : error;
}
} // namespace

TEST (EditEndToEnd, TheDeviceEditsCommitsAndRevertsAClipThroughTheBridge)
{
    // These guards live for the whole test and are released when it ends, after the child
    // processes are killed.
    zarn::test::MachineWideLock machineWide;
    zarn::test::RealRegionLock region;
    zarn::test::TemporaryHome home;

    // The test editor, added by hand in an earlier run.
    {
        zarn::plugins::AraEditorSearch search;
        search.setStorageFolder (zarn::storage::applicationDataRoot());
        juce::String error;
        ASSERT_TRUE (search.addManual (zarn::test::ara::editorBundle(), error)) << error;
    }

    // Live's track: the clip at beat 8, another sound around it.
    const auto clip = zarn::test::edit::makeClip (kClipFrames, 2);
    const auto clipFile = home.path().getChildFile ("Music/Set Project/Samples/Recorded/Vox take.wav");
    ASSERT_TRUE (clipFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (zarn::test::writeFloatWav (clipFile, clip, kRate));
    juce::AudioBuffer<float> timeline (2, kTimelineFrames);
    // Outside the clip the timeline holds a 110 Hz sine at 0.25, so the frames where the clip sits
    // are the only ones the Bridge's edit can change.
    for (int p = 0; p < kTimelineFrames; ++p)
    {
        const bool inside = p >= kClipStart && p < kClipStart + kClipFrames;
        const auto other = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * p / kRate);
        for (int ch = 0; ch < 2; ++ch)
            timeline.setSample (ch, p, inside ? clip.getSample (ch, (int) (p - kClipStart)) : other);
    }
    const auto timelineFile = home.path().getChildFile ("timeline.wav");
    ASSERT_TRUE (zarn::test::writeFloatWav (timelineFile, timeline, kRate));

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { ZARN_APP }, 0));
    juce::ChildProcess pushes;
    ASSERT_TRUE (pushes.start (juce::StringArray { ZARN_DEVICE_SIM, "--listen", "--timeout", "120000" }, juce::ChildProcess::wantStdOut));

    // The device claims the lease once the application listens.
    juce::var ping;
    // Up to 100 claims, each with a 300 ms simulator timeout, until the application answers the
    // ping with ok; the JSON is cut out between the first '{' and the last '}' of the output.
    for (int attempt = 0; attempt < 100 && ! (bool) ping.getProperty ("ok", false); ++attempt)
    {
        juce::ChildProcess claim;
        ASSERT_TRUE (claim.start (juce::StringArray { ZARN_DEVICE_SIM, "--claim", "--lifecycle", "device-e2e", "--timeout", "300", "ping" },
                                  juce::ChildProcess::wantStdOut));
        const auto out = claim.readAllProcessOutput();
        ping = juce::JSON::parse (out.fromFirstOccurrenceOf ("{", true, false).upToLastOccurrenceOf ("}", true, false));
    }
    ASSERT_TRUE ((bool) ping.getProperty ("ok", false));

    // A first, stopped pass of the host publishes Live's rate to the application.
    auto stopped = zarn::test::bridgeHostArguments (timelineFile, home.path().getChildFile ("stopped.wav"));
    stopped.addArray ({ "--script", "stop; run 0.2s" });
    ASSERT_EQ (zarn::test::runBridgeHost (stopped).exitCode, 0u);

    juce::StringArray select { "editSelectClip", "id=select-1", "editBridgeCount=1", "gainDisplay=0 dB", clipJson (clipFile) };
    select.addArray (sessionKeys());
    const auto selected = device (select, 60000);
    ASSERT_TRUE ((bool) selected.getProperty ("ok", false)) << juce::JSON::toString (selected);
    EXPECT_TRUE (selected["message"].toString().startsWith ("EDIT session ready with "));
    EXPECT_TRUE ((bool) selected.getProperty ("editSessionActive", false));

    const auto opened = device ({ "editOpenEditor", "id=open-1" }, 60000);
    ASSERT_TRUE ((bool) opened.getProperty ("ok", false)) << juce::JSON::toString (opened);
    bool shown = false;
    // Polls about 10 s (50 × 200 ms) for the editor's window to be mapped on the display.
    for (int attempt = 0; attempt < 50 && ! shown; ++attempt, juce::Thread::sleep (200))
        shown = windowNames().joinIntoString ("|").contains ("Zarn Test Editor");
    EXPECT_TRUE (shown) << windowNames().joinIntoString ("|");

    const auto engaged = device ({ "editEngage", "id=engage-1", "on=true" });
    ASSERT_TRUE ((bool) engaged.getProperty ("ok", false)) << juce::JSON::toString (engaged);
    EXPECT_EQ (engaged["state"].toString(), "engaged");

    // Live plays across the clip through the Bridge.
    const auto played = home.path().getChildFile ("played.wav");
    const auto blockLog = home.path().getChildFile ("played.log");
    auto play = zarn::test::bridgeHostArguments (timelineFile, played);
    // Playback starts 9600 frames (0.2 s) before the clip at 182400 and runs 2.4 s = 115200
    // frames, to 297600, so the whole clip up to 288000 passes through the Bridge.
    play.addArray ({ "--script", "stop; run 0.3s; play " + juce::String (kClipStart - 9600) + "; run 2.4s", "--block-log", blockLog.getFullPathName() });
    const auto run = zarn::test::runBridgeHost (play);
    ASSERT_EQ (run.exitCode, 0u) << run.describe();

    const auto commit = device ({ "editCommit", "id=commit-1", "sessionId=set-e2e" }, 60000);
    ASSERT_TRUE ((bool) commit.getProperty ("ok", false)) << juce::JSON::toString (commit);
    // The commit only moves the record to pendingCommit; it becomes committed after Live's result
    // arrives, which the next call plays.
    EXPECT_EQ (commit["state"].toString(), "applying");
    const juce::File committed (commit["commitPath"].toString());
    EXPECT_EQ (commit["targetPath"].toString(), committed.getFullPathName());
    EXPECT_TRUE (committed.getFileName().startsWith ("edited-"));
    const auto recoveryFile = zarn::storage::musicDataRoot().getChildFile ("sessions/edit/edit-recovery.json");
    EXPECT_EQ (recordState (recoveryFile), "pendingCommit");

    const auto commitResult = device (resultArgs ("editCommitResult", "commit-1", committed.getFullPathName()), 30000);
    ASSERT_TRUE ((bool) commitResult.getProperty ("ok", false)) << juce::JSON::toString (commitResult);
    EXPECT_EQ (recordState (recoveryFile), "committed");

    // The committed file is the edit, and the Bridge played that edit inside the clip.
    const auto edited = zarn::test::edit::readAudio (committed);
    ASSERT_EQ (edited.getNumSamples(), kClipFrames);
    float editDiffers = 0;
    // Largest channel-0 difference between the committed file and the original clip; above 0.05
    // shows the editor really changed the audio.
    for (int i = 0; i < kClipFrames; ++i)
        editDiffers = std::max (editDiffers, std::abs (edited.getSample (0, i) - clip.getSample (0, i)));
    EXPECT_GT (editDiffers, 0.05f);

    const auto out = zarn::test::readWav (played);
    int editFrames = 0, wrongFrames = 0;
    juce::String firstWrong;
    // Blocks in which the Bridge played the edit; the first frames after it switched from its
    // input to the edit are a de-click ramp.
    std::int64_t editSince = -1;
    for (const auto& line : juce::StringArray::fromLines (blockLog.loadFileAsString()))
    {
        // Each log line is one block: its output frame, its timeline position and two flags; only
        // blocks whose third field is 1 and fourth is 0 count as edit blocks, and any other block
        // resets the start of the edit run.
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        if (fields.size() < 4)
            continue;
        const auto frame = fields[0].getLargeIntValue();
        const auto position = fields[1].getLargeIntValue();
        if (fields[2] != "1" || fields[3] != "0")
        {
            editSince = -1;
            continue;
        }
        if (editSince < 0)
            editSince = frame;
        // At most 512 frames are checked per block, clipped to the length of the rendered file.
        for (int i = 0; i < 512 && frame + i < out.getNumSamples(); ++i)
        {
            const auto p = position + i;
            // Frames count only inside the clip after its first kRamp frames, and at least kRamp
            // frames after the edit run began; e.g. a run starting at output frame 9600 is checked
            // from 9696.
            if (p < kClipStart + kRamp || p >= kClipStart + kClipFrames || frame + i < editSince + kRamp)
                continue;
            ++editFrames;
            const auto x = out.getSample (0, (int) (frame + i));
            // The tolerance of 3e-7 asks for the edit sample for sample; only the first mismatch
            // is described, while wrongFrames counts them all.
            if (std::abs (x - edited.getSample (0, (int) (p - kClipStart))) > 3.0e-7f && wrongFrames++ == 0)
                firstWrong = "timeline " + juce::String (p) + " is " + juce::String (x, 7);
        }
    }
    // More than 48000 checked frames, half the clip, so a run that barely reached the edit cannot
    // pass.
    EXPECT_GT (editFrames, kClipFrames / 2) << run.output;
    EXPECT_EQ (wrongFrames, 0) << firstWrong;

    // Revert hands the device the prepared original and settles the record.
    const auto revert = device ({ "editRevert", "id=revert-1", "sessionId=set-e2e" }, 60000);
    ASSERT_TRUE ((bool) revert.getProperty ("ok", false)) << juce::JSON::toString (revert);
    EXPECT_EQ (revert["state"].toString(), "applying");
    EXPECT_EQ (recordState (recoveryFile), "pendingRevert");
    const auto revertResult = device (resultArgs ("editRevertResult", "revert-1", revert["commitPath"].toString()), 30000);
    ASSERT_TRUE ((bool) revertResult.getProperty ("ok", false)) << juce::JSON::toString (revertResult);
    EXPECT_EQ (recordState (recoveryFile), "reverted");
    const auto reverted = zarn::test::edit::readAudio (juce::File (revert["commitPath"].toString()));
    ASSERT_EQ (reverted.getNumSamples(), kClipFrames);
    // The prepared original must equal the clip as it was written at the start, checked at one
    // sample.
    EXPECT_NEAR (reverted.getSample (0, 1000), clip.getSample (0, 1000), 1.0e-6f);

    const auto closed = device ({ "editCloseSession", "id=close-1" });
    EXPECT_TRUE ((bool) closed.getProperty ("ok", false)) << juce::JSON::toString (closed);

    // The Bridge's coming and going reached the device's push port.
    app.kill();
    app.waitForProcessToFinish (10000);
    pushes.kill();
    const auto pushed = pushes.readAllProcessOutput();
    bool restored = false;
    for (const auto& line : juce::StringArray::fromLines (pushed))
    {
        const auto push = juce::JSON::parse (line);
        // The check passes only if some push reports the Bridge connected; other pushes leave the
        // flag as it is.
        restored = restored || (push["cmd"] == juce::var ("editBridgeState") && (bool) push.getProperty ("editBridgeConnected", false));
    }
    EXPECT_TRUE (restored) << pushed;
}
