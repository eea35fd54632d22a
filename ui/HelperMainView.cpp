/*
 * Builds the helper's main window: a fixed-width sidebar with the brand mark, grouped navigation
 * buttons and a connection footer, beside a page area where one page component is visible at a
 * time. Setters push models into the pages and mirror summary state onto the nav buttons as dots,
 * badges and accessible titles. bindPages forwards each page's requests to the view's callbacks of
 * the same purpose, and page-switch requests go to showPage. showPage is the single route for
 * changing pages, and the Plug-Ins and Default Plug-Ins entries share one component.
 * appearanceChanged reapplies text roles, tints and palette across the whole view.
 */
#include "ui/HelperMainView.h"

#include "shared/AbletonLookAndFeel.h"
#include "shared/Product.h"
#include "ui/BrandingData.h"

#include <cmath>

namespace ui
{
namespace
{
// Also used unclamped in paint; the page area starts one pixel to the right of it, leaving room
// for the divider line.
constexpr int kSidebarWidth = 220;
// paint draws the brand divider on the last row of this band, at kBrandHeight - 1.
constexpr int kBrandHeight = 64;
constexpr int kNavHeight = 36;

// Returns null when the XML does not parse; applyMarkTint checks for null before tinting, so a bad
// asset leaves the button without an image.
std::unique_ptr<juce::Drawable> parseSvg (const char* text)
{
    if (auto xml = juce::parseXML (juce::String::fromUTF8 (text)))
        return juce::Drawable::createFromSVG (*xml);
    return {};
}

/** The page's 16 x 16 line glyph, in local units 0..16. */
juce::Path glyphFor (RuntimePage page)
{
    // The outlines are stroked at width 1.5 in paintButton, never filled, so rectangles and
    // ellipses added here render as outlines.
    juce::Path p;
    switch (page)
    {
        case RuntimePage::overview:
            // A 2 x 2 grid of 5-unit squares at offsets 2 and 9, leaving a 2-unit gap between
            // them.
            for (auto x : { 2.0f, 9.0f })
                for (auto y : { 2.0f, 9.0f })
                    p.addRectangle (x, y, 5.0f, 5.0f);
            break;
        case RuntimePage::align:
        {
            // Five vertical bars at x = 2, 5, 8, 11 and 14, each centred on y = 8; the 14-high bar
            // spans 1 to 15.
            const float heights[] = { 6.0f, 12.0f, 9.0f, 14.0f, 7.0f };
            for (int i = 0; i < 5; ++i)
            {
                const float x = 2.0f + 3.0f * (float) i, h = heights[i];
                p.startNewSubPath (x, 8.0f - h / 2.0f);
                p.lineTo (x, 8.0f + h / 2.0f);
            }
            break;
        }
        case RuntimePage::edit:
            // Two text strokes of different lengths, then a closed pencil outline.
            p.startNewSubPath (1.5f, 5.0f);
            p.lineTo (7.0f, 5.0f);
            p.startNewSubPath (1.5f, 9.0f);
            p.lineTo (5.0f, 9.0f);
            p.startNewSubPath (8.0f, 14.0f); // the pencil
            p.lineTo (8.5f, 11.5f);
            p.lineTo (13.5f, 6.5f);
            p.lineTo (15.5f, 8.5f);
            p.lineTo (10.5f, 13.5f);
            p.closeSubPath();
            break;
        case RuntimePage::plugIns:
            // Two prongs above a 9 x 5 body, with a cord running down from its centre.
            p.startNewSubPath (6.0f, 1.5f);
            p.lineTo (6.0f, 5.0f);
            p.startNewSubPath (10.0f, 1.5f);
            p.lineTo (10.0f, 5.0f);
            p.addRectangle (3.5f, 5.0f, 9.0f, 5.0f);
            p.startNewSubPath (8.0f, 10.0f);
            p.lineTo (8.0f, 14.5f);
            break;
        case RuntimePage::defaultPlugIns:
            // Three slider lines at y = 3, 8 and 13, with knob squares centred at x = 5, 10 and 12
            // respectively.
            for (int i = 0; i < 3; ++i)
            {
                const float y = 3.0f + 5.0f * (float) i, knob = i == 1 ? 10.0f : (i == 0 ? 5.0f : 12.0f);
                p.startNewSubPath (1.5f, y);
                p.lineTo (14.5f, y);
                p.addRectangle (knob - 1.5f, y - 1.5f, 3.0f, 3.0f);
            }
            break;
        case RuntimePage::updates:
            // A downward arrow meeting a baseline at y = 14.5.
            p.startNewSubPath (8.0f, 1.5f);
            p.lineTo (8.0f, 11.0f);
            p.startNewSubPath (4.0f, 7.0f);
            p.lineTo (8.0f, 11.0f);
            p.lineTo (12.0f, 7.0f);
            p.startNewSubPath (2.0f, 14.5f);
            p.lineTo (14.0f, 14.5f);
            break;
        case RuntimePage::troubleshooting:
            // A single open polyline shaped like a pulse trace.
            p.startNewSubPath (1.0f, 9.0f);
            p.lineTo (4.0f, 9.0f);
            p.lineTo (6.0f, 3.0f);
            p.lineTo (9.5f, 13.5f);
            p.lineTo (11.5f, 7.0f);
            p.lineTo (15.0f, 7.0f);
            break;
        case RuntimePage::about:
            // A circle with an "i": the stem, then a half-unit segment that the square stroke caps
            // turn into a dot.
            p.addEllipse (1.5f, 1.5f, 13.0f, 13.0f);
            p.startNewSubPath (8.0f, 7.0f);
            p.lineTo (8.0f, 11.5f);
            p.startNewSubPath (8.0f, 4.5f);
            p.lineTo (8.0f, 5.0f);
            break;
    }
    return p;
}

/** The page's index in sidebar order. */
int orderIndexOf (RuntimePage page)
{
    // Linear search over the eight entries; a page not in the list falls back to index 0, the
    // Overview.
    const auto& order = HelperMainView::sidebarOrder();
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == page)
            return (int) i;
    return 0;
}
} // namespace

