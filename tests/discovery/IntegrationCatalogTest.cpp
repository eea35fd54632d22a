/*
 * Pins the fixed integration catalog and every lookup over it. It checks that there are fourteen
 * VST3 rows, split between macOS and Windows and between the align and edit modules. It covers
 * lookups by id with and without a platform, the rows a host platform lists, and alias matching on
 * normalised names. It also covers product lookup by name and vendor, strict or loose, and whether
 * a version is in a row's pipe-separated qualified list. Cases name rows by their index in
 * kCatalog.
 */
#include "discovery/IntegrationCatalog.h"

#include <gtest/gtest.h>

using namespace zarn::discovery;
using zarn::platform::ModuleId;
using zarn::platform::PlatformId;

namespace
{
// Turns a row pointer back into its index by subtracting the array's start, with -1 for null, so a
// lookup result can be compared with a row number.
int rowIndex (const CatalogEntry* row) { return row == nullptr ? -1 : (int) (row - kCatalog.data()); }
} // namespace

TEST (IntegrationCatalog, RowsAreEnteredExactly)
{
    ASSERT_EQ (kCatalog.size(), 14u);
    const int macRows[] = { 0, 1, 4, 5, 7, 8, 10, 12 };
    for (int i = 0; i < 14; ++i)
    {
        SCOPED_TRACE (i);
        auto& row = kCatalog[(size_t) i];
        bool isMac = std::find (std::begin (macRows), std::end (macRows), i) != std::end (macRows);
        EXPECT_EQ (row.platform, isMac ? PlatformId::macOS : PlatformId::windows);
        // Rows 0 to 4 are align rows and rows 5 to 13 are edit rows.
        EXPECT_EQ (row.module, i < 5 ? ModuleId::align : ModuleId::edit);
        EXPECT_EQ (row.format, "VST3");
        EXPECT_TRUE (row.launchVisible && row.loadValidationPermitted && ! row.recordedSetupOnly);
        EXPECT_TRUE (row.id.starts_with ("integration.") && row.id.ends_with (".vst3"));
    }

    // Odd capitals kept as installed.
    EXPECT_EQ (kCatalog[0].bundleNames[1], "VocALignPro.vst3");
    EXPECT_EQ (kCatalog[1].bundleNames[1], "VocALignStandard.vst3");
    EXPECT_EQ (kCatalog[2].araPlugInName, "VocALignPro");
    EXPECT_EQ (kCatalog[6].bundleNames[0], "Celemony/Melodyne/Melodyne.vst3");
    EXPECT_EQ (kCatalog[9].araValidationClass, "SpectraLayersARAFactory");
    EXPECT_EQ (kCatalog[12].platformIdentity, "com.VoiceAssist.NoiseWorks");
    EXPECT_EQ (kCatalog[13].qualifiedVersions, "1.0.10");
    EXPECT_TRUE (kCatalog[5].araValidationClass.empty() && kCatalog[6].araPlugInName.empty());
}

