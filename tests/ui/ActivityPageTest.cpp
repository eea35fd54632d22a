// The ALIGN and EDIT activity pages inside the main view: banners or steps, the clip line,
// extra Dub rows and the clip frame, the details disclosure, the header button, and
// screenshots from worded models with real WAV waveforms (a Guide and three Dubs, a blocked
// clip, EDIT with and without the Bridge), in light and dark (test-output/main-view).

#include "shared/AbletonLookAndFeel.h"
#include "storage/AudioTestFiles.h"
#include "storage/WaveformCache.h"
#include "support/TestSupport.h"
#include "ui/HelperMainView.h"
#include "ui/StatusWording.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using ui::RuntimePage;

// Fixture shared by the activity-page tests. It holds one HelperMainView with the look and feel
// attached, references to its ALIGN and EDIT pages, a temporary folder for the WAV takes, and a
// list of the callbacks that fired.
struct ActivityFixture : ::testing::Test
{
    // Each callback only appends a fixed word to calls. A test can then check which actions ran,
    // and in what order, by comparing the whole array.
    ActivityFixture()
    {
        view.setLookAndFeel (&lookAndFeel);
        view.onFindEditBridge = [this] { calls.add ("bridge"); };
        view.onOpenAlignPanel = [this] { calls.add ("align-panel"); };
        view.onOpenEditPanel = [this] { calls.add ("edit-panel"); };
    }
    // Detaches the look and feel before the members are destroyed. It also clears the appearance
    // override, so that a light or dark choice made in one test does not carry over into the next.
    ~ActivityFixture() override
    {
        view.setLookAndFeel (nullptr);
        ui::setAppearanceOverride (std::nullopt);
    }

    // Writes a three-second mono 24-bit WAV at 44.1 kHz and returns the waveform cache's summary
    // of it. Each sample is peak × envelope × sin(2π·hz·t), with an envelope of sin²(1.3·π·t).
    // That envelope is zero wherever 1.3·t is a whole number, at t = 0, about 0.77 s and about
    // 1.54 s, and it reaches the full peak near t ≈ 0.38 s.
    WaveformData take (const juce::String& name, float peak, double hz)
    {
        const auto file = folder.file (name + ".wav");
        const double rate = 44100.0;
        // A phrase-like envelope, so that the rows look like vocals rather than blocks.
        EXPECT_TRUE (zarn::test::writeAudioFile (file, rate, 1, 24, (juce::int64) (rate * 3.0), [&] (int, juce::int64 i)
        {
            const double t = (double) i / rate;
            const double envelope = std::pow (std::abs (std::sin (juce::MathConstants<double>::pi * t * 1.3)), 2.0);
            return (float) (peak * envelope * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t));
        }));
        return WaveformCache::read (file);
    }

    // Saves a snapshot of the whole view as a PNG under test-output/main-view in the binary root.
    // The old file is deleted first because juce::FileOutputStream appends to an existing file
    // rather than replacing it.
    void keep (const juce::String& name)
    {
        auto out = zarn::test::binaryRoot().getChildFile ("test-output/main-view");
        out.createDirectory();
        auto file = out.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (view.createComponentSnapshot (view.getLocalBounds()), stream));
    }

    zarn::test::TemporaryFolder folder;
    ui::AbletonLookAndFeel lookAndFeel;
    ui::HelperMainView view;
    // These references are bound once, at construction. They stay valid because view is declared
    // before them and lives as long as the fixture.
    ui::ActivityPage& align = view.getAlignPage();
    ui::ActivityPage& edit = view.getEditPage();
    juce::StringArray calls;
};
} // namespace

