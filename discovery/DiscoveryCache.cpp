/*
 * Turns discovered plug-ins into a one-line JSON cache text and reads such a text back, refusing
 * the whole file on any doubt. Writing maps each CacheData to a CacheObservation through
 * observationOf, renders it with entryText and wraps the entries in a header with schema and
 * catalog versions, platform and architecture. Reading parses the text, checks the header against
 * the build's constants, then passes each entry through readEntry. readEntry checks every field
 * against the catalog row for that integration and rejects duplicates. canReuseCachedObservation
 * lets a scan keep a stored entry when the bundle's current FileFacts still equal the stored ones.
 */
#include "discovery/DiscoveryCache.h"

#include "discovery/StrictJson.h"

#include <set>

namespace zarn::discovery
{
using platform::CompatibilityStatus;
using platform::IntegrationState;
using platform::ModuleId;

namespace
{
    // The writer's names: the registry's, with the fallbacks the file format fixes.
    std::string_view stateName (IntegrationState state)
    {
        // An empty registry name, or the none state, is written as "none", which
        // integrationStateFromName maps back to none on reading.
        auto name = platform::integrationStateName (state);
        return name.empty() || state == IntegrationState::none ? "none" : name;
    }

    std::string_view compatibilityName (CompatibilityStatus status)
    {
        // An empty registry name is written as "unknown", so the field is never empty.
        auto name = platform::compatibilityStatusName (status);
        return name.empty() ? "unknown" : name;
    }

    // Any module other than edit is written as "align", and any source other than custom as
    // "automatic"; the reader accepts only these texts.
    std::string_view moduleName (ModuleId module) { return module == ModuleId::edit ? "edit" : "align"; }
    std::string_view sourceName (LocationSource source) { return source == LocationSource::custom ? "custom" : "automatic"; }

    std::string utf8 (const juce::String& text) { return text.toStdString(); }

    // jsonValue must already be JSON text; textMember quotes its text first, so member alone is
    // for numbers and booleans.
    std::string member (std::string_view key, const std::string& jsonValue) { return quoteJson (key) + ":" + jsonValue; }
    std::string textMember (std::string_view key, std::string_view text) { return member (key, quoteJson (text)); }
    std::string boolMember (std::string_view key, bool value) { return member (key, value ? "true" : "false"); }

    // Keys come out in a fixed order with no spaces, so the same observation always gives the same
    // bytes; the key set equals the one readEntry allows.
    std::string entryText (const CacheObservation& o)
    {
        std::string text = "{";
        text += textMember ("integrationId", o.integrationId);
        text += "," + textMember ("module", o.module);
        text += "," + textMember ("name", o.name);
        text += "," + textMember ("manufacturer", o.manufacturer);
        text += "," + textMember ("format", o.format);
        text += "," + textMember ("path", o.path);
        text += "," + textMember ("source", o.source);
        text += "," + textMember ("platform", o.platform);
        text += "," + textMember ("architecture", o.architecture);
        text += "," + textMember ("version", o.version);
        text += "," + member ("deprecatedUid", std::to_string (o.deprecatedUid));
        text += "," + member ("uniqueId", std::to_string (o.uniqueId));
        text += "," + textMember ("qualifiedVersion", o.qualifiedVersion);
        text += "," + textMember ("identityToken", o.identityToken);
        text += "," + textMember ("state", o.state);
        text += "," + textMember ("compatibility", o.compatibility);
        text += "," + textMember ("failure", o.failure);
        text += "," + boolMember ("araCapable", o.araCapable);
        text += "," + boolMember ("launchVisible", o.launchVisible);
        text += "," + boolMember ("loadValidationPermitted", o.loadValidationPermitted);
        text += "," + boolMember ("exists", o.facts.exists);
        // A negative size is written as 0 before the cast to unsigned, so it never appears as a
        // huge number.
        text += "," + member ("size", std::to_string ((std::uint64_t) std::max<std::int64_t> (0, o.facts.size)));
        text += "," + member ("modifiedMillis", std::to_string (o.facts.modifiedMillis));
        // The fingerprint is written as a quoted decimal text, not as a bare number.
        text += "," + member ("metadataFingerprint", quoteJson (std::to_string (o.facts.metadataFingerprint)));
        return text + "}";
    }

    bool isOneOf (std::string_view text, std::initializer_list<std::string_view> names)
    {
        for (auto name : names)
            if (text == name)
                return true;
        return false;
    }

