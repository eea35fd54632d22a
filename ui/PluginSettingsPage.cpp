/*
 * Shows one DiscoveryPageModel in one of two modes: the Plug-Ins tables of rows with status badges
 * and location buttons, or the Default Plug-Ins choices for ALIGN and EDIT. setModel keeps a copy
 * of the model and fills the nine fixed integration slots. It grows the pooled found-editor and
 * unsupported-ALIGN rows as needed, then calls applyDefaults and showDefaults, which recomputes
 * visibility and calls resized. Whether a row's two buttons may appear is stored as a "wanted"
 * property on each button; the apply functions write it and refreshVisibility and
 * actionColumnWidth read it. layoutBody and layoutTable take a place flag so the same arithmetic
 * can measure height without moving anything.
 */
#include "ui/PluginSettingsPage.h"

#include "ui/StatusWording.h"

#include <cmath>

namespace ui
{
namespace
{
// juce::String built from a plain char pointer expects ASCII, so every literal holding escaped
// multi-byte sequences goes through CharPointer_UTF8 here.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Shared because setUpRow puts them on a fresh row and applyRow puts them back whenever a row
// returns to the notDetected or loadFailed state.
const juce::String chooseLocationText = utf8 ("Choose location\xe2\x80\xa6");
const juce::String chooseLocationTip = "Pick where this plug-in is installed, if Zarn found the wrong copy.";
const juce::String standardTip = "Goes back to the plug-in in its usual folder.";

// A minimum horizontal scale of 1.0 stops the label squeezing its glyphs to fit; it truncates
// instead.
void sectionTitle (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font::section());
    label.setMinimumHorizontalScale (1.0f);
    setTextRole (label, TextRole::primary);
}

void sentence (juce::Label& label, const juce::String& text, const juce::Font& f = font::secondary())
{
    layout::sentence (label, f, TextRole::secondary);
    label.setText (text, juce::dontSendNotification);
}

void columnHeader (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font::tableHeader());
    label.setMinimumHorizontalScale (1.0f);
    setTextRole (label, TextRole::muted);
}

// The flag records whether the model offers this button, separate from visibility:
// refreshVisibility shows a button only when its row is shown and it is wanted, and isWanted falls
// back to false for a button never marked.
void setWanted (AbletonButton& button, bool wanted) { button.getProperties().set ("wanted", wanted); }
bool isWanted (const AbletonButton& button) { return (bool) button.getProperties().getWithDefault ("wanted", false); }

// The banner's action is wired in the constructor to onShowPluginsPage, so either missing banner
// leads back to the Plug-Ins page.
void setMissing (Banner& banner, const juce::String& title)
{
    banner.setContent (Tone::neutralBanner, title, {}, {});
    banner.setAction ("Go to Plug-Ins", false, "Opens the list of plug-ins Zarn found.");
}
} // namespace

// The message takes priority over the scan line, and a full stop is added unless the suffix
// already ends in one or in the escaped character checked here. For example, an empty message and
// the scan line "Found 3 plug-ins" give the fixed sentence, a space, then "Found 3 plug-ins.". If
// both are empty, the fixed sentence stands alone.
juce::String PluginSettingsPage::pluginsIntro (const DiscoveryPageModel& values)
{
    juce::String intro = "The plug-ins ALIGN and EDIT can work with on this computer.";
    const auto suffix = values.message.isNotEmpty() ? values.message : values.scanLine;
    if (suffix.isNotEmpty())
    {
        intro << " " << suffix;
        if (! suffix.endsWith (".") && ! suffix.endsWith (utf8 ("\xe2\x80\xa6")))
            intro << ".";
    }
    return intro;
}

