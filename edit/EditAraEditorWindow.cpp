/*
 * Shows a plug-in's ARA editor beneath a host transport strip. EditorHolder owns the editor and
 * lays out the strip's labels and TransportIconButtons; button clicks go out through the host's
 * editorTransportCallback. A 10 Hz timer is started, and updateShownState mirrors the host's
 * hostPlaying and looping atomics into the buttons. EditorWindow is owned through
 * host.editorWindow. openEditor builds the window and holder once and afterwards only brings the
 * window forward. Every way of closing resets that pointer and, if a window existed, reports false
 * through editorWindowStateCallback.
 */
#include "edit/EditAraEditorWindow.h"

#include "ui/BrandingData.h"

namespace zarnedit
{
namespace edit_ara
{
    namespace
    {
        // Used for active buttons, the transport label and the strip's left bar.
        const juce::Colour accent (0xff02d2c0);
        const juce::Colour textColour (0xffe6e6e6);

        /** The product's mark, the program's own logo artwork, in white. */
        std::unique_ptr<juce::Drawable> makeLogo()
        {
            auto xml = juce::parseXML (AlignBrandingData::zarnlogo_svg);
            // If the embedded artwork fails to parse, the result is null and paint simply draws no
            // logo.
            auto drawable = xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
            // The dark parts of the artwork become white so the mark shows on the dark strip.
            if (drawable != nullptr)
                drawable->replaceColour (juce::Colours::black, juce::Colours::white);
            return drawable;
        }

        void setUpLabel (juce::Label& label, const juce::String& textToShow, juce::Colour colour, juce::Font font, juce::Justification justification,
                         const juce::String& tooltip)
        {
            label.setText (textToShow, juce::dontSendNotification);
            label.setColour (juce::Label::textColourId, colour);
            label.setFont (font);
            label.setJustificationType (justification);
            label.setBorderSize ({});
            // A label with no tooltip lets clicks pass through to what lies beneath it. A label
            // with a tooltip has to take mouse events so that the tooltip can appear.
            label.setInterceptsMouseClicks (! tooltip.isEmpty(), false);
            if (tooltip.isNotEmpty())
                label.setTooltip (tooltip);
        }

        void bringForward (EditorWindow& window)
        {
            // The window is restored, raised and focused in that order, so a minimised window also
            // comes up with keyboard focus.
            window.setMinimised (false);
            window.toFront (true);
            window.grabKeyboardFocus();
        }
    } // namespace

    //==============================================================================
    TransportIconButton::TransportIconButton (const juce::String& name, int kindToUse) : juce::Button (name), kind (kindToUse)
    {
        // Clicking a transport button does not take keyboard focus away from the hosted editor.
        setWantsKeyboardFocus (false);
        setMouseClickGrabsKeyboardFocus (false);
    }

