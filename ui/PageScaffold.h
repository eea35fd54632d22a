#pragma once

// The frame of every page of the main window: a large title, an optional introduction,
// optional header buttons and a body that scrolls vertically, with thin lines at the
// visible edges when more content lies beyond them. A page derives from it and lays out
// only its body, in one function that either measures or places. Message thread only.

#include "shared/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace ui
{
class PageScaffold : public juce::Component
{
public:
    PageScaffold();
    ~PageScaffold() override;

    void setTitle (const juce::String& text);
    void setIntro (const juce::String& text);
    /** Takes the list over; adds every button that is not yet in the content. */
    void setHeaderActions (std::vector<AbletonButton*> actions);
    void addToContent (juce::Component& component, bool visible);
    juce::Component& getContent() noexcept;
    int contentHeight() const;
    /** Text roles of title and intro, then every label of the content; pages call it first
        in their appearanceChanged(). */
    void restyleScaffold();
    /** The height the whole page needs at the width; with place, also positions it. */
    int layoutAll (int width, bool place);

    /** Measures, and with place positions, the page's body top-down from area.y; returns
        the y below its last component. Called twice per layout, with no other effect. */
    virtual int layoutBody (juce::Rectangle<int> area, bool place) = 0;

    juce::Label& getTitleLabel() noexcept { return title; }
    juce::Label& getIntroLabel() noexcept { return intro; }
    juce::Viewport& getViewport() noexcept;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    class Content : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
    };

    class EdgeViewport : public juce::Viewport
    {
    public:
        std::function<void()> onVisibleAreaChanged;
        void visibleAreaChanged (const juce::Rectangle<int>&) override;
    };

private:
    juce::Label title;
    juce::Label intro;
    std::unique_ptr<Content> content;
    std::unique_ptr<EdgeViewport> viewport;
    std::vector<AbletonButton*> headerActions;
};

/** Label styles and the section heading layout that the pages share. */
namespace layout
{
void sentence (juce::Label& label, const juce::Font& font, TextRole role);
void name (juce::Label& label, const juce::Font& font, TextRole role);
/** The wrapped height of the label's own text at the smaller of width and 640. */
int sentenceHeight (const juce::Label& label, int width);
/** Lays out a heading (title, optional description, buttons) at area's top, moves area's
    top below it and returns that y. */
int sectionHeader (juce::Rectangle<int>& area, juce::Label& title, juce::Label* description,
                   const std::vector<AbletonButton*>& actions, bool place);
} // namespace layout

/** A title and an introduction at the top of area; area keeps the rest. */
void layoutPageIntro (juce::Rectangle<int>& area, juce::Label& title, juce::Label& intro, int introHeight);
} // namespace ui
