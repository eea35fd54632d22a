// The ARA editor search with the real probe against the built test plug-ins, installed
// into the user VST3 folder of a test home under names that are not our own.

#include "ara/ARAHosting.h"
#include "ara/TestHost.h"
#include "discovery/AraEditorSearch.h"
#include "discovery/PluginScanner.h"
#include "discovery/ScanFixtures.h"
#include "platform/ChildProcessRunner.h"
#include "support/TestSupport.h"
#include "discovery/ProbeScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using zarn::plugins::AraEditorSearch;

namespace
{
const juce::File realProbe (ZARN_PLUGIN_PROBE);

/** A copy of a built test plug-in under a name that is not our own. */
juce::File install (const juce::File& module, const juce::File& target)
{
    return zarn::test::scan::installBundle (target.getParentDirectory(), target.getFileName(), module);
}

using zarn::test::ProbeScope;

} // namespace

TEST (AraEditorSearchRealProbe, PrintsOneAnswerLineAndTheExitCodesOfItsProtocol)
{
    zarn::test::TemporaryFolder folder;
    const auto editor = install (zarn::test::scan::testEditorModule(), folder.file ("Some Editor.vst3"));
    ASSERT_TRUE (editor.isDirectory());

    zarn::platform::ChildProcessOptions options;
    options.timeLimitMs = 10000;
    const auto run = zarn::platform::runChildProcess ({ realProbe.getFullPathName(), editor.getFullPathName() }, options);
    ASSERT_TRUE (run.exitedWith (0)) << (int) run.ending << " " << run.exitCode << " " << run.output;
    juce::StringArray lines;
    lines.addLines (juce::String (run.output));
    lines.removeEmptyStrings();
    ASSERT_FALSE (lines.isEmpty());
    ASSERT_TRUE (lines[lines.size() - 1].startsWith ("ZARN-PROBE {")) << run.output;
    const auto answer = juce::JSON::parse (lines[lines.size() - 1].fromFirstOccurrenceOf ("ZARN-PROBE ", false, false));
    EXPECT_EQ (answer["name"].toString(), "Zarn Test Editor");
    EXPECT_EQ (answer["vendor"].toString(), "Zarn");
    EXPECT_TRUE (answer["version"].toString().isNotEmpty());
    EXPECT_EQ (answer["araClass"].toString(), arahost::araMainFactoryClassNames (editor)[0]);

    // A bundle without a plug-in class: exit 2; a call without a bundle: any other code.
    const auto empty = folder.file ("Empty.vst3");
    ASSERT_TRUE (empty.getChildFile ("Contents/x86_64-linux").createDirectory());
    EXPECT_TRUE (zarn::platform::runChildProcess ({ realProbe.getFullPathName(), empty.getFullPathName() }, options).exitedWith (2));
    EXPECT_TRUE (zarn::platform::runChildProcess ({ realProbe.getFullPathName(), folder.file ("Missing.vst3").getFullPathName() }, options).exitedWith (2));
    const auto usage = zarn::platform::runChildProcess ({ realProbe.getFullPathName() }, options);
    EXPECT_EQ (usage.ending, zarn::platform::ChildProcessResult::Ending::exited);
    EXPECT_NE (usage.exitCode, 0);
    EXPECT_NE (usage.exitCode, 2);
}

