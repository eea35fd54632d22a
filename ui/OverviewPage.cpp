/*
 * Builds the Overview page: a headline banner, a Products table with one row for the ALIGN glyph
 * and one for the EDIT glyph, and a Connection table of three status cards. The constructor sets
 * the fixed texts and wires the banner and row buttons to act(), which either asks for the EDIT
 * Bridge or asks for a page. setModel copies the model, pushes its texts and tones into the
 * children and lays out again. layoutBody measures, and positions only when place is true; it
 * returns the y of the content's bottom, so it can also serve as a pure measurement.
 */
#include "ui/OverviewPage.h"

#include <cmath>

namespace ui
{
namespace
{
// Both helpers use a minimum horizontal scale of 1, so the label never squeezes its text to make
// it fit.
void sectionTitle (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font::section());
    label.setMinimumHorizontalScale (1.0f);
    setTextRole (label, TextRole::primary);
}

void columnHeader (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font::tableHeader());
    label.setMinimumHorizontalScale (1.0f);
    setTextRole (label, TextRole::muted);
}
} // namespace

OverviewPage::ProductMark::ProductMark (bool editGlyph) : edit (editGlyph)
{
    // The mark only draws; clicks go through to what lies beneath it.
    setInterceptsMouseClicks (false, false);
}

void OverviewPage::ProductMark::paint (juce::Graphics& g)
{
    const float x = 0.0f, y = 0.0f, w = (float) getWidth(), h = (float) getHeight();
    g.setColour (colour (slot::border));
    // Half-pixel offsets put the 1 px line on whole pixels, and the max calls keep the size
    // non-negative when the bounds are tiny.
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 2.0f, 1.0f);

    // The glyph sits in an 18 by 18 box centred in the mark; for a 36 by 36 mark the box starts at
    // (9, 9).
    const float bx = x + (w - 18.0f) * 0.5f, by = y + (h - 18.0f) * 0.5f;
    juce::Path p;
    auto stroke = [&] (float x0, float y0, float x1, float y1)
    {
        p.startNewSubPath (bx + x0, by + y0);
        p.lineTo (bx + x1, by + y1);
    };
    // The ALIGN glyph is five vertical bars over a baseline; the EDIT glyph is three bars beside a
    // closed slanted outline.
    if (! edit)
    {
        stroke (2.25f, 5.625f, 2.25f, 7.875f);
        stroke (5.625f, 3.375f, 5.625f, 10.125f);
        stroke (9.0f, 4.5f, 9.0f, 9.0f);
        stroke (12.375f, 2.25f, 12.375f, 11.25f);
        stroke (15.75f, 5.625f, 15.75f, 7.875f);
        stroke (2.25f, 14.0625f, 15.75f, 14.0625f);
    }
    else
    {
        stroke (2.25f, 6.75f, 2.25f, 11.25f);
        stroke (5.625f, 3.375f, 5.625f, 14.625f);
        stroke (9.0f, 5.625f, 9.0f, 12.375f);
        p.startNewSubPath (bx + 11.8125f, by + 14.0625f);
        p.lineTo (bx + 15.75f, by + 10.125f);
        p.lineTo (bx + 16.875f, by + 11.25f);
        p.lineTo (bx + 12.9375f, by + 15.1875f);
        p.lineTo (bx + 11.8125f, by + 15.1875f);
        p.closeSubPath();
    }
    g.setColour (colour (slot::textPrimary));
    g.strokePath (p, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));
}

OverviewPage::Row::Row (bool edit) : mark (std::make_unique<ProductMark> (edit))
{
    layout::name (name, font::emphasis(), TextRole::primary);
    layout::sentence (tagline, font::secondary(), TextRole::secondary);
    action.setSmall (true);
}

