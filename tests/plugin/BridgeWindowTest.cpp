// The Bridge's own window, from the built bundle through JUCE's VST3 host, on an X display
// (xvfb-run): for each headline state the application's side of the real region is set up,
// the Bridge runs a few blocks, and the window read back from the X server must show what
// the view draws for that state's model here. The screenshots are kept under the build
// tree ("test-output/bridge-window").

#include "LoadedBridge.h"
#include "XDisplayAccess.h"
#include "plugin/EditBridgeView.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using zarn::test::LoadedBridge;

namespace
{
juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

juce::File outputFolder()
{
    auto folder = zarn::test::binaryRoot().getChildFile ("test-output/bridge-window");
    folder.createDirectory();
    return folder;
}

juce::Image toImage (const zarn::test::xdisplay::Pixels& p)
{
    juce::Image image (juce::Image::ARGB, std::max (1, p.width), std::max (1, p.height), true);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            data.setPixelColour (x, y, juce::Colour (p.argb[(size_t) (y * p.width + x)]));
    return image;
}

void savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** The share of pixels that differ by more than a little in any channel. */
double differingShare (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return 1.0;
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) > 8 || std::abs (p.getGreen() - q.getGreen()) > 8
                || std::abs (p.getBlue() - q.getBlue()) > 8)
                ++differing;
        }
    return static_cast<double> (differing) / (a.getWidth() * a.getHeight());
}

/** What this process's view draws for a model, at a size. */
juce::Image reference (const zarnedit::ui::BridgeViewModel& model, int width, int height)
{
    zarnedit::ui::EditBridgeView view;
    view.setModel (model);
    view.refreshContent();
    view.setSize (width, height);
    return view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f).convertedToFormat (juce::Image::RGB);
}

/** The application's side: a status publication with a fresh heartbeat. */
struct Application
{
    Application() : map (zarnedit::kRegionName) {}

    void publish (zarnedit::SessionState state, bool engaged, std::uint32_t stamp = zarnedit::kBuildStamp)
    {
        zarnedit::StatusValues v;
        v.sessionId = 12;
        v.rendererHeartbeat = ++heartbeat;
        v.state = state;
        v.editorLoaded = v.araReady = state != zarnedit::SessionState::idle;
        v.runtimeEngaged = engaged;
        v.clipStart = 0;
        v.clipLength = 1 << 22;
        zarnedit::writeStatusBlock (map.region(), v);
        if (stamp != zarnedit::kBuildStamp)
            zarnedit::storeWord (map.region().status.buildStamp, stamp);
    }

    zarn::test::TestApplication map;
    std::uint64_t heartbeat = 0;
};

struct HeadlineCase
{
    const char* name;
    const char* title;
    const char* body;
    // Sets up the region before the bundle loads, and before each block.
    std::function<void (std::unique_ptr<Application>&)> before;
    std::function<void (Application*)> eachBlock;
    bool playing;
    // The same state as the status model's inputs, for this process's reference drawing.
    std::function<void (EditBridgeProcessor::Telemetry&, zarnedit::BridgeFacts&)> inputs;
};

zarnedit::ui::BridgeViewModel modelFor (const HeadlineCase& c)
{
    EditBridgeProcessor::Telemetry t;
    zarnedit::BridgeFacts f;
    f.regionMapped = true;
    f.regionVersion = 3;
    t.connected = 1;
    t.leaseOwned = 1;
    c.inputs (t, f);
    return zarnedit::buildBridgeViewModel (t, f);
}

std::vector<HeadlineCase> headlineCases()
{
    using zarnedit::SessionState;
    return {
        { "application-not-running", "Zarn isn’t running", "Open Zarn to hear your edits here.",
          [] (std::unique_ptr<Application>&) {}, [] (Application*) {}, false,
          [] (EditBridgeProcessor::Telemetry& t, zarnedit::BridgeFacts& f) { t.connected = 0; f.regionVersion = 0; } },
        { "connected-idle", "No clip open", "Select an audio clip in Live’s Arrangement, then open it on the EDIT panel.",
          [] (std::unique_ptr<Application>& a) { a = std::make_unique<Application>(); },
          [] (Application* a) { a->publish (SessionState::idle, false); }, false,
          [] (EditBridgeProcessor::Telemetry&, zarnedit::BridgeFacts&) {} },
        { "playing-the-edit", "Playing your edit", "You’re hearing the edited audio in Live.",
          [] (std::unique_ptr<Application>& a) { a = std::make_unique<Application>(); },
          [] (Application* a) { a->publish (SessionState::realtimePlayback, true); }, true,
          [] (EditBridgeProcessor::Telemetry& t, zarnedit::BridgeFacts& f)
          {
              t.sessionState = 5;
              t.playing = 1;
              f.engaged = true;
          } },
        { "another-release", "Update needed",
          "This EDIT Bridge and Zarn are different versions. Install the latest Zarn, then restart Live.",
          [] (std::unique_ptr<Application>& a) { a = std::make_unique<Application>(); },
          [] (Application* a) { a->publish (SessionState::editing, false, zarnedit::kBuildStamp + 1); }, false,
          [] (EditBridgeProcessor::Telemetry& t, zarnedit::BridgeFacts&) { t.incompatible = 1; } },
        { "lease-held-elsewhere", "Another EDIT Bridge is in use",
          "Only one EDIT Bridge plays edits at a time. Remove the extra one from this track.",
          [] (std::unique_ptr<Application>& a) { a = std::make_unique<Application>(); },
          [] (Application* a)
          {
              // Another instance owns the lease and keeps its heartbeat moving.
              zarnedit::storeWord (a->map.region().leaseOwner, 999u);
              std::atomic_ref<std::uint64_t> (a->map.region().leaseHeartbeat).fetch_add (1);
              a->publish (SessionState::editing, false);
          },
          false,
          [] (EditBridgeProcessor::Telemetry& t, zarnedit::BridgeFacts&)
          {
              t.leaseOwned = 0;
              t.sessionState = 4;
          } },
    };
}

