#pragma once

// Carries one EDIT Commit or Revert from the device's request to Live's verified result:
// a Commit renders the edited clip to a new "edited-" WAV file and validates it before Live
// is touched, a Revert copies the prepared original to a new "reverted-" file; the device's
// report is then checked against what was handed out. Never touches Live and never deletes
// the prepared original. No lock: its owner (the EDIT module) calls it on the message thread.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace zarnedit
{
class EditCommitController
{
public:
    struct RenderRequest
    {
        juce::File file;
        std::int64_t clipStartSample = 0;
        std::int64_t lengthSamples = 0;
        double sampleRate = 0;
        int channels = 0;
    };

    /** The device's "editCommitResult" or "editRevertResult", positions at the session rate. */
    struct LiveResult
    {
        bool operationOk = false;
        juce::String filePath;
        std::int64_t clipStartSample = 0;
        std::int64_t lengthSamples = 0;
        bool warpDisabled = false;
        bool unchanged = false;
        bool oldClipDeleted = false;
        juce::String failure;
    };

    enum State : int
    {
        idle = 0,
        preparing = 1,
        rendering = 2,
        validated = 3,
        awaitingLive = 4,
        verifying = 5,
        committed = 6,
        refused = 7,
        failed = 8,
        reverted = 9
    };

    EditCommitController() = default;

    void setSessionMaterial (const juce::File& prepared, std::int64_t clipStartSample, std::int64_t lengthSamples,
                             double sampleRate, int channels);
    bool shouldBridgeStayEngaged() const;
    bool validateRender (const RenderRequest& request, juce::String& why) const;
    bool beginCommit (const juce::String& requestId, RenderRequest& out, std::int64_t nowMs);
    bool beginRevert (const juce::String& requestId, RenderRequest& out, std::int64_t nowMs);
    bool applyLiveResult (const juce::String& requestId, const LiveResult& result);
    bool tickTimeout (std::int64_t nowMs, std::int64_t timeoutMs);
    void reset();

    /** prefix + local time "%Y%m%d-%H%M%S" (+ "_2", "_3", ... while taken) + ".wav". */
    static juce::File distinctOutputFile (const juce::File& folder, const juce::String& prefix, std::int64_t nowMs);

    // Set by the EDIT module.
    std::function<bool (const RenderRequest&)> renderFunction;
    std::function<void()> onCommitted;
    std::function<void()> onReverted;
    juce::File outputFolder;

    // Session material.
    juce::File preparedSource;
    std::int64_t clipStartSample = 0;
    std::int64_t lengthSamples = 0;
    double sampleRate = 0;
    int channels = 0;

    bool busy = false;
    int state = idle;
    juce::String currentRequestId;
    juce::StringArray finishedRequestIds;
    juce::File replacementFile;
    juce::File committedFile;
    juce::String status { "Idle." };
    std::int64_t awaitingSinceMs = 0;
    bool revertInFlight = false;

private:
    RenderRequest requestFor (const juce::File& file) const;
    bool isDuplicate (const juce::String& requestId) const;
};
} // namespace zarnedit
