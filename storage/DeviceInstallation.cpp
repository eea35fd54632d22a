#include "storage/DeviceInstallation.h"
#include "storage/DataRoots.h"
#include "platform/AtomicFile.h"
#include "platform/FileCopy.h"

namespace zarn::platform
{
juce::File applicationBundle()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

bool writeHelperAppFile (const juce::File& folder, const juce::File& bundle)
{
    if (! folder.createDirectory())
        return false;
    return writeTextAtomically (folder.getChildFile ("helper-app.txt"), bundle.getFullPathName());
}

bool installDeviceForCurrentUser (const juce::File& bundle)
{
    const auto source = bundle.getSiblingFile ("Zarn.amxd");
    if (! source.existsAsFile())
        return false;

    const auto target = liveUserLibrary().getChildFile ("Presets").getChildFile ("Audio Effects").getChildFile ("Max Audio Effect");
    bool copied = false;
    if (target.createDirectory() && target.isDirectory())
    {
        // Copied whole under a hidden name first, then renamed over the installed device:
        // Live never finds a short device, even when the disk fills or the copy is killed.
        const auto installed = target.getChildFile ("Zarn.amxd");
        const auto made = temporarySiblingOf (installed);
        copied = copyFileContents (source, made) && replaceWithMadeFile (made, installed);
    }

    // The pointer is written whatever the copy did; its failure is not reported.
    writeHelperAppFile (zarn::storage::musicDataRoot(), bundle);
    return copied;
}

bool installDeviceForCurrentUser()
{
    return installDeviceForCurrentUser (applicationBundle());
}
} // namespace zarn::platform
