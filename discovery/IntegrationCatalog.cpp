#include "discovery/IntegrationCatalog.h"

namespace zarn::discovery
{
using platform::ModuleId;
using platform::PlatformId;

namespace
{
    // Short names used only by the table rows below.
    constexpr auto align = ModuleId::align;
    constexpr auto edit = ModuleId::edit;
    constexpr auto mac = PlatformId::macOS;
    constexpr auto win = PlatformId::windows;

    // Ids shared by a product's rows on each platform; they are told apart by the platform field.
    constexpr std::string_view vocAlignPro = "integration.synchroarts.vocalign-pro.vst3";
    constexpr std::string_view vocAlignStandard = "integration.synchroarts.vocalign-standard.vst3";
    constexpr std::string_view vocAlign7 = "integration.synchroarts.vocalign-7.vst3";
    constexpr std::string_view melodyne = "integration.celemony.melodyne.vst3";
    constexpr std::string_view rePitch = "integration.synchroarts.repitch.vst3";
    constexpr std::string_view spectraLayers = "integration.steinberg.spectralayers.vst3";
    constexpr std::string_view vovious = "integration.vovious.vovious.vst3";
    constexpr std::string_view voiceAssist = "integration.noiseworks.voiceassist.vst3";

    template <size_t N>
    bool matchesAnyAlias (std::string_view value, const std::array<std::string_view, N>& aliases)
    {
        // The value is normalized once, each alias at compare time; empty alias slots never match.
        auto wanted = normalizedIdentity (value);
        for (auto alias : aliases)
            if (! alias.empty() && normalizedIdentity (alias) == wanted)
                return true;
        return false;
    }
} // namespace

// Every row: format "VST3", launch-visible, load validation permitted, not recorded-setup-only.
const std::array<CatalogEntry, 14> kCatalog { {
    { vocAlignPro, align, "VocAlign Pro", "Synchro Arts", "VST3", "com.synchroarts.VocAlignVst3",
      { "vocalignpro", "vocalignprovst", "vocalign6provst", "vocalignproara" }, { "synchroarts" },
      { "VocAlign6Pro.vst3", "VocALignPro.vst3" },
      "VocAlign 6 Pro VSTAra", "VocALignPro", "2.0.0", mac, "6.1.30|6.1.32", true, true, false },
    { vocAlignStandard, align, "VocAlign Standard", "Synchro Arts", "VST3", "com.synchroarts.VocAlignVst3",
      { "vocalignstandard", "vocalignstandardvst", "vocalign6standardvst", "vocalignstandardara" }, { "synchroarts" },
      { "VocAlign6Standard.vst3", "VocALignStandard.vst3" },
      "VocAlign 6 Standard VSTAra", "VocALignStandard", "2.0.0", mac, "6.1.20", true, true, false },
    { vocAlignPro, align, "VocAlign Pro", "Synchro Arts", "VST3", "Synchro Arts Ltd|VocAlignUltraVst3.vst3",
      { "vocalignpro", "vocalignprovst", "vocalign6provst", "vocalignproara" }, { "synchroarts" },
      { "VocAlign6Pro.vst3", "VocALignPro.vst3" },
      "VocAlign 6 Pro VSTAra", "VocALignPro", "2.0.0", win, "6.1.29|6.1.32", true, true, false },
    { vocAlign7, align, "VocAlign 7", "Synchro Arts", "VST3", "Synchro Arts|VocAlign.vst3",
      { "vocalign" }, { "synchroarts" }, { "VocAlign.vst3" },
      "VocAlign", "VocAlign", "7.0.4", win, "7.0.4|7.0.11", true, true, false },
    { vocAlign7, align, "VocAlign 7", "Synchro Arts", "VST3", "com.synchroarts.VocAlign",
      { "vocalign" }, { "synchroarts" }, { "VocAlign.vst3" },
      "VocAlign", "VocAlign", "7.0.4", mac, "7.0.4|7.0.11", true, true, false },
    { melodyne, edit, "Melodyne", "Celemony", "VST3", "com.celemony.melodyne.vst3",
      { "melodyne", "melodynevst" }, { "celemony" }, { "Melodyne.vst3" },
      "", "", "", mac, "5.4.2.006", true, true, false },
    { melodyne, edit, "Melodyne", "Celemony", "VST3", "Celemony Software GmbH|Melodyne.vst3",
      { "melodyne", "melodynevst" }, { "celemony" }, { "Celemony/Melodyne/Melodyne.vst3", "Melodyne.vst3" },
      "", "", "", win, "5.4.2.6", true, true, false },
    { rePitch, edit, "RePitch", "Synchro Arts", "VST3", "com.synchroarts.RePitch",
      { "repitch", "repitchvst", "repitchara", "repitchvst3" }, { "synchroarts" }, { "RePitch.vst3" },
      "RePitch", "RePitch", "2.0.0", mac, "2.0.102", true, true, false },
    { spectraLayers, edit, "SpectraLayers", "Steinberg", "VST3", "com.Steinberg.SpectraLayers.vst3",
      { "spectralayers", "spectralayersvst", "spectralayersara", "spectralayers10" },
      { "steinberg", "steinbergmediatechnologies", "steinbergmedia" }, { "SpectraLayers.vst3" },
      "SpectraLayers", "SpectraLayers", "10.0", mac, "10.0.50.343", true, true, false },
    { spectraLayers, edit, "SpectraLayers", "Steinberg", "VST3", "Steinberg|SpectraLayers",
      { "spectralayers", "spectralayersvst", "spectralayersara", "spectralayers13" },
      { "steinberg", "steinbergmediatechnologies", "steinbergmedia" }, { "SpectraLayers.vst3" },
      "SpectraLayersARAFactory", "SpectraLayers", "13.0", win, "13.0.20.454", true, true, false },
    { vovious, edit, "Vovious", "Vovious", "VST3", "com.vovious.vovious",
      { "vovious", "voviousvst" }, { "vovious" }, { "Vovious.vst3" },
      "Vovious", "Vovious", "1.0.16", mac, "1.0.16", true, true, false },
    { vovious, edit, "Vovious", "Vovious", "VST3", "Vovious|Vovious.vst3",
      { "vovious", "voviousvst" }, { "vovious" }, { "Vovious.vst3" },
      "Vovious", "Vovious", "1.0.16", win, "1.0.16", true, true, false },
    { voiceAssist, edit, "VoiceAssist", "NoiseWorks", "VST3", "com.VoiceAssist.NoiseWorks",
      { "voiceassist", "voiceassistvst", "voiceassistara", "noiseworksvoiceassist" }, { "noiseworks", "voiceassist" },
      { "VoiceAssist.vst3" },
      "VoiceAssist", "VoiceAssist", "1.3.24", mac, "1.3.24", true, true, false },
    { voiceAssist, edit, "VoiceAssist", "NoiseWorks", "VST3", "NoiseWorks|VoiceAssist.vst3",
      { "voiceassist", "voiceassistvst", "voiceassistara", "noiseworksvoiceassist" }, { "noiseworks", "voiceassist" },
      { "NoiseWorks/VoiceAssist.vst3", "VoiceAssist.vst3" },
      "VoiceAssist", "VoiceAssist", "1.0.10", win, "1.0.10", true, true, false },
} };

const CatalogEntry* findCatalogEntry (std::string_view id, PlatformId platform)
{
    // Returns the first row with both id and platform, or null.
    for (auto& row : kCatalog)
        if (row.id == id && row.platform == platform)
            return &row;
    return nullptr;
}

const CatalogEntry* findCatalogEntry (std::string_view id)
{
    // Ignores platform and returns the first row of the id in table order.
    for (auto& row : kCatalog)
        if (row.id == id)
            return &row;
    return nullptr;
}

bool isHostCatalogRow (const CatalogEntry& row, PlatformId platform)
{
    // A row counts for a host either by its own platform or, when the id has no row for that host,
    // by being the id's first row: a product listed only for macOS stands in on Windows.
    if (row.platform == platform)
        return true;
    return findCatalogEntry (row.id, platform) == nullptr && findCatalogEntry (row.id) == &row;
}

const CatalogEntry* findCatalogProduct (std::string_view name, std::string_view vendor, PlatformId platform, bool exactPlatformOnly)
{
    // Rows are tried in table order and the first eligible row with a matching name alias and
    // vendor alias wins.
    for (auto& row : kCatalog)
    {
        bool eligible = exactPlatformOnly ? row.platform == platform : isHostCatalogRow (row, platform);
        if (eligible && matchesAlias (name, row.nameAliases) && matchesAlias (vendor, row.vendorAliases))
            return &row;
    }
    return nullptr;
}

std::string normalizedIdentity (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    // Only ASCII letters and digits survive, letters in lower case: "Foo-Bar 2" gives "foobar2";
    // bytes above 127 are dropped.
    for (unsigned char c : text)
    {
        if (c >= 'A' && c <= 'Z')
            out.push_back ((char) (c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out.push_back ((char) c);
    }
    return out;
}

// One overload per alias array size in the table, both sharing matchesAnyAlias.
bool matchesAlias (std::string_view value, const std::array<std::string_view, 4>& aliases) { return matchesAnyAlias (value, aliases); }
bool matchesAlias (std::string_view value, const std::array<std::string_view, 3>& aliases) { return matchesAnyAlias (value, aliases); }

bool isQualifiedVersion (std::string_view list, std::string_view version)
{
    size_t start = 0;
    // Walks the list piece by piece between bars: with "7.0.4|7.0.11" and "7.0.11", the first
    // piece fails, start moves past the bar and the second piece matches.
    while (start <= list.size())
    {
        auto bar = list.find ('|', start);
        auto piece = list.substr (start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        // Empty pieces are skipped, so an empty version never matches, even against "a||b".
        if (! piece.empty() && piece == version)
            return true;
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    return false;
}
} // namespace zarn::discovery
