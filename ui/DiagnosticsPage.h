#pragma once

// The Troubleshooting page of the main window: the current problems, each a banner with one
// action; the states of the Live connection and of both products; the audio files kept on
// disk with a per-class breakdown; how to get support; and the technical details as
// read-only monospaced text, whose editor exists only while the window is open. It shows
// the models it is given and raises a callback for each action. Message thread only.

#include "ui/Disclosure.h"
#include "ui/PageModels.h"
#include "ui/PageScaffold.h"

#include <array>
#include <functional>

namespace ui
{
class DiagnosticsPage : public PageScaffold
{
public:
    static constexpr int maxProblems = 6;
    static constexpr int maxStorageRows = 6;

    DiagnosticsPage();

    std::function<void()> onCopySupportReport;
    std::function<void (RuntimePage)> onShowPage;
    std::function<void()> onFindEditBridge;
    std::function<void()> onShowAudioFiles;
    std::function<void()> onClearUnfinishedChanges;

    void setModel (const DiagnosticsModel& model);
    void setStorageModel (const StorageModel& model);
    void setTechnicalText (const juce::String& text);
    /** Runs problem action i of the current model, as its banner's button does. */
    void runProblemAction (int i);

    void applyHolds();
    void applyStorageRowVisibility();
    void appearanceChanged();
    int layoutBody (juce::Rectangle<int> area, bool place) override;

    Banner& getProblemBanner (int i) noexcept { return problemBanners[(size_t) i]; }
    Banner& getAllClearBanner() noexcept { return allClear; }
    Badge& getStateBadge (int i) noexcept { return stateBadges[(size_t) i]; }
    const juce::Label& getStorageSummary() const noexcept { return storageSummary; }
    const juce::Label& getStorageNote() const noexcept { return storageNote; }
    const juce::Label& getStorageExplanation() const noexcept { return storageExplanation; }
    juce::Label& getStorageCell (int row, int column) noexcept { return storageRows[(size_t) row][(size_t) column]; }
    Disclosure& getBreakdown() noexcept { return breakdown; }
    Disclosure& getTechnicalDisclosure() noexcept { return technical; }
    TextFieldSlot& getTechnicalText() noexcept { return technicalText; }
    AbletonButton& getShowFilesButton() noexcept { return showFiles; }
    AbletonButton& getCopyReportButton() noexcept { return copyReport; }
    const juce::Label& getCopyConfirmation() const noexcept { return copyConfirmation; }
    PanelFrame& getAudioFilesFrame() noexcept { return audioFilesFrame; }
    int getShownProblems() const noexcept { return shownProblems; }

private:
    int statusColumnWidth() const;

    std::array<Banner, maxProblems> problemBanners;
    Banner allClear;
    int shownProblems = 0;
    juce::Label connectionTitle, productsTitle;
    PanelFrame connectionFrame, productsFrame;
    std::array<juce::Label, 4> stateNames;
    std::array<Badge, 4> stateBadges;
    PanelFrame audioFilesFrame, supportFrame;
    juce::Label audioFilesCaps;
    juce::Label storageSummary;
    juce::Label storageExplanation;
    juce::Label storageNote;
    std::array<std::array<juce::Label, 3>, maxStorageRows> storageRows;
    int rowsInUse = 0;
    Disclosure breakdown { "Show breakdown" };
    AbletonButton showFiles { "Show in Finder", AbletonButton::outlined };
    juce::Label supportCaps;
    juce::Label helpTitle;
    juce::Label helpSentence;
    juce::HyperlinkButton supportLink;
    AbletonButton copyReport { "Copy support report", AbletonButton::outlined };
    juce::Label copyConfirmation;
    Disclosure technical { "Technical details" };
    TextFieldSlot technicalText;
    juce::StringArray heldClips;
    DiagnosticsModel model;
};
} // namespace ui
