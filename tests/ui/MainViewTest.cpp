// The main view drawn off-screen and on an X display (xvfb-run): navigation by click, arrow
// keys and Ctrl+Shift+D, the sidebar's dots and counts, the Updates page in each of its
// kinds and while checking, and the About page, each in light and dark. The PNGs are kept
// under the build tree ("test-output/main-view"); the checks are the things a person would
// look at: the page shown, the sentence, a button enabled or hidden, the mark's colour.

#include "shared/AbletonLookAndFeel.h"
#include "shared/Product.h"
#include "support/TestSupport.h"
#include "ui/HelperMainView.h"

#include <gtest/gtest.h>

namespace
{
using ui::HelperMainView;
using ui::RuntimePage;
using ui::UpdateModel;

// Built from explicit UTF-8 bytes, so the comparisons below match the view's text code point for
// code point, whatever encoding the compiler assumes for the source.
const juce::String ellipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

// Called before every write. An existing folder is left as it is, so the PNGs from all the tests
// gather in one place.
juce::File outputFolder()
{
    auto folder = zarn::test::binaryRoot().getChildFile ("test-output/main-view");
    folder.createDirectory();
    return folder;
}

juce::Image snapshotTo (juce::Component& c, const juce::String& name)
{
    // Scale 1.0 makes image pixels match component coordinates one to one. The pixel checks below,
    // such as column 220 or point (970, 670), depend on this.
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    auto file = outputFolder().getChildFile (name + ".png");
    // juce::FileOutputStream appends to an existing file, so the old PNG is deleted first or the
    // new image would land after it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // EXPECT rather than ASSERT, so a failed write is reported under the snapshot's name while the
    // image is still returned for the pixel checks.
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out)) << name;
    return image;
}

// Compares red, green and blue only; alpha is ignored. With tolerance 6, (100, 100, 100) and (106,
// 94, 100) count as near, but (107, 100, 100) does not.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Any appearance other than light is named "dark". The name goes into scoped traces and snapshot
// file names.
juce::String appearanceName (ui::Appearance a) { return a == ui::Appearance::light ? "light" : "dark"; }

// Each test gets a fresh view at its default size, drawn with the look-and-feel, and no appearance
// override in force.
struct ViewFixture : ::testing::Test
{
    // Attached before any test runs, so snapshots and colour lookups go through this
    // look-and-feel.
    ViewFixture() { view.setLookAndFeel (&lookAndFeel); }
    ~ViewFixture() override
    {
        // Detaches the look-and-feel from the view before the members are torn down.
        view.setLookAndFeel (nullptr);
        // Clears any light or dark override a test forced, so it cannot leak into the next test.
        ui::setAppearanceOverride (std::nullopt);
    }

    /** The visible pages under the view. */
    std::vector<juce::Component*> visiblePages()
    {
        // A component reached through more than one page is listed once. The single-element
        // expectations therefore count components, not pages.
        std::vector<juce::Component*> shown;
        for (auto page : HelperMainView::sidebarOrder())
        {
            auto* c = &view.getPageComponent (page);
            if (c->isVisible() && std::find (shown.begin(), shown.end(), c) == shown.end())
                shown.push_back (c);
        }
        return shown;
    }

    // Declared before the view, so it is constructed first and destroyed last.
    ui::AbletonLookAndFeel lookAndFeel;
    HelperMainView view;
};

// Today's date at the given time. The Updates page then words a check made at 14:05 as "today at
// 14:05".
juce::Time todayAt (int hours, int minutes)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::Time (now.getYear(), now.getMonth(), now.getDayOfMonth(), hours, minutes);
}
} // namespace

