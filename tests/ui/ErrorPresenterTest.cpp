/*
 * Tests presentError, which turns a raw error text into something a user may see. Reviewed
 * prefixes become fixed sentences in first-match order, known phrases are reworded in place, and
 * texts that still read as internal fall back to one of two sentences. Other tests pin the term
 * lists behind readsAsInternal and containsBannedTerm, with their case rules, and a seeded random
 * sweep checks that no target term survives. The last three tests map plug-in, scan and
 * warped-clip reasons to plain clauses. The reviewed table's order matters: two tests look rows up
 * by index.
 */
#include "ui/ErrorPresenter.h"
#include "ui/WordingTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>

using namespace ui::copy;
using namespace zarn::test;

namespace
{
// One input text and its expected output, held as UTF-8 C strings and converted with utf8 where
// needed.
struct Pair
{
    const char* from;
    const char* to;
};

// In first-match order.
const Pair reviewed[] = {
        { "Another operation is already running; Commit",
          "Another change is still running. Wait for it to finish, then press Commit again." },
        { "Commit/Revert verification",
          "Live didn't confirm the change in time. Your audio is safe. Quit and reopen Zarn, then try again." },
        { "The prepared Guide changed",
          "The Guide clip changed after you set it. Your audio is safe. Set Guide and Set Dub again." },
        { "The selected Dub no longer matches",
          "The Dub clip changed after you set it. Your audio is safe. Set the Dub again." },
        { "The selected Dub changed",
          "The Dub clip changed after you set it. Your audio is safe. Set the Dub again." },
        { "The prepared Dub changed",
          "The Dub clip changed after you set it. Your audio is safe. Set the Dub again." },
        { "The prepared Live Dub changed",
          "The Dub clip changed after you set it. Your audio is safe. Set the Dub again." },
        { "The active ALIGN Dub changed",
          "The Dub clip changed after you set it. Your audio is safe. Set the Dub again." },
        { "The prepared original is missing",
          "Zarn can't find its copy of the original clip, so it changed nothing. Your audio is safe. See Troubleshooting." },
        { "Cmd+J was posted",
          "Live may have consolidated the clip. Check it in Live and press Undo if needed, then try again." },
        { "ALIGN could not open VocAlign in time",
          "VocAlign didn't open in time. Quit and reopen Zarn, then press ALIGN again." },
        { "ALIGN is shutting down",
          "Zarn is closing, so nothing was changed in Live." },
        { "EDIT is shutting down",
          "Zarn is closing, so nothing was changed in Live." },
        { "Finish the current ALIGN or EDIT replacement",
          "Wait for the current Commit or Revert to finish, then choose a different clip." },
        { "ALIGN recovery is uncertain",
          "ALIGN couldn't confirm the last change. Your audio is safe. Quit and reopen Zarn, then check the Dub in Live." },
        { "Commit timed out waiting for Live",
          "Live didn't confirm the Commit in time and may have changed the clip. Your audio files are kept. Check the clip in Live, then see Troubleshooting." },
        { "Commit timed out",
          "Live didn't confirm the Commit in time. Your audio is safe. Quit and reopen Zarn, then try again." },
        { "Render failed",
          "VocAlign didn't finish the aligned Dub, so nothing in Live was changed. Your audio is safe. Press Commit again." },
        { "Offline render failed",
          "VocAlign didn't finish the aligned Dub, so nothing in Live was changed. Your audio is safe. Press Commit again." },
        { "Rendered file rejected",
          "The aligned Dub didn't match the original clip, so nothing in Live was changed. Your audio is safe. Match the clips in VocAlign, then press Commit again." },
        { "Revert file rejected",
          "The original clip's copy didn't match the clip in Live, so nothing was changed. Your audio is safe. See Troubleshooting." },
        { "ALIGN is busy",
          "ALIGN is still working. Wait for it to finish, then try again." },
        { "Live connection was lost",
          "Zarn lost its connection to Live. Press the same button again; Zarn starts by itself." },
        { "ALIGN received an unreadable reply",
          "Zarn didn't understand Live's reply. Press the same button again; Zarn starts by itself." },
        { "Warped clip preparation timed out",
          "Preparing the stretched clip took too long. Check the clip in Live and press Undo if Live consolidated it, then try again." },
        { "EDIT timed out while preparing this warped clip",
          "Preparing the stretched clip took too long. Check the clip in Live and press Undo if Live consolidated it, then press EDIT again." },
        { "Live Undo failed",
          "Live's Undo didn't work. Check the original clip in Live before you try again." },
        { "Windows blocked Zarn from controlling VocAlign",
          "Windows stopped Zarn from controlling VocAlign. Quit and reopen Zarn, then press ALIGN again." },
        { "EDIT could not read this clip's identity",
          "EDIT couldn't read this clip from Live, so nothing was changed. Your audio is safe. Select the clip again, then press EDIT." },
        { "This clip's Live identity could not be read",
          "Zarn couldn't read this clip from Live, so nothing was changed. Select the clip again, then try again." },
        { "The Dub clip identity is incomplete",
          "Zarn couldn't read the Dub clip from Live. Set the Dub again, then press Commit." },
        { "ALIGN could not render the aligned Dub",
          "VocAlign didn't finish the aligned Dub. Match the clips in VocAlign, then press Commit again." },
        { "ALIGN could not start its device lease",
          "ALIGN couldn't connect to the Zarn device. Quit and reopen Zarn, then add the device to the Master track again." },
        { "A pending ALIGN render is incomplete",
          "The last aligned Dub didn't finish, so nothing in Live was changed. Your audio is safe. Press Commit again." },
        { "A protected prepared Dub already exists",
          "ALIGN still has a Dub from earlier. Set the Dub again." },
        { "Choose a .vst3 plug-in",
          "Choose the plug-in itself, not a folder or another file." },
        { "Choose the exact VST3 plug-in",
          "Choose the plug-in file for this product." },
        { "Choose an installed VocAlign integration",
          "Choose an installed VocAlign. Versions not yet tested are marked." },
        { "Only an installed VocAlign integration",
          "Choose a VocAlign that is installed on this computer." },
        { "Close the EDIT session and finish the current work, then add the editor",
          "Press Close Session on the EDIT panel, then add the editor." },
        { "Close the EDIT session and finish the current work, then search again",
          "Press Close Session on the EDIT panel, then search again." },
        { "No EDIT session is open",
          "Open a clip with EDIT first." },
        { "Qualify an explicit EDIT editor",
          "Choose an editor in Default Plug-Ins before you use EDIT." },
        { "Integration change rejected while the current ALIGN session is active",
          "Close VocAlign before you change the ALIGN plug-in." },
        { "Wait for plugin discovery to finish before choosing an EDIT editor",
          "Wait for the plug-in search to finish, then choose the editor." },
        { "Wait for plugin discovery to finish before selecting an integration",
          "Wait for the plug-in search to finish, then choose the plug-in." },
        { "The selected ALIGN integration is not available",
          "This ALIGN plug-in isn't available. Choose another in Default Plug-Ins." },
        { "Waiting for Live to release the consolidated audio",
          "Waiting for Live to finish with the consolidated clip\u2026" },
        { "Live Undo observation is not available",
          "Zarn couldn't read Live's Undo history, so it didn't change this stretched clip. Your audio is safe. Consolidate the clip in Live, then try again." },
        { "Session material is incomplete",
          "Zarn is missing audio it needs, so nothing in Live was changed. Your audio is safe. Start again from the panel in Live." },
        { "The prepared source is missing",
          "Zarn can't find its copy of the original clip, so it changed nothing. Your audio is safe. See Troubleshooting." },
        { "The prepared audio could not be validated",
          "Zarn couldn't check its copy of the audio, so nothing in Live was changed. Your audio is safe. Set the clips again." },
        { "The fresh aligned render could not be validated",
          "The aligned Dub didn't check out, so nothing in Live was changed. Your audio is safe. Press Commit again." },
        { "Could not persist the warped EDIT safety lock",
          "Zarn couldn't save its safety note, so it didn't change Live. Your audio is safe. Try again." },
        { "Some EDIT records could not be moved",
          "Some unfinished changes couldn't be cleared. Nothing was deleted. Try again." },
        { "The ALIGN device in Live is older",
          "The Zarn device in this Live Set is older than Zarn. Replace it with the current device, then try again." },
};

// The rewordings are applied in this order, and every occurrence is replaced. Each longer phrase
// comes before the shorter one it contains, such as "Audio was kept; quitting now is safe." before
// "Audio was kept;", so the long one is replaced whole. "then Open EDIT" comes before "then Open
// EDIT again" without harm, because rewriting the shorter phrase already yields "then press EDIT
// again".
const Pair phraseRows[] = {
        { "No Live clip was changed.", "Nothing in Live was changed. Your audio is safe." },
        { "No Live change was made.", "Nothing in Live was changed. Your audio is safe." },
        { "Live was not touched and the prepared source is intact.", "Nothing in Live was changed. Your audio is safe." },
        { "Live was not changed.", "Nothing in Live was changed. Your audio is safe." },
        { "Files were kept and no Live clip was changed.", "Nothing in Live was changed. Your audio is safe." },
        { "Audio was kept; quitting now is safe.", "Your audio is safe, and you can quit now." },
        { "Audio was kept; quitting is safe.", "Your audio is safe, and you can quit now." },
        { "Audio was kept;", "Your audio is safe;" },
        { "Files were kept.", "Your audio is safe." },
        { "Restart Zarn", "Quit and reopen Zarn" },
        { "restart Zarn", "quit and reopen Zarn" },
        { "press Align again", "press ALIGN again" },
        { "press Align.", "press ALIGN." },
        { "then Open EDIT", "then press EDIT" },
        { "then Open EDIT again", "then press EDIT again" },
        { "Verify the", "Check the" },
        { "Verify Live", "Check Live" },
        { " in Plugins", " in Plug-Ins" },
        { "See Plugins", "See Plug-Ins" },
        { "in Diagnostics", "in Troubleshooting" },
        { "plugin", "plug-in" },
};

// Used when the text suggests Live may have changed something. It contains a plain ASCII
// apostrophe.
const juce::String uncertainFallback ("Zarn couldn't confirm what happened in Live. Your audio files are kept. Check the clip in Live, then see Troubleshooting.");
const juce::String safeFallback = utf8 ("Something went wrong, so Zarn didn\u2019t change your Live Set. Your audio is safe. Try again, or see Troubleshooting.");

// Matches presentError's prefix rule as the tests show it: leading whitespace is ignored and the
// comparison keeps case. The random sweep uses it to skip texts the reviewed table would replace
// anyway.
bool startsWithReviewedPrefix (const juce::String& text)
{
    for (const auto& row : reviewed)
        if (text.trim().startsWith (utf8 (row.from)))
            return true;
    return false;
}
} // namespace

