#pragma once

// The ALIGN or the EDIT activity page of the main window (one class, built twice): what the
// workflow is doing in the Live Set — a status banner or the step tracker, a device-error
// banner, the clips (rows the controller fills directly), on EDIT the EDIT Bridge's state,
// and an expandable block of support details. It shows the info it is given and raises a
// callback for each of its buttons. Message thread only.

#include "ui/ClipRow.h"
#include "ui/Disclosure.h"
#include "ui/PageModels.h"
#include "ui/PageScaffold.h"
#include "ui/StepTracker.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui
{
class ActivityPage : public PageScaffold
{
public:
    static constexpr int extraDubCount = 15;

    explicit ActivityPage (bool align);

    std::function<void()> onOpenPanel;
    /** ALIGN only: "Open VocAlign" and "Export" (both disabled until the controller enables them). */
    std::function<void()> onOpenEditor;
    std::function<void()> onExport;
    std::function<void (RuntimePage)> onShowPage;
    std::function<void()> onFindEditBridge;

    void setInfo (const ActivityInfo& info);
    const ActivityInfo& getInfo() const noexcept { return info; }
    /** Shows the first n extra Dub rows (ALIGN only; clamped). */
    void setExtraDubRowCount (int n);
    int getExtraDubRowCount() const noexcept { return shownExtraRows; }
    void setLiveConnected (bool connected);

    void appearanceChanged();
    int layoutBody (juce::Rectangle<int> area, bool place) override;

    AbletonButton& getHeaderButton() noexcept { return headerButton; }
    AbletonButton& getOpenEditorButton() noexcept { return openEditorButton; }
    AbletonButton& getExportButton() noexcept { return exportButton; }
    Banner& getStatusBanner() noexcept { return statusBanner; }
    Banner& getDeviceErrorBanner() noexcept { return deviceErrorBanner; }
    StepTracker& getStepTracker() noexcept { return stepTracker; }
    const juce::Label& getClipDetail() const noexcept { return clipDetail; }
    const juce::Label& getSectionLabel() const noexcept { return sectionLabel; }
    Badge& getBridgeBadge() noexcept { return bridgeBadge; }
    Disclosure& getDetails() noexcept { return details; }
    PanelFrame& getClipFrame() noexcept { return clipFrame; }
    ClipRow& getExtraDubRow (int i) noexcept { return *extraDubRows[(size_t) i]; }

    // Filled by the controller (ALIGN: Guide, Dub and extra Dubs; EDIT: the clip in guideRow).
    ClipRow guideRow;
    ClipRow dubRow { "Dub", "No Dub clip yet" };
    std::vector<std::unique_ptr<ClipRow>> extraDubRows;

private:
    void runBannerAction();

    const bool isAlign;
    AbletonButton headerButton;
    AbletonButton openEditorButton { "Open VocAlign", AbletonButton::outlined };
    AbletonButton exportButton { "Export", AbletonButton::outlined };
    Banner statusBanner;
    Banner deviceErrorBanner;
    StepTracker stepTracker;
    juce::Label sectionLabel;
    juce::Label clipDetail;
    PanelFrame clipFrame;
    int shownExtraRows = 0;
    juce::Label bridgeLabel;
    Badge bridgeBadge;
    Disclosure details { "More details" };
    ActivityInfo info;
};
} // namespace ui
