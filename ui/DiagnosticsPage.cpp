/*
 * Builds and lays out the Troubleshooting page. The constructor creates and styles every child
 * once. setModel and setStorageModel copy fresh data into the children and switch their
 * visibility, and layoutBody works out positions from top to bottom. Problem banners are a fixed
 * pool of maxProblems: only the first shownProblems are visible and laid out, and runProblemAction
 * maps a banner index back to the stored model row. Both setters call applyHolds, so held-clip
 * detail reaches the right banners whichever model arrives last, and both end with resized() to
 * re-lay out the page.
 */
#include "ui/DiagnosticsPage.h"

#include "shared/Product.h"
#include "ui/UpdatesPage.h"

#include <cmath>

namespace ui
{
namespace
{
// Sets a label's text and font and gives it the primary text role. A minimum horizontal scale of
// 1.0 means the text is never squashed to fit.
void titleStyle (juce::Label& label, const juce::String& text, const juce::Font& f)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (f);
    label.setMinimumHorizontalScale (1.0f);
    setTextRole (label, TextRole::primary);
}

// Height of a single line in the label's font plus its top and bottom border; used for labels that
// never wrap.
int labelHeight (const juce::Label& label)
{
    return lineHeight (label.getFont()) + label.getBorderSize().getTopAndBottom();
}

// Height the label's text needs when wrapped to the given width; a negative width from a narrow
// layout is clamped to 0 first.
int wrapped (const juce::Label& label, int width)
{
    return wrappedLabelHeight (label, label.getText(), std::max (0, width));
}
} // namespace

