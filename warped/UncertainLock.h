#pragma once

#include "warped/PreparationTransaction.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/* The uncertain lock of a warped preparation: the identity of the clip whose state in
   Live is in doubt, the lock file "warped-prep-uncertain.lock" that keeps that doubt
   across a crash, the rules that decide which clips it blocks and when the clip's
   current audio proves the original is back, and the recovery preflight verdict.

   The rule functions are pure and run on any thread. UncertainLockStore is shared by
   the bridge workers and the message thread: one lock guards the remembered identity
   and every write or removal of the file. */
namespace warpedpoc
{
/** The part of the remembered identity that the lock rules judge. */
struct UncertainLockIdentity
{
    juce::String originalSourcePath;
    juce::String clipId;
    juce::String sessionId;
    juce::String projectPath;
    std::int32_t trackIndex = -1;
    bool hasStart = false;
    double startBeats = 0.0;
    double lengthBeats = 0.0;
};

/** Texts not empty, track at least 0 and a start. */
bool uncertainLockIdentityComplete (const UncertainLockIdentity& identity);

/** The clip a recovery preflight judges, filled from the request. */
struct RecoveryPreflightClip
{
    juce::String clipId;
    juce::String sourcePath;
    juce::String sessionId;
    juce::String projectPath;
    std::int32_t trackIndex = -1;
    double startBeats = 0.0;
    double lengthBeats = 0.0;
};

bool recoveryPreflightClipComplete (const RecoveryPreflightClip& clip);

/** Conservative: an incomplete lock or an unusable clip is covered. */
bool uncertainLockCoversClip (const UncertainLockIdentity& lock, int trackIndex, double startBeats, double lengthBeats);

bool uncertainLockIdentityMatches (const juce::String& lockClipId, const juce::String& clipId,
                                   const juce::String& lockProjectPath, const juce::String& clipProjectPath,
                                   const juce::String& lockSessionId, const juce::String& clipSessionId,
                                   int lockTrack, int clipTrack, bool lockHasStart, double lockStart, double clipStart);

/** True when Live plays the original again, or one of the application's own replacement
    files ("edited-", "committed-", "reverted-") inside the EDIT folder or directly in the
    Set's media folder. */
bool currentSourceReleasesUncertainLock (const juce::String& lockOriginalSourcePath,
                                         const juce::String& currentSourcePath, const juce::File& editFolder,
                                         const juce::File& mediaFolder);

RecoveryPreflightVerdict evaluateRecoveryPreflight (PreparationPhase phase, const UncertainLockIdentity& lock,
                                                    const RecoveryPreflightClip& clip, const juce::File& editFolder,
                                                    const juce::File& mediaFolder);

bool isWarpedRecoveryPreflightCommand (const juce::String& command);

/** An EDIT session whose clip is a consolidated copy never replaces the clip in Live
    without a recovery record. */
bool warpedEditReplacementMayProceed (const juce::String& warpedCopyPath, bool editRecoveryRecordWritten);

//==============================================================================
/** Everything the controller remembers about the clip under the lock; the names are the
    lock file's keys. */
struct RememberedLockIdentity
{
    juce::String originalSourcePath;
    juce::String clipId;
    juce::String sessionId;
    juce::String projectPath;
    std::int32_t trackIndex = -1;
    double startBeats = 0.0;
    double lengthBeats = 0.0;
    bool hasStart = false;
    juce::String clipName;
    std::int32_t timeSigNumerator = 0;
    std::int32_t timeSigDenominator = 0;

    /** Nothing remembered: the state after forgetting. */
    bool isEmpty() const;
    UncertainLockIdentity lockIdentity() const;
};

/** The transaction's part of a lock file. */
struct UncertainLockHeader
{
    juce::String operationId;
    juce::int64 generation = 0;
    juce::String reason;
    juce::String phase;
};

/** One line of JSON, keys in the file's order, doubles with at most 15 decimals, no line break. */
juce::String writeUncertainLockText (const UncertainLockHeader& header, const RememberedLockIdentity& identity);

struct UncertainLockReading
{
    bool valid = false;
    juce::String corruptSentence;   // set when not valid
    juce::String operationId;
    juce::String reason;
    juce::int64 generation = 0;
    RememberedLockIdentity identity; // what the file held, valid or not
};

/** Strict reader of the lock file's text; never throws. "phase" is not read. */
UncertainLockReading readUncertainLockText (const juce::String& text);

//==============================================================================
/** The remembered identity and the lock file, guarded together so that a write always
    persists one consistent snapshot and a removal cannot interleave with a write.

    The store belongs to one preparation at a time, named by its operation id and
    generation: the owner is set with the identity and emptied by clear() and forget(). A
    write whose header names anyone else is refused, so the write of a preparation that
    ended meanwhile never replaces, or outlives, the lock of the one that followed. */
class UncertainLockStore
{
public:
    explicit UncertainLockStore (juce::File lockFile);

    const juce::File& getFile() const noexcept { return file; }

    RememberedLockIdentity identity() const;
    /** Remembers the identity of the clip under the lock of this preparation, its owner. */
    void remember (const RememberedLockIdentity& identity, const juce::String& operationId, juce::int64 generation);

    enum class WriteOutcome
    {
        written,
        notOwner,     // the header names another preparation than the owner, or there is none
        folderFailed, // the folder could not be created
        writeFailed
    };

    /** Writes the file from the current identity, only for the owner. */
    WriteOutcome persist (const UncertainLockHeader& header);

    /** Forgets the identity and the owner, then deletes the file (a missing file is no error). */
    void clear();

    /** Forgets the identity and the owner and keeps the file. */
    void forget();

    enum class ReadOutcome
    {
        noFile,      // nothing on disk
        skipped,     // an identity is held: the file belongs to a preparation of this run
        read
    };

    /** Reads the file only while no identity is held; the reading is not applied. */
    ReadOutcome readWhileForgotten (UncertainLockReading& reading) const;

    /** Applies an identity read from the file, with the preparation the file names as the
        owner, unless one was remembered meanwhile. */
    bool adoptIfForgotten (const RememberedLockIdentity& identity, const juce::String& operationId,
                           juce::int64 generation);

private:
    const juce::File file;
    mutable juce::CriticalSection lock;
    RememberedLockIdentity current;
    juce::String ownerOperationId;
    juce::int64 ownerGeneration = 0;
};
} // namespace warpedpoc
