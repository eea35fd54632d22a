#pragma once

#include "shared/DiagnosticsSanitizer.h"

#include <juce_core/juce_core.h>

namespace zarn::diagnostics
{
/** The sanitizer for the application's and the plug-in's string type: the text goes
    through as UTF-8 and comes back the same way. Any failure gives
    sanitizationFailureText. Never throws; any thread. Header-only so that each
    deliverable compiles it against its own JUCE. */
inline juce::String sanitizeDiagnosticsForExport (const juce::String& text)
{
    try
    {
        const auto sanitized = sanitizeDiagnostics (text.toStdString());
        return juce::String::fromUTF8 (sanitized.data(), static_cast<int> (sanitized.size()));
    }
    catch (...)
    {
        return juce::String::fromUTF8 (sanitizationFailureText.data(), static_cast<int> (sanitizationFailureText.size()));
    }
}
} // namespace zarn::diagnostics
