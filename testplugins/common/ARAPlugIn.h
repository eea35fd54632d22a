#pragma once

/*  Plug-in side of our ARA layer, shared by the test plug-ins: the document
    controller behind the C function tables, its model graph, the per-instance
    extension (playback renderer, editor renderer, editor view), the entry
    point a VST3 component hands out, and typed access to the host's five
    controllers. Compiled by each plug-in with its own JUCE.

    Threads: the host calls the document controller and the extensions on one
    thread at a time (its message thread). Renderers read the model under the
    shared model lock (in real time only when they get it at once); model
    changes take it exclusively. Teardown of a document or an instance must not
    overlap rendering.

    Rules: the controller holds its host to ARA's rules (model changes and
    destruction inside an edit, children destroyed before their parents and
    everything before the controller, renderers and views given only regions of
    their own document). A broken rule is counted and reported on standard
    error (PlugInCounters.h); the call is then handled as safely as it can be. */

#include "ara/ARAModule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zarn::araplug
{
struct MusicalContext
{
    ARA::ARAMusicalContextHostRef hostRef = nullptr;
    std::string name;
    int orderIndex = 0;
};

struct RegionSequence
{
    ARA::ARARegionSequenceHostRef hostRef = nullptr;
    std::string name;
    int orderIndex = 0;
    MusicalContext* context = nullptr;
};

struct AudioSource
{
    ARA::ARAAudioSourceHostRef hostRef = nullptr;
    std::string name, persistentID;
    int64_t sampleCount = 0;
    double sampleRate = 0;
    int channelCount = 0;
    bool samplesAccessEnabled = false;
};

struct AudioModification
{
    ARA::ARAAudioModificationHostRef hostRef = nullptr;
    AudioSource* source = nullptr;
    std::string name, persistentID;
};

struct PlaybackRegion
{
    ARA::ARAPlaybackRegionHostRef hostRef = nullptr;
    AudioModification* modification = nullptr;
    RegionSequence* sequence = nullptr;
    MusicalContext* context = nullptr;
    double startInModificationTime = 0, durationInModificationTime = 0;
    double startInPlaybackTime = 0, durationInPlaybackTime = 0;
    std::string name;
};

class PlugInExtension;

//==============================================================================
class DocumentController
{
public:
    DocumentController (const ARA::ARADocumentControllerHostInstance& host, const ARA::ARAFactory& factory, const ARA::ARADocumentProperties*);
    virtual ~DocumentController();

    DocumentController (const DocumentController&) = delete;
    DocumentController& operator= (const DocumentController&) = delete;

    /** Must be called by the most derived destructor: stops the subclass's
        threads' access before its members go, then detaches the instances. */
    void shutdownController();

    const ARA::ARADocumentControllerInstance* getInstance() const noexcept { return &instance; }
    const ARA::ARAFactory& getFactory() const noexcept { return factory; }

    /** The live controller behind a reference, or null (any reference may be
        checked, also stale or foreign ones). */
    static DocumentController* fromRef (ARA::ARADocumentControllerRef ref);

    std::shared_mutex& getModelLock() noexcept { return modelLock; }
    const std::vector<std::unique_ptr<PlaybackRegion>>& getPlaybackRegions() const noexcept { return regions; }
    const std::vector<std::unique_ptr<AudioSource>>& getAudioSources() const noexcept { return sources; }
    const std::vector<std::unique_ptr<AudioModification>>& getAudioModifications() const noexcept { return modifications; }
    const std::vector<std::unique_ptr<MusicalContext>>& getMusicalContexts() const noexcept { return contexts; }
    bool isEditing() const noexcept { return editing.load(); }

    //==========================================================================
    // The host's controllers.

    /** Reads one audio source through the host's audio access; any thread,
        one reader per thread at a time. */
    class AudioReader
    {
    public:
        AudioReader (DocumentController&, const AudioSource&);
        ~AudioReader();
        bool isValid() const noexcept { return ref != nullptr; }
        bool read (int64_t position, int64_t count, float* const* channels);

    private:
        DocumentController& dc;
        ARA::ARAAudioReaderHostRef ref = nullptr;
    };

    std::vector<ARA::ARAContentTempoEntry> readTempoEntries (const MusicalContext&);
    std::vector<ARA::ARAContentBarSignature> readBarSignatures (const MusicalContext&);

    bool writeArchive (ARA::ARAArchiveWriterHostRef, const juce::MemoryBlock&);
    bool readArchive (ARA::ARAArchiveReaderHostRef, juce::MemoryBlock&);

    void requestStartPlayback();
    void requestStopPlayback();
    void requestSetPlaybackPosition (double seconds);
    void requestSetCycleRange (double start, double duration);
    void requestEnableCycle (bool on);

    /** Queued and delivered to the host only in notifyModelUpdates. Any thread. */
    void queueAnalysisProgress (const AudioSource&, ARA::ARAAnalysisProgressState, float value);

    /** Queues the news that a modification's content changed: delivered in
        notifyModelUpdates for the modification and each of its playback
        regions then. Any thread but the audio thread. */
    void queueContentChanged (const AudioModification&);

    //==========================================================================
    // Extensions
    void registerExtension (PlugInExtension*);
    void unregisterExtension (PlugInExtension*);

protected:
    // Hooks, called on the host's thread. Model hooks run with the model lock
    // held exclusively unless noted.
    virtual void didEndEditing() {}                                       // lock not held
    virtual void samplesAccessChanged (AudioSource&, bool enabled) {}     // lock not held
    virtual void willDestroyAudioSource (AudioSource&) {}                 // lock not held
    virtual void willDestroyAudioModification (AudioModification&) {}     // lock held
    virtual void musicalContextContentChanged (MusicalContext&, ARA::ARAContentUpdateFlags) {} // lock not held
    virtual bool storeDocument (juce::MemoryBlock& out, const ARA::ARAStoreObjectsFilter*) { return true; }
    virtual bool restoreDocument (const juce::MemoryBlock& in, const ARA::ARARestoreObjectsFilter*) { return true; }
    virtual void analysisRequested (AudioSource&, const std::vector<ARA::ARAContentType>&) {}
    virtual bool isAnalysisIncomplete (AudioSource&, ARA::ARAContentType) { return false; }

    AudioSource* findSource (ARA::ARAAudioSourceRef) const;

private:
    friend struct Dispatch;
    friend class PlugInExtension;

    AudioModification* findModification (ARA::ARAAudioModificationRef) const;
    PlaybackRegion* findRegion (ARA::ARAPlaybackRegionRef) const;
    MusicalContext* findContext (ARA::ARAMusicalContextRef) const;
    RegionSequence* findSequence (ARA::ARARegionSequenceRef) const;
    void forgetRegion (PlaybackRegion*);
    void deliverModelUpdates();

    ARA::ARADocumentControllerHostInstance host;
    const ARA::ARAFactory& factory;
    ARA::ARADocumentControllerInstance instance;
    std::string documentName;

    std::shared_mutex modelLock;
    std::atomic<bool> editing { false }; // host's thread writes
    std::vector<std::unique_ptr<MusicalContext>> contexts;
    std::vector<std::unique_ptr<RegionSequence>> sequences;
    std::vector<std::unique_ptr<AudioSource>> sources;
    std::vector<std::unique_ptr<AudioModification>> modifications;
    std::vector<std::unique_ptr<PlaybackRegion>> regions;
    std::vector<PlugInExtension*> extensions;

    struct PendingProgress
    {
        const AudioSource* source;
        ARA::ARAAnalysisProgressState state;
        float value;
    };
    std::mutex pendingLock;
    std::vector<PendingProgress> pending;
    std::vector<const AudioModification*> pendingChanges; // under pendingLock
    bool shutDown = false;
};

//==============================================================================
/** What one plug-in instance offers once bound: its role interfaces and the
    regions the host gave each role. Owned by the plug-in instance. */
class PlugInExtension
{
public:
    PlugInExtension (DocumentController&, ARA::ARAPlugInInstanceRoleFlags knownRoles, ARA::ARAPlugInInstanceRoleFlags assignedRoles);
    ~PlugInExtension();

    const ARA::ARAPlugInExtensionInstance* getInstance() const noexcept { return &instance; }

    /** The bound document controller; null once it has been destroyed. */
    DocumentController* getDocumentController() const noexcept { return dc.load(); }

    // Read under the controller's model lock.
    const std::vector<PlaybackRegion*>& getPlaybackRendererRegions() const noexcept { return playbackRegions; }
    const std::vector<PlaybackRegion*>& getEditorRendererRegions() const noexcept { return editorRegions; }
    const std::vector<PlaybackRegion*>& getSelectedRegions() const noexcept { return selectedRegions; }
    bool hasRole (ARA::ARAPlugInInstanceRoleFlags role) const noexcept { return (assigned & role) != 0; }

    std::function<void()> onSelectionChanged; // message thread

    /** Told of each editor-view call as one line: "select regions=A,B
        sequences=A,B" or "hide sequences=A,B" (the names the host gave).
        Host's thread, no lock held. */
    std::function<void (const std::string&)> onEditorViewCall;

private:
    friend class DocumentController;
    friend struct Dispatch;

    void detach();
    void regionWillBeDestroyed (PlaybackRegion*);

    std::atomic<DocumentController*> dc;
    ARA::ARAPlugInInstanceRoleFlags assigned;
    ARA::ARAPlugInExtensionInstance instance {};
    std::vector<PlaybackRegion*> playbackRegions, editorRegions, selectedRegions;
};

//==============================================================================
/** The ARA entry point of one plug-in instance; make it a member of the
    processor and answer queryIAudioProcessor with it. */
class EntryPoint : public ARA::IPlugInEntryPoint2
{
public:
    explicit EntryPoint (const ARA::ARAFactory& f) : factory (f) {}
    ~EntryPoint();

    /** For VST3ClientExtensions::queryIAudioProcessor. */
    int32_t query (const Steinberg::TUID iid, void** obj);

    /** The extension while bound; audio thread safe. */
    PlugInExtension* getExtension() const noexcept { return extension.load(); }

    std::function<void()> onBound; // called on the host's thread after binding

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++refs; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --refs; }
    const ARA::ARAFactory* PLUGIN_API getFactory() override { return &factory; }
    const ARA::ARAPlugInExtensionInstance* PLUGIN_API bindToDocumentControllerWithRoles (ARA::ARADocumentControllerRef,
                                                                                        ARA::ARAPlugInInstanceRoleFlags knownRoles,
                                                                                        ARA::ARAPlugInInstanceRoleFlags assignedRoles) override;

private:
    const ARA::ARAFactory& factory;
    std::unique_ptr<PlugInExtension> owned;
    std::atomic<PlugInExtension*> extension { nullptr };
    std::atomic<int> refs { 1 };
};

//==============================================================================
/** Describes a factory; makeFactory keeps the strings and the record for the
    life of the module. */
struct FactoryDescription
{
    std::string plugInName, manufacturerName, version, factoryID, documentArchiveID;
    std::vector<ARA::ARAContentType> analyzeableContentTypes;
    std::function<DocumentController* (const ARA::ARADocumentControllerHostInstance&, const ARA::ARAFactory&, const ARA::ARADocumentProperties*)> create;
};

const ARA::ARAFactory& makeFactory (FactoryDescription);

/** How many document controllers of this module are alive (for tests of teardown). */
int liveDocumentControllerCount();
} // namespace zarn::araplug
