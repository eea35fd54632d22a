/*
 * Runs the application's start and end. A start with "--install-device" only installs the device,
 * sets the return value from the result and quits. Any other start sets the default look-and-feel,
 * builds the status item with a factory that gives no status bar yet, creates the MainWindow
 * controller and wires its status and panel callbacks to the status item. On the first
 * message-loop turn the tray is allowed and installation is retried. Shutdown tears down the about
 * window, the controller, the status item and the look-and-feel in that order, then ends the
 * process only if a controller was made.
 */
#include "app/TovanHelperApp.h"

#include "platform/ApplicationFocus.h"
#include "shared/AbletonLookAndFeel.h"
#include "shared/Product.h"
#include "storage/DeviceInstallation.h"

namespace
{
// JUCE's default look-and-feel from the normal start to shutdown.
std::unique_ptr<ui::AbletonLookAndFeel> lookAndFeel;

// Unsets JUCE's default before destroying the object, so the default never points at a deleted
// look-and-feel.
void removeLookAndFeel()
{
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    lookAndFeel.reset();
}
} // namespace

// Repeats shutdown's teardown order; resetting what shutdown already cleared does nothing.
TovanHelperApp::~TovanHelperApp()
{
    extraAppMenuItems = {};
    statusItem.reset();
    controller.reset();
    removeLookAndFeel();
}

bool TovanHelperApp::allowsAnotherInstance (const juce::String& commandLineParameters)
{
    return commandLineParameters.contains ("--install-device");
}

const juce::String TovanHelperApp::getApplicationName()
{
    return zarn::product::name;
}

const juce::String TovanHelperApp::getApplicationVersion()
{
    return zarn::product::version;
}

bool TovanHelperApp::moreThanOneInstanceAllowed()
{
    return allowsAnotherInstance (getCommandLineParameters());
}

void TovanHelperApp::initialise (const juce::String& commandLine)
{
    if (commandLine.contains ("--install-device"))
    {
        setApplicationReturnValue (zarn::platform::installDeviceForCurrentUser() ? 0 : 1);
        quit();
        return;
    }

    removeLookAndFeel();
    lookAndFeel = std::make_unique<ui::AbletonLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

    zarn::platform::keepProcessResponsiveInBackground();

    // Item id 1 is the one menuItemSelected answers with showAbout.
    extraAppMenuItems.addItem (1, "About " + juce::String (zarn::product::name), true, false);

    yieldApplicationFocus();

    // The menu model is built here; the desktop's tray is looked for on the first turn of
    // the message loop, so that neither the tray query (a display connection of its own) nor
    // the icon's window stands between the start and the bridge's first answer.
    statusItem = std::make_unique<StatusItemController> ([this]
    {
        return statusBarWanted ? zarn::platform::createSystemStatusBar (zarn::product::name)
                               : std::unique_ptr<zarn::platform::StatusBar>();
    });
    // statusBarWanted is still false here, so this install builds the menu model but gets no
    // status bar and returns false.
    installStatusItem();

    controller = std::make_unique<MainWindow> (zarn::product::name);

    // Tests of the built application let a replacement's watchdog give up sooner.
    if (const auto perClip = juce::SystemStats::getEnvironmentVariable ("ZARN_TEST_FINALIZE_WATCHDOG_MS", {}).getIntValue(); perClip > 0)
    {
        MainWindow::FinalizeLimits limits;
        limits.watchdogPerClipMs = perClip;
        controller->setFinalizeLimits (limits);
    }

    setApplicationActivatedCallback ([this]
    {
        if (controller != nullptr)
            controller->activatePreferredWindow();
    });

    controller->setStatusCallback ([this] (const juce::String& line)
    {
        if (statusItem != nullptr)
            statusItem->setStatus (line);
    });
    controller->setPanelsAvailableCallback ([this] (bool available)
    {
        if (statusItem != nullptr)
            statusItem->setPanelsAvailable (available);
    });

    juce::MessageManager::callAsync ([this]
    {
        // Set before retrying so the factory now asks for the desktop's status bar.
        statusBarWanted = true;
        if (statusItem != nullptr && ! statusItem->isInstalled())
            installStatusItem();
    });
}

void TovanHelperApp::installStatusItem()
{
    // Each controller-bound callback does nothing without a controller; the quit callback falls
    // back to quitting directly.
    statusItem->install (
        [this] { if (controller != nullptr) MainWindow::requestPanelOpen(); },
        [this] { if (controller != nullptr) MainWindow::requestEditPanelOpen(); },
        [this] { if (controller != nullptr) controller->showHelperWindow(); },
        [this] { showAbout(); },
        [this]
        {
            if (controller != nullptr)
                controller->requestQuit();
            else
                quit();
        });
}

void TovanHelperApp::shutdown()
{
    clearApplicationActivatedCallback();
    extraAppMenuItems = {};
    aboutWindow.reset();

    // False after an --install-device start, which then exits without endProcessAfterShutdown.
    const bool hadController = controller != nullptr;
    if (hadController)
    {
        controller->shutdown();
        controller.reset();
    }

    statusItem.reset();
    removeLookAndFeel();

    if (hadController)
        zarn::platform::endProcessAfterShutdown (getApplicationReturnValue());
}

// A second instance's start is ignored here.
void TovanHelperApp::anotherInstanceStarted (const juce::String&)
{
}

void TovanHelperApp::systemRequestedQuit()
{
    if (controller != nullptr)
        controller->requestQuit();
    else
        quit();
}

juce::StringArray TovanHelperApp::getMenuBarNames()
{
    return {};
}

juce::PopupMenu TovanHelperApp::getMenuForIndex (int, const juce::String&)
{
    return {};
}

void TovanHelperApp::menuItemSelected (int menuItemID, int topLevelMenuIndex)
{
    if (menuItemID == 1 && (topLevelMenuIndex == -1 || topLevelMenuIndex == 0))
        showAbout();
}

void TovanHelperApp::showAbout()
{
    if (aboutWindow == nullptr)
        aboutWindow = std::make_unique<ui::AboutWindow>();
    takeApplicationFocus();
    aboutWindow->setVisible (true);
    aboutWindow->toFront (true);
}