// Builds every component once. The last two calls start the page on Plug-Ins with a consistent
// visible set and apply the current colours.
PluginSettingsPage::PluginSettingsPage()
{
    addEditor.setButtonText (utf8 ("Add an editor\xe2\x80\xa6"));

    addToContent (emptyCatalog, false);
    addToContent (interrupted, false);

    sectionTitle (alignTitle, "ALIGN Plug-Ins");
    sentence (alignSentence, "ALIGN uses the one chosen in Default Plug-Ins.");
    sectionTitle (editTitle, "EDIT Plug-Ins");
    sentence (editSentence, "Choose one in the EDITOR menu on the EDIT panel.");
    alignFrame.setHeaderHeight (36);
    editFrame.setHeaderHeight (36);
    columnHeader (alignPluginHeader, "Plug-In");
    columnHeader (alignStatusHeader, "Status");
    columnHeader (editPluginHeader, "Plug-In");
    columnHeader (editStatusHeader, "Status");
    sentence (alignEmpty, "No supported plug-in found.", font::body());
    sentence (editEmpty, "No supported plug-in found.", font::body());
    // The casts give the initializer list a single element type so that labels, frames and buttons
    // can share one loop.
    for (juce::Component* c : { (juce::Component*) &alignTitle, (juce::Component*) &alignSentence,
                                (juce::Component*) &editTitle, (juce::Component*) &editSentence,
                                (juce::Component*) &alignFrame, (juce::Component*) &editFrame,
                                (juce::Component*) &alignPluginHeader, (juce::Component*) &alignStatusHeader,
                                (juce::Component*) &editPluginHeader, (juce::Component*) &editStatusHeader })
        addToContent (*c, true);
    addToContent (alignEmpty, false);
    addToContent (editEmpty, false);

    searchButton.setTooltip ("Looks for new or updated plug-ins on this computer. Takes a few seconds.");
    searchButton.onClick = [this] { if (onSearchPlugins) onSearchPlugins(); };
    findEditors.setSmall (true);
    findEditors.onClick = [this] { if (onFindMoreEditors) onFindMoreEditors(); };
    addEditor.setSmall (true);
    addEditor.setTooltip (utf8 ("Choose an editor plug-in Zarn didn\xe2\x80\x99t find. It hasn\xe2\x80\x99t been tested with Zarn."));
    addEditor.onClick = [this] { if (onAddEditor) onAddEditor(); };
    addToContent (findEditors, true);
    addToContent (addEditor, true);

    // All nine integration slots are styled once here; found and unsupported rows are created
    // later, in setModel, only when a model needs them.
    for (auto& row : integrationRows)
        setUpRow (row);

    sectionTitle (alignDefaultTitle, "ALIGN");
    sectionTitle (editDefaultTitle, "EDIT");
    sentence (editDefaultSentence, "You can change it on the EDIT panel.");
    for (auto* label : { &alignUsesLabel, &editStartsLabel })
    {
        label->setFont (font::bodyStrong());
        label->setMinimumHorizontalScale (1.0f);
        setTextRole (*label, TextRole::primary);
    }
    alignUsesLabel.setText ("ALIGN uses", juce::dontSendNotification);
    editStartsLabel.setText ("EDIT starts with", juce::dontSendNotification);
    // applyDefaults fills and selects the boxes without notification, so these handlers fire only
    // when the user picks an item.
    alignChoice.onChange = [this] { choiceChanged (false); };
    editChoice.onChange = [this] { choiceChanged (true); };
    for (auto* label : { &alignSingle, &editSingle })
    {
        layout::name (*label, font::body(), TextRole::primary);
        label->setJustificationType (juce::Justification::centredRight);
    }
    setMissing (alignMissing, "No supported ALIGN plug-in is installed.");
    setMissing (editMissing, "No supported EDIT plug-in is installed.");
    alignMissing.onAction = [this] { if (onShowPluginsPage) onShowPluginsPage(); };
    editMissing.onAction = [this] { if (onShowPluginsPage) onShowPluginsPage(); };
    for (juce::Component* c : { (juce::Component*) &alignDefaultTitle, (juce::Component*) &editDefaultTitle,
                                (juce::Component*) &editDefaultSentence, (juce::Component*) &alignDefaultFrame,
                                (juce::Component*) &editDefaultFrame, (juce::Component*) &alignUsesLabel,
                                (juce::Component*) &editStartsLabel, (juce::Component*) &alignChoice,
                                (juce::Component*) &editChoice, (juce::Component*) &alignSingle,
                                (juce::Component*) &editSingle, (juce::Component*) &alignMissing,
                                (juce::Component*) &editMissing })
        addToContent (*c, false);

    // Runs with the still-empty model, so every row is not in use and every default-page control
    // is hidden until the first setModel.
    showDefaults (false);
    appearanceChanged();
}

