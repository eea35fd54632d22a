#pragma once

/*  How a hosted ARA plug-in reads the samples of the host's audio sources.

    zarn::aracontrollers holds what every ARA document of ours shares (the
    alignment document and the EDIT document): an audio source backed by a
    file with one reader kept open for the source's lifetime (the shared
    reader, serialised by the source's reader lock), and the audio-access
    controller that hands the plug-in readers on such sources. Each document
    counts reads its own way through the controller's counting hooks.

    zarn::align::ara_session_detail holds the alignment document's part: the
    file half of its audio sources with their read statistics, and its
    audio-access controller, which counts into those statistics.

    The plug-in calls the controllers from any of its threads, several at
    once. Locks: the controller's lock guards only its map of readers; a
    source's reader lock guards its shared reader; the alignment source's
    statistics lock guards its four counters. No lock is held while another
    is taken. */

#include "ara/ARAHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zarn::aracontrollers
{
//==============================================================================
/** An ARA audio source backed by one file. Its ARA host ref is the address of
    this base (getHostRef); create the plug-in's audio source with that ref.
    The shared reader is fixed at construction and lives as long as the source,
    so reads keep working when the file goes away afterwards. */
class ReadableAudioSource
{
public:
    virtual ~ReadableAudioSource();

    ReadableAudioSource (const ReadableAudioSource&) = delete;
    ReadableAudioSource& operator= (const ReadableAudioSource&) = delete;

    /** A new reader of its own on the source's file, for one ARA audio reader;
        null when the file is gone or unreadable. Any thread. */
    virtual std::unique_ptr<juce::AudioFormatReader> createReader() const = 0;

    /** Reads through the shared reader while holding the reader lock; false
        when there is no shared reader or the read fails. Any thread. */
    bool readShared (float* const* destinations, int64_t position, int count);

    /** The shared reader (null when none); its facts (length, rate, channels)
        never change. Read it only through readShared from other threads. */
    const juce::AudioFormatReader* getSharedReader() const noexcept { return sharedReader.get(); }

    /** The channel count the plug-in was told: the shared reader's, 0 without one. */
    int getChannelCount() const noexcept;

    /** The shared reader's length in frames, rate and bits per sample; 0 without one. */
    juce::int64 getLength() const noexcept;
    double getRate() const noexcept;
    int getBitsPerSample() const noexcept;

    ARA::ARAAudioSourceHostRef getHostRef() noexcept { return reinterpret_cast<ARA::ARAAudioSourceHostRef> (this); }
    static ReadableAudioSource* fromHostRef (ARA::ARAAudioSourceHostRef ref) noexcept { return reinterpret_cast<ReadableAudioSource*> (ref); }

protected:
    explicit ReadableAudioSource (std::unique_ptr<juce::AudioFormatReader> sharedReaderToUse);

private:
    const std::unique_ptr<juce::AudioFormatReader> sharedReader;
    std::mutex readerLock;
};

//==============================================================================
/** The ARA audio-access controller over ReadableAudioSource. An audio reader
    given to the plug-in is the address of a record that holds the source (may
    be null), the 64-bit flag and, unless 64-bit samples were asked for, a
    reader of its own on the source's file. Reads through a record's own reader
    take no lock (the plug-in uses each of its readers from one thread at a
    time); records without one read through the source's shared reader.
    Samples are only ever delivered as 32-bit floats. A document derives from
    it to count; the hooks run on the plug-in's threads, outside every lock of
    the controller. */
class AudioAccessControllerBase : public ARA::Host::AudioAccessControllerInterface
{
public:
    AudioAccessControllerBase();
    ~AudioAccessControllerBase() override; // destroys every record still open

    ARA::ARAAudioReaderHostRef createAudioReaderForSource (ARA::ARAAudioSourceHostRef audioSourceHostRef, bool use64BitSamples) noexcept override;

    /** Refused (false, no hook) for a reader this controller did not hand out
        or has destroyed, and for null buffers. A reader for 64-bit samples
        gets false for every read (read64BitRefused). A count above 2147483647
        or below 0 gets false (readRequested only). Otherwise the frames are
        read into one float buffer per channel of the file (readFinished). */
    bool readAudioSamples (ARA::ARAAudioReaderHostRef readerRef, ARA::ARASamplePosition samplePosition, ARA::ARASampleCount samplesPerChannel,
                           void* const buffers[]) noexcept override;

    void destroyAudioReader (ARA::ARAAudioReaderHostRef readerRef) noexcept override;

    /** Number of readers the plug-in holds now. Any thread. */
    size_t getOpenReaderCount() const;

protected:
    /** Counting hooks; source may be null. */
    virtual void readerCreated (ReadableAudioSource*, bool hasOwnReader) noexcept {}
    /** A read on a reader handed out by this controller, before any other check. */
    virtual void readRequested (ReadableAudioSource*) noexcept {}
    virtual void read64BitRefused (ReadableAudioSource*, int64_t position, int64_t count) noexcept {}
    /** A read that was attempted (through the record's own reader or the
        shared reader, or failing for want of either). */
    virtual void readFinished (ReadableAudioSource*, bool throughOwnReader, int64_t position, int64_t count, bool succeeded) noexcept {}

private:
    struct AudioReader
    {
        ReadableAudioSource* source = nullptr;
        bool use64BitSamples = false;
        std::unique_ptr<juce::AudioFormatReader> ownReader;
    };

    AudioReader* find (ARA::ARAAudioReaderHostRef) const;

    mutable std::mutex lock; // guards readers only
    std::map<const AudioReader*, std::unique_ptr<AudioReader>> readers;
};
} // namespace zarn::aracontrollers

