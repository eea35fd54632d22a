/*
 * Supplies the Linux system accessibility tree and key-event poster as function-local statics that
 * report no applications and post nothing, and defines the permission path text and the
 * once-per-run prompt flag.
 */
#include "platform/LiveAccessibility.h"

#include "platform/ApplicationFocus.h"

namespace zarn::platform
{
namespace
{
/** Linux has no Live and no Accessibility bridge to it: nothing runs, nothing is posted. */
class NoLiveAccessibilityTree final : public AccessibilityTree
{
public:
    // Answers trusted without prompting, whatever prompt asks.
    bool isProcessTrusted (bool) override { return true; }
    std::vector<RunningApplication> runningApplications() override { return {}; }
    std::int32_t frontmostApplicationPid() override { return -1; }
    AxElement applicationElement (std::int32_t) override { return 0; }
    AxValue copyAttribute (AxElement, const std::string&) override
    {
        AxValue value;
        // Every attribute read reports an error.
        value.error = true;
        return value;
    }
};

class NoLiveKeyEventPoster final : public KeyEventPoster
{
public:
    bool createKeyboardEvent (std::uint16_t virtualKey, bool keyDown, KeyEvent& event) override
    {
        // Creation succeeds with no modifier flags; postToProcess then discards the event.
        event = { virtualKey, keyDown, 0 };
        return true;
    }
    void postToProcess (std::int32_t, const KeyEvent&) override {}
};
} // namespace

AccessibilityTree& systemAccessibilityTree()
{
    // Built once on first use; C++11 makes this initialisation thread-safe.
    static NoLiveAccessibilityTree tree;
    return tree;
}

KeyEventPoster& systemKeyEventPoster()
{
    static NoLiveKeyEventPoster poster;
    return poster;
}
} // namespace zarn::platform

namespace zarn::mac
{
std::string controlPermissionPath()
{
    return std::string ("System Settings > Privacy & Security > ") + zarn::platform::controlPermissionName();
}

std::atomic<bool> askForControlPermissionOnce { false };
} // namespace zarn::mac
