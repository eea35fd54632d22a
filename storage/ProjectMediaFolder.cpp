/*
 * Decides where committed audio is written for a Set path, choosing between the caller's own
 * folder and a "Samples/Imported" folder beside the Set file. Paths are compared only after
 * normalise folds ASCII case, turns backslashes into slashes and drops trailing slashes.
 * liveHoldingAreasFor builds the list of holding folders, isLiveHoldingArea tests a folder against
 * that list and a name rule, and resolveCommittedDestination runs these checks in order. It keeps
 * the caller's folder at the first check that fails.
 */
#include "storage/ProjectMediaFolder.h"

namespace zarn::project
{
namespace
{
// True only when the path has a backslash and no forward slash, so a path that mixes both counts
// as slash-separated.
bool usesBackslashes (const std::string& path)
{
    return path.find ('\\') != std::string::npos && path.find ('/') == std::string::npos;
}

bool endsWith (const std::string& text, const std::string& ending)
{
    // The size test runs first so the compare offset cannot wrap below zero.
    return text.size() >= ending.size() && text.compare (text.size() - ending.size(), ending.size(), ending) == 0;
}
} // namespace

namespace detail
{
std::string normalise (const std::string& path)
{
    std::string result;
    result.reserve (path.size());
    for (const char c : path)
    {
        if (c == '\\')
            result.push_back ('/');
        else if (c >= 'A' && c <= 'Z')
            result.push_back (static_cast<char> (c - 'A' + 'a'));
        else
            result.push_back (c);
    }
    // Trailing separators are dropped so "C:\Music\" and "c:/music" normalise to the same string.
    while (! result.empty() && result.back() == '/')
        result.pop_back();
    return result;
}

bool isInside (const std::string& path, const std::string& folder)
{
    // An empty folder is refused before normalising; otherwise its empty prefix would match and
    // every absolute path would count as inside it.
    if (folder.empty())
        return false;
    const auto p = normalise (path);
    const auto f = normalise (folder);
    // A separator must follow the prefix: with path "/a/bc" and folder "/a/b", the prefix matches
    // but p[4] is 'c', so a sibling sharing a prefix is not inside.
    return f.size() < p.size() && p.compare (0, f.size(), f) == 0 && p[f.size()] == '/';
}

std::string joinPath (const std::string& base, const std::string& leaf)
{
    // An empty base gives an empty result rather than the bare leaf; liveHoldingAreasFor relies on
    // this to add no areas when the chosen home folder is unknown.
    if (base.empty())
        return {};
    auto joined = base;
    if (joined.back() != '/' && joined.back() != '\\')
        joined.push_back (usesBackslashes (base) ? '\\' : '/');
    return joined + leaf;
}
} // namespace detail

std::vector<std::string> liveHoldingAreasFor (bool useDocuments, const std::string& musicFolder,
                                              const std::string& documentsFolder,
                                              const std::vector<std::string>& extraFolders)
{
    std::vector<std::string> areas;
    // For example, a music folder "/home/x/Music" gives "/home/x/Music/Ableton", and then its two
    // subfolders follow.
    const auto ableton = detail::joinPath (useDocuments ? documentsFolder : musicFolder, "Ableton");
    if (! ableton.empty())
    {
        areas.push_back (detail::joinPath (ableton, "User Library"));
        areas.push_back (detail::joinPath (ableton, "Live Recordings"));
    }
    if (useDocuments)
        for (const auto& extra : extraFolders)
            if (! extra.empty())
                areas.push_back (extra);
    return areas;
}

bool isLiveHoldingArea (const std::string& folder, const std::vector<std::string>& holdingAreas)
{
    const auto normalised = detail::normalise (folder);
    for (const auto& area : holdingAreas)
        if (! area.empty() && (normalised == detail::normalise (area) || detail::isInside (folder, area)))
            return true;

    const auto slash = normalised.find_last_of ('/');
    // The last component is lower-case already because it comes from the normalised string, which
    // is how the suffix test ignores case.
    const auto last = slash == std::string::npos ? normalised : normalised.substr (slash + 1);
    // "temp project" is twelve characters, so the length test demands at least one character
    // before it: "my temp project" matches, "temp project" alone does not.
    return last.size() > 12 && endsWith (last, "temp project");
}

Resolution resolveCommittedDestination (const std::string& setPath, const std::string& ownStorageFolder,
                                        const std::vector<std::string>& holdingAreas)
{
    Resolution r;
    // Each early return below keeps usesOwnStorage at 1, an empty projectFolder and this
    // destination.
    r.destinationFolder = ownStorageFolder;

    if (setPath.empty())
    {
        r.reason = "The Set has not been saved, so it has no project folder.";
        return r;
    }

    const auto cut = setPath.find_last_of ("/\\");
    // A cut at position 0, as in "/a.als", would leave an empty folder, so it is refused like a
    // path with no separator.
    if (cut == std::string::npos || cut == 0)
    {
        r.reason = "The Set's location could not be read.";
        return r;
    }
    const auto folder = setPath.substr (0, cut);

    // The holding-area check comes before the own-storage check, so a Set found in both is
    // reported as a holding-area case.
    if (isLiveHoldingArea (folder, holdingAreas))
    {
        r.reason = "The Set is in one of Live's own temporary locations.";
        return r;
    }

    if (! ownStorageFolder.empty() && detail::isInside (folder, ownStorageFolder))
    {
        r.reason = "The Live source is inside Zarn's own storage.";
        return r;
    }

    // The separator follows the Set path's style: "C:\Songs\a.als" gives
    // "C:\Songs\Samples\Imported".
    const std::string separator = usesBackslashes (setPath) ? "\\" : "/";
    r.destinationFolder = folder + separator + "Samples" + separator + "Imported";
    r.projectFolder = folder;
    r.usesOwnStorage = 0;
    r.reason = "The Set is saved, so Live's own reference graph can govern this.";
    return r;
}
} // namespace zarn::project
