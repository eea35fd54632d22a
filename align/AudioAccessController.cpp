/*
 * Serves the ARA audio access calls. The plug-in creates a reader for an audio source, reads float
 * samples through it and destroys it. The base class keeps each reader's record in a map under a
 * mutex, keyed by the record's address, which is also the ref handed out. A reader reads through
 * its own file reader, opened at creation, or else through the source's shared reader, one read at
 * a time under readerLock. Subclass hooks are called around creation and reads. The align version
 * counts reads per AudioSourceFile for diagnostics. 64-bit reads are always refused.
 */
#include "align/AudioAccessController.h"

#include <algorithm>
#include <limits>

namespace zarn::aracontrollers
{
//==============================================================================
ReadableAudioSource::ReadableAudioSource (std::unique_ptr<juce::AudioFormatReader> sharedReaderToUse)
    : sharedReader (std::move (sharedReaderToUse))
{
}

ReadableAudioSource::~ReadableAudioSource() = default;

int ReadableAudioSource::getChannelCount() const noexcept
{
    // A source without a shared reader reports 0 for its channels, length, rate and bit depth.
    return sharedReader != nullptr ? (int) sharedReader->numChannels : 0;
}

juce::int64 ReadableAudioSource::getLength() const noexcept
{
    return sharedReader != nullptr ? sharedReader->lengthInSamples : 0;
}

double ReadableAudioSource::getRate() const noexcept
{
    return sharedReader != nullptr ? sharedReader->sampleRate : 0.0;
}

int ReadableAudioSource::getBitsPerSample() const noexcept
{
    return sharedReader != nullptr ? (int) sharedReader->bitsPerSample : 0;
}

bool ReadableAudioSource::readShared (float* const* destinations, int64_t position, int count)
{
    if (sharedReader == nullptr)
        return false;

    // Every reader that falls back to the shared reader uses the same object, so their reads are
    // serialized here.
    const std::lock_guard<std::mutex> guard (readerLock);
    return sharedReader->read (destinations, (int) sharedReader->numChannels, position, count);
}

//==============================================================================
AudioAccessControllerBase::AudioAccessControllerBase() = default;

AudioAccessControllerBase::~AudioAccessControllerBase()
{
    // The records, and the own readers they hold, are freed under the lock.
    const std::lock_guard<std::mutex> guard (lock);
    readers.clear();
}

ARA::ARAAudioReaderHostRef AudioAccessControllerBase::createAudioReaderForSource (ARA::ARAAudioSourceHostRef audioSourceHostRef,
                                                                                 bool use64BitSamples) noexcept
{
    try
    {
        auto record = std::make_unique<AudioReader>();
        record->source = ReadableAudioSource::fromHostRef (audioSourceHostRef);
        record->use64BitSamples = use64BitSamples;

        // Opened outside the lock: it touches the disk.
        if (! use64BitSamples && record->source != nullptr)
            record->ownReader = record->source->createReader();

        // These are captured before the record is moved into the map.
        auto* source = record->source;
        const bool hasOwnReader = record->ownReader != nullptr;
        auto* address = record.get();
        {
            const std::lock_guard<std::mutex> guard (lock);
            readers.emplace (address, std::move (record));
        }
        // The hook runs after the lock is released.
        readerCreated (source, hasOwnReader);
        // The record's address is both the handed-out ref and its key in the map.
        return reinterpret_cast<ARA::ARAAudioReaderHostRef> (address);
    }
    catch (...)
    {
        // On any exception no record is kept and the plug-in gets a null reader.
        return nullptr;
    }
}

AudioAccessControllerBase::AudioReader* AudioAccessControllerBase::find (ARA::ARAAudioReaderHostRef ref) const
{
    const std::lock_guard<std::mutex> guard (lock);
    // Only refs found in the map are accepted, so an unknown or destroyed ref finds nothing.
    auto it = readers.find (reinterpret_cast<const AudioReader*> (ref));
    return it != readers.end() ? it->second.get() : nullptr;
}

bool AudioAccessControllerBase::readAudioSamples (ARA::ARAAudioReaderHostRef readerRef, ARA::ARASamplePosition samplePosition,
                                                  ARA::ARASampleCount samplesPerChannel, void* const buffers[]) noexcept
{
    if (readerRef == nullptr || buffers == nullptr)
        return false;

    // The record stays valid while the plug-in holds its reader; a plug-in
    // that destroys a reader while reading through it breaks ARA's contract.
    auto* record = find (readerRef);
    if (record == nullptr)
        return false;

    auto* source = record->source;
    // This is reported before the 64-bit check, so refused reads are seen too.
    readRequested (source);

    if (record->use64BitSamples)
    {
        // A 64-bit reader never reads any samples, and readFinished is not called for it.
        read64BitRefused (source, samplePosition, samplesPerChannel);
        return false;
    }

    // The JUCE read takes an int count, so larger or negative counts are refused before the cast.
    if (samplesPerChannel > std::numeric_limits<int>::max() || samplesPerChannel < 0)
        return false;

    const auto count = (int) samplesPerChannel;
    // Only 32-bit readers reach this point, so the buffers are float arrays.
    auto* const* destinations = reinterpret_cast<float* const*> (buffers);
    bool ok = false;
    bool throughOwnReader = false;

    try
    {
        // An own reader has its own stream and needs no lock. The shared reader is the fallback.
        if (auto* own = record->ownReader.get())
        {
            // The plug-in was told the shared reader's channel count; a file
            // replaced since then must not make us write past its buffers.
            auto channels = (int) own->numChannels;
            if (source != nullptr && source->getChannelCount() > 0)
                channels = std::min (channels, source->getChannelCount());

            throughOwnReader = true;
            ok = channels > 0 && own->read (destinations, channels, samplePosition, count);
        }
        else if (source != nullptr)
        {
            ok = source->readShared (destinations, samplePosition, count);
        }
        else
        {
            // With no source and no own reader, the read fails without calling readFinished.
            return false;
        }
    }
    catch (...)
    {
        // A thrown read still counts as a failed read in readFinished.
        ok = false;
    }

    readFinished (source, throughOwnReader, samplePosition, samplesPerChannel, ok);
    return ok;
}

void AudioAccessControllerBase::destroyAudioReader (ARA::ARAAudioReaderHostRef readerRef) noexcept
{
    // An unknown ref is ignored. The record leaves the map under the lock but is destroyed when
    // doomed leaves scope.
    std::unique_ptr<AudioReader> doomed;
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto it = readers.find (reinterpret_cast<const AudioReader*> (readerRef));
        if (it == readers.end())
            return;
        doomed = std::move (it->second);
        readers.erase (it);
    }
    // Its own reader closes here, outside the lock.
}

