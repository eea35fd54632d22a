/*
 * Exercises PluginScanner against a temporary home folder: settings loading, migration and
 * refusal, default and qualification choices, custom locations, the discovery cache, the crash
 * marker, and whole scan passes. Some tests put the scanner into a chosen phase with a chosen
 * plugin list through PluginScannerTestAccess::publish instead of scanning. Others run real scan()
 * passes over bundle folders built with makeBundle, whose modules cannot be loaded. Each TEST_F
 * fixture builds its TemporaryHome before its scanner, so every file the scanner resolves lies
 * under that home.
 */
#include "discovery/PluginScanner.h"

#include "discovery/BundleFixture.h"
#include "storage/DataRoots.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;

// Gives the tests direct calls into the scanner for publishing a finished result and for editing
// the crash marker, without running a scan pass.
struct PluginScannerTestAccess
{
    // Wraps the plugins in a ScanResult with the given phase and publishes it as a pass's outcome.
    // The default phaseComplete is what setters that wait for a finished discovery accept.
    static void publish (PluginScanner& scanner, std::vector<DiscoveredPlugin> plugins,
                         std::uint8_t phase = PluginScanner::phaseComplete)
    {
        PluginScanner::ScanResult result;
        result.plugins = std::move (plugins);
        result.phase = phase;
        scanner.publishScanResult (std::move (result));
    }

    static void removeFromCrashMarker (PluginScanner& scanner, const juce::File& bundle)
    {
        scanner.removeFromCrashMarker (bundle);
    }
};

namespace
{
// Integration ids exactly as the scanner's catalog rows spell them; every comparison in these
// tests is an exact string match.
const juce::String kVocAlign7 = "integration.synchroarts.vocalign-7.vst3";
const juce::String kMelodyne = "integration.celemony.melodyne.vst3";
const juce::String kRePitch = "integration.synchroarts.repitch.vst3";

// Fills only id, state, ARA capability and path; every other DiscoveredPlugin field keeps its
// default. The path defaults to "/p.vst3", so a published plugin has a non-empty path unless a
// test passes "".
DiscoveredPlugin plugin (const juce::String& id, IntegrationState state, bool ara, const juce::String& path = "/p.vst3")
{
    DiscoveredPlugin p;
    p.integrationId = id;
    p.state = state;
    p.araCapable = ara;
    p.path = path;
    return p;
}

// Reads the raw settings file so tests can check the exact JSON text that was written, including
// key order.
std::string settingsText (const PluginScanner& scanner) { return scanner.getSettingsFile().loadFileAsString().toStdString(); }

// Members are built in declaration order: home first, so the scanner's paths resolve under the
// temporary home. error receives the message of each refused setter call.
class PluginScannerTest : public ::testing::Test
{
protected:
    zarn::test::TemporaryHome home;
    PluginScanner scanner;
    juce::String error;
};
} // namespace

TEST_F (PluginScannerTest, FilesLiveInTheApplicationDataRoot)
{
    auto root = zarn::storage::applicationDataRoot();
    EXPECT_TRUE (root.isAChildOf (home.path()));
    EXPECT_EQ (scanner.getSettingsFile(), root.getChildFile ("integration-settings.json"));
    EXPECT_EQ (scanner.getCacheFile(), root.getChildFile ("discovery-cache.json"));
    EXPECT_EQ (scanner.getCrashMarkerFile(), root.getChildFile ("RecentlyCrashedPluginsList"));
    // A new scanner is idle at generation 0; each scan() pass counts it up by one, as the cache
    // test sees 1 and then 2.
    EXPECT_EQ (scanner.getScanPhase(), PluginScanner::phaseIdle);
    EXPECT_EQ (scanner.getScanGeneration(), 0u);

    // Two system roots, then the .vst3 folder in the home. plainBundle later places its bundles in
    // that third root, so they become scan candidates.
    auto roots = PluginScanner::standardSearchRoots();
    ASSERT_EQ (roots.size(), 3u);
    EXPECT_EQ (roots[0].getFullPathName(), "/usr/lib/vst3");
    EXPECT_EQ (roots[1].getFullPathName(), "/usr/local/lib/vst3");
    EXPECT_EQ (roots[2], home.path().getChildFile (".vst3"));
}

