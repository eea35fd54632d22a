/*
 * Declares the records and function tables that an ARA host and plug-in exchange. The factory is
 * the entry point: it states the API generations it supports and offers initialise and
 * uninitialise functions. Its createDocumentControllerWithDocument takes the host's bundle of
 * controller tables and returns the plug-in's document controller instance. The host then builds
 * the document model through that instance, creating contexts, sequences, sources, modifications
 * and regions from property records, and binds per-instance renderers and views through
 * ARAPlugInExtensionInstance. Each table pairs with an opaque reference that is passed back as the
 * first argument of every call.
 */
#pragma once

/*  The ARA 2 contract between a host and a plug-in, as plain C records and
    function tables. Host and plug-in each carry their own JUCE and their own
    standard library, so nothing but these records, C strings and pointers to
    them crosses the module boundary.

    Every record starts with its structure size, so that either side can grow
    a record at its end; readers check the size before touching a member.
    References are opaque: a "host ref" is handed out by the host and only
    handed back by the plug-in, a plain "ref" the other way round. */

#include <cstddef>
#include <cstdint>

namespace ARA
{
using ARAByte = uint8_t;
using ARABool = uint8_t;
using ARAInt32 = int32_t;
using ARASize = size_t;
using ARASampleCount = int64_t;
using ARASamplePosition = int64_t;
using ARASampleRate = double;
using ARAChannelCount = int32_t;
using ARATimePosition = double;
using ARATimeDuration = double;
using ARAQuarterPosition = double;
using ARAUtf8String = const char*;
using ARAPersistentID = const char*;

// ARABool is a fixed one-byte integer rather than C++ bool, because the size of bool is left to
// the implementation and would not be a stable layout across the boundary.
constexpr ARABool kARATrue = 1;
constexpr ARABool kARAFalse = 0;

// Opaque references. The markup types are never defined: a reference is only
// ever passed back to the side that made it.
#define ZARN_ARA_REF(Name) struct Name##MarkupType; using Name = Name##MarkupType*;
// For example, ZARN_ARA_REF (ARAAudioSourceRef) declares struct ARAAudioSourceRefMarkupType and
// makes ARAAudioSourceRef a pointer to it. Every reference is therefore a distinct incomplete
// type, so passing a host ref where a plug-in ref is expected fails to compile.
ZARN_ARA_REF (ARADocumentControllerRef)
ZARN_ARA_REF (ARAMusicalContextRef)
ZARN_ARA_REF (ARARegionSequenceRef)
ZARN_ARA_REF (ARAAudioSourceRef)
ZARN_ARA_REF (ARAAudioModificationRef)
ZARN_ARA_REF (ARAPlaybackRegionRef)
ZARN_ARA_REF (ARAPlaybackRendererRef)
ZARN_ARA_REF (ARAEditorRendererRef)
ZARN_ARA_REF (ARAEditorViewRef)
ZARN_ARA_REF (ARAContentReaderRef)

ZARN_ARA_REF (ARAMusicalContextHostRef)
ZARN_ARA_REF (ARARegionSequenceHostRef)
ZARN_ARA_REF (ARAAudioSourceHostRef)
ZARN_ARA_REF (ARAAudioModificationHostRef)
ZARN_ARA_REF (ARAPlaybackRegionHostRef)
ZARN_ARA_REF (ARAAudioAccessControllerHostRef)
ZARN_ARA_REF (ARAAudioReaderHostRef)
ZARN_ARA_REF (ARAArchivingControllerHostRef)
ZARN_ARA_REF (ARAArchiveReaderHostRef)
ZARN_ARA_REF (ARAArchiveWriterHostRef)
ZARN_ARA_REF (ARAContentAccessControllerHostRef)
ZARN_ARA_REF (ARAContentReaderHostRef)
ZARN_ARA_REF (ARAModelUpdateControllerHostRef)
ZARN_ARA_REF (ARAPlaybackControllerHostRef)
#undef ZARN_ARA_REF

//==============================================================================
// Enumerations

using ARAContentType = int32_t;
// Content types travel through requestAudioSourceContentAnalysis,
// isAudioSourceContentAnalysisIncomplete, the host's content access queries and the factory's
// analyzeableContentTypes list.
constexpr ARAContentType kARAContentTypeNotes = 10;
constexpr ARAContentType kARAContentTypeTempoEntries = 20;
constexpr ARAContentType kARAContentTypeBarSignatures = 21;

using ARAContentGrade = int32_t;
// A grade is what the host's getMusicalContextContentGrade and getAudioSourceContentGrade return
// for one object and one content type.
constexpr ARAContentGrade kARAContentGradeInitial = 0;
constexpr ARAContentGrade kARAContentGradeDetected = 1;
constexpr ARAContentGrade kARAContentGradeAdjusted = 2;
constexpr ARAContentGrade kARAContentGradeApproved = 3;

// Which scopes of the content stayed the same; 0 means everything changed.
using ARAContentUpdateFlags = uint32_t;
constexpr ARAContentUpdateFlags kARAContentUpdateEverythingChanged = 0;
// Each flag is one bit, so they combine by OR: 0x3 (signal and note scopes unchanged) says only
// the tuning, harmonic and timing scopes may have changed.
constexpr ARAContentUpdateFlags kARAContentUpdateSignalScopeRemainsUnchanged = 1u << 0;
constexpr ARAContentUpdateFlags kARAContentUpdateNoteScopeRemainsUnchanged = 1u << 1;
constexpr ARAContentUpdateFlags kARAContentUpdateTuningScopeRemainsUnchanged = 1u << 2;
constexpr ARAContentUpdateFlags kARAContentUpdateHarmonicScopeRemainsUnchanged = 1u << 3;
constexpr ARAContentUpdateFlags kARAContentUpdateTimingScopeRemainsUnchanged = 1u << 4;

using ARAAnalysisProgressState = int32_t;
// Passed with a float progress value to notifyAudioSourceAnalysisProgress.
constexpr ARAAnalysisProgressState kARAAnalysisProgressStarted = 0;
constexpr ARAAnalysisProgressState kARAAnalysisProgressUpdated = 1;
constexpr ARAAnalysisProgressState kARAAnalysisProgressCompleted = 2;

using ARAPlugInInstanceRoleFlags = uint32_t;
// Roles are single bits and may be combined; a mask of 0x5 assigns the playback renderer and the
// editor view but not the editor renderer.
constexpr ARAPlugInInstanceRoleFlags kARAPlaybackRendererRole = 1u << 0;
constexpr ARAPlugInInstanceRoleFlags kARAEditorRendererRole = 1u << 1;
constexpr ARAPlugInInstanceRoleFlags kARAEditorViewRole = 1u << 2;

using ARAPlaybackTransformationFlags = uint32_t;
// Zero is the only transformation value defined here; it is used both in a region's
// transformationFlags and in the factory's supportedPlaybackTransformationFlags.
constexpr ARAPlaybackTransformationFlags kARAPlaybackTransformationNoChanges = 0;

using ARAAPIGeneration = int32_t;
// The generation this header describes; the host requests it through ARAInterfaceConfiguration and
// accepts a factory only if it lies within the factory's lowest to highest range.
constexpr ARAAPIGeneration kARAAPIGeneration_2_0_Final = 3;

//==============================================================================
// Model properties

struct ARAColor
{
    // Holds no structSize, so unlike the other records it cannot grow.
    float r, g, b;
};

// Passed to createDocumentControllerWithDocument and later to updateDocumentProperties.
struct ARADocumentProperties
{
    ARASize structSize;
    ARAUtf8String name;
};

struct ARAMusicalContextProperties
{
    ARASize structSize;
    ARAUtf8String name;
    ARAInt32 orderIndex;
    const ARAColor* color;
};

struct ARARegionSequenceProperties
{
    ARASize structSize;
    ARAUtf8String name;
    ARAInt32 orderIndex;
    // A plug-in ref, obtainable only from createMusicalContext, so the context must exist before
    // the sequence that names it.
    ARAMusicalContextRef musicalContextRef;
    const ARAColor* color;
};

struct ARAAudioSourceProperties
{
    ARASize structSize;
    ARAUtf8String name;
    ARAPersistentID persistentID;
    ARASampleCount sampleCount;
    ARASampleRate sampleRate;
    ARAChannelCount channelCount;
    // A property of the source; the sample width actually delivered is chosen per reader by the
    // use64BitSamples argument of createAudioReaderForSource.
    ARABool merits64BitSamples;
};

struct ARAAudioModificationProperties
{
    ARASize structSize;
    ARAUtf8String name;
    ARAPersistentID persistentID;
};

struct ARAPlaybackRegionProperties
{
    ARASize structSize;
    ARAPlaybackTransformationFlags transformationFlags;
    // The region plays a span of its modification at a span of playback time; start 2.0 and
    // duration 4.0 in modification time placed at playback start 10.0 cover modification 2.0–6.0
    // at playback 10.0–14.0.
    ARATimePosition startInModificationTime;
    ARATimeDuration durationInModificationTime;
    ARATimePosition startInPlaybackTime;
    ARATimeDuration durationInPlaybackTime;
    // Both refs name plug-in objects that must already have been created through this document
    // controller.
    ARAMusicalContextRef musicalContextRef;
    ARARegionSequenceRef regionSequenceRef;
    ARAUtf8String name;
    const ARAColor* color;
};

struct ARAContentTimeRange
{
    ARATimePosition start;
    ARATimeDuration duration;
};

struct ARAViewSelection
{
    ARASize structSize;
    // Each count gives the number of elements in the array that follows it.
    ARASize playbackRegionRefsCount;
    const ARAPlaybackRegionRef* playbackRegionRefs;
    ARASize regionSequenceRefsCount;
    const ARARegionSequenceRef* regionSequenceRefs;
    const ARAContentTimeRange* timeRange;
};

// Content events
struct ARAContentTempoEntry
{
    ARATimePosition timePosition;
    // Pairs a time position with a musical position; adjacent entries (0.0, 0.0) and (2.0, 4.0)
    // place four quarters in two units of time.
    ARAQuarterPosition quarterPosition;
};

struct ARAContentBarSignature
{
    ARAInt32 numerator;
    ARAInt32 denominator;
    // Counted in quarters, unlike the time positions of notes and tempo entries.
    ARAQuarterPosition position;
};

struct ARAContentNote
{
    float frequency;
    float volume;
    ARATimePosition startPosition;
    ARATimeDuration noteDuration;
};

// Archive filters: which objects of the document an archive covers. Null means the whole document.
struct ARAStoreObjectsFilter
{
    ARASize structSize;
    ARABool documentData;
    // Counts give the lengths of the ref arrays that follow them.
    ARASize audioSourceRefsCount;
    const ARAAudioSourceRef* audioSourceRefs;
    ARASize audioModificationRefsCount;
    const ARAAudioModificationRef* audioModificationRefs;
};

struct ARARestoreObjectsFilter
{
    ARASize structSize;
    ARABool documentData;
    ARASize audioSourceIDsCount;
    // The archive and current ID arrays are paired by index, each holding audioSourceIDsCount
    // entries, so entry i maps an ID stored in the archive to the ID it has now.
    const ARAPersistentID* audioSourceArchiveIDs;
    const ARAPersistentID* audioSourceCurrentIDs;
    ARASize audioModificationIDsCount;
    const ARAPersistentID* audioModificationArchiveIDs;
    const ARAPersistentID* audioModificationCurrentIDs;
};

//==============================================================================
// Host interfaces: function tables the host gives the document controller.

struct ARAAudioAccessControllerInterface
{
    ARASize structSize;
    // A reader's lifetime runs from createAudioReaderForSource through any number of
    // readAudioSamples calls to destroyAudioReader; readAudioSamples reports success as an
    // ARABool.
    ARAAudioReaderHostRef (*createAudioReaderForSource) (ARAAudioAccessControllerHostRef, ARAAudioSourceHostRef, ARABool use64BitSamples);
    ARABool (*readAudioSamples) (ARAAudioAccessControllerHostRef, ARAAudioReaderHostRef, ARASamplePosition samplePosition,
                                 ARASampleCount samplesPerChannel, void* const buffers[]);
    void (*destroyAudioReader) (ARAAudioAccessControllerHostRef, ARAAudioReaderHostRef);
};

struct ARAArchivingControllerInterface
{
    ARASize structSize;
    // Reads and writes address the archive by explicit position and length, and getArchiveSize
    // bounds the positions a reader may use.
    ARASize (*getArchiveSize) (ARAArchivingControllerHostRef, ARAArchiveReaderHostRef);
    ARABool (*readBytesFromArchive) (ARAArchivingControllerHostRef, ARAArchiveReaderHostRef, ARASize position, ARASize length, ARAByte buffer[]);
    ARABool (*writeBytesToArchive) (ARAArchivingControllerHostRef, ARAArchiveWriterHostRef, ARASize position, ARASize length, const ARAByte buffer[]);
    void (*notifyDocumentArchivingProgress) (ARAArchivingControllerHostRef, float value);
    void (*notifyDocumentUnarchivingProgress) (ARAArchivingControllerHostRef, float value);
    ARAPersistentID (*getDocumentArchiveID) (ARAArchivingControllerHostRef, ARAArchiveReaderHostRef);
};

struct ARAContentAccessControllerInterface
{
    ARASize structSize;
    ARABool (*isMusicalContextContentAvailable) (ARAContentAccessControllerHostRef, ARAMusicalContextHostRef, ARAContentType);
    ARAContentGrade (*getMusicalContextContentGrade) (ARAContentAccessControllerHostRef, ARAMusicalContextHostRef, ARAContentType);
    // A content reader covers one object and one content type, optionally limited to a time range.
    // Events are addressed by index from zero up to getContentReaderEventCount minus one, and each
    // reader must end with destroyContentReader.
    ARAContentReaderHostRef (*createMusicalContextContentReader) (ARAContentAccessControllerHostRef, ARAMusicalContextHostRef, ARAContentType,
                                                                  const ARAContentTimeRange* range);
    ARABool (*isAudioSourceContentAvailable) (ARAContentAccessControllerHostRef, ARAAudioSourceHostRef, ARAContentType);
    ARAContentGrade (*getAudioSourceContentGrade) (ARAContentAccessControllerHostRef, ARAAudioSourceHostRef, ARAContentType);
    ARAContentReaderHostRef (*createAudioSourceContentReader) (ARAContentAccessControllerHostRef, ARAAudioSourceHostRef, ARAContentType,
                                                               const ARAContentTimeRange* range);
    // Returned as ARAInt32, so the event index range is signed 32-bit.
    ARAInt32 (*getContentReaderEventCount) (ARAContentAccessControllerHostRef, ARAContentReaderHostRef);
    const void* (*getContentReaderDataForEvent) (ARAContentAccessControllerHostRef, ARAContentReaderHostRef, ARAInt32 eventIndex);
    void (*destroyContentReader) (ARAContentAccessControllerHostRef, ARAContentReaderHostRef);
};

struct ARAModelUpdateControllerInterface
{
    ARASize structSize;
    // Reports progress for one source; the state argument takes the Started, Updated and Completed
    // values defined above.
    void (*notifyAudioSourceAnalysisProgress) (ARAModelUpdateControllerHostRef, ARAAudioSourceHostRef, ARAAnalysisProgressState, float value);
    void (*notifyAudioSourceContentChanged) (ARAModelUpdateControllerHostRef, ARAAudioSourceHostRef, const ARAContentTimeRange*, ARAContentUpdateFlags);
    void (*notifyAudioModificationContentChanged) (ARAModelUpdateControllerHostRef, ARAAudioModificationHostRef, const ARAContentTimeRange*,
                                                   ARAContentUpdateFlags);
    void (*notifyPlaybackRegionContentChanged) (ARAModelUpdateControllerHostRef, ARAPlaybackRegionHostRef, const ARAContentTimeRange*,
                                                ARAContentUpdateFlags);
    void (*notifyDocumentDataChanged) (ARAModelUpdateControllerHostRef);
};

struct ARAPlaybackControllerInterface
{
    ARASize structSize;
    // These calls only ask the host to change its transport; none returns a result.
    void (*requestStartPlayback) (ARAPlaybackControllerHostRef);
    void (*requestStopPlayback) (ARAPlaybackControllerHostRef);
    void (*requestSetPlaybackPosition) (ARAPlaybackControllerHostRef, ARATimePosition timePosition);
    void (*requestSetCycleRange) (ARAPlaybackControllerHostRef, ARATimePosition startTime, ARATimeDuration duration);
    void (*requestEnableCycle) (ARAPlaybackControllerHostRef, ARABool enable);
};

// Everything the host hands to a new document controller. The tables and
// references must stay valid until the document controller is destroyed.
struct ARADocumentControllerHostInstance
{
    ARASize structSize;
    // Each host ref is passed back as the first argument of every function in the interface listed
    // after it.
    ARAAudioAccessControllerHostRef audioAccessControllerHostRef;
    const ARAAudioAccessControllerInterface* audioAccessControllerInterface;
    ARAArchivingControllerHostRef archivingControllerHostRef;
    const ARAArchivingControllerInterface* archivingControllerInterface;
    ARAContentAccessControllerHostRef contentAccessControllerHostRef;
    const ARAContentAccessControllerInterface* contentAccessControllerInterface;
    ARAModelUpdateControllerHostRef modelUpdateControllerHostRef;
    const ARAModelUpdateControllerInterface* modelUpdateControllerInterface;
    ARAPlaybackControllerHostRef playbackControllerHostRef;
    const ARAPlaybackControllerInterface* playbackControllerInterface;
};

//==============================================================================
// Plug-in interfaces

struct ARADocumentControllerInterface
{
    ARASize structSize;
    // Every function takes the documentControllerRef from ARADocumentControllerInstance as its
    // first argument.
    void (*destroyDocumentController) (ARADocumentControllerRef);

