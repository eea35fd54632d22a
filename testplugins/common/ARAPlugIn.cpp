/*
 * Implements the plug-in side of an ARA document controller and of the extension that binds an
 * instance to it. Dispatch holds the static functions placed in the ARA interface tables. Each one
 * turns the opaque ref back into a DocumentController or PlugInExtension, looks up the objects it
 * names, and edits the model lists under modelLock. Broken rules, such as calls outside an edit or
 * refs of another document, are reported through counters::violation and never refuse the call. A
 * registry of live controllers checks refs after deletion, and bindingLock orders binding,
 * detaching and region destruction. Analysis progress and content changes are queued under
 * pendingLock and sent to the host from notifyModelUpdates.
 */
#include "ARAPlugIn.h"
#include "PlugInCounters.h"

#include <algorithm>
#include <set>
#include <type_traits>

namespace zarn::araplug
{
using namespace ARA;

namespace
{
    // Guards liveControllers and each controller's shutDown flag.
    std::mutex& registryLock()
    {
        static std::mutex m;
        return m;
    }

    // Holds every controller from its construction until shutdownController. fromRef accepts only
    // pointers found here, so a ref to a controller already shut down resolves to null.
    std::set<DocumentController*>& liveControllers()
    {
        static std::set<DocumentController*> s;
        return s;
    }

    // Binding, unbinding and detaching happen on the host's thread; one lock
    // keeps an instance and its document from being torn down into each other.
    std::mutex& bindingLock()
    {
        static std::mutex m;
        return m;
    }

    // A linear search that casts each owned object's address to the ARA ref type and compares it
    // with the ref. The refs given to the host are these addresses, so a match means the object is
    // in this list.
    template <typename T, typename Ref>
    T* findIn (const std::vector<std::unique_ptr<T>>& list, Ref ref)
    {
        for (auto& item : list)
            if (reinterpret_cast<Ref> (item.get()) == ref)
                return item.get();
        return nullptr;
    }

    // Erasing the unique_ptr deletes the object. Every caller in this file first clears the other
    // model objects' pointers to it.
    template <typename T>
    void eraseFrom (std::vector<std::unique_ptr<T>>& list, T* item)
    {
        list.erase (std::remove_if (list.begin(), list.end(), [item] (auto& p) { return p.get() == item; }), list.end());
    }

    // A null C string from the host becomes an empty string.
    std::string text (const char* s) { return s != nullptr ? std::string (s) : std::string(); }
} // namespace

//==============================================================================
// C entry points of the document controller table.
struct Dispatch
{
    // get does no registry lookup. Only destroyDocumentController and
    // bindToDocumentControllerWithRoles go through fromRef.
    static DocumentController* get (ARADocumentControllerRef ref) { return reinterpret_cast<DocumentController*> (ref); }

    // The model's lists, named here where the controller's private members may be named.
    static constexpr auto contexts = &DocumentController::contexts;
    static constexpr auto sequences = &DocumentController::sequences;
    static constexpr auto sources = &DocumentController::sources;
    static constexpr auto modifications = &DocumentController::modifications;
    static constexpr auto regions = &DocumentController::regions;

    // kindOf picks one of these overloads by element type to name the object kind in violation
    // messages.
    static const char* kind (const MusicalContext*) { return "a musical context"; }
    static const char* kind (const RegionSequence*) { return "a region sequence"; }
    static const char* kind (const AudioSource*) { return "an audio source"; }
    static const char* kind (const AudioModification*) { return "an audio modification"; }
    static const char* kind (const PlaybackRegion*) { return "a playback region"; }

    // Host's thread, no lock held. Strictness never refuses a call: a broken
    // rule is counted and reported, and the call is then handled as safely as
    // it can be.
    static void requireEdit (DocumentController& dc, const char* what)
    {
        // The flag is set by beginEditing and cleared by endEditing.
        if (! dc.editing.load())
            counters::violation ("%s outside an edit of its document \"%s\"", what, dc.documentName.c_str());
    }

    static std::string describeCall (const char* verb, const char* kindName) { return std::string (verb) + " of " + kindName; }

    // The create and update entry points share one shape: under the model lock, a new object
    // (or the one the ref names) takes the host's properties through apply. A modification
    // and a region are made only while their parent (source, modification) exists.
    template <typename Ref, auto list, typename HostRef, typename Properties, typename Init>
    static Ref add (DocumentController& dc, HostRef h, const Properties* p, Init&& init)
    {
        auto& items = dc.*list;
        // The element type comes from the list itself, through the vector's unique_ptr
        // element_type, so one template builds every model type.
        auto item = std::make_unique<typename std::remove_reference_t<decltype (items)>::value_type::element_type>();
        item->hostRef = h;
        // For children, init sets the parent pointer before apply reads the properties; create
        // passes an init that does nothing.
        init (*item);
        apply (dc, *item, p);
        items.push_back (std::move (item));
        // The new object's address becomes the ref the host uses from now on.
        return reinterpret_cast<Ref> (items.back().get());
    }

    template <auto list>
    static const char* kindOf (DocumentController& dc)
    {
        // A null pointer of the element's type selects the kind overload. It is never
        // dereferenced.
        return kind ((typename std::remove_reference_t<decltype (dc.*list)>::value_type::pointer) nullptr);
    }

    template <typename Ref, auto list, typename HostRef, typename Properties>
    static Ref create (ARADocumentControllerRef ref, HostRef h, const Properties* p)
    {
        auto* dc = get (ref);
        requireEdit (*dc, describeCall ("creation", kindOf<list> (*dc)).c_str());
        std::unique_lock lock (dc->modelLock);
        return add<Ref, list> (*dc, h, p, [] (auto&) {});
    }

