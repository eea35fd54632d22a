/*
 * Implements the uncertain-lock rules and the store that keeps the lock. Pure functions decide
 * whether a lock identity is complete, whether it covers a clip's track and beat range, whether a
 * clip is the locked one, and whether the clip's current source releases the lock;
 * evaluateRecoveryPreflight applies them in a fixed order to reach a verdict. The lock file is
 * written as one line of JSON and read back by a strict reader that fills every field even when
 * the text is invalid. UncertainLockStore guards the remembered identity, its owner and the file
 * with one critical section, so persist, clear, forget, read and adopt never interleave.
 */
#include "warped/UncertainLock.h"

#include "platform/AtomicFile.h"

#include <cmath>

namespace warpedpoc
{
namespace
{
// Beats shaved off each range end, so ranges that only touch do not count as overlapping.
constexpr double rangeMargin = 0.001;
// Two starts within this many beats count as the same clip position.
constexpr double identityStartTolerance = 0.05;

bool isFinite (double value) noexcept { return std::isfinite (value); }

bool sameFile (const juce::String& a, const juce::String& b)
{
    // Relative paths never compare equal, so an empty or relative path never matches anything.
    return juce::File::isAbsolutePath (a) && juce::File::isAbsolutePath (b) && juce::File (a) == juce::File (b);
}

/** The overlap rule with a length, the point rule without; both with the 0.001-beat margin. */
bool rangeCovers (double lockStart, double lockLength, double clipStart, double clipLength)
{
    // A negative clip length counts as zero, which shrinks the clip to its start point.
    const double clipEnd = clipStart + std::max (clipLength, 0.0);
    // Overlap rule, for example lock start 4, length 4: a clip at 8 with length 2 gives 4 < 9.999
    // but 8 < 7.999 fails, so it is not covered; a clip at 7.5 passes both tests and is covered.
    if (isFinite (lockLength) && lockLength > 0.0)
        return lockStart < clipEnd - rangeMargin && clipStart < lockStart + lockLength - rangeMargin;
    // Point rule for a lock with no usable length: lock start 4 and a clip at 3.9995 with length 1
    // give 3.9985 <= 4 and 4 < 4.9985, so it is covered.
    return clipStart - rangeMargin <= lockStart && lockStart < clipEnd - rangeMargin;
}

// Booleans and strings do not count as numbers here, even though juce::var can convert them.
bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }
bool isInteger (const juce::var& v) { return v.isInt() || v.isInt64(); }
} // namespace

bool uncertainLockIdentityComplete (const UncertainLockIdentity& identity)
{
    return identity.originalSourcePath.isNotEmpty() && identity.clipId.isNotEmpty()
           && identity.sessionId.isNotEmpty() && identity.trackIndex >= 0 && identity.hasStart;
}

bool recoveryPreflightClipComplete (const RecoveryPreflightClip& clip)
{
    // A clip id of "0" counts as missing, just like an empty one, and the length must be finite
    // and above zero.
    return clip.clipId.isNotEmpty() && clip.clipId != "0" && clip.sourcePath.isNotEmpty()
           && clip.sessionId.isNotEmpty() && clip.trackIndex >= 0 && isFinite (clip.startBeats)
           && isFinite (clip.lengthBeats) && clip.lengthBeats > 0.0;
}

bool uncertainLockCoversClip (const UncertainLockIdentity& lock, int trackIndex, double startBeats, double lengthBeats)
{
    // An incomplete lock covers every clip, so the caller refuses instead of touching a clip it
    // cannot rule out.
    if (! uncertainLockIdentityComplete (lock))
        return true;
    // Unusable clip values, or a lock start that is not finite, are covered for the same reason.
    if (! isFinite (startBeats) || ! isFinite (lengthBeats) || trackIndex < 0 || ! isFinite (lock.startBeats))
        return true;
    // A different track is never covered, whatever the beats.
    if (trackIndex != lock.trackIndex)
        return false;
    return rangeCovers (lock.startBeats, lock.lengthBeats, startBeats, lengthBeats);
}

