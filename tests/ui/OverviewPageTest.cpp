// The Overview page inside the main view, with models made by the status wording from
// plain facts (no Live, Live connected and ready, a missing EDIT Bridge, no plug-ins), in
// light and dark (PNGs under test-output/main-view), and its layout rules.

#include "shared/AbletonLookAndFeel.h"
#include "support/TestSupport.h"
#include "ui/HelperMainView.h"
#include "ui/StatusWording.h"

#include <gtest/gtest.h>

namespace
{
using ui::RuntimePage;

// Writes a PNG snapshot of the component's whole local bounds into test-output/main-view under the
// binary root, creating the folder if needed. The old file is deleted first because JUCE's
// FileOutputStream appends to an existing file, and appending would leave the earlier image's
// bytes in front of the new one.
void keep (juce::Component& c, const juce::String& name)
{
    auto folder = zarn::test::binaryRoot().getChildFile ("test-output/main-view");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds()), out));
}

// Builds platform facts from five flags, in the order device connected, liveRunning, ALIGN ready,
// EDIT ready, Bridge installed. A plug-in name is set only when that plug-in is ready and is empty
// otherwise. editBridgeFileAvailable is always true, so the last flag alone decides the
// missing-Bridge case. For example, facts (true, true, true, true, false) gives everything ready
// except the Bridge, which is the "no-edit-bridge" case.
ui::copy::PlatformFacts facts (bool connected, bool liveRunning, bool alignReady, bool editReady, bool bridge)
{
    ui::copy::PlatformFacts f;
    f.deviceConnected = connected;
    f.liveRunning = liveRunning;
    f.products[ui::copy::ALIGN].pluginReady = alignReady;
    f.products[ui::copy::ALIGN].pluginName = alignReady ? "VocAlign" : "";
    f.products[ui::copy::EDIT].pluginReady = editReady;
    f.products[ui::copy::EDIT].pluginName = editReady ? "Melodyne" : "";
    f.products[ui::copy::EDIT].editBridgeInstalled = bridge;
    f.editBridgeFileAvailable = true;
    return f;
}
} // namespace

TEST (OverviewPage, ShowsTheWordedStatesAndItsButtonsReachTheView)
{
    ui::AbletonLookAndFeel lookAndFeel;
    ui::HelperMainView view;
    view.setLookAndFeel (&lookAndFeel);
    // Counts onFindEditBridge calls, so a click that asks for the Bridge can be told apart from a
    // click that changes the page.
    int bridgeFinds = 0;
    view.onFindEditBridge = [&] { ++bridgeFinds; };
    // One page object serves all eight passes, so each setOverviewModel call must fully overwrite
    // whatever the previous case showed.
    auto& page = view.getOverviewPage();

    struct Case
    {
        const char* name;
        ui::copy::PlatformFacts facts;
    };
    // The "no-live" case also has the device disconnected. "no-plug-ins" keeps the Bridge
    // installed, so only the two plug-in flags differ from the ready case.
    const Case cases[] = {
        { "no-live", facts (false, false, true, true, true) },
        { "live-connected-ready", facts (true, true, true, true, true) },
        { "no-edit-bridge", facts (true, true, true, true, false) },
        { "no-plug-ins", facts (true, true, false, false, true) },
    };

    // The appearance is the outer loop, so all four cases are drawn in light and then in dark. The
    // override is set before the model is applied, so the snapshot uses that appearance.
    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
        for (const auto& c : cases)
        {
            const juce::String look = appearance == ui::Appearance::light ? "light" : "dark";
            SCOPED_TRACE (juce::String (c.name) + " " + look);
            ui::setAppearanceOverride (appearance);
            const auto model = ui::copy::overviewModel (c.facts);
            view.setOverviewModel (model);
            view.showPage (RuntimePage::overview);
            // Gives files named like overview-no-live-dark.png, one for each case and look.
            keep (view, juce::String ("overview-") + c.name + "-" + look);

            EXPECT_EQ (page.getHeadline().getTitle().getText(), model.headline);
            // The headline's action button is shown exactly when the model has action text.
            EXPECT_EQ (page.getHeadline().getActionButton().isVisible(), model.actionText.isNotEmpty());
            EXPECT_EQ (page.getAlignRow().badge.getText(), model.align.stateWord);
            EXPECT_EQ (page.getEditRow().badge.getText(), model.edit.stateWord);
            // Cards 0, 1 and 2 carry the live, device and bridge states, in that order.
            EXPECT_EQ (page.getCard (0).badge.getText(), model.liveState);
            EXPECT_EQ (page.getCard (1).badge.getText(), model.deviceState);
            EXPECT_EQ (page.getCard (2).badge.getText(), model.bridgeState);
            EXPECT_EQ (view.getNavButton (RuntimePage::edit).getTooltip(), model.edit.stateWord);

            for (auto* r : { &model.align, &model.edit })
            {
                // The row is picked by comparing addresses, so the first pass checks the ALIGN row
                // and the second the EDIT row.
                auto& row = r == &model.align ? page.getAlignRow() : page.getEditRow();
                EXPECT_EQ (row.action.isVisible(), r->actionText.isNotEmpty());
                EXPECT_EQ (row.action.getVariant(), r->primaryAction ? ui::AbletonButton::primary : ui::AbletonButton::outlined);
                if (! row.action.isVisible())
                    continue;
                // The row's action either opens its page in the view or asks for the Bridge.
                const int findsBefore = bridgeFinds;
                // Moving to the about page first makes any page change caused by the click
                // visible. In the Bridge case it also shows that the click leaves the page where
                // it was.
                view.showPage (RuntimePage::about);
                row.action.triggerClick();
                // JUCE's triggerClick delivers the click through the message queue, so the queue
                // is drained before the effect is checked.
                zarn::test::dispatchPendingMessages();
                if (r->findsEditBridge)
                {
                    EXPECT_EQ (bridgeFinds, findsBefore + 1);
                    EXPECT_EQ (view.getCurrentPage(), RuntimePage::about);
                }
                else
                {
                    EXPECT_EQ (view.getCurrentPage(), r->actionPage);
                }
            }
        }

    // A missing Bridge is the EDIT row's own finding.
    const auto noBridge = ui::copy::overviewModel (facts (true, true, true, true, false));
    // Either the EDIT row itself or the headline action may carry the Bridge finding, so either
    // flag is enough.
    EXPECT_TRUE (noBridge.edit.findsEditBridge || noBridge.actionFindsEditBridge);
    // Detaching the look and feel and clearing the appearance override leaves no shared state for
    // later tests.
    view.setLookAndFeel (nullptr);
    ui::setAppearanceOverride (std::nullopt);
}

