// Theme, fonts, look-and-feel and basic widgets. The appearance state is one per process:
// the first test reads it before anything else made a look-and-feel. Needs an X display.

#include "shared/AbletonLookAndFeel.h"
#include "shared/Theme.h"
#include "shared/Widgets.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
juce::Colour at (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

// Fills an ARGB image with a known background before painting, so any pixel still equal to it was
// not painted. Passing true to paintEntireComponent ignores the component's alpha level.
juce::Image paintInto (juce::Component& c, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (background);
    c.paintEntireComponent (g, true);
    return image;
}

// Counts appearanceChanged calls so tests can check how many notifications each registration
// received.
struct CountingListener : ui::AppearanceListener
{
    void appearanceChanged() override { ++calls; }
    int calls = 0;
};

/** Leaves the appearance override as it found it. */
struct OverrideGuard
{
    // The appearance state is one per process, so clearing the override here makes later tests
    // follow the system again.
    ~OverrideGuard() { ui::setAppearanceOverride (std::nullopt); }
};
} // namespace

// This test relies on no look-and-feel existing yet. The palette starts dark even though the
// system reports light. Constructing the look-and-feel switches to the system's light palette and
// copies palette entries into JUCE colour ids, with the popup menu background taken from slot 5.
TEST (Theme, PaletteIsDarkUntilALookAndFeelFollowsTheSystem)
{
    ASSERT_EQ (ui::systemAppearance(), ui::Appearance::light) << "Xvfb's desktop is light";
    EXPECT_EQ (ui::palette()[0], juce::Colour (0xFF000000));
    EXPECT_EQ (ui::palette()[ui::slot::textPrimary], juce::Colour (0xFFEEEEEE));

    ui::AbletonLookAndFeel lookAndFeel;
    EXPECT_EQ (ui::palette()[0], juce::Colour (0xFFF3F3F3));
    EXPECT_EQ (lookAndFeel.findColour (juce::TextEditor::highlightColourId), juce::Colour (0x470000FF));
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId), ui::palette()[5]);
}

TEST (Theme, PalettesToneAndRoleTables)
{
    const auto light = ui::makePalette (ui::Appearance::light);
    const auto dark = ui::makePalette (ui::Appearance::dark);
    // An appearance value outside the enum, such as 7, gives the dark table.
    EXPECT_EQ (ui::makePalette (static_cast<ui::Appearance> (7)), dark);
    // The light fills take the dark palette's teal and amber at low alpha.
    EXPECT_EQ (light[24], juce::Colour (0x1A00D2BE));
    EXPECT_EQ (light[28], juce::Colour (0x24F0B04A));
    EXPECT_EQ (dark[22], juce::Colour (0xFF8C95FF));
    EXPECT_EQ (light[34], juce::Colour (0xFFB3B3B3));

    const auto& p = ui::palette();
    // The numeric tones 3, 4 and 5 and the out-of-range -1 all give the same neutral set: strong
    // text from slot 15, a transparent fill and a border from slot 10. Danger, checked next, has
    // its own fill from slot 31.
    for (int tone : { 3, 4, 5, -1 })
    {
        const auto c = ui::toneColours (static_cast<ui::Tone> (tone));
        EXPECT_EQ (c.strong, p[15]) << tone;
        EXPECT_EQ (c.fill, juce::Colours::transparentBlack) << tone;
        EXPECT_EQ (c.border, p[10]) << tone;
    }
    EXPECT_EQ (ui::toneColours (ui::Tone::danger).fill, p[31]);
    // Roles 0 and 8 and the out-of-range -1 all resolve to slot 14. Only faint and accent, checked
    // below, get slots 17 and 18.
    for (int role : { 0, 8, -1 })
        EXPECT_EQ (ui::roleColour (static_cast<ui::TextRole> (role)), p[14]) << role;
    EXPECT_EQ (ui::roleColour (ui::TextRole::faint), p[17]);
    EXPECT_EQ (ui::roleColour (ui::TextRole::accent), p[18]);
}

