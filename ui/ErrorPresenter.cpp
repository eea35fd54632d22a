/*
 * Turns raw error text into sentences for users. presentError trims the text and returns a fixed
 * sentence for the first known prefix; otherwise it rewrites known phrases in place. The result is
 * kept only if it holds no internal or banned term and does not look cut short, and anything else
 * becomes one of two fallbacks, chosen by words that mark an uncertain outcome in Live. The term
 * tables are also exposed as string lists. The plain* helpers map plug-in, scan and warped-clip
 * preparation reasons to fixed wording, using substring checks in a fixed order.
 */
#include "ui/ErrorPresenter.h"

namespace ui::copy
{
namespace
{
    // One mapping from a source string to its replacement; the same type serves whole-sentence
    // prefixes and in-place phrases.
    struct Rewrite
    {
        const char* from;
        const char* to;
    };

    // Tried in order; the first prefix that the trimmed text starts with gives
    // the whole sentence, so a longer prefix stands before a shorter one it begins with.
    const Rewrite reviewedSentences[] = {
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

    // Applied in order, each to the result of the ones before; case-sensitive.
    const Rewrite phrases[] = {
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

    // A word to look for, and whether it must match its case; false means a case-insensitive
    // search, so "record" also catches "Records".
    struct Term
    {
        const char* text;
        bool matchCase;
    };

    // Words that only the system's own code uses. The upper-case names match
    // with their case, so that ordinary words that hold them ("parameter") pass.
    const Term internalTerms[] = {
        { "transaction", false }, { "proof", false }, { "lifecycle", false }, { "identity", false },
        { "authoriz", false }, { "persist", false }, { "generation", false }, { "metadata", false },
        { "snapshot", false }, { "immutable", false }, { "prepared source", false }, { "prepared original", false },
        { "lease", false }, { "adapter", false }, { "instance", false }, { "factory", false },
        { "renderer", false }, { "render", false }, { "shared region", false }, { "refused", false },
        { "rejected", false }, { "integration", false }, { "runtime", false }, { "verification", false },
        { "validated", false }, { "unverified", false }, { "record", false }, { "stale", false },
        { "deferred", false }, { "observation", false }, { "ARA", true }, { "VST3", true },
        { "IPlugIn", false }, { "controller", false }, { "replacement", false }, { "Unknown ", false },
        { "Unexpected", false }, { "Duplicate", false }, { "Qualify", false }, { "mid-way", false },
        { "engine", false }
    };

    // Checked before internalTerms in readsAsInternal and also reported by containsBannedTerm.
    // Many entries repeat those in internalTerms, and a hit in either list has the same effect on
    // presentError. "session" is banned, which is why readsAsInternal strips the button name
    // first.
    const Term banned[] = {
        { "qualified", false }, { "qualification", false }, { "candidate", false }, { "integration", false },
        { "generation", false }, { "protocol", false }, { "module", false }, { "acknowledge", false },
        { "state revision", false }, { "lifecycle", false }, { "M4L", true }, { "runtime", false },
        { "Discovery", false }, { "Cached", false }, { ".amxd", false }, { ".vst3", false },
        { "P10", true }, { "F40", true }, { "ARA", true }, { "VST3", true },
        { "rescan", false }, { "locate", false }, { "platform", false }, { "render", false },
        { "staging", false }, { "transaction", false }, { "proof", false }, { "shared region", false },
        { "bounce", false }, { "prepared source", false }, { "session", false }
    };

    // Chosen when the raw text suggests Live may have been changed, so it says files are kept
    // rather than that nothing changed.
    const char* const uncertainFallback =
        "Zarn couldn't confirm what happened in Live. Your audio files are kept. Check the clip in Live, then see Troubleshooting.";
    // Chosen for every other rejected text; it tells the user nothing in the Live Set changed.
    const char* const safeFallback =
        "Something went wrong, so Zarn didn\u2019t change your Live Set. Your audio is safe. Try again, or see Troubleshooting.";

    // The tables are read as UTF-8, so non-ASCII characters in them convert correctly.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    // Matching is a substring test, so a term also hits inside longer words, e.g. "render" inside
    // "rendered".
    bool holds (const juce::String& text, const Term& term)
    {
        return term.matchCase ? text.contains (term.text) : text.containsIgnoreCase (term.text);
    }

    // Collects each term's text in table order; the array size is deduced, so no separate count is
    // kept.
    template <size_t n>
    juce::StringArray textsOf (const Term (&terms)[n])
    {
        juce::StringArray result;
        for (const auto& term : terms)
            result.add (term.text);
        return result;
    }

    // Case-sensitive substring test; callers pass text that is already lowercased, with lowercase
    // words.
    bool containsAny (const juce::String& text, std::initializer_list<const char*> words)
    {
        for (auto* word : words)
            if (text.contains (word))
                return true;
        return false;
    }
} // namespace

juce::String presentError (const juce::String& text)
{
    // Trimming comes before the prefix match, so leading spaces don't block a match;
    // whitespace-only text gives an empty result.
    auto t = text.trim();
    if (t.isEmpty())
        return {};

    // The first matching prefix returns its whole sentence and skips both phrase rewriting and the
    // term checks, so these sentences are used even though some source prefixes hold internal
    // words.
    for (const auto& row : reviewedSentences)
        if (t.startsWith (utf8 (row.from)))
            return utf8 (row.to);

    // Each rewrite sees the output of the earlier ones; e.g. "Verify the clip in Diagnostics"
    // becomes "Check the clip in Troubleshooting".
    for (const auto& phrase : phrases)
        t = t.replace (utf8 (phrase.from), utf8 (phrase.to));

    // A text that ends in ":" or a space lost its detail on the way here.
    if (! readsAsInternal (t) && ! t.endsWithChar (':') && ! t.endsWithChar (' '))
        return t;

    // The fallback is chosen from the original text, lowercased, not from the rewritten one, so
    // phrase rewriting can't remove the words that mark an uncertain outcome.
    const auto lower = text.toLowerCase();
    // For example, "Clip sync timed out; proof missing" holds "proof", so it is rejected, and
    // because it also holds "timed out" it gets the uncertain fallback rather than the safe one.
    if (containsAny (lower, { "may have", "timed out", "uncertain", "cmd+j was posted" }))
        return utf8 (uncertainFallback);
    return utf8 (safeFallback);
}

bool readsAsInternal (const juce::String& text)
{
    // The EDIT panel's button is called Close Session; that name is the user's word, not ours.
    const auto rest = text.replace ("Close Session", "");
    // Banned terms are checked first; a hit in either list makes the text read as internal.
    if (containsBannedTerm (rest, nullptr))
        return true;
    for (const auto& term : internalTerms)
        if (holds (rest, term))
            return true;
    return false;
}

// Stops at the first banned term in table order. When foundTerm is not null it receives that
// term's text; with nullptr the function only answers yes or no.
bool containsBannedTerm (const juce::String& text, juce::String* foundTerm)
{
    for (const auto& term : banned)
    {
        if (holds (text, term))
        {
            if (foundTerm != nullptr)
                *foundTerm = term.text;
            return true;
        }
    }
    return false;
}

// Return the term texts in table order, without their case flags.
juce::StringArray internalErrorTerms() { return textsOf (internalTerms); }
juce::StringArray bannedTerms() { return textsOf (banned); }

// Maps a plug-in problem reason to a short clause by the first case-insensitive substring that
// matches. Order matters: a reason holding both "version" and "not found" reads as an unsupported
// version. An empty reason gives empty text, and any unmatched reason becomes "it isn't ready".
juce::String plainPluginProblem (const juce::String& reason)
{
    if (reason.isEmpty())
        return {};
    const auto r = reason.toLowerCase();
    if (r.contains ("version"))
        return "this version isn't supported";
    if (r.contains ("could not be loaded"))
        return "it could not be loaded";
    if (r.contains ("not found"))
        return "it isn't installed";
    if (r.contains ("not qualified"))
        return "it isn't supported";
    if (r.contains ("unavailable"))
        return "it isn't available right now";
    return "it isn't ready";
}

juce::String plainScanReason (const juce::String& reason)
{
    if (reason.isEmpty())
        return {};
    const auto r = reason.toLowerCase();
    if (r.contains ("interrupted"))
        return "The search stopped before it checked this plug-in. Press Search for Plug-Ins to try again.";
    if (r.contains ("no matching plugin bundle"))
        return "No plug-in was found at this location.";
    if (r.contains ("does not contain"))
        return "This location holds a different plug-in.";
    if (r.contains ("could not be validated"))
        return "This version was found but could not be checked. Reinstall it, then press Search for Plug-Ins.";
    if (r.contains ("readable"))
        return "This plug-in could not be read. Reinstall it, then press Search for Plug-Ins.";
    if (r.contains ("no qualified installation"))
        return "No supported version is installed.";
    // Unlike plainPluginProblem, an unmatched reason is returned as it is unless it holds a banned
    // term. This check uses the original case, because some banned terms match case.
    if (containsBannedTerm (reason, nullptr))
        return "This plug-in is not supported.";
    return reason;
}

// Picks a sentence for a failed warped-clip preparation by testing keyword groups in order, each
// ending with the retry step for Set Dub or EDIT. Permission texts pass through unchanged, and
// unmatched non-empty text is returned as it is; only empty text gets the consolidate advice.
juce::String plainWarpedPrepError (const juce::String& text, bool forSetDub)
{
    const juce::String ending (forSetDub ? "press Set Dub again" : "press EDIT again");
    // Lowercased only for matching; every pass-through returns the original text with its case.
    const auto t = text.toLowerCase();

    // The permission sentence already says where to allow it.
    if (t.contains ("not allowed to control"))
        return text;
    if (containsAny (t, { "not focused", "frontmost" }))
        return "Ableton Live needs to be in front, on the Arrangement, to prepare this clip. Click the Arrangement, then " + ending + ".";
    // The trailing spaces in "saw " and "ax " keep them from matching inside words such as
    // "sawtooth" or "axis".
    if (containsAny (t, { "exactly one", "saw ", "ambiguous" }))
        return "Select exactly one clip in the Arrangement, then " + ending + ".";
    // An earlier group wins, so a text holding both "exactly one" and "selection" gets the
    // select-one sentence.
    if (containsAny (t, { "timeline", "range", "selection", "accessibility", "ax " }))
        return "Zarn couldn't read the clip's position from Live. Click the clip once in the Arrangement, then " + ending + ".";
    if (t.contains ("time signature"))
        return "Zarn couldn't read the Set's time signature from Live. Check it in Live, then " + ending + ".";
    // Checked late, so an Undo mention next to a focus or selection word gets that earlier
    // sentence instead.
    if (t.contains ("undo"))
        return "Live's Undo history changed while the clip was being prepared. Leave Live alone during preparation, then " + ending + ".";
    if (text.isNotEmpty())
        return text;
    return "Zarn couldn't prepare this stretched clip. Consolidate it in Live (Cmd+J), then " + ending + ".";
}
} // namespace ui::copy
