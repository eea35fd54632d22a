/*
 * Turns a BridgeViewModel into the Bridge window. The constructor builds every child once, and
 * refreshContent copies the model's texts, tones and visibilities into them. layout then works out
 * the content height from those visibilities and, with apply set, places each child. toggleDetails
 * flips the disclosure, lays out again and raises onContentHeightChanged so the editor can resize.
 * TechnicalFacts holds a reference to the view's model and draws the fact groups at paint time,
 * and the same model feeds the plain-text support report. Callers are expected to run setModel,
 * then refreshContent, then layout.
 */
#include "plugin/EditBridgeView.h"

#include "shared/DiagnosticsExport.h"
#include "shared/Product.h"

#include <cmath>

namespace zarnedit::ui
{
namespace
{
namespace theme = ::ui;
using theme::slot::textMuted;
using theme::slot::textSecondary;

// The product mark: a bold Z in a tall box, white, recoloured when painted.
const char* const kProductMarkSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 529 748">)"
    R"(<path fill="#ffffff" d="M0 0H529V124L176 624H529V748H0V624L353 124H0Z"/></svg>)";

const char* const kToggleOpen = "\xe2\x96\xbe  ";   // "▾  "
const char* const kToggleClosed = "\xe2\x96\xb8  "; // "▸  "

// CharPointer_UTF8 makes the multi-byte toggle prefixes decode as UTF-8 rather than as separate
// bytes.
juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

// Rounds up so a label sized to its text is never a fraction of a pixel too narrow and elided; for
// example, a width of 57.3 becomes 58.
int ceilWidth (const juce::Font& f, const juce::String& s) { return static_cast<int> (std::ceil (f.getStringWidthFloat (s))); }

void prepare (juce::Label& l, const juce::Font& f, theme::TextRole role, juce::Justification j)
{
    l.setFont (f);
    l.setJustificationType (j);
    // A scale of 1.0 keeps the text from being squeezed horizontally, so text that does not fit is
    // elided instead.
    l.setMinimumHorizontalScale (1.0f);
    theme::setTextRole (l, role);
}

// Maps model tones 0 to 3 to banner tones, and any other value falls back to neutral.
theme::Tone bannerTone (int modelTone)
{
    switch (modelTone)
    {
        case 0: return theme::Tone::positive;
        case 1: return theme::Tone::neutral;
        case 2: return theme::Tone::neutralBanner;
        case 3: return theme::Tone::danger;
        default: return theme::Tone::neutral;
    }
}

int titleHeight() { return static_cast<int> (std::ceil (theme::font::label().getHeight())); }

// Title, then 20 px per fact, then 8 px. With a 14 px title and 3 facts this gives 82.
// paintOverChildren uses the same 20 px step and a title-plus-8 offset, so the two must stay in
// step.
int groupHeight (const BridgeViewModel::FactGroup& g) { return titleHeight() + 20 * static_cast<int> (g.facts.size()) + 8; }
} // namespace

//==============================================================================
EditBridgeView::EditBridgeView()
{
    // The look-and-feel's construction already rebuilt the palette and applied it.
    prepare (titleLabel, theme::font::section(), theme::TextRole::primary, juce::Justification::centredLeft);
    prepare (versionLabel, theme::font::secondary(), theme::TextRole::muted, juce::Justification::centredRight);
    prepare (footnoteLabel, theme::font::secondary(), theme::TextRole::secondary, juce::Justification::topLeft);
    prepare (scaleHintLabel, theme::font::secondary(), theme::TextRole::muted, juce::Justification::topLeft);
    prepare (copyStatusLabel, theme::font::secondary(), theme::TextRole::positive, juce::Justification::centredLeft);
    for (auto& row : statusRows)
        prepare (row.label, theme::font::bodyStrong(), theme::TextRole::primary, juce::Justification::centredLeft);

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (versionLabel);
    addAndMakeVisible (banner);
    // These children start hidden; refreshContent and layout show them only when the model has
    // something for them.
    addChildComponent (statusFrame);
    for (auto& row : statusRows)
    {
        addChildComponent (row.label);
        addChildComponent (row.badge);
    }
    addChildComponent (footnoteLabel);
    addChildComponent (scaleHintLabel);

    detailsToggle.getProperties().set (theme::flatChromeProperty, true);
    detailsToggle.setMouseClickGrabsKeyboardFocus (false);
    detailsToggle.onClick = [this] { toggleDetails(); };
    addAndMakeVisible (detailsToggle);

    // The panel keeps a reference to the model member. setModel assigns in place, so the reference
    // stays valid for the view's lifetime.
    technicalFacts = std::make_unique<TechnicalFacts> (model);
    addChildComponent (*technicalFacts);
    copyButton.setSmall (true);
    copyButton.setTooltip ("Copies these details for a support e-mail to " + juce::String (zarn::product::supportEmail) + ".");
    copyButton.onClick = [this] { copySupportReport(); };
    addChildComponent (copyButton);
    addChildComponent (copyStatusLabel);

    // Set after the children are added so they inherit this look-and-feel.
    setLookAndFeel (&lookAndFeel);
    theme::addAppearanceListener (this);

    // If the parse fails, productMark stays null and paint skips the mark.
    if (auto xml = juce::XmlDocument::parse (kProductMarkSvg))
        productMark = juce::Drawable::createFromSVG (*xml);

    titleLabel.setText ("EDIT Bridge", juce::dontSendNotification);
    refreshContent();
}

EditBridgeView::~EditBridgeView()
{
    theme::removeAppearanceListener (this);
    // Cleared before the lookAndFeel member is destroyed, because JUCE must not be left pointing
    // at a deleted look-and-feel.
    setLookAndFeel (nullptr);
}

// Sets no bounds. When visibilities or texts change, layout must run afterwards.
void EditBridgeView::refreshContent()
{
    versionLabel.setText (model.version.isNotEmpty() ? "Version " + model.version : juce::String(), juce::dontSendNotification);
    banner.setContent (bannerTone (model.tone), model.title, model.body, {});

    // Only the first two status facts get rows; any further facts still appear in diagnosticsText.
    for (int k = 0; k < 2; ++k)
    {
        auto& row = statusRows[k];
        const bool shown = static_cast<int> (model.statusFacts.size()) > k;
        row.label.setVisible (shown);
        row.badge.setVisible (shown);
        if (shown)
        {
            const auto& fact = model.statusFacts[(size_t) k];
            row.label.setText (fact.label, juce::dontSendNotification);
            row.badge.setStatus (fact.value, fact.tone);
        }
    }

    footnoteLabel.setText (model.footnote, juce::dontSendNotification);
    footnoteLabel.setVisible (model.footnote.isNotEmpty());
    scaleHintLabel.setText (model.scaleHint, juce::dontSendNotification);
    scaleHintLabel.setVisible (model.scaleHint.isNotEmpty());

    const auto toggleText = utf8 (detailsExpanded ? kToggleOpen : kToggleClosed) + "Technical details";
    // Reset only on change, so routine refreshes don't repaint the toggle.
    if (detailsToggle.getButtonText() != toggleText)
    {
        detailsToggle.setButtonText (toggleText);
        detailsToggle.repaint();
    }
    // The panel reads the model at paint time, so a repaint is enough to show new facts.
    technicalFacts->repaint();
}

// 32 covers the panel's 16 px top and bottom insets. Rows take the tallest group plus a 16 px gap
// after the first. At width 600 (two columns) with groups of 82, 62 and 42 px: 32 + 82 + (42 + 16)
// = 172. The 488 threshold on the view width matches paint's "> 439" on the panel width, which is
// 48 narrower.
int EditBridgeView::technicalPanelHeight (const BridgeViewModel& m, int width)
{
    const auto& groups = m.technicalGroups;
    if (groups.empty())
        return 0;
    const size_t columns = width < 488 ? 1 : 2;
    int t = 32;
    for (size_t first = 0; first < groups.size(); first += columns)
    {
        int rowHeight = 0;
        for (size_t i = first; i < std::min (groups.size(), first + columns); ++i)
            rowHeight = std::max (rowHeight, groupHeight (groups[i]));
        t += rowHeight + (first > 0 ? 16 : 0);
    }
    return t;
}

int EditBridgeView::layout (int width, bool apply)
{
    // Content width m leaves 24 px margins on both sides.
    const int W = std::max (48, width);
    const int m = W - 48;
    // Moves a label left by its border so its text, not its edge, lines up with x.
    auto textX = [] (const juce::Label& l, int x) { return x - l.getBorderSize().getLeft(); };

    if (apply)
    {
        // The version is right-aligned to its measured width, and the title starts after the
        // product mark and gives up that width.
        const int tw = ceilWidth (versionLabel.getFont(), versionLabel.getText());
        versionLabel.setBounds (W - tw - 36, 20, tw + 12, 22);
        titleLabel.setBounds (textX (titleLabel, 50), 20, W - tw - 86, 22);
    }

    const int bannerHeight = banner.preferredHeight (m);
    if (apply)
        banner.setBounds (24, 62, m, bannerHeight);
    int y = 62 + bannerHeight + 16;

    // Never more than two rows, matching statusRows.
    const int n = std::min (static_cast<int> (model.statusFacts.size()), 2);
    if (apply)
    {
        statusFrame.setVisible (n > 0);
        if (n > 0)
        {
            statusFrame.setBounds (24, y, m, 44 * n);
            // The single divider sits between the two 44 px rows.
            statusFrame.setRowDividers (n == 2 ? std::vector<int> { 44 } : std::vector<int>());
        }
        for (int k = 0; k < n; ++k)
        {
            auto& row = statusRows[k];
            const int b = row.badge.preferredWidth();
            // Badges are 24 px tall and placed 10 px down, which centres them in a 44 px row.
            row.badge.setBounds (W - 40 - b, y + 44 * k + 10, b, 24);
            row.label.setBounds (textX (row.label, 40), y + 44 * k, W - 96 - b, 44);
        }
    }
    y += 44 * n;

    // isVisible was set by refreshContent, so a hidden note adds no height.
    if (footnoteLabel.isVisible())
    {
        const int hf = theme::wrappedLabelHeight (footnoteLabel, footnoteLabel.getText(), m);
        if (apply)
            footnoteLabel.setBounds (textX (footnoteLabel, 24), y + 12, m, hf);
        y += hf + 12;
    }
    if (scaleHintLabel.isVisible())
    {
        const int hs = theme::wrappedLabelHeight (scaleHintLabel, scaleHintLabel.getText(), m);
        if (apply)
            scaleHintLabel.setBounds (textX (scaleHintLabel, 24), y + 8, m, hs);
        y += hs + 8;
    }

    if (apply)
        detailsToggle.setBounds (24, y + 16, ceilWidth (theme::font::secondary(), detailsToggle.getButtonText()) + 8, 28);

    // Collapsed: 16 px gap, 28 px toggle, 24 px bottom margin.
    if (! detailsExpanded)
        return y + 68;

    // The panel starts 56 below y, just under the toggle, and the button sits 12 px under the
    // panel. With y=300, t=172 and bh=28, the panel spans 356 to 528, the button sits at 540, and
    // the result is 592.
    const int t = technicalPanelHeight (model, width);
    const int y2 = y + t + 68;
    const int bw = copyButton.preferredWidth();
    const int bh = copyButton.preferredHeight();
    if (apply)
    {
        technicalFacts->setBounds (24, y + 56, m, t);
        copyButton.setBounds (24, y2, bw, bh);
        copyStatusLabel.setBounds (24 + bw + 12, y2, 120, bh);
    }
    return y2 + bh + 24;
}

void EditBridgeView::resized() { layout (getWidth(), true); }

void EditBridgeView::paint (juce::Graphics& g)
{
    g.fillAll (theme::colour (theme::slot::windowBackground));
    if (productMark != nullptr)
    {
        const auto ink = theme::colour (theme::slot::textPrimary);
        // The mark is recoloured to the current ink and then back to white, so later paints can
        // still find white after a theme change.
        productMark->replaceColour (juce::Colours::white, ink);
        productMark->drawWithin (g, { 24.0f, 20.0f, 18.0f, 22.0f }, juce::RectanglePlacement::centred, 1.0f);
        productMark->replaceColour (ink, juce::Colours::white);
    }
}

void EditBridgeView::appearanceChanged()
{
    // The palette is applied first so that the banner, badges and text roles restyle from the new
    // colours.
    lookAndFeel.applyPalette();
    banner.appearanceChanged();
    for (auto& row : statusRows)
        row.badge.appearanceChanged();
    theme::restyleTextRoles (*this);
    repaint();
}

void EditBridgeView::toggleDetails()
{
    detailsExpanded = ! detailsExpanded;
    technicalFacts->setVisible (detailsExpanded);
    copyButton.setVisible (detailsExpanded);
    copyStatusLabel.setVisible (detailsExpanded);
    // Clears "Copied" so reopening the details doesn't show a stale confirmation.
    if (! detailsExpanded)
        copyStatusLabel.setText ({}, juce::dontSendNotification);
    refreshContent();
    layout (getWidth(), true);
    repaint();
    // The height layout returns has just changed, so the editor is told it can resize the window.
    if (onContentHeightChanged)
        onContentHeightChanged();
}

//==============================================================================
juce::String EditBridgeView::diagnosticsText() const
{
    juce::String r;
    r << "Zarn EDIT Bridge " << model.version << "\n";
    r << model.title << " - " << model.body << "\n";
    for (const auto& s : model.statusFacts)
        r << s.label << ": " << s.value << "\n";
    // Technical groups come before report groups. Each title is upper-cased and each fact indented
    // by two spaces.
    for (const auto* list : { &model.technicalGroups, &model.reportGroups })
        for (const auto& group : *list)
        {
            r << "\n" << group.title.toUpperCase() << "\n";
            for (const auto& f : group.facts)
                r << "  " << f.label << ": " << f.value << "\n";
        }
    return r;
}

juce::String EditBridgeView::sanitizedReport() const { return zarn::diagnostics::sanitizeDiagnosticsForExport (diagnosticsText()); }

// The clipboard gets only the sanitized form, never diagnosticsText directly.
void EditBridgeView::copySupportReport()
{
    juce::SystemClipboard::copyTextToClipboard (sanitizedReport());
    copyStatusLabel.setText ("Copied", juce::dontSendNotification);
}

//==============================================================================
EditBridgeView::TechnicalFacts::TechnicalFacts (const BridgeViewModel& m) : model (m)
{
    // Clicks pass through the panel; it only draws.
    setInterceptsMouseClicks (false, false);
    addAndMakeVisible (frame);
}

EditBridgeView::TechnicalFacts::~TechnicalFacts() = default;

void EditBridgeView::TechnicalFacts::resized() { frame.setBounds (getLocalBounds()); }

void EditBridgeView::TechnicalFacts::paintOverChildren (juce::Graphics& g)
{
    // A 16 px inset on each side, clamped at zero for tiny sizes.
    const auto inner = juce::Rectangle<int> (16, 16, std::max (0, getWidth() - 32), std::max (0, getHeight() - 32));
    const int columns = getWidth() > 439 ? 2 : 1;
    // Columns are separated by 24 px. An inner width of 600 with two columns gives (600 + 24 - 48)
    // / 2 = 288.
    const int cw = (inner.getWidth() + 24 - 24 * columns) / columns;

    const auto factFont = theme::font::secondary();
    int widest = 0;
    for (const auto& group : model.technicalGroups)
        for (const auto& f : group.facts)
            widest = std::max (widest, ceilWidth (factFont, f.label));
    // The label column fits the widest label plus 12 px but never takes more than half a column;
    // the value gets the rest.
    const int lw = std::min (widest + 12, cw / 2);
    const int th = titleHeight() + 2;
    const int bottom = inner.getBottom();

    // Text rows are cut off at the inner bottom, and a row starting below it gets height 0.
    auto clippedHeight = [bottom] (int top, int h) { return std::max (0, std::min (h, bottom - top)); };

    const auto& groups = model.technicalGroups;
    int rowY = 16;
    for (size_t first = 0; first < groups.size(); first += (size_t) columns)
    {
        int rowHeight = 0;
        for (size_t i = first; i < std::min (groups.size(), first + (size_t) columns); ++i)
        {
            const auto& group = groups[i];
            rowHeight = std::max (rowHeight, groupHeight (group));
            const int x = 16 + static_cast<int> (i - first) * (cw + 24);

            g.setFont (theme::font::label());
            g.setColour (theme::colour (textMuted));
            g.drawText (group.title.toUpperCase(), x, rowY, cw, clippedHeight (rowY, th), juce::Justification::centredLeft, true);

            g.setFont (factFont);
            int y = rowY + th + 6;
            for (const auto& f : group.facts)
            {
                const int h = clippedHeight (y, 20);
                g.setColour (theme::colour (textMuted));
                g.drawText (f.label, x, y, lw, h, juce::Justification::centredLeft, true);
                g.setColour (theme::colour (textSecondary));
                g.drawText (f.value, x + lw, y, cw - lw, h, juce::Justification::centredLeft, true);
                y += 20;
            }
        }
        // Advances by the tallest group plus 16 px, the same step technicalPanelHeight uses to
        // size the panel.
        rowY += rowHeight + 16;
    }
}
} // namespace zarnedit::ui
