/*
 * Writes and reads the crash-safe record of one clip replacement, together with the file
 * signatures that identify its audio files. recoveryRecordText turns a record into one JSON line,
 * and writeRecoveryRecordAtomically stores it after making its folder. readRecoveryRecord parses
 * that line and refuses the whole record at the first failed check, using the strict number
 * readers below. findRecoveryRecordForOperation locates a record by session and operation, and the
 * remaining helpers decide which files a rollback may delete.
 */
#include "storage/RecoveryRecord.h"

#include "bridge/JsonValue.h"
#include "platform/AtomicFile.h"
#include "storage/AudioFileFacts.h"

#include <cmath>
#include <sys/stat.h>

namespace clipreplacement
{
namespace
{
    // isValidRecoveryState matches against this list by exact, case-sensitive string equality.
    const char* const validStates[] = { "prepared", "pendingCommit", "committed", "pendingRevert",
                                        "reverted", "recovered", "uncertain" };

    // To the millisecond: JUCE's modification time has whole seconds here, which would let a
    // same-size rewrite within one second pass for the recorded file.
    std::int64_t modificationMilliseconds (const juce::File& file)
    {
        // If stat fails, the JUCE time is used instead, at the coarser resolution the comment
        // above describes.
        struct stat info {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return file.getLastModificationTime().toMilliseconds();
#if defined(__APPLE__)
        // For example, tv_sec 10 and tv_nsec 987654321 give 10987 ms; the part below a millisecond
        // is truncated.
        return (std::int64_t) info.st_mtimespec.tv_sec * 1000 + info.st_mtimespec.tv_nsec / 1000000;
#else
        return (std::int64_t) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
#endif
    }

    // Only JSON number types pass; a string such as "5" or a boolean is not a number here.
    bool isJsonNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

    // A number that is an exact integer, taken through a double as the stored files were.
    bool exactIntegerAsDouble (const juce::var& v, double& out)
    {
        if (v.isInt() || v.isInt64())
        {
            out = (double) (juce::int64) v;
            return true;
        }
        if (v.isDouble())
        {
            auto d = (double) v;
            // Infinity, NaN and any fraction such as 2.5 are refused, while 3.0 stored as a double
            // is accepted as 3.
            if (! std::isfinite (d) || std::trunc (d) != d)
                return false;
            out = d;
            return true;
        }
        return false;
    }


    juce::var signatureObject (const FileSignature& s)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("path", s.path);
        o->setProperty ("size", (double) s.size);
        // 64-bit fields are written as doubles, so the readers later accept them through
        // exactIntegerAsDouble, and they stay exact only up to 2^53.
        o->setProperty ("modifiedMilliseconds", (double) s.modifiedMilliseconds);
        o->setProperty ("sampleRate", s.sampleRate);
        o->setProperty ("bitDepth", (int) s.bitDepth);
        o->setProperty ("channels", (int) s.channels);
        o->setProperty ("frames", (double) s.frames);
        return juce::var (o);
    }

    juce::var clipObject (const bridge::ClipAssignment& c)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", c.name);
        o->setProperty ("track", c.track);
        o->setProperty ("filePath", c.filePath);
        o->setProperty ("liveClipPath", c.liveClipPath);
        o->setProperty ("startBeats", c.startBeats);
        o->setProperty ("lengthBeats", c.lengthBeats);
        o->setProperty ("sampleRate", c.sampleRate);
        o->setProperty ("bitDepth", (int) c.bitDepth);
        o->setProperty ("isArrangement", c.isArrangement);
        o->setProperty ("lifecycleId", c.lifecycleId);
        o->setProperty ("clipId", c.clipId);
        o->setProperty ("trackIndex", (int) c.trackIndex);
        o->setProperty ("slotIndex", (int) c.slotIndex);
        o->setProperty ("stateCaptured", c.stateCaptured);
        o->setProperty ("startMarker", c.startMarker);
        o->setProperty ("endMarker", c.endMarker);
        o->setProperty ("gain", c.gain);
        o->setProperty ("color", (int) c.color);
        o->setProperty ("warping", c.warping);
        o->setProperty ("looping", c.looping);
        o->setProperty ("muted", c.muted);
        o->setProperty ("pitchCoarse", (int) c.pitchCoarse);
        o->setProperty ("pitchFine", (int) c.pitchFine);
        // The three stretch keys are written only for a stretched clip, so an unstretched snapshot
        // carries none of them.
        if (c.stretched)
        {
            o->setProperty ("stretched", true);
            o->setProperty ("spanSeconds", c.spanSeconds);
            o->setProperty ("warpMapping", c.warpMapping);
        }
        return juce::var (o);
    }

