#include "ui/PageModels.h"
#include "ui/WordingTestSupport.h"

#include <gtest/gtest.h>

using namespace ui;
using namespace zarn::test;

// The controller keeps one activity model per page and applies new facts to it in place;
// whatever the previous facts put there must not survive into the next page state.
TEST (PageModels, AnActivityModelAppliedToNewFactsKeepsNothingFromTheOldOnes)
{
    struct Case { const char* name; copy::Product product; FactsEdit blocking; const char* action; RuntimePage page; bool reveals; };
    const Case cases[] = {
        { "EDIT without its Bridge", copy::EDIT, noBridge, "Find EDIT Bridge", RuntimePage::overview, true },
        { "EDIT without its editor", copy::EDIT, editMissing, "Go to Plug-Ins", RuntimePage::plugIns, false },
        { "ALIGN with a plug-in problem", copy::ALIGN, alignProblem, "Go to Plug-Ins", RuntimePage::plugIns, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto apply = [&c] (ActivityInfo& info, const copy::PlatformFacts& facts)
        {
            if (c.product == copy::EDIT)
                copy::applyEditActivity (info, facts, {});
            else
                copy::applyAlignActivity (info, facts, {});
        };

        ActivityInfo info;
        info.clipText = "Lead Vox"; // the caller's own field
        apply (info, readyWith (c.blocking));
        ASSERT_TRUE (info.blocked);
        ASSERT_EQ (info.actionText, juce::String (c.action));
        ASSERT_EQ (info.actionPage, c.page);
        ASSERT_EQ (info.actionFindsEditBridge, c.reveals);
        ASSERT_TRUE (info.actionTooltip.isNotEmpty());
        const auto blockedStatus = info.status;

        apply (info, allReady());
        EXPECT_FALSE (info.blocked);
        EXPECT_TRUE (info.actionText.isEmpty());
        EXPECT_TRUE (info.actionTooltip.isEmpty());
        EXPECT_EQ (info.actionPage, RuntimePage::overview);
        EXPECT_FALSE (info.actionFindsEditBridge);
        EXPECT_NE (info.status, blockedStatus);
        EXPECT_EQ (info.clipText, "Lead Vox");
        if (c.product == copy::EDIT)
        {
            EXPECT_EQ (info.bridgeState, "Working");
            EXPECT_EQ (info.bridgeTone, Tone::positive);
        }

        // Applied again to the same facts, the model is the same: nothing accumulates.
        const auto steps = info.steps.size();
        apply (info, allReady());
        EXPECT_EQ (info.steps.size(), steps);
    }
}
