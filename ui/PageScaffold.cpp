/*
 * Lays out and paints the shared page frame: a title and optional intro at a 40-pixel margin,
 * optional header buttons beside or below them, and the derived page's body, all inside a content
 * component that a vertical-only viewport scrolls. resized() drives it: layoutAll measures the
 * whole page through the virtual layoutBody without placing, decides whether a scrollbar is
 * needed, sizes the content and then lays out again with placing. The layout namespace applies the
 * same rules to section headings inside a body, with the same 640-pixel cap on text width.
 */
#include "ui/PageScaffold.h"

namespace ui
{
namespace
{
// Widest that any title, intro or section text runs; on wider areas the rest of the line stays
// empty.
constexpr int kTextColumn = 640;

/** The visible, non-null buttons with their total width at 8 apart. */
int actionsWidthOf (const std::vector<AbletonButton*>& actions, std::vector<AbletonButton*>& shown)
{
    int width = 0;
    for (auto* b : actions)
        if (b != nullptr && b->isVisible())
        {
            width += (shown.empty() ? 0 : 8) + b->preferredWidth();
            shown.push_back (b);
        }
    return width;
}
} // namespace

PageScaffold::PageScaffold() : content (std::make_unique<Content>()), viewport (std::make_unique<EdgeViewport>())
{
    title.setFont (font::pageTitle());
    title.setMinimumHorizontalScale (1.0f);
    setTextRole (title, TextRole::primary);
    intro.setFont (font::body());
    intro.setJustificationType (juce::Justification::topLeft);
    intro.setMinimumHorizontalScale (1.0f);
    setTextRole (intro, TextRole::secondary);
    content->addAndMakeVisible (title);
    content->addAndMakeVisible (intro);
    intro.setVisible (false);

    // false keeps ownership with the content unique_ptr, so the viewport never deletes it.
    viewport->setViewedComponent (content.get(), false);
    viewport->setScrollBarsShown (true, false);
    viewport->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
    viewport->setScrollBarThickness (10);
    // Scrolling changes which edge lines paintOverChildren draws, so the whole scaffold repaints
    // on every move.
    viewport->onVisibleAreaChanged = [this] { repaint(); };
    addAndMakeVisible (*viewport);
}

PageScaffold::~PageScaffold()
{
    // Detaches the content while both members still exist.
    viewport->setViewedComponent (nullptr, false);
}

void PageScaffold::setTitle (const juce::String& text)
{
    title.setText (text, juce::dontSendNotification);
    // Also sets the component's own title, which JUCE exposes to accessibility clients.
    Component::setTitle (text);
}

void PageScaffold::setIntro (const juce::String& text)
{
    intro.setText (text, juce::dontSendNotification);
    // An empty intro is hidden, and layoutAll then gives it no space.
    intro.setVisible (text.isNotEmpty());
}

// Only the pointers are kept, so every listed button must stay alive while this page lays out; a
// button already in the content is not added again.
void PageScaffold::setHeaderActions (std::vector<AbletonButton*> actions)
{
    headerActions = std::move (actions);
    for (auto* b : headerActions)
        if (b != nullptr && b->getParentComponent() != content.get())
            content->addAndMakeVisible (*b);
}

void PageScaffold::addToContent (juce::Component& component, bool visible)
{
    if (visible)
        content->addAndMakeVisible (component);
    else
        content->addChildComponent (component);
}

juce::Component& PageScaffold::getContent() noexcept { return *content; }
int PageScaffold::contentHeight() const { return content->getHeight(); }
juce::Viewport& PageScaffold::getViewport() noexcept { return *viewport; }

void PageScaffold::restyleScaffold()
{
    setTextRole (title, TextRole::primary);
    setTextRole (intro, TextRole::secondary);
    restyleTextRoles (*content);
    repaint();
}

int PageScaffold::layoutAll (int width, bool place)
{
    // Widths below 80 are raised to 80 so avail is never negative; avail is the width between the
    // 40-pixel margins on both sides.
    const int W = std::max (width, 80);
    const int avail = W - 80;

    std::vector<AbletonButton*> shown;
    const int actionsWidth = actionsWidthOf (headerActions, shown);
    // Buttons go beside the title only when at least 324 pixels remain for text; otherwise they
    // wrap under it.
    const bool beside = ! shown.empty() && avail - actionsWidth >= 324;
    // Beside, the text gets W minus the buttons, both margins and a 24 gap: at W 900 with 228 of
    // buttons that is 568, under the 640 cap.
    int textWidth = beside ? W - actionsWidth - 104 : avail;
    textWidth = std::min (textWidth, kTextColumn);

    const int lh = lineHeight (title.getFont());
    if (place)
        title.setBounds (40, 32, textWidth, lh + 2);
    // Without an intro the header ends 2 pixels under the title; with one, the intro starts 8
    // below the title's text height and the header ends under it.
    int y = lh + 34;

    if (intro.isVisible() && intro.getText().isNotEmpty())
    {
        const int ih = wrappedLabelHeight (intro, intro.getText(), textWidth);
        if (place)
            intro.setBounds (40, lh + 40, textWidth, ih);
        y = lh + 40 + ih;
    }

    if (! shown.empty())
    {
        const int top = beside ? 32 : y + 8;
        if (place)
        {
            // Beside, the row is right-aligned to end at the right margin; below, it starts at the
            // left margin.
            int x = beside ? W - actionsWidth - 40 : 40;
            for (auto* b : shown)
            {
                b->setBounds (x, top, b->preferredWidth(), b->preferredHeight());
                x += b->preferredWidth() + 8;
            }
        }
        // Beside, the header is at least 68 tall so the button row placed at 32 is cleared; below,
        // the row and its 8 gap add 44.
        y = beside ? std::max (y, 68) : y + 44;
    }

    // The body starts 24 under the header and its height is left open so layoutBody measures
    // freely; only the y it returns counts, plus a 32 bottom margin.
    const auto body = juce::Rectangle<int> (40, y + 24, avail, std::max (0, 100008 - y));
    return layoutBody (body, place) + 32;
}

void PageScaffold::resized()
{
    const int total = layoutAll (getWidth(), false);
    // The 32 bottom margin is left out of this test, so a page that overflows by its margin alone
    // gets no scrollbar.
    const bool needed = total - 32 > getHeight();
    int contentWidth = getWidth(), height = getHeight();
    if (needed)
    {
        // With a scrollbar the content loses the bar's 10-pixel thickness, and the page is
        // measured again because narrower text can wrap to more lines.
        contentWidth = std::max (0, getWidth() - 10);
        height = layoutAll (contentWidth, false);
    }
    // Without a scrollbar the content keeps the view's height even when the body is shorter.
    content->setSize (contentWidth, height);
    layoutAll (contentWidth, true);
    viewport->setBounds (getLocalBounds());
    // Vertical scrolling, by bar or otherwise, is allowed only when needed; horizontal scrolling
    // never.
    viewport->setScrollBarsShown (needed, false, needed, false);
    repaint();
}

void PageScaffold::paint (juce::Graphics& g) { g.fillAll (colour (slot::windowBackground)); }

void PageScaffold::paintOverChildren (juce::Graphics& g)
{
    const auto view = viewport->getViewPosition();
    const int visibleWidth = viewport->getViewWidth();
    const int visibleHeight = viewport->getViewHeight();
    g.setColour (colour (slot::divider));
    // A divider at the top shows content scrolled away above, one at the bottom shows content
    // still below; the view width keeps both lines clear of the scrollbar.
    if (view.y > 0)
        g.fillRect (0, 0, visibleWidth, 1);
    if (view.y + visibleHeight < content->getHeight())
        g.fillRect (0, visibleHeight - 1, visibleWidth, 1);
}

void PageScaffold::Content::paint (juce::Graphics& g) { g.fillAll (colour (slot::windowBackground)); }

void PageScaffold::EdgeViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (onVisibleAreaChanged)
        onVisibleAreaChanged();
}

