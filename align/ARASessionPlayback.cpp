/*
 * Builds the ARA playback graph over the loaded sources and drives the editor view's selection.
 * setupPlayback first collects a renderer registry for the main binding and one per extra binding.
 * Then, in one edit block, it creates a musical context and, per clip, a region sequence, an audio
 * modification and a playback region, whose host references are records kept in the PlaybackState.
 * The main Dub goes on the main playback renderer, each added Dub on its own instance's renderer,
 * and every clip on the editor renderer when there is one. Selection calls turn clip numbers into
 * region and sequence references.
 */
#include "align/ARASession.h"

#include "align/ARASessionPlaybackState.h"
#include "align/HostAudioSource.h"
#include "shared/Product.h"

#include <cmath>

namespace zarn::align
{
using ara_session_detail::HostAudioSource;

namespace
{
    // ARA 2.0's record sizes of these properties, as the SDK lays them out;
    // each covers every member the plug-in reads.
    constexpr ARA::ARASize musicalContextPropertiesSize = 28;
    constexpr ARA::ARASize regionSequencePropertiesSize = 36;
    constexpr ARA::ARASize audioModificationPropertiesSize = 24;
    constexpr ARA::ARASize playbackRegionPropertiesSize = 76;
    constexpr ARA::ARASize viewSelectionSize = 48;

    const char* const selectionMissing = "Cannot notify selection: editor view or playback graph missing.";

    using PlaybackState = ARASession::PlaybackState;

    // The host reference and the name pointer both point into the clip's record, so the record
    // must stay where it is while the sequence exists. order is 0 for the Guide, 1 for the main
    // Dub and n for Dub n.
    void makeSequence (PlaybackState& state, PlaybackState::Clip& clip, const std::string& name, int order)
    {
        clip.sequenceRecord = { &state.contextRecord, name, order };
        const ARA::ARARegionSequenceProperties p { regionSequencePropertiesSize, clip.sequenceRecord.name.c_str(), order,
                                                   state.musicalContext->getPluginRef(), nullptr };
        clip.sequence = std::make_unique<arahost::ARAHostModel::RegionSequence> (
            reinterpret_cast<ARA::ARARegionSequenceHostRef> (&clip.sequenceRecord), state.documentController, p);
    }

    // No name is given, only the persistent ID, which is copied into the clip's record so its C
    // string outlives this call.
    void makeModification (PlaybackState& state, PlaybackState::Clip& clip, HostAudioSource& source, const std::string& persistentID)
    {
        clip.modificationRecord = { persistentID };
        const ARA::ARAAudioModificationProperties p { audioModificationPropertiesSize, nullptr, clip.modificationRecord.persistentID.c_str() };
        clip.modification = std::make_unique<arahost::ARAHostModel::AudioModification> (
            reinterpret_cast<ARA::ARAAudioModificationHostRef> (&clip.modificationRecord), state.documentController, *source.araSource, p);
    }

    // The region covers the whole source from 0 and sits at start on the playback timeline with
    // the same duration, so nothing is stretched. For example, a 10 s Dub placed at 2.5 s plays
    // from 2.5 to 12.5 s; the duration is NaN when the source has no reader.
    void makeRegion (PlaybackState& state, PlaybackState::Clip& clip, const HostAudioSource& source, const std::string& name, double start)
    {
        clip.regionRecord = { name, start };
        const double duration = source.duration();
        const ARA::ARAPlaybackRegionProperties p { playbackRegionPropertiesSize,
                                                   ARA::kARAPlaybackTransformationNoChanges,
                                                   0.0,
                                                   duration,
                                                   start,
                                                   duration,
                                                   state.musicalContext->getPluginRef(),
                                                   clip.sequence->getPluginRef(),
                                                   clip.regionRecord.name.c_str(),
                                                   nullptr };
        clip.region = std::make_unique<arahost::ARAHostModel::PlaybackRegion> (reinterpret_cast<ARA::ARAPlaybackRegionHostRef> (&clip.regionRecord),
                                                                               state.documentController, *clip.modification, p);
    }

