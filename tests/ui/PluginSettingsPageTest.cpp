// The Plug-Ins and Default Plug-Ins pages inside the main view: rows per integration state,
// found editors, empty tables, the default choices and the intro, in light and dark (PNGs
// under test-output/main-view).

#include "shared/AbletonLookAndFeel.h"
#include "support/TestSupport.h"
#include "ui/HelperMainView.h"

#include <gtest/gtest.h>

namespace
{
using ui::RuntimePage;

// Appended to expected button and scan-line texts, so comparisons match the page's wording
// character for character.
const juce::String ellipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

// Makes one integration row. The version is empty only for the "notDetected" state. Every row
// offers a location. A custom row is marked "custom" and is the only kind that offers a way back
// to the standard location.
ui::IntegrationRowModel integration (const juce::String& id, const juce::String& name, const juce::String& state,
                                     bool edit, bool custom = false)
{
    ui::IntegrationRowModel row;
    row.id = id;
    row.name = name;
    row.version = state == "notDetected" ? "" : "7.1.2";
    row.state = state;
    row.locationSource = custom ? "custom" : "automatic";
    row.qualifiedVersions = "6, 7";
    row.offersLocation = true;
    row.offersStandardLocation = custom;
    row.isEdit = edit;
    return row;
}

ui::FoundEditorRowModel editor (const juce::String& id, bool addedByUser)
{
    // Aggregate initialisation in declaration order, with addedByUser filling two adjacent fields.
    return { id, "Editor " + id, "2.0", addedByUser, addedByUser };
}

// Four integrations cover ready with a custom location, notDetected, supported and loadFailed.
// There are two found editors, one from the search and one added by the user. The single ALIGN
// option makes that default a label, and the two EDIT options make it a choice box with the second
// one chosen.
ui::DiscoveryPageModel fullModel()
{
    ui::DiscoveryPageModel m;
    m.integrations = { integration ("vocalign", "VocAlign Project", "ready", false, true),
                       integration ("vocalign-pro", "VocAlign Pro", "notDetected", false),
                       integration ("melodyne", "Melodyne", "supported", true),
                       integration ("repitch", "RePitch", "loadFailed", true) };
    m.foundEditors = { editor ("e1", false), editor ("e2", true) };
    m.unsupportedAlignCandidates = { editor ("u1", false) };
    m.alignOptions = { { "vocalign", "VocAlign Project" } };
    m.alignChoice = "vocalign";
    m.editOptions = { { "melodyne", "Melodyne" }, { "repitch", "RePitch" } };
    m.editChoice = "repitch";
    m.scanLine = "Last checked today at 09:40";
    return m;
}

// Each view callback records "kind:id" in calls, so a test can compare both which callbacks were
// raised and their order.
struct PluginsFixture : ::testing::Test
{
    PluginsFixture()
    {
        view.setLookAndFeel (&lookAndFeel);
        view.onChoosePluginLocation = [this] (const juce::String& id) { calls.add ("locate:" + id); };
        view.onUseStandardLocation = [this] (const juce::String& id) { calls.add ("standard:" + id); };
        view.onRemoveEditor = [this] (const juce::String& id) { calls.add ("remove:" + id); };
        view.onAlignDefaultChosen = [this] (const juce::String& id) { calls.add ("align:" + id); };
        view.onEditDefaultChosen = [this] (const juce::String& id) { calls.add ("edit:" + id); };
        view.onSearchPlugins = [this] { calls.add ("search"); };
    }
    // Detaches the look and feel and clears the appearance override, which is shared beyond this
    // fixture.
    ~PluginsFixture() override
    {
        view.setLookAndFeel (nullptr);
        ui::setAppearanceOverride (std::nullopt);
    }

    // Same snapshot writer as in the overview tests: the old file is deleted because
    // FileOutputStream appends.
    void keep (const juce::String& name)
    {
        auto folder = zarn::test::binaryRoot().getChildFile ("test-output/main-view");
        folder.createDirectory();
        auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (view.createComponentSnapshot (view.getLocalBounds()), out));
    }

    ui::AbletonLookAndFeel lookAndFeel;
    ui::HelperMainView view;
    // Initialised from view, which works only because view is declared above it and members are
    // constructed in declaration order.
    ui::PluginSettingsPage& page = view.getPluginSettingsPage();
    juce::StringArray calls;
};
} // namespace

