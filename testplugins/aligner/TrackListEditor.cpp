/*
 * Builds the VocAlign-style track list from three nested components. Row shows one track's name, a
 * Capture button, a status mark and an assignment box; ThumbBar draws and drags a scroll thumb;
 * Menu is a window of its own on the desktop that lists the three assignments. A 10 Hz timer calls
 * refresh, which pulls tracks through the document callback. Rows are rebuilt only when the
 * modification IDs or names change; otherwise only their text and capture state are updated.
 * Scrolling moves the rows inside the list component by offset. Choosing a menu entry assigns a
 * role through the document and refreshes at once.
 */
#include "TrackListEditor.h"

namespace zarn::testplugins
{
namespace
{
    const juce::Colour background (0xff15181c);
    const juce::Colour barTrack (0xff202225); // dark: its pixels add up to well below the thumb's
    const juce::Colour thumbColour (0xffc8ccd2);
    const juce::Colour boxColour (0xff2b3038);
    const juce::Colour text (0xffe8e8e8);

    constexpr int listX = 12, listWidth = 480;
    constexpr int barX = 508, barWidth = 20; // holds the column at 0.9235 of the width (517)
    constexpr int menuEntryHeight = 28, menuWidth = 230;
} // namespace

//==============================================================================
class TrackListEditor::Row : public juce::Component
{
public:
    Row (std::function<void()> capturePressed, std::function<void (juce::Point<int>)> menuOpened)
        : box (std::move (menuOpened))
    {
        name.setFont (juce::Font (17.0f, juce::Font::bold));
        name.setColour (juce::Label::textColourId, text);
        addAndMakeVisible (name);
        capture.onClick = std::move (capturePressed);
        // Return belongs to the open menu, never to a button that kept the focus.
        capture.setWantsKeyboardFocus (false);
        addAndMakeVisible (capture);
        addAndMakeVisible (box);
    }

    // This is called on every refresh. The box and the mark repaint only when their state differs,
    // so the timer does not repaint rows that have not changed.
    void show (const AlignerDocument::Track& track)
    {
        name.setText (track.name, juce::dontSendNotification);
        box.setText (assignmentText (track));
        if (captured != track.captured)
        {
            captured = track.captured;
            repaint();
        }
    }

    void resized() override
    {
        // The layout is fixed inside the 120-pixel row: the name at y 6, Capture at y 40, and the
        // assignment box at y 78, ending at 108.
        name.setBounds (4, 6, 200, 28);
        capture.setBounds (4, 40, 120, 30);
        box.setBounds (4, 78, 230, 30);
    }

    void paint (juce::Graphics& g) override
    {
        // Captured audio shows as a lit mark beside the Capture control (no words: the
        // automation reads every word near the control).
        g.setColour (captured ? juce::Colour (0xff4caf50) : juce::Colour (0xff3a3f47));
        // The mark sits right of the Capture button, which ends at x 124. It is centred on the
        // button's height: 40 + 15 = 55 = 47 + 8.
        g.fillEllipse (136.0f, 47.0f, 16.0f, 16.0f);
    }

private:
    class AssignmentBox : public juce::Component
    {
    public:
        explicit AssignmentBox (std::function<void (juce::Point<int>)> opened) : onOpen (std::move (opened)) {}

        void setText (const juce::String& t)
        {
            if (t != shown)
            {
                shown = t;
                repaint();
            }
        }

        void paint (juce::Graphics& g) override
        {
            g.setColour (boxColour);
            g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
            g.setColour (text);
            g.setFont (15.0f);
            g.drawText (shown, getLocalBounds().withTrimmedLeft (8), juce::Justification::centredLeft, false);
        }

        void mouseDown (const juce::MouseEvent& e) override
        {
            // The pointer's place on the screen, asked of the display, less the place within
            // the box: the box's top left, however the host embeds the editor.
            onOpen (juce::Desktop::getMousePosition() - e.getPosition());
        }

    private:
        std::function<void (juce::Point<int>)> onOpen;
        juce::String shown;
    };

    juce::Label name;
    juce::TextButton capture { "Capture" };
    AssignmentBox box;
    bool captured = false;
};

//==============================================================================
class TrackListEditor::ThumbBar : public juce::Component
{
public:
    explicit ThumbBar (TrackListEditor& e) : editor (e) {}

