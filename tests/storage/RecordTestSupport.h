/*
 * Builds shared fixtures for the recovery-record tests. writeSmallWav makes the parent folders and
 * then a 48 kHz, 2-channel, 24-bit WAV. validRecord describes a prepared operation whose prepared
 * and active paths both point at that file. Its prepared, active and source signatures are all one
 * inspection of it, so a test can change a single field and see what the reader says.
 */
#pragma once

#include "storage/AudioTestFiles.h"
#include "storage/RecoveryRecord.h"

namespace zarn::test
{
/** A small real WAV file and a record that passes every check, pointing at it. */
inline juce::File writeSmallWav (const juce::File& file, juce::int64 frames = 4800)
{
    file.getParentDirectory().createDirectory();
    writeAudioFile (file, 48000.0, 2, 24, frames, testSignal);
    return file;
}

inline clipreplacement::RecoveryRecord validRecord (const juce::File& folder)
{
    auto audio = writeSmallWav (folder.getChildFile ("prepared-dub.wav"));
    clipreplacement::RecoveryRecord r;
    r.sessionId = "session-1";
    r.lifecycleId = "helper-life";
    r.projectId = "project";
    r.requestId = "req-7";
    r.operationId = "op-1";
    r.state = "prepared";
    r.preparedPath = audio.getFullPathName();
    r.activePath = audio.getFullPathName();
    r.trackName = "Vox";
    r.trackIndex = 2;
    r.startBeats = 8.0;
    r.lengthBeats = 4.0;
    r.prepared = clipreplacement::inspectFileSignature (audio);
    r.active = r.prepared;
    r.source = r.prepared;
    r.clipSnapshot.name = "Take 3";
    r.clipSnapshot.trackIndex = 2;
    return r;
}
} // namespace zarn::test