TEST_F (ActivityFixture, BannersStepsAndTheBannerAction)
{
    ui::ActivityInfo info;
    info.status = "The Dub clip is locked by an unfinished change.";
    info.blocked = true;
    info.blockerTone = ui::Tone::danger;
    info.actionText = "Go to Troubleshooting";
    info.actionPage = RuntimePage::troubleshooting;
    view.setActivityInfo (info);
    EXPECT_FALSE (align.getStepTracker().isVisible());
    EXPECT_TRUE (align.getStatusBanner().isVisible());
    EXPECT_EQ (align.getStatusBanner().getTone(), ui::Tone::danger);
    EXPECT_TRUE (align.getStatusBanner().getActionButton().isVisible());
    // triggerClick delivers the click through the message queue, so pending messages must be
    // dispatched before the page change can be observed.
    align.getStatusBanner().getActionButton().triggerClick();
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (view.getCurrentPage(), RuntimePage::troubleshooting);

    // The same info still carries actionPage = troubleshooting. With actionFindsEditBridge set,
    // however, the click only records "bridge", so the bridge flag decides what the action does.
    info.blocked = false;
    info.statusIsProblem = true;
    info.actionFindsEditBridge = true;
    view.setActivityInfo (info);
    EXPECT_TRUE (align.getStepTracker().isVisible());
    // The tone is warning even though blockerTone is still danger. This shows that blockerTone
    // applies only while blocked is true.
    EXPECT_EQ (align.getStatusBanner().getTone(), ui::Tone::warning);
    EXPECT_EQ (align.getStatusBanner().getTitle().getText(), info.status);
    align.getStatusBanner().getActionButton().triggerClick();
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (calls, juce::StringArray ({ "bridge" }));

    // The device's last error with its time of day.
    info.deviceError = "The clip could not be placed.";
    // The banner detail shows only the time of day, with no leading zero on the hour: 9 h, 5 min,
    // 3 s gives "9:05:03".
    info.deviceErrorTime = juce::Time (2026, 11, 14, 9, 5, 3);
    // setEditActivityInfo feeds the EDIT page, which is why the error banner is checked on edit
    // rather than on align.
    view.setEditActivityInfo (info);
    EXPECT_TRUE (edit.getDeviceErrorBanner().isVisible());
    EXPECT_EQ (edit.getDeviceErrorBanner().getDetail().getText(), "9:05:03");

    // The header button follows the connection.
    EXPECT_FALSE (align.getHeaderButton().isEnabled());
    // Before any connection status has been set, the header buttons stay disabled and the tooltip
    // asks for Live to be opened.
    EXPECT_EQ (align.getHeaderButton().getTooltip(), "Open Ableton Live first");
    // A hint status enables the header buttons on both pages. Each button then fires its own
    // callback, and those words are appended after the earlier "bridge".
    view.setConnectionStatus (ui::StatusIndicator::hint, "Connected to Live");
    EXPECT_TRUE (edit.getHeaderButton().isEnabled());
    EXPECT_EQ (edit.getHeaderButton().getTooltip(), "Brings the EDIT panel in Live to the front.");
    align.getHeaderButton().triggerClick();
    edit.getHeaderButton().triggerClick();
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (calls, juce::StringArray ({ "bridge", "align-panel", "edit-panel" }));
}