DiagnosticsPage::DiagnosticsPage()
{
    setTitle ("Troubleshooting");
    setIntro (juce::String (juce::CharPointer_UTF8 (
        "If something isn\xe2\x80\x99t working, start here. Problems come first, each with what to do.")));

    // Each action captures its slot index, not a model row, so after setModel the same banner runs
    // whatever problem now sits at that index. The false argument keeps each banner hidden until
    // setModel shows it.
    for (int i = 0; i < maxProblems; ++i)
    {
        problemBanners[(size_t) i].onAction = [this, i] { runProblemAction (i); };
        addToContent (problemBanners[(size_t) i], false);
    }
    // The all-clear banner starts visible; setModel hides it whenever at least one problem is
    // shown.
    allClear.setContent (Tone::positive, "No problems found. Everything is working.", {}, {});
    addToContent (allClear, true);

    titleStyle (connectionTitle, "Live connection", font::section());
    titleStyle (productsTitle, "Products", font::section());
    addToContent (connectionTitle, true);
    addToContent (productsTitle, true);
    addToContent (connectionFrame, true);
    addToContent (productsFrame, true);
    // Order matters: indices 0–1 form the connection card and 2–3 the products card in layoutBody,
    // and setModel fills stateBadges in the same order.
    const char* names[] = { "Ableton Live", "Zarn device", "ALIGN", "EDIT" };
    for (size_t i = 0; i < 4; ++i)
    {
        titleStyle (stateNames[i], names[i], font::bodyStrong());
        addToContent (stateNames[i], true);
        addToContent (stateBadges[i], true);
    }

    addToContent (audioFilesFrame, true);
    addToContent (supportFrame, true);
    capsLabel (audioFilesCaps, "Audio files");
    addToContent (audioFilesCaps, true);
    titleStyle (storageSummary, {}, font::emphasis());
    addToContent (storageSummary, true);
    layout::sentence (storageExplanation, font::secondary(), TextRole::secondary);
    addToContent (storageExplanation, true);
    layout::sentence (storageNote, font::secondary(), TextRole::warning);
    addToContent (storageNote, false);
    // Each storage row has three cells: name, size and detail. Only the detail column uses the
    // secondary role and is marked to ellipsize, since it takes the remaining width and
    // setStorageModel gives it a tooltip with its full text.
    for (auto& row : storageRows)
        for (size_t c = 0; c < 3; ++c)
        {
            auto& cell = row[c];
            cell.setFont (font::secondary());
            cell.setMinimumHorizontalScale (1.0f);
            setTextRole (cell, c == 2 ? TextRole::secondary : TextRole::primary);
            if (c == 2)
                cell.getProperties().set ("zarnEllipsizes", true);
            addToContent (cell, false);
        }

    // An expanded content height of 0 means the breakdown shows no text of its own and the page
    // places the storage rows under it. On toggle, the page must therefore recompute which rows
    // are visible before it re-lays out.
    breakdown.setExpandedContentHeight (0);
    breakdown.onToggle = [this]
    {
        applyStorageRowVisibility();
        resized();
    };
    addToContent (breakdown, true);

    showFiles.setSmall (true);
    showFiles.setTooltip ("Shows the folder where Zarn keeps audio files.");
    // Every callback on this page may be empty; each handler checks before calling.
    showFiles.onClick = [this]
    {
        if (onShowAudioFiles)
            onShowAudioFiles();
    };
    addToContent (showFiles, true);

    capsLabel (supportCaps, "Support");
    addToContent (supportCaps, true);
    titleStyle (helpTitle, "Need help?", font::emphasis());
    addToContent (helpTitle, true);
    layout::sentence (helpSentence, font::secondary(), TextRole::secondary);
    // The support address comes from the product constants and is reused for the link text and its
    // mailto URL, so all three always agree.
    helpSentence.setText ("Copy the report and send it to " + juce::String (zarn::product::supportEmail) + ".",
                          juce::dontSendNotification);
    addToContent (helpSentence, true);
    supportLink.setButtonText (zarn::product::supportEmail);
    supportLink.setFont (font::bodyStrong(), false, juce::Justification::centredLeft);
    supportLink.setURL (juce::URL ("mailto:" + juce::String (zarn::product::supportEmail)));
    addToContent (supportLink, true);

    copyReport.setSmall (true);
    copyReport.setTooltip ("Copies details about your setup for Zarn support. No audio is included.");
    // The confirmation appears even when no callback is set and stays visible from then on.
    // resized() makes room for it, because layoutBody reserves space only while it is visible.
    copyReport.onClick = [this]
    {
        if (onCopySupportReport)
            onCopySupportReport();
        copyConfirmation.setText ("Support report copied.", juce::dontSendNotification);
        copyConfirmation.setVisible (true);
        resized();
    };
    addToContent (copyReport, true);
    layout::sentence (copyConfirmation, font::secondary(), TextRole::positive);
    addToContent (copyConfirmation, false);

    technical.getButton().setTooltip ("Details for support. You don't need them to use Zarn.");
    // 140 matches the height layoutBody gives technicalText below the disclosure's 40-pixel
    // header, so preferredHeight returns 180 when expanded.
    technical.setExpandedContentHeight (140);
    technical.onToggle = [this]
    {
        // The text field is shown only while expanded; layoutBody also positions it only in that
        // state.
        technicalText.setVisible (technical.isExpanded());
        resized();
    };
    addToContent (technical, true);

    // The styling is handed over as a callback that receives the slot's editor, rather than
    // applied to an editor here.
    technicalText.configure = [] (juce::TextEditor& editor)
    {
        editor.setMultiLine (true, true);
        editor.setReadOnly (true);
        editor.setCaretVisible (false);
        editor.setScrollbarsShown (true);
        editor.setFont (font::monospaced());
        styleEditor (editor);
    };
    addToContent (technicalText, false);

    // The link colour is set here and again in appearanceChanged, because the accent colour
    // follows the theme.
    supportLink.setColour (juce::HyperlinkButton::textColourId, colour (slot::accent));
}

// Dispatch order: a row that finds the EDIT bridge wins over one that clears unfinished changes,
// and any other row asks for its actionPage. Indices outside the current model's problems are
// ignored.
void DiagnosticsPage::runProblemAction (int i)
{
    if (i < 0 || i >= (int) model.problems.size())
        return;
    const auto& row = model.problems[(size_t) i];
    if (row.findsEditBridge)
    {
        if (onFindEditBridge)
            onFindEditBridge();
    }
    else if (row.clearsUnfinishedChanges)
    {
        if (onClearUnfinishedChanges)
            onClearUnfinishedChanges();
    }
    else if (onShowPage)
    {
        onShowPage (row.actionPage);
    }
}

