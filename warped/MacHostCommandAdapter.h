#pragma once

#include "platform/LiveAccessibility.h"
#include "warped/CommandGuard.h"
#include "warped/LiveObservation.h"

#include <cstdint>
#include <functional>
#include <string>

/* The Accessibility side of the warped preparation: looks at Live through its element
   tree (who Live is, what its Arrangement shows as selected, what its menus offer),
   reads the Undo item of its Edit menu, and posts Cmd+J to Live after two observations
   that agree with the command guard and with each other. It only reads, except for
   that one shortcut; no other shortcut is ever sent.

   Keeps no state of its own: construct one on the stack wherever it is needed, on any
   thread. The element tree and the key poster are the platform's (the system ones by
   default); their only shared datum here is the once-per-run permission prompt flag. */
namespace zarn::warpedpoc
{
/** What the caller expects to see. */
struct PreflightRequest
{
    std::string lomClipName;
    std::string lomTrackName;
    TimeSignature timeSignature;
    bool corroborateNames = false;
    double lomStartBeats = 0.0;
    double lomEndBeats = 0.0;
    bool hasLomRange = false;
};

enum class HostShortcut : std::int32_t
{
    consolidate = 0, // Cmd+J
    undo = 1         // Live's native Undo shortcut: always refused
};

struct InjectionResult
{
    PreflightStatus status = PreflightStatus::injectionUnavailable;
    bool sent = false;
    std::string message;
    PreflightResult preflight;
};

/** Asked once, after both observations agreed and right before Cmd+J is posted: false
    withdraws the post. It lets the caller take its "posted" state only when nothing can
    stop the post any more, so an abort during the observations still finds nothing sent.
    An empty claim posts without asking. */
using DispatchClaim = std::function<bool()>;

class IHostCommandInjector
{
public:
    virtual ~IHostCommandInjector() = default;
    virtual InjectionResult injectLiveShortcut (HostShortcut shortcut, const CommandGuard& guard,
                                                const DispatchClaim& claim) const = 0;
};

class MacHostCommandAdapter final : public IHostCommandInjector
{
public:
    MacHostCommandAdapter();
    MacHostCommandAdapter (zarn::platform::AccessibilityTree& tree, zarn::platform::KeyEventPoster& keys);

    /** One observation of Live, judged for posting Cmd+J. Status 0 "preflight-ok" when it passes. */
    PreflightResult preflight (const PreflightRequest& request) const;

    /** Live's top Edit-menu Undo item; never prompts for permission. Status 0 "undo-menu-ok". */
    PreflightResult observeEditUndoMenu() const;

    /** Posts Cmd+J to the one Live process only after the three agreements and the claim.
        `sent` alone tells whether anything reached Live. */
    InjectionResult injectLiveShortcut (HostShortcut shortcut, const CommandGuard& guard,
                                        const DispatchClaim& claim) const override;

private:
    zarn::platform::AccessibilityTree& tree;
    zarn::platform::KeyEventPoster& keys;
};
} // namespace zarn::warpedpoc
