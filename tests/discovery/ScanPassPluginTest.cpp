// Scan passes over real VST3 bundles installed into the user VST3 folder of a test HOME:
// copies of the test plug-ins under catalog names, and a module that aborts its host,
// which only a child process inspects.

#include "discovery/PluginScanner.h"
#include "discovery/ScanFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

struct PluginScannerTestAccess
{
    static void gradeAsArchitectureQualified (PluginScanner& scanner) { scanner.gradeArchitectureQualified = true; }
};

using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
namespace scan = zarn::test::scan;

namespace
{
const juce::String kVocAlignPro = "integration.synchroarts.vocalign-pro.vst3";
const juce::String kVocAlign7 = "integration.synchroarts.vocalign-7.vst3";
const juce::String kMelodyne = "integration.celemony.melodyne.vst3";

const char* const kArchitecture = "This integration is not qualified for the current architecture.";
const char* const kInterrupted = "The previous discovery was interrupted while inspecting this candidate. Press Rescan to retry.";
const char* const kNoIdentity = "The candidate identity did not match an explicit P05 integration.";

struct Listed
{
    juce::String integrationId;
    IntegrationState state;
    juce::String failure;

    bool operator== (const Listed&) const = default;
};

std::ostream& operator<< (std::ostream& out, const Listed& l)
{
    return out << "{" << l.integrationId << ", " << (int) l.state << ", " << l.failure << "}";
}

std::vector<Listed> listed (const std::vector<DiscoveredPlugin>& plugins)
{
    std::vector<Listed> out;
    for (auto& p : plugins)
        out.push_back ({ p.integrationId, p.state, p.failure });
    return out;
}

std::vector<Listed> listed (const std::vector<scan::ChildPlugin>& plugins)
{
    std::vector<Listed> out;
    for (auto& p : plugins)
        out.push_back ({ p.integrationId, (IntegrationState) p.state, p.failure });
    return out;
}

// Runs one pass on a thread of its own, as the controller's discovery thread does.
void scanOnDiscoveryThread (PluginScanner& scanner)
{
    struct ScanThread : juce::Thread
    {
        explicit ScanThread (PluginScanner& s) : juce::Thread ("VST3 scan"), scanner (s) {}
        void run() override { scanner.scan(); }
        PluginScanner& scanner;
    } thread (scanner);
    thread.startThread();
    EXPECT_TRUE (thread.waitForThreadToExit (60000));
}

juce::File userVst3 (const zarn::test::TemporaryHome& home) { return home.path().getChildFile (".vst3"); }

juce::File installCatalogAligner (const zarn::test::TemporaryHome& home, const juce::String& bundleName = "VocAlign.vst3")
{
    return scan::installBundle (userVst3 (home), bundleName, scan::catalogAlignerModule(), scan::vocAlign7Plist());
}
} // namespace

TEST (ScanPassPlugins, CatalogAlignerIsAnAlignCandidateGradedForTheArchitecture)
{
    zarn::test::TemporaryHome home;
    auto bundle = installCatalogAligner (home);

    PluginScanner scanner;
    scanOnDiscoveryThread (scanner);
    ASSERT_EQ (scanner.getPlugins().size(), 1u);
    auto plugin = scanner.getPlugins()[0];
    EXPECT_EQ (plugin.integrationId, kVocAlign7);
    EXPECT_EQ (plugin.module, zarn::platform::ModuleId::align);
    EXPECT_EQ (plugin.state, IntegrationState::unsupportedVersion);
    EXPECT_EQ (plugin.compatibility, CompatibilityStatus::rejected);
    EXPECT_EQ (plugin.failure, kArchitecture);
    EXPECT_EQ (plugin.name, "VocAlign");
    EXPECT_EQ (plugin.manufacturer, "Synchro Arts");
    EXPECT_EQ (plugin.path, bundle.getFullPathName());
    EXPECT_TRUE (plugin.araCapable);
    EXPECT_TRUE (scanner.hasARAPlugins());
    EXPECT_FALSE (scanner.usedCache());
    EXPECT_EQ (scanner.getCrashMarkerFile().loadFileAsString(), "");

    // ALIGN takes such a candidate as its default.
    juce::String error;
    EXPECT_TRUE (scanner.setDefaultIntegration (zarn::platform::ModuleId::align, kVocAlign7, error)) << error;

    // The next pass, of this process or another, reuses the cache.
    scanner.scan();
    EXPECT_TRUE (scanner.usedCache());
    EXPECT_EQ (listed (scanner.getPlugins()), listed (std::vector<DiscoveredPlugin> { plugin }));
    EXPECT_EQ (scanner.getPlugins()[0].identityToken, plugin.identityToken);
    EXPECT_TRUE (scanner.hasARAPlugins());

    PluginScanner another;
    another.scan();
    EXPECT_TRUE (another.usedCache());
    EXPECT_EQ (listed (another.getPlugins()), listed (std::vector<DiscoveredPlugin> { plugin }));
}

