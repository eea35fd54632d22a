/*
 * Tests how file facts are gathered for a plug-in bundle. A missing path gives zeroed facts that
 * still carry the identity token. An existing bundle gives its modification time, a size, and a
 * fingerprint of its metadata text, which joins the Info.plist with one line per executable
 * holding its name, size and millisecond time. Only the plist and the first sixteen executables in
 * path order affect the fingerprint. touch sets exact millisecond times so the expected texts can
 * be written out in full.
 */
#include "discovery/FileFacts.h"

#include "discovery/BundleFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace zarn::discovery;

namespace
{
// Millisecond times (JUCE sets whole seconds on Linux); negative ones lie before 1970.
void touch (const juce::File& file, std::int64_t millis)
{
    // Rounds toward negative infinity so the millisecond remainder is never negative. For -2500
    // this gives -3 seconds plus 500 ms, where plain division would give -2 seconds and -500 ms,
    // which a timespec cannot hold.
    auto seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    struct timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) seconds, (long) (millis - seconds * 1000) * 1000000 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
}
} // namespace

TEST (FileFacts, MissingAndEmptyBundles)
{
    zarn::test::TemporaryFolder temp;

    auto missing = fileFactsFor (temp.file ("Missing.vst3"), "123");
    EXPECT_FALSE (missing.exists);
    EXPECT_EQ (missing.size, 0);
    EXPECT_EQ (missing.modifiedMillis, 0);
    EXPECT_EQ (missing.metadataFingerprint, 0u);
    EXPECT_EQ (missing.identityToken, "123");

    auto empty = temp.file ("Empty.vst3");
    empty.createDirectory();
    touch (empty, 1700000000123);
    auto facts = fileFactsFor (empty, "");
    EXPECT_TRUE (facts.exists);
    EXPECT_EQ (facts.modifiedMillis, 1700000000123);
    EXPECT_GT (facts.size, 0);
    // A directory with no plist and no executables fingerprints the same as fingerprintOf applied
    // to its full path.
    EXPECT_EQ (facts.metadataFingerprint, fingerprintOf (empty.getFullPathName().toStdString()));
}

TEST (FileFacts, MetadataTextOfFoldersAndFiles)
{
    zarn::test::TemporaryFolder temp;
    auto bundle = zarn::test::makeBundle (temp.file ("A.vst3"), { { { "CFBundleIdentifier", "com.maker.a" } },
                                                                  { { "b.so", "12345" }, { "a.so", "1" } } });
    auto folder = bundleExecutableFolder (bundle);
    touch (folder.getChildFile ("a.so"), 1000);
    touch (folder.getChildFile ("b.so"), -2500); // before 1970: signed

    auto plist = bundle.getChildFile ("Contents/Info.plist").loadFileAsString().toStdString();
    // Executables are listed sorted by name, whatever order the spec gave them. b.so shows a
    // 5-byte size and a signed time from before 1970.
    EXPECT_EQ (bundleMetadataText (bundle), plist + "\nexecutable:a.so:1:1000\nexecutable:b.so:5:-2500");

    // A bundle that is a single file describes itself.
    auto single = temp.file ("Single.vst3");
    single.replaceWithText ("abc");
    touch (single, 42);
    // For a single-file bundle, its own path takes the place of the plist text, and the file lists
    // itself as the only executable; its size is its 3 bytes of content.
    EXPECT_EQ (bundleMetadataText (single), single.getFullPathName().toStdString() + "\nexecutable:Single.vst3:3:42");
    EXPECT_EQ (fileFactsFor (single, "").size, 3);
}

TEST (FileFacts, FingerprintFollowsPlistAndFirstSixteenExecutables)
{
    zarn::test::TemporaryFolder temp;
    zarn::test::BundleSpec spec { { { "CFBundleIdentifier", "com.maker.a" } }, {} };
    for (int i = 0; i < 20; ++i)
        spec.executables.push_back ({ juce::String::formatted ("m%02d.so", i), "x" });
    auto bundle = zarn::test::makeBundle (temp.file ("A.vst3"), spec);
    auto folder = bundleExecutableFolder (bundle);
    for (int i = 0; i < 20; ++i)
        touch (folder.getChildFile (juce::String::formatted ("m%02d.so", i)), 5000);

    const auto base = fileFactsFor (bundle, "").metadataFingerprint;

    // Names are zero-padded, so path order is numeric order: m15 is the 16th name and m16 the
    // 17th.
    touch (folder.getChildFile ("m16.so"), 9000); // the 17th by path
    EXPECT_EQ (fileFactsFor (bundle, "").metadataFingerprint, base);

    touch (folder.getChildFile ("m15.so"), 9000); // the 16th
    auto changed = fileFactsFor (bundle, "").metadataFingerprint;
    EXPECT_NE (changed, base);

    bundle.getChildFile ("Contents/Info.plist").replaceWithText (zarn::test::xmlPlist ({ { "CFBundleIdentifier", "com.maker.b" } }));
    EXPECT_NE (fileFactsFor (bundle, "").metadataFingerprint, changed);

    // The identity token rides along without entering the fingerprint.
    EXPECT_EQ (fileFactsFor (bundle, "1").metadataFingerprint, fileFactsFor (bundle, "2").metadataFingerprint);
    // The fingerprint is kept below 2^63.
    EXPECT_LT (fileFactsFor (bundle, "").metadataFingerprint, 1ull << 63);
}
