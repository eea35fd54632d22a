/*
 * Provides a throwaway HOME for tests and a check that nothing was written where a wrong HOME
 * would make the system write. WatchedHome creates the temporary folder, builds an
 * OutsideHomeWatch from the current HOME (taking its snapshot of the watched places) and only then
 * points HOME at the folder through a ScopedEnvironment. finish() must put HOME back and delete
 * the folder before it asks the watch for a second listing, which it compares path by path with
 * the first. The listing records type, size and modification time for each path with lstat, so
 * links are seen as themselves.
 */
#include "support/HomeWatch.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace zarn::test
{
namespace
{
    // Past this many entries the listing stops: the watched places hold a few bundles and
    // data folders, never a whole disk.
    constexpr std::size_t maxListedEntries = 200000;
    // Lines beyond this number are only counted and summed up as one final "and N more" line.
    constexpr int maxReportedLines = 40;
} // namespace

ScopedEnvironment::ScopedEnvironment (const char* n, const juce::String& value) : name (n)
{
    // previous stays empty only when the variable was unset, so the destructor can tell "unset"
    // apart from "set to an empty string".
    if (const char* old = std::getenv (n))
        previous = std::string (old);
    ::setenv (n, value.toRawUTF8(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (previous)
        ::setenv (name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv (name.c_str());
}

juce::File makeUniqueTemporaryFolder (const juce::String& prefix)
{
    auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // A name that already exists or cannot be created is retried with a new random suffix; the
    // loop returns only on a folder it created itself.
    for (;;)
    {
        auto candidate = base.getChildFile (prefix + juce::Uuid().toString().substring (0, 12));
        if (! candidate.exists() && candidate.createDirectory())
            return candidate;
    }
}

//==============================================================================
OutsideHomeWatch::OutsideHomeWatch (const juce::File& formerHome)
{
    // An empty formerHome adds no places below a home, leaving only the three root places.
    if (formerHome != juce::File())
        for (auto* relative : { "Library/Zarn", "Music/Zarn", ".vst3" })
            watched.addIfNotAlreadyThere (formerHome.getChildFile (relative));
    for (auto* absolute : { "/Library", "/Music", "/.vst3" })
        watched.addIfNotAlreadyThere (juce::File (absolute));
    before = list();
}

OutsideHomeWatch::Listing OutsideHomeWatch::list() const
{
    Listing listing;
    const auto record = [&] (const std::filesystem::path& path)
    {
        struct stat facts {};
        // lstat describes a symbolic link itself rather than its target; a path that vanished or
        // cannot be examined is left out of the listing.
        if (::lstat (path.c_str(), &facts) != 0)
            return;
        // The modification time is folded into nanoseconds: 2 s and 5 ns become 2 * 1000000000 + 5
        // = 2000000005.
        listing[path.string()] = { S_ISDIR (facts.st_mode), (std::int64_t) facts.st_size,
                                   (std::int64_t) facts.st_mtim.tv_sec * 1000000000 + facts.st_mtim.tv_nsec };
    };

    for (auto& place : watched)
    {
        const std::filesystem::path root (place.getFullPathName().toStdString());
        // The place itself is recorded first, so a watched folder that appears or goes shows up
        // even when nothing lies below it.
        record (root);
        std::error_code error;
        // symlink_status keeps a place that is a link to a folder from being walked; a missing
        // place also stops here.
        if (! std::filesystem::is_directory (std::filesystem::symlink_status (root, error)))
            continue;
        std::filesystem::recursive_directory_iterator it (root, std::filesystem::directory_options::skip_permission_denied, error), end;
        // The walk ends on the first iteration error or when the listing, shared across all
        // places, reaches maxListedEntries.
        for (; ! error && it != end && listing.size() < maxListedEntries; it.increment (error))
            record (it->path());
    }
    return listing;
}

juce::StringArray OutsideHomeWatch::changes() const
{
    const auto after = list();
    juce::StringArray lines;
    int unreported = 0;
    const auto add = [&] (const char* what, const std::string& path)
    {
        if (lines.size() < maxReportedLines)
            lines.add (juce::String (what) + ": " + juce::String::fromUTF8 (path.c_str()));
        else
            ++unreported;
    };

    // Paths only in the new listing appeared, paths in both with unequal Facts changed, and paths
    // only in the old listing (loop below) went.
    for (auto& [path, facts] : after)
    {
        auto old = before.find (path);
        if (old == before.end())
            add ("appeared", path);
        else if (! (old->second == facts))
            add ("changed", path);
    }
    for (auto& [path, facts] : before)
        if (after.count (path) == 0)
            add ("went", path);

    if (unreported > 0)
        lines.add ("and " + juce::String (unreported) + " more");
    return lines;
}

//==============================================================================
WatchedHome::WatchedHome (const juce::String& folderPrefix)
{
    folder = makeUniqueTemporaryFolder (folderPrefix);
    const char* former = std::getenv ("HOME");
    // HOME is used as the former home only when it is an absolute path; otherwise only the root
    // places are watched.
    watch.emplace (former != nullptr && former[0] == '/' ? juce::File (juce::String::fromUTF8 (former)) : juce::File());
    home.emplace ("HOME", folder.getFullPathName());
}

WatchedHome::~WatchedHome()
{
    finish();
}

juce::StringArray WatchedHome::finish()
{
    // watch is reset at the end of the first call, so later calls and the destructor after
    // finish() return an empty list.
    if (! watch)
        return {};
    // HOME is put back and the folder deleted before the second listing, so the comparison covers
    // everything written meanwhile.
    home.reset();
    folder.deleteRecursively();
    auto lines = watch->changes();
    watch.reset();
    return lines;
}
} // namespace zarn::test