    template <typename Ref, auto list, auto parents, auto parentOf, typename ParentRef, typename HostRef, typename Properties>
    static Ref createChild (ARADocumentControllerRef ref, ParentRef parentRef, HostRef h, const Properties* p)
    {
        auto* dc = get (ref);
        requireEdit (*dc, describeCall ("creation", kindOf<list> (*dc)).c_str());
        std::unique_lock lock (dc->modelLock);
        // When the parent ref is not in this document's list, nothing is made and the host gets a
        // null ref. The report is made after the lock is released.
        auto* parent = findIn (dc->*parents, parentRef);
        if (parent == nullptr)
        {
            lock.unlock();
            counters::violation ("creation of %s for %s not of its document \"%s\"", kindOf<list> (*dc), kindOf<parents> (*dc),
                                 dc->documentName.c_str());
            return nullptr;
        }
        return add<Ref, list> (*dc, h, p, [parent] (auto& item) { item.*parentOf = parent; });
    }

    template <auto list, typename Ref, typename Properties>
    static void update (ARADocumentControllerRef ref, Ref r, const Properties* p)
    {
        auto* dc = get (ref);
        requireEdit (*dc, describeCall ("update", kindOf<list> (*dc)).c_str());
        std::unique_lock lock (dc->modelLock);
        // An update with an unknown ref changes nothing and is reported once the lock is released.
        if (auto* item = findIn (dc->*list, r))
            apply (*dc, *item, p);
        else
        {
            lock.unlock();
            counters::violation ("update of %s not of its document \"%s\"", kindOf<list> (*dc), dc->documentName.c_str());
        }
    }

    static void unknownObject (DocumentController& dc, const char* call, const char* kindName)
    {
        counters::violation ("%s with %s not of its document \"%s\"", call, kindName, dc.documentName.c_str());
    }

    static void destroyDocumentController (ARADocumentControllerRef ref)
    {
        // Going through the registry means that a ref destroyed twice, or never created, returns
        // here without the memory being touched.
        auto* dc = DocumentController::fromRef (ref);
        if (dc == nullptr)
            return;
        size_t alive = 0;
        {
            std::shared_lock lock (dc->modelLock);
            alive = dc->contexts.size() + dc->sequences.size() + dc->sources.size() + dc->modifications.size() + dc->regions.size();
        }
        // Objects still alive are only reported; they are freed together with the controller.
        if (alive != 0)
            counters::violation ("document controller of \"%s\" destroyed before %zu of its model objects", dc->documentName.c_str(), alive);
        // The destructor runs shutdownController, which unregisters the controller and detaches
        // every bound extension.
        delete dc;
    }

    static void beginEditing (ARADocumentControllerRef ref)
    {
        auto* dc = get (ref);
        // exchange sets the flag and returns its old value in one step. A nested begin is
        // reported, and the flag stays true.
        if (dc->editing.exchange (true))
            counters::violation ("beginEditing inside an edit of document \"%s\"", dc->documentName.c_str());
    }

    static void endEditing (ARADocumentControllerRef ref)
    {
        auto* dc = get (ref);
        // An unmatched end is reported, but didEndEditing still runs.
        if (! dc->editing.exchange (false))
            counters::violation ("endEditing outside an edit of document \"%s\"", dc->documentName.c_str());
        dc->didEndEditing();
    }

    static void notifyModelUpdates (ARADocumentControllerRef ref) { get (ref)->deliverModelUpdates(); }

    static ARABool restore (ARADocumentControllerRef ref, ARAArchiveReaderHostRef reader, const ARARestoreObjectsFilter* filter)
    {
        auto* dc = get (ref);
        requireEdit (*dc, "restoreObjectsFromArchive");
        juce::MemoryBlock data;
        // readArchive checks the archive ID and loads the whole archive into memory before
        // restoreDocument sees it.
        if (! dc->readArchive (reader, data))
            return kARAFalse;
        return dc->restoreDocument (data, filter) ? kARATrue : kARAFalse;
    }

    static ARABool store (ARADocumentControllerRef ref, ARAArchiveWriterHostRef writer, const ARAStoreObjectsFilter* filter)
    {
        auto* dc = get (ref);
        juce::MemoryBlock data;
        // The document is serialised first and written only when that succeeds, so a failed
        // storeDocument writes nothing to the host.
        if (! dc->storeDocument (data, filter))
            return kARAFalse;
        return dc->writeArchive (writer, data) ? kARATrue : kARAFalse;
    }

    static void updateDocumentProperties (ARADocumentControllerRef ref, const ARADocumentProperties* p)
    {
        auto* dc = get (ref);
        requireEdit (*dc, "update of the document properties");
        if (ZARN_ARA_HAS_MEMBER (p, ARADocumentProperties, name))
        {
            std::unique_lock lock (dc->modelLock);
            dc->documentName = text (p->name);
        }
    }

    //--------------------------------------------------------------------------
    static void apply (DocumentController&, MusicalContext& c, const ARAMusicalContextProperties* p)
    {
        if (ZARN_ARA_HAS_MEMBER (p, ARAMusicalContextProperties, orderIndex))
        {
            c.name = text (p->name);
            c.orderIndex = p->orderIndex;
        }
    }

