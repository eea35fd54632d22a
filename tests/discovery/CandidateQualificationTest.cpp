/*
 * Tests how plug-in candidates are graded against kCatalog. qualify grades bare identity facts for
 * a platform and an architecture flag. qualifyDescription starts instead from a plug-in
 * description and a bundle on disk, reading the bundle's XML Info.plist and scanning its
 * executables for version markers. pluginFromDescription turns a grading into the stored plug-in
 * record, and validateAraFactory asks an AraFactoryLoader to create the factory a row names.
 * Expectations refer to catalog rows by index, so reordering kCatalog changes the expected row
 * numbers, messages and integration ids.
 */
#include "discovery/CandidateQualification.h"

#include "discovery/BundleFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace zarn::discovery;
using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
using zarn::platform::PlatformId;

namespace
{
// The message every catalogued identity gets when the architecture flag is false, even if its
// version is qualified.
const char* const kArchitectureMessage = "This integration is not qualified for the current architecture.";

// Fixes the format to "VST3"; ExactIdentityRules shows that any other format fails the identity
// match on its own.
IdentityFacts facts (std::string name, std::string vendor, std::string identity, std::string version, bool ara)
{
    return { std::move (name), std::move (vendor), std::move (identity), std::move (version), "VST3", ara };
}

// Builds a description by hand instead of scanning, so each test controls name, vendor, version
// and ARA flag. fileOrIdentifier holds the bundle's full path, which identityTokenFor folds into
// the token.
juce::PluginDescription description (const juce::String& name, const juce::String& vendor, const juce::String& version,
                                     bool ara, const juce::File& bundle)
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = vendor;
    d.version = version;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = bundle.getFullPathName();
    d.hasARAExtension = ara;
    return d;
}

// Turns a row pointer back into its index so that cases can name rows by number; a null entry
// becomes -1, the "no row" value of the tables. This only works for pointers into kCatalog's own
// storage.
int rowIndex (const CatalogEntry* row) { return row == nullptr ? -1 : (int) (row - kCatalog.data()); }

// Fills total bytes with 'x' and overwrites the marker at offset, so offset plus the marker's size
// must not exceed total. For example, offset 4090 with "7.0.11" fills bytes 4090 to 4095, ending
// just before the 4096 boundary.
std::string withMarkerAt (size_t offset, const std::string& marker, size_t total)
{
    std::string bytes (total, 'x');
    bytes.replace (offset, marker.size(), marker);
    return bytes;
}
} // namespace

