/*
 * Carries transport requests both ways between the plug-in's ARA playback controller and Live's
 * mirrored transport. The plug-in's requests go through PlaybackController::request, which updates
 * the host's loop flags and the play head at once, marks them as requested, logs them and forwards
 * them to the caller's callback. setHostTransportState copies Live's state into the host flags,
 * the timing and the play head. While Live is stopped it leaves the plug-in's requested values
 * alone; when Live plays, Live's values win and the requested marks clear. refreshEditorTransport
 * then shows a changed transport to a stopped plug-in by running one discarded block.
 */
#include "edit/EditAraTransport.h"

#include "edit/EditAraDocument.h"

#include <cmath>

namespace zarnedit
{
namespace edit_ara
{
    // Example: a position request at 1.5 s arriving 250 ms after the previous one reads "+250ms
    // POS 1.500s". An out-of-range request number shows "?", and a cycle range logs only its
    // start.
    juce::String transportRequestLogText (juce::int64 deltaMs, int request, double a)
    {
        static const char* const labels[] { "START", "STOP", "POS", "CYCLE", "LOOP" };
        juce::String text = "+" + juce::String (deltaMs) + "ms  " + (request >= 0 && request < 5 ? labels[request] : "?");
        if (request == EditAraHost::setPosition || request == EditAraHost::setCycleRange)
            text << " " << juce::String (a, 3) << "s";
        else if (request == EditAraHost::enableCycle)
            text << " " << (a >= 0.5 ? "on" : "off");
        return text;
    }

    // Each ARA call maps to one TransportRequest. The cycle flag travels as 1.0 or 0.0, and a
    // cycle range's duration travels as the second value.
    void PlaybackController::requestStartPlayback() noexcept { request (EditAraHost::startPlayback, 0.0, 0.0); }
    void PlaybackController::requestStopPlayback() noexcept { request (EditAraHost::stopPlayback, 0.0, 0.0); }
    void PlaybackController::requestSetPlaybackPosition (ARA::ARATimePosition t) noexcept { request (EditAraHost::setPosition, t, 0.0); }
    void PlaybackController::requestSetCycleRange (ARA::ARATimePosition s, ARA::ARATimeDuration d) noexcept { request (EditAraHost::setCycleRange, s, d); }
    void PlaybackController::requestEnableCycle (bool on) noexcept { request (EditAraHost::enableCycle, on ? 1.0 : 0.0, 0.0); }

