#include "discovery/PluginScanner.h"

#include "discovery/BundleFixture.h"
#include "storage/DataRoots.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;

struct PluginScannerTestAccess
{
    static void publish (PluginScanner& scanner, std::vector<DiscoveredPlugin> plugins,
                         std::uint8_t phase = PluginScanner::phaseComplete)
    {
        PluginScanner::ScanResult result;
        result.plugins = std::move (plugins);
        result.phase = phase;
        scanner.publishScanResult (std::move (result));
    }
};

namespace
{
const juce::String kVocAlign7 = "integration.synchroarts.vocalign-7.vst3";
const juce::String kMelodyne = "integration.celemony.melodyne.vst3";
const juce::String kRePitch = "integration.synchroarts.repitch.vst3";

DiscoveredPlugin plugin (const juce::String& id, IntegrationState state, bool ara, const juce::String& path = "/p.vst3")
{
    DiscoveredPlugin p;
    p.integrationId = id;
    p.state = state;
    p.araCapable = ara;
    p.path = path;
    return p;
}

std::string settingsText (const PluginScanner& scanner) { return scanner.getSettingsFile().loadFileAsString().toStdString(); }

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
    EXPECT_EQ (scanner.getScanPhase(), PluginScanner::phaseIdle);
    EXPECT_EQ (scanner.getScanGeneration(), 0u);

    auto roots = PluginScanner::standardSearchRoots();
    ASSERT_EQ (roots.size(), 3u);
    EXPECT_EQ (roots[0].getFullPathName(), "/usr/lib/vst3");
    EXPECT_EQ (roots[1].getFullPathName(), "/usr/local/lib/vst3");
    EXPECT_EQ (roots[2], home.path().getChildFile (".vst3"));
}

TEST_F (PluginScannerTest, SettingsAreReadOnceAndMigrated)
{
    auto file = scanner.getSettingsFile();
    file.getParentDirectory().createDirectory();
    const std::string old = "{\"schemaVersion\":2,\"alignDefault\":\"\",\"editDefault\":\"\",\"proCustom\":\"/x/VocAlign6Pro.vst3\","
                            "\"standardCustom\":\"\",\"melodyneCustom\":\"\",\"voviousCustom\":\"\","
                            "\"editQualificationSelection\":\"integration.celemony.melodyne.vst3\"}";
    file.replaceWithText (old);

    EXPECT_TRUE (scanner.loadSettings());
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::edit), kMelodyne);
    EXPECT_EQ (scanner.getCustomLocation ("integration.synchroarts.vocalign-pro.vst3"), "/x/VocAlign6Pro.vst3");
    EXPECT_EQ (settingsText (scanner),
               "{\"schemaVersion\":4,\"alignDefault\":\"\",\"editDefault\":\"integration.celemony.melodyne.vst3\","
               "\"editQualificationSelection\":\"\",\"proCustom\":\"/x/VocAlign6Pro.vst3\",\"standardCustom\":\"\","
               "\"vocalign7Custom\":\"\",\"melodyneCustom\":\"\",\"repitchCustom\":\"\",\"spectralayersCustom\":\"\","
               "\"voviousCustom\":\"\",\"voiceassistCustom\":\"\"}");

    // Read once: a change on disk is not seen until the storage folder is set again.
    file.replaceWithText ("{}");
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::edit), kMelodyne);
    scanner.setStorageFolder (file.getParentDirectory());
    EXPECT_FALSE (scanner.loadSettings());
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::edit), "");
}

TEST_F (PluginScannerTest, RefusedFilesGiveEmptySettingsAndStayUntilTheNextChange)
{
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        { "empty file", "" },
        { "65537 bytes", "{\"schemaVersion\":4" + std::string (65537 - 19, ' ') + "}" },
        { "array", "[]" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginScanner fresh;
        auto file = fresh.getSettingsFile();
        file.getParentDirectory().createDirectory();
        file.replaceWithData (c.bytes.data(), c.bytes.size());
        EXPECT_FALSE (fresh.loadSettings());
        EXPECT_EQ (fresh.getDefaultIntegration (ModuleId::align), "");
        EXPECT_EQ (file.getSize(), (juce::int64) c.bytes.size());

        ASSERT_TRUE (fresh.useAutomaticLocation (kRePitch, error)) << error;
        EXPECT_NE (settingsText (fresh).find ("\"repitchCustom\":\"\""), std::string::npos);
    }
}

