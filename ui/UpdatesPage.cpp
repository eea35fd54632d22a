/*
 * Builds the Updates page from labels, a banner, a badge and three buttons, and redraws it from an
 * UpdateModel. The constructor wires each button to its optional callback and ends with a default
 * model. setModel turns a model into the status sentence, the busy state of the check button and
 * the offer banner, then calls resized so the layout follows the new visibility. layoutBody both
 * measures and places: with place false it sets no bounds and only returns the bottom edge, so
 * both passes share one set of sizes.
 */
#include "ui/UpdatesPage.h"

#include "shared/Product.h"

#include <cmath>

namespace ui
{
namespace
{
// Any version text containing "beta" in any case counts, so "1.2.0-Beta3" gets the Beta badge.
bool isBeta (const juce::String& version) { return version.containsIgnoreCase ("beta"); }

int labelHeight (const juce::Label& label)
{
    // The height one line of the label needs: the font's line height plus the label's top and
    // bottom border, used for the caption and version rows.
    return lineHeight (label.getFont()) + label.getBorderSize().getTopAndBottom();
}
} // namespace

void capsLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text.toUpperCase(), juce::dontSendNotification);
    label.setFont (font::label());
    // A scale of 1 keeps the caption from being squeezed sideways to fit its width.
    label.setMinimumHorizontalScale (1.0f);
    setTextRole (label, TextRole::muted);
}

UpdatesPage::UpdatesPage()
{
    setTitle ("Updates");
    setIntro ("Zarn checks for updates once a day. An update includes Zarn, its Live device and the EDIT Bridge, "
              "so they keep working together.");

    offerBanner.setAction ("Download", true,
                           "Opens the page where you download your purchases, in your browser. Nothing installs by itself.");
    offerBanner.onAction = [this]
    {
        if (onOpenDownloadPage)
            onOpenDownloadPage();
    };

    notesButton.setSmall (true);
    notesButton.setTooltip ("Opens the release notes in your browser.");
    notesButton.onClick = [this]
    {
        if (onOpenReleaseNotes)
            onOpenReleaseNotes();
    };

    capsLabel (captionLabel, "Installed");

    versionLabel.setText ("Zarn " + juce::String (zarn::product::version), juce::dontSendNotification);
    versionLabel.setFont (font::emphasis());
    versionLabel.setMinimumHorizontalScale (1.0f);
    setTextRole (versionLabel, TextRole::primary);

    layout::sentence (statusLabel, font::secondary(), TextRole::secondary);

    // The channel follows the built-in version, so the badge is set once here and setModel never
    // touches it.
    const bool beta = isBeta (zarn::product::version);
    if (beta)
        channelBadge.setStatus ("Beta", Tone::neutral);

    checkButton.setSmall (true);
    checkButton.setTooltip ("Checks now whether a newer Zarn is available. Nothing is downloaded or installed.");
    checkButton.onClick = [this]
    {
        if (onCheckForUpdates)
            onCheckForUpdates();
    };

    // The banner and the notes button are passed false because setModel sets their visibility; the
    // badge's flag follows beta.
    addToContent (offerBanner, false);
    addToContent (notesButton, false);
    addToContent (versionFrame, true);
    addToContent (captionLabel, true);
    addToContent (versionLabel, true);
    addToContent (channelBadge, beta);
    addToContent (statusLabel, true);
    addToContent (checkButton, true);

    // A default model sets the status sentence, the check button and the banner once, before any
    // check result arrives.
    setModel (UpdateModel());
}

juce::String UpdatesPage::whenText (juce::Time when, juce::Time now)
{
    const auto t = when.formatted ("%H:%M");
    // Both the year and the day of year must match, so the same date one year earlier still reads
    // as "on 5 Mar at ...".
    if (when.getYear() == now.getYear() && when.getDayOfYear() == now.getDayOfYear())
        return "today at " + t;
    return "on " + juce::String (when.getDayOfMonth()) + " " + when.getMonthName (true) + " at " + t;
}