//==============================================================================
namespace layout
{
void sentence (juce::Label& label, const juce::Font& font, TextRole role)
{
    label.setFont (font);
    label.setJustificationType (juce::Justification::topLeft);
    label.setMinimumHorizontalScale (1.0f);
    setTextRole (label, role);
}

void name (juce::Label& label, const juce::Font& font, TextRole role)
{
    label.setFont (font);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setMinimumHorizontalScale (1.0f);
    label.getProperties().set ("zarnEllipsizes", true);
    setTextRole (label, role);
}

int sentenceHeight (const juce::Label& label, int width)
{
    // Same 640 cap as the page text, so measured heights match the widths the sections place.
    return wrappedLabelHeight (label, label.getText(), std::min (width, kTextColumn));
}

int sectionHeader (juce::Rectangle<int>& area, juce::Label& title, juce::Label* description,
                   const std::vector<AbletonButton*>& actions, bool place)
{
    std::vector<AbletonButton*> shown;
    const int actionsWidth = actionsWidthOf (actions, shown);
    // Section buttons go beside the text when 276 pixels remain for it, with a 16 gap; otherwise
    // they sit 8 under the text at the left edge.
    const bool beside = ! shown.empty() && area.getWidth() - actionsWidth >= 276;
    int textWidth = beside ? area.getWidth() - actionsWidth - 16 : area.getWidth();
    textWidth = std::min (textWidth, kTextColumn);

    const int y0 = area.getY();
    const int titleHeight = lineHeight (title.getFont()) + 2;
    if (place)
        title.setBounds (area.getX(), y0, textWidth, titleHeight);
    int y = y0 + titleHeight;

    if (description != nullptr && description->isVisible() && description->getText().isNotEmpty())
    {
        y += 4;
        const int h = wrappedLabelHeight (*description, description->getText(), textWidth);
        if (place)
            description->setBounds (area.getX(), y, textWidth, h);
        y += h;
    }

    if (! shown.empty())
    {
        // Beside, the buttons rise to end near the text's bottom but never above the heading: with
        // a 24-high title alone they start at y0, with text ending 80 below y0 they start at y0 +
        // 48.
        const int top = beside ? std::max (y0, y - 32) : y + 8;
        int x = beside ? area.getRight() - actionsWidth : area.getX();
        int tallest = 0;
        for (auto* b : shown)
        {
            if (place)
                b->setBounds (x, top, b->preferredWidth(), b->preferredHeight());
            x += b->preferredWidth() + 8;
            tallest = std::max (tallest, b->preferredHeight());
        }
        // The heading ends under whichever is lower, the text or the tallest button.
        y = std::max (y, top + tallest);
    }

    const int bottom = area.getBottom();
    // If the heading runs past area's bottom, area is left empty at that bottom rather than given
    // a negative height.
    area.setTop (std::min (y, bottom));
    area.setHeight (std::max (0, bottom - y));
    return y;
}
} // namespace layout

void layoutPageIntro (juce::Rectangle<int>& area, juce::Label& title, juce::Label& intro, int introHeight)
{
    title.setJustificationType (juce::Justification::centredLeft);
    title.setMinimumHorizontalScale (1.0f);
    intro.setJustificationType (juce::Justification::topLeft);
    intro.setMinimumHorizontalScale (1.0f);
    // Each step takes at most what remains, so a short area ends empty: title 36, gap 6, intro at
    // its height, gap 24.
    title.setBounds (area.removeFromTop (std::min (36, area.getHeight())));
    area.removeFromTop (std::min (6, area.getHeight()));
    const auto introArea = area.removeFromTop (std::min (introHeight, area.getHeight()));
    // Only the intro's width is capped at 640; the title keeps the full area width.
    intro.setBounds (introArea.withWidth (std::max (0, std::min (introArea.getWidth(), kTextColumn))));
    area.removeFromTop (std::min (24, area.getHeight()));
}
} // namespace ui
