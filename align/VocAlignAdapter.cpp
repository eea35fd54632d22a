/*
 * Implements the VocAlign adapter's choice of integration and its session life cycle: selecting a
 * plug-in, creating the ARA factory and document, reusing an open document for new clips or else
 * rebuilding the instances and bindings, and preparing the editor instance. Every failure goes
 * through fail, which sets both the caller's error and the status sentence. Instance destruction
 * and creation are bracketed by instancesAboutToEnd and instancesChanged, so the ending callback
 * runs while the instances still live and the generation moves after. reloadSession tries reuse
 * first; a failed reuse closes everything and falls into the rebuild.
 */
#include "align/VocAlignAdapter.h"

#include "discovery/IntegrationCatalog.h"
#include "storage/AudioFileFacts.h"

namespace zarn::align
{
using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;

namespace
{
    // Block size used when preparing a reused session; prepareForEditor takes its block size from
    // the caller instead.
    constexpr int reuseBlockSize = 512;

    juce::String orNothing (const juce::String& name) { return name.isNotEmpty() ? name : juce::String ("nothing"); }

    // A clip counts as loaded from the file when its file name matches, the path not being
    // compared, and its duration is positive.
    bool holds (const ARASession::ClipInfo& info, const juce::File& file)
    {
        return info.fileName == file.getFileName() && info.duration > 0;
    }
} // namespace

bool isVocAlignIntegrationId (const std::string& id)
{
    return id == vocAlign7Id || id == vocAlignProId || id == vocAlignStandardId;
}

bool isVocAlign7Id (const std::string& id)
{
    return id == vocAlign7Id;
}

// Requires the align module, a VocAlign id, a non-empty qualified version, the supported or ready
// state, and compatible status.
bool isQualifiedVocAlignDescriptor (const AdapterDescriptor& d)
{
    return d.module == ModuleId::align && isVocAlignIntegrationId (d.integrationId) && ! d.qualifiedVersion.empty()
           && (d.state == IntegrationState::supported || d.state == IntegrationState::ready) && d.compatibility == CompatibilityStatus::compatible;
}

//==============================================================================
VocAlignAdapter::VocAlignAdapter() = default;

VocAlignAdapter::~VocAlignAdapter()
{
    shutdown();
}

bool VocAlignAdapter::fail (juce::String& error, const juce::String& sentence)
{
    error = sentence;
    statusText = sentence;
    return false;
}

// The callback runs only while an instance exists.
void VocAlignAdapter::instancesAboutToEnd()
{
    if (host.hasInstance() && instancesEnding)
        instancesEnding();
}

void VocAlignAdapter::closeDocumentAndHost()
{
    // The generation moves only when an instance existed before the shutdown.
    const bool had = host.hasInstance();
    instancesAboutToEnd();
    // The document closes before the host shuts down, because bound instances must outlive their
    // bindings.
    session.close();
    host.shutdown();
    if (had)
        instancesChanged();
}

juce::String VocAlignAdapter::status() const
{
    // A stored sentence wins; otherwise the document's status is used if it is non-empty, then the
    // host's.
    if (statusText.isNotEmpty())
        return statusText;
    const auto documentStatus = session.getStatus();
    return documentStatus.isNotEmpty() ? documentStatus : host.getStatus();
}

//==============================================================================
bool VocAlignAdapter::selectIntegration (const DiscoveredPlugin& plugin, juce::String& error)
{
    error.clear();

    AdapterDescriptor candidate;
    candidate.module = plugin.module;
    candidate.integrationId = plugin.integrationId.toStdString();
    candidate.qualifiedVersion = plugin.qualifiedVersion.toStdString();
    candidate.state = plugin.state;
    candidate.compatibility = plugin.compatibility;

    // A VocAlign entry in the unsupportedVersion state with a version string is accepted alongside
    // qualified ones. ARA capability is required in both cases.
    const bool untestedVersion = candidate.module == ModuleId::align && isVocAlignIntegrationId (candidate.integrationId)
                                 && ! candidate.qualifiedVersion.empty() && candidate.state == IntegrationState::unsupportedVersion;
    if (! plugin.araCapable || ! (isQualifiedVocAlignDescriptor (candidate) || untestedVersion))
    {
        error = "Only an installed VocAlign integration can be selected.";
        return false;
    }

    const auto identifier = plugin.description.fileOrIdentifier;
    // Switching to another plug-in file is refused while a document or an instance is open;
    // reselecting the same file is allowed.
    if (hasSelectedIntegration() && identifier != description.fileOrIdentifier && (session.isActive() || host.hasInstance()))
    {
        error = "Integration change rejected while the current ALIGN session is active.";
        return false;
    }

    // Reselecting the identical file, id and version changes nothing, not even the status text.
    if (hasSelectedIntegration() && identifier == description.fileOrIdentifier && candidate.integrationId == selected.integrationId
        && candidate.qualifiedVersion == selected.qualifiedVersion)
        return true;

    // Selection builds nothing; the factory and document come later, in ensureFactory.
    description = plugin.description;
    selected = candidate;
    statusText = "Selected " + plugin.integrationId + " " + plugin.qualifiedVersion;
    return true;
}

void VocAlignAdapter::setClipPlaybackPlacement (double guideStart, double dubStart)
{
    session.setPlaybackPlacement (guideStart, dubStart);
}

//==============================================================================
bool VocAlignAdapter::ensureFactory (juce::String& error)
{
    error.clear();
    if (! hasSelectedIntegration())
        return fail (error, "No qualified ALIGN integration is selected.");

    // Nothing needs doing when a factory and an active document already exist.
    if (host.hasFactory() && session.isActive())
        return true;

    if (! host.hasFactory())
    {
        // Any open document and instances are closed before a new factory is created.
        closeDocumentAndHost();
        if (! host.createFactory (description) || ! host.hasFactory())
        {
            // A module whose one ARA main factory class is not named after the plug-in (a
            // catalogued product built from another plug-in's code) is asked for that class.
            const auto listed = arahost::araMainFactoryClassNames (juce::File (description.fileOrIdentifier));
            auto named = description;
            // The fallback is tried only when the module lists exactly one ARA main factory class.
            // With none or several, the name is empty and the failure is reported.
            named.name = listed.size() == 1 ? listed[0] : juce::String();
            if (named.name.isEmpty() || ! host.createFactory (named) || ! host.hasFactory())
                return fail (error, "The selected integration could not create an ARA factory.\n" + host.getStatus());
        }
    }

    if (session.isActive())
        return true;
    if (! session.create (host.getFactory()))
        return fail (error, session.getStatus());
    return true;
}

bool VocAlignAdapter::canReuseSession (double sampleRate, int extraDubs) const
{
    // Reuse needs an instance, an active bound document, exactly extraDubs extra instances and
    // extra bindings, and a positive rate. When sources exist, their sample rate must also match.
    // For example, two extra Dubs with one extra instance force a rebuild.
    return host.hasInstance() && session.isActive() && session.isBound() && host.getExtraInstanceCount() == extraDubs && sampleRate > 0
           && session.getExtraBindingCount() == extraDubs
           && (! session.hasAudioSource() || sampleRatesMatch (session.getSampleRate(), sampleRate));
}

juce::String VocAlignAdapter::sessionReuseState() const
{
    if (! host.hasInstance())
        return "no plug-in instance";
    if (! session.isActive())
        return "no ARA document";
    if (! session.isBound())
        return "plug-in not bound to the document";
    if (host.getExtraInstanceCount() > 0)
        return "ready for " + juce::String (host.getExtraInstanceCount() + 1) + " Dubs";
    return "ready";
}

bool VocAlignAdapter::reuseSessionAudio (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs,
                                         double sampleRate, juce::String& error)
{
    error.clear();
    // Instance resources are released before the sources change, and they are prepared again at
    // the new rate below.
    host.releaseInstanceResources();

    if (! session.loadSources (guide, dub, extraDubs) || ! session.setupPlayback())
        return fail (error, session.getStatus());

    if (! host.prepareProcessing (sampleRate, reuseBlockSize))
        return fail (error, "The reused ALIGN session could not be prepared at " + juce::String (juce::roundToInt (sampleRate)) + " Hz.");

    const auto guideInfo = session.getClipInfo (ARASession::ClipRole::Guide);
    const auto dubInfo = session.getClipInfo (ARASession::ClipRole::Dub);
    // After loading, each role must hold the new file by name, which catches a document that kept
    // its old clips.
    if (! holds (guideInfo, guide) || ! holds (dubInfo, dub))
        return fail (error, "The reused ALIGN session is still holding " + orNothing (guideInfo.fileName) + " and " + orNothing (dubInfo.fileName)
                                + " instead of the new clips.");

    for (int i = 0; i < extraDubs.size(); ++i)
    {
        // The extras are numbered from Dub 2, so extraDubs[0] is Dub 2.
        const auto info = session.getDubClipInfo (i + 2);
        if (! holds (info, extraDubs[i]))
            return fail (error, "The reused ALIGN session is still holding " + orNothing (info.fileName) + " instead of Dub " + juce::String (i + 2) + ".");
    }

    statusText = session.getStatus();
    return true;
}

bool VocAlignAdapter::reloadSession (const juce::File& guide, const juce::File& dub, double sampleRate, juce::String& error)
{
    return reloadSession (guide, dub, {}, sampleRate, error);
}

bool VocAlignAdapter::reloadSession (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs, double sampleRate,
                                     juce::String& error)
{
    error.clear();
    if (! guide.existsAsFile() || ! dub.existsAsFile())
        return fail (error, "Guide and Dub audio files are not ready.");

    if (! extraDubs.isEmpty())
    {
        if (! isVocAlignIntegrationId (selected.integrationId))
            return fail (error, "Only VocAlign 6 and 7 align more than one Dub at a time.");
        for (int i = 0; i < extraDubs.size(); ++i)
            if (! extraDubs[i].existsAsFile())
                return fail (error, "The audio file for Dub " + juce::String (i + 2) + " is not ready.");
    }

    if (canReuseSession (sampleRate, extraDubs.size()))
    {
        juce::String reason;
        if (reuseSessionAudio (guide, dub, extraDubs, sampleRate, reason))
            return true;

        // The reason for the failed reuse stays in the status while the rebuild runs; a later fail
        // replaces it.
        statusText = "Reusing the open VocAlign session failed (" + reason + "); a fresh one is being built.";
        closeDocumentAndHost();
    }

    // Rebuild.
    host.releaseInstanceResources();
    // The plug-in is unbound before ensureFactory, which closes the document and host when no
    // factory exists.
    session.unbindPlugin();
    if (! ensureFactory (error))
        return false;

    // The rate is checked only after the factory and document exist, so a bad rate leaves them
    // open.
    if (! (sampleRate > 0))
        return fail (error, "A valid Live sample rate is required before loading ALIGN.");

    // The instance replacement is bracketed so that the ending callback still sees the old
    // instances, and the generation moves even when creation fails.
    instancesAboutToEnd();
    const bool created = host.createInstance (description, sampleRate);
    instancesChanged();
    if (! created)
        return fail (error, "Could not recreate the selected ALIGN integration.\n" + host.getStatus());

    if (! extraDubs.isEmpty() && ! host.createExtraInstances (description, sampleRate, extraDubs.size()))
        return fail (error, "Could not start VocAlign for every Dub.\n" + host.getStatus());

    // Binding order is the main instance first, then each extra instance in Dub order, then the
    // playback graph.
    if (! session.loadSources (guide, dub, extraDubs) || ! session.bindPlugin (*host.getInstance()))
        return fail (error, session.getStatus());
    for (int i = 0; i < extraDubs.size(); ++i)
        if (! session.bindExtraPlugin (*host.getExtraInstance (i)))
            return fail (error, session.getStatus());
    if (! session.setupPlayback())
        return fail (error, session.getStatus());

    statusText = session.getStatus();
    return true;
}

int VocAlignAdapter::dubCount() const
{
    // Zero until playback is set up, whatever the document holds.
    return session.hasPlayback() ? session.getDubCount() : 0;
}

//==============================================================================
bool VocAlignAdapter::prepareForEditor (double sampleRate, int blockSize, juce::String& error)
{
    error.clear();
    if (! host.hasInstance())
        return fail (error, "No active ALIGN engine instance is available.");

    // Playback is built only when absent, so an existing graph is kept. Resources are released in
    // either case before being prepared again.
    const bool hadPlayback = session.hasPlayback();
    host.releaseInstanceResources();

    if (! hadPlayback && ! session.setupPlayback())
        return fail (error, session.getStatus());

    // A non-positive or NaN rate fails without calling prepareProcessing. The host status, when
    // non-empty, becomes the message.
    if (! (sampleRate > 0) || ! host.prepareProcessing (sampleRate, blockSize))
    {
        const auto hostStatus = host.getStatus();
        return fail (error, hostStatus.isNotEmpty() ? hostStatus : juce::String ("ALIGN could not prepare the selected integration."));
    }

    statusText = host.getStatus();
    return true;
}

//==============================================================================
void VocAlignAdapter::resetSession()
{
    // Resources are released before the document and host close.
    host.releaseInstanceResources();
    closeDocumentAndHost();
    statusText = "ALIGN engine session reset.";
}

void VocAlignAdapter::shutdown()
{
    // Unlike resetSession, shutdown also forgets the selection, so hasSelectedIntegration turns
    // false and the status is empty.
    resetSession();
    description = {};
    selected = {};
    statusText.clear();
}
} // namespace zarn::align
