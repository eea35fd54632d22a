/*
 * Paints and lays out the shared widgets from theme colours and fonts, with a few local helpers
 * for insetting, measuring text and styling labels. Owners size most widgets through
 * preferredWidth() or preferredHeight() before setting bounds, and those measures use the same
 * constants that resized() and paint() use. AbletonButton runs a 30 Hz timer between setBusy(true)
 * and setBusy(false) to turn its spinner. Banner's preferredHeight() and resized() share
 * textWidth() and the same 4 and 8 pixel gaps, so the measured height matches the placement.
 * TextFieldSlot creates and destroys its editor on demand and keeps the text in its own string
 * while no editor exists.
 */
#include "shared/Widgets.h"

#include <cmath>

namespace ui
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Insets every side by d and clamps width and height at zero, so a rectangle narrower than 2 * d
// becomes empty instead of getting a negative size. With d = 0.5, a 1-pixel stroke drawn along the
// result stays inside the original bounds.
juce::Rectangle<float> reducedBy (juce::Rectangle<float> r, float d)
{
    return { r.getX() + d, r.getY() + d, juce::jmax (0.0f, r.getWidth() - 2.0f * d), juce::jmax (0.0f, r.getHeight() - 2.0f * d) };
}

float textWidthOf (const juce::Font& f, const juce::String& s) { return f.getStringWidthFloat (s); }

// Shared by the banner's three labels: top-left text that is never squeezed horizontally (a
// minimum scale of 1), with its colour tied to a text role.
void setUpLabel (juce::Label& l, const juce::Font& f, TextRole role)
{
    l.setFont (f);
    l.setJustificationType (juce::Justification::topLeft);
    l.setMinimumHorizontalScale (1.0f);
    setTextRole (l, role);
}
} // namespace

//==============================================================================
AbletonButton::AbletonButton (const juce::String& text, Variant v) : juce::Button (text), variant (v)
{
    setButtonText (text);
    setWantsKeyboardFocus (true);
    // Clicks do not take keyboard focus, so the focus ring drawn in paintButton appears only when
    // focus arrives some other way.
    setMouseClickGrabsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setPaintingIsUnclipped (true); // the focus ring lies outside the bounds
}

AbletonButton::~AbletonButton() { stopTimer(); }

void AbletonButton::setVariant (Variant v)
{
    // Unchanged values skip the repaint; setSmall follows the same pattern.
    if (v == variant)
        return;
    variant = v;
    repaint();
}

void AbletonButton::setSmall (bool s)
{
    if (s == small)
        return;
    small = s;
    repaint();
}

juce::Font AbletonButton::labelFont() const { return small ? font::small() : font::bodyStrong(); }

int AbletonButton::horizontalPadding() const
{
    if (variant == text)
        return 8;
    return small ? 12 : 16;
}

// Takes whichever is wider: the current text plus 20 px for the spinner while busy, or the saved
// label. The width then covers both the busy layout and the label the button returns to. Example:
// with padding 16, a busy text of 50 px and a saved label of 64 px, the result is 32 + max(70, 64)
// = 102.
int AbletonButton::preferredWidth() const
{
    const auto f = labelFont();
    const float current = textWidthOf (f, getButtonText());
    const float a = current + (busy ? 20.0f : 0.0f);
    const float b = busy && savedLabel.isNotEmpty() ? textWidthOf (f, savedLabel) : current;
    return 2 * horizontalPadding() + static_cast<int> (std::ceil (juce::jmax (a, b)));
}

int AbletonButton::preferredHeight() const { return small ? 32 : 36; }

void AbletonButton::setBusy (bool shouldBeBusy, const juce::String& busyText)
{
    // Returns early when the state is unchanged and, while busy, the text already equals busyText.
    // A different busyText while busy only changes the text.
    if (shouldBeBusy == busy && (! busy || getButtonText() == busyText))
        return;

    if (shouldBeBusy)
    {
        // Only the first transition into busy saves the label. Saving again would store the busy
        // text and lose the original.
        if (! busy)
            savedLabel = getButtonText();
        busy = true;
        setButtonText (busyText.isEmpty() ? savedLabel : busyText);
        // Disabling blocks clicks while busy, and the timer advances spinnerPhase.
        setEnabled (false);
        startTimerHz (30);
    }
    else
    {
        busy = false;
        stopTimer();
        // An empty savedLabel, as on a button never made busy, leaves the text as it is.
        if (savedLabel.isNotEmpty())
            setButtonText (savedLabel);
        setEnabled (true);
    }
    repaint();
}

