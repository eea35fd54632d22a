/*
 * Draws a workflow's steps as equal columns on a 60-pixel rail, with a status sentence and an
 * optional sync line below it. setSteps, setSentence and setSyncLine put text and text roles into
 * child labels, then lay out again, because resized places every label from the step count and the
 * sentence text. paint draws what labels cannot: each step's marker by state, the dividers and the
 * sync dot. preferredHeight adds up the same spacing that resized uses.
 */
#include "ui/StepTracker.h"

#include "shared/Fonts.h"

namespace ui
{
StepTracker::StepTracker()
{
    for (int i = 0; i < kMaxSteps; ++i)
    {
        titleLabels[i].setFont (font::bodyStrong());
        titleLabels[i].setMinimumHorizontalScale (1.0f);
        stateLabels[i].setFont (font::tableHeader());
        stateLabels[i].setMinimumHorizontalScale (1.0f);
        addChildComponent (titleLabels[i]);
        addChildComponent (stateLabels[i]);
    }
    sentence.setFont (font::body());
    sentence.setJustificationType (juce::Justification::topLeft);
    sentence.setMinimumHorizontalScale (1.0f);
    setTextRole (sentence, TextRole::primary);
    addAndMakeVisible (sentence);
    syncLine.setFont (font::secondary());
    syncLine.setMinimumHorizontalScale (1.0f);
    addChildComponent (syncLine);
}

StepTracker::~StepTracker() = default;

void StepTracker::setSteps (const std::vector<Step>& newSteps)
{
    // Steps past the fourth are dropped, so every index below stays inside the fixed label arrays.
    steps.assign (newSteps.begin(), newSteps.begin() + std::min<std::ptrdiff_t> ((std::ptrdiff_t) newSteps.size(), kMaxSteps));
    for (int i = 0; i < kMaxSteps; ++i)
    {
        const bool exists = i < (int) steps.size();
        titleLabels[i].setVisible (exists);
        stateLabels[i].setVisible (exists);
        if (! exists)
            continue;
        const auto& s = steps[(size_t) i];
        titleLabels[i].setText (s.title, juce::dontSendNotification);
        titleLabels[i].setTooltip (s.detail);
        stateLabels[i].setText (s.stateWord, juce::dontSendNotification);
        // Waiting steps get a secondary title, and only the current step's state word is accented.
        setTextRole (titleLabels[i], s.state == Step::waiting ? TextRole::secondary : TextRole::primary);
        setTextRole (stateLabels[i], s.state == Step::current ? TextRole::accent : TextRole::muted);
    }
    // Called directly because a change in step count moves labels without changing this
    // component's size, so JUCE would not call resized by itself.
    resized();
    repaint();
}

void StepTracker::setSentence (const juce::String& text, bool problem)
{
    sentence.setText (text, juce::dontSendNotification);
    setTextRole (sentence, problem ? TextRole::warning : TextRole::primary);
    resized();
}

void StepTracker::setSyncLine (const juce::String& text, bool ok)
{
    syncLine.setText (text, juce::dontSendNotification);
    // Kept for paint, which colours the dot beside the sync line by it.
    syncOk = ok;
    setTextRole (syncLine, ok ? TextRole::positive : TextRole::muted);
    // An empty text hides the line, which removes it from both resized and preferredHeight.
    syncLine.setVisible (text.isNotEmpty());
    resized();
    repaint();
}

int StepTracker::sentenceHeight (int width) const
{
    // Capping at 672 and taking off 32 for side padding gives the width resized gives the
    // sentence, at most 640.
    return wrappedLabelHeight (sentence, sentence.getText(), std::min (width, 672) - 32);
}

int StepTracker::preferredHeight (int width) const
{
    // 16 is the top padding alone; 77 is the 61-pixel rail plus that padding. Example: a 40-pixel
    // sentence with steps and a sync line of 15-pixel line height gives 40 + 77 + 15 + 22 = 154.
    int h = sentenceHeight (width) + (steps.empty() ? 16 : 77);
    h += syncLine.isVisible() ? lineHeight (syncLine.getFont()) + 22 : 16;
    return h;
}

void StepTracker::appearanceChanged()
{
    restyleTextRoles (*this);
    repaint();
}

void StepTracker::resized()
{
    const int W = getWidth(), H = getHeight();
    auto rest = getLocalBounds();
    if (! steps.empty())
    {
        const int n = (int) steps.size();
        // Each step gets an equal column; the remainder of W / n stays blank on the right.
        const int c = W / n;
        const int titleHeight = lineHeight (titleLabels[0].getFont());
        const int stateHeight = lineHeight (stateLabels[0].getFont());
        const int top = (60 - (titleHeight + stateHeight)) / 2;
        for (int i = 0; i < n; ++i)
        {
            // The first 48 pixels of a column hold the marker. With W = 400 and three steps, c =
            // 133, so text starts at i * 133 + 48 and is 77 wide after an 8-pixel gap.
            const int textX = i * c + std::min (48, c);
            const int left = c - std::min (48, c);
            const int textWidth = left - std::min (8, left);
            titleLabels[i].setBounds (textX, top, textWidth, titleHeight);
            stateLabels[i].setBounds (textX, top + titleHeight, textWidth, stateHeight);
        }
        // The rest starts at 61, below the rail and its one-pixel divider at y 60.
        rest = juce::Rectangle<int> (0, 61, W, std::max (0, H - 61));
    }

    const int sw = std::min (std::max (0, rest.getWidth() - 32), 640);
    // The sentence gets its wrapped height, but never more than the space left inside the 16-pixel
    // margins.
    const int sh = std::min (std::max (0, rest.getHeight() - 32), sentenceHeight (W));
    sentence.setBounds (rest.getX() + 16, rest.getY() + 16, sw, sh);

    if (syncLine.isVisible())
    {
        // The indent leaves room on the left for the 6-pixel square that paint draws at x 16.
        const int indent = std::min (14, sw);
        // A 4-pixel gap under the sentence, shrunk when the component is too short; the height
        // below is clipped to what remains as well.
        const int y = sentence.getBottom() + std::min (4, std::max (0, rest.getBottom() - sentence.getBottom()));
        const int space = std::max (0, rest.getBottom() - y);
        syncLine.setBounds (sentence.getX() + indent, y, sw - indent, std::min (lineHeight (syncLine.getFont()) + 2, space));
    }
}

void StepTracker::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (colour (slot::panelSurface));
    g.fillRoundedRectangle (bounds, 2.0f);

