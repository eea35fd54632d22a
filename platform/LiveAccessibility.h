#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

/* The two platform primitives through which the warped preparation observes Live and
   sends it the Consolidate shortcut: an Accessibility element tree (running
   applications, attributes, children, trust) and keyboard events posted to one process.
   The recognition rules live above these interfaces and never see how a tree is stored.

   On Linux there is no Live to observe: the system implementations report no running
   application and post nothing. Tests use the simulated Live (SimulatedLive.h).
   Implementations must be safe to call from any thread. */
namespace zarn::platform
{
/** An element of an application's Accessibility tree. 0 is no element. Two handles are
    the same element exactly when they are equal (the tree hands out one handle per
    element), which is what the walk's visited set relies on. */
using AxElement = std::uint64_t;

/** A copied attribute value. `error` when the attribute could not be copied. */
struct AxValue
{
    enum class Kind
    {
        none,
        text,            // a string
        attributedText,  // an attributed string: its string is in `text`
        boolean,
        element,
        elements,        // an array; null entries are kept as 0
        other
    };

    Kind kind = Kind::none;
    bool error = false;
    std::string text;
    bool flag = false;
    std::vector<AxElement> elements; // one entry for Kind::element

    static AxValue ofText (std::string s) { AxValue v; v.kind = Kind::text; v.text = std::move (s); return v; }
    static AxValue ofBool (bool b) { AxValue v; v.kind = Kind::boolean; v.flag = b; return v; }
    static AxValue ofElement (AxElement e) { AxValue v; v.kind = Kind::element; v.elements = { e }; return v; }
    static AxValue ofElements (std::vector<AxElement> es) { AxValue v; v.kind = Kind::elements; v.elements = std::move (es); return v; }
};

/** One entry of the running-application list. Missing texts are empty. */
struct RunningApplication
{
    std::int32_t pid = -1;
    std::string bundleIdentifier;
    std::string bundlePath;
    std::string localizedName;
    bool hasLaunchDate = false;
    double launchSecondsSince1970 = 0.0;
    bool active = false;
    bool terminated = false;
};

class AccessibilityTree
{
public:
    virtual ~AccessibilityTree() = default;

    /** Whether this process may read other applications' trees; prompt asks the system to
        show its permission prompt. */
    virtual bool isProcessTrusted (bool prompt) = 0;

    /** In the system's order. */
    virtual std::vector<RunningApplication> runningApplications() = 0;

    /** The frontmost application's pid, or -1 when there is none. */
    virtual std::int32_t frontmostApplicationPid() = 0;

    /** The application element of that process, or 0. */
    virtual AxElement applicationElement (std::int32_t pid) = 0;

    virtual AxValue copyAttribute (AxElement element, const std::string& attribute) = 0;
};

/** A keyboard event created for posting; flags are the platform's modifier mask. */
struct KeyEvent
{
    std::uint16_t virtualKey = 0;
    bool keyDown = false;
    std::uint64_t flags = 0;
};

class KeyEventPoster
{
public:
    virtual ~KeyEventPoster() = default;

    /** False when the event could not be created. */
    virtual bool createKeyboardEvent (std::uint16_t virtualKey, bool keyDown, KeyEvent& event) = 0;

    /** Posting reports nothing back, as the platform's own call does. */
    virtual void postToProcess (std::int32_t pid, const KeyEvent& event) = 0;
};

/** The process-wide system implementations. */
AccessibilityTree& systemAccessibilityTree();
KeyEventPoster& systemKeyEventPoster();
} // namespace zarn::platform

namespace zarn::mac
{
/** "System Settings > Privacy & Security > " and the permission's name. */
std::string controlPermissionPath();

/** The once-per-run prompt flag shared by every trust check that may prompt. Exchange it
    with true and prompt only when it was false. */
extern std::atomic<bool> askForControlPermissionOnce;
} // namespace zarn::mac