void AbletonButton::focusGained (FocusChangeType) { repaint(); }
void AbletonButton::focusLost (FocusChangeType) { repaint(); }

void AbletonButton::timerCallback()
{
    // At 0.28 radians per tick and 30 Hz, the spinner turns about 8.4 radians a second.
    // Subtracting two pi keeps the phase within one turn.
    spinnerPhase += 0.28f;
    if (spinnerPhase > twoPi)
        spinnerPhase -= twoPi;
    repaint();
}

void AbletonButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto b = getLocalBounds().toFloat();
    const bool enabled = isEnabled();
    const bool frameless = variant == text;

    // Colours by state. Disabled: only a border outline (none for the text variant) and faint
    // text. Primary: fill and outline share one colour that changes with hover and press. Text
    // variant: no frame, with text that brightens on hover or press. Other variants: a hover or
    // pressed fill and a strong outline.
    juce::Colour fill = juce::Colours::transparentBlack, outline = juce::Colours::transparentBlack, textColour;
    if (! enabled)
    {
        if (! frameless)
            outline = colour (slot::border);
        textColour = colour (slot::textFaint);
    }
    else if (variant == primary)
    {
        const int s = down ? slot::primaryFillPressed : highlighted ? slot::primaryFillHover : slot::primaryFill;
        fill = outline = colour (s);
        textColour = juce::Colours::white;
    }
    else if (frameless)
    {
        textColour = colour (highlighted || down ? slot::textPrimary : slot::textSecondary);
    }
    else
    {
        if (down)
            fill = colour (slot::pressedFill);
        else if (highlighted)
            fill = colour (slot::hoverFill);
        outline = colour (slot::strongOutline);
        textColour = colour (slot::textPrimary);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (b, 2.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (reducedBy (b, 0.5f), 2.0f, 1.0f);

    // hasKeyboardFocus(false) checks this button alone, not any child.
    if (hasKeyboardFocus (false))
    {
        g.setColour (colour (slot::focus));
        g.drawRoundedRectangle (b.expanded (3.0f), 4.0f, 2.0f);
    }

    const auto f = labelFont();
    const float tw = textWidthOf (f, getButtonText());
    g.setFont (f);

    // The spinner and text are centred as one group: a 20 px reserve plus the text width. Example:
    // width 120 and text 60 give x0 = (120 - 80) / 2 = 20, so the spinner centre is at 26 with
    // radius 5 and the text starts at 40. The strong outline is drawn over the disabled border.
    if (busy)
    {
        g.setColour (colour (slot::strongOutline));
        g.drawRoundedRectangle (reducedBy (b, 0.5f), 2.0f, 1.0f);
        const float x0 = ((float) getWidth() - (tw + 20.0f)) / 2.0f;
        juce::Path arc;
        // spinnerPhase is the arc's rotation, so each timer tick turns an arc of fixed length.
        arc.addCentredArc (x0 + 6.0f, (float) getHeight() / 2.0f, 5.0f, 5.0f, spinnerPhase, 0.0f, 4.3982296f, true);
        g.setColour (colour (slot::focus));
        g.strokePath (arc, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (colour (slot::textSecondary));
        g.drawText (getButtonText(), juce::Rectangle<float> (x0 + 20.0f, 0.0f, tw + 2.0f, (float) getHeight()).toNearestInt(),
                    juce::Justification::centredLeft, false);
        return;
    }

    g.setColour (textColour);
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
    // The text variant's hover underline is 1 px high and as wide as the text. It sits half the
    // ascent plus 2 px below the vertical centre.
    if (frameless && enabled && (highlighted || down))
        g.fillRect (((float) getWidth() - tw) / 2.0f, (float) getHeight() / 2.0f + f.getAscent() / 2.0f + 2.0f, tw, 1.0f);
}

//==============================================================================
Badge::Badge()
{
    label.setFont (font::tableHeader());
    label.setMinimumHorizontalScale (1.0f);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setBorderSize ({});
    // The label and the badge both ignore the mouse, so clicks reach whatever lies beneath.
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);
    setInterceptsMouseClicks (false, false);
}

void Badge::setStatus (const juce::String& text, Tone newTone)
{
    tone = newTone;
    label.setText (text, juce::dontSendNotification);
    // The accessible title follows the displayed text.
    setTitle (text);
    label.setColour (juce::Label::textColourId, toneColours (tone).strong);
    repaint();
    resized();
}

void Badge::appearanceChanged()
{
    label.setColour (juce::Label::textColourId, toneColours (tone).strong);
    repaint();
}

void Badge::resized()
{
    // The label runs from x = 20 to 8 px before the right edge, clear of the 6 px tone square at x
    // 8 to 14. preferredWidth adds the same 20 + 8 = 28 to the text width.
    auto r = getLocalBounds();
    r.removeFromLeft (20);
    r.removeFromRight (8);
    label.setBounds (r.withWidth (juce::jmax (0, r.getWidth())));
}

int Badge::preferredWidth() const
{
    // Empty text gives 0 so the owner can collapse the badge; paint draws nothing in that case
    // either.
    if (label.getText().isEmpty())
        return 0;
    return static_cast<int> (std::ceil (textWidthOf (label.getFont(), label.getText()))) + 28;
}

void Badge::paint (juce::Graphics& g)
{
    if (label.getText().isEmpty())
        return;
    const auto c = toneColours (tone);
    const auto b = getLocalBounds().toFloat();
    g.setColour (c.fill);
    g.fillRoundedRectangle (b, 2.0f);
    g.setColour (c.border);
    g.drawRoundedRectangle (reducedBy (b, 0.5f), 2.0f, 1.0f);
    g.setColour (c.strong);
    g.fillRect (8.0f, (float) getHeight() / 2.0f - 3.0f, 6.0f, 6.0f);
}

//==============================================================================
Banner::Banner()
{
    // Only the title starts visible. Body, detail and action appear once setContent or setAction
    // gives them non-empty text.
    setUpLabel (title, font::emphasis(), TextRole::primary);
    setUpLabel (body, font::secondary(), TextRole::secondary);
    setUpLabel (detail, font::secondary(), TextRole::primary);
    addAndMakeVisible (title);
    addChildComponent (body);
    addChildComponent (detail);
    addChildComponent (action);
    // Forwards clicks to onAction, which may be unset.
    action.onClick = [this]
    {
        if (onAction)
            onAction();
    };
}

void Banner::setContent (Tone newTone, const juce::String& t, const juce::String& b, const juce::String& d)
{
    tone = newTone;
    title.setText (t, juce::dontSendNotification);
    body.setText (b, juce::dontSendNotification);
    detail.setText (d, juce::dontSendNotification);
    // Visibility drives layout: hidden labels take no height in preferredHeight() and no place in
    // resized().
    body.setVisible (b.isNotEmpty());
    detail.setVisible (d.isNotEmpty());
    setTitle (t);
    resized();
    repaint();
}

void Banner::setAction (const juce::String& text, bool primary, const juce::String& tooltip)
{
    action.setButtonText (text);
    action.setVariant (primary ? AbletonButton::primary : AbletonButton::outlined);
    action.setTooltip (tooltip);
    action.setVisible (text.isNotEmpty());
    resized();
}

int Banner::textWidth (int width) const
{
    // Subtracts the fixed margins of resized(): 20 px on each side and the 36 px icon column, plus
    // the button and a 16 px gap when there is an action (92 = 40 + 36 + 16, 76 = 40 + 36). The
    // result is held between 40 and 640, so a 900 px banner without an action gives 824, capped at
    // 640.
    const int w = action.isVisible() ? width - (action.preferredWidth() + 92) : width - 76;
    return juce::jlimit (40, 640, w);
}

int Banner::preferredHeight (int width) const
{
    const int w = textWidth (width);
    int h = wrappedLabelHeight (title, title.getText(), w);
    if (body.isVisible())
        h += wrappedLabelHeight (body, body.getText(), w) + 4;
    if (detail.isVisible())
        h += wrappedLabelHeight (detail, detail.getText(), w) + 8;
    // The content is at least the button height (36) with an action, or 20 without. The added 32
    // is the 16 px top and bottom padding.
    h = juce::jmax (h, action.isVisible() ? 36 : 20);
    return h + 32;
}

void Banner::appearanceChanged()
{
    restyleTextRoles (*this);
    repaint();
}

void Banner::resized()
{
    // The inner area sits inside 20 px side margins and 16 px top and bottom margins. Each later
    // removal is capped by the remaining width, so a narrow banner never goes negative.
    auto inner = juce::Rectangle<int> (20, 16, juce::jmax (0, getWidth() - 40), juce::jmax (0, getHeight() - 32));
    if (action.isVisible())
    {
        const int bw = juce::jmin (action.preferredWidth(), inner.getWidth());
        const int bh = juce::jmin (36, inner.getHeight());
        action.setBounds (inner.getRight() - bw, inner.getY(), bw, bh);
        inner.removeFromRight (bw);
        inner.removeFromRight (juce::jmin (16, inner.getWidth()));
    }
    inner.removeFromLeft (juce::jmin (36, inner.getWidth()));
    // The smaller of textWidth() and the space left, so text on a wide banner still stops at 640
    // px.
    const int w = juce::jmin (textWidth (getWidth()), inner.getWidth());

    const int th = wrappedLabelHeight (title, title.getText(), w);
    const int bh = body.isVisible() ? wrappedLabelHeight (body, body.getText(), w) : 0;
    const int dh = detail.isVisible() ? wrappedLabelHeight (detail, detail.getText(), w) : 0;
    const int total = th + (body.isVisible() ? bh + 4 : 0) + (detail.isVisible() ? dh + 8 : 0);

    int y = inner.getY();
    // With a button, short text is centred on the button's 36 px height: a 20 px title moves down
    // (36 - 20) / 2 = 8.
    if (action.isVisible() && total <= 35)
        y += (36 - total) / 2;
    const int bottom = inner.getBottom();
    // Places labels from the top down. Each label's height is clipped to the space left above the
    // inner bottom, while y still advances by the full measured height.
    auto place = [&] (juce::Label& l, int gap, int h)
    {
        y += gap;
        l.setBounds (inner.getX(), y, w, juce::jlimit (0, juce::jmax (0, bottom - y), h));
        y += h;
    };
    place (title, 0, th);
    if (body.isVisible())
        place (body, 4, bh);
    if (detail.isVisible())
        place (detail, 8, dh);
}

void Banner::paint (juce::Graphics& g)
{
    const auto c = toneColours (tone);
    const auto b = getLocalBounds().toFloat();
    g.setColour (c.fill);
    g.fillRoundedRectangle (b, 2.0f);
    g.setColour (c.border);
    g.drawRoundedRectangle (reducedBy (b, 0.5f), 2.0f, 1.0f);

    // Tones outside 0 to 4 get only the background; 3 and 4 share the default icon.
    const int t = static_cast<int> (tone);
    if (t < 0 || t > 4)
        return;

    const float x = 30.0f;
    // Centres the icon on the title's first text line: the label's top, plus its top border, plus
    // half the font height.
    const float cy = (float) title.getY() + (float) title.getBorderSize().getTop() + title.getFont().getHeight() / 2.0f;
    juce::Path icon;
    auto line = [&] (float x1, float y1, float x2, float y2)
    {
        icon.startNewSubPath (x + x1, cy + y1);
        icon.lineTo (x + x2, cy + y2);
    };
    switch (t)
    {
        case 0:
            icon.addEllipse (x - 8.2f, cy - 8.2f, 16.4f, 16.4f);
            icon.startNewSubPath (x - 4.0f, cy + 0.2f);
            icon.lineTo (x - 1.2f, cy + 3.0f);
            icon.lineTo (x + 4.2f, cy - 2.6f);
            break;
        case 1:
            icon.addTriangle (x, cy - 7.5f, x + 8.0f, cy + 7.0f, x - 8.0f, cy + 7.0f);
            line (0.0f, -2.0f, 0.0f, 1.8f);
            line (0.0f, 4.2f, 0.0f, 4.6f);
            break;
        case 2:
        {
            const float a = 7.5758f, s = 3.1380f;
            const float px[] = { s, a, a, s, -s, -a, -a, -s };
            const float py[] = { -a, -s, s, a, a, s, -s, -a };
            icon.startNewSubPath (x + px[0], cy + py[0]);
            for (int i = 1; i < 8; ++i)
                icon.lineTo (x + px[i], cy + py[i]);
            icon.closeSubPath();
            line (0.0f, -4.0f, 0.0f, 1.0f);
            line (0.0f, 3.6f, 0.0f, 4.0f);
            break;
        }
        default:
            icon.addEllipse (x - 8.2f, cy - 8.2f, 16.4f, 16.4f);
            line (0.0f, -3.8f, 0.0f, -3.4f);
            line (0.0f, -0.6f, 0.0f, 4.2f);
            break;
    }
    g.setColour (c.strong);
    g.strokePath (icon, juce::PathStrokeType (1.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));
}

//==============================================================================
PanelFrame::PanelFrame() { setInterceptsMouseClicks (false, false); }

void PanelFrame::setHeaderHeight (int h)
{
    headerHeight = h;
    repaint();
}

void PanelFrame::setRowDividers (std::vector<int> ys)
{
    rowDividers = std::move (ys);
    repaint();
}

void PanelFrame::setColumnDividers (std::vector<int> xs)
{
    columnDividers = std::move (xs);
    repaint();
}

void PanelFrame::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    {
        // Surface, header and dividers are painted under a rounded clip so their corners follow
        // the 2 px radius. The outline is drawn after the saved state is restored.
        const juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle (b, 2.0f);
        g.reduceClipRegion (clip);
        g.setColour (colour (slot::panelSurface));
        g.fillAll();
        if (headerHeight > 0)
        {
            g.setColour (colour (slot::panelHeader));
            g.fillRect (0, 0, getWidth(), headerHeight);
            g.setColour (colour (slot::divider));
            // The header's last pixel row serves as its bottom divider.
            g.fillRect (0, headerHeight - 1, getWidth(), 1);
        }
        g.setColour (colour (slot::divider));
        // Divider positions are local pixel coordinates drawn 1 px thick; any outside the bounds
        // fall outside the clip.
        for (int y : rowDividers)
            g.fillRect (0, y, getWidth(), 1);
        for (int x : columnDividers)
            g.fillRect (x, 0, 1, getHeight());
    }
    g.setColour (colour (slot::divider));
    g.drawRoundedRectangle (reducedBy (b, 0.5f), 2.0f, 1.0f);
}