TEST (ErrorPresenter, ReviewedSentencesInFirstMatchOrder)
{
    int index = 0;
    for (const auto& row : reviewed)
    {
        ++index;
        SCOPED_TRACE (juce::String (index) + ": " + row.from);
        const auto sentence = utf8 (row.to);
        EXPECT_EQ (presentError (row.from), sentence);
        // The detail after the prefix never reaches the user.
        EXPECT_EQ (presentError (juce::String ("\n ") + row.from + ": render of session 7 failed (VST3) \t"), sentence);
    }

    // Prefixes compare with their case.
    EXPECT_EQ (presentError ("render failed"), safeFallback);
}

TEST (ErrorPresenter, LongerPrefixIsFoundBeforeTheShorterOne)
{
    // Row 15 is "Commit timed out waiting for Live" and row 16 is "Commit timed out". The longer
    // prefix sits earlier in the table, so it wins whenever the text starts with it; "  Commit
    // timed out" matches only row 16.
    EXPECT_EQ (presentError ("Commit timed out waiting for Live: 60 s"), juce::String (reviewed[15].to));
    EXPECT_EQ (presentError ("  Commit timed out"), juce::String (reviewed[16].to));
    EXPECT_NE (juce::String (reviewed[15].to), juce::String (reviewed[16].to));
}