    static void updateMusicalContextContent (ARADocumentControllerRef ref, ARAMusicalContextRef r, const ARAContentTimeRange*, ARAContentUpdateFlags f)
    {
        auto* dc = get (ref);
        requireEdit (*dc, "update of a musical context's content");
        MusicalContext* c = nullptr;
        {
            // The context is looked up under a shared lock, and the hook runs with no lock held.
            std::shared_lock lock (dc->modelLock);
            c = dc->findContext (r);
        }
        if (c != nullptr)
            dc->musicalContextContentChanged (*c, f);
        else
            unknownObject (*dc, "updateMusicalContextContent", "a musical context");
    }

    static void destroyMusicalContext (ARADocumentControllerRef ref, ARAMusicalContextRef r)
    {
        auto* dc = get (ref);
        requireEdit (*dc, "destruction of a musical context");
        std::unique_lock lock (dc->modelLock);
        if (auto* c = dc->findContext (r))
        {
            // Sequences and regions that used the context get a null context before it is erased,
            // so no pointer to the freed object remains.
            for (auto& s : dc->sequences)
                if (s->context == c)
                    s->context = nullptr;
            for (auto& g : dc->regions)
                if (g->context == c)
                    g->context = nullptr;
            eraseFrom (dc->contexts, c);
            return;
        }
        lock.unlock();
        unknownObject (*dc, "destroyMusicalContext", "a musical context");
    }

    //--------------------------------------------------------------------------
    static void apply (DocumentController& dc, RegionSequence& s, const ARARegionSequenceProperties* p)
    {
        if (ZARN_ARA_HAS_MEMBER (p, ARARegionSequenceProperties, musicalContextRef))
        {
            s.name = text (p->name);
            s.orderIndex = p->orderIndex;
            // A context ref of another document, or a null one, leaves the sequence without a
            // context. apply is called with modelLock held, from add and from update.
            s.context = dc.findContext (p->musicalContextRef);
        }
    }

    static void destroyRegionSequence (ARADocumentControllerRef ref, ARARegionSequenceRef r)
    {
        auto* dc = get (ref);
        requireEdit (*dc, "destruction of a region sequence");
        std::unique_lock lock (dc->modelLock);
        if (auto* s = dc->findSequence (r))
        {
            // Regions of the sequence keep existing with a null sequence.
            for (auto& g : dc->regions)
                if (g->sequence == s)
                    g->sequence = nullptr;
            eraseFrom (dc->sequences, s);
            return;
        }
        lock.unlock();
        unknownObject (*dc, "destroyRegionSequence", "a region sequence");
    }

    //--------------------------------------------------------------------------
    static void apply (DocumentController&, AudioSource& s, const ARAAudioSourceProperties* p)
    {
        if (ZARN_ARA_HAS_MEMBER (p, ARAAudioSourceProperties, channelCount))
        {
            s.name = text (p->name);
            s.persistentID = text (p->persistentID);
            // Negative sample and channel counts from the host are clamped to 0.
            s.sampleCount = std::max<int64_t> (0, p->sampleCount);
            s.sampleRate = p->sampleRate;
            s.channelCount = std::max (0, (int) p->channelCount);
        }
    }

    static void enableAudioSourceSamplesAccess (ARADocumentControllerRef ref, ARAAudioSourceRef r, ARABool enable)
    {
        auto* dc = get (ref);
        AudioSource* s = nullptr;
        {
            std::unique_lock lock (dc->modelLock);
            s = dc->findSource (r);
            // A call that does not change the state returns at once. When enabling, the flag is
            // set before the hook; when disabling, it is cleared only after the hook returns.
            // Either way the flag reads true for the whole of samplesAccessChanged, which runs
            // unlocked.
            if (s == nullptr || s->samplesAccessEnabled == (enable != kARAFalse))
                return;
            if (enable != kARAFalse)
                s->samplesAccessEnabled = true;
        }
        dc->samplesAccessChanged (*s, enable != kARAFalse);
        if (enable == kARAFalse)
        {
            std::unique_lock lock (dc->modelLock);
            s->samplesAccessEnabled = false;
        }
    }

    static void destroyAudioSource (ARADocumentControllerRef ref, ARAAudioSourceRef r)
    {
        auto* dc = get (ref);
        requireEdit (*dc, "destruction of an audio source");
        AudioSource* s = nullptr;
        size_t children = 0;
        {
            std::shared_lock lock (dc->modelLock);
            s = dc->findSource (r);
            if (s != nullptr)
                children = (size_t) std::count_if (dc->modifications.begin(), dc->modifications.end(), [s] (auto& m) { return m->source == s; });
        }
        if (s == nullptr)
            return unknownObject (*dc, "destroyAudioSource", "an audio source");
        if (children != 0)
            counters::violation ("audio source \"%s\" of document \"%s\" destroyed before %zu of its audio modifications", s->name.c_str(),
                                 dc->documentName.c_str(), children);

        // The hook runs with no lock held, while the source still exists. Queued progress for the
        // source is then dropped, because deliverModelUpdates follows each entry's source pointer.
        dc->willDestroyAudioSource (*s);
        {
            std::lock_guard pendingGuard (dc->pendingLock);
            dc->pending.erase (std::remove_if (dc->pending.begin(), dc->pending.end(), [s] (auto& e) { return e.source == s; }), dc->pending.end());
        }
        std::unique_lock lock (dc->modelLock);
        // Modifications of the source keep existing with a null source.
        for (auto& m : dc->modifications)
            if (m->source == s)
                m->source = nullptr;
        eraseFrom (dc->sources, s);
    }

    //--------------------------------------------------------------------------
    static void apply (DocumentController&, AudioModification& m, const ARAAudioModificationProperties* p)
    {
        if (ZARN_ARA_HAS_MEMBER (p, ARAAudioModificationProperties, persistentID))
        {
            m.name = text (p->name);
            m.persistentID = text (p->persistentID);
        }
    }