    void PlaybackController::request (EditAraHost::TransportRequest kind, double a, double b) noexcept
    {
        // The editor's request takes effect locally at once; while Live is
        // stopped the mirror keeps it until Live plays.
        if (kind == EditAraHost::enableCycle)
        {
            host.looping = a >= 0.5;
            host.loopOverride = true;
        }

        // Times arrive in seconds and are rounded to samples at the play head's rate: 1.5 s at
        // 48000 Hz becomes sample 72000. Without a play head or rate, only the host flags above,
        // the log and the callback see the request.
        auto* head = host.playHead.get();
        if (head != nullptr && head->sampleRate > 0)
        {
            const double rate = head->sampleRate;
            bool changed = false;
            switch (kind)
            {
                case EditAraHost::setPosition:
                {
                    const auto p = (juce::int64) std::llround (rate * a);
                    changed = p != head->position.load();
                    head->position = p;
                    // The requested marks stop setHostTransportState from overwriting these values
                    // while Live is stopped.
                    head->positionRequested = true;
                    break;
                }
                case EditAraHost::setCycleRange:
                {
                    const auto s = (juce::int64) std::llround (a * rate);
                    // The end is start plus duration: a start of 2 s and a duration of 4 s at
                    // 48000 Hz give 96000 to 288000.
                    const auto e = (juce::int64) std::llround ((a + b) * rate);
                    changed = s != head->loopStart.load() || e != head->loopEnd.load();
                    head->loopStart = s;
                    head->loopEnd = e;
                    head->cycleRangeRequested = true;
                    break;
                }
                case EditAraHost::enableCycle:
                {
                    const bool on = a >= 0.5;
                    changed = on != head->looping.load();
                    head->looping = on;
                    head->enableCycleRequested = true;
                    break;
                }
                default: break;
            }
            // Set only when a value actually differs, so a repeated identical request adds no
            // refresh block. Start and stop requests never set it here.
            if (changed)
                head->transportChanged = true;
        }

        try
        {
            {
                const std::lock_guard<std::mutex> guard (host.recentRequestsLock);
                const auto now = juce::Time::currentTimeMillis();
                // The first request logs a delta of 0 because there is no earlier time to compare
                // with.
                const auto delta = host.lastRequestMillis > 0 ? now - host.lastRequestMillis : 0;
                host.lastRequestMillis = now;
                host.recentRequests.add (transportRequestLogText (delta, (int) kind, a));
                // Drops the oldest entries so that at most 8 remain.
                while (host.recentRequests.size() > 8)
                    host.recentRequests.remove (0);
            }
            if (host.transportRequestCallback)
                host.transportRequestCallback (kind, a, b);
        }
        catch (...)
        {
            // Nothing may cross back into the plug-in.
        }
    }
} // namespace edit_ara

void EditAraHost::setTransportRequestCallback (std::function<void (TransportRequest, double, double)> callback)
{
    impl->transportRequestCallback = std::move (callback);
}

void EditAraHost::setEditorTransportCallback (std::function<void (TransportRequest, double)> callback)
{
    impl->editorTransportCallback = std::move (callback);
}

void EditAraHost::setReportHostPlayingState (bool report)
{
    if (impl->playHead != nullptr)
        impl->playHead->reportHostPlaying = report;
}

void EditAraHost::setHostTransportState (juce::int64 position, bool playing, bool looping, juce::int64 loopStart, juce::int64 loopEnd, double bpm,
                                         int numerator, int denominator)
{
    auto& d = *impl;
    // Live's playing state always replaces the host flag. A stopped Live keeps a loop state set by
    // the plug-in's enableCycle; the next playing update overwrites it and clears the override.
    d.hostPlaying = playing;
    if (playing)
    {
        d.looping = looping;
        d.loopOverride = false;
    }
    else if (! d.loopOverride)
    {
        d.looping = looping;
    }

    // appliedTiming starts at -1, so the first call with a document always announces. After that,
    // an announcement happens only when the effective tempo moves by more than 0.01 bpm or the
    // signature changes.
    edit_ara::applyTiming (d.timing, bpm, numerator, denominator);

    if (d.documentController != nullptr && d.musicalContext != nullptr)
    {
        const edit_ara::MusicalTiming effective { d.timing.bpm > 0 ? d.timing.bpm : 120.0, d.timing.numerator >= 1 ? d.timing.numerator : 4,
                                                  d.timing.denominator >= 1 ? d.timing.denominator : 4 };
        if (std::abs (effective.bpm - d.appliedTiming.bpm) > 0.01 || effective.numerator != d.appliedTiming.numerator
            || effective.denominator != d.appliedTiming.denominator)
        {
            d.appliedTiming = effective;
            edit_ara::announceTimingChange (*d.musicalContext);
        }
    }

    auto* head = d.playHead.get();
    if (head == nullptr)
        return;

    // While Live is stopped and the plug-in has asked for a position, that position stays and only
    // the playing flag is lowered.
    bool changed = head->hostPlaying.load() != playing;
    if (! playing && head->positionRequested.load())
    {
        head->hostPlaying = false;
    }
    else
    {
        changed = changed || head->position.load() != position;
        head->position = position;
        head->hostPlaying = playing;
    }

    // The loop flag and the loop range follow the same rule: a stopped Live does not overwrite
    // values the plug-in requested.
    if (playing || ! head->enableCycleRequested.load())
    {
        changed = changed || head->looping.load() != looping;
        head->looping = looping;
    }

    if (playing || ! head->cycleRangeRequested.load())
    {
        changed = changed || head->loopStart.load() != loopStart || head->loopEnd.load() != loopEnd;
        head->loopStart = loopStart;
        head->loopEnd = loopEnd;
        // Only a playing Live clears the three requested marks. The playing case always enters
        // this branch.
        if (playing)
        {
            head->positionRequested = false;
            head->cycleRangeRequested = false;
            head->enableCycleRequested = false;
        }
    }

    if (changed)
        head->transportChanged = true;
}

bool EditAraHost::refreshEditorTransport()
{
    auto& d = *impl;
    if (d.instance == nullptr || d.playHead == nullptr)
        return false;
    // exchange clears the flag even when the block is then skipped because Live is playing, so
    // each change triggers at most one refresh.
    if (! d.playHead->transportChanged.exchange (false))
        return false;

    const int n = std::max (1, d.instance->getTotalNumOutputChannels());
    const int s = std::max (1, d.blockSize);
    if (d.refreshBuffer.getNumChannels() < n || d.refreshBuffer.getNumSamples() < s)
        d.refreshBuffer.setSize (n, s);

    // Clearing this makes the play head report the host or renderer playing flag rather than
    // forced playback.
    d.playHead->renderInProgress = false;
    if (d.playHead->hostPlaying.load())
        return false; // the real-time render delivers the transport

    d.refreshBuffer.clear();
    juce::AudioBuffer<float> block (d.refreshBuffer.getArrayOfWritePointers(), n, s);
    juce::MidiBuffer midi;
    // The output is discarded. The block runs only so that the plug-in reads the play head and
    // sees the new transport.
    d.instance->processBlock (block, midi);
    return true;
}

juce::StringArray EditAraHost::getRecentTransportRequests() const
{
    const std::lock_guard<std::mutex> guard (impl->recentRequestsLock);
    return impl->recentRequests;
}
} // namespace zarnedit
