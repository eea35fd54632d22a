/*
 * Connects the host's C++ controller objects to the plug-in's C calls, and drives the plug-in's
 * model objects through RAII classes. create fills an ARADocumentControllerHostInstance whose five
 * host refs are the controller objects themselves and whose interface pointers are static tables
 * of captureless lambdas. Each lambda casts its ref back with as and makes the virtual call,
 * converting ARABool in both directions. ARAHostDocumentController keeps the controllers in Impl
 * until the plug-in's controller is destroyed. The ARAHostModel classes create their plug-in
 * object on construction and destroy it on destruction, each inside an edit, and skip every call
 * once the plug-in has returned a null ref.
 */
#include "ara/ARAHosting.h"

namespace arahost
{
namespace
{
    // The host refs of the five controllers are the controller objects; these
    // functions turn the plug-in's C calls back into virtual calls.
    template <typename Interface, typename HostRef>
    Interface& as (HostRef ref) noexcept
    {
        // This cast is correct only because refOf made the ref from a pointer of exactly this
        // Interface type (the unique_ptr's base-class pointer), so the address round-trips
        // unchanged.
        return *reinterpret_cast<Interface*> (ref);
    }

    using namespace ARA;
    using AA = Host::AudioAccessControllerInterface;
    using AR = Host::ArchivingControllerInterface;
    using CA = Host::ContentAccessControllerInterface;
    using MU = Host::ModelUpdateControllerInterface;
    using PB = Host::PlaybackControllerInterface;

    // Positional aggregate initialisation: structSize comes first, then the lambdas in the field
    // order of the C struct, so reordering these lines would put a function in the wrong slot. The
    // tables have static storage, so &audioAccessTable stays valid for as long as any plug-in
    // holds it.
    const ARAAudioAccessControllerInterface audioAccessTable {
        sizeof (ARAAudioAccessControllerInterface),
        [] (ARAAudioAccessControllerHostRef c, ARAAudioSourceHostRef s, ARABool b64) { return as<AA> (c).createAudioReaderForSource (s, b64 != kARAFalse); },
        [] (ARAAudioAccessControllerHostRef c, ARAAudioReaderHostRef r, ARASamplePosition p, ARASampleCount n, void* const buffers[]) -> ARABool
        { return as<AA> (c).readAudioSamples (r, p, n, buffers) ? kARATrue : kARAFalse; },
        [] (ARAAudioAccessControllerHostRef c, ARAAudioReaderHostRef r) { as<AA> (c).destroyAudioReader (r); },
    };

    // Progress values and archive IDs pass through unchanged; only the read and write results are
    // converted to ARABool.
    const ARAArchivingControllerInterface archivingTable {
        sizeof (ARAArchivingControllerInterface),
        [] (ARAArchivingControllerHostRef c, ARAArchiveReaderHostRef r) { return as<AR> (c).getArchiveSize (r); },
        [] (ARAArchivingControllerHostRef c, ARAArchiveReaderHostRef r, ARASize p, ARASize n, ARAByte b[]) -> ARABool
        { return as<AR> (c).readBytesFromArchive (r, p, n, b) ? kARATrue : kARAFalse; },
        [] (ARAArchivingControllerHostRef c, ARAArchiveWriterHostRef w, ARASize p, ARASize n, const ARAByte b[]) -> ARABool
        { return as<AR> (c).writeBytesToArchive (w, p, n, b) ? kARATrue : kARAFalse; },
        [] (ARAArchivingControllerHostRef c, float v) { as<AR> (c).notifyDocumentArchivingProgress (v); },
        [] (ARAArchivingControllerHostRef c, float v) { as<AR> (c).notifyDocumentUnarchivingProgress (v); },
        [] (ARAArchivingControllerHostRef c, ARAArchiveReaderHostRef r) { return as<AR> (c).getDocumentArchiveID (r); },
    };

