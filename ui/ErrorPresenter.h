#pragma once

#include <juce_core/juce_core.h>

/** Turns the technical failure texts of every layer into sentences for the
    user: known texts become reviewed sentences, common phrases are reworded,
    and any text that still reads as internal becomes a safe fallback. Every
    error text that the main window, the status menu or an activity page shows
    passes through presentError. Pure; callable from any thread. */
namespace ui::copy
{
/** The sentence to show for a technical failure text; empty for a blank text. */
juce::String presentError (const juce::String& text);

/** Whether a text still holds internal vocabulary (the EDIT panel's button
    name "Close Session" does not count). */
bool readsAsInternal (const juce::String& text);

/** Whether a text holds a banned term; the first term of the list that occurs
    is written to `foundTerm` when given. */
bool containsBannedTerm (const juce::String& text, juce::String* foundTerm);

juce::StringArray internalErrorTerms();
juce::StringArray bannedTerms();

/** A short clause for why a plug-in cannot be used, completing sentences such
    as "ALIGN can't use VocAlign: " + clause + ". See Plug-Ins." */
juce::String plainPluginProblem (const juce::String& reason);

/** The sentence shown for one scanned plug-in. */
juce::String plainScanReason (const juce::String& reason);

/** The sentence for a failed warped-clip preparation; `forSetDub` for ALIGN's
    Set Dub, false for EDIT. */
juce::String plainWarpedPrepError (const juce::String& text, bool forSetDub);
} // namespace ui::copy
