/*
 * Remembers which Dub tracks went with each Guide track in each Live Set. Entries for a saved Set
 * (non-empty path) are kept in a JSON file, and entries for an unsaved Set (empty path) stay in
 * memory only. recall and remember both hold the mutex. The file is read lazily once by
 * loadLocked, and remember stamps a rising use number, trims the least recently used Guides and
 * Sets, and rewrites the whole file atomically through saveLocked.
 */
#include "storage/DubTrackMemory.h"

#include "bridge/JsonValue.h"
#include "platform/AtomicFile.h"

#include <algorithm>

namespace
{

// Removes the entry with the smallest "used" (the first on ties) while there are too many.
template <typename T>
void trimLeastRecentlyUsed (std::vector<T>& items, size_t limit)
{
    while (items.size() > limit)
        items.erase (std::min_element (items.begin(), items.end(), [] (const T& a, const T& b) { return a.used < b.used; }));
}

std::int64_t storedUse (const juce::var& value)
{
    // Caps values read from the file at maxStoredUse, so one huge stored number cannot drive the
    // use counter up without limit.
    return std::min (bridge::jsonToInt64 (value), DubTrackMemory::maxStoredUse);
}
} // namespace

DubTrackMemory::DubTrackMemory (juce::File f) : file (std::move (f)) {}

// The pointer goes into the vector and is invalidated by any later push_back. That is why remember
// takes &sets.back() after adding a Set.
DubTrackMemory::Set* DubTrackMemory::findSet (std::vector<Set>& sets, const juce::String& path)
{
    for (auto& set : sets)
        if (set.path == path)
            return &set;
    return nullptr;
}

void DubTrackMemory::loadLocked()
{
    if (loaded)
        return;
    // Marked loaded before reading, so a missing or malformed file is not retried on every call.
    // The memory then stays empty until remember overwrites the file.
    loaded = true;
    persisted.clear();

    if (! file.existsAsFile())
        return;

    auto root = bridge::parseJson (file.loadFileAsString());
    auto* sets = root.getProperty ("sets", {}).getArray();
    // Any version other than 1, or a missing "sets" array, loads nothing.
    if (bridge::jsonToInt32 (root.getProperty ("version", {})) != 1 || sets == nullptr)
        return;

    for (auto& element : *sets)
    {
        Set set;
        set.path = bridge::jsonToText (element.getProperty ("path", {}));
        set.used = storedUse (element.getProperty ("used", {}));
        auto* guides = element.getProperty ("guides", {}).getArray();
        // Sets without a path or a guides array are skipped. Guides without a track or without a
        // non-empty dub string are dropped, and a Set left with no Guides is dropped too.
        if (guides == nullptr || set.path.isEmpty())
            continue;

        for (auto& g : *guides)
        {
            Guide guide;
            guide.track = bridge::jsonToText (g.getProperty ("track", {}));
            guide.used = storedUse (g.getProperty ("used", {}));
            if (auto* dubs = g.getProperty ("dubs", {}).getArray())
                for (auto& d : *dubs)
                    if (d.isString() && d.toString().isNotEmpty())
                        guide.dubs.add (d.toString());
            if (guide.track.isNotEmpty() && ! guide.dubs.isEmpty())
                set.guides.push_back (std::move (guide));
        }

        if (! set.guides.empty())
            persisted.push_back (std::move (set));
    }
}

bool DubTrackMemory::saveLocked()
{
    juce::Array<juce::var> sets;
    for (auto& set : persisted)
    {
        juce::Array<juce::var> guides;
        for (auto& guide : set.guides)
        {
            auto* g = new juce::DynamicObject();
            g->setProperty ("track", guide.track);
            juce::Array<juce::var> dubs;
            for (auto& d : guide.dubs)
                dubs.add (d);
            g->setProperty ("dubs", dubs);
            g->setProperty ("used", (juce::int64) guide.used);
            guides.add (juce::var (g));
        }
        auto* s = new juce::DynamicObject();
        s->setProperty ("path", set.path);
        s->setProperty ("used", (juce::int64) set.used);
        s->setProperty ("guides", guides);
        sets.add (juce::var (s));
    }

    auto* root = new juce::DynamicObject();
    // Wrapped at once so the var's reference count owns the root, as it does the Set and Guide
    // objects added above.
    juce::var rootVar (root);
    root->setProperty ("version", 1);
    root->setProperty ("sets", sets);

    auto folder = file.getParentDirectory();
    // A failure to create the folder reports false without writing anything.
    if (! folder.isDirectory() && ! folder.createDirectory())
        return false;
    return zarn::platform::writeTextAtomically (file, bridge::writeJsonLine (rootVar, 15) + "\r\n");
}

juce::StringArray DubTrackMemory::recall (const juce::String& setPath, const juce::String& guideTrack)
{
    // The lock covers the lazy load as well, so two threads never load or modify the lists at
    // once.
    std::lock_guard<std::mutex> guard (lock);
    if (setPath.isNotEmpty())
        loadLocked();
    // The path selects the list: any non-empty path uses the persisted list, and an empty one the
    // in-memory unsaved list.
    auto& sets = setPath.isNotEmpty() ? persisted : unsaved;

    // Set paths must match exactly, while Guide track names match ignoring case.
    for (auto& set : sets)
        if (set.path == setPath)
            for (auto& guide : set.guides)
                if (guide.track.equalsIgnoreCase (guideTrack))
                    return guide.dubs;
    return {};
}

bool DubTrackMemory::remember (const juce::String& setPath, const juce::String& guideTrack, const juce::StringArray& dubTracks)
{
    // An empty Guide or Dub list stores nothing and still reports success.
    if (guideTrack.isEmpty() || dubTracks.isEmpty())
        return true;

    std::lock_guard<std::mutex> guard (lock);
    if (setPath.isNotEmpty())
        loadLocked();
    auto& sets = setPath.isNotEmpty() ? persisted : unsaved;

    // Above every use in the list, the Guides' too: a file whose Guide was used later than its
    // Set would otherwise make the new Guide the oldest, the first to go.
    std::int64_t largest = 0;
    for (auto& set : sets)
    {
        largest = std::max (largest, set.used);
        for (auto& guide : set.guides)
            largest = std::max (largest, guide.used);
    }
    // The use is one above both the largest stored use and anything handed out earlier in this
    // run. For example, a stored maximum of 7 and a counter of 3 give 8.
    auto use = std::max (largest, useCounter) + 1;
    useCounter = use;

    auto* set = findSet (sets, setPath);
    if (set == nullptr)
    {
        sets.push_back (Set { setPath, {}, 0 });
        set = &sets.back();
    }
    set->used = use;

    auto guide = std::find_if (set->guides.begin(), set->guides.end(), [&] (const Guide& g) { return g.track.equalsIgnoreCase (guideTrack); });
    if (guide != set->guides.end())
    {
        // Replaces the Dubs and takes on the latest spelling of the track name.
        guide->track = guideTrack;
        guide->dubs = dubTracks;
        guide->used = use;
    }
    else
    {
        set->guides.push_back (Guide { guideTrack, dubTracks, use });
    }

    // Guides are trimmed within this Set first, then whole Sets. In both, the entries with the
    // smallest use go first.
    trimLeastRecentlyUsed (set->guides, maxGuidesPerSet);
    trimLeastRecentlyUsed (sets, maxSets);

    // The unsaved list is never written; only the persisted one is saved to the file.
    return setPath.isNotEmpty() ? saveLocked() : true;
}
