/*
 * Implements one page class for two workflows. The align flag is fixed at construction and picks
 * the titles and header buttons. It also decides whether the clip area holds Guide, Dub and extra
 * Dub rows, or a single clip row plus the EDIT Bridge line. The controller pushes an ActivityInfo
 * through setInfo, which copies it, updates the banners, step tracker, clip line, badge and
 * details, then calls resized so that layoutBody runs again. layoutBody both measures and places:
 * with place false it only returns the bottom edge. Each button forwards to a std::function that
 * may be unset.
 */
#include "ui/ActivityPage.h"

#include <cmath>

namespace ui
{
ActivityPage::ActivityPage (bool align)
    : guideRow (align ? "Guide" : "Clip", align ? "No Guide clip yet" : "No clip open in EDIT yet"),
      isAlign (align),
      headerButton (align ? "Open ALIGN panel" : "Open EDIT panel", AbletonButton::primary)
{
    setTitle (align ? "ALIGN" : "EDIT");
    setIntro (align ? "What ALIGN is doing in your Live Set. You work on the ALIGN panel in Live."
                    : "What EDIT is doing in your Live Set. You work on the EDIT panel in Live.");

    // Callbacks are looked up at click time, so they can be assigned after construction. An unset
    // callback makes the click do nothing.
    headerButton.onClick = [this] { if (onOpenPanel) onOpenPanel(); };
    openEditorButton.onClick = [this] { if (onOpenEditor) onOpenEditor(); };
    exportButton.onClick = [this] { if (onExport) onExport(); };
    openEditorButton.setTooltip ("Opens VocAlign here with the Guide and Dub set in Live.");
    exportButton.setTooltip ("Saves the aligned Dub to the ALIGN folder in your Music folder.");
    // Both buttons start disabled, and nothing in this file enables them.
    openEditorButton.setEnabled (false);
    exportButton.setEnabled (false);
    if (align)
        setHeaderActions ({ &openEditorButton, &exportButton, &headerButton });
    else
        setHeaderActions ({ &headerButton });
    statusBanner.onAction = [this] { runBannerAction(); };

    sectionLabel.setText (align ? "Clips" : "Clip", juce::dontSendNotification);
    sectionLabel.setFont (font::section());
    sectionLabel.setMinimumHorizontalScale (1.0f);
    setTextRole (sectionLabel, TextRole::primary);
    clipDetail.setFont (font::secondary());
    clipDetail.setJustificationType (juce::Justification::centredRight);
    clipDetail.setMinimumHorizontalScale (1.0f);
    setTextRole (clipDetail, TextRole::secondary);

    guideRow.setAccent (! align);
    dubRow.setAccent (true);
    if (align)
        for (int i = 0; i < extraDubCount; ++i)
        {
            extraDubRows.push_back (std::make_unique<ClipRow> ("Dub " + juce::String (i + 2), juce::String()));
            extraDubRows.back()->setAccent (true);
        }

    bridgeLabel.setText ("EDIT Bridge", juce::dontSendNotification);
    bridgeLabel.setFont (font::bodyStrong());
    bridgeLabel.setMinimumHorizontalScale (1.0f);
    setTextRole (bridgeLabel, TextRole::primary);

    details.getButton().setTooltip ("Shows extra details for support.");
    // Expanding or collapsing changes the details' height, so the page lays itself out again.
    details.onToggle = [this] { resized(); };

    addToContent (statusBanner, false);
    addToContent (deviceErrorBanner, false);
    addToContent (stepTracker, true);
    addToContent (sectionLabel, true);
    addToContent (clipDetail, true);
    addToContent (clipFrame, true);
    addToContent (guideRow, true);
    addToContent (dubRow, align);
    for (auto& row : extraDubRows)
        addToContent (*row, false);
    addToContent (bridgeLabel, ! align);
    addToContent (bridgeBadge, ! align);
    addToContent (details, false);
    // The header button starts disabled, with the "Open Ableton Live first" tooltip.
    setLiveConnected (false);
}

void ActivityPage::runBannerAction()
{
    // A banner action either finds the EDIT Bridge or switches page, never both. While the flag is
    // set, onShowPage is not called even if it is assigned.
    if (info.actionFindsEditBridge)
    {
        if (onFindEditBridge)
            onFindEditBridge();
    }
    else if (onShowPage)
    {
        onShowPage (info.actionPage);
    }
}

void ActivityPage::setInfo (const ActivityInfo& newInfo)
{
    info = newInfo;

    // A blocked state uses its own tone. A problem that is not blocking shows as a warning.
    const bool banner = info.blocked || info.statusIsProblem;
    statusBanner.setVisible (banner);
    if (banner)
    {
        statusBanner.setContent (info.blocked ? info.blockerTone : Tone::warning, info.status, {}, {});
        statusBanner.setAction (info.actionText, false, info.actionTooltip);
    }

    deviceErrorBanner.setVisible (info.deviceError.isNotEmpty());
    // The error time is shown without the date, with seconds, in 24-hour form.
    if (info.deviceError.isNotEmpty())
        deviceErrorBanner.setContent (Tone::danger, info.deviceError, {},
                                      info.deviceErrorTime.toString (false, true, true, true));

    // The banner and the step tracker share the status. Blocked hides the tracker. A problem
    // status goes to the banner while the tracker's sentence is emptied, so the status is not
    // shown twice.
    stepTracker.setVisible (! info.blocked);
    stepTracker.setSteps (info.steps);
    stepTracker.setSentence (info.statusIsProblem ? juce::String() : info.status, false);
    stepTracker.setSyncLine (info.syncLine, info.syncOk);

    auto line = info.clipText;
    // The editor text is appended after a separator only when there is clip text that does not
    // already contain it. For example, "Vox.wav" and "VocAlign" give "Vox.wav", the separator,
    // then "VocAlign". An empty clip text hides the editor text too.
    if (line.isNotEmpty() && info.editorText.isNotEmpty() && ! line.contains (info.editorText))
        line << juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) << info.editorText;
    clipDetail.setText (line, juce::dontSendNotification);
    clipDetail.setTooltip (line);

