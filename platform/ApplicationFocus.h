#pragma once

#include <functional>

namespace juce { class Component; }

/*  Application focus. There is no Dock or activation policy on Linux: the policy and the
    active flag are recorded state that the windows' code reads and tests check, and the
    deferred forms run later on the message thread as posted jobs. "Visible and can become
    key" is a visible top-level window of ours that can take the keyboard focus.
    Message thread only. */

/** Activation policies: regular (0, can be active) and accessory (1, no Dock icon). */
enum class ActivationPolicy : int
{
    regular = 0,
    accessory = 1
};

/** Accessory, then not active. */
void yieldApplicationFocus();
/** Regular, then active (calls the activated callback, later, when it was not active). */
void takeApplicationFocus();
/** The same as takeApplicationFocus; the window is not used. */
void takeApplicationFocusFor (juce::Component* window);
/** Regular now; later: active, and every visible window brought to the front. */
void takeApplicationFocusDeferred();
/** Later: nothing when a visible window of ours can take focus; otherwise accessory, not active. */
void yieldApplicationFocusIfNoVisibleWindowsDeferred();

/** Replaces the callback raised when the application becomes active. */
void setApplicationActivatedCallback (std::function<void()> callback);
void clearApplicationActivatedCallback();

/** The recorded state. */
ActivationPolicy applicationActivationPolicy();
bool applicationIsActive();

namespace zarn::platform
{
/** The system's major version, or 0 when unknown. Linux has none; tests may replace it. */
using MajorVersionProvider = std::function<int()>;
void setMajorVersionProviderForTesting (MajorVersionProvider provider);

/** "Accessibility", or "Device Control and Data Access" above major version 26. */
const char* controlPermissionName();

/** Keeps the process answering while it has no window: on Linux, SIGTERM and SIGHUP ask
    the application to quit as SIGINT does, so that it shuts down in order, and SIGINT is
    noted (see quitRequestedBySignal) before it goes on to the handler installed before this
    call (JUCE's). Call it after the message manager exists. */
void keepProcessResponsiveInBackground();

/** True once SIGINT, SIGTERM or SIGHUP asked the application to quit: a bounded wait on the
    message thread stops early, so that the quit is not held up by it. */
bool quitRequestedBySignal();

/** Called last by the application's shutdown; nothing to do on Linux. */
void endProcessAfterShutdown (int exitCode);
} // namespace zarn::platform