    // The availability queries return ARABool; grades, reader refs, event counts and event data
    // pointers are returned as the controller gives them.
    const ARAContentAccessControllerInterface contentAccessTable {
        sizeof (ARAContentAccessControllerInterface),
        [] (ARAContentAccessControllerHostRef c, ARAMusicalContextHostRef m, ARAContentType t) -> ARABool
        { return as<CA> (c).isMusicalContextContentAvailable (m, t) ? kARATrue : kARAFalse; },
        [] (ARAContentAccessControllerHostRef c, ARAMusicalContextHostRef m, ARAContentType t) { return as<CA> (c).getMusicalContextContentGrade (m, t); },
        [] (ARAContentAccessControllerHostRef c, ARAMusicalContextHostRef m, ARAContentType t, const ARAContentTimeRange* r)
        { return as<CA> (c).createMusicalContextContentReader (m, t, r); },
        [] (ARAContentAccessControllerHostRef c, ARAAudioSourceHostRef s, ARAContentType t) -> ARABool
        { return as<CA> (c).isAudioSourceContentAvailable (s, t) ? kARATrue : kARAFalse; },
        [] (ARAContentAccessControllerHostRef c, ARAAudioSourceHostRef s, ARAContentType t) { return as<CA> (c).getAudioSourceContentGrade (s, t); },
        [] (ARAContentAccessControllerHostRef c, ARAAudioSourceHostRef s, ARAContentType t, const ARAContentTimeRange* r)
        { return as<CA> (c).createAudioSourceContentReader (s, t, r); },
        [] (ARAContentAccessControllerHostRef c, ARAContentReaderHostRef r) { return as<CA> (c).getContentReaderEventCount (r); },
        [] (ARAContentAccessControllerHostRef c, ARAContentReaderHostRef r, ARAInt32 i) { return as<CA> (c).getContentReaderDataForEvent (r, i); },
        [] (ARAContentAccessControllerHostRef c, ARAContentReaderHostRef r) { as<CA> (c).destroyContentReader (r); },
    };

    // All five entries return nothing; range pointers and flags go to the controller unchanged.
    const ARAModelUpdateControllerInterface modelUpdateTable {
        sizeof (ARAModelUpdateControllerInterface),
        [] (ARAModelUpdateControllerHostRef c, ARAAudioSourceHostRef s, ARAAnalysisProgressState st, float v)
        { as<MU> (c).notifyAudioSourceAnalysisProgress (s, st, v); },
        [] (ARAModelUpdateControllerHostRef c, ARAAudioSourceHostRef s, const ARAContentTimeRange* r, ARAContentUpdateFlags f)
        { as<MU> (c).notifyAudioSourceContentChanged (s, r, f); },
        [] (ARAModelUpdateControllerHostRef c, ARAAudioModificationHostRef m, const ARAContentTimeRange* r, ARAContentUpdateFlags f)
        { as<MU> (c).notifyAudioModificationContentChanged (m, r, f); },
        [] (ARAModelUpdateControllerHostRef c, ARAPlaybackRegionHostRef p, const ARAContentTimeRange* r, ARAContentUpdateFlags f)
        { as<MU> (c).notifyPlaybackRegionContentChanged (p, r, f); },
        [] (ARAModelUpdateControllerHostRef c) { as<MU> (c).notifyDocumentDataChanged(); },
    };

    // Only requestEnableCycle converts its argument: any ARABool other than kARAFalse becomes
    // true.
    const ARAPlaybackControllerInterface playbackTable {
        sizeof (ARAPlaybackControllerInterface),
        [] (ARAPlaybackControllerHostRef c) { as<PB> (c).requestStartPlayback(); },
        [] (ARAPlaybackControllerHostRef c) { as<PB> (c).requestStopPlayback(); },
        [] (ARAPlaybackControllerHostRef c, ARATimePosition t) { as<PB> (c).requestSetPlaybackPosition (t); },
        [] (ARAPlaybackControllerHostRef c, ARATimePosition s, ARATimeDuration d) { as<PB> (c).requestSetCycleRange (s, d); },
        [] (ARAPlaybackControllerHostRef c, ARABool on) { as<PB> (c).requestEnableCycle (on != kARAFalse); },
    };

