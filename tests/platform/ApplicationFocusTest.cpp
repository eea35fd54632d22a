#include "platform/ApplicationFocus.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

TEST (ApplicationFocus, PolicyAndActiveFlagFollowTakeAndYield)
{
    yieldApplicationFocus();
    EXPECT_EQ (applicationActivationPolicy(), ActivationPolicy::accessory);
    EXPECT_FALSE (applicationIsActive());

    int activations = 0;
    setApplicationActivatedCallback ([&] { ++activations; });

    takeApplicationFocus();
    EXPECT_EQ (applicationActivationPolicy(), ActivationPolicy::regular);
    EXPECT_TRUE (applicationIsActive());
    EXPECT_EQ (activations, 0); // delivered later, like the system's notice
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (activations, 1);

    takeApplicationFocus(); // already active: no second notice
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (activations, 1);

    // With no window visible, the deferred yield makes the application an accessory again.
    yieldApplicationFocusIfNoVisibleWindowsDeferred();
    EXPECT_TRUE (applicationIsActive());
    zarn::test::dispatchPendingMessages();
    EXPECT_FALSE (applicationIsActive());
    EXPECT_EQ (applicationActivationPolicy(), ActivationPolicy::accessory);

    clearApplicationActivatedCallback();
    takeApplicationFocus();
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (activations, 1);
    yieldApplicationFocus();
}

TEST (ApplicationFocus, DeferredTakeIsRegularAtOnceAndActiveLater)
{
    yieldApplicationFocus();
    takeApplicationFocusDeferred();
    EXPECT_EQ (applicationActivationPolicy(), ActivationPolicy::regular);
    EXPECT_FALSE (applicationIsActive());
    zarn::test::dispatchPendingMessages();
    EXPECT_TRUE (applicationIsActive());
    yieldApplicationFocus();
}

TEST (ApplicationFocus, ControlPermissionNameFollowsTheMajorVersion)
{
    struct Case { int major; const char* name; };
    const Case cases[] = { { 0, "Accessibility" }, { 14, "Accessibility" }, { 26, "Accessibility" },
                           { 27, "Device Control and Data Access" } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.major);
        zarn::platform::setMajorVersionProviderForTesting ([&] { return c.major; });
        EXPECT_STREQ (zarn::platform::controlPermissionName(), c.name);
    }
    zarn::platform::setMajorVersionProviderForTesting (nullptr);
    EXPECT_STREQ (zarn::platform::controlPermissionName(), "Accessibility");
}

namespace
{
volatile std::sig_atomic_t interruptsSeenBefore = 0;

void recordInterrupt (int)
{
    interruptsSeenBefore = interruptsSeenBefore + 1;
}

/** What a handler installed before ours does with SIGINT. */
void setInterruptHandler (void (*handler) (int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGINT, &action, nullptr);
}
} // namespace

// Ctrl+C is noted for the limited waits and still reaches the handler that was there before
// (JUCE's, in the application); SIGTERM reaches it too. Each case runs in a child process of
// its own: the note cannot be taken back.
TEST (ApplicationFocus, InterruptIsNotedThenHandedToTheHandlerInstalledBefore)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            setInterruptHandler (recordInterrupt);
            zarn::platform::keepProcessResponsiveInBackground();
            zarn::platform::keepProcessResponsiveInBackground(); // a second call must not hand SIGINT to itself
            if (zarn::platform::quitRequestedBySignal())
                std::_Exit (2);
            ::raise (SIGINT);
            if (! zarn::platform::quitRequestedBySignal())
                std::_Exit (3);
            if (interruptsSeenBefore != 1)
                std::_Exit (4);
            ::raise (SIGTERM);
            std::_Exit (interruptsSeenBefore == 2 ? 0 : 5);
        },
        ::testing::ExitedWithCode (0), "");

    // With no handler before it, SIGINT still ends the process as it did.
    EXPECT_EXIT (
        {
            setInterruptHandler (SIG_DFL);
            zarn::platform::keepProcessResponsiveInBackground();
            ::raise (SIGINT);
            std::_Exit (zarn::platform::quitRequestedBySignal() ? 6 : 7);
        },
        ::testing::KilledBySignal (SIGINT), "");
}