TEST_F (ActivityFixture, ClipLineRowsFrameAndDetails)
{
    struct Case { const char* clip; const char* editor; juce::String line; };
    const Case cases[] = { { "Lead Vox", "Melodyne", juce::String (juce::CharPointer_UTF8 ("Lead Vox \xc2\xb7 Melodyne")) },
                           { "Lead Vox in Melodyne", "Melodyne", "Lead Vox in Melodyne" },
                           { "", "Melodyne", "" },
                           { "Lead Vox", "", "Lead Vox" } };
    // The clip line joins the clip and editor texts with a separator. It uses the clip text alone
    // when the clip already names the editor or when the editor is empty, and it is empty when the
    // clip is empty, even if an editor is given.
    for (const auto& c : cases)
    {
        ui::ActivityInfo info;
        info.clipText = c.clip;
        info.editorText = c.editor;
        view.setActivityInfo (info);
        EXPECT_EQ (align.getClipDetail().getText(), c.line) << c.clip;
    }

    // Showing the page lays it out, so the frame and row geometry below can be measured.
    view.showPage (RuntimePage::align);
    const int rowH = align.guideRow.preferredHeight();
    // With no extra rows, the frame holds only the guide row and the dub row, so it is two rows
    // tall.
    EXPECT_EQ (align.getClipFrame().getHeight(), 2 * rowH);
    // The count is clamped to the range 0 to 15: −3 becomes 0 and 40 becomes 15. Extra row i is
    // tagged "DUB i+2", because the plain dub row comes first; the last row, index 14, is
    // therefore "DUB 16".
    align.setExtraDubRowCount (-3);
    EXPECT_EQ (align.getExtraDubRowCount(), 0);
    align.setExtraDubRowCount (40);
    EXPECT_EQ (align.getExtraDubRowCount(), 15);
    EXPECT_TRUE (align.getExtraDubRow (14).isVisible());
    EXPECT_EQ (align.getExtraDubRow (14).getTagLabel().getText(), "DUB 16");
    align.setExtraDubRowCount (3);
    // Three extra rows make the frame 2 + 3 = 5 rows tall. Extra row 2 starts 4 rows below the
    // frame top, after the guide row, the dub row and extra rows 0 and 1.
    EXPECT_EQ (align.getClipFrame().getHeight(), 5 * rowH);
    EXPECT_FALSE (align.getExtraDubRow (3).isVisible());
    EXPECT_EQ (align.getExtraDubRow (2).getY(), align.getClipFrame().getY() + 4 * rowH);
    // The same count again lays nothing out.
    align.getExtraDubRow (0).setTopLeftPosition (0, 0);
    align.setExtraDubRowCount (3);
    // The hand-moved row stays at (0, 0), which proves that repeating the current count skips the
    // layout pass.
    EXPECT_EQ (align.getExtraDubRow (0).getPosition(), juce::Point<int> (0, 0));
    // The EDIT page ignores extra Dub rows, so its count stays at 0.
    edit.setExtraDubRowCount (5);
    EXPECT_EQ (edit.getExtraDubRowCount(), 0);

    // A detail line longer than half the width gets exactly half.
    ui::ActivityInfo info;
    info.clipText = juce::String::repeatedString ("A very long clip name ", 12);
    info.details = "line one\nline two\nline three";
    view.setActivityInfo (info);
    // For a frame width w of 901, the detail gets 901 / 2 = 450 and the section label gets 901 −
    // 450 − 16 = 435. Integer halving gives any odd pixel to the label.
    const int w = align.getClipFrame().getWidth();
    EXPECT_EQ (align.getClipDetail().getWidth(), w / 2);
    EXPECT_EQ (align.getSectionLabel().getWidth(), w - w / 2 - 16);

    auto& details = align.getDetails();
    EXPECT_TRUE (details.isVisible());
    // Collapsed, the disclosure is 28 high. Expanded, each of the three detail lines takes a
    // monospaced line height plus 3, and 44 is added: with 15-pixel lines that is 3 × 18 + 44 =
    // 98.
    EXPECT_EQ (details.preferredHeight(), 28);
    details.toggle();
    EXPECT_EQ (details.preferredHeight(), 3 * (ui::lineHeight (ui::font::monospaced()) + 3) + 44);
    EXPECT_TRUE (details.getTextLabel().isVisible());
    // Empty details hide the whole disclosure, not only its text.
    info.details = {};
    view.setActivityInfo (info);
    EXPECT_FALSE (details.isVisible());
}

