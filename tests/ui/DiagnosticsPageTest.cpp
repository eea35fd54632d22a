// The Troubleshooting page inside the main view: problems and their actions, held clips,
// the storage section with its breakdown, the support report and the technical details
// (whose editor exists only while the window is open), in light and dark (PNGs under
// test-output/main-view).

#include "shared/AbletonLookAndFeel.h"
#include "support/TestSupport.h"
#include "ui/HelperMainView.h"
#include "ui/StatusWording.h"

#include <gtest/gtest.h>

namespace
{
using ui::RuntimePage;

// Builds a warning ProblemRow with a fixed body and a "Fix" action. Only the target page and the
// two flags vary from call to call.
ui::ProblemRow problem (const juce::String& title, RuntimePage page, bool findsBridge, bool clears)
{
    ui::ProblemRow row;
    row.title = title;
    row.body = "What to do next.";
    row.tone = ui::Tone::warning;
    row.actionText = "Fix";
    row.actionPage = page;
    row.findsEditBridge = findsBridge;
    row.clearsUnfinishedChanges = clears;
    return row;
}

// Builds a storage model with class sizes counting down from 100 MB (100, 99, 98, …), where only
// class 0 has its attention flag set. Held clips are named "Vocal take N on Lead Vox", numbered
// from 1.
ui::StorageModel storage (int classes, int held, bool available)
{
    ui::StorageModel s;
    s.available = available;
    s.summary = "1.2 GB in 86 files";
    for (int i = 0; i < classes; ++i)
        s.classes.add ({ "Class " + juce::String (i + 1), juce::String (100 - i) + " MB",
                         "Aligned takes that Live Sets may still use", i == 0 });
    for (int i = 0; i < held; ++i)
        s.heldClips.add ("Vocal take " + juce::String (i + 1) + " on Lead Vox");
    return s;
}

struct TroubleshootingFixture : ::testing::Test
{
    // Each callback records a fixed word, and the view starts on the Troubleshooting page, so
    // every test below begins there.
    TroubleshootingFixture()
    {
        view.setLookAndFeel (&lookAndFeel);
        view.onFindEditBridge = [this] { calls.add ("bridge"); };
        view.onClearUnfinishedChanges = [this] { calls.add ("clear"); };
        view.onCopySupportReport = [this] { calls.add ("copy"); };
        view.onShowAudioFiles = [this] { calls.add ("files"); };
        view.showPage (RuntimePage::troubleshooting);
    }
    ~TroubleshootingFixture() override
    {
        view.setLookAndFeel (nullptr);
        ui::setAppearanceOverride (std::nullopt);
    }

    ui::AbletonLookAndFeel lookAndFeel;
    ui::HelperMainView view;
    ui::DiagnosticsPage& page = view.getTroubleshootingPage();
    juce::StringArray calls;
};
} // namespace

