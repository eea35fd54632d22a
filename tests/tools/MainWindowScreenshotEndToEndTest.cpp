// The main window as a person sees it: the built Zarn in a temporary home with the catalogued
// test aligner, an ALIGN session set by the device simulator over the real loopback ports, the
// window brought forward on the ALIGN page by the device's "showActivity", and its pixels read
// back from the X server as another client would. Before the clips are set the Guide and Dub
// rows hold no waveform; after, the rows' previews are drawn in the waveform colour.

#include "DeviceSimulatorRun.h"
#include "bridge/JsonValue.h"
#include "discovery/ScanFixtures.h"
#include "plugin/XDisplayAccess.h"
#include "shared/Theme.h"
#include "storage/AudioTestFiles.h"
#include "support/MachineWideLock.h"
#include "support/TestSupport.h"
#include "tools/XTopLevelWindow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double liveRate = 48000.0;
constexpr double takeSeconds = 2.0;

/** Phrases of a few notes with rests between, so the waveform has a shape to see. */
float phrase (double seconds, double delay)
{
    const auto t = seconds - delay;
    if (t < 0.0 || t >= takeSeconds)
        return 0.0f;
    const auto note = (int) (t / 0.2);
    const auto within = t - note * 0.2;
    if (within > 0.16 || note % 4 == 3)
        return 0.0f;
    const auto level = 0.25 + 0.15 * (note % 3);
    const auto envelope = std::sin (juce::MathConstants<double>::pi * within / 0.16);
    return (float) (level * envelope * std::sin (2.0 * juce::MathConstants<double>::pi * (196.0 + 30.0 * note) * t));
}

juce::var clipJson (const juce::String& name, const juce::File& file, int track, double startBeats)
{
    auto* clip = new juce::DynamicObject();
    juce::var holder (clip);
    clip->setProperty ("name", name);
    clip->setProperty ("track", "Track " + juce::String (track + 1));
    clip->setProperty ("trackIndex", track);
    clip->setProperty ("clipId", "clip-" + name);
    clip->setProperty ("filePath", file.getFullPathName());
    clip->setProperty ("startBeats", startBeats);
    clip->setProperty ("lengthBeats", 4.0);
    clip->setProperty ("durationSeconds", takeSeconds);
    clip->setProperty ("isArrangement", true);
    clip->setProperty ("lifecycleId", "life-shot");
    return holder;
}

juce::var send (const juce::String& cmd, const juce::StringArray& keys, int timeoutMs = 40000)
{
    return zarn::test::simulateDevice ("device-shot", "set-shot", cmd, {}, keys, timeoutMs).json;
}

bool ok (const juce::var& reply) { return (bool) reply.getProperty ("ok", false); }

bool isWaveformColour (std::uint32_t argb)
{
    static const auto wanted = []
    {
        std::vector<juce::Colour> colours;
        for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
        {
            const auto palette = ui::makePalette (appearance);
            for (int s : { ui::slot::waveformPlain, ui::slot::waveformAccent })
                colours.push_back (palette[(size_t) ui::slot::waveformBackground].overlaidWith (palette[(size_t) s]));
        }
        return colours;
    }();
    const auto c = juce::Colour ((juce::uint32) argb);
    for (const auto& w : wanted)
        if (std::abs (c.getRed() - w.getRed()) <= 2 && std::abs (c.getGreen() - w.getGreen()) <= 2 && std::abs (c.getBlue() - w.getBlue()) <= 2)
            return true;
    return false;
}

/** Pixels in the waveform colour (either palette) that were not in it before: what the clip
    rows' previews drew, whatever else on the page shares the colour. */
int newWaveformPixels (const zarn::test::xdisplay::Pixels& before, const zarn::test::xdisplay::Pixels& after)
{
    if (before.argb.size() != after.argb.size())
        return 0;
    int n = 0;
    for (size_t i = 0; i < after.argb.size(); ++i)
        if (isWaveformColour (after.argb[i]) && ! isWaveformColour (before.argb[i]))
            ++n;
    return n;
}

