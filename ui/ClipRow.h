#pragma once

// One clip of the Live Set on an activity page: a small tag ("GUIDE", "DUB", "CLIP"), the
// clip's name or a status sentence, its duration, and under them its waveform preview.
// The activity pages own and lay out the rows; the controller drives them. Message thread
// only.

#include "shared/Fonts.h"
#include "shared/Theme.h"
#include "storage/WaveformCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
/** A clip's min/max waveform summary, or a placeholder (empty, busy, error) with a text. */
class WaveformPreview : public juce::Component
{
public:
    enum class State : int
    {
        empty = 0,
        busy = 1,
        waveform = 2,
        error = 3
    };

    void setWaveform (WaveformData data);
    void setPlaceholder (State newState, juce::String newText);
    void clear();
    void setAccent (bool shouldAccent);

    State getState() const noexcept { return state; }
    const juce::String& getText() const noexcept { return text; }
    bool isAccented() const noexcept { return accent; }

    void paint (juce::Graphics&) override;

private:
    WaveformData data;
    State state = State::empty;
    juce::String text;
    bool accent = false;
};

class ClipRow : public juce::Component, public juce::SettableTooltipClient
{
public:
    ClipRow (juce::String tag, juce::String placeholder);

    void setClip (const juce::String& name, const juce::String& secondName, double seconds);
    void setEmpty();
    void setBusy (const juce::String& text);
    void setError (const juce::String& text);
    void setWaveform (WaveformData data);
    void setAccent (bool accent);
    void appearanceChanged();

    int preferredHeight() const;
    juce::String getFullName() const;
    /** 0 empty, 1 busy, 2 clip, 3 error. */
    int getState() const noexcept { return state; }

    const juce::Label& getTagLabel() const noexcept { return tagLabel; }
    const juce::Label& getNameLabel() const noexcept { return nameLabel; }
    const juce::Label& getDurationLabel() const noexcept { return durationLabel; }
    WaveformPreview& getPreview() noexcept { return preview; }

    juce::String getTooltip() override { return SettableTooltipClient::getTooltip(); }
    void paint (juce::Graphics&) override {}
    void resized() override;

private:
    void refreshLabels();
    void setFullTooltip (const juce::String& text);

    juce::Label tagLabel;
    juce::Label nameLabel;
    juce::Label durationLabel;
    juce::String tag;
    juce::String placeholder;
    juce::String clipName;
    juce::String secondName;
    juce::String statusText;
    double seconds = 0.0;
    int state = 0;
    WaveformPreview preview;
};
} // namespace ui