    // One entry of the file, checked against the catalog; nullopt on the least doubt.
    std::optional<CacheData> readEntry (const jsonlite::Value& entry, const std::string& filePlatform,
                                        const std::string& fileArchitecture, std::set<std::string>& seenKeys)
    {
        // A key outside this list refuses the entry; a key missing from it fails the required
        // reads below.
        if (! objectHasOnlyKeys (entry, { "integrationId", "module", "name", "manufacturer", "format", "path", "source",
                                          "platform", "architecture", "version", "deprecatedUid", "uniqueId",
                                          "qualifiedVersion", "identityToken", "state", "compatibility", "failure",
                                          "araCapable", "launchVisible", "loadValidationPermitted", "exists", "size",
                                          "modifiedMillis", "metadataFingerprint" }))
            return std::nullopt;

        CacheObservation o;
        // texts and textKeys are parallel by index, so a text field added here must be added to
        // both arrays, to entryText and to the list in boundedCacheObservation.
        std::string* texts[] = { &o.integrationId, &o.module, &o.name, &o.manufacturer, &o.format, &o.path, &o.source,
                                 &o.platform, &o.architecture, &o.version, &o.qualifiedVersion, &o.identityToken,
                                 &o.state, &o.compatibility, &o.failure };
        const std::string_view textKeys[] = { "integrationId", "module", "name", "manufacturer", "format", "path", "source",
                                              "platform", "architecture", "version", "qualifiedVersion", "identityToken",
                                              "state", "compatibility", "failure" };
        for (size_t i = 0; i < std::size (textKeys); ++i)
        {
            // A text juce::String would alter could not be written back as it was read.
            auto value = requiredString (entry, textKeys[i], kMaxCacheTextBytes);
            if (! value || ! isCleanUtf8 (*value))
                return std::nullopt;
            *texts[i] = std::move (*value);
        }

        // Each field is required and typed; one absent or of the wrong kind refuses the entry.
        auto deprecatedUid = requiredPluginUid (entry, "deprecatedUid");
        auto uniqueId = requiredPluginUid (entry, "uniqueId");
        auto araCapable = requiredBool (entry, "araCapable");
        auto launchVisible = requiredBool (entry, "launchVisible");
        auto loadValidationPermitted = requiredBool (entry, "loadValidationPermitted");
        auto exists = requiredBool (entry, "exists");
        auto size = requiredInt (entry, "size");
        auto modifiedMillis = requiredInt (entry, "modifiedMillis");
        auto fingerprint = requiredInt (entry, "metadataFingerprint");
        if (! deprecatedUid || ! uniqueId || ! araCapable || ! launchVisible || ! loadValidationPermitted || ! exists
            || ! size || ! modifiedMillis || ! fingerprint)
            return std::nullopt;

        o.deprecatedUid = *deprecatedUid;
        o.uniqueId = *uniqueId;
        o.araCapable = *araCapable;
        o.launchVisible = *launchVisible;
        o.loadValidationPermitted = *loadValidationPermitted;
        o.facts.exists = *exists;
        o.facts.size = *size;
        o.facts.modifiedMillis = *modifiedMillis;
        o.facts.metadataFingerprint = (std::uint64_t) *fingerprint;
        // The token is also copied into facts, so the facts comparison in
        // canReuseCachedObservation covers it too.
        o.facts.identityToken = fromUtf8 (o.identityToken);

        // An entry may leave platform or architecture empty; a non-empty one must equal the file
        // header's.
        if ((! o.platform.empty() && o.platform != filePlatform)
            || (! o.architecture.empty() && o.architecture != fileArchitecture))
            return std::nullopt;

        auto module = moduleFromName (o.module);
        auto compatibility = compatibilityFromName (o.compatibility);
        // Unknown state texts map to none, so only the literal "none" may give none: "bogus" maps
        // to none but is not "none", and the entry is refused.
        auto state = integrationStateFromName (o.state);
        if (! isOneOf (o.source, { "custom", "automatic" }) || ! module || ! compatibility
            || (state == IntegrationState::none && o.state != "none"))
            return std::nullopt;

        // The row is looked up for macOS, the platform matching kCachePlatform; an unknown id or a
        // module other than the row's refuses the entry.
        auto* row = findCatalogEntry (o.integrationId, platform::PlatformId::macOS);
        if (row == nullptr || *module != row->module)
            return std::nullopt;
        // The name may equal the row's product after normalization or match one of its name
        // aliases.
        if (normalizedIdentity (o.name) != normalizedIdentity (row->product) && ! matchesAlias (o.name, row->nameAliases))
            return std::nullopt;
        // The manufacturer must match a vendor alias; the format must equal the row's after
        // normalization.
        if (! matchesAlias (o.manufacturer, row->vendorAliases) || normalizedIdentity (o.format) != normalizedIdentity (row->format))
            return std::nullopt;
        if (o.launchVisible != row->launchVisible || o.loadValidationPermitted != row->loadValidationPermitted)
            return std::nullopt;

        const bool claimsQualified = state == IntegrationState::supported || state == IntegrationState::ready;
        // For these states the version must equal the row's whole list or one piece of it: with
        // list "7.0.4|7.0.11", "7.0.11" and "7.0.4|7.0.11" pass, "7.0.5" is refused.
        if ((claimsQualified || state == IntegrationState::experimental || state == IntegrationState::unsupportedVersion)
            && o.qualifiedVersion != row->qualifiedVersions && ! isQualifiedVersion (row->qualifiedVersions, o.qualifiedVersion))
            return std::nullopt;
        // A supported or ready claim also needs a row that is not recorded-setup-only, permits
        // load validation, an ARA-capable entry and at least one non-zero id.
        if (claimsQualified
            && (row->recordedSetupOnly || ! row->loadValidationPermitted || ! o.araCapable || (o.uniqueId == 0 && o.deprecatedUid == 0)))
            return std::nullopt;
        // Experimental is accepted only for a recorded-setup-only row.
        if (state == IntegrationState::experimental && ! row->recordedSetupOnly)
            return std::nullopt;

        // Duplicate key is id, path and source joined by newlines; a second entry with the same
        // three refuses the whole read.
        if (! seenKeys.insert (o.integrationId + "\n" + o.path + "\n" + o.source).second)
            return std::nullopt;
        // Also checks the lengths of the texts, the versions held by o and the source once more.
        if (! boundedCacheObservation (o))
            return std::nullopt;

        // The description and the plugin each hold their own copy of name, manufacturer and path,
        // both taken from the same decoded texts.
        CacheData item;
        auto& d = item.plugin.description;
        d.name = fromUtf8 (o.name);
        d.manufacturerName = fromUtf8 (o.manufacturer);
        d.pluginFormatName = fromUtf8 (o.format);
        d.version = fromUtf8 (o.version);
        d.fileOrIdentifier = fromUtf8 (o.path);
        d.deprecatedUid = o.deprecatedUid;
        d.uniqueId = o.uniqueId;
        d.hasARAExtension = o.araCapable;

        auto& p = item.plugin;
        p.name = d.name;
        p.manufacturer = d.manufacturerName;
        p.path = d.fileOrIdentifier;
        p.araCapable = o.araCapable;
        p.integrationId = fromUtf8 (o.integrationId);
        p.module = *module;
        p.state = state;
        p.compatibility = *compatibility;
        p.source = o.source == "custom" ? LocationSource::custom : LocationSource::automatic;
        p.failure = fromUtf8 (o.failure);
        p.qualifiedVersion = fromUtf8 (o.qualifiedVersion);
        p.identityToken = o.facts.identityToken;
        p.launchVisible = o.launchVisible;
        p.loadValidationPermitted = o.loadValidationPermitted;

        item.facts = o.facts;
        return item;
    }
} // namespace

std::optional<ModuleId> moduleFromName (std::string_view text) { return platform::moduleIdFromName (text); }

IntegrationState integrationStateFromName (std::string_view text)
{
    // An unknown text becomes none; readEntry tells a real "none" apart by comparing the text.
    return platform::integrationStateFromName (text).value_or (IntegrationState::none);
}

std::optional<CompatibilityStatus> compatibilityFromName (std::string_view text)
{
    return platform::compatibilityStatusFromName (text);
}

// Platform and architecture come from the arguments, not from the item, so writing stamps every
// entry with the file's own values.
CacheObservation observationOf (const CacheData& item, std::string_view platform, std::string_view architecture)
{
    auto& p = item.plugin;
    CacheObservation o;
    o.integrationId = utf8 (p.integrationId);
    o.module = moduleName (p.module);
    o.name = utf8 (p.name);
    o.manufacturer = utf8 (p.manufacturer);
    o.format = utf8 (p.description.pluginFormatName);
    o.path = utf8 (p.path);
    o.source = sourceName (p.source);
    o.platform = platform;
    o.architecture = architecture;
    o.version = utf8 (p.description.version);
    o.deprecatedUid = p.description.deprecatedUid;
    o.uniqueId = p.description.uniqueId;
    o.qualifiedVersion = utf8 (p.qualifiedVersion);
    o.identityToken = utf8 (p.identityToken);
    o.state = stateName (p.state);
    o.compatibility = compatibilityName (p.compatibility);
    o.failure = utf8 (p.failure);
    o.facts = item.facts;
    o.araCapable = p.araCapable;
    o.launchVisible = p.launchVisible;
    o.loadValidationPermitted = p.loadValidationPermitted;
    return o;
}

bool boundedCacheObservation (const CacheObservation& o)
{
    // The versions default to the current constants, so only an observation whose versions were
    // set otherwise fails here.
    if (o.schemaVersion != kCacheSchemaVersion || o.catalogVersion != kCatalogVersion)
        return false;
    for (auto* text : { &o.integrationId, &o.module, &o.name, &o.manufacturer, &o.format, &o.path, &o.source, &o.platform,
                        &o.architecture, &o.version, &o.qualifiedVersion, &o.identityToken, &o.state, &o.compatibility,
                        &o.failure })
        if (text->size() > kMaxCacheTextBytes)
            return false;
    return o.source == "custom" || o.source == "automatic";
}

bool canReuseCachedObservation (const CacheObservation& observation, const FileFacts& facts, std::string_view path,
                                std::string_view platform, std::string_view architecture)
{
    // The facts comparison covers existence, size, modification time, fingerprint and identity
    // token: touching the bundle changes modifiedMillis and makes the entry unusable.
    return boundedCacheObservation (observation) && observation.path == path && observation.platform == platform
           && observation.architecture == architecture && observation.facts == facts;
}

std::optional<std::string> writeDiscoveryCache (const std::vector<CacheData>& items, std::string_view platform,
                                                std::string_view architecture)
{
    // More than kMaxCacheEntries items yields no text at all, never a truncated file.
    if (items.size() > kMaxCacheEntries)
        return std::nullopt;

    // The header keys come out in the same fixed order as the reader's key list.
    std::string text = "{";
    text += member ("schemaVersion", std::to_string (kCacheSchemaVersion));
    text += "," + member ("catalogVersion", std::to_string (kCatalogVersion));
    text += "," + textMember ("platform", platform);
    text += "," + textMember ("architecture", architecture);
    text += "," + quoteJson ("entries") + ":[";
    for (size_t i = 0; i < items.size(); ++i)
        text += (i > 0 ? "," : "") + entryText (observationOf (items[i], platform, architecture));
    return text + "]}";
}

bool readDiscoveryCache (std::string_view text, std::vector<CacheData>& items, juce::String& platform,
                         juce::String& architecture)
{
    // Cleared first, so every false return below leaves items empty.
    items.clear();

    auto root = jsonlite::parse (text);
    if (! root || ! objectHasOnlyKeys (*root, { "schemaVersion", "catalogVersion", "platform", "architecture", "entries" }))
        return false;

    auto schema = requiredInt (*root, "schemaVersion");
    auto catalog = requiredInt (*root, "catalogVersion");
    // Header texts are bounded at 512 bytes, well under the entry text bound.
    auto filePlatform = requiredString (*root, "platform", 512);
    auto fileArchitecture = requiredString (*root, "architecture", 512);
    auto* entries = jsonlite::child (*root, "entries");
    if (! schema || *schema != kCacheSchemaVersion || ! catalog || *catalog != kCatalogVersion || ! filePlatform
        || ! fileArchitecture || entries == nullptr || entries->kind != jsonlite::kindArray
        || entries->array.size() > kMaxCacheEntries)
        return false;

    // Only the platform and architecture of this build are accepted; a file from another build is
    // refused whole.
    if (*filePlatform != kCachePlatform || *fileArchitecture != kCacheArchitecture)
        return false;

    // Entries collect in a local vector and reach items only after every one has passed; one bad
    // entry rejects the file.
    std::vector<CacheData> read;
    // seenKeys is shared across all entries so that duplicates across the file are caught.
    std::set<std::string> seenKeys;
    for (auto& entry : entries->array)
    {
        auto item = readEntry (entry, *filePlatform, *fileArchitecture, seenKeys);
        if (! item)
            return false;
        read.push_back (std::move (*item));
    }

    // platform and architecture are written only on success, which keeps them untouched on
    // refusal.
    items = std::move (read);
    platform = fromUtf8 (*filePlatform);
    architecture = fromUtf8 (*fileArchitecture);
    return true;
}
} // namespace zarn::discovery
