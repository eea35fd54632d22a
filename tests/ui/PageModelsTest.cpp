#include "ui/PageModels.h"
#include "ui/WordingTestSupport.h"

#include <gtest/gtest.h>

using namespace ui;

TEST (PageModels, DefaultsAreNeutralAndHideActions)
{
    const OverviewModel overview;
    for (const auto* row : { &overview.align, &overview.edit })
    {
        EXPECT_EQ (row->tone, Tone::neutral);
        EXPECT_TRUE (row->actionText.isEmpty());
        EXPECT_EQ (row->actionPage, RuntimePage::align);
        EXPECT_FALSE (row->primaryAction);
    }
    EXPECT_EQ (overview.headlineTone, Tone::neutralBanner);
    EXPECT_TRUE (overview.actionText.isEmpty());
    EXPECT_EQ (overview.actionPage, RuntimePage::overview);
    EXPECT_EQ (overview.liveTone, Tone::neutral);

    const ActivityInfo activity;
    EXPECT_EQ (activity.blockerTone, Tone::warning);
    EXPECT_EQ (activity.bridgeTone, Tone::neutral);
    EXPECT_EQ (activity.deviceErrorTime.toMilliseconds(), 0);
    EXPECT_TRUE (activity.steps.empty());

    const UpdateModel update;
    EXPECT_EQ (update.kind, UpdateModel::neverChecked);
    EXPECT_LT (update.lastChecked.toMilliseconds(), 1);

    EXPECT_EQ (StepTracker::Step().state, StepTracker::Step::waiting);
    EXPECT_EQ (static_cast<int> (RuntimePage::plugIns), 4);
    EXPECT_EQ (static_cast<int> (RuntimePage::about), 8);
    EXPECT_EQ (static_cast<int> (StatusIndicator::error), 5);
}