TEST (ScanPassPlugins, AQualifiedMatchWhoseAraFactoryFailsValidationIsNotOffered)
{
    // Graded as if the architecture were qualified, the aligner's version evidence (7.0.4 in
    // its Info.plist) makes it supported, and its ARA factory is then checked: the module
    // has none under the catalogued class name.
    zarn::test::TemporaryHome home;
    installCatalogAligner (home);
    PluginScanner scanner;
    PluginScannerTestAccess::gradeAsArchitectureQualified (scanner);
    scanner.scan();

    ASSERT_EQ (scanner.getPlugins().size(), 1u);
    auto plugin = scanner.getPlugins()[0];
    EXPECT_EQ (plugin.integrationId, kVocAlign7);
    EXPECT_EQ (plugin.state, IntegrationState::loadFailed);
    EXPECT_EQ (plugin.compatibility, CompatibilityStatus::rejected);
    EXPECT_EQ (plugin.failure, "The exact product/version was found, but its expected ARA factory could not be validated. "
                               "The expected ARA factory could not be created.");
    EXPECT_EQ (plugin.qualifiedVersion, "7.0.4");
    EXPECT_FALSE (plugin.araCapable);
    EXPECT_FALSE (plugin.description.hasARAExtension);
    EXPECT_FALSE (scanner.hasARAPlugins());
    EXPECT_EQ (scanner.getCrashMarkerFile().loadFileAsString(), "");
}

