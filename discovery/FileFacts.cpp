/*
 * Collects cheap on-disk facts about a plug-in bundle: whether it exists, its size, its
 * modification time and a 63-bit hash of its metadata text. statusOf wraps stat for one path;
 * bundleMetadataText builds the hashed text from the Info.plist, or the path, followed by one line
 * per executable in sorted order. fingerprintOf hashes that text, and fileFactsFor puts the pieces
 * together.
 */
#include "discovery/FileFacts.h"

#include <algorithm>
#include <sys/stat.h>

namespace zarn::discovery
{
namespace
{
    // Result of one stat call; all zero or false when the path cannot be read.
    struct PathStatus
    {
        bool exists = false;
        bool regularFile = false;
        std::int64_t size = 0;
        std::int64_t modifiedMillis = 0;
    };

    // stat follows links, as every listing here does.
    PathStatus statusOf (const juce::File& file)
    {
        PathStatus status;
        struct stat info {};
        // An empty path is not passed to stat; it counts as missing.
        if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return status;

        status.exists = true;
        status.regularFile = S_ISREG (info.st_mode);
        status.size = std::max<std::int64_t> (0, (std::int64_t) info.st_size);
        // Seconds and nanoseconds become whole milliseconds: tv_sec 2 with tv_nsec 345678901 gives
        // 2000 + 345 = 2345.
        status.modifiedMillis = (std::int64_t) info.st_mtim.tv_sec * 1000 + (std::int64_t) info.st_mtim.tv_nsec / 1000000;
        return status;
    }

    void appendExecutableLine (std::string& text, const juce::File& file, const PathStatus& status)
    {
        text += "\nexecutable:";
        text += file.getFileName().toStdString();
        text += ":" + std::to_string (status.size);
        text += ":" + std::to_string (status.modifiedMillis);
    }

    // Chosen at compile time, matching the folder the build's plug-ins keep their module in.
    constexpr const char* executableFolderName()
    {
       #if JUCE_MAC
        return "MacOS";
       #elif defined(__aarch64__)
        return "aarch64-linux";
       #elif defined(__i386__)
        return "i386-linux";
       #else
        return "x86_64-linux";
       #endif
    }
} // namespace

std::uint64_t fingerprintOf (std::string_view bytes) noexcept
{
    std::uint64_t h = kFingerprintSeed;
    // Each byte is XORed in, then multiplied with wrap-around modulo 2^64.
    for (unsigned char b : bytes)
        h = (h ^ b) * 0x100000001b3ull;
    // The mask clears the top bit, so the value fits a signed 64-bit integer.
    return h & 0x7fffffffffffffffull;
}

juce::File bundleExecutableFolder (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents").getChildFile (executableFolderName());
}

std::vector<juce::File> bundleExecutableFiles (const juce::File& bundle)
{
    std::vector<juce::File> files;
    auto folder = bundleExecutableFolder (bundle);
    if (! folder.isDirectory())
        return files;

    // Only regular files are kept once links are followed; folders and failed stats drop out.
    for (auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::yes))
        if (statusOf (child).regularFile)
            files.push_back (child);

    // Sorting by path fixes the order of the executable lines, so an unchanged bundle always
    // hashes the same.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().toStdString() < b.getFullPathName().toStdString(); });
    return files;
}

std::string bundleMetadataText (const juce::File& bundle)
{
    auto status = statusOf (bundle);
    std::string text;

    // A bundle that is a single file contributes its path and its own line only.
    if (status.regularFile)
    {
        text = bundle.getFullPathName().toStdString();
        appendExecutableLine (text, bundle, status);
        return text;
    }

    // A missing Info.plist falls back to the bundle path, so the text is never empty.
    auto plist = bundle.getChildFile ("Contents").getChildFile ("Info.plist");
    if (statusOf (plist).regularFile)
        text = plist.loadFileAsString().toStdString();
    else
        text = bundle.getFullPathName().toStdString();

    // Only the first few executables count: a bundle never has more, and the cost stays bounded.
    auto executables = bundleExecutableFiles (bundle);
    for (size_t i = 0; i < executables.size() && i < 16; ++i)
        appendExecutableLine (text, executables[i], statusOf (executables[i]));
    return text;
}

FileFacts fileFactsFor (const juce::File& bundle, const juce::String& identityToken)
{
    FileFacts facts;
    facts.identityToken = identityToken;

    auto status = statusOf (bundle);
    facts.exists = status.exists;
    // A missing bundle keeps size, time and fingerprint at 0.
    if (! status.exists)
        return facts;

    facts.size = status.size;
    facts.modifiedMillis = status.modifiedMillis;
    facts.metadataFingerprint = fingerprintOf (bundleMetadataText (bundle));
    return facts;
}
} // namespace zarn::discovery