bool uncertainLockIdentityMatches (const juce::String& lockClipId, const juce::String& clipId,
                                   const juce::String& lockProjectPath, const juce::String& clipProjectPath,
                                   const juce::String& lockSessionId, const juce::String& clipSessionId,
                                   int lockTrack, int clipTrack, bool lockHasStart, double lockStart, double clipStart)
{
    // Every test must pass; empty ids never match, not even each other.
    if (lockClipId.isEmpty() || clipId.isEmpty() || lockClipId != clipId)
        return false;
    // The project path is judged only when the lock recorded one; a lock without one accepts any
    // clip project.
    if (lockProjectPath.isNotEmpty() && (clipProjectPath.isEmpty() || ! sameFile (lockProjectPath, clipProjectPath)))
        return false;
    if (lockSessionId.isEmpty() || clipSessionId.isEmpty() || lockSessionId != clipSessionId)
        return false;
    if (! isFinite (lockStart) || ! isFinite (clipStart) || lockTrack != clipTrack || lockTrack < 0 || ! lockHasStart)
        return false;
    // For example, a lock start of 16.0 matches a clip at 16.04, since 0.04 <= 0.05, but not one
    // at 16.06.
    return std::abs (lockStart - clipStart) <= identityStartTolerance;
}

bool currentSourceReleasesUncertainLock (const juce::String& lockOriginalSourcePath,
                                         const juce::String& currentSourcePath, const juce::File& editFolder,
                                         const juce::File& mediaFolder)
{
    if (lockOriginalSourcePath.isEmpty() || currentSourcePath.isEmpty())
        return false;
    // The original is playing again, so the lock is released wherever that file lives.
    if (sameFile (lockOriginalSourcePath, currentSourcePath))
        return true;
    // Otherwise the file must be one of the replacements, which needs a known EDIT folder and an
    // absolute path.
    if (editFolder == juce::File() || ! juce::File::isAbsolutePath (currentSourcePath))
        return false;

    const juce::File current (currentSourcePath);
    const bool inEditFolder = current.isAChildOf (editFolder);
    // The EDIT folder accepts a file at any depth, but the media folder accepts only its direct
    // children.
    const bool inMediaFolder = mediaFolder != juce::File() && current.getParentDirectory() == mediaFolder;
    if (! inEditFolder && ! inMediaFolder)
        return false;

    // The prefix is compared in lower case, so a file named "Edited-take.wav" also counts.
    const auto name = current.getFileName().toLowerCase();
    return name.startsWith ("edited-") || name.startsWith ("committed-") || name.startsWith ("reverted-");
}

RecoveryPreflightVerdict evaluateRecoveryPreflight (PreparationPhase phase, const UncertainLockIdentity& lock,
                                                    const RecoveryPreflightClip& clip, const juce::File& editFolder,
                                                    const juce::File& mediaFolder)
{
    using V = RecoveryPreflightVerdict;
    // An incomplete request is refused before the phase is looked at, so even an idle transaction
    // requires a complete clip.
    if (! recoveryPreflightClipComplete (clip))
        return V::refuseIncomplete;
    if (phase == PreparationPhase::idle)
        return V::proceed;
    // Any active phase other than uncertain is a preparation still in progress.
    if (phase != PreparationPhase::uncertain)
        return V::refuseBusy;
    // A release needs both proofs: the source shows the original or a replacement, and the
    // identity shows it is the locked clip.
    if (currentSourceReleasesUncertainLock (lock.originalSourcePath, clip.sourcePath, editFolder, mediaFolder)
        && uncertainLockIdentityMatches (lock.clipId, clip.clipId, lock.projectPath, clip.projectPath, lock.sessionId,
                                         clip.sessionId, lock.trackIndex, clip.trackIndex, lock.hasStart,
                                         lock.startBeats, clip.startBeats))
        return V::proceedAfterRelease;
    // An incomplete lock cannot rule out any clip, so everything is refused.
    if (! uncertainLockIdentityComplete (lock))
        return V::refuseUncertain;
    if (! isFinite (clip.lengthBeats) || ! isFinite (clip.startBeats) || ! isFinite (lock.startBeats))
        return V::refuseUncertain;
    // A clip on another track is another clip, and it may proceed while the lock stays.
    if (clip.trackIndex != lock.trackIndex)
        return V::proceedOtherClipWhileLocked;
    // On the same track, a clip whose range the lock covers is refused; a clip elsewhere on that
    // track may proceed.
    return rangeCovers (lock.startBeats, lock.lengthBeats, clip.startBeats, clip.lengthBeats)
               ? V::refuseUncertain
               : V::proceedOtherClipWhileLocked;
}

