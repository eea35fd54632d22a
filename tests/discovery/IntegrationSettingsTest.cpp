/*
 * Tests the reader and writer for the integration settings JSON text. The reader is checked
 * against a table of accepted and refused texts, then for the values it yields, its length limits
 * and how a schema 3 edit selection is moved into the EDIT default. The writer is checked byte for
 * byte, and a written text must read back to the same defaults. The last test covers the id-to-key
 * mapping, JSON string quoting and the UTF-8 check the other two rely on.
 */
#include "discovery/IntegrationSettings.h"

#include "discovery/StrictJson.h"

#include <gtest/gtest.h>

using namespace zarn::discovery;

namespace
{
// The six keys the reader requires, all with empty string values; the "required key missing" case
// below drops only the last one.
const std::string kRequired = "\"alignDefault\":\"\",\"editDefault\":\"\",\"proCustom\":\"\",\"standardCustom\":\"\","
                              "\"melodyneCustom\":\"\",\"voviousCustom\":\"\"";

// The schema value is pasted in as raw JSON, so "\"4\"" yields a string and "4.9" a number; any
// extra text must begin with its own comma.
std::string file (const std::string& schema, const std::string& extra = "")
{
    return "{\"schemaVersion\":" + schema + "," + kRequired + extra + "}";
}

// The text with the (empty) value of one required key replaced by a raw JSON value.
std::string replaced (std::string text, const std::string& key, const std::string& value)
{
    // The key must be present in the text. The value starts key.size() + 3 bytes past the opening
    // quote (quote, key, quote, colon), and the 2 replaced bytes are its empty quotes; for
    // "proCustom" (9 bytes) that is 12 bytes in.
    auto at = text.find ("\"" + key + "\":\"\"");
    return text.replace (at + key.size() + 3, 2, value);
}
} // namespace

