/*
 * Gives the host two sides of the ARA contract in one place. The first side is five abstract
 * interfaces that the host's own objects implement; ARAHosting.cpp reaches them from the plug-in's
 * C calls through static function tables. The second side is non-owning wrappers that hold a
 * plug-in ref and a C function table, pass that ref as the first argument of each call, and turn
 * bool into ARABool and back. DocumentController also keeps a nesting count, so the plug-in sees
 * one beginEditing and endEditing pair per outermost edit.
 */
#pragma once

/*  Host-side C++ view of the ARA contract: the five controller interfaces a
    host implements (called by the plug-in from any of its threads), and thin
    wrappers that call the plug-in's document controller, renderers and editor
    view through their function tables. */

#include "ara/ARAInterface.h"

namespace ARA::Host
{
//==============================================================================
// Interfaces the host implements. Every operation may be called by the plug-in
// on any thread, several at once; none may throw.

class AudioAccessControllerInterface
{
public:
    virtual ~AudioAccessControllerInterface() = default;
    // The reader ref returned here is the handle the plug-in passes back to readAudioSamples and
    // destroyAudioReader. use64BitSamples arrives already converted from ARABool, so any value
    // other than kARAFalse shows up here as true.
    virtual ARAAudioReaderHostRef createAudioReaderForSource (ARAAudioSourceHostRef audioSourceHostRef, bool use64BitSamples) noexcept = 0;
    // A false return reaches the plug-in as kARAFalse through the audio access table; buffers is
    // handed over untouched from the plug-in's call.
    virtual bool readAudioSamples (ARAAudioReaderHostRef readerRef, ARASamplePosition samplePosition, ARASampleCount samplesPerChannel,
                                   void* const buffers[]) noexcept = 0;
    virtual void destroyAudioReader (ARAAudioReaderHostRef readerRef) noexcept = 0;
};

// Reads and writes take an explicit byte position and length, so an implementation must serve any
// offset, not only the next bytes of a stream. The archive refs are whatever the host gave the
// document controller in restoreObjectsFromArchive or storeObjectsToArchive.
class ArchivingControllerInterface
{
public:
    virtual ~ArchivingControllerInterface() = default;
    virtual ARASize getArchiveSize (ARAArchiveReaderHostRef archiveReaderHostRef) noexcept = 0;
    virtual bool readBytesFromArchive (ARAArchiveReaderHostRef archiveReaderHostRef, ARASize position, ARASize length, ARAByte buffer[]) noexcept = 0;
    virtual bool writeBytesToArchive (ARAArchiveWriterHostRef archiveWriterHostRef, ARASize position, ARASize length, const ARAByte buffer[]) noexcept = 0;
    virtual void notifyDocumentArchivingProgress (float value) noexcept = 0;
    virtual void notifyDocumentUnarchivingProgress (float value) noexcept = 0;
    virtual ARAPersistentID getDocumentArchiveID (ARAArchiveReaderHostRef archiveReaderHostRef) noexcept = 0;
};

// The two create methods return the reader ref that the plug-in later passes to
// getContentReaderEventCount, getContentReaderDataForEvent and destroyContentReader. A null range
// pointer is forwarded unchanged from the plug-in.
class ContentAccessControllerInterface
{
public:
    virtual ~ContentAccessControllerInterface() = default;
    virtual bool isMusicalContextContentAvailable (ARAMusicalContextHostRef musicalContextHostRef, ARAContentType type) noexcept = 0;
    virtual ARAContentGrade getMusicalContextContentGrade (ARAMusicalContextHostRef musicalContextHostRef, ARAContentType type) noexcept = 0;
    virtual ARAContentReaderHostRef createMusicalContextContentReader (ARAMusicalContextHostRef musicalContextHostRef, ARAContentType type,
                                                                       const ARAContentTimeRange* range) noexcept = 0;
    virtual bool isAudioSourceContentAvailable (ARAAudioSourceHostRef audioSourceHostRef, ARAContentType type) noexcept = 0;
    virtual ARAContentGrade getAudioSourceContentGrade (ARAAudioSourceHostRef audioSourceHostRef, ARAContentType type) noexcept = 0;
    virtual ARAContentReaderHostRef createAudioSourceContentReader (ARAAudioSourceHostRef audioSourceHostRef, ARAContentType type,
                                                                    const ARAContentTimeRange* range) noexcept = 0;
    virtual ARAInt32 getContentReaderEventCount (ARAContentReaderHostRef contentReaderHostRef) noexcept = 0;
    // The result is untyped; the plug-in reads it according to the content type the reader was
    // created with, so it must stay valid while the reader exists.
    virtual const void* getContentReaderDataForEvent (ARAContentReaderHostRef contentReaderHostRef, ARAInt32 eventIndex) noexcept = 0;
    virtual void destroyContentReader (ARAContentReaderHostRef contentReaderHostRef) noexcept = 0;
};

// Receives the plug-in's change reports. Each host ref is the one the host passed when it created
// the matching object through DocumentController.
class ModelUpdateControllerInterface
{
public:
    virtual ~ModelUpdateControllerInterface() = default;
    virtual void notifyAudioSourceAnalysisProgress (ARAAudioSourceHostRef audioSourceHostRef, ARAAnalysisProgressState state, float value) noexcept = 0;
    virtual void notifyAudioSourceContentChanged (ARAAudioSourceHostRef audioSourceHostRef, const ARAContentTimeRange* range,
                                                  ARAContentUpdateFlags flags) noexcept = 0;
    virtual void notifyAudioModificationContentChanged (ARAAudioModificationHostRef audioModificationHostRef, const ARAContentTimeRange* range,
                                                        ARAContentUpdateFlags flags) noexcept = 0;
    virtual void notifyPlaybackRegionContentChanged (ARAPlaybackRegionHostRef playbackRegionHostRef, const ARAContentTimeRange* range,
                                                     ARAContentUpdateFlags flags) noexcept = 0;
    virtual void notifyDocumentDataChanged() noexcept = 0;
};

// Playback requests from the plug-in; requestEnableCycle gets a bool that the table has already
// converted from ARABool.
class PlaybackControllerInterface
{
public:
    virtual ~PlaybackControllerInterface() = default;
    virtual void requestStartPlayback() noexcept = 0;
    virtual void requestStopPlayback() noexcept = 0;
    virtual void requestSetPlaybackPosition (ARATimePosition timePosition) noexcept = 0;
    virtual void requestSetCycleRange (ARATimePosition startTime, ARATimeDuration duration) noexcept = 0;
    virtual void requestEnableCycle (bool enable) noexcept = 0;
};

//==============================================================================
/** Calls one document controller of the plug-in. Holds no ownership: the
    owner (arahost::ARAHostDocumentController) destroys the controller. Edits
    nest: only the outermost begin and end reach the plug-in. Message thread
    only, except where the plug-in's own rules allow more. */
class DocumentController
{
public:
    // Stores the pointer only. instanceToUse must be non-null and must outlive this wrapper,
    // because every call dereferences it without a check.
    explicit DocumentController (const ARADocumentControllerInstance* instanceToUse) noexcept : instance (instanceToUse) {}