TEST (ErrorPresenter, PhrasesAreRewordedInOrder)
{
    int index = 0;
    for (const auto& row : phraseRows)
    {
        ++index;
        SCOPED_TRACE (juce::String (index) + ": " + row.from);
        // The prefix contains no phrase of its own, so any change in the output can only come from
        // the row under test.
        const juce::String prefix ("The clip was busy. ");
        EXPECT_EQ (presentError (prefix + row.from + " Try once more"), prefix + row.to + " Try once more");
    }

    EXPECT_EQ (presentError ("Files were kept."), juce::String ("Your audio is safe."));
    // Two phrases in one text are both rewritten.
    EXPECT_EQ (presentError ("Restart Zarn, then press Align again."), juce::String ("Quit and reopen Zarn, then press ALIGN again."));
    EXPECT_EQ (presentError ("Select the clip, then Open EDIT again."), juce::String ("Select the clip, then press EDIT again."));
    EXPECT_EQ (presentError ("The plugin could not open. See Plugins"), juce::String ("The plug-in could not open. See Plug-Ins"));
    // Every occurrence is replaced.
    EXPECT_EQ (presentError ("Files were kept. Files were kept."), juce::String ("Your audio is safe. Your audio is safe."));
    // A phrase removes the internal words it holds, so the text can be shown.
    EXPECT_EQ (presentError ("Commit stopped. Live was not touched and the prepared source is intact."),
               juce::String ("Commit stopped. Nothing in Live was changed. Your audio is safe."));
}

