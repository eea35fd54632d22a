#pragma once

// The Bridge window's one component: the product mark with "EDIT Bridge" and the version, a
// banner that says what this Bridge is doing, two status rows with badges, two optional
// notes and a "Technical details" disclosure with the fact groups and the "Copy support
// report" button. It shows the model the editor hands it; it reads nothing else. Message
// thread only.

#include "plugin/BridgeStatusModel.h"
#include "shared/AbletonLookAndFeel.h"
#include "shared/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace zarnedit::ui
{
class EditBridgeView : public juce::Component, public ::ui::AppearanceListener
{
public:
    EditBridgeView();
    ~EditBridgeView() override;

    /** Raised when the content needs another height; set by the editor. */
    std::function<void()> onContentHeightChanged;

    const BridgeViewModel& getModel() const noexcept { return model; }
    void setModel (BridgeViewModel newModel) { model = std::move (newModel); }

    /** Pushes the model's texts, tones and visibilities into the children. */
    void refreshContent();
    /** The content height for a width; with apply, also places the children. */
    int layout (int width, bool apply);

    /** The support report of the current model, one LF-ended line per row, unsanitized. */
    juce::String diagnosticsText() const;
    /** The report as it leaves the plug-in: through the diagnostics privacy sanitizer. */
    juce::String sanitizedReport() const;
    /** The copy button's action: the sanitized report onto the clipboard, "Copied" beside it. */
    void copySupportReport();

    bool isDetailsExpanded() const noexcept { return detailsExpanded; }
    /** The disclosure's click: opens or closes "Technical details". */
    void toggleDetails();

    // Children, for the editor's tests and the window's screenshots.
    ::ui::Banner& getBanner() noexcept { return banner; }
    ::ui::Badge& getBadge (int row) noexcept { return statusRows[row].badge; }
    juce::Label& getStatusLabel (int row) noexcept { return statusRows[row].label; }
    juce::Label& getFootnoteLabel() noexcept { return footnoteLabel; }
    juce::Label& getScaleHintLabel() noexcept { return scaleHintLabel; }
    juce::Label& getVersionLabel() noexcept { return versionLabel; }
    juce::TextButton& getDetailsToggle() noexcept { return detailsToggle; }
    ::ui::AbletonButton& getCopyButton() noexcept { return copyButton; }
    juce::Label& getCopyStatusLabel() noexcept { return copyStatusLabel; }
    juce::Component& getTechnicalFacts() noexcept { return *technicalFacts; }
    juce::Component& getStatusFrame() noexcept { return statusFrame; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void appearanceChanged() override;

    /** The Technical details panel: the fact groups drawn over a panel frame. */
    class TechnicalFacts : public juce::Component
    {
    public:
        explicit TechnicalFacts (const BridgeViewModel& model);
        ~TechnicalFacts() override;
        void paintOverChildren (juce::Graphics&) override;
        void resized() override;

    private:
        const BridgeViewModel& model;
        ::ui::PanelFrame frame;
    };

    /** The panel's height for the model's technical groups at a view width. */
    static int technicalPanelHeight (const BridgeViewModel& model, int width);

private:
    struct StatusRow
    {
        juce::Label label;
        ::ui::Badge badge;
    };

    ::ui::AbletonLookAndFeel lookAndFeel;
    BridgeViewModel model;
    bool detailsExpanded = false;
    std::unique_ptr<juce::Drawable> productMark;
    juce::Label titleLabel;
    juce::Label versionLabel;
    ::ui::Banner banner;
    ::ui::PanelFrame statusFrame;
    StatusRow statusRows[2];
    juce::Label footnoteLabel;
    juce::Label scaleHintLabel;
    juce::TextButton detailsToggle;
    std::unique_ptr<TechnicalFacts> technicalFacts;
    ::ui::AbletonButton copyButton { "Copy support report", ::ui::AbletonButton::outlined };
    juce::Label copyStatusLabel;
};
} // namespace zarnedit::ui
