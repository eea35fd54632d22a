/*
 * Reads a release manifest strictly and decides whether it offers a newer release. parseManifest
 * checks the size, parses the JSON, then walks the root, the latest release, its components and
 * the package for one platform. It returns a refusal with a reason at the first rule broken.
 * parseVersion, isHttpsLink and the small text checks in the anonymous namespace do the per-field
 * work. isUpdate combines an accepted result with parseVersion and compareVersions against the
 * running version. No state is kept between calls.
 */
#include "ui/ReleaseManifest.h"

#include "bridge/JsonValue.h"
#include "shared/Product.h"

namespace zarn::updates
{
namespace
{
    // Counted in characters by isHttpsLink, not in bytes.
    constexpr int maximumLinkLength = 2048;

    bool isAsciiDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }
    bool isAsciiLetter (juce::juce_wchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // 1 to 6 decimal digits; at most 999999, so the value always fits.
    bool readNumberPiece (const juce::String& piece, std::int32_t& value)
    {
        // The length is checked before the digit scan, so "1234567" is refused although every
        // character is a digit; leading zeros pass, so "007" reads as 7.
        if (piece.isEmpty() || piece.length() > 6)
            return false;
        for (auto p = piece.getCharPointer(); ! p.isEmpty(); ++p)
            if (! isAsciiDigit (*p))
                return false;
        // Reached only for all-digit text, so getIntValue never meets a sign or a trailing letter
        // here.
        value = piece.getIntValue();
        return true;
    }

    // Splits at every dot; empty pieces count.
    juce::StringArray splitAtDots (const juce::String& text)
    {
        juce::StringArray pieces;
        int start = 0;
        for (;;)
        {
            const auto dot = text.indexOfChar (start, '.');
            // The text after the last dot, or the whole text when there is none, is always added:
            // "1.2." gives "1", "2" and an empty piece, and an empty text gives one empty piece.
            if (dot < 0)
            {
                pieces.add (text.substring (start));
                return pieces;
            }
            pieces.add (text.substring (start, dot));
            start = dot + 1;
        }
    }

    // At most maxCharacters characters, none below U+0020 and no U+007F.
    bool isPlainText (const juce::String& text, int maxCharacters)
    {
        // length counts characters, so a limit of 280 allows 280 characters whatever their UTF-8
        // size.
        if (text.length() > maxCharacters)
            return false;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                return false;
        return true;
    }

    // Only the ASCII blanks, so that the result never depends on the process's locale.
    juce::String trimBlanks (const juce::String& text)
    {
        auto isBlank = [] (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
        int start = 0, end = text.length();
        // Example: " \tv1 \n" becomes "v1"; a text of blanks only becomes empty because start
        // meets end.
        while (start < end && isBlank (text[start]))
            ++start;
        while (end > start && isBlank (text[end - 1]))
            --end;
        return text.substring (start, end);
    }

    // Any non-object, including a void value, yields a void var, so lookups can be chained through
    // missing members and the caller's type check decides.
    juce::var member (const juce::var& object, const char* key)
    {
        if (auto* o = object.getDynamicObject())
            return o->getProperty (key);
        return {};
    }

    // A value of another JSON type counts as missing, and a missing text as empty.
    juce::String textMember (const juce::var& object, const char* key)
    {
        auto value = member (object, key);
        return value.isString() ? value.toString() : juce::String();
    }

    // A JSON object; the framework counts an array as an object too.
    bool isJsonObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

    // A whole JSON number that fits in 32 bits (the reader gives those, and only those, as int).
    bool isInteger (const juce::var& value) { return value.isInt(); }

    // A fresh result, so ok stays false and no field read so far is carried into a refusal.
    ParseResult refused (const juce::String& reason)
    {
        ParseResult result;
        result.error = reason;
        return result;
    }
} // namespace

bool parseVersion (const juce::String& text, Version& out)
{
    // Only the first dash splits; a second dash lands in the label and fails the letter check, as
    // in "1.2.3-rc-1".
    const auto dash = text.indexOfChar ('-');
    const auto core = dash < 0 ? text : text.substring (0, dash);

    const auto pieces = splitAtDots (core);
    if (pieces.size() != 3)
        return false;

    Version version;
    if (! readNumberPiece (pieces[0], version.major) || ! readNumberPiece (pieces[1], version.minor)
        || ! readNumberPiece (pieces[2], version.patch))
        return false;

    // A pre-release needs a letters-only label and a number: "1.2.3-beta.4" gives label "beta" and
    // number 4, while "1.2.3-beta", "1.2.3-.4" and "1.2.3-beta.4.5" are refused.
    if (dash >= 0)
    {
        const auto suffix = text.substring (dash + 1);
        const auto dot = suffix.indexOfChar ('.');
        const auto label = dot < 0 ? suffix : suffix.substring (0, dot);
        const auto number = dot < 0 ? juce::String() : suffix.substring (dot + 1);

        if (label.isEmpty())
            return false;
        for (auto p = label.getCharPointer(); ! p.isEmpty(); ++p)
            if (! isAsciiLetter (*p))
                return false;
        if (! readNumberPiece (number, version.number))
            return false;

        // Lower-casing makes "Beta" and "beta" the same label for compareVersions.
        version.label = label.toLowerCase();
    }

    // out is written only here, so every refusal leaves the caller's value untouched.
    out = version;
    return true;
}

int compareVersions (const Version& a, const Version& b)
{
    // Maps any two comparable values to -1, 0 or 1; it also squashes String::compare's result into
    // that range.
    auto order = [] (auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };

    if (auto c = order (a.major, b.major))
        return c;
    if (auto c = order (a.minor, b.minor))
        return c;
    if (auto c = order (a.patch, b.patch))
        return c;

    // A release is newer than any of its pre-releases.
    if (a.label.isEmpty() != b.label.isEmpty())
        return a.label.isEmpty() ? 1 : -1;
    // Labels order by String::compare, so "alpha" comes before "beta"; within one label the
    // numbers decide as numbers, so beta.2 comes before beta.10.
    if (a.label != b.label)
        return order (a.label.compare (b.label), 0);
    return order (a.number, b.number);
}

bool isHttpsLink (const juce::String& text)
{
    if (! text.startsWith ("https://") || text.length() > maximumLinkLength)
        return false;
    if (text.containsAnyOf (" \t\r\n\"<>"))
        return false;

    const auto rest = text.substring (8);
    const auto slash = rest.indexOfChar ('/');
    const auto host = slash < 0 ? rest : rest.substring (0, slash);
    return host.isNotEmpty() && ! host.containsAnyOf (" @\\");
}

ParseResult parseManifest (const juce::String& json, const juce::String& platformKey)
{
    // The size is measured in UTF-8 bytes before parsing, so an oversized text never reaches the
    // JSON reader.
    if (json.getNumBytesAsUTF8() > (size_t) maximumManifestBytes)
        return refused ("manifest larger than " + juce::String (maximumManifestBytes) + " bytes");

    const auto root = ::bridge::parseJson (json);
    if (! isJsonObject (root))
        return refused ("not a JSON object");

    const auto schema = member (root, "schema");
    // The cast happens only after isInteger, so a schema given as text or as a fraction is refused
    // rather than converted.
    if (! isInteger (schema) || (int) schema != 1)
        return refused ("unsupported schema");

    if (textMember (root, "product") != zarn::product::name)
        return refused ("wrong product");

    const auto latest = member (root, "latest");
    if (! isJsonObject (latest))
        return refused ("no latest release");

    ParseResult result;
    // The release fields are stored before they are checked, and only summary is changed, by
    // trimming; an accepted result keeps the others exactly as read.
    result.version = textMember (latest, "version");
    result.released = textMember (latest, "released");
    result.summary = trimBlanks (textMember (latest, "summary"));
    result.notesUrl = textMember (latest, "notesUrl");
    result.downloadUrl = textMember (latest, "downloadUrl");

    Version version;
    if (! parseVersion (result.version, version))
        return refused ("bad version");
    if (! isPlainText (result.released, 32))
        return refused ("bad release date");
    if (! isPlainText (result.summary, 280))
        return refused ("summary not plain text or too long");
    // notesUrl is optional: an empty one passes, and any other must follow the link rule.
    // downloadUrl is always required.
    if (result.notesUrl.isNotEmpty() && ! isHttpsLink (result.notesUrl))
        return refused ("notes link is not https");
    if (! isHttpsLink (result.downloadUrl))
        return refused ("download link is not https");

    const auto components = member (latest, "components");
    if (! isJsonObject (components))
        return refused ("no components");
    // Each component version must equal the release version text exactly, so "01.2.3" against
    // "1.2.3" is refused although both parse to the same Version.
    for (auto* key : { "runtime", "device", "editBridge" })
        if (textMember (components, key) != result.version)
            return refused ("component " + juce::String (key) + " does not match the release version");
    // The protocol values must be whole positive numbers; 0, negatives, texts and missing keys are
    // refused.
    for (auto* key : { "deviceProtocol", "compatibility", "editBridgeProtocol" })
    {
        const auto value = member (components, key);
        if (! isInteger (value) || (int) value <= 0)
            return refused ("component " + juce::String (key) + " is not a version number");
    }

    const auto packages = member (latest, "packages");
    if (! isJsonObject (packages))
        return refused ("no packages");

    // Looked up by comparing names, so that any key, even an empty one, is safe to ask for.
    const juce::var* entry = nullptr;
    for (auto& property : packages.getDynamicObject()->getProperties())
        if (property.name.toString() == platformKey)
            entry = &property.value;

    // ok is set before the package checks, so a missing package still gives an accepted manifest
    // with hasPackage false, while a package that is present but breaks a rule refuses the whole
    // manifest.
    result.ok = true;
    if (entry == nullptr)
        return result;

    if (! isJsonObject (*entry))
        return refused ("bad package entry");

    const auto file = textMember (*entry, "file");
    // No slash, backslash or colon is allowed, so the name cannot point into another folder.
    if (file.isEmpty() || file.containsAnyOf ("/\\:") || ! isPlainText (file, 200))
        return refused ("bad package file name");

    const auto bytesValue = member (*entry, "bytes");
    // Only 32- or 64-bit integer values count; any other type becomes 0 and is refused by the next
    // check, as are 0 and negative sizes.
    const std::int64_t bytes = (bytesValue.isInt() || bytesValue.isInt64()) ? (std::int64_t) (juce::int64) bytesValue : 0;
    if (bytes < 1)
        return refused ("bad package size");

    const auto sha256 = textMember (*entry, "sha256");
    // Exactly 64 lower-case hex characters; an upper-case digest is refused, not folded.
    if (sha256.length() != 64 || ! sha256.containsOnly ("0123456789abcdef"))
        return refused ("bad package SHA-256");

    const auto minimumOs = textMember (*entry, "minimumOs");
    const auto minimumLive = textMember (*entry, "minimumLive");
    if (minimumOs.isEmpty() || ! isPlainText (minimumOs, 60) || minimumLive.isEmpty() || ! isPlainText (minimumLive, 60))
        return refused ("bad minimum requirements");

    // The package fields are copied only after every package check has passed.
    result.hasPackage = true;
    result.file = file;
    result.bytes = bytes;
    result.sha256 = sha256;
    result.minimumOs = minimumOs;
    result.minimumLive = minimumLive;
    return result;
}

bool isUpdate (const ParseResult& manifest, const juce::String& currentVersion)
{
    Version offered, current;
    // Both strings are parsed again here. An accepted manifest without a package, or a current
    // version that does not parse, gives false. Example: offered "1.3.0" against current
    // "1.3.0-beta.2" gives true, since a release is newer than its pre-releases; offered "1.2.9"
    // against current "1.3.0" gives false.
    return manifest.ok && manifest.hasPackage && parseVersion (currentVersion, current)
           && parseVersion (manifest.version, offered) && compareVersions (offered, current) > 0;
}

juce::String currentPlatformKey()
{
    return "macos";
}
} // namespace zarn::updates