    if (! steps.empty())
    {
        const int W = getWidth();
        const int n = (int) steps.size();
        const int c = W / n;
        for (int i = 0; i < n; ++i)
        {
            const float x = (float) (i * c);
            // The 22-pixel marker box sits 16 pixels into the column and is centred in the
            // 60-pixel rail (19 + 11 = 30).
            const auto box = juce::Rectangle<float> (x + 16.0f, 19.0f, 22.0f, 22.0f);
            const auto number = juce::String (i + 1);
            switch (steps[(size_t) i].state)
            {
                case Step::done:
                {
                    g.setColour (colour (slot::positiveStrong));
                    g.fillRoundedRectangle (box, 2.0f);
                    juce::Path check;
                    check.startNewSubPath (x + 22.0f, 30.4f);
                    check.lineTo (x + 25.4f, 33.6f);
                    check.lineTo (x + 32.4f, 26.6f);
                    g.setColour (colour (slot::positiveMark));
                    g.strokePath (check, juce::PathStrokeType (2.0f));
                    break;
                }
                case Step::current:
                    g.setColour (colour (slot::focus));
                    // The outline is inset by half its 1.5 stroke, so its outer edge matches the
                    // 22-pixel box.
                    g.drawRoundedRectangle (x + 16.75f, 19.75f, 20.5f, 20.5f, 2.0f, 1.5f);
                    g.setFont (font::tableHeader());
                    g.setColour (colour (slot::accent));
                    g.drawText (number, box, juce::Justification::centred, false);
                    g.setColour (colour (slot::focus));
                    g.fillRect (x, 58.0f, (float) c, 2.0f);
                    break;
                case Step::waiting:
                    g.setColour (colour (slot::border));
                    g.drawRoundedRectangle (x + 16.5f, 19.5f, 21.0f, 21.0f, 2.0f, 1.0f);
                    g.setFont (font::tableHeader());
                    g.setColour (colour (slot::textMuted));
                    g.drawText (number, box, juce::Justification::centred, false);
                    break;
                // Any other state value draws no marker, but its column still gets labels and a
                // divider.
                default:
                    break;
            }
            if (i > 0)
            {
                g.setColour (colour (slot::divider));
                g.fillRect (x, 0.0f, 1.0f, 60.0f);
            }
        }
        g.setColour (colour (slot::divider));
        g.fillRect (0, 60, W, 1);
    }

    if (syncLine.isVisible())
    {
        g.setColour (colour (syncOk ? slot::positiveStrong : slot::textMuted));
        g.fillRect (16.0f, (float) syncLine.getBounds().getCentreY() - 3.0f, 6.0f, 6.0f);
    }

    g.setColour (colour (slot::divider));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 2.0f, 1.0f);
}
} // namespace ui