TEST (Theme, OverrideWinsOverTheSystemAndListenersHearOnce)
{
    OverrideGuard guard;
    ui::AbletonLookAndFeel lookAndFeel;
    CountingListener a, b;
    // Adding the same listener twice, or adding null, must still give one call per change, as the
    // counts of 1 below show.
    ui::addAppearanceListener (&a);
    ui::addAppearanceListener (&a);
    ui::addAppearanceListener (nullptr);
    ui::addAppearanceListener (&b);

    ui::setAppearanceOverride (ui::Appearance::dark);
    EXPECT_EQ (a.calls, 1);
    EXPECT_EQ (b.calls, 1);
    EXPECT_EQ (ui::palette()[0], juce::Colour (0xFF000000));

    // A system switch while overridden changes nothing.
    lookAndFeel.darkModeSettingChanged();
    EXPECT_EQ (a.calls, 1);
    EXPECT_EQ (ui::palette()[0], juce::Colour (0xFF000000));

    // Toggling from dark gives light and notifies both listeners, which takes a and b to 2.
    ui::toggleAppearanceOverride();
    EXPECT_EQ (ui::appearanceOverride(), ui::Appearance::light);
    EXPECT_EQ (ui::palette()[0], juce::Colour (0xFFF3F3F3));

    ui::removeAppearanceListener (&a);
    ui::setAppearanceOverride (std::nullopt);
    // a stays at 2 after its removal, while b, still registered, hears the clearing of the
    // override and reaches 3.
    EXPECT_EQ (a.calls, 2);
    EXPECT_EQ (b.calls, 3);

    // Without an override the look-and-feel follows the system, colours first.
    lookAndFeel.applyPalette();
    lookAndFeel.darkModeSettingChanged();
    EXPECT_EQ (b.calls, 4);
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), ui::palette()[0]);
    ui::removeAppearanceListener (&b);
    // A second removal of a listener that is already gone is tolerated.
    ui::removeAppearanceListener (&b);
}

TEST (Theme, TextRolesFollowTheAppearance)
{
    OverrideGuard guard;
    ui::setAppearanceOverride (ui::Appearance::light);
    juce::Component parent;
    juce::Label roled, plain;
    parent.addAndMakeVisible (roled);
    parent.addAndMakeVisible (plain);
    // setTextRole colours the label from its role; muted is 0xFF666666 in light.
    ui::setTextRole (roled, ui::TextRole::muted);
    plain.setColour (juce::Label::textColourId, juce::Colours::red);
    EXPECT_EQ (roled.findColour (juce::Label::textColourId), juce::Colour (0xFF666666));

    ui::setAppearanceOverride (ui::Appearance::dark);
    // restyleTextRoles walks the parent's children and recolours only labels that carry a role.
    // The muted label becomes 0xFF909090, and the explicitly red label keeps its colour.
    ui::restyleTextRoles (parent);
    EXPECT_EQ (roled.findColour (juce::Label::textColourId), juce::Colour (0xFF909090));
    EXPECT_EQ (plain.findColour (juce::Label::textColourId), juce::Colours::red);
}

TEST (Theme, WrappedLabelHeight)
{
    juce::Label label;
    label.setBorderSize ({});
    label.setFont (juce::Font (14.0f));
    // Empty text gives height 0 whatever the width.
    EXPECT_EQ (ui::wrappedLabelHeight (label, "", 300), 0);
    // With no border, one line is ceil of the font height plus one pixel.
    const int one = static_cast<int> (std::ceil (label.getFont().getHeight())) + 1;
    EXPECT_EQ (ui::wrappedLabelHeight (label, "One line", 300), one);
    const juce::String longText ("A sentence that surely needs more than one line at this narrow width of the label.");
    // At 120 px the sentence wraps onto at least two lines. The bound allows one pixel less than
    // twice the one-line height.
    EXPECT_GE (ui::wrappedLabelHeight (label, longText, 120), 2 * one - 1);

    label.setBorderSize ({ 2, 6, 2, 6 });
    // With a border of 6 on the left and 6 on the right, a width of 12 leaves no room for text, so
    // the result is 0.
    EXPECT_EQ (ui::wrappedLabelHeight (label, "text", 12), 0);
    // The top and bottom borders add 2 + 2 = 4 to the one-line height.
    EXPECT_EQ (ui::wrappedLabelHeight (label, "text", 300), one + 4);
}

