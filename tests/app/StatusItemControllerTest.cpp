/*
 * Checks the status-item controller against a status bar that only records the menu and tooltip it
 * is handed. The controller keeps its own nine-entry menu model and pushes it to the bar at
 * install and again after each status or availability change. It routes action ids to the five
 * callbacks given at install. The tests cover the menu layout and activation policy, cutting of
 * the status line, panel availability, a repeated install and remove, and a factory that yields no
 * bar at first.
 */
#include "app/StatusItemController.h"

#include "platform/ApplicationFocus.h"

#include <gtest/gtest.h>

namespace
{
// Stands in for the platform bar: setMenu keeps the last entries given and setTooltip the last
// text, so a test reads back exactly what the controller pushed.
class RecordingStatusBar final : public zarn::platform::StatusBar
{
public:
    void setMenu (const std::vector<zarn::platform::StatusMenuEntry>& entries) override { shown = entries; }
    void setTooltip (const juce::String& text) override { tooltip = text; }

    std::vector<zarn::platform::StatusMenuEntry> shown;
    juce::String tooltip;
};

// Both statusBar and calls are declared before item, so they are built before the controller and
// destroyed after it; the factory's pointer write and the callbacks' appends therefore land in
// members that exist.
struct Installed
{
    Installed()
        : item ([this]
          {
              auto bar = std::make_unique<RecordingStatusBar>();
              // Non-owning copy of the pointer; the controller takes ownership through the
              // returned unique_ptr, so statusBar is valid only while item lives.
              statusBar = bar.get();
              return std::unique_ptr<zarn::platform::StatusBar> (std::move (bar));
          })
    {
        // Callbacks are given in the order align, edit, open, about, quit; the action test relies
        // on this order when it sends ids 1 to 5.
        EXPECT_TRUE (item.install ([this] { calls.add ("align"); }, [this] { calls.add ("edit"); },
                                   [this] { calls.add ("open"); }, [this] { calls.add ("about"); },
                                   [this] { calls.add ("quit"); }));
    }

    RecordingStatusBar* statusBar = nullptr;
    juce::StringArray calls;
    StatusItemController item;
};
} // namespace

TEST (StatusItemController, MenuHasItsItemsInOrderAndTheStatusBarShowsThem)
{
    takeApplicationFocus(); // regular: the install must make it an accessory
    // Checked first so the accessory policy seen at the end can only have come from the install.
    ASSERT_EQ (applicationActivationPolicy(), ActivationPolicy::regular);
    Installed installed;
    EXPECT_TRUE (installed.item.isInstalled());
    const auto& menu = installed.item.menu();
    ASSERT_EQ (menu.size(), 9u);

    struct Row { const char* title; bool separator; bool enabled; };
    const Row rows[] = {
        { "Starting", false, false }, { "", true, true },          { "Open ALIGN", false, true },
        { "Open EDIT", false, true }, { "", true, true },          { "Open Zarn", false, true },
        { "", true, true },           { "About Zarn", false, true }, { "Quit Zarn", false, true },
    };
    for (size_t i = 0; i < menu.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (menu[i].title, rows[i].title);
        EXPECT_EQ (menu[i].separator, rows[i].separator);
        // A separator's enabled flag is not checked, so the true in its table row carries no
        // meaning.
        if (! rows[i].separator)
        {
            EXPECT_EQ (menu[i].enabled, rows[i].enabled);
        }
    }
    EXPECT_EQ (menu[8].keyEquivalent, "q");
    EXPECT_EQ (installed.statusBar->tooltip, "Zarn");
    EXPECT_EQ (installed.statusBar->shown.size(), 9u);
    EXPECT_EQ (applicationActivationPolicy(), ActivationPolicy::accessory);
}

TEST (StatusItemController, StatusLineIsTrimmedCutAndNeverEmpty)
{
    Installed installed;
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    const auto seventyEight = juce::String::repeatedString ("a", 78);
    const auto seventyNine = juce::String::repeatedString ("b", 79);

    struct Case { juce::String text; juce::String shown; };
    // The cut keeps 78 characters: 78 letters pass as they are, while 79 become 77 letters plus
    // the ellipsis, again 78 in all. Text that is blank after trimming shows the application name
    // instead.
    const Case cases[] = {
        { "Ready", "Ready" },
        { "  Ready \n", "Ready" },
        { seventyEight, seventyEight },
        { seventyNine, juce::String::repeatedString ("b", 77) + ellipsis },
        { "   ", "Zarn" },
        { "", "Zarn" },
        // Characters, not bytes: 79 two-byte characters are cut to 77 and the ellipsis.
        { juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 79),
          juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 77) + ellipsis },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        installed.item.setStatus (c.text);
        // Both the model and the bar must change, so each setStatus hands the whole menu to the
        // bar again.
        EXPECT_EQ (installed.item.menu().front().title, c.shown);
        EXPECT_EQ (installed.statusBar->shown.front().title, c.shown);
    }
}

