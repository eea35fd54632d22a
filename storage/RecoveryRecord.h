#pragma once

#include "bridge/CommandRequest.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** The crash-safe record of one clip replacement ("recovery.json", "edit-recovery.json")
    and the file signatures that prove which audio file is which. Records are written
    before Live is asked to act and read strictly afterwards: a record that fails any check
    is refused whole, and callers treat a refused record as unfinished work. No state and
    no lock: callers serialise replacements (the operation gate for ALIGN, the EDIT session). */
namespace clipreplacement
{
/** The identity of one audio file: where it is, its size and time, and its audio facts. */
struct FileSignature
{
    juce::String path;
    std::int64_t size = 0;
    std::int64_t modifiedMilliseconds = 0;
    double sampleRate = 0.0;
    std::int32_t bitDepth = 0;
    std::int32_t channels = 0;
    std::int64_t frames = 0;

    /** A path, and every number above zero. */
    bool isValid() const;
};

struct RecoveryRecord
{
    std::int32_t version = 1;
    juce::String sessionId;
    juce::String lifecycleId;
    juce::String projectId;
    juce::String requestId;
    juce::String operationId;
    juce::String state;
    juce::String preparedPath;
    juce::String activePath;
    juce::String pendingPath;
    juce::String guidePath;
    juce::String trackName;
    std::int32_t trackIndex = -1;
    double startBeats = 0.0;
    double lengthBeats = 0.0;
    juce::String clipName;
    std::int32_t timeSigNumerator = 0;
    std::int32_t timeSigDenominator = 0;
    bridge::ClipAssignment clipSnapshot;
    FileSignature prepared;
    FileSignature active;
    FileSignature pending;
    FileSignature source;
    FileSignature guide;
};

/** The largest beat position or length a stored record may carry; a record beyond it is
    refused. No Live Set comes near it, and below it every count made from beats (bars, whole
    beats, sample frames at any rate and tempo Live runs at) fits a 64-bit integer. */
constexpr double maxStoredBeats = 1.0e9;

/** Results of readRecoveryRecord. */
enum ReadResult : int
{
    recordRead = 0,
    recordMissing = 1,
    recordRefused = 2
};

/** "prepared", "pendingCommit", "committed", "pendingRevert", "reverted", "recovered", "uncertain". */
bool isValidRecoveryState (const juce::String& state);

/** The file's signature as it is now; numbers stay 0 for a missing file. */
FileSignature inspectFileSignature (const juce::File& file);

/** The file now has exactly the stored identity (same path, size, time and audio facts). */
bool matchesFileSignature (const juce::File& file, const FileSignature& stored);

/** The same without path and modification time: a copy of the stored file. */
bool matchesFileContent (const juce::File& file, const FileSignature& stored);

/** The record as one line of JSON followed by CR LF, in the stored key order. */
juce::String recoveryRecordText (const RecoveryRecord& record);

/** Writes the record crash-safely (the old record or the new one survives any crash or
    power cut). True once the new record replaced the old one; on failure the old record
    stands and errorOut holds one sentence. */
bool writeRecoveryRecordAtomically (const juce::File& file, const RecoveryRecord& record, juce::String& errorOut);

/** True when the record on disk at recordFile names file as its prepared, active or pending
    audio: such a file must never be deleted. */
bool recordOnDiskNames (const juce::File& recordFile, const juce::File& file);

/** recordRead (0) with recordOut filled and checked, recordMissing (1), or recordRefused (2);
    errorOut says why for 1 and 2. */
int readRecoveryRecord (const juce::File& file, RecoveryRecord& recordOut, juce::String& errorOut);

/** The record of (sessionId, operationId) in its own folder of sessionsFolder, or in any
    folder named after the session. */
bool findRecoveryRecordForOperation (const juce::File& sessionsFolder, const juce::String& sessionId,
                                     const juce::String& operationId, RecoveryRecord& recordOut,
                                     juce::File& fileOut, juce::String& errorOut);

/** The pending file is a file of its own (none of the prepared, active, source or Guide
    files), so a rollback may delete it. */
bool isDisposableReplacementFile (const RecoveryRecord& record);

/** "recovery.json", and names beginning "prepared-dub" or "aligned-" in any case. */
bool isProtectedArtifactName (const juce::String& name);

// Strict number readers shared by the record readers: the key must hold a JSON number that
// is an exact integer within range (or, for readFiniteDouble, any finite number).
bool readExactInt (const juce::var& object, const juce::Identifier& key, std::int32_t& out);
bool exactInt32 (const juce::var& value, std::int32_t& out); // the same rule on a value itself
bool readExactInt64 (const juce::var& object, const juce::Identifier& key, std::int64_t& out);
bool readFiniteDouble (const juce::var& object, const juce::Identifier& key, double& out);

/** A JSON integer (written without fraction or exponent) between 1 and 64, or nothing. */
bool readTimeSignaturePart (const juce::var& object, const juce::Identifier& key, std::int32_t& out);
} // namespace clipreplacement
