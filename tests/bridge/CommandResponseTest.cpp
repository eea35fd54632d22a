/*
 * Checks the single-line JSON that bridge::serialiseResponse writes for a CommandResponse. Each
 * response is serialised, validated and parsed back through written, and then its key lists and
 * values are compared. withRuntime, clipNamed and sessionWithEverything build filled-in responses,
 * clips and sessions, and each test changes a few fields on top of them. The tests fix the key
 * order, which keys depend on flags or values, when a session object travels with a reply, how
 * numbers are clamped or rounded, and that any text still gives strict JSON.
 */
#include "bridge/CommandResponse.h"
#include "bridge/JsonValue.h"
#include "support/JsonCheck.h"

#include <gtest/gtest.h>

namespace
{
// Every test goes through here. The line must be strict JSON with neither CR nor LF in it, so each
// reply is exactly one line, and any failure prints the line itself. The parsed value is returned
// even when a check fails, so the caller's own expectations still run.
juce::var written (const bridge::CommandResponse& r)
{
    auto line = bridge::serialiseResponse (r);
    EXPECT_TRUE (zarn::test::isStrictJson (line.toRawUTF8())) << line;
    EXPECT_FALSE (line.containsAnyOf ("\r\n")) << line;
    auto v = bridge::parseJson (line);
    EXPECT_TRUE (v.isObject()) << line;
    return v;
}

// Lists property names in the order the parsed object holds them, and the tests compare that
// against the expected written order. A value that is not an object gives an empty list.
juce::StringArray keysOf (const juce::var& v)
{
    juce::StringArray keys;
    if (auto* object = v.getDynamicObject())
        for (auto& property : object->getProperties())
            keys.add (property.name.toString());
    return keys;
}

// Fills every runtime identity and module-state field so a reply carries them. All other fields
// keep their defaults, such as ok being false.
bridge::CommandResponse withRuntime (const char* cmd)
{
    bridge::CommandResponse r;
    r.id = "r1";
    r.cmd = cmd;
    r.helperLifecycleId = "helper-1";
    r.runtimeId = "rt";
    r.runtimeLifecycleId = "helper-1";
    r.launcherId = "ln";
    r.runtimeRevision = 5;
    r.runtimeConnection = "ready";
    r.alignModuleState = "ready";
    r.editModuleState = "unavailable";
    r.recordModuleState = "hidden";
    return r;
}

// The file path must never reach the output, which TheGuideNeverCarriesClipStateOrPaths checks.
// The peaks include a value below 0, one above 1 and a NaN, so the clamping can be seen.
bridge::ClipAssignment clipNamed (const char* name)
{
    bridge::ClipAssignment c;
    c.name = name;
    c.track = "T";
    c.filePath = "/secret/path.wav";
    c.clipId = "c1";
    c.gain = 0.7;
    c.waveformPeaks = { -0.2f, 0.5f, 3.0f, std::numeric_limits<float>::quiet_NaN() };
    return c;
}

// The sample rate has a fraction so that rounding to an integer shows. Both flags are set, so the
// format keys, the guide, the dub and the extra dubs are all written.
bridge::LiveSession sessionWithEverything()
{
    bridge::LiveSession s;
    s.sessionId = "s1";
    s.hasGuide = true;
    s.hasDub = true;
    s.sampleRate = 44100.5;
    s.bitDepth = 24;
    s.guide = clipNamed ("Guide");
    s.dub = clipNamed ("Dub1");
    s.extraDubs = { clipNamed ("Dub2") };
    return s;
}
} // namespace

