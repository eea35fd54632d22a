#pragma once

/*  Reading the counters our test plug-ins export (zarnTestPlugInCounter), and
    the check every test binary runs after each test: a test that made a loaded
    test plug-in count a broken ARA rule fails, unless it acknowledged that
    violation as deliberate. */

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zarn::test
{
/** The named counter of a test plug-in module that is loaded in this process
    (a .vst3 bundle or its module binary); -1 when the module is not loaded,
    does not export counters, or does not know the name. Loads nothing. */
int testPlugInCounter (const juce::File& bundleOrModuleBinary, const char* name);

/** Every loaded module that exports the counters, with its violation count. */
struct LoadedTestPlugIn
{
    std::string path;
    int violations = 0;
};
std::vector<LoadedTestPlugIn> loadedTestPlugIns();

/** The lines a module wrote for its violations first .. end-1 (those it still keeps). */
std::vector<std::string> testPlugInViolationLines (const std::string& modulePath, int first, int end);

/** Tells the after-test check that the running test breaks ARA rules on
    purpose, count more times (summed over all modules). */
void acknowledgeTestPlugInViolations (int count);

/** The listener that fails a test whose run raised a loaded test plug-in's
    violation count beyond what it acknowledged; TestMain installs it. */
std::unique_ptr<::testing::TestEventListener> makeTestPlugInViolationListener();
} // namespace zarn::test
