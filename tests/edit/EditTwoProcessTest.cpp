// The EDIT module in this process and the built EDIT Bridge in another, hosted by
// zarn-bridge-host as Live would host it, meeting in the real "/zedit.v1": the Bridge plays
// the editor's edit inside the clip and its input elsewhere, plays its input while the
// session is dry, and its coming and going drives the module's presence.

#include "edit/EditModule.h"

#include "EditSessionTestSupport.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"
#include "tools/BridgeHostRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zarnedit;
using zarn::test::BridgeHostRun;

namespace
{
constexpr double kRate = 48000.0;
constexpr std::int64_t kClipStart = 48000;
constexpr int kClipFrames = 36000;
constexpr int kTimelineFrames = 168000;
constexpr int kRamp = 96; // the Bridge's de-click ramp after each switch between edit and input

/** Live's track: the clip's dry audio inside the clip, another sound around it. */
juce::AudioBuffer<float> makeTimeline (const juce::AudioBuffer<float>& clip)
{
    juce::AudioBuffer<float> t (2, kTimelineFrames);
    for (int p = 0; p < kTimelineFrames; ++p)
    {
        const bool inside = p >= kClipStart && p < kClipStart + kClipFrames;
        const auto other = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * p / kRate);
        t.setSample (0, p, inside ? clip.getSample (0, (int) (p - kClipStart)) : other);
        t.setSample (1, p, inside ? clip.getSample (1, (int) (p - kClipStart)) : -0.5f * other);
    }
    return t;
}

/** Where each output frame of a script stands: its timeline position, or -1 while stopped. */
struct Segment { std::int64_t from; int frames; bool playing; };

std::vector<std::int64_t> positionsOf (const std::vector<Segment>& segments)
{
    std::vector<std::int64_t> positions;
    for (const auto& s : segments)
        for (int i = 0; i < s.frames; ++i)
            positions.push_back (s.playing ? s.from + i : -1);
    return positions;
}

struct Comparison
{
    int editedFrames = 0, inputFrames = 0, rampFrames = 0, wrongFrames = 0;
    juce::String firstWrong;
};

/** Compares what the Bridge played with what it should have: the edit inside the clip while
    engaged and playing, else the track's input (silence while stopped), except for the ramp
    after each switch between the two. */
Comparison compare (const juce::AudioBuffer<float>& out, const std::vector<std::int64_t>& positions, bool engaged,
                    const juce::AudioBuffer<float>& timeline, const juce::AudioBuffer<float>& edited)
{
    Comparison c;
    bool lastWasEdit = false;
    int sinceSwitch = kRamp;
    for (int k = 0; k < (int) positions.size() && k < out.getNumSamples(); ++k)
    {
        const auto p = positions[(size_t) k];
        const bool edit = engaged && p >= kClipStart && p < kClipStart + kClipFrames;
        sinceSwitch = (k > 0 && edit != lastWasEdit) ? 0 : sinceSwitch + 1;
        lastWasEdit = edit;
        if (sinceSwitch < kRamp)
        {
            ++c.rampFrames;
            continue;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto x = out.getSample (ch, k);
            // The reference edit is the 24-bit Commit file: within its rounding.
            const bool right = edit ? std::abs (x - edited.getSample (ch, (int) (p - kClipStart))) <= 3.0e-7f
                                    : x == (p < 0 ? 0.0f : timeline.getSample (ch, (int) p));
            if (! right && c.wrongFrames++ == 0)
                c.firstWrong = "output frame " + juce::String (k) + " (timeline " + juce::String (p) + ", channel " + juce::String (ch)
                               + ", " + (edit ? "edit" : "input") + ") is " + juce::String (x, 7);
        }
        ++(edit ? c.editedFrames : c.inputFrames);
    }
    return c;
}

juce::String scriptFor (const std::vector<Segment>& segments)
{
    juce::String script;
    bool playing = false;
    for (const auto& s : segments)
    {
        if (s.playing)
            script << "play " << s.from << "; ";
        else if (playing)
            script << "stop; ";
        playing = s.playing;
        script << "run " << s.frames << "; ";
    }
    return script;
}
} // namespace