// A schema 2 file holds the EDIT choice only in editQualificationSelection. Loading moves it into
// editDefault, clears the selection, raises schemaVersion to 4, adds the newer *Custom keys, and
// writes the file back.
TEST_F (PluginScannerTest, SettingsAreReadOnceAndMigrated)
{
    auto file = scanner.getSettingsFile();
    file.getParentDirectory().createDirectory();
    // Kept custom values, here proCustom, survive the migration unchanged.
    const std::string old = "{\"schemaVersion\":2,\"alignDefault\":\"\",\"editDefault\":\"\",\"proCustom\":\"/x/VocAlign6Pro.vst3\","
                            "\"standardCustom\":\"\",\"melodyneCustom\":\"\",\"voviousCustom\":\"\","
                            "\"editQualificationSelection\":\"integration.celemony.melodyne.vst3\"}";
    file.replaceWithText (old);

    EXPECT_TRUE (scanner.loadSettings());
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::edit), kMelodyne);
    EXPECT_EQ (scanner.getCustomLocation ("integration.synchroarts.vocalign-pro.vst3"), "/x/VocAlign6Pro.vst3");
    // Exact text: compact JSON, no white space, keys in a fixed order that differs from the old
    // file's. Custom keys missing from the old file are written as empty strings.
    EXPECT_EQ (settingsText (scanner),
               "{\"schemaVersion\":4,\"alignDefault\":\"\",\"editDefault\":\"integration.celemony.melodyne.vst3\","
               "\"editQualificationSelection\":\"\",\"proCustom\":\"/x/VocAlign6Pro.vst3\",\"standardCustom\":\"\","
               "\"vocalign7Custom\":\"\",\"melodyneCustom\":\"\",\"repitchCustom\":\"\",\"spectralayersCustom\":\"\","
               "\"voviousCustom\":\"\",\"voiceassistCustom\":\"\"}");

    // Read once: a change on disk is not seen until the storage folder is set again.
    file.replaceWithText ("{}");
    // The "{}" now on disk is not seen, because the values stay cached. setStorageFolder on the
    // same folder drops the cache, and the reload refuses the object without its fields, so the
    // EDIT default reads empty.
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::edit), kMelodyne);
    scanner.setStorageFolder (file.getParentDirectory());
    EXPECT_FALSE (scanner.loadSettings());
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::edit), "");
}

// Each refused file yields false and empty settings, and is left untouched, as the unchanged size
// shows. The next successful change writes a complete settings file over it.
TEST_F (PluginScannerTest, RefusedFilesGiveEmptySettingsAndStayUntilTheNextChange)
{
    struct Case { const char* name; std::string bytes; };
    // The prefix {"schemaVersion":4 is 18 characters, then 65537 - 19 = 65518 spaces, then "}".
    // That makes 65537 bytes, one past the 64 KiB limit, while the JSON itself stays valid.
    const Case cases[] = {
        { "empty file", "" },
        { "65537 bytes", "{\"schemaVersion\":4" + std::string (65537 - 19, ' ') + "}" },
        { "array", "[]" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh scanner per case, so each file is read anew inside the same temporary home.
        PluginScanner fresh;
        auto file = fresh.getSettingsFile();
        file.getParentDirectory().createDirectory();
        file.replaceWithData (c.bytes.data(), c.bytes.size());
        EXPECT_FALSE (fresh.loadSettings());
        EXPECT_EQ (fresh.getDefaultIntegration (ModuleId::align), "");
        EXPECT_EQ (file.getSize(), (juce::int64) c.bytes.size());

        // A successful change after a refusal writes the full settings, including the empty
        // repitchCustom key.
        ASSERT_TRUE (fresh.useAutomaticLocation (kRePitch, error)) << error;
        EXPECT_NE (settingsText (fresh).find ("\"repitchCustom\":\"\""), std::string::npos);
    }
}

// Checks run in order: first whether the id is a valid default for the module (even while idle),
// then whether discovery has finished, then the state of the published plugin. Each step has its
// own message.
TEST_F (PluginScannerTest, DefaultsNeedACompletedScanAndAQualifiedPlugin)
{
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::edit, kVocAlign7, error));
    EXPECT_EQ (error, "That integration is not a valid default for this product.");
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::align, "integration.other.vst3", error));
    EXPECT_EQ (error, "That integration is not a valid default for this product.");

    // The scanner is still idle here, so a valid ALIGN id gets the wait message; the message names
    // the module.
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::align, kVocAlign7, error));
    EXPECT_EQ (error, "Wait for plugin discovery to finish before choosing an ALIGN default.");
    // An inspecting phase also counts as unfinished, even though a result has been published.
    PluginScannerTestAccess::publish (scanner, {}, PluginScanner::phaseInspecting);
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::edit, kMelodyne, error));
    EXPECT_EQ (error, "Wait for plugin discovery to finish before choosing an EDIT default.");

    // Both candidates are unsupportedVersion. ALIGN refuses the one that is not ARA-capable, and
    // EDIT refuses anything short of a qualified, ready plugin.
    PluginScannerTestAccess::publish (scanner, { plugin (kVocAlign7, IntegrationState::unsupportedVersion, false),
                                                 plugin (kMelodyne, IntegrationState::unsupportedVersion, true) });
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::align, kVocAlign7, error));
    EXPECT_EQ (error, "Choose an installed VocAlign integration; untested versions remain marked as untested.");
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::edit, kMelodyne, error));
    EXPECT_EQ (error, "Only a qualified, ready EDIT integration can be a default.");

    // The build grades every catalog match unsupportedVersion: ALIGN takes an ARA-capable one.
    PluginScannerTestAccess::publish (scanner, { plugin (kVocAlign7, IntegrationState::unsupportedVersion, true),
                                                 plugin (kMelodyne, IntegrationState::ready, true) });
    // A successful set clears error to the empty string.
    EXPECT_TRUE (scanner.setDefaultIntegration (ModuleId::align, kVocAlign7, error)) << error;
    EXPECT_EQ (error, "");
    EXPECT_TRUE (scanner.setDefaultIntegration (ModuleId::edit, kMelodyne, error)) << error;
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::align), kVocAlign7);

    // A second scanner in the same home reads both defaults from disk, so a successful set was
    // also saved.
    PluginScanner reread;
    EXPECT_EQ (reread.getDefaultIntegration (ModuleId::align), kVocAlign7);
    EXPECT_EQ (reread.getDefaultIntegration (ModuleId::edit), kMelodyne);
}