//==============================================================================
juce::String HelperMainView::labelFor (RuntimePage page)
{
    // The returned text serves as the nav button's text and title and in its accessible titles; an
    // enum value outside the switch yields an empty string.
    switch (page)
    {
        case RuntimePage::overview: return "Overview";
        case RuntimePage::align: return "ALIGN";
        case RuntimePage::edit: return "EDIT";
        case RuntimePage::plugIns: return "Plug-Ins";
        case RuntimePage::defaultPlugIns: return "Default Plug-Ins";
        case RuntimePage::updates: return "Updates";
        case RuntimePage::troubleshooting: return "Troubleshooting";
        case RuntimePage::about: return "About";
    }
    return {};
}

// A function-local static built once. Its order drives nav button creation, the up/down arrow
// cycling in keyPressed and the toggle sync in showPage; resized places the buttons in the same
// sequence.
const std::array<RuntimePage, 8>& HelperMainView::sidebarOrder()
{
    static const std::array<RuntimePage, 8> order { RuntimePage::overview,       RuntimePage::align,
                                                    RuntimePage::edit,           RuntimePage::plugIns,
                                                    RuntimePage::defaultPlugIns, RuntimePage::updates,
                                                    RuntimePage::troubleshooting, RuntimePage::about };
    return order;
}

juce::String HelperMainView::versionLine (const juce::String& version)
{
    // Keeps only the text before the first hyphen; with no hyphen the whole string stays.
    // "2.1.0-beta.3" becomes "Version 2.1.0".
    auto line = "Version " + version.upToFirstOccurrenceOf ("-", false, false);
    // Checks the full version string, not just the kept part, case-insensitively, so
    // "2.1.0-beta.3" also gets the beta suffix.
    if (version.containsIgnoreCase ("beta"))
        line << juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 Beta"));
    return line;
}

