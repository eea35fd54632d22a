#pragma once

#include "bridge/CommandRequest.h"

#include <cstdint>

namespace bridge
{
/** Results of applyAlignSessionEdit. */
enum AlignSessionEditResult : std::int32_t
{
    alignEditApplied = 0,
    alignEditNotCurrent = 1,   // a clearing command for another session, or "clearDub" of a missing Dub
    alignEditNeedsFirstDub = 2 // "addDub" before Dub 1 is set
};

/** Applies one of the eight ALIGN session commands ("setGuide", "setDub", "addDub",
    "addDubs", "setDubs", "clearGuide", "clearDub", "clearDubs") to a session copy that no
    other thread sees. An assigning command with a new session id starts a new session; a
    clearing command never does. The request's format fills the session's, and a lifecycle
    id on the request's clip restamps every clip of the session as unconfirmed. Sets no
    limit on the number of Dubs: the controller checks that when it takes the session up.
    On result 1 the session is unchanged; on result 2 the caller drops the copy. */
std::int32_t applyAlignSessionEdit (LiveSession& session, const CommandRequest& request);
} // namespace bridge
