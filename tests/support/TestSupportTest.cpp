#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (TemporaryHome, PointsHomeAtAFreshFolderAndRestoresIt)
{
    auto before = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    juce::File inside;
    {
        zarn::test::TemporaryHome home;
        inside = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        EXPECT_EQ (inside, home.path());
        EXPECT_TRUE (inside.isDirectory());
        EXPECT_NE (inside, before);
    }
    EXPECT_FALSE (inside.exists());
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory), before);
}