TEST (CandidateQualification, GradingTableForBothArchitectureValues)
{
    // One grading expectation; row -1 means qualify must find no catalog entry, and
    // qualifiedVersion holds versions joined by '|'.
    struct Case
    {
        const char* name;
        IdentityFacts facts;
        PlatformId platform;
        bool archQualified;
        int row;
        IntegrationState state;
        CompatibilityStatus compatibility;
        const char* qualifiedVersion;
        juce::String message;
    };

    const auto vocAlign7 = [] (const char* version, bool ara)
    { return facts ("VocAlign", "Synchro Arts", "com.synchroarts.VocAlign", version, ara); };
    const auto melodyne = [] (const char* version, bool ara)
    { return facts ("Melodyne", "Celemony", "com.celemony.melodyne.vst3", version, ara); };

    // The outcomes checked are these. A foreign identity is rejected only when it claims ARA; a
    // plain one yields none/unknown with an empty message. When a version is refused,
    // qualifiedVersion lists all of the row's versions; when it is accepted, it is the matched
    // version. An untested version is refused on the ALIGN row but accepted with a note on the
    // EDIT row. Each platform has its own identity form, so a macOS identity finds no Windows row.
    // The value cast from 3 selects no rows at all.
    const Case cases[] = {
        { "foreign ARA plug-in", facts ("Other", "Maker", "com.maker.other", "1.0", true), PlatformId::macOS, true, -1,
          IntegrationState::detectedUnqualified, CompatibilityStatus::rejected, "",
          "An ARA plugin was detected outside the explicit P05 catalog." },
        { "foreign plain plug-in", facts ("Other", "Maker", "com.maker.other", "1.0", false), PlatformId::macOS, true, -1,
          IntegrationState::none, CompatibilityStatus::unknown, "", "" },
        { "qualified version, architecture not qualified", vocAlign7 ("7.0.11", true), PlatformId::macOS, false, 4,
          IntegrationState::unsupportedVersion, CompatibilityStatus::rejected, "7.0.4|7.0.11", kArchitectureMessage },
        { "EDIT row, architecture not qualified", melodyne ("5.4.2.006", true), PlatformId::macOS, false, 5,
          IntegrationState::unsupportedVersion, CompatibilityStatus::rejected, "5.4.2.006", kArchitectureMessage },
        { "not ARA-capable", vocAlign7 ("7.0.11", false), PlatformId::macOS, true, 4,
          IntegrationState::detectedUnqualified, CompatibilityStatus::rejected, "7.0.4|7.0.11",
          "The exact plugin identity was found, but it did not declare ARA capability." },
        { "qualified version", vocAlign7 ("7.0.11", true), PlatformId::macOS, true, 4,
          IntegrationState::supported, CompatibilityStatus::compatible, "7.0.11",
          "Exact identity and qualified version matched repository evidence." },
        { "untested ALIGN version", vocAlign7 ("7.0.5", true), PlatformId::macOS, true, 4,
          IntegrationState::unsupportedVersion, CompatibilityStatus::rejected, "7.0.4|7.0.11",
          "This installed version has not been qualified for Zarn." },
        { "untested EDIT version", melodyne ("5.4.2.6", true), PlatformId::macOS, true, 5,
          IntegrationState::supported, CompatibilityStatus::compatible, "5.4.2.006",
          "Tested editor; this installed version differs from the tested 5.4.2.006." },
        { "Windows row of the same product", facts ("VocAlign", "Synchro Arts", "Synchro Arts|VocAlign.vst3", "7.0.4", true),
          PlatformId::windows, true, 3, IntegrationState::supported, CompatibilityStatus::compatible, "7.0.4",
          "Exact identity and qualified version matched repository evidence." },
        { "macOS identity against Windows rows", vocAlign7 ("7.0.4", true), PlatformId::windows, true, -1,
          IntegrationState::detectedUnqualified, CompatibilityStatus::rejected, "",
          "An ARA plugin was detected outside the explicit P05 catalog." },
        { "unknown platform has no rows", vocAlign7 ("7.0.4", false), (PlatformId) 3, true, -1,
          IntegrationState::none, CompatibilityStatus::unknown, "", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto q = qualify (c.facts, c.platform, c.archQualified);
        EXPECT_EQ (rowIndex (q.entry), c.row);
        EXPECT_EQ (q.state, c.state);
        EXPECT_EQ (q.compatibility, c.compatibility);
        EXPECT_EQ (q.qualifiedVersion, juce::String (c.qualifiedVersion));
        EXPECT_EQ (q.message, c.message);
        // araCapable is only ever set for a catalogued identity, so a foreign ARA plug-in reports
        // false here even though its facts declare ARA.
        EXPECT_EQ (q.araCapable, c.row >= 0 && c.facts.araCapable);
        // Catalog ids are built from data and size, so they need no terminating null; without a
        // row the id is empty.
        EXPECT_EQ (q.integrationId, c.row >= 0 ? juce::String (kCatalog[(size_t) c.row].id.data(), kCatalog[(size_t) c.row].id.size())
                                               : juce::String());
    }
}

// As the cases expect, name and vendor must match row 4 exactly: a suffixed vendor or a longer
// name fails. Identities such as short strings, paths, or text without a dot or bar still match,
// and so does a bundle identifier in other capitals. Another product's bundle identifier does not
// match, and neither does kMissingBundleIdentifier.
TEST (CandidateQualification, ExactIdentityRules)
{
    const auto& row4 = kCatalog[4];
    struct Case { const char* name; IdentityFacts facts; bool matches; };
    const Case cases[] = {
        { "bundle identifier in other capitals", facts ("VocAlign", "Synchro Arts", "COM.synchroarts.vocalign", "", false), true },
        { "three-byte identity", facts ("VocAlign", "Synchro Arts", "a.b", "", false), true },
        { "identity without dot or bar", facts ("VocAlign", "Synchro Arts", "VocAlignBundle", "", false), true },
        { "absolute path", facts ("VocAlign", "Synchro Arts", "/usr/lib/vst3/VocAlign.vst3", "", false), true },
        { "Windows path", facts ("VocAlign", "Synchro Arts", "\\Program Files\\VocAlign.vst3", "", false), true },
        { "another product's identity", facts ("VocAlign", "Synchro Arts", "com.synchroarts.RePitch", "", false), false },
        { "missing identifier stand-in", facts ("VocAlign", "Synchro Arts", kMissingBundleIdentifier, "", false), false },
        { "other vendor form", facts ("VocAlign", "Synchro Arts Ltd", "com.synchroarts.VocAlign", "", false), false },
        { "other product name", facts ("VocAlign Pro", "Synchro Arts", "com.synchroarts.VocAlign", "", false), false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (exactIdentityMatches (row4, c.facts), c.matches);
    }

    auto otherFormat = facts ("VocAlign", "Synchro Arts", "com.synchroarts.VocAlign", "", false);
    otherFormat.format = "AudioUnit";
    EXPECT_FALSE (exactIdentityMatches (row4, otherFormat));
}

TEST (CandidateQualification, DescriptionsOfFixtureBundles)
{
    zarn::test::TemporaryFolder temp;

    // The executable's bytes hold no version marker, so for this bundle the version evidence comes
    // from the description.
    auto vocAlign7 = zarn::test::makeBundle (temp.file ("VocAlign.vst3"),
                                             { { { "CFBundleIdentifier", "com.synchroarts.VocAlign" } }, { { "VocAlign.so", "ELF" } } });
    {
        SCOPED_TRACE ("VocAlign 7, qualified version");
        auto d = description ("VocAlign", "Synchro Arts", "7.0.11", true, vocAlign7);
        // The third argument marks the architecture as qualified. The call below omits it and gets
        // the architecture refusal instead.
        auto qualified = qualifyDescription (d, vocAlign7, true);
        EXPECT_EQ (rowIndex (qualified.entry), 4);
        EXPECT_EQ (qualified.state, IntegrationState::supported);
        EXPECT_EQ (qualified.compatibility, CompatibilityStatus::compatible);
        EXPECT_EQ (qualified.qualifiedVersion, "7.0.11");

        auto asBuilt = qualifyDescription (d, vocAlign7);
        EXPECT_EQ (asBuilt.state, IntegrationState::unsupportedVersion);
        EXPECT_EQ (asBuilt.compatibility, CompatibilityStatus::rejected);
        EXPECT_EQ (asBuilt.qualifiedVersion, "7.0.4|7.0.11");
        EXPECT_EQ (asBuilt.message, kArchitectureMessage);
    }
    {
        SCOPED_TRACE ("VocAlign 7, untested version");
        auto q = qualifyDescription (description ("VocAlign", "Synchro Arts", "7.0.5", true, vocAlign7), vocAlign7, true);
        EXPECT_EQ (q.state, IntegrationState::unsupportedVersion);
        EXPECT_EQ (q.message, "This installed version has not been qualified for Zarn.");
    }

    // A build number in the description: the bundle's version evidence decides, in list order.
    auto pro = zarn::test::makeBundle (temp.file ("VocAlign6Pro.vst3"),
                                       { { { "CFBundleIdentifier", "com.synchroarts.VocAlignVst3" }, { "CFBundleVersion", "6.1.32" } },
                                         { { "VocAlign6Pro.so", "no marker here" } } });
    // "61320" is not one of the row's versions. The expected 6.1.32 can only come from the
    // bundle's CFBundleVersion, since this executable has no marker.
    auto d = description ("VocAlign Pro", "Synchro Arts", "61320", true, pro);
    EXPECT_EQ (qualifyDescription (d, pro, true).qualifiedVersion, "6.1.32");

    // An empty plist list writes no Info.plist, so CFBundleVersion still reads 6.1.32 while Z.so
    // adds a 6.1.30 marker. The expected switch to 6.1.30 pins which piece of evidence is taken
    // first.
    zarn::test::makeBundle (pro, { {}, { { "Z.so", "....6.1.30...." } } });
    EXPECT_EQ (qualifyDescription (d, pro, true).qualifiedVersion, "6.1.30");

    {
        SCOPED_TRACE ("no bundle identifier: the path stands in for ARA capability, not for identity");
        auto bare = zarn::test::makeBundle (temp.file ("Bare/VocAlign.vst3"), { { { "CFBundleName", "VocAlign" } }, {} });
        // The description declares no ARA and the plist has no identifier. Even so, the expected
        // result is the foreign-ARA rejection, not none/unknown.
        auto q = qualifyDescription (description ("VocAlign", "Synchro Arts", "7.0.11", false, bare), bare, true);
        EXPECT_EQ (q.entry, nullptr);
        EXPECT_EQ (q.state, IntegrationState::detectedUnqualified);
        EXPECT_EQ (q.compatibility, CompatibilityStatus::rejected);
        EXPECT_EQ (q.message, "An ARA plugin was detected outside the explicit P05 catalog.");
    }
}

TEST (CandidateQualification, InfoPlistValues)
{
    zarn::test::TemporaryFolder temp;
    // CFBundleName's value equals another key's name, which checks that a lookup matches only key
    // elements, never string values.
    auto bundle = zarn::test::makeBundle (temp.file ("A.vst3"), { { { "CFBundleIdentifier", "com.maker.a" },
                                                                    { "CFBundleVersion", "1.2.3" },
                                                                    { "CFBundleName", "CFBundleVersion" } },
                                                                  {} });
    EXPECT_EQ (platformBundleIdentity (bundle), "com.maker.a");
    EXPECT_EQ (plistValue (bundle, "CFBundleVersion"), "1.2.3");
    // Lookups are case-sensitive: the same key in lower case finds nothing.
    EXPECT_EQ (plistValue (bundle, "cfbundleversion"), "");
    EXPECT_EQ (plistValue (bundle, "Missing"), "");

    // A key as the last element has no value.
    bundle.getChildFile ("Contents/Info.plist").replaceWithText ("<plist><dict><string>x</string><key>Last</key></dict></plist>");
    EXPECT_EQ (plistValue (bundle, "Last"), "");

    // Binary property lists are not read here.
    const char binary[] = "bplist00\xd1\x01\x02_\x10\x12" "CFBundleIdentifier\x5b" "com.maker.a";
    // The size excludes the literal's terminating null, so the file holds exactly the listed
    // bytes.
    bundle.getChildFile ("Contents/Info.plist").replaceWithData (binary, sizeof (binary) - 1);
    EXPECT_EQ (platformBundleIdentity (bundle), "");

    // A bundle that does not exist, or a plain file in place of a bundle folder, both read as an
    // empty value.
    EXPECT_EQ (plistValue (temp.file ("Missing.vst3"), "CFBundleIdentifier"), "");
    temp.file ("File.vst3").replaceWithText ("x");
    EXPECT_EQ (plistValue (temp.file ("File.vst3"), "CFBundleIdentifier"), "");
}

// fileContainsMarker reads a file in chunks, and the loops below cover a marker cut at every
// position across the first two chunk boundaries.
TEST (CandidateQualification, VersionMarkerSearch)
{
    zarn::test::TemporaryFolder temp;
    const std::string marker = "7.0.11";

    // Every split of the marker over the first and second chunk boundary.
    for (size_t boundary : { (size_t) 4096, (size_t) 8192 })
        for (size_t offset = boundary - marker.size(); offset <= boundary; ++offset)
        {
            SCOPED_TRACE ("marker at " + std::to_string (offset));
            auto file = temp.file ("straddle.so");
            // For boundary 4096, offsets run from 4090 to 4096. That covers the marker ending
            // right before the boundary, every split across it, and the marker starting right on
            // it.
            auto bytes = withMarkerAt (offset, marker, 12000);
            file.replaceWithData (bytes.data(), bytes.size());
            EXPECT_TRUE (fileContainsMarker (file, marker));
            // A near miss that differs only in its last character must not match, which guards
            // against partial matches kept across chunks.
            EXPECT_FALSE (fileContainsMarker (file, "7.0.12"));
        }

    // The first file has no marker, so the result depends on the dot-file being scanned.
    auto bundle = zarn::test::makeBundle (temp.file ("B.vst3"), { {}, { { "a.so", "nothing" }, { ".hidden", "xx7.0.11" } } });
    EXPECT_TRUE (findQualifiedVersionMarker (bundle, marker)); // hidden files count

    struct Case { const char* name; const char* relativePath; std::string bytes; bool found; };
    // Only files placed directly in the executable folder are searched: a sub-folder or Resources
    // is ignored even with the marker, and an empty file simply fails. The last case puts the
    // marker at bytes 5000 to 5005, so it ends the file inside the second chunk.
    const Case cases[] = {
        { "empty file", "x86_64-linux/empty.so", "", false },
        { "sub-folder of the executable folder", "x86_64-linux/sub/c.so", "7.0.11", false },
        { "outside the executable folder", "Resources/c.txt", "7.0.11", false },
        { "marker at the very end", "x86_64-linux/end.so", std::string (5000, 'y') + "7.0.11", true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own bundle named after it, so files from earlier cases cannot satisfy
        // later ones.
        auto other = temp.file (juce::String ("C") + c.name + ".vst3");
        auto file = other.getChildFile ("Contents").getChildFile (c.relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (findQualifiedVersionMarker (other, marker), c.found);
    }

    // 64 MiB is the largest file read; the files are sparse, so this stays cheap.
    for (auto [size, found] : { std::pair<off_t, bool> { 64 << 20, true }, { (64 << 20) + 1, false } })
    {
        // The marker sits at offset 0 in both files, so the limit is on the file's size, not on
        // where the marker lies. A file of 67108864 bytes is read; one byte more and it is skipped
        // entirely.
        SCOPED_TRACE (size);
        auto file = temp.file ("large.so");
        file.replaceWithData (marker.data(), marker.size());
        // truncate grows the file after the marker without writing data, which keeps the 64 MiB
        // file sparse.
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), size), 0);
        EXPECT_EQ (fileContainsMarker (file, marker), found);
    }
}

TEST (CandidateQualification, IdentityTokenAndRecord)
{
    // Pinned values make any change to fingerprintOf fail here, including its result for empty
    // input.
    EXPECT_EQ (fingerprintOf ("abc"), 7018861466891099901ull);
    EXPECT_EQ (fingerprintOf (""), 1469598103934665603ull);

    zarn::test::TemporaryFolder temp;
    auto bundle = zarn::test::makeBundle (temp.file ("VocAlign.vst3"), { { { "CFBundleIdentifier", "com.synchroarts.VocAlign" } }, {} });
    auto d = description ("VocAlign", "Synchro Arts", "7.0.11", true, bundle);
    // The token is the decimal fingerprint of name, vendor, version and the bundle's full path
    // joined by newlines. Moving a bundle, or a version change, therefore yields a new token.
    auto expected = juce::String (fingerprintOf (("VocAlign\nSynchro Arts\n7.0.11\n" + bundle.getFullPathName()).toStdString()));
    EXPECT_EQ (identityTokenFor (d), expected);

    // No architecture argument, so the record carries the architecture refusal while keeping row
    // 4's id and flags.
    auto q = qualifyDescription (d, bundle);
    auto plugin = pluginFromDescription (d, kCatalog[4], q, LocationSource::custom, bundle);
    EXPECT_EQ (plugin.name, "VocAlign");
    EXPECT_EQ (plugin.manufacturer, "Synchro Arts");
    EXPECT_EQ (plugin.path, bundle.getFullPathName());
    EXPECT_EQ (plugin.integrationId, "integration.synchroarts.vocalign-7.vst3");
    EXPECT_EQ (plugin.state, IntegrationState::unsupportedVersion);
    EXPECT_EQ (plugin.compatibility, CompatibilityStatus::rejected);
    EXPECT_EQ (plugin.source, LocationSource::custom);
    EXPECT_EQ (plugin.failure, kArchitectureMessage);
    EXPECT_EQ (plugin.qualifiedVersion, "7.0.4|7.0.11");
    EXPECT_EQ (plugin.identityToken, expected);
    // The record's metadata fingerprint must match what fileFactsFor computes for the same bundle
    // with an empty second argument.
    EXPECT_EQ (plugin.metadataFingerprint, fileFactsFor (bundle, "").metadataFingerprint);
    EXPECT_NE (plugin.metadataFingerprint, 0u);
    EXPECT_TRUE (plugin.araCapable && plugin.launchVisible && plugin.loadValidationPermitted && ! plugin.untested);
}

namespace
{
// Records how often createFactory is called and with which description, then returns the canned
// result.
struct FakeLoader : AraFactoryLoader
{
    AraFactoryResult result;
    int calls = 0;
    juce::PluginDescription asked;

    AraFactoryResult createFactory (juce::VST3PluginFormat&, const juce::PluginDescription& d) override
    {
        ++calls;
        asked = d;
        return result;
    }
};
} // namespace

TEST (CandidateQualification, AraFactoryValidation)
{
    juce::VST3PluginFormat format;
    juce::PluginDescription d;
    d.name = "Whatever the scan reported";

    struct Case
    {
        const char* name;
        int row;
        AraFactoryResult result;
        bool valid;
        int calls;
        juce::String error;
    };
    // Row 5 is never loaded, yet it validates. Rows 0 and 4 compare both identity and version, and
    // row 7 accepts another version. A loader's own error passes through unchanged; an empty one
    // is replaced by a fixed message.
    const Case cases[] = {
        { "Melodyne cannot be validated", 5, {}, true, 0, "" },
        { "matching ALIGN factory", 0, { true, "VocALignPro", "Synchro Arts", "2.0.0", "" }, true, 1, "" },
        { "EDIT factory of another version", 7, { true, "RePitch", "Synchro Arts", "9.9.9", "" }, true, 1, "" },
        { "ALIGN factory of another version", 4, { true, "VocAlign", "Synchro Arts", "7.0.11", "" }, false, 1,
          "The ARA factory identity/version did not match the qualified integration. Observed VocAlign 7.0.11." },
        { "factory of another maker", 10, { true, "Vovious", "Somebody", "1.0.16", "" }, false, 1,
          "The ARA factory identity/version did not match the qualified integration. Observed Vovious 1.0.16." },
        { "no factory, loader's reason", 8, { false, "", "", "", "The module could not be loaded." }, false, 1,
          "The module could not be loaded." },
        { "no factory, no reason", 8, {}, false, 1, "The expected ARA factory could not be created." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeLoader loader;
        loader.result = c.result;
        // Starting from "stale" shows that error is overwritten on every path, including success,
        // where it becomes empty.
        juce::String error = "stale";
        EXPECT_EQ (validateAraFactory (format, d, kCatalog[(size_t) c.row], error, loader), c.valid);
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (loader.calls, c.calls);
        if (c.calls > 0)
        {
            // The loader is asked for the row's araValidationClass, with the ARA flag set, rather
            // than the name the scan reported.
            EXPECT_EQ (loader.asked.name, juce::String (kCatalog[(size_t) c.row].araValidationClass.data(),
                                                        kCatalog[(size_t) c.row].araValidationClass.size()));
            EXPECT_TRUE (loader.asked.hasARAExtension);
        }
    }

    // The application's loader reports why a description without a module has no factory.
    juce::String error;
    // The application's loader with a description that has no module path must refuse and word its
    // own reason.
    EXPECT_FALSE (validateAraFactory (format, d, kCatalog[4], error));
    EXPECT_TRUE (error.startsWith ("The plug-in module ")) << error;
}