// Gives a row its fonts, small buttons and initial locate text. The per-model texts, tooltips,
// handlers and wanted flags come from applyRow, applyFoundRow or applyUnsupportedAlignRow on every
// setModel.
void PluginSettingsPage::setUpRow (Row& row)
{
    layout::name (row.name, font::bodyStrong(), TextRole::primary);
    layout::name (row.detail, font::secondary(), TextRole::secondary);
    row.locate.setSmall (true);
    row.locate.setButtonText (chooseLocationText);
    row.locate.setTooltip (chooseLocationTip);
    row.second.setSmall (true);
    row.second.setTooltip (standardTip);
    for (juce::Component* c : { (juce::Component*) &row.name, (juce::Component*) &row.detail,
                                (juce::Component*) &row.badge, (juce::Component*) &row.locate,
                                (juce::Component*) &row.second })
        addToContent (*c, false);
}

// Fills an integration slot from its model entry. The row's table follows entry.isEdit, and the
// component IDs carry the slot index.
void PluginSettingsPage::applyRow (Row& row, const IntegrationRowModel& entry, int index)
{
    row.isEditRow = entry.isEdit;
    row.name.setText (entry.name, juce::dontSendNotification);
    row.name.setTooltip (entry.name);

    // A version "7.1" with locationSource "custom" gives "Version 7.1", a separator and "Location
    // chosen by you". An empty version gives "Version unknown" with nothing appended for a
    // standard location.
    auto detail = entry.version.isNotEmpty() ? "Version " + entry.version : juce::String ("Version unknown");
    if (entry.locationSource == "custom")
        detail << utf8 (" \xc2\xb7 ") << "Location chosen by you";
    row.detail.setText (detail, juce::dontSendNotification);
    row.detail.setTooltip (detail);

    const auto& s = entry.state;
    // "supported" and "ready" show as positive, "loadFailed" as danger, and every other state,
    // including "notDetected", as neutral.
    const auto tone = (s == "supported" || s == "ready") ? Tone::positive : s == "loadFailed" ? Tone::danger : Tone::neutral;
    row.badge.setStatus (copy::pluginStateWord (s), tone);
    row.badge.setTooltip (copy::pluginStateHover (s, entry.name, entry.reason, entry.qualifiedVersions));

    // A plug-in that was not found or failed to load gets the prominent outlined "Choose
    // location". Otherwise the same button becomes a quieter text-style "Change location".
    if (s == "notDetected" || s == "loadFailed")
    {
        row.locate.setVariant (AbletonButton::outlined);
        row.locate.setButtonText (chooseLocationText);
        row.locate.setTooltip (chooseLocationTip);
    }
    else
    {
        row.locate.setVariant (AbletonButton::text);
        row.locate.setButtonText ("Change location");
        row.locate.setTooltip ("Only needed if Zarn found the wrong copy of this plug-in.");
    }
    // The id is copied into the handlers so a click reports this entry even after model is
    // replaced by a later setModel.
    const auto id = entry.id;
    row.locate.onClick = [this, id] { if (onChoosePluginLocation) onChoosePluginLocation (id); };
    row.second.setButtonText ("Use standard location");
    row.second.setTooltip (standardTip);
    row.second.onClick = [this, id] { if (onUseStandardLocation) onUseStandardLocation (id); };
    // Only these two flags decide whether the buttons can show; their texts are set regardless.
    setWanted (row.locate, entry.offersLocation);
    setWanted (row.second, entry.offersStandardLocation);

    row.name.setComponentID ("integration-row-" + juce::String (index));
    row.detail.setComponentID ("integration-detail-" + juce::String (index));
    row.badge.setComponentID ("integration-state-" + juce::String (index));
}

