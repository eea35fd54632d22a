#pragma once

#include "storage/AudioFileFacts.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** The application's working storage below one root: names every folder and file, creates
    the fixed folders, removes stale ALIGN session folders, describes the layout and resolves
    paths that Live echoes. It also stages clip audio: imports (copy, slice, resample), pads,
    applies gain and records session formats.

    Holds nothing but its root and is never changed after construction: any thread may use
    it. The audio operations run on the calling thread and keep no state. */
class WorkingFolders
{
public:
    /** An empty root means zarn::storage::musicDataRoot(). */
    explicit WorkingFolders (const juce::File& root = {});

    const juce::File& getRoot() const noexcept { return root; }

    juce::File getInputFolder() const;
    juce::File getGuideFile() const;
    juce::File getDubFile() const;
    juce::File getOutputFolder() const;
    juce::File getExportFile() const;
    juce::File getBackupsFolder() const;
    juce::File getSessionsFolder() const;

    juce::File getSessionFolder (const juce::String& sessionId, const juce::String& lifecycleId) const;
    juce::File getSessionFolder (const juce::String& sessionId) const { return getSessionFolder (sessionId, {}); }
    juce::File getSessionGuideFile (const juce::String& sessionId, const juce::String& lifecycleId) const;
    juce::File getSessionGuideFile (const juce::String& sessionId) const { return getSessionGuideFile (sessionId, {}); }
    juce::File getSessionDubFile (const juce::String& sessionId, const juce::String& lifecycleId) const;
    juce::File getSessionDubFile (const juce::String& sessionId) const { return getSessionDubFile (sessionId, {}); }
    juce::File getSessionFormatFile (const juce::String& sessionId, const juce::String& lifecycleId) const;
    juce::File getSessionFormatFile (const juce::String& sessionId) const { return getSessionFormatFile (sessionId, {}); }
    juce::File getSessionRecoveryFile (const juce::String& sessionId, const juce::String& lifecycleId) const;
    juce::File getSessionPreparedDubFile (const juce::String& sessionId, const juce::String& lifecycleId,
                                          const juce::String& extension) const;
    /** The session folder itself for Dub numbers below 2, else its sub-folder "dub-" + n. */
    juce::File getSessionDubFolder (const juce::String& sessionId, const juce::String& lifecycleId, int dubNumber) const;

    juce::File getEditFolder() const;
    juce::File getEditSessionFolder (const juce::String& name, const juce::String& part1 = {},
                                     const juce::String& part2 = {}) const;

    /** Keeps only a-z, A-Z, 0-9, "-" and "_"; "session" when nothing is left. */
    static juce::String sanitiseSessionId (const juce::String& text);

    /** Creates "in", "out", "sessions" and "Backups", stopping at the first failure. */
    bool ensureCreated() const;

    /** Deletes every session folder but the kept one and "edit", unless it (or one of its
        "dub-" folders) directly holds a record or a protected audio file. Failures are ignored. */
    void cleanupSessionsExcept (const juce::String& sessionId, const juce::String& lifecycleId) const;
    void cleanupSessionsExcept (const juce::String& sessionId) const { cleanupSessionsExcept (sessionId, {}); }

    /** Deletes the files that work left unfinished under their hidden temporary names
        (platform/AtomicFile.h) anywhere below the root, links not followed; looks at no more
        than 200000 entries. Only for the start, before any work of this run can be making one.
        Failures are ignored. */
    void removeUnfinishedFiles() const;

    /** The layout as lines for the diagnostics log. */
    juce::String describe() const;

    /** The existing file that a path echoed by Live names, or the empty file. A path that
        lost its separators ("C:UsersmeSet.wav") is searched for below its drive root. */
    static juce::File resolveLivePathEcho (const juce::String& path);

    /** The search for a path whose separators were lost: the one file below searchRoot whose
        folder names and file name, joined without separators, equal rest (case ignored).
        Lists at most 4000 folders and stops at a second match; empty when not exactly one. */
    static juce::File resolveEchoUnder (const juce::File& searchRoot, const juce::String& rest);

    //==============================================================================
    // Clip audio staging. Failures of importAudioFile come with a lower-case fragment
    // ("the source file is gone", ...) that callers embed in their own sentences.

    /** Copies numSamples frames from startSample of source (negative count: to the end) into
        destination as WAV, converted to targetSampleRate when that is above 0 and differs.
        writeFailedOut (when given) is set when the failure was the write of the copy (a full
        disk, a folder that cannot be written) rather than the read of source. */
    static bool importAudioFile (const juce::File& source, const juce::File& destination,
                                 juce::int64 startSample, juce::int64 numSamples,
                                 double targetSampleRate, juce::String* errorOut = nullptr,
                                 bool* writeFailedOut = nullptr);

    /** The largest absolute sample over all channels; 0 when the file cannot be read whole. */
    static float peakAmplitude (const juce::File& file);

    /** Multiplies every sample of the WAV working copy by gain, rewriting it in place. */
    static bool applyLinearGain (const juce::File& file, float gain);

    /** Rewrites the file with silent frames before and after its audio. writeFailedOut (when
        given) is set when the failure was the write of the padded file rather than the read
        of file. On failure the file is as it was. */
    static bool padAudioFile (const juce::File& file, juce::int64 leadingSamples, juce::int64 trailingSamples,
                              bool* writeFailedOut = nullptr);

    /** Replaces the file by the given range of itself; on failure the file is as it was and
        nothing is left beside it. */
    static bool replaceWithSlice (const juce::File& file, juce::int64 startSample, juce::int64 numSamples);

    /** Writes the session's "format.json" (crash-safe). */
    bool writeSessionAudioFormat (const juce::String& sessionId, const juce::String& lifecycleId,
                                  const AudioFormatInfo& guideInfo, const AudioFormatInfo& dubInfo,
                                  double liveSampleRate, int liveBitDepth) const;
    bool writeSessionAudioFormat (const juce::String& sessionId, const AudioFormatInfo& guideInfo,
                                  const AudioFormatInfo& dubInfo, double liveSampleRate, int liveBitDepth) const
    {
        return writeSessionAudioFormat (sessionId, {}, guideInfo, dubInfo, liveSampleRate, liveBitDepth);
    }

    /** True when the file is a RIFF/WAVE whose last chunk has an odd size and ends exactly at
        the end of the file, without its pad byte. */
    static bool lastRiffChunkNeedsPadByte (const juce::File& file);

    /** A copy of source with its missing pad byte added (and the RIFF size grown by one). */
    static bool writePaddedRiffCopy (const juce::File& source, const juce::File& destination);

    /** Converts a whole buffer (latency-free windowed sinc); the output holds
        round (length * targetRate / sourceRate) frames, at least 1. */
    static bool resampleBuffer (const juce::AudioBuffer<float>& input, double sourceRate,
                                juce::AudioBuffer<float>& output, double targetRate);

    /** Writes the buffer as a WAV file at wavBitsPerSample (bitDepth). */
    static bool writeWavBuffer (const juce::File& file, const juce::AudioBuffer<float>& buffer,
                                double sampleRate, int bitDepth);

private:
    static void findEchoedFile (const juce::File& folder, const juce::String& rest,
                                juce::Array<juce::File>& matches, int& budget);
    juce::String sessionFolderName (const juce::String& sessionId, const juce::String& lifecycleId) const;

    juce::File root;
};
