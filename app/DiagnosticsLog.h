#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/*  The controller's one diagnostics log: a bounded text that any thread may append to,
    and the flag that keeps publications from worker threads down to one queued job.
    Nothing writes it to disk; it leaves the controller only through the sanitizer. */
class DiagnosticsLog
{
public:
    static constexpr int maxCharacters = 120000;
    static constexpr int keptCharacters = 60000;

    /** Appends under the lock; past maxCharacters the log keeps its newest keptCharacters,
        starting at a whole line. Any thread. */
    void append (const juce::String& text);

    /** Replaces the whole log (not trimmed). Any thread. */
    void set (const juce::String& text);

    juce::String copy() const;

    /** Sets the publish-pending flag; true when it was clear, so the caller posts the one
        publication job. */
    bool claimPublication() noexcept { return ! publishPending.exchange (true); }
    void publicationRan() noexcept { publishPending.store (false); }

    /** What is left of a log whose newest keptCharacters hold neither a line break nor
        any other white space. */
    static constexpr const char* cutNote = "[LOG-CUT] The log held one line too long to keep.";

    /** The newest keptCharacters of text, without the cut line at their start: a fragment
        of a line could hide a path from the sanitizer. When they hold no line break, only
        the cut word goes; with no word break either, cutNote stands for them. */
    static juce::String trimmed (const juce::String& text);

private:
    mutable juce::CriticalSection lock;
    juce::String text;
    std::atomic<bool> publishPending { false };
};