    static void destroyAudioModification (ARADocumentControllerRef ref, ARAAudioModificationRef r)
    {
        auto* dc = get (ref);
        requireEdit (*dc, "destruction of an audio modification");
        {
            std::lock_guard pendingGuard (dc->pendingLock);
            auto& p = dc->pendingChanges;
            // Queued content changes for this modification are dropped by address, even when the
            // ref later proves unknown.
            p.erase (std::remove (p.begin(), p.end(), reinterpret_cast<const AudioModification*> (r)), p.end());
        }
        std::unique_lock lock (dc->modelLock);
        auto* m = dc->findModification (r);
        if (m == nullptr)
        {
            lock.unlock();
            return unknownObject (*dc, "destroyAudioModification", "an audio modification");
        }
        size_t children = 0;
        // Regions keep existing with a null modification. They are counted for the report, which
        // is made after unlocking.
        for (auto& g : dc->regions)
            if (g->modification == m)
            {
                g->modification = nullptr;
                ++children;
            }
        // The hook runs with modelLock held, before the object is erased.
        dc->willDestroyAudioModification (*m);
        // The ID is copied because the report is made after the object has been deleted.
        const std::string id = m->persistentID;
        eraseFrom (dc->modifications, m);
        lock.unlock();
        if (children != 0)
            counters::violation ("audio modification \"%s\" of document \"%s\" destroyed before %zu of its playback regions", id.c_str(),
                                 dc->documentName.c_str(), children);
    }

    //--------------------------------------------------------------------------
    static void apply (DocumentController& dc, PlaybackRegion& g, const ARAPlaybackRegionProperties* p)
    {
        if (! ZARN_ARA_HAS_MEMBER (p, ARAPlaybackRegionProperties, regionSequenceRef))
            return;
        g.startInModificationTime = p->startInModificationTime;
        // Negative durations are clamped to 0, while the starts are taken as given.
        g.durationInModificationTime = std::max (0.0, p->durationInModificationTime);
        g.startInPlaybackTime = p->startInPlaybackTime;
        g.durationInPlaybackTime = std::max (0.0, p->durationInPlaybackTime);
        g.context = dc.findContext (p->musicalContextRef);
        g.sequence = dc.findSequence (p->regionSequenceRef);
        g.name = ZARN_ARA_HAS_MEMBER (p, ARAPlaybackRegionProperties, name) ? text (p->name) : std::string();
    }

    static void destroyPlaybackRegion (ARADocumentControllerRef ref, ARAPlaybackRegionRef r)
    {
        auto* dc = get (ref);
        requireEdit (*dc, "destruction of a playback region");
        bool found = false;
        {
            // The locks are taken in the order bindingLock then modelLock, as in addTo,
            // notifySelection, binding and the extension's destructor. This way every extension
            // drops the region in forgetRegion before it is erased.
            std::lock_guard binding (bindingLock());
            std::unique_lock lock (dc->modelLock);
            if (auto* g = dc->findRegion (r))
            {
                dc->forgetRegion (g);
                found = true;
            }
        }
        if (! found)
            unknownObject (*dc, "destroyPlaybackRegion", "a playback region");
    }

    static void requestAnalysis (ARADocumentControllerRef ref, ARAAudioSourceRef r, ARASize count, const ARAContentType types[])
    {
        auto* dc = get (ref);
        AudioSource* s = nullptr;
        {
            std::shared_lock lock (dc->modelLock);
            s = dc->findSource (r);
        }
        // Null types become an empty list whatever the count. An unknown source is ignored without
        // a report.
        if (s != nullptr)
            dc->analysisRequested (*s, std::vector<ARAContentType> (types, types + (types != nullptr ? count : 0)));
    }

    static ARABool isAnalysisIncomplete (ARADocumentControllerRef ref, ARAAudioSourceRef r, ARAContentType type)
    {
        auto* dc = get (ref);
        AudioSource* s = nullptr;
        {
            std::shared_lock lock (dc->modelLock);
            s = dc->findSource (r);
        }
        // An unknown source reads as analysis complete.
        return s != nullptr && dc->isAnalysisIncomplete (*s, type) ? kARATrue : kARAFalse;
    }

    //--------------------------------------------------------------------------
    // Renderers and the editor view. Their refs are the extension. Once the
    // document controller is gone, calls are ignored: instances may outlive it.
    static PlugInExtension* ext (const void* ref) { return reinterpret_cast<PlugInExtension*> (const_cast<void*> (ref)); }

    // dc is null once detach has run, so a renderer that outlives its controller returns at the
    // first check. Adding a region twice keeps one entry.
    static void addTo (PlugInExtension* e, std::vector<PlaybackRegion*> PlugInExtension::*list, ARAPlaybackRegionRef r, const char* call)
    {
        DocumentController* foreignTo = nullptr;
        {
            std::lock_guard binding (bindingLock());
            auto* dc = e->dc.load();
            if (dc == nullptr)
                return;
            std::unique_lock lock (dc->modelLock);
            auto& regions = e->*list;
            auto* g = dc->findRegion (r);
            if (g == nullptr)
                foreignTo = dc;
            else if (std::find (regions.begin(), regions.end(), g) == regions.end())
                regions.push_back (g);
        }
        if (foreignTo != nullptr)
            unknownObject (*foreignTo, call, "a playback region");
    }

