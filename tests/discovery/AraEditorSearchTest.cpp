// The ARA editor search against bundles on disk: module information, a fake probe whose
// behaviour the bundle's name chooses (run as a real child process), the in-process
// fallback with its marker, and the list file.

#include "discovery/AraEditorSearch.h"
#include "discovery/BundleFixture.h"
#include "platform/ChildProcessRunner.h"
#include "support/TestSupport.h"
#include "discovery/ProbeScope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>

using zarn::plugins::AraEditorSearch;
using zarn::plugins::FoundAraEditor;
using zarn::plugins::ModuleFacts;

namespace
{
const juce::File fakeProbe (ZARN_FAKE_PROBE);
const juce::File abortingModule (ZARN_ABORTING_MODULE);
const juce::File loadInProcess (ZARN_LOAD_IN_PROCESS);

using zarn::test::ProbeScope;

// Long enough for a loaded machine, short enough that a hung fake probe costs little.
constexpr int fakeProbeLimitMs = 3000;


// Makes a folder that passes for a bundle: only an empty Contents folder, so it has no module
// information and no module file. The search must then ask the probe, and the fake probe reacts to
// the bundle's name. createDirectory also makes the missing parents, so a relative path such as
// "a/b/c/Deep.vst3" works in one call.
juce::File bundleAt (const juce::File& root, const juce::String& relativePath)
{
    auto bundle = root.getChildFile (relativePath);
    bundle.getChildFile ("Contents").createDirectory();
    return bundle;
}

// Writes the text to Contents/Resources/moduleinfo.json inside a new bundle. The Resources folder
// is made first so the text lands where readModuleInfo looks, and the bundle can be described
// without starting a probe.
juce::File moduleInfoBundle (const juce::File& root, const juce::String& relativePath, const juce::String& json)
{
    auto bundle = bundleAt (root, relativePath);
    auto file = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
    file.getParentDirectory().createDirectory();
    file.replaceWithText (json);
    return bundle;
}

// Builds module information in the form with a trailing comma after every member and every array
// element, which readModuleInfo must accept. The version is always "2.0.0". With an empty araClass
// no "ARA Main Factory Class" entry is written, so the bundle describes a plain effect. For
// example, moduleInfo ("Alpha", "Maker", "Alpha ARA") later yields the id "ara.maker.alpha".
juce::String moduleInfo (const juce::String& name, const juce::String& vendor, const juce::String& araClass)
{
    juce::String json = "{\n  \"Name\": \"" + name + "\",\n  \"Version\": \"2.0.0\",\n"
                        "  \"Factory Info\": { \"Vendor\": \"" + vendor + "\", },\n  \"Classes\": [\n"
                        "    { \"Category\": \"Audio Module Class\", \"Name\": \"" + name + "\", },\n";
    if (araClass.isNotEmpty())
        json << "    { \"Category\": \"ARA Main Factory Class\", \"Name\": \"" + araClass + "\", },\n";
    return json + "  ],\n}\n";
}

// Keeps the list's order, so the comparisons below check the order of the editors as well as which
// ones are present.
juce::StringArray paths (const std::vector<FoundAraEditor>& list)
{
    juce::StringArray out;
    for (auto& e : list)
        out.add (e.path);
    return out;
}

// One line per probed bundle, written by the fake probe into the file named by
// ZARN_FAKE_PROBE_LOG. A log that was never written reads as empty text and gives an empty array,
// which means no probe ran.
juce::StringArray probedBundles (const juce::File& log)
{
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

// Measured on the steady clock, so a change of the wall clock during a test cannot shorten or
// stretch the time measured.
long long elapsedMs (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

//==============================================================================
TEST (AraEditorSearch, IdentifiersAndAlignmentNames)
{
    // The id is "ara.", the vendor and then the name, joined by a dot. Each part keeps only its
    // letters and digits, in lower case: "Celemony Software GmbH" gives "celemonysoftwaregmbh".
    EXPECT_EQ (AraEditorSearch::editorIdFor ("Celemony Software GmbH", "Melodyne 5"), "ara.celemonysoftwaregmbh.melodyne5");
    // Letters outside ASCII are dropped, not converted. "Ünïcode Näme!" loses Ü, ï, ä, the space
    // and the "!", which leaves "ncodenme"; "A-B_C" becomes "abc".
    EXPECT_EQ (AraEditorSearch::editorIdFor ("A-B_C", juce::String::fromUTF8 ("Ünïcode Näme!")), "ara.abc.ncodenme");
    // Empty parts still give both dots, so an id always has three parts.
    EXPECT_EQ (AraEditorSearch::editorIdFor ("", ""), "ara..");

    struct Case
    {
        juce::String name, araClass;
        bool alignment;
    };
    // The match ignores case, spaces, hyphens and underscores, so "R e-v_o ice" counts as
    // "revoice". The ARA class is checked as well as the name, as the VocAlign factory class
    // shows. A name that only resembles a listed word, such as "Vocal Aligner", is not taken.
    const Case cases[] = {
        { "Revoice Pro", "", true },
        { "VocALign Ultra", "", true },
        { "Voc-Align_Project", "", true },
        { "SYNC VX", "", true },
        { "R e-v_o ice", "", true },
        { "Pitch Editor", "com.maker.VocAlignFactory", true },
        { "Melodyne", "Melodyne ARA", false },
        { "Vocal Aligner", "", false }, // "vocalaligner" does not hold "vocalign"
        { "Zarn Test Aligner", "Zarn Test AlignerAra", false },
        { "", "", false },
    };
    for (const auto& c : cases)
    {
        // Names the failing case in the test output, since all cases run in one loop.
        SCOPED_TRACE (c.name + " / " + c.araClass);
        EXPECT_EQ (AraEditorSearch::isAlignmentPlugin (c.name, c.araClass), c.alignment);
    }
}

TEST (AraEditorSearch, CollectsBundlesUpToThreeFolderLevelsAndNeverEntersOne)
{
    zarn::test::TemporaryFolder root, other;
    // The tree tests depth and entering. Bundles in root itself are at level 0. "a/b/c/Deep.vst3"
    // is at level 3 and is found. TooDeep is at level 4 and is not. Bundles nested inside another
    // bundle are never found, while the outer bundle itself is.
    const auto top = bundleAt (root.path(), "Top.vst3");
    // An upper-case extension counts, so the extension check ignores case.
    const auto upper = bundleAt (root.path(), "UPPER.VST3");
    const auto fourDeep = bundleAt (root.path(), "a/b/c/Deep.vst3");
    bundleAt (root.path(), "a/b/c/d/TooDeep.vst3");
    bundleAt (root.path(), "Top.vst3/Contents/Nested.vst3");
    bundleAt (root.path(), "a/Nest.vst3/Inner/Nested.vst3");
    const auto nest = root.file ("a/Nest.vst3");
    root.file ("a/Plain.txt").replaceWithText ("x");
    const auto fileBundle = root.file ("a/File.vst3");
    // The extension alone decides: a plain file named .vst3 is a candidate, while Plain.txt is
    // not.
    fileBundle.replaceWithText ("a file with the extension is taken too");
    const auto otherBundle = bundleAt (other.path(), "vendor/lower.vst3");
    // A link to a folder is followed.
    ASSERT_TRUE (other.file ("vendor").createSymbolicLink (root.file ("a/b/linked"), true));

    // The same root twice gives each bundle once, and a root that is a plain file without the
    // extension adds nothing. The symbolic link root/a/b/linked leads to other/vendor, so
    // lower.vst3 is found twice under two paths: once through the link at level 3 and once
    // directly under the other root.
    const auto found = AraEditorSearch::findVst3Candidates ({ root.path(), other.path(), root.path(), root.file ("a/Plain.txt") }, 3);
    juce::StringArray names;
    for (auto& f : found)
        names.add (f.getRelativePathFrom (root.path().getParentDirectory()));

    std::vector<juce::File> expected { fourDeep, fileBundle, nest, root.file ("a/b/linked/lower.vst3"), top, upper, otherBundle };
    // The search returns its candidates sorted by full path, ignoring case, so the expected list
    // is sorted the same way before the items are compared one by one.
    std::sort (expected.begin(), expected.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
    ASSERT_EQ (found.size(), expected.size()) << names.joinIntoString (", ");
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ (found[i], expected[i]) << i << ": " << names.joinIntoString (", ");

    // A root that does not exist gives an empty list rather than a failure.
    EXPECT_TRUE (AraEditorSearch::findVst3Candidates ({ root.file ("missing") }, 3).empty());
    // With a depth of 0 only the bundles lying directly in the root are collected.
    EXPECT_EQ (AraEditorSearch::findVst3Candidates ({ root.path() }, 0).size(), 2u); // Top, UPPER
}

TEST (AraEditorSearch, ReadsModuleInformationWithTrailingCommas)
{
    zarn::test::TemporaryFolder root;
    struct Case
    {
        const char* name;
        juce::String json;
        std::optional<ModuleFacts> facts;
    };
    // Only the capitalised keys count: "Name", "Version", "Factory Info"/"Vendor" and "Classes"
    // with "Category". The name and the ARA class come from the first class of each category. A
    // non-empty version or vendor on the first audio class replaces the module's own. A version
    // given as a number gives its digits, and an object or array where text belongs gives empty
    // text.
    const Case cases[] = {
        { "trailing commas before } and ]",
          moduleInfo ("Spectral Editor", "Maker Inc", "Spectral ARA"),
          ModuleFacts { "Spectral Editor", "Maker Inc", "2.0.0", "Spectral ARA" } },
        { "commas and brackets inside strings are kept",
          "{ \"Version\": \"1, ]\", \"Factory Info\": { \"Vendor\": \"A, }\\\", B\", },"
          " \"Classes\": [ { \"Category\": \"Audio Module Class\", \"Name\": \"x,]\" , } , ] , }",
          ModuleFacts { "x,]", "A, }\", B", "1, ]", "" } },
        { "class version and vendor fill in, first classes win",
          "{ \"Version\": \"1.0\", \"Classes\": ["
          " { \"Category\": \"ARA Main Factory Class\", \"Name\": \"First ARA\" },"
          " { \"Category\": \"Audio Module Class\", \"Name\": \"One\", \"Version\": \"3.1\", \"Vendor\": \"Class Vendor\" },"
          " { \"Category\": \"Audio Module Class\", \"Name\": \"Two\", \"Version\": \"9\" },"
          " { \"Category\": \"ARA Main Factory Class\", \"Name\": \"Second ARA\" } ] }",
          ModuleFacts { "One", "Class Vendor", "3.1", "First ARA" } },
        { "an empty class version keeps the module's", "{ \"Version\": \"1.0\", \"Classes\": [ { \"Category\": \"Audio Module Class\", \"Name\": \"N\", \"Version\": \"\" } ] }",
          ModuleFacts { "N", "", "1.0", "" } },
        { "a comma at the very end is kept (and the text still parses)", "{ \"Version\": \"4\" },", ModuleFacts { "", "", "4", "" } },
        { "objects and arrays where text belongs give empty text, numbers their digits",
          "{ \"Version\": 3, \"Factory Info\": { \"Vendor\": { \"x\": 1 } },"
          " \"Classes\": [ { \"Category\": \"Audio Module Class\", \"Name\": [ \"N\" ], \"Vendor\": \"V\" } ] }",
          ModuleFacts { "", "V", "3", "" } },
        { "not an object", "[ 1, 2, ]", std::nullopt },
        { "not JSON", "Version = 4", std::nullopt },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own bundle, M1.vst3, M2.vst3 and so on, so no case can read the file
        // of another.
        auto bundle = moduleInfoBundle (root.path(), "M" + juce::String (++n) + ".vst3", c.json);
        const auto facts = AraEditorSearch::readModuleInfo (bundle);
        // Presence is asserted first, so the fields of an expected nullopt are never dereferenced.
        ASSERT_EQ (facts.has_value(), c.facts.has_value());
        if (facts)
        {
            EXPECT_EQ (facts->name, c.facts->name);
            EXPECT_EQ (facts->vendor, c.facts->vendor);
            EXPECT_EQ (facts->version, c.facts->version);
            EXPECT_EQ (facts->araClass, c.facts->araClass);
        }
    }
    // A bundle without moduleinfo.json gives no facts, which is what sends a bundle to the probe.
    EXPECT_FALSE (AraEditorSearch::readModuleInfo (bundleAt (root.path(), "None.vst3")).has_value());
}

//==============================================================================
TEST (AraEditorSearch, EveryKindOfProbeRunLandsInItsListWithinTheLimit)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder root, storage;
    const int limitMs = 2000;
    // The fake probe with a 2000 ms limit, short enough to keep this test fast while the hang
    // cases run into it.
    ProbeScope probe (fakeProbe, limitMs);

    enum Lands { editors, alignment, unchecked, nowhere };
    struct Case
    {
        const char* bundle;
        Lands lands;
        juce::String name; // of the listed editor
    };
    // Only NoFacts (exit 2) and Plain (an answer without an ARA class) land nowhere without being
    // treated as crashes. Every other failure lands in the unchecked list.
    const Case cases[] = {
        { "Good Editor", editors, "Good Editor" },
        { "NoFacts Effect", nowhere, {} },                 // exit 2: no facts, not a crash
        { "Fail Effect", unchecked, {} },                  // exit 1
        { "Crash Effect", unchecked, {} },                 // killed by a signal
        { "Hang Effect", unchecked, {} },                  // silent until killed at the limit
        { "NoLine Effect", unchecked, {} },                // exit 0 without an answer
        { "NotJson Effect", unchecked, {} },               // an answer that is no object
        { "Plain Effect", nowhere, {} },                   // an answer without an ARA class
        { "Several Answers", editors, "Several Answers" }, // the last prefixed line counts
        { "Flood Talker", editors, "Flood Talker" },       // 16 MiB before the answer
        { "EndlessFlood Talker", unchecked, {} },          // never stops talking
        { "Revoice Fake", alignment, "Revoice Fake" },
    };
    // None of these bundles has module information, so every one of them needs a probe run.
    for (const auto& c : cases)
        bundleAt (root.path(), juce::String (c.bundle) + ".vst3");

    AraEditorSearch search;
    search.setStorageFolder (storage.path());
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = search.search ({ root.path() }, {});
    const auto ms = elapsedMs (start);

    // The probes run side by side; the hung ones end at the limit.
    EXPECT_GE (ms, limitMs - 50);
    EXPECT_LT (ms, limitMs * 2 + 6000);
    // All 12 bundles count as candidates, including those that end nowhere.
    EXPECT_EQ (outcome.candidateCount, (int) std::size (cases));
    // The home and the storage are new, so there are no earlier crashes to skip.
    EXPECT_TRUE (outcome.skipped.isEmpty());
    EXPECT_TRUE (outcome.error.isEmpty());

    const auto listed = paths (search.editors());
    const auto setAside = paths (search.alignmentPlugins());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        const auto path = root.file (juce::String (c.bundle) + ".vst3").getFullPathName();
        EXPECT_EQ (listed.contains (path), c.lands == editors);
        EXPECT_EQ (setAside.contains (path), c.lands == alignment);
        EXPECT_EQ (outcome.unchecked.contains (path), c.lands == unchecked);
        // Every unchecked bundle is also recorded as crashed, so a failed exit, a signal, a
        // timeout, a missing answer and a malformed answer are all treated alike.
        EXPECT_EQ (search.crashedModules().contains (path), c.lands == unchecked);
    }
    // Three bundles are editors: Good Editor, Several Answers and Flood Talker. Revoice Fake is
    // set aside as alignment and is not counted.
    EXPECT_EQ (outcome.foundCount, 3);

    // The fake probe answers with the file name as the plug-in name, "Fake Vendor" as the vendor,
    // "1.2.3" as the version and the name plus " ARA" as the class. "Good Editor" therefore gets
    // the id "ara.fakevendor.goodeditor".
    for (auto& e : search.editors())
    {
        SCOPED_TRACE (e.path);
        EXPECT_EQ (e.name, juce::File (e.path).getFileNameWithoutExtension());
        EXPECT_EQ (e.vendor, "Fake Vendor");
        EXPECT_EQ (e.version, "1.2.3");
        EXPECT_EQ (e.araClass, e.name + " ARA");
        EXPECT_EQ (e.id, AraEditorSearch::editorIdFor ("Fake Vendor", e.name));
        EXPECT_FALSE (e.manual);
    }
}

TEST (AraEditorSearch, ACrashedBundleIsSkippedByLaterSearchesWithoutStartingTheProbe)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder root, storage, logs;
    ProbeScope probe (fakeProbe, fakeProbeLimitMs);
    const auto log = logs.file ("probe.log");
    // The fake probe writes each bundle it is started for into this log, which shows which bundles
    // cost a probe run.
    zarn::test::ScopedEnvironment env ("ZARN_FAKE_PROBE_LOG", log.getFullPathName());

    const auto failing = bundleAt (root.path(), "Fail Once.vst3");
    const auto good = bundleAt (root.path(), "Good.vst3");

    {
        AraEditorSearch search;
        search.setStorageFolder (storage.path());
        // The first search runs in its own block, so the second object below starts fresh and can
        // only learn of the crash from the list file.
        const auto first = search.search ({ root.path() }, {});
        EXPECT_EQ (first.unchecked, juce::StringArray (failing.getFullPathName()));
        EXPECT_EQ (first.candidateCount, 2);
    }

    // Another process later: the crash was kept in the file.
    log.deleteFile();
    AraEditorSearch search;
    search.setStorageFolder (storage.path());
    // setStorageFolder already loads the list file, so the crash is known before any search runs.
    EXPECT_EQ (search.crashedModules(), juce::StringArray (failing.getFullPathName()));
    const auto second = search.search ({ root.path() }, {});
    EXPECT_EQ (second.skipped, juce::StringArray (failing.getFullPathName()));
    EXPECT_TRUE (second.unchecked.isEmpty());
    // A skipped bundle is not counted among the candidates: of the two bundles only Good is
    // counted.
    EXPECT_EQ (second.candidateCount, 1);
    EXPECT_EQ (probedBundles (log), juce::StringArray (good.getFullPathName()));
    EXPECT_EQ (search.crashedModules(), juce::StringArray (failing.getFullPathName()));
}

TEST (AraEditorSearch, OwnExcludedAndDescribedBundlesStartNoProbe)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder root, storage, logs;
    ProbeScope probe (fakeProbe, fakeProbeLimitMs);
    const auto log = logs.file ("probe.log");
    zarn::test::ScopedEnvironment env ("ZARN_FAKE_PROBE_LOG", log.getFullPathName());

