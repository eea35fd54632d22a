/*
 * Decides whether a plug-in description found on disk matches a catalog row, and how it may be
 * offered. qualifyDescription builds IdentityFacts from the description and the bundle's
 * Info.plist, then grades them with qualify. When the matched row lists qualified versions, it
 * looks for one of them in the bundle and grades again with that version. qualify picks the first
 * macOS row whose identity matches, and grade turns the row, the facts and the architecture flag
 * into a state, a compatibility and a message. validateAraFactory creates the row's ARA factory
 * through a loader and compares the identity it reports with the row.
 */
#include "discovery/CandidateQualification.h"

#include "discovery/FileFacts.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::discovery
{
using platform::CompatibilityStatus;
using platform::IntegrationState;
using platform::ModuleId;
using platform::PlatformId;

namespace
{
    constexpr std::int64_t kMaxMarkerFileSize = 64 * 1024 * 1024;
    constexpr size_t kMarkerChunkSize = 4096;

    // Visits the non-empty pieces of a '|'-separated list in order and stops at the first piece
    // the visitor accepts. For example, "1.2||1.3" visits "1.2" and then "1.3". Returns true only
    // when some piece was accepted.
    template <typename Visitor>
    bool forEachPiece (std::string_view list, Visitor&& visit)
    {
        size_t start = 0;
        for (;;)
        {
            auto bar = list.find ('|', start);
            auto piece = list.substr (start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
            if (! piece.empty() && visit (piece))
                return true;
            if (bar == std::string_view::npos)
                return false;
            start = bar + 1;
        }
    }

    // Without a row, only an ARA-capable plug-in gets a rejection; other unknown plug-ins keep the
    // default state none and compatibility unknown. With a row, the checks run in a fixed order:
    // architecture, then ARA capability, then version. Because the architecture check comes first,
    // every match is rejected while the flag is false.
    Qualification grade (const CatalogEntry* row, const IdentityFacts& facts, bool archQualified)
    {
        Qualification q;
        if (row == nullptr)
        {
            if (facts.araCapable)
            {
                q.state = IntegrationState::detectedUnqualified;
                q.compatibility = CompatibilityStatus::rejected;
                q.message = "An ARA plugin was detected outside the explicit P05 catalog.";
            }
            return q;
        }

        q.entry = row;
        q.integrationId = fromUtf8 (row->id);
        q.module = row->module;
        q.araCapable = facts.araCapable;
        q.qualifiedVersion = fromUtf8 (row->qualifiedVersions);

        auto set = [&q] (IntegrationState state, CompatibilityStatus compatibility, const juce::String& message)
        {
            q.state = state;
            q.compatibility = compatibility;
            q.message = message;
        };

        const bool versionQualified = isQualifiedVersion (row->qualifiedVersions, facts.version);

        if (! archQualified)
            set (IntegrationState::unsupportedVersion, CompatibilityStatus::rejected,
                 "This integration is not qualified for the current architecture.");
        else if (! facts.araCapable)
            set (IntegrationState::detectedUnqualified, CompatibilityStatus::rejected,
                 "The exact plugin identity was found, but it did not declare ARA capability.");
        else if (versionQualified)
        {
            // On a version match, the reported qualified version becomes the observed version
            // instead of the row's whole list.
            q.qualifiedVersion = fromUtf8 (facts.version);
            if (row->recordedSetupOnly)
                set (IntegrationState::experimental, CompatibilityStatus::compatible,
                     "Identified on the recorded setup; this editor is not a production choice.");
            else
                set (IntegrationState::supported, CompatibilityStatus::compatible,
                     "Exact identity and qualified version matched repository evidence.");
        }
        else if (row->module == ModuleId::align)
            set (IntegrationState::unsupportedVersion, CompatibilityStatus::rejected,
                 "This installed version has not been qualified for Zarn.");
        else if (row->recordedSetupOnly)
            set (IntegrationState::experimental, CompatibilityStatus::compatible,
                 "Identified on the recorded setup; this editor is not a production choice.");
        else
            set (IntegrationState::supported, CompatibilityStatus::compatible,
                 "Tested editor; this installed version differs from the tested " + fromUtf8 (row->qualifiedVersions) + ".");
        return q;
    }

    std::string utf8 (const juce::String& text) { return text.toStdString(); }
} // namespace

bool exactIdentityMatches (const CatalogEntry& row, const IdentityFacts& facts)
{
    if (normalizedIdentity (facts.format) != normalizedIdentity (row.format))
        return false;
    if (! matchesAlias (facts.name, row.nameAliases))
        return false;
    if (! matchesAlias (facts.vendor, row.vendorAliases))
        return false;

    const auto& identity = facts.platformIdentity;
    // A short, undotted or path-like identity is not compared at all. For example,
    // "/Library/Audio/Plug-Ins/VST3/X.vst3" starts with '/' and is accepted.
    // kMissingBundleIdentifier contains dots and is longer than three characters, so it is
    // compared and has to equal the row's identity.
    const bool acceptedWithoutComparison = identity.size() < 4
                                           || identity.find_first_of (".|") == std::string::npos
                                           || identity[0] == '/' || identity[0] == '\\';
    return acceptedWithoutComparison || normalizedIdentity (identity) == normalizedIdentity (row.platformIdentity);
}

Qualification qualify (const IdentityFacts& facts, PlatformId platform, bool archQualified)
{
    // Catalog order decides: the first matching row of the platform wins, and later rows are never
    // considered.
    for (auto& row : kCatalog)
        if (row.platform == platform && exactIdentityMatches (row, facts))
            return grade (&row, facts, archQualified);
    return grade (nullptr, facts, archQualified);
}

Qualification qualifyDescription (const juce::PluginDescription& description, const juce::File& bundle, bool archQualified)
{
    IdentityFacts facts;
    facts.name = utf8 (description.name);
    facts.vendor = utf8 (description.manufacturerName);
    facts.version = utf8 (description.version);
    facts.format = utf8 (description.pluginFormatName);

    const auto bundleIdentity = utf8 (platformBundleIdentity (bundle));
    // An empty bundle identifier is replaced by kMissingBundleIdentifier.
    facts.platformIdentity = bundleIdentity.empty() ? std::string (kMissingBundleIdentifier) : bundleIdentity;

    facts.araCapable = description.hasARAExtension;
    if (! facts.araCapable)
    {
        // An exact catalog product counts as ARA-capable even when its description does not
        // say so; without a bundle identifier the bundle path stands in (and is accepted).
        auto byPath = facts;
        // When fileOrIdentifier is a path beginning with '/', exactIdentityMatches accepts it
        // without comparison, so name, vendor and format alone decide.
        byPath.platformIdentity = bundleIdentity.empty() ? utf8 (description.fileOrIdentifier) : bundleIdentity;
        for (auto& row : kCatalog)
            if (row.platform == PlatformId::macOS && exactIdentityMatches (row, byPath))
            {
                facts.araCapable = true;
                break;
            }
    }

    auto first = qualify (facts, PlatformId::macOS, archQualified);
    // With no row, or a row that lists no versions, there is nothing to search for, and the first
    // grade is final.
    if (first.entry == nullptr || first.entry->qualifiedVersions.empty())
        return first;

    // A description may report a build number; the bundle's own version evidence decides.
    if (bundle.isDirectory())
    {
        const auto bundleVersion = utf8 (plistValue (bundle, "CFBundleVersion"));
        // The first listed version that equals CFBundleVersion or occurs in an executable file
        // replaces facts.version. If none is found, the second grade below uses the same facts as
        // the first.
        forEachPiece (first.entry->qualifiedVersions, [&] (std::string_view piece)
        {
            if (bundleVersion == piece || findQualifiedVersionMarker (bundle, piece))
            {
                facts.version = std::string (piece);
                return true;
            }
            return false;
        });
    }

    return qualify (facts, PlatformId::macOS, archQualified);
}

juce::String platformBundleIdentity (const juce::File& bundle)
{
    return plistValue (bundle, "CFBundleIdentifier");
}

juce::String plistValue (const juce::File& bundle, const juce::String& key)
{
    if (! bundle.isDirectory())
        return {};
    auto plist = bundle.getChildFile ("Contents").getChildFile ("Info.plist");
    if (! plist.existsAsFile())
        return {};

    // Only XML property lists are understood here; a binary one yields nothing.
    auto root = juce::XmlDocument::parse (plist);
    if (root == nullptr)
        return {};
    auto* dict = root->getChildByName ("dict");
    if (dict == nullptr)
        return {};

    // Whitespace text nodes are dropped so that each key element sits directly before its value
    // element.
    std::vector<const juce::XmlElement*> elements;
    for (auto* child : dict->getChildIterator())
        if (! child->isTextElement())
            elements.push_back (child);

    // The bound i + 1 keeps a trailing key without a value from reading past the end. The first
    // matching key wins, and a value element such as <true/> has no sub-text, so it yields empty.
    for (size_t i = 0; i + 1 < elements.size(); ++i)
        if (elements[i]->hasTagName ("key") && elements[i]->getAllSubText() == key)
            return elements[i + 1]->getAllSubText();
    return {};
}

bool fileContainsMarker (const juce::File& file, std::string_view version)
{
    if (version.empty())
        return false;

    // O_NONBLOCK keeps the open from blocking on something like a FIFO; the fstat check below then
    // accepts only regular files.
    int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;

    bool found = false;
    struct stat info {};
    // Empty files and files over kMaxMarkerFileSize are not read, and found stays false.
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 1 && info.st_size <= kMaxMarkerFileSize)
    {
        // The carry keeps the tail of the previous chunk, so a marker that straddles two
        // chunks is still found.
        const size_t keep = version.size() + 2;
        // Before each read, held is at most keep, so a read of kMarkerChunkSize always fits. For a
        // version "1.2.3", keep is 7: after a 4096-byte chunk without a match, the last 7 bytes
        // move to the front. That is more than the 4 bytes a split marker can leave behind.
        std::vector<char> buffer (keep + kMarkerChunkSize);
        size_t held = 0;

        for (;;)
        {
            auto got = ::read (fd, buffer.data() + held, kMarkerChunkSize);
            // A read interrupted by a signal is retried; end of file or any other error ends the
            // search as not found.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;

            held += (size_t) got;
            if (::memmem (buffer.data(), held, version.data(), version.size()) != nullptr)
            {
                found = true;
                break;
            }

            if (held > keep)
            {
                std::memmove (buffer.data(), buffer.data() + held - keep, keep);
                held = keep;
            }
        }
    }

    ::close (fd);
    return found;
}

bool findQualifiedVersionMarker (const juce::File& bundle, std::string_view version)
{
    // Stops at the first executable file that contains the version.
    for (auto& file : bundleExecutableFiles (bundle))
        if (fileContainsMarker (file, version))
            return true;
    return false;
}

juce::String identityTokenFor (const juce::PluginDescription& description)
{
    // The four fields are joined with newlines before hashing, so a change to any of them changes
    // the token.
    auto text = description.name + "\n" + description.manufacturerName + "\n" + description.version + "\n"
                + description.fileOrIdentifier;
    return juce::String (fingerprintOf (text.toStdString()));
}

DiscoveredPlugin pluginFromDescription (const juce::PluginDescription& description, const CatalogEntry& row,
                                        const Qualification& qualification, LocationSource source,
                                        const juce::File& bundle)
{
    DiscoveredPlugin plugin;
    plugin.description = description;
    plugin.name = description.name;
    plugin.manufacturer = description.manufacturerName;
    plugin.path = bundle.getFullPathName();
    plugin.araCapable = qualification.araCapable;
    plugin.integrationId = fromUtf8 (row.id);
    plugin.module = row.module;
    plugin.state = qualification.state;
    plugin.compatibility = qualification.compatibility;
    plugin.source = source;
    plugin.failure = qualification.message;
    plugin.qualifiedVersion = qualification.qualifiedVersion;
    plugin.identityToken = identityTokenFor (description);
    // The metadata fingerprint comes from the bundle's file facts, computed here with an empty
    // second argument.
    plugin.metadataFingerprint = fileFactsFor (bundle, {}).metadataFingerprint;
    plugin.launchVisible = row.launchVisible;
    plugin.loadValidationPermitted = row.loadValidationPermitted;
    return plugin;
}

bool validateAraFactory (juce::VST3PluginFormat& format, const juce::PluginDescription& description,
                         const CatalogEntry& row, juce::String& errorText, AraFactoryLoader& loader)
{
    errorText.clear();
    // Rows that forbid load validation, or that name no validation class, pass without loading any
    // code.
    if (! row.loadValidationPermitted || row.araValidationClass.empty())
        return true;

    auto wanted = description;
    wanted.hasARAExtension = true;
    // The loader treats the description's name as the factory class name, so the copy carries the
    // row's class and the ARA flag.
    wanted.name = fromUtf8 (row.araValidationClass);

    auto result = loader.createFactory (format, wanted);

    if (! result.created)
    {
        // When the loader gives no reason, a fixed sentence is used so that errorText is never
        // empty on failure.
        errorText = result.error.isNotEmpty() ? result.error : juce::String ("The expected ARA factory could not be created.");
        return false;
    }

    // The plug-in name must match after normalisation and the manufacturer must be one of the
    // vendor aliases. The factory version must match exactly only for ALIGN rows.
    const bool matched = normalizedIdentity (utf8 (result.plugInName)) == normalizedIdentity (row.araPlugInName)
                         && matchesAlias (utf8 (result.manufacturerName), row.vendorAliases)
                         && (row.module != ModuleId::align || utf8 (result.version) == row.araFactoryVersion);
    if (matched)
        return true;

    errorText = "The ARA factory identity/version did not match the qualified integration. Observed "
                + result.plugInName + " " + result.version + ".";
    return false;
}
} // namespace zarn::discovery
