/*
 * Implements the host side that the ARA tests drive: callback objects the document controller
 * calls for audio reading, archives, musical context content, model update notices and playback
 * requests, plus helpers that build test audio, measure alignment, find and describe the test
 * plug-in bundles, make a document and render an instance offline. createDocument moves the
 * callback objects into the controller and leaves raw pointers to them in Controllers, so a test
 * can read their counters and recorded requests. AudioAccess can hold every sample read behind a
 * gate until released. Track creates its model objects inside one edit and destroys them
 * dependents first. renderOffline runs prepare, process and finish in that order.
 */
#include "ara/TestHost.h"

#include "support/TestSupport.h"

#include <cmath>

#include <dlfcn.h>

namespace zarn::test::ara
{
using namespace ::ARA;

// The reader stays null if the file cannot be opened or is not a WAV file.
WavSource::WavSource (const juce::File& f) : file (f)
{
    juce::WavAudioFormat wav;
    if (auto stream = f.createInputStream())
        reader.reset (wav.createReaderFor (stream.release(), true));
}

namespace
{
    // What the plug-in holds as an audio reader: the WavSource behind the audio source host ref,
    // and whether it asked for 64-bit samples.
    struct Reader
    {
        WavSource* source;
        bool use64;
    };
} // namespace

// readersCreated counts every reader made; liveReaders falls again when one is destroyed, so a
// test can check that none is left.
ARAAudioReaderHostRef AudioAccess::createAudioReaderForSource (ARAAudioSourceHostRef s, bool use64BitSamples) noexcept
{
    ++readersCreated;
    ++liveReaders;
    return reinterpret_cast<ARAAudioReaderHostRef> (new Reader { reinterpret_cast<WavSource*> (s), use64BitSamples });
}

// Any thread other than the host thread is counted, then the call waits while holdReads(true) is
// in force. Requests for 64-bit samples and counts above int range fail, because only float
// buffers are filled and the reader takes an int count; buffers must hold one pointer per channel
// of the file.
bool AudioAccess::readAudioSamples (ARAAudioReaderHostRef r, ARASamplePosition pos, ARASampleCount n, void* const buffers[]) noexcept
{
    if (std::this_thread::get_id() != hostThread)
        ++readsFromOtherThreads;
    {
        std::unique_lock gate (gateLock);
        gateChanged.wait (gate, [this] { return ! held; });
    }
    auto* reader = reinterpret_cast<Reader*> (r);
    if (reader == nullptr || reader->use64 || reader->source == nullptr || n > std::numeric_limits<int>::max())
        return false;
    // Serialises reads on one source, since several readers can share a WavSource.
    std::lock_guard lock (reader->source->lock);
    auto& wav = *reader->source->reader;
    return wav.read (reinterpret_cast<float* const*> (buffers), (int) wav.numChannels, pos, (int) n);
}

void AudioAccess::destroyAudioReader (ARAAudioReaderHostRef r) noexcept
{
    --liveReaders;
    delete reinterpret_cast<Reader*> (r);
}

// The flag is set under the lock and every waiter is then woken, so blocked reads recheck it and
// go on once hold is false.
void AudioAccess::holdReads (bool hold)
{
    {
        std::lock_guard gate (gateLock);
        held = hold;
    }
    gateChanged.notify_all();
}

// The archive host refs are MemoryArchive pointers, as the restore case in the rules test passes
// them.
ARASize Archiving::getArchiveSize (ARAArchiveReaderHostRef r) noexcept { return reinterpret_cast<MemoryArchive*> (r)->bytes.size(); }

bool Archiving::readBytesFromArchive (ARAArchiveReaderHostRef r, ARASize pos, ARASize n, ARAByte buffer[]) noexcept
{
    auto& bytes = reinterpret_cast<MemoryArchive*> (r)->bytes;
    // A read past the end fails rather than returning part of the range.
    if (pos + n > bytes.size())
        return false;
    std::memcpy (buffer, bytes.data() + pos, n);
    return true;
}

bool Archiving::writeBytesToArchive (ARAArchiveWriterHostRef w, ARASize pos, ARASize n, const ARAByte buffer[]) noexcept
{
    auto& bytes = reinterpret_cast<MemoryArchive*> (w)->bytes;
    // A write may grow the archive, zero-filling any gap: with 4 bytes, writing 2 at position 6
    // leaves 8 bytes with bytes 4 and 5 zero.
    if (bytes.size() < pos + n)
        bytes.resize (pos + n, 0);
    std::memcpy (bytes.data() + pos, buffer, n);
    return true;
}

ARAPersistentID Archiving::getDocumentArchiveID (ARAArchiveReaderHostRef r) noexcept
{
    // Points into archiveID, so it stays valid only while the archive lives and that string is
    // unchanged.
    return reinterpret_cast<MemoryArchive*> (r)->archiveID.c_str();
}

// Two tempo entries fix the tempo: quarter 4 falls at 240/bpm seconds, so at 96 bpm four quarters
// last 2.5 s. The second bar signature sits one bar in, at numerator*4/denominator quarters, which
// is 3 quarters for 3/4.
ContentAccess::ContentAccess (double bpm, int numerator, int denominator)
{
    tempo[0] = { 0.0, 0.0 };
    tempo[1] = { 240.0 / bpm, 4.0 };
    bars[0] = { numerator, denominator, 0.0 };
    bars[1] = { numerator, denominator, numerator * 4.0 / denominator };
}

bool ContentAccess::isMusicalContextContentAvailable (ARAMusicalContextHostRef, ARAContentType t) noexcept
{
    return t == kARAContentTypeTempoEntries || t == kARAContentTypeBarSignatures;
}

ARAContentReaderHostRef ContentAccess::createMusicalContextContentReader (ARAMusicalContextHostRef, ARAContentType t, const ARAContentTimeRange*) noexcept
{
    // The reader ref is the content type itself, so nothing is allocated and there is nothing to
    // free; the time range is ignored.
    return reinterpret_cast<ARAContentReaderHostRef> ((intptr_t) t);
}

ARAInt32 ContentAccess::getContentReaderEventCount (ARAContentReaderHostRef r) noexcept
{
    const auto t = (ARAContentType) reinterpret_cast<intptr_t> (r);
    // Two events for each supported type, matching the two entries set in the constructor.
    return t == kARAContentTypeTempoEntries || t == kARAContentTypeBarSignatures ? 2 : 0;
}

const void* ContentAccess::getContentReaderDataForEvent (ARAContentReaderHostRef r, ARAInt32 i) noexcept
{
    const auto t = (ARAContentType) reinterpret_cast<intptr_t> (r);
    // Only indices 0 and 1 exist.
    if (i < 0 || i > 1)
        return nullptr;
    if (t == kARAContentTypeTempoEntries)
        return &tempo[i];
    if (t == kARAContentTypeBarSignatures)
        return &bars[i];
    return nullptr;
}

// Counts only analyses that start and complete; progress updates are ignored.
void ModelUpdates::notifyAudioSourceAnalysisProgress (ARAAudioSourceHostRef, ARAAnalysisProgressState state, float) noexcept
{
    if (state == kARAAnalysisProgressStarted)
        ++started;
    if (state == kARAAnalysisProgressCompleted)
        ++completed;
}

// Returns a copy taken under the lock, a snapshot that stays stable while other threads keep
// adding.
juce::StringArray Playback::requests() const
{
    std::lock_guard l (lock);
    return list;
}

void Playback::add (const juce::String& s)
{
    std::lock_guard l (lock);
    list.add (s);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    PositionInfo info;
    // Time in seconds follows from the sample position: 24000 samples at 48000 Hz gives 0.5 s.
    info.setTimeInSamples (position.load());
    info.setTimeInSeconds ((double) position.load() / sampleRate);
    info.setIsPlaying (playing.load());
    return info;
}

//==============================================================================
void writeWav (const juce::File& file, const std::vector<float>& samples, double sampleRate, int channels)
{
    // Deleted first so the new file does not keep any earlier content.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) channels, 24, {}, 0));
    if (writer == nullptr)
        return;
    // Once the writer exists it owns the stream, so the unique_ptr lets go of it; if the writer is
    // null, the stream is freed on return.
    stream.release();
    juce::AudioBuffer<float> buffer (channels, (int) samples.size());
    // Every channel gets the same samples.
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, samples.data(), (int) samples.size());
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// Makes a take of notes 0.12 s long (5760 samples at 48000 Hz), each at a random pitch from 150 to
// 800 Hz under a sine envelope, plus low noise; the same seed gives the same take, and the phase
// runs on unbroken across notes.
std::vector<float> makeTake (int numSamples, double sampleRate, int seed)
{
    juce::Random random (seed);
    std::vector<float> take ((size_t) numSamples);
    const int noteLength = (int) (sampleRate * 0.12);
    double phase = 0, frequency = 220;
    for (int i = 0; i < numSamples; ++i)
    {
        const int inNote = i % noteLength;
        if (inNote == 0)
            frequency = 150.0 + random.nextDouble() * 650.0;
        const double envelope = std::sin (juce::MathConstants<double>::pi * inNote / noteLength);
        phase += juce::MathConstants<double>::twoPi * frequency / sampleRate;
        take[(size_t) i] = (float) (0.5 * envelope * std::sin (phase) + 0.02 * (random.nextDouble() * 2.0 - 1.0));
    }
    return take;
}

// Shifts the take later by the given number of samples, filling the start with zeros and dropping
// the tail; the length is kept.
std::vector<float> delayed (const std::vector<float>& take, int samples)
{
    std::vector<float> result (take.size(), 0.0f);
    for (size_t i = (size_t) samples; i < take.size(); ++i)
        result[i] = take[i - (size_t) samples];
    return result;
}

// Tries every lag from -maxLag to maxLag and keeps the one with the highest normalised correlation
// of a[n] against b[n+lag]. If b is delayed(a, 40), then b[n+40] equals a[n] and the result is 40
// with a value close to 1. Only n in the middle range is summed, so n+lag stays inside b when b is
// at least as long as a; ties keep the smaller lag.
std::pair<int, double> bestLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    int best = 0;
    double bestValue = -1;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0, ea = 0, eb = 0;
        for (int n = maxLag; n < (int) a.size() - maxLag; ++n)
        {
            const double x = a[(size_t) n], y = b[(size_t) (n + lag)];
            sum += x * y;
            ea += x * x;
            eb += y * y;
        }
        // A silent window scores 0, which still beats the starting -1, so some lag is always
        // returned.
        const double value = ea > 0 && eb > 0 ? sum / std::sqrt (ea * eb) : 0;
        if (value > bestValue)
        {
            bestValue = value;
            best = lag;
        }
    }
    return { best, bestValue };
}