    ARADocumentControllerRef getRef() const noexcept { return instance->documentControllerRef; }
    const ARADocumentControllerInterface* getInterface() const noexcept { return instance->documentControllerInterface; }

    void beginEditing() noexcept
    {
        // Only the 0 to 1 step calls the plug-in. For example, two nested beginEditing calls take
        // the depth from 0 to 2 and send one beginEditing; the matching endEditing calls take it
        // back to 0 and send one endEditing.
        if (editDepth++ == 0)
            itf()->beginEditing (getRef());
    }

    void endEditing() noexcept
    {
        // The depth check turns an unmatched endEditing at depth 0 into a no-op, so the counter
        // never goes negative and no unpaired endEditing reaches the plug-in.
        if (editDepth > 0 && --editDepth == 0)
            itf()->endEditing (getRef());
    }

    // Reflects the host-side count only; it says nothing about the plug-in's own state.
    bool isEditing() const noexcept { return editDepth > 0; }

    void notifyModelUpdates() noexcept { itf()->notifyModelUpdates (getRef()); }

    bool restoreObjectsFromArchive (ARAArchiveReaderHostRef reader, const ARARestoreObjectsFilter* filter) noexcept
    {
        // Any ARABool other than kARAFalse counts as success, both here and in
        // storeObjectsToArchive.
        return itf()->restoreObjectsFromArchive (getRef(), reader, filter) != kARAFalse;
    }

