/*
 * Writes a CommandResponse as one JSON line for the device. serialiseResponse builds a JsonObject
 * key by key in wire order, leaving out empty text, false flags and unset numbers, and adds blocks
 * for dub options, editors, replacements and the session only where the command or values call for
 * them. The session goes through sessionObject, which writes the Guide in the short clip form and
 * each Dub in the full form. Peaks are pulled into 0 to 1 and the session's rate is rounded to an
 * integer on the way out.
 */
#include "bridge/CommandResponse.h"
#include "bridge/JsonValue.h"

#include <cmath>
#include <limits>

namespace bridge
{
namespace
{
// Keys keep the order in which they are added.
class JsonObject
{
public:
    // object is declared before value, so it exists when value takes it; value then keeps the
    // DynamicObject alive for the JsonObject's lifetime, which keeps the raw pointer valid.
    JsonObject() : object (new juce::DynamicObject()), value (object) {}

    void add (const char* key, const juce::var& v) { object->setProperty (juce::Identifier (key), v); }
    void add (const char* key, bool v) { add (key, juce::var (v)); }
    // Each integer width maps to its own var type, so 32-bit values are written as int and 64-bit
    // values as juce::int64.
    void add (const char* key, std::int32_t v) { add (key, juce::var ((int) v)); }
    void add (const char* key, std::int64_t v) { add (key, juce::var ((juce::int64) v)); }
    void add (const char* key, double v) { add (key, juce::var (v)); }
    void add (const char* key, const juce::String& v) { add (key, juce::var (v)); }

    // Empty text leaves the key out entirely rather than writing an empty string.
    void addIfSet (const char* key, const juce::String& v)
    {
        if (v.isNotEmpty())
            add (key, v);
    }

    // Only true is written; false is sent as an absent key.
    void addIfTrue (const char* key, bool v)
    {
        if (v)
            add (key, true);
    }

    const juce::var& get() const { return value; }

private:
    juce::DynamicObject* object;
    juce::var value;
};

bool isOneOf (const juce::String& cmd, std::initializer_list<const char*> names)
{
    for (auto* name : names)
        if (cmd == name)
            return true;
    return false;
}

bool isSessionEdit (const juce::String& cmd)
{
    // The same eight commands applyAlignSessionEdit handles.
    return isOneOf (cmd, { "setGuide", "setDub", "addDub", "addDubs", "setDubs", "clearGuide", "clearDub", "clearDubs" });
}

bool carriesSession (const juce::String& cmd)
{
    return isSessionEdit (cmd) || isOneOf (cmd, { "getSession", "commit", "commitResult", "revert", "revertResult" });
}

// Peaks are shown as levels from 0 to 1; anything else (NaN included) is pulled into range.
juce::var peaksArray (const std::vector<float>& peaks)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated ((int) peaks.size());

    // Values above 1 become 1 and anything not above 0 becomes 0: 1.7 gives 1, -0.2 gives 0, and
    // NaN gives 0 because it fails both comparisons.
    for (auto peak : peaks)
        values.add ((double) (peak > 1.0f ? 1.0f : (peak > 0.0f ? peak : 0.0f)));