    // Bundles whose name begins with Zarn, in either case, are the program's own. They are neither
    // probed nor counted.
    bundleAt (root.path(), "Zarn EDIT Bridge.vst3");
    bundleAt (root.path(), "zarn lowercase.vst3");
    const auto equal = bundleAt (root.path(), "Catalogued.vst3");
    bundleAt (root.path(), "Outer.vst3");
    bundleAt (root.path(), "Vendor/InsideExcluded.vst3");
    const auto described = moduleInfoBundle (root.path(), "Described.vst3", moduleInfo ("Described", "Info Maker", "Described ARA"));
    const auto probed = bundleAt (root.path(), "Probed.vst3");

    AraEditorSearch search;
    search.setStorageFolder (storage.path());
    // An exact bundle path excludes that bundle. A path to a file inside a bundle excludes the
    // whole bundle (Outer). A folder excludes every bundle below it (InsideExcluded). A relative
    // path and empty text match nothing and exclude nothing.
    const juce::StringArray excluded { equal.getFullPathName(),
                                       root.file ("Outer.vst3/Contents/x86_64-linux/Outer.so").getFullPathName(),
                                       root.file ("Vendor").getFullPathName(),
                                       "relative/path.vst3", "" };
    const auto outcome = search.search ({ root.path() }, excluded);
    // Only Described and Probed remain. Described is read from its module information, so the log
    // shows that just Probed started a probe.
    EXPECT_EQ (outcome.candidateCount, 2);
    EXPECT_EQ (outcome.foundCount, 2);
    EXPECT_EQ (probedBundles (log), juce::StringArray (probed.getFullPathName()));
    EXPECT_EQ (paths (search.editors()), juce::StringArray (described.getFullPathName(), probed.getFullPathName()));
    ASSERT_TRUE (search.find ("ara.infomaker.described").has_value());
    // The version comes from the module information ("2.0.0"), and the id is built from the vendor
    // "Info Maker".
    EXPECT_EQ (search.find ("ara.infomaker.described")->version, "2.0.0");
}

