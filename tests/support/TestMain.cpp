#include "support/TestPlugInCounters.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Every test executable runs with JUCE initialised (message manager on the main
// thread), as the application does; no test opens a window unless it says so.
// After each test, any loaded test plug-in that counted a broken ARA rule during
// it fails the test (unless the test acknowledged the violation).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (zarn::test::makeTestPlugInViolationListener().release());
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
