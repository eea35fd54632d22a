#pragma once

// One page object for two entries of the main window: "Plug-Ins", the plug-ins ALIGN and
// EDIT can work with (their state and the actions to locate them, the editors the search
// found or the user added) and "Default Plug-Ins", the plug-in ALIGN uses and the editor
// EDIT starts with. showDefaults switches between them. It shows the model it is given and
// raises a callback for every button and choice. Message thread only.

#include "ui/PageModels.h"
#include "ui/PageScaffold.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace ui
{
class PluginSettingsPage : public PageScaffold
{
public:
    static constexpr int integrationSlots = 9;

    PluginSettingsPage();

    std::function<void()> onSearchPlugins;
    std::function<void (const juce::String&)> onChoosePluginLocation;
    std::function<void (const juce::String&)> onUseStandardLocation;
    std::function<void (const juce::String&)> onAlignDefaultChosen;
    std::function<void (const juce::String&)> onEditDefaultChosen;
    std::function<void()> onShowPluginsPage;
    std::function<void()> onFindMoreEditors;
    std::function<void()> onAddEditor;
    std::function<void (const juce::String&)> onRemoveEditor;

    struct Row
    {
        juce::Label name;
        juce::Label detail;
        Badge badge;
        AbletonButton locate { {}, AbletonButton::outlined };
        AbletonButton second { "Use standard location", AbletonButton::outlined };
        bool isEditRow = false;
        bool inUse = false;
    };

    void setModel (const DiscoveryPageModel& model);
    void showDefaults (bool defaults);
    bool isShowingDefaults() const noexcept { return showingDefaults; }
    const DiscoveryPageModel& getModel() const noexcept { return model; }

    void appearanceChanged();
    int layoutBody (juce::Rectangle<int> area, bool place) override;
    int actionColumnWidth() const;

    Row& getIntegrationRow (int i) noexcept { return integrationRows[(size_t) i]; }
    Row& getFoundRow (int i) noexcept { return *foundRows[(size_t) i]; }
    int getFoundRowCount() const noexcept { return (int) foundRows.size(); }
    Row& getUnsupportedRow (int i) noexcept { return *unsupportedRows[(size_t) i]; }
    const juce::Label& getEmptyLabel (bool edit) const noexcept { return edit ? editEmpty : alignEmpty; }
    juce::ComboBox& getChoiceBox (bool edit) noexcept { return edit ? editChoice : alignChoice; }
    const juce::Label& getSingleOptionLabel (bool edit) const noexcept { return edit ? editSingle : alignSingle; }
    Banner& getMissingBanner (bool edit) noexcept { return edit ? editMissing : alignMissing; }
    Banner& getEmptyCatalogBanner() noexcept { return emptyCatalog; }
    Banner& getInterruptedBanner() noexcept { return interrupted; }
    AbletonButton& getSearchButton() noexcept { return searchButton; }
    AbletonButton& getFindEditorsButton() noexcept { return findEditors; }
    AbletonButton& getAddEditorButton() noexcept { return addEditor; }

    /** The Plug-Ins intro for the model: the fixed sentence with the message or scan line. */
    static juce::String pluginsIntro (const DiscoveryPageModel& model);

private:
    void setUpRow (Row& row);
    void applyRow (Row& row, const IntegrationRowModel& entry, int index);
    void applyFoundRow (Row& row, const FoundEditorRowModel& editor, int index);
    void applyUnsupportedAlignRow (Row& row, const FoundEditorRowModel& plugin, int index);
    void applyDefaults (const DiscoveryPageModel& values);
    void refreshVisibility();
    int layoutTable (juce::Rectangle<int> area, int top, bool editTable, PanelFrame& frame, juce::Label& pluginHeader,
                     juce::Label& statusHeader, juce::Label& emptyLabel, bool place);
    std::vector<Row*> allRows();
    void choiceChanged (bool edit);

    Banner emptyCatalog;
    Banner interrupted;
    juce::Label alignTitle, alignSentence, editTitle, editSentence;
    PanelFrame alignFrame, editFrame;
    juce::Label alignPluginHeader, alignStatusHeader, editPluginHeader, editStatusHeader;
    juce::Label alignEmpty, editEmpty;
    AbletonButton searchButton { "Search for Plug-Ins", AbletonButton::primary };
    AbletonButton findEditors { "Find more editors", AbletonButton::outlined };
    AbletonButton addEditor { {}, AbletonButton::outlined };
    std::array<Row, integrationSlots> integrationRows;
    std::vector<std::unique_ptr<Row>> foundRows;
    std::vector<std::unique_ptr<Row>> unsupportedRows;
    juce::Label alignDefaultTitle, editDefaultTitle, editDefaultSentence;
    PanelFrame alignDefaultFrame, editDefaultFrame;
    juce::Label alignUsesLabel, editStartsLabel;
    juce::ComboBox alignChoice, editChoice;
    juce::Label alignSingle, editSingle;
    Banner alignMissing, editMissing;
    bool showingDefaults = false;
    DiscoveryPageModel model;
};
} // namespace ui
