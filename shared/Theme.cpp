/*
 * Keeps one appearance state per process, built on first use: an optional override, the palette in
 * force and the listener list. Palettes are built from a two-column colour table. The palette in
 * force changes through setAppearanceOverride, rebuildPalette and notifyAppearanceChanged, and
 * only the first and last of these call the listeners. colour, roleColour and toneColours read the
 * palette at the moment they are called, so a widget styled earlier keeps its old colours until it
 * is styled again; restyleTextRoles does this for labels that carry a text role. The file also
 * measures wrapped label text and formats durations.
 */
#include "shared/Theme.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ui
{
namespace
{
// Slot by slot: light, then dark (#AARRGGBB).
constexpr std::uint32_t paletteTable[slot::count][2] = {
    { 0xFFF3F3F3, 0xFF000000 }, { 0xFFFFFFFF, 0xFF080808 }, { 0xFFE8E8E8, 0xFF090909 },
    { 0xFFEEEEEE, 0xFF222222 }, { 0xFFEEEEEE, 0xFF222222 }, { 0xFFFFFFFF, 0xFF0C0C0C },
    { 0xFFF8F8F8, 0xFF131313 }, { 0xFFF4F4F4, 0xFF060606 }, { 0xFFF4F4F4, 0xFF060606 },
    { 0xFFE3E3E3, 0xFF282828 }, { 0xFFCFCFCF, 0xFF383838 }, { 0xFF0A0A0A, 0xFF707070 },
    { 0xFFE2E2E2, 0xFF2B2B2B }, { 0xFFEEEEEE, 0xFF222222 }, { 0xFF0A0A0A, 0xFFEEEEEE },
    { 0xFF555555, 0xFFADADAD }, { 0xFF666666, 0xFF909090 }, { 0xFF9A9A9A, 0xFF666666 },
    { 0xFF0000FF, 0xFF9AA2FF }, { 0xFF0000FF, 0xFF3D4BFF }, { 0xFF0000CC, 0xFF5260FF },
    { 0xFF0000A3, 0xFF2F3BD6 }, { 0xFF0000FF, 0xFF8C95FF }, { 0xFF00736A, 0xFF00D2BE },
    { 0x1A00D2BE, 0x1700D2BE }, { 0x6600736A, 0x6B00D2BE }, { 0xFFFFFFFF, 0xFF04201D },
    { 0xFF8A5C00, 0xFFF0B04A }, { 0x24F0B04A, 0x17F0B04A }, { 0x738A5C00, 0x73F0B04A },
    { 0xFFB4232C, 0xFFFF8389 }, { 0x0FB4232C, 0x17FF8389 }, { 0x66B4232C, 0x73FF8389 },
    { 0xFF00897D, 0xFF00D2BE }, { 0xFFB3B3B3, 0xFF565656 },
};

// Takes the second column of the table. It is the palette a new state starts with, whatever the
// system appearance is.
Palette darkPalette()
{
    Palette p;
    for (int i = 0; i < slot::count; ++i)
        p[(size_t) i] = juce::Colour (paletteTable[i][1]);
    return p;
}

// An empty override means the system appearance decides. The listeners are not owned, so each one
// must remove itself before it is destroyed.
struct AppearanceState
{
    std::optional<Appearance> override;
    Palette palette = darkPalette();
    std::vector<AppearanceListener*> listeners;
};

// A function-local static, so it is constructed on the first call from any function here.
AppearanceState& state()
{
    static AppearanceState s;
    return s;
}
} // namespace

const Palette& palette() { return state().palette; }

// An out-of-range index falls back to the primary text colour: colour (35) gives slot 14.
juce::Colour colour (int index)
{
    if (index < 0 || index >= slot::count)
        index = slot::textPrimary;
    return palette()[(size_t) index];
}

// Any value other than light, including an out-of-range one, gives the dark palette.
Palette makePalette (Appearance appearance)
{
    if (appearance != Appearance::light)
        return darkPalette();
    Palette p;
    for (int i = 0; i < slot::count; ++i)
        p[(size_t) i] = juce::Colour (paletteTable[i][0]);
    return p;
}

Appearance systemAppearance()
{
    return juce::Desktop::getInstance().isDarkModeActive() ? Appearance::dark : Appearance::light;
}

Appearance effectiveAppearance()
{
    const auto& o = state().override;
    return o.has_value() ? *o : systemAppearance();
}

// The palette is rebuilt before notifying, so every listener reads the new colours.
void setAppearanceOverride (std::optional<Appearance> appearance)
{
    state().override = appearance;
    state().palette = makePalette (effectiveAppearance());
    notifyAppearanceChanged();
}

std::optional<Appearance> appearanceOverride() { return state().override; }

// Flips the effective appearance, so afterwards an override is always set. The only way back to
// following the system is setAppearanceOverride with an empty value.
void toggleAppearanceOverride()
{
    setAppearanceOverride (effectiveAppearance() == Appearance::dark ? Appearance::light : Appearance::dark);
}

void rebuildPalette() { state().palette = makePalette (effectiveAppearance()); }

void notifyAppearanceChanged()
{
    auto& s = state();
    // Listeners added during the walk are not called this round. A listener removed during the
    // walk is skipped because the find checks the live list.
    rebuildPalette();
    // A listener may unregister another while being told; walk a copy of the list.
    const auto listeners = s.listeners;
    for (auto* l : listeners)
        if (l != nullptr && std::find (s.listeners.begin(), s.listeners.end(), l) != s.listeners.end())
            l->appearanceChanged();
}

// A null or duplicate listener is ignored, so each one is called at most once per notification.
void addAppearanceListener (AppearanceListener* listener)
{
    auto& list = state().listeners;
    if (listener == nullptr || std::find (list.begin(), list.end(), listener) != list.end())
        return;
    list.push_back (listener);
}

// Removing a listener that was never added does nothing.
void removeAppearanceListener (AppearanceListener* listener)
{
    auto& list = state().listeners;
    list.erase (std::remove (list.begin(), list.end(), listener), list.end());
}

juce::Colour roleColour (TextRole role)
{
    // The case numbers are the TextRole values. Primary and any unknown value get the primary text
    // colour.
    switch (static_cast<int> (role))
    {
        case 1: return colour (slot::textSecondary);
        case 2: return colour (slot::textMuted);
        case 3: return colour (slot::positiveStrong);
        case 4: return colour (slot::warningStrong);
        case 5: return colour (slot::dangerStrong);
        case 6: return colour (slot::accent);
        case 7: return colour (slot::textFaint);
        default: return colour (slot::textPrimary);
    }
}

ToneColours toneColours (Tone tone)
{
    // Neutral, neutralBanner and any value out of range share the last case: secondary text, no
    // fill and the plain border.
    switch (static_cast<int> (tone))
    {
        case 0: return { colour (slot::positiveStrong), colour (slot::positiveFill), colour (slot::positiveBorder) };
        case 1: return { colour (slot::warningStrong), colour (slot::warningFill), colour (slot::warningBorder) };
        case 2: return { colour (slot::dangerStrong), colour (slot::dangerFill), colour (slot::dangerBorder) };
        default: return { colour (slot::textSecondary), juce::Colours::transparentBlack, colour (slot::border) };
    }
}

// Rounds up, so a 13.2-point font gives 14.
int lineHeight (const juce::Font& font) { return static_cast<int> (std::ceil (font.getHeight())); }

void setTextRole (juce::Label& label, TextRole role)
{
    // The role is stored on the label so that restyleTextRoles can recolour it after a palette
    // change.
    label.getProperties().set (textRoleProperty, static_cast<int> (role));
    label.setColour (juce::Label::textColourId, roleColour (role));
    label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
}

// Recurses depth-first through the children. It only resets the text colour, and only on labels
// that carry the property.
void restyleTextRoles (juce::Component& component)
{
    if (auto* label = dynamic_cast<juce::Label*> (&component))
        if (const auto* role = label->getProperties().getVarPointer (textRoleProperty))
            label->setColour (juce::Label::textColourId, roleColour (static_cast<TextRole> (static_cast<int> (*role))));

    for (auto* child : component.getChildren())
        restyleTextRoles (*child);
}

void styleLabel (juce::Label& label, bool primary) { setTextRole (label, primary ? TextRole::primary : TextRole::secondary); }
void styleMuted (juce::Label& label) { setTextRole (label, TextRole::muted); }

int wrappedLabelHeight (const juce::Label& label, const juce::String& text, int width)
{
    if (text.isEmpty())
        return 0;
    const auto border = label.getBorderSize();
    const int available = width - border.getLeftAndRight();
    if (available <= 0)
        return 0;

    const auto font = label.getFont();
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, 0.0f, 0.0f, static_cast<float> (available), juce::Justification::topLeft);

    // Counts lines as distinct baselines. The very low starting value makes the first glyph always
    // count, and a rise of more than half a unit starts a new line.
    int lines = 0;
    float lastBaseline = -1000000.0f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const float baseline = glyphs.getGlyph (i).getBaselineY();
        if (baseline > lastBaseline + 0.5f)
        {
            ++lines;
            lastBaseline = baseline;
        }
    }
    lines = std::max (lines, 1);
    // For example, a 14-point font over 3 lines with a border of 2 at top and bottom gives 42 + 4
    // + 1 = 47.
    return static_cast<int> (std::ceil (font.getHeight() * static_cast<float> (lines))) + border.getTopAndBottom() + 1;
}

// The colours are copied now, so the editor does not follow a later palette change unless this is
// called again.
void styleEditor (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::backgroundColourId, colour (slot::fieldBackground));
    editor.setColour (juce::TextEditor::textColourId, colour (slot::textPrimary));
    editor.setColour (juce::TextEditor::outlineColourId, colour (slot::strongOutline));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, colour (slot::focus));
    editor.setColour (juce::TextEditor::highlightColourId, colour (slot::focus).withAlpha (0.28f));
    editor.setColour (juce::TextEditor::highlightedTextColourId, colour (slot::textPrimary));
}

juce::String formatDuration (double seconds)
{
    // The negated comparison sends NaN here too.
    if (! (seconds > 0.0))
        return "--:--";
    // Counts in tenths, and the cap keeps the product within llround's range. For example, 65.34
    // gives t = 653, which prints as "1:05.3". Rounding can carry over: 59.96 gives t = 600, which
    // prints as "1:00.0".
    const auto t = static_cast<long long> (std::llround (std::min (seconds, 1.0e15) * 10.0));
    return juce::String (t / 600) + ":" + juce::String ((t / 10) % 60).paddedLeft ('0', 2) + "." + juce::String (t % 10);
}
} // namespace ui
