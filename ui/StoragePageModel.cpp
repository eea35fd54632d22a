/*
 * Turns one storage inventory into the wording of the Audio files section: a summary line of total
 * size and file count, one row per artifact class, a note on operations left unverified, and the
 * held-clip list. missingStorageModel is the only result marked unavailable.
 */
#include "ui/StoragePageModel.h"

#include <algorithm>
#include <vector>

namespace ui
{
StorageModel missingStorageModel()
{
    StorageModel model;
    model.explanation = "Zarn has not created its storage folder yet.";
    model.available = false;
    return model;
}

StorageModel storageModelFor (const zarn::storage::Inventory& inventory, const juce::StringArray& heldClips,
                              bool unrecordedEditResult)
{
    using zarn::storage::ArtifactClass;

    StorageModel model;
    model.available = true;
    model.summary = juce::String (zarn::storage::describeBytes (inventory.totalBytes)) + juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "))
                    + juce::String ((juce::uint64) inventory.totalFiles) + " files";
    // A truncated inventory's totals cover only part of the folder, so the summary says so.
    if (inventory.truncated)
        model.summary << "  (partial: the folder is unusually large)";

    std::vector<std::pair<ArtifactClass, zarn::storage::ClassTotal>> classes (inventory.classes.begin(), inventory.classes.end());
    // Equal totals keep the classes' own order.
    std::stable_sort (classes.begin(), classes.end(), [] (const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
    // The row's last field is true only for the unverified-operations class.
    for (const auto& [artifactClass, total] : classes)
        model.classes.add ({ zarn::storage::artifactClassLabel (artifactClass), zarn::storage::describeBytes (total.bytes),
                             zarn::storage::artifactClassExplanation (artifactClass),
                             artifactClass == ArtifactClass::unverifiedOperations });

    const auto n = inventory.uncertainFolders;
    // Singular and plural are worded separately; zero sets no note.
    if (n == 1)
        model.note = "1 operation did not finish verifying. Its files are kept.";
    else if (n > 1)
        model.note = juce::String ((juce::uint64) n) + " operations did not finish verifying. Their files are kept.";

    model.explanation = "Older Sets and Ableton backups can still play audio the current Set no longer uses, so nothing here is deleted.";
    model.heldClips = heldClips;
    // The fallback sentence is added only when the caller passed no held clips.
    if (unrecordedEditResult && heldClips.isEmpty())
        model.heldClips.add ("An EDIT result in this session could not be recorded (every clip)");
    return model;
}
} // namespace ui
