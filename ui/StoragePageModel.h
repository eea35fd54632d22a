#pragma once

#include "storage/StorageInventory.h"
#include "ui/PageModels.h"

/*  The Troubleshooting page's "Audio files" section, worded from one inventory of the
    working root and the held EDIT changes. Pure; message thread. */
namespace ui
{
/** The model when the working root does not exist yet. */
StorageModel missingStorageModel();

/** Classes largest first; heldClips are the holds' descriptions in their order, and with
    none, unrecordedEditResult adds the sentence for an EDIT result this run could not
    record. */
StorageModel storageModelFor (const zarn::storage::Inventory& inventory, const juce::StringArray& heldClips,
                              bool unrecordedEditResult);
} // namespace ui
