// The engine's side of capturing lanes: the press results and their codes over a test
// desktop, and the Capture parameters of the built test aligner, which align its takes
// only once both lanes were captured.

#include "align/PluginCaptureControl.h"
#include "align/VocAlignAdapter.h"
#include "discovery/IntegrationCatalog.h"
#include "ara/ARAHosting.h"
#include "ara/TestHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>

using zarn::align::CaptureLane;
using zarn::align::CaptureResult;
using zarn::align::VocAlignAdapter;
namespace ta = zarn::test::ara;

namespace
{
constexpr double rate = 48000.0;
constexpr int takeLength = 96000;

DiscoveredPlugin candidate (const juce::PluginDescription& description, const char* integrationId)
{
    DiscoveredPlugin p;
    p.description = description;
    p.araCapable = true;
    p.integrationId = integrationId;
    p.module = zarn::platform::ModuleId::align;
    p.state = zarn::platform::IntegrationState::supported;
    p.compatibility = zarn::platform::CompatibilityStatus::compatible;
    p.qualifiedVersion = "7.0.4";
    return p;
}

/** A desktop whose dialog answers and press outcome the test scripts. */
class ScriptedDesktop final : public zarn::align::CaptureDesktop
{
public:
    std::deque<bool> dialogAnswers; // popped per question; false once empty
    bool pressSucceeds = false;
    std::vector<int> pressedLanes;

    bool dialogIsBlocking() override
    {
        if (dialogAnswers.empty())
            return false;
        const bool answer = dialogAnswers.front();
        dialogAnswers.pop_front();
        return answer;
    }
    std::optional<WindowId> resolveWindow (void* handle) override { return handle != nullptr ? std::optional<WindowId> (1) : std::nullopt; }
    void raise (WindowId) override {}
    bool isKey (WindowId) override { return true; }
    bool isVisible (WindowId) override { return true; }
    Frame frame (WindowId) override { return { 0, 0, 400, 300 }; }
    std::vector<WindowId> otherWindows (WindowId) override { return {}; }
    bool pressNativeControl (WindowId, int lane, juce::String& debug) override
    {
        pressedLanes.push_back (lane);
        if (pressSucceeds)
            debug = "performClick 'Capture'";
        return pressSucceeds;
    }
    bool isTrusted (bool) override { return true; }
    bool pressAccessibilityElement (WindowId, int, juce::String&) override { return false; }
    ImageResult windowImage (WindowId) override { return { std::nullopt, "window-server" }; }
    zarn::align::CaptureHits recognise (const zarn::align::CaptureImage&) override { return {}; }
    bool postClick (WindowId, double, double, std::int64_t) override { return true; }
    void postThumbDrag (WindowId, double, double, double, std::int64_t) override {}
    void chooseEntryAt (WindowId, double, double) override {}
    double uptimeSeconds() override { return 0.0; }
    bool writePng (const zarn::align::CaptureImage&, const juce::File&) override { return false; }
};

class AdapterCapture : public ::testing::Test
{
public:
    void SetUp() override
    {
        description = ta::describe (format, ta::alignerBundle());
        ASSERT_NE (description, nullptr);
        zarn::align::setCaptureDesktopForTesting (&desktop);
    }
    void TearDown() override
    {
        if (hold != nullptr)
            hold (0);
        if (require != nullptr)
            require (0);
        zarn::align::setCaptureDesktopForTesting (nullptr);
    }

    void choose (const char* integrationId)
    {
        juce::String error;
        ASSERT_TRUE (engine.selectIntegration (candidate (*description, integrationId), error)) << error;
    }

    /** VocAlign Pro over the built test aligner with a Guide and a Dub 480 samples late, and
        the aligner's switches for aligning only captured takes. */
    void loadGuideAndDub()
    {
        choose (zarn::align::vocAlignProId);
        take = ta::makeTake (takeLength, rate);
        ta::writeWav (folder.file ("guide.wav"), take, rate, 2);
        ta::writeWav (folder.file ("dub.wav"), ta::delayed (take, 480), rate, 2);
        juce::String error;
        ASSERT_TRUE (engine.reloadSession (folder.file ("guide.wav"), folder.file ("dub.wav"), rate, error)) << error;
        require = ta::loadedModuleFunction<void (*) (int)> (ta::alignerBundle(), "zarnTestAlignerRequireCapture");
        hold = ta::loadedModuleFunction<void (*) (int)> (ta::alignerBundle(), "zarnTestAlignerHoldPasses");
        ASSERT_TRUE (require != nullptr && hold != nullptr);
    }

    /** An attribute of the aligner's own state, which sits inside the host's wrapper as its
        component's state. */
    juce::String state (const char* attribute)
    {
        juce::MemoryBlock blob;
        engine.getEditorInstance()->getStateInformation (blob);
        auto wrapper = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
            return "no state";
        juce::MemoryBlock component;
        component.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText());
        auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
        return xml != nullptr ? xml->getStringAttribute (attribute) : juce::String ("no state");
    }
    juce::String captured() { return state ("guideCaptured") + "/" + state ("dubsCaptured"); }

