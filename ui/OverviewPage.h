#pragma once

// The Overview page of the main window: whether ALIGN and EDIT are ready to use in Live and
// the one next step. A headline banner, a table with one row per product (mark, name,
// tagline, status badge, action button) and a connection card for Ableton Live, the Zarn
// device and the EDIT Bridge. It shows the model it is given; its buttons raise onShowPage
// or onFindEditBridge. Message thread only.

#include "ui/PageModels.h"
#include "ui/PageScaffold.h"

#include <array>
#include <functional>
#include <memory>

namespace ui
{
class OverviewPage : public PageScaffold
{
public:
    OverviewPage();

    std::function<void (RuntimePage)> onShowPage;
    std::function<void()> onFindEditBridge;

    void setModel (const OverviewModel& model);
    const OverviewModel& getModel() const noexcept { return model; }

    /** Raises onFindEditBridge when findBridge is set, else onShowPage with page. */
    void act (bool findBridge, RuntimePage page);
    /** The widest of the product rows' possible action buttons. */
    int actionColumnWidth() const;
    /** The widest of the product rows' possible state words. */
    static int statusColumnWidth();

    void appearanceChanged();
    int layoutBody (juce::Rectangle<int> area, bool place) override;

    /** The product's glyph in a thin frame; takes no clicks. */
    class ProductMark : public juce::Component
    {
    public:
        explicit ProductMark (bool editGlyph);
        bool drawsEdit() const noexcept { return edit; }
        void paint (juce::Graphics&) override;

    private:
        bool edit;
    };

    struct Row
    {
        explicit Row (bool edit);

        std::unique_ptr<ProductMark> mark;
        juce::Label name;
        juce::Label tagline;
        Badge badge;
        AbletonButton action { {}, AbletonButton::outlined };
    };

    struct Card
    {
        juce::Label name;
        Badge badge;
    };

    Banner& getHeadline() noexcept { return headline; }
    Row& getAlignRow() noexcept { return alignRow; }
    Row& getEditRow() noexcept { return editRow; }
    Card& getCard (int i) noexcept { return cards[(size_t) i]; }
    PanelFrame& getConnectionFrame() noexcept { return connectionFrame; }

private:
    void applyRow (Row& row, const ProductOverviewRow& values);

    OverviewModel model;
    Banner headline;
    juce::Label productsTitle;
    juce::Label productsSentence;
    PanelFrame productsFrame;
    juce::Label productHeader;
    juce::Label statusHeader;
    Row alignRow { false };
    Row editRow { true };
    juce::Label connectionTitle;
    PanelFrame connectionFrame;
    std::array<Card, 3> cards;
};
} // namespace ui