// Found editors always go to the EDIT table and never offer a location button. Their second button
// becomes "Remove", and it is wanted only for editors the user added.
void PluginSettingsPage::applyFoundRow (Row& row, const FoundEditorRowModel& editor, int index)
{
    row.isEditRow = true;
    row.name.setText (editor.name, juce::dontSendNotification);
    row.name.setTooltip (editor.name);
    const auto detail = copy::foundEditorDetail (editor.version, editor.addedByUser);
    row.detail.setText (detail, juce::dontSendNotification);
    row.detail.setTooltip (detail);
    row.badge.setStatus (copy::foundEditorStateWord (editor.untested), editor.untested ? Tone::warning : Tone::positive);
    row.badge.setTooltip (copy::foundEditorHover (editor.untested));
    setWanted (row.locate, false);
    row.second.setButtonText ("Remove");
    row.second.setTooltip ("Removes this editor from the list. The plug-in itself stays installed.");
    const auto id = editor.id;
    row.second.onClick = [this, id] { if (onRemoveEditor) onRemoveEditor (id); };
    setWanted (row.second, editor.addedByUser);
    row.name.setComponentID ("found-editor-row-" + juce::String (index));
    row.badge.setComponentID ("found-editor-state-" + juce::String (index));
}

// Candidates go to the ALIGN table with neither button wanted, so such a row shows only its name,
// detail and a neutral badge.
void PluginSettingsPage::applyUnsupportedAlignRow (Row& row, const FoundEditorRowModel& plugin, int index)
{
    row.isEditRow = false;
    row.name.setText (plugin.name, juce::dontSendNotification);
    row.name.setTooltip (plugin.name);
    const auto detail = copy::foundEditorDetail (plugin.version, false);
    row.detail.setText (detail, juce::dontSendNotification);
    row.detail.setTooltip (detail);
    row.badge.setStatus ("Not supported yet", Tone::neutral);
    row.badge.setTooltip (utf8 ("ALIGN doesn\xe2\x80\x99t work with ") + plugin.name
                          + " yet. It works with VocAlign 6 and 7, Standard and Pro.");
    setWanted (row.locate, false);
    setWanted (row.second, false);
    row.name.setComponentID ("unsupported-align-row-" + juce::String (index));
    row.badge.setComponentID ("unsupported-align-state-" + juce::String (index));
}