TEST (AraEditorSearch, ProgressIsReportedFromZeroToTheLastBundle)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder root, storage, empty;
    ProbeScope probe (fakeProbe, fakeProbeLimitMs);
    for (int i = 0; i < 6; ++i)
        bundleAt (root.path(), "Editor " + juce::String (i) + ".vst3");
    moduleInfoBundle (root.path(), "Described.vst3", moduleInfo ("Described", "Maker", "D ARA"));

    AraEditorSearch search;
    search.setStorageFolder (storage.path());

    std::mutex lock;
    std::vector<std::pair<int, int>> calls;
    // The record is guarded by a lock, so the list stays whole if reports arrive from more than
    // one thread.
    const auto record = [&] (int done, int total)
    {
        const std::lock_guard<std::mutex> sl (lock);
        calls.emplace_back (done, total);
    };

    // Nothing to inspect: still one call (0, 0).
    EXPECT_EQ (search.search ({ empty.path() }, {}, record).candidateCount, 0);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0], std::make_pair (0, 0));

    calls.clear();
    // Six plain bundles and one described bundle give 7 candidates. The reports are one (0, 7) at
    // the start and then one report for each finished bundle.
    EXPECT_EQ (search.search ({ root.path() }, {}, record).candidateCount, 7);
    ASSERT_EQ (calls.size(), 8u);
    EXPECT_EQ (calls[0], std::make_pair (0, 7));
    // The done counts are compared as a set because the bundles finish in no fixed order; each of
    // the counts 1 to 7 must appear.
    std::set<int> done;
    for (std::size_t i = 1; i < calls.size(); ++i)
    {
        EXPECT_EQ (calls[i].second, 7);
        done.insert (calls[i].first);
    }
    EXPECT_EQ (done, (std::set<int> { 1, 2, 3, 4, 5, 6, 7 }));
}

