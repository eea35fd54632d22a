// The RIFF walk and repair of clip files, and the audio facts read through the shared
// format manager, over arbitrary file contents.

#include "storage/AudioFileFacts.h"
#include "storage/WorkingFolders.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    struct Scratch
    {
        Scratch() { folder.createDirectory(); }
        ~Scratch() { folder.deleteRecursively(); }
        const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("zarn-fuzz-riff-" + juce::Uuid().toString());
    };
    static const Scratch scratch;
    const auto& folder = scratch.folder;

    const auto input = folder.getChildFile ("input.wav");
    const auto repaired = folder.getChildFile ("repaired.wav");
    if (! input.replaceWithData (data, size))
        return 0;

    const bool needsPad = WorkingFolders::lastRiffChunkNeedsPadByte (input);
    if (needsPad)
    {
        if (! WorkingFolders::writePaddedRiffCopy (input, repaired))
            __builtin_trap();
        // The repaired copy is one byte longer and its last chunk is whole.
        if (repaired.getSize() != (juce::int64) size + 1 || WorkingFolders::lastRiffChunkNeedsPadByte (repaired))
            __builtin_trap();
    }

    const auto info = inspectAudioFile (needsPad ? repaired : input);
    if (info.numChannels < 0 || info.lengthInSamples < 0)
        __builtin_trap();

    repaired.deleteFile();
    return 0;
}
