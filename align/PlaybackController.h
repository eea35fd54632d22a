#pragma once

/*  The alignment document's playback controller: the hosted plug-in cannot
    start, stop or move anything, so every request is accepted and ignored.
    Any thread. */

#include "ara/ARAHost.h"

namespace zarn::align::ara_session_detail
{
class PlaybackController final : public ARA::Host::PlaybackControllerInterface
{
public:
    void requestStartPlayback() noexcept override {}
    void requestStopPlayback() noexcept override {}
    void requestSetPlaybackPosition (ARA::ARATimePosition) noexcept override {}
    void requestSetCycleRange (ARA::ARATimePosition, ARA::ARATimeDuration) noexcept override {}
    void requestEnableCycle (bool) noexcept override {}
};
} // namespace zarn::align::ara_session_detail
