/*
 * For 3000 fixed seeds, a generator builds a random log from templates of the application's line
 * kinds and from free text. Each log uses a home folder named after a random user, and the test
 * sanitizes it and checks properties of the report. The report must not be the failure text, must
 * keep the line count, and must contain neither the home folder, nor the user name, nor any
 * carriage return. The seed is fixed, so a failing case comes back with the same seed, and
 * SCOPED_TRACE prints the log and its report.
 */
#include "shared/DiagnosticsSanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace zarn::diagnostics;

namespace
{
// Generated logs of every line kind the application writes, and free text, with
// the user's home folder in every place a path can stand.
class LogGenerator
{
public:
    // The name is "zq" plus six random lowercase letters, which no word or template contains.
    // Finding it in a report therefore always means a leak. The home folder is /Users/<name> or
    // /home/<name>.
    explicit LogGenerator (unsigned seed) : rng (seed)
    {
        user = "zq";
        for (int i = 0; i < 6; ++i)
            user += static_cast<char> ('a' + pick (26));
        home = (pick (2) == 0 ? "/Users/" : "/home/") + user;
    }

    std::string user, home;

    // Half of the logs start with a Root line, so some paths lie below the root. One log in three
    // joins lines with "\r\n", and there is no line end after the last line.
    std::string log()
    {
        std::vector<std::string> lines;
        if (pick (2) == 0)
            lines.push_back ("Root: " + home + "/Music/Zarn" + (pick (3) == 0 ? "/" : ""));
        // pick(25) is 0 to 24, so a log has 1 to 25 generated lines.
        for (int i = 1 + pick (25); i > 0; --i)
            lines.push_back (line());
        std::string text;
        const auto lineEnd = pick (3) == 0 ? "\r\n" : "\n";
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += (i > 0 ? lineEnd : "") + lines[i];
        return text;
    }

private:
    std::mt19937 rng;

    // The result is uniform in [0, n-1], so n must be at least 1.
    int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); }

    std::string word()
    {
        // The list includes blanks, dots, brackets, a two-byte UTF-8 sequence, and "on" and "to",
        // which also separate fields in the assignment and converting lines.
        static const std::vector<std::string> words { "take", "Vox", "Bass", "final", "mix 2", "Song", "01", "caf\xc3\xa9",
                                                      "a.b", "x-y", "Lead", "(1)", "[v]", "on", "to" };
        return words[static_cast<std::size_t> (pick (static_cast<int> (words.size())))];
    }

    // One call in eight returns the bare home folder. Otherwise pick(3) adds one to three folder
    // words, and half of those paths end in ".wav".
    std::string homePath()
    {
        std::string path = home;
        if (pick (8) == 0)
            return path;
        for (int i = pick (3); i >= 0; --i)
            path += "/" + word();
        return path + (pick (2) == 0 ? ".wav" : "");
    }

    // One name in four is a path, so clip, track and file names can carry the home folder as well.
    std::string name() { return pick (4) == 0 ? homePath() : word() + " " + word(); }

    std::string freeText()
    {
        static const std::vector<std::string> before { " ", " '", " \"", " (", " [", " <", " =", ":", ",", "|", " file://",
                                                       "{", ">", ";", " x=", "\t" };
        static const std::vector<std::string> quotes { "'", "\"" };
        std::string text = word();
        // The loop appends one to four pieces: a word, a path after a separator, a quoted path, or
        // a " k=" annotation.
        for (int i = pick (4); i >= 0; --i)
        {
            switch (pick (4))
            {
                case 0: text += " " + word(); break;
                case 1: text += before[static_cast<std::size_t> (pick (static_cast<int> (before.size())))] + homePath(); break;
                case 2:
                {
                    const auto& q = quotes[static_cast<std::size_t> (pick (2))];
                    text += " " + q + homePath() + q;
                    break;
                }
                default: text += " k=" + homePath(); break;
            }
        }
        return text;
    }

    std::string line()
    {
        static const std::vector<std::string> labels { "Input:  ", "Output: ", "Sessions: ", "Backups: ", "Export: ", "Input:\t" };
        static const std::vector<std::string> prefixes { "Could not find Guide file: ", "No read access for Dub file: ",
                                                         "No write access for session folder: ",
                                                         "Could not import Dub audio from ", "Exported to " };
        const std::string kind = pick (2) == 0 ? "Guide" : "Dub";
        // Cases 0 to 9 are the known line kinds, and 10 and 11 fall through to free text, so about
        // one line in six is free text.
        switch (pick (12))
        {
            case 0: return labels[static_cast<std::size_t> (pick (6))] + homePath();
            // The padding is two blanks after "Guide:" and four after "Dub:", as in the folder
            // description.
            case 1: return (kind == "Guide" ? "Guide:  " : "Dub:    ") + homePath() + (pick (2) == 0 ? " (present)" : " (missing)");
            case 2:
                return kind + ": " + name() + " on \"" + name() + "\" @ 16.50 beats, 4.00 beats long"
                       + (pick (2) == 0 ? " [" + name() + "]" : "");
            case 3: return "Session: " + word() + " " + word();
            case 4: return prefixes[static_cast<std::size_t> (pick (5))] + homePath();
            case 5: return "Converting " + kind + " from " + homePath() + " to " + homePath();
            case 6: return "Imported " + kind + " -> " + homePath() + (pick (2) == 0 ? " (44100 samples)" : "");
            case 7:
                return "Live bridge: replacement failed. " + freeText() + " [observed clip: path=" + homePath()
                       + " lengthBeats=4.00 startBeats=8.00 warping=1]";
            // The line is indented with four to six characters, either all blanks or all tabs,
            // before the path.
            case 8: return std::string (static_cast<std::size_t> (4 + pick (3)), pick (2) == 0 ? ' ' : '\t') + homePath();
            case 9: return "[AUDIO-IMPORT] " + freeText();
            default: return freeText();
        }
    }
};

std::size_t countLines (const std::string& text)
{
    // The log has no final line end, so the line count is the newline count plus one. A "\r\n"
    // counts once, through its '\n'.
    return static_cast<std::size_t> (std::count (text.begin(), text.end(), '\n')) + 1;
}
} // namespace

TEST (DiagnosticsSanitizerProperty, NoHomeFolderOrUserNameSurvives)
{
    for (unsigned seed = 1; seed <= 3000; ++seed)
    {
        LogGenerator generator (seed);
        const auto log = generator.log();
        const auto report = sanitizeDiagnostics (log);
        SCOPED_TRACE ("log:\n" + log + "\nreport:\n" + report);
        // The failure text would pass the leak checks trivially, so it is ruled out first.
        ASSERT_NE (std::string (sanitizationFailureText), report);
        // An equal count means no line was dropped or merged.
        ASSERT_EQ (countLines (log), countLines (report));
        ASSERT_EQ (std::string::npos, report.find (generator.home));
        ASSERT_EQ (std::string::npos, report.find (generator.user));
        ASSERT_EQ (std::string::npos, report.find ('\r'));
    }
}