void DiagnosticsPage::setModel (const DiagnosticsModel& newModel)
{
    model = newModel;
    // Rows beyond maxProblems stay in the model but get no banner. For example, 8 problems show 6
    // banners, yet runProblemAction can still reach rows 6 and 7 when called directly.
    shownProblems = std::min ((int) model.problems.size(), maxProblems);
    for (int i = 0; i < maxProblems; ++i)
    {
        auto& banner = problemBanners[(size_t) i];
        banner.setVisible (i < shownProblems);
        if (i >= shownProblems)
            continue;
        const auto& row = model.problems[(size_t) i];
        // The detail is passed empty here; applyHolds fills it afterwards for rows that clear
        // unfinished changes.
        banner.setContent (row.tone, row.title, row.body, {});
        banner.setAction (row.actionText, row.clearsUnfinishedChanges, row.actionTooltip);
    }
    allClear.setVisible (shownProblems == 0);

    // Badges 0 and 1 take their tone from booleans: a lost Live connection is danger, while an
    // unclaimed device is only a warning. ALIGN and EDIT carry their tone in the model.
    stateBadges[0].setStatus (model.liveState, model.liveConnected ? Tone::positive : Tone::danger);
    stateBadges[1].setStatus (model.deviceState, model.deviceClaimed ? Tone::positive : Tone::warning);
    stateBadges[2].setStatus (model.alignState, model.alignTone);
    stateBadges[3].setStatus (model.editState, model.editTone);

    // Needed because setContent above passed an empty detail to every shown banner.
    applyHolds();
    resized();
}

void DiagnosticsPage::applyHolds()
{
    juce::StringArray lines;
    // Lists at most four held clips, one per line, and counts the rest; for example, seven clips
    // give four names, then "and 3 more". With no held clips the detail is empty.
    for (int i = 0; i < std::min (heldClips.size(), 4); ++i)
        lines.add (heldClips[i]);
    if (heldClips.size() > 4)
        lines.add ("and " + juce::String (heldClips.size() - 4) + " more");
    const auto detail = lines.joinIntoString ("\n");

    // Only the banners currently shown are touched, so this relies on shownProblems from the last
    // setModel.
    for (int i = 0; i < shownProblems; ++i)
    {
        const auto& row = model.problems[(size_t) i];
        if (row.clearsUnfinishedChanges)
            problemBanners[(size_t) i].setContent (row.tone, row.title, row.body, detail);
    }
}

void DiagnosticsPage::setStorageModel (const StorageModel& storage)
{
    // When figures are unavailable, a fixed sentence replaces the summary and the Show button is
    // disabled below. An empty explanation falls back to a default sentence.
    storageSummary.setText (storage.available ? storage.summary : juce::String ("Storage figures are unavailable."),
                            juce::dontSendNotification);
    storageExplanation.setText (storage.explanation.isNotEmpty()
                                    ? storage.explanation
                                    : juce::String ("Older Live Sets can still use these files, so Zarn never deletes them."),
                                juce::dontSendNotification);
    storageNote.setText (storage.note, juce::dontSendNotification);
    storageNote.setVisible (storage.note.isNotEmpty());

    // Storage classes beyond maxStorageRows are dropped from the table.
    rowsInUse = std::min (storage.classes.size(), maxStorageRows);
    for (int i = 0; i < maxStorageRows; ++i)
    {
        auto& row = storageRows[(size_t) i];
        const bool used = i < rowsInUse;
        // Unused rows are filled from a default StorageClassRow, which blanks any text left over
        // from a longer earlier model.
        const auto values = used ? storage.classes.getReference (i) : StorageClassRow();
        row[0].setText (values.name, juce::dontSendNotification);
        row[1].setText (values.size, juce::dontSendNotification);
        row[2].setText (values.detail, juce::dontSendNotification);
        row[2].setTooltip (values.detail);
        // Only a used row flagged for attention gets the warning role. Every other row is reset to
        // primary, so an earlier warning doesn't linger.
        setTextRole (row[0], used && values.attention ? TextRole::warning : TextRole::primary);
    }
    applyStorageRowVisibility();
    showFiles.setEnabled (storage.available);

    // Kept so that a later setModel can apply the same detail to its new banners.
    heldClips = storage.heldClips;
    applyHolds();
    resized();
}