// Steps run in order: bindPages comes before any page is shown, showPage sets the initial
// visibility and toggle states, appearanceChanged applies colours once, and setSize then triggers
// the first layout.
HelperMainView::HelperMainView()
{
    // 1. Members, tooltips, focus, appearance.
    nameTooltips = std::make_unique<NameTooltipWindow> (this);
    setWantsKeyboardFocus (true);
    addAppearanceListener (this);

    // 2. The sidebar's texts.
    wordmarkButton.setTitle (zarn::product::name);
    // The brand mark and wordmark are decorative, so clicks pass through them.
    for (auto* b : { &markButton, &wordmarkButton })
    {
        b->setInterceptsMouseClicks (false, false);
        b->setEdgeIndent (0);
    }
    // Captions are shown in upper case, for example "PRODUCTS".
    const std::pair<juce::Label*, const char*> captions[] = { { &productsLabel, "Products" },
                                                              { &settingsLabel, "Settings" },
                                                              { &helpLabel, "Help" } };
    for (auto& [label, text] : captions)
    {
        label->setText (juce::String (text).toUpperCase(), juce::dontSendNotification);
        label->setFont (font::label());
        // A minimum scale of 1.0 stops the label squeezing its text horizontally when it does not
        // fit.
        label->setMinimumHorizontalScale (1.0f);
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
    }
    connectionLabel.setFont (font::small());
    connectionLabel.setMinimumHorizontalScale (1.0f);
    connectionLabel.setJustificationType (juce::Justification::centredLeft);
    connectionLabel.setInterceptsMouseClicks (false, false);
    versionLabel.setFont (font::tableHeader());
    versionLabel.setMinimumHorizontalScale (1.0f);
    versionLabel.setInterceptsMouseClicks (false, false);
    versionLabel.setText (versionLine (zarn::product::version), juce::dontSendNotification);

    // 3. The pages' callbacks.
    bindPages();

    // 4. The brand and the footer lines.
    addAndMakeVisible (markButton);
    addAndMakeVisible (wordmarkButton);
    addAndMakeVisible (connectionLabel);
    addAndMakeVisible (versionLabel);

    // 5. The navigation.
    for (auto page : sidebarOrder())
    {
        // Clicking never toggles a button by itself; only showPage sets toggle states. Each button
        // is stored under its page's enum value.
        auto button = std::make_unique<NavButton> (page);
        button->setClickingTogglesState (false);
        button->setTitle (labelFor (page));
        button->onClick = [this, page] { showPage (page); };
        addAndMakeVisible (*button);
        navButtons[(size_t) page] = std::move (button);
    }

    // 6. The pages: only the Overview shows.
    addAndMakeVisible (overviewPage);
    // The other pages start hidden; showPage decides which one is visible from here on.
    for (juce::Component* page : { (juce::Component*) &alignPage, (juce::Component*) &editPage,
                                   (juce::Component*) &pluginSettingsPage, (juce::Component*) &updatesPage,
                                   (juce::Component*) &troubleshootingPage, (juce::Component*) &aboutPage })
        addChildComponent (*page);

    // 7. The artwork.
    logo = parseSvg (AlignBrandingData::zarnlogo_svg);
    wordmark = parseSvg (AlignBrandingData::zarnwordmark_svg);
    applyMarkTint();

    // 8.
    showPage (RuntimePage::overview);
    appearanceChanged();
    setSize (980, 680);
}

// Stops appearance notifications first so that none arrives while members are being torn down.
HelperMainView::~HelperMainView()
{
    removeAppearanceListener (this);
    nameTooltips.reset();
    markButton.setImages (nullptr);
    wordmarkButton.setImages (nullptr);
}