TEST (AraEditorSearch, HandAddedEditorsSurviveSearchesAndReplaceFoundOnes)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder root, elsewhere, storage;
    ProbeScope probe (fakeProbe, fakeProbeLimitMs);
    const auto foundBundle = moduleInfoBundle (root.path(), "Alpha.vst3", moduleInfo ("Alpha", "Maker", "Alpha ARA"));
    const auto other = bundleAt (root.path(), "Other.vst3");
    // Another copy with the same vendor and name, outside the searched folders.
    const auto chosen = moduleInfoBundle (elsewhere.path(), "Alpha Copy.vst3", moduleInfo ("Alpha", "Maker", "Alpha ARA"));
    const auto handOnly = bundleAt (elsewhere.path(), "Hand Only.vst3");

    AraEditorSearch search;
    search.setStorageFolder (storage.path());
    search.search ({ root.path() }, {});
    // Alpha is read from its module information and Other is probed.
    ASSERT_EQ (paths (search.editors()), juce::StringArray (foundBundle.getFullPathName(), other.getFullPathName()));

    // Adding a bundle whose id equals a found editor's replaces that editor.
    juce::String error;
    FoundAraEditor added;
    // A hand-added bundle whose id matches a found editor replaces that editor. The filled entry
    // is marked manual and keeps the chosen path.
    ASSERT_TRUE (search.addManual (chosen, error, &added)) << error;
    EXPECT_TRUE (added.manual);
    EXPECT_EQ (added.id, "ara.maker.alpha");
    EXPECT_EQ (added.path, chosen.getFullPathName());
    ASSERT_TRUE (search.addManual (handOnly, error)) << error;
    // The remaining found editor stays in place, and hand-added editors follow in the order they
    // were added.
    EXPECT_EQ (paths (search.editors()), juce::StringArray (other.getFullPathName(), chosen.getFullPathName(), handOnly.getFullPathName()));

    // A later search keeps the hand-added ones first and does not list the found twin again.
    const auto again = search.search ({ root.path() }, {});
    // foundCount is 2 although only Other is listed from this search. Alpha is still found, but
    // the hand-added entry with its id hides it.
    EXPECT_EQ (again.foundCount, 2);
    EXPECT_EQ (paths (search.editors()), juce::StringArray (chosen.getFullPathName(), handOnly.getFullPathName(), other.getFullPathName()));
    EXPECT_TRUE (search.find ("ara.maker.alpha")->manual);

    // Kept in the file.
    AraEditorSearch reloaded;
    reloaded.setStorageFolder (storage.path());
    // The reloaded object shows the same order, so the file keeps the hand-added editors first.
    EXPECT_EQ (paths (reloaded.editors()), paths (search.editors()));

    // Removing: only hand-added ones, then the search finds the bundle again.
    EXPECT_FALSE (search.removeManual ("ara.fakevendor.other"));
    EXPECT_FALSE (search.removeManual ("ara.nobody.nothing"));
    EXPECT_TRUE (search.removeManual ("ara.maker.alpha"));
    EXPECT_FALSE (search.find ("ara.maker.alpha").has_value());
    // Once the hand-added Alpha is gone, the next search lists the found bundle again, not marked
    // manual.
    search.search ({ root.path() }, {});
    EXPECT_EQ (search.find ("ara.maker.alpha")->path, foundBundle.getFullPathName());
    EXPECT_FALSE (search.find ("ara.maker.alpha")->manual);
}