TEST (CommandResponse, ADefaultReplyWritesOnlyTheFixedKeys)
{
    // A plain ping with the runtime fields set writes exactly these keys, in this order, and
    // nothing else.
    auto v = written (withRuntime ("ping"));
    EXPECT_EQ (keysOf (v), juce::StringArray ({ "v", "compatibilityVersion", "id", "ok", "cmd", "helperLifecycleId",
                                                "runtimeId", "runtimeLifecycleId", "launcherId", "runtimeProtocolVersion",
                                                "runtimeCompatibilityVersion", "runtimeRevision", "runtimeConnection",
                                                "alignModuleState", "editModuleState", "recordModuleState",
                                                "editSessionActive", "editBridgeConnected", "editBridgeMissing" }));
    EXPECT_EQ ((int) v["v"], 1);
    // ok is written even when false, and it stays a JSON boolean rather than a number.
    EXPECT_FALSE ((bool) v["ok"]);
    EXPECT_TRUE (v["ok"].isBool());
    // The revision is written as an integer, so its text reads "5".
    EXPECT_EQ (v["runtimeRevision"].toString(), "5");

    // Even an empty id is written; an empty text elsewhere is left out.
    bridge::CommandResponse bare;
    // runtimeRevision, the two runtime versions and the three edit flags are still written at
    // their default values.
    EXPECT_EQ (keysOf (written (bare)).joinIntoString (","),
               "v,compatibilityVersion,id,ok,cmd,runtimeProtocolVersion,runtimeCompatibilityVersion,runtimeRevision,"
               "editSessionActive,editBridgeConnected,editBridgeMissing");
}

TEST (CommandResponse, EveryKeyInItsPlace)
{
    // Sets every optional field to a value that makes its key appear, so one comparison can check
    // the order of all keys.
    auto r = withRuntime ("commit");
    r.ok = true;
    r.error = "e";
    r.message = "m";
    r.backupPath = "/b";
    r.commitPath = "/c";
    r.clipName = "n";
    r.state = "s";
    r.operationId = "op";
    r.warpedPhase = "ph";
    r.warpedCopyPath = "/wc";
    r.warpedHostFingerprint = "hf";
    r.warpedUndoProof = "up";
    r.warpedGeneration = 3;
    r.warpedMutationDispatched = r.warpedNothingPosted = r.warpedUndoAuthorized = true;
    r.warpedCopyDeferred = r.warpedUncertain = true;
    r.expectedPath = "/e";
    r.expectedLiveClipPath = "lc";
    r.targetPath = "/t";
    r.failure = "f";
    r.trackIndex = 2;
    r.startBeats = 16.5;
    r.dubNumber = 2;
    // The aggregate fills the replacement's fields in declaration order. Only seven keys come out
    // of its nine values.
    r.replacements = { { 1, "/c1", "", "/e1", "", "/t1", 4, 8.0, "clip" } };
    r.sessionId = "s1";
    r.lifecycleId = "lc1";
    r.helperVersion = "1.0.1";
    r.hasUpdateAvailable = true;
    r.editSessionActive = true;
    r.session = sessionWithEverything();

    auto v = written (r);
    // updateAvailable sits among the helper fields, before the runtime identity, and session
    // always comes last.
    EXPECT_EQ (keysOf (v).joinIntoString (","),
               "v,compatibilityVersion,id,ok,cmd,error,message,backupPath,commitPath,clipName,state,operationId,"
               "warpedPhase,warpedCopyPath,warpedHostFingerprint,warpedUndoProof,warpedGeneration,"
               "warpedMutationDispatched,warpedNothingPosted,warpedUndoAuthorized,warpedCopyDeferred,warpedUncertain,"
               "expectedPath,expectedLiveClipPath,targetPath,failure,trackIndex,startBeats,dubNumber,replacements,"
               "sessionId,lifecycleId,helperVersion,updateAvailable,helperLifecycleId,runtimeId,runtimeLifecycleId,"
               "launcherId,runtimeProtocolVersion,runtimeCompatibilityVersion,runtimeRevision,runtimeConnection,"
               "alignModuleState,editModuleState,recordModuleState,editSessionActive,editBridgeConnected,"
               "editBridgeMissing,session");

    // The updateAvailable key follows hasUpdateAvailable, not the text. Here the flag is true and
    // the text empty, so the key is written as an empty string. The "no update" case below shows
    // the reverse: text but no flag gives no key.
    EXPECT_EQ (v["updateAvailable"].toString(), "");
    EXPECT_TRUE ((bool) v["editSessionActive"]);
    EXPECT_EQ ((double) v["startBeats"], 16.5);

    auto entry = v["replacements"][0];
    // A replacement entry has its own fixed key order, and its trackIndex is the entry's value
    // (4), not the response's value (2).
    EXPECT_EQ (keysOf (entry).joinIntoString (","), "dubNumber,commitPath,expectedPath,targetPath,trackIndex,startBeats,clipName");
    EXPECT_EQ ((int) entry["trackIndex"], 4);
}

