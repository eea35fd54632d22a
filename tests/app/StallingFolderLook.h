#pragma once

// A look at the Set's folder that hangs, as one on a share that stopped answering does,
// until the test lets it go; it then looks for real.

#include "app/MainWindow.h"

#include <atomic>
#include <memory>

namespace zarn::test
{
struct StallingFolderLook
{
    juce::WaitableEvent entered, release;
    std::atomic<int> left { 0 };

    /** Makes the window's folder looks hang (each up to 20 s, which no limit under test
        reaches) and gives them limitMs. */
    static std::shared_ptr<StallingFolderLook> install (MainWindow& window, int limitMs)
    {
        auto stall = std::make_shared<StallingFolderLook>();
        window.setOutputFolderChoice ([stall] (const juce::String& set, const juce::File& own, const juce::String& tag,
                                               juce::String& log)
        {
            stall->entered.signal();
            stall->release.wait (20000);
            const auto folder = MainWindow::lookForCommittedOutputFolder (set, own, tag, log);
            ++stall->left;
            return folder;
        });
        MainWindow::AlignActionLimits limits;
        limits.setFolderMs = limitMs;
        window.setAlignActionLimits (limits);
        return stall;
    }
};
} // namespace zarn::test