//==============================================================================
TEST_F (ViewFixture, StartsOnOverviewAt980By680WithTheVersionAndConnectionLines)
{
    // The view's size when only default-constructed.
    EXPECT_EQ (view.getWidth(), 980);
    EXPECT_EQ (view.getHeight(), 680);
    EXPECT_EQ (view.getCurrentPage(), RuntimePage::overview);
    // Only the Overview page is visible at start; every other page is hidden.
    EXPECT_EQ (visiblePages(), std::vector<juce::Component*> { &view.getPageComponent (RuntimePage::overview) });
    EXPECT_TRUE (view.getNavButton (RuntimePage::overview).getToggleState());
    EXPECT_EQ (view.getConnectionLabel().getText(), "Ableton Live is not open");
    EXPECT_EQ (view.getVersionLabel().getText(), "Version 1.0.1");
    // A "-Beta.N" suffix becomes a separator and the word Beta after the plain version, while
    // "-rc1" on the next line is dropped entirely.
    EXPECT_EQ (HelperMainView::versionLine ("1.1.0-Beta.2"), juce::String (juce::CharPointer_UTF8 ("Version 1.1.0 \xc2\xb7 Beta")));
    EXPECT_EQ (HelperMainView::versionLine ("2.0.0-rc1"), "Version 2.0.0");
    // Every page sits right of the sidebar and its divider.
    EXPECT_EQ (view.getPageComponent (RuntimePage::about).getBounds(), juce::Rectangle<int> (221, 0, 759, 680));
}

TEST_F (ViewFixture, ClickingEachEntryShowsExactlyItsPageAndTroubleshootingReportsEachEntryOnce)
{
    // Counts how often the view reports entering Troubleshooting.
    int troubleshootingShown = 0;
    view.onTroubleshootingShown = [&] { ++troubleshootingShown; };

    for (auto page : HelperMainView::sidebarOrder())
    {
        SCOPED_TRACE (HelperMainView::labelFor (page));
        // triggerClick posts its click as a message, so it must be dispatched before the page can
        // change.
        view.getNavButton (page).triggerClick();
        zarn::test::dispatchPendingMessages();
        EXPECT_EQ (view.getCurrentPage(), page);
        EXPECT_EQ (visiblePages(), std::vector<juce::Component*> { &view.getPageComponent (page) });
        // The entries act as a radio group: only the clicked one is toggled on.
        for (auto other : HelperMainView::sidebarOrder())
            EXPECT_EQ (view.getNavButton (other).getToggleState(), other == page);
    }
    // The loop passes Troubleshooting once, so exactly one report.
    EXPECT_EQ (troubleshootingShown, 1);

    // After the loop the last sidebar entry (About) is shown. The first call enters
    // Troubleshooting and reports; the second is already there and adds nothing.
    view.showPage (RuntimePage::troubleshooting);
    view.showPage (RuntimePage::troubleshooting);
    EXPECT_EQ (troubleshootingShown, 2); // again only for the entry from About
}

TEST_F (ViewFixture, CtrlShiftDRaisesDiagnosticsThenShowsTroubleshooting)
{
    juce::StringArray calls;
    // Records the page current when the callback runs. "diagnostics:Overview" therefore proves
    // diagnostics are raised before the page switches.
    view.onShowDiagnostics = [&] { calls.add ("diagnostics:" + HelperMainView::labelFor (view.getCurrentPage())); };
    view.onTroubleshootingShown = [&] { calls.add ("shown"); };

    // In JUCE, commandModifier is Ctrl off macOS, so this is Ctrl+Shift.
    const auto keys = juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
    // keyPressed is called directly; the view needs no desktop peer for this shortcut.
    EXPECT_TRUE (view.keyPressed (juce::KeyPress ('D', keys, 'D')));
    EXPECT_EQ (view.getCurrentPage(), RuntimePage::troubleshooting);
    EXPECT_EQ (calls, juce::StringArray ({ "diagnostics:Overview", "shown" }));

    // On Troubleshooting already: the window is asked for again, the page is not re-entered.
    EXPECT_TRUE (view.keyPressed (juce::KeyPress ('D', keys, 'D')));
    // Only a third "diagnostics" entry is added; no second "shown".
    EXPECT_EQ (calls.size(), 3);

    // Other modifiers leave the key to the parent.
    view.showPage (RuntimePage::about);
    // Without Shift the shortcut is not taken and false is returned.
    EXPECT_FALSE (view.keyPressed (juce::KeyPress ('D', juce::ModifierKeys::commandModifier, 'd')));
    // An extra Alt also fails, so the modifiers must match exactly.
    EXPECT_FALSE (view.keyPressed (juce::KeyPress ('D', juce::ModifierKeys (juce::ModifierKeys::commandModifier
        | juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier), 'D')));
    // Neither rejected key changed the page.
    EXPECT_EQ (view.getCurrentPage(), RuntimePage::about);
}