    void TransportIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
    {
        // The half-pixel shift and the one-pixel shrink keep the 1 px outline on pixel centres
        // inside the bounds. The max calls stop the box from having a negative size when the
        // button is tiny.
        const auto frame = getLocalBounds().toFloat().translated (0.5f, 0.5f);
        const juce::Rectangle<float> box (frame.getX(), frame.getY(), std::max (0.0f, frame.getWidth() - 1.0f),
                                          std::max (0.0f, frame.getHeight() - 1.0f));

        // Only a play button showing pause, or a loop button that is on, is drawn as active. The
        // stop and clip-start buttons never are.
        const bool active = (kind == playPause && showPause) || (kind == loop && loopOn);
        // Fill priority runs active, then pressed, then hovered, then idle.
        g.setColour (active ? accent : down ? juce::Colour (0xff454545) : highlighted ? juce::Colour (0xff3a3a3a) : juce::Colour (0xff303030));
        g.fillRoundedRectangle (box, 4.0f);
        g.setColour (active ? accent : juce::Colour (0xff666666));
        g.drawRoundedRectangle (box, 4.0f, 1.0f);

        g.setColour (active ? juce::Colour (0xff1e1e1e) : textColour);
        // Glyphs are drawn inside a 7 px inset. For example, a 30 px wide button leaves a glyph
        // area 16 px wide.
        const auto area = getLocalBounds().reduced (7).toFloat();
        const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
        const float cx = area.getCentreX(), cy = area.getCentreY();

        switch (kind)
        {
            case playPause:
                if (showPause)
                {
                    // Two 3 px bars span cx-5..cx-2 and cx+2..cx+5. This leaves a 4 px gap that is
                    // symmetric about the centre.
                    g.fillRect (cx - 5.0f, y, 3.0f, h);
                    g.fillRect (cx + 2.0f, y, 3.0f, h);
                }
                else
                {
                    juce::Path triangle;
                    triangle.addTriangle (x + 1.0f, y, x + w, cy, x + 1.0f, y + h);
                    g.fillPath (triangle);
                }
                break;

            case stop:
            {
                // The stop square is 2 px smaller than the shorter side of the glyph area and is
                // centred in it.
                const float side = std::min (w, h) - 2.0f;
                g.fillRoundedRectangle (juce::Rectangle<float> (side, side).withCentre ({ cx, cy }), 1.5f);
                break;
            }

            case clipStart:
            {
                g.fillRect (x + 1.0f, y, 2.0f, h);
                juce::Path triangle;
                // The clip-start glyph is a bar at the left edge followed by a triangle pointing
                // back towards it.
                triangle.addTriangle (x + 5.0f, cy, x + w, y, x + w, y + h);
                g.fillPath (triangle);
                break;
            }

            case loop:
            {
                const float l = x + 1.0f, r = x + w - 1.0f, y1 = cy - 4.0f, y2 = cy + 4.0f;
                g.drawLine (l + 3.0f, y1, r, y1, 1.8f);
                g.drawLine (l, y2, r - 3.0f, y2, 1.8f);
                juce::Path arrows;
                arrows.startNewSubPath (r - 4.0f, y1 - 3.0f);
                arrows.lineTo (r, y1);
                arrows.lineTo (r - 4.0f, y1 + 3.0f);
                arrows.startNewSubPath (l + 4.0f, y2 - 3.0f);
                arrows.lineTo (l, y2);
                arrows.lineTo (l + 4.0f, y2 + 3.0f);
                g.strokePath (arrows, juce::PathStrokeType (1.8f));
                break;
            }

            default: break;
        }
    }

    //==============================================================================
    EditorHolder::EditorHolder (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, EditAraHost::Impl& hostToUse)
        : editor (std::move (editorToShow)),
          host (hostToUse),
          logo (makeLogo()),
          playPauseButton ("Play or pause Ableton", TransportIconButton::playPause),
          stopButton ("Stop Ableton", TransportIconButton::stop),
          clipStartButton ("Move Ableton to clip start", TransportIconButton::clipStart),
          loopButton ("Toggle Ableton Arrangement Loop", TransportIconButton::loop)
    {
        setOpaque (true);
        addAndMakeVisible (*editor);

        playPauseButton.setTooltip ("EDIT host: play or pause Ableton. The selected editor position is honoured.");
        stopButton.setTooltip ("EDIT host: stop Ableton playback.");
        clipStartButton.setTooltip ("EDIT host: move Ableton to the start of this edited clip.");
        loopButton.setTooltip ("EDIT host: turn Ableton's Arrangement Loop on or off.");
        // The choice between stop and start depends on hostPlaying at the moment of the click, not
        // on what the button currently shows.
        playPauseButton.onClick = [this] { send (host.hostPlaying.load() ? EditAraHost::stopPlayback : EditAraHost::startPlayback, 0.0); };
        stopButton.onClick = [this] { send (EditAraHost::stopPlayback, 0.0); };
        clipStartButton.onClick = [this] { send (EditAraHost::setPosition, 0.0); };
        loopButton.onClick = [this] { loopClicked(); };
        for (auto* b : { &playPauseButton, &stopButton, &clipStartButton, &loopButton })
            addAndMakeVisible (b);

        setUpLabel (titleLabel, "Zarn  EDIT", textColour, juce::Font (12.0f, juce::Font::bold), juce::Justification::centredLeft,
                    "Zarn EDIT host controls. The ARA editor begins below this strip.");
        setUpLabel (transportLabel, "HOST TRANSPORT", accent, juce::Font (10.5f, juce::Font::bold), juce::Justification::centredLeft, {});
        setUpLabel (liveStateLabel, "ABLETON STOPPED", textColour, juce::Font (10.5f, juce::Font::bold), juce::Justification::centredLeft, {});
        setUpLabel (boundaryLabel, "ARA EDITOR BELOW", juce::Colour (0xffa0a0a0), juce::Font (10.5f, juce::Font::plain),
                    juce::Justification::centredRight, "Third-party ARA editor controls begin below this separator.");
        for (auto* l : { &titleLabel, &transportLabel, &liveStateLabel, &boundaryLabel })
            addAndMakeVisible (l);

        // Calling updateShownState straight away means the strip shows the real state before the
        // first timer tick.
        startTimerHz (10);
        updateShownState();
        // The window is at least 640 wide and 400 tall plus the strip. For example, a 500x300
        // editor gives 640 by 400 + stripHeight.
        setSize (std::max (640, editor->getWidth()), std::max (400, editor->getHeight()) + stripHeight);
    }

