/*
 * Builds the About window. A static helper renders the application icon once per size and keeps it
 * in JUCE's image cache. Content styles its labels and links from the product constants and the
 * palette, and lays them out in a fixed 460 x 230 area. The window owns Content through a
 * unique_ptr but shows it as non-owned content. Closing the window hides it rather than destroying
 * it.
 */
#include "ui/AboutWindow.h"

#include "shared/Fonts.h"
#include "shared/Product.h"
#include "shared/Theme.h"
#include "ui/BrandingData.h"

namespace ui
{
namespace
{
// Both links use this. Text and target are set separately, so the support link can show the bare
// address while its target carries the mailto: prefix.
void styleLink (juce::HyperlinkButton& link, const juce::String& text, const juce::String& address)
{
    link.setButtonText (text);
    link.setURL (juce::URL (address));
    link.setFont (font::body(), false, juce::Justification::centred);
    link.setColour (juce::HyperlinkButton::textColourId, colour (slot::accent));
}
} // namespace

juce::Image AboutWindow::applicationIcon (int size)
{
    // The key includes the size, so each size is rendered and cached separately. A second call
    // with the same size returns the cached image without drawing again.
    const auto key = juce::String ("zarn-app-icon-") + juce::String (size);
    const auto hash = key.hashCode64();
    auto cached = juce::ImageCache::getFromHashCode (hash);
    if (cached.isValid())
        return cached;

    // The image is transparent ARGB, so the corners outside the rounded fill stay clear. The
    // Graphics object is scoped so that drawing ends before the image is cached.
    juce::Image image (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (image);
        const auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) size, (float) size);
        g.setColour (colour (slot::primaryFill));
        // For size 176 the fill is inset 7.04 px with a 35.2 px corner radius, and the mark fits a
        // square inset 42.24 px on each side.
        g.fillRoundedRectangle (area.reduced ((float) size * 0.04f), (float) size * 0.2f);
        // If the embedded SVG fails to parse, the icon is only the rounded fill, and it is still
        // cached that way.
        if (auto xml = juce::parseXML (AlignBrandingData::zarnlogo_svg))
            if (auto mark = juce::Drawable::createFromSVG (*xml))
            {
                // The SVG paints in pure black, so this turns the mark white against the fill.
                mark->replaceColour (juce::Colours::black, juce::Colours::white);
                mark->drawWithin (g, area.reduced ((float) size * 0.24f), juce::RectanglePlacement::centred, 1.0f);
            }
    }
    juce::ImageCache::addImageToCache (image, hash);
    return image;
}

AboutWindow::Content::Content()
{
    // The icon is rendered at 176 px and scaled into the 88 x 88 box set in resized, twice its
    // displayed size.
    icon.setImage (applicationIcon (176), juce::RectanglePlacement::centred);
    icon.setInterceptsMouseClicks (false, false);

    nameLabel.setText (zarn::product::name, juce::dontSendNotification);
    nameLabel.setFont (font::title());
    nameLabel.setColour (juce::Label::textColourId, colour (slot::textPrimary));

    versionLabel.setText ("Version " + juce::String (zarn::product::version), juce::dontSendNotification);
    versionLabel.setFont (font::body());
    versionLabel.setColour (juce::Label::textColourId, colour (slot::textSecondary));

    legalLabel.setText (zarn::product::legalLine, juce::dontSendNotification);
    legalLabel.setFont (font::caption());
    legalLabel.setColour (juce::Label::textColourId, colour (slot::textSecondary));

    styleLink (helpLink, "Compatibility & help", zarn::product::helpUrl);
    styleLink (supportLink, zarn::product::supportEmail, "mailto:" + juce::String (zarn::product::supportEmail));

    for (auto* c : std::initializer_list<juce::Component*> { &icon, &nameLabel, &versionLabel, &legalLabel, &helpLink,
                                                            &supportLink })
        addAndMakeVisible (*c);
    // This size matches the one the window centres itself with.
    setSize (460, 230);
}

void AboutWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (colour (slot::windowBackground));
    g.setColour (colour (slot::divider));
    // A 1 px divider-coloured border outlines the whole content area.
    g.drawRect (getLocalBounds(), 1);
}

void AboutWindow::Content::resized()
{
    auto inner = getLocalBounds().reduced (16);
    inner.setSize (std::max (0, inner.getWidth()), std::max (0, inner.getHeight()));

    // After the 16 px margin the inner area is 428 x 198. The icon column takes 104 px of that,
    // and after a 12 px gap the text column gets the remaining 312 px.
    const auto iconColumn = inner.removeFromLeft (std::min (inner.getWidth(), 104));
    icon.setBounds (juce::Rectangle<int> (88, 88).withCentre ({ iconColumn.getCentreX(), inner.getCentreY() }));

    inner.removeFromLeft (std::min (12, inner.getWidth()));
    auto text = inner;
    // Each take slices a row off the top of the text column, clamped so that a small area yields
    // empty bounds instead of negative ones. The rows use 108 of the 198 px.
    auto take = [&text] (int h) { return text.removeFromTop (std::min (h, text.getHeight())); };
    nameLabel.setBounds (take (28));
    versionLabel.setBounds (take (24));
    take (8);
    helpLink.setBounds (take (24));
    supportLink.setBounds (take (24));

    // The legal line is cut from the bottom of inner, not text, so it sits at the foot of the
    // column whatever the rows above use.
    legalLabel.setBounds (inner.removeFromBottom (std::min (20, inner.getHeight())));
}

AboutWindow::AboutWindow()
    : juce::DocumentWindow (zarn::product::name, colour (slot::windowBackground), juce::DocumentWindow::closeButton, true),
      content (std::make_unique<Content>())
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    // The unique_ptr keeps ownership. Passing true resizes the window to fit the content's 460 x
    // 230.
    setContentNonOwned (content.get(), true);
    centreWithSize (460, 230);
}

AboutWindow::~AboutWindow()
{
    // The content is detached first because the member unique_ptr deletes it before the
    // DocumentWindow base destructor runs.
    clearContentComponent();
}

void AboutWindow::closeButtonPressed()
{
    // Hiding keeps the window and its content alive, so it can be shown again.
    setVisible (false);
}
} // namespace ui
