#include "ARAPlugIn.h"

#include <algorithm>
#include <set>
#include <type_traits>

namespace zarn::araplug
{
using namespace ARA;

namespace
{
    std::mutex& registryLock()
    {
        static std::mutex m;
        return m;
    }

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

    template <typename T, typename Ref>
    T* findIn (const std::vector<std::unique_ptr<T>>& list, Ref ref)
    {
        for (auto& item : list)
            if (reinterpret_cast<Ref> (item.get()) == ref)
                return item.get();
        return nullptr;
    }

    template <typename T>
    void eraseFrom (std::vector<std::unique_ptr<T>>& list, T* item)
    {
        list.erase (std::remove_if (list.begin(), list.end(), [item] (auto& p) { return p.get() == item; }), list.end());
    }

    std::string text (const char* s) { return s != nullptr ? std::string (s) : std::string(); }
} // namespace

//==============================================================================
// C entry points of the document controller table.
struct Dispatch
{
    static DocumentController* get (ARADocumentControllerRef ref) { return reinterpret_cast<DocumentController*> (ref); }

    // The model's lists, named here where the controller's private members may be named.
    static constexpr auto contexts = &DocumentController::contexts;
    static constexpr auto sequences = &DocumentController::sequences;
    static constexpr auto sources = &DocumentController::sources;
    static constexpr auto modifications = &DocumentController::modifications;
    static constexpr auto regions = &DocumentController::regions;

    // The create and update entry points share one shape: under the model lock, a new object
    // (or the one the ref names) takes the host's properties through apply. A modification
    // and a region are made only while their parent (source, modification) exists.
    template <typename Ref, auto list, typename HostRef, typename Properties, typename Init>
    static Ref add (DocumentController& dc, HostRef h, const Properties* p, Init&& init)
    {
        auto& items = dc.*list;
        auto item = std::make_unique<typename std::remove_reference_t<decltype (items)>::value_type::element_type>();
        item->hostRef = h;
        init (*item);
        apply (dc, *item, p);
        items.push_back (std::move (item));
        return reinterpret_cast<Ref> (items.back().get());
    }

    template <typename Ref, auto list, typename HostRef, typename Properties>
    static Ref create (ARADocumentControllerRef ref, HostRef h, const Properties* p)
    {
        auto* dc = get (ref);
        std::unique_lock lock (dc->modelLock);
        return add<Ref, list> (*dc, h, p, [] (auto&) {});
    }

    template <typename Ref, auto list, auto parents, auto parentOf, typename ParentRef, typename HostRef, typename Properties>
    static Ref createChild (ARADocumentControllerRef ref, ParentRef parentRef, HostRef h, const Properties* p)
    {
        auto* dc = get (ref);
        std::unique_lock lock (dc->modelLock);
        auto* parent = findIn (dc->*parents, parentRef);
        if (parent == nullptr)
            return nullptr;
        return add<Ref, list> (*dc, h, p, [parent] (auto& item) { item.*parentOf = parent; });
    }

    template <auto list, typename Ref, typename Properties>
    static void update (ARADocumentControllerRef ref, Ref r, const Properties* p)
    {
        auto* dc = get (ref);
        std::unique_lock lock (dc->modelLock);
        if (auto* item = findIn (dc->*list, r))
            apply (*dc, *item, p);
    }

    static void destroyDocumentController (ARADocumentControllerRef ref)
    {
        if (auto* dc = DocumentController::fromRef (ref))
            delete dc;
    }

    static void beginEditing (ARADocumentControllerRef ref)
    {
        auto* dc = get (ref);
        std::unique_lock lock (dc->modelLock);
        dc->editing = true;
    }

    static void endEditing (ARADocumentControllerRef ref)
    {
        auto* dc = get (ref);
        {
            std::unique_lock lock (dc->modelLock);
            dc->editing = false;
        }
        dc->didEndEditing();
    }

    static void notifyModelUpdates (ARADocumentControllerRef ref) { get (ref)->deliverModelUpdates(); }

    static ARABool restore (ARADocumentControllerRef ref, ARAArchiveReaderHostRef reader, const ARARestoreObjectsFilter* filter)
    {
        auto* dc = get (ref);
        juce::MemoryBlock data;
        if (! dc->readArchive (reader, data))
            return kARAFalse;
        return dc->restoreDocument (data, filter) ? kARATrue : kARAFalse;
    }

