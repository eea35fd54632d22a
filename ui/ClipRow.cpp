/*
 * Draws a clip row and its waveform preview. WaveformPreview paints either a filled min/max
 * outline of the clip's audio, or a placeholder: a dashed frame with text or a centre line.
 * ClipRow keeps an integer state (0 empty, 1 busy, 2 clip, 3 error) along with the name, second
 * name, status text and duration. Each setter updates those fields, sets the preview's placeholder
 * where one applies, then calls refreshLabels to choose the shown text, font and text role and
 * re-lay out. setClip leaves the preview untouched, so the waveform arrives separately through
 * setWaveform.
 */
#include "ui/ClipRow.h"

#include "ui/PageScaffold.h"

#include <cmath>

namespace ui
{
//==============================================================================
void WaveformPreview::setWaveform (WaveformData newData)
{
    data = std::move (newData);
    // Invalid data turns the preview into an error with its own message, replacing any earlier
    // text.
    if (data.valid)
        state = State::waveform;
    else
    {
        state = State::error;
        text = "Audio could not be read";
    }
    repaint();
}

void WaveformPreview::setPlaceholder (State newState, juce::String newText)
{
    // Any waveform is dropped, so a later paint cannot draw data from before.
    data = WaveformData();
    state = newState;
    text = std::move (newText);
    repaint();
}

void WaveformPreview::clear() { setPlaceholder (State::empty, {}); }

void WaveformPreview::setAccent (bool shouldAccent)
{
    // The repaint is skipped when the accent does not change.
    if (accent == shouldAccent)
        return;
    accent = shouldAccent;
    repaint();
}

void WaveformPreview::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    g.setColour (colour (slot::waveformBackground));
    g.fillRoundedRectangle (bounds, 2.0f);

    // The solid frame marks a drawn waveform. Every placeholder gets the dashed frame, and so does
    // waveform data with no samples.
    const bool drawn = state == State::waveform && data.valid && ! data.maxs.empty();
    // The outline is inset half a pixel so the 1 px stroke lands on whole pixels.
    const auto outline = juce::Rectangle<float> (x + 0.5f, y + 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f));
    juce::Path frame;
    frame.addRoundedRectangle (outline, 2.0f);
    if (drawn)
    {
        g.setColour (colour (slot::divider));
        g.strokePath (frame, juce::PathStrokeType (1.0f));
    }
    else
    {
        // The dash pattern is 4 px dashes with 3 px gaps.
        const float dashes[] = { 4.0f, 3.0f };
        juce::Path dashed;
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, frame, dashes, 2);
        g.setColour (colour (slot::border));
        g.fillPath (dashed);
    }

    // Content keeps 12 px from each side and 1 px from the top and bottom. Below 2 px in either
    // direction, nothing more is drawn.
    const float x0 = x + 12.0f, W = w - 24.0f, H = h - 2.0f;
    if (W < 2.0f || H < 2.0f)
        return;
    const float half = H / 2.0f, cy = y + 1.0f + half;

    if (drawn)
    {
        const auto n = std::min (data.mins.size(), data.maxs.size());
        // The peak starts at 0.08, so near-silent clips are scaled up at most 0.9 / 0.08 = 11.25
        // times. Otherwise the loudest sample reaches 90% of the half-height: a peak of 0.5 gives
        // scale 1.8, so a max of 0.5 lands at 0.9 of half.
        float peak = 0.08f;
        for (size_t i = 0; i < n; ++i)
            peak = std::max ({ peak, std::abs (data.mins[i]), std::abs (data.maxs[i]) });
        const float scale = 0.9f / peak;
        // The n points are spaced W / n apart, so the last one falls one step short of the right
        // edge, where the shape returns to the centre line. With fewer than two points the step is
        // the full width.
        const float step = W / (float) (n < 2 ? 1 : n);
        juce::Path p;
        p.startNewSubPath (x0, cy);
        // The path is one closed shape: along the maxima left to right above the centre, then back
        // along the minima below it. Clamping keeps the maxima on or above the centre line and the
        // minima on or below it.
        for (size_t i = 0; i < n; ++i)
            p.lineTo (x0 + (float) i * step, cy - juce::jlimit (0.0f, half, data.maxs[i] * scale * half));
        p.lineTo (x0 + W, cy);
        for (size_t i = n; i-- > 0;)
            p.lineTo (x0 + (float) i * step, cy - juce::jlimit (-half, 0.0f, data.mins[i] * scale * half));
        p.closeSubPath();
        g.setColour (colour (accent ? slot::waveformAccent : slot::waveformPlain));
        g.fillPath (p);
    }
    else if (text.isNotEmpty())
    {
        g.setColour (colour (state == State::error ? slot::dangerStrong : slot::textSecondary));
        g.setFont (font::secondary());
        g.drawText (text, juce::Rectangle<float> (x0, y + 1.0f, W, H), juce::Justification::centred, true);
    }
    else
    {
        g.setColour (colour (slot::border));
        g.fillRect (juce::Rectangle<float> (x0, cy - 0.5f, W, 1.0f));
    }
}