TEST (CommandResponse, ConditionalKeys)
{
    // Each case changes a ping reply and names the keys that must then be present and the keys
    // that must be absent. An empty name list checks nothing.
    struct Case { const char* name; std::function<void (bridge::CommandResponse&)> fill; const char* present; const char* absent; };
    // trackIndex 0 is a real index, so it and startBeats are written, while -1 drops both even
    // with startBeats set. A warpedGeneration of 0 or below is left out, as are false warped flags
    // and dubNumber 0. A ping writes no dub options or editor keys even when they are filled.
    const Case cases[] = {
        { "track index 0", [] (auto& r) { r.trackIndex = 0; }, "trackIndex,startBeats", "" },
        { "track index -1", [] (auto& r) { r.trackIndex = -1; r.startBeats = 4.0; }, "", "trackIndex,startBeats" },
        { "generation 0", [] (auto& r) { r.warpedGeneration = 0; }, "", "warpedGeneration" },
        { "generation negative", [] (auto& r) { r.warpedGeneration = -4; }, "", "warpedGeneration" },
        { "warped flags false", [] (auto&) {}, "", "warpedMutationDispatched,warpedNothingPosted,warpedUndoAuthorized,warpedCopyDeferred,warpedUncertain" },
        { "dub number 0", [] (auto& r) { r.dubNumber = 0; }, "", "dubNumber" },
        { "no replacements", [] (auto&) {}, "", "replacements" },
        { "dub options elsewhere", [] (auto& r) { r.multiDubAvailable = true; r.maxDubs = 4; r.rememberedTracks.add ("x"); },
          "", "multiDubAvailable,maxDubs,rememberedTracks" },
        { "editors elsewhere", [] (auto& r) { r.selectedEditor = "x"; }, "", "editors,selectedEditor,editorChangeAllowed" },
        { "no update", [] (auto& r) { r.updateAvailable = "2.0"; }, "", "updateAvailable" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = withRuntime ("ping");
        c.fill (r);
        auto keys = keysOf (written (r));
        for (auto& key : juce::StringArray::fromTokens (c.present, ",", ""))
            EXPECT_TRUE (keys.contains (key)) << key;
        for (auto& key : juce::StringArray::fromTokens (c.absent, ",", ""))
            EXPECT_FALSE (keys.contains (key)) << key;
    }
}

TEST (CommandResponse, DubOptionsAndEditorLists)
{
    // For the dubOptions command the dub option keys are written even at their defaults: false, 1
    // and an empty array.
    auto options = withRuntime ("dubOptions");
    auto v = written (options);
    EXPECT_FALSE ((bool) v["multiDubAvailable"]);
    EXPECT_EQ ((int) v["maxDubs"], 1);
    ASSERT_TRUE (v["rememberedTracks"].isArray());
    EXPECT_EQ (v["rememberedTracks"].size(), 0);

    options.rememberedTracks = juce::StringArray { "Vox 2", "Vox 3" };
    v = written (options);
    EXPECT_EQ (v["rememberedTracks"][1].toString(), "Vox 3");

    // Both editor commands write the three editor keys, which default to an empty array, an empty
    // string and false.
    for (auto* cmd : { "editEditors", "editSelectEditor" })
    {
        SCOPED_TRACE (cmd);
        auto editors = withRuntime (cmd);
        v = written (editors);
        ASSERT_TRUE (v["editors"].isArray());
        EXPECT_EQ (v["editors"].size(), 0);
        EXPECT_TRUE (v["selectedEditor"].isString());
        EXPECT_EQ (v["selectedEditor"].toString(), "");
        EXPECT_FALSE ((bool) v["editorChangeAllowed"]);

        editors.editors = bridge::parseJson (R"([{"id":"a","name":"Editor A"}])");
        editors.editorChangeAllowed = true;
        v = written (editors);
        EXPECT_EQ (v["editors"][0]["name"].toString(), "Editor A");
        EXPECT_TRUE ((bool) v["editorChangeAllowed"]);

        // An editors value that is not an array is written as an empty array, never as text.
        editors.editors = "not a list";
        EXPECT_EQ (written (editors)["editors"].size(), 0);
    }
}

TEST (CommandResponse, SessionTravelsOnlyWithItsCommands)
{
    // carries says whether the reply must hold a session object. setDub and clearDubs carry it
    // even when they failed, getSession and commit carry it only on success, and ping, align and
    // editCommit never carry it.
    struct Case { const char* cmd; bool ok; bool carries; };
    const Case cases[] = {
        { "setDub", false, true }, { "clearDubs", false, true }, { "setGuide", true, true },
        { "getSession", true, true }, { "getSession", false, false },
        { "commit", true, true }, { "commit", false, false }, { "revertResult", true, true },
        { "ping", true, false }, { "align", true, false }, { "editCommit", true, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.cmd) + (c.ok ? " ok" : " failed"));
        auto r = withRuntime (c.cmd);
        r.ok = c.ok;
        r.session = sessionWithEverything();
        EXPECT_EQ (written (r).hasProperty ("session"), c.carries);
    }

    // A session with an empty id is never written, even for a command that would otherwise carry
    // it.
    auto noId = withRuntime ("getSession");
    noId.ok = true;
    noId.session = sessionWithEverything();
    noId.session.sessionId = {};
    EXPECT_FALSE (written (noId).hasProperty ("session"));
}