/** The host's window around the plug-in's editor, on the desktop. */
struct OpenWindow
{
    explicit OpenWindow (LoadedBridge& bridge)
    {
        editor.reset (bridge.instance->createEditorIfNeeded());
        if (editor == nullptr)
            return;
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        // The other window tests of this build keep their windows off this corner.
        editor->setTopLeftPosition (40, 40);
        editor->setVisible (true);
    }

    // The editor leaves the desktop in its own destructor: its embedded plug-in window and
    // key proxy go first.
    juce::Image capture() const
    {
        auto* peer = editor->getPeer();
        if (peer == nullptr)
            return {};
        return toImage (zarn::test::xdisplay::captureWindow (reinterpret_cast<unsigned long> (peer->getNativeHandle())));
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

class BridgeWindow : public ::testing::Test
{
protected:
    void SetUp() override { ::setenv ("ZARN_BRIDGE_APPLICATION_NAME", "zarn-absent-in-this-test", 1); }
    void TearDown() override { ::unsetenv ("ZARN_BRIDGE_APPLICATION_NAME"); }

    zarn::test::RealRegionLock regionLock;
};

TEST_F (BridgeWindow, EachHeadlineStateShowsItsHeadlineAndDetail)
{
    const auto cases = headlineCases();
    std::vector<juce::Image> screenshots;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ::shm_unlink (zarnedit::kRegionName);
        std::unique_ptr<Application> app;
        c.before (app);

        LoadedBridge bridge;
        ASSERT_NE (bridge.instance, nullptr) << bridge.loadError;
        for (int block = 0; block < 8; ++block)
        {
            c.eachBlock (app.get());
            bridge.run (block * LoadedBridge::kBlock, c.playing);
        }

        OpenWindow window (bridge);
        ASSERT_NE (window.editor, nullptr);
        zarn::test::runMessageLoopFor (700); // two refreshes of the plug-in's window at least

        const auto shot = window.capture();
        ASSERT_TRUE (shot.isValid());
        savePng (shot, outputFolder().getChildFile (juce::String (c.name) + ".png"));

        const auto model = modelFor (c);
        ASSERT_EQ (model.title, utf8 (c.title));
        ASSERT_EQ (model.body, utf8 (c.body));
        EXPECT_EQ (shot.getWidth(), 560);
        const auto expected = reference (model, shot.getWidth(), shot.getHeight());
        savePng (expected, outputFolder().getChildFile (juce::String (c.name) + "-reference.png"));
        EXPECT_LT (differingShare (shot, expected), 0.002) << "the window does not show \"" << c.title << "\"";
        screenshots.push_back (shot);

        // Any other state's drawing is told apart from this window.
        for (const auto& other : cases)
        {
            if (&other != &c)
            {
                EXPECT_GT (differingShare (shot, reference (modelFor (other), shot.getWidth(), shot.getHeight())), 0.004)
                    << other.name;
            }
        }
    }
}

TEST_F (BridgeWindow, OpensAndClosesRepeatedlyAtDifferentSizes)
{
    LoadedBridge bridge;
    ASSERT_NE (bridge.instance, nullptr) << bridge.loadError;
    const std::pair<int, int> sizes[] = { { 560, 400 }, { 480, 240 }, { 1200, 900 }, { 700, 1600 } };
    for (int round = 0; round < 3; ++round)
        for (auto [w, h] : sizes)
        {
            OpenWindow window (bridge);
            ASSERT_NE (window.editor, nullptr);
            window.editor->setSize (w, h);
            bridge.run (0, false);
            zarn::test::runMessageLoopFor (40);
            EXPECT_NE (bridge.instance->getActiveEditor(), nullptr);
        }
    EXPECT_EQ (bridge.instance->getActiveEditor(), nullptr);
}