TEST (Theme, FormatDuration)
{
    // Zero or negative durations give "--:--". Other durations show minutes:seconds to tenths.
    // Minutes do not roll into hours (3725 s gives 62:05.0). Rounding can carry into the next
    // minute (59.96 gives 1:00.0), and 65.27 gives 1:05.3.
    const std::pair<double, const char*> cases[] = { { 0.0, "--:--" },    { -1.0, "--:--" },   { 65.27, "1:05.3" },
                                                      { 0.04, "0:00.0" },  { 3725.0, "62:05.0" }, { 59.96, "1:00.0" } };
    for (auto [seconds, text] : cases)
        EXPECT_EQ (ui::formatDuration (seconds), text) << seconds;
}

//==============================================================================
TEST (Fonts, StyleMatchingIgnoresSpacesCaseAndSlantedStyles)
{
    const juce::StringArray styles { "Italic", "Demibold Italic", "DemiBold", "Condensed Bold", "Bold" };
    // Spaces and case are ignored, so "Demi Bold" finds "DemiBold", and "Demibold Italic" is
    // passed over because it is slanted.
    EXPECT_EQ (ui::font::matchStyle (styles, { "Demi Bold" }), "DemiBold");
    // When none of the wanted names matches, the result is an empty string.
    EXPECT_EQ (ui::font::matchStyle (styles, { "Regular", "Roman" }), "");
    // Wanted names are tried in order. "Heavy" is absent, so "Bold" is chosen, and "Condensed
    // Bold" does not count as "Bold".
    EXPECT_EQ (ui::font::matchStyle (styles, { "Heavy", "Bold" }), "Bold");
}

TEST (Fonts, FamilyResolution)
{
    using Styles = std::map<juce::String, juce::StringArray>;
    // Builds the installed family list from the map's keys and gives resolveFace a lookup of each
    // family's styles. at() throws if resolveFace asks for a family that is not in the map.
    auto resolve = [] (const Styles& installed)
    {
        juce::StringArray names;
        for (auto& [name, styles] : installed)
            names.add (name);
        return ui::font::resolveFace (names, [&installed] (const juce::String& f) { return installed.at (f); });
    };

    // The first listed family is chosen. It has no semibold or bold style, so both fall back to
    // Medium.
    auto face = resolve ({ { "Avenir Next", { "Regular", "Medium", "Italic" } }, { "Futura", { "Book", "Medium", "Bold" } } });
    EXPECT_EQ (face.family, "Avenir Next");
    EXPECT_EQ (face.semibold, "Medium");
    EXPECT_EQ (face.bold, "Medium");

    // Here the "Avenir" entry is not chosen. "Futura PT" is taken with Book as regular, Medium as
    // semibold and Heavy as bold.
    face = resolve ({ { "Avenir", { "Italic", "Medium" } }, { "Futura PT", { "Book", "Medium", "Demi", "Heavy" } } });
    EXPECT_EQ (face.family, "Futura PT");
    EXPECT_EQ (face.regular, "Book");
    EXPECT_EQ (face.semibold, "Medium");
    EXPECT_EQ (face.bold, "Heavy");

    // A lower-case "avenir next" is not taken as a match, and DejaVu Sans is not a candidate.
    // Resolution falls back to the default sans-serif name with empty style names.
    face = resolve ({ { "avenir next", { "Regular", "Medium" } }, { "DejaVu Sans", { "Book", "Bold" } } });
    EXPECT_EQ (face.family, juce::Font::getDefaultSansSerifFontName());
    EXPECT_TRUE (face.regular.isEmpty() && face.bold.isEmpty());
    // A face with empty styles still yields the requested 11 pt height and a kerning factor of
    // 0.12.
    const auto f = ui::font::make (face, 11.0f, 3, 0.12f);
    EXPECT_NEAR (f.getHeightInPoints(), 11.0f, 0.01f);
    EXPECT_FLOAT_EQ (f.getExtraKerningFactor(), 0.12f);
}