void DiagnosticsPage::setTechnicalText (const juce::String& text) { technicalText.setText (text); }

void DiagnosticsPage::applyStorageRowVisibility()
{
    // A row is visible only when the breakdown is expanded and the row holds data; this runs from
    // setStorageModel and on every toggle.
    for (int i = 0; i < maxStorageRows; ++i)
        for (auto& cell : storageRows[(size_t) i])
            cell.setVisible (breakdown.isExpanded() && i < rowsInUse);
}

// Restyles each child that draws with theme colours, then sets the link colour again from the
// current accent.
void DiagnosticsPage::appearanceChanged()
{
    restyleScaffold();
    for (auto& banner : problemBanners)
        banner.appearanceChanged();
    allClear.appearanceChanged();
    for (auto& badge : stateBadges)
        badge.appearanceChanged();
    breakdown.appearanceChanged();
    technical.appearanceChanged();
    technicalText.restyle();
    supportLink.setColour (juce::HyperlinkButton::textColourId, colour (slot::accent));
}

// Width of the badge column: the widest of a fixed list of status words in the table header font,
// plus 44 pixels of padding. A status text not in this list is not counted in the width.
int DiagnosticsPage::statusColumnWidth() const
{
    const auto f = font::tableHeader();
    int widest = 0;
    for (auto* word : { "Connected", "Not open", "Up to date", "Needs updating", "Not found", "Ready", "Needs a Plug-In",
                        "Plug-In problem", "Needs EDIT Bridge", "Needs attention", "Live not open" })
        widest = std::max (widest, (int) std::ceil (f.getStringWidthFloat (word)));
    return widest + 44;
}

