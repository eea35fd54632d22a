#include "app/DiagnosticsLog.h"

// After a trim the log holds at most keptCharacters, so the next trim needs roughly that much more
// text.
void DiagnosticsLog::append (const juce::String& more)
{
    const juce::ScopedLock held (lock);
    text += more;
    if (text.length() > maxCharacters)
        text = trimmed (text);
}

void DiagnosticsLog::set (const juce::String& newText)
{
    const juce::ScopedLock held (lock);
    text = newText;
}

juce::String DiagnosticsLog::copy() const
{
    const juce::ScopedLock held (lock);
    return text;
}

// Cuts at length minus keptCharacters: for 100000 characters the cut is 40000. If the character
// before the cut is a line feed, the tail already starts a line. Otherwise everything up to the
// tail's first line feed goes; with no line feed, the cut word goes instead.
juce::String DiagnosticsLog::trimmed (const juce::String& text)
{
    const auto length = text.length();
    if (length <= keptCharacters)
        return text;

    const auto cut = length - keptCharacters;
    if (text[cut - 1] == '\n')
        return text.substring (cut);

    auto tail = text.substring (cut);
    const auto lineFeed = tail.indexOfChar ('\n');
    if (lineFeed >= 0)
        return tail.substring (lineFeed + 1);

    // One line longer than the kept part: keep its words after the cut one.
    if (juce::CharacterFunctions::isWhitespace (text[cut - 1]))
        return tail;
    for (int i = 0; i < tail.length(); ++i)
        if (juce::CharacterFunctions::isWhitespace (tail[i]))
            return tail.substring (i + 1);
    return cutNote;
}