// Each forwarding lambda checks the view's callback before calling it, so an unset host callback
// turns the request into a no-op. Requests to switch pages are handled here directly through
// showPage.
void HelperMainView::bindPages()
{
    // The ALIGN and EDIT pages share identical page-switch and find-bridge bindings.
    for (auto* page : { &alignPage, &editPage })
    {
        page->onShowPage = [this] (RuntimePage target) { showPage (target); };
        page->onFindEditBridge = [this] { if (onFindEditBridge) onFindEditBridge(); };
    }
    alignPage.onOpenPanel = [this] { if (onOpenAlignPanel) onOpenAlignPanel(); };
    alignPage.onOpenEditor = [this] { if (onOpenAlignEditor) onOpenAlignEditor(); };
    alignPage.onExport = [this] { if (onExportAligned) onExportAligned(); };
    editPage.onOpenPanel = [this] { if (onOpenEditPanel) onOpenEditPanel(); };
    auto& plugins = pluginSettingsPage;
    plugins.onSearchPlugins = [this] { if (onSearchPlugins) onSearchPlugins(); };
    plugins.onChoosePluginLocation = [this] (const juce::String& id) { if (onChoosePluginLocation) onChoosePluginLocation (id); };
    plugins.onUseStandardLocation = [this] (const juce::String& id) { if (onUseStandardLocation) onUseStandardLocation (id); };
    plugins.onAlignDefaultChosen = [this] (const juce::String& id) { if (onAlignDefaultChosen) onAlignDefaultChosen (id); };
    plugins.onEditDefaultChosen = [this] (const juce::String& id) { if (onEditDefaultChosen) onEditDefaultChosen (id); };
    plugins.onFindMoreEditors = [this] { if (onFindMoreEditors) onFindMoreEditors(); };
    plugins.onAddEditor = [this] { if (onAddEditor) onAddEditor(); };
    plugins.onRemoveEditor = [this] (const juce::String& id) { if (onRemoveEditor) onRemoveEditor (id); };
    // This always lands on the Plug-Ins half of the shared page, never on the defaults.
    plugins.onShowPluginsPage = [this] { showPage (RuntimePage::plugIns); };
    overviewPage.onShowPage = [this] (RuntimePage page) { showPage (page); };
    overviewPage.onFindEditBridge = [this] { if (onFindEditBridge) onFindEditBridge(); };
    troubleshootingPage.onCopySupportReport = [this] { if (onCopySupportReport) onCopySupportReport(); };
    troubleshootingPage.onShowPage = [this] (RuntimePage page) { showPage (page); };
    troubleshootingPage.onFindEditBridge = [this] { if (onFindEditBridge) onFindEditBridge(); };
    troubleshootingPage.onShowAudioFiles = [this] { if (onShowAudioFiles) onShowAudioFiles(); };
    troubleshootingPage.onClearUnfinishedChanges = [this] { if (onClearUnfinishedChanges) onClearUnfinishedChanges(); };
    updatesPage.onCheckForUpdates = [this] { if (onCheckForUpdates) onCheckForUpdates(); };
    updatesPage.onOpenDownloadPage = [this] { if (onOpenDownloadPage) onOpenDownloadPage(); };
    updatesPage.onOpenReleaseNotes = [this] { if (onOpenReleaseNotes) onOpenReleaseNotes(); };
}

//==============================================================================
void HelperMainView::setOverviewModel (const OverviewModel& model)
{
    // Also sets the ALIGN and EDIT nav dots; the state word becomes the tooltip and the title
    // suffix, such as "ALIGN, Ready".
    overviewPage.setModel (model);
    getNavButton (RuntimePage::align).setDot (model.align.tone, model.align.stateWord);
    getNavButton (RuntimePage::edit).setDot (model.edit.tone, model.edit.stateWord);
}

void HelperMainView::setDiagnosticsModel (const DiagnosticsModel& model)
{
    troubleshootingPage.setModel (model);
    // The number of problems becomes the nav badge; zero hides it.
    getNavButton (RuntimePage::troubleshooting).setCount ((int) model.problems.size());
}

void HelperMainView::setUpdateModel (const UpdateModel& model)
{
    updatesPage.setModel (model);
    // Only the updateAvailable kind shows a dot; every other kind clears it.
    if (model.kind == UpdateModel::updateAvailable)
        getNavButton (RuntimePage::updates).setDot (Tone::neutralBanner, "Update available");
    else
        getNavButton (RuntimePage::updates).setDot (std::nullopt, {});
}

void HelperMainView::setStorageModel (const StorageModel& model) { troubleshootingPage.setStorageModel (model); }
void HelperMainView::setDiscoveryModel (const DiscoveryPageModel& model) { pluginSettingsPage.setModel (model); }
void HelperMainView::setActivityInfo (const ActivityInfo& info)
{
    // Keeps a copy in the view before passing it to the page; setEditActivityInfo does the same
    // for EDIT.
    alignActivity = info;
    alignPage.setInfo (alignActivity);
}

void HelperMainView::setEditActivityInfo (const ActivityInfo& info)
{
    editActivity = info;
    editPage.setInfo (editActivity);
}

void HelperMainView::setEditClip (const juce::String& name, const juce::String& secondName, double seconds)
{
    // An empty name shows the empty guide row, and secondName and seconds are then ignored.
    if (name.isNotEmpty())
        editPage.guideRow.setClip (name, secondName, seconds);
    else
        editPage.guideRow.setEmpty();
}
void HelperMainView::setDiagnosticsText (const juce::String& text)
{
    diagnosticsText = text;
    troubleshootingPage.setTechnicalText (text);
}

