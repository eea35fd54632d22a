/*
 * Turns one JSON request line from the device into a CommandRequest and answers questions about
 * command names. parseRequest parses the line, checks the protocol and compatibility versions,
 * reads every key through Fields and each clip through parseClip, and last refuses any request
 * whose clip, tempo, rate or sample numbers fail clipNumbersInRange and its sibling checks. Fields
 * gives each key one conversion rule, so every reader treats absent keys alike. The command sets
 * and messageForProduct keep no state and compare names exactly.
 */
#include "bridge/CommandRequest.h"
#include "bridge/JsonValue.h"

#include <cmath>
#include <limits>

namespace bridge
{
namespace
{
// Looks keys up on one JSON object and converts them by the reading rules: a missing key
// and JSON null are both absent and read as zero, false or empty text.
class Fields
{
public:
    // Holds only a reference, so the object must outlive the Fields; both uses here build it on an
    // object held for the whole call.
    explicit Fields (const juce::DynamicObject& objectToRead) : object (objectToRead) {}

    juce::var get (const char* key) const { return object.getProperty (juce::Identifier (key)); }
    // present is how the has flags of the request tell an absent key from one sent as zero.
    bool present (const char* key) const { return ! get (key).isVoid(); }

    juce::String text (const char* key) const { return jsonToText (get (key)); }
    std::int32_t int32 (const char* key) const { return jsonToInt32 (get (key)); }
    std::int64_t int64 (const char* key) const { return jsonToInt64 (get (key)); }
    double real (const char* key) const { return jsonToDouble (get (key)); }
    bool flag (const char* key) const { return jsonToBool (get (key)); }