TEST (Fonts, NamedFontsUseTheInstalledStandIn)
{
    // CI installs fonts-inter; the design's own families are not on this system.
    EXPECT_EQ (ui::font::family(), "Inter");
    EXPECT_EQ (ui::font::body().getTypefaceStyle(), "Regular");
    // The strong body font uses whatever style was resolved as semibold.
    EXPECT_EQ (ui::font::bodyStrong().getTypefaceStyle(), ui::font::resolvedFace().semibold);
    EXPECT_NEAR (ui::font::pageTitle().getHeightInPoints(), 26.0f, 0.01f);
    EXPECT_FLOAT_EQ (ui::font::pageTitle().getExtraKerningFactor(), -0.015f);
    EXPECT_NEAR (ui::font::tableHeader().getHeightInPoints(), 12.0f, 0.01f);
    // The type scale is listed largest first.
    EXPECT_EQ (ui::font::scaleSizes(), juce::Array<int> ({ 26, 17, 15, 14, 13, 12, 11 }));
}

//==============================================================================
TEST (LookAndFeel, StockControlsDrawInThePalette)
{
    OverrideGuard guard;
    ui::setAppearanceOverride (ui::Appearance::light);
    ui::AbletonLookAndFeel lookAndFeel;
    const auto& p = ui::palette();
    const auto background = juce::Colour (0xFF808080);

    {
        // The outline is one pixel at a 0.5 inset, so column 0 holds the outline colour (slot 11)
        // and column 1 is already the fill (slot 8).
        SCOPED_TRACE ("combo box without focus: 1-pixel outline inset 0.5");
        juce::ComboBox box;
        box.setLookAndFeel (&lookAndFeel);
        box.setSize (120, 30);
        const auto image = paintInto (box, background);
        EXPECT_EQ (at (image, 0, 15), p[11]);
        EXPECT_EQ (at (image, 1, 15), p[8]);
        box.setLookAndFeel (nullptr);
    }
    {
        SCOPED_TRACE ("short scroll-bar thumb is drawn 32 long");
        juce::Image image (juce::Image::ARGB, 10, 100, true);
        juce::Graphics g (image);
        juce::ScrollBar bar (true);
        // The thumb starts at 20 with size 10 but is drawn at least 32 long. Pixel 20 + 31 is
        // still thumb and 20 + 33 is track (slot 0). Column 1 is track too, so the thumb is
        // narrower than the bar.
        lookAndFeel.drawScrollbar (g, bar, 0, 0, 10, 100, true, 20, 10, false, false);
        EXPECT_EQ (at (image, 5, 20 + 16), p[11]);
        EXPECT_EQ (at (image, 5, 20 + 31), p[11]);
        EXPECT_EQ (at (image, 5, 20 + 33), p[0]);
        EXPECT_EQ (at (image, 1, 30), p[0]);
    }
    {
        SCOPED_TRACE ("a flatChrome button has no background or outline");
        juce::TextButton button ("");
        // With the flatChrome property set, the corners and edge midpoints all keep the background
        // colour.
        button.getProperties().set (ui::flatChromeProperty, true);
        button.setLookAndFeel (&lookAndFeel);
        button.setSize (80, 28);
        const auto image = paintInto (button, background);
        for (auto [x, y] : { std::pair { 0, 0 }, { 1, 14 }, { 40, 27 }, { 79, 14 } })
            EXPECT_EQ (at (image, x, y), background) << x << "," << y;
        button.setLookAndFeel (nullptr);
    }
}

