#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

/** Unfinished EDIT changes that stop the user from changing the same clip again until they
    are released: the current EDIT record when it is unresolved or unreadable, records set
    aside for other clips, and the warped-preparation lock. Built from the EDIT folder's files
    on every call; nothing is cached and nothing is ever deleted (released files move to
    "discarded"). No state but the test seam below: any thread. */
namespace editrecovery
{
struct Hold
{
    std::int32_t kind = 0; // 0 a recovery record, 1 the warped-preparation lock
    juce::File file;
    bool hasClip = false;
    std::int32_t trackIndex = -1;
    double startBeats = 0.0;
    double lengthBeats = 0.0;
    juce::String state; // the record's state, "unreadable", or "warped" for the lock
    juce::String sourcePath;
    juce::String pendingPath;
    juce::String operationId;
    juce::String clipName;
    std::int32_t timeSigNumerator = 0;
    std::int32_t timeSigDenominator = 0;
};

/** "uncertain", "pendingCommit" and "pendingRevert". */
bool isUnresolvedState (const juce::String& state);

/** The current record's hold first (when it holds), then the set-aside records oldest first,
    then the warped lock. Empty when editFolder is not a folder. */
std::vector<Hold> listHolds (const juce::File& editFolder);

/** The hold blocks that clip (ranges must overlap by more than 0.001 beat; a hold without a
    known clip, or an unusable query, blocks everything). */
bool holdCovers (const Hold& hold, std::int32_t trackIndex, double startBeats, double lengthBeats);

/** Moves an unresolved or unreadable current record that belongs to another clip aside as
    "edit-recovery-held-<stamp>.json". */
bool setAsideCurrentRecordForOtherClip (const juce::File& editFolder, std::int32_t trackIndex, double startBeats,
                                        double lengthBeats, juce::String& errorOut);

/** Test seam: replaces the move with which setAsideCurrentRecordForOtherClip puts the record
    aside (true when it moved) for every later call in the process; an empty function
    restores the real move. */
void setSetAsideMoveForTesting (std::function<bool (const juce::File& record, const juce::File& target)> move);

/** Two listings of the same hold: the same file, kind and state, with the same operation,
    clip and paths read from it. */
bool sameHold (const Hold& a, const Hold& b);

enum class ListedRelease
{
    released,
    changed, // the folder no longer holds exactly what was listed; nothing moved
    failed
};

/** Moves exactly the listed holds' files into "discarded/<stamp>", and only while the EDIT
    folder still holds exactly those (sameHold, in list order): a hold that appeared or
    changed since they were listed must be seen before it is released. When failed, errorOut
    holds the sentence for the user and nothing was deleted. */
ListedRelease releaseHolds (const juce::File& editFolder, const std::vector<Hold>& listed, juce::Time time,
                            juce::File& releasedFolderOut, juce::String& errorOut);

/** "bar.beat", both from 1, or empty when it cannot be formed. */
juce::String barBeat (double beats, std::int32_t numerator, std::int32_t denominator);

/** One line for the user. */
juce::String describeHold (const Hold& hold);
} // namespace editrecovery