TEST_F (TroubleshootingFixture, NineProblemsShowSixAndEachActionGoesWhereItSays)
{
    ui::DiagnosticsModel model;
    model.problems.push_back (problem ("Bridge missing", RuntimePage::plugIns, true, false)); // bridge wins over the page
    model.problems.push_back (problem ("Unfinished changes", RuntimePage::troubleshooting, false, true));
    model.problems.push_back (problem ("No plug-in", RuntimePage::plugIns, false, false));
    while (model.problems.size() < 9)
        model.problems.push_back (problem ("More", RuntimePage::about, false, false));
    view.setDiagnosticsModel (model);

    // Only six of the nine problems get banners, but the navigation badge below still counts all
    // nine.
    EXPECT_EQ (page.getShownProblems(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE (page.getProblemBanner (i).isVisible()) << i;
    EXPECT_FALSE (page.getAllClearBanner().isVisible());
    EXPECT_EQ (view.getNavButton (RuntimePage::troubleshooting).getCount(), 9);
    // Only the unfinished-changes action is primary.
    EXPECT_EQ (page.getProblemBanner (1).getActionButton().getVariant(), ui::AbletonButton::primary);
    EXPECT_EQ (page.getProblemBanner (2).getActionButton().getVariant(), ui::AbletonButton::outlined);

    // Banner 0 records "bridge" instead of going to Plug-Ins, and banner 1 records "clear". Only
    // banner 2 changes the page, which is why the page ends on Plug-Ins with just two calls
    // recorded.
    for (int i : { 0, 1, 2 })
        page.getProblemBanner (i).getActionButton().triggerClick();
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (calls, juce::StringArray ({ "bridge", "clear" }));
    EXPECT_EQ (view.getCurrentPage(), RuntimePage::plugIns);

    // An empty action text hides the button whatever the flags.
    model.problems[0].actionText = {};
    view.setDiagnosticsModel (model);
    EXPECT_FALSE (page.getProblemBanner (0).getActionButton().isVisible());
}

TEST_F (TroubleshootingFixture, NoProblemsShowsTheAllClearAndTheCardsBelowIt)
{
    view.setDiagnosticsModel ({});
    EXPECT_TRUE (page.getAllClearBanner().isVisible());
    EXPECT_EQ (page.getProblemBanner (0).isVisible(), false);
    // The all-clear banner itself acts as the reference edge for the first card.
    const auto& title = page.getAllClearBanner();
    // The connection card's title is the first label 24 below the banner.
    bool found = false;
    // Only direct children of the content are searched, so the card's title label has to be one of
    // them.
    for (auto* child : page.getContent().getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (label->getText() == "Live connection")
            {
                EXPECT_EQ (label->getY(), title.getBottom() + 24);
                found = true;
            }
    EXPECT_TRUE (found);
}

TEST_F (TroubleshootingFixture, HeldClipsFillTheUnfinishedChangesBanner)
{
    ui::DiagnosticsModel model;
    model.problems.push_back (problem ("Unfinished changes", RuntimePage::troubleshooting, false, true));
    view.setDiagnosticsModel (model);

    struct Case { int held; juce::String lastLine; int lines; };
    // With six held clips, four are listed and a fifth line reads "and 2 more". Four held clips
    // fit exactly, so the fourth is the last line. With none the detail is empty, and an
    // out-of-range StringArray index returns an empty string, which matches the expected "".
    for (const auto& c : { Case { 6, "and 2 more", 5 }, Case { 4, "Vocal take 4 on Lead Vox", 4 }, Case { 0, "", 0 } })
    {
        SCOPED_TRACE (c.held);
        view.setStorageModel (storage (2, c.held, true));
        const auto lines = juce::StringArray::fromLines (page.getProblemBanner (0).getDetail().getText());
        EXPECT_EQ (lines.size(), c.lines);
        EXPECT_EQ (lines[lines.size() - 1], c.lastLine);
    }
}

TEST_F (TroubleshootingFixture, StorageSectionBreakdownAndAttention)
{
    // When the figures are unavailable, the summary is replaced by a fixed sentence and the
    // show-files button is disabled. The explanation still shows, and the note stays hidden.
    view.setStorageModel (storage (8, 0, false));
    EXPECT_EQ (page.getStorageSummary().getText(), "Storage figures are unavailable.");
    EXPECT_FALSE (page.getShowFilesButton().isEnabled());
    EXPECT_EQ (page.getStorageExplanation().getText(), "Older Live Sets can still use these files, so Zarn never deletes them.");
    EXPECT_FALSE (page.getStorageNote().isVisible());

    auto model = storage (8, 0, true);
    model.note = "Two operations did not finish verifying.";
    view.setStorageModel (model);
    EXPECT_EQ (page.getStorageSummary().getText(), "1.2 GB in 86 files");
    EXPECT_TRUE (page.getShowFilesButton().isEnabled());
    EXPECT_TRUE (page.getStorageNote().isVisible());
    // Class 0 has attention set, so its first cell uses the warning role, while class 1 stays
    // primary.
    EXPECT_EQ ((int) page.getStorageCell (0, 0).getProperties()["zarnTextRole"], (int) ui::TextRole::warning);
    EXPECT_EQ ((int) page.getStorageCell (1, 0).getProperties()["zarnTextRole"], (int) ui::TextRole::primary);

    // While collapsed, the breakdown cells are hidden. Expanding shows them and makes the frame
    // taller, and collapsing again brings back exactly the first height.
    const int collapsed = page.getAudioFilesFrame().getHeight();
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE (page.getStorageCell (i, 0).isVisible());
    page.getBreakdown().toggle();
    EXPECT_GT (page.getAudioFilesFrame().getHeight(), collapsed);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE (page.getStorageCell (i, 2).isVisible()) << i;
    page.getBreakdown().toggle();
    EXPECT_EQ (page.getAudioFilesFrame().getHeight(), collapsed);

    // Turning off attention brings the first cell back to the primary role.
    model.classes.getReference (0).attention = false;
    view.setStorageModel (model);
    EXPECT_EQ ((int) page.getStorageCell (0, 0).getProperties()["zarnTextRole"], (int) ui::TextRole::primary);

    // The callbacks fire in click order. Copying the report also shows a confirmation line.
    page.getShowFilesButton().triggerClick();
    page.getCopyReportButton().triggerClick();
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (calls, juce::StringArray ({ "files", "copy" }));
    EXPECT_TRUE (page.getCopyConfirmation().isVisible());
    EXPECT_EQ (page.getCopyConfirmation().getText(), "Support report copied.");
}

TEST_F (TroubleshootingFixture, TechnicalDetailsExistOnlyWhileTheWindowIsOpen)
{
    view.setDiagnosticsText ("[ALIGN] [PATH_1] could not be read");
    auto& disclosure = page.getTechnicalDisclosure();
    auto& slot = page.getTechnicalText();
    // The disclosure is 28 high when collapsed and 180 when expanded. The text slot sits 40 below
    // the disclosure's top and is 140 high, so 40 + 140 fills the expanded 180.
    EXPECT_EQ (disclosure.preferredHeight(), 28);
    disclosure.toggle();
    EXPECT_EQ (disclosure.preferredHeight(), 180);
    EXPECT_TRUE (slot.isVisible());
    EXPECT_EQ (slot.getY(), disclosure.getY() + 40);
    EXPECT_EQ (slot.getHeight(), 140);

    // The editor exists only while the window is open. The slot keeps the text while the window is
    // closed, so reopening shows the latest text, and an editor that is already open updates in
    // place.
    view.setWindowOpen (false);
    EXPECT_EQ (slot.getEditor(), nullptr);
    view.setWindowOpen (true);
    ASSERT_NE (slot.getEditor(), nullptr);
    EXPECT_TRUE (slot.getEditor()->isReadOnly());
    EXPECT_EQ (slot.getEditor()->getText(), "[ALIGN] [PATH_1] could not be read");
    view.setDiagnosticsText ("newer");
    EXPECT_EQ (slot.getEditor()->getText(), "newer");
    view.setWindowOpen (false);
    EXPECT_EQ (slot.getEditor(), nullptr);
    EXPECT_EQ (slot.getText(), "newer");
}

TEST_F (TroubleshootingFixture, DrawsInLightAndDark)
{
    ui::copy::PlatformFacts facts;
    facts.deviceConnected = true;
    facts.liveRunning = true;
    facts.products[ui::copy::ALIGN].pluginReady = true;
    facts.products[ui::copy::ALIGN].pluginName = "VocAlign";
    facts.products[ui::copy::EDIT].editBridgeInstalled = false;
    facts.unfinishedChanges = 2;
    facts.editBridgeFileAvailable = true;
    // The model comes from the same facts-to-wording function the app uses, so the badges below
    // are compared with its fields rather than with fixed texts.
    const auto model = ui::copy::diagnosticsModel (facts, true);
    ASSERT_FALSE (model.problems.empty());
    view.setDiagnosticsModel (model);
    view.setStorageModel (storage (4, 2, true));
    view.setDiagnosticsText ("[ALIGN] Live bridge listening on 127.0.0.1:47150\n[PATH_1] imported");
    view.setWindowOpen (true);
    page.getBreakdown().toggle();
    page.getTechnicalDisclosure().toggle();
    // Both disclosures are open so that the picture covers the breakdown and the technical text.
    view.setSize (980, 1400); // tall enough to show the whole page in one picture

    auto folder = zarn::test::binaryRoot().getChildFile ("test-output/main-view");
    folder.createDirectory();
    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
    {
        const juce::String look = appearance == ui::Appearance::light ? "light" : "dark";
        ui::setAppearanceOverride (appearance);
        const auto image = view.createComponentSnapshot (view.getLocalBounds());
        auto file = folder.getChildFile ("troubleshooting-problems-" + look + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        // Badge 0's tone follows liveConnected, and badge 3 shows the model's editState text.
        EXPECT_EQ (page.getStateBadge (0).getTone(), model.liveConnected ? ui::Tone::positive : ui::Tone::danger);
        EXPECT_EQ (page.getStateBadge (3).getText(), model.editState);
    }
}