TEST (CommandResponse, SessionObjectAndClipWriters)
{
    auto r = withRuntime ("getSession");
    r.ok = true;
    r.session = sessionWithEverything();
    // Only stretched clips get the stretch keys. The extra dub is stretched but has an empty
    // mapping.
    r.session.dub.stretched = true;
    r.session.dub.spanSeconds = 2.5;
    r.session.dub.warpMapping = R"({"markers":[1,2]})";
    r.session.extraDubs[0].stretched = true;
    r.session.extraDubs[0].warpMapping = "";

    auto s = written (r)["session"];
    // hasGuide and hasDub are both true, so the format keys and all three clip entries appear.
    EXPECT_EQ (keysOf (s).joinIntoString (","), "sessionId,hasGuide,hasDub,sampleRate,bitDepth,guide,dub,extraDubs");
    // The sample rate is written as an integer, so 44100.5 becomes 44100.
    EXPECT_TRUE (s["sampleRate"].isInt() || s["sampleRate"].isInt64());
    EXPECT_EQ ((int) s["sampleRate"], 44100);
    EXPECT_EQ ((int) s["bitDepth"], 24);

    // The guide gets only the keys common to all clips, plus its peaks.
    EXPECT_EQ (keysOf (s["guide"]).joinIntoString (","),
               "name,track,startBeats,lengthBeats,isArrangement,lifecycleId,confirmed,durationSeconds,waveformPeaks");

    EXPECT_EQ (keysOf (s["dub"]).joinIntoString (","),
               "name,track,startBeats,lengthBeats,isArrangement,lifecycleId,confirmed,durationSeconds,clipId,trackIndex,"
               "slotIndex,stateCaptured,startMarker,endMarker,gain,color,warping,looping,muted,pitchCoarse,pitchFine,"
               "stretched,spanSeconds,warpMapping,waveformPeaks");
    // The warpMapping text is parsed and embedded as a JSON object, not written as a string.
    EXPECT_EQ ((int) s["dub"]["warpMapping"]["markers"][1], 2);
    EXPECT_EQ ((double) s["dub"]["gain"], 0.7);

    auto extra = s["extraDubs"][0];
    EXPECT_TRUE (extra.hasProperty ("warpMapping"));
    EXPECT_TRUE (extra["warpMapping"].isVoid()); // written as null

    // Peaks are clamped to the range 0 to 1, and NaN is written as 0. The inputs -0.2, 0.5, 3.0
    // and NaN become 0, 0.5, 1 and 0.
    auto peaks = s["guide"]["waveformPeaks"];
    ASSERT_EQ (peaks.size(), 4);
    EXPECT_EQ ((double) peaks[0], 0.0);
    EXPECT_EQ ((double) peaks[1], 0.5);
    EXPECT_EQ ((double) peaks[2], 1.0);
    EXPECT_EQ ((double) peaks[3], 0.0);
}