    // beginEditing and endEditing bracket a batch of create, update and destroy calls on the
    // model.
    void (*beginEditing) (ARADocumentControllerRef);
    void (*endEditing) (ARADocumentControllerRef);
    void (*notifyModelUpdates) (ARADocumentControllerRef);

    ARABool (*restoreObjectsFromArchive) (ARADocumentControllerRef, ARAArchiveReaderHostRef, const ARARestoreObjectsFilter*);
    ARABool (*storeObjectsToArchive) (ARADocumentControllerRef, ARAArchiveWriterHostRef, const ARAStoreObjectsFilter*);

    void (*updateDocumentProperties) (ARADocumentControllerRef, const ARADocumentProperties*);

    ARAMusicalContextRef (*createMusicalContext) (ARADocumentControllerRef, ARAMusicalContextHostRef, const ARAMusicalContextProperties*);
    void (*updateMusicalContextProperties) (ARADocumentControllerRef, ARAMusicalContextRef, const ARAMusicalContextProperties*);
    void (*updateMusicalContextContent) (ARADocumentControllerRef, ARAMusicalContextRef, const ARAContentTimeRange*, ARAContentUpdateFlags);
    void (*destroyMusicalContext) (ARADocumentControllerRef, ARAMusicalContextRef);

    ARARegionSequenceRef (*createRegionSequence) (ARADocumentControllerRef, ARARegionSequenceHostRef, const ARARegionSequenceProperties*);
    void (*updateRegionSequenceProperties) (ARADocumentControllerRef, ARARegionSequenceRef, const ARARegionSequenceProperties*);
    void (*destroyRegionSequence) (ARADocumentControllerRef, ARARegionSequenceRef);

