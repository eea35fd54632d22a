/*
 * Exercises the request parser (parseRequest and parseClip) and the command helpers by feeding
 * JSON lines and checking the CommandRequest they fill. The tests fix its contract: four ordered
 * refusals (JSON, object, protocol version, compatibility version); lenient conversion of each
 * member from any JSON type, saturating at the integer limits; a clip whose absent keys become
 * zero only when a clip object is present; and range checks that refuse positions, tempos and
 * rates no Live set can hold with one fixed message. The last tests cover the command-name sets
 * and the rewording of messages for the EDIT product.
 */
#include "bridge/CommandRequest.h"
#include "bridge/JsonValue.h"

#include <gtest/gtest.h>

namespace
{
// Keeps the request even when parsing fails, so refused cases can still check which id and cmd
// were read before the refusal.
struct Parsed
{
    bool ok = false;
    bridge::CommandRequest request;
    juce::String error;
};

Parsed parse (const juce::String& line)
{
    Parsed p;
    p.ok = bridge::parseRequest (line, p.request, p.error);
    return p;
}
} // namespace

TEST (CommandRequest, OnlyVersionOneParsesToZeroValues)
{
    // The smallest accepted line, so every member shows its default; compatibilityVersion becomes
    // 1 when absent, and flags such as hasOn tell an absent member from a zero one.
    auto p = parse ("{\"v\":1}");
    ASSERT_TRUE (p.ok);
    EXPECT_TRUE (p.error.isEmpty());
    EXPECT_TRUE (p.request.cmd.isEmpty());
    EXPECT_TRUE (p.request.id.isEmpty());
    EXPECT_EQ (p.request.compatibilityVersion, 1);
    EXPECT_EQ (p.request.editBridgeCount, 0);
    EXPECT_EQ (p.request.dubNumber, 0);
    EXPECT_FALSE (p.request.hasExpectedRuntimeRevision);
    EXPECT_FALSE (p.request.hasWarpedGeneration);
    EXPECT_FALSE (p.request.hasOn);
    // The clip was absent: its defaults survive.
    EXPECT_EQ (p.request.clip.gain, 0.4);
    EXPECT_EQ (p.request.clip.trackIndex, -1);
    EXPECT_EQ (p.request.clip.slotIndex, -1);
    EXPECT_EQ (p.request.clip.color, -1);
}

