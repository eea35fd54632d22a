/*
 * Derives every working path (input, output, backups, sessions and per-session files) from one
 * root, and tidies that tree. Session folder names are built from sanitised identifiers, so
 * callers get the same folder for the same ids. Cleanup removes other session folders unless they
 * hold recovery or committed files, and removes unfinished temporary files. The static echo
 * resolvers map a drive-letter path with its separators stripped back onto one existing file.
 */
#include "storage/WorkingFolders.h"
#include "storage/DataRoots.h"
#include "platform/AtomicFile.h"

#include <filesystem>
#include <vector>

WorkingFolders::WorkingFolders (const juce::File& rootFolder)
    : root (rootFolder == juce::File() ? zarn::storage::musicDataRoot() : rootFolder)
{
}

juce::File WorkingFolders::getInputFolder() const { return root.getChildFile ("in"); }
juce::File WorkingFolders::getGuideFile() const { return getInputFolder().getChildFile ("guide.wav"); }
juce::File WorkingFolders::getDubFile() const { return getInputFolder().getChildFile ("dub.wav"); }
juce::File WorkingFolders::getOutputFolder() const { return root.getChildFile ("out"); }
juce::File WorkingFolders::getExportFile() const { return getOutputFolder().getChildFile ("aligned.wav"); }
juce::File WorkingFolders::getBackupsFolder() const { return root.getChildFile ("Backups"); }
juce::File WorkingFolders::getSessionsFolder() const { return root.getChildFile ("sessions"); }
juce::File WorkingFolders::getEditFolder() const { return getSessionsFolder().getChildFile ("edit"); }

// Keeps only ASCII letters, digits, '-' and '_'. For example, "my take/1" becomes "mytake1", and
// text with nothing left becomes "session".
juce::String WorkingFolders::sanitiseSessionId (const juce::String& text)
{
    const auto kept = text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_");
    return kept.isEmpty() ? juce::String ("session") : kept;
}

juce::String WorkingFolders::sessionFolderName (const juce::String& sessionId, const juce::String& lifecycleId) const
{
    auto name = sanitiseSessionId (sessionId);
    // Each part is sanitised on its own: "abc" with lifecycle "v 2" gives "abc-v2".
    if (lifecycleId.isNotEmpty())
        name << "-" << sanitiseSessionId (lifecycleId);
    return name;
}

juce::File WorkingFolders::getSessionFolder (const juce::String& sessionId, const juce::String& lifecycleId) const
{
    return getSessionsFolder().getChildFile (sessionFolderName (sessionId, lifecycleId));
}

juce::File WorkingFolders::getSessionGuideFile (const juce::String& sessionId, const juce::String& lifecycleId) const
{
    return getSessionFolder (sessionId, lifecycleId).getChildFile ("guide.wav");
}

juce::File WorkingFolders::getSessionDubFile (const juce::String& sessionId, const juce::String& lifecycleId) const
{
    return getSessionFolder (sessionId, lifecycleId).getChildFile ("dub.wav");
}

juce::File WorkingFolders::getSessionFormatFile (const juce::String& sessionId, const juce::String& lifecycleId) const
{
    return getSessionFolder (sessionId, lifecycleId).getChildFile ("format.json");
}

juce::File WorkingFolders::getSessionRecoveryFile (const juce::String& sessionId, const juce::String& lifecycleId) const
{
    return getSessionFolder (sessionId, lifecycleId).getChildFile ("recovery.json");
}

juce::File WorkingFolders::getSessionPreparedDubFile (const juce::String& sessionId, const juce::String& lifecycleId,
                                                      const juce::String& extension) const
{
    // Normalises the extension: "flac" becomes ".flac", and empty or blank text becomes ".wav".
    auto ext = extension.trim();
    if (ext.isEmpty())
        ext = ".wav";
    else if (! ext.startsWithChar ('.'))
        ext = "." + ext;
    return getSessionFolder (sessionId, lifecycleId).getChildFile ("prepared-dub" + ext);
}

