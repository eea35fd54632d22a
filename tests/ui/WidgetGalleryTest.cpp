// The widget set drawn together, in light and dark, on an X display (xvfb-run): every
// button variant and state, badges and banners in every tone, the step tracker's states and
// the page scaffold with its header buttons beside and below the title, the titled panel with
// a section heading and status dots, and the workflow steps. The PNGs are kept under the
// build tree ("test-output/widget-gallery"); the checks read the pixels that matter: tone
// and state colours, button fills, the focus ring, the step in hand and the dividers. The scaffold's and the tracker's
// layout rules follow.

#include "shared/AbletonLookAndFeel.h"
#include "shared/Widgets.h"
#include "support/TestSupport.h"
#include "ui/PageScaffold.h"
#include "ui/StepTracker.h"

#include <gtest/gtest.h>

namespace
{
using ui::AbletonButton;
using ui::Tone;

/** One button drawn in a forced state (hover and press cannot be made off-screen). */
struct ButtonSwatch : juce::Component
{
    // Builds one swatch from the flags in the order over, down, enabled, busy, small; a busy
    // swatch gets the "Check now" label and its busy text, and every other swatch says "Continue".
    ButtonSwatch (AbletonButton::Variant v, bool over, bool down, bool enabled, bool busy, bool small)
        : button (busy ? "Check now" : "Continue", v), over (over), down (down)
    {
        button.setSmall (small);
        button.setEnabled (enabled);
        if (busy)
            button.setBusy (true, "Checking");
        // The button's size is read after small, enabled and busy are applied, so any effect they
        // have on the preferred size is included; the swatch then takes the same size, so its
        // bounds hold exactly one button.
        button.setSize (button.preferredWidth(), button.preferredHeight());
        setSize (button.getWidth(), button.getHeight());
    }
    // Paints the member button directly with the stored flags; the button is never added as a
    // child, so the forced hover and press looks appear without a mouse and the swatch takes no
    // input.
    void paint (juce::Graphics& g) override { button.paintButton (g, over, down); }

    AbletonButton button;
    bool over, down;
};

// A scaffold page with a title, an intro, one wrapped body label and two header buttons, shared by
// the gallery and the layout tests below.
struct ExamplePage : ui::PageScaffold
{
    ExamplePage()
    {
        setTitle ("Plug-ins");
        setIntro ("Choose which ALIGN and EDIT plug-ins Zarn uses. Zarn finds them in the usual VST3 folders.");
        ui::layout::sentence (bodyText, ui::font::body(), ui::TextRole::secondary);
        bodyText.setText ("The body scrolls inside the page when it is taller than the window.", juce::dontSendNotification);
        addToContent (bodyText, true);
        // The header buttons go in by address; both are members of this struct, so they live
        // exactly as long as the page.
        setHeaderActions ({ &rescan, &reveal });
    }

    // Called in two modes: with place false it only measures, with place true it also sets the
    // body label's bounds, capped at 640 wide; either way it returns the y where the body ends
    // plus bodyExtra. For a body at y 100 whose sentence is 20 high, it returns 120 while
    // bodyExtra is 0.
    int layoutBody (juce::Rectangle<int> area, bool place) override
    {
        const int h = ui::layout::sentenceHeight (bodyText, area.getWidth());
        if (place)
            bodyText.setBounds (area.getX(), area.getY(), std::min (area.getWidth(), 640), h);
        return area.getY() + h + bodyExtra;
    }

