/*
 * Exercises how recovery records are written, read and located. recoveryRecordText and
 * writeRecoveryRecordAtomically produce one JSON line ending in CRLF. readRecoveryRecord parses a
 * record back and reports it as read, refused or missing, with a sentence in its error string.
 * Most refusal tests serialise validRecord, rewrite one key through the JSON layer and compare the
 * result code and exact sentence. Later tests set signature matches against content matches, find
 * a record by session and operation id, and check which artifact names are protected or
 * disposable.
 */
#include "storage/RecordTestSupport.h"
#include "support/TestSupport.h"

#include "bridge/JsonValue.h"

#include <gtest/gtest.h>

using namespace clipreplacement;
using zarn::test::validRecord;

namespace
{
// Rewrites one key of a valid record's JSON (or removes it when the value is empty) and
// returns the read result and sentence.
struct Edit
{
    const char* name;
    std::function<void (juce::DynamicObject&)> change;
    // The expected read result as an int: the table uses 0 for accepted and 2 for refused.
    int result;
    // The exact refusal sentence, which is ignored when the result is 0.
    const char* sentence;
};

std::pair<int, juce::String> readEdited (const juce::File& folder, const RecoveryRecord& base, const Edit& edit)
{
    // Each edit starts from a fresh serialisation of base, so edits never pile up on one another.
    auto root = bridge::parseJson (recoveryRecordText (base));
    edit.change (*root.getDynamicObject());
    auto file = folder.getChildFile ("edited.json");
    // The rewritten line gets the writer's CRLF ending, as checked in
    // WritesOneLineAndReadsBackEveryField.
    file.replaceWithText (bridge::writeJsonLine (root) + "\r\n");
    RecoveryRecord out;
    juce::String error;
    auto result = readRecoveryRecord (file, out, error);
    return { result, error };
}

juce::DynamicObject& objectAt (juce::DynamicObject& root, const char* key)
{
    // This assumes the key holds an object; it is used to reach nested signatures such as prepared
    // and active.
    return *root.getProperty (key).getDynamicObject();
}
} // namespace

TEST (RecoveryRecord, WritesOneLineAndReadsBackEveryField)
{
    zarn::test::TemporaryFolder temp;
    auto r = validRecord (temp.path());
    r.state = "pendingCommit";
    r.pendingPath = temp.file ("aligned-1.wav").getFullPathName();
    r.pending = inspectFileSignature (zarn::test::writeSmallWav (temp.file ("aligned-1.wav"), 1234567));
    r.guidePath = "/g.wav";
    r.clipName = "Lead";
    r.timeSigNumerator = 6;
    r.timeSigDenominator = 8;
    r.clipSnapshot.stretched = true;
    r.clipSnapshot.spanSeconds = 2.5;
    r.clipSnapshot.warpMapping = "[[0,0]]";
    r.guide.path = "/g.wav";
    // 2^53 - 1 is 9007199254740991, the same value given to frames below, so both 64-bit fields
    // must survive JSON numbers without rounding.
    r.guide.size = (std::int64_t (1) << 53) - 1; // largest exact double integer
    r.guide.frames = 9007199254740991;

    auto file = temp.file ("session/recovery.json");
    juce::String error;
    ASSERT_TRUE (writeRecoveryRecordAtomically (file, r, error)) << error;

    auto text = file.loadFileAsString();
    EXPECT_TRUE (text.endsWith ("}\r\n"));
    // The only "\n" is the final character, so the whole record sits on one line.
    EXPECT_EQ (text.indexOf ("\n"), text.length() - 1);
    EXPECT_TRUE (text.startsWith ("{\"version\": 1, \"sessionId\": "));
    // The frame count is written in exponent form (1234567 as 1.234567e6), yet it must read back
    // as the exact integer below.
    EXPECT_TRUE (text.contains ("\"frames\": 1.234567e6")) << text; // the writer's floating-point form

    RecoveryRecord back;
    ASSERT_EQ (readRecoveryRecord (file, back, error), recordRead) << error;
    EXPECT_EQ (back.operationId, "op-1");
    EXPECT_EQ (back.pending.frames, 1234567);
    EXPECT_EQ (back.pending.size, r.pending.size);
    EXPECT_EQ (back.prepared.modifiedMilliseconds, r.prepared.modifiedMilliseconds);
    EXPECT_EQ (back.guide.size, r.guide.size);
    EXPECT_EQ (back.guide.frames, r.guide.frames);
    EXPECT_EQ (back.timeSigNumerator, 6);
    EXPECT_EQ (back.clipName, "Lead");
    EXPECT_EQ (back.clipSnapshot.name, "Take 3");
    EXPECT_TRUE (back.clipSnapshot.stretched);
    EXPECT_EQ (back.clipSnapshot.warpMapping, "[[0,0]]");
    EXPECT_EQ (back.trackIndex, 2);
}

