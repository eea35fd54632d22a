// Any bytes as a release manifest: the reader either refuses the whole text with a reason
// and keeps nothing, or gives fields that each keep the manifest's rules; it decides the
// same way every time, and an update is offered only for what it accepted.
#include "bridge/OscFraming.h"
#include "fuzz/warped/FuzzCheck.h"
#include "ui/ReleaseManifest.h"

#include <cstddef>
#include <cstdint>

using namespace zarn::updates;


namespace
{
// True when the text has at most maxCharacters characters and none is a control character below
// 0x20 or DEL (0x7f); an empty text is plain, while "1.0\t" fails on its tab.
bool isPlain (const juce::String& text, int maxCharacters)
{
    if (text.length() > maxCharacters)
        return false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;
    return true;
}

// Compares every field of two parse results, so that a second parse of the same text must decide
// and fill exactly as the first did.
bool same (const ParseResult& a, const ParseResult& b)
{
    return a.ok == b.ok && a.error == b.error && a.hasPackage == b.hasPackage && a.version == b.version
           && a.released == b.released && a.summary == b.summary && a.notesUrl == b.notesUrl
           && a.downloadUrl == b.downloadUrl && a.minimumOs == b.minimumOs && a.minimumLive == b.minimumLive
           && a.file == b.file && a.bytes == b.bytes && a.sha256 == b.sha256;
}

void checkResult (const juce::String& text, const ParseResult& r)
{
    // Parsing the same text again for the same platform must give a result identical in every
    // field.
    ZARN_FUZZ_CHECK (same (r, parseManifest (text, currentPlatformKey())));

    if (! r.ok)
    {
        // A refusal carries a reason and keeps nothing: no package, zero bytes, and, on the next
        // check, every text field empty.
        ZARN_FUZZ_CHECK (r.error.isNotEmpty() && ! r.hasPackage && r.bytes == 0);
        ZARN_FUZZ_CHECK (r.version.isEmpty() && r.released.isEmpty() && r.summary.isEmpty() && r.notesUrl.isEmpty()
                         && r.downloadUrl.isEmpty() && r.minimumOs.isEmpty() && r.minimumLive.isEmpty()
                         && r.file.isEmpty() && r.sha256.isEmpty());
        // A refused manifest is never offered as an update, not even against the lowest version.
        ZARN_FUZZ_CHECK (! isUpdate (r, "0.0.0"));
        return;
    }

    ZARN_FUZZ_CHECK (r.error.isEmpty());
    // An accepted manifest is no larger than maximumManifestBytes, counted in UTF-8 bytes rather
    // than characters.
    ZARN_FUZZ_CHECK (text.getNumBytesAsUTF8() <= (size_t) maximumManifestBytes);
    Version version;
    ZARN_FUZZ_CHECK (parseVersion (r.version, version));
    ZARN_FUZZ_CHECK (isPlain (r.released, 32));
    ZARN_FUZZ_CHECK (isPlain (r.summary, 280) && r.summary == r.summary.trim());
    ZARN_FUZZ_CHECK (isHttpsLink (r.downloadUrl));
    ZARN_FUZZ_CHECK (r.notesUrl.isEmpty() || isHttpsLink (r.notesUrl));

    if (r.hasPackage)
    {
        // The file name is a bare name with no slash, backslash or colon, at most 200 plain
        // characters.
        ZARN_FUZZ_CHECK (r.file.isNotEmpty() && ! r.file.containsAnyOf ("/\\:") && isPlain (r.file, 200));
        ZARN_FUZZ_CHECK (r.bytes >= 1);
        // The digest is exactly 64 lowercase hexadecimal characters; uppercase digits would fail
        // containsOnly.
        ZARN_FUZZ_CHECK (r.sha256.length() == 64 && r.sha256.containsOnly ("0123456789abcdef"));
        ZARN_FUZZ_CHECK (r.minimumOs.isNotEmpty() && isPlain (r.minimumOs, 60));
        ZARN_FUZZ_CHECK (r.minimumLive.isNotEmpty() && isPlain (r.minimumLive, 60));
    }
    else
    {
        // Without a package, every package field stays empty and the byte count stays zero.
        ZARN_FUZZ_CHECK (r.file.isEmpty() && r.bytes == 0 && r.sha256.isEmpty() && r.minimumOs.isEmpty() && r.minimumLive.isEmpty());
    }

    Version zero;
    ZARN_FUZZ_CHECK (parseVersion ("0.0.0", zero));
    // An update over 0.0.0 is offered exactly when there is a package and the version is above
    // zero, so a package at 0.0.0 itself offers nothing.
    ZARN_FUZZ_CHECK (isUpdate (r, "0.0.0") == (r.hasPackage && compareVersions (version, zero) > 0));
    // The same version is never an update, and an installed version that does not parse never gets
    // one.
    ZARN_FUZZ_CHECK (! isUpdate (r, r.version));
    ZARN_FUZZ_CHECK (! isUpdate (r, "not a version"));
}

void checkVersion (const juce::String& text)
{
    // The field is set to a value no parse can give, so that a refusal can be shown to leave the
    // output untouched.
    Version v;
    v.major = -7;
    if (! parseVersion (text, v))
    {
        ZARN_FUZZ_CHECK (v.major == -7);
        return;
    }

    ZARN_FUZZ_CHECK (v.major >= 0 && v.minor >= 0 && v.patch >= 0 && v.number >= 0);
    // The label is lowercase and present exactly when the text holds a hyphen, so "1.2.3" has none
    // and "1.2.3-rc.1" has one.
    ZARN_FUZZ_CHECK (v.label == v.label.toLowerCase() && v.label.isEmpty() == ! text.containsChar ('-'));
    ZARN_FUZZ_CHECK (compareVersions (v, v) == 0);

    Version other;
    ZARN_FUZZ_CHECK (parseVersion ("1.0.1-rc.2", other));
    // Ordering against a fixed pre-release must be antisymmetric: swapping the arguments flips the
    // sign.
    ZARN_FUZZ_CHECK (compareVersions (v, other) == -compareVersions (other, v));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = bridge::textFromUtf8Bytes (data, size);

    const auto mac = parseManifest (text, currentPlatformKey());
    checkResult (text, mac);

    // The release part does not depend on the platform asked for.
    const auto other = parseManifest (text, "windows");
    if (mac.ok && other.ok)
        ZARN_FUZZ_CHECK (mac.version == other.version && mac.summary == other.summary && mac.downloadUrl == other.downloadUrl);
    // With an empty platform key, only the absence of a crash is required; the result is not used.
    parseManifest (text, {});

    // The first 64 characters and the text up to the first newline are each tried as a version
    // string.
    checkVersion (text.substring (0, 64));
    checkVersion (text.upToFirstOccurrenceOf ("\n", false, false));
    return 0;
}
