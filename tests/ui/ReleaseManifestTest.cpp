/*
 * Checks release version parsing and ordering, release manifest parsing, and the update decision
 * in zarn::updates. parseVersion fills a Version only on success; compareVersions orders two
 * parsed versions; parseManifest turns manifest text plus a platform key into one result with ok,
 * error and the release and package fields; isUpdate combines that result with the installed
 * version string. The manifest tests start from a valid manifest from the support helpers, change
 * one property addressed by a dotted object path, and check the exact error text. On refusal every
 * field of the result must come back empty.
 */
#include "ui/ReleaseManifest.h"
#include "ui/ManifestTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zarn::updates;
using namespace zarn::test;

namespace
{
// Parses and records a failure without stopping the test. On failure it returns a default Version.
Version version (const char* text)
{
    Version v;
    EXPECT_TRUE (parseVersion (text, v)) << text;
    return v;
}

// 16 characters repeated 4 times gives 64 lowercase hex characters, the length of a SHA-256 hex
// digest.
const juce::String sha = juce::String::repeatedString ("0123456789abcdef", 4);
} // namespace

TEST (ReleaseVersions, AreOrderedByNumbersThenPreReleaseLabelThenNumber)
{
    // A pre-release sorts before its release. Labels order alpha, beta, rc. Numbers compare
    // numerically, so beta.10 follows beta.2 and 1.10.0 follows 1.3.0. Six-digit parts are still
    // read.
    const char* ascending[] = { "1.2.3-alpha.7", "1.2.3-beta.1", "1.2.3-beta.2", "1.2.3-beta.10", "1.2.3-rc.1",
                                "1.2.3", "1.2.4", "1.3.0", "1.10.0", "2.0.0", "999999.0.0" };
    for (size_t i = 0; i < std::size (ascending); ++i)
    {
        for (size_t j = 0; j < std::size (ascending); ++j)
        {
            SCOPED_TRACE (juce::String (ascending[i]) + " vs " + ascending[j]);
            // Every ordered pair is checked, each element against itself included, so the
            // comparison must give 0 on the diagonal and opposite signs for swapped pairs.
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ (compareVersions (version (ascending[i]), version (ascending[j])), expected);
        }
    }

    // Label case and leading zeros in any number do not change a version.
    const std::pair<const char*, const char*> same[] = {
        { "1.2.3-Beta.1", "1.2.3-beta.1" }, { "01.2.3", "1.2.3" }, { "1.2.3-rc.007", "1.2.3-RC.7" }, { "000000.0.0", "0.0.0" }
    };
    for (auto& [a, b] : same)
    {
        SCOPED_TRACE (juce::String (a) + " vs " + b);
        EXPECT_EQ (compareVersions (version (a), version (b)), 0);
    }
}

TEST (ReleaseVersions, ReadTheirPartsAndRefuseAnythingElseWithoutTouchingTheResult)
{
    // Leading zeros are dropped and the label is lower-cased, giving 1, 20, 300, "rc" and 7.
    auto v = version ("01.20.300-RC.007");
    EXPECT_EQ (v.major, 1);
    EXPECT_EQ (v.minor, 20);
    EXPECT_EQ (v.patch, 300);
    EXPECT_EQ (v.label, "rc");
    EXPECT_EQ (v.number, 7);

    // A plain release has an empty label and number 0.
    auto release = version ("4.5.6");
    EXPECT_TRUE (release.label.isEmpty());
    EXPECT_EQ (release.number, 0);

    // Refused forms include the wrong number of parts, an empty part, a label without a number or
    // with a non-digit number, extra parts, a hyphen in place of the dot, seven-digit numbers,
    // surrounding blanks, a prefix or sign, a digit inside the label, and non-ASCII letters or
    // digits.
    const char* refused[] = { "", "1.2", "1.2.3.4", "1..3", ".1.2", "1.2.", "1.2.3-beta", "1.2.3-beta.x",
                              "1.2.3-rc.1.5", "1.2.3-beta-2", "1234567.0.0", "1.2.3-beta.1234567", "v1.2.3", " 1.2.3",
                              "1.2.3 ", "1.2.3-", "1.2.3-.1", "1.2.3-beta.", "1.2.3-b3ta.1", "1.2.+3", "-1.2.3",
                              "1.2.3-bêta.1", "\xef\xbc\x91.2.3" /* a full-width digit */ };
    for (auto* text : refused)
    {
        SCOPED_TRACE (juce::String::fromUTF8 (text));
        // Sentinel values show that a failed parse writes nothing to the result.
        Version out;
        out.major = 42;
        out.label = "untouched";
        EXPECT_FALSE (parseVersion (juce::String::fromUTF8 (text), out));
        EXPECT_EQ (out.major, 42);
        EXPECT_EQ (out.label, "untouched");
    }
}