    if (! isAlign)
        bridgeBadge.setStatus (info.bridgeState, info.bridgeTone);

    details.setText (info.details);
    details.setVisible (info.details.isNotEmpty());
    resized();
}

void ActivityPage::setExtraDubRowCount (int n)
{
    // The count is clamped to 0 through the 15 built rows, so 20 shows all 15 and -1 shows none.
    // An unchanged count skips the re-layout.
    const int count = juce::jlimit (0, (int) extraDubRows.size(), n);
    if (count == shownExtraRows)
        return;
    shownExtraRows = count;
    for (size_t i = 0; i < extraDubRows.size(); ++i)
        extraDubRows[i]->setVisible ((int) i < shownExtraRows);
    resized();
}

void ActivityPage::setLiveConnected (bool connected)
{
    headerButton.setEnabled (connected);
    if (! connected)
        headerButton.setTooltip ("Open Ableton Live first");
    else
        headerButton.setTooltip (isAlign ? "Brings the ALIGN panel in Live to the front."
                                         : "Brings the EDIT panel in Live to the front.");
}

void ActivityPage::appearanceChanged()
{
    restyleScaffold();
    statusBanner.appearanceChanged();
    deviceErrorBanner.appearanceChanged();
    stepTracker.appearanceChanged();
    guideRow.appearanceChanged();
    dubRow.appearanceChanged();
    for (auto& row : extraDubRows)
        row->appearanceChanged();
    bridgeBadge.appearanceChanged();
    details.appearanceChanged();
}

int ActivityPage::layoutBody (juce::Rectangle<int> area, bool place)
{
    // With place false only y advances, so the same arithmetic yields the height without moving
    // any component.
    const int x = area.getX(), w = area.getWidth();
    int y = area.getY();

    auto stack = [&] (juce::Component& c, int h)
    {
        if (place)
            c.setBounds (x, y, w, h);
        // Each stacked block is followed by a 24 px gap.
        y += h + 24;
    };
    if (statusBanner.isVisible())
        stack (statusBanner, statusBanner.preferredHeight (w));
    if (deviceErrorBanner.isVisible())
        stack (deviceErrorBanner, deviceErrorBanner.preferredHeight (w));
    if (stepTracker.isVisible())
        stack (stepTracker, stepTracker.preferredHeight (w));

    const int lh = lineHeight (sectionLabel.getFont());
    int d = 0;
    // The clip line is sized to its text plus borders plus 2 px, capped at half the width, and the
    // section label takes the rest less a 16 px gap. For w = 600 and a 180.3 px string with 10 px
    // of borders, d = 193. A 400 px string would be capped at 300.
    if (clipDetail.getText().isNotEmpty())
        d = std::min ((int) std::ceil (clipDetail.getFont().getStringWidthFloat (clipDetail.getText()))
                          + clipDetail.getBorderSize().getLeftAndRight() + 2,
                      w / 2);
    if (place)
    {
        sectionLabel.setBounds (x, y, std::max (0, w - d - 16), lh + 2);
        clipDetail.setBounds (x + w - d, y, d, lh + 2);
    }

    // Rows start 14 px below the section line. The first divider sits one row down, below the
    // first row.
    const int top = y + lh + 14;
    const int rowH = guideRow.preferredHeight();
    if (place)
        guideRow.setBounds (x, top, w, rowH);
    int bottom = top + rowH;
    std::vector<int> dividers { rowH };

    if (! isAlign)
    {
        if (place)
        {
            // The bridge line is 44 px tall, under the clip row. The 24 px badge is offset 10 px
            // so it is centred vertically, and it sits 16 px in from the right.
            bridgeLabel.setBounds (x + 16, bottom, w / 2, 44);
            const int bw = bridgeBadge.preferredWidth();
            bridgeBadge.setBounds (x + w - bw - 16, bottom + 10, bw, 24);
        }
        bottom += 44;
    }
    else
    {
        if (place)
            dubRow.setBounds (x, bottom, w, rowH);
        if (shownExtraRows == 0)
            bottom += rowH;
        else
        {
            // Extra rows start two rows down, after Guide and Dub, and each adds a divider at its
            // top. With rowH 120 and two extra rows the dividers are 120, 240 and 360, and bottom
            // is top + 480.
            for (int i = 0; i < shownExtraRows; ++i)
            {
                const int offset = (i + 2) * rowH;
                dividers.push_back (offset);
                if (place)
                    extraDubRows[(size_t) i]->setBounds (x, top + offset, w, rowH);
            }
            bottom = top + (shownExtraRows + 2) * rowH;
        }
    }

    if (place)
    {
        // The frame spans all shown rows and is sent to the back so the rows paint over it.
        clipFrame.setBounds (x, top, w, bottom - top);
        clipFrame.setRowDividers (dividers);
        clipFrame.toBack();
    }

    // The details block sits 16 px below the frame and counts toward the returned bottom.
    if (details.isVisible())
    {
        const int h = details.preferredHeight();
        if (place)
            details.setBounds (x, bottom + 16, w, h);
        bottom += h + 16;
    }
    return bottom;
}
} // namespace ui