size_t AudioAccessControllerBase::getOpenReaderCount() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return readers.size();
}
} // namespace zarn::aracontrollers

namespace zarn::align::ara_session_detail
{
namespace
{
    // When the sum overflows, the end saturates toward the sign of count. Position INT64_MAX − 1
    // with count 5 gives INT64_MAX.
    int64_t saturatedEnd (int64_t position, int64_t count) noexcept
    {
        int64_t end = 0;
        if (__builtin_add_overflow (position, count, &end))
            return count > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        return end;
    }
} // namespace

//==============================================================================
std::unique_ptr<juce::AudioFormatReader> openWavReader (const juce::File& file)
{
    // A missing file gives no reader, so the caller falls back to the shared reader.
    if (! file.existsAsFile())
        return {};

    auto stream = file.createInputStream();
    if (stream == nullptr)
        return {};

    juce::WavAudioFormat wav;
    // Passing true hands the stream to the WAV format, which deletes it if opening fails. On
    // success the reader owns it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    return reader;
}

AudioSourceFile::AudioSourceFile (const juce::File& fileToUse, std::unique_ptr<juce::AudioFormatReader> sharedReaderToUse)
    : ReadableAudioSource (std::move (sharedReaderToUse)),
      file (fileToUse),
      path (fileToUse.getFullPathName()),
      fileName (fileToUse.getFileName())
{
}

AudioSourceFile::~AudioSourceFile() = default;

std::unique_ptr<juce::AudioFormatReader> AudioSourceFile::createReader() const
{
    // Each reader created for the source opens its WAV file afresh and gets its own stream.
    return openWavReader (file);
}

void AudioSourceFile::recordRead (int64_t position, int64_t count, bool succeeded, bool doublePrecision)
{
    // The end is computed before taking the lock, and it is kept even for failed or refused reads.
    const auto end = saturatedEnd (position, count);
    const std::lock_guard<std::mutex> guard (statisticsLock);
    ++statistics.reads;
    if (doublePrecision)
        ++statistics.doubleReads;
    if (! succeeded)
        ++statistics.failures;
    // furthestReadEnd is the largest end over all recorded reads, whether or not they succeeded.
    statistics.furthestReadEnd = std::max (statistics.furthestReadEnd, end);
}

ReadStatistics AudioSourceFile::getReadStatistics() const
{
    const std::lock_guard<std::mutex> guard (statisticsLock);
    // A copy is taken under the lock, so the counts are consistent with each other.
    return statistics;
}

juce::String AudioSourceFile::readDiagnostics() const
{
    const auto s = getReadStatistics();
    const auto* reader = getSharedReader();
    // The frame count comes from the shared reader and is 0 when there is none.
    const juce::int64 frames = reader != nullptr ? reader->lengthInSamples : 0;
    return fileName + ": frames=" + juce::String (frames) + " reads=" + juce::String ((juce::int64) s.reads)
           + " doubleReads=" + juce::String ((juce::int64) s.doubleReads) + " failures=" + juce::String ((juce::int64) s.failures)
           + " furthestReadEnd=" + juce::String ((juce::int64) s.furthestReadEnd);
}

juce::String audioReadDiagnostics (const std::vector<const AudioSourceFile*>& sources)
{
    juce::StringArray lines;
    for (const auto* source : sources)
        if (source != nullptr)
            lines.add (source->readDiagnostics());

    // When every entry is null, or the list is empty, a fixed text stands in for the lines.
    if (lines.isEmpty())
        return "ARA sources unavailable";
    return lines.joinIntoString ("\n");
}

//==============================================================================
void AudioAccessController::read64BitRefused (aracontrollers::ReadableAudioSource* source, int64_t position, int64_t count) noexcept
{
    // Only AudioSourceFile sources are counted. A refused read is recorded as a failed
    // double-precision read.
    if (auto* counted = dynamic_cast<AudioSourceFile*> (source))
        counted->recordRead (position, count, false, true);
}

void AudioAccessController::readFinished (aracontrollers::ReadableAudioSource* source, bool, int64_t position, int64_t count,
                                          bool succeeded) noexcept
{
    // Whether the read went through an own reader is not recorded.
    if (auto* counted = dynamic_cast<AudioSourceFile*> (source))
        counted->recordRead (position, count, succeeded, false);
}
} // namespace zarn::align::ara_session_detail
