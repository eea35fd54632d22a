// The failure path: an allocation that fails anywhere inside the sanitizer gives
// the fixed failure text, never the raw log and never a partly sanitized one.
// Global operator new is replaced here, so this file is its own test program.
#include "shared/DiagnosticsExport.h"
#include "shared/DiagnosticsSanitizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

namespace
{
// This is the number of allocations still allowed. A value of N lets N allocations through and
// throws on the next one, and after that the counter is -1 and stays there. Each run therefore
// fails exactly one allocation.
thread_local long allocationsBeforeFailure = -1; // -1: never fail

void* allocate (std::size_t size)
{
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0)
        throw std::bad_alloc();
    // A zero size is raised to 1, so a null result from malloc(0) is not mistaken for a failure.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

struct FailingAllocation
{
    // The destructor resets the counter to -1 on leaving the scope, so the test's own assertions
    // afterwards never meet an injected failure.
    explicit FailingAllocation (long after) { allocationsBeforeFailure = after; }
    ~FailingAllocation() { allocationsBeforeFailure = -1; }
};

const std::string sampleLog = "Root: /Users/me/Music/Zarn\n"
                        "Session: Demo Song\n"
                        "Dub: Take 3 on \"Vox\" @ 16.50 beats, 4.00 beats long [take3.wav]\n"
                        "Could not find Dub file: /Volumes/Ext/a.wav\n"
                        "copy to '/Users/me/x.wav' done from=/tmp/a to=/tmp/b\n"
                        "url file:///Users/me/Demo Song.wav\n";
} // namespace

// Only the single-object forms are replaced. The default array forms forward to them, so new[] is
// counted too.
void* operator new (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

TEST (DiagnosticsSanitizerFailure, AnyFailedAllocationGivesTheFixedText)
{
    // This is a reference run with no failure. The loop ends once a run gives this text again,
    // which happens when `after` exceeds the number of allocations the sanitizer makes.
    const auto clean = zarn::diagnostics::sanitizeDiagnostics (sampleLog);
    ASSERT_EQ (std::string::npos, clean.find ("/Users/me"));

    int failures = 0;
    for (long after = 0;; ++after)
    {
        // The cap ends the test if the output never returns to the clean text.
        ASSERT_LT (after, 100000);
        std::string result;
        {
            FailingAllocation failing (after);
            result = zarn::diagnostics::sanitizeDiagnostics (sampleLog);
        }
        if (result == clean)
            break;
        // Any failed allocation must yield exactly the fixed text, never a partial or raw log.
        ASSERT_EQ (std::string (zarn::diagnostics::sanitizationFailureText), result) << "allocation " << after;
        ++failures;
    }
    // More than ten distinct allocation points must have failed, which shows the loop really
    // reached the failure path.
    EXPECT_GT (failures, 10);
}

TEST (DiagnosticsSanitizerFailure, ExportGivesTheFixedTextToo)
{
    // The input and the fixed text are built before any failing scope, so only allocations inside
    // sanitizeDiagnosticsForExport are counted.
    const auto text = juce::String::fromUTF8 (sampleLog.c_str());
    const auto clean = zarn::diagnostics::sanitizeDiagnosticsForExport (text);
    const auto failure = juce::String (zarn::diagnostics::sanitizationFailureText.data());

    int failures = 0;
    for (long after = 0;; ++after)
    {
        ASSERT_LT (after, 100000);
        juce::String result;
        {
            FailingAllocation failing (after);
            result = zarn::diagnostics::sanitizeDiagnosticsForExport (text);
        }
        if (result == clean)
            break;
        ASSERT_EQ (failure, result) << "allocation " << after;
        ++failures;
    }
    EXPECT_GT (failures, 10);
}
