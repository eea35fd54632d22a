/*
 * Names the files of an ALIGN session and checks that its staged audio is usable. Every path goes
 * through the WorkingFolders layout and is keyed by the session id and the lifecycle id from
 * lifecycleIdFor, so the Guide, each Dub and the recovery files share one folder tree. Dubs are
 * numbered from 1: the main Dub is 1 and extra Dub n is extraDubs[n - 2]. checkSessionSampleRates
 * reads the facts of each staged file and stops at the first rule that fails.
 * clipPlaybackPlacement turns beat starts into second offsets when the files were not padded onto
 * one window.
 */
#include "align/AlignSessionFiles.h"

#include "storage/AudioFileFacts.h"

#include <algorithm>

namespace zarn::align
{
namespace
{
// A file counts as staged only when rate, bit depth, channel count and length are all positive, so
// a missing or empty file fails here.
bool complete (const AudioFormatInfo& facts)
{
    return facts.sampleRate > 0.0 && facts.bitsPerSample > 0 && facts.numChannels > 0 && facts.lengthInSamples > 0;
}

juce::String extraDubLabel (const bridge::ClipAssignment& clip, int dubNumber)
{
    return clip.name.isNotEmpty() ? clip.name : "Dub " + juce::String (dubNumber);
}
} // namespace

juce::String lifecycleIdFor (const bridge::LiveSession& session)
{
    // The Dub's id takes precedence over the Guide's, so both files resolve to the same folder
    // once the Dub is set.
    if (session.dub.lifecycleId.isNotEmpty())
        return session.dub.lifecycleId;
    if (session.guide.lifecycleId.isNotEmpty())
        return session.guide.lifecycleId;
    return "legacy";
}

int dubCountOf (const bridge::LiveSession& session)
{
    return session.hasDub ? 1 + (int) session.extraDubs.size() : 0;
}

const bridge::ClipAssignment* dubClip (const bridge::LiveSession& session, int dubNumber)
{
    // Any number below 2, including 0 and negatives, means the main Dub; for example, 3 maps to
    // extraDubs[1].
    if (dubNumber < 2)
        return session.hasDub ? &session.dub : nullptr;
    const auto index = (size_t) (dubNumber - 2);
    return index < session.extraDubs.size() ? &session.extraDubs[index] : nullptr;
}

juce::File sessionGuideFile (const WorkingFolders& folders, const bridge::LiveSession& session)
{
    return folders.getSessionGuideFile (session.sessionId, lifecycleIdFor (session));
}

juce::File sessionDubFile (const WorkingFolders& folders, const bridge::LiveSession& session, int dubNumber)
{
    return folders.getSessionDubFolder (session.sessionId, lifecycleIdFor (session), dubNumber).getChildFile ("dub.wav");
}

juce::File sessionRecoveryFile (const WorkingFolders& folders, const bridge::LiveSession& session, int dubNumber)
{
    return folders.getSessionDubFolder (session.sessionId, lifecycleIdFor (session), dubNumber).getChildFile ("recovery.json");
}

juce::File sessionGroupFile (const WorkingFolders& folders, const bridge::LiveSession& session)
{
    // Uses Dub 1's recovery file, so the group file sits in the main Dub's folder.
    return sessionRecoveryFile (folders, session).getSiblingFile ("group.json");
}

bool checkSessionSampleRates (const WorkingFolders& folders, const bridge::LiveSession& session, juce::String& sentence)
{
    sentence.clear();
    const auto guide = inspectAudioFile (sessionGuideFile (folders, session));
    const auto dub = inspectAudioFile (sessionDubFile (folders, session));
    // Only the Guide and the main Dub are checked here; the else-if chain keeps just the first
    // failing rule's sentence.
    if (! complete (guide) || ! complete (dub))
        sentence = "Guide and Dub audio is not ready. Wait for both clips to appear, then try again.";
    else if (! sampleRatesMatch (guide.sampleRate, dub.sampleRate))
        sentence = "Guide and Dub use different sample rates. Convert the clips in Live, then try again.";
    else if (session.sampleRate > 0.0
             && (! sampleRatesMatch (guide.sampleRate, session.sampleRate) || ! sampleRatesMatch (dub.sampleRate, session.sampleRate)))
        sentence = "Live's sample rate does not match the clips. Convert the clips in Live, then try again.";
    if (sentence.isNotEmpty())
        return false;

    if (! session.hasDub)
        return true;
    // Extra Dubs are compared only with the Guide's rate and not with Live's, and the first
    // failing Dub ends the check.
    for (int n = 2; n <= dubCountOf (session); ++n)
    {
        const auto label = extraDubLabel (session.extraDubs[(size_t) (n - 2)], n);
        const auto facts = inspectAudioFile (sessionDubFile (folders, session, n));
        if (! complete (facts))
        {
            sentence = label + " audio is not ready. Wait for it to appear, then try again.";
            return false;
        }
        if (! sampleRatesMatch (facts.sampleRate, guide.sampleRate))
        {
            sentence = label + " uses a different sample rate from the Guide. Convert it in Live, then add it again.";
            return false;
        }
    }
    return true;
}

std::pair<double, double> clipPlaybackPlacement (const bridge::LiveSession& session, bool windowPlanValid)
{
    constexpr double beatEpsilon = 1e-9;
    const auto& guide = session.guide;
    const auto& dub = session.dub;
    // Writing the length tests as negated comparisons also rejects NaN lengths and keeps the
    // divisions below away from zero.
    if (windowPlanValid || ! session.hasGuide || ! session.hasDub || ! (guide.lengthBeats > beatEpsilon)
        || ! (dub.lengthBeats > beatEpsilon))
        return { 0.0, 0.0 };

    const auto first = std::min (guide.startBeats, dub.startBeats);
    const auto offset = [first] (const bridge::ClipAssignment& clip)
    {
        // Seconds per beat times the beats after the earliest start; for example, a Dub 5 beats
        // long lasting 10 s, starting at beat 8 while the Guide starts at beat 4, gives 2 s/beat ×
        // 4 = 8 s. A clip without a duration gets 0.
        return clip.durationSeconds > 0.0 ? clip.durationSeconds / clip.lengthBeats * (clip.startBeats - first) : 0.0;
    };
    return { offset (guide), offset (dub) };
}
} // namespace zarn::align