// The copy is kept because choiceChanged, refreshVisibility and showDefaults read it later. Only
// the first integrationSlots entries get a row.
void PluginSettingsPage::setModel (const DiscoveryPageModel& newModel)
{
    model = newModel;

    for (int i = 0; i < integrationSlots; ++i)
    {
        auto& row = integrationRows[(size_t) i];
        row.inUse = i < (int) model.integrations.size();
        if (row.inUse)
            applyRow (row, model.integrations[(size_t) i], i);
    }

    // The pool only grows; surplus rows stay allocated but are marked not in use, so
    // refreshVisibility hides them. For example, three pooled rows and one entry leave rows 1 and
    // 2 unused. A pool holds one kind of entry, so a reused row always gets the same apply
    // function.
    auto fill = [this] (std::vector<std::unique_ptr<Row>>& rows, const std::vector<FoundEditorRowModel>& entries,
                        bool found)
    {
        while (rows.size() < entries.size())
        {
            rows.push_back (std::make_unique<Row>());
            setUpRow (*rows.back());
        }
        for (size_t i = 0; i < rows.size(); ++i)
        {
            rows[i]->inUse = i < entries.size();
            if (! rows[i]->inUse)
                continue;
            if (found)
                applyFoundRow (*rows[i], entries[i], (int) i);
            else
                applyUnsupportedAlignRow (*rows[i], entries[i], (int) i);
        }
    };
    fill (foundRows, model.foundEditors, true);
    fill (unsupportedRows, model.unsupportedAlignCandidates, false);

    const auto searching = utf8 ("Searching\xe2\x80\xa6");
    searchButton.setBusy (model.scanning, searching);
    findEditors.setBusy (model.searchingEditors, searching);
    addEditor.setBusy (model.addingEditor, utf8 ("Adding\xe2\x80\xa6"));
    findEditors.setTooltip (model.searchingEditors
                                ? juce::String ("Checking each plug-in on this computer. This can take a minute.")
                                : utf8 ("Looks for other editor plug-ins that may work with EDIT. They haven\xe2\x80\x99t been tested with Zarn."));

    // Banners get their text even when it is empty; refreshVisibility shows each one only when its
    // text is non-empty.
    emptyCatalog.setContent (Tone::warning, model.emptyState, {}, {});
    interrupted.setContent (Tone::warning, model.editorSearchLine, {}, {});

    // Re-showing the current mode refreshes the intro, which depends on the model's message and
    // scan line, and then recomputes visibility and layout.
    applyDefaults (model);
    showDefaults (showingDefaults);
}

// Each option is an (id, display text) pair. JUCE ComboBox item IDs start at 1 because 0 means no
// selection, so option i gets ID i + 1. A chosen id that is not among the options selects the
// first item. For example, options a and b with chosen "b" get IDs 1 and 2 and select 2. The
// single-option label is filled only for exactly one option, using onlyLabel when it is set.
void PluginSettingsPage::applyDefaults (const DiscoveryPageModel& values)
{
    auto side = [] (juce::ComboBox& box, juce::Label& single, const std::vector<DiscoveryPageModel::Option>& options,
                    const juce::String& chosen, const juce::String& onlyLabel)
    {
        box.clear (juce::dontSendNotification);
        int selected = 0;
        for (size_t i = 0; i < options.size(); ++i)
        {
            box.addItem (options[i].second, (int) i + 1);
            if (options[i].first == chosen)
                selected = (int) i + 1;
        }
        if (! options.empty())
            box.setSelectedId (selected > 0 ? selected : 1, juce::dontSendNotification);

        const auto text = options.size() == 1 ? (onlyLabel.isNotEmpty() ? onlyLabel : options[0].second) : juce::String();
        single.setText (text, juce::dontSendNotification);
        single.setTooltip (text);
    };
    side (alignChoice, alignSingle, values.alignOptions, values.alignChoice, values.alignOnlyOptionLabel);
    side (editChoice, editSingle, values.editOptions, values.editChoice, values.editOnlyOptionLabel);
}

// Maps the selected item ID n back to options[n - 1].first. This is valid because the box items
// and model were filled from the same model in setModel. An ID of 0 (nothing selected) or one out
// of range raises nothing.
void PluginSettingsPage::choiceChanged (bool edit)
{
    const auto& options = edit ? model.editOptions : model.alignOptions;
    const int n = (edit ? editChoice : alignChoice).getSelectedId();
    if (n < 1 || n > (int) options.size())
        return;
    const auto& callback = edit ? onEditDefaultChosen : onAlignDefaultChosen;
    if (callback)
        callback (options[(size_t) n - 1].first);
}