//==============================================================================
TEST (AbletonButton, BusyStateKeepsAndRestoresTheLabel)
{
    ui::AbletonButton button ("Check now", ui::AbletonButton::primary);
    const int idleWidth = button.preferredWidth();
    // With empty busy text the idle label stays. Being busy disables the button and never makes it
    // narrower than when idle.
    button.setBusy (true, "");
    EXPECT_EQ (button.getButtonText(), "Check now");
    EXPECT_FALSE (button.isEnabled());
    EXPECT_GE (button.preferredWidth(), idleWidth);

    button.setBusy (true, "Checking");
    EXPECT_EQ (button.getButtonText(), "Checking");
    // Repeating the same busy text and then switching to new text must show the latest text.
    button.setBusy (true, "Checking");
    button.setBusy (true, "Searching");
    EXPECT_EQ (button.getButtonText(), "Searching");
    EXPECT_GE (button.preferredWidth(), idleWidth);

    // Ending the busy state restores the label, re-enables the button and returns the width to its
    // idle value. The normal height is 36; small makes it 32 and also narrower.
    button.setBusy (false, {});
    EXPECT_EQ (button.getButtonText(), "Check now");
    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (button.preferredWidth(), idleWidth);
    EXPECT_EQ (button.preferredHeight(), 36);
    button.setSmall (true);
    EXPECT_EQ (button.preferredHeight(), 32);
    EXPECT_LT (button.preferredWidth(), idleWidth);
}

TEST (AbletonButton, StateColours)
{
    OverrideGuard guard;
    ui::setAppearanceOverride (ui::Appearance::light);
    const auto& p = ui::palette();
    const auto background = juce::Colour (0xFF808080);

    ui::AbletonButton button ("Go", ui::AbletonButton::primary);
    button.setSize (80, 36);
    auto paint = [&] (bool over, bool down)
    {
        juce::Image image (juce::Image::ARGB, 80, 36, true);
        juce::Graphics g (image);
        g.fillAll (background);
        button.paintButton (g, over, down);
        return image;
    };
    EXPECT_EQ (at (paint (false, false), 4, 18), p[19]);
    EXPECT_EQ (at (paint (true, false), 4, 18), p[20]);
    EXPECT_EQ (at (paint (true, true), 4, 18), p[21]);
    EXPECT_EQ (at (paint (true, false), 0, 18), p[20]);

    button.setVariant (ui::AbletonButton::text);
    auto underlined = [&] (const juce::Image& image)
    {
        // The row checked lies 2 px below the vertical centre plus half the label's ascent, where
        // an underline would be drawn.
        const int y = juce::roundToInt (18.0f + button.labelFont().getAscent() / 2.0f + 2.0f);
        return at (image, 40, y) != background;
    };
    // The text variant draws its underline only while hovered and enabled.
    EXPECT_FALSE (underlined (paint (false, false)));
    EXPECT_TRUE (underlined (paint (true, false)));
    button.setEnabled (false);
    EXPECT_FALSE (underlined (paint (true, false)));
}

TEST (Badge, EmptyTextPaintsNothing)
{
    ui::Badge badge;
    badge.setSize (80, 24);
    // With empty text the badge wants width 0 and paints nothing, not even the tone's dot at (11,
    // 12).
    badge.setStatus ("", ui::Tone::danger);
    EXPECT_EQ (badge.preferredWidth(), 0);
    const auto background = juce::Colour (0xFF808080);
    const auto image = paintInto (badge, background);
    EXPECT_EQ (at (image, 11, 12), background);
    EXPECT_EQ (at (image, 0, 0), background);

    badge.setStatus ("Connected", ui::Tone::positive);
    EXPECT_GT (badge.preferredWidth(), 28);
    // With text, the pixel at (11, 12) takes the tone's strong colour, and the width exceeds 28.
    EXPECT_EQ (at (paintInto (badge, background), 11, 12), ui::toneColours (ui::Tone::positive).strong);
}

