/*
 * Runs one ARA session for an EDIT clip around a VST3 instance. HostAudioSource wraps a file
 * reader and creates the ARA audio source. Each holder creates one ARA model object and passes its
 * own address as the host ref. openSession builds a fresh instance and a document controller with
 * the edit_ara controllers, then creates the model graph inside one edit. It then binds the
 * plug-in extension, registers the region with the renderers and prepares the instance.
 * closeSession undoes this in reverse order, and waitForAnalysis polls the document while pumping
 * model updates. All state lives in the shared impl record.
 */
#include "edit/EditAraDocument.h"

#include "ara/ARAModule.h"
#include "edit/EditAraEditorWindow.h"
#include "edit/EditAraTransport.h"

#include <cmath>

namespace zarnedit
{
namespace edit_ara
{
    //==============================================================================
    HostAudioSource::HostAudioSource (const juce::File& f, std::unique_ptr<juce::AudioFormatReader> reader, const juce::String& id)
        : ReadableAudioSource (std::move (reader)),
          file (f),
          fullPath (f.getFullPathName()),
          name (f.getFileNameWithoutExtension()),
          persistentId (id),
          nameText (name.toStdString()),
          persistentIdText (id.toStdString())
    {
    }

    // ARA model objects must be destroyed inside an edit of their document, so the guard is opened
    // on the source's own document controller before the reset. A source that never got its ARA
    // side needs no edit.
    HostAudioSource::~HostAudioSource()
    {
        if (araSource != nullptr)
        {
            arahost::ARAEditGuard edit (araSource->getDocumentController());
            araSource.reset();
        }
    }

    // Gives a fresh reader on each call, or none once the file no longer exists.
    std::unique_ptr<juce::AudioFormatReader> HostAudioSource::createReader() const
    {
        if (! file.existsAsFile())
            return {};
        return std::unique_ptr<juce::AudioFormatReader> (formats().createReaderFor (file));
    }

    // Length, rate and channel count come from the reader given at construction. The name and id
    // pointers point into std::string members, so they stay valid for the life of this object. The
    // last field declines 64-bit samples.
    void HostAudioSource::createAraSource (ARA::Host::DocumentController& dc)
    {
        const ARA::ARAAudioSourceProperties properties { sizeof (ARA::ARAAudioSourceProperties),
                                                         nameText.c_str(),
                                                         persistentIdText.c_str(),
                                                         (ARA::ARASampleCount) getLength(),
                                                         getRate(),
                                                         (ARA::ARAChannelCount) getChannelCount(),
                                                         ARA::kARAFalse };
        araSource = std::make_unique<arahost::ARAHostModel::AudioSource> (getHostRef(), dc, properties);
        // Sample access is enabled right away, so the plug-in can read through the audio access
        // controller, whose callbacks update the shared stats.
        araSource->enableAudioSourceSamplesAccess (true);
    }


    //==============================================================================
    MusicalContextHolder::MusicalContextHolder (ARA::Host::DocumentController& dc)
    {
        // The host ref is this holder's address, so the holder must not move while the context
        // lives; openSession keeps it in a unique_ptr. Order index 0, no colour.
        const ARA::ARAMusicalContextProperties p { sizeof (p), "Zarn", 0, nullptr };
        context = std::make_unique<arahost::ARAHostModel::MusicalContext> (reinterpret_cast<ARA::ARAMusicalContextHostRef> (this), dc, p);
    }

    // The sequence refers to the context by its plug-in ref, so the context must be created first.
    RegionSequenceHolder::RegionSequenceHolder (ARA::Host::DocumentController& dc, MusicalContextHolder& c) : musicalContext (c)
    {
        const ARA::ARARegionSequenceProperties p { sizeof (p), name.c_str(), 0, c.context->getPluginRef(), nullptr };
        sequence = std::make_unique<arahost::ARAHostModel::RegionSequence> (reinterpret_cast<ARA::ARARegionSequenceHostRef> (this), dc, p);
    }

    // Precondition: createAraSource has already run on source, because the modification is built
    // on *source.araSource.
    AudioModificationHolder::AudioModificationHolder (ARA::Host::DocumentController& dc, HostAudioSource& source)
    {
        const ARA::ARAAudioModificationProperties p { sizeof (p), nullptr, persistentId.c_str() };
        modification = std::make_unique<arahost::ARAHostModel::AudioModification> (reinterpret_cast<ARA::ARAAudioModificationHostRef> (this), dc,
                                                                                  *source.araSource, p);
    }

