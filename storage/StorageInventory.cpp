/*
 * Sorts the files under a working root into classes, using each file's name and its folder's
 * recovery record, and sums their bytes and counts for display. takeInventory walks the tree once
 * and asks sessionRecordIsUncertain at most once per folder. It then passes each regular file's
 * name, with that folder's verdict, to classifyFile. The label, explanation and describeBytes
 * helpers turn the result into text, and no state is kept between calls.
 */
#include "storage/StorageInventory.h"

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

namespace zarn::storage
{
namespace fs = std::filesystem;

namespace
{
    // Only A to Z change, so the bytes of non-ASCII UTF-8 characters pass through untouched.
    std::string lowerAscii (std::string text)
    {
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        return text;
    }

    // Matches the word only in double quotes, as a JSON key or string value: "committed" is found
    // in {"state":"committed"}, but "committed" does not match inside "uncommitted".
    bool holdsWord (const std::string& text, const char* word)
    {
        return text.find (std::string ("\"") + word + "\"") != std::string::npos;
    }
} // namespace

namespace detail
{
    bool startsWith (const std::string& name, const std::string& prefix)
    {
        return name.size() >= prefix.size() && name.compare (0, prefix.size(), prefix) == 0;
    }

    bool endsWith (const std::string& name, const std::string& suffix)
    {
        return name.size() >= suffix.size() && name.compare (name.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
} // namespace detail

const char* artifactClassLabel (ArtifactClass artifactClass)
{
    switch (artifactClass)
    {
        case ArtifactClass::committedAudio:       return "Committed audio";
        case ArtifactClass::recoveryCopies:       return "Recovery copies";
        case ArtifactClass::unverifiedOperations: return "Unverified operations";
        case ArtifactClass::workingSources:       return "Working sources";
        case ArtifactClass::analysisFiles:        return "Analysis files";
        case ArtifactClass::unknown:              break;
    }
    return "Unknown";
}

// Any value outside the listed cases, including unknown, falls through to the cautious default
// text.
const char* artifactClassExplanation (ArtifactClass artifactClass)
{
    switch (artifactClass)
    {
        case ArtifactClass::committedAudio:       return "Kept: older Sets and Live backups may still play these.";
        case ArtifactClass::recoveryCopies:       return "Kept: these restore your original if an edit goes wrong.";
        case ArtifactClass::unverifiedOperations: return "Kept: an operation did not finish verifying.";
        case ArtifactClass::workingSources:       return "Kept: working copies of the audio you assigned.";
        case ArtifactClass::analysisFiles:        return "Waveform caches Live and Zarn regenerate.";
        case ArtifactClass::unknown:              break;
    }
    return "Kept: not enough information to say what these are.";
}

// The order of tests decides overlaps: a ".asd" file is analysis even in an uncertain folder, and
// an uncertain folder outranks every name rule below. For example, "Edited-Take.WAV" becomes
// "edited-take.wav" and is committed audio in a settled folder.
ArtifactClass classifyFile (const std::string& name, bool folderUncertain)
{
    using detail::endsWith;
    using detail::startsWith;
    const auto lower = lowerAscii (name);
    if (endsWith (lower, ".asd"))
        return ArtifactClass::analysisFiles;
    if (folderUncertain)
        return ArtifactClass::unverifiedOperations;
    if (startsWith (lower, "aligned-") || startsWith (lower, "edited-") || startsWith (lower, "committed-")
        || startsWith (lower, "reverted-"))
        return ArtifactClass::committedAudio;
    if (startsWith (lower, "prepared-dub") || lower == "prepared.wav" || lower == "recovery.json" || lower == "edit-recovery.json")
        return ArtifactClass::recoveryCopies;
    if (lower == "guide.wav" || lower == "dub.wav" || lower == "format.json" || startsWith (lower, "session-host-rate")
        || startsWith (lower, "m4l-"))
        return ArtifactClass::workingSources;
    return ArtifactClass::unknown;
}

// Reads at most 1 MiB of the record and looks for quoted state words rather than parsing JSON.
bool sessionRecordIsUncertain (const fs::path& recordPath)
{
    std::error_code ec;
    const auto status = fs::status (recordPath, ec);
    // Without a record the folder is judged settled; a record that exists but cannot be sized,
    // read or matched is judged uncertain.
    if (ec || ! fs::exists (status))
        return false;

    const auto size = fs::file_size (recordPath, ec);
    if (ec || size == 0 || size > 1048576)
        return true;

    std::ifstream in (recordPath, std::ios::binary);
    if (! in)
        return true;
    std::string text ((std::size_t) size, '\0');
    in.read (text.data(), (std::streamsize) size);
    // Shrinks to the bytes actually read, so a short read leaves no trailing zeros to search.
    text.resize ((std::size_t) std::max<std::streamsize> (0, in.gcount()));

    // Pending words are checked first, so a record holding both "pendingCommit" and "committed" is
    // uncertain.
    for (const auto* word : { "uncertain", "pendingCommit", "pendingRevert" })
        if (holdsWord (text, word))
            return true;
    for (const auto* word : { "committed", "reverted", "prepared", "recovered" })
        if (holdsWord (text, word))
            return false;
    return true;
}

// Each folder's verdict is cached in verdicts. A folder is counted in uncertainFolders once, and
// only when a regular file in it is reached.
Inventory takeInventory (const fs::path& root, std::uint64_t maxEntries)
{
    Inventory inventory;
    std::error_code ec;
    if (! fs::is_directory (root, ec) || ec)
        return inventory;

    fs::recursive_directory_iterator walk (root, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return inventory;

    std::map<fs::path, bool> verdicts;
    std::uint64_t seen = 0;
    // An error while advancing ends the walk, keeping the totals so far without setting truncated.
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment (ec))
    {
        if (ec)
            break;
        // Every entry counts toward maxEntries, folders included; with maxEntries 0 the first
        // entry already sets truncated.
        if (++seen > maxEntries)
        {
            inventory.truncated = true;
            break;
        }

        std::error_code typeError;
        const auto& entry = *walk;
        if (! entry.is_regular_file (typeError) || typeError)
            continue;

        const auto folder = entry.path().parent_path();
        auto verdict = verdicts.find (folder);
        if (verdict == verdicts.end())
        {
            // The verdict is computed before the size check, so a folder is counted even when its
            // file's size cannot be read.
            verdict = verdicts.emplace (folder, sessionRecordIsUncertain (folder / "recovery.json")).first;
            if (verdict->second)
                ++inventory.uncertainFolders;
        }

        std::error_code sizeError;
        const auto size = entry.file_size (sizeError);
        if (sizeError)
            continue;

        // operator[] creates a class's total on its first file, which keeps classes free of empty
        // entries.
        auto& total = inventory.classes[classifyFile (entry.path().filename().string(), verdict->second)];
        total.bytes += size;
        ++total.files;
        inventory.totalBytes += size;
        ++inventory.totalFiles;
    }
    return inventory;
}

// Values below 1024 are exact bytes; larger ones are divided by 1024 up to TB. For example, 1536
// gives "1.5 KB" and 10240 gives "10 KB".
std::string describeBytes (std::uint64_t count)
{
    char text[64];
    if (count < 1024)
    {
        std::snprintf (text, sizeof (text), "%llu %s", (unsigned long long) count, "bytes");
        return text;
    }

    static const char* const units[] = { "KB", "MB", "GB", "TB" };
    double value = (double) count / 1024.0;
    int unit = 0;
    // The unit stops at TB, so larger counts are shown as thousands of TB.
    while (value >= 1024.0 && unit < 3)
    {
        value /= 1024.0;
        ++unit;
    }
    // One decimal below 10 and none from 10 up keeps the text short.
    std::snprintf (text, sizeof (text), value < 10.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}
} // namespace zarn::storage
