#include "app/DiagnosticsLog.h"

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
    return lineFeed < 0 ? juce::String() : tail.substring (lineFeed + 1);
}