    void captureBothLanes()
    {
        EXPECT_EQ (engine.prepareCaptureLane (CaptureLane::guide, 1), "selected Guide; Capture parameter pulsed");
        EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&] { return captured() == "1/0"; }, 5000)) << captured();
        EXPECT_EQ (engine.prepareCaptureLane (CaptureLane::dub, 1), "selected Dub; Capture parameter pulsed");
        EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&] { return captured() == "1/1"; }, 5000)) << captured();
    }

    void expectRenderInLineWithTheGuide()
    {
        juce::String error;
        const auto out = folder.file ("aligned.wav");
        ASSERT_TRUE (engine.renderDubTo (1, out, 24, error)) << error;
        const auto rendered = ta::readFirstChannel (out);
        ASSERT_FALSE (rendered.empty());
        const auto [lag, match] = ta::bestLag (take, rendered, 4 * 48);
        EXPECT_LE (std::abs (lag), 48) << "more than 1 ms off the Guide";
        EXPECT_GT (match, 0.95);
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    ScriptedDesktop desktop;
    VocAlignAdapter engine;
    int window = 0;
    zarn::test::TemporaryFolder folder;
    std::vector<float> take;
    void (*require) (int) = nullptr;
    void (*hold) (int) = nullptr; // while on, alignment passes stop after taking their view
};
} // namespace

TEST_F (AdapterCapture, PressResultsAndTheirCodes)
{
    choose (zarn::align::vocAlignProId);
    struct Case
    {
        const char* name;
        std::deque<bool> dialogs;
        bool pressSucceeds;
        std::uint8_t code;
        const char* detail;
        size_t presses;
    } cases[] = {
        { "dialog before the press", { true }, true, CaptureResult::dialog, "VocAlign is waiting for a File Import or sample-rate dialog.", 0 },
        // The press module tests the dialog once itself, then the adapter after the press.
        { "dialog after a good press", { false, false, true }, true, CaptureResult::dialog, "performClick 'Capture'", 1 },
        { "assigned", {}, true, CaptureResult::assigned, "performClick 'Capture'", 1 },
        { "unavailable", {}, false, CaptureResult::unavailable, "Could not screenshot VocAlign window.", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        desktop.dialogAnswers = c.dialogs;
        desktop.pressSucceeds = c.pressSucceeds;
        desktop.pressedLanes.clear();
        const auto result = engine.captureLane (CaptureLane::dub, &window, 2);
        EXPECT_EQ (result.code, c.code);
        EXPECT_EQ (result.detail, c.detail);
        EXPECT_EQ (desktop.pressedLanes.size(), c.presses);
        if (c.presses > 0)
        {
            EXPECT_EQ (desktop.pressedLanes[0], 1) << "VocAlign Pro presses every Dub as lane 1";
        }
        if (c.code == CaptureResult::assigned)
        {
            EXPECT_EQ (engine.status(), "Assigned Dub into the selected ALIGN integration.");
        }
        if (c.code == CaptureResult::unavailable)
        {
            EXPECT_EQ (engine.status(), c.detail);
        }
    }
}

TEST_F (AdapterCapture, VocAlign7PressesEachDubByItsNumber)
{
    choose (zarn::align::vocAlign7Id);
    const auto result = engine.captureLane (CaptureLane::dub, &window, 2);
    EXPECT_EQ (result.code, CaptureResult::unavailable);
    EXPECT_EQ (result.detail, "VocAlign 7 Dub 2: could not read VocAlign's window");
    EXPECT_TRUE (desktop.pressedLanes.empty()) << "VocAlign 7 goes to its step machine, not the native controls";
}

TEST_F (AdapterCapture, TheAlignerAlignsOnlyOnceBothLanesAreCapturedThroughItsParameters)
{
    loadGuideAndDub();
    juce::String error;
    ASSERT_TRUE (engine.prepareForEditor (rate, 512, error)) << error;
    require (1);

    EXPECT_EQ (captured(), "0/0");
    EXPECT_TRUE (engine.parameterSummary().contains ("Capture Guide")) << engine.parameterSummary();
    captureBothLanes();
    expectRenderInLineWithTheGuide();
}

// On a loaded machine an alignment pass may take its view of the captures before the Guide's
// Capture and get to the Dub only after the Dub's: what it found there (no Guide, so "as is")
// must not become the Dub's alignment, or a render right after the Captures plays it unaligned.
TEST_F (AdapterCapture, APassOvertakenByTheCapturesLeavesNoAlignmentBehind)
{
    const auto letOneThrough = ta::loadedModuleFunction<void (*)()> (ta::alignerBundle(), "zarnTestAlignerLetOnePassThrough");
    const auto held = ta::loadedModuleFunction<int (*)()> (ta::alignerBundle(), "zarnTestAlignerPassesHeld");
    ASSERT_TRUE (letOneThrough != nullptr && held != nullptr);

    loadGuideAndDub();
    require (1);
    hold (1);
    // The playback graph's edit starts a pass, which sees nothing captured yet.
    juce::String error;
    ASSERT_TRUE (engine.prepareForEditor (rate, 512, error)) << error;
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return held() == 1; }, 5000));

    captureBothLanes();
    letOneThrough();
    // The next pass (the Guide's Capture's) stops in turn: the overtaken one has finished.
    const bool nextPassWaits = zarn::test::runMessageLoopUntil ([&] { return held() == 2; }, 5000);
    const auto dubAlignment = state ("playbackAlignments");
    hold (0);
    ASSERT_TRUE (nextPassWaits);
    EXPECT_EQ (dubAlignment, "Dub: pending");

    EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&] { return state ("playbackAlignments") == "Dub: 480"; }, 10000))
        << state ("playbackAlignments");
    expectRenderInLineWithTheGuide();
}