    // The inverse of as: it stores the base-class pointer itself as the opaque host ref.
    template <typename HostRef, typename Interface>
    HostRef refOf (Interface* object) noexcept
    {
        return reinterpret_cast<HostRef> (object);
    }
} // namespace

// Lives on the heap so that hostInstance and the controllers keep one address. The plug-in holds
// &hostInstance and the controller addresses, and moving the unique_ptr into the result does not
// move them.
struct ARAHostDocumentController::Impl
{
    std::unique_ptr<Host::AudioAccessControllerInterface> audioAccess;
    std::unique_ptr<Host::ArchivingControllerInterface> archiving;
    std::unique_ptr<Host::ContentAccessControllerInterface> contentAccess;
    std::unique_ptr<Host::ModelUpdateControllerInterface> modelUpdates;
    std::unique_ptr<Host::PlaybackControllerInterface> playback;
    // Value-initialised, so any field create does not set stays zero.
    ARADocumentControllerHostInstance hostInstance {};
    const ARADocumentControllerInstance* pluginInstance = nullptr;
};

std::unique_ptr<ARAHostDocumentController> ARAHostDocumentController::create (
    ARAFactoryWrapper factory, const juce::String& documentName, std::unique_ptr<Host::AudioAccessControllerInterface> audioAccess,
    std::unique_ptr<Host::ArchivingControllerInterface> archiving, std::unique_ptr<Host::ContentAccessControllerInterface> contentAccess,
    std::unique_ptr<Host::ModelUpdateControllerInterface> modelUpdates, std::unique_ptr<Host::PlaybackControllerInterface> playback)
{
    // A missing controller or an invalid factory returns null before anything reaches the plug-in.
    if (! factory.isValid() || audioAccess == nullptr || archiving == nullptr || contentAccess == nullptr || modelUpdates == nullptr
        || playback == nullptr)
        return {};

    auto impl = std::make_unique<Impl>();
    impl->audioAccess = std::move (audioAccess);
    impl->archiving = std::move (archiving);
    impl->contentAccess = std::move (contentAccess);
    impl->modelUpdates = std::move (modelUpdates);
    impl->playback = std::move (playback);

    auto& h = impl->hostInstance;
    h.structSize = sizeof (ARADocumentControllerHostInstance);
    // Each host ref is the controller's own address, which as<> turns back into the object when
    // the plug-in calls through the table.
    h.audioAccessControllerHostRef = refOf<ARAAudioAccessControllerHostRef> (impl->audioAccess.get());
    h.audioAccessControllerInterface = &audioAccessTable;
    h.archivingControllerHostRef = refOf<ARAArchivingControllerHostRef> (impl->archiving.get());
    h.archivingControllerInterface = &archivingTable;
    h.contentAccessControllerHostRef = refOf<ARAContentAccessControllerHostRef> (impl->contentAccess.get());
    h.contentAccessControllerInterface = &contentAccessTable;
    h.modelUpdateControllerHostRef = refOf<ARAModelUpdateControllerHostRef> (impl->modelUpdates.get());
    h.modelUpdateControllerInterface = &modelUpdateTable;
    h.playbackControllerHostRef = refOf<ARAPlaybackControllerHostRef> (impl->playback.get());
    h.playbackControllerInterface = &playbackTable;

    // name must outlive the create call, because properties holds only name.c_str().
    const auto name = documentName.toStdString();
    const ARADocumentProperties properties { sizeof (ARADocumentProperties), name.c_str() };
    impl->pluginInstance = factory.get()->createDocumentControllerWithDocument (&impl->hostInstance, &properties);

    const auto* made = impl->pluginInstance;
    // A null instance means the plug-in made no controller; returning destroys impl together with
    // the moved-in controllers.
    if (made == nullptr)
        return {};
    // The controller is rejected unless these checks pass for the instance, its interface pointer
    // and the isAudioSourceContentAnalysisIncomplete entry that DocumentController calls.
    if (! ZARN_ARA_HAS_MEMBER (made, ARADocumentControllerInstance, documentControllerInterface) || made->documentControllerInterface == nullptr
        || ! ZARN_ARA_HAS_MEMBER (made->documentControllerInterface, ARADocumentControllerInterface, isAudioSourceContentAnalysisIncomplete))
    {
        // A controller we cannot drive is still destroyed, when it can be.
        if (ZARN_ARA_HAS_MEMBER (made, ARADocumentControllerInstance, documentControllerInterface) && made->documentControllerInterface != nullptr
            && made->documentControllerInterface->destroyDocumentController != nullptr)
            made->documentControllerInterface->destroyDocumentController (made->documentControllerRef);
        // Returning here destroys impl, and with it the five controllers, only after the plug-in's
        // controller was destroyed just above.
        return {};
    }

    // The constructor is private, so make_unique cannot reach it and plain new is used.
    std::unique_ptr<ARAHostDocumentController> result (new ARAHostDocumentController());
    result->factory = std::move (factory);
    // The wrapper points into the plug-in's instance, which stays alive while this object owns it.
    result->documentController = std::make_unique<Host::DocumentController> (impl->pluginInstance);
    result->impl = std::move (impl);
    return result;
}

ARAHostDocumentController::~ARAHostDocumentController()
{
    // The plug-in's controller goes first: it may call the five controllers
    // until it is destroyed. The factory reference (the module) goes last.
    if (impl != nullptr && impl->pluginInstance != nullptr)
        impl->pluginInstance->documentControllerInterface->destroyDocumentController (impl->pluginInstance->documentControllerRef);
    // The wrapper's depth and pointer are no longer meaningful once the plug-in's controller is
    // gone.
    documentController.reset();
    // Freed only now, so no plug-in call can arrive at a deleted controller.
    impl.reset();
    factory = {};
}

//==============================================================================
namespace ARAHostModel
{
    namespace
    {
        // Every model change happens inside an edit of its document; the
        // caller's own edit, when there is one, simply encloses this one.
        template <typename Call>
        auto insideEdit (Host::DocumentController& dc, Call&& call)
        {
            // The guard ends after call() has produced its result. With a caller's edit already
            // open (depth 1) it raises the depth to 2 and back, so nothing reaches the plug-in; at
            // depth 0 it sends both beginEditing and endEditing.
            ARAEditGuard edit (dc);
            return call();
        }
    } // namespace