TEST (AraEditorSearchRealProbe, APlugInThatLeavesALineUnfinishedDoesNotHideTheAnswer)
{
    zarn::test::TemporaryFolder folder;
    const auto editor = install (zarn::test::scan::testEditorModule(), folder.file ("Talking Editor.vst3"));
    ASSERT_TRUE (editor.isDirectory());

    // A module loaded into the probe that prints without a line break and lets it live.
    zarn::test::ScopedEnvironment preload ("LD_PRELOAD", zarn::test::scan::abortingModule().getFullPathName());
    // In an AddressSanitizer build the preloaded module comes before the sanitizer's
    // runtime, which the runtime refuses unless told not to check the order.
    const char* asan = std::getenv ("ASAN_OPTIONS");
    zarn::test::ScopedEnvironment asanOrder ("ASAN_OPTIONS", juce::String (asan != nullptr ? asan : "") + (asan != nullptr && *asan != 0 ? ":" : "")
                                            + "verify_asan_link_order=0");
    zarn::test::ScopedEnvironment spare ("ZARN_ABORTING_MODULE_SPARE", "1");
    zarn::test::ScopedEnvironment say ("ZARN_ABORTING_MODULE_SAY", "loading, no line break");

    ProbeScope probe (realProbe);
    bool crashed = true;
    const auto facts = AraEditorSearch::inspectInProbe (editor, crashed);
    EXPECT_FALSE (crashed);
    ASSERT_TRUE (facts.has_value());
    EXPECT_EQ (facts->name, "Zarn Test Editor");
}

TEST (AraEditorSearchRealProbe, FindsTheInstalledTestPlugInsThroughTheProbe)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder storage;
    ProbeScope probe (realProbe);

    const auto userRoot = home.path().getChildFile (".vst3");
    const auto roots = zarn::discovery::standardVst3Roots();
    ASSERT_EQ (roots.back(), userRoot);
    const auto editor = install (zarn::test::scan::testEditorModule(), userRoot.getChildFile ("Vendor/Test Editor.vst3"));
    const auto aligner = install (zarn::test::scan::testAlignerModule(), userRoot.getChildFile ("Test Aligner.vst3"));
    const auto own = install (zarn::test::scan::testEditorModule(), userRoot.getChildFile ("Zarn Test Editor.vst3"));
    ASSERT_TRUE (editor.isDirectory() && aligner.isDirectory() && own.isDirectory());
    // The built bundles carry no module information, so only the probe can tell.
    ASSERT_FALSE (AraEditorSearch::readModuleInfo (editor).has_value());

    AraEditorSearch search;
    search.setStorageFolder (storage.path());
    const auto outcome = search.search (roots, {});
    EXPECT_TRUE (outcome.unchecked.isEmpty()) << outcome.unchecked.joinIntoString (", ");
    EXPECT_TRUE (outcome.error.isEmpty());

    const auto found = search.find ("ara.zarn.zarntesteditor");
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->path, editor.getFullPathName()); // never the "Zarn ..." copy
    EXPECT_EQ (found->name, "Zarn Test Editor");
    EXPECT_EQ (found->vendor, "Zarn");
    EXPECT_EQ (found->araClass, arahost::araMainFactoryClassNames (editor)[0]);
    EXPECT_FALSE (found->manual);

    // The test aligner's name holds none of the alignment words, so it is listed as an
    // editor like any other ARA plug-in.
    const auto alignerFound = search.find ("ara.zarn.zarntestaligner");
    ASSERT_TRUE (alignerFound.has_value());
    EXPECT_EQ (alignerFound->path, aligner.getFullPathName());
    EXPECT_TRUE (search.alignmentPlugins().empty());
}

TEST (AraEditorSearchRealProbe, LoadingInThisProcessGivesTheSameFacts)
{
    zarn::test::TemporaryFolder folder;
    const auto editor = install (zarn::test::scan::testEditorModule(), folder.file ("Loaded Editor.vst3"));
    ASSERT_TRUE (editor.isDirectory());
    const auto facts = AraEditorSearch::inspectByLoading (editor);
    ASSERT_TRUE (facts.has_value());
    EXPECT_EQ (facts->name, "Zarn Test Editor");
    EXPECT_EQ (facts->vendor, "Zarn");
    // In process the ARA class is the description's name, the flag coming from the module.
    EXPECT_EQ (facts->araClass, "Zarn Test Editor");

    zarn::test::TemporaryFolder empty;
    EXPECT_FALSE (AraEditorSearch::inspectByLoading (empty.file ("None.vst3")).has_value());
}