void HelperMainView::setWorkflowStatus (StatusIndicator::State state, const juce::String& text)
{
    // Only stores the values; nothing here repaints or relayouts.
    workflowState = state;
    workflowText = text;
}

void HelperMainView::applyTextRoles()
{
    for (auto* caption : { &productsLabel, &settingsLabel, &helpLabel })
        setTextRole (*caption, TextRole::muted);
    setTextRole (connectionLabel, TextRole::primary);
    setTextRole (versionLabel, TextRole::muted);
}

void HelperMainView::setAlignEnabled (bool enabled) { alignPage.getOpenEditorButton().setEnabled (enabled); }
void HelperMainView::setExportEnabled (bool enabled) { alignPage.getExportButton().setEnabled (enabled); }

void HelperMainView::setActivityPagesLiveConnected (bool connected)
{
    alignPage.setLiveConnected (connected);
    editPage.setLiveConnected (connected);
}

// Only the hint state counts as connected. It turns the footer dot to the positive colour and puts
// both activity pages into live mode; any other state shows the warning colour. resized re-lays
// out the footer.
void HelperMainView::setConnectionStatus (StatusIndicator::State state, const juce::String& text)
{
    connectionState = state;
    connectionText = text;
    connectionLabel.setText (text, juce::dontSendNotification);
    applyTextRoles();
    setActivityPagesLiveConnected (state == StatusIndicator::hint);
    repaint();
    resized();
}

// The tooltip window exists only while the window is open; reopening creates at most one. The
// technical text is live only while open.
void HelperMainView::setWindowOpen (bool open)
{
    if (open && nameTooltips == nullptr)
        nameTooltips = std::make_unique<NameTooltipWindow> (this);
    else if (! open)
        nameTooltips.reset();
    troubleshootingPage.getTechnicalText().setLive (open);
}

juce::Component& HelperMainView::getPageComponent (RuntimePage page)
{
    // Plug-Ins and Default Plug-Ins map to the same component; an unknown value falls back to the
    // Overview.
    switch (page)
    {
        case RuntimePage::overview: return overviewPage;
        case RuntimePage::align: return alignPage;
        case RuntimePage::edit: return editPage;
        case RuntimePage::plugIns:
        case RuntimePage::defaultPlugIns: return pluginSettingsPage;
        case RuntimePage::updates: return updatesPage;
        case RuntimePage::troubleshooting: return troubleshootingPage;
        case RuntimePage::about: return aboutPage;
    }
    return overviewPage;
}

void HelperMainView::showPage (RuntimePage page)
{
    // Computed before currentPage is overwritten, so showing Troubleshooting again while it is
    // already current does not fire onTroubleshootingShown a second time.
    const bool enteringTroubleshooting = page == RuntimePage::troubleshooting
                                         && currentPage != RuntimePage::troubleshooting;
    currentPage = page;

    auto& shown = getPageComponent (page);
    for (juce::Component* c : { (juce::Component*) &overviewPage, (juce::Component*) &alignPage,
                                (juce::Component*) &editPage, (juce::Component*) &pluginSettingsPage,
                                (juce::Component*) &updatesPage, (juce::Component*) &troubleshootingPage,
                                (juce::Component*) &aboutPage })
        c->setVisible (c == &shown);
    // Chooses which half of the shared component to show; other pages leave its mode unchanged.
    if (page == RuntimePage::plugIns || page == RuntimePage::defaultPlugIns)
        pluginSettingsPage.showDefaults (page == RuntimePage::defaultPlugIns);

    // Set without notification, so changing toggle states does not trigger onClick again.
    for (auto p : sidebarOrder())
        getNavButton (p).setToggleState (p == currentPage, juce::dontSendNotification);

    resized();
    repaint();

    // Fires after layout and repaint, so the page is already visible when the host reacts.
    if (enteringTroubleshooting && onTroubleshootingShown)
        onTroubleshootingShown();
}

