#include "platform/ApplicationFocus.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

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