namespace
{
    juce::File bundleFrom (const char* builtPath)
    {
        // The module binary's folder is <bundle>/Contents/<arch>-linux.
        return juce::File (builtPath).getParentDirectory().getParentDirectory();
    }
} // namespace

// Each bundle path is derived from a module directory that the build supplies.
juce::File alignerBundle() { return bundleFrom (ZARN_TEST_ALIGNER_MODULE_DIR); }
juce::File editorBundle() { return bundleFrom (ZARN_TEST_EDITOR_MODULE_DIR); }

// Uses the first plug-in type found in the bundle and returns null when there is none.
std::unique_ptr<juce::PluginDescription> describe (juce::VST3PluginFormat& format, const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
        return {};
    return std::make_unique<juce::PluginDescription> (*found[0]);
}

std::unique_ptr<arahost::ARAHostDocumentController> createDocument (const arahost::ARAFactoryWrapper& factory, Controllers& c)
{
    auto audio = std::make_unique<AudioAccess>();
    auto updates = std::make_unique<ModelUpdates>();
    auto playback = std::make_unique<Playback>();
    auto content = std::make_unique<ContentAccess> (96.0, 3, 4);
    // The raw pointers are taken before the unique_ptrs are moved into the controller, so they
    // point at objects the controller now owns. The content is fixed at 96 bpm in 3/4.
    c = { audio.get(), updates.get(), playback.get(), content.get() };
    return arahost::ARAHostDocumentController::create (factory, "Zarn", std::move (audio), std::make_unique<Archiving>(), std::move (content),
                                                      std::move (updates), std::move (playback));
}

