#pragma once

#include "bridge/CommandRequest.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/*  The reply to one device request and its writer. The bridge and the workflow handlers
    fill a CommandResponse; the server completes it with the runtime metadata and writes
    it with serialiseResponse as one JSON line, in a fixed key order that the device relies
    on. Plain value types; the writer is pure and runs on any thread.
*/
namespace bridge
{
/** One replaced Dub of a Commit or Revert. */
struct ReplacementEntry
{
    std::int32_t dubNumber = 0;
    juce::String commitPath;
    juce::String backupPath;
    juce::String expectedPath;
    juce::String expectedLiveClipPath;
    juce::String targetPath;
    std::int32_t trackIndex = 0;
    double startBeats = 0.0;
    juce::String clipName;
};

struct CommandResponse
{
    bool ok = false;
    bool hasUpdateAvailable = false;
    juce::String updateAvailable;
    juce::String id;
    juce::String cmd;
    juce::String error;
    juce::String message;
    juce::String backupPath;
    juce::String commitPath;
    juce::String clipName;
    juce::String state;
    juce::String operationId;
    juce::String warpedPhase;
    juce::String warpedCopyPath;
    juce::String warpedHostFingerprint;
    juce::String warpedUndoProof;
    std::int64_t warpedGeneration = 0;
    bool warpedMutationDispatched = false;
    bool warpedNothingPosted = false;
    bool warpedUndoAuthorized = false;
    bool warpedCopyDeferred = false;
    bool warpedUncertain = false;
    juce::String expectedPath;
    juce::String expectedLiveClipPath;
    juce::String targetPath;
    juce::String failure;
    std::int32_t trackIndex = -1;
    double startBeats = 0.0;
    std::vector<ReplacementEntry> replacements;
    std::int32_t dubNumber = 0;
    bool multiDubAvailable = false;
    std::int32_t maxDubs = 1;
    juce::StringArray rememberedTracks;
    juce::String sessionId;
    juce::String lifecycleId;
    LiveSession session;
    juce::String helperVersion;
    juce::String helperLifecycleId;
    juce::String runtimeId;
    juce::String runtimeLifecycleId;
    juce::String launcherId;
    std::int32_t runtimeProtocolVersion = 1;
    std::int32_t runtimeCompatibilityVersion = 1;
    std::int64_t runtimeRevision = 0;
    juce::String runtimeConnection;
    juce::String alignModuleState;
    juce::String editModuleState;
    juce::String recordModuleState;
    bool editSessionActive = false;
    bool editBridgeConnected = false;
    bool editBridgeMissing = false;
    juce::var editors;
    juce::String selectedEditor;
    bool editorChangeAllowed = false;
};

/** The reply as one line of JSON without a line break; always valid JSON. */
juce::String serialiseResponse (const CommandResponse& response);
} // namespace bridge