TEST_F (ViewFixture, ArrowKeysMoveOnlyWhileTheCurrentEntryHasFocusAndWrap)
{
    // Keyboard focus needs a real window, so the view goes on the desktop for this test.
    view.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    view.setTopLeftPosition (1400, 0);
    view.setVisible (true);
    // Lets the new window appear so that grabKeyboardFocus can take effect.
    zarn::test::runMessageLoopFor (50);

    const juce::KeyPress down (juce::KeyPress::downKey), up (juce::KeyPress::upKey);

    // No entry focused: the arrows are not used.
    EXPECT_FALSE (view.keyPressed (down));
    // An unfocused view leaves the arrow keys alone.
    EXPECT_EQ (view.getCurrentPage(), RuntimePage::overview);

    struct Case { RuntimePage from; bool downKey; RuntimePage to; };
    // About is the last entry and Overview the first, so the first two cases wrap at each end; the
    // last two move between neighbours.
    const Case cases[] = { { RuntimePage::about, true, RuntimePage::overview },
                           { RuntimePage::overview, false, RuntimePage::about },
                           { RuntimePage::edit, true, RuntimePage::plugIns },
                           { RuntimePage::plugIns, false, RuntimePage::edit } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (HelperMainView::labelFor (c.from) + (c.downKey ? " down" : " up"));
        view.showPage (c.from);
        view.getNavButton (c.from).grabKeyboardFocus();
        // ASSERT, because without focus the key checks below would test nothing.
        ASSERT_TRUE (view.getNavButton (c.from).hasKeyboardFocus (false));
        EXPECT_TRUE (view.keyPressed (c.downKey ? down : up));
        EXPECT_EQ (view.getCurrentPage(), c.to);
        // Focus moves along with the selection, so a second arrow press would keep moving.
        EXPECT_TRUE (view.getNavButton (c.to).hasKeyboardFocus (false));
    }

    // Focus on another entry than the current page's is not enough.
    view.showPage (RuntimePage::updates);
    view.getNavButton (RuntimePage::align).grabKeyboardFocus();
    // Focus is on Align while Updates is current, so the arrow is refused.
    EXPECT_FALSE (view.keyPressed (down));
    EXPECT_EQ (view.getCurrentPage(), RuntimePage::updates);
    // The window is taken down before the fixture destroys the view.
    view.removeFromDesktop();
}

TEST_F (ViewFixture, SidebarDotsAndProblemCountsFollowTheModels)
{
    struct Case { int problems; juce::String title; };
    for (const auto& c : { Case { 3, "Troubleshooting, 3 problems" }, Case { 1, "Troubleshooting, 1 problem" },
                           Case { 0, "Troubleshooting" } })
    {
        // A fresh model for each case. Only the number of problems matters, so default-constructed
        // entries are enough.
        ui::DiagnosticsModel model;
        model.problems.resize ((size_t) c.problems);
        view.setDiagnosticsModel (model);
        auto& button = view.getNavButton (RuntimePage::troubleshooting);
        EXPECT_EQ (button.getCount(), c.problems);
        // One problem takes the singular word; zero leaves the title bare, with no count.
        EXPECT_EQ (button.getTitle(), c.title);
    }

    auto& updates = view.getNavButton (RuntimePage::updates);
    UpdateModel offer;
    offer.kind = UpdateModel::updateAvailable;
    offer.version = "1.1.0";
    view.setUpdateModel (offer);
    EXPECT_TRUE (updates.hasDotSet());
    // An offer sets a dot in the neutral banner tone, with tooltip and title both naming it.
    EXPECT_EQ (updates.getDotTone(), ui::Tone::neutralBanner);
    EXPECT_EQ (updates.getTooltip(), "Update available");
    EXPECT_EQ (updates.getTitle(), "Updates, Update available");
    // Kinds 0, 1 and 3 are the never-checked, up-to-date and failed cases of the Updates test
    // below. Each clears the offer's dot and tooltip.
    for (int kind : { 0, 1, 3 })
    {
        UpdateModel other;
        other.kind = kind;
        view.setUpdateModel (other);
        EXPECT_FALSE (updates.hasDotSet()) << kind;
        EXPECT_EQ (updates.getTooltip(), "") << kind;
    }

    // Each Overview row's tone becomes its entry's dot colour. Its state word becomes the tooltip
    // and is appended to the title after a comma.
    ui::OverviewModel overview;
    overview.align.tone = ui::Tone::positive;
    overview.align.stateWord = "Ready";
    overview.edit.tone = ui::Tone::warning;
    overview.edit.stateWord = "Needs a Plug-In";
    view.setOverviewModel (overview);
    EXPECT_EQ (view.getNavButton (RuntimePage::align).getDotTone(), ui::Tone::positive);
    EXPECT_EQ (view.getNavButton (RuntimePage::align).getTooltip(), "Ready");
    EXPECT_EQ (view.getNavButton (RuntimePage::edit).getDotTone(), ui::Tone::warning);
    EXPECT_EQ (view.getNavButton (RuntimePage::edit).getTitle(), "EDIT, Needs a Plug-In");
}