// Walks the sections from top to bottom, adding to y as it goes. With place false it only measures
// and moves nothing, and it returns the bottom edge of the technical disclosure.
int DiagnosticsPage::layoutBody (juce::Rectangle<int> area, bool place)
{
    const int x = area.getX(), w = area.getWidth();
    int y = area.getY();

    // 1. Problems, or the all-clear.
    if (shownProblems == 0)
    {
        const int h = allClear.preferredHeight (w);
        if (place)
            allClear.setBounds (x, y, w, h);
        y += h;
    }
    else
    {
        for (int i = 0; i < shownProblems; ++i)
        {
            auto& banner = problemBanners[(size_t) i];
            const int h = banner.preferredHeight (w);
            if (place)
                banner.setBounds (x, y, w, h);
            // Banners are 12 pixels apart, with no gap after the last one.
            y += h + (i + 1 < shownProblems ? 12 : 0);
        }
    }
    y += 24;

    // 2.-3. The two state cards.
    const int sc = statusColumnWidth();
    // Each card is a title line over a frame of two 44-pixel rows, each with a name on the left
    // and a 24-pixel badge in the status column, offset 10 to centre it (10 + 24 + 10 = 44). The
    // single divider at 44 separates the two rows. y advances by the title, a 14-pixel gap, the
    // 88-pixel frame and a 24-pixel gap, even when only measuring.
    auto card = [&] (juce::Label& title, PanelFrame& frame, int first)
    {
        const int lh = lineHeight (title.getFont());
        const int top = y + lh + 14;
        if (place)
        {
            title.setBounds (x, y, w, lh + 2);
            for (int r = 0; r < 2; ++r)
            {
                const int rowY = top + 44 * r;
                stateNames[(size_t) (first + r)].setBounds (x + 16, rowY, std::max (0, w - sc - 32), 44);
                auto& badge = stateBadges[(size_t) (first + r)];
                badge.setBounds (x + w - sc, rowY + 10, badge.preferredWidth(), 24);
            }
            frame.setBounds (x, top, w, 88);
            frame.setRowDividers ({ 44 });
        }
        y = top + 88 + 24;
    };
    card (connectionTitle, connectionFrame, 0);
    card (productsTitle, productsFrame, 2);

    // 4.-7. Audio files and support, side by side.
    const int lw = (w - 16) / 2;
    const int rw = w - lw - 16;
    const int leftX = x + 16, leftW = std::max (0, lw - 32);
    const int rightX = x + lw + 16 + 16, rightW = std::max (0, rw - 32);
    // Both columns start 16 pixels below the panels' top edge at y.
    const int top = y + 16;

    int ly = top;
    auto placeLeft = [&] (juce::Component& c, int h, int width)
    {
        if (place)
            c.setBounds (leftX, ly, width, h);
        ly += h;
    };
    placeLeft (audioFilesCaps, labelHeight (audioFilesCaps), leftW);
    ly += 8;
    placeLeft (storageSummary, labelHeight (storageSummary), leftW);
    ly += 8;
    placeLeft (storageExplanation, wrapped (storageExplanation, leftW), leftW);
    // The note takes space only when setStorageModel gave it text.
    if (storageNote.isVisible())
    {
        ly += 8;
        placeLeft (storageNote, wrapped (storageNote, leftW), leftW);
    }
    ly += 12;
    if (place)
        showFiles.setBounds (leftX, ly, showFiles.preferredWidth(), showFiles.preferredHeight());
    // Reserves a fixed 32 pixels for the button, whatever its preferred height, then an 8-pixel
    // gap.
    ly += 32 + 8;
    placeLeft (breakdown, breakdown.preferredHeight(), leftW);
    if (breakdown.isExpanded())
    {
        for (int i = 0; i < rowsInUse; ++i)
        {
            auto& row = storageRows[(size_t) i];
            const int h = labelHeight (row[0]);
            if (place)
            {
                // The inner width is split into fifths: two for the name, one for the size, and
                // the detail takes the rest, so rounding never leaves a gap. For example, leftW =
                // 360 gives 144, 72 and 144.
                row[0].setBounds (leftX, ly, 2 * leftW / 5, h);
                row[1].setBounds (leftX + 2 * leftW / 5, ly, leftW / 5, h);
                row[2].setBounds (leftX + 3 * leftW / 5, ly, leftW - 3 * leftW / 5, h);
            }
            ly += h + 2;
        }
    }
    const int leftH = ly - y; // content heights count from the panel's top

    int ry = top;
    auto placeRight = [&] (juce::Component& c, int h, int width, int dx = 0)
    {
        if (place)
            c.setBounds (rightX + dx, ry, width, h);
        ry += h;
    };
    placeRight (supportCaps, labelHeight (supportCaps), rightW);
    ry += 8;
    placeRight (helpTitle, labelHeight (helpTitle), rightW);
    ry += 8;
    placeRight (helpSentence, wrapped (helpSentence, rightW), rightW);
    ry += 8;
    // The link is only as wide as its text plus 8 pixels, capped at the column width, so clicks to
    // its right don't open it. The dx offset lines it up with the text inside the help sentence's
    // border.
    const int linkW = std::min (rightW, (int) std::ceil (font::bodyStrong().getStringWidthFloat (supportLink.getButtonText())) + 8);
    placeRight (supportLink, labelHeight (helpTitle), linkW, helpSentence.getBorderSize().getLeft() - 1);
    ry += 12;
    if (place)
        copyReport.setBounds (rightX, ry, copyReport.preferredWidth(), copyReport.preferredHeight());
    ry += 32;
    if (copyConfirmation.isVisible())
    {
        ry += 8;
        placeRight (copyConfirmation, labelHeight (copyConfirmation), rightW);
    }
    const int rightH = ry - y;

    // Both panels take the taller column's height plus 16 pixels of bottom padding, so they end
    // level.
    const int contentH = std::max (leftH, rightH);
    if (place)
    {
        audioFilesFrame.setBounds (x, y, lw, contentH + 16);
        supportFrame.setBounds (x + lw + 16, y, rw, contentH + 16);
    }
    y += contentH + 40;

    // 8. Technical details.
    const int th = technical.preferredHeight();
    if (place)
    {
        technical.setBounds (x, y, w, th);
        if (technical.isExpanded())
            technicalText.setBounds (x, y + 40, w, 140);
    }
    return y + th;
}
} // namespace ui