bool isWarpedRecoveryPreflightCommand (const juce::String& command)
{
    return command == "editWarpedRecoveryPreflight";
}

bool warpedEditReplacementMayProceed (const juce::String& warpedCopyPath, bool editRecoveryRecordWritten)
{
    // Without a consolidated copy there is nothing to protect; with one, the recovery record must
    // already be written.
    return editRecoveryRecordWritten || warpedCopyPath.isEmpty();
}

//==============================================================================
bool RememberedLockIdentity::isEmpty() const
{
    // Only the default track -1 and the missing start are checked; start, length and time
    // signature are not, so an identity holding only those still counts as empty.
    return originalSourcePath.isEmpty() && clipId.isEmpty() && sessionId.isEmpty() && projectPath.isEmpty()
           && clipName.isEmpty() && trackIndex == -1 && ! hasStart;
}

UncertainLockIdentity RememberedLockIdentity::lockIdentity() const
{
    // The clip name and time signature are dropped, since the lock rules do not judge them.
    return { originalSourcePath, clipId, sessionId, projectPath, trackIndex, hasStart, startBeats, lengthBeats };
}

juce::String writeUncertainLockText (const UncertainLockHeader& header, const RememberedLockIdentity& identity)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("operationId", header.operationId);
    object->setProperty ("generation", header.generation);
    object->setProperty ("reason", header.reason);
    object->setProperty ("phase", header.phase);
    object->setProperty ("originalSourcePath", identity.originalSourcePath);
    object->setProperty ("clipId", identity.clipId);
    object->setProperty ("sessionId", identity.sessionId);
    object->setProperty ("projectPath", identity.projectPath);
    object->setProperty ("trackIndex", identity.trackIndex);
    object->setProperty ("startBeats", identity.startBeats);
    object->setProperty ("lengthBeats", identity.lengthBeats);
    object->setProperty ("hasStart", identity.hasStart);
    object->setProperty ("clipName", identity.clipName);
    object->setProperty ("timeSigNumerator", identity.timeSigNumerator);
    object->setProperty ("timeSigDenominator", identity.timeSigDenominator);
    // The var takes ownership of the released object; true writes everything on one line.
    return juce::JSON::toString (juce::var (object.release()), true, 15);
}

UncertainLockReading readUncertainLockText (const juce::String& text)
{
    UncertainLockReading reading;
    juce::var parsed;
    // An array also counts as an object to juce::var; only a real object will do.
    if (! juce::JSON::parse (text, parsed).wasOk() || parsed.getDynamicObject() == nullptr)
    {
        reading.corruptSentence = "The warped preparation lock could not be parsed.";
        return reading;
    }

    const auto& props = parsed.getDynamicObject()->getProperties();
    const auto get = [&props] (const char* key) { return props[juce::Identifier (key)]; };

    reading.operationId = get ("operationId").toString();
    reading.reason = get ("reason").toString();
    // A missing key yields a default value here; the validity check below is what rejects it.
    reading.generation = static_cast<juce::int64> (get ("generation"));

    auto& id = reading.identity;
    // The value is read as a 64-bit integer, then narrowed to the 32-bit field.
    id.trackIndex = static_cast<std::int32_t> (static_cast<juce::int64> (get ("trackIndex")));
    id.startBeats = static_cast<double> (get ("startBeats"));
    id.hasStart = static_cast<bool> (get ("hasStart"));
    id.originalSourcePath = get ("originalSourcePath").toString();
    id.clipId = get ("clipId").toString();
    id.sessionId = get ("sessionId").toString();
    id.projectPath = get ("projectPath").toString();
    id.clipName = get ("clipName").toString();
    id.timeSigNumerator = static_cast<std::int32_t> (static_cast<juce::int64> (get ("timeSigNumerator")));
    id.timeSigDenominator = static_cast<std::int32_t> (static_cast<juce::int64> (get ("timeSigDenominator")));
    const auto length = get ("lengthBeats");
    // The length is optional: a non-number, a non-finite value or a value not above zero becomes
    // 0, which selects the point rule in rangeCovers.
    const double lengthValue = isNumber (length) ? static_cast<double> (length) : 0.0;
    id.lengthBeats = isFinite (lengthValue) && lengthValue > 0.0 ? lengthValue : 0.0;
    // An absent trackIndex becomes -1, the value for "none", rather than the default read above.
    if (! props.contains ("trackIndex"))
        id.trackIndex = -1;

    // The types are checked on the raw values, not the converted fields. The generation must be an
    // integer above 0, and hasStart a boolean that is true. Length, project path, clip name and
    // time signature are not required.
    reading.valid = get ("operationId").isString() && isInteger (get ("generation")) && isInteger (get ("trackIndex"))
                    && isNumber (get ("startBeats")) && get ("hasStart").isBool() && reading.operationId.isNotEmpty()
                    && reading.generation > 0 && id.originalSourcePath.isNotEmpty() && id.clipId.isNotEmpty()
                    && id.sessionId.isNotEmpty() && props.contains ("trackIndex") && id.trackIndex >= 0
                    && props.contains ("startBeats") && props.contains ("hasStart") && id.hasStart
                    && isFinite (id.startBeats);
    if (! reading.valid)
        reading.corruptSentence = "Required operation, clip, session, track, or Arrangement range identity is missing.";
    return reading;
}

