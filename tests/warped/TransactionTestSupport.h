#pragma once

#include "warped/HostUndoProof.h"

#include <juce_core/juce_core.h>

namespace zarn::test
{
/** A bound host Undo proof text for one preparation; the title picks one proof of several. */
inline juce::String undoProofFor (const juce::String& operation, juce::int64 generation,
                                  const std::string& title = "Undo Consolidate")
{
    zarn::warpedpoc::HostUndoProof proof;
    proof.generation = generation;
    proof.operationId = operation.toStdString();
    proof.clipId = "7";
    proof.track = "2";
    proof.selectionFingerprint = "lom|clip=7";
    proof.hostFingerprint = "4242:1700000000123456789:com.ableton.live";
    proof.sourcePath = "/Set/Samples/Processed/Consolidate/Vox.wav";
    proof.undoTitle = title;
    proof.undoEnabled = true;
    proof.undoTopState = zarn::warpedpoc::UndoTopState::itemPresent;
    std::string text, error;
    zarn::warpedpoc::makeHostUndoProof (proof, text, error);
    return juce::String (text);
}
} // namespace zarn::test
