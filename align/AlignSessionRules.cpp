/*
 * Holds the rules that an edit to an ALIGN session must pass, and prepares the clip facts shown on
 * the device panel. checkMultiDubSession first checks that the chosen integration allows several
 * Dubs, then the Dub limit, then whether the newly added Dubs repeat the Guide or an earlier Dub.
 * preparePanelState reads each assigned clip's staged file through the waveform cache and uses
 * reduceToPanelPeaks to shrink each summary to panelPeakCount values. It stops at the first clip
 * that cannot be read. describeClip formats one clip for the diagnostics log.
 */
#include "align/AlignSessionRules.h"

#include "discovery/IntegrationChoice.h"

#include <algorithm>
#include <cmath>

namespace zarn::align
{
namespace
{
/** The device's clear button, a multiplication sign. */
juce::String clearMark()
{
    return juce::String::fromUTF8 ("\xc3\x97");
}

bool isAddCommand (const juce::String& cmd)
{
    return cmd == "addDubs" || cmd == "setDubs";
}

/** Same clip id, or same track and starts less than 0.05 beat apart. */
bool sameClip (const bridge::ClipAssignment& a, const bridge::ClipAssignment& b)
{
    // An empty clip id never matches on its own, so clips without ids fall back to the
    // track-and-start test.
    if (a.clipId.isNotEmpty() && a.clipId == b.clipId)
        return true;
    // A negative track index turns the track rule off; for example, starts 8.00 and 8.04 on the
    // same track count as one clip.
    return a.trackIndex >= 0 && a.trackIndex == b.trackIndex && std::abs (a.startBeats - b.startBeats) < 0.05;
}

const bridge::ClipAssignment& dubAt (const bridge::LiveSession& session, int index)
{
    // Index 0 is the main Dub and index i the extra Dub i - 1; the caller must keep i at most the
    // number of extra Dubs.
    return index == 0 ? session.dub : session.extraDubs[(size_t) (index - 1)];
}
} // namespace

bool checkMultiDubSession (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                           const std::optional<DiscoveredPlugin>& chosen, juce::String& sentence)
{
    sentence.clear();
    const auto& cmd = request.cmd;

    // When several Dubs are not allowed, add commands are told which plug-in to pick, and any
    // other command is told to clear the extra Dubs.
    if (! zarn::discovery::multiDubAllowed (chosen))
    {
        if (cmd == "addDub" || isAddCommand (cmd))
            sentence = "Adding Dubs needs VocAlign 6 or 7. Choose it under ALIGN uses on the Plug-Ins page, then add the Dub again.";
        else
            sentence = (chosen.has_value() && chosen->name.isNotEmpty() ? chosen->name : juce::String ("This plug-in"))
                       + " lines up one Dub. Clear the extra Dubs with " + clearMark() + ", then switch.";
        return false;
    }

    // The limit counts extra Dubs beside the main Dub: the edit is refused once extraDubs holds
    // maxDubsPerSession (8) entries.
    if (session.hasDub && (int) session.extraDubs.size() >= maxDubsPerSession)
    {
        sentence = "ALIGN aligns up to " + juce::String (maxDubsPerSession) + " Dubs at once. Clear a Dub with " + clearMark()
                   + ", then add another.";
        return false;
    }

    const int dubs = session.hasDub ? 1 + (int) session.extraDubs.size() : 0;
    // [firstNew, lastNew] are the Dub indices that the edit added; by default the range is empty,
    // so other commands skip the duplicate checks.
    int firstNew = dubs, lastNew = dubs - 1;
    if (cmd == "addDub")
    {
        // A single addDub checks only the last Dub, and only when extra Dubs exist.
        if (! session.extraDubs.empty() && session.hasDub)
            firstNew = lastNew = dubs - 1;
    }
    else if (isAddCommand (cmd))
    {
        // An add command checks the last request.clips.size() Dubs; for example, with 4 Dubs and 2
        // clips it checks indices 2 and 3. If there are more clips than Dubs, nothing is checked.
        firstNew = dubs - (int) request.clips.size();
        if (firstNew < 0)
            firstNew = dubs;
    }

    for (int i = firstNew; i <= lastNew; ++i)
    {
        const auto& candidate = dubAt (session, i);
        if (session.hasGuide && sameClip (candidate, session.guide))
        {
            sentence = isAddCommand (cmd) ? candidate.name + " is the Guide. Untick it, then add the Dubs."
                                          : juce::String ("This clip is already the Guide. Pick another clip for the Dub.");
            return false;
        }
        // Each new Dub is compared with every Dub before it, including other new ones, so two
        // ticked copies of one clip are caught.
        for (int j = 0; i >= 1 && j < i; ++j)
        {
            if (sameClip (candidate, dubAt (session, j)))
            {
                sentence = isAddCommand (cmd) ? candidate.name + " is already a Dub. Untick it, then add the Dubs."
                                              : juce::String ("This clip is already a Dub. Pick another clip.");
                return false;
            }
        }
    }
    return true;
}

std::vector<float> reduceToPanelPeaks (const WaveformData& summary)
{
    const int buckets = (int) std::min (summary.mins.size(), summary.maxs.size());
    std::vector<float> peaks ((size_t) panelPeakCount, 0.0f);
    for (int k = 0; k < panelPeakCount; ++k)
    {
        // Bucket groups are split proportionally. With 100 buckets, peak 0 covers bucket 0 and
        // peak 1 covers buckets 1 to 2. With fewer buckets than peaks, a bucket repeats, and with
        // none every peak stays 0.
        const int from = std::min (k * buckets / panelPeakCount, buckets);
        const int to = std::min (std::max ((k + 1) * buckets / panelPeakCount, from + 1), buckets);
        float peak = 0.0f;
        for (int b = from; b < to; ++b)
            peak = std::max ({ peak, std::abs (summary.mins[(size_t) b]), std::abs (summary.maxs[(size_t) b]) });
        peaks[(size_t) k] = std::clamp (peak, 0.0f, 1.0f);
    }
    return peaks;
}

bool preparePanelState (bridge::LiveSession& session, WaveformCache& waveforms,
                        const std::function<juce::File (int)>& dubFile, const juce::File& guideFile, juce::String& sentence)
{
    sentence.clear();

    struct Item
    {
        // These point into session, and that is why items is filled completely before any clip is
        // written.
        bridge::ClipAssignment* clip;
        juce::String label, action;
        juce::File file;
    };
    std::vector<Item> items;
    if (session.hasGuide)
        items.push_back ({ &session.guide, "Guide", "press Set Guide", guideFile });
    if (session.hasDub)
    {
        items.push_back ({ &session.dub, "Dub", "press Set Dub", dubFile (1) });
        for (size_t i = 0; i < session.extraDubs.size(); ++i)
        {
            auto& clip = session.extraDubs[i];
            const int n = (int) i + 2;
            items.push_back ({ &clip, clip.name.isNotEmpty() ? clip.name : "Dub " + juce::String (n), "add it with Add Dub", dubFile (n) });
        }
    }

    for (auto& item : items)
    {
        // The clip is reset before reading, so a clip that fails stays unconfirmed with no
        // duration or peaks, while earlier clips keep their new values.
        item.clip->confirmed = false;
        item.clip->durationSeconds = 0.0;
        item.clip->waveformPeaks.clear();

        const auto summary = waveforms.get (item.file);
        // A summary without buckets is treated as unreadable, just like an invalid one.
        if (! summary.valid || summary.mins.empty() || summary.maxs.empty())
        {
            sentence = item.label + " audio cannot be read. Make the file readable, then " + item.action + ".";
            return false;
        }
        item.clip->durationSeconds = summary.seconds;
        item.clip->waveformPeaks = reduceToPanelPeaks (summary);
        item.clip->confirmed = true;
    }
    return true;
}

juce::String describeClip (const bridge::ClipAssignment& clip)
{
    // Starts and lengths are printed with two decimals; a file name is added only when a path is
    // set.
    auto text = clip.name + " on \"" + clip.track + "\" @ " + juce::String (clip.startBeats, 2) + " beats, "
                + juce::String (clip.lengthBeats, 2) + " beats long";
    if (clip.filePath.isNotEmpty())
        text << " [" << juce::File::createFileWithoutCheckingPath (clip.filePath).getFileName() << "]";
    return text;
}
} // namespace zarn::align