//==============================================================================
ClipRow::ClipRow (juce::String tagText, juce::String placeholderText)
    : tag (std::move (tagText)), placeholder (std::move (placeholderText))
{
    tagLabel.setFont (font::label());
    tagLabel.setMinimumHorizontalScale (1.0f);
    setTextRole (tagLabel, TextRole::muted);
    tagLabel.setText (tag.toUpperCase(), juce::dontSendNotification);
    layout::name (nameLabel, font::bodyStrong(), TextRole::primary);
    durationLabel.setFont (font::secondary());
    durationLabel.setJustificationType (juce::Justification::centredRight);
    durationLabel.setMinimumHorizontalScale (1.0f);
    setTextRole (durationLabel, TextRole::secondary);
    // Children ignore the mouse, so hovering anywhere in the row reaches the row's own tooltip.
    for (juce::Component* c : { (juce::Component*) &tagLabel, (juce::Component*) &nameLabel,
                                (juce::Component*) &durationLabel, (juce::Component*) &preview })
    {
        c->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*c);
    }
    // State starts at 0, so a new row shows its placeholder.
    refreshLabels();
}

juce::String ClipRow::getFullName() const
{
    // With no clip name the status text stands in. That text is empty after setEmpty and setClip.
    if (clipName.isEmpty())
        return statusText;
    // A second name goes in front of the clip name with a separator between them, so "Vocals" and
    // "Take 3" read "Vocals", the separator, then "Take 3".
    return secondName.isNotEmpty() ? secondName + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + clipName
                                   : clipName;
}

void ClipRow::setFullTooltip (const juce::String& text)
{
    // The same text goes to the tooltip and to the accessibility title and description.
    setTooltip (text);
    setTitle (text);
    setDescription (text);
}

void ClipRow::setClip (const juce::String& name, const juce::String& second, double duration)
{
    clipName = name;
    secondName = second;
    seconds = duration;
    // Setting a clip clears any busy or error text. The preview is left as it was until
    // setWaveform or another state replaces it.
    state = 2;
    statusText = {};
    setFullTooltip (getFullName());
    refreshLabels();
}

void ClipRow::setEmpty()
{
    clipName = {};
    secondName = {};
    statusText = {};
    seconds = 0.0;
    state = 0;
    preview.clear();
    setTooltip ({});
    refreshLabels();
}

void ClipRow::setBusy (const juce::String& text)
{
    statusText = text;
    state = 1;
    // Busy and error placeholders carry no text, so the preview shows only the dashed frame and
    // centre line, while the message appears in the name label.
    preview.setPlaceholder (WaveformPreview::State::busy, {});
    setTooltip (text);
    refreshLabels();
}

void ClipRow::setError (const juce::String& text)
{
    statusText = text;
    state = 3;
    preview.setPlaceholder (WaveformPreview::State::error, {});
    setTooltip (text);
    refreshLabels();
}

void ClipRow::setWaveform (WaveformData data) { preview.setWaveform (std::move (data)); }
void ClipRow::setAccent (bool accent) { preview.setAccent (accent); }

void ClipRow::appearanceChanged()
{
    restyleTextRoles (*this);
    repaint();
}

// The height is 16 px top padding, the name line at line height + 2, a 12 px gap, the 52 px
// preview and 16 px bottom padding, which adds up to line height + 98.
int ClipRow::preferredHeight() const { return lineHeight (font::bodyStrong()) + 98; }

void ClipRow::refreshLabels()
{
    // The clip state shows the full name, empty shows the placeholder, and busy and error show the
    // status text. Only a clip is bold, and only an error uses the danger role.
    const auto text = state == 2 ? getFullName() : state == 0 ? placeholder : statusText;
    nameLabel.setText (text, juce::dontSendNotification);
    nameLabel.setTooltip (text);
    nameLabel.setFont (state == 2 ? font::bodyStrong() : font::body());
    setTextRole (nameLabel, state == 2 ? TextRole::primary : state == 3 ? TextRole::danger : TextRole::secondary);
    durationLabel.setText (state == 2 ? formatDuration (seconds) : juce::String(), juce::dontSendNotification);
    durationLabel.setVisible (state == 2);
    // The row lays itself out again because the duration label's visibility and width change the
    // room left for the name.
    resized();
    repaint();
}

void ClipRow::resized()
{
    auto inner = getLocalBounds().reduced (16);
    inner.setSize (std::max (0, inner.getWidth()), std::max (0, inner.getHeight()));
    auto top = inner.removeFromTop (std::min (inner.getHeight(), lineHeight (font::bodyStrong()) + 2));

    // The tag width is measured on "GUIDE" rather than on the row's own tag, so the tag columns
    // share one width across rows.
    const int tagW = (int) std::ceil (tagLabel.getFont().getStringWidthFloat ("GUIDE"))
                     + tagLabel.getBorderSize().getLeftAndRight() + 2;
    tagLabel.setBounds (top.removeFromLeft (std::min (top.getWidth(), tagW)));
    top.removeFromLeft (std::min (top.getWidth(), 12));
    if (durationLabel.isVisible())
    {
        // The duration column is as wide as its text, with a 12 px gap before it. The name takes
        // what remains.
        const int dw = (int) std::ceil (durationLabel.getFont().getStringWidthFloat (durationLabel.getText()))
                       + durationLabel.getBorderSize().getLeftAndRight() + 2;
        durationLabel.setBounds (top.removeFromRight (std::min (top.getWidth(), dw)));
        top.removeFromRight (std::min (top.getWidth(), 12));
    }
    nameLabel.setBounds (top);

    inner.removeFromTop (std::min (inner.getHeight(), 12));
    preview.setBounds (inner.removeFromTop (std::min (inner.getHeight(), 52)));
}
} // namespace ui
