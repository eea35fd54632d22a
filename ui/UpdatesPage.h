#pragma once

// The Updates page of the main window: the installed version, the outcome of the last
// update check, and while a newer release is offered a banner with its summary, its
// requirements and "Download", plus "What's new". It shows the model it is given and
// raises a callback for each of its three buttons; nothing is downloaded here.
// Message thread only.

#include "ui/PageModels.h"
#include "ui/PageScaffold.h"

#include <functional>

namespace ui
{
/** A caption in upper case, in the label font and the muted role; shared by the pages. */
void capsLabel (juce::Label& label, const juce::String& text);

class UpdatesPage : public PageScaffold
{
public:
    UpdatesPage();

    std::function<void()> onCheckForUpdates;
    std::function<void()> onOpenDownloadPage;
    std::function<void()> onOpenReleaseNotes;

    void setModel (const UpdateModel& model);
    const UpdateModel& getModel() const noexcept { return model; }

    /** "today at 14:05" on now's day, otherwise "on 5 Mar at 09:40" (local time). */
    static juce::String whenText (juce::Time when, juce::Time now);

    void appearanceChanged();
    int layoutBody (juce::Rectangle<int> bounds, bool place) override;

    Banner& getOfferBanner() noexcept { return offerBanner; }
    AbletonButton& getNotesButton() noexcept { return notesButton; }
    AbletonButton& getCheckButton() noexcept { return checkButton; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    juce::Label& getVersionLabel() noexcept { return versionLabel; }
    Badge& getChannelBadge() noexcept { return channelBadge; }
    PanelFrame& getVersionFrame() noexcept { return versionFrame; }

private:
    UpdateModel model;
    Banner offerBanner;
    AbletonButton notesButton { "What's new", AbletonButton::text };
    PanelFrame versionFrame;
    juce::Label captionLabel;
    juce::Label versionLabel;
    juce::Label statusLabel;
    Badge channelBadge;
    AbletonButton checkButton { "Check for updates", AbletonButton::outlined };
};
} // namespace ui