//==============================================================================
TextFieldSlot::TextFieldSlot() { setLive (true); }

void TextFieldSlot::setLive (bool live)
{
    // Going live builds a fresh editor, lets configure style it, then restores the stored text
    // without notifying listeners. Bounds are set here because resized() runs only on size
    // changes.
    if (live && editor == nullptr)
    {
        editor = std::make_unique<juce::TextEditor> (juce::String(), 0);
        if (configure)
            configure (*editor);
        editor->setText (text, juce::dontSendNotification);
        addAndMakeVisible (*editor);
        editor->setBounds (getLocalBounds());
    }
    else if (! live && editor != nullptr)
    {
        // While live, typed text exists only in the editor, so it is copied out before the editor
        // is destroyed.
        text = editor->getText();
        editor.reset();
    }
}

// The editor holds the current text while live; otherwise the stored copy does.
juce::String TextFieldSlot::getText() const { return editor != nullptr ? editor->getText() : text; }

void TextFieldSlot::setText (const juce::String& newText)
{
    // Sets both copies so the text is right whichever state comes next.
    text = newText;
    if (editor != nullptr)
        editor->setText (newText, juce::dontSendNotification);
}

void TextFieldSlot::clear()
{
    text.clear();
    if (editor != nullptr)
        editor->clear();
}