TEST (ErrorPresenter, FallbacksForInternalOrIncompleteTexts)
{
    struct Case { const char* text; juce::String expected; };
    // Empty or whitespace-only text gives an empty string. "Close Session" is allowed only in that
    // exact case, and only when no other "session" appears. A text ending in a colon counts as
    // incomplete. Timeout, "may have", uncertainty and a posted cmd+J pick the uncertain fallback.
    // "Unknown" alone passes while "Unknown command" does not, matching the term "Unknown " with
    // its trailing space.
    const Case cases[] = {
        { "", juce::String() },
        { "  \n\t \r\n ", juce::String() },
        { "The session could not start.", safeFallback },
        { "Press Close Session on the EDIT panel first.", juce::String ("Press Close Session on the EDIT panel first.") },
        { "Press Close Session, then the session restarts.", safeFallback },
        { "Press close session first.", safeFallback },
        { "The VST3 scan timed out", uncertainFallback },
        { "the vst3 scan timed out", juce::String ("the vst3 scan timed out") },
        { "Could not open the .VST3 bundle", safeFallback },
        { "The clip could not be read:", safeFallback },
        { "Live may have changed the clip:", uncertainFallback },
        { "The outcome is UNCERTAIN: record kept", uncertainFallback },
        { "Cmd+J was sent twice, record kept", safeFallback },
        { "Warped prep failed after cmd+J was posted to Live (lease)", uncertainFallback },
        { "ARA document failed", safeFallback },
        { "Parameter out of range", juce::String ("Parameter out of range") },
        { "PARAMETER out of range", safeFallback },
        { "Unknown command", safeFallback },
        { "Unknown", juce::String ("Unknown") },
        { "The alignment engine stopped", safeFallback },
        { "The file was not found.", juce::String ("The file was not found.") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (presentError (c.text), c.expected);
    }

    // The fallback's apostrophe is U+2019, the uncertain one's is U+0027.
    EXPECT_NE (std::strstr (presentError ("session").toRawUTF8(), "didn\xe2\x80\x99t"), nullptr);
    EXPECT_NE (std::strstr (presentError ("session timed out").toRawUTF8(), "couldn't"), nullptr);
}

TEST (ErrorPresenter, TermListsAndTheirCaseRules)
{
    const auto internal = internalErrorTerms();
    const auto banned = bannedTerms();
    // Pinning both sizes and the first and last entries means that adding, removing or reordering
    // a term fails this test.
    ASSERT_EQ (internal.size(), 41);
    ASSERT_EQ (banned.size(), 31);
    EXPECT_EQ (internal[0], juce::String ("transaction"));
    EXPECT_EQ (internal[35], juce::String ("Unknown "));
    EXPECT_EQ (internal[40], juce::String ("engine"));
    EXPECT_EQ (banned[0], juce::String ("qualified"));
    EXPECT_EQ (banned[30], juce::String ("session"));

    const juce::StringArray caseSensitive { "ARA", "VST3", "M4L", "P10", "F40" };
    for (const auto& list : { internal, banned })
    {
        for (const auto& term : list)
        {
            SCOPED_TRACE (term);
            // Each term is glued to an "x", so a term counts even inside a longer word.
            EXPECT_TRUE (readsAsInternal ("the " + term + "x was busy"));
            // The listed names match only in their exact case; every other term matches in any
            // case.
            if (caseSensitive.contains (term))
                EXPECT_FALSE (readsAsInternal ("the " + term.toLowerCase() + "x was busy"));
            else
            {
                EXPECT_TRUE (readsAsInternal ("the " + term.toUpperCase() + "x was busy"));
                EXPECT_TRUE (readsAsInternal ("the " + term.toLowerCase() + "x was busy"));
            }
        }
    }

    // The term may sit inside a longer word, as here.
    EXPECT_TRUE (readsAsInternal ("authorized by the renderer"));
    // The exact "Close Session" is exempt, and a text with no term reads as plain.
    EXPECT_FALSE (readsAsInternal ("Press Close Session twice"));
    EXPECT_FALSE (readsAsInternal ("Nothing to see"));
}

TEST (ErrorPresenter, BannedTermFoundInListOrder)
{
    // A null out-pointer is accepted.
    EXPECT_TRUE (containsBannedTerm ("session protocol", nullptr));
    juce::String found ("unchanged");
    // On a miss, the out string is left unchanged.
    EXPECT_FALSE (containsBannedTerm ("all good", &found));
    EXPECT_EQ (found, juce::String ("unchanged"));
    // The reported term is the first one in list order, in its list spelling, not the first one
    // found in the text. "session" is the last entry, so "protocol" is reported even though
    // "session" comes first in the text.
    EXPECT_TRUE (containsBannedTerm ("session protocol", &found));
    EXPECT_EQ (found, juce::String ("protocol"));
    EXPECT_TRUE (containsBannedTerm ("Module Session", &found));
    EXPECT_EQ (found, juce::String ("module"));
    // The case-sensitive names in lower case are not banned terms.
    EXPECT_FALSE (containsBannedTerm ("ara vst3 m4l p10 f40", &found));
}

// The outputs of every rule must pass the same internal check that presentError applies, or
// presentError could end up replacing its own sentences.
TEST (ErrorPresenter, ReviewedSentencesAndFallbacksNeverReadAsInternal)
{
    for (const auto& row : reviewed)
        EXPECT_FALSE (readsAsInternal (utf8 (row.to))) << row.to;
    for (const auto& row : phraseRows)
        EXPECT_FALSE (readsAsInternal (utf8 (row.to))) << row.to;
    EXPECT_FALSE (readsAsInternal (safeFallback));
    EXPECT_FALSE (readsAsInternal (uncertainFallback));
}

// Whatever a layer below writes, the user never sees one of the system's
// internal words unless a reviewed rule rewrote the text.
TEST (ErrorPresenter, NoInternalTermSurvivesInGeneratedTexts)
{
    // Filler mixes plain words with exempt text, near-miss words, phrases that get reworded,
    // whitespace and non-ASCII text.
    const char* const filler[] = {
        "Live", "clip", "could not", "open", "the", "file", "Dub", "Guide", "failed", "because", "audio", "42",
        "/home/ana/Music/Take 3.wav", "EDIT", "ALIGN", "timed out", "may have", "Cmd+J", "(code 7)", "-", ":", ";",
        "Close Session", "Close", "Session", "Files were kept.", "Restart Zarn", "plugin", "Verify the", "Live was not changed.",
        "\n", "\t", "  ", "\xc3\xa9t\xc3\xa9", "\xe2\x80\xa6"
    };
    // The terms the whole system promises never to show; ARA and VST3 are upper-case names.
    struct Target { const char* term; bool matchCase; };
    const Target targets[] = {
        { "integration", false }, { "protocol", false }, { "session", false }, { "render", false }, { "VST3", true }, { "ARA", true }
    };

    // A fixed seed makes the 20000 texts the same on every run, so a failure reproduces.
    std::mt19937 random (20261214);
    // pick returns 0 to n − 1 inclusive; every caller passes a non-empty size.
    auto pick = [&random] (size_t n) { return std::uniform_int_distribution<size_t> (0, n - 1) (random); };
    auto coin = [&random] { return std::uniform_int_distribution<int> (0, 1) (random) == 1; };

    // Each character's case is chosen by a coin, so a term such as "session" may come out as
    // "sEsSIon".
    auto randomCase = [&] (juce::String word) {
        juce::String out;
        for (auto c : word)
            out += juce::String::charToString (coin() ? juce::CharacterFunctions::toUpperCase (c)
                                                      : juce::CharacterFunctions::toLowerCase (c));
        return out;
    };

    auto showsTarget = [&] (const juce::String& shown) {
        // "Close Session" may be shown, so it is removed before the search. A target glued onto it
        // still counts.
        const auto rest = shown.replace ("Close Session", "");
        for (const auto& t : targets)
            if (t.matchCase ? rest.contains (t.term) : rest.containsIgnoreCase (t.term))
                return true;
        return false;
    };

    int checked = 0, fallbacks = 0;
    for (int i = 0; i < 20000; ++i)
    {
        juce::StringArray words;
        const auto count = 1 + pick (8);
        for (size_t w = 0; w < count; ++w)
            words.add (utf8 (filler[pick (std::size (filler))]));

        // One to three terms, each either a word of its own or glued into a neighbour.
        const auto terms = 1 + pick (3);
        for (size_t k = 0; k < terms; ++k)
        {
            const auto& target = targets[pick (std::size (targets))];
            const auto term = target.matchCase ? juce::String (target.term) : randomCase (target.term);
            // at ranges up to words.size() inclusive, and at the end gluing is impossible, so the
            // term is inserted.
            const auto at = (int) pick ((size_t) words.size() + 1);
            if (coin() && at < words.size())
                words.set (at, words[at] + term + (coin() ? "s" : ""));
            else
                words.insert (at, term);
        }

        // Joining without a separator makes terms run into neighbouring words, which tests
        // matching inside words.
        const auto text = words.joinIntoString (coin() ? " " : "");
        // Texts starting with a reviewed prefix become fixed sentences whatever follows, so they
        // are left out of the count.
        if (startsWithReviewedPrefix (text))
            continue;

        ++checked;
        const auto shown = presentError (text);
        SCOPED_TRACE (text);
        EXPECT_FALSE (showsTarget (shown)) << shown;
        // Any output other than the two fallbacks must itself pass the internal check.
        if (shown == safeFallback || shown == uncertainFallback)
            ++fallbacks;
        else
            EXPECT_FALSE (readsAsInternal (shown)) << shown;
    }
    // Fewer than 1000 of the 20000 texts may be skipped.
    EXPECT_GT (checked, 19000);
    // Every text holds at least one target term, so most texts are expected to end in a fallback.
    EXPECT_GT (fallbacks, checked / 2);
}

TEST (ErrorPresenter, PlainPluginProblem)
{
    struct Case { const char* reason; const char* clause; };
    // Keywords match in any case. A version that is not qualified gets its own clause, separate
    // from a build that is not qualified, and an empty reason gives an empty clause. A reason that
    // matches no rule, such as "Crashed while scanning", gives "it isn't ready".
    const Case cases[] = {
        { "", "" },
        { "Version 7.1 is not qualified", "this version isn't supported" },
        { "The bundle Could Not Be Loaded", "it could not be loaded" },
        { "Bundle not found", "it isn't installed" },
        { "Build not qualified", "it isn't supported" },
        { "Temporarily UNAVAILABLE", "it isn't available right now" },
        { "Crashed while scanning", "it isn't ready" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plainPluginProblem (c.reason), juce::String (c.clause)) << c.reason;
}

TEST (ErrorPresenter, PlainScanReason)
{
    struct Case { const char* reason; const char* sentence; };
    // The first matching rule wins: "Interrupted by user; module not readable" gives the
    // interrupted sentence even though it also says "not readable". Protocol or .VST3 host
    // mismatches both read as not supported. A reason that matches no rule is returned unchanged.
    const Case cases[] = {
        { "", "" },
        { "Interrupted by user; module not readable", "The search stopped before it checked this plug-in. Press Search for Plug-Ins to try again." },
        { "No matching plugin bundle does not contain it", "No plug-in was found at this location." },
        { "The bundle does not contain the expected plug-in", "This location holds a different plug-in." },
        { "Version could not be validated (readable)", "This version was found but could not be checked. Reinstall it, then press Search for Plug-Ins." },
        { "Executable is not Readable", "This plug-in could not be read. Reinstall it, then press Search for Plug-Ins." },
        { "No qualified installation found", "No supported version is installed." },
        { "Module protocol 2", "This plug-in is not supported." },
        { "Needs a newer .VST3 host", "This plug-in is not supported." },
        { "Built for another computer", "Built for another computer" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plainScanReason (c.reason), juce::String (c.sentence)) << c.reason;
}

TEST (ErrorPresenter, PlainWarpedPrepError)
{
    struct Case { const char* text; const char* edit; };
    // Matching ignores case, as in "FRONTMOST". Unmatched non-empty text passes through unchanged,
    // while empty text gives the consolidation advice.
    const Case cases[] = {
        { "Zarn is not allowed to control Live. Allow it in System Settings (timeline)", "Zarn is not allowed to control Live. Allow it in System Settings (timeline)" },
        { "Live is not focused; saw 2 clips", "Ableton Live needs to be in front, on the Arrangement, to prepare this clip. Click the Arrangement, then press EDIT again." },
        { "Live is not FRONTMOST", "Ableton Live needs to be in front, on the Arrangement, to prepare this clip. Click the Arrangement, then press EDIT again." },
        { "Expected exactly one clip (timeline)", "Select exactly one clip in the Arrangement, then press EDIT again." },
        { "Saw 3 clips", "Select exactly one clip in the Arrangement, then press EDIT again." },
        { "Ambiguous selection", "Select exactly one clip in the Arrangement, then press EDIT again." },
        { "Timeline text missing", "Zarn couldn't read the clip's position from Live. Click the clip once in the Arrangement, then press EDIT again." },
        { "AX query failed", "Zarn couldn't read the clip's position from Live. Click the clip once in the Arrangement, then press EDIT again." },
        { "Accessibility denied", "Zarn couldn't read the clip's position from Live. Click the clip once in the Arrangement, then press EDIT again." },
        { "Time signature unreadable; undo", "Zarn couldn't read the Set's time signature from Live. Check it in Live, then press EDIT again." },
        { "Top Undo item changed", "Live's Undo history changed while the clip was being prepared. Leave Live alone during preparation, then press EDIT again." },
        { "Copy failed: disk full", "Copy failed: disk full" },
        { "", "Zarn couldn't prepare this stretched clip. Consolidate it in Live (Cmd+J), then press EDIT again." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (plainWarpedPrepError (c.text, false), juce::String (c.edit));
        // ALIGN's Set Dub ends the same sentences with its own button.
        const auto dub = juce::String (c.edit).replace ("press EDIT again.", "press Set Dub again.");
        EXPECT_EQ (plainWarpedPrepError (c.text, true), dub);
    }
}