TEST (RecoveryRecord, OptionalKeysAreLeftOut)
{
    zarn::test::TemporaryFolder temp;
    auto r = validRecord (temp.path());
    r.timeSigNumerator = 4;
    // A zero denominator leaves the time signature out entirely, including the non-zero numerator.
    // An empty clipName and an unstretched snapshot are left out too.
    r.timeSigDenominator = 0;
    auto text = recoveryRecordText (r);
    EXPECT_FALSE (text.contains ("clipName"));
    EXPECT_FALSE (text.contains ("timeSig"));
    EXPECT_FALSE (text.contains ("stretched"));
}

TEST (RecoveryRecord, ReaderRefusals)
{
    zarn::test::TemporaryFolder temp;
    auto base = validRecord (temp.path());
    // These factories build Edit changes that set a key, remove a key, or set the state string.
    auto setKey = [] (const char* key, juce::var value) { return [key, value] (juce::DynamicObject& o) { o.setProperty (key, value); }; };
    auto removeKey = [] (const char* key) { return [key] (juce::DynamicObject& o) { o.removeProperty (key); }; };
    auto setState = [] (const char* state) { return [state] (juce::DynamicObject& o) { o.setProperty ("state", state); }; };

    // Several different causes share each of these sentences, so the table checks the refusal and
    // its wording, not which check fired.
    const juce::String trackSentence ("The recovery record has a fractional, non-finite, or out-of-range track index or beat value.");
    const juce::String signatureSentence ("The recovery record has a fractional, non-finite, or out-of-range value in a stored file signature.");
    const juce::String pendingSentence ("The recovery record for pending operation is missing required operation fields.");
    const juce::String incomplete ("The recovery record is incomplete or has invalid file signatures.");

    // The track index is accepted as 2.0 but refused when fractional, text, boolean, missing or
    // 2^32 and above. maxStoredBeats itself is accepted and anything past it is refused. -1e300
    // gets the range sentence while -1 gets the boundary sentence, so the range check runs first.
    // Version 2 parses but is unsupported. pending is needed only in pendingCommit, yet a pending
    // object that is present must be a complete signature. A numerator of 4.0 is accepted.
    const Edit edits[] = {
        { "valid as written", [] (juce::DynamicObject&) {}, 0, "" },
        { "track index 2.0", setKey ("trackIndex", 2.0), 0, "" },
        { "track index 2.5", setKey ("trackIndex", 2.5), 2, trackSentence.toRawUTF8() },
        { "track index as text", setKey ("trackIndex", "2"), 2, trackSentence.toRawUTF8() },
        { "track index true", setKey ("trackIndex", true), 2, trackSentence.toRawUTF8() },
        { "track index missing", removeKey ("trackIndex"), 2, trackSentence.toRawUTF8() },
        { "track index past 32 bits", setKey ("trackIndex", 4294967296.0), 2, trackSentence.toRawUTF8() },
        // Beat values past the limit cannot be counted in bars or frames: refused, not cut.
        { "start at the beat limit", setKey ("startBeats", maxStoredBeats), 0, "" },
        { "start past the beat limit", setKey ("startBeats", 1.0e300), 2, trackSentence.toRawUTF8() },
        { "length past the beat limit", setKey ("lengthBeats", maxStoredBeats * 2), 2, trackSentence.toRawUTF8() },
        { "start far below zero", setKey ("startBeats", -1.0e300), 2, trackSentence.toRawUTF8() },
        { "version 2", setKey ("version", 2), 2, "The recovery record version (2) is not supported." },
        { "version 1.5", setKey ("version", 1.5), 2, "The recovery record version is missing, fractional, non-finite, or out of range." },
        { "version missing", removeKey ("version"), 2, "The recovery record version is missing, fractional, non-finite, or out of range." },
        { "state not a string", setKey ("state", 3), 2, "The recovery record is missing required properties or has invalid types." },
        { "activePath missing", removeKey ("activePath"), 2, "The recovery record is missing required properties or has invalid types." },
        { "unknown state", setState ("finished"), 2, "The recovery record has an unknown state: finished" },
        { "negative start", setKey ("startBeats", -1.0), 2, "The recovery record has invalid track or beat boundaries." },
        { "zero length", setKey ("lengthBeats", 0), 2, "The recovery record has invalid track or beat boundaries." },
        { "empty session id", setKey ("sessionId", ""), 2, incomplete.toRawUTF8() },
        { "source signature missing", removeKey ("source"), 2, incomplete.toRawUTF8() },
        { "pending absent in prepared", removeKey ("pending"), 0, "" },
        { "pending absent in pendingCommit", [] (juce::DynamicObject& o) { o.setProperty ("state", "pendingCommit"); o.removeProperty ("pending"); }, 2, pendingSentence.toRawUTF8() },
        { "pending is an empty object", setKey ("pending", juce::var (new juce::DynamicObject())), 2, signatureSentence.toRawUTF8() },
        { "fractional frames", [] (juce::DynamicObject& o) { objectAt (o, "prepared").setProperty ("frames", 10.5); }, 2, signatureSentence.toRawUTF8() },
        { "size as text", [] (juce::DynamicObject& o) { objectAt (o, "active").setProperty ("size", "100"); }, 2, signatureSentence.toRawUTF8() },
        { "time signature 4.0 ignored", [] (juce::DynamicObject& o) { o.setProperty ("timeSigNumerator", 4.0); o.setProperty ("timeSigDenominator", 4); }, 0, "" },
    };

    for (auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        auto [result, sentence] = readEdited (temp.path(), base, edit);
        EXPECT_EQ (result, edit.result);
        // The sentence is compared only for refusals; for accepted edits error is not checked.
        if (edit.result != 0)
        {
            EXPECT_EQ (sentence, juce::String (edit.sentence));
        }
    }
}