void TextFieldSlot::restyle()
{
    // Only an existing editor is restyled here; a later editor is styled when setLive creates it.
    if (editor != nullptr && configure)
        configure (*editor);
}

void TextFieldSlot::resized()
{
    if (editor != nullptr)
        editor->setBounds (getLocalBounds());
}

//==============================================================================
namespace
{
constexpr int panelInset = 16;
constexpr int panelTitleTop = 12;
constexpr int panelTitleGap = 10;
} // namespace

AbletonPanel::AbletonPanel (const juce::String& title) { setPanelTitle (title); }

void AbletonPanel::setPanelTitle (const juce::String& title)
{
    panelTitle = title;
    setTitle (title);
    repaint();
}

juce::Rectangle<int> AbletonPanel::getContentBounds() const
{
    // With a title, content starts below the title row at 12 + the micro font's line height + 10,
    // e.g. 36 for a 14 px line. Without a title it starts at the 16 px inset.
    const int top = panelTitle.isNotEmpty() ? panelTitleTop + lineHeight (font::micro()) + panelTitleGap : panelInset;
    return { panelInset, top, juce::jmax (0, getWidth() - 2 * panelInset), juce::jmax (0, getHeight() - top - panelInset) };
}

void AbletonPanel::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour (colour (slot::panelSurface));
    g.fillRoundedRectangle (b, 2.0f);
    g.setColour (colour (slot::divider));
    g.drawRoundedRectangle (reducedBy (b, 0.5f), 2.0f, 1.0f);

    if (panelTitle.isEmpty())
        return;
    const auto f = font::micro();
    g.setFont (f);
    g.setColour (colour (slot::textSecondary));
    // The title row spans the inset width, in capitals, ending with an ellipsis when too long.
    g.drawText (panelTitle.toUpperCase(),
                juce::Rectangle<int> (panelInset, panelTitleTop, juce::jmax (0, getWidth() - 2 * panelInset), lineHeight (f)),
                juce::Justification::centredLeft, true);
}