bool HelperMainView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // `held` masks the raw flags down to these four modifiers, so other flags are ignored, but an
    // extra Ctrl or Alt prevents a match. In JUCE the command modifier is Cmd on macOS and Ctrl
    // elsewhere.
    const int wanted = juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier;
    const int held = mods.getRawFlags() & (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier
                                           | juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier);
    const int code = key.getKeyCode();
    // Both letter cases are accepted. The callback runs before the page switch.
    if ((code == 'D' || code == 'd') && held == wanted)
    {
        if (onShowDiagnostics)
            onShowDiagnostics();
        showPage (RuntimePage::troubleshooting);
        return true;
    }

    const bool down = code == juce::KeyPress::downKey, up = code == juce::KeyPress::upKey;
    // Arrow keys act only while the current page's nav button has focus, so arrows inside page
    // content are left alone.
    if ((down || up) && getNavButton (currentPage).hasKeyboardFocus (false))
    {
        const auto& order = sidebarOrder();
        const int n = (int) order.size();
        // Up adds n - 1, which steps back one with wrap-around: from Overview (0) up gives (0 + 7)
        // % 8 = 7, About; from About down gives 0.
        const int next = (orderIndexOf (currentPage) + (down ? 1 : n - 1)) % n;
        showPage (order[(size_t) next]);
        getNavButton (order[(size_t) next]).grabKeyboardFocus();
        return true;
    }
    return false;
}

//==============================================================================
void HelperMainView::resized()
{
    // The sidebar is clamped to the window width, so a very narrow window still lays out without
    // negative sizes.
    const int sidebarW = std::min (getWidth(), kSidebarWidth);
    auto sidebar = juce::Rectangle<int> (0, 0, sidebarW, getHeight());
    const auto brand = sidebar.removeFromTop (std::min (sidebar.getHeight(), kBrandHeight));

    // The 18 x 22 mark and the 77 x 14 wordmark are each centred vertically in the brand band.
    markButton.setBounds (20, brand.getY() + (brand.getHeight() - 22) / 2, 18, 22);
    wordmarkButton.setBounds (46, brand.getY() + (brand.getHeight() - 14) / 2, 77, 14);

    const int connH = lineHeight (connectionLabel.getFont());
    const int verH = lineHeight (versionLabel.getFont());
    // The footer holds both line heights plus 40 pixels: 16 above, 2 extra per row, 4 between rows
    // and 16 left below.
    auto footer = sidebar.removeFromBottom (std::min (sidebar.getHeight(), connH + verH + 40));
    auto takeFooter = [&footer] (int h) { return footer.removeFromTop (std::min (h, footer.getHeight())); };
    takeFooter (16);
    const auto connRow = takeFooter (connH + 2);
    // The label starts at x = 35, leaving room for the 7-pixel status dot that paint draws at x =
    // 20; the right margin is 12.
    connectionLabel.setBounds (35, connRow.getY(), std::max (0, sidebarW - 12 - 35), connRow.getHeight());
    takeFooter (4);
    const auto verRow = takeFooter (verH + 2);
    versionLabel.setBounds (20, verRow.getY(), std::max (0, sidebarW - 32), verRow.getHeight());

    // Each take clamps to the space left, so a short window gives zero-height rows instead of
    // negative ones.
    auto take = [&sidebar] (int h) { return sidebar.removeFromTop (std::min (h, sidebar.getHeight())); };
    const int buttonW = std::max (0, sidebarW - 24), captionW = std::max (0, sidebarW - 34);
    auto placeButton = [&] (RuntimePage page)
    {
        const auto row = take (kNavHeight);
        getNavButton (page).setBounds (12, row.getY(), buttonW, row.getHeight());
    };
    auto placeCaption = [&] (juce::Label& caption)
    {
        const auto row = take (lineHeight (caption.getFont()) + 2);
        caption.setBounds (22, row.getY(), captionW, row.getHeight());
    };

    // Sequence: a 16 gap, then Overview; for each group a 16 gap, its caption, a 6 gap and its
    // buttons.
    take (16);
    placeButton (RuntimePage::overview);
    take (16);
    placeCaption (productsLabel);
    take (6);
    placeButton (RuntimePage::align);
    placeButton (RuntimePage::edit);
    take (16);
    placeCaption (settingsLabel);
    take (6);
    placeButton (RuntimePage::plugIns);
    placeButton (RuntimePage::defaultPlugIns);
    placeButton (RuntimePage::updates);
    take (16);
    placeCaption (helpLabel);
    take (6);
    placeButton (RuntimePage::troubleshooting);
    placeButton (RuntimePage::about);

    // The page area starts after the sidebar and its one-pixel divider.
    const auto pageArea = getLocalBounds().withTrimmedLeft (std::min (getWidth(), kSidebarWidth + 1));
    for (juce::Component* c : { (juce::Component*) &overviewPage, (juce::Component*) &alignPage,
                                (juce::Component*) &editPage, (juce::Component*) &pluginSettingsPage,
                                (juce::Component*) &updatesPage, (juce::Component*) &troubleshootingPage,
                                (juce::Component*) &aboutPage })
        c->setBounds (pageArea);
}

