#pragma once

// Plug-in bundles for scan-pass tests and benchmarks, and a scan pass run in a child
// process for the bundles that take their host down.

#include "discovery/BundleFixture.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace zarn::test::scan
{
/** The test aligner's code behind a VST3 entry that reports "VocAlign" by "Synchro Arts". */
juce::File catalogAlignerModule();

/** A module whose loading aborts the process. */
juce::File abortingModule();

/** The module file of a built test plug-in bundle. */
juce::File testAlignerModule();
juce::File testEditorModule();

/** The Info.plist entries of the catalogued VocAlign 7 for macOS. */
std::vector<std::pair<juce::String, juce::String>> vocAlign7Plist();

using zarn::test::installBundle;
using zarn::test::moduleFileOf;

/** Overwrites the bundle's module in place with the aborting module, padded to the same
    size, and gives it back its modification time: the bundle's file facts do not change. */
bool swapInAbortingModule (const juce::File& bundle);

/** One published plug-in as the child reports it. */
struct ChildPlugin
{
    juce::String integrationId;
    int state = 0;
    juce::String path;
    juce::String failure;
};

/** How a scan pass in a child process ended and what it published. */
struct ChildPass
{
    bool exited = false;   // exited normally (exitCode holds the code)
    int exitCode = -1;
    int signal = 0;        // the signal that ended it, or 0
    int phase = -1;
    bool usedCache = false;
    juce::String interrupted;
    juce::String failure;
    std::vector<ChildPlugin> plugins;
};

/** Runs one pass of a fresh PluginScanner in a child process under the current HOME. */
ChildPass runPassInChild (bool force);
} // namespace zarn::test::scan