TEST_F (PluginsFixture, EmptyTablesSayNothingWasFoundUntilARowIsInUse)
{
    view.showPage (RuntimePage::plugIns);
    // An empty model leaves both tables empty, so both empty labels show.
    view.setDiscoveryModel ({});
    EXPECT_TRUE (page.getEmptyLabel (false).isVisible());
    EXPECT_TRUE (page.getEmptyLabel (true).isVisible());

    ui::DiscoveryPageModel model;
    // One EDIT integration (isEdit true) hides the empty label passed true, while the ALIGN table
    // keeps its label.
    model.integrations = { integration ("melodyne", "Melodyne", "supported", true) };
    view.setDiscoveryModel (model);
    EXPECT_TRUE (page.getEmptyLabel (false).isVisible());
    EXPECT_FALSE (page.getEmptyLabel (true).isVisible());

    // On Default Plug-Ins with no options, both missing banners lead back to Plug-Ins.
    view.setDiscoveryModel ({});
    // The tables are not shown on the defaults page, so the table's empty label stays hidden while
    // both missing banners show.
    view.showPage (RuntimePage::defaultPlugIns);
    EXPECT_TRUE (page.getMissingBanner (false).isVisible());
    EXPECT_TRUE (page.getMissingBanner (true).isVisible());
    EXPECT_FALSE (page.getEmptyLabel (true).isVisible());
    // The EDIT banner's action returns to the plug-ins page and leaves defaults mode.
    page.getMissingBanner (true).getActionButton().triggerClick();
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (view.getCurrentPage(), RuntimePage::plugIns);
    EXPECT_FALSE (page.isShowingDefaults());
}

TEST_F (PluginsFixture, RowsOfferTheActionsTheirStateWants)
{
    view.showPage (RuntimePage::plugIns);
    view.setDiscoveryModel (fullModel());

    // Row 0 is ready at a custom location, so it offers a text-style "Change location" and the
    // second button for going back to the standard location.
    auto& installed = page.getIntegrationRow (0);
    EXPECT_EQ (installed.locate.getButtonText(), "Change location");
    EXPECT_EQ (installed.locate.getVariant(), ui::AbletonButton::text);
    EXPECT_TRUE (installed.second.isVisible()); // custom location: back to the standard one
    EXPECT_TRUE (installed.detail.getText().endsWith ("Location chosen by you"));
    EXPECT_EQ (installed.badge.getTone(), ui::Tone::positive);

    auto& missing = page.getIntegrationRow (1);
    // Row 1 is notDetected with an empty version, so it gets an outlined "Choose location" ending
    // in the ellipsis constant, and the detail reads "Version unknown".
    EXPECT_EQ (missing.locate.getButtonText(), "Choose location" + ellipsis);
    EXPECT_EQ (missing.locate.getVariant(), ui::AbletonButton::outlined);
    EXPECT_FALSE (missing.second.isVisible());
    EXPECT_EQ (missing.detail.getText(), "Version unknown");
    // The loadFailed row gets the danger tone, and its component ID is built from its index.
    EXPECT_EQ (page.getIntegrationRow (3).badge.getTone(), ui::Tone::danger);
    EXPECT_EQ (page.getIntegrationRow (3).name.getComponentID(), "integration-row-3");
    // Only four integrations exist, so row 4 is hidden rather than absent.
    EXPECT_FALSE (page.getIntegrationRow (4).name.isVisible());

    // Found by the search: no button; added by the user: only "Remove".
    EXPECT_FALSE (page.getFoundRow (0).locate.isVisible());
    EXPECT_FALSE (page.getFoundRow (0).second.isVisible());
    EXPECT_FALSE (page.getFoundRow (1).locate.isVisible());
    EXPECT_TRUE (page.getFoundRow (1).second.isVisible());
    EXPECT_EQ (page.getFoundRow (1).second.getButtonText(), "Remove");
    EXPECT_EQ (page.getUnsupportedRow (0).badge.getText(), "Not supported yet");

    // The clicks are queued and delivered together after the dispatch, in click order. Each one
    // reports the id of its own row.
    installed.locate.triggerClick();
    installed.second.triggerClick();
    missing.locate.triggerClick();
    page.getFoundRow (1).second.triggerClick();
    page.getSearchButton().triggerClick();
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (calls, juce::StringArray ({ "locate:vocalign", "standard:vocalign", "locate:vocalign-pro", "remove:e2", "search" }));

    // Three found editors shrinking to one keep three rows, two hidden and not counted.
    auto model = fullModel();
    model.foundEditors = { editor ("a", true), editor ("b", true), editor ("c", true) };
    view.setDiscoveryModel (model);
    model.foundEditors = { editor ("a", false) };
    model.integrations.clear();
    view.setDiscoveryModel (model);
    EXPECT_EQ (page.getFoundRowCount(), 3);
    EXPECT_FALSE (page.getFoundRow (1).name.isVisible());
    EXPECT_FALSE (page.getFoundRow (2).second.isVisible());
    EXPECT_EQ (page.actionColumnWidth(), 0);

    // Busy states.
    model.scanning = true;
    model.searchingEditors = true;
    view.setDiscoveryModel (model);
    EXPECT_FALSE (page.getSearchButton().isEnabled());
    EXPECT_EQ (page.getFindEditorsButton().getButtonText(), "Searching" + ellipsis);
}

