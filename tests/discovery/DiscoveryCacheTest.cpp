/*
 * Tests the discovery cache's JSON writer and reader, the check that decides whether a cached
 * observation can be reused, and the parsers that turn stored names back into enums. WriterBytes
 * fixes the exact bytes the writer emits. RoundTrip writes items and reads them back, showing
 * which fields survive. The refusal table builds each document by editing one key of a valid entry
 * or of the top-level object, then serialising it with cacheText. Every read goes through reads,
 * which also checks that a refused document leaves the output list empty.
 */
#include "discovery/DiscoveryCache.h"

#include <gtest/gtest.h>

#include <map>

using namespace zarn::discovery;
using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;

namespace
{
using Members = std::vector<std::pair<std::string, std::string>>; // key, raw JSON value

// A valid entry of row 4 (VocAlign 7, macOS) as the writer lays it out.
Members validEntry()
{
    // Each value is raw JSON text, so strings carry their own quotes while numbers and booleans
    // are bare. The keys follow the writer's order seen in WriterBytes. The refusal table shows
    // that the non-zero uniqueId and araCapable true are what let this supported entry be
    // accepted: a supported entry is refused once either is taken away.
    return { { "integrationId", "\"integration.synchroarts.vocalign-7.vst3\"" },
             { "module", "\"align\"" },
             { "name", "\"VocAlign\"" },
             { "manufacturer", "\"Synchro Arts\"" },
             { "format", "\"VST3\"" },
             { "path", "\"/usr/lib/vst3/VocAlign.vst3\"" },
             { "source", "\"automatic\"" },
             { "platform", "\"macos\"" },
             { "architecture", "\"x86_64\"" },
             { "version", "\"7.0.11\"" },
             { "deprecatedUid", "0" },
             { "uniqueId", "-12" },
             { "qualifiedVersion", "\"7.0.11\"" },
             { "identityToken", "\"99\"" },
             { "state", "\"supported\"" },
             { "compatibility", "\"compatible\"" },
             { "failure", "\"\"" },
             { "araCapable", "true" },
             { "launchVisible", "true" },
             { "loadValidationPermitted", "true" },
             { "exists", "true" },
             { "size", "4096" },
             { "modifiedMillis", "1700000000123" },
             { "metadataFingerprint", "\"9007199254740993\"" } };
}

// Takes the list by value and returns the edited copy, so calls can nest, as in with (with (entry,
// ...), ...), without changing the caller's list. It replaces the value of the first member with a
// matching key; if no key matches, it appends a new member at the end, which is how the "entry key
// added" case gets its extra key.
Members with (Members members, const std::string& key, const std::string& value)
{
    for (auto& [k, v] : members)
        if (k == key)
        {
            v = value;
            return members;
        }
    members.push_back ({ key, value });
    return members;
}

// Drops every member with the given key from a copy; used for the missing-key cases.
Members without (Members members, const std::string& key)
{
    std::erase_if (members, [&] (auto& m) { return m.first == key; });
    return members;
}

// Pastes the values unchecked and adds no whitespace. A comma goes before each member once the
// text holds more than the opening brace, so two members give {"a":1,"b":2}. Because nothing is
// checked, cases can feed deliberately malformed values through it.
std::string object (const Members& members)
{
    std::string text = "{";
    for (auto& [key, value] : members)
        text += (text.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
    return text + "}";
}

// Builds the same header the writer emits (schema 5, catalog 12, macos, x86_64) around the entries
// array. Each pair in top then edits that header: an empty value removes the key, as in the
// "top-level key missing" case, and any other value replaces the key or appends it.
std::string cacheText (const std::vector<Members>& entries, Members top = {})
{
    std::string list = "[";
    for (auto& entry : entries)
        list += (list.size() > 1 ? "," : "") + object (entry);
    Members root { { "schemaVersion", "5" }, { "catalogVersion", "12" }, { "platform", "\"macos\"" },
                   { "architecture", "\"x86_64\"" }, { "entries", list + "]" } };
    for (auto& [key, value] : top)
        root = value.empty() ? without (root, key) : with (root, key, value);
    return object (root);
}

// Gives readDiscoveryCache fresh outputs on each call and discards the platform and architecture
// it reports. Only the accept or refuse result and, when asked for, the items are passed back.
bool reads (const std::string& text, std::vector<CacheData>* out = nullptr)
{
    std::vector<CacheData> items;
    juce::String platform, architecture;
    bool ok = readDiscoveryCache (text, items, platform, architecture);
    // Runs on every refused read, each table case included, so a reader that refuses only after
    // filling in some items makes the test fail.
    if (! ok)
    {
        EXPECT_TRUE (items.empty()) << "nothing of a refused file is kept";
    }
    if (out != nullptr)
        *out = std::move (items);
    return ok;
}

// Fills every stored field with distinct values so that a round trip can compare them one by one.
// The facts are exists true, size 96, a millisecond timestamp, a fingerprint of 2^53 + 1 and the
// identity token "77", which is also the plugin's own token. Together they make an item that
// passes the reuse check at its own path.
CacheData sampleItem (const juce::String& path)
{
    CacheData item;
    auto& p = item.plugin;
    p.description.name = "Melodyne";
    p.description.manufacturerName = "Celemony";
    p.description.pluginFormatName = "VST3";
    p.description.version = "5.4.2.6";
    p.description.fileOrIdentifier = path;
    p.description.uniqueId = 1234567;
    p.description.deprecatedUid = -5;
    p.name = "Melodyne";
    p.manufacturer = "Celemony";
    p.path = path;
    p.araCapable = true;
    p.integrationId = "integration.celemony.melodyne.vst3";
    p.module = ModuleId::edit;
    p.state = IntegrationState::supported;
    p.compatibility = CompatibilityStatus::compatible;
    p.source = LocationSource::custom;
    p.failure = "Tested editor; this installed version differs from the tested 5.4.2.006.";
    p.qualifiedVersion = "5.4.2.006";
    p.identityToken = "77";
    p.launchVisible = true;
    p.loadValidationPermitted = true;
    item.facts = { true, 96, 1700000000123, 9007199254740993ull, "77" };
    return item;
}
} // namespace

// The expected strings pin the key order, the absence of whitespace and which values are quoted:
// the uids are bare numbers, while the fingerprint is written as a decimal string.
TEST (DiscoveryCache, WriterBytes)
{
    EXPECT_EQ (writeDiscoveryCache ({}, kCachePlatform, kCacheArchitecture),
               "{\"schemaVersion\":5,\"catalogVersion\":12,\"platform\":\"macos\",\"architecture\":\"x86_64\",\"entries\":[]}");

    auto item = sampleItem ("/home/u/.vst3/Melo\"dy\\ne\t.vst3");
    EXPECT_EQ (writeDiscoveryCache ({ item }, kCachePlatform, kCacheArchitecture),
               "{\"schemaVersion\":5,\"catalogVersion\":12,\"platform\":\"macos\",\"architecture\":\"x86_64\",\"entries\":[{"
               "\"integrationId\":\"integration.celemony.melodyne.vst3\",\"module\":\"edit\",\"name\":\"Melodyne\","
               "\"manufacturer\":\"Celemony\",\"format\":\"VST3\",\"path\":\"/home/u/.vst3/Melo\\\"dy\\\\ne\\t.vst3\","
               "\"source\":\"custom\",\"platform\":\"macos\",\"architecture\":\"x86_64\",\"version\":\"5.4.2.6\","
               "\"deprecatedUid\":-5,\"uniqueId\":1234567,\"qualifiedVersion\":\"5.4.2.006\",\"identityToken\":\"77\","
               "\"state\":\"supported\",\"compatibility\":\"compatible\","
               "\"failure\":\"Tested editor; this installed version differs from the tested 5.4.2.006.\","
               "\"araCapable\":true,\"launchVisible\":true,\"loadValidationPermitted\":true,\"exists\":true,\"size\":96,"
               "\"modifiedMillis\":1700000000123,\"metadataFingerprint\":\"9007199254740993\"}]}");

    // Enum values outside the named ones are not refused; the writer falls back to the names none
    // and unknown for them.
    item.plugin.state = (IntegrationState) 9;
    item.plugin.compatibility = (CompatibilityStatus) 7;
    auto odd = *writeDiscoveryCache ({ item }, kCachePlatform, kCacheArchitecture);
    EXPECT_NE (odd.find ("\"state\":\"none\",\"compatibility\":\"unknown\""), std::string::npos);

    // The writer refuses more than 64 entries: 65 items give an empty result and 64 succeed. The
    // reader keeps the same bound, as the "65 entries" table case shows.
    EXPECT_FALSE (writeDiscoveryCache (std::vector<CacheData> (65, item), kCachePlatform, kCacheArchitecture));
    EXPECT_TRUE (writeDiscoveryCache (std::vector<CacheData> (64, item), kCachePlatform, kCacheArchitecture));
}

TEST (DiscoveryCache, RoundTripKeepsWhatTheFileHolds)
{
    // A custom location may be 2048 characters, and more bytes than that in UTF-8.
    for (auto path : { "/" + juce::String::repeatedString ("a", 2047),
                       "/" + juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x99\xaa"), 2047) })
    {
        // Tracing the byte length tells the two loop passes apart, since both paths have the same
        // character count.
        SCOPED_TRACE (path.getNumBytesAsUTF8());
        auto item = sampleItem (path);
        // Both fields are set to values the file does not keep, so after reading they must be back
        // at their defaults: an empty string and 0.
        item.plugin.description.descriptiveName = "not stored";
        item.plugin.metadataFingerprint = 5;
        // Two entries are written so the reader has to split an array that holds more than one
        // object.
        auto text = *writeDiscoveryCache ({ item, sampleItem ("/usr/lib/vst3/Melodyne.vst3") }, kCachePlatform, kCacheArchitecture);

        std::vector<CacheData> items;
        ASSERT_TRUE (reads (text, &items));
        ASSERT_EQ (items.size(), 2u);
        auto& back = items[0];
        EXPECT_EQ (back.plugin.path, path);
        EXPECT_EQ (back.plugin.description.fileOrIdentifier, path);
        EXPECT_EQ (back.plugin.description.descriptiveName, "");
        // sampleItem never sets hasARAExtension and the writer has no key for it, so the reader
        // must set it from the stored araCapable flag.
        EXPECT_TRUE (back.plugin.description.hasARAExtension);
        EXPECT_EQ (back.plugin.metadataFingerprint, 0u);
        EXPECT_EQ (back.plugin.description.uniqueId, 1234567);
        EXPECT_EQ (back.plugin.description.deprecatedUid, -5);
        EXPECT_EQ (back.plugin.state, IntegrationState::supported);
        EXPECT_EQ (back.plugin.source, LocationSource::custom);
        EXPECT_EQ (back.plugin.module, ModuleId::edit);
        EXPECT_EQ (back.plugin.failure, item.plugin.failure);
        EXPECT_EQ (back.facts, item.facts); // fingerprint above 2^53 exact
        // An observation rebuilt from the read-back item must pass the reuse check against the
        // original facts and path, which ties the reader to canReuseCachedObservation.
        EXPECT_TRUE (canReuseCachedObservation (observationOf (back, kCachePlatform, kCacheArchitecture), item.facts,
                                                path.toStdString(), kCachePlatform, kCacheArchitecture));
    }
}

TEST (DiscoveryCache, ReaderRefusalTable)
{
    const auto entry = validEntry();
    struct Case { const char* name; std::string text; bool accepted; };
    std::vector<Members> sixtyFive;
    // Each entry gets its own path (/p0 to /p64), so the count limit is tested apart from the rule
    // that refuses a repeated id, path and source. The first 64 entries form the case that sits
    // exactly at the limit.
    for (int i = 0; i < 65; ++i)
        sixtyFive.push_back (with (entry, "path", "\"/p" + std::to_string (i) + "\""));
    std::vector<Members> sixtyFour (sixtyFive.begin(), sixtyFive.begin() + 64);

    // Not everything strict is refused here. A quoted schema version, a quoted integer uid, an
    // empty entry platform, a fractional fingerprint number and a qualifiedVersion equal to the
    // row's whole list are all accepted. A uid with a blank, a boolean written as 1, a negative
    // size or time, a uid above 32 bits, a differing launch flag or a module from another row are
    // refused. The text bound counts bytes: kMaxCacheTextBytes is accepted and one byte more is
    // not.
    const Case cases[] = {
        { "valid entry", cacheText ({ entry }), true },
        { "no entries", cacheText ({}), true },
        { "64 entries", cacheText (sixtyFour), true },
        { "65 entries", cacheText (sixtyFive), false },
        { "top-level key added", cacheText ({ entry }, { { "extra", "1" } }), false },
        { "top-level key missing", cacheText ({ entry }, { { "platform", "" } }), false },
        { "schema 4", cacheText ({ entry }, { { "schemaVersion", "4" } }), false },
        { "schema as text", cacheText ({ entry }, { { "schemaVersion", "\"5\"" } }), true },
        { "catalog 11", cacheText ({ entry }, { { "catalogVersion", "11" } }), false },
        { "other architecture", cacheText ({ entry }, { { "architecture", "\"arm64\"" } }), false },
        { "other platform", cacheText ({ entry }, { { "platform", "\"linux\"" } }), false },
        { "entries not an array", cacheText ({}, { { "entries", "{}" } }), false },
        { "entry key added", cacheText ({ with (entry, "extra", "1") }), false },
        { "entry key missing", cacheText ({ without (entry, "failure") }), false },
        { "entry platform empty", cacheText ({ with (entry, "platform", "\"\"") }), true },
        { "entry platform other", cacheText ({ with (entry, "platform", "\"windows\"") }), false },
        { "state in capitals", cacheText ({ with (entry, "state", "\"Supported\"") }), false },
        { "state none", cacheText ({ with (entry, "state", "\"none\"") }), true },
        { "state unknown word", cacheText ({ with (entry, "state", "\"great\"") }), false },
        { "unknown compatibility", cacheText ({ with (entry, "compatibility", "\"fine\"") }), false },
        { "unknown module", cacheText ({ with (entry, "module", "\"mix\"") }), false },
        { "module of another row", cacheText ({ with (entry, "module", "\"edit\"") }), false },
        { "unknown source", cacheText ({ with (entry, "source", "\"found\"") }), false },
        { "supported without uids", cacheText ({ with (entry, "uniqueId", "0") }), false },
        { "loadFailed without uids", cacheText ({ with (with (entry, "uniqueId", "0"), "state", "\"loadFailed\"") }), true },
        { "supported, not ARA-capable", cacheText ({ with (entry, "araCapable", "false") }), false },
        { "qualified version not in row", cacheText ({ with (entry, "qualifiedVersion", "\"7.0.5\"") }), false },
        { "qualified version as the row's list", cacheText ({ with (entry, "qualifiedVersion", "\"7.0.4|7.0.11\"") }), true },
        { "experimental: no row is recorded-setup only", cacheText ({ with (entry, "state", "\"experimental\"") }), false },
        { "id of no macOS row", cacheText ({ with (entry, "integrationId", "\"integration.other.vst3\"") }), false },
        { "name by alias", cacheText ({ with (entry, "name", "\"Voc-Align\"") }), true },
        { "other product name", cacheText ({ with (entry, "name", "\"RePitch\"") }), false },
        { "other maker", cacheText ({ with (entry, "manufacturer", "\"Synchro Arts Ltd\"") }), false },
        { "other format", cacheText ({ with (entry, "format", "\"AU\"") }), false },
        { "launch flag differs", cacheText ({ with (entry, "launchVisible", "false") }), false },
        { "bool as number", cacheText ({ with (entry, "exists", "1") }), false },
        { "uid beyond 32 bits", cacheText ({ with (entry, "uniqueId", "2147483648") }), false },
        { "uid as text", cacheText ({ with (entry, "uniqueId", "\"-7\"") }), true },
        { "uid as text with blank", cacheText ({ with (entry, "uniqueId", "\"7 \"") }), false },
        { "fingerprint as number", cacheText ({ with (entry, "metadataFingerprint", "12.9") }), true },
        { "time before 1970", cacheText ({ with (entry, "modifiedMillis", "-1") }), false },
        { "negative size", cacheText ({ with (entry, "size", "-1") }), false },
        { "text over its bound", cacheText ({ with (entry, "failure", "\"" + std::string (kMaxCacheTextBytes + 1, 'x') + "\"") }), false },
        { "text at its bound", cacheText ({ with (entry, "failure", "\"" + std::string (kMaxCacheTextBytes, 'x') + "\"") }), true },
        { "same id and path, other sources", cacheText ({ entry, with (entry, "source", "\"custom\"") }), true },
        { "same id, path and source twice", cacheText ({ entry, entry }), false },
        { "name in broken UTF-8", cacheText ({ with (entry, "name", "\"V\xff\xffocAlign\"") }), false },
        { "path with a zero byte", cacheText ({ with (entry, "path", std::string ("\"/a\0b\"", 6)) }), false },
        { "path in UTF-8", cacheText ({ with (entry, "path", "\"/M\xc3\xbcsik/\xf0\x9f\x8e\xb5.vst3\"") }), true },
        { "not JSON", "{", false },
        { "array at the top", "[]", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // reads also fails the test when a refused case leaves items in the output.
        EXPECT_EQ (reads (c.text), c.accepted);
    }
}

TEST (DiscoveryCache, ReuseNeedsUnchangedPathAndFacts)
{
    auto item = sampleItem ("/usr/lib/vst3/Melodyne.vst3");
    // The observation records the platform and architecture given here. The calls below pass
    // "macos" and "x86_64" literally, and these must match it.
    auto observation = observationOf (item, kCachePlatform, kCacheArchitecture);
    const auto facts = item.facts;
    const std::string path = "/usr/lib/vst3/Melodyne.vst3";
    EXPECT_TRUE (canReuseCachedObservation (observation, facts, path, "macos", "x86_64"));

    // Copies the facts, applies one edit and reruns the check, so each line below changes exactly
    // one fact. A change in existence, size, time, fingerprint or identity token each blocks reuse
    // on its own.
    auto changed = [&] (auto mutate) { auto f = facts; mutate (f); return canReuseCachedObservation (observation, f, path, "macos", "x86_64"); };
    EXPECT_FALSE (changed ([] (FileFacts& f) { f.exists = false; }));
    EXPECT_FALSE (changed ([] (FileFacts& f) { f.size += 1; }));
    EXPECT_FALSE (changed ([] (FileFacts& f) { f.modifiedMillis += 1; }));
    EXPECT_FALSE (changed ([] (FileFacts& f) { f.metadataFingerprint ^= 1; }));
    EXPECT_FALSE (changed ([] (FileFacts& f) { f.identityToken = "78"; }));
    // Paths compare as exact strings, so a trailing slash counts as a different path.
    EXPECT_FALSE (canReuseCachedObservation (observation, facts, path + "/", "macos", "x86_64"));
    EXPECT_FALSE (canReuseCachedObservation (observation, facts, path, "linux", "x86_64"));
    EXPECT_FALSE (canReuseCachedObservation (observation, facts, path, "macos", "arm64"));

    // An observation recorded under catalog 11 is refused while the header the writer emits
    // carries 12, matching the "catalog 11" table case.
    auto stale = observation;
    stale.catalogVersion = 11;
    EXPECT_FALSE (canReuseCachedObservation (stale, facts, path, "macos", "x86_64"));
    // A source string that is not one of the known names makes the observation fail the bounds
    // check by itself.
    auto odd = observation;
    odd.source = "elsewhere";
    EXPECT_FALSE (boundedCacheObservation (odd));
}

TEST (DiscoveryCache, StoredNames)
{
    // Name parsing is case-sensitive. An unknown state name falls back to none, while the module
    // and compatibility parsers return an empty result. "none" is not a compatibility name at all.
    EXPECT_EQ (integrationStateFromName ("loadFailed"), IntegrationState::loadFailed);
    EXPECT_EQ (integrationStateFromName ("LoadFailed"), IntegrationState::none);
    EXPECT_EQ (moduleFromName ("edit"), ModuleId::edit);
    EXPECT_FALSE (moduleFromName ("EDIT"));
    EXPECT_EQ (compatibilityFromName ("degraded"), CompatibilityStatus::degraded);
    EXPECT_FALSE (compatibilityFromName ("none"));
}
