#pragma once

/*  The alignment document's model-update controller: the plug-in's analysis
    progress and content-change reports are accepted and ignored. The host
    never asks the alignment document for pending model updates, so a plug-in
    that reports only when asked sends none. Any thread. */

#include "ara/ARAHost.h"

namespace zarn::align
{
class ARASession;

namespace ara_session_detail
{
    class ModelUpdateController final : public ARA::Host::ModelUpdateControllerInterface
    {
    public:
        explicit ModelUpdateController (ARASession& sessionToUse) noexcept : session (sessionToUse) {}

        void notifyAudioSourceAnalysisProgress (ARA::ARAAudioSourceHostRef, ARA::ARAAnalysisProgressState, float) noexcept override {}
        void notifyAudioSourceContentChanged (ARA::ARAAudioSourceHostRef, const ARA::ARAContentTimeRange*, ARA::ARAContentUpdateFlags) noexcept override {}
        void notifyAudioModificationContentChanged (ARA::ARAAudioModificationHostRef, const ARA::ARAContentTimeRange*,
                                                    ARA::ARAContentUpdateFlags) noexcept override {}
        void notifyPlaybackRegionContentChanged (ARA::ARAPlaybackRegionHostRef, const ARA::ARAContentTimeRange*,
                                                 ARA::ARAContentUpdateFlags) noexcept override {}
        void notifyDocumentDataChanged() noexcept override {}

        ARASession& getSession() const noexcept { return session; }

    private:
        ARASession& session;
    };
} // namespace ara_session_detail
} // namespace zarn::align
