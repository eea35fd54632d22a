/*
 * Builds and tears down the host side of the ARA document. create makes the document controller
 * from a factory. loadSources opens the Guide, main Dub and added Dub WAV files as ARA audio
 * sources. bindPlugin and bindExtraPlugin attach plug-in instances in their roles, and the archive
 * methods move the plug-in's document state in and out of memory. Every change to sources or
 * bindings first discards the playback graph, and close drops graph, bindings, sources and
 * controller in that order.
 */
#include "align/ARASession.h"

#include "align/ARASessionPlaybackState.h"
#include "align/ArchivingController.h"
#include "align/ContentAccessController.h"
#include "align/HostAudioSource.h"
#include "align/ModelUpdateController.h"
#include "align/PlaybackController.h"
#include "ara/ARAModule.h"
#include "shared/Product.h"
#include "storage/AudioFileFacts.h"

#include <cmath>

namespace zarn::align
{
namespace ara_session_detail
{
    // Also keeps the persistent ID as a std::string, so properties can hand out a C string that
    // lives as long as the source.
    HostAudioSource::HostAudioSource (const juce::File& f, std::unique_ptr<juce::AudioFormatReader> reader, const juce::String& id)
        : AudioSourceFile (f, std::move (reader)), persistentID (id), persistentIDText (id.toStdString())
    {
    }

    // The ARA audio source is destroyed inside an edit guard on its own document controller,
    // because removing a document object is a document edit.
    HostAudioSource::~HostAudioSource()
    {
        if (araSource != nullptr)
        {
            arahost::ARAEditGuard edit (araSource->getDocumentController());
            araSource.reset();
        }
    }


    // Returns NaN rather than zero when no reader is open, so callers can tell a missing reader
    // from an empty file. Otherwise it is length over rate: for example, 480000 samples at 48000
    // Hz gives 10 s.
    double HostAudioSource::duration() const noexcept
    {
        if (getSharedReader() == nullptr)
            return std::nan ("");
        return (double) getLength() / getRate();
    }

    // The returned record points into name and persistentIDText, so the caller's name must outlive
    // every use of the record.
    ARA::ARAAudioSourceProperties HostAudioSource::properties (const std::string& name) const noexcept
    {
        // The ARA 2.0 record up to and including the 64-bit-samples flag.
        return { sizeof (ARA::ARAAudioSourceProperties),
                 name.c_str(),
                 persistentIDText.c_str(),
                 (ARA::ARASampleCount) getLength(),
                 getRate(),
                 (ARA::ARAChannelCount) getChannelCount(),
                 ARA::kARAFalse };
    }

    // Returns null for a missing file or one the WAV reader cannot open. Otherwise the new source
    // registers with the controller and enables sample access at once.
    std::unique_ptr<HostAudioSource> loadHostSource (ARA::Host::DocumentController& controller, const juce::File& file, const juce::String& id)
    {
        if (! file.existsAsFile())
            return {};
        auto reader = openWavReader (file);
        if (reader == nullptr)
            return {};

        auto source = std::make_unique<HostAudioSource> (file, std::move (reader), id);
        const auto name = file.getFileName().toStdString();
        // Registered under its file name here; loadSources later renames each source to its role.
        source->araSource = std::make_unique<arahost::ARAHostModel::AudioSource> (source->getHostRef(), controller, source->properties (name));
        source->araSource->enableAudioSourceSamplesAccess (true);
        return source;
    }
} // namespace ara_session_detail

using ara_session_detail::HostAudioSource;

namespace
{
    const char* const noDocument = "No ARA document available.";

    /** Plain ARA role flags: playback renderer, editor renderer, editor view. */
    constexpr ARA::ARAPlugInInstanceRoleFlags allRoles = ARA::kARAPlaybackRendererRole | ARA::kARAEditorRendererRole | ARA::kARAEditorViewRole;

    // Checks that the extension record has the editor-view member before reading it, then that the
    // member is set.
    bool hasEditorViewInterface (const ARA::ARAPlugInExtensionInstance* e)
    {
        return ZARN_ARA_HAS_MEMBER (e, ARA::ARAPlugInExtensionInstance, editorViewInterface) && e->editorViewInterface != nullptr;
    }

