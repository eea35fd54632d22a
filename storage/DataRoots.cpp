/*
 * Finds where Zarn's data lives in the home folder and where Live's User Library is. The music and
 * application roots each prefer the current "Zarn" folder but fall back to a legacy folder under a
 * different rule. liveUserLibrary picks the most recently modified "Library.cfg" among the "Live
 * *" folders under ~/Library/Ableton. It then reads the UserLibrary element from that file through
 * userLibraryFromLibraryCfg, and falls back to the Documents location.
 */
#include "storage/DataRoots.h"

namespace zarn::storage
{
namespace
{
    // Either settings file counts; both are tested as files, so a folder with one of these names
    // does not count.
    bool holdsSettings (const juce::File& folder)
    {
        return folder.getChildFile ("integration-settings.json").existsAsFile()
            || folder.getChildFile ("discovery-cache.json").existsAsFile();
    }
} // namespace

juce::File homeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File musicDataRoot()
{
    const auto music = homeFolder().getChildFile ("Music");
    const auto current = music.getChildFile ("Zarn");
    const auto legacy = music.getChildFile ("Tovan Helper");

    // A plain file under the current name still counts as "exists": the legacy folder is
    // honoured only when nothing at all was ever made under the new name.
    if (legacy.isDirectory() && ! current.exists())
        return legacy;
    return current;
}

juce::File applicationDataRoot()
{
    const auto library = homeFolder().getChildFile ("Library");
    const auto current = library.getChildFile ("Zarn");
    const auto legacy = library.getChildFile ("Tovan Helper");

    // The legacy folder wins only when it holds settings and the current one holds none. If both
    // hold settings, the current one is used.
    if (holdsSettings (legacy) && ! holdsSettings (current))
        return legacy;
    return current;
}
} // namespace zarn::storage

namespace zarn::platform
{
namespace
{
    // Depth-first in document order, including the element itself, so the root can match and the
    // first match found is returned.
    const juce::XmlElement* findFirstNamed (const juce::XmlElement& element, const juce::String& name)
    {
        if (element.hasTagName (name))
            return &element;

        for (auto* child : element.getChildIterator())
            if (auto* found = findFirstNamed (*child, name))
                return found;

        return nullptr;
    }
} // namespace

juce::File userLibraryFromLibraryCfg (const juce::String& libraryCfgText)
{
    const auto document = juce::parseXML (libraryCfgText);
    if (document == nullptr)
        return {};

    const auto* userLibrary = findFirstNamed (*document, "UserLibrary");
    if (userLibrary == nullptr)
        return {};

    juce::String projectPath, projectName;
    // Every child is searched for the two values, and a later child overwrites an earlier one's,
    // so the last ProjectPath and ProjectName found are used.
    for (auto* child : userLibrary->getChildIterator())
    {
        if (auto* path = child->getChildByName ("ProjectPath"))
            projectPath = path->getStringAttribute ("Value");
        if (auto* name = child->getChildByName ("ProjectName"))
            projectName = name->getStringAttribute ("Value");
    }

    // A relative path is refused before it is turned into a juce::File, which expects an absolute
    // path.
    if (projectPath.isEmpty() || projectName.isEmpty() || ! juce::File::isAbsolutePath (projectPath))
        return {};

    const juce::File folder (projectPath);
    if (! folder.isDirectory())
        return {};

    // Only ProjectPath must exist; the returned child folder may not.
    return folder.getChildFile (projectName);
}

juce::File liveUserLibrary()
{
    const auto home = zarn::storage::homeFolder();
    const auto ableton = home.getChildFile ("Library").getChildFile ("Ableton");

    juce::File chosen;
    juce::int64 chosenTime = 0;

    // Listing order as the file system gives it; on equal times the first listed stays chosen.
    for (const auto& entry : juce::RangedDirectoryIterator (ableton, false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        if (! folder.getFileName().matchesWildcard ("Live *", true))
            continue;

        const auto candidate = folder.getChildFile ("Preferences").getChildFile ("Library.cfg");
        if (! candidate.existsAsFile())
            continue;

        // Milliseconds since the epoch; a newer time replaces the choice only when strictly
        // greater.
        const auto time = candidate.getLastModificationTime().toMilliseconds();
        // An empty chosen file marks the first candidate, which is taken whatever its time.
        if (chosen == juce::File() || time > chosenTime)
        {
            chosen = candidate;
            chosenTime = time;
        }
    }

    if (chosen != juce::File())
    {
        const auto fromPreferences = userLibraryFromLibraryCfg (chosen.loadFileAsString());
        if (fromPreferences != juce::File())
            return fromPreferences;
    }

    // Reached when no Library.cfg exists or the chosen one names no usable folder. A newer but
    // unusable file hides an older usable one.
    return home.getChildFile ("Documents").getChildFile ("Ableton").getChildFile ("User Library");
}
} // namespace zarn::platform