    PlaybackRegionHolder::PlaybackRegionHolder (ARA::Host::DocumentController& dc, AudioModificationHolder& m, MusicalContextHolder& c,
                                                RegionSequenceHolder& s, double startSeconds, double durationSeconds)
        : start (startSeconds), duration (durationSeconds)
    {
        // No transformation. The region plays the modification from 0 for its whole duration,
        // placed at start on the playback time line. For example, a clip start of 96000 samples at
        // 48000 Hz gives a start of 2.0 s.
        const ARA::ARAPlaybackRegionProperties p { sizeof (p),
                                                   ARA::kARAPlaybackTransformationNoChanges,
                                                   0.0,
                                                   duration,
                                                   start,
                                                   duration,
                                                   c.context->getPluginRef(),
                                                   s.sequence->getPluginRef(),
                                                   name.c_str(),
                                                   nullptr };
        region = std::make_unique<arahost::ARAHostModel::PlaybackRegion> (reinterpret_cast<ARA::ARAPlaybackRegionHostRef> (this), dc,
                                                                         *m.modification, p);
    }

    //==============================================================================
    void AudioAccessController::readerCreated (zarn::aracontrollers::ReadableAudioSource*, bool) noexcept { ++stats.readerCount; }
    void AudioAccessController::readRequested (zarn::aracontrollers::ReadableAudioSource*) noexcept { ++stats.readCount; }
    void AudioAccessController::read64BitRefused (zarn::aracontrollers::ReadableAudioSource*, int64_t, int64_t) noexcept { ++stats.refusedCount; }

    // Adds the sample count of every finished read, whatever the flags say.
    void AudioAccessController::readFinished (zarn::aracontrollers::ReadableAudioSource*, bool, int64_t, int64_t count, bool) noexcept
    {
        stats.sampleCount += (std::uint64_t) count;
    }

    // Only the started and completed states are counted; progress reports in between are ignored.
    void ModelUpdateController::notifyAudioSourceAnalysisProgress (ARA::ARAAudioSourceHostRef, ARA::ARAAnalysisProgressState state, float) noexcept
    {
        if (state == ARA::kARAAnalysisProgressStarted)
            ++analysisStarted;
        else if (state == ARA::kARAAnalysisProgressCompleted)
            ++analysisCompleted;
    }

    // Builds two tempo entries that fix one tempo: 0 s at quarter 0, and the time of quarter 4. At
    // 120 bpm that time is 240 / 120 = 2.0 s; a tempo of 0 falls back to the same 2.0 s. The
    // second bar signature sits one bar later, at n * 4 / d quarters: 3/4 and 6/8 both give 3.0.
    // Values of 0 or less in the signature fall back to 4/4.
    zarn::aracontrollers::ContentTables contentTablesFor (const MusicalTiming& timing) noexcept
    {
        const int n = timing.numerator > 0 ? timing.numerator : 4;
        const int d = timing.denominator > 0 ? timing.denominator : 4;
        zarn::aracontrollers::ContentTables t;
        t.tempo[0] = { 0.0, 0.0 };
        t.tempo[1] = { timing.bpm > 0 ? 240.0 / timing.bpm : 2.0, 4.0 };
        t.barSignatures[0] = { n, d, 0.0 };
        t.barSignatures[1] = { n, d, n * 4.0 / d };
        return t;
    }

    // Every other scope is flagged as unchanged, so the plug-in is told that only the tempo and
    // bar content of the context changed.
    void announceTimingChange (MusicalContextHolder& holder)
    {
        constexpr auto flags = ARA::kARAContentUpdateSignalScopeRemainsUnchanged | ARA::kARAContentUpdateNoteScopeRemainsUnchanged
                               | ARA::kARAContentUpdateTuningScopeRemainsUnchanged | ARA::kARAContentUpdateHarmonicScopeRemainsUnchanged;
        arahost::ARAEditGuard edit (holder.context->getDocumentController());
        holder.context->notifyContentChanged (nullptr, flags); // no range: the whole time line
    }
} // namespace edit_ara

namespace
{
    // Rounds a rate to whole hertz for messages: 44100.4 gives "44100".
    juce::String wholeHz (double rate) { return juce::String ((juce::int64) std::llround (rate)); }

