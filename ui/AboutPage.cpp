/*
 * Builds the About page: a name block with version and release channel, and a contacts block of
 * four label-and-link rows for website, support mail, reply time and third-party notices. The
 * constructor styles and adds the components, then runs the same three restyling steps that
 * appearanceChanged repeats, so the scaffold, badge and link colour follow appearance changes.
 * layoutBody serves for both measuring and placing: it always returns the body's bottom edge and
 * sets bounds only when place is true.
 */
#include "ui/AboutPage.h"

#include "shared/Product.h"

#include <cmath>

namespace ui
{
namespace
{
void rowLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font::bodyStrong());
    // A minimum scale of 1.0 stops the label squeezing its text horizontally to fit.
    label.setMinimumHorizontalScale (1.0f);
    setTextRole (label, TextRole::primary);
}

void styleLink (juce::HyperlinkButton& link, const juce::String& text)
{
    link.setButtonText (text);
    link.setFont (font::body(), false, juce::Justification::centredRight);
}

// The full height the label needs: the font's line height plus its top and bottom borders.
int labelHeight (const juce::Label& label)
{
    return lineHeight (label.getFont()) + label.getBorderSize().getTopAndBottom();
}
} // namespace

juce::String AboutPage::channelFor (const juce::String& version)
{
    // The check ignores case, so "1.2.0-BETA.3" gives "Beta"; any version without "beta" gives
    // "Release".
    return version.containsIgnoreCase ("beta") ? "Beta" : "Release";
}

juce::File AboutPage::defaultNoticesFile()
{
    // The notices path is built from the directory holding the running executable.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile ("Contents/Resources/THIRD-PARTY-NOTICES.txt");
}

AboutPage::AboutPage() : noticesFile (defaultNoticesFile())
{
    setTitle ("About");
    setIntro ("Tools that keep vocal work inside Ableton Live.");

    nameLabel.setText ("Zarn", juce::dontSendNotification);
    nameLabel.setFont (font::emphasis());
    nameLabel.setMinimumHorizontalScale (1.0f);
    setTextRole (nameLabel, TextRole::primary);

    versionLabel.setText ("Version " + juce::String (zarn::product::version), juce::dontSendNotification);
    versionLabel.setFont (font::secondary());
    versionLabel.setMinimumHorizontalScale (1.0f);
    setTextRole (versionLabel, TextRole::secondary);

    channelBadge.setStatus (channelFor (zarn::product::version), Tone::neutral);

    rowLabel (websiteLabel, "Website");
    rowLabel (supportLabel, "Support");
    rowLabel (repliesLabel, "Replies");
    rowLabel (noticesLabel, "Third-party software");

    styleLink (websiteLink, "Zarn");
    websiteLink.setURL (juce::URL (zarn::product::websiteUrl));
    styleLink (supportLink, zarn::product::supportEmail);
    supportLink.setURL (juce::URL ("mailto:" + juce::String (zarn::product::supportEmail)));
    styleLink (noticesLink, "View notices");
    noticesLink.setTooltip ("Opens the licences of the software Zarn is built with.");
    // No address: the click opens a local file, and only when it is there.
    noticesLink.onClick = [this] { openNotices(); };

    replyLabel.setText ("We usually reply within 48 hours.", juce::dontSendNotification);
    replyLabel.setFont (font::body());
    replyLabel.setJustificationType (juce::Justification::centredRight);
    replyLabel.setMinimumHorizontalScale (1.0f);
    setTextRole (replyLabel, TextRole::secondary);

    // The frames are added before the labels and links that sit on them.
    for (auto* c : std::initializer_list<juce::Component*> { &nameFrame, &nameLabel, &versionLabel, &channelBadge,
                                                            &contactsFrame, &websiteLabel, &supportLabel,
                                                            &repliesLabel, &websiteLink, &supportLink, &replyLabel,
                                                            &noticesLabel, &noticesLink })
        addToContent (*c, true);

    restyleScaffold();
    channelBadge.appearanceChanged();
    applyLinkColour();
}

// Returns false when the notices file is missing; otherwise it hands the file to the openFile
// callback when one is set, or else to the system's default opener, and returns true.
bool AboutPage::openNotices()
{
    if (! noticesFile.existsAsFile())
        return false;
    if (openFile)
        openFile (noticesFile);
    else
        noticesFile.startAsProcess();
    return true;
}

void AboutPage::applyLinkColour()
{
    // The accent colour is read again on each call, so links follow a change of theme.
    for (auto* link : { &websiteLink, &supportLink, &noticesLink })
        link->setColour (juce::HyperlinkButton::textColourId, roleColour (TextRole::accent));
}

void AboutPage::appearanceChanged()
{
    restyleScaffold();
    channelBadge.appearanceChanged();
    applyLinkColour();
}

// Worked example with y 0, a name height of 30 and a version height of 20: rowH 30, topH 50, top
// 70, the name frame 86 tall, rows starting at 110, 154, 198 and 242, and 286 returned. The result
// is an edge in the coordinates of bounds, so it equals a height only when bounds start at 0.
int AboutPage::layoutBody (juce::Rectangle<int> bounds, bool place)
{
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth();
    const int nameH = labelHeight (nameLabel);
    // At least 24 so the name row can hold the badge, which is 24 tall.
    const int rowH = std::max (24, nameH);
    const int verH = labelHeight (versionLabel);
    const int topH = rowH + verH;
    const int top = y + topH + 20;

    if (place)
    {
        nameFrame.setBounds (x, y, w, topH + 36);
        // The name label is sized to its measured text, ending at x+tw+18, which leaves 12 pixels
        // before the badge at x+tw+30.
        const int tw = (int) std::ceil (nameLabel.getFont().getStringWidthFloat (nameLabel.getText()))
                       + nameLabel.getBorderSize().getLeftAndRight();
        nameLabel.setBounds (x + 16, y + 16 + (rowH - nameH) / 2, tw + 2, nameH);
        // The badge's centre, y+rowH/2+16, matches the name label's centre when the name fills the
        // row.
        channelBadge.setBounds (x + tw + 30, y + rowH / 2 + 4, channelBadge.preferredWidth(), 24);
        versionLabel.setBounds (x + 16, y + rowH + 20, std::max (0, w - 32), verH);

        juce::Component* rows[][2] = { { &websiteLabel, &websiteLink },
                                       { &supportLabel, &supportLink },
                                       { &repliesLabel, &replyLabel },
                                       { &noticesLabel, &noticesLink } };
        for (int i = 0; i < 4; ++i)
        {
            // Each row is 44 tall, so the dividers at 44, 88 and 132 fall on the boundaries of the
            // four rows inside the contacts frame.
            const int rowTop = top + 40 + 44 * i;
            rows[i][0]->setBounds (x + 16, rowTop, w / 3, 44);
            // The value column runs from a third of the width to 16 pixels short of the right
            // edge; std::max keeps the width from going negative when bounds are narrow.
            rows[i][1]->setBounds (x + w / 3, rowTop, std::max (0, w - w / 3 - 16), 44);
        }
        contactsFrame.setBounds (x, top + 40, w, 176);
        contactsFrame.setRowDividers ({ 44, 88, 132 });
    }
    // The contacts frame ends at top+40+176, which is this bottom edge.
    return top + 216;
}
} // namespace ui
