#pragma once

// The content of the application's main window: a fixed 220 px sidebar (mark, wordmark,
// navigation in three groups, connection line, version) and, behind a 1 px divider, exactly
// one visible page. The controller pushes models and texts through the setters and is told
// of every user action through the callback members; the view wires its pages' callbacks to
// those members or to its own navigation, so the controller deals with this one object.
// Message thread only.

#include "shared/Theme.h"
#include "ui/AboutPage.h"
#include "ui/ActivityPage.h"
#include "ui/DiagnosticsPage.h"
#include "ui/OverviewPage.h"
#include "ui/PluginSettingsPage.h"
#include "ui/PageModels.h"
#include "shared/StatusIndicator.h"
#include "ui/UpdatesPage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace ui
{
class HelperMainView : public juce::Component, public AppearanceListener
{
public:
    HelperMainView();
    ~HelperMainView() override;

    // Raised on the message thread; each is skipped while empty.
    std::function<void()> onOpenAlignPanel;
    std::function<void()> onOpenAlignEditor;
    std::function<void()> onExportAligned;
    std::function<void()> onOpenEditPanel;
    std::function<void()> onShowDiagnostics;
    std::function<void()> onSearchPlugins;
    std::function<void (const juce::String&)> onChoosePluginLocation;
    std::function<void (const juce::String&)> onUseStandardLocation;
    std::function<void (const juce::String&)> onAlignDefaultChosen;
    std::function<void (const juce::String&)> onEditDefaultChosen;
    std::function<void()> onFindMoreEditors;
    std::function<void()> onAddEditor;
    std::function<void (const juce::String&)> onRemoveEditor;
    std::function<void()> onCopySupportReport;
    std::function<void()> onTroubleshootingShown;
    std::function<void()> onShowAudioFiles;
    std::function<void()> onClearUnfinishedChanges;
    std::function<void()> onFindEditBridge;
    std::function<void()> onCheckForUpdates;
    std::function<void()> onOpenDownloadPage;
    std::function<void()> onOpenReleaseNotes;

    // Setters: the controller is their only caller.
    void setOverviewModel (const OverviewModel& model);
    void setDiagnosticsModel (const DiagnosticsModel& model);
    void setUpdateModel (const UpdateModel& model);
    void setStorageModel (const StorageModel& model);
    void setDiscoveryModel (const DiscoveryPageModel& model);
    void setActivityInfo (const ActivityInfo& info);
    void setEditActivityInfo (const ActivityInfo& info);
    void setEditClip (const juce::String& name, const juce::String& secondName, double seconds);
    void setDiagnosticsText (const juce::String& text);
    void setConnectionStatus (StatusIndicator::State state, const juce::String& text);
    void setWindowOpen (bool open);
    void showPage (RuntimePage page);
    // Kept but not drawn: the workflow status reaches the user through the activity models
    // (the busy sentence and the last error on the ALIGN page) and the menu line.
    void setWorkflowStatus (StatusIndicator::State state, const juce::String& text);
    StatusIndicator::State getWorkflowState() const noexcept { return workflowState; }
    const juce::String& getWorkflowText() const noexcept { return workflowText; }
    /** The ALIGN page's "Open VocAlign" and "Export" buttons. */
    void setAlignEnabled (bool enabled);
    void setExportEnabled (bool enabled);

    RuntimePage getCurrentPage() const noexcept { return currentPage; }

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void appearanceChanged() override;

    /** One sidebar entry: its page's glyph and label, an optional tone dot and a count badge. */
    class NavButton : public juce::Button
    {
    public:
        explicit NavButton (RuntimePage page);

        void setDot (std::optional<Tone> tone, const juce::String& tooltip);
        void setCount (int n);

        RuntimePage getPage() const noexcept { return page; }
        bool hasDotSet() const noexcept { return hasDot; }
        Tone getDotTone() const noexcept { return dotTone; }
        int getCount() const noexcept { return count; }

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        RuntimePage page;
        Tone dotTone = Tone::neutral;
        bool hasDot = false;
        int count = 0;
    };

    /** Shows a shortened name label's full text only while it is cut off. */
    class NameTooltipWindow : public juce::TooltipWindow
    {
    public:
        explicit NameTooltipWindow (juce::Component* parent);
        juce::String getTipFor (juce::Component&) override;
    };

    /** The sidebar label of a page ("Overview", "ALIGN", ...). */
    static juce::String labelFor (RuntimePage page);
    /** The pages in sidebar order. */
    static const std::array<RuntimePage, 8>& sidebarOrder();

    NavButton& getNavButton (RuntimePage page) { return *navButtons[(size_t) page]; }
    /** The component that shows a page (Plug-Ins and Default Plug-Ins share one). */
    juce::Component& getPageComponent (RuntimePage page);
    OverviewPage& getOverviewPage() noexcept { return overviewPage; }
    // The controller drives the ALIGN page's clip rows and the EDIT page's waveform directly.
    ActivityPage& getAlignPage() noexcept { return alignPage; }
    ActivityPage& getEditPage() noexcept { return editPage; }
    PluginSettingsPage& getPluginSettingsPage() noexcept { return pluginSettingsPage; }
    DiagnosticsPage& getTroubleshootingPage() noexcept { return troubleshootingPage; }
    UpdatesPage& getUpdatesPage() noexcept { return updatesPage; }
    AboutPage& getAboutPage() noexcept { return aboutPage; }
    const juce::Label& getConnectionLabel() const noexcept { return connectionLabel; }
    const juce::Label& getVersionLabel() const noexcept { return versionLabel; }
    NameTooltipWindow* getNameTooltips() const noexcept { return nameTooltips.get(); }
    const juce::String& getDiagnosticsText() const noexcept { return diagnosticsText; }
    juce::Colour markTint() const;

    /** "Version " + the version up to its first "-", + " · Beta" for a beta version. */
    static juce::String versionLine (const juce::String& version);

private:
    void bindPages();
    void applyMarkTint();
    void applyTextRoles();
    void setActivityPagesLiveConnected (bool connected);

    // Callback members come first (above); then, in this order:
    PluginSettingsPage pluginSettingsPage;
    RuntimePage currentPage = RuntimePage::overview;
    juce::String connectionText { "Ableton Live is not open" };
    StatusIndicator::State connectionState = StatusIndicator::liveNotOpen;
    ActivityInfo alignActivity, editActivity;
    juce::DrawableButton markButton { "mark", juce::DrawableButton::ImageFitted };
    juce::DrawableButton wordmarkButton { "Zarn", juce::DrawableButton::ImageFitted };
    juce::Label productsLabel, settingsLabel, helpLabel, connectionLabel, versionLabel;
    std::array<std::unique_ptr<NavButton>, 9> navButtons; // by page value; 3 stays empty
    OverviewPage overviewPage;
    ActivityPage alignPage { true };
    ActivityPage editPage { false };
    DiagnosticsPage troubleshootingPage;
    UpdatesPage updatesPage;
    AboutPage aboutPage;
    std::unique_ptr<juce::Drawable> logo, tintedLogo, wordmark, tintedWordmark;
    std::unique_ptr<NameTooltipWindow> nameTooltips;

    juce::String diagnosticsText;
    StatusIndicator::State workflowState = StatusIndicator::liveNotOpen;
    juce::String workflowText;
};
} // namespace ui