    bool parseSignature (const juce::var& value, FileSignature& out)
    {
        // The output is reset first. A missing or non-object signature is accepted as all zeros,
        // and isValid then rejects it wherever the reader requires a valid signature.
        out = {};
        if (value.getDynamicObject() == nullptr)
            return true;

        out.path = bridge::jsonToText (value.getProperty ("path", {}));
        // The checks stop at the first bad field; a missing key fails too, because getProperty
        // then returns a void var, which is not a number.
        return readExactInt64 (value, "size", out.size)
            && readExactInt64 (value, "modifiedMilliseconds", out.modifiedMilliseconds)
            && readFiniteDouble (value, "sampleRate", out.sampleRate)
            && readExactInt (value, "bitDepth", out.bitDepth)
            && readExactInt (value, "channels", out.channels)
            && readExactInt64 (value, "frames", out.frames);
    }

    bool samePlatformPath (const juce::String& a, const juce::String& b)
    {
        // An empty path never matches, so an empty guide or source path cannot make a pending file
        // look shared.
        if (a.isEmpty() || b.isEmpty())
            return false;
        if (juce::File::isAbsolutePath (a) && juce::File::isAbsolutePath (b))
            return juce::File (a) == juce::File (b); // the platform's own comparison
        // When either path is relative, only an exact string match counts.
        return a == b;
    }

    juce::String safeIdForFolder (const juce::String& id)
    {
        auto safe = id;
        // Each of these characters becomes '_', so different ids can share a folder name ("a/b"
        // and "a:b" both give "a_b"); recordMatches therefore checks the ids stored inside the
        // record.
        for (auto c : juce::String ("/\\?%*:|\"<>"))
            safe = safe.replaceCharacter (c, '_');
        return safe;
    }

    bool recordMatches (const juce::File& file, const juce::String& sessionId, const juce::String& operationId, RecoveryRecord& out)
    {
        // out is written only when the file reads cleanly and both ids match exactly; a refused or
        // foreign record leaves it untouched.
        if (! file.existsAsFile())
            return false;
        juce::String ignored;
        RecoveryRecord candidate;
        if (readRecoveryRecord (file, candidate, ignored) != recordRead)
            return false;
        if (candidate.sessionId != sessionId || candidate.operationId != operationId)
            return false;
        out = std::move (candidate);
        return true;
    }
} // namespace

bool FileSignature::isValid() const
{
    return path.isNotEmpty() && size > 0 && modifiedMilliseconds > 0 && sampleRate > 0.0
        && channels > 0 && frames > 0 && bitDepth > 0;
}

bool isValidRecoveryState (const juce::String& state)
{
    for (auto* s : validStates)
        if (state == s)
            return true;
    return false;
}

FileSignature inspectFileSignature (const juce::File& file)
{
    FileSignature s;
    // The path is set even for a missing file, and its numbers stay 0, so isValid fails for it.
    s.path = file.getFullPathName();
    if (file.existsAsFile())
    {
        s.size = file.getSize();
        s.modifiedMilliseconds = modificationMilliseconds (file);
        auto info = inspectAudioFile (file);
        s.sampleRate = info.sampleRate;
        s.bitDepth = info.bitsPerSample;
        s.channels = info.numChannels;
        s.frames = info.lengthInSamples;
    }
    return s;
}

bool matchesFileContent (const juce::File& file, const FileSignature& stored)
{
    auto now = inspectFileSignature (file);
    // Both signatures must be valid, so a missing file or an all-zero stored signature never
    // matches; the sample-rate tolerance allows for the round trip through a double.
    return now.isValid() && stored.isValid() && now.size == stored.size && now.bitDepth == stored.bitDepth
        && now.channels == stored.channels && now.frames == stored.frames
        && std::abs (now.sampleRate - stored.sampleRate) <= 0.000001;
}

bool matchesFileSignature (const juce::File& file, const FileSignature& stored)
{
    auto now = inspectFileSignature (file);
    // The file is inspected twice, once here and once inside matchesFileContent; the path must
    // match as an exact string.
    return matchesFileContent (file, stored) && now.path == stored.path
        && now.modifiedMilliseconds == stored.modifiedMilliseconds;
}

