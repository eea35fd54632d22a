/*
 * An in-memory accessibility tree and key-event sink shaped like Live, for tests. Elements are
 * node positions plus one, and each node is a map from attribute name to value; the builder calls
 * and the AccessibilityTree and KeyEventPoster overrides all take the one mutex. addLive builds a
 * window whose Arrangement group holds a track and one selected clip, adds File and Edit menus,
 * and registers the running application. postToProcess records every event and, for the Cmd+J
 * press sent to a frontmost Live, runs consolidateLocked. The read hook and consolidation callback
 * are copied under the lock and called after it, so they may call back in.
 */
#include "platform/SimulatedLive.h"

#include <algorithm>

namespace zarn::platform
{
namespace
{
// A posted event must carry exactly this key and exactly these flags to count as the consolidate
// shortcut; any extra flag bit makes postToProcess ignore it.
constexpr std::uint16_t keyJ = 0x26;
constexpr std::uint64_t commandMask = 0x100000;
} // namespace

// The id is the node's new position plus one, so the first element is 1 and no node has id 0.
// Nodes are only appended, so ids are never reused.
AxElement SimulatedLive::addElement (std::map<std::string, AxValue> attributes)
{
    const std::lock_guard<std::mutex> held (lock);
    nodes.push_back ({ std::move (attributes) });
    return static_cast<AxElement> (nodes.size());
}

void SimulatedLive::setAttribute (AxElement element, const std::string& attribute, AxValue value)
{
    const std::lock_guard<std::mutex> held (lock);
    // Ids outside 1..nodes.size() are ignored here and in removeAttribute, whereas addChild and
    // addSelectedChild use at and throw std::out_of_range for a bad parent.
    if (element >= 1 && element <= nodes.size())
        nodes[element - 1].attributes[attribute] = std::move (value);
}

void SimulatedLive::removeAttribute (AxElement element, const std::string& attribute)
{
    const std::lock_guard<std::mutex> held (lock);
    if (element >= 1 && element <= nodes.size())
        nodes[element - 1].attributes.erase (attribute);
}

void SimulatedLive::addChild (AxElement parent, AxElement child)
{
    const std::lock_guard<std::mutex> held (lock);
    // operator[] creates the attribute when absent, and setting kind each time turns a fresh value
    // into an element array before the first append. The child id itself is not checked.
    auto& value = nodes.at (parent - 1).attributes["AXChildren"];
    value.kind = AxValue::Kind::elements;
    value.elements.push_back (child);
}

void SimulatedLive::addSelectedChild (AxElement parent, AxElement child)
{
    const std::lock_guard<std::mutex> held (lock);
    auto& value = nodes.at (parent - 1).attributes["AXSelectedChildren"];
    value.kind = AxValue::Kind::elements;
    value.elements.push_back (child);
}

void SimulatedLive::addApplication (RunningApplication application, AxElement applicationElement)
{
    const std::lock_guard<std::mutex> held (lock);
    // Duplicate pids are kept: applicationElement returns the first matching entry not terminated,
    // and setTerminated changes every entry with that pid.
    applications.emplace_back (std::move (application), applicationElement);
}

void SimulatedLive::setTerminated (std::int32_t pid, bool terminated)
{
    const std::lock_guard<std::mutex> held (lock);
    for (auto& entry : applications)
        if (entry.first.pid == pid)
            entry.first.terminated = terminated;
}

void SimulatedLive::setFrontmostPid (std::int32_t pid)
{
    const std::lock_guard<std::mutex> held (lock);
    frontmostPid = pid;
}

void SimulatedLive::setTrusted (bool isTrusted)
{
    const std::lock_guard<std::mutex> held (lock);
    trusted = isTrusted;
}

int SimulatedLive::promptRequests() const
{
    const std::lock_guard<std::mutex> held (lock);
    return prompts;
}

std::int64_t SimulatedLive::attributeReads() const
{
    const std::lock_guard<std::mutex> held (lock);
    return reads;
}

// addLive takes the lock only for its last bookkeeping, because the builder calls it makes each
// lock the same non-recursive mutex themselves.
SimulatedLive::LiveElements SimulatedLive::addLive (const LiveShape& shape)
{
    using V = AxValue;
    LiveElements e;
    e.application = addElement ({ { "AXRole", V::ofText ("AXApplication") }, { "AXTitle", V::ofText (shape.name) } });
    e.window = addElement ({ { "AXRole", V::ofText ("AXWindow") }, { "AXTitle", V::ofText (shape.windowTitle) } });
    e.arrangement = addElement ({ { "AXRole", V::ofText ("AXGroup") },
                                  { "AXDescription", V::ofText ("Arrangement View") } });
    e.timeline = addElement ({ { "AXRole", V::ofText ("AXStaticText") }, { "AXValue", V::ofText (shape.timelineText) } });
    e.track = addElement ({ { "AXRole", V::ofText ("AXGroup") }, { "AXDescription", V::ofText ("Track") },
                            { "AXTitle", V::ofText (shape.trackName) } });
    e.clip = addElement ({ { "AXRole", V::ofText ("AXButton") }, { "AXRoleDescription", V::ofText ("audio clip") },
                           { "AXTitle", V::ofText (shape.clipName) }, { "AXSelected", V::ofBool (true) } });
    // The clip is both the arrangement's only selected child and the track's child;
    // consolidateLocked replaces it in both places.
    addChild (e.window, e.arrangement);
    addChild (e.arrangement, e.timeline);
    addChild (e.arrangement, e.track);
    addSelectedChild (e.arrangement, e.clip);
    addChild (e.track, e.clip);

    e.menuBar = addElement ({ { "AXRole", V::ofText ("AXMenuBar") } });
    const auto fileItem = addElement ({ { "AXRole", V::ofText ("AXMenuBarItem") }, { "AXTitle", V::ofText ("File") } });
    const auto fileMenu = addElement ({ { "AXRole", V::ofText ("AXMenu") } });
    const auto saveItem = addElement ({ { "AXRole", V::ofText ("AXMenuItem") }, { "AXTitle", V::ofText ("Save Live Set") },
                                        { "AXEnabled", V::ofBool (true) } });
    const auto editItem = addElement ({ { "AXRole", V::ofText ("AXMenuBarItem") }, { "AXTitle", V::ofText ("Edit") } });
    e.editMenu = addElement ({ { "AXRole", V::ofText ("AXMenu") } });
    e.undoItem = addElement ({ { "AXRole", V::ofText ("AXMenuItem") }, { "AXTitle", V::ofText (shape.undoTitle) },
                               { "AXEnabled", V::ofBool (shape.undoEnabled) } });
    const auto redoItem = addElement ({ { "AXRole", V::ofText ("AXMenuItem") }, { "AXTitle", V::ofText ("Redo") },
                                        { "AXEnabled", V::ofBool (false) } });
    e.consolidateItem = addElement ({ { "AXRole", V::ofText ("AXMenuItem") }, { "AXTitle", V::ofText ("Consolidate") },
                                      { "AXEnabled", V::ofBool (shape.consolidateEnabled) } });
    addChild (e.menuBar, fileItem);
    addChild (fileItem, fileMenu);
    addChild (fileMenu, saveItem);
    addChild (e.menuBar, editItem);
    addChild (editItem, e.editMenu);
    addChild (e.editMenu, e.undoItem);
    addChild (e.editMenu, redoItem);
    addChild (e.editMenu, e.consolidateItem);

    // Focus points at the arrangement, and the application's window list holds only this window.
    setAttribute (e.application, "AXFocusedWindow", V::ofElement (e.window));
    setAttribute (e.application, "AXFocusedUIElement", V::ofElement (e.arrangement));
    setAttribute (e.application, "AXWindows", V::ofElements ({ e.window }));
    setAttribute (e.application, "AXMenuBar", V::ofElement (e.menuBar));

    RunningApplication app;
    app.pid = shape.pid;
    app.bundleIdentifier = shape.bundleIdentifier;
    app.bundlePath = shape.bundlePath;
    app.localizedName = shape.name;
    // active mirrors shape.frontmost, matching frontmostPid set below.
    app.hasLaunchDate = true;
    app.launchSecondsSince1970 = shape.launchSeconds;
    app.active = shape.frontmost;
    addApplication (app, e.application);

    // frontmostPid changes only when shape.frontmost is set, so adding a background Live leaves
    // the current frontmost pid as it was.
    const std::lock_guard<std::mutex> held (lock);
    if (shape.frontmost)
        frontmostPid = shape.pid;
    // lives and livePids grow together: postToProcess uses livePids to tell whether a pid is a
    // Live at all, and consolidateLocked walks lives.
    lives.push_back (e);
    livePids.push_back (shape.pid);
    return e;
}

void SimulatedLive::setConsolidateCallback (std::function<void()> callback)
{
    const std::lock_guard<std::mutex> held (lock);
    onConsolidate = std::move (callback);
}

int SimulatedLive::consolidations() const
{
    const std::lock_guard<std::mutex> held (lock);
    return consolidated;
}

std::vector<std::pair<std::int32_t, KeyEvent>> SimulatedLive::postedEvents() const
{
    const std::lock_guard<std::mutex> held (lock);
    return posted;
}

void SimulatedLive::setEventCreationFails (bool fails)
{
    const std::lock_guard<std::mutex> held (lock);
    creationFails = fails;
}

void SimulatedLive::setBeforeReadHook (std::function<void (const std::string&)> hook)
{
    const std::lock_guard<std::mutex> held (lock);
    beforeRead = std::move (hook);
}

//==============================================================================
bool SimulatedLive::isProcessTrusted (bool prompt)
{
    // Every call asking for the prompt is counted, trusted or not; the answer is the value from
    // setTrusted, true by default.
    const std::lock_guard<std::mutex> held (lock);
    if (prompt)
        ++prompts;
    return trusted;
}

std::vector<RunningApplication> SimulatedLive::runningApplications()
{
    const std::lock_guard<std::mutex> held (lock);
    std::vector<RunningApplication> list;
    for (const auto& entry : applications)
        list.push_back (entry.first);
    return list;
}

std::int32_t SimulatedLive::frontmostApplicationPid()
{
    const std::lock_guard<std::mutex> held (lock);
    return frontmostPid;
}

AxElement SimulatedLive::applicationElement (std::int32_t pid)
{
    const std::lock_guard<std::mutex> held (lock);
    // A terminated entry is skipped, so its pid yields 0, an id no node has.
    for (const auto& entry : applications)
        if (entry.first.pid == pid && ! entry.first.terminated)
            return entry.second;
    return 0;
}

AxValue SimulatedLive::copyAttribute (AxElement element, const std::string& attribute)
{
    // The hook runs before the counting and the lookup, so a change it makes, such as a
    // setAttribute, is what this same read returns.
    std::function<void (const std::string&)> hook;
    {
        const std::lock_guard<std::mutex> held (lock);
        hook = beforeRead;
    }
    if (hook)
        hook (attribute);

    const std::lock_guard<std::mutex> held (lock);
    // Counted before the lookup, so reads of absent attributes or unknown elements count too.
    ++reads;
    // An unknown element and an absent attribute both give a default value with only error set.
    AxValue missing;
    missing.error = true;
    if (element < 1 || element > nodes.size())
        return missing;
    const auto& attributes = nodes[element - 1].attributes;
    const auto found = attributes.find (attribute);
    return found != attributes.end() ? found->second : missing;
}

bool SimulatedLive::createKeyboardEvent (std::uint16_t virtualKey, bool keyDown, KeyEvent& event)
{
    const std::lock_guard<std::mutex> held (lock);
    // An event made here has flags 0, so it counts as the shortcut only after the caller sets the
    // command flag on it.
    if (creationFails)
        return false;
    event = { virtualKey, keyDown, 0 };
    return true;
}

void SimulatedLive::postToProcess (std::int32_t pid, const KeyEvent& event)
{
    std::function<void()> callback;
    {
        const std::lock_guard<std::mutex> held (lock);
        // Every event is recorded before filtering, including key-ups and events to pids that are
        // not a Live.
        posted.emplace_back (pid, event);
        const bool toLive = std::find (livePids.begin(), livePids.end(), pid) != livePids.end();
        // Live acts on the key press of Cmd+J while it is in front, as a keyboard shortcut does.
        if (! toLive || ! event.keyDown || event.virtualKey != keyJ || event.flags != commandMask || frontmostPid != pid)
            return;
        // Runs with the lock held; when no Live can consolidate, the event stays only recorded and
        // no callback runs.
        if (! consolidateLocked())
            return;
        // Copied so it runs after the lock is released and can call consolidations() or other
        // locking methods.
        callback = onConsolidate;
    }
    if (callback)
        callback();
}

bool SimulatedLive::consolidateLocked()
{
    using V = AxValue;
    // Takes the first Live in the order added whose Consolidate item is enabled and whose
    // arrangement has exactly one selected child; one key press consolidates at most one Live.
    for (auto& live : lives)
    {
        auto& consolidateItem = nodes.at (live.consolidateItem - 1).attributes;
        if (! consolidateItem["AXEnabled"].flag)
            continue;

        auto& arrangement = nodes.at (live.arrangement - 1).attributes;
        auto& selected = arrangement["AXSelectedChildren"].elements;
        if (selected.size() != 1)
            continue;

        // The consolidated clip is a new element in place of the old one.
        const auto oldClip = selected.front();
        // The attributes are copied, so the new clip keeps the old title and role with AXSelected
        // true; the new id is the next position, e.g. 21 when nodes held 20.
        auto attributes = nodes.at (oldClip - 1).attributes;
        nodes.push_back ({ std::move (attributes) });
        const auto newClip = static_cast<AxElement> (nodes.size());
        selected.front() = newClip;
        // Only the track's children, the selection and live.clip are moved to the new id; the old
        // element stays in the tree with AXSelected false.
        for (auto& child : nodes.at (live.track - 1).attributes["AXChildren"].elements)
            if (child == oldClip)
                child = newClip;
        nodes.at (oldClip - 1).attributes["AXSelected"] = V::ofBool (false);
        live.clip = newClip;

        // Undo is rewritten whatever it showed before; Redo is left as it was.
        auto& undo = nodes.at (live.undoItem - 1).attributes;
        undo["AXTitle"] = V::ofText ("Undo Consolidate");
        undo["AXEnabled"] = V::ofBool (true);
        // Counts successful swaps only, which consolidations() reports.
        ++consolidated;
        return true;
    }
    return false;
}
} // namespace zarn::platform