    ARAAudioSourceRef (*createAudioSource) (ARADocumentControllerRef, ARAAudioSourceHostRef, const ARAAudioSourceProperties*);
    void (*updateAudioSourceProperties) (ARADocumentControllerRef, ARAAudioSourceRef, const ARAAudioSourceProperties*);
    void (*enableAudioSourceSamplesAccess) (ARADocumentControllerRef, ARAAudioSourceRef, ARABool enable);
    void (*destroyAudioSource) (ARADocumentControllerRef, ARAAudioSourceRef);

    // Takes the plug-in ref of its audio source, so a source is created before its modifications.
    ARAAudioModificationRef (*createAudioModification) (ARADocumentControllerRef, ARAAudioSourceRef, ARAAudioModificationHostRef,
                                                        const ARAAudioModificationProperties*);
    void (*updateAudioModificationProperties) (ARADocumentControllerRef, ARAAudioModificationRef, const ARAAudioModificationProperties*);
    void (*destroyAudioModification) (ARADocumentControllerRef, ARAAudioModificationRef);

    // Takes the plug-in ref of its modification, so the creation order is source, then
    // modification, then region.
    ARAPlaybackRegionRef (*createPlaybackRegion) (ARADocumentControllerRef, ARAAudioModificationRef, ARAPlaybackRegionHostRef,
                                                  const ARAPlaybackRegionProperties*);
    void (*updatePlaybackRegionProperties) (ARADocumentControllerRef, ARAPlaybackRegionRef, const ARAPlaybackRegionProperties*);
    void (*destroyPlaybackRegion) (ARADocumentControllerRef, ARAPlaybackRegionRef);