TEST_F (ViewFixture, ConnectionDotMarkAndDividerFollowThePaletteInLightAndDark)
{
    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
    {
        SCOPED_TRACE (appearanceName (appearance));
        // Set before palette() is read, so p is this appearance's palette.
        ui::setAppearanceOverride (appearance);
        const auto& p = ui::palette();
        for (bool connected : { false, true })
        {
            // The connected case uses the hint indicator; the other uses liveNotOpen.
            view.setConnectionStatus (connected ? ui::StatusIndicator::hint : ui::StatusIndicator::liveNotOpen,
                                      connected ? "Connected to Live" : "Ableton Live is not open");
            const auto image = snapshotTo (view, juce::String ("sidebar-") + (connected ? "connected-" : "not-open-")
                                                     + appearanceName (appearance));
            const auto& label = view.getConnectionLabel();
            // The dot left of the connection line, sampled at x 23 on the label's centre row,
            // takes a different palette entry for each connection state.
            EXPECT_EQ (image.getPixelAt (23, label.getBounds().getCentreY()), p[connected ? 23 : 27]);
            // Pages start at x 221, so column 220 is the divider between sidebar and page.
            EXPECT_EQ (image.getPixelAt (220, 300), p[ui::slot::divider]);
            EXPECT_EQ (image.getPixelAt (100, 63), p[ui::slot::divider]);
            // A point well inside the sidebar shows its plain fill.
            EXPECT_EQ (image.getPixelAt (5, 200), p[ui::slot::sidebar]);
            // The mark's top bar, drawn in the primary text colour of this palette.
            EXPECT_TRUE (near (image.getPixelAt (29, 24), p[ui::slot::textPrimary], 6));
        }
        // Read after the loop, with the palette of this appearance still in force.
        EXPECT_EQ (view.markTint(), p[ui::slot::textPrimary]);
    }
}

TEST_F (ViewFixture, ANarrowViewLeavesThePagesNoRoom)
{
    // 200 is narrower than the 221 the sidebar and divider take, so every page is left with empty
    // bounds.
    view.setSize (200, 680);
    for (auto page : HelperMainView::sidebarOrder())
        EXPECT_TRUE (view.getPageComponent (page).getBounds().isEmpty()) << HelperMainView::labelFor (page);
    view.setSize (200, 100); // a sidebar that does not fit: entries shrink to nothing, nothing throws
    // The last entry's height collapses to zero instead of going negative.
    EXPECT_EQ (view.getNavButton (RuntimePage::about).getHeight(), 0);
}

