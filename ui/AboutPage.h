#pragma once

// The About page of the main window: the product's name, version and release channel, and
// its contacts (website, support address, reply time, licence notices). Fixed at
// construction from the product constants; no model. Message thread only.

#include "ui/PageScaffold.h"

#include <functional>

namespace ui
{
class AboutPage : public PageScaffold
{
public:
    AboutPage();

    /** Opens a file with the system's default application; File::startAsProcess unless set. */
    std::function<void (const juce::File&)> openFile;

    /** "Contents/Resources/THIRD-PARTY-NOTICES.txt" of the running application's bundle. */
    static juce::File defaultNoticesFile();
    void setNoticesFile (const juce::File& file) { noticesFile = file; }
    /** What "View notices" does: opens the notices file when it exists; false otherwise. */
    bool openNotices();

    void appearanceChanged();
    int layoutBody (juce::Rectangle<int> bounds, bool place) override;

    const Badge& getChannelBadge() const noexcept { return channelBadge; }
    const juce::Label& getVersionLabel() const noexcept { return versionLabel; }
    juce::HyperlinkButton& getWebsiteLink() noexcept { return websiteLink; }
    juce::HyperlinkButton& getSupportLink() noexcept { return supportLink; }
    juce::HyperlinkButton& getNoticesLink() noexcept { return noticesLink; }
    const juce::Label& getReplyLabel() const noexcept { return replyLabel; }

    /** "Beta" when the version names a beta, else "Release". */
    static juce::String channelFor (const juce::String& version);

private:
    void applyLinkColour();

    PanelFrame nameFrame;
    PanelFrame contactsFrame;
    juce::Label nameLabel;
    juce::Label versionLabel;
    Badge channelBadge;
    juce::Label websiteLabel, supportLabel, repliesLabel, noticesLabel;
    juce::HyperlinkButton websiteLink;
    juce::HyperlinkButton supportLink;
    juce::HyperlinkButton noticesLink;
    juce::Label replyLabel;
    juce::File noticesFile;
};
} // namespace ui