TEST (ScanPassPlugins, ForeignPlugInsAtCandidatePaths)
{
    struct Case
    {
        const char* name;
        juce::String bundleName;
        bool catalogAligner; // else the test editor
        std::vector<Listed> inspected, cached;
        bool proCustomLocation = false; // VocAlign Pro's custom location is the bundle
    };
    const Case cases[] = {
        { "VocAlign 7 at the VocAlign Pro path", "VocAlign6Pro.vst3", true,
          { { kVocAlign7, IntegrationState::detectedUnqualified, "The selected path does not contain the expected integration." },
            { kVocAlignPro, IntegrationState::loadFailed, kNoIdentity } },
          { { kVocAlignPro, IntegrationState::loadFailed, kNoIdentity } } },
        { "an ARA plug-in outside the catalog at the Melodyne path", "Melodyne.vst3", false,
          { { "", IntegrationState::detectedUnqualified, "An ARA plugin was detected outside the explicit P05 catalog." },
            { kMelodyne, IntegrationState::loadFailed, kNoIdentity } },
          { { kMelodyne, IntegrationState::loadFailed, kNoIdentity } } },
        // Both rows reach one bundle: the VocAlign 7 plug-in is listed once, in the form the
        // earlier VocAlign Pro candidate gave it; the cache holds each row's own record.
        { "VocAlign Pro's custom location is the VocAlign 7 bundle", "VocAlign.vst3", true,
          { { kVocAlign7, IntegrationState::detectedUnqualified, "The selected path does not contain the expected integration." },
            { kVocAlignPro, IntegrationState::loadFailed, kNoIdentity } },
          { { kVocAlignPro, IntegrationState::loadFailed, kNoIdentity },
            { kVocAlign7, IntegrationState::unsupportedVersion, kArchitecture } },
          true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        zarn::test::TemporaryHome home;
        auto bundle = c.catalogAligner ? installCatalogAligner (home, c.bundleName)
                                       : scan::installBundle (userVst3 (home), c.bundleName, scan::testEditorModule());

        PluginScanner scanner;
        if (c.proCustomLocation)
        {
            auto settings = scanner.getSettingsFile();
            settings.getParentDirectory().createDirectory();
            settings.replaceWithText ("{\"schemaVersion\":4,\"alignDefault\":\"\",\"editDefault\":\"\",\"proCustom\":\""
                                      + bundle.getFullPathName() + "\",\"standardCustom\":\"\",\"melodyneCustom\":\"\",\"voviousCustom\":\"\"}");
            ASSERT_EQ (scanner.getCustomLocation (kVocAlignPro), bundle.getFullPathName());
        }
        scanner.scan();
        EXPECT_FALSE (scanner.usedCache());
        EXPECT_EQ (listed (scanner.getPlugins()), c.inspected);
        for (auto& p : scanner.getPlugins())
            EXPECT_EQ (p.path, bundle.getFullPathName());

        // Foreign descriptions are never cached.
        scanner.scan();
        EXPECT_TRUE (scanner.usedCache());
        EXPECT_EQ (listed (scanner.getPlugins()), c.cached);
    }
}

TEST (ScanPassPlugins, ACrashDuringInspectionIsReportedByTheNextPass)
{
    zarn::test::TemporaryHome home;
    installCatalogAligner (home);
    auto aborting = scan::installBundle (userVst3 (home), "Melodyne.vst3", scan::abortingModule());
    PluginScanner scanner;
    auto marker = scanner.getCrashMarkerFile();

    // The child inspects VocAlign, then dies loading Melodyne with its path in the marker.
    auto child = scan::runPassInChild (false);
    EXPECT_EQ (child.signal, SIGABRT);
    EXPECT_EQ (marker.loadFileAsString(), aborting.getFullPathName() + "\r\n");
    EXPECT_FALSE (scanner.getCacheFile().exists());

    // The next pass reports it without loading it, inspects the rest and empties the marker.
    const std::vector<Listed> expected { { kVocAlign7, IntegrationState::unsupportedVersion, kArchitecture },
                                         { kMelodyne, IntegrationState::loadFailed, kInterrupted } };
    scanner.scan();
    EXPECT_FALSE (scanner.usedCache());
    EXPECT_EQ (listed (scanner.getPlugins()), expected);
    EXPECT_EQ (scanner.getPlugins()[1].compatibility, CompatibilityStatus::unknown);
    EXPECT_EQ (scanner.getLastInterruptedCandidate(), aborting.getFullPathName());
    EXPECT_TRUE (marker.existsAsFile());
    EXPECT_EQ (marker.getSize(), 0);

    // The following pass reuses the cache, which keeps it loadFailed.
    child = scan::runPassInChild (false);
    EXPECT_TRUE (child.exited);
    EXPECT_EQ (child.exitCode, 0);
    EXPECT_TRUE (child.usedCache);
    EXPECT_EQ (child.phase, PluginScanner::phaseComplete);
    EXPECT_EQ (child.interrupted, "");
    EXPECT_EQ (listed (child.plugins), expected);

    // A forced pass inspects it again, and dies again.
    child = scan::runPassInChild (true);
    EXPECT_EQ (child.signal, SIGABRT);
    EXPECT_EQ (marker.loadFileAsString(), aborting.getFullPathName() + "\r\n");
}

TEST (ScanPassPlugins, ACachedPassLoadsNoModule)
{
    zarn::test::TemporaryHome home;
    std::vector<juce::File> bundles { installCatalogAligner (home),
                                      scan::installBundle (userVst3 (home), "Melodyne.vst3", scan::testEditorModule()),
                                      scan::installBundle (userVst3 (home), "RePitch.vst3", scan::testAlignerModule()) };

    // Inspected in a child: a module this process had loaded must not change under it.
    auto child = scan::runPassInChild (false);
    ASSERT_EQ (child.exitCode, 0);
    EXPECT_FALSE (child.usedCache);
    const auto inspected = listed (child.plugins);
    ASSERT_EQ (inspected.size(), 5u); // VocAlign, two foreign plug-ins and their two rows

    // Every module now aborts whoever loads it, yet looks the same on disk.
    for (auto& bundle : bundles)
    {
        const auto before = zarn::discovery::fileFactsFor (bundle, {});
        ASSERT_TRUE (scan::swapInAbortingModule (bundle)) << bundle.getFullPathName();
        ASSERT_EQ (zarn::discovery::fileFactsFor (bundle, {}), before);
    }

    child = scan::runPassInChild (false);
    ASSERT_TRUE (child.exited) << "signal " << child.signal;
    EXPECT_TRUE (child.usedCache);
    // The foreign plug-ins are not cached.
    EXPECT_EQ (listed (child.plugins), (std::vector<Listed> { inspected[0], inspected[2], inspected[4] }));

    // A forced pass does load them.
    child = scan::runPassInChild (true);
    EXPECT_EQ (child.signal, SIGABRT);
}
