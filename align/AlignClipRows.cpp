/*
 * Builds the models for the ALIGN page's clip rows from a Live session. clipRowFor decides one
 * row's state through a fixed order of checks, each returning early, and reads the waveform only
 * once the staged file exists and the clip is confirmed. alignClipRows applies it to the Guide, to
 * Dub 1 at dub number 1 and to the extra Dubs at numbers 2 onwards.
 */
#include "align/AlignClipRows.h"

#include <algorithm>

namespace zarn::align
{
ClipRowModel clipRowFor (const juce::String& label, bool assigned, const bridge::ClipAssignment& clip,
                         const juce::File& stagedFile, WaveformCache& waveforms)
{
    ClipRowModel row;
    if (! assigned)
        return row;

    // A missing staged file is treated as a transfer still in progress, so it shows as busy rather
    // than as a read error.
    if (! stagedFile.existsAsFile())
    {
        row.state = ClipRowModel::State::busy;
        row.text = "Transferring audio from Live";
        return row;
    }
    if (! clip.confirmed)
    {
        row.state = ClipRowModel::State::busy;
        row.text = "Preparing confirmed audio";
        return row;
    }

    auto summary = waveforms.get (stagedFile);
    if (! summary.valid)
    {
        row.state = ClipRowModel::State::error;
        row.text = label + " audio cannot be read. Make the file readable, then press Set " + label + ".";
        return row;
    }

    row.state = ClipRowModel::State::clip;
    // An empty clip name falls back to the file name of its path without extension, for example
    // "take3" for ".../take3.wav".
    row.name = clip.name.isNotEmpty() ? clip.name
                                      : juce::File::createFileWithoutCheckingPath (clip.filePath).getFileNameWithoutExtension();
    row.secondName = clip.track;
    row.seconds = summary.seconds;
    // The length is copied out above because summary is moved into the row here.
    row.waveform = std::move (summary);
    return row;
}

AlignClipRowsModel alignClipRows (const bridge::LiveSession& session, const juce::File& guideFile,
                                  const std::function<juce::File (int)>& dubFile, WaveformCache& waveforms)
{
    AlignClipRowsModel model;
    model.guide = clipRowFor ("Guide", session.hasGuide, session.guide, guideFile, waveforms);
    model.dub = clipRowFor ("Dub", session.hasDub, session.dub, dubFile (1), waveforms);
    // Extra Dubs beyond maxExtraRows (15) get no row; each shown one passes assigned as true.
    const auto shown = std::min ((int) session.extraDubs.size(), AlignClipRowsModel::maxExtraRows);
    for (int i = 0; i < shown; ++i)
        model.extraDubs.push_back (clipRowFor ("Dub", true, session.extraDubs[(size_t) i], dubFile (i + 2), waveforms));
    return model;
}
} // namespace zarn::align
