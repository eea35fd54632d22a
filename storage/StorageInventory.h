#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

/*  What the working root holds, by why it is kept. The application never deletes these
    files on its own (older Sets and Live's backups may still play them); the Troubleshooting
    page shows the totals. Pure functions over the file system, no state: any thread. */
namespace zarn::storage
{
enum class ArtifactClass : std::uint8_t
{
    committedAudio = 0,
    recoveryCopies = 1,
    unverifiedOperations = 2,
    workingSources = 3,
    analysisFiles = 4,
    unknown = 5
};

/** The page's label and explanation of a class. */
const char* artifactClassLabel (ArtifactClass artifactClass);
const char* artifactClassExplanation (ArtifactClass artifactClass);

struct ClassTotal
{
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

struct Inventory
{
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFiles = 0;
    std::map<ArtifactClass, ClassTotal> classes; // only classes with at least one file
    std::uint64_t uncertainFolders = 0;
    bool truncated = false;                      // the walk stopped at its entry limit
};

/** Walks root (links to folders are not followed; unreadable folders are skipped) and sums
    the regular files by class; looks at no more than maxEntries entries. A root that is not
    a folder gives an empty inventory. */
Inventory takeInventory (const std::filesystem::path& root, std::uint64_t maxEntries);

/** The class of one file by its name (ASCII case ignored) and its folder's verdict. */
ArtifactClass classifyFile (const std::string& name, bool folderUncertain);

/** A quick scan of a recovery record's text: true when its folder holds an operation that
    did not finish verifying (or a record that cannot be judged); false without a record. */
bool sessionRecordIsUncertain (const std::filesystem::path& recordPath);

/** "1023 bytes", "1.0 KB", "10 KB", "5.0 GB". */
std::string describeBytes (std::uint64_t count);

namespace detail
{
    bool startsWith (const std::string& name, const std::string& prefix);
    bool endsWith (const std::string& name, const std::string& suffix);
} // namespace detail
} // namespace zarn::storage