//==============================================================================
namespace
{
juce::Font accessoryFont() { return font::caption(); }
} // namespace

SectionHeader::SectionHeader (const juce::String& t, const juce::String& a)
{
    setInterceptsMouseClicks (false, false);
    setText (t, a);
}

void SectionHeader::setText (const juce::String& t, const juce::String& a)
{
    text = t;
    accessory = a;
    setTitle (t);
    repaint();
}

// Tall enough for the taller of the two fonts' line heights, plus 8 px.
int SectionHeader::preferredHeight() const { return juce::jmax (lineHeight (font::micro()), lineHeight (accessoryFont())) + 8; }

void SectionHeader::paint (juce::Graphics& g)
{
    const auto heading = font::micro();
    const auto side = accessoryFont();
    // Both texts share the heading's baseline, the heading centred in the height.
    const float top = ((float) getHeight() - heading.getHeight()) / 2.0f;
    const float baseline = top + heading.getAscent();

    float accessoryWidth = 0.0f;
    if (accessory.isNotEmpty())
    {
        // The accessory is measured first, rounded up and capped at the full width, because the
        // heading gets only the width left beside it.
        accessoryWidth = juce::jmin ((float) getWidth(), std::ceil (textWidthOf (side, accessory)));
        g.setFont (side);
        g.setColour (colour (slot::textFaint));
        // The accessory box starts one accessory ascent above the shared baseline, so both texts
        // sit on one line even with different fonts.
        g.drawText (accessory,
                    juce::Rectangle<float> ((float) getWidth() - accessoryWidth, baseline - side.getAscent(), accessoryWidth, side.getHeight()),
                    juce::Justification::centredRight, false);
    }
    if (text.isEmpty())
        return;
    // The 12 px gap applies only when there is an accessory. The heading's width never drops below
    // zero, and overlong headings end in an ellipsis.
    const float gap = accessory.isNotEmpty() ? 12.0f : 0.0f;
    g.setFont (heading);
    g.setColour (colour (slot::textSecondary));
    g.drawText (text.toUpperCase(), juce::Rectangle<float> (0.0f, top, juce::jmax (0.0f, (float) getWidth() - accessoryWidth - gap), heading.getHeight()),
                juce::Justification::centredLeft, true);
}