    AudioSource::AudioSource (ARAAudioSourceHostRef hostRef, Host::DocumentController& d, const ARAAudioSourceProperties& p)
        : ManagedObject (d)
    {
        // If the plug-in returns null, pluginRef stays null, and update, samples access and the
        // destructor all do nothing.
        pluginRef = insideEdit (dc, [&] { return dc.createAudioSource (hostRef, &p); });
    }

    AudioSource::~AudioSource()
    {
        if (pluginRef != nullptr)
        {
            // Destroys the plug-in object inside its own edit, the same way insideEdit does for
            // the other calls.
            ARAEditGuard edit (dc);
            dc.destroyAudioSource (pluginRef);
        }
    }

    void AudioSource::update (const ARAAudioSourceProperties& p)
    {
        if (pluginRef != nullptr)
            insideEdit (dc, [&] { dc.updateAudioSourceProperties (pluginRef, &p); });
    }

    void AudioSource::enableAudioSourceSamplesAccess (bool enable)
    {
        // Called directly on dc rather than through insideEdit, so it opens no edit of its own.
        if (pluginRef != nullptr)
            dc.enableAudioSourceSamplesAccess (pluginRef, enable);
    }

    MusicalContext::MusicalContext (ARAMusicalContextHostRef hostRef, Host::DocumentController& d, const ARAMusicalContextProperties& p)
        : ManagedObject (d)
    {
        // As with AudioSource, a null result leaves this context invalid and all later calls
        // skipped.
        pluginRef = insideEdit (dc, [&] { return dc.createMusicalContext (hostRef, &p); });
    }

    MusicalContext::~MusicalContext()
    {
        if (pluginRef != nullptr)
        {
            ARAEditGuard edit (dc);
            dc.destroyMusicalContext (pluginRef);
        }
    }

    void MusicalContext::update (const ARAMusicalContextProperties& p)
    {
        if (pluginRef != nullptr)
            insideEdit (dc, [&] { dc.updateMusicalContextProperties (pluginRef, &p); });
    }

    void MusicalContext::notifyContentChanged (const ARAContentTimeRange* range, ARAContentUpdateFlags flags)
    {
        // A null range pointer is forwarded to the plug-in as given.
        if (pluginRef != nullptr)
            insideEdit (dc, [&] { dc.updateMusicalContextContent (pluginRef, range, flags); });
    }

    RegionSequence::RegionSequence (ARARegionSequenceHostRef hostRef, Host::DocumentController& d, const ARARegionSequenceProperties& p)
        : ManagedObject (d)
    {
        pluginRef = insideEdit (dc, [&] { return dc.createRegionSequence (hostRef, &p); });
    }