// All five objects are created under one edit guard. The audio source host ref is the WavSource,
// which readAudioSamples casts back through Reader; the other refs are this Track. The region
// plays the whole file from playbackStart, so 96000 samples at 48000 Hz last 2 s.
Track::Track (ARA::Host::DocumentController& dc, arahost::ARAHostModel::MusicalContext& context, const juce::File& file, const std::string& n,
              int order, double playbackStart)
    : wav (std::make_unique<WavSource> (file)), name (n), sourceID ("source-" + n), modID ("mod-" + n)
{
    const auto& r = *wav->reader;
    arahost::ARAEditGuard edit (dc);
    const ARAAudioSourceProperties sp { sizeof (sp), name.c_str(), sourceID.c_str(), (ARASampleCount) r.lengthInSamples, r.sampleRate,
                                        (ARAChannelCount) r.numChannels, kARAFalse };
    source = std::make_unique<arahost::ARAHostModel::AudioSource> (reinterpret_cast<ARAAudioSourceHostRef> (wav.get()), dc, sp);
    source->enableAudioSourceSamplesAccess (true);

    const ARARegionSequenceProperties qp { sizeof (qp), name.c_str(), order, context.getPluginRef(), nullptr };
    sequence = std::make_unique<arahost::ARAHostModel::RegionSequence> (reinterpret_cast<ARARegionSequenceHostRef> (this), dc, qp);
    const ARAAudioModificationProperties mp { sizeof (mp), nullptr, modID.c_str() };
    modification = std::make_unique<arahost::ARAHostModel::AudioModification> (reinterpret_cast<ARAAudioModificationHostRef> (this), dc, *source, mp);
    const double duration = (double) r.lengthInSamples / r.sampleRate;
    const ARAPlaybackRegionProperties rp { sizeof (rp), kARAPlaybackTransformationNoChanges, 0.0, duration, playbackStart, duration,
                                           context.getPluginRef(), sequence->getPluginRef(), name.c_str(), nullptr };
    region = std::make_unique<arahost::ARAHostModel::PlaybackRegion> (reinterpret_cast<ARAPlaybackRegionHostRef> (this), dc, *modification, rp);
}