//==============================================================================
UncertainLockStore::UncertainLockStore (juce::File lockFile) : file (std::move (lockFile)) {}

RememberedLockIdentity UncertainLockStore::identity() const
{
    const juce::ScopedLock sl (lock);
    // Returns a copy, taken under the lock.
    return current;
}

void UncertainLockStore::remember (const RememberedLockIdentity& identity, const juce::String& operationId,
                                   juce::int64 generation)
{
    const juce::ScopedLock sl (lock);
    // Identity and owner change together, so persist never pairs one preparation's header with
    // another's identity.
    current = identity;
    ownerOperationId = operationId;
    ownerGeneration = generation;
}

UncertainLockStore::WriteOutcome UncertainLockStore::persist (const UncertainLockHeader& header)
{
    // One writer at a time, each through its own temporary file: the file on disk is
    // always the last snapshot, never a mix of two.
    const juce::ScopedLock sl (lock);
    // With no owner, for example after clear or forget, every write is refused. If the owner is
    // operation A with generation 2, a header naming A with generation 1 gets notOwner.
    if (ownerOperationId.isEmpty() || header.operationId != ownerOperationId || header.generation != ownerGeneration)
        return WriteOutcome::notOwner;
    if (! file.getParentDirectory().createDirectory())
        return WriteOutcome::folderFailed;
    // Writes the identity held now, so the file matches the last remember or adopt.
    return zarn::platform::writeTextAtomically (file, writeUncertainLockText (header, current)) ? WriteOutcome::written
                                                                                                : WriteOutcome::writeFailed;
}

void UncertainLockStore::clear()
{
    const juce::ScopedLock sl (lock);
    current = {};
    ownerOperationId.clear();
    ownerGeneration = 0;
    // The file is deleted under the same lock, so a concurrent persist cannot recreate it after
    // the clear.
    file.deleteFile();
}

void UncertainLockStore::forget()
{
    const juce::ScopedLock sl (lock);
    // The file stays on disk, so its doubt survives for a later read or restart.
    current = {};
    ownerOperationId.clear();
    ownerGeneration = 0;
}

UncertainLockStore::ReadOutcome UncertainLockStore::readWhileForgotten (UncertainLockReading& reading) const
{
    const juce::ScopedLock sl (lock);
    if (! file.existsAsFile())
        return ReadOutcome::noFile;
    // A held identity means the file was written by this run, and reading it back could take over
    // the active preparation.
    if (! current.isEmpty())
        return ReadOutcome::skipped;
    reading = readUncertainLockText (file.loadFileAsString());
    return ReadOutcome::read;
}

bool UncertainLockStore::adoptIfForgotten (const RememberedLockIdentity& identity, const juce::String& operationId,
                                           juce::int64 generation)
{
    const juce::ScopedLock sl (lock);
    // The lock was released between reading and adopting, so a remember made in between takes
    // precedence and the read identity is dropped.
    if (! current.isEmpty())
        return false;
    current = identity;
    ownerOperationId = operationId;
    ownerGeneration = generation;
    return true;
}
} // namespace warpedpoc