TEST (AraEditorSearch, AddingByHandRefusesWhatEditCannotOpen)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder root, storage;
    ProbeScope probe (fakeProbe, fakeProbeLimitMs);
    AraEditorSearch search;
    search.setStorageFolder (storage.path());

    struct Case
    {
        juce::File bundle;
        juce::String error;
    };
    // Each kind of refusal has its own message. A missing path or a non-.vst3 bundle fails first.
    // NoFacts (exit 2) and Fail (exit 1) cannot be read. Plain answers without an ARA class. An
    // alignment plug-in is named in its message.
    const Case cases[] = {
        { root.file ("Missing.vst3"), "Choose a .vst3 plug-in." },
        { bundleAt (root.path(), "Editor.component"), "Choose a .vst3 plug-in." },
        { bundleAt (root.path(), "NoFacts Thing.vst3"), "This plug-in could not be read." },
        { bundleAt (root.path(), "Fail Thing.vst3"), "This plug-in could not be read." },
        { bundleAt (root.path(), "Plain Thing.vst3"), "This plug-in isn't an editor EDIT can open." },
        { moduleInfoBundle (root.path(), "VA.vst3", moduleInfo ("VocAlign Project", "Maker", "VA ARA")),
          "VocAlign Project lines up timing; it isn't an editor, so EDIT can't open it." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle.getFileName());
        juce::String error;
        FoundAraEditor out;
        // A marker value shows that a refused bundle leaves the caller's entry untouched.
        out.id = "untouched";
        EXPECT_FALSE (search.addManual (c.bundle, error, &out));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (out.id, "untouched");
    }
    EXPECT_TRUE (search.editors().empty());
    // addManual does not record a crash, so a bundle tried by hand is not skipped by later
    // searches.
    EXPECT_TRUE (search.crashedModules().isEmpty()); // a crash found by hand is not recorded
}

