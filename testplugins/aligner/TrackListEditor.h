#pragma once

/*  The editor of an aligner of the VocAlign 7 kind: a track list with one row per track,
    each a name ("Guide", "Dub", "Dub 2" ...), a Capture control below it and an assignment
    menu below that ("No assignment", "Guide (<track>)" or "Dub track (<track>)"). The menu
    opens in a window of its own over the assignment text and offers "No assignment", "Set as
    Guide" and "Dub track (<track>)"; the entry under the pointer is chosen by a click or by
    Return. The list scrolls with a thumb drawn bright on a dark bar at 0.9235 of the
    editor's width. */

#include "AlignerDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace zarn::testplugins
{
class TrackListEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    TrackListEditor (juce::AudioProcessor&, std::function<AlignerDocument*()> document);
    ~TrackListEditor() override;

    static constexpr int width = 560, height = 600;
    static constexpr int listTop = 48, listBottom = 592, rowHeight = 120;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    class Row;
    class ThumbBar;
    class Menu;

    /** The assignment text a track shows. */
    static juce::String assignmentText (const AlignerDocument::Track&);

private:
    void timerCallback() override;
    void refresh();
    void layoutRows();
    void setOffset (double);
    double overflow() const;
    void openMenu (int row, juce::Point<int> boxTopLeftOnScreen);
    void closeMenu();
    void choose (int entry);

    std::function<AlignerDocument*()> document;
    std::vector<AlignerDocument::Track> tracks;
    juce::Label edition;
    juce::Component list;
    std::vector<std::unique_ptr<Row>> rows;
    std::unique_ptr<ThumbBar> bar;
    std::unique_ptr<Menu> menu;
    int menuRow = -1;
    double offset = 0.0; // pixels of the list scrolled out at the top
};
} // namespace zarn::testplugins