    AbletonButton rescan { "Scan again", AbletonButton::primary };
    AbletonButton reveal { "Show folder", AbletonButton::outlined };
    juce::Label bodyText;
    // Extra height added to the body's end; the scroll test sets it to 2000 to make the body
    // overflow the page.
    int bodyExtra = 0;
};

class Gallery : public juce::Component, public ui::AppearanceListener
{
public:
    // Lays every widget out top to bottom with a running y and sizes itself to fit at the end. The
    // swatches form one row of six per variant, so a swatch's index is variant times six plus
    // state: index 8 is outlined pressed and index 9 outlined disabled, which the pixel test
    // relies on.
    Gallery()
    {
        setLookAndFeel (&lookAndFeel);
        const AbletonButton::Variant variants[] = { AbletonButton::primary, AbletonButton::outlined,
                                                     AbletonButton::outlinedAlt, AbletonButton::text };
        int y = 16;
        for (auto v : variants)
        {
            int x = 16;
            // idle, under the mouse, pressed, disabled, busy, small
            const bool states[][5] = { { false, false, true, false, false }, { true, false, true, false, false },
                                       { true, true, true, false, false },   { false, false, false, false, false },
                                       { false, false, false, true, false }, { false, false, true, false, true } };
            // Each row of states gives over, down, enabled, busy and small in the constructor's
            // order; only the disabled row clears enabled, and the pressed row sets both over and
            // down.
            for (auto& s : states)
            {
                auto& swatch = *swatches.add (std::make_unique<ButtonSwatch> (v, s[0], s[1], s[2], s[3], s[4]));
                swatch.setTopLeftPosition (x, y);
                addAndMakeVisible (swatch);
                x += swatch.getWidth() + 16;
            }
            y += 52;
        }
        // The focused button sits alone under the swatches with empty space to its left, where the
        // test reads the focus ring a few pixels outside it.
        focused.setBounds (16, y, focused.preferredWidth(), focused.preferredHeight());
        addAndMakeVisible (focused);
        y += 56;

        int x = 16;
        // Tone values 0 to 4 are cast from the loop index, and each badge's and banner's index
        // equals its tone, which the tone checks depend on; the five labels and titles must stay
        // in step with that range.
        for (int t = 0; t < 5; ++t)
        {
            auto& b = *badges.add (std::make_unique<ui::Badge>());
            b.setStatus (juce::StringArray { "Ready", "Update needed", "Not running", "Not open", "Opening" }[t],
                         static_cast<Tone> (t));
            b.setBounds (x, y, b.preferredWidth(), 24);
            addAndMakeVisible (b);
            x += b.getWidth() + 12;
        }
        y += 40;

        // The titles are UTF-8 and one holds a curly apostrophe, so they go through
        // CharPointer_UTF8 rather than a plain char conversion.
        const char* titles[] = { "Playing your edit", "Update needed", "Zarn isn’t running", "No clip open", "Getting ready" };
        for (int t = 0; t < 5; ++t)
        {
            auto& b = *banners.add (std::make_unique<ui::Banner>());
            // Only the third banner gets a detail line, and only the second and fourth get an
            // action button, so the set covers banners with and without each part.
            b.setContent (static_cast<Tone> (t), juce::String (juce::CharPointer_UTF8 (titles[t])),
                          "A sentence that says what to do next.", t == 2 ? "Detail: the last error, in full." : "");
            if (t == 1)
                b.setAction ("Install update", true, "Opens the download page");
            if (t == 3)
                b.setAction ("Open EDIT", false, {});
            // The height is asked for at the 560 width before the bounds are set, since wrapped
            // text's height depends on that width.
            const int h = b.preferredHeight (560);
            b.setBounds (16, y, 560, h);
            addAndMakeVisible (b);
            y += h + 12;
        }

        // Four steps, one in each state value 0 to 3, so the tracker draws every state once; the
        // test reads the second column as the current step.
        tracker.setSteps ({ { "Guide", "Set", "The Guide clip is set.", 0 },
                            { "Dub", "Choose", "Choose the Dub clips.", 1 },
                            { "Align", "Waiting", "", 2 },
                            { "Commit", "Later", "", 3 } });
        tracker.setSentence ("Select the Dub clips in Live, then press Set Dub on the device.", false);
        tracker.setSyncLine ("In sync with Live", true);
        tracker.setBounds (16, y, 640, tracker.preferredHeight (640));
        addAndMakeVisible (tracker);
        y += tracker.getHeight() + 12;
        // The second tracker gets no steps and a flagged sentence, to show the plain form.
        plainTracker.setSentence (juce::String (juce::CharPointer_UTF8 ("Zarn can’t reach Live. Open your Set to go on.")), true);
        plainTracker.setBounds (16, y, 640, plainTracker.preferredHeight (640));
        addAndMakeVisible (plainTracker);
        y += plainTracker.getHeight() + 16;

        // The titled panel holds a section heading and a status dot for every state (and one
        // out of range); the workflow steps sit below it, one with the Dub step in hand.
        panel.setBounds (16, y, 640, 0);
        // The panel is given its width with a zero height first, so its content area's x and width
        // are known for placing children; its real height is set once the last dot is placed.
        const auto inside = panel.getContentBounds();
        heading.setBounds (inside.getX(), inside.getY(), inside.getWidth(), heading.preferredHeight());
        panel.addAndMakeVisible (heading);
        const char* statusTexts[] = { "Ableton Live is not open", "Connected", "Ready", "Working", "Done", "Something went wrong", "Unknown" };
        for (int s = 0; s < 7; ++s)
        {
            auto& d = *dots.add (std::make_unique<ui::StatusIndicatorWidget>());
            // Indices 0 to 5 map to the six states; the seventh dot is cast from 9, a value
            // outside them, to show how an unknown state draws.
            d.setStatus (static_cast<ui::StatusIndicator::State> (s < 6 ? s : 9), statusTexts[s]);
            // Dots fill two columns 300 apart and rows 24 apart: dot 5 lands in the right column
            // of the third row, 8 plus 48 below the heading.
            d.setBounds (inside.getX() + (s % 2) * 300, heading.getBottom() + 8 + (s / 2) * 24, d.preferredWidth(), d.preferredHeight());
            panel.addAndMakeVisible (d);
        }
        // The dots are the panel's children, so getBottom is already in the panel's coordinates;
        // 16 more gives the bottom margin.
        panel.setSize (640, dots.getLast()->getBottom() + 16);
        addAndMakeVisible (panel);
        y += panel.getHeight() + 12;
        // The first set has step 1 in hand; the second passes 4, one past the last of four steps,
        // which the test expects to draw every step done with no underline.
        steps.setCurrentStep (1);
        doneSteps.setCurrentStep (4);
        steps.setBounds (16, y, 640, steps.preferredHeight());
        doneSteps.setBounds (16, y + steps.getHeight() + 8, 640, doneSteps.preferredHeight());
        addAndMakeVisible (steps);
        addAndMakeVisible (doneSteps);
        y = doneSteps.getBottom() + 16;

        // The two pages differ in width so one keeps its header buttons beside the title and the
        // other moves them below.
        pageBeside.setBounds (16, y, 740, 240);
        pageBelow.setBounds (16, y + 252, 560, 260);
        addAndMakeVisible (pageBeside);
        addAndMakeVisible (pageBelow);
        // The gallery's height ends 16 below the lower page, which starts 252 below y and is 260
        // high.
        setSize (780, y + 252 + 260 + 16);
        // Registered last, once every child exists; the destructor unregisters before dropping the
        // look-and-feel, so no callback reaches a half-destroyed gallery.
        ui::addAppearanceListener (this);
    }