TEST (Banner, HeightsAndAction)
{
    ui::Banner banner;
    int actions = 0;
    banner.onAction = [&actions] { ++actions; };
    banner.setContent (ui::Tone::warning, "Title", "", "");
    // An empty action label hides the button, and an empty body hides the body label. The minimum
    // height rises from 52 to 68 once an action is shown.
    banner.setAction ("", false, "");
    EXPECT_FALSE (banner.getActionButton().isVisible());
    EXPECT_GE (banner.preferredHeight (500), 52);
    EXPECT_FALSE (banner.getBody().isVisible());

    banner.setAction ("Fix it", true, "Fixes it");
    EXPECT_TRUE (banner.getActionButton().isVisible());
    EXPECT_GE (banner.preferredHeight (500), 68);
    EXPECT_EQ (banner.getActionButton().getVariant(), ui::AbletonButton::primary);
    // Text width is capped at 640, and a width of 50 gives 40.
    EXPECT_EQ (banner.textWidth (10000), 640);
    EXPECT_EQ (banner.textWidth (50), 40);
    banner.getActionButton().triggerClick();
    // triggerClick delivers the click through the message loop, so the loop is run for up to 2000
    // ms until onAction fires.
    EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&actions] { return actions == 1; }, 2000));
}

TEST (Banner, UnknownToneDrawsNeutralWithoutIcon)
{
    OverrideGuard guard;
    ui::setAppearanceOverride (ui::Appearance::light);
    const auto background = juce::Colour (0xFFFFFFFF);
    ui::Banner banner;
    banner.setSize (400, 60);
    // An unknown tone draws its left edge in slot 10 and leaves the icon area (x 20 to 39, y 10 to
    // 49) untouched. The neutralBanner tone does draw an icon there.
    banner.setContent (static_cast<ui::Tone> (7), "Title", "", "");
    auto image = paintInto (banner, background);
    EXPECT_EQ (at (image, 0, 30), ui::palette()[10]);
    for (int x = 20; x < 40; ++x)
        for (int y = 10; y < 50; ++y)
            ASSERT_EQ (at (image, x, y), background) << x << "," << y;

    banner.setContent (ui::Tone::neutralBanner, "Title", "", "");
    image = paintInto (banner, background);
    bool icon = false;
    for (int x = 20; x < 40; ++x)
        for (int y = 10; y < 50; ++y)
            icon = icon || at (image, x, y) != background;
    EXPECT_TRUE (icon);
}

TEST (PanelFrame, HeaderBandOnlyWithAHeight)
{
    OverrideGuard guard;
    ui::setAppearanceOverride (ui::Appearance::dark);
    const auto& p = ui::palette();
    ui::PanelFrame frame;
    frame.setSize (200, 100);
    frame.setRowDividers ({ 50 });
    auto image = paintInto (frame, juce::Colours::white);
    // Without a header height, the interior is slot 5 and the divider at y 50 is slot 9. At column
    // 0 the outline, also slot 9, lies over the divider.
    EXPECT_EQ (at (image, 100, 10), p[5]);
    EXPECT_EQ (at (image, 100, 50), p[9]);
    EXPECT_EQ (at (image, 0, 50), p[9]); // the outline, over the clipped divider
    frame.setHeaderHeight (30);
    image = paintInto (frame, juce::Colours::white);
    // A 30 px header makes a band of slot 6 with its bottom line at y 29 in slot 9.
    EXPECT_EQ (at (image, 100, 10), p[6]);
    EXPECT_EQ (at (image, 100, 29), p[9]);
    bool self = true, children = true;
    frame.getInterceptsMouseClicks (self, children);
    // The frame accepts mouse clicks neither for itself nor for its children.
    EXPECT_FALSE (self || children);
}