TEST_F (ViewFixture, NameTooltipShowsOnlyWhileTheNameIsCutOff)
{
    // JUCE gives tooltips only to a process in the foreground: show and focus the view.
    view.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    view.setTopLeftPosition (1400, 0);
    view.setVisible (true);
    // Focus makes the process the foreground one before the check below.
    view.getNavButton (RuntimePage::overview).grabKeyboardFocus();
    zarn::test::runMessageLoopFor (50);
    // ASSERT, because outside the foreground no tooltip would ever be given and the checks would
    // fail for another reason.
    ASSERT_TRUE (juce::Process::isForegroundProcess());

    // Present while the window is open.
    auto* tips = view.getNameTooltips();
    ASSERT_NE (tips, nullptr);
    juce::Label name;
    // Gives the label the same font and role as the names on the pages.
    ui::layout::name (name, ui::font::body(), ui::TextRole::primary);
    name.setText ("Melodyne 5 studio edition", juce::dontSendNotification);
    name.setTooltip (name.getText());
    name.setSize (400, 20);
    // At 400 wide the name fits, so no tooltip is given.
    EXPECT_EQ (tips->getTipFor (name), "");
    // At 40 wide the name is cut off, so the tooltip shows the full text.
    name.setSize (40, 20);
    EXPECT_EQ (tips->getTipFor (name), "Melodyne 5 studio edition");

    // Closing the window drops the tooltip object; opening it again rebuilds one.
    view.setWindowOpen (false);
    EXPECT_EQ (view.getNameTooltips(), nullptr);
    view.setWindowOpen (true);
    EXPECT_NE (view.getNameTooltips(), nullptr);
    view.removeFromDesktop();
}

TEST_F (ViewFixture, EveryPageDrawsInLightAndDark)
{
    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
    {
        ui::setAppearanceOverride (appearance);
        for (auto page : HelperMainView::sidebarOrder())
        {
            SCOPED_TRACE (HelperMainView::labelFor (page) + " " + appearanceName (appearance));
            view.showPage (page);
            // Labels are lowercased with spaces turned to dashes. Overview in dark, for example,
            // is saved as "page-overview-dark".
            const auto image = snapshotTo (view, "page-" + HelperMainView::labelFor (page).replace (" ", "-").toLowerCase()
                                                     + "-" + appearanceName (appearance));
            // The selected entry's surface and the page's background.
            const auto& b = view.getNavButton (page);
            // Three pixels in from the selected entry's top-right corner lies its selected
            // surface.
            EXPECT_EQ (image.getPixelAt (b.getRight() - 3, b.getY() + 3), ui::palette()[ui::slot::selectedSurface]);
            // Near the bottom-right corner of the 980 by 680 view lies the page's background.
            EXPECT_EQ (image.getPixelAt (970, 670), ui::palette()[ui::slot::windowBackground]);
        }
    }
}

//==============================================================================
TEST (UpdatesPage, WhenTextSaysTodayOrTheDate)
{
    // JUCE months count from zero, so month 11 is the last month of the year.
    const auto now = juce::Time (2026, 2, 5, 18, 0); // 5 Mar
    // Same day as now: the date is left out.
    EXPECT_EQ (ui::UpdatesPage::whenText (juce::Time (2026, 2, 5, 9, 40), now), "today at 09:40");
    EXPECT_EQ (ui::UpdatesPage::whenText (juce::Time (2025, 11, 31, 14, 5), now), "on 31 Dec at 14:05");
    // Any other day is written as day and month with no year, even exactly one year earlier.
    EXPECT_EQ (ui::UpdatesPage::whenText (juce::Time (2025, 2, 5, 14, 5), now), "on 5 Mar at 14:05"); // a year before
}