//==============================================================================
namespace
{
constexpr float statusDot = 8.0f;
constexpr int statusTextX = 14;
} // namespace

StatusIndicatorWidget::StatusIndicatorWidget()
{
    label.setFont (font::secondary());
    label.setMinimumHorizontalScale (1.0f);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setBorderSize ({});
    // The label and the widget both ignore the mouse.
    label.setInterceptsMouseClicks (false, false);
    setTextRole (label, TextRole::secondary);
    addAndMakeVisible (label);
    setInterceptsMouseClicks (false, false);
}

void StatusIndicatorWidget::setStatus (StatusIndicator::State newState, const juce::String& text)
{
    state = newState;
    label.setText (text, juce::dontSendNotification);
    setTitle (text);
    repaint();
}

juce::Colour StatusIndicatorWidget::dotColour (StatusIndicator::State s)
{
    switch (s)
    {
        case StatusIndicator::hint:
        case StatusIndicator::ready:
        case StatusIndicator::done:
            return colour (slot::positiveStrong);
        case StatusIndicator::busy:
            return colour (slot::accent);
        case StatusIndicator::error:
            return colour (slot::dangerStrong);
        case StatusIndicator::liveNotOpen:
        default:
            return colour (slot::textFaint);
    }
}

int StatusIndicatorWidget::preferredWidth() const
{
    // The text's measured width, rounded up, plus its 14 px offset from the left edge.
    return statusTextX + static_cast<int> (std::ceil (textWidthOf (label.getFont(), label.getText())));
}