juce::File WorkingFolders::getSessionDubFolder (const juce::String& sessionId, const juce::String& lifecycleId, int dubNumber) const
{
    const auto folder = getSessionFolder (sessionId, lifecycleId);
    // Dub numbers below 2 share the session folder itself; dub 3 lives in "dub-3".
    return dubNumber < 2 ? folder : folder.getChildFile ("dub-" + juce::String (dubNumber));
}

juce::File WorkingFolders::getEditSessionFolder (const juce::String& name, const juce::String& part1, const juce::String& part2) const
{
    auto folderName = sanitiseSessionId (name.isEmpty() ? juce::String ("edit-session") : name);
    for (const auto* part : { &part1, &part2 })
        if (part->isNotEmpty())
            folderName << "-" << sanitiseSessionId (*part);
    return getEditFolder().getChildFile (folderName);
}

// Stops at the first folder that cannot be made or is not a folder afterwards. Folders already
// made stay.
bool WorkingFolders::ensureCreated() const
{
    for (const auto& folder : { getInputFolder(), getOutputFolder(), getSessionsFolder(), getBackupsFolder() })
        if (! folder.createDirectory() || ! folder.isDirectory())
            return false;
    return true;
}

namespace
{
// The two record names match exactly; the prefixes ignore case.
bool isProtectedName (const juce::String& name)
{
    return name == "recovery.json" || name == "group.json"
        || name.startsWithIgnoreCase ("prepared-dub") || name.startsWithIgnoreCase ("aligned-");
}

bool directlyHoldsProtectedFile (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (isProtectedName (entry.getFile().getFileName()))
            return true;
    return false;
}

// A session folder is protected when it holds a protected file itself or in a "dub-" child, the
// layout of getSessionDubFolder.
bool isProtectedSessionFolder (const juce::File& folder)
{
    if (directlyHoldsProtectedFile (folder))
        return true;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "dub-*", juce::File::findDirectories))
    {
        // The wildcard ignores case on some systems; the rule is case-sensitive.
        if (entry.getFile().getFileName().startsWith ("dub-") && directlyHoldsProtectedFile (entry.getFile()))
            return true;
    }
    return false;
}
} // namespace

void WorkingFolders::cleanupSessionsExcept (const juce::String& sessionId, const juce::String& lifecycleId) const
{
    const auto sessions = getSessionsFolder();
    if (! sessions.isDirectory())
        return;

    // Built with the same naming as getSessionFolder, so the current session's folder is
    // recognised.
    const auto kept = sessionFolderName (sessionId, lifecycleId);

    // Folders are listed first and deleted afterwards, so no deletion happens while the sessions
    // folder is being iterated.
    juce::Array<juce::File> folders;
    for (const auto& entry : juce::RangedDirectoryIterator (sessions, false, "*", juce::File::findDirectories))
        folders.add (entry.getFile());

    for (const auto& folder : folders)
    {
        const auto name = folder.getFileName();
        // The edit folder holds edit sessions, not dub sessions, and is never removed here.
        if (name == kept || name == "edit")
            continue;
        if (isProtectedSessionFolder (folder))
            continue;

        folder.deleteRecursively (false); // links inside are removed, never followed
    }
}

void WorkingFolders::removeUnfinishedFiles() const
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // A root that cannot be opened sets ec and the loop does nothing. The walk stops after 200000
    // entries.
    fs::recursive_directory_iterator walk (fs::path (root.getFullPathName().toStdString()),
                                           fs::directory_options::skip_permission_denied, ec);
    std::vector<fs::path> unfinished;
    std::uint64_t seen = 0;
    for (const fs::recursive_directory_iterator end; ! ec && walk != end && ++seen <= 200000; walk.increment (ec))
    {
        std::error_code typeError;
        // Links are skipped, so only real files inside the root are removed.
        if (walk->is_symlink (typeError) || ! walk->is_regular_file (typeError) || typeError)
            continue;
        const auto name = juce::String::fromUTF8 (walk->path().filename().string().c_str());
        if (zarn::platform::finalNameOfTemporary (name).isNotEmpty())
            unfinished.push_back (walk->path());
    }
    // Removal waits until the walk ends so the iterator never sees entries vanish; failures to
    // remove are ignored.
    for (const auto& path : unfinished)
        fs::remove (path, ec);
}