    EditorHolder::~EditorHolder()
    {
        // The timer is stopped first so that no tick runs during teardown. The processor is told
        // about the editor before the editor is destroyed.
        stopTimer();
        if (editor != nullptr)
        {
            if (host.instance != nullptr)
                host.instance->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    void EditorHolder::send (EditAraHost::TransportRequest request, double a)
    {
        // With no callback set, a click does nothing beyond its local effects.
        if (host.editorTransportCallback)
            host.editorTransportCallback (request, a);
    }

    void EditorHolder::loopClicked()
    {
        // Shown and given to the plug-in at once; Live's own state takes over when it plays.
        const bool on = ! host.looping.load();
        host.looping = on;
        host.loopOverride = true;
        // When a play head exists, it receives the new loop state along with the cycle-request and
        // transport-changed flags. The callback then receives 1.0 for on or 0.0 for off.
        if (auto* head = host.playHead.get())
        {
            head->looping = on;
            head->enableCycleRequested = true;
            head->transportChanged = true;
        }
        if (loopButton.loopOn != on)
        {
            loopButton.loopOn = on;
            loopButton.repaint();
        }
        send (EditAraHost::enableCycle, on ? 1.0 : 0.0);
    }

    void EditorHolder::updateShownState()
    {
        const bool playing = host.hostPlaying.load();
        const bool looping = host.looping.load();
        // The first call always applies the state because shownValid starts out unset. Later calls
        // return early when nothing has changed, so the 10 Hz timer repaints only when the state
        // changes.
        if (shownValid && playing == shownPlaying && looping == shownLooping)
            return;

        shownPlaying = playing;
        shownLooping = looping;
        shownValid = true;
        if (playPauseButton.showPause != playing)
        {
            playPauseButton.showPause = playing;
            playPauseButton.repaint();
        }
        if (loopButton.loopOn != looping)
        {
            loopButton.loopOn = looping;
            loopButton.repaint();
        }
        repaint();
        liveStateLabel.setText (playing ? "ABLETON PLAYING" : "ABLETON STOPPED", juce::dontSendNotification);
    }

    void EditorHolder::resized()
    {
        const auto b = getLocalBounds();
        // The strip is clamped so a window shorter than stripHeight does not give the editor a
        // negative height.
        const int s = std::min (stripHeight, b.getHeight());
        auto row = b.withHeight (s).reduced (10, 7);

        // With the 10 px inset, the controls sit at these x positions: title 36–148, transport
        // label 162–266, buttons from 274 in 30 px steps with 4 px gaps, and the live-state label
        // from 420.
        row.removeFromLeft (26); // the logo's place
        titleLabel.setBounds (row.removeFromLeft (112));
        row.removeFromLeft (14);
        transportLabel.setBounds (row.removeFromLeft (104));
        row.removeFromLeft (8);
        playPauseButton.setBounds (row.removeFromLeft (30));
        row.removeFromLeft (4);
        stopButton.setBounds (row.removeFromLeft (30));
        row.removeFromLeft (4);
        clipStartButton.setBounds (row.removeFromLeft (30));
        row.removeFromLeft (4);
        loopButton.setBounds (row.removeFromLeft (30));
        row.removeFromLeft (14);
        liveStateLabel.setBounds (row.removeFromLeft (128));
        row.removeFromLeft (12);
        boundaryLabel.setBounds (row);

        if (editor != nullptr)
            editor->setBounds (b.getX(), b.getY() + s, b.getWidth(), b.getHeight() - s);
    }

    void EditorHolder::paint (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (0xff1e1e1e));
        g.setColour (juce::Colour (0xff252525));
        g.fillRect (0, 0, getWidth(), stripHeight);
        g.setColour (accent);
        g.fillRect (0, 0, 3, stripHeight);
        g.setColour (juce::Colour (0xff303030));
        // These separator positions are fixed. They match the layout in resized: x 148 is the end
        // of the title, and x 420 is the start of the live-state label.
        g.fillRect (0, 41, getWidth(), 1);
        g.fillRect (148, 10, 1, 22);
        g.fillRect (420, 10, 1, 22);
        if (logo != nullptr)
            logo->drawWithin (g, { 13.0f, 8.0f, 18.0f, 26.0f }, juce::RectanglePlacement::centred, 1.0f);
    }

    //==============================================================================
    EditorWindow::EditorWindow (const juce::String& title, EditAraHost::Impl& hostToUse)
        : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::closeButton, true), host (hostToUse)
    {
        setUsingNativeTitleBar (true);
    }