TEST_F (ActivityFixture, AlignAndEditPagesFromWordedModelsWithRealWaveforms)
{
    // The facts describe a connected device with Live running and both plug-ins ready. The
    // StatusWording functions turn these facts into the page models that are drawn below.
    ui::copy::PlatformFacts facts;
    facts.deviceConnected = true;
    facts.liveRunning = true;
    facts.products[ui::copy::ALIGN].pluginReady = true;
    facts.products[ui::copy::ALIGN].pluginName = "VocAlign";
    facts.products[ui::copy::EDIT].pluginReady = true;
    facts.products[ui::copy::EDIT].pluginName = "Melodyne";
    view.setConnectionStatus (ui::StatusIndicator::hint, "Connected to Live");

    ui::ActivityInfo alignInfo;
    ui::copy::AlignStage stage;
    stage.guideSet = true;
    stage.dubSet = true;
    ui::copy::applyAlignActivity (alignInfo, facts, stage);
    // These texts are set after applyAlignActivity has run, so they are the ones the picture
    // shows.
    alignInfo.clipText = "Guide and 3 Dubs";
    alignInfo.editorText = "VocAlign";
    view.setActivityInfo (alignInfo);
    align.guideRow.setClip ("Lead Vox", "Vocals", 3.0);
    align.guideRow.setWaveform (take ("guide", 0.8f, 220.0));
    align.dubRow.setClip ("Double 1", "Vocals 2", 3.0);
    align.dubRow.setWaveform (take ("dub1", 0.6f, 233.0));
    // The two extra rows plus the guide and dub rows make four rows. The second extra row is shown
    // busy rather than with a waveform.
    align.setExtraDubRowCount (2);
    align.getExtraDubRow (0).setClip ("Double 2", "Vocals 3", 3.0);
    align.getExtraDubRow (0).setWaveform (take ("dub2", 0.5f, 246.0));
    align.getExtraDubRow (1).setBusy ("Transferring audio from Live");

    // A copy is used so that alignInfo stays unblocked for the next pass of the appearance loop.
    auto blocked = alignInfo;
    blocked.blocked = true;
    blocked.status = "This Dub is locked by an unfinished change. Release it in Troubleshooting.";
    blocked.actionText = "Go to Troubleshooting";
    blocked.actionPage = RuntimePage::troubleshooting;

    ui::ActivityInfo withBridge, withoutBridge;
    ui::copy::EditStage editStage;
    editStage.clipOpen = true;
    editStage.clipName = "Lead Vox";
    editStage.editorName = "Melodyne";
    editStage.bridgeOnTrack = true;
    ui::copy::applyEditActivity (withBridge, facts, editStage);
    // The second EDIT model has the bridge neither on the track nor installed. It also gets a
    // device error stamped with the current time, so its error banner shows.
    editStage.bridgeOnTrack = false;
    facts.products[ui::copy::EDIT].editBridgeInstalled = false;
    ui::copy::applyEditActivity (withoutBridge, facts, editStage);
    withoutBridge.deviceError = "The Live device could not place the edited clip.";
    withoutBridge.deviceErrorTime = juce::Time::getCurrentTime();
    view.setEditClip ("Lead Vox", "Vocals", 3.0);
    edit.guideRow.setWaveform (take ("edit", 0.7f, 196.0));
    // setEditClip writes the track name first and then the clip name, joined by the same UTF-8
    // separator that ClipRow uses.
    EXPECT_EQ (edit.guideRow.getNameLabel().getText(), juce::String (juce::CharPointer_UTF8 ("Vocals \xe2\x80\x94 Lead Vox")));

    // Each pass resets the size, the info and the page, because the previous pass ends with the
    // EDIT page showing at 680 pixels high.
    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
    {
        const juce::String look = appearance == ui::Appearance::light ? "light" : "dark";
        SCOPED_TRACE (look);
        ui::setAppearanceOverride (appearance);
        view.setSize (980, 1000); // all four rows in one picture
        view.setActivityInfo (alignInfo);
        view.showPage (RuntimePage::align);
        keep ("align-guide-and-three-dubs-" + look);
        EXPECT_TRUE (align.getStepTracker().isVisible());
        // Guide, dub and the two extra rows give four row heights.
        EXPECT_EQ (align.getClipFrame().getHeight(), 4 * align.guideRow.preferredHeight());

        view.setActivityInfo (blocked);
        keep ("align-blocked-" + look);
        EXPECT_FALSE (align.getStepTracker().isVisible());

        view.setSize (980, 680);
        view.setEditActivityInfo (withBridge);
        view.showPage (RuntimePage::edit);
        keep ("edit-with-bridge-" + look);
        EXPECT_EQ (edit.getBridgeBadge().getText(), withBridge.bridgeState);
        EXPECT_FALSE (edit.getDeviceErrorBanner().isVisible());

        view.setEditActivityInfo (withoutBridge);
        keep ("edit-without-bridge-" + look);
        EXPECT_EQ (edit.getBridgeBadge().getText(), withoutBridge.bridgeState);
        // The two bridge states must differ; otherwise the two badge checks could not tell the
        // models apart.
        EXPECT_NE (withBridge.bridgeState, withoutBridge.bridgeState);
        EXPECT_TRUE (edit.getDeviceErrorBanner().isVisible());
    }
}
