#pragma once

#include "app/MainWindow.h"
#include "app/StatusItemController.h"
#include "ui/AboutWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/*  The application object: decides whether a start may run beside a running instance,
    runs the one-shot device installation of "--install-device", and otherwise sets up the
    status-bar item and the controller and tears them down in a fixed order.
    Message thread only. */
class TovanHelperApp : public juce::JUCEApplication,
                       public juce::MenuBarModel
{
public:
    TovanHelperApp() = default;
    ~TovanHelperApp() override;

    /** The single-instance rule: only a start whose parameters contain "--install-device"
        (anywhere, even inside a longer word) may run beside a running instance. */
    static bool allowsAnotherInstance (const juce::String& commandLineParameters);

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    void showAbout();

private:
    /** Installs the status item with the five menu callbacks. */
    void installStatusItem();

    std::unique_ptr<MainWindow> controller;
    std::unique_ptr<StatusItemController> statusItem;
    std::unique_ptr<ui::AboutWindow> aboutWindow; // made on first use, kept until shutdown
    juce::PopupMenu extraAppMenuItems;
    bool statusBarWanted = false; // the tray is looked for only once the controller is up
};
