#pragma once

/*  Host-side ARA helpers: the factory of a plug-in module, the host's document
    controller with its five controllers, the edit guard, and the host's model
    objects, each of which creates its plug-in object on construction, updates
    it and destroys it on destruction, each inside an edit of the document (an
    edit the caller holds encloses it). Message thread, unless a member says
    otherwise. */

#include "ara/ARAHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace Steinberg
{
class FUnknown;
}

namespace ARA
{
class IPlugInEntryPoint2;
}

namespace arahost
{
//==============================================================================
/** Shared reference to a module's ARA factory. Every reference to the same
    factory class of the same module, from any call and any thread, shares one
    loaded module and one initialisation: ARA is initialised when the first
    reference appears and uninitialised (and the module released) when the
    last one goes. Copies may be made and dropped on any thread. */
class ARAFactoryWrapper
{
public:
    ARAFactoryWrapper() = default;

    const ARA::ARAFactory* get() const noexcept;
    bool isValid() const noexcept { return get() != nullptr; }
    explicit operator bool() const noexcept { return isValid(); }

    struct Module;
    explicit ARAFactoryWrapper (std::shared_ptr<Module> m) noexcept : module (std::move (m)) {}

private:
    std::shared_ptr<Module> module;
};

struct ARAFactoryResult
{
    ARAFactoryWrapper araFactory;
    juce::String errorMessage;
};

/** Loads the module of the described plug-in (a VST3 bundle or the module file
    itself), finds its ARA main factory whose class name equals the
    description's name and calls back with it before returning. A module
    without such a class yields no factory and an empty error text; a module
    that cannot be loaded or offers no ARA yields an error text. While the
    factory is referenced elsewhere the call shares it. Any thread. */
void createARAFactoryAsync (const juce::PluginDescription& description, std::function<void (ARAFactoryResult)> callback);

/** The file of the module binary inside a VST3 bundle (the path itself when it
    is not a bundle). */
juce::File moduleBinaryForPlugin (const juce::File& bundleOrModule);

/** The class names of the ARA main factories that a module lists, in its
    order; empty when the module cannot be loaded or offers no ARA. Loads the
    module into this process for the call. */
juce::StringArray araMainFactoryClassNames (const juce::File& bundleOrModule);

//==============================================================================
/** The VST3 component of a hosted instance, or null for other formats. */
Steinberg::FUnknown* getVST3Component (juce::AudioPluginInstance& instance);

/** Owned reference to a component's ARA entry point, released on destruction. */
class ScopedPlugInEntryPoint
{
public:
    ScopedPlugInEntryPoint() = default;
    explicit ScopedPlugInEntryPoint (ARA::IPlugInEntryPoint2* e) noexcept : entry (e) {}
    ~ScopedPlugInEntryPoint() { reset(); }
    ScopedPlugInEntryPoint (ScopedPlugInEntryPoint&& other) noexcept : entry (std::exchange (other.entry, nullptr)) {}
    ScopedPlugInEntryPoint& operator= (ScopedPlugInEntryPoint&& other) noexcept;

    ARA::IPlugInEntryPoint2* get() const noexcept { return entry; }
    ARA::IPlugInEntryPoint2* operator->() const noexcept { return entry; }
    explicit operator bool() const noexcept { return entry != nullptr; }
    void reset();

private:
    ARA::IPlugInEntryPoint2* entry = nullptr;
};

/** Asks a VST3 component for ARA::IPlugInEntryPoint2; empty when it has none. */
ScopedPlugInEntryPoint queryPlugInEntryPoint (Steinberg::FUnknown* component);

//==============================================================================
/** The host's document controller: owns the five controllers and the plug-in's
    document controller, and keeps the factory (so the module) alive until the
    plug-in's controller is gone. */
class ARAHostDocumentController
{
public:
    static std::unique_ptr<ARAHostDocumentController> create (ARAFactoryWrapper factory,
                                                              const juce::String& documentName,
                                                              std::unique_ptr<ARA::Host::AudioAccessControllerInterface> audioAccess,
                                                              std::unique_ptr<ARA::Host::ArchivingControllerInterface> archiving,
                                                              std::unique_ptr<ARA::Host::ContentAccessControllerInterface> contentAccess,
                                                              std::unique_ptr<ARA::Host::ModelUpdateControllerInterface> modelUpdates,
                                                              std::unique_ptr<ARA::Host::PlaybackControllerInterface> playback);
    ~ARAHostDocumentController();

    ARA::Host::DocumentController& getDocumentController() noexcept { return *documentController; }
    const ARAFactoryWrapper& getFactory() const noexcept { return factory; }

    struct Impl;

private:
    ARAHostDocumentController() = default;

    ARAFactoryWrapper factory;
    std::unique_ptr<Impl> impl;
    std::unique_ptr<ARA::Host::DocumentController> documentController;
};

/** Begins an edit of the document for its own lifetime. Nests. */
class ARAEditGuard
{
public:
    explicit ARAEditGuard (ARA::Host::DocumentController& dc) noexcept : controller (dc) { controller.beginEditing(); }
    ~ARAEditGuard() { controller.endEditing(); }

    ARAEditGuard (const ARAEditGuard&) = delete;
    ARAEditGuard& operator= (const ARAEditGuard&) = delete;

private:
    ARA::Host::DocumentController& controller;
};

//==============================================================================
namespace ARAHostModel
{
    /** Base of the model objects: the plug-in's reference and the controller
        that made it. Objects are neither copied nor moved, so that host refs
        that point at them stay valid. */
    template <typename PluginRef>
    class ManagedObject
    {
    public:
        ManagedObject (const ManagedObject&) = delete;
        ManagedObject& operator= (const ManagedObject&) = delete;