juce::String WorkingFolders::describe() const
{
    // Presence is shown only for the guide and dub files.
    const auto presence = [] (const juce::File& f) { return f.existsAsFile() ? " (present)" : " (missing)"; };

    juce::String text;
    text << "Root: " << root.getFullPathName() << "\n"
         << "Input:  " << getInputFolder().getFullPathName() << "\n"
         << "Output: " << getOutputFolder().getFullPathName() << "\n"
         << "Sessions: " << getSessionsFolder().getFullPathName() << "\n"
         << "Backups: " << getBackupsFolder().getFullPathName() << "\n"
         << "Guide:  " << getGuideFile().getFullPathName() << presence (getGuideFile()) << "\n"
         << "Dub:    " << getDubFile().getFullPathName() << presence (getDubFile()) << "\n"
         << "Export: " << getExportFile().getFullPathName();
    return text;
}

//==============================================================================
void WorkingFolders::findEchoedFile (const juce::File& folder, const juce::String& rest,
                                     juce::Array<juce::File>& matches, int& budget)
{
    // Two matches already make the result ambiguous, so further searching is pointless.
    if (matches.size() > 1)
        return;
    // Each folder visit costs one unit of budget. A negative budget tells resolveEchoUnder the
    // search was cut short.
    if (budget-- <= 0)
        return; // may leave -1: the search ran out

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();

        if (entry.isDirectory())
        {
            // A folder is entered only when its name is a strict prefix of what remains, so rest
            // shrinks at each level. For example, with "UsersMusickick.wav", "Users" leaves
            // "Musickick.wav" and "Music" leaves "kick.wav".
            if (name.length() < rest.length() && rest.startsWithIgnoreCase (name))
                findEchoedFile (file, rest.substring (name.length()), matches, budget);
        }
        else if (name.equalsIgnoreCase (rest))
        {
            // The same file reached by two routes counts once.
            matches.addIfNotAlreadyThere (file);
        }

        if (matches.size() > 1 || budget < 0)
            return;
    }
}

juce::File WorkingFolders::resolveEchoUnder (const juce::File& searchRoot, const juce::String& rest)
{
    if (! searchRoot.isDirectory())
        return {};

    juce::Array<juce::File> matches;
    int budget = 4000;
    findEchoedFile (searchRoot, rest, matches, budget);
    // Only one match found within the budget is trusted; ambiguity or an exhausted search gives no
    // file.
    return matches.size() == 1 && budget >= 0 ? matches.getFirst() : juce::File();
}

juce::File WorkingFolders::resolveLivePathEcho (const juce::String& path)
{
    const auto trimmed = path.trim();

    // An echo is a letter, a colon and at least one more character, with no separator at all, such
    // as "C:Musickick.wav".
    const bool driveLetterEcho = trimmed.length() >= 3 && juce::CharacterFunctions::isLetter (trimmed[0])
                              && trimmed[1] == ':' && ! trimmed.containsChar ('/') && ! trimmed.containsChar ('\\');
    if (! driveLetterEcho)
    {
        // "~" is not an absolute path here: the device reports real paths only.
        if (juce::File::isAbsolutePath (trimmed) && ! trimmed.startsWithChar ('~') && juce::File (trimmed).existsAsFile())
            return juce::File (trimmed);
        return {};
    }

    // A drive root exists only where the platform has drive letters; elsewhere the echo
    // names nothing.
   #if JUCE_WINDOWS
    const juce::File searchRoot (trimmed.substring (0, 2) + juce::File::getSeparatorString());
   #else
    const juce::File searchRoot;
   #endif
    // Drops the drive letter and colon; the rest is matched against names below the drive root.
    // Off Windows the default File is no directory, so the result is empty.
    return resolveEchoUnder (searchRoot, trimmed.substring (2));
}