// Only explicit EDIT qualification candidates may be selected. Here the kMelodyne entry is
// published loadFailed with an empty path and is refused as no longer available.
TEST_F (PluginScannerTest, FoundEditorDefaultAndQualificationSelection)
{
    PluginScannerTestAccess::publish (scanner, { plugin (kRePitch, IntegrationState::detectedUnqualified, true),
                                                 plugin (kMelodyne, IntegrationState::loadFailed, true, "") });

    EXPECT_FALSE (scanner.setEditQualificationIntegration (kVocAlign7, error));
    EXPECT_EQ (error, "That integration is not an explicit EDIT qualification candidate.");
    EXPECT_FALSE (scanner.setEditQualificationIntegration (kMelodyne, error));
    EXPECT_EQ (error, "That EDIT qualification candidate is no longer available.");
    // An accepted selection is read back and also written into the settings file.
    EXPECT_TRUE (scanner.setEditQualificationIntegration (kRePitch, error)) << error;
    EXPECT_EQ (scanner.getEditQualificationIntegration(), kRePitch);
    EXPECT_NE (settingsText (scanner).find ("\"editQualificationSelection\":\"integration.synchroarts.repitch.vst3\""), std::string::npos);

    // "ARA.editor" is refused and "ara.anything" is accepted, so the check tells these two
    // spellings apart. A refusal leaves the qualification selection as it was.
    EXPECT_FALSE (scanner.setFoundEditDefault ("ARA.editor", error));
    EXPECT_EQ (error, "That editor is not a valid default for EDIT.");
    EXPECT_EQ (scanner.getEditQualificationIntegration(), kRePitch);
    EXPECT_TRUE (scanner.setFoundEditDefault ("ara.anything", error));
    // Accepting a found editor as the EDIT default clears the qualification selection.
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::edit), "ara.anything");
    EXPECT_EQ (scanner.getEditQualificationIntegration(), "");

    // Once the published phase is phaseStarting, selection waits for discovery again.
    PluginScannerTestAccess::publish (scanner, {}, PluginScanner::phaseStarting);
    EXPECT_FALSE (scanner.setEditQualificationIntegration (kRePitch, error));
    EXPECT_EQ (error, "Wait for plugin discovery to finish before choosing an EDIT editor.");
}

// Each setter reports its own save error. The qualification selection is not kept when its save
// fails, while a default is kept in memory.
TEST_F (PluginScannerTest, FailedSavesAreReported)
{
    // A plain file where the storage folder should be: nothing can be written below it.
    auto blocked = home.path().getChildFile ("blocked");
    blocked.replaceWithText ("x");
    scanner.setStorageFolder (blocked);
    // kRePitch published as experimental still passes the qualification checks, so the refusal
    // below comes from saving.
    PluginScannerTestAccess::publish (scanner, { plugin (kRePitch, IntegrationState::experimental, true),
                                                 plugin (kMelodyne, IntegrationState::supported, true) });

    EXPECT_FALSE (scanner.saveSettings());
    EXPECT_FALSE (scanner.setEditQualificationIntegration (kRePitch, error));
    EXPECT_EQ (error, "The EDIT qualification selection could not be saved.");
    EXPECT_EQ (scanner.getEditQualificationIntegration(), "");
    // Clearing the selection goes through the same save and fails with its own message.
    EXPECT_FALSE (scanner.setEditQualificationIntegration ("", error));
    EXPECT_EQ (error, "The EDIT qualification selection could not be cleared.");

    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::edit, kMelodyne, error));
    EXPECT_EQ (error, "The default could not be saved.");
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::edit), kMelodyne); // kept in memory
    EXPECT_FALSE (scanner.setFoundEditDefault ("ara.x", error));
    EXPECT_EQ (error, "The default could not be saved.");
    EXPECT_FALSE (scanner.useAutomaticLocation (kRePitch, error));
    EXPECT_EQ (error, "Automatic location could not be saved.");
    // saveCache writes into the same blocked folder and reports false.
    EXPECT_FALSE (scanner.saveCache ({}, "macos", "x86_64"));
}