TEST (RecoveryRecord, WholeFileRefusals)
{
    zarn::test::TemporaryFolder temp;
    struct Case { const char* name; const char* text; const char* sentence; };
    // Whitespace alone counts as empty. An array parses but is refused as not valid JSON, like
    // truncated text. The last record lacks keys such as source, yet it is refused for the beat
    // value 1e999, so the beat check comes before the completeness checks.
    const Case cases[] = {
        { "blanks and line breaks", "  \r\n \n", "The recovery record is empty." },
        { "array", "[1, 2]", "The recovery record is not valid JSON." },
        { "not JSON", "{\"version\": ", "The recovery record is not valid JSON." },
        { "non-finite beat", "{\"version\": 1, \"state\": \"prepared\", \"sessionId\": \"s\", \"lifecycleId\": \"l\", \"preparedPath\": \"p\", \"activePath\": \"a\", \"trackIndex\": 1, \"startBeats\": 1e999, \"lengthBeats\": 1}",
          "The recovery record has a fractional, non-finite, or out-of-range track index or beat value." },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto file = temp.file ("r.json");
        file.replaceWithText (c.text);
        RecoveryRecord out;
        juce::String error;
        EXPECT_EQ (readRecoveryRecord (file, out, error), recordRefused);
        EXPECT_EQ (error, c.sentence);
    }

    RecoveryRecord out;
    juce::String error;
    // An absent file is recordMissing, a separate code from recordRefused, with its own sentence.
    EXPECT_EQ (readRecoveryRecord (temp.file ("none.json"), out, error), recordMissing);
    EXPECT_EQ (error, "No recovery record is present.");
}

TEST (RecoveryRecord, SignaturesTellCopiesFromTheFileItself)
{
    zarn::test::TemporaryFolder temp;
    auto original = zarn::test::writeSmallWav (temp.file ("a.wav"));
    auto stored = inspectFileSignature (original);
    ASSERT_TRUE (stored.isValid());
    EXPECT_TRUE (matchesFileSignature (original, stored));

    auto copy = temp.file ("copy.wav");
    ASSERT_TRUE (original.copyFileTo (copy));
    // A byte-identical copy at another path is not the recorded file by signature, though its
    // content still matches.
    EXPECT_FALSE (matchesFileSignature (copy, stored));
    EXPECT_TRUE (matchesFileContent (copy, stored));

    // Moving only the modification time by 5000 ms breaks the signature match but not the content
    // match.
    ASSERT_TRUE (original.setLastModificationTime (juce::Time (stored.modifiedMilliseconds + 5000)));
    EXPECT_FALSE (matchesFileSignature (original, stored));
    EXPECT_TRUE (matchesFileContent (original, stored));

    // A missing file gives an invalid signature and never matches the content.
    EXPECT_FALSE (inspectFileSignature (temp.file ("missing.wav")).isValid());
    EXPECT_FALSE (matchesFileContent (temp.file ("missing.wav"), stored));
}

