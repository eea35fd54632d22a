#pragma once

/*  The hosted ARA editor's window: the plug-in's own editor below a 42-pixel
    host strip that says the editor is hosted and offers four buttons driving
    Live's transport (play or pause, stop, move to the clip start, Arrangement
    Loop) and shows whether Live is playing. Message thread only. The strip
    reads the host's playing and loop flags without the host lock: single
    atomic flags, read for display only. */

#include "edit/EditAraHost.h"

namespace zarnedit::edit_ara
{
/** A strip button drawn as an icon; never takes keyboard focus. */
class TransportIconButton : public juce::Button
{
public:
    enum Kind
    {
        playPause = 0,
        stop = 1,
        clipStart = 2,
        loop = 3
    };

    TransportIconButton (const juce::String& name, int kindToUse);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    const int kind;
    bool showPause = false; // kind 0
    bool loopOn = false;    // kind 3
};

/** The window's content: the strip and the plug-in's editor below it. */
class EditorHolder : public juce::Component, private juce::Timer
{
public:
    static constexpr int stripHeight = 42;

    EditorHolder (std::unique_ptr<juce::AudioProcessorEditor> editor, EditAraHost::Impl& host);
    ~EditorHolder() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Reads the host's flags and updates the buttons and the Live state label when they changed. */
    void updateShownState();

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    EditAraHost::Impl& host;
    std::unique_ptr<juce::Drawable> logo;
    TransportIconButton playPauseButton, stopButton, clipStartButton, loopButton;
    juce::Label titleLabel, transportLabel, liveStateLabel, boundaryLabel;

private:
    void timerCallback() override { updateShownState(); }
    void loopClicked();
    void send (EditAraHost::TransportRequest, double a);

    bool shownPlaying = false, shownLooping = false, shownValid = false;
};

class EditorWindow : public juce::DocumentWindow
{
public:
    EditorWindow (const juce::String& title, EditAraHost::Impl& host);

    void closeButtonPressed() override;

private:
    EditAraHost::Impl& host;
};

/** Deletes the host's window, if any, without telling the window state callback. */
void deleteEditorWindow (EditAraHost::Impl&);
} // namespace zarnedit::edit_ara
