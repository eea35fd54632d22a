// Any text: the sanitizer never crashes, and gives either the fixed failure text or
// a report with the same lines, no carriage return and no home folder left. Short
// lines are also matched against the expressions themselves (std::regex, which is
// safe at that length) so that the hand-written matchers cannot drift from them.
#include "shared/DiagnosticsLineMatchers.h"
#include "shared/DiagnosticsSanitizer.h"
#include "tests/shared/DiagnosticsRegexReference.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void require (bool ok, const char* what, const std::string& detail = {})
{
    if (ok)
        return;
    std::fprintf (stderr, "%s\n", what);
    std::fwrite (detail.data(), 1, detail.size(), stderr);
    std::fputc ('\n', stderr);
    std::abort();
}

// A home folder whose name is a placeholder ("/home/" + "[PATH_2]") names nobody:
// the text before the path happened to end in a home folder's beginning.
bool namesSomeone (std::string_view report, std::size_t home)
{
    const auto name = report.substr (report.find ('/', home + 1) + 1);
    for (auto placeholder : { "[PATH_", "[SET_", "[TRACK_", "[CLIP_", "[AUDIO_" })
        if (name.starts_with (placeholder))
            return false;
    return true;
}

void compareWithExpressions (const std::string& line)
{
    using namespace zarn::diagnostics::reference;
    auto same = [&] (const std::string& expected, const std::string& actual, const char* what)
    { require (expected == actual, what, "line [" + line + "]\nexpected " + expected + "\nactual   " + actual); };
    same (expectedAssignment (line), actualAssignment (line), "assignment line differs");
    same (expectedConverting (line), actualConverting (line), "converting line differs");
    same (expectedImported (line), actualImported (line), "imported line differs");
    same (expectedObservedClip (line), actualObservedClip (line), "observed clip differs");
    same (expectedIndentedPath (line), actualIndentedPath (line), "indented path differs");
    same (expectedQuotedPaths (line), actualQuotedPaths (line), "quoted paths differ");
    same (expectedSplit (line), actualSplit (line), "annotation split differs");
    same (expectedUnquotedStart (line, 0), actualUnquotedStart (line, 0), "unquoted path start differs");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto report = zarn::diagnostics::sanitizeDiagnostics (text);
    if (report == zarn::diagnostics::sanitizationFailureText)
        return 0;

    require (std::count (report.begin(), report.end(), '\n') == std::count (text.begin(), text.end(), '\n'),
             "line count changed");
    require (report.find ('\r') == std::string::npos, "carriage return left");
    zarn::diagnostics::detail::HomeFolderSearch homes;
    for (auto home = homes.next (report, 0); home != std::string::npos; home = homes.next (report, home + 1))
        require (! namesSomeone (report, home), "home folder left", report);

    // The expressions are slow under the sanitizers: a few short lines per input.
    std::string line;
    int compared = 0;
    for (std::size_t i = 0; i <= text.size() && compared < 16; ++i)
    {
        if (i == text.size() || text[i] == '\n')
        {
            if (line.size() <= 80)
            {
                compareWithExpressions (line);
                ++compared;
            }
            line.clear();
        }
        else if (text[i] != '\r')
        {
            line += text[i];
        }
    }
    return 0;
}