    bool storeObjectsToArchive (ARAArchiveWriterHostRef writer, const ARAStoreObjectsFilter* filter) noexcept
    {
        return itf()->storeObjectsToArchive (getRef(), writer, filter) != kARAFalse;
    }

    void updateDocumentProperties (const ARADocumentProperties* p) noexcept { itf()->updateDocumentProperties (getRef(), p); }

    // Returns the plug-in's ref for the new object. The host ref h is what the plug-in hands back
    // to the host controllers for this object, for example to ContentAccessControllerInterface.
    ARAMusicalContextRef createMusicalContext (ARAMusicalContextHostRef h, const ARAMusicalContextProperties* p) noexcept
    {
        return itf()->createMusicalContext (getRef(), h, p);
    }
    void updateMusicalContextProperties (ARAMusicalContextRef r, const ARAMusicalContextProperties* p) noexcept
    {
        itf()->updateMusicalContextProperties (getRef(), r, p);
    }
    void updateMusicalContextContent (ARAMusicalContextRef r, const ARAContentTimeRange* range, ARAContentUpdateFlags flags) noexcept
    {
        itf()->updateMusicalContextContent (getRef(), r, range, flags);
    }
    void destroyMusicalContext (ARAMusicalContextRef r) noexcept { itf()->destroyMusicalContext (getRef(), r); }

    ARARegionSequenceRef createRegionSequence (ARARegionSequenceHostRef h, const ARARegionSequenceProperties* p) noexcept
    {
        return itf()->createRegionSequence (getRef(), h, p);
    }
    void updateRegionSequenceProperties (ARARegionSequenceRef r, const ARARegionSequenceProperties* p) noexcept
    {
        itf()->updateRegionSequenceProperties (getRef(), r, p);
    }
    void destroyRegionSequence (ARARegionSequenceRef r) noexcept { itf()->destroyRegionSequence (getRef(), r); }

    ARAAudioSourceRef createAudioSource (ARAAudioSourceHostRef h, const ARAAudioSourceProperties* p) noexcept
    {
        return itf()->createAudioSource (getRef(), h, p);
    }
    void updateAudioSourceProperties (ARAAudioSourceRef r, const ARAAudioSourceProperties* p) noexcept
    {
        itf()->updateAudioSourceProperties (getRef(), r, p);
    }
    // The bool goes out as exactly kARATrue or kARAFalse.
    void enableAudioSourceSamplesAccess (ARAAudioSourceRef r, bool enable) noexcept
    {
        itf()->enableAudioSourceSamplesAccess (getRef(), r, enable ? kARATrue : kARAFalse);
    }
    void destroyAudioSource (ARAAudioSourceRef r) noexcept { itf()->destroyAudioSource (getRef(), r); }

    // Needs the plug-in ref of an existing audio source; ARAHostModel::AudioModification calls
    // this only when its source holds a non-null ref.
    ARAAudioModificationRef createAudioModification (ARAAudioSourceRef s, ARAAudioModificationHostRef h, const ARAAudioModificationProperties* p) noexcept
    {
        return itf()->createAudioModification (getRef(), s, h, p);
    }
    void updateAudioModificationProperties (ARAAudioModificationRef r, const ARAAudioModificationProperties* p) noexcept
    {
        itf()->updateAudioModificationProperties (getRef(), r, p);
    }
    void destroyAudioModification (ARAAudioModificationRef r) noexcept { itf()->destroyAudioModification (getRef(), r); }