    // Unlike duration(), this gives 0 for a missing source, reader or rate, so layout rows never
    // carry NaN.
    double layoutDuration (const HostAudioSource* s)
    {
        if (s == nullptr || s->getSharedReader() == nullptr || ! (s->getRate() > 0))
            return 0.0;
        return (double) s->getLength() / s->getRate();
    }
} // namespace

// Only values above zero are kept, so negatives and NaN become 0: for example, -1.5 gives 0.
void ARASession::setPlaybackPlacement (double guideStart, double dubStart)
{
    guidePlacement = guideStart > 0 ? guideStart : 0.0;
    dubPlacement = dubStart > 0 ? dubStart : 0.0;
}

void ARASession::clearPlayback()
{
    playback.reset();
}

bool ARASession::setupPlayback()
{
    // The old graph is discarded first, so a failure leaves none.
    clearPlayback();
    if (documentController == nullptr || sources == nullptr || mainBinding == nullptr)
    {
        status = "Document, sources, and bound plugin are required.";
        return false;
    }

    // A graph that fails half way is discarded with this object.
    auto& dc = documentController->getDocumentController();
    auto state = std::make_unique<PlaybackState> (dc);

    // Registries are gathered before any document edit, so a missing renderer fails before any ARA
    // object is created.
    state->playbackRenderer = std::make_unique<PlaybackState::PlaybackRegistry> (mainExtension.getPlaybackRendererInterface());
    state->editorRenderer = std::make_unique<PlaybackState::EditorRegistry> (mainExtension.getEditorRendererInterface());
    // Only the playback renderer is required; a missing editor renderer is tolerated and checked
    // later.
    if (! state->playbackRenderer->isValid())
    {
        status = "Plugin did not provide a playback renderer.";
        return false;
    }

    // Counts must match one to one, because added Dub i renders through extraBindings[i].
    if (sources->extraDubs.size() != extraBindings.size())
    {
        status = "Each added Dub needs its own bound plug-in instance.";
        return false;
    }
    for (size_t i = 0; i < extraBindings.size(); ++i)
    {
        const arahost::ARAHostModel::PlugInExtensionInstance extension (extraBindings[i]);
        auto registry = std::make_unique<PlaybackState::PlaybackRegistry> (extension.getPlaybackRendererInterface());
        if (! registry->isValid())
        {
            status = "The instance for Dub " + juce::String ((int) i + 2) + " did not provide a playback renderer.";
            return false;
        }
        state->extraPlaybackRenderers.push_back (std::move (registry));
    }

    {
        // All model objects are created in one edit block. Regions need their clip's sequence and
        // modification, and modifications need the source's ARA object, hence this order.
        arahost::ARAEditGuard edit (dc);
        // The context record holds the name, so the pointer passed in the properties stays valid.
        state->contextRecord.name = product::name;
        const ARA::ARAMusicalContextProperties context { musicalContextPropertiesSize, state->contextRecord.name.c_str(), 0, nullptr };
        state->musicalContext = std::make_unique<arahost::ARAHostModel::MusicalContext> (
            reinterpret_cast<ARA::ARAMusicalContextHostRef> (&state->contextRecord), dc, context);

        makeSequence (*state, state->guide, "Guide", 0);
        makeSequence (*state, state->dub, "Dub", 1);
        makeModification (*state, state->guide, *sources->guide, "guide-mod");
        makeModification (*state, state->dub, *sources->dub, "dub-mod");
        makeRegion (*state, state->guide, *sources->guide, "Guide", guidePlacement);
        makeRegion (*state, state->dub, *sources->dub, "Dub", dubPlacement);

        for (size_t i = 0; i < sources->extraDubs.size(); ++i)
        {
            const int n = (int) i + 2;
            auto extra = std::make_unique<PlaybackState::ExtraDub>();
            extra->name = "Dub " + std::to_string (n);
            extra->modificationId = "dub-mod-" + std::to_string (n);
            makeSequence (*state, extra->clip, extra->name, n);
            makeModification (*state, extra->clip, *sources->extraDubs[i], extra->modificationId);
            // Added Dubs always start at 0 on the timeline, whatever the placements are.
            makeRegion (*state, extra->clip, *sources->extraDubs[i], extra->name, 0.0);
            state->extraDubs.push_back (std::move (extra));
        }
    }

    // The Guide is only ever heard in the editor, never on a playback renderer.
    state->playbackRenderer->add (*state->dub.region);
    // Without an editor renderer, only the playback renderers receive regions and the graph is
    // still accepted.
    const bool editorRendererValid = state->editorRenderer->isValid();
    if (editorRendererValid)
    {
        state->editorRenderer->add (*state->guide.region);
        state->editorRenderer->add (*state->dub.region);
    }
    for (size_t i = 0; i < state->extraDubs.size(); ++i)
    {
        auto& region = *state->extraDubs[i]->clip.region;
        // Each added Dub plays only through its own instance's playback renderer.
        state->extraPlaybackRenderers[i]->add (region);
        if (editorRendererValid)
            state->editorRenderer->add (region);
    }

    // Stored before selecting, because selectClip needs playback set; its result is not checked,
    // and the status below replaces its text.
    playback = std::move (state);
    selectClip (ClipRole::Guide);
    status = "Playback graph ready (dub on playback renderer; guide+dub on editor renderer).\nSelected Guide for VocAlign Capture.";
    return true;
}

//==============================================================================
bool ARASession::hasEditorView() const
{
    // Needs a main binding whose extension provides a valid editor-view interface.
    return mainBinding != nullptr && mainExtension.getEditorViewInterface().isValid();
}

bool ARASession::notifySelection (const std::vector<int>& clips)
{
    // Callers must have checked playback and the editor view and pass only existing clips: 0 is
    // the Guide, 1 the main Dub, and n from 2 is the added Dub at index n - 2.
    std::vector<ARA::ARAPlaybackRegionRef> regions;
    std::vector<ARA::ARARegionSequenceRef> sequences;
    for (int clip : clips)
    {
        const auto& c = clip == 0 ? playback->guide : clip == 1 ? playback->dub : playback->extraDubs[(size_t) (clip - 2)]->clip;
        regions.push_back (c.region->getPluginRef());
        sequences.push_back (c.sequence->getPluginRef());
    }
    // One region and one sequence per clip, in parallel lists. The selection points into these
    // local vectors, so it is valid only for this call.
    const ARA::ARAViewSelection selection { viewSelectionSize, regions.size(), regions.data(), sequences.size(), sequences.data(), nullptr };
    mainExtension.getEditorViewInterface().notifySelection (&selection);
    return true;
}

bool ARASession::selectClip (ClipRole role)
{
    if (playback == nullptr || ! hasEditorView())
    {
        status = selectionMissing;
        return false;
    }
    notifySelection ({ role == ClipRole::Guide ? 0 : 1 });
    status = juce::String ("Selected ") + (role == ClipRole::Guide ? "Guide" : "Dub") + " for VocAlign Capture.";
    return true;
}

bool ARASession::selectBothClips()
{
    if (playback == nullptr || ! hasEditorView())
    {
        status = selectionMissing;
        return false;
    }
    std::vector<int> clips { 0, 1 };
    for (size_t i = 0; i < playback->extraDubs.size(); ++i)
        clips.push_back ((int) i + 2);
    notifySelection (clips);
    // An empty hide list shows every region sequence.
    mainExtension.getEditorViewInterface().notifyHideRegionSequences (0, nullptr);

    const int dubs = 1 + (int) playback->extraDubs.size();
    // The count includes the main Dub: two added Dubs give "Guide and 3 Dubs".
    status = dubs == 1 ? juce::String ("Selected Guide and Dub for VocAlign.") : "Selected Guide and " + juce::String (dubs) + " Dubs for VocAlign.";
    return true;
}

bool ARASession::selectAllDubs()
{
    if (playback == nullptr || ! hasEditorView())
    {
        status = selectionMissing;
        return false;
    }
    // The main Dub plus each added one; the Guide is left out.
    std::vector<int> clips { 1 };
    for (size_t i = 0; i < playback->extraDubs.size(); ++i)
        clips.push_back ((int) i + 2);
    notifySelection (clips);
    status = "Selected " + juce::String ((int) clips.size()) + " Dubs for VocAlign Capture.";
    return true;
}

bool ARASession::selectDub (int dub)
{
    // Numbers 1 and below, including 0 and negatives, fall back to the main Dub; from 2 on, the
    // number must name an existing added Dub.
    if (dub <= 1)
        return selectClip (ClipRole::Dub);
    if (playback == nullptr || ! hasEditorView())
    {
        status = selectionMissing;
        return false;
    }
    if ((size_t) (dub - 2) >= playback->extraDubs.size())
    {
        status = "There is no Dub " + juce::String (dub) + " in this session.";
        return false;
    }
    notifySelection ({ dub });
    status = "Selected Dub " + juce::String (dub) + " for VocAlign Capture.";
    return true;
}

//==============================================================================
std::vector<ARASession::EngineRegion> ARASession::getRegionLayout() const
{
    std::vector<EngineRegion> rows;
    // Empty unless a graph and both the Guide and main Dub exist. Rows repeat the IDs and names
    // used to build the graph, with durations taken from the sources.
    if (playback == nullptr || sources == nullptr || sources->guide == nullptr || sources->dub == nullptr)
        return rows;
    rows.push_back ({ "guide-mod", "Guide", guidePlacement, layoutDuration (sources->guide.get()) });
    rows.push_back ({ "dub-mod", "Dub", dubPlacement, layoutDuration (sources->dub.get()) });
    // Stops at the shorter of the graph's and the sources' added-Dub lists.
    for (size_t i = 0; i < playback->extraDubs.size() && i < sources->extraDubs.size(); ++i)
    {
        const auto& extra = *playback->extraDubs[i];
        rows.push_back ({ juce::String (extra.modificationId), juce::String (extra.name), 0.0, layoutDuration (sources->extraDubs[i].get()) });
    }
    return rows;
}

namespace
{
    ARASession::ClipInfo infoFor (const juce::String& roleName, const HostAudioSource* source)
    {
        // A null source yields just the role name, with an empty path and zero duration.
        ARASession::ClipInfo info;
        info.roleName = roleName;
        if (source != nullptr)
        {
            info.path = source->getPath();
            info.fileName = juce::File (info.path).getFileName();
            info.duration = source->duration();
        }
        return info;
    }
} // namespace

ARASession::ClipInfo ARASession::getClipInfo (ClipRole role) const
{
    const bool guide = role == ClipRole::Guide;
    // Without sources the info carries only the role name.
    const HostAudioSource* source = sources == nullptr ? nullptr : guide ? sources->guide.get() : sources->dub.get();
    return infoFor (guide ? "Guide" : "Dub", source);
}

ARASession::ClipInfo ARASession::getDubClipInfo (int dub) const
{
    // Numbers 1 and below return the main Dub's info; an unknown added Dub gives info with only
    // its label.
    if (dub <= 1)
        return getClipInfo (ClipRole::Dub);
    return infoFor ("Dub " + juce::String (dub), dubSource (dub));
}
} // namespace zarn::align