    /** Scans the bundle as loading does: the registry's scan, else every type in the file. */
    void describeBundle (juce::VST3PluginFormat& format, const juce::File& bundle, juce::OwnedArray<juce::PluginDescription>& out)
    {
        {
            // The temporary list goes out of scope before the fallback runs. The fallback is used
            // only when the registry scan finds nothing.
            juce::KnownPluginList list;
            list.scanAndAddFile (bundle.getFullPathName(), true, out, format);
        }
        if (out.isEmpty())
            format.findAllTypesForFile (out, bundle.getFullPathName());
    }

    // True when any content type is still being analysed, or when there is no session at all.
    bool anyAnalysisIncomplete (const EditAraHost& host) { return ! host.isAnalysisComplete(); }
} // namespace

// Builds the session step by step. Any failure after the first two checks goes through fail, which
// closes the partial session again and leaves one sentence in status.
bool EditAraHost::openSession (const ClipPlacement& placementToUse)
{
    auto& d = *impl;
    // The stored instance and factory are what show that a plug-in was loaded; the instance itself
    // is replaced below.
    if (d.instance == nullptr || ! d.factory.isValid())
    {
        d.status = "Load a plug-in before opening a session.";
        return false;
    }
    if (! placementToUse.file.existsAsFile())
    {
        d.status = "Prepared source not found: " + placementToUse.file.getFullPathName();
        return false;
    }

    // Tears down any earlier session first. This also retires the current instance, so a new one
    // is created further down.
    closeSession();
    const auto fail = [&] (const juce::String& sentence)
    {
        closeSession();
        d.status = sentence;
        return false;
    };

    // A fresh instance for the new document: an instance binds only once.
    if (d.bundleFile == juce::File() || ! d.factory.isValid())
        return fail ("No plug-in available to reopen a session with.");
    {
        juce::OwnedArray<juce::PluginDescription> descriptions;
        describeBundle (d.format, d.bundleFile, descriptions);
        if (descriptions.isEmpty())
            return fail ("Could not re-scan the plug-in to reopen a session.");
        juce::String error;
        // The first description of the bundle is used, at the host's stored sample rate and block
        // size.
        d.instance = d.format.createInstanceFromDescription (*descriptions[0], d.sampleRate, d.blockSize, error);
        if (d.instance == nullptr)
            return fail ("Could not re-instantiate the plug-in: " + error);
    }
    // Each session gets its own play head, which reads d.timing.
    d.playHead = std::make_unique<edit_ara::HostPlayHead> (d.sampleRate, &d.timing);
    d.instance->setPlayHead (d.playHead.get());

    // d.timing must hold the clip's tempo and signature before contentTablesFor reads it for the
    // content access controller.
    edit_ara::applyTiming (d.timing, placementToUse.tempo, placementToUse.signatureNumerator, placementToUse.signatureDenominator);

    {
        auto modelUpdates = std::make_unique<edit_ara::ModelUpdateController>();
        // A raw pointer is kept because ownership moves into create. d.modelUpdates is set only
        // once the controller exists and stays null otherwise.
        auto* updates = modelUpdates.get();
        d.documentController = arahost::ARAHostDocumentController::create (
            d.factory, "Zarn", std::make_unique<edit_ara::AudioAccessController> (d.accessStats), std::make_unique<edit_ara::ArchivingController>(),
            std::make_unique<zarn::aracontrollers::ContentAccessController> (edit_ara::contentTablesFor (d.timing)), std::move (modelUpdates),
            std::make_unique<edit_ara::PlaybackController> (d));
        if (d.documentController == nullptr)
        {
            d.modelUpdates = nullptr;
            return fail ("Plug-in did not create an ARA document controller.");
        }
        d.modelUpdates = updates;
    }
    auto& dc = d.documentController->getDocumentController();

    // This reader is later handed to the audio source. Its rate and channel count are checked
    // against the placement first.
    std::unique_ptr<juce::AudioFormatReader> reader (edit_ara::formats().createReaderFor (placementToUse.file));
    if (reader == nullptr)
        return fail ("Could not read " + placementToUse.file.getFileName()
                     + " (supported: WAV, AIFF, CAF, FLAC, and other formats CoreAudio can read).");

    const double fileRate = reader->sampleRate;
    const auto fileLength = (juce::int64) reader->lengthInSamples;
    const int fileChannels = (int) reader->numChannels;
    // Allows 0.5 Hz of difference: 44100 against 44100.3 passes, 48000 against 44100 fails. The
    // check is skipped when the placement gives no rate.
    if (placementToUse.sampleRate > 0 && std::abs (placementToUse.sampleRate - fileRate) > 0.5)
        return fail ("Prepared source is " + wholeHz (fileRate) + " Hz but the session is " + wholeHz (placementToUse.sampleRate) + " Hz.");
    if (fileChannels > 2)
        return fail ("Prepared source has " + juce::String (fileChannels) + " channels; EDIT supports mono and stereo only.");

    d.audioSource = std::make_unique<edit_ara::HostAudioSource> (placementToUse.file, std::move (reader), "edit-poc-clip");
    d.audioSource->createAraSource (dc);

    // A zero rate gives a start and duration of 0 instead of a division by zero.
    const double start = fileRate > 0 ? (double) placementToUse.clipStartSample / fileRate : 0.0;
    const double duration = fileRate > 0 ? (double) fileLength / fileRate : 0.0;
    {
        // All four objects are created inside one edit. The order is context, sequence,
        // modification, then region, because each one refers to those before it.
        arahost::ARAEditGuard edit (dc);
        d.musicalContext = std::make_unique<edit_ara::MusicalContextHolder> (dc);
        d.regionSequence = std::make_unique<edit_ara::RegionSequenceHolder> (dc, *d.musicalContext);
        d.audioModification = std::make_unique<edit_ara::AudioModificationHolder> (dc, *d.audioSource);
        d.playbackRegion = std::make_unique<edit_ara::PlaybackRegionHolder> (dc, *d.audioModification, *d.musicalContext, *d.regionSequence, start,
                                                                             duration);
    }

    auto* component = arahost::getVST3Component (*d.instance);
    if (component == nullptr)
        return fail ("Plug-in is not a VST3 instance.");
    {
        auto entry = arahost::queryPlugInEntryPoint (component);
        if (! entry)
            return fail ("Plug-in does not expose ARA IPlugInEntryPoint2.");
        // The same three roles are both known and assigned, so the plug-in acts as playback
        // renderer, editor renderer and editor view.
        constexpr auto roles = ARA::kARAPlaybackRendererRole | ARA::kARAEditorRendererRole | ARA::kARAEditorViewRole;
        d.extension = entry->bindToDocumentControllerWithRoles (dc.getRef(), roles, roles);
    }
    if (d.extension == nullptr)
        return fail ("Plug-in did not bind to the ARA document.");

    const arahost::ARAHostModel::PlugInExtensionInstance extension (d.extension);
    // A playback renderer is required; an editor renderer is added only when the plug-in offers
    // one.
    if (! extension.getPlaybackRendererInterface().isValid())
        return fail ("Plug-in provided no playback renderer.");
    using arahost::ARAHostModel::PlaybackRegionRegistry;
    d.playbackRenderer = std::make_unique<PlaybackRegionRegistry<ARA::Host::PlaybackRenderer>> (extension.getPlaybackRendererInterface());
    d.playbackRenderer->add (*d.playbackRegion->region);
    if (extension.getEditorRendererInterface().isValid())
    {
        d.editorRenderer = std::make_unique<PlaybackRegionRegistry<ARA::Host::EditorRenderer>> (extension.getEditorRendererInterface());
        d.editorRenderer->add (*d.playbackRegion->region);
    }

    // Records the timing announced to the plug-in, with the same fallbacks the content tables use:
    // 120 bpm and 4/4. closeSession resets it to -1.
    d.appliedTiming = { d.timing.bpm > 0 ? d.timing.bpm : 120.0, d.timing.numerator > 0 ? d.timing.numerator : 4,
                        d.timing.denominator > 0 ? d.timing.denominator : 4 };
    edit_ara::announceTimingChange (*d.musicalContext);

    {
        auto layout = d.instance->getBusesLayout();
        // The first input and output bus follow the file: mono for one channel, stereo otherwise.
        const auto set = fileChannels > 1 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        if (! layout.inputBuses.isEmpty())
            layout.inputBuses.getReference (0) = set;
        if (! layout.outputBuses.isEmpty())
            layout.outputBuses.getReference (0) = set;
        d.instance->setBusesLayout (layout);
    }
    // The rate and block size are set before prepareToPlay is called.
    d.instance->setRateAndBufferSizeDetails (d.sampleRate, d.blockSize);
    d.instance->prepareToPlay (d.sampleRate, d.blockSize);

    // The stored placement takes the file's real rate and channel count in place of the requested
    // ones.
    d.placement = placementToUse;
    d.placement.sampleRate = fileRate;
    d.placement.channels = fileChannels;
    // The buffers always have at least two channels, even for a mono instance.
    const int bufferChannels = std::max (2, d.instance->getTotalNumOutputChannels());
    d.renderBuffer.setSize (bufferChannels, d.blockSize);
    d.refreshBuffer.setSize (bufferChannels, d.blockSize);

    juce::Logger::outputDebugString ("EDIT ARA: buses in=" + juce::String (d.instance->getTotalNumInputChannels())
                                     + " out=" + juce::String (d.instance->getTotalNumOutputChannels())
                                     + " latency=" + juce::String (d.instance->getLatencySamples())
                                     + " editorRenderer=" + (d.editorRenderer != nullptr ? "1" : "0")
                                     + " playbackRenderer=" + (d.playbackRenderer != nullptr ? "1" : "0"));

    const auto* factory = d.factory.get();
    // Analysis is requested only for content types that the factory declares it can analyse.
    if (factory->analyzeableContentTypesCount > 0 && factory->analyzeableContentTypes != nullptr)
        dc.requestAudioSourceContentAnalysis (d.audioSource->araSource->getPluginRef(), factory->analyzeableContentTypesCount,
                                              factory->analyzeableContentTypes);

    notifyEditorSelection();

    d.status = "ARA session open: " + d.pluginName + "  |  clip " + juce::String (fileLength) + " samples @ " + wholeHz (fileRate) + " Hz"
               + "  |  project start " + juce::String (placementToUse.clipStartSample);
    return true;
}

void EditAraHost::closeSession()
{
    auto& d = *impl;
    // The editor window goes first, before anything it might use is torn down.
    edit_ara::deleteEditorWindow (d); // the plug-in's editor goes before its instance
    d.hostPlaying = false;
    // releaseResources runs before the model objects are torn down.
    if (d.instance != nullptr)
        d.instance->releaseResources();

    // The region is taken out of both renderers before it is destroyed.
    if (d.documentController != nullptr)
    {
        if (d.playbackRegion != nullptr)
        {
            if (d.playbackRenderer != nullptr)
                d.playbackRenderer->remove (*d.playbackRegion->region);
            if (d.editorRenderer != nullptr)
                d.editorRenderer->remove (*d.playbackRegion->region);
        }
        // Children before parents, all inside one edit of the document.
        arahost::ARAEditGuard edit (d.documentController->getDocumentController());
        d.playbackRegion.reset();
        d.audioModification.reset();
        d.regionSequence.reset();
        d.musicalContext.reset();
        d.audioSource.reset();
    }
    // Without a document controller no model object can exist.
    d.playbackRegion.reset();
    d.audioModification.reset();
    d.regionSequence.reset();
    d.musicalContext.reset();
    d.audioSource.reset();

    // Renderers are dropped after the model objects. The extension pointer and the update pointer
    // are cleared before the document controller that owns them is destroyed.
    d.playbackRenderer.reset();
    d.editorRenderer.reset();
    d.modelUpdates = nullptr;
    d.extension = nullptr;
    d.documentController.reset();
    // A value of -1 means no timing has been announced.
    d.appliedTiming = { -1.0, -1, -1 };
    // A handler of the plug-in's may still be due in this turn of the message loop, though
    // its editor went above: the instance goes on a later turn.
    d.retirement.retire (std::move (d.instance), d.factory);
    d.playHead.reset();
}

// Lets the plug-in deliver its queued model updates to ModelUpdateController; does nothing without
// a document.
void EditAraHost::pumpModelUpdates()
{
    if (impl->documentController != nullptr)
        impl->documentController->getDocumentController().notifyModelUpdates();
}

// False without a session. True when the factory declares no analysable types. Otherwise every
// declared type must report its analysis as complete.
bool EditAraHost::isAnalysisComplete() const
{
    const auto& d = *impl;
    if (d.documentController == nullptr || d.audioSource == nullptr || d.audioSource->araSource == nullptr)
        return false;
    const auto* factory = d.factory.get();
    if (factory == nullptr || factory->analyzeableContentTypesCount == 0 || factory->analyzeableContentTypes == nullptr)
        return true;
    auto& dc = d.documentController->getDocumentController();
    for (ARA::ARASize i = 0; i < factory->analyzeableContentTypesCount; ++i)
        if (dc.isAudioSourceContentAnalysisIncomplete (d.audioSource->araSource->getPluginRef(), factory->analyzeableContentTypes[i]))
            return false;
    return true;
}

bool EditAraHost::waitForAnalysis (int timeoutMs)
{
    auto& d = *impl;
    if (d.documentController == nullptr || d.audioSource == nullptr)
        return false;

    const auto began = juce::Time::getMillisecondCounter();
    // The deadline is computed in 64 bits so that adding the timeout cannot wrap the 32-bit
    // counter. With 20 ms sleeps, a timeout of 5000 ms allows roughly 250 polls at most.
    const auto deadline = (juce::int64) began + timeoutMs;
    int polls = 0;
    bool everIncomplete = false;
    bool complete = false;
    while ((juce::int64) juce::Time::getMillisecondCounter() < deadline)
    {
        // Checks before and after each pump, so everIncomplete records whether the plug-in ever
        // reported unfinished work, even when the first pump finishes it.
        if (anyAnalysisIncomplete (*this)) // also when the document is gone
            everIncomplete = true;
        ++polls;
        pumpModelUpdates();
        if (! anyAnalysisIncomplete (*this))
        {
            complete = true;
            break;
        }
        juce::Thread::sleep (20);
    }

    if (! complete)
    {
        d.status = "Analysis did not complete within " + juce::String (timeoutMs) + " ms.";
        return false;
    }

    // Let the plug-in's last reports of the analysis arrive.
    for (int i = 0; i < 15; ++i)
    {
        pumpModelUpdates();
        juce::Thread::sleep (20);
    }

    // Reads any counter through a member pointer, and gives 0 when the update controller is gone.
    const auto count = [&] (std::atomic<std::uint64_t> edit_ara::ModelUpdateController::*counter)
    { return juce::String ((juce::int64) (d.modelUpdates != nullptr ? (d.modelUpdates->*counter).load() : 0)); };
    d.status = "Analysis complete for " + d.pluginName + " after " + juce::String ((juce::int64) (juce::Time::getMillisecondCounter() - began))
               + " ms, " + juce::String (polls) + " poll(s); analysis was ever reported incomplete: " + (everIncomplete ? "yes" : "NO")
               + "; model updates: analysisStarted=" + count (&edit_ara::ModelUpdateController::analysisStarted)
               + " analysisCompleted=" + count (&edit_ara::ModelUpdateController::analysisCompleted)
               + " sourceContentChanged=" + count (&edit_ara::ModelUpdateController::sourceContentChanged)
               + " modificationChanged=" + count (&edit_ara::ModelUpdateController::modificationChanged);
    return true;
}

bool EditAraHost::notifyEditorSelection()
{
    auto& d = *impl;
    const arahost::ARAHostModel::PlugInExtensionInstance extension (d.extension);
    const auto view = extension.getEditorViewInterface();
    if (! view.isValid() || d.playbackRegion == nullptr || d.regionSequence == nullptr)
    {
        d.status = "No editor view to notify.";
        return false;
    }
    // The selection is the session's single region and its sequence; the trailing null means no
    // time range is selected.
    const ARA::ARAPlaybackRegionRef regions[] { d.playbackRegion->region->getPluginRef() };
    const ARA::ARARegionSequenceRef sequences[] { d.regionSequence->sequence->getPluginRef() };
    const ARA::ARAViewSelection selection { sizeof (ARA::ARAViewSelection), 1, regions, 1, sequences, nullptr };
    view.notifySelection (&selection);
    return true;
}

juce::String EditAraHost::getAudioAccessReport() const
{
    const auto& s = impl->accessStats;
    // Each counter is loaded once; the four values are read one after another, so they are not a
    // single snapshot.
    return "readers=" + juce::String ((juce::int64) s.readerCount.load()) + " reads=" + juce::String ((juce::int64) s.readCount.load())
           + " samples=" + juce::String ((juce::int64) s.sampleCount.load()) + " refused=" + juce::String ((juce::int64) s.refusedCount.load());
}
} // namespace zarnedit