// Live or a tool may rewrite a file of the same size within one second; the signature's
// time has milliseconds, so the rewrite is seen.
TEST (RecoveryRecord, ASameSizeRewriteWithinOneSecondIsNotTheRecordedFile)
{
    zarn::test::TemporaryFolder temp;
    auto file = zarn::test::writeSmallWav (temp.file ("a.wav"));
    const auto stored = inspectFileSignature (file);
    ASSERT_TRUE (stored.isValid());

    // Rewrite well within the second: 20 ms later, more than the file system's coarse
    // timestamp step (one kernel tick, up to 10 ms), so the new time differs in milliseconds.
    juce::Thread::sleep (20);
    // Rewriting the same frame count keeps the size equal, so only the millisecond time can tell
    // the two files apart.
    zarn::test::writeSmallWav (file);
    const auto now = inspectFileSignature (file);
    ASSERT_EQ (now.size, stored.size);
    EXPECT_NE (now.modifiedMilliseconds, stored.modifiedMilliseconds);
    EXPECT_FALSE (matchesFileSignature (file, stored));
    EXPECT_TRUE (matchesFileContent (file, stored));
}

TEST (RecoveryRecord, FindsTheRecordOfAnOperation)
{
    zarn::test::TemporaryFolder temp;
    auto sessions = temp.file ("sessions");
    auto r = validRecord (temp.path());
    // The ids contain '/' and ':', which the folder names used below write as '_'.
    r.sessionId = "s/1";
    r.operationId = "op:9";

    juce::String error;
    // A folder named after the session and its lifecycle, not the operation.
    ASSERT_TRUE (writeRecoveryRecordAtomically (sessions.getChildFile ("s_1-lifecycle/recovery.json"), r, error));
    auto other = r;
    other.operationId = "op:8";
    ASSERT_TRUE (writeRecoveryRecordAtomically (sessions.getChildFile ("s_1-op_8/recovery.json"), other, error));

    RecoveryRecord found;
    juce::File file;
    // op:9 is found in a folder whose name holds no operation id, so the lookup reads the record
    // contents instead of deriving a folder from the operation id alone.
    ASSERT_TRUE (findRecoveryRecordForOperation (sessions, "s/1", "op:9", found, file, error)) << error;
    EXPECT_EQ (file, sessions.getChildFile ("s_1-lifecycle/recovery.json"));
    ASSERT_TRUE (findRecoveryRecordForOperation (sessions, "s/1", "op:8", found, file, error));
    EXPECT_EQ (file, sessions.getChildFile ("s_1-op_8/recovery.json"));

    // An operation with no record fails with the "Files were kept." sentence. An empty session id
    // also fails.
    EXPECT_FALSE (findRecoveryRecordForOperation (sessions, "s/1", "op:7", found, file, error));
    EXPECT_EQ (error, "The recovery record does not match this operation. Files were kept.");
    EXPECT_FALSE (findRecoveryRecordForOperation (sessions, "", "op:9", found, file, error));
}

TEST (RecoveryRecord, DisposableAndProtectedNames)
{
    RecoveryRecord r;
    r.preparedPath = "/w/prepared-dub.wav";
    r.activePath = "/w/take.wav";
    r.source.path = "/w/source.wav";
    r.guidePath = "/w/guide.wav";

    // A pending path is disposable only when it is non-empty and differs from the prepared,
    // active, source and guide paths. The comparison is case-sensitive, so "Prepared-Dub" counts
    // as a different file.
    struct Case { const char* pending; bool disposable; };
    const Case cases[] = {
        { "", false }, { "/w/aligned-1.wav", true }, { "/w/take.wav", false }, { "/w/source.wav", false },
        { "/w/guide.wav", false }, { "/w/prepared-dub.wav", false },
        { "/w/Prepared-Dub.wav", true }, // another file on a case-sensitive file system
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.pending);
        r.pendingPath = c.pending;
        EXPECT_EQ (isDisposableReplacementFile (r), c.disposable);
    }

    // "recovery.json" is protected only in exactly this case. Names like prepared-dub.wav and
    // aligned-N.wav are protected in any case, while guide.wav is not.
    EXPECT_TRUE (isProtectedArtifactName ("recovery.json"));
    EXPECT_FALSE (isProtectedArtifactName ("Recovery.json"));
    EXPECT_TRUE (isProtectedArtifactName ("PREPARED-DUB.wav"));
    EXPECT_TRUE (isProtectedArtifactName ("Aligned-2.wav"));
    EXPECT_FALSE (isProtectedArtifactName ("guide.wav"));
}