TEST_F (ViewFixture, UpdatesPageInEachKindAndWhileChecking)
{
    auto& page = view.getUpdatesPage();
    // The time shown in the expected status lines.
    const auto today = todayAt (14, 5);

    struct Case
    {
        const char* name;
        int kind;
        bool checking;
        juce::String summary;
        bool hasNotes;
        juce::Time lastChecked;
        juce::String status;
        juce::String bannerBody;  // empty: no banner
        bool notesShown;
    };
    // Appended to the summary in the banner body. With no summary, it stands alone, as in
    // "offer-no-summary-no-notes".
    const juce::String install = "To install it, quit Live, then run the installer you download.";
    // A summary gets one full stop added: "Faster start" becomes "Faster start.", while "Faster
    // start." is not doubled. An offer never checked and not checking has an empty status, so the
    // status line is hidden.
    const Case cases[] = {
        { "never-checked", 0, false, {}, false, {}, "Not checked yet.", {}, false },
        { "never-checked-checking", 0, true, {}, false, {}, "Checking for updates" + ellipsis, {}, false },
        { "up-to-date", 1, false, {}, false, today, "You have the latest version. Checked today at 14:05.", {}, false },
        { "offer", 2, false, "Faster start", true, today, "Checked today at 14:05.", "Faster start. " + install, true },
        { "offer-checking", 2, true, "Faster start.", true, today, "Checking for updates" + ellipsis,
          "Faster start. " + install, true },
        { "offer-no-summary-no-notes", 2, false, {}, false, {}, {}, install, false },
        { "failed", 3, false, {}, false, {},
          "Couldn't check for updates. Check your internet connection, then try again.", {}, false },
        { "failed-after-success", 3, false, {}, false, today,
          "Couldn't check for updates. Check your internet connection, then try again. Last checked today at 14:05.",
          {}, false },
    };

    // Counts the three update callbacks, reached through the view by the clicks below.
    int checks = 0, downloads = 0, notes = 0;
    view.onCheckForUpdates = [&] { ++checks; };
    view.onOpenDownloadPage = [&] { ++downloads; };
    view.onOpenReleaseNotes = [&] { ++notes; };
    // Shown once; each case only swaps the model.
    view.showPage (RuntimePage::updates);

    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " " + appearanceName (appearance));
            // Set inside the loop, so each case's snapshot and colours use this appearance.
            ui::setAppearanceOverride (appearance);
            UpdateModel model;
            model.kind = c.kind;
            model.checking = c.checking;
            model.lastChecked = c.lastChecked;
            // Only an offer carries a version, summary, notes flag and requirements.
            if (c.kind == 2)
            {
                model.version = "1.2.0";
                model.summary = c.summary;
                model.hasNotes = c.hasNotes;
                model.requirements = "Needs macOS 14 or later and Live 12 or later.";
            }
            view.setUpdateModel (model);
            snapshotTo (view, juce::String ("updates-") + c.name + "-" + appearanceName (appearance));

            EXPECT_EQ (page.getStatusLabel().getText(), c.status);
            // The status line is shown exactly when it has text.
            EXPECT_EQ (page.getStatusLabel().isVisible(), c.status.isNotEmpty());
            EXPECT_EQ (page.getOfferBanner().isVisible(), c.bannerBody.isNotEmpty());
            if (c.bannerBody.isNotEmpty())
            {
                // The banner title is built from the model's version, "1.2.0".
                EXPECT_EQ (page.getOfferBanner().getTitle().getText(), "Zarn 1.2.0 is available");
                EXPECT_EQ (page.getOfferBanner().getBody().getText(), c.bannerBody);
                EXPECT_EQ (page.getOfferBanner().getDetail().getText(), "Needs macOS 14 or later and Live 12 or later.");
                EXPECT_TRUE (page.getOfferBanner().getActionButton().isEnabled());
            }
            EXPECT_EQ (page.getNotesButton().isVisible(), c.notesShown);
            EXPECT_EQ (page.getCheckButton().isBusy(), c.checking);
            // While checking, the button is busy, disabled and says "Checking" with the ellipsis.
            EXPECT_EQ (page.getCheckButton().isEnabled(), ! c.checking);
            EXPECT_EQ (page.getCheckButton().getButtonText(), c.checking ? "Checking" + ellipsis : "Check for updates");

            // A hidden status line takes no room: the frame is rowH + capH + 40 high.
            const int capH = ui::lineHeight (ui::font::label()) + 2;
            const int verH = ui::lineHeight (ui::font::emphasis()) + 2;
            if (! page.getStatusLabel().isVisible())
                EXPECT_EQ (page.getVersionFrame().getHeight(), std::max (24, verH) + capH + 40);
            else
                EXPECT_GT (page.getVersionFrame().getHeight(), std::max (24, verH) + capH + 40);
        }

    // The three buttons reach the controller's callbacks through the view.
    UpdateModel offer;
    // An offer with notes, so all three buttons are shown and enabled.
    offer.kind = 2;
    offer.version = "1.2.0";
    offer.hasNotes = true;
    view.setUpdateModel (offer);
    page.getCheckButton().triggerClick();
    page.getOfferBanner().getActionButton().triggerClick();
    page.getNotesButton().triggerClick();
    // The three clicks were posted as messages; one dispatch delivers all of them.
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (checks, 1);
    EXPECT_EQ (downloads, 1);
    EXPECT_EQ (notes, 1);

    // Without "beta" in the version the channel badge is hidden.
    EXPECT_FALSE (page.getChannelBadge().isVisible());
    // The page's version line comes from the built version, 1.0.1, without a channel word.
    EXPECT_EQ (page.getVersionLabel().getText(), "Zarn 1.0.1");
}