TEST (CommandRequest, RefusesByTheFourChecks)
{
    struct Case { const char* name; const char* line; const char* error; const char* id; const char* cmd; };
    // Checks run in order: invalid JSON, not an object, protocol version other than 1, then
    // compatibility version. Only the last refusal comes after id and cmd are read, so only its
    // row expects them filled. A version of 1e300 is refused rather than converted, and 4294967297
    // (2^32 + 1), which truncates to 1 in 32 bits, is refused too.
    const Case cases[] = {
        { "empty line", "", "Invalid JSON.", "", "" },
        { "plain words", "hello there", "Invalid JSON.", "", "" },
        { "bare number", "42", "Invalid JSON.", "", "" },
        { "bare string", "\"text\"", "Invalid JSON.", "", "" },
        { "broken object", "{\"v\":1,", "Invalid JSON.", "", "" },
        { "array", "[{\"v\":1}]", "Expected JSON object.", "", "" },
        { "version 2", "{\"v\":2,\"id\":\"r1\",\"cmd\":\"ping\"}", "Unsupported protocol version.", "", "" },
        { "version missing", "{\"id\":\"r1\",\"cmd\":\"ping\"}", "Unsupported protocol version.", "", "" },
        { "version huge", "{\"v\":1e300,\"id\":\"r1\"}", "Unsupported protocol version.", "", "" },
        { "version wraps to one in 32 bits", "{\"v\":4294967297}", "Unsupported protocol version.", "", "" },
        { "compatibility 2", "{\"v\":1,\"id\":\"r1\",\"cmd\":\"ping\",\"compatibilityVersion\":2}",
          "Unsupported compatibility version.", "r1", "ping" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = parse (c.line);
        EXPECT_FALSE (p.ok);
        EXPECT_EQ (p.error, c.error);
        EXPECT_EQ (p.request.id, c.id);
        EXPECT_EQ (p.request.cmd, c.cmd);
    }
}

TEST (CommandRequest, VersionsConvertWhateverTheirType)
{
    // Accepted whatever the JSON type: the text "1", 1.9 truncated to 1, true as 1, and a null
    // compatibilityVersion taken as absent; text after the closing brace is accepted as well.
    const char* lines[] = {
        "{\"v\":\"1\"}",
        "{\"v\":1.9}",
        "{\"v\":1.0,\"compatibilityVersion\":null}",
        "{\"v\":true,\"compatibilityVersion\":\"1\"}",
        "{\"v\":1} and text after it",
    };

    for (auto* line : lines)
    {
        SCOPED_TRACE (line);
        auto p = parse (line);
        EXPECT_TRUE (p.ok) << p.error;
        EXPECT_EQ (p.request.compatibilityVersion, 1);
    }
}

TEST (CommandRequest, ReadsEveryMemberByItsRule)
{
    // One line setting every member, many of them in a different JSON type, to trace each
    // conversion: id 7 becomes the text "7", "12" becomes revision 12, "yes" makes makeDefault
    // true, 24.7 truncates bitDepth to 24, a warpedGeneration of 0 still sets hasWarpedGeneration,
    // stoppedReason "length" sets stoppedForLength, on 0 still sets hasOn, and unknownKey is
    // skipped.
    auto p = parse (R"({"v":1,"id":7,"cmd":"editSelectClip","runtimeId":"rt","launcherId":"ln",
        "runtimeLifecycleId":"helper-x","expectedRuntimeRevision":"12","sessionId":"s1","lifecycleId":"lc",
        "projectId":"p","projectPath":"/p.als","integrationId":"i","makeDefault":"yes","product":"EDIT",
        "sampleRate":"48000","bitDepth":24.7,"dubNumber":"2","operationId":"op","warpedSourcePath":"/a",
        "warpedCopyPath":"/b","warpedSelectionFingerprint":"sf","warpedHostFingerprint":"hf",
        "warpedUndoProof":"up","warpedRestoreProof":"rp","warpedPhase":"copied","warpedGeneration":0,
        "warpedSigNum":3,"warpedSigDen":4,"resultProvided":1,"operationOk":true,"recovered":"true",
        "recoveryDegraded":0,"unchanged":false,"oldClipDeleted":true,"stoppedBeforeChange":true,
        "changedDub":0,"stoppedReason":"length","failure":"f","editorId":"e","gainDisplay":"0 dB",
        "on":0,"tempo":120.5,"clipStartProjectSample":"16588800000","clipLengthSamples":4.8e9,
        "channelCount":2,"editBridgeCount":1,"unknownKey":{"x":1}})");

    ASSERT_TRUE (p.ok) << p.error;
    auto& r = p.request;
    EXPECT_EQ (r.id, "7");
    EXPECT_EQ (r.cmd, "editSelectClip");
    EXPECT_EQ (r.runtimeId, "rt");
    EXPECT_EQ (r.launcherId, "ln");
    EXPECT_EQ (r.runtimeLifecycleId, "helper-x");
    EXPECT_TRUE (r.hasExpectedRuntimeRevision);
    EXPECT_EQ (r.expectedRuntimeRevision, 12);
    EXPECT_EQ (r.sessionId, "s1");
    EXPECT_EQ (r.lifecycleId, "lc");
    EXPECT_EQ (r.projectId, "p");
    EXPECT_EQ (r.projectPath, "/p.als");
    EXPECT_EQ (r.integrationId, "i");
    EXPECT_TRUE (r.makeDefault);
    EXPECT_EQ (r.product, "EDIT");
    EXPECT_EQ (r.sampleRate, 48000.0);
    EXPECT_EQ (r.bitDepth, 24);
    EXPECT_EQ (r.dubNumber, 2);
    EXPECT_EQ (r.operationId, "op");
    EXPECT_EQ (r.warpedSourcePath, "/a");
    EXPECT_EQ (r.warpedCopyPath, "/b");
    EXPECT_EQ (r.warpedSelectionFingerprint, "sf");
    EXPECT_EQ (r.warpedHostFingerprint, "hf");
    EXPECT_EQ (r.warpedUndoProof, "up");
    EXPECT_EQ (r.warpedRestoreProof, "rp");
    EXPECT_EQ (r.warpedPhase, "copied");
    EXPECT_TRUE (r.hasWarpedGeneration);
    EXPECT_EQ (r.warpedGeneration, 0);
    EXPECT_EQ (r.warpedSigNum, 3);
    EXPECT_EQ (r.warpedSigDen, 4);
    EXPECT_TRUE (r.resultProvided);
    EXPECT_TRUE (r.operationOk);
    EXPECT_TRUE (r.recovered);
    EXPECT_FALSE (r.recoveryDegraded);
    EXPECT_FALSE (r.unchanged);
    EXPECT_TRUE (r.oldClipDeleted);
    EXPECT_TRUE (r.stoppedBeforeChange);
    EXPECT_EQ (r.changedDub, 0);
    EXPECT_TRUE (r.stoppedForLength);
    EXPECT_EQ (r.failure, "f");
    EXPECT_EQ (r.editorId, "e");
    EXPECT_EQ (r.gainDisplay, "0 dB");
    EXPECT_TRUE (r.hasOn);
    EXPECT_FALSE (r.on);
    EXPECT_EQ (r.tempo, 120.5);
    // Sample positions beyond a day at 192 kHz are refused (see the out-of-range test); the
    // saturation of larger numbers is the JSON reader's own rule.
    EXPECT_EQ (r.clipStartProjectSample, 16588800000LL);
    // 4.8e9 is below 16588800000, the samples in a day at 192 kHz (86400 × 192000), so it parses
    // exactly as 4800000000.
    EXPECT_EQ (r.clipLengthSamples, 4800000000LL);
    EXPECT_EQ (r.channelCount, 2);
    EXPECT_EQ (r.editBridgeCount, 1);
}

