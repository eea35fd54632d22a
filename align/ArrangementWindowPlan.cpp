/*
 * Lays the staged Guide and Dub files onto one shared sample window, derived from their
 * Arrangement positions in beats, by padding each file with leading and trailing silence.
 * padSessionAudioToArrangement handles a single Dub itself; with extra Dubs it hands off to
 * padMultiDubSessionAudio, which uses the pure planner planSharedArrangementWindow. Both record
 * each Dub's lead, source length and stretched extent in the ArrangementWindowPlan. After the
 * aligned render, trimAlignedOutputToDubClip reads that plan to cut the render back to one Dub's
 * range, so the padding has to run first. Every failure returns false with one user-facing
 * sentence, and diagnostics are appended to logText.
 */
#include "align/ArrangementWindowPlan.h"

#include "shared/SampleCounts.h"
#include "storage/AudioFileFacts.h"
#include "storage/WorkingFolders.h"

#include <algorithm>
#include <cmath>

namespace zarn::align
{
namespace
{
const char* const couldNotReadPrepared = "ALIGN could not read the prepared Guide or Dub. Set both clips again.";
const char* const couldNotPlaceClips = "ALIGN could not place the clips on the Arrangement timeline. Set Guide and Set Dub again.";
const char* const couldNotPlaceDubs = "ALIGN could not place the Dubs on the Arrangement timeline. Set the Guide and Dubs again.";
const char* const cannotSaveWorkingAudio = "ALIGN cannot save its working audio. Check free disk space, then try again.";
const char* const couldNotPlaceThisDub = "ALIGN could not place this Dub in the Arrangement. Press ALIGN again, then Commit.";
const char* const couldNotReadAligned = "ALIGN could not read the aligned Dub. Match the clips in VocAlign, then press Commit again.";
const char* const couldNotTrim = "ALIGN could not trim the aligned Dub to the Live clip. Match in VocAlign, then press Commit again.";

// A clip whose length in beats is at or below this counts as having no length.
constexpr double beatEpsilon = 1e-9;

bool complete (const AudioFormatInfo& facts)
{
    // Any fact at zero or below means the file could not be inspected properly, and callers treat
    // it as unreadable.
    return facts.sampleRate > 0.0 && facts.lengthInSamples > 0 && facts.bitsPerSample > 0 && facts.numChannels > 0;
}

/** Stretched extent of a clip at rate: its span in samples when it is stretched. */
std::int64_t stretchedExtent (const bridge::ClipAssignment& clip, double rate)
{
    // Gives 0 for a clip that is not stretched. For a stretched clip at 48000 Hz with a span of
    // 2.5 s, it gives 120000.
    return clip.stretched && rate > 0.0 && clip.spanSeconds > 0.0 ? roundSamples (rate * clip.spanSeconds) : 0;
}
} // namespace

std::int64_t roundSamples (double x)
{
    // A NaN or infinite product, for example from a zero divisor upstream, becomes 0 instead of a
    // sample count.
    return std::isfinite (x) ? zarn::samples::roundSaturating (x) : 0;
}

void ArrangementWindowPlan::invalidate (bool dropSlots)
{
    // liveTempo is deliberately left alone, so a later plan keeps the tempo.
    valid = false;
    windowSamples = dubLeadSamples = dubSourceSamples = dubStretchedSamples = 0;
    if (dropSlots)
        extraDubSlots.clear();
}

SharedWindowPlan planSharedArrangementWindow (const std::vector<double>& starts, const std::vector<std::int64_t>& lengths,
                                              double secondsPerBeat, double sampleRate, const std::vector<std::int64_t>& extents)
{
    SharedWindowPlan plan;
    // The negated comparisons also reject NaN rates and tempos. Any of these cases returns a plan
    // with valid false and no leads.
    if (starts.empty() || ! (sampleRate > 0.0) || ! (secondsPerBeat > 0.0) || starts.size() != lengths.size())
        return plan;
    // Every clip must have at least one sample, otherwise tails could not be derived.
    if (std::any_of (lengths.begin(), lengths.end(), [] (std::int64_t n) { return n < 1; }))
        return plan;

    // The earliest start is the window's origin, so every lead is zero or positive.
    const auto first = *std::min_element (starts.begin(), starts.end());
    plan.leads.resize (starts.size());
    for (size_t i = 0; i < starts.size(); ++i)
    {
        // For example, starts of 4 and 6 beats at 0.5 s per beat and 48000 Hz give the second clip
        // a lead of 2 × 0.5 × 48000 = 48000 samples.
        auto lead = roundSamples ((starts[i] - first) * secondsPerBeat * sampleRate);
        // A lead that rounds below one sample starts the clip at the window's origin.
        plan.leads[i] = lead < 1 ? 0 : lead;
        // A clip's reach is the longer of its file length and its stretched extent, so a stretched
        // clip can make the window longer than its file.
        const auto extent = std::max (lengths[i], i < extents.size() ? extents[i] : lengths[i]);
        // With lengths 96000 and 72000 and leads 0 and 48000, the window is max(96000, 120000) =
        // 120000.
        plan.windowSamples = std::max (plan.windowSamples, zarn::samples::addSaturating (plan.leads[i], extent));
    }
    for (size_t i = 0; i < starts.size(); ++i)
        plan.tails.push_back (zarn::samples::subtractSaturating (zarn::samples::subtractSaturating (plan.windowSamples, plan.leads[i]), lengths[i]));
    plan.valid = true;
    return plan;
}

bool padSessionAudioToArrangement (const bridge::LiveSession& session, const juce::File& guideFile, const DubFileFor& dubFile,
                                   ArrangementWindowPlan& plan, juce::String& sentence, juce::String& logText)
{
    sentence.clear();
    // Invalidating first means every early return below leaves no stale window behind.
    plan.invalidate (true);

    // Extra Dubs go through the planner. The code below handles only the Guide and the main Dub.
    if (! session.extraDubs.empty())
        return padMultiDubSessionAudio (session, guideFile, dubFile, plan, sentence, logText);

    const auto& guide = session.guide;
    const auto& dub = session.dub;

    if (guide.arrangementPadded || dub.arrangementPadded)
    {
        // The device has already laid the clips onto one window: adopt its numbers.
        plan.dubLeadSamples = roundSamples (dub.padLeadSamples);
        plan.dubSourceSamples = roundSamples (dub.padSourceSamples);
        plan.windowSamples = roundSamples (dub.padWindowSamples);
        plan.dubStretchedSamples = stretchedExtent (dub, inspectAudioFile (dubFile (1)).sampleRate);
        // No file is padded in this branch. The plan is valid only when the device's numbers give
        // a window of at least one sample and a Dub source.
        plan.valid = plan.windowSamples >= 1 && plan.dubSourceSamples > 0;
        logText << "\nGuide/Dub audio already shares the Arrangement window.";
        return true;
    }

    // With a missing clip or a zero-length clip there is nothing to lay out. This still counts as
    // success, and the plan stays invalid.
    if (! (session.hasGuide && session.hasDub && guide.lengthBeats > beatEpsilon && dub.lengthBeats > beatEpsilon))
        return true;

    const auto guideFacts = inspectAudioFile (guideFile);
    const auto dubFacts = inspectAudioFile (dubFile (1));
    if (! complete (guideFacts) || ! complete (dubFacts))
    {
        sentence = couldNotReadPrepared;
        return false;
    }

    // The tempo comes from the clips themselves, as pooled seconds over pooled beats. A Guide of 8
    // s over 16 beats plus a Dub of 4 s over 8 beats gives 12 / 24 = 0.5 s per beat. A stretched
    // Dub's duration is left out of the pool.
    double seconds = 0.0, beats = 0.0;
    if (guide.lengthBeats > beatEpsilon && guide.durationSeconds > 0.0)
    {
        seconds += guide.durationSeconds;
        beats += guide.lengthBeats;
    }
    if (! dub.stretched && dub.lengthBeats > beatEpsilon && dub.durationSeconds > 0.0)
    {
        seconds += dub.durationSeconds;
        beats += dub.lengthBeats;
    }
    // If no clip gives a usable duration, the files are left unpadded and the plan stays invalid.
    if (beats <= beatEpsilon || ! (seconds / beats > 0.0))
        return true;
    const auto secondsPerBeat = seconds / beats;

    const auto rate = guideFacts.sampleRate;
    std::int64_t guideLead = 0, dubLead = 0;
    if (rate > 0.0)
    {
        // Leads are measured from the earlier of the two starts, so at most one of them is
        // non-zero.
        const auto first = std::min (guide.startBeats, dub.startBeats);
        guideLead = std::max<std::int64_t> (0, roundSamples ((guide.startBeats - first) * secondsPerBeat * rate));
        dubLead = std::max<std::int64_t> (0, roundSamples ((dub.startBeats - first) * secondsPerBeat * rate));
    }

    // The stretched extent is taken at the Guide's sample rate and is recorded even if no padding
    // follows.
    const auto stretched = stretchedExtent (dub, rate);
    plan.dubStretchedSamples = stretched;

    const auto guideLength = (std::int64_t) guideFacts.lengthInSamples;
    const auto dubLength = (std::int64_t) dubFacts.lengthInSamples;
    const auto guideEnd = zarn::samples::addSaturating (guideLength, guideLead);
    const auto dubEnd = zarn::samples::addSaturating (dubLength, dubLead);
    // The Dub's reach includes a stretched extent longer than its file. The tail computed from
    // dubEnd then also pads over that extra length.
    const auto dubExtent = zarn::samples::addSaturating (std::max (dubLength, stretched), dubLead);
    const auto window = std::max (guideEnd, dubExtent);

    // Both files start together, have the same length and need no stretched room, so nothing is
    // written. The plan stays invalid apart from dubStretchedSamples.
    if (guideLead == 0 && dubLead == 0 && guideEnd >= dubExtent && window == dubEnd)
        return true;

    bool writeFailed = false;
    // Each file gets its lead in front and the gap up to the window end behind. The Guide is
    // padded before the Dub.
    if (! WorkingFolders::padAudioFile (guideFile, guideLead, window - guideEnd, &writeFailed)
        || ! WorkingFolders::padAudioFile (dubFile (1), dubLead, window - dubEnd, &writeFailed))
    {
        // A padded file that could not be written is the disk's fault, not the clips'.
        sentence = writeFailed ? cannotSaveWorkingAudio : couldNotPlaceClips;
        return false;
    }

    // The plan is filled only after both files were padded, so trimming later uses the window that
    // is actually on disk.
    plan.windowSamples = window;
    plan.dubLeadSamples = dubLead;
    plan.dubSourceSamples = dubLength;
    plan.valid = true;
    logText << "\nPadded Guide/Dub onto a shared Arrangement window (Guide lead " << juce::String (guideLead) << ", Dub lead "
            << juce::String (dubLead) << " samples).";
    return true;
}

bool padMultiDubSessionAudio (const bridge::LiveSession& session, const juce::File& guideFile, const DubFileFor& dubFile,
                              ArrangementWindowPlan& plan, juce::String& sentence, juce::String& logText)
{
    sentence.clear();
    // With no Guide or no Dub there is nothing to lay out. The plan is not touched here.
    if (! (session.hasGuide && session.hasDub))
        return true;

    // clips and files are index-parallel: 0 is the Guide, 1 is the main Dub, and index i + 2 is
    // extra Dub i. This matches the dubFile numbering.
    std::vector<const bridge::ClipAssignment*> clips { &session.guide, &session.dub };
    std::vector<juce::File> files { guideFile, dubFile (1) };
    for (size_t i = 0; i < session.extraDubs.size(); ++i)
    {
        clips.push_back (&session.extraDubs[i]);
        files.push_back (dubFile ((int) i + 2));
    }

    std::vector<double> starts;
    std::vector<std::int64_t> lengths;
    for (size_t i = 0; i < clips.size(); ++i)
    {
        const auto facts = inspectAudioFile (files[i]);
        // One unreadable file or one beat-less clip makes the whole multi-Dub layout fail.
        if (! complete (facts) || ! (clips[i]->lengthBeats > beatEpsilon))
        {
            sentence = couldNotPlaceDubs;
            return false;
        }
        starts.push_back (clips[i]->startBeats);
        lengths.push_back (facts.lengthInSamples);
    }

    // Every clip is placed using the Guide file's sample rate.
    const auto rate = inspectAudioFile (guideFile).sampleRate;
    double seconds = 0.0, beats = 0.0;
    // Unlike the single-Dub path, a clip's seconds here come from its file's sample count at the
    // Guide's rate, not from its recorded duration.
    const auto pool = [&] (const bridge::ClipAssignment& clip, std::int64_t length)
    {
        const auto clipSeconds = (double) length / rate;
        if (clip.lengthBeats > beatEpsilon && clipSeconds > 0.0)
        {
            seconds += clipSeconds;
            beats += clip.lengthBeats;
        }
    };
    pool (session.guide, lengths[0]);
    // Only the Guide and an unstretched main Dub set the tempo. Extra Dubs are never pooled.
    if (! session.dub.stretched)
        pool (session.dub, lengths[1]);
    // If no beats were pooled, secondsPerBeat is 0. The planner then refuses, and the result is
    // couldNotPlaceDubs.
    const auto secondsPerBeat = beats > beatEpsilon ? seconds / beats : 0.0;

    std::vector<std::int64_t> extents;
    for (auto* clip : clips)
        extents.push_back (stretchedExtent (*clip, rate));

    const auto shared = planSharedArrangementWindow (starts, lengths, secondsPerBeat, rate, extents);
    if (! shared.valid)
    {
        sentence = couldNotPlaceDubs;
        return false;
    }

    for (size_t i = 0; i < clips.size(); ++i)
    {
        // A file that already spans the whole window from its origin is left unwritten.
        if (shared.leads[i] == 0 && shared.tails[i] == 0)
            continue;
        bool writeFailed = false;
        if (! WorkingFolders::padAudioFile (files[i], shared.leads[i], shared.tails[i], &writeFailed))
        {
            sentence = writeFailed ? cannotSaveWorkingAudio : couldNotPlaceDubs;
            return false;
        }
    }

    plan.windowSamples = shared.windowSamples;
    // Index 1 fills the main Dub's fields. Extra Dubs become slots in the same order, so Dub n is
    // found at slot n − 2.
    plan.dubLeadSamples = shared.leads[1];
    plan.dubSourceSamples = lengths[1];
    plan.dubStretchedSamples = extents[1];
    plan.extraDubSlots.clear();
    for (size_t i = 2; i < clips.size(); ++i)
        plan.extraDubSlots.push_back ({ shared.leads[i], lengths[i], extents[i] });
    plan.valid = true;

    logText << "\nPadded the Guide and " << juce::String ((int) clips.size() - 1) << " Dubs onto one Arrangement window ("
            << juce::String (shared.windowSamples) << " samples).";
    return true;
}

bool trimAlignedOutputToDubClip (const ArrangementWindowPlan& plan, const juce::File& rendered, int dubNumber,
                                 juce::String& sentence, juce::String& logText)
{
    sentence.clear();

    // This starts from the main Dub's fields. known records whether they came from a valid plan.
    ExtraDubSlot slot { plan.dubLeadSamples, plan.dubSourceSamples, plan.dubStretchedSamples };
    bool known = plan.valid;
    if (dubNumber >= 2)
    {
        // An extra Dub can be trimmed only with a valid plan that holds its slot.
        const auto index = (size_t) (dubNumber - 2);
        if (! plan.valid || index >= plan.extraDubSlots.size())
        {
            sentence = couldNotPlaceThisDub;
            return false;
        }
        slot = plan.extraDubSlots[index];
        known = true;
    }

    // The range kept is the stretched extent when there is one, otherwise the source length.
    const auto extent = slot.stretchedSamples > 0 ? slot.stretchedSamples : slot.sourceSamples;
    // This is not windowed only for the main Dub with a stretched extent and no valid plan. The
    // render is then cut to its first extent samples at scale 1.
    const bool windowed = known || dubNumber >= 2 || slot.stretchedSamples <= 0;

    // Nothing is trimmed when the window is unknown or empty, or when the Dub already fills the
    // whole window from its start.
    if (windowed && (! plan.valid || plan.windowSamples <= 0 || extent <= 0 || (slot.leadSamples == 0 && extent == plan.windowSamples)))
        return true;

    const auto facts = inspectAudioFile (rendered);
    if (! complete (facts))
    {
        sentence = couldNotReadAligned;
        return false;
    }

    const auto length = (std::int64_t) facts.lengthInSamples;
    // The scale maps window samples onto the render's length. For a 240000-sample render of a
    // 120000-sample window, the scale is 2, and a lead of 48000 becomes a start of 96000.
    const double scale = windowed ? (double) length / (double) plan.windowSamples : 1.0;
    const double lead = windowed ? (double) slot.leadSamples : 0.0;
    // The start is kept inside the file, so at least one sample remains after it.
    const auto start = std::clamp<std::int64_t> (roundSamples (lead * scale), 0, length - 1);
    auto count = roundSamples ((double) extent * scale);
    if (count <= 0)
        count = 1;
    // The count is at least one sample and never runs past the end of the file.
    count = std::min (count, length - start);

    // A slice that covers the whole file needs no rewrite.
    if (start == 0 && count == length)
        return true;

    if (! WorkingFolders::replaceWithSlice (rendered, start, count))
    {
        sentence = couldNotTrim;
        return false;
    }
    logText << "\nTrimmed aligned Dub to the original clip range (" << juce::String (start) << " + " << juce::String (count)
            << " samples).";
    return true;
}

bool checkOutputMatchesSource (const juce::File& output, const juce::File& source, juce::String& sentence)
{
    sentence.clear();
    // The checks run in order: readability, then rate, then channels, then length. Only the first
    // mismatch becomes the sentence.
    const auto out = inspectAudioFile (output);
    const auto in = inspectAudioFile (source);
    if (! complete (out) || ! complete (in))
        sentence = couldNotReadAligned;
    else if (! sampleRatesMatch (out.sampleRate, in.sampleRate))
        sentence = "The aligned Dub format does not match the source. Match the clips in VocAlign, then press Commit again.";
    else if (out.numChannels != in.numChannels)
        sentence = "The aligned Dub has a different channel format. Match the clips in VocAlign, then press Commit again.";
    else if (out.lengthInSamples != in.lengthInSamples)
        sentence = "The aligned Dub length does not match the source. Match the clips in VocAlign, then press Commit again.";
    return sentence.isEmpty();
}
} // namespace zarn::align