    RegionSequence::~RegionSequence()
    {
        if (pluginRef != nullptr)
        {
            ARAEditGuard edit (dc);
            dc.destroyRegionSequence (pluginRef);
        }
    }

    void RegionSequence::update (const ARARegionSequenceProperties& p)
    {
        if (pluginRef != nullptr)
            insideEdit (dc, [&] { dc.updateRegionSequenceProperties (pluginRef, &p); });
    }

    AudioModification::AudioModification (ARAAudioModificationHostRef hostRef, Host::DocumentController& d, AudioSource& source,
                                          const ARAAudioModificationProperties& p)
        : ManagedObject (d)
    {
        // Without a valid source no plug-in object is made, and this modification stays invalid;
        // that in turn stops any PlaybackRegion built on it from being created.
        if (source.isValid())
            pluginRef = insideEdit (dc, [&] { return dc.createAudioModification (source.getPluginRef(), hostRef, &p); });
    }

    AudioModification::~AudioModification()
    {
        if (pluginRef != nullptr)
        {
            ARAEditGuard edit (dc);
            dc.destroyAudioModification (pluginRef);
        }
    }

    void AudioModification::update (const ARAAudioModificationProperties& p)
    {
        if (pluginRef != nullptr)
            insideEdit (dc, [&] { dc.updateAudioModificationProperties (pluginRef, &p); });
    }

    PlaybackRegion::PlaybackRegion (ARAPlaybackRegionHostRef hostRef, Host::DocumentController& d, AudioModification& modification,
                                    const ARAPlaybackRegionProperties& p)
        : ManagedObject (d)
    {
        // Depends on the parent modification in the same way, so one null ref anywhere up the
        // chain leaves every object below it invalid.
        if (modification.isValid())
            pluginRef = insideEdit (dc, [&] { return dc.createPlaybackRegion (modification.getPluginRef(), hostRef, &p); });
    }

    PlaybackRegion::~PlaybackRegion()
    {
        // Each listener must take itself out of listeners during the callback for this loop to
        // move on. PlaybackRegionRegistry does so through remove, which calls removeListener. With
        // two registries attached, the one added last is told first.
        while (! listeners.empty())
            listeners.back()->playbackRegionWillBeDestroyed (*this); // removes itself

        // Because the registries are left first, each renderer drops the region before the
        // plug-in's region is destroyed.
        if (pluginRef != nullptr)
        {
            ARAEditGuard edit (dc);
            dc.destroyPlaybackRegion (pluginRef);
        }
    }

    void PlaybackRegion::update (const ARAPlaybackRegionProperties& p)
    {
        if (pluginRef != nullptr)
            insideEdit (dc, [&] { dc.updatePlaybackRegionProperties (pluginRef, &p); });
    }

    void PlaybackRegion::addListener (PlaybackRegionListener* l)
    {
        // Duplicates are ignored: adding the same listener twice keeps one entry, so it is told
        // once.
        if (std::find (listeners.begin(), listeners.end(), l) == listeners.end())
            listeners.push_back (l);
    }

    void PlaybackRegion::removeListener (PlaybackRegionListener* l)
    {
        // Removes every copy of l; a pointer that is not present leaves the vector unchanged.
        listeners.erase (std::remove (listeners.begin(), listeners.end(), l), listeners.end());
    }

    Host::PlaybackRenderer PlugInExtensionInstance::getPlaybackRendererInterface() const noexcept
    {
        // A null instance, or a role whose ref or interface the plug-in left null, yields a
        // renderer whose isValid is false, so its calls do nothing.
        return instance != nullptr ? Host::PlaybackRenderer (instance->playbackRendererRef, instance->playbackRendererInterface)
                                   : Host::PlaybackRenderer();
    }

    Host::EditorRenderer PlugInExtensionInstance::getEditorRendererInterface() const noexcept
    {
        // Same rule as getPlaybackRendererInterface, for the editor renderer role.
        return instance != nullptr ? Host::EditorRenderer (instance->editorRendererRef, instance->editorRendererInterface) : Host::EditorRenderer();
    }

    Host::EditorView PlugInExtensionInstance::getEditorViewInterface() const noexcept
    {
        // Same rule again, for the editor view.
        return instance != nullptr ? Host::EditorView (instance->editorViewRef, instance->editorViewInterface) : Host::EditorView();
    }
} // namespace ARAHostModel
} // namespace arahost