zarn::test::xdisplay::Pixels captureMainWindow()
{
    const auto window = zarn::test::xdisplay::findShownTopLevelWindow ("Zarn", 900);
    return window ? zarn::test::xdisplay::captureWindow (*window) : zarn::test::xdisplay::Pixels {};
}

void savePng (const zarn::test::xdisplay::Pixels& pixels, const juce::File& file)
{
    juce::Image image (juce::Image::RGB, pixels.width, pixels.height, false);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) (pixels.argb[(size_t) (y * pixels.width + x)] | 0xff000000u)));
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
} // namespace

TEST (MainWindowScreenshotEndToEnd, TheAlignPageShowsTheSessionsWaveforms)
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
    const auto guideTake = samples.getChildFile ("Lead Vocal.wav"), dubTake = samples.getChildFile ("Double.wav");
    ASSERT_TRUE (zarn::test::writeAudioFile (guideTake, liveRate, 2, 24, (juce::int64) (takeSeconds * liveRate),
                                             [] (int, juce::int64 i) { return phrase ((double) i / liveRate, 0.0); }));
    ASSERT_TRUE (zarn::test::writeAudioFile (dubTake, liveRate, 2, 24, (juce::int64) (takeSeconds * liveRate),
                                             [] (int, juce::int64 i) { return 0.8f * phrase ((double) i / liveRate, 0.06); }));

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { zarn.getFullPathName() }, 0));
    // A failed assertion returns early: the application must not outlive the test.
    const std::unique_ptr<juce::ChildProcess, void (*) (juce::ChildProcess*)> stopApp (&app, [] (juce::ChildProcess* p) { p->kill(); });

    // The device brings the window forward on the ALIGN page; no clips yet, so no waveform.
    juce::var reply;
    for (int attempt = 0; attempt < 40 && ! ok (reply); ++attempt)
    {
        reply = send ("showActivity", { "product=align" }, 3000);
        if (! ok (reply))
            juce::Thread::sleep (500);
    }
    ASSERT_TRUE (ok (reply)) << bridge::writeJsonLine (reply);
    zarn::test::xdisplay::Pixels before;
    for (int attempt = 0; attempt < 50 && before.argb.empty(); ++attempt)
    {
        juce::Thread::sleep (100);
        before = captureMainWindow();
    }
    ASSERT_FALSE (before.argb.empty()) << "the main window is not on the screen:\n" << zarn::test::xdisplay::describeTopLevelWindows();
    EXPECT_EQ (before.width, 980);
    EXPECT_EQ (before.height, 680);
    savePng (before, zarn::test::binaryRoot().getChildFile ("test-output/main-view/e2e-align-page-empty.png"));

    // The first discovery pass chooses the aligner; until then the edit is refused.
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        reply = send ("setGuide", { "clip=" + bridge::writeJsonLine (clipJson ("Lead Vocal", guideTake, 0, 0.0)).trim() }, 3000);
        if (reply.isObject() && reply.getProperty ("error", {}).toString() != "The selected ALIGN integration is not available.")
            break;
        juce::Thread::sleep (500);
    }
    ASSERT_TRUE (ok (reply)) << bridge::writeJsonLine (reply);
    reply = send ("setDub", { "clip=" + bridge::writeJsonLine (clipJson ("Double", dubTake, 1, 0.0)).trim() });
    ASSERT_TRUE (ok (reply)) << bridge::writeJsonLine (reply);
    reply = send ("showActivity", { "product=align" });
    ASSERT_TRUE (ok (reply));

    // The previews drawn where the empty rows were.
    zarn::test::xdisplay::Pixels after;
    int drawn = 0;
    for (int attempt = 0; attempt < 50 && drawn < 6000; ++attempt)
    {
        juce::Thread::sleep (100);
        after = captureMainWindow();
        drawn = newWaveformPixels (before, after);
    }
    ASSERT_FALSE (after.argb.empty());
    EXPECT_GE (drawn, 6000);
    savePng (after, zarn::test::binaryRoot().getChildFile ("test-output/main-view/e2e-align-page.png"));
}