    juce::Rectangle<int> thumb() const
    {
        // The thumb's height is the visible share of the bar, at least 24 pixels, and its top
        // moves in line with offset over the free travel. Example: a 544-pixel bar and 10 rows of
        // 120 pixels give an overflow of 656; the size is 544 * 544 / 1200 ≈ 246.6; at offset 328
        // the top is (544 - 246.6) * 0.5 ≈ 148.7. With no overflow the rectangle is empty, so no
        // thumb is drawn.
        const auto over = editor.overflow();
        if (over <= 0.0)
            return {};
        const auto track = (double) getHeight();
        const auto size = std::max (24.0, track * (track / (track + over)));
        const auto top = (track - size) * editor.offset / over;
        return juce::Rectangle<double> (0.0, top, (double) getWidth(), size).toNearestInt();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (barTrack);
        g.setColour (thumbColour);
        g.fillRect (thumb());
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        // A press outside the thumb leaves dragging false, so the drag that follows does nothing.
        // Clicking the bar does not page.
        dragging = thumb().contains (e.getPosition());
        startOffset = editor.offset;
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        // Pointer movement is scaled by overflow / travel, so dragging the thumb over its whole
        // free length scrolls the whole overflow. setOffset clamps the result.
        const auto travel = (double) (getHeight() - thumb().getHeight());
        if (dragging && travel > 0.0)
            editor.setOffset (startOffset + e.getDistanceFromDragStartY() * editor.overflow() / travel);
    }

private:
    TrackListEditor& editor;
    bool dragging = false;
    double startOffset = 0.0;
};

//==============================================================================
class TrackListEditor::Menu : public juce::Component
{
public:
    Menu (juce::StringArray e, std::function<void (int)> chosen) : onChosen (std::move (chosen)), entries (std::move (e))
    {
        // The height is 28 pixels per entry, which is 84 for the three entries openMenu passes.
        setSize (menuWidth, menuEntryHeight * entries.size());
        setOpaque (true);
    }

    /** The entry at a point on the screen, or -1. */
    int entryAt (juce::Point<int> screen) const
    {
        // This works in screen coordinates because Return reaches the editor, not the menu, and
        // the editor knows only the pointer's desktop position.
        const auto local = screen - getScreenBounds().getPosition();
        if (! getLocalBounds().contains (local))
            return -1;
        return juce::jlimit (0, entries.size() - 1, local.y / menuEntryHeight);
    }

    // It is public so that keyPressed can fall back to the hovered entry when the pointer is not
    // over the menu.
    int hovered = -1;

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xfff4f4f4));
        g.setFont (15.0f);
        for (int i = 0; i < entries.size(); ++i)
        {
            const juce::Rectangle<int> r (0, i * menuEntryHeight, getWidth(), menuEntryHeight);
            if (i == hovered)
            {
                g.setColour (juce::Colour (0xffcfe0f7));
                g.fillRect (r);
            }
            g.setColour (juce::Colour (0xff1a1a1a));
            g.drawText (entries[i], r.withTrimmedLeft (10), juce::Justification::centredLeft, false);
        }
        g.setColour (juce::Colour (0xff8a8a8a));
        g.drawRect (getLocalBounds());
    }

    void mouseMove (const juce::MouseEvent& e) override
    {
        const auto at = juce::jlimit (-1, entries.size() - 1, e.y / menuEntryHeight);
        if (at != hovered)
        {
            hovered = at;
            repaint();
        }
    }

    void mouseExit (const juce::MouseEvent&) override
    {
        hovered = -1;
        repaint();
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        // Only a release inside the menu chooses an entry. The index is y / 28; for example, y 60
        // gives entry 2.
        if (getLocalBounds().contains (e.getPosition()))
            onChosen (e.y / menuEntryHeight);
    }

    std::function<void (int)> onChosen;

private:
    juce::StringArray entries;
};

//==============================================================================
TrackListEditor::TrackListEditor (juce::AudioProcessor& p, std::function<AlignerDocument*()> doc)
    : juce::AudioProcessorEditor (p), document (std::move (doc))
{
    edition.setText ("VocAlign 7 Standard", juce::dontSendNotification);
    edition.setFont (juce::Font (18.0f, juce::Font::bold));
    edition.setColour (juce::Label::textColourId, text);
    addAndMakeVisible (edition);
    addAndMakeVisible (list);
    bar = std::make_unique<ThumbBar> (*this);
    addAndMakeVisible (*bar);
    // The editor takes keyboard focus so that keyPressed receives Escape and Return while the
    // menu, a separate window, is open.
    setWantsKeyboardFocus (true);
    setSize (width, height);
    // Rows are built once before the timer starts, so they exist for the first paint.
    refresh();
    startTimerHz (10);
}

TrackListEditor::~TrackListEditor()
{
    // The menu's window is removed before the editor's members are torn down.
    closeMenu();
}

juce::String TrackListEditor::assignmentText (const AlignerDocument::Track& t)
{
    switch (t.role)
    {
        case AlignerDocument::Role::guide: return "Guide (" + t.name + ")";
        case AlignerDocument::Role::dub: return "Dub track (" + t.name + ")";
        case AlignerDocument::Role::none: break;
    }
    return "No assignment";
}

void TrackListEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void TrackListEditor::resized()
{
    edition.setBounds (12, 8, 260, 30);
    list.setBounds (listX, listTop, listWidth, listBottom - listTop);
    bar->setBounds (barX, listTop, barWidth, listBottom - listTop);
    layoutRows();
}

double TrackListEditor::overflow() const
{
    // Example: 6 rows need 720 pixels against the 544-pixel list, so 176 pixels can scroll; 4 rows
    // (480 pixels) give 0.
    return std::max (0.0, (double) rows.size() * rowHeight - (double) list.getHeight());
}