TEST_F (PluginScannerTest, DefaultsNeedACompletedScanAndAQualifiedPlugin)
{
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::edit, kVocAlign7, error));
    EXPECT_EQ (error, "That integration is not a valid default for this product.");
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::align, "integration.other.vst3", error));
    EXPECT_EQ (error, "That integration is not a valid default for this product.");

    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::align, kVocAlign7, error));
    EXPECT_EQ (error, "Wait for plugin discovery to finish before choosing an ALIGN default.");
    PluginScannerTestAccess::publish (scanner, {}, PluginScanner::phaseInspecting);
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::edit, kMelodyne, error));
    EXPECT_EQ (error, "Wait for plugin discovery to finish before choosing an EDIT default.");

    PluginScannerTestAccess::publish (scanner, { plugin (kVocAlign7, IntegrationState::unsupportedVersion, false),
                                                 plugin (kMelodyne, IntegrationState::unsupportedVersion, true) });
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::align, kVocAlign7, error));
    EXPECT_EQ (error, "Choose an installed VocAlign integration; untested versions remain marked as untested.");
    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::edit, kMelodyne, error));
    EXPECT_EQ (error, "Only a qualified, ready EDIT integration can be a default.");

    // The build grades every catalog match unsupportedVersion: ALIGN takes an ARA-capable one.
    PluginScannerTestAccess::publish (scanner, { plugin (kVocAlign7, IntegrationState::unsupportedVersion, true),
                                                 plugin (kMelodyne, IntegrationState::ready, true) });
    EXPECT_TRUE (scanner.setDefaultIntegration (ModuleId::align, kVocAlign7, error)) << error;
    EXPECT_EQ (error, "");
    EXPECT_TRUE (scanner.setDefaultIntegration (ModuleId::edit, kMelodyne, error)) << error;
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::align), kVocAlign7);

    PluginScanner reread;
    EXPECT_EQ (reread.getDefaultIntegration (ModuleId::align), kVocAlign7);
    EXPECT_EQ (reread.getDefaultIntegration (ModuleId::edit), kMelodyne);
}

TEST_F (PluginScannerTest, FoundEditorDefaultAndQualificationSelection)
{
    PluginScannerTestAccess::publish (scanner, { plugin (kRePitch, IntegrationState::detectedUnqualified, true),
                                                 plugin (kMelodyne, IntegrationState::loadFailed, true, "") });

    EXPECT_FALSE (scanner.setEditQualificationIntegration (kVocAlign7, error));
    EXPECT_EQ (error, "That integration is not an explicit EDIT qualification candidate.");
    EXPECT_FALSE (scanner.setEditQualificationIntegration (kMelodyne, error));
    EXPECT_EQ (error, "That EDIT qualification candidate is no longer available.");
    EXPECT_TRUE (scanner.setEditQualificationIntegration (kRePitch, error)) << error;
    EXPECT_EQ (scanner.getEditQualificationIntegration(), kRePitch);
    EXPECT_NE (settingsText (scanner).find ("\"editQualificationSelection\":\"integration.synchroarts.repitch.vst3\""), std::string::npos);

    EXPECT_FALSE (scanner.setFoundEditDefault ("ARA.editor", error));
    EXPECT_EQ (error, "That editor is not a valid default for EDIT.");
    EXPECT_EQ (scanner.getEditQualificationIntegration(), kRePitch);
    EXPECT_TRUE (scanner.setFoundEditDefault ("ara.anything", error));
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::edit), "ara.anything");
    EXPECT_EQ (scanner.getEditQualificationIntegration(), "");

    PluginScannerTestAccess::publish (scanner, {}, PluginScanner::phaseStarting);
    EXPECT_FALSE (scanner.setEditQualificationIntegration (kRePitch, error));
    EXPECT_EQ (error, "Wait for plugin discovery to finish before choosing an EDIT editor.");
}