TEST (OverviewPage, DefaultModelAndLayoutRules)
{
    ui::AbletonLookAndFeel lookAndFeel;
    ui::OverviewPage page;
    // A default model has empty action texts, so no action button is shown and both tones stay
    // neutral.
    page.setModel (ui::OverviewModel());
    EXPECT_FALSE (page.getHeadline().getActionButton().isVisible());
    EXPECT_FALSE (page.getAlignRow().action.isVisible());
    EXPECT_FALSE (page.getEditRow().action.isVisible());
    EXPECT_EQ (page.getAlignRow().badge.getTone(), ui::Tone::neutral);
    EXPECT_EQ (page.getHeadline().getTone(), ui::Tone::neutralBanner);

    // The action column does not depend on the model.
    const int column = page.actionColumnWidth();
    ui::OverviewModel model;
    model.align.actionText = "Go to Plug-Ins";
    page.setModel (model);
    EXPECT_EQ (page.actionColumnWidth(), column);
    EXPECT_GT (column, 0);

    // The connection card is three 44-pixel rows; a long tagline grows its row.
    page.setSize (760, 680);
    EXPECT_EQ (page.getConnectionFrame().getHeight(), 132);
    // layoutBody returns the bottom edge of what it placed. This first value is taken with the
    // default, empty tagline, to compare against the value after the tagline is made long.
    const int shortBottom = page.layoutBody ({ 40, 0, 680, 10000 }, false);
    model.align.tagline = juce::String::repeatedString ("Aligns the timing of your Dub takes to a Guide take. ", 6);
    page.setModel (model);
    const int longBottom = page.layoutBody ({ 40, 0, 680, 10000 }, false);
    EXPECT_GT (longBottom, shortBottom);
    page.layoutBody ({ 40, 0, 680, 10000 }, true);
    const auto& row = page.getAlignRow();
    // Recomputes the row height as the name and tagline heights plus 14 pixels of padding.
    const int rowH = row.name.getHeight() + row.tagline.getHeight() + 14;
    // Grown past 52, the text starts 12 below the row's top and the mark stays centred on it.
    ASSERT_GT (rowH, 52);
    // The text starts 12 below the row's top, so subtracting 12 from the name's y gives the row's
    // top.
    const int rowTop = row.name.getY() - 12;
    // The 24-pixel mark is centred on the row. For example, with rowH 80 the mark sits at rowTop +
    // 28 and the badge at rowTop + (92 / 2) − 12 = rowTop + 34.
    EXPECT_EQ (row.mark->getY(), rowTop + (rowH - 24) / 2);
    EXPECT_EQ (row.badge.getY(), rowTop + (rowH + 12) / 2 - 12);

    // Narrower than 32: inner width 0, still a bottom and every part placed.
    EXPECT_GT (page.layoutBody ({ 0, 0, 20, 10000 }, true), 0);
    // The connection frame keeps its fixed height whatever the width.
    EXPECT_EQ (page.getConnectionFrame().getHeight(), 132);
}