juce::String recoveryRecordText (const RecoveryRecord& r)
{
    auto* o = new juce::DynamicObject();
    // The var takes ownership of the new object at once, before any property is set.
    juce::var root (o);
    o->setProperty ("version", (int) r.version);
    o->setProperty ("sessionId", r.sessionId);
    o->setProperty ("lifecycleId", r.lifecycleId);
    o->setProperty ("projectId", r.projectId);
    o->setProperty ("requestId", r.requestId);
    o->setProperty ("operationId", r.operationId);
    o->setProperty ("state", r.state);
    o->setProperty ("preparedPath", r.preparedPath);
    o->setProperty ("activePath", r.activePath);
    o->setProperty ("pendingPath", r.pendingPath);
    o->setProperty ("guidePath", r.guidePath);
    o->setProperty ("trackName", r.trackName);
    o->setProperty ("trackIndex", (int) r.trackIndex);
    o->setProperty ("startBeats", r.startBeats);
    o->setProperty ("lengthBeats", r.lengthBeats);
    if (r.clipName.isNotEmpty())
        o->setProperty ("clipName", r.clipName);
    // The time signature is written only when both parts are positive; the reader treats it as
    // optional.
    if (r.timeSigNumerator > 0 && r.timeSigDenominator > 0)
    {
        o->setProperty ("timeSigNumerator", (int) r.timeSigNumerator);
        o->setProperty ("timeSigDenominator", (int) r.timeSigDenominator);
    }
    o->setProperty ("clipSnapshot", clipObject (r.clipSnapshot));
    o->setProperty ("prepared", signatureObject (r.prepared));
    o->setProperty ("active", signatureObject (r.active));
    o->setProperty ("pending", signatureObject (r.pending));
    o->setProperty ("source", signatureObject (r.source));
    o->setProperty ("guide", signatureObject (r.guide));
    // The line ends in CR LF, after the JSON that writeJsonLine produces.
    return bridge::writeJsonLine (root, 15) + "\r\n";
}

bool writeRecoveryRecordAtomically (const juce::File& file, const RecoveryRecord& record, juce::String& errorOut)
{
    auto folder = file.getParentDirectory();
    // The folder is created first; each of the two failures sets its own one-sentence error.
    if (! zarn::platform::createFolderDurably (folder))
    {
        errorOut = "Recovery storage is not writable.";
        return false;
    }
    if (! zarn::platform::writeTextAtomically (file, recoveryRecordText (record)))
    {
        errorOut = "Could not write the recovery record.";
        return false;
    }
    return true;
}

bool recordOnDiskNames (const juce::File& recordFile, const juce::File& file)
{
    RecoveryRecord onDisk;
    juce::String ignored;
    // A missing or refused record names no file, so this returns false for it.
    if (readRecoveryRecord (recordFile, onDisk, ignored) != recordRead)
        return false;
    const auto path = file.getFullPathName();
    // The full path names are compared as exact strings, not through samePlatformPath.
    return onDisk.preparedPath == path || onDisk.activePath == path || onDisk.pendingPath == path;
}

bool exactInt32 (const juce::var& value, std::int32_t& out)
{
    double d = 0;
    // For example, -2147483648.0 is accepted and 2147483648.0 is refused.
    if (! exactIntegerAsDouble (value, d) || d < -2147483648.0 || d > 2147483647.0)
        return false;
    out = (std::int32_t) d;
    return true;
}

bool readExactInt (const juce::var& object, const juce::Identifier& key, std::int32_t& out)
{
    return exactInt32 (object.getProperty (key, {}), out);
}

