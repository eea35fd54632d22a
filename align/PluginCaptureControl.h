#pragma once

/*  Presses a lane's Capture control in the hosted plug-in's editor window, the
    way a user would, and tells whether a plug-in dialog blocks that window.
    Routes, in order: the window's native controls, the Accessibility tree, then
    a window image, text recognition on it and a synthetic click on the
    recognised label. For VocAlign 7 one call advances its track-list step
    machine by at most one action. The windowing system is reached only through
    CaptureDesktop, so the whole module runs against a test double.
    Message thread only. */

#include "align/CaptureRules.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace zarn::align
{
/** The windowing services the press uses. Points are screen points with the origin at
    the screen's top-left corner. */
class CaptureDesktop
{
public:
    using WindowId = std::uint64_t;

    struct Frame
    {
        double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
        bool contains (double px, double py, double grow) const
        {
            return px >= x - grow && px <= x + width + grow && py >= y - grow && py <= y + height + grow;
        }
    };

    struct ImageResult
    {
        std::optional<CaptureImage> image;
        juce::String source; // where it came from, for the debug line
    };

    virtual ~CaptureDesktop() = default;

    /** The blocking-dialog scan over the application's windows. */
    virtual bool dialogIsBlocking() = 0;
    /** The window a native handle names (a window or a view in one), or none. */
    virtual std::optional<WindowId> resolveWindow (void* handle) = 0;
    /** Makes the window key, brings it to the front and lets it draw what is pending. */
    virtual void raise (WindowId) = 0;
    virtual bool isKey (WindowId) = 0;
    virtual bool isVisible (WindowId) = 0;
    virtual Frame frame (WindowId) = 0;
    /** The application's other visible windows, in window order. */
    virtual std::vector<WindowId> otherWindows (WindowId pluginWindow) = 0;

    /** Native controls: clicks the first control whose title or tool tip matches the lane. */
    virtual bool pressNativeControl (WindowId, int laneNumber, juce::String& debug) = 0;
    /** Whether the process may control other software; prompt asks the system once. */
    virtual bool isTrusted (bool prompt) = 0;
    /** The Accessibility tree of the own process: presses the first matching element. */
    virtual bool pressAccessibilityElement (WindowId, int laneNumber, juce::String& debug) = 0;

    virtual ImageResult windowImage (WindowId) = 0;
    virtual CaptureHits recognise (const CaptureImage&) = 0;

    /** Moves the pointer to the point at once, presses 80 ms later while the window is
        visible and key, releases 80 ms after that while it is visible. False when the move
        could not be posted. */
    virtual bool postClick (WindowId, double screenX, double screenY, std::int64_t eventNumber) = 0;
    /** Drags from the start point by distance points (positive upwards) in four moves. */
    virtual void postThumbDrag (WindowId, double screenX, double screenY, double distance, std::int64_t eventNumber) = 0;
    /** Moves the cursor to the point, presses Return 180 ms later while the plug-in window
        is visible, and moves the cursor back 80 ms after that. */
    virtual void chooseEntryAt (WindowId pluginWindow, double screenX, double screenY) = 0;

    /** Seconds that never go backwards. */
    virtual double uptimeSeconds() = 0;
    /** Writes the image as a PNG file; false on failure. */
    virtual bool writePng (const CaptureImage&, const juce::File&) = 0;
};

/** The module's process-wide state and its press. */
class PluginCaptureControl
{
public:
    explicit PluginCaptureControl (CaptureDesktop& desktop);

    /** One attempt to press the lane's Capture control (0 the Guide, else the Dub's
        number); true when pressed or, for VocAlign 7, when the assignment verified. */
    bool pressCaptureControl (void* handle, int laneNumber, bool isVocAlign7);

    bool dialogIsBlocking() { return desktop.dialogIsBlocking(); }
    juce::String edition (void* handle);
    bool saveWindowImage (void* handle, const juce::File& file);

    const juce::String& debugLine() const noexcept { return debug; }
    const juce::String& editionSeen() const noexcept { return editionText; }
    std::int64_t syntheticClickNumber() const noexcept { return clickNumber; }
    const juce::String& screenshotSource() const noexcept { return imageSource; }

    /** Where VocAlign 7's window images are dumped; empty for none. */
    juce::File dumpFolder;

    /** The VocAlign 7 state, for tests. */
    struct Va7State
    {
        CaptureDesktop::WindowId window = 0;
        int lane = -1;
        int step = 0;
        double notBefore = 0.0;
        int tries = 0;
        Va7ScrollState scroll;
        double menuX = 0.0, menuY = 0.0;
        std::vector<std::pair<double, double>> existingDubEntries;
    };
    const Va7State& va7State() const noexcept { return va7; }

private:
    bool pressGeneric (CaptureDesktop::WindowId, int laneNumber);
    bool clickWindowLocal (CaptureDesktop::WindowId, double screenX, double screenY);
    std::pair<double, double> screenPoint (CaptureDesktop::WindowId, const CaptureHit&);
    CaptureHits recogniseAndNote (const CaptureImage&);

    // VocAlign 7 (VocAlign7StepMachine.cpp).
    bool va7Advance (CaptureDesktop::WindowId, int laneNumber);
    bool va7Read (CaptureDesktop::WindowId, CaptureHits& hits, juce::String& seen);
    bool va7Scroll (CaptureDesktop::WindowId, const CaptureHits& hits);
    bool va7ChooseEntry (CaptureDesktop::WindowId, int laneNumber);
    bool va7Fail (const juce::String& reason);
    void va7Reset (CaptureDesktop::WindowId, int laneNumber);

    CaptureDesktop& desktop;
    juce::String debug;
    juce::String editionText;
    juce::String imageSource { "none" };
    std::int64_t clickNumber = 20033;
    Va7State va7;
    int dumpCounter = 0;
};

/** The process-wide module over the system's desktop. */
PluginCaptureControl& pluginCaptureControl();
/** Replaces the desktop of the process-wide module (tests); null restores the system's. */
void setCaptureDesktopForTesting (CaptureDesktop* desktop);

bool pressPluginCaptureControl (void* handle, int laneNumber, bool isVocAlign7);
bool pluginUiDialogIsBlocking();
juce::String pluginCaptureClickDebug();
juce::String pluginEditionSeen();
juce::String readPluginEdition (void* handle);
bool savePluginWindowImage (void* handle, const juce::File& file);
} // namespace zarn::align