OverviewPage::OverviewPage()
{
    setTitle ("Overview");
    setIntro ("Your Zarn products and whether they are ready to use in Live.");

    // The lambda reads the model when it is clicked, so it follows the latest setModel without
    // being wired again; the row buttons below work the same way.
    headline.onAction = [this] { act (model.actionFindsEditBridge, model.actionPage); };
    sectionTitle (productsTitle, "Products");
    layout::sentence (productsSentence, font::secondary(), TextRole::secondary);
    productsSentence.setText ("Each product works from its own panel in Live.", juce::dontSendNotification);
    productsFrame.setHeaderHeight (36);
    columnHeader (productHeader, "Product");
    columnHeader (statusHeader, "Status");
    alignRow.action.onClick = [this] { act (model.align.findsEditBridge, model.align.actionPage); };
    editRow.action.onClick = [this] { act (model.edit.findsEditBridge, model.edit.actionPage); };
    sectionTitle (connectionTitle, "Connection");

    // The card names never change; setModel updates only the badges, in this same order.
    const char* cardNames[] = { "Ableton Live", "Zarn device", "EDIT Bridge" };
    for (size_t i = 0; i < cards.size(); ++i)
    {
        auto& name = cards[i].name;
        name.setText (cardNames[i], juce::dontSendNotification);
        name.setFont (font::bodyStrong());
        name.setMinimumHorizontalScale (1.0f);
        setTextRole (name, TextRole::primary);
    }

    addToContent (headline, true);
    addToContent (productsTitle, true);
    addToContent (productsSentence, true);
    addToContent (productsFrame, true);
    addToContent (productHeader, true);
    addToContent (statusHeader, true);
    // Each row's mark is held by a unique_ptr, hence get(); the rest are direct members.
    for (auto* row : { &alignRow, &editRow })
        for (juce::Component* c : { (juce::Component*) row->mark.get(), (juce::Component*) &row->name,
                                    (juce::Component*) &row->tagline, (juce::Component*) &row->badge,
                                    (juce::Component*) &row->action })
            addToContent (*c, true);
    addToContent (connectionTitle, true);
    addToContent (connectionFrame, true);
    for (auto& card : cards)
    {
        addToContent (card.name, true);
        addToContent (card.badge, true);
    }
}

// Finding the bridge wins over showing a page. An empty callback drops the action, so when
// findBridge is true and onFindEditBridge is empty, nothing happens, and no page is shown either.
void OverviewPage::act (bool findBridge, RuntimePage page)
{
    if (findBridge)
    {
        if (onFindEditBridge)
            onFindEditBridge();
    }
    else if (onShowPage)
    {
        onShowPage (page);
    }
}

// The tooltips hold the full texts, for labels too narrow to show them.
void OverviewPage::applyRow (Row& row, const ProductOverviewRow& values)
{
    row.name.setText (values.name, juce::dontSendNotification);
    row.name.setTooltip (values.name);
    row.tagline.setText (values.tagline, juce::dontSendNotification);
    row.tagline.setTooltip (values.tagline);
    row.badge.setStatus (values.stateWord, values.tone);
    row.action.setButtonText (values.actionText);
    row.action.setTooltip (values.actionTooltip);
    row.action.setEnabled (true);
    row.action.setVariant (values.primaryAction ? AbletonButton::primary : AbletonButton::outlined);
    // With an empty actionText the button is hidden, and layoutBody then leaves it unplaced.
    row.action.setVisible (values.actionText.isNotEmpty());
}

void OverviewPage::setModel (const OverviewModel& newModel)
{
    model = newModel;
    headline.setContent (model.headlineTone, model.headline, model.headlineDetail, {});
    headline.setAction (model.actionText, true, model.actionTooltip);
    headline.setTooltip (model.summary);
    applyRow (alignRow, model.align);
    applyRow (editRow, model.edit);
    cards[0].badge.setStatus (model.liveState, model.liveTone);
    cards[1].badge.setStatus (model.deviceState, model.deviceTone);
    cards[2].badge.setStatus (model.bridgeState, model.bridgeTone);
    // New texts change row heights and badge widths, so the layout is computed again.
    resized();
}

// A throwaway small outlined button is measured against a fixed list of texts, so the column keeps
// one width whatever the current model shows.
int OverviewPage::actionColumnWidth() const
{
    AbletonButton probe ({}, AbletonButton::outlined);
    probe.setSmall (true);
    int widest = 0;
    for (auto* text : { "Show details", "Go to Plug-Ins", "Go to Troubleshooting", "Find EDIT Bridge" })
    {
        probe.setButtonText (text);
        widest = std::max (widest, probe.preferredWidth());
    }
    return std::max (0, widest);
}

int OverviewPage::statusColumnWidth()
{
    const auto f = font::tableHeader();
    int widest = 0;
    // Each word's width in the table header font is rounded up before the widest is kept.
    for (auto* word : { "Ready", "Needs a Plug-In", "Plug-In problem", "Needs EDIT Bridge", "Needs attention", "Live not open" })
        widest = std::max (widest, (int) std::ceil (f.getStringWidthFloat (word)));
    return widest;
}