    void EditorWindow::closeButtonPressed()
    {
        // The callback is copied first because resetting host.editorWindow destroys this object.
        // After that, only locals may be touched.
        const auto callback = host.editorWindowStateCallback;
        auto doomed = std::move (host.editorWindow); // this window: gone after the next line
        doomed.reset();
        if (callback)
            callback (false);
    }

    void deleteEditorWindow (EditAraHost::Impl& host)
    {
        // Unlike the other close paths, this one does not call editorWindowStateCallback.
        host.editorWindow.reset();
    }
} // namespace edit_ara

bool EditAraHost::openEditor()
{
    auto& d = *impl;
    // There is no editor without a loaded plug-in instance.
    if (d.instance == nullptr)
        return false;
    // A window that is already open is reused and brought forward rather than duplicated.
    if (d.editorWindow != nullptr)
    {
        edit_ara::bringForward (*d.editorWindow);
        return true;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (d.instance->createEditorIfNeeded());
    if (editor == nullptr)
    {
        // The reason is left in status for the caller to show.
        d.status = "Plug-in provided no editor.";
        return false;
    }

    auto window = std::make_unique<edit_ara::EditorWindow> (d.pluginName + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 Zarn EDIT")), d);
    auto holder = std::make_unique<edit_ara::EditorHolder> (std::move (editor), d);
    // The window takes ownership of the holder, and through it the editor. It also resizes itself
    // to fit the holder's size.
    window->setContentOwned (holder.release(), true);
    window->setResizable (true, true);
    window->centreWithSize (window->getWidth(), window->getHeight());
    window->setVisible (true);

    // The window is stored before the callback runs, so isEditorOpen is true inside the callback.
    // It is checked again afterwards because the callback may have closed it.
    d.editorWindow = std::move (window);
    if (d.editorWindowStateCallback)
        d.editorWindowStateCallback (true);
    if (d.editorWindow != nullptr)
        edit_ara::bringForward (*d.editorWindow);
    notifyEditorSelection();
    return true;
}

bool EditAraHost::focusEditor()
{
    if (impl->editorWindow == nullptr)
        return false;
    edit_ara::bringForward (*impl->editorWindow);
    return true;
}

void EditAraHost::closeEditor()
{
    auto& d = *impl;
    // The pointer is moved out first, so isEditorOpen is already false while the window is
    // destroyed and while the callback runs. The callback fires only if a window existed.
    auto doomed = std::move (d.editorWindow);
    const bool hadWindow = doomed != nullptr;
    doomed.reset();
    if (hadWindow && d.editorWindowStateCallback)
        d.editorWindowStateCallback (false);
    // Any editor the instance still counts as active is released, even when no window was open.
    if (d.instance != nullptr)
        if (auto* active = d.instance->getActiveEditor())
            d.instance->editorBeingDeleted (active);
}

bool EditAraHost::isEditorOpen() const { return impl->editorWindow != nullptr; }

void EditAraHost::setEditorWindowStateCallback (std::function<void (bool)> callback)
{
    impl->editorWindowStateCallback = std::move (callback);
}
} // namespace zarnedit