    static ARABool store (ARADocumentControllerRef ref, ARAArchiveWriterHostRef writer, const ARAStoreObjectsFilter* filter)
    {
        auto* dc = get (ref);
        juce::MemoryBlock data;
        if (! dc->storeDocument (data, filter))
            return kARAFalse;
        return dc->writeArchive (writer, data) ? kARATrue : kARAFalse;
    }

    static void updateDocumentProperties (ARADocumentControllerRef ref, const ARADocumentProperties* p)
    {
        if (ZARN_ARA_HAS_MEMBER (p, ARADocumentProperties, name))
        {
            auto* dc = get (ref);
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
        MusicalContext* c = nullptr;
        {
            std::shared_lock lock (dc->modelLock);
            c = dc->findContext (r);
        }
        if (c != nullptr)
            dc->musicalContextContentChanged (*c, f);
    }

    static void destroyMusicalContext (ARADocumentControllerRef ref, ARAMusicalContextRef r)
    {
        auto* dc = get (ref);
        std::unique_lock lock (dc->modelLock);
        if (auto* c = dc->findContext (r))
        {
            for (auto& s : dc->sequences)
                if (s->context == c)
                    s->context = nullptr;
            for (auto& g : dc->regions)
                if (g->context == c)
                    g->context = nullptr;
            eraseFrom (dc->contexts, c);
        }
    }

    //--------------------------------------------------------------------------
    static void apply (DocumentController& dc, RegionSequence& s, const ARARegionSequenceProperties* p)
    {
        if (ZARN_ARA_HAS_MEMBER (p, ARARegionSequenceProperties, musicalContextRef))
        {
            s.name = text (p->name);
            s.orderIndex = p->orderIndex;
            s.context = dc.findContext (p->musicalContextRef);
        }
    }

    static void destroyRegionSequence (ARADocumentControllerRef ref, ARARegionSequenceRef r)
    {
        auto* dc = get (ref);
        std::unique_lock lock (dc->modelLock);
        if (auto* s = dc->findSequence (r))
        {
            for (auto& g : dc->regions)
                if (g->sequence == s)
                    g->sequence = nullptr;
            eraseFrom (dc->sequences, s);
        }
    }

    //--------------------------------------------------------------------------
    static void apply (DocumentController&, AudioSource& s, const ARAAudioSourceProperties* p)
    {
        if (ZARN_ARA_HAS_MEMBER (p, ARAAudioSourceProperties, channelCount))
        {
            s.name = text (p->name);
            s.persistentID = text (p->persistentID);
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
        AudioSource* s = nullptr;
        {
            std::shared_lock lock (dc->modelLock);
            s = dc->findSource (r);
        }
        if (s == nullptr)
            return;
        dc->willDestroyAudioSource (*s);
        {
            std::lock_guard pendingGuard (dc->pendingLock);
            dc->pending.erase (std::remove_if (dc->pending.begin(), dc->pending.end(), [s] (auto& e) { return e.source == s; }), dc->pending.end());
        }
        std::unique_lock lock (dc->modelLock);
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
        std::unique_lock lock (dc->modelLock);
        if (auto* m = dc->findModification (r))
        {
            dc->willDestroyAudioModification (*m);
            for (auto& g : dc->regions)
                if (g->modification == m)
                    g->modification = nullptr;
            eraseFrom (dc->modifications, m);
        }
    }

    //--------------------------------------------------------------------------
    static void apply (DocumentController& dc, PlaybackRegion& g, const ARAPlaybackRegionProperties* p)
    {
        if (! ZARN_ARA_HAS_MEMBER (p, ARAPlaybackRegionProperties, regionSequenceRef))
            return;
        g.startInModificationTime = p->startInModificationTime;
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
        std::lock_guard binding (bindingLock());
        std::unique_lock lock (dc->modelLock);
        if (auto* g = dc->findRegion (r))
            dc->forgetRegion (g);
    }

    static void requestAnalysis (ARADocumentControllerRef ref, ARAAudioSourceRef r, ARASize count, const ARAContentType types[])
    {
        auto* dc = get (ref);
        AudioSource* s = nullptr;
        {
            std::shared_lock lock (dc->modelLock);
            s = dc->findSource (r);
        }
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
        return s != nullptr && dc->isAnalysisIncomplete (*s, type) ? kARATrue : kARAFalse;
    }

    //--------------------------------------------------------------------------
    // Renderers and the editor view. Their refs are the extension.
    static PlugInExtension* ext (const void* ref) { return reinterpret_cast<PlugInExtension*> (const_cast<void*> (ref)); }

    static void addTo (PlugInExtension* e, std::vector<PlaybackRegion*> PlugInExtension::*list, ARAPlaybackRegionRef r)
    {
        std::lock_guard binding (bindingLock());
        auto* dc = e->dc.load();
        if (dc == nullptr)
            return;
        std::unique_lock lock (dc->modelLock);
        auto& regions = e->*list;
        if (auto* g = dc->findRegion (r); g != nullptr && std::find (regions.begin(), regions.end(), g) == regions.end())
            regions.push_back (g);
    }

    static void removeFrom (PlugInExtension* e, std::vector<PlaybackRegion*> PlugInExtension::*list, ARAPlaybackRegionRef r)
    {
        std::lock_guard binding (bindingLock());
        auto* dc = e->dc.load();
        if (dc == nullptr)
            return;
        std::unique_lock lock (dc->modelLock);
        auto& regions = e->*list;
        regions.erase (std::remove (regions.begin(), regions.end(), reinterpret_cast<PlaybackRegion*> (r)), regions.end());
    }

    static void notifySelection (ARAEditorViewRef ref, const ARAViewSelection* selection)
    {
        auto* e = ext (ref);
        {
            std::lock_guard binding (bindingLock());
            auto* dc = e->dc.load();
            if (dc == nullptr)
                return;
            std::unique_lock lock (dc->modelLock);
            e->selectedRegions.clear();
            if (ZARN_ARA_HAS_MEMBER (selection, ARAViewSelection, playbackRegionRefs) && selection->playbackRegionRefs != nullptr)
                for (ARASize i = 0; i < selection->playbackRegionRefsCount; ++i)
                    if (auto* g = dc->findRegion (selection->playbackRegionRefs[i]))
                        e->selectedRegions.push_back (g);
        }
        if (e->onSelectionChanged)
            e->onSelectionChanged();
    }

    static void notifyHideRegionSequences (ARAEditorViewRef, ARASize, const ARARegionSequenceRef[]) {}

    static void addPlayback (ARAPlaybackRendererRef r, ARAPlaybackRegionRef g) { addTo (ext (r), &PlugInExtension::playbackRegions, g); }
    static void removePlayback (ARAPlaybackRendererRef r, ARAPlaybackRegionRef g) { removeFrom (ext (r), &PlugInExtension::playbackRegions, g); }
    static void addEditor (ARAEditorRendererRef r, ARAPlaybackRegionRef g) { addTo (ext (r), &PlugInExtension::editorRegions, g); }
    static void removeEditor (ARAEditorRendererRef r, ARAPlaybackRegionRef g) { removeFrom (ext (r), &PlugInExtension::editorRegions, g); }
};

namespace
{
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
    instance.structSize = sizeof (ARADocumentControllerInstance);
    instance.documentControllerRef = reinterpret_cast<ARADocumentControllerRef> (this);
    instance.documentControllerInterface = &documentControllerTable;
    if (ZARN_ARA_HAS_MEMBER (properties, ARADocumentProperties, name))
        documentName = text (properties->name);

    std::lock_guard lock (registryLock());
    liveControllers().insert (this);
}

DocumentController::~DocumentController()
{
    shutdownController();
}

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
    for (auto* e : extensions)
        e->detach();
    extensions.clear();
}

DocumentController* DocumentController::fromRef (ARADocumentControllerRef ref)
{
    std::lock_guard lock (registryLock());
    auto* dc = reinterpret_cast<DocumentController*> (ref);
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

void DocumentController::registerExtension (PlugInExtension* e) { extensions.push_back (e); }

void DocumentController::unregisterExtension (PlugInExtension* e)
{
    extensions.erase (std::remove (extensions.begin(), extensions.end(), e), extensions.end());
}

//==============================================================================
DocumentController::AudioReader::AudioReader (DocumentController& d, const AudioSource& source) : dc (d)
{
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
        if (itf == nullptr || itf->isMusicalContextContentAvailable (ref, context.hostRef, type) == kARAFalse)
            return events;

        auto reader = itf->createMusicalContextContentReader (ref, context.hostRef, type, nullptr);
        const auto count = itf->getContentReaderEventCount (ref, reader);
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
    if (id == nullptr || factory.documentArchiveID == nullptr || std::string (id) != factory.documentArchiveID)
        return false;

    const auto size = itf->getArchiveSize (host.archivingControllerHostRef, reader);
    if (size > (size_t) 256 * 1024 * 1024)
        return false;
    data.setSize (size, false);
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
    pending.push_back ({ &s, state, value });
}

void DocumentController::deliverModelUpdates()
{
    std::vector<PendingProgress> due;
    {
        std::lock_guard lock (pendingLock);
        due.swap (pending);
    }
    for (auto& p : due)
        host.modelUpdateControllerInterface->notifyAudioSourceAnalysisProgress (host.modelUpdateControllerHostRef, p.source->hostRef, p.state,
                                                                                p.value);
}

//==============================================================================
PlugInExtension::PlugInExtension (DocumentController& d, ARAPlugInInstanceRoleFlags knownRoles, ARAPlugInInstanceRoleFlags assignedRoles)
    : dc (&d), assigned (assignedRoles & knownRoles)
{
    instance.structSize = sizeof (ARAPlugInExtensionInstance);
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
    std::lock_guard binding (bindingLock());
    if (auto* d = dc.load())
    {
        std::unique_lock lock (d->modelLock);
        d->unregisterExtension (this);
    }
}

void PlugInExtension::detach()
{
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
    for (auto* list : { &playbackRegions, &editorRegions, &selectedRegions })
        list->erase (std::remove (list->begin(), list->end(), g), list->end());
}

//==============================================================================
EntryPoint::~EntryPoint()
{
    extension.store (nullptr);
    owned.reset();
}

int32_t EntryPoint::query (const Steinberg::TUID iid, void** obj)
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
    if ((assignedRoles & ~knownRoles) != 0 || owned != nullptr)
        return nullptr;

    {
        std::lock_guard binding (bindingLock());
        auto* dc = DocumentController::fromRef (ref);
        if (dc == nullptr || &dc->getFactory() != &factory)
            return nullptr;
        std::unique_lock lock (dc->getModelLock());
        owned = std::make_unique<PlugInExtension> (*dc, knownRoles, assignedRoles);
    }
    extension.store (owned.get());
    if (onBound)
        onBound();
    return owned->getInstance();
}

//==============================================================================
namespace
{
    struct FactoryStorage
    {
        FactoryDescription description;
        ARAFactory factory {};
        int initialised = 0;
        std::mutex lock;
    };