TEST (CommandRequest, SmallRulesOfSingleMembers)
{
    // Each case appends its members to a bare version-1 object and runs its own check on the
    // parsed request.
    struct Case { const char* name; const char* extra; std::function<void (const bridge::CommandRequest&)> check; };
    // dubNumber below 1 falls to 0 while changedDub 3.5 truncates to 3; stoppedReason matches only
    // the exact lowercase "length"; any non-zero on is true and null counts as absent; 1e999
    // saturates warpedGeneration at the int64 maximum, and 32-bit members saturate at their limits
    // in both directions, whether given as numbers or text; null text reads as empty, while false
    // reads as "0".
    const Case cases[] = {
        { "dubNumber below 1", "\"dubNumber\":-3,\"changedDub\":0",
          [] (auto& r) { EXPECT_EQ (r.dubNumber, 0); EXPECT_EQ (r.changedDub, 0); } },
        { "dubNumber as text", "\"dubNumber\":\"2\",\"changedDub\":3.5",
          [] (auto& r) { EXPECT_EQ (r.dubNumber, 2); EXPECT_EQ (r.changedDub, 3); } },
        { "stoppedReason with a capital", "\"stoppedReason\":\"Length\"",
          [] (auto& r) { EXPECT_FALSE (r.stoppedForLength); } },
        { "stoppedReason with blanks", "\"stoppedReason\":\" length\"",
          [] (auto& r) { EXPECT_FALSE (r.stoppedForLength); } },
        { "on true", "\"on\":true", [] (auto& r) { EXPECT_TRUE (r.hasOn); EXPECT_TRUE (r.on); } },
        { "on 0", "\"on\":0", [] (auto& r) { EXPECT_TRUE (r.hasOn); EXPECT_FALSE (r.on); } },
        { "on 0.5", "\"on\":0.5", [] (auto& r) { EXPECT_TRUE (r.hasOn); EXPECT_TRUE (r.on); } },
        { "on null", "\"on\":null", [] (auto& r) { EXPECT_FALSE (r.hasOn); EXPECT_FALSE (r.on); } },
        { "no on", "\"x\":1", [] (auto& r) { EXPECT_FALSE (r.hasOn); } },
        { "expected revision null", "\"expectedRuntimeRevision\":null",
          [] (auto& r) { EXPECT_FALSE (r.hasExpectedRuntimeRevision); } },
        { "warped generation huge", "\"warpedGeneration\":1e999",
          [] (auto& r) { EXPECT_TRUE (r.hasWarpedGeneration); EXPECT_EQ (r.warpedGeneration, std::numeric_limits<std::int64_t>::max()); } },
        { "integers far out of range", "\"bitDepth\":-1e20,\"channelCount\":99999999999999999999,\"editBridgeCount\":\"-99999999999\"",
          [] (auto& r) {
              EXPECT_EQ (r.bitDepth, std::numeric_limits<std::int32_t>::min());
              EXPECT_EQ (r.channelCount, std::numeric_limits<std::int32_t>::max());
              EXPECT_EQ (r.editBridgeCount, std::numeric_limits<std::int32_t>::min());
          } },
        { "null text", "\"id\":null,\"cmd\":false", [] (auto& r) { EXPECT_EQ (r.id, ""); EXPECT_EQ (r.cmd, "0"); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = parse (juce::String ("{\"v\":1,") + c.extra + "}");
        ASSERT_TRUE (p.ok) << p.error;
        c.check (p.request);
    }
}

TEST (CommandRequest, AClipObjectGivesAbsentKeysTheirZeroValue)
{
    // A clip object, even a partial one, starts from zero for absent keys, so gain becomes 0.0 and
    // the indices 0; only a missing clip, or one that is not an object, keeps the ClipAssignment
    // defaults of gain 0.4 and indices -1.
    auto p = parse (R"({"v":1,"clip":{"name":"Vox","filePath":"/a.wav"}})");
    ASSERT_TRUE (p.ok);
    EXPECT_EQ (p.request.clip.name, "Vox");
    EXPECT_EQ (p.request.clip.gain, 0.0);
    EXPECT_EQ (p.request.clip.trackIndex, 0);
    EXPECT_EQ (p.request.clip.slotIndex, 0);
    EXPECT_EQ (p.request.clip.color, 0);

    for (auto* notAnObject : { "null", "3", "\"clip\"", "[1]" })
    {
        SCOPED_TRACE (notAnObject);
        auto q = parse (juce::String ("{\"v\":1,\"clip\":") + notAnObject + "}");
        ASSERT_TRUE (q.ok);
        EXPECT_EQ (q.request.clip.gain, 0.4);
        EXPECT_EQ (q.request.clip.trackIndex, -1);
    }
}

TEST (CommandRequest, ReadsEveryClipMember)
{
    // parseClip applies the same conversions to one parsed clip: slotIndex "2" becomes 2, and
    // "true" and 1 become true. Peaks convert one by one, so text becomes a number, 1e300
    // overflows float to infinity and null becomes 0.
    auto clip = bridge::parseClip (bridge::parseJson (R"({"name":"Vox","track":"T1","filePath":"/f.wav",
        "liveFilePath":"/lf.wav","liveClipPath":"live_set tracks 1","startBeats":4.5,"lengthBeats":8,
        "sampleRate":44100,"bitDepth":24,"isArrangement":true,"confirmed":1,"wasWarped":"true",
        "durationSeconds":2.25,"waveformPeaks":[0.5,"0.25",-3,1e300,null],"lifecycleId":"lc","clipId":"c9",
        "trackIndex":3,"slotIndex":"2","stateCaptured":true,"startMarker":1.5,"endMarker":9.5,"gain":0.7,
        "color":16711680,"warping":true,"looping":true,"muted":true,"pitchCoarse":-12,"pitchFine":25,
        "sampleStart":100,"sampleEnd":2000,"sampleRangeResolved":true,"arrangementPadded":true,
        "padLeadSamples":10,"padSourceSamples":20,"padWindowSamples":30,"stretched":true,"spanSeconds":1.5,
        "warpMapping":"[1,2]"})"));

    EXPECT_EQ (clip.name, "Vox");
    EXPECT_EQ (clip.track, "T1");
    EXPECT_EQ (clip.filePath, "/f.wav");
    EXPECT_EQ (clip.liveFilePath, "/lf.wav");
    EXPECT_EQ (clip.liveClipPath, "live_set tracks 1");
    EXPECT_EQ (clip.startBeats, 4.5);
    EXPECT_EQ (clip.lengthBeats, 8.0);
    EXPECT_EQ (clip.sampleRate, 44100.0);
    EXPECT_EQ (clip.bitDepth, 24);
    EXPECT_TRUE (clip.isArrangement);
    EXPECT_TRUE (clip.confirmed);
    EXPECT_TRUE (clip.wasWarped);
    EXPECT_EQ (clip.durationSeconds, 2.25);
    ASSERT_EQ (clip.waveformPeaks.size(), 5u);
    EXPECT_EQ (clip.waveformPeaks[0], 0.5f);
    EXPECT_EQ (clip.waveformPeaks[1], 0.25f);
    EXPECT_EQ (clip.waveformPeaks[2], -3.0f); // not clamped here
    EXPECT_EQ (clip.waveformPeaks[3], std::numeric_limits<float>::infinity());
    EXPECT_EQ (clip.waveformPeaks[4], 0.0f);
    EXPECT_EQ (clip.lifecycleId, "lc");
    EXPECT_EQ (clip.clipId, "c9");
    EXPECT_EQ (clip.trackIndex, 3);
    EXPECT_EQ (clip.slotIndex, 2);
    EXPECT_TRUE (clip.stateCaptured);
    EXPECT_EQ (clip.startMarker, 1.5);
    EXPECT_EQ (clip.endMarker, 9.5);
    EXPECT_EQ (clip.gain, 0.7);
    EXPECT_EQ (clip.color, 16711680);
    EXPECT_TRUE (clip.warping);
    EXPECT_TRUE (clip.looping);
    EXPECT_TRUE (clip.muted);
    EXPECT_EQ (clip.pitchCoarse, -12);
    EXPECT_EQ (clip.pitchFine, 25);
    EXPECT_EQ (clip.sampleStart, 100.0);
    EXPECT_EQ (clip.sampleEnd, 2000.0);
    EXPECT_TRUE (clip.sampleRangeResolved);
    EXPECT_TRUE (clip.arrangementPadded);
    EXPECT_EQ (clip.padLeadSamples, 10.0);
    EXPECT_EQ (clip.padSourceSamples, 20.0);
    EXPECT_EQ (clip.padWindowSamples, 30.0);
    EXPECT_TRUE (clip.stretched);
    EXPECT_EQ (clip.spanSeconds, 1.5);
    EXPECT_EQ (clip.warpMapping, "[1,2]");
}

TEST (CommandRequest, WarpMappingKeepsTextAndWritesOtherValuesBack)
{
    struct Case { const char* json; const char* expected; };
    // Text is kept as is and null or absence leaves it empty; any other value is written back as
    // JSON, so 42 becomes "42".
    const Case cases[] = {
        { "{\"warpMapping\":\"text as is\"}", "text as is" },
        { "{\"warpMapping\":null}", "" },
        { "{}", "" },
        { "{\"warpMapping\":42}", "42" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        EXPECT_EQ (bridge::parseClip (bridge::parseJson (c.json)).warpMapping, c.expected);
    }

    // An object mapping is written back on a single line, with no newline, and parses again to the
    // same markers.
    auto object = bridge::parseClip (bridge::parseJson (R"({"warpMapping":{"markers":[{"beat":0,"sec":0.5}]}})"));
    auto back = bridge::parseJson (object.warpMapping);
    EXPECT_FALSE (object.warpMapping.containsChar ('\n'));
    EXPECT_EQ ((double) back["markers"][0]["sec"], 0.5);
    EXPECT_EQ ((int) back["markers"][0]["beat"], 0);
}

TEST (CommandRequest, ClipsReplaceAClipWithoutAFilePath)
{
    // Three entries, the last not an object, which still yields a default clip, so list positions
    // stay aligned with the JSON.
    const char* clips = R"("clips":[{"name":"A","filePath":"/a.wav"},{"name":"B","filePath":"/b.wav"},7])";

    // The single clip has no filePath, so the first list entry takes its place.
    auto empty = parse (juce::String ("{\"v\":1,\"clip\":{\"name\":\"X\"},") + clips + "}");
    ASSERT_TRUE (empty.ok);
    ASSERT_EQ (empty.request.clips.size(), 3u);
    EXPECT_EQ (empty.request.clips[1].name, "B");
    EXPECT_EQ (empty.request.clips[2].gain, 0.4); // not an object: a default clip
    EXPECT_EQ (empty.request.clip.name, "A");
    EXPECT_EQ (empty.request.clip.filePath, "/a.wav");

    // With a filePath the single clip is kept over the list.
    auto kept = parse (juce::String ("{\"v\":1,\"clip\":{\"name\":\"X\",\"filePath\":\"/x.wav\"},") + clips + "}");
    ASSERT_TRUE (kept.ok);
    EXPECT_EQ (kept.request.clip.name, "X");

    // A clips value that is not an array yields no list and leaves the single clip alone.
    auto notArray = parse ("{\"v\":1,\"clip\":{\"name\":\"X\"},\"clips\":{\"name\":\"A\"}}");
    ASSERT_TRUE (notArray.ok);
    EXPECT_TRUE (notArray.request.clips.empty());
    EXPECT_EQ (notArray.request.clip.name, "X");
}

TEST (CommandRequest, ClipNumbersOutsideADayLongArrangementAreRefusedWhereTheyAreRead)
{
    const juce::String outOfRange = "The clip's position in Live is out of range. Set the clip again, then retry.";
    struct Case
    {
        const char* name;
        const char* json; // after {"v":1,"cmd":"setGuide",
        bool ok;
    };
    // Limits traced from the rows: beats up to 1438560, the minutes of a day at 999 BPM (1440 ×
    // 999), and samples up to 16588800000 (86400 × 192000), both inclusive and in both signs; one
    // past either, any infinity, or spanSeconds over 86400 is refused. The check covers every clip
    // of a list and the top-level tempo and sample numbers, and numbers given as text are
    // converted first.
    const Case cases[] {
        { "ordinary numbers", "\"clip\":{\"startBeats\":8,\"sampleStart\":1000,\"sampleEnd\":48000}", true },
        { "the last beat of a day at 999 BPM", "\"clip\":{\"startBeats\":1438560,\"lengthBeats\":-1438560}", true },
        { "the last sample of a day at 192 kHz", "\"clip\":{\"sampleEnd\":16588800000,\"padWindowSamples\":-16588800000}", true },
        { "a start in beats past it", "\"clip\":{\"startBeats\":1e308}", false },
        { "an infinite length", "\"clip\":{\"lengthBeats\":1e400}", false },
        { "a start marker past it", "\"clip\":{\"startMarker\":-1438561}", false },
        { "an end marker past it", "\"clip\":{\"endMarker\":2e6}", false },
        { "a sample start past it", "\"clip\":{\"sampleStart\":16588800001}", false },
        { "a sample end past it", "\"clip\":{\"sampleEnd\":-9.3e18}", false },
        { "a padded window past it", "\"clip\":{\"padLeadSamples\":1e19}", false },
        { "seconds past a day", "\"clip\":{\"spanSeconds\":86401}", false },
        { "an infinite rate", "\"clip\":{\"sampleRate\":-1e999}", false },
        { "a clip of the list", "\"clips\":[{\"filePath\":\"/a.wav\"},{\"sampleEnd\":1e300}]", false },
        { "an infinite tempo", "\"tempo\":1e999", false },
        { "a project sample past it", "\"clipStartProjectSample\":9000000000000000000", false },
        { "a length in samples past it", "\"clipLengthSamples\":-16588800001", false },
        { "numbers as text are read the same way", "\"clip\":{\"startBeats\":\"1e308\"}", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every row shares one prefix, with its members appended before the closing brace; a pass
        // must leave the error empty.
        const auto p = parse (juce::String ("{\"v\":1,\"id\":\"r1\",\"cmd\":\"setGuide\",") + c.json + "}");
        EXPECT_EQ (p.ok, c.ok);
        EXPECT_EQ (p.error, c.ok ? juce::String() : outOfRange);
    }
}

TEST (CommandRequest, ATempoOrARateNoLiveSetHoldsIsRefusedAndZeroStillMeansNotSent)
{
    const juce::String outOfRange = "The clip's position in Live is out of range. Set the clip again, then retry.";
    struct Case
    {
        const char* json; // after {"v":1,"cmd":"commit",
        bool ok;
    };
    // Tempo must lie in 20 to 999 and every sample rate, top-level, in the clip or in any listed
    // clip, in 1000 to 768000, both ends inclusive; zero or null means not sent and passes, while
    // tiny positive, negative or text values outside the ranges are refused with the same message.
    const Case cases[] {
        { "\"tempo\":1e-300", false },
        { "\"tempo\":-120", false },
        { "\"tempo\":19.99", false },
        { "\"tempo\":1000", false },
        { "\"tempo\":\"5e-7\"", false },
        { "\"sampleRate\":999", false },
        { "\"sampleRate\":768001", false },
        { "\"sampleRate\":-48000", false },
        { "\"clip\":{\"sampleRate\":999}", false },
        { "\"clips\":[{\"filePath\":\"/a.wav\",\"sampleRate\":48000},{\"sampleRate\":1e-300}]", false },
        { "\"tempo\":0,\"sampleRate\":0,\"clip\":{\"sampleRate\":0}", true },
        { "\"tempo\":null,\"sampleRate\":null", true },
        { "\"tempo\":20,\"sampleRate\":1000,\"clip\":{\"sampleRate\":1000}", true },
        { "\"tempo\":999,\"sampleRate\":768000,\"clips\":[{\"sampleRate\":768000}]", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto p = parse (juce::String ("{\"v\":1,\"id\":\"r1\",\"cmd\":\"commit\",") + c.json + "}");
        EXPECT_EQ (p.ok, c.ok);
        EXPECT_EQ (p.error, c.ok ? juce::String() : outOfRange);
    }
}

TEST (CommandRequest, CommandSets)
{
    // isEditCommand matches these exact names, case-sensitively; the near misses below differ only
    // in case or wording and are refused.
    const char* edit[] = { "editSelectClip", "editOpenEditor", "editEngage", "editCommit", "editCommitResult",
                           "editRevert", "editRevertResult", "editCloseSession", "editEditors", "editSelectEditor",
                           "editWarpedConsolidate", "editWarpedMarkCopied", "editWarpedAuthorizeUndo",
                           "editWarpedAuthorizeRollback", "editWarpedComplete", "editWarpedAbort",
                           "editWarpedRecoveryPreflight" };
    for (auto* cmd : edit)
        EXPECT_TRUE (bridge::isEditCommand (cmd)) << cmd;
    for (auto* cmd : { "EditCommit", "editcommit", "commit", "edit", "editWarpedPrepare", "" })
        EXPECT_FALSE (bridge::isEditCommand (cmd)) << cmd;

    // The result commands of both the plain and the edit form count as finalizations; commit and
    // editCommit do not, and neither does a capitalised name.
    for (auto* cmd : { "commitResult", "revertResult", "editCommitResult", "editRevertResult" })
        EXPECT_TRUE (bridge::isReplacementFinalizationCommand (cmd)) << cmd;
    for (auto* cmd : { "commit", "editCommit", "CommitResult" })
        EXPECT_FALSE (bridge::isReplacementFinalizationCommand (cmd)) << cmd;

    // The batch set is addDubs and setDubs, the clear set clearDub and clearDubs; a single addDub
    // and clearGuide fall outside them.
    EXPECT_TRUE (bridge::isDubBatchCommand ("addDubs"));
    EXPECT_TRUE (bridge::isDubBatchCommand ("setDubs"));
    EXPECT_FALSE (bridge::isDubBatchCommand ("addDub"));
    EXPECT_TRUE (bridge::isDubClearCommand ("clearDub"));
    EXPECT_TRUE (bridge::isDubClearCommand ("clearDubs"));
    EXPECT_FALSE (bridge::isDubClearCommand ("clearGuide"));
}

TEST (CommandRequest, MessagesAreWordedForTheEditProduct)
{
    // The rewrite happens only for edit commands, and only for a leading "ALIGN " with its space:
    // "ALIGNED", a bare "ALIGN" and an ALIGN in mid-sentence are left as they are.
    const juce::String busy ("ALIGN is busy. Wait for the current operation to finish.");
    EXPECT_EQ (bridge::messageForProduct (busy, "editCommit"), "EDIT is busy. Wait for the current operation to finish.");
    EXPECT_EQ (bridge::messageForProduct (busy, "commit"), busy);
    EXPECT_EQ (bridge::messageForProduct ("ALIGNED takes.", "editCommit"), "ALIGNED takes.");
    EXPECT_EQ (bridge::messageForProduct ("ALIGN", "editCommit"), "ALIGN");
    EXPECT_EQ (bridge::messageForProduct ("ALIGN ", "editCommit"), "EDIT ");
    EXPECT_EQ (bridge::messageForProduct ("The ALIGN step failed.", "editCommit"), "The ALIGN step failed.");
}