// Each invalid custom location is refused with its message and leaves the stored location empty.
// No case leaves a crash marker behind, including the one whose bundle is inspected.
TEST_F (PluginScannerTest, CustomLocationChecks)
{
    auto vst3 = home.path().getChildFile (".vst3");
    // The plist carries an identifier key and the bundle holds a module file; the fixture's module
    // cannot be loaded.
    auto bundle = zarn::test::makeBundle (vst3.getChildFile ("VocAlign.vst3"),
                                          { { { "CFBundleIdentifier", "com.synchroarts.VocAlign" } }, { { "VocAlign.so", "7.0.11" } } });
    vst3.getChildFile ("Plain").createDirectory();

    struct Case { const char* name; juce::String id; juce::File bundle; juce::String error; };
    // Cases cover an id with no location target, a missing bundle, a folder without the .vst3
    // extension, an over-long path, and a bundle that exposes no plug-in.
    const Case cases[] = {
        { "id of no macOS row", "integration.other.vst3", bundle, "This integration is not an explicit P05 location target." },
        { "missing bundle", kVocAlign7, vst3.getChildFile ("Missing.vst3"), "Choose the exact VST3 plug-in for VocAlign 7." },
        { "folder without the extension", kVocAlign7, vst3.getChildFile ("Plain"), "Choose the exact VST3 plug-in for VocAlign 7." },
        { "a path too long to store", kVocAlign7,
          vst3.getChildFile (juce::String::repeatedString (juce::String::repeatedString ("d", 250) + "/", 9) + "VocAlign.vst3"), "That plugin location is too long to store safely." },
        // The fixture's module cannot be loaded, so the format lists no plug-in in it.
        { "bundle without a loadable plug-in", kVocAlign7, bundle, "The selected bundle did not expose the expected Synchro Arts identity." },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The long path is created on disk first, so its refusal comes from the length check and
        // not from the bundle being absent.
        if (c.error.startsWith ("That plugin location"))
            c.bundle.createDirectory();
        EXPECT_FALSE (scanner.setCustomLocation (c.id, c.bundle, error));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (scanner.getCustomLocation (c.id), "");
    }
    EXPECT_FALSE (scanner.getCrashMarkerFile().exists());
}

// The file is written after the scanner exists, yet the first getter sees it, so settings are read
// on first use and not at construction.
TEST_F (PluginScannerTest, LongCustomLocationsSurviveTheSettingsFile)
{
    // 2048 bytes is the longest text the file keeps.
    const auto path = "/" + juce::String::repeatedString ("p", 2042) + ".vst3";
    // "/" + 2042 × "p" + ".vst3" is 1 + 2042 + 5 = 2048 bytes, exactly at the limit.
    ASSERT_EQ (path.getNumBytesAsUTF8(), 2048u);
    auto file = scanner.getSettingsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("{\"schemaVersion\":4,\"alignDefault\":\"\",\"editDefault\":\"\",\"proCustom\":\"\",\"standardCustom\":\"\","
                          "\"melodyneCustom\":\"\",\"voviousCustom\":\"\",\"vocalign7Custom\":\"" + path + "\"}");
    EXPECT_EQ (scanner.getCustomLocation (kVocAlign7), path);
    // Saving an unrelated change rewrites the whole file, and the long path must survive that
    // rewrite, as the second scanner confirms.
    ASSERT_TRUE (scanner.useAutomaticLocation (kRePitch, error));

    PluginScanner reread;
    EXPECT_EQ (reread.getCustomLocation (kVocAlign7), path);
}

// The cache keeps a 2048-character path ("/" + 2047 × "c") and the platform and architecture
// strings passed to saveCache.
TEST_F (PluginScannerTest, CacheFileRoundTripAndSizeLimit)
{
    zarn::discovery::CacheData item;
    item.plugin.integrationId = kRePitch;
    item.plugin.module = ModuleId::edit;
    item.plugin.name = "RePitch";
    item.plugin.manufacturer = "Synchro Arts";
    item.plugin.description.pluginFormatName = "VST3";
    item.plugin.path = "/" + juce::String::repeatedString ("c", 2047);
    item.plugin.state = IntegrationState::notDetected;
    item.plugin.failure = "No matching plugin bundle was found at this location.";
    item.plugin.launchVisible = item.plugin.loadValidationPermitted = true;

    ASSERT_TRUE (scanner.saveCache ({ item }, "macos", "x86_64"));
    // The written cache has no trailing newline.
    EXPECT_FALSE (scanner.getCacheFile().loadFileAsString().endsWith ("\n"));

    std::vector<zarn::discovery::CacheData> items;
    juce::String platform, architecture;
    ASSERT_TRUE (scanner.loadCache (items, platform, architecture));
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].plugin.path, item.plugin.path);
    EXPECT_EQ (platform, "macos");
    EXPECT_EQ (architecture, "x86_64");

    // The reader takes files of at most 64 KiB, white space or not.
    auto text = scanner.getCacheFile().loadFileAsString();
    // Pads the file with spaces to 65537 characters (all ASCII, so also bytes), one past 64 KiB.
    // The loader refuses it, and the out list is emptied rather than left with the earlier items.
    scanner.getCacheFile().replaceWithText (text + juce::String::repeatedString (" ", 65537 - text.length()));
    EXPECT_FALSE (scanner.loadCache (items, platform, architecture));
    EXPECT_TRUE (items.empty());
    scanner.getCacheFile().deleteFile();
    // A missing cache file also loads as false.
    EXPECT_FALSE (scanner.loadCache (items, platform, architecture));
}