TEST (StatusItemController, PanelItemsFollowAvailabilityAndActionsReachTheirCallbacks)
{
    Installed installed;
    auto& item = installed.item;

    // With panels unavailable the two panel actions are dropped, and their entries at index 2 and
    // 3 reach the bar disabled.
    item.setPanelsAvailable (false);
    item.perform (StatusItemController::openAlignPanel);
    item.perform (StatusItemController::openEditPanel);
    EXPECT_TRUE (installed.calls.isEmpty());
    EXPECT_FALSE (installed.statusBar->shown[2].enabled);
    EXPECT_FALSE (installed.statusBar->shown[3].enabled);

    item.setPanelsAvailable (true);
    // Ids 1 to 5 reach the callbacks in install order; 0, 6 and -1 lie outside that range and add
    // nothing to the record.
    for (int action : { 1, 2, 3, 4, 5, 0, 6, -1 })
        item.perform (action);
    EXPECT_EQ (installed.calls.joinIntoString (","), "align,edit,open,about,quit");

    // The status bar reports a chosen entry by its id.
    installed.statusBar->onEntryChosen (StatusItemController::quitApp);
    // Index 5 because the loop above already recorded five calls.
    EXPECT_EQ (installed.calls[5], "quit");
}

TEST (StatusItemController, SecondInstallKeepsTheFirstCallbacksAndRemoveForgetsEverything)
{
    Installed installed;
    bool second = false;
    // Install on an installed controller still reports true but keeps the first callbacks, so the
    // flag checked below stays false.
    EXPECT_TRUE (installed.item.install ([&] { second = true; }, {}, {}, {}, {}));
    installed.item.setPanelsAvailable (true);
    installed.item.perform (StatusItemController::openAlignPanel);
    EXPECT_FALSE (second);
    EXPECT_EQ (installed.calls.joinIntoString (","), "align");

    // After remove the controller drops its menu and ignores both status changes and actions, so
    // the call count stays at one.
    installed.item.remove();
    EXPECT_FALSE (installed.item.isInstalled());
    EXPECT_TRUE (installed.item.menu().empty());
    installed.item.setStatus ("ignored");
    installed.item.perform (StatusItemController::openAlignPanel);
    EXPECT_EQ (installed.calls.size(), 1);
}

TEST (StatusItemController, WithoutAStatusBarIsNotInstalledButKeepsWorking)
{
    RecordingStatusBar* shown = nullptr;
    bool trayAppeared = false;
    // The factory runs on every install attempt; it returns null until trayAppeared is set, which
    // makes the first install fail.
    StatusItemController item ([&]
    {
        if (! trayAppeared)
            return std::unique_ptr<zarn::platform::StatusBar>();
        auto bar = std::make_unique<RecordingStatusBar>();
        shown = bar.get();
        return std::unique_ptr<zarn::platform::StatusBar> (std::move (bar));
    });

    // No status bar: no item, so not installed; the menu model still answers.
    juce::StringArray opened;
    // Install fails yet keeps the callbacks it was given: the runtime action below still reaches
    // first.
    EXPECT_FALSE (item.install ({}, {}, [&] { opened.add ("first"); }, {}, {}));
    EXPECT_FALSE (item.isInstalled());
    EXPECT_FALSE (item.hasStatusBar());
    item.setStatus ("Ready");
    item.setPanelsAvailable (true);
    EXPECT_EQ (item.menu().front().title, "Ready");
    item.perform (StatusItemController::openRuntime);
    EXPECT_EQ (opened.joinIntoString (","), "first");

    // A later install tries again; once there is a status bar it shows the menu as it stands.
    trayAppeared = true;
    // Because the first install failed, this one replaces the callbacks and pushes the status and
    // availability set while there was no bar.
    EXPECT_TRUE (item.install ({}, {}, [&] { opened.add ("second"); }, {}, {}));
    EXPECT_TRUE (item.isInstalled());
    ASSERT_NE (shown, nullptr);
    ASSERT_EQ (shown->shown.size(), 9u);
    EXPECT_EQ (shown->shown.front().title, "Ready");
    EXPECT_TRUE (shown->shown[2].enabled);
    shown->onEntryChosen (StatusItemController::openRuntime);
    EXPECT_EQ (opened.joinIntoString (","), "first,second");

    // Installed now: a third install changes nothing.
    EXPECT_TRUE (item.install ({}, {}, [&] { opened.add ("third"); }, {}, {}));
    // Still reaches second: the install just above kept the earlier callbacks.
    item.perform (StatusItemController::openRuntime);
    EXPECT_EQ (opened.joinIntoString (","), "first,second,second");
}