    FactoryStorage& storage()
    {
        static FactoryStorage s;
        return s;
    }
} // namespace

const ARAFactory& makeFactory (FactoryDescription d)
{
    auto& s = storage();
    jassert (s.factory.structSize == 0); // one factory per module
    s.description = std::move (d);
    auto& f = s.factory;
    f.structSize = sizeof (ARAFactory);
    f.lowestSupportedApiGeneration = kARAAPIGeneration_2_0_Final;
    f.highestSupportedApiGeneration = kARAAPIGeneration_2_0_Final;
    f.factoryID = s.description.factoryID.c_str();
    f.initializeARAWithConfiguration = [] (const ARAInterfaceConfiguration*)
    {
        std::lock_guard lock (storage().lock);
        ++storage().initialised;
    };
    f.uninitializeARA = []
    {
        std::lock_guard lock (storage().lock);
        --storage().initialised;
    };
    f.plugInName = s.description.plugInName.c_str();
    f.manufacturerName = s.description.manufacturerName.c_str();
    f.informationURL = "";
    f.version = s.description.version.c_str();
    f.createDocumentControllerWithDocument = [] (const ARADocumentControllerHostInstance* host,
                                                 const ARADocumentProperties* properties) -> const ARADocumentControllerInstance*
    {
        auto& st = storage();
        if (! ZARN_ARA_HAS_MEMBER (host, ARADocumentControllerHostInstance, playbackControllerInterface)
            || host->audioAccessControllerInterface == nullptr || host->archivingControllerInterface == nullptr
            || host->contentAccessControllerInterface == nullptr || host->modelUpdateControllerInterface == nullptr
            || host->playbackControllerInterface == nullptr || ! st.description.create)
            return nullptr;
        {
            std::lock_guard lock (st.lock);
            if (st.initialised <= 0)
                return nullptr;
        }
        auto* dc = st.description.create (*host, st.factory, properties);
        return dc != nullptr ? dc->getInstance() : nullptr;
    };
    f.documentArchiveID = s.description.documentArchiveID.c_str();
    f.compatibleDocumentArchiveIDsCount = 0;
    f.compatibleDocumentArchiveIDs = nullptr;
    f.analyzeableContentTypesCount = s.description.analyzeableContentTypes.size();
    f.analyzeableContentTypes = s.description.analyzeableContentTypes.empty() ? nullptr : s.description.analyzeableContentTypes.data();
    f.supportedPlaybackTransformationFlags = kARAPlaybackTransformationNoChanges;
    return f;
}
} // namespace zarn::araplug