Track::~Track()
{
    // Explicit order, region first and source last, so each object goes before the ones it depends
    // on, whatever order the members are declared in.
    region.reset();
    modification.reset();
    sequence.reset();
    source.reset();
}

// Both prepare functions use a block size of 512, the block processOffline feeds; they differ only
// in the non-realtime flag.
void prepareOffline (juce::AudioPluginInstance& instance, TestPlayHead& head)
{
    instance.setPlayHead (&head);
    instance.setNonRealtime (true);
    instance.setRateAndBufferSizeDetails (head.sampleRate, 512);
    instance.prepareToPlay (head.sampleRate, 512);
}

void prepareRealtime (juce::AudioPluginInstance& instance, TestPlayHead& head)
{
    instance.setPlayHead (&head);
    instance.setNonRealtime (false);
    instance.setRateAndBufferSizeDetails (head.sampleRate, 512);
    instance.prepareToPlay (head.sampleRate, 512);
}

// Runs 512-sample blocks, setting the play head position before each one. The last block may be
// partial: for 1000 samples the second block copies only 488. The buffer has at least two
// channels, and channel must be one of them.
std::vector<float> processOffline (juce::AudioPluginInstance& instance, TestPlayHead& head, int numSamples, int channel)
{
    constexpr int block = 512;
    head.playing = true;
    std::vector<float> out ((size_t) numSamples, 0.0f);
    juce::AudioBuffer<float> buffer (std::max (2, instance.getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < numSamples; pos += block)
    {
        buffer.clear();
        head.position = pos;
        instance.processBlock (buffer, midi);
        const int n = std::min (block, numSamples - pos);
        std::copy (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + n, out.begin() + pos);
    }
    head.playing = false;
    return out;
}

void finishOffline (juce::AudioPluginInstance& instance)
{
    instance.releaseResources();
    // Clears the play head so the instance keeps no pointer to a head that may go out of scope.
    instance.setPlayHead (nullptr);
}

std::vector<float> renderOffline (juce::AudioPluginInstance& instance, TestPlayHead& head, int numSamples, int channel)
{
    prepareOffline (instance, head);
    auto out = processOffline (instance, head, numSamples, channel);
    finishOffline (instance);
    return out;
}
void* loadedModuleSymbol (const juce::File& bundleOrModule, const char* name)
{
    const auto path = arahost::moduleBinaryForPlugin (bundleOrModule).getFullPathName();
    // RTLD_NOLOAD only finds a module that is already loaded and never loads one, so a module not
    // in the process gives null.
    void* module = ::dlopen (path.toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr)
        return nullptr;
    auto* symbol = ::dlsym (module, name);
    ::dlclose (module); // only the reference taken here
    return symbol;
}

// Reads just the left channel into a single-channel buffer; a file that cannot be read, or is
// empty, gives an empty vector.
std::vector<float> readFirstChannel (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};
    juce::AudioBuffer<float> audio (1, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, false);
    return { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() };
}

// The state from getStateInformation is XML whose IComponent child holds base64 data, which
// decodes to the plug-in's own XML state. An element named "none" is returned when any layer is
// missing.
juce::XmlElement alignerState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock blob;
    instance.getStateInformation (blob);
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
        return juce::XmlElement ("none");
    juce::MemoryBlock component;
    component.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    return xml != nullptr ? *xml : juce::XmlElement ("none");
}
} // namespace zarn::test::ara
