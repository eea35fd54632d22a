#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/*  The records of the Live device's requests (the wire contract with "Zarn.amxd"): one
    clip, the ALIGN session as the device sees it, and one request, with their readers
    and the fixed command sets by which the server routes requests.

    Plain value types; the readers and command sets are pure and run on any thread.
*/
namespace bridge
{
/** One audio clip of the Live Set as the device describes it. The JSON key of each member
    is its name. The defaults hold only for a clip that no JSON filled: a parsed clip gives
    every absent key its type's zero value. */
struct ClipAssignment
{
    juce::String name;
    juce::String track;
    juce::String filePath;
    juce::String liveFilePath;
    juce::String liveClipPath;
    double startBeats = 0.0;
    double lengthBeats = 0.0;
    double sampleRate = 0.0;
    std::int32_t bitDepth = 0;
    bool isArrangement = false;
    bool confirmed = false;
    bool wasWarped = false;
    double durationSeconds = 0.0;
    std::vector<float> waveformPeaks;
    juce::String lifecycleId;
    juce::String clipId;
    std::int32_t trackIndex = -1;
    std::int32_t slotIndex = -1;
    bool stateCaptured = false;
    double startMarker = 0.0;
    double endMarker = 0.0;
    double gain = 0.4;
    std::int32_t color = -1;
    bool warping = false;
    bool looping = false;
    bool muted = false;
    std::int32_t pitchCoarse = 0;
    std::int32_t pitchFine = 0;
    double sampleStart = 0.0;
    double sampleEnd = 0.0;
    bool sampleRangeResolved = false;
    bool arrangementPadded = false;
    double padLeadSamples = 0.0;
    double padSourceSamples = 0.0;
    double padWindowSamples = 0.0;
    bool stretched = false;
    double spanSeconds = 0.0;
    juce::String warpMapping; // Live's warp mapping, kept as JSON text
};

/** The ALIGN session as the device sees it. Dub 1 is `dub` (a Dub number of 0 names it
    too); Dub n from 2 up is `extraDubs[n - 2]`. */
struct LiveSession
{
    juce::String sessionId;
    bool hasGuide = false;
    bool hasDub = false;
    double sampleRate = 0.0;
    std::int32_t bitDepth = 0;
    ClipAssignment guide;
    ClipAssignment dub;
    std::vector<ClipAssignment> extraDubs;
};

/** One device request. Defaults are those of an unparsed request; a successful parse
    assigns every member from its key, so absent keys read as their type's zero value. */
struct CommandRequest
{
    juce::String id;
    juce::String cmd;
    std::int32_t compatibilityVersion = 1;
    juce::String runtimeId;
    juce::String launcherId;
    juce::String runtimeLifecycleId;
    bool hasExpectedRuntimeRevision = false;
    std::int64_t expectedRuntimeRevision = 0;
    juce::String sessionId;
    juce::String lifecycleId;
    juce::String projectId;
    juce::String projectPath;
    juce::String integrationId;
    bool makeDefault = false;
    juce::String product;
    double sampleRate = 0.0;
    std::int32_t bitDepth = 0;
    ClipAssignment clip;
    std::int32_t dubNumber = 0;
    std::vector<ClipAssignment> clips;
    juce::String operationId;
    juce::String warpedSourcePath;
    juce::String warpedCopyPath;
    juce::String warpedSelectionFingerprint;
    juce::String warpedHostFingerprint;
    juce::String warpedUndoProof;
    juce::String warpedRestoreProof;
    juce::String warpedPhase;
    std::int64_t warpedGeneration = 0;
    bool hasWarpedGeneration = false;
    std::int32_t warpedSigNum = 0;
    std::int32_t warpedSigDen = 0;
    bool resultProvided = false;
    bool operationOk = false;
    bool recovered = false;
    bool recoveryDegraded = false;
    bool unchanged = false;
    bool oldClipDeleted = false;
    bool stoppedBeforeChange = false;
    std::int32_t changedDub = 0;
    bool stoppedForLength = false; // "stoppedReason" was exactly "length"
    juce::String failure;
    juce::String editorId;
    juce::String gainDisplay;
    bool hasOn = false;
    bool on = false;
    double tempo = 0.0;
    std::int64_t clipStartProjectSample = 0;
    std::int64_t clipLengthSamples = 0;
    std::int32_t channelCount = 0;
    std::int32_t editBridgeCount = -1;
};

/** Reads one request line into a default-constructed request. On failure returns false,
    sets `error` to the sentence for the device ("Invalid JSON.", "Expected JSON object.",
    "Unsupported protocol version.", "Unsupported compatibility version.", or
    clipOutOfRangeSentence when a clip's numbers fail clipNumbersInRange, the request's own
    sample positions are not finite or out of that range, or its tempo or rate fails
    tempoInRange or sampleRateInRange) and leaves what was read before the failing check.
    Wrong value types convert; they never fail. */
bool parseRequest (const juce::String& line, CommandRequest& request, juce::String& error);

/** Reads one clip; never fails. A value that is not an object gives a default clip. Also
    the reader of the clip snapshots that recovery records store. */
ClipAssignment parseClip (const juce::var& value);

/** The longest Arrangement the clip numbers may describe: a day, at 192 kHz and at Live's
    fastest tempo (999 beats per minute). */
constexpr double maxArrangementSeconds = 86400.0;
constexpr double maxArrangementSamples = maxArrangementSeconds * 192000.0;
constexpr double maxArrangementBeats = maxArrangementSeconds / 60.0 * 999.0;

/** The tempi and sample rates a Live Set holds; 0 is the value of a field not sent. */
constexpr double minTempo = 20.0, maxTempo = 999.0;             // beats per minute
constexpr double minSampleRate = 1000.0, maxSampleRate = 768000.0; // Hz

/** 0, or a tempo from minTempo to maxTempo. */
bool tempoInRange (double bpm);
/** 0, or a rate from minSampleRate to maxSampleRate. */
bool sampleRateInRange (double hz);

/** True when every number of the clip is finite, its beats, sample positions and seconds
    lie within such an Arrangement (either sign) and its rate passes sampleRateInRange. */
bool clipNumbersInRange (const ClipAssignment& clip);

inline constexpr const char* clipOutOfRangeSentence = "The clip's position in Live is out of range. Set the clip again, then retry.";

/** The 17 EDIT commands: their refusals say "EDIT" and the server hands them to the EDIT
    handlers. */
bool isEditCommand (const juce::String& cmd);

/** The device's reports of a replacement's result ("commitResult", "revertResult",
    "editCommitResult", "editRevertResult"). */
bool isReplacementFinalizationCommand (const juce::String& cmd);

/** "addDubs" and "setDubs": the session edits that carry `clips`. */
bool isDubBatchCommand (const juce::String& cmd);

/** "clearDub" and "clearDubs". */
bool isDubClearCommand (const juce::String& cmd);

/** The message reworded for the EDIT product: for an EDIT command, a message that begins
    with "ALIGN " begins with "EDIT " instead. Any other message is returned unchanged. */
juce::String messageForProduct (const juce::String& message, const juce::String& cmd);
} // namespace bridge