void HelperMainView::paint (juce::Graphics& g)
{
    g.fillAll (colour (slot::windowBackground));
    g.setColour (colour (slot::sidebar));
    g.fillRect (0, 0, kSidebarWidth, getHeight());

    g.setColour (colour (slot::divider));
    g.fillRect (kSidebarWidth, 0, 1, getHeight());
    g.fillRect (0, kBrandHeight - 1, kSidebarWidth, 1);
    // This divider sits 16 pixels above the connection label, which matches the footer's top gap.
    g.fillRect (0, connectionLabel.getY() - 16, kSidebarWidth, 1);

    g.setColour (colour (connectionState == StatusIndicator::hint ? slot::positiveStrong : slot::warningStrong));
    // Centres the 7 x 7 status dot on the connection label's row.
    const float dotY = (float) connectionLabel.getY() + (float) connectionLabel.getHeight() / 2.0f - 3.5f;
    g.fillRect (juce::Rectangle<float> (20.0f, dotY, 7.0f, 7.0f));
}

juce::Colour HelperMainView::markTint() const { return colour (slot::textPrimary); }

// Copies the untouched parsed drawables each time, so repeated calls start from the original
// colours. Black becomes the primary text colour, and white does too in the logo only. Runs at
// construction and on every appearance change so the mark follows the theme.
void HelperMainView::applyMarkTint()
{
    const auto tint = markTint();
    if (logo != nullptr)
    {
        tintedLogo = logo->createCopy();
        tintedLogo->replaceColour (juce::Colours::black, tint);
        tintedLogo->replaceColour (juce::Colours::white, tint);
        markButton.setImages (tintedLogo.get());
    }
    if (wordmark != nullptr)
    {
        tintedWordmark = wordmark->createCopy();
        tintedWordmark->replaceColour (juce::Colours::black, tint);
        wordmarkButton.setImages (tintedWordmark.get());
    }
}

// Refreshes the connection text, the text roles and the live state, forwards the change to all
// seven pages, restyles text roles across the subtree and retints the mark. It reapplies the
// palette when the look and feel is an AbletonLookAndFeel, then sendLookAndFeelChange makes
// children pick up the new colours.
void HelperMainView::appearanceChanged()
{
    connectionLabel.setText (connectionText, juce::dontSendNotification);
    applyTextRoles();
    setActivityPagesLiveConnected (connectionState == StatusIndicator::hint);
    repaint();
    overviewPage.appearanceChanged();
    alignPage.appearanceChanged();
    editPage.appearanceChanged();
    pluginSettingsPage.appearanceChanged();
    updatesPage.appearanceChanged();
    troubleshootingPage.appearanceChanged();
    aboutPage.appearanceChanged();
    restyleTextRoles (*this);
    applyMarkTint();
    if (auto* lf = dynamic_cast<AbletonLookAndFeel*> (&getLookAndFeel()))
        lf->applyPalette();
    sendLookAndFeelChange();
    repaint();
}

//==============================================================================
HelperMainView::NavButton::NavButton (RuntimePage p) : juce::Button (labelFor (p)), page (p)
{
    setButtonText (labelFor (p));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    // Clicking does not take focus, so the focus ring appears only through keyboard navigation.
    setMouseClickGrabsKeyboardFocus (false);
    setPaintingIsUnclipped (true);
}