//==============================================================================
TEST (AraEditorSearch, TheListFileIsMultiLineJsonWithCrLfInKeyOrder)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder root, storage;
    ProbeScope probe (fakeProbe, fakeProbeLimitMs);
    bundleAt (root.path(), "Good Editor.vst3");
    bundleAt (root.path(), "Revoice Fake.vst3");
    bundleAt (root.path(), "Fail Effect.vst3");

    AraEditorSearch search;
    search.setStorageFolder (storage.path());
    search.search ({ root.path() }, {});

    // The file is read as raw bytes, so the line endings and the first byte are seen exactly as
    // written.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (search.listFile().loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_EQ (search.listFile(), storage.file ("ara-editors.json"));
    EXPECT_TRUE (text.startsWith ("{\r\n")) << text;
    EXPECT_NE ((unsigned char) bytes[0], 0xEF); // no byte-order mark
    // Counts each line feed not preceded by a carriage return. Every line must end in CR LF.
    int bareLineFeeds = 0;
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ++bareLineFeeds;
    EXPECT_EQ (bareLineFeeds, 0);
    EXPECT_TRUE (text.contains ("\r\n  \"version\": 1,\r\n"));

    // Finds each key, in turn, after the place where the previous key was found. A key that is
    // missing, or that only occurs earlier, makes indexOf return -1 or an earlier position, and
    // the order fails. "version" appears twice: first the file's version, then the editor's own
    // field.
    const auto order = [&text] (std::initializer_list<const char*> keys)
    {
        int at = -1;
        for (auto* k : keys)
        {
            const auto next = text.indexOf (at + 1, "\"" + juce::String (k) + "\":");
            if (next <= at)
                return false;
            at = next;
        }
        return true;
    };
    EXPECT_TRUE (order ({ "version", "editors", "id", "name", "vendor", "version", "path", "araClass", "manual", "crashed", "alignment" })) << text;

    const auto parsed = juce::JSON::parse (text);
    // Good Editor is the only editor. Fail Effect is in the crashed list, and Revoice Fake is in
    // the alignment list.
    EXPECT_EQ (parsed["editors"].size(), 1);
    EXPECT_EQ (parsed["editors"][0]["manual"], juce::var (false));
    EXPECT_EQ (parsed["crashed"][0].toString(), root.file ("Fail Effect.vst3").getFullPathName());
    EXPECT_EQ (parsed["alignment"][0]["name"].toString(), "Revoice Fake");

    // A folder that cannot be written: the lists stay in memory and the search says so.
    AraEditorSearch blocked;
    // A plain file in place of the folder: saving fails, but the search keeps its lists in memory
    // and reports the error in its outcome.
    auto notAFolder = storage.file ("plain-file");
    notAFolder.replaceWithText ("x");
    blocked.setStorageFolder (notAFolder);
    EXPECT_EQ (blocked.search ({ root.path() }, {}).error, "The list of ARA editors could not be saved.");
    EXPECT_EQ (blocked.editors().size(), 1u);
    // A default-constructed search has no storage folder, so save returns false.
    EXPECT_FALSE (AraEditorSearch().save()); // no storage folder
}