bool readExactInt64 (const juce::var& object, const juce::Identifier& key, std::int64_t& out)
{
    double d = 0;
    // The upper bound is exclusive because 2^63 is an exact double that int64 cannot hold; the
    // largest double below it still converts.
    if (! exactIntegerAsDouble (object.getProperty (key, {}), d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return false;
    out = (std::int64_t) d;
    return true;
}

bool readFiniteDouble (const juce::var& object, const juce::Identifier& key, double& out)
{
    auto v = object.getProperty (key, {});
    // The type is checked before the cast, so a string or boolean is never converted to a number.
    if (! isJsonNumber (v) || ! std::isfinite ((double) v))
        return false;
    out = (double) v;
    return true;
}

bool readTimeSignaturePart (const juce::var& object, const juce::Identifier& key, std::int32_t& out)
{
    auto v = object.getProperty (key, {});
    // Only integer-typed values pass, so 4.0 parsed as a double is refused even though it is
    // whole.
    if (! (v.isInt() || v.isInt64()))
        return false;
    auto n = (juce::int64) v;
    if (n < 1 || n > 64)
        return false;
    out = (std::int32_t) n;
    return true;
}

int readRecoveryRecord (const juce::File& file, RecoveryRecord& recordOut, juce::String& errorOut)
{
    // Each refusal stores its sentence and returns recordRefused (2).
    auto refuse = [&errorOut] (const juce::String& sentence)
    {
        errorOut = sentence;
        return (int) recordRefused;
    };

    // A missing file gives its own result, apart from a refused one.
    if (! file.existsAsFile())
    {
        errorOut = "No recovery record is present.";
        return recordMissing;
    }

    auto text = file.loadFileAsString();
    // A file of only whitespace counts as empty.
    if (text.trim().isEmpty())
        return refuse ("The recovery record is empty.");

    auto root = bridge::parseJson (text);
    // Valid JSON that is not an object, such as an array or a bare number, is refused here.
    if (root.getDynamicObject() == nullptr)
        return refuse ("The recovery record is not valid JSON.");

    std::int32_t version = 0;
    if (! readExactInt (root, "version", version))
        return refuse ("The recovery record version is missing, fractional, non-finite, or out of range.");
    if (version != 1)
        return refuse ("The recovery record version (" + juce::String (version) + ") is not supported.");

    // Only these five keys are type-checked as strings; the other text fields are converted by
    // jsonToText whatever their type.
    for (auto* key : { "state", "sessionId", "lifecycleId", "preparedPath", "activePath" })
        if (! root.getProperty (key, {}).isString())
            return refuse ("The recovery record is missing required properties or has invalid types.");

    // recordOut is reset only after the checks above. Refusals before this point leave it
    // untouched, while later ones leave it partly filled, so callers should use it only on
    // recordRead.
    recordOut = RecoveryRecord();
    recordOut.version = 1;

    auto readBeats = [&root] (const char* key, double& out)
    {
        // Beat values must be finite and within ±maxStoredBeats.
        return readFiniteDouble (root, key, out) && std::abs (out) <= maxStoredBeats;
    };
    if (! readExactInt (root, "trackIndex", recordOut.trackIndex)
        || ! readBeats ("startBeats", recordOut.startBeats)
        || ! readBeats ("lengthBeats", recordOut.lengthBeats))
        return refuse ("The recovery record has a fractional, non-finite, or out-of-range track index or beat value.");

    auto text_ = [&root] (const char* key) { return bridge::jsonToText (root.getProperty (key, {})); };
    recordOut.sessionId = text_ ("sessionId");
    recordOut.lifecycleId = text_ ("lifecycleId");
    recordOut.projectId = text_ ("projectId");
    recordOut.requestId = text_ ("requestId");
    recordOut.operationId = text_ ("operationId");
    recordOut.state = text_ ("state");
    recordOut.preparedPath = text_ ("preparedPath");
    recordOut.activePath = text_ ("activePath");
    recordOut.pendingPath = text_ ("pendingPath");
    recordOut.guidePath = text_ ("guidePath");
    recordOut.trackName = text_ ("trackName");
    recordOut.clipName = text_ ("clipName");

    std::int32_t numerator = 0, denominator = 0;
    // Both parts must read as integers from 1 to 64, or both stay 0; a bad part is not a refusal.
    if (readTimeSignaturePart (root, "timeSigNumerator", numerator) && readTimeSignaturePart (root, "timeSigDenominator", denominator))
    {
        recordOut.timeSigNumerator = numerator;
        recordOut.timeSigDenominator = denominator;
    }

    auto snapshot = root.getProperty ("clipSnapshot", {});
    // A missing or non-object snapshot becomes a default ClipAssignment, and the finiteness check
    // below still runs on it.
    recordOut.clipSnapshot = snapshot.getDynamicObject() != nullptr ? bridge::parseClip (snapshot) : bridge::ClipAssignment();
    auto& c = recordOut.clipSnapshot;
    for (double v : { c.startBeats, c.lengthBeats, c.sampleRate, c.durationSeconds, c.startMarker, c.endMarker, c.gain })
        if (! std::isfinite (v))
            return refuse ("The recovery record's clip snapshot has a non-finite value.");

    if (! parseSignature (root.getProperty ("prepared", {}), recordOut.prepared)
        || ! parseSignature (root.getProperty ("active", {}), recordOut.active)
        || ! parseSignature (root.getProperty ("pending", {}), recordOut.pending)
        || ! parseSignature (root.getProperty ("source", {}), recordOut.source)
        || ! parseSignature (root.getProperty ("guide", {}), recordOut.guide))
        return refuse ("The recovery record has a fractional, non-finite, or out-of-range value in a stored file signature.");

    if (! isValidRecoveryState (recordOut.state))
        return refuse ("The recovery record has an unknown state: " + recordOut.state);

    // A length of 0 is refused, while a start of 0 is allowed.
    if (recordOut.trackIndex < 0 || recordOut.lengthBeats <= 0.0 || recordOut.startBeats < 0.0)
        return refuse ("The recovery record has invalid track or beat boundaries.");

    // Prepared, active and source must have valid signatures in every state; pending and guide may
    // be empty here.
    if (recordOut.sessionId.isEmpty() || recordOut.lifecycleId.isEmpty() || recordOut.preparedPath.isEmpty()
        || recordOut.activePath.isEmpty() || ! recordOut.prepared.isValid() || ! recordOut.active.isValid()
        || ! recordOut.source.isValid())
        return refuse ("The recovery record is incomplete or has invalid file signatures.");

    // Only the two pending states also require an operation id, a pending path and a valid pending
    // signature.
    if ((recordOut.state == "pendingCommit" || recordOut.state == "pendingRevert")
        && (recordOut.operationId.isEmpty() || recordOut.pendingPath.isEmpty() || ! recordOut.pending.isValid()))
        return refuse ("The recovery record for pending operation is missing required operation fields.");

    return recordRead;
}

bool findRecoveryRecordForOperation (const juce::File& sessionsFolder, const juce::String& sessionId,
                                     const juce::String& operationId, RecoveryRecord& recordOut,
                                     juce::File& fileOut, juce::String& errorOut)
{
    const juce::String noMatch ("The recovery record does not match this operation. Files were kept.");
    // Empty ids and a missing folder all get the same no-match sentence.
    if (sessionId.isEmpty() || operationId.isEmpty() || ! sessionsFolder.isDirectory())
    {
        errorOut = noMatch;
        return false;
    }

    auto safeSession = safeIdForFolder (sessionId);
    // The direct folder is tried first: session "s:1" with operation "o/2" gives
    // "s_1-o_2/recovery.json".
    auto first = sessionsFolder.getChildFile (safeSession + "-" + safeIdForFolder (operationId)).getChildFile ("recovery.json");
    if (recordMatches (first, sessionId, operationId, recordOut))
    {
        fileOut = first;
        return true;
    }

    // The fallback scans only the direct subfolders whose names begin with the sanitised session
    // id. A prefix shared with another session is filtered out by recordMatches, and the first
    // match found in iteration order wins.
    for (const auto& entry : juce::RangedDirectoryIterator (sessionsFolder, false, "*", juce::File::findDirectories))
    {
        auto folder = entry.getFile();
        if (! folder.getFileName().startsWith (safeSession))
            continue;
        auto candidate = folder.getChildFile ("recovery.json");
        if (recordMatches (candidate, sessionId, operationId, recordOut))
        {
            fileOut = candidate;
            return true;
        }
    }

    errorOut = noMatch;
    return false;
}

bool isDisposableReplacementFile (const RecoveryRecord& record)
{
    // Without a pending path there is nothing to delete.
    if (record.pendingPath.isEmpty())
        return false;
    // The pending file is disposable only when it is none of these four files, compared through
    // samePlatformPath.
    for (auto& other : { record.preparedPath, record.activePath, record.source.path, record.guidePath })
        if (samePlatformPath (record.pendingPath, other))
            return false;
    return true;
}

bool isProtectedArtifactName (const juce::String& name)
{
    // "recovery.json" must match exactly, while the two prefixes match in any case.
    return name == "recovery.json" || name.startsWithIgnoreCase ("prepared-dub") || name.startsWithIgnoreCase ("aligned-");
}
} // namespace clipreplacement