// The Defaults mode has no header action, while Plug-Ins puts the search button in the header.
// resized then runs so the layout matches the newly visible set.
void PluginSettingsPage::showDefaults (bool defaults)
{
    showingDefaults = defaults;
    if (defaults)
    {
        setTitle ("Default Plug-Ins");
        setIntro ("Which plug-in ALIGN uses, and which editor EDIT starts with.");
        setHeaderActions ({});
    }
    else
    {
        setTitle ("Plug-Ins");
        setIntro (pluginsIntro (model));
        setHeaderActions ({ &searchButton });
    }
    refreshVisibility();
    resized();
}

// The order is integration, found, then unsupported rows. layoutTable walks this list, so within
// each table the integration rows come first.
std::vector<PluginSettingsPage::Row*> PluginSettingsPage::allRows()
{
    std::vector<Row*> rows;
    for (auto& row : integrationRows)
        rows.push_back (&row);
    for (auto& row : foundRows)
        rows.push_back (row.get());
    for (auto& row : unsupportedRows)
        rows.push_back (row.get());
    return rows;
}

// P is the Plug-Ins mode. A row shows only when in use on that page, and each button also needs
// its wanted flag. A table's empty sentence appears when no shown row belongs to that table.
void PluginSettingsPage::refreshVisibility()
{
    const bool P = ! showingDefaults;
    searchButton.setVisible (P);
    addEditor.setVisible (P);
    emptyCatalog.setVisible (P && model.emptyState.isNotEmpty());
    interrupted.setVisible (P && model.editorSearchLine.isNotEmpty());
    for (juce::Component* c : { (juce::Component*) &alignTitle, (juce::Component*) &editTitle,
                                (juce::Component*) &alignSentence, (juce::Component*) &editSentence,
                                (juce::Component*) &alignFrame, (juce::Component*) &editFrame,
                                (juce::Component*) &alignPluginHeader, (juce::Component*) &alignStatusHeader,
                                (juce::Component*) &editPluginHeader, (juce::Component*) &editStatusHeader,
                                (juce::Component*) &findEditors })
        c->setVisible (P);

    bool alignHasRow = false, editHasRow = false;
    for (auto* row : allRows())
    {
        const bool shown = row->inUse && P;
        row->name.setVisible (shown);
        row->detail.setVisible (shown);
        row->badge.setVisible (shown);
        row->locate.setVisible (shown && isWanted (row->locate));
        row->second.setVisible (shown && isWanted (row->second));
        if (shown)
            (row->isEditRow ? editHasRow : alignHasRow) = true;
    }
    alignEmpty.setVisible (P && ! alignHasRow);
    editEmpty.setVisible (P && ! editHasRow);

    // On the Defaults page, n options decide the controls: 0 shows the missing banner, 1 shows the
    // plain label, and more than 1 shows the combo box. The frame and its lead label appear
    // whenever n is at least 1.
    const bool D = showingDefaults;
    alignDefaultTitle.setVisible (D);
    editDefaultTitle.setVisible (D);
    editDefaultSentence.setVisible (D);
    auto side = [D] (size_t n, PanelFrame& frame, juce::Label& label, juce::ComboBox& box, juce::Label& single, Banner& missing)
    {
        frame.setVisible (D && n > 0);
        label.setVisible (D && n > 0);
        box.setVisible (D && n > 1);
        single.setVisible (D && n == 1);
        missing.setVisible (D && n == 0);
    };
    side (model.alignOptions.size(), alignDefaultFrame, alignUsesLabel, alignChoice, alignSingle, alignMissing);
    side (model.editOptions.size(), editDefaultFrame, editStartsLabel, editChoice, editSingle, editMissing);
}

// Returns the widest pair of wanted buttons among rows in use, with an 8 px gap when a row wants
// both. For example, locate at 120 and second at 150 give 278. Unsupported rows are skipped; they
// never want a button.
int PluginSettingsPage::actionColumnWidth() const
{
    int widest = 0;
    auto count = [&widest] (const Row& row)
    {
        if (! row.inUse)
            return;
        int width = 0;
        const bool locate = isWanted (row.locate);
        if (locate)
            width = row.locate.preferredWidth();
        if (isWanted (row.second))
            width += row.second.preferredWidth() + (locate ? 8 : 0);
        widest = std::max (widest, width);
    };
    for (auto& row : integrationRows)
        count (row);
    for (auto& row : foundRows)
        count (*row);
    return widest;
}

