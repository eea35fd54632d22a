#pragma once

/*  The playback graph of the alignment document: the renderer registries of
    the bound instances, the musical context and, per clip, its region
    sequence, audio modification and playback region. Every object's host ref
    is a small record owned with it, which the plug-in only hands back.
    Destruction (inside one edit of the document) goes from the last
    additional Dub to the first, then the Guide's and the main Dub's regions,
    modifications and sequences, the musical context, and the registries
    last. Message thread only. */

#include "align/ARASession.h"

#include <memory>
#include <string>
#include <vector>

namespace zarn::align
{
struct ARASession::PlaybackState
{
    using PlaybackRegistry = arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::PlaybackRenderer>;
    using EditorRegistry = arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::EditorRenderer>;

    struct ContextRecord
    {
        std::string name;
    };

    struct SequenceRecord
    {
        const ContextRecord* context = nullptr;
        std::string name;
        int orderIndex = 0;
    };

    struct ModificationRecord
    {
        std::string persistentID;
    };

    struct RegionRecord
    {
        std::string name;
        double playbackStart = 0;
    };

    /** The three objects of one clip with their host records. */
    struct Clip
    {
        SequenceRecord sequenceRecord;
        ModificationRecord modificationRecord;
        RegionRecord regionRecord;
        std::unique_ptr<arahost::ARAHostModel::RegionSequence> sequence;
        std::unique_ptr<arahost::ARAHostModel::AudioModification> modification;
        std::unique_ptr<arahost::ARAHostModel::PlaybackRegion> region;

        void destroy()
        {
            region.reset();
            modification.reset();
            sequence.reset();
        }
    };

    struct ExtraDub
    {
        std::string name;           // "Dub " + n
        std::string modificationId; // "dub-mod-" + n
        Clip clip;
    };

    explicit PlaybackState (ARA::Host::DocumentController& dc) : documentController (dc) {}

    ~PlaybackState()
    {
        arahost::ARAEditGuard edit (documentController);
        while (! extraDubs.empty())
        {
            extraDubs.back()->clip.destroy();
            extraDubs.pop_back();
        }
        guide.region.reset();
        dub.region.reset();
        guide.modification.reset();
        dub.modification.reset();
        guide.sequence.reset();
        dub.sequence.reset();
        musicalContext.reset();
        while (! extraPlaybackRenderers.empty())
            extraPlaybackRenderers.pop_back();
        editorRenderer.reset();
        playbackRenderer.reset();
    }

    ARA::Host::DocumentController& documentController;
    std::unique_ptr<PlaybackRegistry> playbackRenderer;
    std::unique_ptr<EditorRegistry> editorRenderer;
    std::vector<std::unique_ptr<PlaybackRegistry>> extraPlaybackRenderers;
    ContextRecord contextRecord;
    std::unique_ptr<arahost::ARAHostModel::MusicalContext> musicalContext;
    Clip guide, dub;
    std::vector<std::unique_ptr<ExtraDub>> extraDubs;
};
} // namespace zarn::align
