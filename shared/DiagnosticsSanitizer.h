#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

// Turns the diagnostics log into a report the user can share: file paths and the
// names of Live Sets, tracks, clips and audio files become numbered placeholders
// such as [PATH_3] or [TRACK_1], the same name getting the same placeholder
// throughout one report. Compiled into both deliverables (the application and the
// EDIT Bridge plug-in) with the same rules. Plain C++ on UTF-8 bytes; the
// juce::String form is in DiagnosticsExport.h.
namespace zarn::diagnostics
{
/** What a report becomes when sanitizing fails: never the raw text. */
inline constexpr std::string_view sanitizationFailureText =
    "[ERROR] Diagnostics export failed during privacy sanitization. Original text withheld to prevent personal data disclosure.";

/** Sanitizes a whole log with a fresh Sanitizer. Any failure inside gives
    sanitizationFailureText. Never throws; any thread. */
std::string sanitizeDiagnostics (std::string_view text) noexcept;

/** One report's placeholder tables and the line rules. Make one per report and
    use it on one thread; numbering starts at 1 in each instance. */
class Sanitizer
{
public:
    /** The whole pipeline: lines, the root and the Set names, each line's rule,
        then every Set name replaced throughout. May throw (std::bad_alloc). */
    std::string sanitizeInternal (std::string_view text);

    /** Rewrites one line (no line feed or carriage return in it) by the first rule that applies. */
    void sanitizeLine (std::string& line);
    std::string sanitizeFolderLine (std::string_view label, std::string_view line);
    std::string sanitizePresentMissingLine (std::string_view label, std::string_view line);

    /** A name's placeholder, made on first use; empty text for a name that is blank. */
    std::string getOrCreateSetPlaceholder (std::string_view name);
    std::string getOrCreateTrackPlaceholder (std::string_view name);
    std::string getOrCreateClipPlaceholder (std::string_view name);
    std::string getOrCreateFilePlaceholder (std::string_view name);

    /** A path's replacement: its placeholder, or [PATH_1] and the rest of a path
        below the root, in double quotes when the path came quoted; "/zedit.v1" as it
        is; empty text for a blank path. */
    std::string getOrCreatePathPlaceholder (std::string_view path);

    // The report's state, in the order the placeholder rules describe it.
    using Table = std::map<std::string, std::string, std::less<>>;
    std::string root;
    Table pathPlaceholders, setPlaceholders, trackPlaceholders, clipPlaceholders, audioPlaceholders;
    std::uint64_t nextPath = 1, nextSet = 1, nextTrack = 1, nextClip = 1, nextAudio = 1;

private:
    std::string sanitizeLabelledValue (std::string_view label, std::string_view line);
    void sanitizeFreeText (std::string& text);
    bool replacePathsRunningToEnd (std::string& text,
                                   const std::function<std::size_t (std::string_view, std::size_t)>& findStart,
                                   bool wholePathsOnly);
    std::string wholePathPlaceholder (std::string_view value);
};

namespace detail
{
/** The text without leading and trailing white space (space, tab, LF, VT, FF, CR). */
std::string_view trim (std::string_view text) noexcept;

/** Replaces every occurrence of needle, left to right; inserted text is never searched again. */
void replaceAll (std::string& text, std::string_view needle, std::string_view replacement);

/** Splits text that begins with a path and runs to the end into the path and the
    key=value annotations (with the white space before them) that trail it. */
void splitTrailingAnnotations (std::string_view text, std::string& path, std::string& annotations);
} // namespace detail
} // namespace zarn::diagnostics