//==============================================================================
// Scan pass

namespace
{
const juce::String kVocAlignPro = "integration.synchroarts.vocalign-pro.vst3";
const juce::String kVocAlignStandard = "integration.synchroarts.vocalign-standard.vst3";
const juce::String kSpectraLayers = "integration.steinberg.spectralayers.vst3";
const juce::String kVovious = "integration.vovious.vovious.vst3";
const juce::String kVoiceAssist = "integration.noiseworks.voiceassist.vst3";

// Failure texts a pass records for a missing bundle, for a candidate named in the crash marker,
// and for a bundle whose module yields no VST3 description.
const char* const kNotFound = "No matching plugin bundle was found at this location.";
const char* const kInterrupted = "The previous discovery was interrupted while inspecting this candidate. Press Rescan to retry.";
const char* const kNoDescription = "The candidate was found but did not expose a readable VST3 description.";

// The check inside is non-fatal, so an unreadable cache fails the test but still returns the
// (empty) list.
std::vector<zarn::discovery::CacheData> cachedItems (PluginScanner& scanner)
{
    std::vector<zarn::discovery::CacheData> items;
    juce::String platform, architecture;
    EXPECT_TRUE (scanner.loadCache (items, platform, architecture));
    return items;
}

// A bundle folder whose module cannot be loaded: inspecting it loads no code.
juce::File plainBundle (const juce::File& home, const juce::String& name)
{
    // The module file is named after the bundle without its extension ("RePitch.vst3" gives
    // "RePitch.so") and holds plain text, so inspecting it fails without running code. The plist
    // is empty.
    return zarn::test::makeBundle (home.getChildFile (".vst3").getChildFile (name), { {}, { { name.upToLastOccurrenceOf (".", false, false) + ".so", "not a module" } } });
}

// Writes a schema 4 settings file where only vocalign7Custom is set; every other choice is empty.
void writeSettings (PluginScanner& scanner, const juce::String& vocAlign7Custom)
{
    auto file = scanner.getSettingsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("{\"schemaVersion\":4,\"alignDefault\":\"\",\"editDefault\":\"\",\"proCustom\":\"\",\"standardCustom\":\"\","
                          "\"melodyneCustom\":\"\",\"voviousCustom\":\"\",\"vocalign7Custom\":\"" + vocAlign7Custom + "\"}");
}

// Runs one pass on a thread that has been asked to exit before the pass starts.
class StoppedScanThread : public juce::Thread
{
public:
    explicit StoppedScanThread (PluginScanner& s) : juce::Thread ("VST3 scan"), scanner (s) {}
    void run() override
    {
        // The exit request is raised before scan() starts, so the pass sees it from its first
        // check.
        signalThreadShouldExit();
        scanner.scan();
    }

private:
    PluginScanner& scanner;
};
} // namespace