TEST_F (PluginScannerTest, FailedSavesAreReported)
{
    // A plain file where the storage folder should be: nothing can be written below it.
    auto blocked = home.path().getChildFile ("blocked");
    blocked.replaceWithText ("x");
    scanner.setStorageFolder (blocked);
    PluginScannerTestAccess::publish (scanner, { plugin (kRePitch, IntegrationState::experimental, true),
                                                 plugin (kMelodyne, IntegrationState::supported, true) });

    EXPECT_FALSE (scanner.saveSettings());
    EXPECT_FALSE (scanner.setEditQualificationIntegration (kRePitch, error));
    EXPECT_EQ (error, "The EDIT qualification selection could not be saved.");
    EXPECT_EQ (scanner.getEditQualificationIntegration(), "");
    EXPECT_FALSE (scanner.setEditQualificationIntegration ("", error));
    EXPECT_EQ (error, "The EDIT qualification selection could not be cleared.");

    EXPECT_FALSE (scanner.setDefaultIntegration (ModuleId::edit, kMelodyne, error));
    EXPECT_EQ (error, "The default could not be saved.");
    EXPECT_EQ (scanner.getDefaultIntegration (ModuleId::edit), kMelodyne); // kept in memory
    EXPECT_FALSE (scanner.setFoundEditDefault ("ara.x", error));
    EXPECT_EQ (error, "The default could not be saved.");
    EXPECT_FALSE (scanner.useAutomaticLocation (kRePitch, error));
    EXPECT_EQ (error, "Automatic location could not be saved.");
    EXPECT_FALSE (scanner.saveCache ({}, "macos", "x86_64"));
}

TEST_F (PluginScannerTest, CustomLocationChecks)
{
    auto vst3 = home.path().getChildFile (".vst3");
    auto bundle = zarn::test::makeBundle (vst3.getChildFile ("VocAlign.vst3"),
                                          { { { "CFBundleIdentifier", "com.synchroarts.VocAlign" } }, { { "VocAlign.so", "7.0.11" } } });
    vst3.getChildFile ("Plain").createDirectory();

    struct Case { const char* name; juce::String id; juce::File bundle; juce::String error; };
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
        if (c.error.startsWith ("That plugin location"))
            c.bundle.createDirectory();
        EXPECT_FALSE (scanner.setCustomLocation (c.id, c.bundle, error));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (scanner.getCustomLocation (c.id), "");
    }
    EXPECT_FALSE (scanner.getCrashMarkerFile().exists());
}

TEST_F (PluginScannerTest, LongCustomLocationsSurviveTheSettingsFile)
{
    // 2048 bytes is the longest text the file keeps.
    const auto path = "/" + juce::String::repeatedString ("p", 2042) + ".vst3";
    ASSERT_EQ (path.getNumBytesAsUTF8(), 2048u);
    auto file = scanner.getSettingsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("{\"schemaVersion\":4,\"alignDefault\":\"\",\"editDefault\":\"\",\"proCustom\":\"\",\"standardCustom\":\"\","
                          "\"melodyneCustom\":\"\",\"voviousCustom\":\"\",\"vocalign7Custom\":\"" + path + "\"}");
    EXPECT_EQ (scanner.getCustomLocation (kVocAlign7), path);
    ASSERT_TRUE (scanner.useAutomaticLocation (kRePitch, error));

    PluginScanner reread;
    EXPECT_EQ (reread.getCustomLocation (kVocAlign7), path);
}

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
    scanner.getCacheFile().replaceWithText (text + juce::String::repeatedString (" ", 65537 - text.length()));
    EXPECT_FALSE (scanner.loadCache (items, platform, architecture));
    EXPECT_TRUE (items.empty());
    scanner.getCacheFile().deleteFile();
    EXPECT_FALSE (scanner.loadCache (items, platform, architecture));
}