TEST_F (PluginsFixture, DefaultChoicesSelectWithoutRaisingAndReportTheUsersChange)
{
    view.showPage (RuntimePage::defaultPlugIns);
    auto model = fullModel();
    view.setDiscoveryModel (model);
    // A single ALIGN option is shown as a label with its name, and the box is hidden. Two EDIT
    // options show the box with the chosen option's name.
    EXPECT_TRUE (page.getSingleOptionLabel (false).isVisible());
    EXPECT_EQ (page.getSingleOptionLabel (false).getText(), "VocAlign Project");
    EXPECT_FALSE (page.getChoiceBox (false).isVisible());
    EXPECT_TRUE (page.getChoiceBox (true).isVisible());
    EXPECT_EQ (page.getChoiceBox (true).getText(), "RePitch");

    // An unknown choice falls back to the first option, and alignOnlyOptionLabel replaces the
    // label's text.
    model.editChoice = "unknown";
    model.alignOnlyOptionLabel = "VocAlign (the only one installed)";
    view.setDiscoveryModel (model);
    // Applied twice so that a repeat application, which has nothing new to change, also raises no
    // callback.
    view.setDiscoveryModel (model);
    EXPECT_EQ (page.getChoiceBox (true).getText(), "Melodyne");
    EXPECT_EQ (page.getSingleOptionLabel (false).getText(), "VocAlign (the only one installed)");
    zarn::test::dispatchPendingMessages();
    EXPECT_TRUE (calls.isEmpty()); // applying models never raises a choice

    // Box ids count from 1 in option order, so id 2 selects the second EDIT option and is reported
    // synchronously.
    page.getChoiceBox (true).setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (calls, juce::StringArray ({ "edit:repitch" }));
}

TEST_F (PluginsFixture, IntroCarriesTheMessageOrScanLine)
{
    ui::DiscoveryPageModel m;
    const juce::String base = "The plug-ins ALIGN and EDIT can work with on this computer.";
    // With neither scanLine nor message set, the intro is just the base sentence.
    EXPECT_EQ (ui::PluginSettingsPage::pluginsIntro (m), base);
    m.scanLine = "Checking plug-ins" + ellipsis;
    // A scan line already ending in the ellipsis gets no full stop, while other scan lines get one
    // added.
    EXPECT_EQ (ui::PluginSettingsPage::pluginsIntro (m), base + " Checking plug-ins" + ellipsis);
    m.scanLine = "Last checked today at 09:40";
    EXPECT_EQ (ui::PluginSettingsPage::pluginsIntro (m), base + " Last checked today at 09:40.");
    m.message = "Found 2 new plug-ins.";
    // A message takes the place of the scan line and is appended exactly as written.
    EXPECT_EQ (ui::PluginSettingsPage::pluginsIntro (m), base + " Found 2 new plug-ins.");

    view.setDiscoveryModel (m);
    view.showPage (RuntimePage::plugIns);
    EXPECT_EQ (page.getIntroLabel().getText(), base + " Found 2 new plug-ins.");
    // The same page object serves the defaults page: the title changes and the search button
    // hides.
    view.showPage (RuntimePage::defaultPlugIns);
    EXPECT_EQ (page.getTitleLabel().getText(), "Default Plug-Ins");
    EXPECT_FALSE (page.getSearchButton().isVisible());
}

TEST_F (PluginsFixture, DrawsInLightAndDark)
{
    auto none = ui::DiscoveryPageModel();
    none.emptyState = "Zarn found no plug-in it works with. Install VocAlign or an ARA editor, then search again.";
    struct Case { const char* name; ui::DiscoveryPageModel model; RuntimePage page; };
    const Case cases[] = { { "plug-ins", fullModel(), RuntimePage::plugIns },
                           { "default-plug-ins", fullModel(), RuntimePage::defaultPlugIns },
                           { "plug-ins-none", none, RuntimePage::plugIns },
                           { "default-plug-ins-missing", none, RuntimePage::defaultPlugIns } };
    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
        for (const auto& c : cases)
        {
            const juce::String look = appearance == ui::Appearance::light ? "light" : "dark";
            SCOPED_TRACE (juce::String (c.name) + " " + look);
            ui::setAppearanceOverride (appearance);
            view.setDiscoveryModel (c.model);
            view.showPage (c.page);
            keep (juce::String (c.name) + "-" + look);
            // The empty-catalog banner shows only on the plug-ins page, and only when emptyState
            // has text.
            EXPECT_EQ (page.getEmptyCatalogBanner().isVisible(), c.page == RuntimePage::plugIns && c.model.emptyState.isNotEmpty());
        }
}
