/*
 * Imports one clip's audio into a session folder. Both importClip and importClipWithin run
 * stageClip through importClipInto against a temporary sibling of the destination. stageClip
 * checks the source and the folder, copies the clip's range with retries, checks the copy's sample
 * rate and may pad a short warped clip with silence. A copy that fails any check is deleted, and a
 * passing copy is moved over the destination: by std::rename in importClip, and by makeFileWithin
 * in importClipWithin. Every failure yields a sentence for the user and log lines, and retries and
 * failures are traced through traceClipImport.
 */
#include "storage/ClipImportJob.h"

#include "storage/AudioFileFacts.h"
#include "storage/ClipImportTrace.h"
#include "storage/WorkingFolders.h"
#include "platform/AtomicFile.h"
#include "platform/LimitedWait.h"
#include "platform/RegularFileInput.h"
#include "shared/SampleCounts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zarn::storage
{
namespace
{
// Whole hertz for messages. A NaN or infinite rate prints as 0 instead of being handed to
// roundToInt.
juce::String hz (double rate)
{
    return juce::String (std::isfinite (rate) ? juce::roundToInt (rate) : 0);
}

/** Up to the first 48 bytes of the file as lower-case hex digits. */
juce::String headHex (const juce::File& file)
{
    // A source that openRegularFileStream refuses gives an empty string, so the failure trace
    // still gets written.
    const auto in = zarn::platform::openRegularFileStream (file);
    if (in == nullptr)
        return {};
    char bytes[48];
    // A short file yields fewer than 48 bytes, and only the bytes actually read are converted.
    // Group size 0 puts no spaces between the hex pairs.
    const auto got = in->read (bytes, (int) sizeof (bytes));
    return got > 0 ? juce::String::toHexString (bytes, got, 0) : juce::String();
}

juce::String couldNotReadSentence (const ClipImportRequest& r)
{
    return "ALIGN could not read the " + r.label + " audio. Consolidate the clip in Live, then " + r.action + ".";
}

juce::String cannotSaveSentence (const ClipImportRequest& r)
{
    return "ALIGN cannot save the " + r.label + " working copy. Check free disk space, then try again.";
}

// Non-finite input gives 0. Finite input goes through roundSaturating, so a huge product clamps
// instead of overflowing int64.
juce::int64 roundHalfAway (double x)
{
    return std::isfinite (x) ? zarn::samples::roundSaturating (x) : 0;
}

/** An action phrase that opens a sentence of its own. */
juce::String asSentenceStart (const juce::String& phrase)
{
    // Capitalises only the first character, so "press Set Guide" becomes "Press Set Guide". An
    // empty phrase stays empty.
    return phrase.substring (0, 1).toUpperCase() + phrase.substring (1);
}
} // namespace

// Both bounds are truncated, and non-finite bounds count as 0. A range needs its end at least two
// past its start. For example, 100.7 and 200.2 become 100 and 200, which gives (100, 100). The
// pair 5.0 and 6.0 fails the test and gives the whole file, as does an end before its start.
std::pair<juce::int64, juce::int64> clipImportRange (double sampleStart, double sampleEnd)
{
    const auto whole = [] (double x) { return std::isfinite (x) ? zarn::samples::truncateSaturating (x) : juce::int64 (0); };
    const auto start = whole (sampleStart), end = whole (sampleEnd);
    // addSaturating keeps a start near the int64 maximum from wrapping and passing the test.
    if (zarn::samples::addSaturating (start, 1) < end)
        return { start, zarn::samples::subtractSaturating (end, start) };
    return { 0, -1 };
}

// Worked case: tempo 120 at 48000 Hz gives 24000 samples per beat. Four beats need 96000 samples,
// so 90000 samples of audio leave 6000 missing, which is well over the tolerance of 1200. With
// startMarker -0.1, lead is 2400 and tail is 3600. A start marker at or after zero puts all the
// silence in the tail.
std::pair<juce::int64, juce::int64> shortClipFill (juce::int64 audioLength, double audioRate, double tempo,
                                                   double lengthBeats, double startMarker)
{
    // The negated comparisons also reject NaN, as well as zero and negative values.
    if (audioLength <= 0 || ! (audioRate > 0.0) || ! (tempo > 0.0) || ! (lengthBeats > 0.0))
        return { 0, 0 };
    const auto samplesPerBeat = 60.0 / tempo * audioRate;
    const auto missing = roundHalfAway (lengthBeats * samplesPerBeat) - audioLength;
    // A shortfall of up to 5% of a beat is treated as rounding and left unfilled.
    if ((double) missing <= 0.05 * samplesPerBeat)
        return { 0, 0 };
    // Lead is capped at the missing count, so tail never goes negative.
    const auto lead = std::min (roundHalfAway (std::max (0.0, -startMarker) * samplesPerBeat), missing);
    const auto tail = missing - lead;
    if (lead <= 0 && tail <= 0)
        return { 0, 0 };
    return { lead, tail };
}

namespace
{
/** The clip job, writing its copy to writeTo, a file beside the destination that the caller
    moves there; sentences and logs name the destination. Trace entries written once `late`
    answers true are marked as an abandoned import's. */
ClipImportOutcome stageClip (const juce::File& workingRoot, const ClipImportRequest& r, const ClipImportOptions& options,
                             const juce::File& writeTo, const std::function<bool()>& late)
{
    // Passes `late` on so that entries written after the caller stopped waiting carry the late
    // mark.
    const auto trace = [&] (const juce::String& message) { traceClipImport (workingRoot, message, late); };
    ClipImportOutcome out;
    const auto& label = r.label;
    const auto sourcePath = r.source.getFullPathName();

    if (! r.source.existsAsFile())
    {
        out.sentence = label + " audio is missing. Consolidate the clip in Live, then " + r.action + ".";
        out.log << "\nCould not find " << label << " file: " << sourcePath;
        return out;
    }
    // A FIFO or a device is refused unopened: reading one could block for good.
    if (! r.source.hasReadAccess() || ! zarn::platform::isReadableRegularFile (r.source))
    {
        out.sentence = label + " audio cannot be read. Make the file readable, then " + r.action + ".";
        out.log << "\nNo read access for " << label << " file: " << sourcePath;
        return out;
    }
    // The folder is created before the write check. The result of createFolderDurably is not
    // checked; the isDirectory and hasWriteAccess test below decides.
    const auto folder = r.destination.getParentDirectory();
    zarn::platform::createFolderDurably (folder); // the session's record will name files in it
    if (! folder.isDirectory() || ! folder.hasWriteAccess())
    {
        out.sentence = cannotSaveSentence (r);
        out.log << "\nNo write access for session folder: " << folder.getFullPathName();
        return out;
    }

    // Computed once and reused by every attempt and by the failure trace.
    const auto [start, count] = clipImportRange (r.sampleStart, r.sampleEnd);

    const auto sourceFacts = inspectAudioFile (r.source);
    // The conversion line is logged only when every reader fact is positive, so an unreadable
    // header never produces a rate claim.
    const bool factsComplete = sourceFacts.sampleRate > 0.0 && sourceFacts.numChannels > 0 && sourceFacts.lengthInSamples > 0
                               && sourceFacts.bitsPerSample > 0;
    if (r.liveSampleRate > 0.0 && factsComplete && ! sampleRatesMatch (sourceFacts.sampleRate, r.liveSampleRate))
        out.log << "\nConverting " << label << " from " << hz (sourceFacts.sampleRate) << " Hz to Live " << hz (r.liveSampleRate) << " Hz";

    // Whether the last attempt read the source but could not write the copy; an import set
    // through the options does not tell, and its failures count as reads.
    bool writeFailed = false;
    // The default wraps importAudioFile and hands it &writeFailed, so a failure to write can be
    // told apart from a failure to read.
    const auto import = options.import ? options.import
                                       : ClipImportOptions::Import ([&writeFailed] (const juce::File& source, const juce::File& destination,
                                                                                    juce::int64 first, juce::int64 frames, double rate,
                                                                                    juce::String* why)
                                         {
                                             return WorkingFolders::importAudioFile (source, destination, first, frames, rate, why, &writeFailed);
                                         });
    const auto pause = options.pause ? options.pause : std::function<void (int)> ([] (int ms) { juce::Thread::sleep (ms); });
    // Zero or negative attempts still make one attempt.
    const auto attempts = std::max (1, options.attempts);

    juce::String reason;
    bool imported = false;
    for (int attempt = 1; attempt <= attempts && ! imported; ++attempt)
    {
        // Cleared so that a reason from an earlier attempt is never reported for a later one.
        reason.clear();
        if (import (r.source, writeTo, start, count, r.liveSampleRate, &reason))
        {
            imported = true;
            // A recovery is traced only when an earlier attempt had failed and been traced.
            if (attempt >= 2)
                trace ("recovered " + label + " on attempt " + juce::String (attempt) + " | file "
                       + juce::String (r.source.getSize()) + " bytes" + " | " + sourcePath);
            break;
        }

        // The source is inspected again after each failure, so the trace shows the file's state at
        // that moment next to its size and first bytes.
        const auto now = inspectAudioFile (r.source);
        trace ("attempt " + juce::String (attempt) + " " + label + ": "
                   + (reason.isNotEmpty() ? reason : juce::String ("no reason recorded")) + " | file "
                   + juce::String (r.source.getSize()) + " bytes" + " | reader " + hz (now.sampleRate) + " Hz "
                   + juce::String (now.numChannels) + " ch " + juce::String (now.bitsPerSample) + " bit "
                   + juce::String (now.lengthInSamples) + " samples" + " | head " + headHex (r.source)
                   + " | " + sourcePath);
        // There is no pause after the last attempt. With the defaults that means at most three 120
        // ms pauses.
        if (attempt < attempts)
            pause (options.pauseMs);
    }

    if (! imported)
    {
        // Only the trace substitutes a placeholder; the log line below prints reason as it is,
        // possibly empty.
        const auto why = reason.isNotEmpty() ? reason : juce::String ("no reason recorded");
        // A full disk in the session folder is no fault of Live's clip.
        out.sentence = writeFailed ? cannotSaveSentence (r) : couldNotReadSentence (r);
        trace ("failed " + label + ": " + why + " | clip samples " + juce::String (start) + "+"
                   + juce::String (count) + " | file " + hz (sourceFacts.sampleRate) + " Hz "
                   + juce::String (sourceFacts.numChannels) + " ch " + juce::String (r.source.getSize())
                   + " bytes" + " | Live " + hz (r.liveSampleRate) + " Hz" + " | " + sourcePath);
        out.log << "\nCould not import " << label << " audio from " << sourcePath << " (" << reason << ")";
        return out;
    }

    // Facts come from the written copy, because the copy's rate and length are what the checks and
    // the fill use.
    const auto staged = inspectAudioFile (writeTo);
    out.log << "\nImported " << label << " -> " << r.destination.getFullPathName() << "  (" << hz (staged.sampleRate) << " Hz / "
            << juce::String (staged.bitsPerSample) << "-bit / " << juce::String (staged.numChannels) << " ch)";

    // A Live rate of 0 (unknown) skips the check. On a mismatch ok stays false, so importClipInto
    // deletes the copy.
    if (r.liveSampleRate > 0.0 && ! sampleRatesMatch (staged.sampleRate, r.liveSampleRate))
    {
        out.sentence = label + " audio does not match Live's sample rate. Convert the clip in Live, then " + r.action + ".";
        return out;
    }

    if (r.fillShortClip && ! r.stretched && r.warped)
    {
        // Uses the copy's length and rate, which already reflect any rate conversion.
        const auto [lead, tail] = shortClipFill (staged.lengthInSamples, staged.sampleRate, r.liveTempo, r.lengthBeats, r.startMarker);
        if (lead > 0 || tail > 0)
        {
            bool fillWriteFailed = false;
            // fillWriteFailed separates a write failure, reported with the disk-space sentence,
            // from any other padding failure.
            if (! WorkingFolders::padAudioFile (writeTo, std::max<juce::int64> (0, lead), std::max<juce::int64> (0, tail), &fillWriteFailed))
            {
                out.sentence = fillWriteFailed ? cannotSaveSentence (r)
                                               : "ALIGN could not place the " + label + " audio in its clip. " + asSentenceStart (r.action) + ".";
                return out;
            }
            out.log << "\n" << label << ": clip is longer than its audio; added " << juce::String (lead)
                    << " samples of silence before it and " << juce::String (tail) << " after it.";
        }
    }

    // ok is set only here, so every earlier return leaves it false and the copy gets deleted.
    out.ok = true;
    return out;
}

/** stageClip, and a copy that failed any of its checks is deleted: only a copy that passed
    them all is moved over the session's working copy. */
ClipImportOutcome importClipInto (const juce::File& workingRoot, const ClipImportRequest& r, const ClipImportOptions& options,
                                  const juce::File& writeTo, const std::function<bool()>& late)
{
    auto out = stageClip (workingRoot, r, options, writeTo, late);
    if (! out.ok)
        writeTo.deleteFile();
    return out;
}

// Used when a copy passed every check but could not be moved over the destination.
ClipImportOutcome cannotSaveOutcome (const ClipImportRequest& request)
{
    ClipImportOutcome out;
    out.sentence = cannotSaveSentence (request);
    out.log << "\nNo write access for session folder: " << request.destination.getParentDirectory().getFullPathName();
    return out;
}
} // namespace

ClipImportOutcome importClip (const juce::File& workingRoot, const ClipImportRequest& request, const ClipImportOptions& options)
{
    // The temporary sibling sits in the destination's own folder, so the rename below stays within
    // one directory.
    const auto writeTo = zarn::platform::temporarySiblingOf (request.destination);
    // No `late` callback: nothing abandons this run, so none of its trace entries are marked.
    auto outcome = importClipInto (workingRoot, request, options, writeTo, {});
    // A failed outcome returns without any rename. A rename that returns 0 has moved the copy into
    // place.
    if (! outcome.ok || std::rename (writeTo.getFullPathName().toRawUTF8(), request.destination.getFullPathName().toRawUTF8()) == 0)
        return outcome;
    // The rename failed, so the passing copy is removed and the destination stays as it was.
    writeTo.deleteFile();
    return cannotSaveOutcome (request);
}

ClipImportOutcome importClipWithin (const juce::File& workingRoot, const ClipImportRequest& request,
                                    const ClipImportOptions& options, int limitMs, const std::function<bool()>& stopWaiting)
{
    // The outcome is held by shared_ptr and captured by value, like request and options, so a
    // worker that outlives this call still writes into live memory.
    auto outcome = std::make_shared<ClipImportOutcome>();
    bool moveFailed = false;
    const auto end = zarn::platform::makeFileWithin (request.destination,
                                                     [outcome, workingRoot, request, options] (const juce::File& writeTo,
                                                                                              const std::function<bool()>& abandoned)
    {
        *outcome = importClipInto (workingRoot, request, options, writeTo, abandoned);
    }, limitMs, stopWaiting, &moveFailed, zarn::platform::AtDestination::replace); // a clip set again replaces its working copy

    // Only a finished wait with a successful move returns the worker's outcome. That outcome may
    // itself be a failure.
    if (end == zarn::platform::LimitedWaitEnd::finished && ! moveFailed)
        return std::move (*outcome);

    // A failed move takes precedence over how the wait ended.
    if (moveFailed)
        return cannotSaveOutcome (request);
    ClipImportOutcome out;
    out.sentence = couldNotReadSentence (request);
    // With no thread the import never started, so only a log line is written and there is no trace
    // entry.
    if (end == zarn::platform::LimitedWaitEnd::noThread)
    {
        out.log << "\nCould not import " << request.label << " audio: no thread to read it on";
        return out;
    }
    // A stop from stopWaiting and an expired limit get different reasons; both are traced and
    // logged.
    const auto why = end == zarn::platform::LimitedWaitEnd::stopped
                         ? juce::String ("the wait for the import was stopped")
                         : "the import did not finish within " + juce::String (limitMs) + " ms";
    traceClipImport (workingRoot, "failed " + request.label + ": " + why + " | " + request.source.getFullPathName());
    out.log << "\nCould not import " << request.label << " audio from " << request.source.getFullPathName() << " (" << why << ")";
    return out;
}
} // namespace zarn::storage