// Candidate order follows the catalog: 8 rows, the first two with two bundle names each and the
// rest with one, giving 10 names. Each name is paired with every standard root.
TEST (PluginScanCandidates, FollowTheCatalogRootsAndCustomLocations)
{
    zarn::test::TemporaryHome home;
    const auto roots = zarn::discovery::standardVst3Roots();
    const char* const namesInOrder[] = { "VocAlign6Pro.vst3", "VocALignPro.vst3", "VocAlign6Standard.vst3", "VocALignStandard.vst3",
                                         "VocAlign.vst3", "Melodyne.vst3", "RePitch.vst3", "SpectraLayers.vst3", "Vovious.vst3",
                                         "VoiceAssist.vst3" };

    // Three standard roots here, so ten bundle names give 30 candidates, row by row, every
    // root in order within a row.
    auto all = zarn::discovery::scanCandidates ({});
    ASSERT_EQ (all.size(), 30u);
    size_t i = 0;
    // Within a row, roots are the outer loop and names the inner. Row r starts at name 0, 2, or r
    // + 2; for example row 2 starts at index 4, "VocAlign.vst3". Rows 0 and 1 take 2 × 2 × 3 = 12
    // entries, so row 2 occupies indices 12 to 14.
    for (int row = 0; row < 8; ++row)
    {
        const auto firstName = row == 0 ? 0 : row == 1 ? 2 : row + 2;
        const auto nameCount = row < 2 ? 2 : 1;
        for (auto& root : roots)
            for (int n = 0; n < nameCount; ++n, ++i)
            {
                SCOPED_TRACE (i);
                EXPECT_EQ (all[i].bundle, root.getChildFile (namesInOrder[firstName + n]));
                EXPECT_EQ (all[i].source, zarn::discovery::LocationSource::automatic);
            }
    }

    struct Case { const char* name; juce::String location; size_t count; bool customCandidate; };
    // An absolute custom location for kVocAlign7 (row 2) replaces that row's three automatic
    // candidates with one custom candidate: 30 - 3 + 1 = 28, placed at index 12. A relative one
    // drops the three candidates and adds nothing, leaving 27.
    const Case cases[] = {
        { "absolute custom location", "/opt/plugins/Mine.vst3", 28, true },
        { "relative custom location", "plugins/Mine.vst3", 27, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto list = zarn::discovery::scanCandidates ({ { kVocAlign7, c.location } });
        ASSERT_EQ (list.size(), c.count);
        auto own = std::count_if (list.begin(), list.end(), [] (auto& x) { return juce::String (x.entry->id.data(), x.entry->id.size()) == kVocAlign7; });
        EXPECT_EQ (own, c.customCandidate ? 1 : 0);
        if (c.customCandidate)
        {
            EXPECT_EQ (list[12].bundle.getFullPathName(), c.location);
            EXPECT_EQ (list[12].source, zarn::discovery::LocationSource::custom);
        }
    }

    // One bundle reached twice for one row is one candidate; another source is another.
    std::vector<zarn::discovery::CandidateSpec> list;
    auto& row = zarn::discovery::kCatalog[0];
    zarn::discovery::addCandidate (list, row, juce::File ("/a/X.vst3"), zarn::discovery::LocationSource::automatic);
    zarn::discovery::addCandidate (list, row, juce::File ("/a/X.vst3"), zarn::discovery::LocationSource::automatic);
    zarn::discovery::addCandidate (list, row, juce::File ("/a/X.vst3"), zarn::discovery::LocationSource::custom);
    zarn::discovery::addCandidate (list, zarn::discovery::kCatalog[1], juce::File ("/a/X.vst3"), zarn::discovery::LocationSource::custom);
    zarn::discovery::addCandidate (list, row, juce::File(), zarn::discovery::LocationSource::automatic);
    EXPECT_EQ (list.size(), 3u);
}

// Guards that no candidate path exists on this machine; otherwise the expected counts and states
// below would not hold.
TEST_F (PluginScannerTest, EmptySystemCachesEveryCandidateAsNotDetectedAndReusesIt)
{
    const auto candidates = zarn::discovery::scanCandidates ({});
    for (auto& c : candidates)
        ASSERT_FALSE (c.bundle.exists()) << "this machine has " << c.bundle.getFullPathName();

    // A first pass inspects every candidate. Candidates not found are not listed by getPlugins,
    // and a successful pass leaves no crash marker file.
    scanner.scan();
    EXPECT_EQ (scanner.getScanPhase(), PluginScanner::phaseComplete);
    EXPECT_EQ (scanner.getScanGeneration(), 1u);
    EXPECT_FALSE (scanner.usedCache());
    EXPECT_TRUE (scanner.getPlugins().empty());
    EXPECT_FALSE (scanner.hasARAPlugins());
    EXPECT_EQ (scanner.getLastFailure(), "");
    EXPECT_FALSE (scanner.getCrashMarkerFile().exists());

    // The cache holds all 30 candidates, in the order scanCandidates gives them, each notDetected
    // with facts.exists false.
    auto items = cachedItems (scanner);
    ASSERT_EQ (items.size(), 30u);
    for (size_t i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (items[i].plugin.path, candidates[i].bundle.getFullPathName());
        EXPECT_EQ (items[i].plugin.state, IntegrationState::notDetected);
        EXPECT_EQ (items[i].plugin.failure, kNotFound);
        EXPECT_FALSE (items[i].facts.exists);
    }

    const auto cacheText = scanner.getCacheFile().loadFileAsString();
    // With unchanged candidate facts, the second pass reuses the cache, counts the generation up
    // to 2, and does not rewrite the file.
    scanner.scan();
    EXPECT_TRUE (scanner.usedCache());
    EXPECT_EQ (scanner.getScanPhase(), PluginScanner::phaseComplete);
    EXPECT_EQ (scanner.getScanGeneration(), 2u);
    EXPECT_TRUE (scanner.getPlugins().empty());
    EXPECT_EQ (scanner.getCacheFile().loadFileAsString(), cacheText);

    // scan (true) forces inspection even though the cache matches.
    scanner.scan (true);
    EXPECT_FALSE (scanner.usedCache());

    // A bundle appearing at a candidate path changes its facts: the next pass inspects.
    auto rePitch = plainBundle (home.path(), "RePitch.vst3");
    // A bundle appearing at a candidate path changes its facts, so the first pass inspects it. The
    // second pass reuses that result, and both report the same loadFailed row.
    for (bool cached : { false, true })
    {
        SCOPED_TRACE (cached ? "cached" : "inspected");
        scanner.scan();
        EXPECT_EQ (scanner.usedCache(), cached);
        auto plugins = scanner.getPlugins();
        ASSERT_EQ (plugins.size(), 1u);
        EXPECT_EQ (plugins[0].integrationId, kRePitch);
        EXPECT_EQ (plugins[0].path, rePitch.getFullPathName());
        EXPECT_EQ (plugins[0].state, IntegrationState::loadFailed);
        EXPECT_EQ (plugins[0].compatibility, zarn::platform::CompatibilityStatus::rejected);
        EXPECT_EQ (plugins[0].failure, kNoDescription);
        EXPECT_EQ (plugins[0].name, "RePitch");
    }
    // Inspection writes the candidate's path to the marker and removes it afterwards, leaving an
    // empty marker file.
    EXPECT_EQ (scanner.getCrashMarkerFile().loadFileAsString(), "");
}

// A candidate named in the crash marker is reported as interrupted, not inspected, until a forced
// pass. Candidates not named in the marker are inspected as usual.
TEST_F (PluginScannerTest, InterruptedCandidateIsReportedUntilAForcedPass)
{
    auto rePitch = plainBundle (home.path(), "RePitch.vst3");
    plainBundle (home.path(), "Vovious.vst3");
    auto marker = scanner.getCrashMarkerFile();
    marker.getParentDirectory().createDirectory();
    marker.replaceWithText (rePitch.getFullPathName() + "\r\n");

    // Looks up the state and failure of the first published plugin with the id. Returns
    // IntegrationState::none and an empty failure when none matches.
    auto stateOf = [this] (const juce::String& id)
    {
        for (auto& p : scanner.getPlugins())
            if (p.integrationId == id)
                return std::make_pair (p.state, p.failure);
        return std::make_pair (IntegrationState::none, juce::String());
    };

    scanner.scan();
    EXPECT_FALSE (scanner.usedCache());
    EXPECT_EQ (stateOf (kRePitch), std::make_pair (IntegrationState::loadFailed, juce::String (kInterrupted)));
    EXPECT_EQ (stateOf (kVovious), std::make_pair (IntegrationState::loadFailed, juce::String (kNoDescription)));
    // getLastInterruptedCandidate names the path the pass read from the marker.
    EXPECT_EQ (scanner.getLastInterruptedCandidate(), rePitch.getFullPathName());
    // Inspecting Vovious replaced the marker's content and removed its own path again.
    EXPECT_TRUE (marker.existsAsFile());
    EXPECT_EQ (marker.getSize(), 0);

    // The cache is reused and keeps the interrupted row, but only the pass that read the marker
    // reports the interrupted candidate.
    scanner.scan();
    EXPECT_TRUE (scanner.usedCache());
    EXPECT_EQ (stateOf (kRePitch), std::make_pair (IntegrationState::loadFailed, juce::String (kInterrupted)));
    EXPECT_EQ (scanner.getLastInterruptedCandidate(), "");

    // A forced pass inspects it again; the marker names a candidate again first, so the
    // forced pass is also what clears it.
    marker.replaceWithText ("  " + rePitch.getFullPathName() + "  \r\nsecond line\r\n");
    // The forced pass inspects the bundle anew, so its failure becomes kNoDescription, and the
    // marker file is removed entirely.
    scanner.scan (true);
    EXPECT_FALSE (scanner.usedCache());
    EXPECT_EQ (stateOf (kRePitch), std::make_pair (IntegrationState::loadFailed, juce::String (kNoDescription)));
    EXPECT_EQ (scanner.getLastInterruptedCandidate(), "");
    EXPECT_FALSE (marker.exists());

    // A marker that names no candidate of the pass is deleted, and the cache stays usable.
    marker.replaceWithText ("/elsewhere/Other.vst3\r\n");
    scanner.scan();
    EXPECT_TRUE (scanner.usedCache());
    EXPECT_FALSE (marker.exists());
    EXPECT_EQ (scanner.getLastInterruptedCandidate(), "");
}

// removeFromCrashMarker drops every line equal to the inspected path and keeps other lines byte
// for byte, line breaks included. A file holding just the path without a line break is deleted,
// while one with a line break is left empty. With no marker, nothing is created.
TEST_F (PluginScannerTest, MarkerLosesOnlyTheInspectedPath)
{
    const juce::File bundle ("/x/RePitch.vst3");
    const auto path = bundle.getFullPathName();
    struct Case { const char* name; std::optional<juce::String> before, after; };
    const Case cases[] = {
        { "path and line break: an empty file stays", path + "\r\n", juce::String() },
        { "path alone: the file goes", path, std::nullopt },
        { "LF line breaks", path + "\n" + path + "\n", juce::String() },
        { "another path before", "/y/Other.vst3\r\n" + path + "\r\n", juce::String ("/y/Other.vst3\r\n") },
        { "another path after", path + "\r\n/y/Other.vst3", juce::String ("/y/Other.vst3") },
        { "no marker", std::nullopt, std::nullopt },
    };
    auto marker = scanner.getCrashMarkerFile();
    marker.getParentDirectory().createDirectory();
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts with no marker, so the cases stay independent.
        marker.deleteFile();
        if (c.before)
            marker.replaceWithText (*c.before);
        PluginScannerTestAccess::removeFromCrashMarker (scanner, bundle);
        ASSERT_EQ (marker.existsAsFile(), c.after.has_value());
        if (c.after)
        {
            EXPECT_EQ (marker.loadFileAsString(), *c.after);
        }
    }
}