namespace zarn::align::ara_session_detail
{
//==============================================================================
/** The four read statistics of one alignment source. */
struct ReadStatistics
{
    int64_t reads = 0, doubleReads = 0, failures = 0, furthestReadEnd = 0;
    bool operator== (const ReadStatistics&) const = default;
};

/** The file half of one alignment audio source: the WAV file, its shared
    reader and its read statistics (0 at load, never reset). HostAudioSource
    (the alignment document) derives from it and adds the ARA objects; every
    source the alignment document hands the plug-in is one of these. */
class AudioSourceFile : public aracontrollers::ReadableAudioSource
{
public:
    /** Keeps the file and its full path and name; the shared reader is the
        given one (normally openWavReader on the file). */
    AudioSourceFile (const juce::File& file, std::unique_ptr<juce::AudioFormatReader> sharedReader);
    ~AudioSourceFile() override;

    /** A new WAV reader on the file; null when it is gone or not a readable WAV. */
    std::unique_ptr<juce::AudioFormatReader> createReader() const override;

    const juce::File& getFile() const noexcept { return file; }
    const juce::String& getPath() const noexcept { return path; }
    const juce::String& getFileName() const noexcept { return fileName; }

    /** Adds one read: reads + 1 (and double reads + 1 when 64-bit samples were
        asked for), failures + 1 when it failed, furthest read end raised to
        position + count (saturated). Any thread. */
    void recordRead (int64_t position, int64_t count, bool succeeded, bool doublePrecision);

    ReadStatistics getReadStatistics() const;

    /** file name + ": frames=" + shared reader length (0 without) + " reads=" ...
        " doubleReads=" ... " failures=" ... " furthestReadEnd=" ... */
    juce::String readDiagnostics() const;

private:
    const juce::File file;
    const juce::String path, fileName;
    mutable std::mutex statisticsLock;
    ReadStatistics statistics; // under statisticsLock
};

/** Opens a WAV reader on the file (no other format); null when the file is
    missing or not a readable WAV. Any thread. */
std::unique_ptr<juce::AudioFormatReader> openWavReader (const juce::File&);

/** "ARA sources unavailable" for an empty list; else one readDiagnostics line
    per source in the given order (Guide, main Dub, additional Dubs), joined by
    "\n". Null entries are skipped. */
juce::String audioReadDiagnostics (const std::vector<const AudioSourceFile*>& sources);

//==============================================================================
/** The alignment document's audio access: counts every read into the source's
    statistics. Sources must be AudioSourceFile (or derived); anything else is
    read but not counted. Reads of a null source are never counted. */
class AudioAccessController final : public aracontrollers::AudioAccessControllerBase
{
protected:
    void read64BitRefused (aracontrollers::ReadableAudioSource*, int64_t position, int64_t count) noexcept override;
    void readFinished (aracontrollers::ReadableAudioSource*, bool throughOwnReader, int64_t position, int64_t count, bool succeeded) noexcept override;
};
} // namespace zarn::align::ara_session_detail
