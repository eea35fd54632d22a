// Any file content: the strict record readers give a checked record or refuse the whole
// file with a sentence; they never crash and never half-accept. The same bytes as an EDIT
// hold (record or lock) are described with numbers that never wrap, and as the Dub track
// memory they never make the entry remembered last the first to go.
#include "storage/DubTrackMemory.h"
#include "storage/EditRecoveryHolds.h"
#include "storage/GroupRecord.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
void checkDescription (const editrecovery::Hold& hold)
{
    const auto text = editrecovery::describeHold (hold);
    if (text.isEmpty())
        std::abort();
    if (! hold.hasClip)
        return;

    // "... track <n>[, <clip name>], at bar <b>.<c>" or "..., at beat <n>", every number from 1.
    if (! text.contains (" track " + juce::String ((juce::int64) hold.trackIndex + 1)))
        std::abort();
    const auto number = text.fromLastOccurrenceOf (", at ", false, false).fromFirstOccurrenceOf (" ", false, false);
    if (number.isEmpty() || ! number.containsOnly ("0123456789.") || number.startsWithChar ('0'))
        std::abort();
}

void checkHolds (const juce::File& editFolder, const uint8_t* data, size_t size)
{
    editFolder.createDirectory();
    auto record = editFolder.getChildFile ("edit-recovery.json");
    auto lock = editFolder.getChildFile ("warped-prep-uncertain.lock");
    record.replaceWithData (data, size);
    lock.replaceWithData (data, size);
    for (auto& hold : editrecovery::listHolds (editFolder))
    {
        checkDescription (hold);
        editrecovery::holdCovers (hold, 2, 8.0, 4.0);
    }
    record.deleteFile();
    lock.deleteFile();
}

void checkDubTrackMemory (const juce::File& file, const uint8_t* data, size_t size)
{
    file.replaceWithData (data, size);
    DubTrackMemory memory (file);
    // A new Set, and a new Guide in a Set the file may already fill.
    for (auto* set : { "/fuzz-new-set.als", "/fuzz.als" })
    {
        memory.remember (set, "Fuzz Guide", { "Fuzz Dub" });
        if (memory.recall (set, "Fuzz Guide") != juce::StringArray ({ "Fuzz Dub" }))
            std::abort();
    }
    file.deleteFile();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    struct Scratch
    {
        Scratch() { folder.createDirectory(); }
        ~Scratch() { folder.deleteRecursively(); }
        const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("zarn-fuzz-records-" + juce::String (::getpid()));
    };
    static const Scratch scratch;
    const auto file = scratch.folder.getChildFile ("record.json");
    file.replaceWithData (data, size);
    if (! file.existsAsFile())
        return 0; // JUCE deletes the file for empty data: nothing to read

    clipreplacement::RecoveryRecord record;
    juce::String error;
    auto result = clipreplacement::readRecoveryRecord (file, record, error);
    if (result == clipreplacement::recordRead)
    {
        if (! clipreplacement::isValidRecoveryState (record.state) || ! record.prepared.isValid() || record.lengthBeats <= 0.0
            || record.startBeats > clipreplacement::maxStoredBeats || record.lengthBeats > clipreplacement::maxStoredBeats)
            std::abort();
    }
    else if (result != clipreplacement::recordRefused || error.isEmpty())
    {
        std::abort();
    }

    clipreplacement::GroupRecord group;
    result = clipreplacement::readGroupRecord (file, group, error);
    if (result == clipreplacement::recordRead)
    {
        if (group.members.empty() || group.operationId.isEmpty() || ! clipreplacement::isValidGroupState (group.state))
            std::abort();
    }
    else if (result != clipreplacement::recordRefused || error.isEmpty() || ! group.members.empty())
    {
        std::abort();
    }

    checkHolds (scratch.folder.getChildFile ("edit"), data, size);
    checkDubTrackMemory (scratch.folder.getChildFile ("dub-tracks.json"), data, size);
    return 0;
}