    ~Gallery() override
    {
        ui::removeAppearanceListener (this);
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override { g.fillAll (ui::colour (ui::slot::windowBackground)); }

    // Applies the new palette to the look-and-feel first so each widget reads the new colours when
    // told; pages are restyled through their own call, then a look-and-feel change goes to this
    // component and its children and the whole gallery repaints.
    void appearanceChanged() override
    {
        lookAndFeel.applyPalette();
        for (auto* b : badges)
            b->appearanceChanged();
        for (auto* b : banners)
            b->appearanceChanged();
        tracker.appearanceChanged();
        plainTracker.appearanceChanged();
        panel.appearanceChanged();
        heading.appearanceChanged();
        for (auto* d : dots)
            d->appearanceChanged();
        steps.appearanceChanged();
        doneSteps.appearanceChanged();
        pageBeside.restyleScaffold();
        pageBelow.restyleScaffold();
        sendLookAndFeelChange();
        repaint();
    }

    ui::AbletonLookAndFeel lookAndFeel;
    juce::OwnedArray<ButtonSwatch> swatches;
    AbletonButton focused { "Focused", AbletonButton::outlined };
    juce::OwnedArray<ui::Badge> badges;
    juce::OwnedArray<ui::Banner> banners;
    ui::StepTracker tracker, plainTracker;
    ui::AbletonPanel panel { "Connection" };
    ui::SectionHeader heading { "Status", "7 states" };
    juce::OwnedArray<ui::StatusIndicatorWidget> dots;
    ui::WorkflowSteps steps, doneSteps;
    ExamplePage pageBeside, pageBelow;
};

// Maps a point given in c's own coordinates into top's, so a check can name a pixel relative to a
// widget and read it from the gallery snapshot; negative or outside points pass through, as the
// focus ring check needs.
juce::Point<int> in (const juce::Component& c, const juce::Component& top, int x, int y)
{
    return top.getLocalPoint (&c, juce::Point<int> (x, y));
}

// Compares red, green and blue only, each within the tolerance, ignoring alpha; used where blended
// colours may round differently, as with a fill overlaid on the window colour.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace

TEST (WidgetGallery, LightAndDarkDrawTheirToneColoursAndFocusRing)
{
    Gallery gallery;
    // Putting the gallery on the desktop gives it a window peer, which keyboard focus needs; the
    // message loop then runs so the focus has settled before the assertion.
    gallery.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    gallery.setTopLeftPosition (1400, 0); // off screen, clear of the Bridge window tests' corner
    gallery.setVisible (true);
    gallery.focused.grabKeyboardFocus();
    zarn::test::runMessageLoopFor (50);
    ASSERT_TRUE (gallery.focused.hasKeyboardFocus (false));

    auto folder = zarn::test::binaryRoot().getChildFile ("test-output/widget-gallery");
    folder.createDirectory();

    for (auto appearance : { ui::Appearance::light, ui::Appearance::dark })
    {
        const juce::String name = appearance == ui::Appearance::light ? "light" : "dark";
        SCOPED_TRACE (name);
        // The palette is read after the override, so every expected colour below belongs to the
        // appearance being drawn.
        ui::setAppearanceOverride (appearance);
        const auto& p = ui::palette();
        // Taken at scale 1, so each image pixel matches one gallery pixel and mapped points can be
        // read directly.
        const auto image = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, 1.0f);
        auto file = folder.getChildFile ("gallery-" + name + ".png");
        // The old file is removed first because a JUCE FileOutputStream writes from the end of an
        // existing file; the inner block closes the stream before the checks run.
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
        auto pixel = [&] (const juce::Component& c, int x, int y)
        {
            const auto at = in (c, gallery, x, y);
            return image.getPixelAt (at.x, at.y);
        };

        EXPECT_EQ (pixel (gallery, 2, 2), p[ui::slot::windowBackground]);

        // Primary: idle, under the mouse, pressed; outlined pressed; disabled outline.
        EXPECT_EQ (pixel (*gallery.swatches[0], 4, 18), p[19]);
        EXPECT_EQ (pixel (*gallery.swatches[1], 4, 18), p[20]);
        EXPECT_EQ (pixel (*gallery.swatches[2], 4, 18), p[21]);
        EXPECT_EQ (pixel (*gallery.swatches[8], 4, 18), p[12]);
        // The disabled outline at the swatch's left edge is compared within a tolerance of 2
        // rather than exactly.
        EXPECT_TRUE (near (pixel (*gallery.swatches[9], 0, 18), p[10]));

        // The focus ring lies 3 outside the focused button.
        EXPECT_EQ (pixel (gallery.focused, -3, gallery.focused.getHeight() / 2), p[22]);
        // Four pixels further out the ring no longer reaches, so the pixel must show the colour
        // around it.
        EXPECT_EQ (pixel (gallery.focused, -7, gallery.focused.getHeight() / 2), p[0]);

        // Badges: the tone's strong square.
        for (int t = 0; t < 5; ++t)
            EXPECT_EQ (pixel (*gallery.badges[t], 11, 12), ui::toneColours (static_cast<Tone> (t)).strong) << t;

        // Banners: the tone's fill over the window, and the border.
        for (int t = 0; t < 5; ++t)
        {
            const auto tone = ui::toneColours (static_cast<Tone> (t));
            const auto& banner = *gallery.banners[t];
            // Expected colours are built by laying the tone's fill over the window colour, and at
            // the top edge the border over that; the edge allows a tolerance of 3.
            EXPECT_TRUE (near (pixel (banner, 6, banner.getHeight() - 6), p[0].overlaidWith (tone.fill))) << t;
            EXPECT_TRUE (near (pixel (banner, banner.getWidth() / 2, 0), p[0].overlaidWith (tone.fill).overlaidWith (tone.border), 3)) << t;
        }

        // Step tracker: a done box, the current step's bar, the sync mark.
        const int c = gallery.tracker.getWidth() / 4;
        EXPECT_EQ (pixel (gallery.tracker, 18, 21), p[23]);
        EXPECT_EQ (pixel (gallery.tracker, c + 4, 59), p[22]);
        EXPECT_EQ (pixel (gallery.tracker, 2 * c + 4, 59), p[5]);
        EXPECT_EQ (pixel (gallery.tracker, 2 * c + 4, 60), p[9]);
        EXPECT_EQ (pixel (gallery.tracker, 19, gallery.tracker.getSyncLine().getBounds().getCentreY()), p[23]);

        // The titled panel's surface and outline; each status dot in its state's colour.
        EXPECT_EQ (pixel (gallery.panel, gallery.panel.getWidth() - 4, gallery.panel.getHeight() / 2), p[5]);
        EXPECT_EQ (pixel (gallery.panel, gallery.panel.getWidth() / 2, 0), p[9]);
        // One expected slot per dot, in the same order as the status texts; the out-of-range dot
        // shares its slot with the first.
        const int dotSlots[] = { 17, 23, 23, 18, 23, 30, 17 };
        for (int s = 0; s < 7; ++s)
        {
            const auto& d = *gallery.dots[s];
            EXPECT_EQ (pixel (d, 4, d.getHeight() / 2), p[dotSlots[s]]) << s;
        }

        // Workflow steps: Guide done, Dub in hand (selected surface, underline), Align
        // waiting behind its divider; with every step done, no underline.
        const auto& steps = gallery.steps;
        // Mid is the vertical centre of a step and underline sits two pixels above the bottom,
        // where the step in hand is marked.
        const int mid = steps.getHeight() / 2, underline = steps.getHeight() - 2;
        EXPECT_EQ (pixel (steps, steps.columnX (0) + 16, mid), p[23]);
        EXPECT_EQ (pixel (steps, steps.columnX (1) + 16, mid), p[22]);
        EXPECT_EQ (pixel (steps, steps.columnX (1) + 6, 6), p[3]);
        EXPECT_EQ (pixel (steps, steps.columnX (1) + 6, underline), p[22]);
        EXPECT_EQ (pixel (steps, steps.columnX (2), mid), p[9]);
        EXPECT_EQ (pixel (steps, steps.columnX (2) + 6, 6), p[5]);
        EXPECT_EQ (pixel (steps, steps.columnX (2) + 16, mid), p[10]);
        // Both step sets are 640 wide, so the first set's column positions are used for the
        // second.
        EXPECT_EQ (pixel (gallery.doneSteps, steps.columnX (3) + 16, mid), p[23]);
        EXPECT_EQ (pixel (gallery.doneSteps, steps.columnX (1) + 6, underline), p[5]);
    }
    // Clears the override so later tests see the default appearance again.
    ui::setAppearanceOverride (std::nullopt);
}

//==============================================================================
TEST (PageScaffold, HeaderButtonsSitBesideTheTitleOnlyWithRoomToSpare)
{
    ui::AbletonLookAndFeel lookAndFeel;
    ExamplePage page;
    // Both header buttons at their preferred widths with an 8 pixel gap between them.
    const int actionsWidth = page.rescan.preferredWidth() + 8 + page.reveal.preferredWidth();
    const int lh = ui::lineHeight (page.getTitleLabel().getFont());

    // 80 is the two 40 margins, and beside the buttons the title loses their width plus 24 more,
    // so at this width the title is 300 wide and the buttons end at the right margin.
    const int wide = actionsWidth + 324 + 80;
    page.setSize (wide, 800);
    EXPECT_EQ (page.rescan.getX(), wide - actionsWidth - 40);
    EXPECT_EQ (page.rescan.getY(), 32);
    EXPECT_EQ (page.reveal.getRight(), wide - 40);
    EXPECT_EQ (page.getTitleLabel().getWidth(), wide - actionsWidth - 104);

    // One pixel less and the buttons move under the intro, 8 below it at the left margin, and the
    // title takes the full width inside the margins.
    page.setSize (wide - 1, 800);
    EXPECT_EQ (page.rescan.getX(), 40);
    EXPECT_EQ (page.rescan.getY(), page.getIntroLabel().getBottom() + 8);
    EXPECT_EQ (page.getTitleLabel().getWidth(), wide - 1 - 80);

    // With no intro and no buttons the intro label hides and the body starts a title line plus 58
    // down; at 900 wide the title stops at 640.
    page.setIntro ("");
    page.setHeaderActions ({});
    page.setSize (900, 800);
    EXPECT_FALSE (page.getIntroLabel().isVisible());
    EXPECT_EQ (page.bodyText.getY(), lh + 34 + 24);
    EXPECT_EQ (page.getTitleLabel().getWidth(), 640);

    // Below some width the layout must stop changing: widths 50 and 80 have to give the same
    // result.
    page.setSize (50, 800);
    EXPECT_EQ (page.layoutAll (50, false), page.layoutAll (80, false));
}

TEST (PageScaffold, ScrollsOnlyWhenTheBodyDoesNotFit)
{
    ui::AbletonLookAndFeel lookAndFeel;
    ExamplePage page;
    page.setSize (700, 600);
    // At 700 by 600 the body fits, so the content height equals the page height and no scroll bar
    // shows.
    EXPECT_EQ (page.contentHeight(), 600);
    EXPECT_FALSE (page.getViewport().isVerticalScrollBarShown());

    page.bodyExtra = 2000;
    // resized is called by hand because bodyExtra is a plain field and changing it triggers no
    // layout.
    page.resized();
    EXPECT_TRUE (page.getViewport().isVerticalScrollBarShown());
    // With the scroll bar shown the content is 690 wide, 10 less than the page.
    EXPECT_EQ (page.getContent().getWidth(), 690);
    EXPECT_GT (page.contentHeight(), 2000);

    // Paints the whole page into a fresh 700 by 600 image and returns the pixels on its top and
    // bottom rows at x 300.
    auto edges = [&page]
    {
        juce::Image image (juce::Image::ARGB, 700, 600, true);
        juce::Graphics g (image);
        page.paintEntireComponent (g, true);
        return std::pair { image.getPixelAt (300, 0), image.getPixelAt (300, 599) };
    };
    const auto& p = ui::palette();
    auto [top, bottom] = edges();
    // At the top of the scroll only the bottom edge matches slot 9; after scrolling to the end
    // only the top edge does.
    EXPECT_NE (top, p[9]);
    EXPECT_EQ (bottom, p[9]);
    // Asking for a position of the full content height lets the viewport clamp to the furthest it
    // can scroll.
    page.getViewport().setViewPosition (0, page.contentHeight());
    std::tie (top, bottom) = edges();
    EXPECT_EQ (top, p[9]);
    EXPECT_NE (bottom, p[9]);
}

TEST (PageLayout, SectionHeaderAndPageIntro)
{
    ui::AbletonLookAndFeel lookAndFeel;
    juce::Label title, description;
    title.setFont (ui::font::section());
    auto area = juce::Rectangle<int> (10, 100, 500, 400);
    // With no description and no actions the header takes one title line plus 2 and moves the
    // area's top down to that, leaving its bottom at 500.
    const int y = ui::layout::sectionHeader (area, title, nullptr, {}, true);
    EXPECT_EQ (y, 100 + ui::lineHeight (title.getFont()) + 2);
    EXPECT_EQ (area.getY(), y);
    EXPECT_EQ (area.getBottom(), 500);

    AbletonButton action ("Rescan", AbletonButton::outlined);
    action.setVisible (true);
    description.setVisible (true);
    description.setText ("What this section is for.", juce::dontSendNotification);
    area = { 10, 100, 500, 400 };
    ui::layout::sectionHeader (area, title, &description, { &action }, true);
    // The action is right-aligned to the area's right edge, 10 plus 500, and the description
    // starts 4 below the title line.
    EXPECT_EQ (action.getRight(), 510);
    EXPECT_EQ (description.getY(), 100 + ui::lineHeight (title.getFont()) + 2 + 4);
    EXPECT_GE (area.getY(), action.getBottom());

    juce::Label intro;
    area = { 0, 0, 900, 300 };
    // Traced: the title is 36 high, the intro starts 6 below it at 42, 640 wide and 40 high, and
    // the area resumes 24 below the intro, at 106.
    ui::layoutPageIntro (area, title, intro, 40);
    EXPECT_EQ (title.getHeight(), 36);
    EXPECT_EQ (intro.getBounds(), juce::Rectangle<int> (0, 42, 640, 40));
    EXPECT_EQ (area.getY(), 106);
}

TEST (StepTracker, KeepsFourStepsAndSizesItsText)
{
    ui::AbletonLookAndFeel lookAndFeel;
    ui::StepTracker tracker;
    tracker.setSentence ("One short sentence.", false);
    const int sentence = tracker.sentenceHeight (600);
    // With only a sentence the tracker is its text plus 32; a visible sync line adds its line
    // height plus 6, and an empty sync text hides the line.
    EXPECT_EQ (tracker.preferredHeight (600), sentence + 32);
    tracker.setSyncLine ("In sync", false);
    EXPECT_EQ (tracker.preferredHeight (600), sentence + 32 + ui::lineHeight (tracker.getSyncLine().getFont()) + 6);
    tracker.setSyncLine ("", true);
    EXPECT_FALSE (tracker.getSyncLine().isVisible());

    // Five steps go in, all in state 2 with detail text and the second set to 1; only the first
    // four are kept.
    std::vector<ui::StepTracker::Step> five (5, { "Step", "Waiting", "detail", 2 });
    five[1].state = 1;
    tracker.setSteps (five);
    EXPECT_EQ (tracker.getSteps().size(), 4u);
    EXPECT_TRUE (tracker.getTitleLabel (3).isVisible());
    // The detail text becomes the title's tooltip; getTooltip is not const, hence the cast.
    EXPECT_EQ (const_cast<juce::Label&> (tracker.getTitleLabel (0)).getTooltip(), "detail");
    EXPECT_EQ (tracker.getStateLabel (1).findColour (juce::Label::textColourId), ui::roleColour (ui::TextRole::accent));
    EXPECT_EQ (tracker.getTitleLabel (0).findColour (juce::Label::textColourId), ui::roleColour (ui::TextRole::secondary));
    // With steps shown the height grows to the sentence plus 77 plus 16.
    EXPECT_EQ (tracker.preferredHeight (600), sentence + 77 + 16);

    // A single step hides the titles of the unused columns; once sized, the sentence starts at 61
    // plus 16.
    tracker.setSteps ({ { "Only", "Other", "", 3 } });
    EXPECT_FALSE (tracker.getTitleLabel (1).isVisible());
    tracker.setSize (600, tracker.preferredHeight (600));
    EXPECT_EQ (tracker.getSentence().getY(), 61 + 16);
}