    // Needs the plug-in ref of an existing audio modification as its parent.
    ARAPlaybackRegionRef createPlaybackRegion (ARAAudioModificationRef m, ARAPlaybackRegionHostRef h, const ARAPlaybackRegionProperties* p) noexcept
    {
        return itf()->createPlaybackRegion (getRef(), m, h, p);
    }
    void updatePlaybackRegionProperties (ARAPlaybackRegionRef r, const ARAPlaybackRegionProperties* p) noexcept
    {
        itf()->updatePlaybackRegionProperties (getRef(), r, p);
    }
    void destroyPlaybackRegion (ARAPlaybackRegionRef r) noexcept { itf()->destroyPlaybackRegion (getRef(), r); }

    // types must point at count content types; the array is passed straight through.
    void requestAudioSourceContentAnalysis (ARAAudioSourceRef s, ARASize count, const ARAContentType types[]) noexcept
    {
        itf()->requestAudioSourceContentAnalysis (getRef(), s, count, types);
    }
    bool isAudioSourceContentAnalysisIncomplete (ARAAudioSourceRef s, ARAContentType type) noexcept
    {
        return itf()->isAudioSourceContentAnalysisIncomplete (getRef(), s, type) != kARAFalse;
    }

private:
    const ARADocumentControllerInterface* itf() const noexcept { return instance->documentControllerInterface; }

    const ARADocumentControllerInstance* instance;
    // Nesting counter for beginEditing and endEditing. It is a plain int, so the count holds only
    // while calls come from one thread at a time.
    int editDepth = 0;
};

//==============================================================================
/** A role interface of a bound plug-in instance; invalid when the plug-in did
    not provide the role. Valid only while the plug-in instance exists. */
template <typename Ref, typename Interface>
class RendererBase
{
public:
    RendererBase() noexcept = default;
    RendererBase (Ref refToUse, const Interface* interfaceToUse) noexcept : ref (refToUse), itf (interfaceToUse) {}

    // Both the ref and the table must be non-null; a default-constructed object fails this check.
    bool isValid() const noexcept { return ref != nullptr && itf != nullptr; }
    Ref getRef() const noexcept { return ref; }
    const Interface* getInterface() const noexcept { return itf; }

    // Does nothing when invalid, so callers may pass any renderer. PlaybackRegionRegistry::add
    // still checks first, so it never records a region that was not sent.
    void addPlaybackRegion (ARAPlaybackRegionRef region) const noexcept
    {
        if (isValid())
            itf->addPlaybackRegion (ref, region);
    }

    void removePlaybackRegion (ARAPlaybackRegionRef region) const noexcept
    {
        if (isValid())
            itf->removePlaybackRegion (ref, region);
    }

private:
    Ref ref = nullptr;
    const Interface* itf = nullptr;
};

using PlaybackRenderer = RendererBase<ARAPlaybackRendererRef, ARAPlaybackRendererInterface>;
using EditorRenderer = RendererBase<ARAEditorRendererRef, ARAEditorRendererInterface>;

// Same pattern as RendererBase for the editor view role: calls are dropped silently when the view
// is invalid.
class EditorView
{
public:
    EditorView() noexcept = default;
    EditorView (ARAEditorViewRef refToUse, const ARAEditorViewInterface* interfaceToUse) noexcept : ref (refToUse), itf (interfaceToUse) {}

    bool isValid() const noexcept { return ref != nullptr && itf != nullptr; }

    void notifySelection (const ARAViewSelection* selection) const noexcept
    {
        if (isValid())
            itf->notifySelection (ref, selection);
    }

    // refs must point at count region sequence refs; the array is forwarded as given.
    void notifyHideRegionSequences (ARASize count, const ARARegionSequenceRef refs[]) const noexcept
    {
        if (isValid())
            itf->notifyHideRegionSequences (ref, count, refs);
    }

private:
    ARAEditorViewRef ref = nullptr;
    const ARAEditorViewInterface* itf = nullptr;
};
} // namespace ARA::Host
