/*
 * Tests installing the device file that sits beside the application bundle into the user's preset
 * library, and writing a pointer file that holds the bundle's path under the music data root. Each
 * test runs in a TemporaryHome, and the checks expect paths built by home() to start out empty, so
 * a test sees only what it creates. The cases cover replacing an older copy, a copy cut short, a
 * library folder named in a preferences file, a missing device and a target that cannot be
 * created.
 */
#include "storage/DeviceInstallation.h"
#include "storage/DataRoots.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Resolves a path relative to the current user's home folder, which inside a TemporaryHome is the
// test's own folder.
juce::File home (const juce::String& relative)
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (relative);
}

// The default destination, relative to home, used when no preferences file names another library.
const char* const installedDevice = "Documents/Ableton/User Library/Presets/Audio Effects/Max Audio Effect/Zarn.amxd";

/** A bundle folder with the device file beside it, as the application ships. */
juce::File makeBundle (const juce::File& apps, bool withDevice)
{
    const auto bundle = apps.getChildFile ("Zarn.app");
    EXPECT_TRUE (bundle.createDirectory());
    // With withDevice false the bundle exists alone, which is how a missing device is set up.
    if (withDevice)
    {
        // The device goes next to the bundle in the same folder, not inside it.
        EXPECT_TRUE (apps.getChildFile ("Zarn.amxd").replaceWithText ("device v2"));
    }
    return bundle;
}
} // namespace

TEST (DeviceInstallation, CopiesTheDeviceAndWritesThePointer)
{
    zarn::test::TemporaryHome temporaryHome;
    const auto bundle = makeBundle (home ("Applications"), true);

    // An older device in place is replaced.
    ASSERT_TRUE (home (installedDevice).getParentDirectory().createDirectory());
    ASSERT_TRUE (home (installedDevice).replaceWithText ("device v1"));

    // The install overwrites the "device v1" placed above with the bundle's "device v2".
    ASSERT_TRUE (zarn::platform::installDeviceForCurrentUser (bundle));
    EXPECT_EQ (home (installedDevice).loadFileAsString(), "device v2");

    const auto pointer = zarn::storage::musicDataRoot().getChildFile ("helper-app.txt");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (pointer.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), bundle.getFullPathName()) << "the path alone, no line ending";
    // Comparing the byte count with the path's UTF-8 length rules out any extra byte after the
    // path, such as a line ending.
    EXPECT_EQ ((int) bytes.getSize(), bundle.getFullPathName().getNumBytesAsUTF8());
}

// A disk that fills part way through the copy: Live keeps the device it had, whole, and no
// half-copied file is left beside it.
TEST (DeviceInstallation, ACopyTheDiskCutsShortLeavesTheInstalledDeviceWhole)
{
    zarn::test::TemporaryHome temporaryHome;
    const auto bundle = makeBundle (home ("Applications"), true);
    const juce::String newDevice = juce::String::repeatedString ("device v2 ", 20000); // 200,000 bytes
    ASSERT_TRUE (home ("Applications/Zarn.amxd").replaceWithText (newDevice));
    ASSERT_TRUE (home (installedDevice).getParentDirectory().createDirectory());
    ASSERT_TRUE (home (installedDevice).replaceWithText ("device v1"));

    {
        // The cap of 100,000 bytes is half the 200,000-byte device, so the copy fails partway
        // through.
        const zarn::test::ScopedFileSizeLimit diskFull (100000);
        EXPECT_FALSE (zarn::platform::installDeviceForCurrentUser (bundle));
    }
    EXPECT_TRUE (home (installedDevice).loadFileAsString() == "device v1") << home (installedDevice).getSize() << " bytes installed";
    EXPECT_EQ (home (installedDevice).getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 1)
        << "nothing left under a hidden name";
    // The pointer is written even though the copy failed.
    EXPECT_EQ (zarn::storage::musicDataRoot().getChildFile ("helper-app.txt").loadFileAsString(), bundle.getFullPathName());

    // Once the cap is gone, the same call succeeds and replaces the old device whole.
    ASSERT_TRUE (zarn::platform::installDeviceForCurrentUser (bundle));
    EXPECT_TRUE (home (installedDevice).loadFileAsString() == newDevice) << home (installedDevice).getSize() << " bytes installed";
}

TEST (DeviceInstallation, PointerHoldsExactlyTheBundlePath)
{
    zarn::test::TemporaryFolder folder;
    ASSERT_TRUE (zarn::platform::writeHelperAppFile (folder.file ("root"), juce::File ("/Applications/Zarn.app")));
    // The 14-byte folder part plus the 8-byte bundle name make 22 bytes, so nothing follows the
    // path.
    EXPECT_EQ (folder.file ("root/helper-app.txt").getSize(), 22);
    EXPECT_EQ (folder.file ("root/helper-app.txt").loadFileAsString(), "/Applications/Zarn.app");
}

TEST (DeviceInstallation, UsesTheUserLibraryThatLiveNames)
{
    zarn::test::TemporaryHome temporaryHome;
    const auto bundle = makeBundle (home ("Applications"), true);
    ASSERT_TRUE (home ("Sounds").createDirectory());
    // The preferences file names the library by a folder (ProjectPath) and a name inside it
    // (ProjectName); the install joins the two and appends the usual preset subpath.
    const auto cfg = home ("Library/Ableton/Live 12.1/Preferences/Library.cfg");
    ASSERT_TRUE (cfg.getParentDirectory().createDirectory());
    ASSERT_TRUE (cfg.replaceWithText ("<Ableton><UserLibrary><Lib><ProjectPath Value=\"" + home ("Sounds").getFullPathName()
                                      + "\"/><ProjectName Value=\"My Library\"/></Lib></UserLibrary></Ableton>"));

    ASSERT_TRUE (zarn::platform::installDeviceForCurrentUser (bundle));
    EXPECT_TRUE (home ("Sounds/My Library/Presets/Audio Effects/Max Audio Effect/Zarn.amxd").existsAsFile());
    // The default location stays untouched when a named library exists.
    EXPECT_FALSE (home (installedDevice).exists());
}

TEST (DeviceInstallation, MissingDeviceChangesNothing)
{
    zarn::test::TemporaryHome temporaryHome;
    const auto bundle = makeBundle (home ("Applications"), false);

    EXPECT_FALSE (zarn::platform::installDeviceForCurrentUser (bundle));
    // Nothing is created when the device is missing: neither the preset folders nor the music data
    // root that would hold the pointer.
    EXPECT_FALSE (home ("Documents").exists());
    EXPECT_FALSE (home ("Music").exists()) << "no helper-app.txt, no music data root";
}

TEST (DeviceInstallation, UncreatableTargetFailsButStillWritesThePointer)
{
    zarn::test::TemporaryHome temporaryHome;
    const auto bundle = makeBundle (home ("Applications"), true);
    // A plain file where the "Presets" folder must go: root can write anywhere, this still fails.
    ASSERT_TRUE (home ("Documents/Ableton/User Library").createDirectory());
    // A file named Presets blocks creating the folder tree, a failure that file permissions can
    // neither cause nor avoid.
    ASSERT_TRUE (home ("Documents/Ableton/User Library/Presets").replaceWithText ("in the way"));

    EXPECT_FALSE (zarn::platform::installDeviceForCurrentUser (bundle));
    // Unlike a missing device, a failed copy still leaves the pointer written.
    EXPECT_EQ (zarn::storage::musicDataRoot().getChildFile ("helper-app.txt").loadFileAsString(), bundle.getFullPathName());
}
