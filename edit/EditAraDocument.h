#pragma once

/*  The ARA document of one EDIT clip: its audio source over the prepared
    file, the musical context, region sequence, audio modification and
    playback region that place the clip on Live's timeline, and the host
    controllers the plug-in calls back into. The model objects are created on
    the message thread; each is destroyed inside an ARA edit of the document.

    The plug-in reads samples from its own threads at any time: the shared
    controller code (align/AudioAccessController.h) guards its reader map and
    each source's shared reader; EDIT only counts, into the host's atomic
    access statistics. */

#include "align/AudioAccessController.h"
#include "align/ContentAccessController.h"
#include "edit/EditAraHost.h"

namespace zarnedit::edit_ara
{
//==============================================================================
/** The clip's audio source: the prepared file, its shared reader (fixed at
    creation) and the plug-in's ARA audio source, whose host ref is this
    object. New readers for the plug-in are opened through formats(). */
class HostAudioSource : public zarn::aracontrollers::ReadableAudioSource
{
public:
    HostAudioSource (const juce::File&, std::unique_ptr<juce::AudioFormatReader> reader, const juce::String& persistentId);

    /** Destroys the ARA audio source inside an ARA edit first. */
    ~HostAudioSource() override;

    std::unique_ptr<juce::AudioFormatReader> createReader() const override;

    /** Creates the plug-in's audio source (inside an ARA edit) and enables
        sample access on it. */
    void createAraSource (ARA::Host::DocumentController&);

    const juce::File file;
    const juce::String fullPath, name, persistentId;
    std::unique_ptr<arahost::ARAHostModel::AudioSource> araSource;

private:
    const std::string nameText, persistentIdText;
};

//==============================================================================
// Each holder owns one model object of the document; the object destroys
// itself inside an ARA edit (ara/ARAHosting.h). Host refs are the holders.

class MusicalContextHolder
{
public:
    explicit MusicalContextHolder (ARA::Host::DocumentController&);
    std::unique_ptr<arahost::ARAHostModel::MusicalContext> context;
};

class RegionSequenceHolder
{
public:
    RegionSequenceHolder (ARA::Host::DocumentController&, MusicalContextHolder&);
    MusicalContextHolder& musicalContext;
    const std::string name { "EDIT" };
    std::unique_ptr<arahost::ARAHostModel::RegionSequence> sequence;
};

class AudioModificationHolder
{
public:
    AudioModificationHolder (ARA::Host::DocumentController&, HostAudioSource&);
    const std::string persistentId { "edit-poc-mod" };
    std::unique_ptr<arahost::ARAHostModel::AudioModification> modification;
};

class PlaybackRegionHolder
{
public:
    PlaybackRegionHolder (ARA::Host::DocumentController&, AudioModificationHolder&, MusicalContextHolder&, RegionSequenceHolder&,
                          double startSeconds, double durationSeconds);
    const double start, duration;
    const std::string name { "EDIT clip" };
    std::unique_ptr<arahost::ARAHostModel::PlaybackRegion> region;
};

//==============================================================================
/** Audio access over HostAudioSource, counted into the host's statistics. */
class AudioAccessController final : public zarn::aracontrollers::AudioAccessControllerBase
{
public:
    explicit AudioAccessController (AccessStats& statsToUse) noexcept : stats (statsToUse) {}

protected:
    void readerCreated (zarn::aracontrollers::ReadableAudioSource*, bool) noexcept override;
    void readRequested (zarn::aracontrollers::ReadableAudioSource*) noexcept override;
    void read64BitRefused (zarn::aracontrollers::ReadableAudioSource*, int64_t, int64_t) noexcept override;
    void readFinished (zarn::aracontrollers::ReadableAudioSource*, bool, int64_t, int64_t count, bool) noexcept override;

private:
    AccessStats& stats;
};

/** EDIT keeps no plug-in archives: nothing is stored or restored. */
class ArchivingController final : public ARA::Host::ArchivingControllerInterface
{
public:
    ARA::ARASize getArchiveSize (ARA::ARAArchiveReaderHostRef) noexcept override { return 0; }
    bool readBytesFromArchive (ARA::ARAArchiveReaderHostRef, ARA::ARASize, ARA::ARASize, ARA::ARAByte[]) noexcept override { return false; }
    bool writeBytesToArchive (ARA::ARAArchiveWriterHostRef, ARA::ARASize, ARA::ARASize, const ARA::ARAByte[]) noexcept override { return false; }
    void notifyDocumentArchivingProgress (float) noexcept override {}
    void notifyDocumentUnarchivingProgress (float) noexcept override {}
    ARA::ARAPersistentID getDocumentArchiveID (ARA::ARAArchiveReaderHostRef) noexcept override { return nullptr; }
};

/** Counts the plug-in's model updates; any thread. */
class ModelUpdateController final : public ARA::Host::ModelUpdateControllerInterface
{
public:
    void notifyAudioSourceAnalysisProgress (ARA::ARAAudioSourceHostRef, ARA::ARAAnalysisProgressState, float) noexcept override;
    void notifyAudioSourceContentChanged (ARA::ARAAudioSourceHostRef, const ARA::ARAContentTimeRange*, ARA::ARAContentUpdateFlags) noexcept override
    {
        ++sourceContentChanged;
    }
    void notifyAudioModificationContentChanged (ARA::ARAAudioModificationHostRef, const ARA::ARAContentTimeRange*,
                                                ARA::ARAContentUpdateFlags) noexcept override
    {
        ++modificationChanged;
    }
    void notifyPlaybackRegionContentChanged (ARA::ARAPlaybackRegionHostRef, const ARA::ARAContentTimeRange*, ARA::ARAContentUpdateFlags) noexcept override
    {
        ++playbackRegionChanged;
    }
    void notifyDocumentDataChanged() noexcept override { ++documentDataChanged; }

    std::atomic<std::uint64_t> analysisStarted { 0 }, analysisCompleted { 0 }, sourceContentChanged { 0 }, modificationChanged { 0 },
        playbackRegionChanged { 0 }, documentDataChanged { 0 };
};

/** EDIT's tempo and bar-signature tables from the timing (b, n, d): tempo
    (0 s, quarter 0) and (240 / b s, quarter 4), 2 s when b is 0 or less;
    bar signatures n/d at quarter 0 and at quarter n * 4 / d, n and d 4 when
    0 or less. */
zarn::aracontrollers::ContentTables contentTablesFor (const MusicalTiming&) noexcept;

/** Tells the document, inside one ARA edit, that the musical context's
    timing changed (every other scope unchanged), for the whole time range. */
void announceTimingChange (MusicalContextHolder&);
} // namespace zarnedit::edit_ara