TEST (TextFieldSlot, TextSurvivesEverySwitch)
{
    ui::TextFieldSlot slot;
    int configured = 0;
    slot.configure = [&configured] (juce::TextEditor&) { ++configured; };
    EXPECT_TRUE (slot.isLive());
    // Closing destroys the editor. The first reopening creates a new editor and runs configure
    // once; configure was set after the first editor already existed.
    slot.setLive (false);
    EXPECT_EQ (slot.getEditor(), nullptr);
    slot.setLive (true);
    EXPECT_TRUE (slot.getEditor()->getText().isEmpty());
    EXPECT_EQ (configured, 1);

    slot.setLive (false);
    // Text set while closed is stored in the slot and placed into the next editor.
    slot.setText ("kept while closed");
    slot.setLive (true);
    EXPECT_EQ (slot.getEditor()->getText(), "kept while closed");
    slot.getEditor()->setText ("typed");
    slot.setLive (false);
    // Text typed into the live editor is carried back when the slot closes, and clear empties the
    // stored text.
    EXPECT_EQ (slot.getText(), "typed");
    slot.clear();
    EXPECT_TRUE (slot.getText().isEmpty());
}

TEST (StatusIndicatorWidget, DotColourFollowsTheStateInBothPalettes)
{
    OverrideGuard guard;
    struct Case
    {
        int state;
        int slot;
    };
    // Each state maps to the same palette slot in both appearances, and an out-of-range state
    // gives slot 17.
    const Case cases[] = { { 0, 17 }, { 1, 23 }, { 2, 23 }, { 3, 18 }, { 4, 23 }, { 5, 30 }, { 6, 17 }, { -1, 17 } };
    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
    {
        ui::setAppearanceOverride (appearance);
        for (const auto& c : cases)
            EXPECT_EQ (ui::StatusIndicatorWidget::dotColour (static_cast<ui::StatusIndicator::State> (c.state)), ui::palette()[c.slot])
                << c.state;
    }

    ui::setAppearanceOverride (ui::Appearance::light);
    ui::StatusIndicatorWidget indicator;
    indicator.setStatus (ui::StatusIndicator::error, "Something went wrong");
    indicator.setSize (indicator.preferredWidth(), indicator.preferredHeight());
    const auto& text = *indicator.getChildComponent (0);
    // The label sits 14 px from the left, to the right of the dot, and uses slot 15.
    EXPECT_EQ (text.getX(), 14);
    EXPECT_EQ (text.findColour (juce::Label::textColourId), ui::palette()[15]);
    ui::setAppearanceOverride (ui::Appearance::dark);
    // appearanceChanged reapplies the label colour from the new palette. The error dot at x 4 then
    // paints in the dark palette's slot 30.
    indicator.appearanceChanged();
    EXPECT_EQ (text.findColour (juce::Label::textColourId), ui::palette()[15]);
    EXPECT_EQ (at (paintInto (indicator, juce::Colours::white), 4, indicator.getHeight() / 2), ui::palette()[30]);
}

TEST (AbletonPanel, TitleInCapitalsAboveTheContent)
{
    OverrideGuard guard;
    ui::setAppearanceOverride (ui::Appearance::light);
    const auto& p = ui::palette();
    ui::AbletonPanel panel;
    panel.setSize (300, 120);
    // Without a title the content is inset 16 px on every side, so 300 × 120 gives 16, 16, 268,
    // 88. Row 0 is the outline (slot 9) and the inside is slot 5.
    EXPECT_EQ (panel.getContentBounds(), juce::Rectangle<int> (16, 16, 268, 88));
    const auto untitled = paintInto (panel, juce::Colours::black);
    EXPECT_EQ (at (untitled, 150, 0), p[9]);
    EXPECT_EQ (at (untitled, 150, 60), p[5]);

    panel.setPanelTitle ("Connection");
    // A title moves the content top down by 12 px, plus the micro font's line height, plus 10 px.
    const int top = 12 + ui::lineHeight (ui::font::micro()) + 10;
    EXPECT_EQ (panel.getContentBounds(), juce::Rectangle<int> (16, top, 268, 120 - top - 16));
    const auto titled = paintInto (panel, juce::Colours::black);
    panel.setPanelTitle ("CONNECTION");
    const auto capitals = paintInto (panel, juce::Colours::black);
    bool sameAsCapitals = true, drawn = false;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 300; ++x)
        {
            sameAsCapitals = sameAsCapitals && at (titled, x, y) == at (capitals, x, y);
            drawn = drawn || at (titled, x, y) != at (untitled, x, y);
        }
    // The title is drawn in capitals, so "Connection" and "CONNECTION" give identical pixels.
    EXPECT_TRUE (sameAsCapitals);
    EXPECT_TRUE (drawn);
}

