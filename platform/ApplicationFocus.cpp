#include "platform/ApplicationFocus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>

namespace
{
struct FocusState
{
    ActivationPolicy policy = ActivationPolicy::regular;
    bool active = false;
    std::function<void()> activatedCallback;
    bool observing = false;
};

FocusState& focusState()
{
    static FocusState state;
    return state;
}

bool someWindowCanTakeFocus()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (i))
            if (window->isVisible() && window->isOnDesktop() && window->getWantsKeyboardFocus())
                return true;

    // A DocumentWindow does not want focus itself but its content may; any visible
    // top-level window of ours can be brought forward.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (i))
            if (window->isVisible() && window->isOnDesktop())
                return true;

    return false;
}

void becomeActive()
{
    auto& state = focusState();
    const bool wasActive = state.active;
    state.active = true;

    // Delivered later, as the system's did-become-active notice would be.
    if (! wasActive && state.observing)
        juce::MessageManager::callAsync ([]
        {
            auto& s = focusState();
            if (s.activatedCallback)
                s.activatedCallback();
        });
}

std::atomic<bool> quitSignalled { false };
static_assert (std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void requestQuitFromSignal (int)
{
    // Only async-signal-safe work here: the message loop quits on its next turn, as for SIGINT.
    quitSignalled.store (true);
    ::raise (SIGINT);
}

// The SIGINT handler found when ours was installed (JUCE's, which quits the message loop).
// Written before ours is in place, read only by it.
struct sigaction handlerBeforeInterrupt {};

void interruptAndHandOn (int signal, siginfo_t* info, void* context)
{
    // Ctrl+C ends the limited waits on the message thread at once, so that JUCE's quit is
    // not held up by them; the quit itself stays JUCE's.
    quitSignalled.store (true);

    const auto& before = handlerBeforeInterrupt;
    if ((before.sa_flags & SA_SIGINFO) != 0)
    {
        if (before.sa_sigaction != nullptr)
            before.sa_sigaction (signal, info, context);
        return;
    }
    if (before.sa_handler == SIG_IGN)
        return;
    if (before.sa_handler == SIG_DFL)
    {
        // Nobody else listens: end as the default would, once this handler returns.
        ::sigaction (SIGINT, &before, nullptr);
        ::raise (SIGINT);
        return;
    }
    before.sa_handler (signal);
}

bool isOurInterruptHandler (const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == interruptAndHandOn;
}
} // namespace

void yieldApplicationFocus()
{
    auto& state = focusState();
    state.policy = ActivationPolicy::accessory;
    state.active = false;
}

void takeApplicationFocus()
{
    focusState().policy = ActivationPolicy::regular;
    becomeActive();
}

void takeApplicationFocusFor (juce::Component*)
{
    takeApplicationFocus();
}

void takeApplicationFocusDeferred()
{
    focusState().policy = ActivationPolicy::regular;
    juce::MessageManager::callAsync ([]
    {
        becomeActive();
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* window = juce::TopLevelWindow::getTopLevelWindow (i))
                if (window->isVisible() && window->isOnDesktop())
                    window->toFront (true);
    });
}

void yieldApplicationFocusIfNoVisibleWindowsDeferred()
{
    juce::MessageManager::callAsync ([]
    {
        if (! someWindowCanTakeFocus())
            yieldApplicationFocus();
    });
}

void setApplicationActivatedCallback (std::function<void()> callback)
{
    auto& state = focusState();
    state.activatedCallback = std::move (callback);
    state.observing = true;
}

void clearApplicationActivatedCallback()
{
    auto& state = focusState();
    state.activatedCallback = nullptr;
    state.observing = false;
}

ActivationPolicy applicationActivationPolicy()
{
    return focusState().policy;
}

bool applicationIsActive()
{
    return focusState().active;
}

namespace zarn::platform
{
namespace
{
MajorVersionProvider& majorVersionProvider()
{
    static MajorVersionProvider provider = [] { return 0; };
    return provider;
}
} // namespace

void setMajorVersionProviderForTesting (MajorVersionProvider provider)
{
    majorVersionProvider() = provider ? std::move (provider) : MajorVersionProvider ([] { return 0; });
}

const char* controlPermissionName()
{
    return majorVersionProvider()() > 26 ? "Device Control and Data Access" : "Accessibility";
}

void keepProcessResponsiveInBackground()
{
    // JUCE quits on SIGINT at its next message; a service manager or a terminal closing
    // sends SIGTERM or SIGHUP, which should end the application just as orderly.
    struct sigaction action {};
    action.sa_handler = requestQuitFromSignal;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGHUP, &action, nullptr);

    // JUCE installed its SIGINT handler when the message manager was made, before the
    // application's initialise: ours goes in front of it and hands each SIGINT on.
    struct sigaction current {};
    if (::sigaction (SIGINT, nullptr, &current) != 0 || isOurInterruptHandler (current))
        return;
    handlerBeforeInterrupt = current;
    struct sigaction interrupt {};
    interrupt.sa_sigaction = interruptAndHandOn;
    interrupt.sa_flags = SA_SIGINFO;
    sigemptyset (&interrupt.sa_mask);
    ::sigaction (SIGINT, &interrupt, nullptr);
}

bool quitRequestedBySignal()
{
    return quitSignalled.load();
}

void endProcessAfterShutdown (int)
{
}
} // namespace zarn::platform