TEST (AraEditorSearch, LoadingIsLenientAboutEntriesAndRefusesANonObject)
{
    zarn::test::TemporaryFolder storage;
    const auto file = storage.file ("ara-editors.json");
    // Of the editors only "One" is kept. Entries without an ARA class, with an empty id, with an
    // id that is not text, or that are not objects are dropped. Revoice Pro is moved into the
    // alignment list by its name. The crashed list loses the exact duplicate and the number, but
    // keeps the path that differs only in case.
    file.replaceWithText (R"({
        "editors": [
            { "id": "ara.a.one", "name": "One", "path": "/p/One.vst3", "araClass": "One ARA", "manual": true },
            { "id": "ara.a.noclass", "name": "No Class", "path": "/p/NoClass.vst3" },
            { "id": "", "name": "No Id", "path": "/p/NoId.vst3", "araClass": "X" },
            { "id": { "a": 1 }, "name": "Object Id", "path": "/p/ObjectId.vst3", "araClass": "X" },
            "not an object",
            { "id": "ara.a.revoice", "name": "Revoice Pro", "path": "/p/Revoice.vst3", "araClass": "R", "manual": "yes" }
        ],
        "crashed": [ "/p/Crashed.vst3", "/p/Crashed.vst3", "/p/crashed.vst3", 7 ],
        "alignment": [
            { "id": "ara.a.revoice", "name": "Revoice Pro", "path": "/p/Other.vst3", "araClass": "R" },
            { "id": "ara.a.sync", "name": "Sync", "path": "/p/Sync.vst3", "araClass": "S" }
        ]
    })");

    AraEditorSearch search;
    search.setStorageFolder (storage.path());
    ASSERT_EQ (search.editors().size(), 1u);
    EXPECT_EQ (search.editors()[0].id, "ara.a.one");
    EXPECT_TRUE (search.editors()[0].manual);
    EXPECT_EQ (search.editors()[0].vendor, "");
    ASSERT_EQ (search.alignmentPlugins().size(), 2u);
    // The Revoice entry from the editors list comes first. The alignment list's own entry with the
    // same id (/p/Other.vst3) is dropped, and the entry is not marked manual.
    EXPECT_EQ (search.alignmentPlugins()[0].path, "/p/Revoice.vst3");
    EXPECT_FALSE (search.alignmentPlugins()[0].manual);
    EXPECT_EQ (search.alignmentPlugins()[1].id, "ara.a.sync");
    EXPECT_EQ (search.crashedModules(), juce::StringArray ("/p/Crashed.vst3", "/p/crashed.vst3"));
    EXPECT_FALSE (search.find ("ara.a.revoice").has_value()); // the alignment list is not searched

    // A file that is not an object fails to load and clears every list; nothing from the earlier
    // load survives.
    file.replaceWithText ("[ { \"id\": \"x\" } ]");
    EXPECT_FALSE (search.load());
    EXPECT_TRUE (search.editors().empty());
    EXPECT_TRUE (search.crashedModules().isEmpty());

    // A missing file is no error: loading succeeds with empty lists.
    file.deleteFile();
    EXPECT_TRUE (search.load());
}

//==============================================================================
TEST (AraEditorSearch, WithoutTheProbeABundleIsLoadedHereBehindTheMarker)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder root, storage, logs;
    // The probe path leads nowhere, so the search falls back to loading the bundle in this
    // process.
    ProbeScope probe (root.file ("no probe here"), fakeProbeLimitMs);

    // The module copies the marker's content while it is being loaded, and is told to
    // spare this process.
    const auto bundle = zarn::test::installBundle (root.path(), "Marked.vst3", abortingModule);
    ASSERT_TRUE (zarn::test::moduleFileOf (bundle).existsAsFile());
    const auto report = logs.file ("marker-during-load.txt");
    AraEditorSearch search;
    search.setStorageFolder (storage.path());
    // The module copies the marker's content into the report while it loads, and SPARE keeps it
    // from ending this process.
    zarn::test::ScopedEnvironment marker ("ZARN_ABORTING_MODULE_MARKER", search.markerFile().getFullPathName());
    zarn::test::ScopedEnvironment copy ("ZARN_ABORTING_MODULE_REPORT", report.getFullPathName());
    zarn::test::ScopedEnvironment spare ("ZARN_ABORTING_MODULE_SPARE", "1");

    bool crashed = true;
    // The aborting module has no plug-in class, so no facts come back.
    EXPECT_FALSE (search.inspectGuarded (bundle, &crashed).has_value()); // no plug-in class
    // The report holds the bundle path, so the marker named this bundle while it was being loaded.
    // The marker is gone again once loading ends.
    EXPECT_EQ (report.loadFileAsString(), bundle.getFullPathName());
    EXPECT_FALSE (search.markerFile().exists());
    EXPECT_EQ (search.markerFile(), storage.file ("ara-search-in-progress.txt"));
}