TEST (SectionHeader, HeadingLeftInCapitalsAccessoryRight)
{
    OverrideGuard guard;
    ui::setAppearanceOverride (ui::Appearance::light);
    const auto background = juce::Colours::white;
    ui::SectionHeader header;
    header.setSize (400, header.preferredHeight());

    // From the first to one past the last column in which anything was drawn.
    auto inked = [&]
    {
        const auto image = paintInto (header, background);
        int first = -1, last = -1;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (at (image, x, y) != background)
                {
                    // Only the first differing pixel of each column is needed, so the scan breaks
                    // to the next column. The range runs from the first inked column to one past
                    // the last.
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
        return juce::Range<int> (first, last + 1);
    };

    header.setText ("Status", "");
    const auto heading = inked();
    // The heading starts within 4 px of the left edge, and capitalisation does not change its
    // extent.
    EXPECT_LT (heading.getStart(), 4);
    EXPECT_LT (heading.getEnd(), 200);
    header.setText ("STATUS", "");
    EXPECT_EQ (inked(), heading);

    header.setText ("", "7 states");
    const auto accessory = inked();
    // The accessory is right-aligned and ends within 4 px of the 400 px edge.
    EXPECT_GT (accessory.getStart(), 300);
    EXPECT_GE (accessory.getEnd(), 396);

    // A heading too long for the row gives way to the accessory.
    header.setText (juce::String::repeatedString ("Plug-ins ", 20), "7 states");
    const auto both = inked();
    EXPECT_LT (both.getStart(), 4);
    // The long heading is cut short, so the accessory keeps its place and the ink still runs from
    // the left edge to the accessory's end.
    EXPECT_EQ (both.getEnd(), accessory.getEnd());
}

TEST (WorkflowSteps, FourFixedStepsAndTheStepInHand)
{
    OverrideGuard guard;
    ui::setAppearanceOverride (ui::Appearance::dark);
    const auto& p = ui::palette();
    EXPECT_EQ (ui::WorkflowSteps::stepNames(), juce::StringArray ({ "Guide", "Dub", "Align", "Commit" }));

    ui::WorkflowSteps steps;
    steps.setSize (402, steps.preferredHeight());
    for (int current = -1; current <= 4; ++current)
    {
        SCOPED_TRACE (current);
        steps.setCurrentStep (current);
        const auto image = paintInto (steps, juce::Colours::white);
        for (int i = 0; i < 4; ++i)
        {
            // Steps before the current one show slot 23, the current one slot 22 and later ones
            // slot 10. With current at -1 none has started, and at 4 all four are done.
            const int marker = i < current ? 23 : i == current ? 22 : 10;
            EXPECT_EQ (at (image, steps.columnX (i) + 16, 18), p[marker]) << i;
            // The row 34 px down is slot 22 only under the current step and the panel fill (slot
            // 5) elsewhere.
            EXPECT_EQ (at (image, steps.columnX (i) + 6, 34), p[i == current ? 22 : 5]) << i;
        }
    }
    steps.setCurrentStep (-7);
    // setCurrentStep clamps into the range -1 to 4.
    EXPECT_EQ (steps.getCurrentStep(), -1);
    steps.setCurrentStep (9);
    EXPECT_EQ (steps.getCurrentStep(), 4);
}