TEST (CommandResponse, SessionFormatAndDubsFollowTheirFlags)
{
    // setGuide here has ok at its default of false, and it still carries its session.
    auto r = withRuntime ("setGuide");
    r.session.sessionId = "s1";
    r.session.hasGuide = false;
    r.session.hasDub = false;
    r.session.extraDubs = { clipNamed ("orphan") };
    auto s = written (r)["session"];
    // With both flags false, the format keys, the clips and even a filled extraDubs list are all
    // left out.
    EXPECT_EQ (keysOf (s).joinIntoString (","), "sessionId,hasGuide,hasDub");

    // Not stretched: no stretch keys.
    r.session.hasDub = true;
    r.session.dub = clipNamed ("Dub");
    r.session.dub.spanSeconds = 3.0;
    r.session.dub.warpMapping = "{}";
    s = written (r)["session"];
    EXPECT_FALSE (s["dub"].hasProperty ("stretched"));
    EXPECT_FALSE (s["dub"].hasProperty ("spanSeconds"));
    EXPECT_FALSE (s["dub"].hasProperty ("warpMapping"));
    // Once hasDub is true, the extra dubs are written again, "orphan" included.
    EXPECT_EQ (s["extraDubs"][0]["name"].toString(), "orphan");

    struct Rate { double rate; juce::int64 written; };
    // As these cases show, 44100.5 goes down to 44100 and 44101.5 goes up to 44102, which is
    // halves to even. 47999.7 rounds to 48000, and a rate past the int64 range is clamped to the
    // int64 maximum.
    for (auto c : { Rate { 44100.5, 44100 }, Rate { 44101.5, 44102 }, Rate { 47999.7, 48000 }, Rate { 1e300, std::numeric_limits<juce::int64>::max() } })
    {
        r.session.sampleRate = c.rate;
        EXPECT_EQ ((juce::int64) written (r)["session"]["sampleRate"], c.written);
    }
}

TEST (CommandResponse, TheGuideNeverCarriesClipStateOrPaths)
{
    auto r = withRuntime ("getSession");
    r.ok = true;
    r.session = sessionWithEverything();
    // The guide stays without clip state and stretch keys even when stateCaptured and stretched
    // are set on it.
    r.session.guide.stateCaptured = true;
    r.session.guide.stretched = true;
    auto line = bridge::serialiseResponse (r);
    auto guide = bridge::parseJson (line)["session"]["guide"];
    for (auto* key : { "clipId", "gain", "trackIndex", "color", "stretched", "filePath", "sampleRate" })
        EXPECT_FALSE (guide.hasProperty (key)) << key;
    // The raw line is searched too, so the path must appear nowhere in the output, not just not
    // under the guide.
    EXPECT_FALSE (line.contains ("/secret/path.wav"));
}

TEST (CommandResponse, AnyTextMakesValidJson)
{
    auto r = withRuntime ("setGuide");
    // The id mixes control characters, a quote, a backslash, a tab, a newline and a character
    // beyond the 16-bit range, and it must come back exactly as it went in.
    r.id = juce::String ("bell\a quote\" back\\ tab\t nl\n ") + juce::String::charToString (0x1F3B5);
    // The error holds U+FFFF followed by the control character U+0001.
    r.error = juce::String::charToString (0xFFFF) + juce::String::charToString (1);
    r.session.sessionId = "s";
    r.session.hasGuide = true;
    r.session.guide.name = "\a\a";
    r.trackIndex = 0;
    // Very large and very small finite numbers stay numbers. Infinity and NaN have no JSON number
    // form, and infinity is checked to come back as null.
    r.session.guide.startBeats = 1e300;
    r.session.guide.lengthBeats = -1e-300;
    r.session.guide.durationSeconds = std::numeric_limits<double>::infinity();
    r.startBeats = std::numeric_limits<double>::quiet_NaN();
    auto v = written (r);
    EXPECT_EQ ((double) v["session"]["guide"]["startBeats"], 1e300);
    EXPECT_TRUE (v["session"]["guide"]["durationSeconds"].isVoid());
    EXPECT_EQ (v["id"].toString(), r.id);
    EXPECT_EQ (v["session"]["guide"]["name"].toString(), "\a\a");
}