TEST (AraEditorSearch, ABundleThatKilledTheLoadingProcessIsSkippedNextTime)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder root, storage;
    ProbeScope probe (root.file ("no probe here"), fakeProbeLimitMs);

    const auto deadly = zarn::test::installBundle (root.path(), "Deadly.vst3", abortingModule);
    ASSERT_TRUE (zarn::test::moduleFileOf (deadly).existsAsFile());

    // Another process loads it in process and dies; the marker stays behind.
    {
        zarn::platform::ChildProcessOptions options;
        options.timeLimitMs = 30000;
        // Without SPARE the module ends the helper process, which loads the bundle in process with
        // this storage folder. The helper must end by a signal, which leaves the marker behind.
        const auto run = zarn::platform::runChildProcess ({ loadInProcess.getFullPathName(), storage.path().getFullPathName(),
                                                            deadly.getFullPathName() },
                                                          options);
        ASSERT_EQ (run.ending, zarn::platform::ChildProcessResult::Ending::signalled);
    }
    const auto marker = storage.file ("ara-search-in-progress.txt");
    ASSERT_TRUE (marker.existsAsFile());
    EXPECT_EQ (marker.loadFileAsString(), deadly.getFullPathName());

    // The next search records it as crashed, skips it and removes the marker.
    AraEditorSearch search;
    search.setStorageFolder (storage.path());
    // The marker makes the search record the bundle as crashed, skip it without loading it, count
    // no candidates and delete the marker. The reloaded object shows that the crash was also saved
    // to the file.
    const auto outcome = search.search ({ root.path() }, {});
    EXPECT_EQ (outcome.skipped, juce::StringArray (deadly.getFullPathName()));
    EXPECT_EQ (outcome.candidateCount, 0);
    EXPECT_EQ (search.crashedModules(), juce::StringArray (deadly.getFullPathName()));
    EXPECT_FALSE (marker.exists());

    AraEditorSearch reloaded;
    reloaded.setStorageFolder (storage.path());
    EXPECT_EQ (reloaded.crashedModules(), juce::StringArray (deadly.getFullPathName()));
}

//==============================================================================
TEST (AraEditorSearch, AStoppingThreadKillsItsProbesAndKeepsTheLists)
{
    zarn::test::TemporaryHome home;
    zarn::test::TemporaryFolder root, storage;
    // With a 60 s limit the hanging probes would keep the search busy for a minute if the stop did
    // not end them.
    ProbeScope probe (fakeProbe, 60000);
    const auto kept = bundleAt (root.path(), "Kept Editor.vst3");

    AraEditorSearch search;
    search.setStorageFolder (storage.path());
    search.search ({ root.path() }, {});
    ASSERT_EQ (paths (search.editors()), juce::StringArray (kept.getFullPathName()));

    // Now the editor's bundle hangs its probe; a thread that runs the search is stopped.
    kept.deleteRecursively();
    for (int i = 0; i < 3; ++i)
        bundleAt (root.path(), "Hang " + juce::String (i) + ".vst3");

    struct SearchThread : juce::Thread
    {
        SearchThread (AraEditorSearch& s, const juce::File& r) : juce::Thread ("VST3 scan"), search (s), root (r) {}
        void run() override { outcome = search.search ({ root }, {}); }
        AraEditorSearch& search;
        juce::File root;
        AraEditorSearch::Outcome outcome;
    } thread (search, root.path());

    ASSERT_TRUE (thread.startThread());
    // Gives the search time to start its three probes before the stop.
    juce::Thread::sleep (500);
    const auto start = std::chrono::steady_clock::now();
    // stopThread (-1) waits with no time limit. The stop must be seen and the probes ended in
    // under 3 s, far below the 60 s limit.
    ASSERT_TRUE (thread.stopThread (-1));
    EXPECT_LT (elapsedMs (start), 3000);

    EXPECT_EQ (thread.outcome.candidateCount, 3);
    // Probes ended by our own stop are neither unchecked nor recorded as crashed.
    EXPECT_TRUE (thread.outcome.unchecked.isEmpty()); // our own stop is no crash
    EXPECT_TRUE (search.crashedModules().isEmpty());
    EXPECT_EQ (paths (search.editors()), juce::StringArray (kept.getFullPathName()));
}

TEST (AraEditorSearch, AHungProbeIsKilledAtTheRealTenSecondLimit)
{
    zarn::test::TemporaryFolder root;
    ProbeScope probe (fakeProbe, AraEditorSearch::defaultProbeTimeLimitMs);
    const auto bundle = bundleAt (root.path(), "Hang Forever.vst3");

    // Starts false, so the check below proves that the timeout sets the flag.
    bool crashed = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (AraEditorSearch::inspectInProbe (bundle, crashed).has_value());
    const auto ms = elapsedMs (start);
    EXPECT_TRUE (crashed);
    // At least 9990 ms shows that the default limit is about ten seconds. Below 16000 ms shows
    // that the hung probe is killed at that limit rather than left running.
    EXPECT_GE (ms, 9990);
    EXPECT_LT (ms, 16000);
}
