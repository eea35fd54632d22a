// The EDIT module and the built EDIT Bridge meeting in the real "/zedit.v1": the Bridge
// (loaded through JUCE's VST3 host) plays what the module's renderer puts into the ring,
// plays its input when the session is dry, and its heartbeat drives the module's presence.

#include "edit/EditModule.h"

#include "EditSessionTestSupport.h"
#include "plugin/LoadedBridge.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zarnedit;
using zarn::test::LoadedBridge;
using zarn::test::edit::makeClip;
using zarn::test::edit::readAudio;
using zarn::test::edit::writeWav;

namespace
{
using zarn::test::waitUntil;

constexpr int kBlock = LoadedBridge::kBlock;
constexpr int kClipFrames = 24000;
constexpr std::int64_t kClipStart = 48000;
} // namespace

TEST (EditModuleWithBridge, TheBridgePlaysTheRenderedEditInsideTheClipAndItsInputElsewhere)
{
    zarn::test::RealRegionLock lock;
    zarn::test::TemporaryFolder folder;
    zarn::platform::ManualClock clock;
    juce::StringArray texts;
    EditModule module (clock);
    module.statusCallback = [&] (const juce::String& t) { texts.add (t); };
    module.setWorkingDirectory (folder.file ("edit-session"));
    module.adoptSharedRegionAtStartup();

    LoadedBridge bridge;
    ASSERT_NE (bridge.instance, nullptr) << bridge.loadError;
    auto& region = *module.getRegionMap().region();

    // Stopped blocks: the Bridge publishes Live's rate, which the session start reads.
    for (int i = 0; i < 4; ++i)
        bridge.run (0, false);
    ASSERT_EQ (loadWord (region.transport.sampleRate), 48000.0);

    writeWav (folder.file ("prepared.wav"), makeClip (kClipFrames, 2), 48000.0, 24);
    EditModule::SessionSpec spec;
    spec.requestId = "bridge";
    spec.preparedFile = folder.file ("prepared.wav");
    spec.editorFile = zarn::test::ara::editorBundle();
    spec.clipStart = kClipStart;
    spec.clipLength = kClipFrames;
    spec.channelCount = 2;
    juce::String error;
    ASSERT_TRUE (module.startSession (spec, error)) << error;

    // The reference: what a Commit renders for the same clip.
    EditCommitController::RenderRequest request;
    ASSERT_TRUE (module.beginCommit ("reference", request, error)) << error;
    const auto edited = readAudio (request.file);
    ASSERT_EQ (edited.getNumSamples(), kClipFrames);
    module.getCommitController().reset();
    module.setEngaged (true);

    // The Bridge sees the renderer's heartbeat; the module sees the Bridge's.
    for (int i = 0; i < 20; ++i)
    {
        bridge.run (0, false);
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    ASSERT_TRUE (waitUntil ([&] { return module.getRenderer()->getLastTransport().heartbeat != 0; }));
    clock.advance (34);
    EXPECT_TRUE (texts.contains ("EDIT Bridge restored. Session engaged."));
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region.status.runtimeEngaged) == 1u; }));

    // Live plays from before the clip to past its end, block by block, the renderer ahead.
    const auto play = [&] (std::int64_t from, std::int64_t to, juce::AudioBuffer<float>& out)
    {
        out.setSize (1, (int) ((to - from + kBlock - 1) / kBlock * kBlock));
        for (auto p = from; p < to; p += kBlock)
        {
            if (p != from)
                waitUntil ([&] { return loadWord (region.status.renderedThrough) >= p + kBlock; }, 500);
            bridge.run (p);
            out.copyFrom (0, (int) (p - from), bridge.buffer, 0, 0, kBlock);
        }
    };
    const auto from = kClipStart - 2048, to = kClipStart + kClipFrames + 2048;
    juce::AudioBuffer<float> heard;
    play (from, to, heard);

    int editedFrames = 0, dryFrames = 0;
    for (auto p = from; p < to; ++p)
    {
        const auto x = heard.getSample (0, (int) (p - from));
        const bool inside = p >= kClipStart + 512 && p < kClipStart + kClipFrames - 512;
        const bool outside = p < kClipStart - 512 || p >= kClipStart + kClipFrames + 512;
        if (inside)
        {
            ASSERT_NEAR (x, edited.getSample (0, (int) (p - kClipStart)), 1.0e-5f) << "project sample " << p;
            ++editedFrames;
        }
        else if (outside && p >= from + kBlock)
        {
            ASSERT_EQ (x, 0.25f) << "project sample " << p;
            ++dryFrames;
        }
    }
    EXPECT_GT (editedFrames, kClipFrames - 1100);
    EXPECT_GT (dryFrames, 2048);

    // Dry: the Bridge plays its input inside the clip too.
    module.setEngaged (false);
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region.status.runtimeEngaged) == 0u; }));
    juce::AudioBuffer<float> dry;
    play (kClipStart, kClipStart + 8192, dry);
    for (int i = 2 * kBlock; i < dry.getNumSamples(); ++i)
        ASSERT_EQ (dry.getSample (0, i), 0.25f) << i;

    // The Bridge stops: missing after 750 ms without a change; it plays again: restored.
    const auto rendererHasSeenTheLastBlock = [&]
    { return module.getRenderer()->getLastTransport().blockCounter == loadWord (region.transport.blockCounter); };
    ASSERT_TRUE (waitUntil (rendererHasSeenTheLastBlock));
    clock.advance (34);
    clock.advance (800);
    EXPECT_EQ (texts.strings.getLast(), "EDIT Bridge missing. Audio is dry; restore one Bridge on this track.");
    EXPECT_FALSE (module.isBridgeSeen());
    for (int i = 0; i < 4; ++i)
    {
        bridge.run (0, false);
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    ASSERT_TRUE (waitUntil (rendererHasSeenTheLastBlock));
    clock.advance (34);
    EXPECT_EQ (texts.strings.getLast(), "EDIT Bridge restored. Session engaged.");
    EXPECT_TRUE (module.isEngaged());

    module.closeSession();
    EXPECT_EQ (loadWord (region.status.sessionId), 0u);
}