void UpdatesPage::setModel (const UpdateModel& newModel)
{
    model = newModel;

    // The zero time stands for no successful check and leaves the time phrase empty.
    const auto when = model.lastChecked.toMilliseconds() >= 1
                          ? whenText (model.lastChecked, juce::Time::getCurrentTime())
                          : juce::String();

    juce::String sentence;
    // A running check takes precedence over the kind, so the previous outcome's sentence is hidden
    // while it runs.
    if (model.checking)
        sentence = juce::String (juce::CharPointer_UTF8 ("Checking for updates\xe2\x80\xa6"));
    else if (model.kind == UpdateModel::neverChecked)
        sentence = "Not checked yet.";
    else if (model.kind == UpdateModel::upToDate)
        sentence = "You have the latest version. Checked " + when + ".";
    else if (model.kind == UpdateModel::updateAvailable)
        sentence = when.isNotEmpty() ? "Checked " + when + "." : juce::String();
    else if (model.kind == UpdateModel::checkFailed)
    {
        // A failure still reports the last success when there was one, ending for example in "
        // Last checked today at 14:05.".
        sentence = "Couldn't check for updates. Check your internet connection, then try again.";
        if (when.isNotEmpty())
            sentence << " Last checked " << when << ".";
    }

    statusLabel.setText (sentence, juce::dontSendNotification);
    // An empty sentence, as for an offered update with no success time, hides the label, and
    // layoutBody then gives it no height.
    statusLabel.setVisible (sentence.isNotEmpty());

    checkButton.setBusy (model.checking, juce::String (juce::CharPointer_UTF8 ("Checking\xe2\x80\xa6")));

    const bool offered = model.kind == UpdateModel::updateAvailable;
    if (offered)
    {
        // A summary "Fixes a crash" becomes "Fixes a crash. To install it, quit Live, ..."; with
        // no summary only the install sentence remains.
        juce::String body = model.summary;
        if (body.isNotEmpty())
        {
            if (! body.endsWith ("."))
                body << ".";
            body << " ";
        }
        body << "To install it, quit Live, then run the installer you download.";
        offerBanner.setContent (Tone::neutralBanner, "Zarn " + model.version + " is available", body, model.requirements);
    }
    offerBanner.setVisible (offered);
    // What's new appears only together with an offer whose model has notes.
    notesButton.setVisible (offered && model.hasNotes);

    resized();
}

void UpdatesPage::appearanceChanged()
{
    restyleScaffold();
    channelBadge.appearanceChanged();
    offerBanner.appearanceChanged();
    setTextRole (statusLabel, TextRole::secondary);
}

int UpdatesPage::layoutBody (juce::Rectangle<int> bounds, bool place)
{
    const int x = bounds.getX(), w = bounds.getWidth();
    int y = bounds.getY();

    // The banner block takes the banner's height, plus 8 and the notes button when shown, plus 16
    // before the version frame.
    if (offerBanner.isVisible())
    {
        const int h = offerBanner.preferredHeight (w);
        if (place)
            offerBanner.setBounds (x, y, w, h);
        y += h;
        if (notesButton.isVisible())
        {
            y += 8;
            if (place)
                notesButton.setBounds (x, y, notesButton.preferredWidth(), notesButton.preferredHeight());
            y += notesButton.preferredHeight();
        }
        y += 16;
    }

    const int capH = labelHeight (captionLabel);
    const int verH = labelHeight (versionLabel);
    const int rowH = std::max (24, verH);

    // The status sentence wraps in the width left beside the check button, less 48 for the padding
    // on both sides and the gap.
    const int sentenceW = w - checkButton.preferredWidth() - 48;
    const int statusH = statusLabel.isVisible() ? layout::sentenceHeight (statusLabel, sentenceW) : 0;
    const int gap = statusH > 0 ? statusH + 6 : 0;

    // 16 top padding, the caption, 8, the row, the status with its 6 gap and 16 bottom: with
    // caption 14, row 24 and no status, 78.
    const int frameH = gap + rowH + capH + 40;
    const int rowY = y + capH + 24;
    const auto border = versionLabel.getBorderSize();
    // The version label is sized to its own text so the badge can sit right after it.
    const int tw = (int) std::ceil (versionLabel.getFont().getStringWidthFloat (versionLabel.getText()))
                   + border.getLeftAndRight();

    if (place)
    {
        versionFrame.setBounds (x, y, w, frameH);
        captionLabel.setBounds (x + 16, y + 16, w / 2, capH);
        versionLabel.setBounds (x + 16, rowY + (rowH - verH) / 2, tw + 2, verH);
        // x + tw + 30 is the label's 16 inset, its tw + 2 width and a 12 gap; the 24-high badge is
        // centred on the row.
        channelBadge.setBounds (x + tw + 30, rowY + rowH / 2 - 12, channelBadge.preferredWidth(), 24);
        statusLabel.setBounds (x + 16, rowY + rowH + 6, std::max (0, sentenceW), statusH);
        const int pw = checkButton.preferredWidth(), ph = checkButton.preferredHeight();
        // The check button is centred vertically on the whole frame, 16 in from its right edge.
        checkButton.setBounds (x + w - pw - 16, y + (frameH - ph) / 2, pw, ph);
    }
    // The bottom edge returned here is the page height a measuring pass with place false reads.
    return y + frameH;
}
} // namespace ui