    /** Binds one instance; the extension instance, or null with the reason in why (0 no VST3, 1 no entry point, 2 refused). */
    const ARA::ARAPlugInExtensionInstance* bind (juce::AudioPluginInstance& instance, ARA::Host::DocumentController& dc,
                                                 ARA::ARAPlugInInstanceRoleFlags assigned, int& why)
    {
        auto* component = arahost::getVST3Component (instance);
        if (component == nullptr)
        {
            why = 0;
            return nullptr;
        }
        auto entry = arahost::queryPlugInEntryPoint (component);
        if (! entry)
        {
            why = 1;
            return nullptr;
        }
        // Every role is offered but only the assigned ones are claimed. why is set to 2 before
        // returning, so a null extension at this point counts as refused.
        const auto* extension = entry->bindToDocumentControllerWithRoles (dc.getRef(), allRoles, assigned);
        why = 2;
        return extension;
    }
} // namespace

ARASession::SourcePair::SourcePair() = default;

ARASession::SourcePair::~SourcePair()
{
    // Additional Dubs first, then the main Dub and the Guide.
    while (! extraDubs.empty())
        extraDubs.pop_back();
    dub.reset();
    guide.reset();
}

ARASession::ARASession() = default;

ARASession::~ARASession()
{
    close();
}

// Clears pointers only; no unbind call reaches the plug-in here.
void ARASession::forgetBindings()
{
    mainBinding = nullptr;
    mainExtension = {};
    extraBindings.clear();
}

void ARASession::destroySources()
{
    sources.reset();
}

// Graph, then bindings, then sources, then the controller they were created with.
void ARASession::close()
{
    clearPlayback();
    forgetBindings();
    destroySources();
    documentController.reset();
}

bool ARASession::create (arahost::ARAFactoryWrapper factory)
{
    // Everything tied to a previous document is closed first, so a failed create leaves the
    // session inactive.
    close();
    status = "ARA document creation failed.";

    if (! factory.isValid())
    {
        status = "No ARA factory available.";
        return false;
    }

    // Copied before the factory is moved into the controller, so the archive ID stays available
    // for storing and restoring.
    const auto* id = factory.get()->documentArchiveID;
    documentArchiveId = id != nullptr ? std::string (id) : std::string();

    using namespace ara_session_detail;
    // The controller takes ownership of the factory and of the five host-side controllers; the
    // model update controller is given this session.
    documentController = arahost::ARAHostDocumentController::create (
        std::move (factory), product::name, std::make_unique<AudioAccessController>(), std::make_unique<ArchivingController>(),
        std::make_unique<ContentAccessController> (contentTablesForAlignment()), std::make_unique<ModelUpdateController> (*this),
        std::make_unique<PlaybackController>());

    if (documentController == nullptr)
    {
        status = "Plugin did not create an ARA document controller.";
        return false;
    }
    status = "ARA document created.";
    return true;
}

// The graph and old sources go even when no document exists, so a failed call always leaves no
// sources; bindings are kept.
bool ARASession::loadSources (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs)
{
    clearPlayback();
    destroySources();
    if (documentController == nullptr)
    {
        status = noDocument;
        return false;
    }

    // Whatever fails below, the sources loaded so far go with this pair.
    auto& dc = documentController->getDocumentController();
    // sources stays null until every file has loaded and matched the Guide's rate.
    auto loaded = std::make_unique<SourcePair>();
    loaded->guide = ara_session_detail::loadHostSource (dc, guide, "tovan-helper-guide");
    loaded->dub = ara_session_detail::loadHostSource (dc, dub, "tovan-helper-dub");
    if (loaded->guide == nullptr || loaded->dub == nullptr)
    {
        status = "Could not load guide and dub audio files.";
        return false;
    }
    // Every Dub is compared with the Guide's rate, the main Dub here and the added Dubs in the
    // loop below.
    if (! sampleRatesMatch (loaded->guide->getRate(), loaded->dub->getRate()))
    {
        status = sampleRateMismatchMessage();
        return false;
    }

    for (int i = 0; i < extraDubs.size(); ++i)
    {
        // Dub numbers count from 2: extraDubs[0] becomes Dub 2.
        const int n = i + 2;
        auto extra = ara_session_detail::loadHostSource (dc, extraDubs[i], "tovan-helper-dub-" + juce::String (n));
        if (extra == nullptr)
        {
            status = "Could not load the audio file for Dub " + juce::String (n) + ".";
            return false;
        }
        if (! sampleRatesMatch (extra->getRate(), loaded->guide->getRate()))
        {
            status = sampleRateMismatchMessage();
            return false;
        }
        loaded->extraDubs.push_back (std::move (extra));
    }

    {
        // One edit block renames every source to its role (Guide, Dub, Dub 2 and so on), replacing
        // the file names used at load.
        arahost::ARAEditGuard edit (dc);
        loaded->guide->araSource->update (loaded->guide->properties ("Guide"));
        loaded->dub->araSource->update (loaded->dub->properties ("Dub"));
        for (size_t i = 0; i < loaded->extraDubs.size(); ++i)
            loaded->extraDubs[i]->araSource->update (loaded->extraDubs[i]->properties ("Dub " + std::to_string (i + 2)));
    }

    // The session owns the new sources only from here; the status text reports the main Dub's
    // format.
    sources = std::move (loaded);
    const auto& g = *sources->guide;
    const auto& d = *sources->dub;
    juce::String text;
    text << "Guide + dub audio sources loaded.\n"
         << "Sample rate: " << juce::String ((juce::int64) std::llround (d.getRate())) << " Hz\n"
         << "Bit depth: " << juce::String (d.getBitsPerSample()) << "\n"
         << "Channels: " << juce::String (d.getChannelCount()) << "\n"
         << "Guide: " << g.getPath() << "\n"
         << "Dub:   " << d.getPath() << "\n"
         << "Guide samples: " << juce::String (g.getLength()) << "\n"
         << "Dub samples:   " << juce::String (d.getLength());
    for (size_t i = 0; i < sources->extraDubs.size(); ++i)
    {
        const auto& e = *sources->extraDubs[i];
        text << "\nDub " << juce::String ((int) i + 2) << ": " << e.getPath() << " (" << juce::String (e.getLength()) << " samples)";
    }
    status = text;
    return true;
}

// The earlier binding and graph are dropped before any check, so even a failed call leaves the
// session unbound.
bool ARASession::bindPlugin (juce::AudioPluginInstance& instance)
{
    clearPlayback();
    forgetBindings();
    if (documentController == nullptr)
    {
        status = noDocument;
        return false;
    }

    int why = 0;
    const auto* extension = bind (instance, documentController->getDocumentController(), allRoles, why);
    if (extension == nullptr)
    {
        // Indexed by the why value from bind: 0, 1 or 2.
        const char* reasons[] { "Plugin is not a VST3 instance.", "Plugin does not expose ARA IPlugInEntryPoint2.",
                                "Plugin did not bind to the ARA document." };
        status = reasons[why];
        return false;
    }

    mainBinding = extension;
    // The raw pointer marks the binding; the wrapper gives typed access to its renderer and
    // editor-view interfaces.
    mainExtension = arahost::ARAHostModel::PlugInExtensionInstance (extension);
    status = juce::String ("Plugin bound to ARA document")
             + (hasEditorViewInterface (extension) ? " (editor view available)." : " (no editor view interface).");
    return true;
}

// Earlier extra bindings are kept and each success appends, so calls go in Dub order: the first
// binds Dub 2, the next Dub 3.
bool ARASession::bindExtraPlugin (juce::AudioPluginInstance& instance)
{
    clearPlayback();
    const juce::String n ((int) extraBindings.size() + 2);
    if (documentController == nullptr || mainBinding == nullptr)
    {
        status = "Bind the editor instance before the instance for Dub " + n + ".";
        return false;
    }

    int why = 0;
    // Extra instances take only the playback renderer role.
    const auto* extension = bind (instance, documentController->getDocumentController(), ARA::kARAPlaybackRendererRole, why);
    if (extension == nullptr)
    {
        const char* reasons[] { " is not a VST3 instance.", " does not expose ARA IPlugInEntryPoint2.", " did not bind to the ARA document." };
        status = "The instance for Dub " + n + reasons[why];
        return false;
    }

    extraBindings.push_back (extension);
    status = "Instance for Dub " + n + " bound to the ARA document.";
    return true;
}

void ARASession::unbindPlugin()
{
    clearPlayback();
    forgetBindings();
}

// The document and bindings stay, so new clips can be loaded into the same bound session.
void ARASession::releaseClips()
{
    clearPlayback();
    destroySources();
    status = "Guide and Dub released. The VocAlign session is waiting for the next clips.";
}

// Unlike releaseClips, this also forgets the bindings; the document controller stays.
void ARASession::clearLoadedClips()
{
    clearPlayback();
    forgetBindings();
    destroySources();
    status = "Guide and Dub cleared. Waiting for the next clips from Live.";
}

// Returns false with the status untouched when no document exists. On a plug-in failure, out is
// left as it was.
bool ARASession::storeEngineArchive (juce::MemoryBlock& out)
{
    if (documentController == nullptr)
        return false;

    // The archive carries the document archive ID copied in create.
    ara_session_detail::MemoryArchive archive;
    archive.documentArchiveId = documentArchiveId;
    if (! documentController->getDocumentController().storeObjectsToArchive (archive.writerRef(), nullptr))
    {
        status = "The plug-in did not store its session data.";
        return false;
    }
    out.replaceAll (archive.bytes.data(), archive.bytes.size());
    return true;
}

bool ARASession::restoreEngineArchive (const juce::MemoryBlock& in)
{
    // An empty block returns false with the status unchanged.
    if (documentController == nullptr || in.isEmpty())
        return false;

    ara_session_detail::MemoryArchive archive;
    archive.documentArchiveId = documentArchiveId;
    const auto* bytes = static_cast<const uint8_t*> (in.getData());
    archive.bytes.assign (bytes, bytes + in.getSize());

    auto& dc = documentController->getDocumentController();
    bool restored = false;
    {
        // Restoring replaces document objects, so it runs inside an edit guard.
        arahost::ARAEditGuard edit (dc);
        restored = dc.restoreObjectsFromArchive (archive.readerRef(), nullptr);
    }
    if (! restored)
        status = "The plug-in did not take the session data.";
    return restored;
}

//==============================================================================
const HostAudioSource* ARASession::dubSource (int dub) const
{
    if (sources == nullptr)
        return nullptr;
    // Dub 1 and anything below, including 0 and negatives, mean the main Dub. Dub n from 2 maps to
    // extraDubs[n - 2], so Dub 3 is index 1; past the end gives null.
    if (dub <= 1)
        return sources->dub.get();
    const auto index = (size_t) (dub - 2);
    return index < sources->extraDubs.size() ? sources->extraDubs[index].get() : nullptr;
}

int ARASession::getDubCount() const
{
    // Zero without sources, otherwise the main Dub plus each added one.
    return sources == nullptr ? 0 : 1 + (int) sources->extraDubs.size();
}

juce::int64 ARASession::getSampleCount() const
{
    return sources != nullptr && sources->dub != nullptr ? sources->dub->getLength() : 0;
}

juce::int64 ARASession::getDubSampleCount (int dub) const
{
    auto* s = dubSource (dub);
    return s != nullptr ? s->getLength() : 0;
}

double ARASession::getSampleRate() const
{
    return sources != nullptr && sources->dub != nullptr ? sources->dub->getRate() : 0.0;
}

int ARASession::getBitsPerSample() const
{
    if (sources == nullptr)
        return 0;
    return wavBitsPerSample (sources->dub != nullptr ? sources->dub->getBitsPerSample() : 0);
}

int ARASession::getChannelCount() const
{
    // Reports 1 channel when nothing is loaded, but 0 when sources exist without a main Dub.
    if (sources == nullptr)
        return 1;
    return sources->dub != nullptr ? sources->dub->getChannelCount() : 0;
}

juce::String ARASession::getAudioReadDiagnostics() const
{
    std::vector<const ara_session_detail::AudioSourceFile*> list;
    // Order is Guide, main Dub, then added Dubs; the list is empty when nothing is loaded.
    if (sources != nullptr)
    {
        list.push_back (sources->guide.get());
        list.push_back (sources->dub.get());
        for (auto& e : sources->extraDubs)
            list.push_back (e.get());
    }
    return ara_session_detail::audioReadDiagnostics (list);
}
} // namespace zarn::align