void TrackListEditor::setOffset (double o)
{
    // The offset is clamped to 0..overflow. An unchanged offset returns early, so wheeling at
    // either end neither lays out nor closes the menu. A real scroll closes the menu, whose window
    // would otherwise stay at the box's old place on the screen.
    const auto limited = juce::jlimit (0.0, overflow(), o);
    if (limited == offset)
        return;
    offset = limited;
    closeMenu();
    layoutRows();
}

void TrackListEditor::layoutRows()
{
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, juce::roundToInt ((double) i * rowHeight - offset), list.getWidth(), rowHeight);
    bar->repaint();
}

void TrackListEditor::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // One unit of deltaY scrolls 200 pixels; for example, 0.1 moves 20 pixels. A positive deltaY
    // lowers the offset, moving toward the top.
    setOffset (offset - wheel.deltaY * 200.0);
}

void TrackListEditor::timerCallback()
{
    refresh();
}

void TrackListEditor::refresh()
{
    auto* doc = document();
    // A null document gives an empty list, which removes every row.
    auto now = doc != nullptr ? doc->tracks() : std::vector<AlignerDocument::Track> {};
    // Only IDs and names decide whether rows are rebuilt. Role and capture changes reach the
    // existing rows through show, so an open menu survives them.
    const bool sameTracks = now.size() == tracks.size()
                            && std::equal (now.begin(), now.end(), tracks.begin(), [] (const auto& a, const auto& b)
                                           { return a.modificationID == b.modificationID && a.name == b.name; });
    tracks = std::move (now);
    if (! sameTracks)
    {
        closeMenu();
        rows.clear();
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            const auto row = (int) i;
            rows.push_back (std::make_unique<Row> (
                [this, row]
                {
                    if (auto* d = document(); d != nullptr && (size_t) row < tracks.size())
                        d->captureTrack (tracks[(size_t) row].modificationID);
                    refresh();
                },
                [this, row] (juce::Point<int> topLeft) { openMenu (row, topLeft); }));
            list.addAndMakeVisible (*rows.back());
        }
        // The offset is clamped again because fewer rows can leave less overflow than before.
        offset = juce::jlimit (0.0, overflow(), offset);
        layoutRows();
    }
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->show (tracks[i]);
}

void TrackListEditor::openMenu (int row, juce::Point<int> boxTopLeftOnScreen)
{
    // Closing first means that a second click on a box replaces the open menu.
    closeMenu();
    if ((size_t) row >= tracks.size())
        return;
    // Return reaches the menu through the editor, as a menu's keys reach it through its owner.
    grabKeyboardFocus();
    menuRow = row;
    // Entries 0, 1 and 2 become none, guide and dub in choose. The choice is posted with
    // callAsync, so the menu is destroyed by closeMenu only after its own mouseUp has returned.
    // The SafePointer drops the call if the editor is gone by then.
    menu = std::make_unique<Menu> (juce::StringArray { "No assignment", "Set as Guide", "Dub track (" + tracks[(size_t) row].name + ")" },
                                   [this] (int entry) { juce::MessageManager::callAsync ([safe = SafePointer (this), entry]
                                   {
                                       if (safe != nullptr)
                                           safe->choose (entry);
                                   }); });
    // The menu's top left is put on the box's top left on screen, so it covers the assignment
    // text.
    menu->setTopLeftPosition (boxTopLeftOnScreen);
    // windowIsTemporary gives the menu a window of its own outside the editor's hierarchy,
    // whatever the host embeds the editor in.
    menu->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    menu->setVisible (true);
}

void TrackListEditor::closeMenu()
{
    menu.reset();
    menuRow = -1;
}

void TrackListEditor::choose (int entry)
{
    // menuRow is read before closeMenu resets it to -1.
    const auto row = menuRow;
    closeMenu();
    auto* doc = document();
    if (doc == nullptr || row < 0 || (size_t) row >= tracks.size() || entry < 0)
        return;
    // Any entry other than 1 or 2 clears the role.
    const auto role = entry == 1 ? AlignerDocument::Role::guide : (entry == 2 ? AlignerDocument::Role::dub : AlignerDocument::Role::none);
    doc->assignTrack (tracks[(size_t) row].modificationID, role);
    refresh();
}

bool TrackListEditor::keyPressed (const juce::KeyPress& key)
{
    // Without an open menu, keys are left unhandled and go on to the host.
    if (menu == nullptr)
        return false;
    if (key == juce::KeyPress::escapeKey)
    {
        closeMenu();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        // Return chooses the entry under the pointer, or else the hovered one. When there is
        // neither, the key is still consumed and nothing changes.
        auto entry = menu->entryAt (juce::Desktop::getMousePosition());
        if (entry < 0)
            entry = menu->hovered;
        if (entry >= 0)
            choose (entry);
        return true;
    }
    return false;
}
} // namespace zarn::testplugins
