#pragma once

// The widgets that the pages and the plug-in's view are built from: a button in four
// variants with a busy state, a status badge, a tone-coloured banner, a framed panel
// background and a holder that keeps a text editor only while needed; besides them a titled
// panel, a section heading, a status dot with its text and the four workflow steps, which no
// page uses today. Colours come from the theme; owners call appearanceChanged() (or
// restyle()) after an appearance change. Message thread only.

#include "shared/Fonts.h"
#include "shared/Theme.h"
#include "shared/StatusIndicator.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace ui
{
class AbletonButton : public juce::Button, private juce::Timer
{
public:
    enum Variant : int
    {
        primary = 0,  // filled
        outlined = 1,
        outlinedAlt = 2, // drawn exactly as outlined
        text = 3      // no frame, link-like
    };

    AbletonButton (const juce::String& text, Variant variant);
    ~AbletonButton() override;

    void setVariant (Variant newVariant);
    Variant getVariant() const noexcept { return variant; }
    void setSmall (bool shouldBeSmall);
    bool isSmall() const noexcept { return small; }

    juce::Font labelFont() const;
    int horizontalPadding() const;
    int preferredWidth() const;
    int preferredHeight() const;

    /** Busy: shows the spinner and busyText (or the label when empty) and disables the
        button; not busy: puts the label back and enables it. */
    void setBusy (bool shouldBeBusy, const juce::String& busyText);
    bool isBusy() const noexcept { return busy; }
    float getSpinnerPhase() const noexcept { return spinnerPhase; }

    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void timerCallback() override;

    Variant variant;
    bool small = false;
    bool busy = false;
    juce::String savedLabel;
    float spinnerPhase = 0.0f;
};

class Badge : public juce::Component, public juce::SettableTooltipClient
{
public:
    Badge();

    void setStatus (const juce::String& text, Tone tone);
    juce::String getText() const { return label.getText(); }
    Tone getTone() const noexcept { return tone; }
    void appearanceChanged();
    /** 0 for an empty text; the owner chooses the height. */
    int preferredWidth() const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Label label;
    Tone tone = Tone::neutral;
};

class Banner : public juce::Component, public juce::SettableTooltipClient
{
public:
    Banner();

    std::function<void()> onAction;

    void setContent (Tone tone, const juce::String& title, const juce::String& body, const juce::String& detail);
    void setAction (const juce::String& text, bool primary, const juce::String& tooltip);
    int textWidth (int width) const;
    int preferredHeight (int width) const;
    void appearanceChanged();

    Tone getTone() const noexcept { return tone; }
    const juce::Label& getTitle() const noexcept { return title; }
    const juce::Label& getBody() const noexcept { return body; }
    const juce::Label& getDetail() const noexcept { return detail; }
    AbletonButton& getActionButton() noexcept { return action; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    Tone tone = Tone::neutralBanner;
    juce::Label title, body, detail;
    AbletonButton action { {}, AbletonButton::outlined };
};

/** A panel background: surface, optional header band, divider lines, rounded outline. */
class PanelFrame : public juce::Component
{
public:
    PanelFrame();

    void setHeaderHeight (int height);
    void setRowDividers (std::vector<int> ys);
    void setColumnDividers (std::vector<int> xs);

    void paint (juce::Graphics&) override;

private:
    int headerHeight = 0;
    std::vector<int> rowDividers;
    std::vector<int> columnDividers;
};

/** Keeps a text editor only while live; its text survives every switch. */
class TextFieldSlot : public juce::Component
{
public:
    TextFieldSlot();

    /** Styles each new editor; set by the owner, who then calls restyle(). */
    std::function<void (juce::TextEditor&)> configure;

    void setLive (bool live);
    bool isLive() const noexcept { return editor != nullptr; }
    juce::TextEditor* getEditor() const noexcept { return editor.get(); }
    juce::String getText() const;
    void setText (const juce::String& newText);
    void clear();
    void restyle();

    void resized() override;

private:
    std::unique_ptr<juce::TextEditor> editor;
    juce::String text;
};

/** A titled panel: the panel surface with a 1-pixel outline and its title in capitals in
    the top left; the owner places its children inside getContentBounds(). */
class AbletonPanel : public juce::Component
{
public:
    explicit AbletonPanel (const juce::String& title = {});

    void setPanelTitle (const juce::String& title);
    const juce::String& getPanelTitle() const noexcept { return panelTitle; }
    /** The local bounds inset by 16, below the title row when there is a title. */
    juce::Rectangle<int> getContentBounds() const;
    void appearanceChanged() { repaint(); }

    void paint (juce::Graphics&) override;

private:
    juce::String panelTitle;
};

/** A section heading in small capitals, with an optional accessory text (a count, a hint)
    on the right; the heading gives way (with an ellipsis) when both do not fit. */
class SectionHeader : public juce::Component
{
public:
    explicit SectionHeader (const juce::String& text = {}, const juce::String& accessory = {});

    void setText (const juce::String& text, const juce::String& accessory);
    const juce::String& getText() const noexcept { return text; }
    const juce::String& getAccessory() const noexcept { return accessory; }
    int preferredHeight() const;
    void appearanceChanged() { repaint(); }

    void paint (juce::Graphics&) override;

private:
    juce::String text, accessory;
};

/** A status dot and its text for a StatusIndicator::State. Named apart from the State's
    own holder (shared/StatusIndicator.h), which plain code uses without any widget. */
class StatusIndicatorWidget : public juce::Component
{
public:
    StatusIndicatorWidget();

    void setStatus (StatusIndicator::State state, const juce::String& text);
    StatusIndicator::State getState() const noexcept { return state; }
    juce::String getText() const { return label.getText(); }
    /** Positive for hint, ready and done, accent while busy, danger for an error, faint
        text for Live not open and any value out of range. */
    static juce::Colour dotColour (StatusIndicator::State state);
    int preferredWidth() const;
    int preferredHeight() const;
    void appearanceChanged();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Label label;
    StatusIndicator::State state = StatusIndicator::liveNotOpen;
};

/** The four fixed steps of a workflow in one row: the steps before the current one are
    done, the current one is marked and underlined, the rest wait. Shows, takes no clicks. */
class WorkflowSteps : public juce::Component
{
public:
    static constexpr int kStepCount = 4;
    /** "Guide", "Dub", "Align", "Commit". */
    static const juce::StringArray& stepNames();

    WorkflowSteps();

    /** 0 to 3: the step in hand; -1 (or less): none started; 4 (or more): all done. */
    void setCurrentStep (int index);
    int getCurrentStep() const noexcept { return current; }
    /** The left edge of step i's column (the column of step i > 0 starts with its divider). */
    int columnX (int i) const;
    int preferredHeight() const { return 36; }
    void appearanceChanged() { repaint(); }

    void paint (juce::Graphics&) override;

private:
    int current = -1;
};
} // namespace ui