// Before any pass, each of the 8 catalog integrations has one placeholder row in catalog order,
// with fixed notDetected values, automatic source and an empty path.
TEST_F (PluginScannerTest, IntegrationRowsArePlaceholdersUntilAPassListsPlugins)
{
    const juce::String order[] = { kVocAlignPro, kVocAlignStandard, kVocAlign7, kMelodyne, kRePitch, kSpectraLayers, kVovious, kVoiceAssist };
    const char* const products[] = { "VocAlign Pro", "VocAlign Standard", "VocAlign 7", "Melodyne", "RePitch", "SpectraLayers", "Vovious", "VoiceAssist" };

    auto rows = scanner.getIntegrationRows();
    ASSERT_EQ (rows.size(), 8u);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (rows[i].integrationId, order[i]);
        EXPECT_EQ (rows[i].name, products[i]);
        EXPECT_EQ (rows[i].state, IntegrationState::notDetected);
        EXPECT_EQ (rows[i].compatibility, zarn::platform::CompatibilityStatus::unknown);
        EXPECT_EQ (rows[i].failure, "No qualified installation was found in the bounded locations.");
        EXPECT_EQ (rows[i].source, zarn::discovery::LocationSource::automatic);
        EXPECT_EQ (rows[i].path, "");
    }

    // A custom location shows on its placeholder; the description keeps the empty path.
    PluginScanner withCustom;
    writeSettings (withCustom, "/opt/plugins/VocAlign.vst3");
    auto custom = withCustom.getIntegrationRows()[2];
    EXPECT_EQ (custom.source, zarn::discovery::LocationSource::custom);
    EXPECT_EQ (custom.path, "/opt/plugins/VocAlign.vst3");
    EXPECT_EQ (custom.description.fileOrIdentifier, "");

    // Published plug-ins replace the placeholder of their integration, adjacent and in order.
    PluginScannerTestAccess::publish (scanner, { plugin (kMelodyne, IntegrationState::loadFailed, false, "/a.vst3"),
                                                 plugin ("", IntegrationState::detectedUnqualified, true, "/f.vst3"),
                                                 plugin (kMelodyne, IntegrationState::unsupportedVersion, true, "/b.vst3") });
    rows = scanner.getIntegrationRows();
    ASSERT_EQ (rows.size(), 9u);
    EXPECT_EQ (rows[3].path, "/a.vst3");
    EXPECT_EQ (rows[4].path, "/b.vst3");
    EXPECT_EQ (rows[5].integrationId, kRePitch);
    EXPECT_EQ (rows[5].state, IntegrationState::notDetected);
}