TEST (EditTwoProcesses, TheHostedBridgePlaysTheEditInsideTheClipAndFollowsTheSession)
{
    zarn::test::RealRegionLock lock;
    zarn::test::TemporaryFolder folder;
    zarn::platform::ManualClock clock;
    juce::StringArray texts;
    EditModule module (clock);
    module.statusCallback = [&] (const juce::String& t) { texts.add (t); };
    module.setWorkingDirectory (folder.file ("edit-session"));
    module.adoptSharedRegionAtStartup();
    auto& region = *module.getRegionMap().region();

    const auto clip = zarn::test::edit::makeClip (kClipFrames, 2);
    const auto timeline = makeTimeline (clip);
    const auto timelineFile = folder.file ("timeline.wav");
    ASSERT_TRUE (zarn::test::writeFloatWav (timelineFile, timeline, kRate));
    ASSERT_TRUE (zarn::test::writeFloatWav (folder.file ("prepared.wav"), clip, kRate));

    // Live's time runs for the module while the hosted Bridge publishes blocks: 30 Hz mirror
    // passes. It stands still once the blocks stop, however long the host then takes to write
    // its file and exit on a loaded machine, so the Bridge is never counted gone early.
    const auto host = [&] (const juce::StringArray& args)
    {
        auto lastBlock = loadWord (region.transport.blockCounter);
        return zarn::test::runBridgeHost (args, [&]
        {
            const auto block = loadWord (region.transport.blockCounter);
            if (block != lastBlock)
                clock.advance (10);
            lastBlock = block;
        });
    };

    // A first, stopped run publishes Live's rate, which the session start reads; the request
    // gives none.
    auto args = zarn::test::bridgeHostArguments (timelineFile, folder.file ("stopped.wav"));
    args.addArray ({ "--block", "512", "--script", "stop; run 0.2s" });
    auto run = host (args);
    ASSERT_EQ (run.exitCode, 0u) << run.describe();
    ASSERT_EQ (loadWord (region.transport.sampleRate), kRate);

    EditModule::SessionSpec spec;
    spec.requestId = "two-processes";
    spec.preparedFile = folder.file ("prepared.wav");
    spec.editorFile = zarn::test::ara::editorBundle();
    spec.clipStart = kClipStart;
    spec.clipLength = kClipFrames;
    spec.channelCount = 2;
    juce::String error;
    ASSERT_TRUE (module.startSession (spec, error)) << error;
    ASSERT_EQ (module.getSampleRate(), kRate);

    // The reference: what a Commit renders of the same edit.
    EditCommitController::RenderRequest request;
    ASSERT_TRUE (module.beginCommit ("reference", request, error)) << error;
    const auto edited = zarn::test::edit::readAudio (request.file);
    ASSERT_EQ (edited.getNumSamples(), kClipFrames);
    ASSERT_EQ (edited.getNumChannels(), 2);
    module.getCommitController().reset();
    module.setEngaged (true);
    float editDiffers = 0;
    for (int i = 0; i < kClipFrames; ++i)
        editDiffers = std::max (editDiffers, std::abs (edited.getSample (0, i) - clip.getSample (0, i)));
    ASSERT_GT (editDiffers, 0.05f) << "the edit must be told apart from the input";

    struct Pass
    {
        const char* name;
        int block;
        std::vector<Segment> segments;
        bool engaged;
        int editedFrames; // compared with the edit: played clip frames less a ramp per entry
    };
    const auto playPass = [&] (const Pass& pass)
    {
        SCOPED_TRACE (pass.name);
        const auto outFile = folder.file (juce::String (pass.name).replaceCharacter (' ', '-') + ".wav");
        auto a = zarn::test::bridgeHostArguments (timelineFile, outFile);
        const auto logFile = outFile.withFileExtension ("log");
        a.addArray ({ "--block", juce::String (pass.block), "--script", scriptFor (pass.segments), "--block-log",
                      logFile.getFullPathName() });
        const auto r = host (a);
        ASSERT_EQ (r.exitCode, 0u) << r.describe();
        ASSERT_TRUE (r.report.isObject()) << r.output;
        const auto out = zarn::test::readWav (outFile);
        const auto positions = positionsOf (pass.segments);
        ASSERT_EQ (out.getNumSamples(), (int) positions.size());
        const auto c = compare (out, positions, pass.engaged, timeline, edited);
        EXPECT_EQ (c.wrongFrames, 0) << c.firstWrong << "; host report: " << r.output << "blocks (output frame, position, playing, reason):\n"
                                     << logFile.loadFileAsString();
        EXPECT_EQ (c.editedFrames, pass.editedFrames) << "every frame of the clip compared";
        EXPECT_GT (c.inputFrames, 20000);
        EXPECT_EQ ((int) r.report["substitutedBlocks"] > 0, pass.engaged) << r.output;
        RecordProperty (std::string ("host_") + juce::String (pass.name).replaceCharacter (' ', '_').toStdString(),
                        r.report.toString().toStdString());
    };

    // Engaged: from before the clip past its end, then back before it and into it (a locate
    // while playing), then stopped. The Bridge is seen, and the session stays engaged.
    playPass ({ "engaged", 2048,
                { { 24000, 72000, true }, { 36000, 30000, true }, { 0, 4096, false } }, true, kClipFrames - kRamp + 18000 - kRamp });
    ASSERT_TRUE (texts.contains ("EDIT Bridge restored. Session engaged.")) << texts.joinIntoString (" | ");
    EXPECT_FALSE (texts.contains ("EDIT Bridge missing. Audio is dry; restore one Bridge on this track."));
    EXPECT_TRUE (module.isEngaged());
    EXPECT_TRUE (module.isBridgeSeen());

    // Dry: the Bridge plays its input inside the clip too. This play goes on past a whole
    // ring's length from where it started.
    module.setEngaged (false);
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return loadWord (region.status.runtimeEngaged) == 0u; }));
    playPass ({ "dry", 256, { { 24000, 130000, true } }, false, 0 });
    EXPECT_FALSE (module.isEngaged());

    // The host process has ended: once the renderer has read its last block, the module
    // counts the Bridge missing after 750 ms without a change, not before.
    const auto lastBlock = loadWord (region.transport.blockCounter);
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return module.getRenderer()->getLastTransport().blockCounter == lastBlock; }));
    clock.advance (34);
    clock.advance (700);
    EXPECT_TRUE (module.isBridgeSeen());
    clock.advance (100);
    EXPECT_FALSE (module.isBridgeSeen());
    EXPECT_EQ (texts.strings.getLast(), "EDIT Bridge missing. Audio is dry; restore one Bridge on this track.");

    // A host starts again: restored, and the session engaged again although it was dry. Its
    // Bridge is a new instance, whose first start from 24000 carries the same arm token as
    // the last one's: the ring must still be filled anew for it.
    texts.clear();
    playPass ({ "restored", 4096, { { 0, 4096 * 3, false }, { 24000, 72000, true } }, true, kClipFrames - kRamp });
    EXPECT_EQ (texts.joinIntoString (" | "), "EDIT Bridge restored. Session engaged.");
    EXPECT_TRUE (module.isEngaged());

    module.closeSession();
    EXPECT_EQ (loadWord (region.status.sessionId), 0u);
}
