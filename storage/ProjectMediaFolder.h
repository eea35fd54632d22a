#pragma once

/*  Where committed audio goes: the path rules that decide between a saved Set's media
    folder ("Samples/Imported" beside the Set file) and the caller's own folder in the
    working root. Pure and thread-safe: paths are byte strings with "/" or "\\" as
    separators, and nothing is created or checked on disk here. The controller applies
    the decision (MainWindow::chooseCommittedOutputFolder). */

#include <string>
#include <vector>

namespace zarn::project
{
/** The decision for one Set path. */
struct Resolution
{
    int usesOwnStorage = 1;        // 1: committed audio stays in the caller's folder
    std::string projectFolder;     // the folder of the Set file; empty unless the media folder is used
    std::string destinationFolder; // the caller's own folder, or the Set's media folder
    std::string reason;            // one sentence for the log
};

/** Decides for one Set path; ownStorageFolder is the caller's folder, holdingAreas Live's
    own folders (liveHoldingAreasFor). */
Resolution resolveCommittedDestination (const std::string& setPath, const std::string& ownStorageFolder,
                                        const std::vector<std::string>& holdingAreas);

/** True when the folder is one of the areas or inside one, or its last component is a
    name of more than twelve characters ending in "temp project" (ignoring case). */
bool isLiveHoldingArea (const std::string& folder, const std::vector<std::string>& holdingAreas);

/** Live's holding areas: "User Library" and "Live Recordings" in the "Ableton" folder of
    the Music folder, or of the Documents folder when useDocuments is set, in which case
    the non-empty extra folders follow them. */
std::vector<std::string> liveHoldingAreasFor (bool useDocuments, const std::string& musicFolder,
                                              const std::string& documentsFolder,
                                              const std::vector<std::string>& extraFolders);

namespace detail
{
/** Lower case (ASCII), "\\" to "/", trailing "/" removed ("/" alone becomes empty). */
std::string normalise (const std::string& path);
/** True when path lies strictly inside folder (a folder is not inside itself). */
bool isInside (const std::string& path, const std::string& folder);
/** base + separator + leaf; the separator is "\\" when base has "\\" and no "/". Empty base: empty. */
std::string joinPath (const std::string& base, const std::string& leaf);
} // namespace detail
} // namespace zarn::project