    return values;
}

// The rate rounded to the nearest integer, ties to even; clamped, since a plain cast of a
// huge value would be undefined.
std::int64_t roundedRate (double rate)
{
    // Under the default rounding mode 44100.5 gives 44100 and 44101.5 gives 44102; sessionObject
    // calls this only for rates above 0, so no lower clamp is needed.
    const auto rounded = std::nearbyint (rate);
    if (rounded >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    return (std::int64_t) rounded;
}

// The eight keys both clip forms share, written first so they lead in each.
void addCommonClipKeys (JsonObject& o, const ClipAssignment& clip)
{
    o.add ("name", clip.name);
    o.add ("track", clip.track);
    o.add ("startBeats", clip.startBeats);
    o.add ("lengthBeats", clip.lengthBeats);
    o.add ("isArrangement", clip.isArrangement);
    o.add ("lifecycleId", clip.lifecycleId);
    o.add ("confirmed", clip.confirmed);
    o.add ("durationSeconds", clip.durationSeconds);
}

juce::var shortClip (const ClipAssignment& clip)
{
    JsonObject o;
    addCommonClipKeys (o, clip);
    o.add ("waveformPeaks", peaksArray (clip.waveformPeaks));
    return o.get();
}

juce::var fullClip (const ClipAssignment& clip)
{
    JsonObject o;
    addCommonClipKeys (o, clip);
    o.add ("clipId", clip.clipId);
    o.add ("trackIndex", clip.trackIndex);
    o.add ("slotIndex", clip.slotIndex);
    o.add ("stateCaptured", clip.stateCaptured);
    o.add ("startMarker", clip.startMarker);
    o.add ("endMarker", clip.endMarker);
    o.add ("gain", clip.gain);
    o.add ("color", clip.color);
    o.add ("warping", clip.warping);
    o.add ("looping", clip.looping);
    o.add ("muted", clip.muted);
    o.add ("pitchCoarse", clip.pitchCoarse);
    o.add ("pitchFine", clip.pitchFine);

    // For a clip that is not stretched, all three stretch keys are absent rather than false or
    // null.
    if (clip.stretched)
    {
        o.add ("stretched", true);
        o.add ("spanSeconds", clip.spanSeconds);

        // Structured JSON travels as such; anything else is written as null.
        auto mapping = parseJson (clip.warpMapping);
        // parseClip stored the mapping as JSON text, so an object or array comes back as that
        // structure, while empty text or a scalar becomes null.
        o.add ("warpMapping", mapping.isObject() || mapping.isArray() ? mapping : juce::var());
    }

    o.add ("waveformPeaks", peaksArray (clip.waveformPeaks));
    return o.get();
}

juce::var sessionObject (const LiveSession& session)
{
    JsonObject o;
    o.add ("sessionId", session.sessionId);
    o.add ("hasGuide", session.hasGuide);
    o.add ("hasDub", session.hasDub);

    // A set rate is sent as an integer, so 44100.0 is written as 44100; an unset rate or bit depth
    // leaves its key out.
    if (session.sampleRate > 0.0)
        o.add ("sampleRate", roundedRate (session.sampleRate));
    if (session.bitDepth > 0)
        o.add ("bitDepth", session.bitDepth);
    if (session.hasGuide)
        o.add ("guide", shortClip (session.guide));

    // Extra Dubs are written only under Dub 1, so a session without hasDub sends none, and an
    // empty list omits the key.
    if (session.hasDub)
    {
        o.add ("dub", fullClip (session.dub));

        if (! session.extraDubs.empty())
        {
            juce::Array<juce::var> extra;
            for (auto& clip : session.extraDubs)
                extra.add (fullClip (clip));
            o.add ("extraDubs", juce::var (extra));
        }
    }

    return o.get();
}

juce::var replacementObject (const ReplacementEntry& entry)
{
    JsonObject o;
    // dubNumber, trackIndex and startBeats are written for every entry; the paths and name only
    // when non-empty.
    o.add ("dubNumber", entry.dubNumber);
    o.addIfSet ("commitPath", entry.commitPath);
    o.addIfSet ("backupPath", entry.backupPath);
    o.addIfSet ("expectedPath", entry.expectedPath);
    o.addIfSet ("expectedLiveClipPath", entry.expectedLiveClipPath);
    o.addIfSet ("targetPath", entry.targetPath);
    o.add ("trackIndex", entry.trackIndex);
    o.add ("startBeats", entry.startBeats);
    o.addIfSet ("clipName", entry.clipName);
    return o.get();
}
} // namespace

juce::String serialiseResponse (const CommandResponse& r)
{
    JsonObject o;
    // Both versions are fixed at 1, the only values parseRequest accepts.
    o.add ("v", 1);
    o.add ("compatibilityVersion", 1);
    o.add ("id", r.id);
    o.add ("ok", r.ok);
    o.add ("cmd", r.cmd);

    o.addIfSet ("error", r.error);
    o.addIfSet ("message", r.message);
    o.addIfSet ("backupPath", r.backupPath);
    o.addIfSet ("commitPath", r.commitPath);
    o.addIfSet ("clipName", r.clipName);
    o.addIfSet ("state", r.state);
    o.addIfSet ("operationId", r.operationId);
    o.addIfSet ("warpedPhase", r.warpedPhase);
    o.addIfSet ("warpedCopyPath", r.warpedCopyPath);
    o.addIfSet ("warpedHostFingerprint", r.warpedHostFingerprint);
    o.addIfSet ("warpedUndoProof", r.warpedUndoProof);

    // A generation of 0 or below is left out.
    if (r.warpedGeneration > 0)
        o.add ("warpedGeneration", r.warpedGeneration);

    o.addIfTrue ("warpedMutationDispatched", r.warpedMutationDispatched);
    o.addIfTrue ("warpedNothingPosted", r.warpedNothingPosted);
    o.addIfTrue ("warpedUndoAuthorized", r.warpedUndoAuthorized);
    o.addIfTrue ("warpedCopyDeferred", r.warpedCopyDeferred);
    o.addIfTrue ("warpedUncertain", r.warpedUncertain);

    o.addIfSet ("expectedPath", r.expectedPath);
    o.addIfSet ("expectedLiveClipPath", r.expectedLiveClipPath);
    o.addIfSet ("targetPath", r.targetPath);
    o.addIfSet ("failure", r.failure);

    // A negative trackIndex leaves out both trackIndex and startBeats.
    if (r.trackIndex >= 0)
    {
        o.add ("trackIndex", r.trackIndex);
        o.add ("startBeats", r.startBeats);
    }

    if (r.dubNumber > 0)
        o.add ("dubNumber", r.dubNumber);

    // dubOptions carries these three keys even when false or empty.
    if (r.cmd == "dubOptions")
    {
        o.add ("multiDubAvailable", r.multiDubAvailable);
        o.add ("maxDubs", r.maxDubs);

        juce::Array<juce::var> tracks;
        for (auto& track : r.rememberedTracks)
            tracks.add (track);
        o.add ("rememberedTracks", juce::var (tracks));
    }

    if (! r.replacements.empty())
    {
        juce::Array<juce::var> entries;
        for (auto& entry : r.replacements)
            entries.add (replacementObject (entry));
        o.add ("replacements", juce::var (entries));
    }

    o.addIfSet ("sessionId", r.sessionId);
    o.addIfSet ("lifecycleId", r.lifecycleId);
    o.addIfSet ("helperVersion", r.helperVersion);

    // updateAvailable has its own has flag, so a false value is still sent when that flag is set.
    if (r.hasUpdateAvailable)
        o.add ("updateAvailable", r.updateAvailable);

    o.addIfSet ("helperLifecycleId", r.helperLifecycleId);
    o.addIfSet ("runtimeId", r.runtimeId);
    o.addIfSet ("runtimeLifecycleId", r.runtimeLifecycleId);
    o.addIfSet ("launcherId", r.launcherId);

    // The runtime versions, revision and the three edit flags are written on every response.
    o.add ("runtimeProtocolVersion", r.runtimeProtocolVersion);
    o.add ("runtimeCompatibilityVersion", r.runtimeCompatibilityVersion);
    o.add ("runtimeRevision", r.runtimeRevision);

    o.addIfSet ("runtimeConnection", r.runtimeConnection);
    o.addIfSet ("alignModuleState", r.alignModuleState);
    o.addIfSet ("editModuleState", r.editModuleState);
    o.addIfSet ("recordModuleState", r.recordModuleState);

    o.add ("editSessionActive", r.editSessionActive);
    o.add ("editBridgeConnected", r.editBridgeConnected);
    o.add ("editBridgeMissing", r.editBridgeMissing);

    if (r.cmd == "editEditors" || r.cmd == "editSelectEditor")
    {
        // An editors value that is not an array is sent as an empty array, so the key always holds
        // a list.
        o.add ("editors", r.editors.isArray() ? r.editors : juce::var (juce::Array<juce::var>()));
        o.add ("selectedEditor", r.selectedEditor);
        o.add ("editorChangeAllowed", r.editorChangeAllowed);
    }

    // A failed session edit still sends the session so the device sees its state; a failed read or
    // replacement command does not, and no session goes out without a session id.
    if (r.session.sessionId.isNotEmpty() && carriesSession (r.cmd) && (r.ok || isSessionEdit (r.cmd)))
        o.add ("session", sessionObject (r.session));

    return writeJsonLine (o.get(), 15);
}
} // namespace bridge