TEST (IntegrationSettings, ReaderTable)
{
    // Schemas 2 to 4 are accepted, including 4.9 and the text "4", while "4 ", a bool and a
    // missing schema are refused. Keys match case-sensitively, keys the reader never reads may
    // hold any JSON value, and a selection must name an EDIT row.
    struct Case { const char* name; std::string text; bool accepted; };
    const Case cases[] = {
        { "schema 4, required keys empty", file ("4"), true },
        { "schema 2", file ("2"), true },
        { "schema 3", file ("3"), true },
        { "schema 5", file ("5"), false },
        { "schema 1", file ("1"), false },
        { "schema 4.9", file ("4.9"), true },
        { "schema as text", file ("\"4\""), true },
        { "schema as text with blank", file ("\"4 \""), false },
        { "schema as bool", file ("true"), false },
        { "schema missing", "{" + kRequired + "}", false },
        { "key in other capitals", file ("4", ",\"ProCustom\":\"\""), false },
        { "required key missing", "{\"schemaVersion\":4,\"alignDefault\":\"\",\"editDefault\":\"\",\"proCustom\":\"\","
                                  "\"standardCustom\":\"\",\"melodyneCustom\":\"\"}", false },
        { "required text as null", replaced (file ("4"), "proCustom", "null"), false },
        { "required text as bool", replaced (file ("4"), "voviousCustom", "false"), false },
        { "optional custom as object", file ("4", ",\"vocalign7Custom\":{}"), false },
        { "never-read key as object", file ("4", ",\"autotuneCustom\":{},\"rxSpectralEditorCustom\":[1]"), true },
        { "selection of an ALIGN row", file ("4", ",\"editQualificationSelection\":\"integration.synchroarts.vocalign-7.vst3\""), false },
        { "selection of no row", file ("4", ",\"editQualificationSelection\":\"ara.something\""), false },
        { "array", "[]", false },
        { "two objects", file ("4") + file ("4"), false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from fresh settings with needsSave set to true, so a refused read must
        // both leave the maps empty and clear the flag.
        IntegrationSettings settings;
        bool needsSave = true;
        EXPECT_EQ (readIntegrationSettings (c.text, settings, needsSave), c.accepted);
        if (! c.accepted)
        {
            EXPECT_TRUE (settings.customLocations.empty() && settings.defaults.empty());
            EXPECT_FALSE (needsSave);
        }
    }
}

TEST (IntegrationSettings, ValuesAndTextLimits)
{
    IntegrationSettings s;
    bool needsSave = false;

    auto text = "{\"schemaVersion\":4,\"alignDefault\":12,\"editDefault\":\"integration.celemony.melodyne.vst3\","
                "\"proCustom\":\"/p/VocAlign6Pro.vst3\",\"standardCustom\":\"\",\"melodyneCustom\":\"\",\"voviousCustom\":\"\","
                "\"repitchCustom\":\"/p/RePitch.vst3\",\"autotuneCustom\":\"/p/AutoTune.vst3\"}";
    // Schema 4 needs no save. A numeric default comes back as its text, custom paths are keyed by
    // integration id, empty custom values are not stored, and the autotuneCustom key yields no
    // entry.
    ASSERT_TRUE (readIntegrationSettings (text, s, needsSave));
    EXPECT_FALSE (needsSave);
    EXPECT_EQ (s.defaults.at ("align"), "12");
    EXPECT_EQ (s.defaults.at ("edit"), "integration.celemony.melodyne.vst3");
    EXPECT_EQ (s.customLocations, (std::map<juce::String, juce::String> { { "integration.synchroarts.vocalign-pro.vst3", "/p/VocAlign6Pro.vst3" },
                                                                          { "integration.synchroarts.repitch.vst3", "/p/RePitch.vst3" } }));

    // A value of exactly kMaxSettingTextBytes bytes is accepted and one byte more is refused, both
    // for a custom path and for a default; s is reused across these reads.
    const std::string atLimit (kMaxSettingTextBytes, 'a'), overLimit (kMaxSettingTextBytes + 1, 'a');
    EXPECT_TRUE (readIntegrationSettings (file ("4", ",\"repitchCustom\":\"" + atLimit + "\""), s, needsSave));
    EXPECT_FALSE (readIntegrationSettings (file ("4", ",\"repitchCustom\":\"" + overLimit + "\""), s, needsSave));
    EXPECT_FALSE (readIntegrationSettings (replaced (file ("4"), "alignDefault", "\"" + overLimit + "\""), s, needsSave));
}

TEST (IntegrationSettings, ProductionEditorSelectionBecomesTheEditDefault)
{
    IntegrationSettings s;
    bool needsSave = false;
    // A schema 3 file whose editQualificationSelection names an EDIT integration replaces the
    // saved editDefault with it, clears the selection and sets needsSave, so the next write
    // records the move.
    ASSERT_TRUE (readIntegrationSettings (
        replaced (file ("3", ",\"editQualificationSelection\":\"integration.celemony.melodyne.vst3\""), "editDefault", "\"ara.other\""),
        s, needsSave));
    EXPECT_TRUE (needsSave);
    EXPECT_EQ (s.defaults.at ("edit"), "integration.celemony.melodyne.vst3");
    EXPECT_EQ (s.editQualificationSelection, "");
    EXPECT_NE (writeIntegrationSettings (s).find ("\"editDefault\":\"integration.celemony.melodyne.vst3\",\"editQualificationSelection\":\"\""),
               std::string::npos);
}

TEST (IntegrationSettings, WriterBytes)
{
    IntegrationSettings s;
    // With nothing set, the writer emits schema 4 and eleven string keys in a fixed order, all
    // empty.
    EXPECT_EQ (writeIntegrationSettings (s),
               "{\"schemaVersion\":4,\"alignDefault\":\"\",\"editDefault\":\"\",\"editQualificationSelection\":\"\","
               "\"proCustom\":\"\",\"standardCustom\":\"\",\"vocalign7Custom\":\"\",\"melodyneCustom\":\"\",\"repitchCustom\":\"\","
               "\"spectralayersCustom\":\"\",\"voviousCustom\":\"\",\"voiceassistCustom\":\"\"}");

    s.defaults["align"] = "integration.synchroarts.vocalign-7.vst3";
    s.defaults["edit"] = "ara.0123";
    s.customLocations["integration.noiseworks.voiceassist.vst3"] = juce::String::fromUTF8 ("/a\"b\\c\td/e\x01\xc3\xa9.vst3");
    // This id has no key in the writer's output, so its path is dropped on write.
    s.customLocations["integration.antares.autotune-pro.vst3"] = "/dropped.vst3";
    // Quotes, backslashes and tabs are escaped, the control byte 0x01 becomes '?', and multi-byte
    // UTF-8 passes through unchanged.
    EXPECT_EQ (writeIntegrationSettings (s),
               "{\"schemaVersion\":4,\"alignDefault\":\"integration.synchroarts.vocalign-7.vst3\",\"editDefault\":\"ara.0123\","
               "\"editQualificationSelection\":\"\",\"proCustom\":\"\",\"standardCustom\":\"\",\"vocalign7Custom\":\"\","
               "\"melodyneCustom\":\"\",\"repitchCustom\":\"\",\"spectralayersCustom\":\"\",\"voviousCustom\":\"\","
               "\"voiceassistCustom\":\"/a\\\"b\\\\c\\td/e?\xc3\xa9.vst3\"}");

    // What the writer writes, the reader reads back.
    IntegrationSettings back;
    bool needsSave = false;
    ASSERT_TRUE (readIntegrationSettings (writeIntegrationSettings (s), back, needsSave));
    EXPECT_EQ (back.defaults, s.defaults);
    // The read-back value holds the '?' the writer substituted, not the original control byte.
    EXPECT_EQ (back.customLocations.at ("integration.noiseworks.voiceassist.vst3"), juce::String::fromUTF8 ("/a\"b\\c\td/e?\xc3\xa9.vst3"));
    EXPECT_EQ (back.customLocations.count ("integration.antares.autotune-pro.vst3"), 0u);
}

TEST (IntegrationSettings, KeysAndQuoting)
{
    EXPECT_EQ (customSettingKey ("integration.synchroarts.vocalign-7.vst3"), "vocalign7Custom");
    EXPECT_EQ (customSettingKey ("integration.izotope.rx11-spectral-editor.vst3"), "rxSpectralEditorCustom");
    // Ids match case-sensitively, and an unknown or empty id maps to an empty key.
    EXPECT_EQ (customSettingKey ("integration.Celemony.melodyne.vst3"), "");
    EXPECT_EQ (customSettingKey (""), "");

    struct Case { std::string in; std::string out; };
    // The five named control characters get their short escapes, every other byte below 0x20 (NUL
    // included) becomes '?', and 0x7f and multi-byte sequences are copied as they are.
    const Case cases[] = {
        { "plain/slash", "\"plain/slash\"" },
        { "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\"" },
        { "q\"b\\", "\"q\\\"b\\\\\"" },
        { std::string ("\x01\x1f\x7f", 3), "\"??\x7f\"" },
        { std::string ("a\0b", 3), "\"a?b\"" },
        { "\xc3\xa9", "\"\xc3\xa9\"" },
    };
    for (auto& c : cases)
        EXPECT_EQ (quoteJson (c.in), c.out);

    struct Utf8Case { std::string text; bool clean; };
    // Empty text counts as clean, but a NUL byte does, and so does each of the listed invalid or
    // truncated sequences.
    const Utf8Case utf8[] = {
        { "plain", true }, { "\xc3\xa9\xe2\x99\xaa\xf0\x9f\x8e\xb5", true }, { "", true },
        { std::string ("a\0b", 3), false }, { "\xff", false }, { "\xc3", false }, { "\xc0\xaf", false },
        { "\xed\xa0\x80", false }, { "\xf4\x90\x80\x80", false }, { "\xe2\x99", false },
    };
    for (auto& c : utf8)
        EXPECT_EQ (isCleanUtf8 (c.text), c.clean) << juce::String::toHexString (c.text.data(), (int) c.text.size());
}