//==============================================================================
TEST_F (ViewFixture, AboutPageShowsReleaseChannelContactsAndOpensNoticesOnlyWhenPresent)
{
    auto& page = view.getAboutPage();
    // A version with no beta suffix is on the Release channel.
    EXPECT_EQ (page.getChannelBadge().getText(), "Release");
    EXPECT_EQ (ui::AboutPage::channelFor ("1.1.0-Beta.2"), "Beta");
    EXPECT_EQ (page.getVersionLabel().getText(), "Version 1.0.1");
    EXPECT_EQ (page.getSupportLink().getButtonText(), zarn::product::supportEmail);
    // toString (false) leaves out URL parameters, so the address is exactly mailto: plus the
    // support address.
    EXPECT_EQ (page.getSupportLink().getURL().toString (false), "mailto:" + juce::String (zarn::product::supportEmail));
    EXPECT_EQ (page.getWebsiteLink().getButtonText(), "Zarn");
    EXPECT_EQ (page.getReplyLabel().getText(), "We usually reply within 48 hours.");

    // The body ends 216 below the contacts' top, whatever the width.
    const int nameH = ui::lineHeight (ui::font::emphasis()) + 2;
    const int verH = ui::lineHeight (ui::font::secondary()) + 2;
    for (int width : { 300, 700 })
        EXPECT_EQ (page.layoutBody ({ 40, 100, width, 1000 }, false), 100 + std::max (24, nameH) + verH + 20 + 216);

    view.showPage (RuntimePage::about);
    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
    {
        ui::setAppearanceOverride (appearance);
        snapshotTo (view, "about-" + appearanceName (appearance));
        // The links take the accent colour of the palette in force.
        EXPECT_EQ (page.getWebsiteLink().findColour (juce::HyperlinkButton::textColourId),
                   ui::roleColour (ui::TextRole::accent));
    }

    juce::Array<juce::File> opened;
    // Replaced so that opening records the file instead of handing it to the system.
    page.openFile = [&] (const juce::File& f) { opened.add (f); };
    zarn::test::TemporaryFolder folder;
    // The file does not exist yet.
    page.setNoticesFile (folder.file ("Contents/Resources/THIRD-PARTY-NOTICES.txt"));
    // A missing file is not opened, and openNotices reports false.
    EXPECT_FALSE (page.openNotices());
    page.getNoticesLink().triggerClick();
    zarn::test::dispatchPendingMessages();
    // A click on the link with the file still missing opens nothing either.
    EXPECT_TRUE (opened.isEmpty());

    ASSERT_TRUE (folder.file ("Contents/Resources").createDirectory());
    // Now the file exists with content.
    ASSERT_TRUE (folder.file ("Contents/Resources/THIRD-PARTY-NOTICES.txt").replaceWithText ("JUCE: AGPLv3\n"));
    page.getNoticesLink().triggerClick();
    zarn::test::dispatchPendingMessages();
    ASSERT_EQ (opened.size(), 1);
    // The exact file set earlier is what gets opened.
    EXPECT_EQ (opened[0], folder.file ("Contents/Resources/THIRD-PARTY-NOTICES.txt"));

}
