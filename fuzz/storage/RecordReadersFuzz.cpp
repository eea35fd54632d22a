// Any file content: the strict record readers give a checked record or refuse the whole
// file with a sentence; they never crash and never half-accept.
#include "storage/GroupRecord.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("zarn-fuzz-record-" + juce::String (::getpid()) + ".json");
    file.replaceWithData (data, size);
    if (! file.existsAsFile())
        return 0; // JUCE deletes the file for empty data: nothing to read

    clipreplacement::RecoveryRecord record;
    juce::String error;
    auto result = clipreplacement::readRecoveryRecord (file, record, error);
    if (result == clipreplacement::recordRead)
    {
        if (! clipreplacement::isValidRecoveryState (record.state) || ! record.prepared.isValid() || record.lengthBeats <= 0.0)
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
    return 0;
}