TEST (IntegrationCatalog, LookupsById)
{
    struct Case { const char* id; int anyPlatform; int mac; int windows; };
    const Case cases[] = {
        { "integration.synchroarts.vocalign-pro.vst3", 0, 0, 2 },
        { "integration.synchroarts.vocalign-standard.vst3", 1, 1, -1 },
        { "integration.synchroarts.vocalign-7.vst3", 3, 4, 3 },
        { "integration.celemony.melodyne.vst3", 5, 5, 6 },
        { "integration.synchroarts.repitch.vst3", 7, 7, -1 },
        { "integration.steinberg.spectralayers.vst3", 8, 8, 9 },
        { "integration.vovious.vovious.vst3", 10, 10, 11 },
        { "integration.noiseworks.voiceassist.vst3", 12, 12, 13 },
        { "integration.celemony.Melodyne.vst3", -1, -1, -1 },
        { "", -1, -1, -1 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // Without a platform the lowest-indexed row with the id is returned. For example, the
        // third id has row 3 for Windows and row 4 for macOS, so the platform-free lookup gives 3.
        // Ids match case-sensitively, and an empty id finds nothing.
        EXPECT_EQ (rowIndex (findCatalogEntry (c.id)), c.anyPlatform);
        EXPECT_EQ (rowIndex (findCatalogEntry (c.id, PlatformId::macOS)), c.mac);
        EXPECT_EQ (rowIndex (findCatalogEntry (c.id, PlatformId::windows)), c.windows);
    }
}

TEST (IntegrationCatalog, HostRowsPerPlatform)
{
    auto hostRows = [] (PlatformId platform)
    {
        std::vector<int> rows;
        for (auto& row : kCatalog)
            if (isHostCatalogRow (row, platform))
                rows.push_back (rowIndex (&row));
        return rows;
    };
    // Windows lists its own six rows plus rows 1 and 7, which are macOS rows whose ids have no
    // Windows row. The out-of-range platform value 3 gets the macOS list, except that row 3 takes
    // the place of row 4.
    EXPECT_EQ (hostRows (PlatformId::macOS), (std::vector<int> { 0, 1, 4, 5, 7, 8, 10, 12 }));
    EXPECT_EQ (hostRows (PlatformId::windows), (std::vector<int> { 1, 2, 3, 6, 7, 9, 11, 13 }));
    EXPECT_EQ (hostRows (static_cast<PlatformId> (3)), (std::vector<int> { 0, 1, 3, 5, 7, 8, 10, 12 }));
}

TEST (IntegrationCatalog, AliasesAndProducts)
{
    // Normalising lowercases the text and keeps only ASCII letters and digits; spaces, punctuation
    // and the two non-ASCII bytes all drop out.
    EXPECT_EQ (normalizedIdentity ("VocAlign 6 Pro VSTAra"), "vocalign6provstara");
    EXPECT_EQ (normalizedIdentity ("R\xc3\xa9-Pitch_2!"), "rpitch2");

    // Aliases match on the whole normalised form. A shorter name or an extra word fails,
    // punctuation differences pass, and text that normalises to nothing never matches.
    EXPECT_TRUE (matchesAlias ("VocAlign Pro VST", kCatalog[0].nameAliases));
    EXPECT_FALSE (matchesAlias ("VocAlign", kCatalog[0].nameAliases));
    EXPECT_FALSE (matchesAlias ("Synchro Arts Ltd", kCatalog[0].vendorAliases));
    EXPECT_TRUE (matchesAlias ("Synchro-Arts", kCatalog[0].vendorAliases));
    EXPECT_FALSE (matchesAlias ("", kCatalog[0].vendorAliases));
    EXPECT_FALSE (matchesAlias (" .,- ", kCatalog[0].nameAliases));

    struct Case { const char* name; const char* vendor; PlatformId platform; bool exact; int row; };
    const Case cases[] = {
        { "SpectraLayers", "Steinberg Media Technologies", PlatformId::macOS, true, 8 },
        { "SpectraLayers", "Steinberg Media", PlatformId::macOS, true, 8 },
        { "SpectraLayers 13", "Steinberg", PlatformId::macOS, true, -1 },
        { "SpectraLayers 13", "Steinberg", PlatformId::windows, true, 9 },
        { "RePitch", "Synchro Arts", PlatformId::windows, false, 7 },
        { "RePitch", "Synchro Arts", PlatformId::windows, true, -1 },
        { "VocAlign", "Synchro Arts", PlatformId::macOS, false, 4 },
        { "Melodyne", "Celemony", static_cast<PlatformId> (3), true, -1 },
        { "Melodyne", "Celemony", static_cast<PlatformId> (3), false, 5 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " / " + c.vendor);
        // With exact true, a name with an extra word finds no row on macOS and a name with no row
        // on the platform fails. With exact false, the fifth and seventh cases show a name
        // resolving to a macOS row, the fifth even on Windows, and the out-of-range platform
        // reaching row 5.
        EXPECT_EQ (rowIndex (findCatalogProduct (c.name, c.vendor, c.platform, c.exact)), c.row);
    }
}

TEST (IntegrationCatalog, QualifiedVersions)
{
    struct Case { const char* list; const char* version; bool qualified; };
    const Case cases[] = {
        { "7.0.4|7.0.11", "7.0.11", true },
        { "7.0.4|7.0.11", "7.0.4", true },
        { "7.0.4|7.0.11", "7.0.1", false },
        { "7.0.4|7.0.11", "7.0.110", false },
        { "|7.0.4||7.0.11|", "7.0.11", true },
        { "|7.0.4||7.0.11|", "", false },
        { "", "", false },
        { "5.4.2.006", "5.4.2.6", false },
        { "1.0.16", "1.0.16 ", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.list) + " ? " + c.version);
        EXPECT_EQ (isQualifiedVersion (c.list, c.version), c.qualified);
    }
}
