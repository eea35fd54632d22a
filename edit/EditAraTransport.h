#pragma once

/*  The host side of the hosted editor's transport requests: the ARA playback
    controller. Each request first takes effect on the host's own play head
    and loop flags (so that, while Live is stopped, the editor's cursor and
    loop follow the user at once), is logged, and is then passed to the
    host's transport request callback on the plug-in's calling thread.
    Touches only atomics and the log (its own lock): any thread. */

#include "edit/EditAraHost.h"

namespace zarnedit::edit_ara
{
class PlaybackController final : public ARA::Host::PlaybackControllerInterface
{
public:
    explicit PlaybackController (EditAraHost::Impl& hostToUse) noexcept : host (hostToUse) {}

    void requestStartPlayback() noexcept override;
    void requestStopPlayback() noexcept override;
    void requestSetPlaybackPosition (ARA::ARATimePosition) noexcept override;
    void requestSetCycleRange (ARA::ARATimePosition, ARA::ARATimeDuration) noexcept override;
    void requestEnableCycle (bool) noexcept override;

private:
    void request (EditAraHost::TransportRequest, double a, double b) noexcept;

    EditAraHost::Impl& host;
};

/** The log line of one request: "+" delta "ms  " label [argument]. */
juce::String transportRequestLogText (juce::int64 deltaMs, int request, double a);
} // namespace zarnedit::edit_ara