    static void removeFrom (PlugInExtension* e, std::vector<PlaybackRegion*> PlugInExtension::*list, ARAPlaybackRegionRef r, const char* call)
    {
        DocumentController* foreignTo = nullptr;
        {
            std::lock_guard binding (bindingLock());
            auto* dc = e->dc.load();
            if (dc == nullptr)
                return;
            std::unique_lock lock (dc->modelLock);
            // The ref is erased by address whether or not the document knows it, so an unknown
            // region is still taken off the list.
            if (dc->findRegion (r) == nullptr)
                foreignTo = dc;
            auto& regions = e->*list;
            regions.erase (std::remove (regions.begin(), regions.end(), reinterpret_cast<PlaybackRegion*> (r)), regions.end());
        }
        if (foreignTo != nullptr)
            unknownObject (*foreignTo, call, "a playback region");
    }

    // The names of the sequences the refs name, for an editor-view note; the
    // caller holds the model lock. Null when one is not of the document.
    static bool sequenceNames (DocumentController& dc, ARASize count, const ARARegionSequenceRef* refs, std::string& names)
    {
        bool known = true;
        // A null refs array gives no names and counts as known, whatever the count.
        for (ARASize i = 0; refs != nullptr && i < count; ++i)
        {
            auto* s = dc.findSequence (refs[i]);
            known = known && s != nullptr;
            names += (i > 0 ? "," : "") + (s != nullptr ? s->name : std::string ("?"));
        }
        return known;
    }

    static void notifySelection (ARAEditorViewRef ref, const ARAViewSelection* selection)
    {
        auto* e = ext (ref);
        DocumentController* foreignTo = nullptr;
        std::string regionNames, sequenceList;
        {
            std::lock_guard binding (bindingLock());
            auto* dc = e->dc.load();
            if (dc == nullptr)
                return;
            std::unique_lock lock (dc->modelLock);
            // Each notification replaces the whole selection. Unknown regions are named "?" in the
            // note and left out of selectedRegions.
            e->selectedRegions.clear();
            if (ZARN_ARA_HAS_MEMBER (selection, ARAViewSelection, playbackRegionRefs) && selection->playbackRegionRefs != nullptr)
                for (ARASize i = 0; i < selection->playbackRegionRefsCount; ++i)
                {
                    regionNames += i > 0 ? "," : "";
                    if (auto* g = dc->findRegion (selection->playbackRegionRefs[i]))
                    {
                        e->selectedRegions.push_back (g);
                        regionNames += g->name;
                    }
                    else
                    {
                        foreignTo = dc;
                        regionNames += "?";
                    }
                }
            if (ZARN_ARA_HAS_MEMBER (selection, ARAViewSelection, regionSequenceRefs)
                && ! sequenceNames (*dc, selection->regionSequenceRefsCount, selection->regionSequenceRefs, sequenceList))
                foreignTo = dc;
        }
        if (foreignTo != nullptr)
            unknownObject (*foreignTo, "notifySelection of the editor view", "a playback region or region sequence");
        // Both callbacks run after the locks are released.
        if (e->onEditorViewCall)
            e->onEditorViewCall ("select regions=" + regionNames + " sequences=" + sequenceList);
        if (e->onSelectionChanged)
            e->onSelectionChanged();
    }

    static void notifyHideRegionSequences (ARAEditorViewRef ref, ARASize count, const ARARegionSequenceRef refs[])
    {
        auto* e = ext (ref);
        DocumentController* foreignTo = nullptr;
        std::string names;
        {
            std::lock_guard binding (bindingLock());
            auto* dc = e->dc.load();
            if (dc == nullptr)
                return;
            std::shared_lock lock (dc->modelLock);
            if (! sequenceNames (*dc, count, refs, names))
                foreignTo = dc;
        }
        if (foreignTo != nullptr)
            unknownObject (*foreignTo, "notifyHideRegionSequences of the editor view", "a region sequence");
        if (e->onEditorViewCall)
            e->onEditorViewCall ("hide sequences=" + names);
    }

    // Both renderer roles share addTo and removeFrom and differ only in which list of the
    // extension they edit.
    static void addPlayback (ARAPlaybackRendererRef r, ARAPlaybackRegionRef g)
    {
        addTo (ext (r), &PlugInExtension::playbackRegions, g, "addPlaybackRegion of the playback renderer");
    }
    static void removePlayback (ARAPlaybackRendererRef r, ARAPlaybackRegionRef g)
    {
        removeFrom (ext (r), &PlugInExtension::playbackRegions, g, "removePlaybackRegion of the playback renderer");
    }
    static void addEditor (ARAEditorRendererRef r, ARAPlaybackRegionRef g)
    {
        addTo (ext (r), &PlugInExtension::editorRegions, g, "addPlaybackRegion of the editor renderer");
    }
    static void removeEditor (ARAEditorRendererRef r, ARAPlaybackRegionRef g)
    {
        removeFrom (ext (r), &PlugInExtension::editorRegions, g, "removePlaybackRegion of the editor renderer");
    }
};

namespace
{
    // The entries follow the field order of ARADocumentControllerInterface, with the struct size
    // first. Each template binds the model list and, for child objects, the parent list and the
    // member that points at the parent.
    const ARADocumentControllerInterface documentControllerTable {
        sizeof (ARADocumentControllerInterface),
        &Dispatch::destroyDocumentController,
        &Dispatch::beginEditing,
        &Dispatch::endEditing,
        &Dispatch::notifyModelUpdates,
        &Dispatch::restore,
        &Dispatch::store,
        &Dispatch::updateDocumentProperties,
        &Dispatch::create<ARAMusicalContextRef, Dispatch::contexts>,
        &Dispatch::update<Dispatch::contexts>,
        &Dispatch::updateMusicalContextContent,
        &Dispatch::destroyMusicalContext,
        &Dispatch::create<ARARegionSequenceRef, Dispatch::sequences>,
        &Dispatch::update<Dispatch::sequences>,
        &Dispatch::destroyRegionSequence,
        &Dispatch::create<ARAAudioSourceRef, Dispatch::sources>,
        &Dispatch::update<Dispatch::sources>,
        &Dispatch::enableAudioSourceSamplesAccess,
        &Dispatch::destroyAudioSource,
        &Dispatch::createChild<ARAAudioModificationRef, Dispatch::modifications, Dispatch::sources, &AudioModification::source>,
        &Dispatch::update<Dispatch::modifications>,
        &Dispatch::destroyAudioModification,
        &Dispatch::createChild<ARAPlaybackRegionRef, Dispatch::regions, Dispatch::modifications, &PlaybackRegion::modification>,
        &Dispatch::update<Dispatch::regions>,
        &Dispatch::destroyPlaybackRegion,
        &Dispatch::requestAnalysis,
        &Dispatch::isAnalysisIncomplete,
    };

