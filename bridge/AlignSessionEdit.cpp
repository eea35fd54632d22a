/*
 * Applies one ALIGN session command to a session copy the caller owns. applyAlignSessionEdit first
 * decides whether the request belongs to the session it holds, then branches on the command name
 * to change the Guide, Dub 1 or the extra Dubs. It then merges the request's sample rate and bit
 * depth into the session and, when the request's clip carries a lifecycle id, restamps every clip
 * left through stamp. addDubs serves both batch commands.
 */
#include "bridge/AlignSessionEdit.h"

namespace bridge
{
namespace
{
bool isClearingCommand (const juce::String& cmd)
{
    return cmd == "clearGuide" || cmd == "clearDub" || cmd == "clearDubs";
}

// The first clip becomes Dub 1 when the session has none, and each later one is appended as the
// next Dub; with no Dub and clips A, B, C the result is dub = A and extraDubs = [B, C].
void addDubs (LiveSession& session, const std::vector<ClipAssignment>& clips)
{
    for (auto& clip : clips)
    {
        if (! session.hasDub)
        {
            session.dub = clip;
            session.hasDub = true;
        }
        else
        {
            session.extraDubs.push_back (clip);
        }
    }
}

// The swap with an empty vector also releases the peaks' storage, which clear would keep.
void stamp (ClipAssignment& clip, const juce::String& lifecycleId)
{
    clip.lifecycleId = lifecycleId;
    clip.confirmed = false;
    std::vector<float>().swap (clip.waveformPeaks);
    clip.durationSeconds = 0.0;
}
} // namespace

std::int32_t applyAlignSessionEdit (LiveSession& session, const CommandRequest& request)
{
    const auto& cmd = request.cmd;
    const bool clearing = isClearingCommand (cmd);
    // An empty stored id never counts as current, so with an empty request id every assigning
    // command starts from a fresh session.
    const bool current = session.sessionId.isNotEmpty() && session.sessionId == request.sessionId;

    if (! current)
    {
        if (clearing)
            return alignEditNotCurrent;

        session = LiveSession {};
        session.sessionId = request.sessionId;
    }

    std::int32_t result = alignEditApplied;

    if (cmd == "setGuide")
    {
        session.guide = request.clip;
        session.hasGuide = true;
    }
    else if (cmd == "setDub")
    {
        session.dub = request.clip;
        session.hasDub = true;
        session.extraDubs.clear();
    }
    else if (cmd == "setDubs")
    {
        session.hasDub = false;
        session.dub = ClipAssignment {};
        session.extraDubs.clear();
        addDubs (session, request.clips);
    }
    else if (cmd == "addDubs")
    {
        addDubs (session, request.clips);
    }
    else if (cmd == "addDub")
    {
        // For a new session id the session was just reset, so addDub there always gets result 2.
        if (session.hasDub)
            session.extraDubs.push_back (request.clip);
        else
            result = alignEditNeedsFirstDub;
    }
    else if (cmd == "clearGuide")
    {
        session.guide = ClipAssignment {};
        session.hasGuide = false;
    }
    else if (cmd == "clearDubs")
    {
        session.dub = ClipAssignment {};
        session.hasDub = false;
        session.extraDubs.clear();
    }
    else if (cmd == "clearDub")
    {
        const auto n = request.dubNumber;

        // dubNumber reads anything below 1 as 0, so 0 and 1 both name Dub 1; clearing it promotes
        // Dub 2 when there is one, so the numbering keeps no gap.
        if (n <= 1)
        {
            if (session.extraDubs.empty())
            {
                session.dub = ClipAssignment {};
                session.hasDub = false;
            }
            else
            {
                session.dub = std::move (session.extraDubs.front());
                session.extraDubs.erase (session.extraDubs.begin());
            }
        }
        else
        {
            // For n = 3 the session needs at least two extra Dubs and loses extraDubs[1]; with too
            // few it returns before the format steps, leaving the session unchanged.
            if (session.extraDubs.size() < (size_t) (n - 1))
                return alignEditNotCurrent;

            session.extraDubs.erase (session.extraDubs.begin() + (n - 2));
        }
    }

    if (request.sampleRate > 0.0)
        session.sampleRate = request.sampleRate;
    else if (request.clip.sampleRate > 0.0 && ! (session.sampleRate > 0.0))
        session.sampleRate = request.clip.sampleRate;

    if (request.bitDepth > 0)
        session.bitDepth = request.bitDepth;
    else if (request.clip.bitDepth > 0 && session.bitDepth < 1)
        session.bitDepth = request.clip.bitDepth;

    // Clearing commands never restamp. The stamp covers every clip of the session, not only those
    // this request set, and for a batch command the request clip may be the first of clips, copied
    // there by parseRequest.
    if (! clearing && request.clip.lifecycleId.isNotEmpty())
    {
        const auto& id = request.clip.lifecycleId;

        if (session.hasGuide)
            stamp (session.guide, id);
        if (session.hasDub)
            stamp (session.dub, id);
        for (auto& dub : session.extraDubs)
            stamp (dub, id);
    }

    return result;
}
} // namespace bridge