// One text line plus 4 px.
int StatusIndicatorWidget::preferredHeight() const { return lineHeight (label.getFont()) + 4; }

void StatusIndicatorWidget::appearanceChanged()
{
    restyleTextRoles (*this);
    repaint();
}

// Text starts 14 px in, leaving room for the 8 px dot at the left edge.
void StatusIndicatorWidget::resized() { label.setBounds (getLocalBounds().withTrimmedLeft (statusTextX)); }

void StatusIndicatorWidget::paint (juce::Graphics& g)
{
    g.setColour (dotColour (state));
    // The dot sits at x = 0, centred vertically.
    g.fillEllipse (0.0f, (float) getHeight() / 2.0f - statusDot / 2.0f, statusDot, statusDot);
}

//==============================================================================
const juce::StringArray& WorkflowSteps::stepNames()
{
    static const juce::StringArray names { "Guide", "Dub", "Align", "Commit" };
    return names;
}

WorkflowSteps::WorkflowSteps()
{
    setInterceptsMouseClicks (false, false);
    // The accessible title lists every step name.
    setTitle (stepNames().joinIntoString (", "));
}

void WorkflowSteps::setCurrentStep (int index)
{
    // Clamping to -1 through 4 means any lower index marks none started and any higher one marks
    // all done. A repeated value skips the repaint.
    index = juce::jlimit (-1, kStepCount, index);
    if (index == current)
        return;
    current = index;
    repaint();
}

// Columns use integer division, and paint gives the last column the remainder. A width of 403
// gives 100 px columns starting at 0, 100, 200 and 300, with the last one 103 wide.
int WorkflowSteps::columnX (int i) const { return i * (getWidth() / kStepCount); }

void WorkflowSteps::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const int h = getHeight();
    const auto f = font::small();
    {
        const juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle (b, 2.0f);
        g.reduceClipRegion (clip);
        g.setColour (colour (slot::panelSurface));
        g.fillAll();

        g.setFont (f);
        for (int i = 0; i < kStepCount; ++i)
        {
            const int x = columnX (i);
            const int w = (i == kStepCount - 1 ? getWidth() : columnX (i + 1)) - x;
            // Steps before current are done and the current step is in hand. With current at -1 no
            // step is either; with 4, every step is done.
            const bool done = i < current, inHand = i == current;
            if (inHand)
            {
                g.setColour (colour (slot::selectedSurface));
                g.fillRect (x, 0, w, h);
                g.setColour (colour (slot::focus));
                g.fillRect (x, h - 3, w, 2); // just above the outline
            }
            g.setColour (colour (done ? slot::positiveStrong : inHand ? slot::focus : slot::border));
            // The status square sits at x + 14 and the text starts at x + 28, leaving 8 px at the
            // right of the column.
            g.fillRect ((float) x + 14.0f, (float) h / 2.0f - 3.0f, 6.0f, 6.0f);
            g.setColour (colour (done || inHand ? slot::textPrimary : slot::textSecondary));
            g.drawText (stepNames()[i], juce::Rectangle<int> (x + 28, 0, juce::jmax (0, w - 36), h), juce::Justification::centredLeft, true);
            // Every column after the first starts with its 1-pixel divider.
            if (i > 0)
            {
                g.setColour (colour (slot::divider));
                g.fillRect (x, 0, 1, h);
            }
        }
    }
    g.setColour (colour (slot::divider));
    g.drawRoundedRectangle (reducedBy (b, 0.5f), 2.0f, 1.0f);
}
} // namespace ui