// Re-applies colours from the current palette to the scaffold, the four banners, every pooled
// row's badge (including rows not in use) and both combo boxes.
void PluginSettingsPage::appearanceChanged()
{
    restyleScaffold();
    for (auto* banner : { &emptyCatalog, &interrupted, &alignMissing, &editMissing })
        banner->appearanceChanged();
    for (auto* row : allRows())
        row->badge.appearanceChanged();
    for (auto* box : { &alignChoice, &editChoice })
    {
        box->setColour (juce::ComboBox::backgroundColourId, colour (slot::fieldBackground));
        box->setColour (juce::ComboBox::textColourId, colour (slot::textPrimary));
        box->setColour (juce::ComboBox::outlineColourId, colour (slot::strongOutline));
    }
}

// Returns the y below the table. With place false, it only measures.
int PluginSettingsPage::layoutTable (juce::Rectangle<int> area, int top, bool editTable, PanelFrame& frame,
                                     juce::Label& pluginHeader, juce::Label& statusHeader, juce::Label& emptyLabel,
                                     bool place)
{
    const int x = area.getX(), w = area.getWidth();
    const int innerX = x + 16, innerW = std::max (w - 32, 0);
    const int acw = actionColumnWidth();
    int sw = 0;
    const auto f = font::tableHeader();
    // sw is the widest of the listed status words in the header font, so the status column has the
    // same width whatever states are on screen.
    for (auto* word : { "Supported", "Not fully tested", "Not yet tested", "Not supported", "Won't open",
                        "Not installed", "Untested", "Not supported yet" })
        sw = std::max (sw, (int) std::ceil (f.getStringWidthFloat (word)));

    // For example, with x 0 and w 600: innerX is 16 and innerW is 568. An action column of 278 and
    // sw of 100 then give statusX = 16 + 568 - 278 - 100 - 60 = 146 and a text width of 114.
    const int statusX = innerX + innerW - acw - sw - 60;
    const int textW = statusX - innerX - 16;
    if (place)
    {
        pluginHeader.setBounds (innerX, top, std::max (0, textW), 36);
        statusHeader.setBounds (statusX, top, sw + 44, 36);
    }
    int y = top + 36;
    std::vector<int> dividers;
    bool first = true;
    // Reads the visibility that refreshVisibility set, so layout has to run after it. Each row is
    // 64 px tall, and dividers are recorded relative to top, between rows only.
    for (auto* row : allRows())
    {
        if (! row->name.isVisible() || row->isEditRow != editTable)
            continue;
        if (! first)
            dividers.push_back (y - top);
        first = false;
        const int l1 = lineHeight (row->name.getFont()), l2 = lineHeight (row->detail.getFont());
        // Name and detail are centred as a pair within a 58 px band at the top of the 64 px row.
        const int ny = y + (58 - l1 - l2) / 2;
        if (place)
        {
            row->name.setBounds (innerX, ny, std::max (0, textW), l1 + 2);
            row->detail.setBounds (innerX, ny + l1 + 4, std::max (0, textW), l2 + 2);
            row->badge.setBounds (statusX, y + 20, row->badge.preferredWidth(), 24);
            // Buttons fill in from the right edge: the second button first, then locate to its
            // left with an 8 px gap.
            int r = innerX + innerW;
            if (row->second.isVisible())
            {
                const int bw = row->second.preferredWidth(), bh = row->second.preferredHeight();
                row->second.setBounds (r - bw, y + (64 - bh) / 2, bw, bh);
                r -= bw + 8;
            }
            if (row->locate.isVisible())
            {
                const int bw = row->locate.preferredWidth(), bh = row->locate.preferredHeight();
                row->locate.setBounds (r - bw, y + (64 - bh) / 2, bw, bh);
            }
        }
        y += 64;
    }
    if (emptyLabel.isVisible())
    {
        // Wraps to the header span, status column plus text width, while the bounds use the full
        // inner width.
        const int h = wrappedLabelHeight (emptyLabel, emptyLabel.getText(), std::max (0, sw + 44 + textW));
        if (place)
            emptyLabel.setBounds (innerX, y + 16, innerW, h);
        y += h + 32;
    }
    if (place)
    {
        // The frame spans the header, all rows and any empty sentence.
        frame.setBounds (x, top, w, y - top);
        frame.setRowDividers (dividers);
    }
    return y;
}