void OverviewPage::appearanceChanged()
{
    restyleScaffold();
    headline.appearanceChanged();
    alignRow.badge.appearanceChanged();
    // The marks keep no colours of their own; a repaint is enough for them to pick up the new
    // appearance.
    alignRow.mark->repaint();
    editRow.badge.appearanceChanged();
    editRow.mark->repaint();
    for (auto& card : cards)
        card.badge.appearanceChanged();
}

int OverviewPage::layoutBody (juce::Rectangle<int> area, bool place)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    // The banner's height depends on the width, since its text wraps.
    const int bannerH = headline.preferredHeight (w);
    if (place)
        headline.setBounds (x, y, w, bannerH);

    // The products section starts 24 px below the banner, and its height is clamped at zero.
    auto header = juce::Rectangle<int> (x, y + bannerH + 24, w, std::max (0, h - bannerH - 24));
    const int S = layout::sectionHeader (header, productsTitle, &productsSentence, {}, place);

    // Example: with w = 800, acw = 120 and sw = 110, innerW = 768, statusX = x + 494, textW = 410
    // and actionRight = x + 784.
    const int acw = actionColumnWidth();
    const int sw = statusColumnWidth();
    const int innerW = std::max (0, w - 32);
    const int headerTop = S + 12;
    const int statusX = x + innerW - acw - sw - 44;
    const int textX = x + 68;
    const int textW = innerW - acw - sw - 128;
    const int actionRight = x + innerW + 16;

    if (place)
    {
        productHeader.setBounds (x + 16, headerTop, std::max (0, innerW - acw - sw - 76), 36);
        statusHeader.setBounds (statusX, headerTop, sw + 44, 36);
    }

    // Rows begin 48 px below the section header: 12 px of gap plus the 36 px column header.
    int rowTop = S + 48;
    int divider = 0;
    for (auto* row : { &alignRow, &editRow })
    {
        const int nameH = lineHeight (row->name.getFont()) + row->name.getBorderSize().getTopAndBottom();
        const int tagH = wrappedLabelHeight (row->tagline, row->tagline.getText(), std::max (0, textW));
        // A row is at least 52 px tall, and each row takes 12 px more than its height.
        const int rowH = std::max (52, nameH + tagH + 14);
        const int span = rowH + 12;
        if (place)
        {
            row->mark->setBounds (x + 16, rowTop + (rowH - 24) / 2, 36, 36);
            const int textTop = rowTop + (rowH - nameH - tagH + 10) / 2;
            row->name.setBounds (textX, textTop, std::max (0, textW), nameH);
            row->tagline.setBounds (textX, textTop + nameH + 2, std::max (0, textW), tagH);
            // The 24 px badge is centred vertically in the row's full span.
            row->badge.setBounds (statusX, rowTop + span / 2 - 12, row->badge.preferredWidth(), 24);
            if (row->action.isVisible())
            {
                const int bw = row->action.preferredWidth(), bh = row->action.preferredHeight();
                row->action.setBounds (actionRight - bw, rowTop + (span - bh) / 2, bw, bh);
            }
        }
        rowTop += span;
        // The one divider falls after the first row and is measured from headerTop, where the
        // frame begins.
        if (row == &alignRow)
            divider = rowTop - headerTop;
    }

    const int tableBottom = rowTop;
    if (place)
    {
        // The products frame covers the column header and both rows.
        productsFrame.setBounds (x, headerTop, w, tableBottom - headerTop);
        productsFrame.setRowDividers ({ divider });
    }

    const int lh = lineHeight (connectionTitle.getFont());
    // The title sits 24 px below the table and is lh + 2 tall, and the cards start 12 px after it,
    // so 24 + lh + 2 + 12 = lh + 38.
    const int cardTop = tableBottom + lh + 38;
    if (place)
    {
        connectionTitle.setBounds (x, tableBottom + 24, w, lh + 2);
        // The three cards are 44 px each, which gives the 132 px frame with dividers at 44 and 88.
        for (int i = 0; i < 3; ++i)
        {
            auto& card = cards[(size_t) i];
            card.name.setBounds (x + 16, cardTop + 44 * i, std::max (0, innerW - acw - sw - 76), 44);
            card.badge.setBounds (statusX, cardTop + 44 * i + 10, card.badge.preferredWidth(), 24);
        }
        connectionFrame.setBounds (x, cardTop, w, 132);
        connectionFrame.setRowDividers ({ 44, 88 });
    }
    return cardTop + 132;
}
} // namespace ui