TEST (ReleaseManifest, AcceptsAValidManifestWithEveryFieldOfItsPackage)
{
    auto manifest = validManifest ("1.0.2");
    // The summary comes back trimmed, and an unknown key, even one holding an array, is ignored.
    objectAt (manifest, "latest")->setProperty ("summary", "  Faster start  ");
    objectAt (manifest, "latest")->setProperty ("unknownKey", juce::var (juce::Array<juce::var> { 1, 2 }));

    const auto r = parseManifest (manifestText (manifest), currentPlatformKey());
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.error, "");
    EXPECT_TRUE (r.hasPackage);
    EXPECT_EQ (r.version, "1.0.2");
    EXPECT_EQ (r.released, "2026-12-01");
    EXPECT_EQ (r.summary, "Faster start");
    EXPECT_EQ (r.notesUrl, "https://zarn.example/notes/1.0.2");
    EXPECT_EQ (r.downloadUrl, "https://zarn.example/download");
    EXPECT_EQ (r.minimumOs, "14.0");
    EXPECT_EQ (r.minimumLive, "12.1");
    EXPECT_EQ (r.file, "Zarn-1.0.2.pkg");
    EXPECT_EQ (r.bytes, 48213504);
    EXPECT_EQ (r.sha256, sha);
    // Pins the platform key used elsewhere in these tests.
    EXPECT_EQ (currentPlatformKey(), "macos");

    // Another platform's package is read when that platform asks.
    auto* windows = new juce::DynamicObject();
    windows->setProperty ("file", "Zarn-1.0.2.msi");
    windows->setProperty ("bytes", (juce::int64) 5'000'000'000);
    windows->setProperty ("sha256", juce::String::repeatedString ("f", 64));
    windows->setProperty ("minimumOs", "Windows 11");
    windows->setProperty ("minimumLive", "12");
    objectAt (manifest, "latest.packages")->setProperty ("windows", juce::var (windows));
    // The same text yields the other platform's package when that key is asked for.
    const auto w = parseManifest (manifestText (manifest), "windows");
    EXPECT_TRUE (w.ok && w.hasPackage);
    EXPECT_EQ (w.file, "Zarn-1.0.2.msi");
    EXPECT_EQ (w.bytes, 5'000'000'000);
}

TEST (ReleaseManifest, RefusesTheFirstBrokenRuleWithItsReasonAndNothingElse)
{
    using Edit = std::function<void (juce::var&)>;
    // Both helpers return edits addressed by a dotted path, with "" meaning the manifest's root
    // object.
    auto set = [] (const char* path, const char* key, juce::var value) -> Edit
    {
        return [=] (juce::var& m) { objectAt (m, path)->setProperty (key, value); };
    };
    auto remove = [] (const char* path, const char* key) -> Edit
    {
        return [=] (juce::var& m) { objectAt (m, path)->removeProperty (key); };
    };

    // The prefix is 21 characters long, so the link is exactly 2048 characters.
    const juce::String longLink = "https://zarn.example/" + juce::String::repeatedString ("a", 2048 - 21);
    // An empty error stands for an accepted manifest.
    const juce::String accepted;

    struct Case { const char* name; Edit edit; juce::String error; bool hasPackage = true; };
    // Each case changes one property of a valid manifest, so the error comes from that one rule.
    // The schema must be the integer 1, and the product must match case-sensitively. The date may
    // have up to 32 characters and no line break. The summary is trimmed before its 280 limit,
    // refuses control characters and accepts non-ASCII. The notes link is optional but must be
    // https when present, while the download link is required. Component versions must be written
    // exactly like the release version. Protocol values must be positive integers that fit 32
    // bits.
    const Case cases[] = {
        { "schema as 1.0", set ("", "schema", 1.0), "unsupported schema" },
        { "schema as text", set ("", "schema", "1"), "unsupported schema" },
        { "schema 2", set ("", "schema", 2), "unsupported schema" },
        { "no schema", remove ("", "schema"), "unsupported schema" },
        { "product in other case", set ("", "product", "zarn"), "wrong product" },
        { "no product", remove ("", "product"), "wrong product" },
        { "latest is text", set ("", "latest", "1.0.2"), "no latest release" },
        { "version with v", set ("latest", "version", "v1.0.2"), "bad version" },
        { "version as number", set ("latest", "version", 1.5), "bad version" },
        { "release date of 32", set ("latest", "released", juce::String::repeatedString ("d", 32)), accepted },
        { "release date of 33", set ("latest", "released", juce::String::repeatedString ("d", 33)), "bad release date" },
        { "release date with a line break", set ("latest", "released", "1 Dec\n2026"), "bad release date" },
        { "summary of 280 after trimming", set ("latest", "summary", " \t" + juce::String::repeatedString ("s", 280) + "\r\n "), accepted },
        { "summary of 281", set ("latest", "summary", juce::String::repeatedString ("s", 281)), "summary not plain text or too long" },
        { "summary with a tab inside", set ("latest", "summary", "Faster\tstart"), "summary not plain text or too long" },
        { "summary with U+007F", set ("latest", "summary", juce::String ("Faster") + juce::String::charToString (0x7f)), "summary not plain text or too long" },
        { "summary beyond ASCII", set ("latest", "summary", juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x80\xa6")), accepted },
        { "no notes link", remove ("latest", "notesUrl"), accepted },
        { "notes over http", set ("latest", "notesUrl", "http://zarn.example/notes"), "notes link is not https" },
        { "no download link", remove ("latest", "downloadUrl"), "download link is not https" },
        { "download host with @", set ("latest", "downloadUrl", "https://user@zarn.example/download"), "download link is not https" },
        { "download host with backslash", set ("latest", "downloadUrl", "https://zarn.example\\evil/download"), "download link is not https" },
        { "download with an empty host", set ("latest", "downloadUrl", "https:///download"), "download link is not https" },
        { "download with a blank", set ("latest", "downloadUrl", "https://zarn.example/a b"), "download link is not https" },
        { "download with a quote", set ("latest", "downloadUrl", "https://zarn.example/a\"b"), "download link is not https" },
        { "download with <", set ("latest", "downloadUrl", "https://zarn.example/<b>"), "download link is not https" },
        { "download of 2048", set ("latest", "downloadUrl", longLink), accepted },
        { "download of 2049", set ("latest", "downloadUrl", longLink + "a"), "download link is not https" },
        { "download in upper case scheme", set ("latest", "downloadUrl", "HTTPS://zarn.example/"), "download link is not https" },
        { "no components", remove ("latest", "components"), "no components" },
        { "runtime missing", remove ("latest.components", "runtime"), "component runtime does not match the release version" },
        { "device of another version", set ("latest.components", "device", "1.0.1"), "component device does not match the release version" },
        { "edit bridge written differently", set ("latest.components", "editBridge", "01.0.2"), "component editBridge does not match the release version" },
        { "device protocol 0", set ("latest.components", "deviceProtocol", 0), "component deviceProtocol is not a version number" },
        { "device protocol quoted", set ("latest.components", "deviceProtocol", "2"), "component deviceProtocol is not a version number" },
        { "compatibility of 64 bits", set ("latest.components", "compatibility", (juce::int64) 1 << 40), "component compatibility is not a version number" },
        { "bridge protocol with a fraction", set ("latest.components", "editBridgeProtocol", 1.5), "component editBridgeProtocol is not a version number" },
        { "no packages", remove ("latest", "packages"), "no packages" },
        { "only a windows package", [] (juce::var& m)
          {
              // Moves the macOS package under the windows key, so the manifest stays valid but has
              // nothing for "macos".
              objectAt (m, "latest.packages")->setProperty ("windows", objectAt (m, "latest.packages")->getProperty ("macos"));
              objectAt (m, "latest.packages")->removeProperty ("macos");
          }, accepted, false },
        { "package entry null", set ("latest.packages", "macos", juce::var()), "bad package entry" },
        { "package entry text", set ("latest.packages", "macos", "Zarn.pkg"), "bad package entry" },
        { "file climbing up", set ("latest.packages.macos", "file", "../Zarn.pkg"), "bad package file name" },
        { "file with backslash", set ("latest.packages.macos", "file", "a\\Zarn.pkg"), "bad package file name" },
        { "file with colon", set ("latest.packages.macos", "file", "C:Zarn.pkg"), "bad package file name" },
        { "empty file", set ("latest.packages.macos", "file", ""), "bad package file name" },
        { "file of 200", set ("latest.packages.macos", "file", juce::String::repeatedString ("f", 200)), accepted },
        { "file of 201", set ("latest.packages.macos", "file", juce::String::repeatedString ("f", 201)), "bad package file name" },
        { "bytes with a fraction", set ("latest.packages.macos", "bytes", 12.5), "bad package size" },
        { "bytes 0", set ("latest.packages.macos", "bytes", 0), "bad package size" },
        { "bytes negative", set ("latest.packages.macos", "bytes", -1), "bad package size" },
        { "bytes quoted", set ("latest.packages.macos", "bytes", "5"), "bad package size" },
        { "bytes of 64 bits", set ("latest.packages.macos", "bytes", (juce::int64) 5'000'000'000), accepted },
        { "upper-case SHA-256", set ("latest.packages.macos", "sha256", sha.toUpperCase()), "bad package SHA-256" },
        { "short SHA-256", set ("latest.packages.macos", "sha256", sha.dropLastCharacters (1)), "bad package SHA-256" },
        { "empty minimum Live", set ("latest.packages.macos", "minimumLive", ""), "bad minimum requirements" },
        { "minimum OS of 61", set ("latest.packages.macos", "minimumOs", juce::String::repeatedString ("9", 61)), "bad minimum requirements" },
        { "minimum OS with a line break", set ("latest.packages.macos", "minimumOs", "14\n"), "bad minimum requirements" },
    };

    // Each case starts from a fresh valid manifest and is parsed for "macos".
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto manifest = validManifest ("1.0.2");
        c.edit (manifest);
        const auto r = parseManifest (manifestText (manifest), "macos");

        EXPECT_EQ (r.error, c.error);
        // ok is true exactly when the error is empty.
        EXPECT_EQ (r.ok, c.error.isEmpty());
        if (r.ok)
        {
            EXPECT_EQ (r.hasPackage, c.hasPackage);
            EXPECT_EQ (r.version, "1.0.2");
            if (! c.hasPackage)
            {
                // With no package, every package field is empty and bytes is 0.
                EXPECT_TRUE (r.file.isEmpty() && r.sha256.isEmpty() && r.minimumOs.isEmpty() && r.minimumLive.isEmpty() && r.bytes == 0);
            }
        }
        else
        {
            EXPECT_FALSE (r.hasPackage);
            // A refusal clears every field, including the ones read before the failing rule.
            EXPECT_TRUE (r.version.isEmpty() && r.released.isEmpty() && r.summary.isEmpty() && r.notesUrl.isEmpty()
                         && r.downloadUrl.isEmpty() && r.minimumOs.isEmpty() && r.minimumLive.isEmpty()
                         && r.file.isEmpty() && r.sha256.isEmpty() && r.bytes == 0);
        }
    }
}

TEST (ReleaseManifest, RefusesTextThatIsNotOneObjectOrTooLarge)
{
    const auto valid = manifestText (validManifest());
    struct Case { const char* name; juce::String text; juce::String error; };
    // The limit counts UTF-8 bytes: the valid text padded with spaces to 65536 passes, and one
    // more byte is refused. The 65537 bytes of nonsense report the size rather than a JSON error,
    // so size is checked first.
    const Case cases[] = {
        { "empty", "", "not a JSON object" },
        { "an array", "[" + valid + "]", "not a JSON object" },
        { "a string", "\"Zarn\"", "not a JSON object" },
        { "cut short", valid.dropLastCharacters (1), "not a JSON object" },
        { "65536 bytes", valid + juce::String::repeatedString (" ", 65536 - (int) valid.getNumBytesAsUTF8()), "" },
        { "65537 bytes", valid + juce::String::repeatedString (" ", 65537 - (int) valid.getNumBytesAsUTF8()), "manifest larger than 65536 bytes" },
        { "65537 bytes of nonsense", juce::String::repeatedString ("x", 65537), "manifest larger than 65536 bytes" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (parseManifest (c.text, "macos").error, c.error);
    }
}

TEST (ReleaseManifest, OffersAnUpdateOnlyForANewerVersionWithAPackageForThisPlatform)
{
    // Keeps the manifest valid but removes the package for the current platform.
    auto withoutMacPackage = [] (const char* v)
    {
        auto m = validManifest (v);
        objectAt (m, "latest.packages")->removeProperty ("macos");
        return m;
    };
    // Changing the product makes parseManifest refuse the manifest.
    auto refused = [] (const char* v)
    {
        auto m = validManifest (v);
        objectAt (m, "")->setProperty ("product", "Other");
        return m;
    };

    struct Case { const char* name; juce::var manifest; const char* current; bool update; };
    // An update needs a parsed manifest, a package for this platform and a manifest version that
    // compares greater than the installed one. A pre-release of the next version counts, and so
    // does a release over its own rc. An rc of the installed version does not. An unreadable
    // installed version such as "1.0" never counts as one.
    const Case cases[] = {
        { "newer patch", validManifest ("1.0.2"), "1.0.1", true },
        { "same version", validManifest ("1.0.2"), "1.0.2", false },
        { "older version", validManifest ("1.0.1"), "1.0.2", false },
        { "a pre-release of the next version", validManifest ("1.0.2-beta.1"), "1.0.1", true },
        { "the release after its pre-release", validManifest ("1.0.2"), "1.0.2-rc.3", true },
        { "a pre-release of the installed version", validManifest ("1.0.2-rc.1"), "1.0.2", false },
        { "current version unreadable", validManifest ("9.0.0"), "1.0", false },
        { "no package for this platform", withoutMacPackage ("9.0.0"), "1.0.1", false },
        { "refused manifest", refused ("9.0.0"), "1.0.1", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (isUpdate (parseManifest (manifestText (c.manifest), currentPlatformKey()), c.current), c.update);
    }
}