// c is the running y. The Defaults mode returns c minus the trailing 24 px gap after the EDIT
// side, while the Plug-Ins mode returns the EDIT table's bottom.
int PluginSettingsPage::layoutBody (juce::Rectangle<int> area, bool place)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    int c = y;

    if (showingDefaults)
    {
        auto side = [&] (juce::Label& title, juce::Label* sentenceLabel, Banner& missing, PanelFrame& frame,
                         juce::Label& label, juce::ComboBox& box, juce::Label& single)
        {
            auto header = juce::Rectangle<int> (x, c, w, std::max (0, y + h - c));
            // The header helper's return serves as the y below the header, and 12 px of space
            // follows it.
            c = layout::sectionHeader (header, title, sentenceLabel, {}, place) + 12;
            if (! missing.isVisible())
            {
                // The control column takes two-thirds of the width, capped at 332. For example, w
                // 600 gives min(400, 332) = 332, so the box starts at x + 284 and is 300 wide. The
                // box and the single label share the same column, and visibility picks which one
                // shows.
                const int k = std::min (w - w / 3, 332);
                if (place)
                {
                    frame.setBounds (x, c, w, 64);
                    label.setBounds (x + 16, c, w / 3, 64);
                    box.setBounds (x + w - k + 16, c + 14, std::max (0, k - 32), 36);
                    single.setBounds (x + w - k + 16, c, std::max (0, k - 32), 64);
                }
                c += 64 + 24;
            }
            else
            {
                const int bh = missing.preferredHeight (w);
                if (place)
                    missing.setBounds (x, c, w, bh);
                c += bh + 24;
            }
        };
        side (alignDefaultTitle, nullptr, alignMissing, alignDefaultFrame, alignUsesLabel, alignChoice, alignSingle);
        side (editDefaultTitle, &editDefaultSentence, editMissing, editDefaultFrame, editStartsLabel, editChoice, editSingle);
        return c - 24;
    }

    // The interrupted banner comes before the empty-catalog banner, and each takes space only when
    // visible.
    for (auto* banner : { &interrupted, &emptyCatalog })
        if (banner->isVisible())
        {
            const int bh = banner->preferredHeight (w);
            if (place)
                banner->setBounds (x, c, w, bh);
            c += bh + 24;
        }

    auto alignHeader = juce::Rectangle<int> (x, c, w, std::max (0, y + h - c));
    const int S1 = layout::sectionHeader (alignHeader, alignTitle, &alignSentence, {}, place);
    const int yA = layoutTable (area, S1 + 12, false, alignFrame, alignPluginHeader, alignStatusHeader, alignEmpty, place);
    // The EDIT section starts 24 px below the ALIGN table, and its header carries the add and find
    // editor buttons.
    auto editHeader = juce::Rectangle<int> (x, yA + 24, w, std::max (0, y + h - yA - 24));
    const int S2 = layout::sectionHeader (editHeader, editTitle, &editSentence, { &addEditor, &findEditors }, place);
    return layoutTable (area, S2 + 12, true, editFrame, editPluginHeader, editStatusHeader, editEmpty, place);
}
} // namespace ui
