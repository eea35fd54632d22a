#pragma once

// The palettes, tones and text roles that every colour of the user interface comes from,
// and the small label helpers that the pages share. Compiled into both deliverables; each
// process keeps its own appearance state. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>

namespace ui
{
/** The tone of a status: picks the strong, fill and border colours of a badge,
    banner or mark. Stored as int: badges start at neutral, banners at
    neutralBanner; both neutrals draw alike, and so does any value out of range. */
enum class Tone : int
{
    positive = 0,
    warning = 1,
    danger = 2,
    neutral = 3,
    neutralBanner = 4
};

enum class Appearance : int
{
    dark = 0,
    light = 1
};

/** The colour of a label's text, as a palette slot (roleColour). */
enum class TextRole : int
{
    primary = 0,
    secondary = 1,
    muted = 2,
    positive = 3,
    warning = 4,
    danger = 5,
    accent = 6,
    faint = 7
};

/** Palette slots: the index of a colour in a Palette. */
namespace slot
{
enum : int
{
    windowBackground = 0,
    sidebar = 1,
    spare = 2,
    selectedSurface = 3,
    buttonSurface = 4,
    panelSurface = 5,
    panelHeader = 6,
    waveformBackground = 7,
    fieldBackground = 8,
    divider = 9,
    border = 10,
    strongOutline = 11,
    pressedFill = 12,
    hoverFill = 13,
    textPrimary = 14,
    textSecondary = 15,
    textMuted = 16,
    textFaint = 17,
    accent = 18,
    primaryFill = 19,
    primaryFillHover = 20,
    primaryFillPressed = 21,
    focus = 22,
    positiveStrong = 23,
    positiveFill = 24,
    positiveBorder = 25,
    positiveMark = 26,
    warningStrong = 27,
    warningFill = 28,
    warningBorder = 29,
    dangerStrong = 30,
    dangerFill = 31,
    dangerBorder = 32,
    waveformAccent = 33,
    waveformPlain = 34,
    count = 35
};
} // namespace slot

using Palette = std::array<juce::Colour, slot::count>;

struct ToneColours
{
    juce::Colour strong; // text, marks and icons
    juce::Colour fill;   // background
    juce::Colour border; // outline
};

/** Something that restyles itself when the palette changes. Register in the constructor,
    unregister before destruction; the state does not own listeners. */
class AppearanceListener
{
public:
    virtual ~AppearanceListener() = default;
    virtual void appearanceChanged() = 0;
};

/** Component property under which a label keeps its TextRole (an int). */
inline constexpr const char* textRoleProperty = "zarnTextRole";

/** The palette in force; the dark one until a look-and-feel or an override says otherwise. */
const Palette& palette();
/** Shorthand for palette()[index]; an index out of range gives the primary text colour. */
juce::Colour colour (int index);
Palette makePalette (Appearance appearance);

Appearance systemAppearance();
Appearance effectiveAppearance();
/** Stores the override (empty clears it), rebuilds the palette and notifies the listeners. */
void setAppearanceOverride (std::optional<Appearance> appearance);
std::optional<Appearance> appearanceOverride();
void toggleAppearanceOverride();
/** Replaces the palette in force by the one of the effective appearance; tells no one. */
void rebuildPalette();
/** Rebuilds the palette for the effective appearance, then calls every listener in order. */
void notifyAppearanceChanged();
void addAppearanceListener (AppearanceListener* listener);
void removeAppearanceListener (AppearanceListener* listener);

juce::Colour roleColour (TextRole role);
ToneColours toneColours (Tone tone);
int lineHeight (const juce::Font& font);

void setTextRole (juce::Label& label, TextRole role);
/** Re-reads the role colour of every label under (and including) the component. */
void restyleTextRoles (juce::Component& component);
void styleLabel (juce::Label& label, bool primary);
void styleMuted (juce::Label& label);
/** The height the label needs to show the text wrapped at the width, border included. */
int wrappedLabelHeight (const juce::Label& label, const juce::String& text, int width);
void styleEditor (juce::TextEditor& editor);
/** Minutes, seconds and tenths ("1:05.3"); "--:--" for 0 or less. */
juce::String formatDuration (double seconds);
} // namespace ui