    // Any value below 1 becomes 0; a Dub number of -3 reads as 0, which applyAlignSessionEdit
    // treats as Dub 1.
    std::int32_t positiveOrZero (const char* key) const
    {
        auto value = int32 (key);
        return value < 1 ? 0 : value;
    }

private:
    const juce::DynamicObject& object;
};

// Narrowing a double outside float's range is undefined; saturate to infinity as the
// hardware conversion would.
float toFloat (double d)
{
    constexpr auto largest = (double) std::numeric_limits<float>::max();
    if (d > largest)
        return std::numeric_limits<float>::infinity();
    if (d < -largest)
        return -std::numeric_limits<float>::infinity();
    return (float) d;
}

// NaN and infinities fail through isfinite, and the limit applies to either sign, so -2e10 samples
// fails against a limit of about 1.66e10.
bool within (double value, double limit)
{
    return std::isfinite (value) && std::abs (value) <= limit;
}

// Comparison is exact, so case and spacing must match.
bool isOneOf (const juce::String& cmd, std::initializer_list<const char*> names)
{
    for (auto* name : names)
        if (cmd == name)
            return true;
    return false;
}
} // namespace

ClipAssignment parseClip (const juce::var& value)
{
    // A value that is not an object keeps the struct defaults, such as trackIndex -1 and gain 0.4,
    // while an object gives absent keys zero, so the two results differ.
    ClipAssignment clip;
    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return clip;

    const Fields f (*object);

    clip.name = f.text ("name");
    clip.track = f.text ("track");
    clip.filePath = f.text ("filePath");
    clip.liveFilePath = f.text ("liveFilePath");
    clip.liveClipPath = f.text ("liveClipPath");
    clip.startBeats = f.real ("startBeats");
    clip.lengthBeats = f.real ("lengthBeats");
    clip.sampleRate = f.real ("sampleRate");
    clip.bitDepth = f.int32 ("bitDepth");
    clip.isArrangement = f.flag ("isArrangement");
    clip.confirmed = f.flag ("confirmed");
    clip.wasWarped = f.flag ("wasWarped");
    clip.durationSeconds = f.real ("durationSeconds");

    // Peaks are read only from an array; each goes through double and toFloat, so 1e40 becomes
    // infinity.
    if (auto* peaks = f.get ("waveformPeaks").getArray())
    {
        clip.waveformPeaks.reserve ((size_t) peaks->size());
        for (auto& peak : *peaks)
            clip.waveformPeaks.push_back (toFloat (jsonToDouble (peak)));
    }

    clip.lifecycleId = f.text ("lifecycleId");
    clip.clipId = f.text ("clipId");
    clip.trackIndex = f.int32 ("trackIndex");
    clip.slotIndex = f.int32 ("slotIndex");
    clip.stateCaptured = f.flag ("stateCaptured");
    clip.startMarker = f.real ("startMarker");
    clip.endMarker = f.real ("endMarker");
    clip.gain = f.real ("gain");
    clip.color = f.int32 ("color");
    clip.warping = f.flag ("warping");
    clip.looping = f.flag ("looping");
    clip.muted = f.flag ("muted");
    clip.pitchCoarse = f.int32 ("pitchCoarse");
    clip.pitchFine = f.int32 ("pitchFine");
    clip.sampleStart = f.real ("sampleStart");
    clip.sampleEnd = f.real ("sampleEnd");
    clip.sampleRangeResolved = f.flag ("sampleRangeResolved");
    clip.arrangementPadded = f.flag ("arrangementPadded");
    clip.padLeadSamples = f.real ("padLeadSamples");
    clip.padSourceSamples = f.real ("padSourceSamples");
    clip.padWindowSamples = f.real ("padWindowSamples");
    clip.stretched = f.flag ("stretched");
    clip.spanSeconds = f.real ("spanSeconds");

    // Text is kept verbatim; any other present value, such as an object or array, is written back
    // as JSON text, so the clip holds one string form. Absent or null leaves it empty.
    const auto warpMapping = f.get ("warpMapping");
    if (warpMapping.isString())
        clip.warpMapping = warpMapping.toString();
    else if (! warpMapping.isVoid())
        clip.warpMapping = writeJsonLine (warpMapping, 15);

    return clip;
}

bool tempoInRange (double bpm)
{
    // Zero passes as a field not sent, and NaN fails both comparisons; 10 fails while 120 passes.
    return bpm == 0.0 || (bpm >= minTempo && bpm <= maxTempo);
}

bool sampleRateInRange (double hz)
{
    return hz == 0.0 || (hz >= minSampleRate && hz <= maxSampleRate);
}

bool clipNumbersInRange (const ClipAssignment& c)
{
    const auto huge = std::numeric_limits<double>::max();
    // Beats are limited to 86400 / 60 × 999 = 1,438,560, samples to 86400 × 192000 =
    // 16,588,800,000 and seconds to 86400.
    for (auto beats : { c.startBeats, c.lengthBeats, c.startMarker, c.endMarker })
        if (! within (beats, maxArrangementBeats))
            return false;
    for (auto samples : { c.sampleStart, c.sampleEnd, c.padLeadSamples, c.padSourceSamples, c.padWindowSamples })
        if (! within (samples, maxArrangementSamples))
            return false;
    for (auto seconds : { c.durationSeconds, c.spanSeconds })
        if (! within (seconds, maxArrangementSeconds))
            return false;
    // Gain has no range of its own; comparing against the largest double checks only that it is
    // finite.
    return sampleRateInRange (c.sampleRate) && within (c.gain, huge);
}

bool parseRequest (const juce::String& line, CommandRequest& request, juce::String& error)
{
    const auto parsed = parseJson (line);

    // Only a parse that yields no value counts as invalid JSON; a valid array or number falls to
    // the object check below.
    if (parsed.isVoid())
    {
        error = "Invalid JSON.";
        return false;
    }

    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
    {
        error = "Expected JSON object.";
        return false;
    }

    const Fields f (*object);

    // A missing v reads as 0 and is refused like any version other than 1.
    if (f.int32 ("v") != 1)
    {
        error = "Unsupported protocol version.";
        return false;
    }

    // id and cmd are read before the compatibility check, so a refused compatibility version still
    // leaves them for the reply.
    request.id = f.text ("id");
    request.cmd = f.text ("cmd");

    // An absent compatibility version is accepted; the member is then always 1, since any other
    // value was refused.
    if (f.present ("compatibilityVersion") && f.int32 ("compatibilityVersion") != 1)
    {
        error = "Unsupported compatibility version.";
        return false;
    }
    request.compatibilityVersion = 1;

    request.runtimeId = f.text ("runtimeId");
    request.launcherId = f.text ("launcherId");
    request.runtimeLifecycleId = f.text ("runtimeLifecycleId");
    request.hasExpectedRuntimeRevision = f.present ("expectedRuntimeRevision");
    if (request.hasExpectedRuntimeRevision)
        request.expectedRuntimeRevision = f.int64 ("expectedRuntimeRevision");
    request.sessionId = f.text ("sessionId");
    request.lifecycleId = f.text ("lifecycleId");
    request.projectId = f.text ("projectId");
    request.projectPath = f.text ("projectPath");
    request.integrationId = f.text ("integrationId");
    request.makeDefault = f.flag ("makeDefault");
    request.product = f.text ("product");
    request.sampleRate = f.real ("sampleRate");
    request.bitDepth = f.int32 ("bitDepth");
    request.clip = parseClip (f.get ("clip"));
    request.dubNumber = f.positiveOrZero ("dubNumber");

    // A clips key that is not an array leaves clips empty. When the single clip has no file path,
    // the first batch clip stands in for it, so a batch edit's format and lifecycle id come from
    // that clip.
    if (auto* clips = f.get ("clips").getArray())
    {
        request.clips.reserve ((size_t) clips->size());
        for (auto& clip : *clips)
            request.clips.push_back (parseClip (clip));

        if (request.clip.filePath.isEmpty() && ! request.clips.empty())
            request.clip = request.clips.front();
    }

    request.operationId = f.text ("operationId");
    request.warpedSourcePath = f.text ("warpedSourcePath");
    request.warpedCopyPath = f.text ("warpedCopyPath");
    request.warpedSelectionFingerprint = f.text ("warpedSelectionFingerprint");
    request.warpedHostFingerprint = f.text ("warpedHostFingerprint");
    request.warpedUndoProof = f.text ("warpedUndoProof");
    request.warpedRestoreProof = f.text ("warpedRestoreProof");
    request.warpedPhase = f.text ("warpedPhase");
    request.hasWarpedGeneration = f.present ("warpedGeneration");
    if (request.hasWarpedGeneration)
        request.warpedGeneration = f.int64 ("warpedGeneration");
    request.warpedSigNum = f.int32 ("warpedSigNum");
    request.warpedSigDen = f.int32 ("warpedSigDen");
    request.resultProvided = f.flag ("resultProvided");
    request.operationOk = f.flag ("operationOk");
    request.recovered = f.flag ("recovered");
    request.recoveryDegraded = f.flag ("recoveryDegraded");
    request.unchanged = f.flag ("unchanged");
    request.oldClipDeleted = f.flag ("oldClipDeleted");
    request.stoppedBeforeChange = f.flag ("stoppedBeforeChange");
    request.changedDub = f.positiveOrZero ("changedDub");
    request.stoppedForLength = f.text ("stoppedReason") == "length";
    request.failure = f.text ("failure");
    request.editorId = f.text ("editorId");
    request.gainDisplay = f.text ("gainDisplay");
    request.hasOn = f.present ("on");
    // on is true when the value reads true as a flag or as a non-zero integer, so the device may
    // send either form.
    request.on = f.flag ("on") || f.int32 ("on") != 0;
    request.tempo = f.real ("tempo");
    request.clipStartProjectSample = f.int64 ("clipStartProjectSample");
    request.clipLengthSamples = f.int64 ("clipLengthSamples");
    request.channelCount = f.int32 ("channelCount");
    request.editBridgeCount = f.int32 ("editBridgeCount");

    // Checked here, once, so that no conversion further on meets a number no Live Set holds.
    bool inRange = clipNumbersInRange (request.clip) && tempoInRange (request.tempo) && sampleRateInRange (request.sampleRate)
                   && within ((double) request.clipStartProjectSample, maxArrangementSamples)
                   && within ((double) request.clipLengthSamples, maxArrangementSamples);
    // The range checks run only after every key is read, and one out-of-range batch clip refuses
    // the whole request.
    for (const auto& clip : request.clips)
        inRange = inRange && clipNumbersInRange (clip);
    if (! inRange)
    {
        error = clipOutOfRangeSentence;
        return false;
    }
    return true;
}

bool isEditCommand (const juce::String& cmd)
{
    return isOneOf (cmd, { "editSelectClip", "editOpenEditor", "editEngage", "editCommit", "editCommitResult",
                           "editRevert", "editRevertResult", "editCloseSession", "editEditors", "editSelectEditor",
                           "editWarpedConsolidate", "editWarpedMarkCopied", "editWarpedAuthorizeUndo",
                           "editWarpedAuthorizeRollback", "editWarpedComplete", "editWarpedAbort",
                           "editWarpedRecoveryPreflight" });
}

bool isReplacementFinalizationCommand (const juce::String& cmd)
{
    return isOneOf (cmd, { "commitResult", "revertResult", "editCommitResult", "editRevertResult" });
}

bool isDubBatchCommand (const juce::String& cmd)
{
    return isOneOf (cmd, { "addDubs", "setDubs" });
}

bool isDubClearCommand (const juce::String& cmd)
{
    return isOneOf (cmd, { "clearDub", "clearDubs" });
}

juce::String messageForProduct (const juce::String& message, const juce::String& cmd)
{
    // substring (5) keeps the space after "ALIGN", so "ALIGN could not start." becomes "EDIT could
    // not start."; a message beginning "ALIGNED" is unchanged.
    if (isEditCommand (cmd) && message.startsWith ("ALIGN "))
        return "EDIT" + message.substring (5);

    return message;
}
} // namespace bridge