    // contentTypesCount gives the number of elements in contentTypes.
    void (*requestAudioSourceContentAnalysis) (ARADocumentControllerRef, ARAAudioSourceRef, ARASize contentTypesCount, const ARAContentType contentTypes[]);
    ARABool (*isAudioSourceContentAnalysisIncomplete) (ARADocumentControllerRef, ARAAudioSourceRef, ARAContentType);
};

struct ARADocumentControllerInstance
{
    ARASize structSize;
    // The value passed back as the first argument of every documentControllerInterface call.
    ARADocumentControllerRef documentControllerRef;
    const ARADocumentControllerInterface* documentControllerInterface;
};

struct ARAPlaybackRendererInterface
{
    ARASize structSize;
    // Adds or removes one region from the set this renderer plays.
    void (*addPlaybackRegion) (ARAPlaybackRendererRef, ARAPlaybackRegionRef);
    void (*removePlaybackRegion) (ARAPlaybackRendererRef, ARAPlaybackRegionRef);
};

struct ARAEditorRendererInterface
{
    ARASize structSize;
    void (*addPlaybackRegion) (ARAEditorRendererRef, ARAPlaybackRegionRef);
    void (*removePlaybackRegion) (ARAEditorRendererRef, ARAPlaybackRegionRef);
};

struct ARAEditorViewInterface
{
    ARASize structSize;
    void (*notifySelection) (ARAEditorViewRef, const ARAViewSelection*);
    // regionSequenceRefsCount gives the length of regionSequenceRefs.
    void (*notifyHideRegionSequences) (ARAEditorViewRef, ARASize regionSequenceRefsCount, const ARARegionSequenceRef regionSequenceRefs[]);
};

// What a plug-in instance offers once bound to a document controller. A role
// the host did not assign leaves its reference and interface null. Valid
// until the plug-in instance is destroyed.
struct ARAPlugInExtensionInstance
{
    ARASize structSize;
    ARAPlaybackRendererRef playbackRendererRef;
    const ARAPlaybackRendererInterface* playbackRendererInterface;
    ARAEditorRendererRef editorRendererRef;
    const ARAEditorRendererInterface* editorRendererInterface;
    ARAEditorViewRef editorViewRef;
    const ARAEditorViewInterface* editorViewInterface;
};

//==============================================================================
// The factory

struct ARAAssertFunctionHolder;

struct ARAInterfaceConfiguration
{
    // The host fills structSize with sizeof (ARAInterfaceConfiguration) and requests one
    // generation.
    ARASize structSize;
    ARAAPIGeneration desiredApiGeneration;
};

struct ARAFactory
{
    ARASize structSize;
    // A factory serves a host only when the host's generation lies between these two values,
    // inclusive.
    ARAAPIGeneration lowestSupportedApiGeneration;
    ARAAPIGeneration highestSupportedApiGeneration;
    ARAPersistentID factoryID;
    void (*initializeARAWithConfiguration) (const ARAInterfaceConfiguration*);
    void (*uninitializeARA)();
    ARAUtf8String plugInName;
    ARAUtf8String manufacturerName;
    ARAUtf8String informationURL;
    ARAUtf8String version;
    // Receives the host's controller tables and the initial document properties, and returns the
    // plug-in's document controller instance.
    const ARADocumentControllerInstance* (*createDocumentControllerWithDocument) (const ARADocumentControllerHostInstance*,
                                                                                const ARADocumentProperties*);
    ARAPersistentID documentArchiveID;
    ARASize compatibleDocumentArchiveIDsCount;
    // compatibleDocumentArchiveIDsCount gives the length of this array, as
    // analyzeableContentTypesCount does for the content type array below.
    const ARAPersistentID* compatibleDocumentArchiveIDs;
    ARASize analyzeableContentTypesCount;
    const ARAContentType* analyzeableContentTypes;
    // The last member, so a structSize that covers it covers the whole record. ZARN_ARA_HAS_MEMBER
    // for this member is true when structSize is at least its offset plus four bytes, and false
    // one byte below that.
    ARAPlaybackTransformationFlags supportedPlaybackTransformationFlags;
};

// True when a record of the given size holds the member (readers use it
// before touching a member that a smaller, older record may lack).
#define ZARN_ARA_HAS_MEMBER(record, Type, member) \
    ((record) != nullptr && (record)->structSize >= offsetof (Type, member) + sizeof (((Type*) nullptr)->member))
} // namespace ARA