void HelperMainView::NavButton::setDot (std::optional<Tone> tone, const juce::String& tooltip)
{
    // nullopt hides the dot; the previous tone is kept but not drawn. A non-empty tooltip is
    // appended to the accessible title, as in "Updates, Update available".
    hasDot = tone.has_value();
    if (tone)
        dotTone = *tone;
    setTitle (tooltip.isNotEmpty() ? getButtonText() + ", " + tooltip : getButtonText());
    setTooltip (tooltip);
    repaint();
}

void HelperMainView::NavButton::setCount (int n)
{
    count = n;
    // Gives titles such as "Troubleshooting, 1 problem" or "..., 3 problems"; a count of zero or
    // less hides the badge.
    setTitle (n > 0 ? getButtonText() + ", " + juce::String (n) + (n == 1 ? " problem" : " problems")
                    : getButtonText());
    repaint();
}

void HelperMainView::NavButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    // Layout: a 10-pixel inset on each side, then a 16-pixel glyph plus a 10 gap, then from the
    // right the dot (7 + 8) and the badge (18 + 8); the text fills the rest, with ellipsis. Width
    // 196 gives 176, then 150 after the glyph, and 109 with both dot and badge.
    const int w = getWidth(), h = getHeight();
    const bool on = getToggleState();
    if (highlighted || on)
    {
        g.setColour (colour (slot::selectedSurface));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 2.0f);
    }
    if (hasKeyboardFocus (false))
    {
        g.setColour (colour (slot::focus));
        g.drawRoundedRectangle (1.0f, 1.0f, (float) std::max (0, w - 2), (float) std::max (0, h - 2), 2.0f, 2.0f);
    }

    const auto content = colour (on ? slot::textPrimary : slot::textSecondary);
    auto area = juce::Rectangle<int> (10, 0, std::max (0, w - 20), h);

    // When the area is narrower than 16, the glyph is centred on it and may start left of the
    // area.
    const int iconX = area.getWidth() < 16 ? area.getX() + (area.getWidth() - 16) / 2 : area.getX();
    auto glyph = glyphFor (page);
    glyph.applyTransform (juce::AffineTransform::translation ((float) iconX, (float) (h - 16) / 2.0f));
    g.setColour (content);
    g.strokePath (glyph, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));
    area.removeFromLeft (std::min (area.getWidth(), 16 + 10));

    if (hasDot)
    {
        const auto dot = area.removeFromRight (std::min (area.getWidth(), 7));
        g.setColour (toneColours (dotTone).strong);
        g.fillRect (juce::Rectangle<float> ((float) dot.getX(), (float) (h - 7) / 2.0f, 7.0f, 7.0f));
        area.removeFromRight (std::min (area.getWidth(), 8));
    }
    if (count > 0)
    {
        const auto badgeArea = area.removeFromRight (std::min (area.getWidth(), 18));
        const auto box = juce::Rectangle<float> ((float) badgeArea.getX(), (float) (h - 18) / 2.0f, 18.0f, 18.0f);
        const auto tone = toneColours (Tone::warning);
        g.setColour (tone.fill);
        g.fillRoundedRectangle (box, 2.0f);
        g.setColour (tone.border);
        g.drawRoundedRectangle (box.reduced (0.5f), 2.0f, 1.0f);
        g.setColour (tone.strong);
        g.setFont (font::label());
        g.drawText (juce::String (count), box, juce::Justification::centred, false);
        area.removeFromRight (std::min (area.getWidth(), 8));
    }

    g.setColour (content);
    g.setFont (on ? font::bodyStrong() : font::body());
    g.drawText (getButtonText(), area, juce::Justification::centredLeft, true);
}

//==============================================================================
HelperMainView::NameTooltipWindow::NameTooltipWindow (juce::Component* parent) : juce::TooltipWindow (parent, 600) {}

// For labels marked "zarnEllipsizes", the tooltip is suppressed while the text fits within the
// label's width minus its border. Every other component gets the default tooltip.
juce::String HelperMainView::NameTooltipWindow::getTipFor (juce::Component& component)
{
    if (auto* label = dynamic_cast<juce::Label*> (&component))
        if ((bool) label->getProperties().getWithDefault ("zarnEllipsizes", false))
        {
            const float needed = label->getFont().getStringWidthFloat (label->getText());
            if ((float) (label->getWidth() - label->getBorderSize().getLeftAndRight()) >= needed)
                return {};
        }
    return juce::TooltipWindow::getTipFor (component);
}
} // namespace ui