// A stopped pass publishes phaseStopped with no plugins, replacing the earlier published list. It
// writes no cache and leaves the marker as it was, while still reporting the path the marker
// named.
TEST_F (PluginScannerTest, AStopRequestPublishesAnEmptyStoppedPass)
{
    auto rePitch = plainBundle (home.path(), "RePitch.vst3");
    auto marker = scanner.getCrashMarkerFile();
    marker.getParentDirectory().createDirectory();
    marker.replaceWithText (rePitch.getFullPathName() + "\r\n");
    PluginScannerTestAccess::publish (scanner, { plugin (kMelodyne, IntegrationState::loadFailed, false) });

    StoppedScanThread thread (scanner);
    thread.startThread();
    // The pass runs on its own thread; a 30 s wait keeps a pass that never ends from hanging the
    // test.
    ASSERT_TRUE (thread.waitForThreadToExit (30000));

    EXPECT_EQ (scanner.getScanPhase(), PluginScanner::phaseStopped);
    EXPECT_EQ (scanner.getScanGeneration(), 1u);
    EXPECT_TRUE (scanner.getPlugins().empty());
    EXPECT_FALSE (scanner.usedCache());
    EXPECT_EQ (scanner.getLastInterruptedCandidate(), rePitch.getFullPathName());
    EXPECT_FALSE (scanner.getCacheFile().exists());
    EXPECT_EQ (marker.loadFileAsString(), rePitch.getFullPathName() + "\r\n");
}

TEST_F (PluginScannerTest, UnwritableCacheIsReportedWithTheResult)
{
    plainBundle (home.path(), "Vovious.vst3");
    // A folder where the cache file should be: it cannot be replaced.
    ASSERT_TRUE (scanner.getCacheFile().getChildFile ("blocker").create());

    scanner.scan();
    EXPECT_EQ (scanner.getScanPhase(), PluginScanner::phaseComplete);
    // The pass still completes and publishes its plugin; only the cache write fails, and
    // getLastFailure reports it.
    EXPECT_EQ (scanner.getLastFailure(), "Discovery completed, but its cache could not be written; the next launch may rescan.");
    ASSERT_EQ (scanner.getPlugins().size(), 1u);
    EXPECT_EQ (scanner.getPlugins()[0].integrationId, kVovious);

    // Nothing to reuse: the next pass inspects again and reports the same.
    scanner.scan();
    EXPECT_FALSE (scanner.usedCache());
    EXPECT_EQ (scanner.getPlugins().size(), 1u);
}
