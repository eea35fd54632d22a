#pragma once

#include "platform/LiveAccessibility.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/* A simulated Live for tests and benchmarks: an in-memory Accessibility tree with its
   running-application list, trust and frontmost process, that also takes posted key
   events and reacts to Cmd+J as Live does when Consolidate is offered: the selected
   clip is replaced by a new consolidated clip and the Edit menu's Undo item becomes
   "Undo Consolidate". Any thread; every call takes the one lock, and the consolidation
   callback runs after it is released. */
namespace zarn::platform
{
class SimulatedLive final : public AccessibilityTree,
                            public KeyEventPoster
{
public:
    SimulatedLive() = default;

    //==============================================================================
    // Building a tree

    AxElement addElement (std::map<std::string, AxValue> attributes = {});
    void setAttribute (AxElement element, const std::string& attribute, AxValue value);
    void removeAttribute (AxElement element, const std::string& attribute);
    /** Appends to the parent's "AXChildren" array. */
    void addChild (AxElement parent, AxElement child);
    /** Appends to the parent's "AXSelectedChildren" array. */
    void addSelectedChild (AxElement parent, AxElement child);

    void addApplication (RunningApplication application, AxElement applicationElement);
    void setTerminated (std::int32_t pid, bool terminated);
    void setFrontmostPid (std::int32_t pid);
    void setTrusted (bool trusted);
    /** How often a trust check asked for the prompt. */
    int promptRequests() const;
    /** Accessibility reads made so far (attribute copies). */
    std::int64_t attributeReads() const;

    //==============================================================================
    // A Live-shaped application

    struct LiveShape
    {
        std::int32_t pid = 4242;
        std::string bundleIdentifier = "com.ableton.live";
        std::string bundlePath = "/Applications/Ableton Live 12 Suite.app";
        std::string name = "Live";
        double launchSeconds = 1765000000.25;
        std::string windowTitle = "Song [Song] - Ableton Live 12 Suite";
        std::string clipName = "Vox";
        std::string trackName = "Lead";
        std::string timelineText = "Timeline: 9.1.1 to 13.1.1, 1 selected clip: Vox, selected on Lead";
        bool consolidateEnabled = true;
        std::string undoTitle = "Undo Paste";
        bool undoEnabled = true;
        bool frontmost = true;
    };

    struct LiveElements
    {
        AxElement application = 0, window = 0, arrangement = 0, timeline = 0, track = 0, clip = 0;
        AxElement menuBar = 0, editMenu = 0, undoItem = 0, consolidateItem = 0;
    };

    /** Adds one running Live with a main window whose Arrangement shows one selected
        audio clip, and a menu bar with File and Edit menus. */
    LiveElements addLive (const LiveShape& shape);

    /** Called once per consolidation that Cmd+J caused, outside the lock. */
    void setConsolidateCallback (std::function<void()> callback);
    int consolidations() const;
    /** The key events posted, with the pid each went to. */
    std::vector<std::pair<std::int32_t, KeyEvent>> postedEvents() const;
    void setEventCreationFails (bool fails);
    /** Called before every attribute read, outside the lock: lets a test change Live
        between two observations. */
    void setBeforeReadHook (std::function<void (const std::string& attribute)> hook);

    //==============================================================================
    bool isProcessTrusted (bool prompt) override;
    std::vector<RunningApplication> runningApplications() override;
    std::int32_t frontmostApplicationPid() override;
    AxElement applicationElement (std::int32_t pid) override;
    AxValue copyAttribute (AxElement element, const std::string& attribute) override;
    bool createKeyboardEvent (std::uint16_t virtualKey, bool keyDown, KeyEvent& event) override;
    void postToProcess (std::int32_t pid, const KeyEvent& event) override;

private:
    struct Node
    {
        std::map<std::string, AxValue> attributes;
    };

    bool consolidateLocked();

    mutable std::mutex lock;
    std::vector<Node> nodes; // element n is nodes[n - 1]
    std::vector<std::pair<RunningApplication, AxElement>> applications;
    std::int32_t frontmostPid = -1;
    bool trusted = true;
    int prompts = 0;
    std::int64_t reads = 0;
    bool creationFails = false;
    std::vector<std::pair<std::int32_t, KeyEvent>> posted;
    std::vector<LiveElements> lives;
    std::vector<std::int32_t> livePids;
    int consolidated = 0;
    std::function<void()> onConsolidate;
    std::function<void (const std::string&)> beforeRead;
};
} // namespace zarn::platform