        PluginRef getPluginRef() const noexcept { return pluginRef; }
        bool isValid() const noexcept { return pluginRef != nullptr; }
        ARA::Host::DocumentController& getDocumentController() const noexcept { return dc; }

    protected:
        explicit ManagedObject (ARA::Host::DocumentController& d) noexcept : dc (d) {}
        ~ManagedObject() = default;

        ARA::Host::DocumentController& dc;
        PluginRef pluginRef = nullptr;
    };

    class AudioSource : public ManagedObject<ARA::ARAAudioSourceRef>
    {
    public:
        AudioSource (ARA::ARAAudioSourceHostRef hostRef, ARA::Host::DocumentController&, const ARA::ARAAudioSourceProperties&);
        ~AudioSource();
        void update (const ARA::ARAAudioSourceProperties&);
        void enableAudioSourceSamplesAccess (bool enable);
    };

    class MusicalContext : public ManagedObject<ARA::ARAMusicalContextRef>
    {
    public:
        MusicalContext (ARA::ARAMusicalContextHostRef hostRef, ARA::Host::DocumentController&, const ARA::ARAMusicalContextProperties&);
        ~MusicalContext();
        void update (const ARA::ARAMusicalContextProperties&);
        void notifyContentChanged (const ARA::ARAContentTimeRange* range, ARA::ARAContentUpdateFlags flags);
    };

    class RegionSequence : public ManagedObject<ARA::ARARegionSequenceRef>
    {
    public:
        RegionSequence (ARA::ARARegionSequenceHostRef hostRef, ARA::Host::DocumentController&, const ARA::ARARegionSequenceProperties&);
        ~RegionSequence();
        void update (const ARA::ARARegionSequenceProperties&);
    };

    class AudioModification : public ManagedObject<ARA::ARAAudioModificationRef>
    {
    public:
        AudioModification (ARA::ARAAudioModificationHostRef hostRef, ARA::Host::DocumentController&, AudioSource&,
                           const ARA::ARAAudioModificationProperties&);
        ~AudioModification();
        void update (const ARA::ARAAudioModificationProperties&);
    };

    class PlaybackRegion;

    /** Something a playback region can be registered with; told when the
        region goes away. */
    class PlaybackRegionListener
    {
    public:
        virtual ~PlaybackRegionListener() = default;
        virtual void playbackRegionWillBeDestroyed (PlaybackRegion&) = 0;
    };

    class PlaybackRegion : public ManagedObject<ARA::ARAPlaybackRegionRef>
    {
    public:
        PlaybackRegion (ARA::ARAPlaybackRegionHostRef hostRef, ARA::Host::DocumentController&, AudioModification&,
                        const ARA::ARAPlaybackRegionProperties&);
        /** Leaves every registry first, then destroys the plug-in's region. */
        ~PlaybackRegion();
        void update (const ARA::ARAPlaybackRegionProperties&);

        void addListener (PlaybackRegionListener*);
        void removeListener (PlaybackRegionListener*);

    private:
        std::vector<PlaybackRegionListener*> listeners;
    };

    /** The role interfaces of one bound plug-in instance. Valid while that
        instance exists. */
    class PlugInExtensionInstance
    {
    public:
        PlugInExtensionInstance() noexcept = default;
        explicit PlugInExtensionInstance (const ARA::ARAPlugInExtensionInstance* e) noexcept : instance (e) {}

        bool isValid() const noexcept { return instance != nullptr; }
        const ARA::ARAPlugInExtensionInstance* get() const noexcept { return instance; }

        ARA::Host::PlaybackRenderer getPlaybackRendererInterface() const noexcept;
        ARA::Host::EditorRenderer getEditorRendererInterface() const noexcept;
        ARA::Host::EditorView getEditorViewInterface() const noexcept;

    private:
        const ARA::ARAPlugInExtensionInstance* instance = nullptr;
    };

    /** The regions registered with one renderer. A region leaves the registry
        when it is removed, when it is destroyed, or when the registry goes. */
    template <typename Renderer>
    class PlaybackRegionRegistry : private PlaybackRegionListener
    {
    public:
        explicit PlaybackRegionRegistry (Renderer rendererToUse) : renderer (rendererToUse) {}
        ~PlaybackRegionRegistry() override
        {
            for (auto* region : std::vector<PlaybackRegion*> (regions))
                remove (*region);
        }

        PlaybackRegionRegistry (const PlaybackRegionRegistry&) = delete;
        PlaybackRegionRegistry& operator= (const PlaybackRegionRegistry&) = delete;

        bool isValid() const noexcept { return renderer.isValid(); }
        const Renderer& getRenderer() const noexcept { return renderer; }

        void add (PlaybackRegion& region)
        {
            if (! renderer.isValid() || contains (region))
                return;
            renderer.addPlaybackRegion (region.getPluginRef());
            regions.push_back (&region);
            region.addListener (this);
        }

        void remove (PlaybackRegion& region)
        {
            auto it = std::find (regions.begin(), regions.end(), &region);
            if (it == regions.end())
                return;
            regions.erase (it);
            region.removeListener (this);
            renderer.removePlaybackRegion (region.getPluginRef());
        }

        bool contains (const PlaybackRegion& region) const noexcept
        {
            return std::find (regions.begin(), regions.end(), &region) != regions.end();
        }

        size_t size() const noexcept { return regions.size(); }

    private:
        void playbackRegionWillBeDestroyed (PlaybackRegion& region) override { remove (region); }

        Renderer renderer;
        std::vector<PlaybackRegion*> regions;
    };
} // namespace ARAHostModel
} // namespace arahost