    const ARAPlaybackRendererInterface playbackRendererTable {
        sizeof (ARAPlaybackRendererInterface),
        &Dispatch::addPlayback,
        &Dispatch::removePlayback,
    };

    const ARAEditorRendererInterface editorRendererTable {
        sizeof (ARAEditorRendererInterface),
        &Dispatch::addEditor,
        &Dispatch::removeEditor,
    };

    const ARAEditorViewInterface editorViewTable {
        sizeof (ARAEditorViewInterface),
        &Dispatch::notifySelection,
        &Dispatch::notifyHideRegionSequences,
    };
} // namespace

//==============================================================================
DocumentController::DocumentController (const ARADocumentControllerHostInstance& hostInstance, const ARAFactory& f,
                                        const ARADocumentProperties* properties)
    : host (hostInstance), factory (f)
{
    // The ref given to the host is this object's address, which Dispatch::get and fromRef turn
    // back into the object.
    instance.structSize = sizeof (ARADocumentControllerInstance);
    instance.documentControllerRef = reinterpret_cast<ARADocumentControllerRef> (this);
    instance.documentControllerInterface = &documentControllerTable;
    if (ZARN_ARA_HAS_MEMBER (properties, ARADocumentProperties, name))
        documentName = text (properties->name);

    // The controller becomes findable through fromRef only after its instance is filled in.
    std::lock_guard lock (registryLock());
    liveControllers().insert (this);
}

DocumentController::~DocumentController()
{
    shutdownController();
}

// A second call returns at the flag. Removing the controller from liveControllers before taking
// bindingLock means that no new binding finds it while the extensions are being detached.
void DocumentController::shutdownController()
{
    {
        std::lock_guard lock (registryLock());
        if (shutDown)
            return;
        shutDown = true;
        liveControllers().erase (this);
    }

    std::lock_guard binding (bindingLock());
    // Each bound extension drops its controller and region lists. Its destructor then finds dc
    // null and skips unregistering.
    for (auto* e : extensions)
        e->detach();
    extensions.clear();
}

DocumentController* DocumentController::fromRef (ARADocumentControllerRef ref)
{
    std::lock_guard lock (registryLock());
    auto* dc = reinterpret_cast<DocumentController*> (ref);
    // The pointer is only compared against the set, never followed, until it is found there.
    return liveControllers().count (dc) != 0 ? dc : nullptr;
}

int liveDocumentControllerCount()
{
    std::lock_guard lock (registryLock());
    return (int) liveControllers().size();
}

AudioSource* DocumentController::findSource (ARAAudioSourceRef r) const { return findIn (sources, r); }
AudioModification* DocumentController::findModification (ARAAudioModificationRef r) const { return findIn (modifications, r); }
PlaybackRegion* DocumentController::findRegion (ARAPlaybackRegionRef r) const { return findIn (regions, r); }
MusicalContext* DocumentController::findContext (ARAMusicalContextRef r) const { return findIn (contexts, r); }
RegionSequence* DocumentController::findSequence (ARARegionSequenceRef r) const { return findIn (sequences, r); }

void DocumentController::forgetRegion (PlaybackRegion* g)
{
    // A region the host destroys while an instance still renders it leaves
    // that instance first, so no renderer ever holds a destroyed region.
    for (auto* e : extensions)
        e->regionWillBeDestroyed (g);
    eraseFrom (regions, g);
}

// Only called from the PlugInExtension constructor, which bindToDocumentControllerWithRoles runs
// with bindingLock and modelLock held.
void DocumentController::registerExtension (PlugInExtension* e) { extensions.push_back (e); }

void DocumentController::unregisterExtension (PlugInExtension* e)
{
    extensions.erase (std::remove (extensions.begin(), extensions.end(), e), extensions.end());
}

//==============================================================================
DocumentController::AudioReader::AudioReader (DocumentController& d, const AudioSource& source) : dc (d)
{
    // kARAFalse asks for 32-bit samples, which matches read's float channels. A null ref from the
    // host makes read return false and the destructor skip destroyAudioReader.
    ref = dc.host.audioAccessControllerInterface->createAudioReaderForSource (dc.host.audioAccessControllerHostRef, source.hostRef, kARAFalse);
}

DocumentController::AudioReader::~AudioReader()
{
    if (ref != nullptr)
        dc.host.audioAccessControllerInterface->destroyAudioReader (dc.host.audioAccessControllerHostRef, ref);
}

bool DocumentController::AudioReader::read (int64_t position, int64_t count, float* const* channels)
{
    if (ref == nullptr)
        return false;
    return dc.host.audioAccessControllerInterface->readAudioSamples (dc.host.audioAccessControllerHostRef, ref, position, count,
                                                                     reinterpret_cast<void* const*> (channels))
           != kARAFalse;
}

namespace
{
    template <typename Event>
    std::vector<Event> readContent (const ARADocumentControllerHostInstance& host, const MusicalContext& context, ARAContentType type)
    {
        std::vector<Event> events;
        auto* itf = host.contentAccessControllerInterface;
        auto ref = host.contentAccessControllerHostRef;
        // A missing content interface, or content that is not available, gives an empty list.
        if (itf == nullptr || itf->isMusicalContextContentAvailable (ref, context.hostRef, type) == kARAFalse)
            return events;

        auto reader = itf->createMusicalContextContentReader (ref, context.hostRef, type, nullptr);
        const auto count = itf->getContentReaderEventCount (ref, reader);
        // Each event is copied out before the reader is destroyed, and null events are skipped.
        for (ARAInt32 i = 0; i < count; ++i)
            if (auto* data = static_cast<const Event*> (itf->getContentReaderDataForEvent (ref, reader, i)))
                events.push_back (*data);
        itf->destroyContentReader (ref, reader);
        return events;
    }
} // namespace

std::vector<ARAContentTempoEntry> DocumentController::readTempoEntries (const MusicalContext& c)
{
    return readContent<ARAContentTempoEntry> (host, c, kARAContentTypeTempoEntries);
}

std::vector<ARAContentBarSignature> DocumentController::readBarSignatures (const MusicalContext& c)
{
    return readContent<ARAContentBarSignature> (host, c, kARAContentTypeBarSignatures);
}

bool DocumentController::writeArchive (ARAArchiveWriterHostRef writer, const juce::MemoryBlock& data)
{
    auto* itf = host.archivingControllerInterface;
    // The data goes out in 64 KiB chunks, with progress reported after each one. Example: 150000
    // bytes are written as 65536, 65536 and 18928 bytes, with progress 0.44, 0.87 and 1.0. An
    // empty block writes nothing and returns true.
    constexpr size_t chunk = 1 << 16;
    for (size_t pos = 0; pos < data.getSize(); pos += chunk)
    {
        const auto n = std::min (chunk, data.getSize() - pos);
        if (itf->writeBytesToArchive (host.archivingControllerHostRef, writer, pos, n, static_cast<const ARAByte*> (data.getData()) + pos) == kARAFalse)
            return false;
        itf->notifyDocumentArchivingProgress (host.archivingControllerHostRef, (float) (pos + n) / (float) data.getSize());
    }
    return true;
}

bool DocumentController::readArchive (ARAArchiveReaderHostRef reader, juce::MemoryBlock& data)
{
    auto* itf = host.archivingControllerInterface;
    const auto* id = itf->getDocumentArchiveID (host.archivingControllerHostRef, reader);
    // The archive must carry this factory's document archive ID. A missing ID on either side fails
    // the read.
    if (id == nullptr || factory.documentArchiveID == nullptr || std::string (id) != factory.documentArchiveID)
        return false;

    const auto size = itf->getArchiveSize (host.archivingControllerHostRef, reader);
    // Archives over 256 MiB are refused before any memory is sized.
    if (size > (size_t) 256 * 1024 * 1024)
        return false;
    data.setSize (size, false);
    // An empty archive succeeds without a read and leaves an empty block.
    return size == 0
           || itf->readBytesFromArchive (host.archivingControllerHostRef, reader, 0, size, static_cast<ARAByte*> (data.getData())) != kARAFalse;
}

void DocumentController::requestStartPlayback() { host.playbackControllerInterface->requestStartPlayback (host.playbackControllerHostRef); }
void DocumentController::requestStopPlayback() { host.playbackControllerInterface->requestStopPlayback (host.playbackControllerHostRef); }
void DocumentController::requestSetPlaybackPosition (double s)
{
    host.playbackControllerInterface->requestSetPlaybackPosition (host.playbackControllerHostRef, s);
}
void DocumentController::requestSetCycleRange (double s, double d)
{
    host.playbackControllerInterface->requestSetCycleRange (host.playbackControllerHostRef, s, d);
}
void DocumentController::requestEnableCycle (bool on)
{
    host.playbackControllerInterface->requestEnableCycle (host.playbackControllerHostRef, on ? kARATrue : kARAFalse);
}

void DocumentController::queueAnalysisProgress (const AudioSource& s, ARAAnalysisProgressState state, float value)
{
    std::lock_guard lock (pendingLock);
    // Progress reports queue in order, and repeated ones are all kept.
    pending.push_back ({ &s, state, value });
}

void DocumentController::queueContentChanged (const AudioModification& m)
{
    std::lock_guard lock (pendingLock);
    // A modification is queued once, however often it changes before the next delivery.
    if (std::find (pendingChanges.begin(), pendingChanges.end(), &m) == pendingChanges.end())
        pendingChanges.push_back (&m);
}

void DocumentController::deliverModelUpdates()
{
    std::vector<PendingProgress> due;
    std::vector<const AudioModification*> changed;
    {
        std::lock_guard lock (pendingLock);
        // Swapping empties both queues under the lock and sends them outside it, so a thread that
        // queues never waits on host calls.
        due.swap (pending);
        changed.swap (pendingChanges);
    }
    auto* updates = host.modelUpdateControllerInterface;
    for (auto& p : due)
        updates->notifyAudioSourceAnalysisProgress (host.modelUpdateControllerHostRef, p.source->hostRef, p.state, p.value);

    // The host is called without the model lock, so that it may call back.
    struct Change
    {
        ARAAudioModificationHostRef modification;
        std::vector<ARAPlaybackRegionHostRef> regions;
    };
    std::vector<Change> changes;
    {
        std::shared_lock lock (modelLock);
        for (auto* m : changed)
        {
            // A modification that was queued and then destroyed is skipped. Its pointer is only
            // compared against the live ones.
            if (std::none_of (modifications.begin(), modifications.end(), [m] (auto& p) { return p.get() == m; }))
                continue;
            // Host refs are gathered under the shared lock, so each modification's report can be
            // followed, unlocked, by one for every region that plays it.
            Change c { m->hostRef, {} };
            for (auto& g : regions)
                if (g->modification == m)
                    c.regions.push_back (g->hostRef);
            changes.push_back (std::move (c));
        }
    }
    for (auto& c : changes)
    {
        updates->notifyAudioModificationContentChanged (host.modelUpdateControllerHostRef, c.modification, nullptr,
                                                         kARAContentUpdateEverythingChanged);
        for (auto* g : c.regions)
            updates->notifyPlaybackRegionContentChanged (host.modelUpdateControllerHostRef, g, nullptr, kARAContentUpdateEverythingChanged);
    }
}

//==============================================================================
PlugInExtension::PlugInExtension (DocumentController& d, ARAPlugInInstanceRoleFlags knownRoles, ARAPlugInInstanceRoleFlags assignedRoles)
    : dc (&d), assigned (assignedRoles & knownRoles)
{
    instance.structSize = sizeof (ARAPlugInExtensionInstance);
    // Only assigned roles get a ref and an interface table in the instance.
    if (hasRole (kARAPlaybackRendererRole))
    {
        instance.playbackRendererRef = reinterpret_cast<ARAPlaybackRendererRef> (this);
        instance.playbackRendererInterface = &playbackRendererTable;
    }
    if (hasRole (kARAEditorRendererRole))
    {
        instance.editorRendererRef = reinterpret_cast<ARAEditorRendererRef> (this);
        instance.editorRendererInterface = &editorRendererTable;
    }
    if (hasRole (kARAEditorViewRole))
    {
        instance.editorViewRef = reinterpret_cast<ARAEditorViewRef> (this);
        instance.editorViewInterface = &editorViewTable;
    }
    d.registerExtension (this); // under bindingLock, taken by the binder
}

PlugInExtension::~PlugInExtension()
{
    // A detached extension finds dc null here and touches no controller.
    std::lock_guard binding (bindingLock());
    if (auto* d = dc.load())
    {
        std::unique_lock lock (d->modelLock);
        d->unregisterExtension (this);
    }
}

void PlugInExtension::detach()
{
    // exchange lets the body run only once. After it, every renderer and view call returns at its
    // dc check.
    auto* d = dc.exchange (nullptr);
    if (d == nullptr)
        return;
    std::unique_lock lock (d->modelLock);
    playbackRegions.clear();
    editorRegions.clear();
    selectedRegions.clear();
}

void PlugInExtension::regionWillBeDestroyed (PlaybackRegion* g)
{
    // Called from forgetRegion, with bindingLock and modelLock held.
    for (auto* list : { &playbackRegions, &editorRegions, &selectedRegions })
        list->erase (std::remove (list->begin(), list->end(), g), list->end());
}

//==============================================================================
EntryPoint::~EntryPoint()
{
    // The published pointer is cleared before the owned extension is freed.
    extension.store (nullptr);
    owned.reset();
}

int32_t EntryPoint::query (const Steinberg::TUID iid, void** obj)
{
    // Only IPlugInEntryPoint2 is answered. A match adds a reference for the caller; any other
    // interface sets obj to null.
    if (IPlugInEntryPoint2::matches (iid))
    {
        addRef();
        *obj = static_cast<IPlugInEntryPoint2*> (this);
        return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::tresult PLUGIN_API EntryPoint::queryInterface (const Steinberg::TUID iid, void** obj)
{
    if (IPlugInEntryPoint2::matches (iid))
    {
        addRef();
        *obj = static_cast<IPlugInEntryPoint2*> (this);
        return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

const ARAPlugInExtensionInstance* PLUGIN_API EntryPoint::bindToDocumentControllerWithRoles (ARADocumentControllerRef ref,
                                                                                         ARAPlugInInstanceRoleFlags knownRoles,
                                                                                         ARAPlugInInstanceRoleFlags assignedRoles)
{
    // Binding is refused when the host assigns a role it did not list as known, or when this entry
    // point is already bound, so each entry point binds at most once.
    if ((assignedRoles & ~knownRoles) != 0 || owned != nullptr)
        return nullptr;

    {
        std::lock_guard binding (bindingLock());
        auto* dc = DocumentController::fromRef (ref);
        // Only a live controller from this same factory can bind. shutdownController waits for
        // bindingLock before detaching, so an extension made here is always detached if that
        // controller shuts down.
        if (dc == nullptr || &dc->getFactory() != &factory)
            return nullptr;
        std::unique_lock lock (dc->getModelLock());
        owned = std::make_unique<PlugInExtension> (*dc, knownRoles, assignedRoles);
    }
    // The extension is published after both locks are released, and onBound runs with no lock
    // held.
    extension.store (owned.get());
    if (onBound)
        onBound();
    return owned->getInstance();
}
} // namespace zarn::araplug
